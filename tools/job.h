// One request written as words, the way px8sim's command line and scripts
// name it.
//
//   read DRIVE TRACK SECTOR          write DRIVE TRACK SECTOR DATA
//   writehst DRIVE|UNIT              reset UNIT        change UNIT
//   copy UNIT                        format DRIVE
//
// DRIVE is d, e, f or g (d: and e: on unit 1, FDD1; f: and g: on unit 2,
// FDD2), or UNIT/CODE to send any drive code, as in 1/3. UNIT is 1, 2, a
// drive letter, or a raw unit id such as 0x33. Track and sector are numbers
// from 0 to 255. Words that may follow:
//   fill=HH | hex=HEX... | text="..." | file=PATH[@RECORD]   the WRITE's record
//                                     (hex and text are padded with 0x1a)
//   wtype=N          the WRITE's write type byte (default 0)
//   drive=N          the drive code byte of COPY, WRITEHST, RESET, CHANGE
//   fn=0xNN          send this function code instead
//   expect=CODE      ok, read, write, select, writep, a number, any, or none
//                    (none: the selection must go unanswered)
//   data=fill:HH | data=hex:HEX...    the record a READ must bring back
//   fault=FAULT      a fault for this request (see faults.h)
//
// Index:
//   job_split     split a script line into words (double quotes group, # starts a comment)
//   job_parse     words to a Job; 1, or -1 with the reason
//   job_describe  a request in words for messages ("READ d: track 4 sector 1")
//   job_record    a READ or WRITE job for one record (1 to 2560) of a drive
#pragma once

#include <string>
#include <vector>

#include "model.h"
#include "px8.h"

namespace px8sim {

struct Job {
    Request request;
    ExpectWords expect;
};

std::vector<std::string> job_split(const std::string& line);
[[nodiscard]] int job_parse(const std::vector<std::string>& words, Job& job, std::string& why);
std::string job_describe(const Request& request);
// A job of `function` (READ or WRITE) for record `record`, counted from 1, of
// the drive named by the unit and drive code of `drive`.
Job job_record(std::uint8_t function, const Request& drive, int record);
// Parses a drive word (d, e:, 2/1) into unit and drive code; 1 or -1.
[[nodiscard]] int job_parse_drive(const std::string& word, std::uint8_t& unit, std::uint8_t& drive);

} // namespace px8sim
