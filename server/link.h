// EPSP link layer: one block at a time between the serial line and the
// message buffers of epsp.h.
//
// epsp_recv waits for one block of an expected kind and exact length, with at
// most 22 reads of the line; reads 12 to 21 are each followed by a pause of
// 20 ms per expected byte. A complete selection, header or data block is
// copied into inmsg.init, inmsg.head or inmsg.data. epsp_send assembles one
// block in outbuff, from outmsg or as a single control byte, and writes it.
// Neither acknowledges, retries a send or checks a checksum: the protocol
// loop and the whole-disk procedures do that with these results.
//
// Kinds: 0x31 selection, 1 (SOH) header, 2 (STX) data, and the control bytes
// 3 (ETX), 4 (EOT), 5 (ENQ), 6 (ACK), 0x15 (NAK). epsp_send refuses every
// other kind, DLE and WAK included, so the loop's reset puts nothing on the
// line.
//
// With -v the receive reports "Got EPSP message ENQ out of sequence.", "Got
// no EPSP message." or "Got EPSP message 0x%02x length %d, not 0x%02x length
// %d." on standard output; at debug level 9 it traces a summary line, and a
// data block sent is traced with the CRC of the 128 bytes after STX.
//
// Index:
//   epsp_recv  receive one block of a given kind and length
//   epsp_send  send one block of a given kind and length
#pragma once

#include "epsp.h"

// Receives one block of kind `type` and exactly `length` bytes (at most
// 1,024). Returns the kind when the block came complete with that first byte;
// 0x15 when ACK was expected and `length` bytes came starting with NAK; 5
// when the first byte is ENQ and the receive did not match ("ENQ out of
// sequence"); 0 when nothing arrived; -1 for anything else or a failed read.
int epsp_recv(int type, int length);

// Sends `length` bytes (at most 1,024) of a block of kind `type`: from
// outmsg.init, outmsg.head or outmsg.data for 0x31, 1 and 2; the kind itself
// as one byte for 3, 4, 5, 6 and 0x15. Returns 1 when the line took all
// `length` bytes; -1 for a short write or a refused kind (nothing written).
int epsp_send(int type, int length);
