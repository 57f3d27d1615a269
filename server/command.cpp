// Floppy command handler: unit selection, drive selection and the result of
// each request (see command.h).
#include "command.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fdc.h"
#include "guard.h"
#include "repeats.h"

// Data bytes of a WRITE request: drive code, track, sector, write type and
// the record; its header's size field is one less.
constexpr int WRITE_REQUEST_SIZE = 4 + SECSIZE - 1;

// First slot of the selected unit, or -1 when no unit is selected.
static int unit_base(const Exchange& exchange) {
    switch (exchange.unit) {
    case FDD1:
        return 0;
    case FDD2:
        return 2;
    default:
        return -1;
    }
}

static bool present(const DISK* disks, int index) {
    return disk_present(disks[index]);
}

int epsp_dest(Exchange& exchange, const EPSPMSG* pmsg, const DISK* disks) {
    if (pmsg->init.dst == FDD1 && disks[0].dsk_unit != -1) {
        exchange.unit = FDD1;
        return 1;
    }
    if (pmsg->init.dst == FDD2 && disks[2].dsk_unit != -1) {
        exchange.unit = FDD2;
        return 1;
    }
    exchange.unit = BAD_SELECT;
    return -1;
}

int disk_check(const Exchange& exchange, const EPSPMSG* pmsg, const DISK* disks) {
    const int base = unit_base(exchange);
    if (base < 0) {
        return BAD_SELECT;
    }
    switch (pmsg->head.fnc) {
    case FNC_READ:
    case FNC_WRITE:
    case FNC_FORMAT: {
        const int code = pmsg->data.dat[0];
        if (code != 1 && code != 2) {
            return BAD_SELECT;
        }
        const int index = base + code - 1;
        return present(disks, index) ? index : BAD_SELECT;
    }
    case FNC_WRITEHST:
        return present(disks, base) ? base : BAD_SELECT;
    case FNC_COPY:
        return present(disks, base) && present(disks, base + 1) ? base + 1 : BAD_SELECT;
    default:
        return BAD_SELECT;
    }
}

// Messages of the handler, under -v only.
[[gnu::format(printf, 1, 2)]] static void say(const char* format, ...) {
    if (opt_v) {
        std::va_list args;
        va_start(args, format);
        repeat_vprintf(stdout, format, args);
        va_end(args);
    }
}

// The letter by which the PX-8's user knows drive index (d: to g:).
static char letter(int index) {
    return static_cast<char>('d' + index);
}

// READ: the record, then its result code, in 129 result bytes.
static int do_read(LinkBuffers& link, const Exchange& exchange, const EPSPMSG* pmsg,
                   const DISK* disks, UCHAR* res) {
    const UCHAR* req = pmsg->data.dat;
    const UINT sector = UINT(req[1]) * SECTORS_PER_TRACK + req[2];
    link.outmsg.head.siz = SECSIZE;
    const int index = disk_check(exchange, pmsg, disks);
    if (index == BAD_SELECT) {
        std::memset(res, FILLBYTE, SECSIZE);
        res[SECSIZE] = ERR_SELECT;
        say("Bad disk select for read.\n");
        return -1;
    }
    if (sec_read(&disks[index], res, sector) != 1) {
        std::memset(res, FILLBYTE, SECSIZE);
        res[SECSIZE] = ERR_READ;
        say("Bad data read at %c: track %d sector %d.\n", letter(index), req[1], req[2]);
        return -1;
    }
    res[SECSIZE] = ERR_OK;
    say("Good data read at %c: track %d sector %d.\n", letter(index), req[1], req[2]);
    return 1;
}

// WRITE: one record; a failed write answers ERR_WRITE but still succeeds.
static int do_write(const Exchange& exchange, const EPSPMSG* pmsg, const DISK* disks, UCHAR* res) {
    const UCHAR* req = pmsg->data.dat;
    const UINT sector = UINT(req[1]) * SECTORS_PER_TRACK + req[2];
    const int wtype = req[3];
    const int index = disk_check(exchange, pmsg, disks);
    if (index == BAD_SELECT) {
        res[0] = ERR_SELECT;
        say("Bad disk select for write.\n");
        return -1;
    }
    if (disks[index].dsk_roflg) {
        res[0] = ERR_WRITEP;
        say("Bad write type %d for protected drive %c:.\n", wtype, letter(index));
        return -1;
    }
    if (guard_refuses_write(disks[index], index, res))
        return -1;
    // A request too short to carry a record would write the bytes an earlier
    // request left in the buffer: refuse it as a failed write.
    if (pmsg->head.siz < WRITE_REQUEST_SIZE ||
        sec_write(&disks[index], req + 4, sector) != 1) {
        res[0] = ERR_WRITE;
        say("Bad data write at %c: track %d sector %d.\n", letter(index), req[1], req[2]);
        return 1;
    }
    res[0] = ERR_OK;
    say("Good data write at %c: track %d sector %d.\n", letter(index), req[1], req[2]);
    return 1;
}

// WRITEHST: flush both drives of the selected unit.
static int do_writehst(const Exchange& exchange, const EPSPMSG* pmsg, const DISK* disks,
                       UCHAR* res) {
    const int index = disk_check(exchange, pmsg, disks);
    if (index == BAD_SELECT) {
        res[0] = ERR_SELECT;
        say("Bad disk select for write history.\n");
        return -1;
    }
    res[0] = ERR_OK;
    for (int j = 0; j < 2; ++j) {
        const DISK& d = disks[index + j];
        if (!disk_present(d)) {
            continue; // an empty drive has nothing to write
        }
        if (d.dsk_roflg || sec_flush(&d) != 1) {
            res[0] = ERR_WRITE;
            say("Bad write history for %c:.\n", letter(index + j));
        } else {
            say("Good write history for %c:.\n", letter(index + j));
        }
    }
    return 1;
}

// COPY and FORMAT: the request checked here, the track messages go out from
// fdc_copy or fdc_format on the streams it names; the result built here
// closes an operation that did not run to its end.
static int do_whole_disk(LinkBuffers& link, WholeDisk& whole_disk, const Exchange& exchange,
                         const EPSPMSG* pmsg, const DISK* disks, UCHAR* res) {
    link.outmsg.head.siz = 2;
    res[0] = 0;
    res[1] = 0;
    const int index = disk_check(exchange, pmsg, disks);
    if (index == BAD_SELECT) {
        res[2] = ERR_SELECT;
        return -1;
    }
    if (disks[index].dsk_roflg) {
        res[2] = ERR_WRITEP;
        return -1;
    }
    // COPY: the unit's first drive onto its second, the one disk_check names.
    const FdcDrive target{&disks[index], index};
    const int status = pmsg->head.fnc == FNC_COPY
                           ? fdc_copy(link, whole_disk, exchange, pmsg,
                                      FdcDrive{&disks[index - 1], index - 1}, target)
                           : fdc_format(link, whole_disk, exchange, pmsg, target);
    res[0] = 0xFF;
    res[1] = 0xFF;
    res[2] = status == 1 ? ERR_OK : ERR_WRITE;
    return status;
}

int epsp_act(LinkBuffers& link, WholeDisk& whole_disk, Exchange& exchange, const EPSPMSG* pmsg,
             const DISK* disks) {
    int status = 1;
    reply_head(link, pmsg, 0);
    link.outmsg.data.typ = STX;
    UCHAR* res = link.outmsg.data.dat;

    switch (pmsg->head.fnc) {
    case FNC_RESET:
    case FNC_CHANGE:
        // A folder drive of the unit reads its folder again now, when the
        // PX-8 reads the directory afresh anyway.
        if (const int base = unit_base(exchange); base >= 0)
            for (int j = 0; j < 2; ++j)
                (void)sec_reload(&disks[base + j]);
        res[0] = ERR_OK;
        exchange.unit = BAD_SELECT;
        say(pmsg->head.fnc == FNC_RESET ? "FDC Reset message received.\n"
                                        : "FDC Change message received.\n");
        break;
    case FNC_READ:
        status = do_read(link, exchange, pmsg, disks, res);
        break;
    case FNC_WRITE:
        status = do_write(exchange, pmsg, disks, res);
        break;
    case FNC_WRITEHST:
        status = do_writehst(exchange, pmsg, disks, res);
        break;
    case FNC_COPY:
    case FNC_FORMAT:
        status = do_whole_disk(link, whole_disk, exchange, pmsg, disks, res);
        break;
    default:
        res[0] = ERR_UNKNOWN;
        status = -1;
        break;
    }

    const int siz = link.outmsg.head.siz;
    link.outmsg.head.crc = epsp_crc(reinterpret_cast<const UCHAR*>(&link.outmsg.head), 6);
    res[siz + 1] = ETX;
    res[siz + 2] = epsp_crc(reinterpret_cast<const UCHAR*>(&link.outmsg.data), siz + 3);
    return status;
}
