// Opening and closing a drive: the rules that make a name a drive (see
// drive.h).
#include "drive.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "folder.h"
#include "image.h"
#include "platform/lock.h"

namespace {

// Leaves slot j empty: its drive keeps its letter and its unit, and the
// images after it keep theirs, so that no drive ever serves a file the user
// meant for another (a drive filled later would take writes meant for a
// different disk). One line says so where the name was reported.
void leave_empty(DISK* disks, bool named, int j) {
    if (named || opt_v)
        std::fprintf(stderr, "Drive %c: is left empty.\n", 'd' + j);
    disks[j].dsk_name = nullptr;
    disks[j].dsk_roflg = 0;
}

// A slot whose image is missing (`found` false) or cannot be opened, errno
// `err`, is left empty. An image the user named is always reported, with the
// reason; a default name that is not there is said under -v only.
void leave_out(DISK* disks, bool named, int j, bool found, int err) {
    if (named || opt_v)
        std::fprintf(stderr, "Cannot %s disk file %s.\n", found ? "open" : "find",
                     disks[j].dsk_name);
    if (named)
        std::fprintf(stderr, "%s: %s.\n", disks[j].dsk_name, std::strerror(err));
    leave_empty(disks, named, j);
}

// Opens the image file of `d`, slot j, for reading, and for writing too when
// `writable`. An image that can be read but not written (a file marked
// read-only, one that belongs to another user, a read-only file system) is
// served write-protected, as with -r, and one line says so: nothing is ever
// written to it. The stream, or null as img_open gives it; the drive keeps
// the D88 map.
std::FILE* open_image(DISK& d, int j, bool writable, char* why, std::size_t whylen) {
    std::FILE* fp = img_open(d.dsk_name, writable, &d.dsk_map, why, whylen);
    if (fp != nullptr || why[0] != '\0' || !writable)
        return fp;
    const int refused = errno;
    fp = img_open(d.dsk_name, 0, &d.dsk_map, why, whylen);
    if (fp == nullptr)
        return nullptr;
    d.dsk_roflg = 1;
    std::fprintf(stderr,
                 "Disk file %s cannot be written (%s); drive %c: is served write-protected.\n",
                 d.dsk_name, std::strerror(refused), 'd' + j);
    return fp;
}

// A slot whose file was refused for the reason in why (always said) is
// left empty.
void refuse(DISK* disks, bool named, int j, const char* why) {
    std::fprintf(stderr, "Disk file %s is %s.\n", disks[j].dsk_name, why);
    leave_empty(disks, named, j);
}

// Holds the image of `d`, slot j of the table: a shared lock when the drive
// is write-protected, else an exclusive one, so that no other program
// changes it meanwhile and no second server writes it too. false, with the
// reason in why, when another program holds it (or this one, for another
// drive of the table). An image that cannot be locked at all is served with
// a warning.
bool hold_image(const DISK& d, const DISK* disks, int j, char* why, std::size_t whylen) {
    const int rc = img_lock(d.dsk_fp, d.dsk_roflg ? 0 : 1);
    if (rc == 1)
        return true;
    if (rc == -1) {
        std::fprintf(stderr, "Disk file %s cannot be locked (%s); other programs may change it.\n",
                     d.dsk_name, std::strerror(errno));
        return true;
    }
    struct stat mine;
    if (::fstat(fileno(d.dsk_fp), &mine) == 0) {
        for (int k = 0; k < NDISKS; ++k) {
            struct stat other;
            if (k != j && disks[k].dsk_fp != nullptr &&
                ::fstat(fileno(disks[k].dsk_fp), &other) == 0 && other.st_dev == mine.st_dev &&
                other.st_ino == mine.st_ino) {
                std::snprintf(why, whylen,
                              "the disk file of drive %c: already (one image serves two drives "
                              "only write-protected)",
                              'd' + k);
                return false;
            }
        }
    }
    std::snprintf(why, whylen,
                  "an image that another program holds: a drive server serves it, or dyrexkit "
                  "works on it");
    return false;
}

// The image of `d` once open: the D88 map and its protection, the lock, and
// under -v the note on a short image. false when the lock was refused (the
// stream closed again, the reason in how).
bool settle_image(DISK& d, const DISK* disks, int j, DriveOpening* how) {
    // The drive keeps the D88 map: no record looks it up. A D88 image whose
    // write protection is on is served write-protected.
    if (d.dsk_map != nullptr && d.dsk_map->dm_protected) {
        d.dsk_roflg = 1;
        d.dsk_writable = 0;
    }
    if (!hold_image(d, disks, j, how->why, sizeof how->why)) {
        (void)img_close(d.dsk_fp, d.dsk_map);
        d.dsk_fp = nullptr;
        d.dsk_map = nullptr;
        d.dsk_writable = 0;
        how->outcome = OPEN_HELD;
        return false;
    }
    // A short image (mkfs.cpm makes them) is served; -v says how to make it
    // whole before the PX-8 writes past its end.
    char note[400];
    if (opt_v && img_short_note(d.dsk_fp, d.dsk_map, d.dsk_name, note, sizeof note) == 1)
        std::printf("%s\n", note);
    return true;
}

} // namespace

int drive_mount(DISK& d, const DISK* disks, int j, bool writable, DriveOpening* how) {
    *how = DriveOpening{};
    struct stat st;
    if (::stat(d.dsk_name, &st) != 0) {
        how->outcome = OPEN_MISSING;
        how->err = errno;
        return -1;
    }
    // A folder is served as a drive built from its files. The image
    // layer opens an image unbuffered, so nothing stale is read.
    if (S_ISDIR(st.st_mode))
        d.dsk_fold = fold_open(d.dsk_name, writable, char('d' + j), opt_v, opt_t, how->why,
                               sizeof how->why);
    else
        d.dsk_fp = open_image(d, j, writable, how->why, sizeof how->why);
    if (!disk_present(d)) {
        // A D88 image that is damaged or no PX-8 disk, and a folder that
        // cannot be served, are refused with the reason; a folder whose lock
        // another program holds is held.
        how->err = errno;
        how->outcome = how->why[0] == '\0'                                  ? OPEN_FAILED
                       : std::strstr(how->why, "another program holds") != nullptr ? OPEN_HELD
                                                                            : OPEN_REFUSED;
        return -1;
    }
    d.dsk_writable = writable && d.dsk_roflg == 0 ? 1 : 0;
    if (d.dsk_fold != nullptr)
        return 1;
    return settle_image(d, disks, j, how) ? 1 : -1;
}

int drive_open(DISK* disks, int j, bool named) {
    DriveOpening how;
    const bool writable = !(opt_r && disks[j].dsk_roflg);
    if (drive_mount(disks[j], disks, j, writable, &how) == 1)
        return 1;
    if (how.outcome == OPEN_MISSING || how.outcome == OPEN_FAILED)
        leave_out(disks, named, j, how.outcome == OPEN_FAILED, how.err);
    else
        refuse(disks, named, j, how.why);
    return -1;
}

int drive_close(DISK* drive) {
    int rc = 1;
    if (drive->dsk_fold != nullptr && fold_close(drive->dsk_fold) != 1)
        rc = -1;
    if (drive->dsk_fp != nullptr)
        (void)img_close(drive->dsk_fp, drive->dsk_map);
    drive->dsk_fold = nullptr;
    drive->dsk_fp = nullptr;
    drive->dsk_map = nullptr;
    drive->dsk_writable = 0;
    drive->dsk_guard = 0;
    return rc;
}
