// Drive commands run between exchanges: mount, eject, protect, work in a
// folder drive's folder (see change.h).
#include "change.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "activity.h"
#include "drive.h"
#include "folder.h"
#include "guard.h"
#include "platform/identity.h"
#include "port.h"
#include "session.h"

namespace {

char letter(int slot) {
    return static_cast<char>('d' + slot);
}

[[gnu::format(printf, 3, 4)]] CommandOutcome refused(int status, const char* error,
                                                     const char* format, ...) {
    CommandOutcome out;
    out.done = false;
    out.status = status;
    out.error = error;
    char text[512];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    out.message = text;
    return out;
}

// The drive a command names must exist and be switched on. `refusal` gets
// the refusal when it does not; false then.
bool slot_usable(const Session& session, const Command& c, CommandOutcome* refusal) {
    if (c.slot < 0 || c.slot >= NDISKS) {
        *refusal =
            refused(400, "bad-drive", "There is no drive %d; the drives are d: to g:.", c.slot);
        return false;
    }
    if (session.disks[c.slot].dsk_unit == -1) {
        *refusal = refused(409, "off",
                           "Drive %c: is switched off in this run (its unit is not served); "
                           "start dyrex with a disk for it to use it.",
                           letter(c.slot));
        return false;
    }
    return true;
}

// A drive the PX-8 wrote to in the last BUSY_MS is left alone unless forced.
bool not_busy(const Session& session, const Command& c, CommandOutcome* refusal) {
    const std::uint64_t wrote = session.wrote_at[c.slot];
    const std::uint64_t now = sys_clock_ms();
    const std::uint64_t age = now > wrote ? now - wrote : 0;
    if (c.force || wrote == 0 || age >= BUSY_MS)
        return true;
    *refusal = refused(409, "busy",
                       "The PX-8 wrote to drive %c: %llu ms ago and may be saving a file; try "
                       "again in a moment, or force the change.",
                       letter(c.slot), static_cast<unsigned long long>(age));
    return false;
}

// Saves what the PX-8 left on a drive before it is closed or worked on: a
// folder drive takes everything into its folder (and serves on as the PX-8
// knows it), an image is flushed.
bool saved(const DISK& d, int slot, CommandOutcome* refusal) {
    const bool folder = disk_kind(d) == DRIVE_FOLDER;
    if ((folder ? fold_save(d.dsk_fold) : sec_flush(&d)) == 1)
        return true;
    *refusal = folder ? refused(500, "unsaved",
                                "The folder %s of drive %c: did not take all the PX-8's changes "
                                "(dyrex's output says which); the drive stays as it is. Make room "
                                "in the folder or mend its rights, then try again.",
                                d.dsk_name, letter(slot))
                      : refused(500, "unsaved",
                                "The disk file %s of drive %c: cannot be flushed (%s); the drive "
                                "stays as it is.",
                                d.dsk_name, letter(slot), std::strerror(errno));
    return false;
}

// The outcome of a drive_mount that did not open `name` on `slot`.
CommandOutcome not_opened(const DriveOpening& how, const char* name, int slot) {
    switch (how.outcome) {
    case OPEN_MISSING:
        return refused(404, "not-found", "There is no file or folder %s.", name);
    case OPEN_HELD:
        return refused(409, "held", "Disk file %s is %s; drive %c: keeps what it had.", name,
                       how.why, letter(slot));
    case OPEN_FAILED:
        return refused(422, "unusable",
                       "Cannot open disk file %s (%s); drive %c: keeps what it had.", name,
                       std::strerror(how.err), letter(slot));
    default:
        return refused(422, "unusable", "Disk file %s is %s; drive %c: keeps what it had.", name,
                       how.why, letter(slot));
    }
}

// Whether `name` reaches the file or folder `id` is.
bool same_object(const HostFileId& id, const char* name) {
    HostFileId other{};
    return name != nullptr && host_id_of_name(name, &other) && host_same_file(id, other);
}

// Another drive that serves the object `id`: one disk serves two drives
// only when both are write-protected.
bool shared_safely(const DISK* disks, int slot, const HostFileId& id, bool read_only,
                   CommandOutcome* refusal) {
    for (int k = 0; k < NDISKS; ++k) {
        const DISK& other = disks[k];
        if (k == slot || !disk_present(other) || !same_object(id, other.dsk_name))
            continue;
        if (read_only && other.dsk_roflg != 0)
            continue;
        *refusal = refused(409, "held",
                           "%s is on drive %c: already; one disk serves two drives only when "
                           "both are write-protected.",
                           other.dsk_name, letter(k));
        return false;
    }
    return true;
}

// A fresh drive record for `slot` named `name`, to be opened.
DISK fresh_drive(const DISK& old, const char* name, bool read_only) {
    DISK d{old.dsk_unit, read_only ? 1 : 0, nullptr, nullptr};
    (void)disk_set_name(d, name);
    return d;
}

// Puts the opened record `d` into the slot (whose old drive is closed).
void install(DISK& slot, const DISK& d) {
    slot = d;
    (void)disk_set_name(slot, d.dsk_path);
}

// Opens `d` on the slot in place of its old drive, which is saved first
// (saved). An old drive of another object stays open until the new one is;
// one of the same object is closed first and, when the new one does not
// open, opened again as it was. 1; -1 with how filled, or with the refusal
// of the save in *refusal, the slot as before.
int replace(Session& session, int slot, DISK& d, bool writable, bool same, DriveOpening* how,
            CommandOutcome* refusal) {
    DISK* disks = session.disks;
    DISK& old = disks[slot];
    if (!same || !disk_present(old)) {
        if (drive_mount(d, disks, slot, writable, how) != 1)
            return -1;
        if (disk_present(old) && !saved(old, slot, refusal)) {
            (void)drive_close(&d);
            return -1;
        }
        (void)drive_close(&old);
        install(old, d);
        return 1;
    }
    if (!saved(old, slot, refusal))
        return -1;
    DISK back = fresh_drive(old, old.dsk_name, old.dsk_roflg != 0);
    const bool back_writable = old.dsk_writable != 0;
    const unsigned guard = old.dsk_guard;
    (void)drive_close(&old);
    if (drive_mount(d, disks, slot, writable, how) == 1) {
        install(old, d);
        return 1;
    }
    DriveOpening again;
    if (drive_mount(back, disks, slot, back_writable, &again) == 1) {
        back.dsk_guard = guard;
        install(old, back);
    } else {
        old.dsk_name = nullptr;
        old.dsk_roflg = 0;
    }
    return -1;
}

void say_drive(const Session& session, int slot) {
    showdisk(stdout, disk_status(session.disks, slot));
    std::fflush(stdout);
}

// The drive's activity after a change of medium: nothing written to it yet.
void new_medium(Session& session, int slot, const char* library_name) {
    DriveActivity& a = session.activity[slot];
    a.last_write_ms = 0;
    a.unsaved = 0;
    session.wrote_at[slot] = 0;
    std::snprintf(a.library_name, sizeof a.library_name, "%s", library_name);
}

void arm_guard(Session& session, int slot) {
    guard_arm(session.disks[slot]);
    session.activity[slot].write_guard = 1;
    activity_tell(session, EVENT_GUARD, slot, "on");
}

// Opens `name` on the slot in place of its old drive. A folder that cannot
// be written is served write-protected, as an image file that cannot be
// written is.
int open_on(Session& session, const Command& c, bool is_folder, bool* read_only, DriveOpening* how,
            CommandOutcome* refusal) {
    DISK& old = session.disks[c.slot];
    const char* name = c.name.c_str();
    HostFileId id{};
    const bool same =
        disk_present(old) && host_id_of_name(name, &id) && same_object(id, old.dsk_name);
    DISK d = fresh_drive(old, name, *read_only);
    if (replace(session, c.slot, d, !*read_only, same, how, refusal) == 1)
        return 1;
    if (!is_folder || *read_only || how->outcome != OPEN_REFUSED)
        return -1;
    *read_only = true;
    DriveOpening again;
    DISK ro = fresh_drive(session.disks[c.slot], name, true);
    return replace(session, c.slot, ro, false, same, &again, refusal);
}

CommandOutcome mount(Session& session, const Command& c) {
    CommandOutcome refusal;
    if (!slot_usable(session, c, &refusal) || !not_busy(session, c, &refusal))
        return refusal;
    const char* name = c.name.c_str();
    if (c.name.size() > std::size_t(NAMELEN))
        return refused(400, "bad-name", "The name %s is longer than %d characters.", name, NAMELEN);
    struct stat st;
    if (::stat(name, &st) != 0)
        return refused(404, "not-found", "There is no file or folder %s.", name);
    HostFileId id{};
    bool read_only = c.read_only;
    if (host_id_of_name(name, &id) &&
        !shared_safely(session.disks, c.slot, id, read_only, &refusal))
        return refusal;
    DriveOpening how;
    if (open_on(session, c, S_ISDIR(st.st_mode), &read_only, &how, &refusal) != 1)
        return how.outcome == OPEN_DONE ? refusal : not_opened(how, name, c.slot);
    new_medium(session, c.slot, c.library_name.c_str());
    say_drive(session, c.slot);
    activity_tell(session, EVENT_MOUNT, c.slot,
                  c.library_name.empty() ? name : c.library_name.c_str());
    arm_guard(session, c.slot);
    return CommandOutcome{};
}

CommandOutcome eject(Session& session, const Command& c) {
    CommandOutcome refusal;
    if (!slot_usable(session, c, &refusal))
        return refusal;
    DISK& d = session.disks[c.slot];
    if (!disk_present(d))
        return CommandOutcome{}; // nothing to eject
    if (!not_busy(session, c, &refusal) || !saved(d, c.slot, &refusal))
        return refusal;
    char name[NAMELEN + 1];
    std::snprintf(name, sizeof name, "%s", d.dsk_name);
    (void)drive_close(&d);
    d.dsk_name = nullptr;
    d.dsk_roflg = 0;
    new_medium(session, c.slot, "");
    session.activity[c.slot].write_guard = 0;
    say_drive(session, c.slot);
    activity_tell(session, EVENT_EJECT, c.slot, name);
    return CommandOutcome{};
}

// Clears the protection of a drive whose medium was opened for reading
// only: the medium is opened again for writing, its write guard kept.
CommandOutcome unprotect_reopened(Session& session, int slot) {
    DISK& old = session.disks[slot];
    const unsigned guard = old.dsk_guard;
    DISK d = fresh_drive(old, old.dsk_name, false);
    DriveOpening how;
    CommandOutcome refusal;
    if (replace(session, slot, d, true, true, &how, &refusal) != 1)
        return how.outcome == OPEN_DONE ? refusal : not_opened(how, d.dsk_name, slot);
    old.dsk_guard = guard;
    if (old.dsk_roflg != 0)
        return refused(409, "read-only",
                       "Disk file %s cannot be written; drive %c: stays write-protected.",
                       old.dsk_name, letter(slot));
    return CommandOutcome{};
}

CommandOutcome protect(Session& session, const Command& c) {
    CommandOutcome refusal;
    if (!slot_usable(session, c, &refusal))
        return refusal;
    DISK& d = session.disks[c.slot];
    if (!disk_present(d))
        return refused(409, "empty", "Drive %c: holds no disk; mount one first.", letter(c.slot));
    if (c.protect || d.dsk_writable != 0)
        d.dsk_roflg = c.protect ? 1 : 0;
    else if (CommandOutcome out = unprotect_reopened(session, c.slot); !out.done)
        return out;
    say_drive(session, c.slot);
    activity_tell(session, EVENT_PROTECT, c.slot, c.protect ? "on" : "off");
    return CommandOutcome{};
}

CommandOutcome folder_work(Session& session, const Command& c) {
    CommandOutcome refusal;
    if (!slot_usable(session, c, &refusal))
        return refusal;
    DISK& d = session.disks[c.slot];
    if (disk_kind(d) != DRIVE_FOLDER)
        return refused(409, "not-folder", "Drive %c: serves no folder.", letter(c.slot));
    if (!not_busy(session, c, &refusal) || !saved(d, c.slot, &refusal))
        return refusal;
    CommandOutcome out = c.work ? c.work(d.dsk_name) : CommandOutcome{};
    // The drive reads its folder again; what the work changed reaches the
    // PX-8 with the next directory it reads, under the write guard.
    (void)sec_reload(&d);
    if (out.done)
        arm_guard(session, c.slot);
    return out;
}

} // namespace

CommandOutcome change_run(Session& session, const Command& command) {
    switch (command.kind) {
    case CMD_MOUNT:
        return mount(session, command);
    case CMD_EJECT:
        return eject(session, command);
    case CMD_PROTECT:
        return protect(session, command);
    case CMD_FOLDER:
        return folder_work(session, command);
    default:
        return CommandOutcome{};
    }
}
