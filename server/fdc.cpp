// Whole-disk copy and format, track by track with one track message each
// (see fdc.h).
#include "fdc.h"

#include <cstdio>
#include <cstring>

#include "command.h"
#include "link.h"
#include "port.h"

FdcCut fdc_cut;

// Receives a wait makes before it goes on without the byte.
constexpr int WAIT_ATTEMPTS = 20;

// Waits for the control byte x (EOT or ACK): up to 20 receives of one byte.
// Whatever else comes (nothing, another byte, NAK, ENQ) uses up an attempt;
// nothing is sent again, and after the last attempt the caller goes on.
static void wait_for(int x) {
    for (int attempt = 0; attempt < WAIT_ATTEMPTS; ++attempt) {
        if (epsp_recv(x, 1) == x) {
            writerr(DBG_DETAIL, TRC_CTRL_RECV, inbuff, 1);
            return;
        }
    }
}

// Processes the 64 records of `track`: copies them from fp_in to fp_out, or,
// with fp_in null, writes the 0xE5 buffer to fp_out. ERR_WRITE when any
// record failed (so a failure anywhere in the track reaches the PX-8),
// ERR_OK otherwise.
static UCHAR process_track(int track, std::FILE* fp_in, std::FILE* fp_out, UCHAR* buff) {
    UCHAR rc = ERR_OK;
    for (int j = 0; j < SECTORS_PER_TRACK; ++j) {
        const UINT sector = UINT(track) * SECTORS_PER_TRACK + UINT(j) + 1;
        bool ok;
        if (fp_in != nullptr) {
            ok = sec_read(fp_in, buff, sector) == 1 && sec_write(fp_out, buff, sector) == 1;
        } else {
            ok = sec_write(fp_out, buff, sector) == 1;
        }
        if (!ok) {
            rc = ERR_WRITE;
        }
    }
    return rc;
}

// Sends one track message (header, data block, EOT) with its waits. 1, or -1
// when a send failed.
static int send_track_message(int track) {
    if (track != 0) {
        wait_for(EOT);
    }
    if (epsp_send(SOH, HEAD_LEN) != 1) {
        return -1;
    }
    writerr(DBG_DETAIL, TRC_HEAD_SENT, outbuff, HEAD_LEN);
    wait_for(ACK);

    const int siz = outmsg.head.siz;
    UCHAR* dat = outmsg.data.dat;
    dat[0] = 0;
    dat[1] = static_cast<UCHAR>(track & 0xFF);
    dat[siz + 1] = ETX;
    dat[siz + 2] = epsp_crc(reinterpret_cast<const UCHAR*>(&outmsg.data), siz + 3);
    if (epsp_send(STX, siz + 4) != 1) {
        return -1;
    }
    writerr(DBG_DETAIL, TRC_DATA_SENT, outbuff, unsigned(siz + 4));
    wait_for(ACK);

    if (epsp_send(EOT, 1) != 1) {
        return -1;
    }
    writerr(DBG_DETAIL, TRC_CTRL_SENT, outbuff, 1);
    wait_for(EOT);
    return 1;
}

// True when a signal or a key asks the server to stop. Once it does, every
// wait returns at once, so the tracks left would go out unacknowledged: the
// operation ends before its next track instead, noting the cut in fdc_cut.
static bool stop_before_track(FdcCut operation, int track) {
    if (!sys_stop_requested() && !sys_kbhit()) {
        return false;
    }
    operation.tracks = track;
    fdc_cut = operation;
    return true;
}

// The track loop shared by copy (fp_in set) and format (fp_in null);
// `operation` names it and its drives for the note of a stop.
static int track_loop(const char* verb, std::FILE* fp_in, std::FILE* fp_out,
                      const FdcCut& operation) {
    UCHAR buff[SECSIZE];
    std::memset(buff, FILLBYTE, sizeof buff);
    outmsg.data.typ = STX;
    for (int track = 0; track < TRACKS; ++track) {
        if (stop_before_track(operation, track)) {
            return -1;
        }
        if (opt_v) {
            std::printf("%s track %u.\n", verb, unsigned(track));
        }
        UCHAR rc = ERR_OK;
        if (dbglvl < DBG_NOFILES) {
            rc = process_track(track, fp_in, fp_out, buff);
        }
        outmsg.data.dat[2] = rc;
        if (send_track_message(track) != 1) {
            return -1;
        }
    }
    return 1;
}

int fdc_copy(const EPSPMSG* pmsg, const DISK* disks) {
    (void)pmsg; // the source is always the unit's first drive
    int source;
    switch (current_unit) {
    case FDD1:
        source = 0;
        break;
    case FDD2:
        source = 2;
        break;
    default:
        return -1;
    }
    std::FILE* fp_in = disks[source].dsk_fp;
    std::FILE* fp_out = disks[source + 1].dsk_fp;
    if (fp_in == nullptr || fp_out == nullptr) {
        return -1;
    }
    return track_loop("Copying", fp_in, fp_out, FdcCut{FNC_COPY, source, source + 1, 0});
}

int fdc_format(const EPSPMSG* pmsg, const DISK* disks) {
    const int index = disk_check(pmsg, disks);
    if (index == BAD_SELECT) {
        return -1;
    }
    return track_loop("Formatting", nullptr, disks[index].dsk_fp, FdcCut{FNC_FORMAT, -1, index, 0});
}
