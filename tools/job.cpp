// One request written as words (see job.h).
#include "job.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <strings.h>

namespace px8sim {

// Reads a request written as words into a Job and puts requests back into words for messages. A
// script line goes through job_split, and job_parse takes the words: parse_verb fills in the
// function, the drive and any track and sector, then the key=value words go to parse_record or
// parse_key, which change the request or what is expected of it. Parsers return 1 or -1, with the
// text for the user in `why` where they take one. job_record skips the words and builds a request
// from a record number.
std::vector<std::string> job_split(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (char c : line) {
        if (quoted) {
            if (c == '"')
                quoted = false;
            else
                word += c;
            continue;
        }
        // A quote may open in the middle of a word, so text="a b" becomes the single word text=a
        // b. Setting in_word makes "" an empty word instead of nothing.
        if (c == '"') {
            quoted = true;
            in_word = true;
            continue;
        }
        // Only a # at the start of a word opens a comment. That keeps the track of a fault whole,
        // as in fault=drop@end#5.
        if (c == '#' && !in_word)
            break;
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
            continue;
        }
        word += c;
        in_word = true;
    }
    if (in_word)
        words.push_back(word);
    return words;
}

// A number from 0 to max (decimal or 0x hexadecimal); 1 or -1.
static int parse_number(const std::string& text, long max, long& value) {
    // strtol takes an empty string as 0 with nothing left over, so it has to be refused here.
    // Trailing characters fail the *end test, and a number too big for long comes back as the
    // largest long, which is above max.
    if (text.empty())
        return -1;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 0);
    return *end == '\0' && value >= 0 && value <= max ? 1 : -1;
}

static int parse_unit_id(const std::string& word, std::uint8_t& unit) {
    // Besides 1 and 2, only the 0x form is taken: "0x33" is a raw id, while a plain "51" is
    // refused.
    if (word == "1" || word == "2") {
        unit = word == "1" ? WIRE_FDD1 : WIRE_FDD2;
        return 1;
    }
    long value = 0;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X') &&
        parse_number(word, 255, value) == 1) {
        unit = static_cast<std::uint8_t>(value);
        return 1;
    }
    return -1;
}

// Takes a letter first, then UNIT/CODE. A failure may still have written unit, as in "1/x", so the
// outputs count only after 1.
int job_parse_drive(const std::string& word, std::uint8_t& unit, std::uint8_t& drive) {
    std::string w = word;
    if (!w.empty() && w.back() == ':')
        w.pop_back();
    if (w.size() == 1) {
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(w[0])));
        if (letter >= 'd' && letter <= 'g') {
            // The four letters map to two units with two drives each: d is index 0, unit FDD1,
            // code 1; g is index 3, unit FDD2, code 2.
            const int index = letter - 'd';
            unit = index < 2 ? WIRE_FDD1 : WIRE_FDD2;
            drive = static_cast<std::uint8_t>(index % 2 + 1);
            return 1;
        }
    }
    const auto slash = w.find('/');
    long code = 0;
    if (slash != std::string::npos && parse_unit_id(w.substr(0, slash), unit) == 1 &&
        parse_number(w.substr(slash + 1), 255, code) == 1) {
        drive = static_cast<std::uint8_t>(code);
        return 1;
    }
    return -1;
}

// A bare unit stands for its first drive: "2" gives FDD2 with code 1, while "g" gives FDD2 with
// code 2.
static int parse_unit(const std::string& word, std::uint8_t& unit, std::uint8_t& drive) {
    if (parse_unit_id(word, unit) == 1) {
        drive = 1;
        return 1;
    }
    return job_parse_drive(word, unit, drive);
}

static int parse_hex(const std::string& text, Bytes& bytes) {
    if (text.size() % 2 != 0)
        return -1;
    for (size_t i = 0; i < text.size(); i += 2) {
        // Both digits are checked before std::stoi, which would throw on "zz" and accept a sign,
        // as in "+5".
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return -1;
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return 1;
}

// A record from fill=, hex=, text= or file= words; 1, 0 when the word is none
// of these, -1 with the reason.
static int parse_record(const std::string& key, const std::string& value, Record& record,
                        std::string& why) {
    long number = 0;
    if (key == "fill") {
        // The value is hexadecimal with or without its prefix: "1a" becomes "0x1a". An empty value
        // becomes "0x", which parse_number refuses because the x is left over.
        if (parse_number(value.rfind("0x", 0) == 0 ? value : "0x" + value, 255, number) != 1) {
            why = "fill= takes one byte in hexadecimal, not \"" + value + "\"";
            return -1;
        }
        record.fill(static_cast<std::uint8_t>(number));
        return 1;
    }
    if (key == "hex" || key == "text") {
        Bytes bytes;
        if (key == "text")
            bytes.assign(value.begin(), value.end());
        else if (parse_hex(value, bytes) != 1) {
            why = "hex= takes pairs of hexadecimal digits, not \"" + value + "\"";
            return -1;
        }
        // This must come before the copy below, which would otherwise write past the end of the
        // record.
        if (bytes.size() > RECORD_SIZE) {
            why = key + "= gives " + std::to_string(bytes.size()) + " bytes; a record holds 128";
            return -1;
        }
        record.fill(0x1A);
        std::copy(bytes.begin(), bytes.end(), record.begin());
        return 1;
    }
    if (key == "file") {
        std::string path = value;
        long index = 0;
        if (const auto at = path.rfind('@');
            at != std::string::npos && parse_number(path.substr(at + 1), 1L << 20, index) == 1) {
            path.erase(at);
        }
        std::ifstream in(path, std::ios::binary);
        in.seekg(index * RECORD_SIZE);
        record.fill(0x1A);
        in.read(reinterpret_cast<char*>(record.data()), RECORD_SIZE);
        // A file that ends inside the record is accepted, and the rest keeps its 0x1a padding.
        // Only a read that brings no byte fails, which covers a missing file and an index past the
        // end.
        if (!in && in.gcount() == 0) {
            why = "cannot read record " + std::to_string(index) + " of " + path;
            return -1;
        }
        return 1;
    }
    return 0;
}

// The operand count serves twice: parse_verb checks that enough words are there, and job_parse
// starts on the key=value words right after them.
struct Verb {
    const char* name;
    std::uint8_t function;
    int operands; // after the verb
};

// The request's verb and its operands (a drive or unit, for read and write a
// track and a sector too) into r. The verb found, or null after `why`.
static const Verb* parse_verb(const std::vector<std::string>& words, Request& r, std::string& why) {
    static const Verb verbs[] = {{"read", FN_READ, 3},         {"write", FN_WRITE, 3},
                                 {"writehst", FN_WRITEHST, 1}, {"reset", FN_RESET, 1},
                                 {"change", FN_CHANGE, 1},     {"copy", FN_COPY, 1},
                                 {"format", FN_FORMAT, 1}};
    const Verb* verb = nullptr;
    for (const auto& v : verbs)
        if (strcasecmp(words[0].c_str(), v.name) == 0)
            verb = &v;
    if (!verb) {
        why = "\"" + words[0] + "\" is no request (read, write, writehst, reset, change, copy, " +
              "format)";
        return nullptr;
    }
    if (words.size() < static_cast<size_t>(verb->operands) + 1) {
        why = std::string(verb->name) + " needs " +
              (verb->operands == 3 ? "a drive, a track and a sector" : "a unit or drive");
        return nullptr;
    }
    r.function = verb->function;
    // read, write and format need a single drive, so a bare unit such as "1" is refused for them,
    // while the other verbs accept it.
    const bool by_drive = verb->operands == 3 || verb->function == FN_FORMAT;
    if ((by_drive ? job_parse_drive(words[1], r.unit, r.drive)
                  : parse_unit(words[1], r.unit, r.drive)) != 1) {
        why =
            "\"" + words[1] + "\" names no " + (by_drive ? "drive (d to g, or UNIT/CODE)" : "unit");
        return nullptr;
    }
    // A copy concerns the whole unit, so "copy e" sends the same drive code as "copy 1". A later
    // drive= word can still change it.
    if (r.function == FN_COPY)
        r.drive = 1;
    if (verb->operands == 3) {
        long track = 0, sector = 0;
        // The limit is that of one byte, not of the disk: track 200 is accepted and goes into the
        // request as it stands.
        if (parse_number(words[2], 255, track) != 1 || parse_number(words[3], 255, sector) != 1) {
            why = "track and sector must be numbers from 0 to 255";
            return nullptr;
        }
        r.track = static_cast<std::uint8_t>(track);
        r.sector = static_cast<std::uint8_t>(sector);
    }
    return verb;
}

// expect=VALUE into e (and r). 1, or -1 after `why`.
static int parse_expect(const std::string& value, ExpectWords& e, Request& r, std::string& why) {
    e.given = true;
    if (value == "none") {
        e.unanswered = true;
        r.expect_unanswered = true;
    } else if (value == "any") {
        e.any = true;
    } else if ((e.code = wire_result_code(value)) < 0) {
        why = "expect= takes ok, read, write, select, writep, a number, any or none";
        return -1;
    }
    return 1;
}

// One key=value word after the operands, other than a write's record. 1, or
// -1 after `why`.
static int parse_key(const std::string& w, const std::string& key, const std::string& value,
                     Job& job, std::string& why) {
    Request& r = job.request;
    long number = 0;
    // The range check is part of the condition, so wtype=300 matches no branch and ends in the
    // message at the bottom.
    if (key == "wtype" && parse_number(value, 255, number) == 1) {
        r.write_type = static_cast<std::uint8_t>(number);
    } else if (key == "drive" && parse_number(value, 255, number) == 1) {
        r.drive = static_cast<std::uint8_t>(number);
    } else if (key == "fn" && parse_number(value, 255, number) == 1) {
        r.function = static_cast<std::uint8_t>(number);
    } else if (key == "expect") {
        return parse_expect(value, job.expect, r, why);
    } else if (key == "data") {
        // Only the first colon splits, so a file path may hold more of them. "fill:e5" gives the
        // word "fill" and the value "e5".
        const auto colon = value.find(':');
        const std::string how = value.substr(0, colon == std::string::npos ? 0 : colon);
        if (colon == std::string::npos ||
            parse_record(how, value.substr(colon + 1), job.expect.data, why) != 1) {
            // parse_record gives its own reason for a bad value, but returns 0 without one for a
            // word it does not know. The general message fills that gap, and relies on `why` being
            // empty on entry.
            if (why.empty())
                why = "data= takes fill:HH, hex:HEX... or file:PATH[@RECORD]";
            return -1;
        }
        job.expect.has_data = true;
    } else if (key == "fault") {
        Fault f;
        if (fault_parse(value, f, why) != 1)
            return -1;
        // Each fault= word adds one, so a request can carry several, in the order written.
        r.faults.push_back(f);
    } else {
        why = "\"" + w + "\" is not understood here";
        return -1;
    }
    return 1;
}

// The job is reset first, so nothing carries over from an earlier request. After -1 it may be
// partly filled.
int job_parse(const std::vector<std::string>& words, Job& job, std::string& why) {
    job = Job{};
    Request& r = job.request;
    if (words.empty()) {
        why = "no request given";
        return -1;
    }
    const Verb* verb = parse_verb(words, r, why);
    if (verb == nullptr)
        return -1;
    bool has_record = false;
    for (size_t i = static_cast<size_t>(verb->operands) + 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        // The first = splits the word, so the value may hold others: text=a=b gives the text
        // "a=b".
        const auto eq = w.find('=');
        if (eq == std::string::npos) {
            why = "\"" + w + "\" is not a word of the form key=value";
            return -1;
        }
        const std::string key = w.substr(0, eq), value = w.substr(eq + 1);
        // Looks at the function as it stands now, so an fn= word earlier on the line decides
        // whether record words are taken here. A result of 0 means the word is no record, and
        // parse_key gets it.
        if (r.function == FN_WRITE) {
            const int got = parse_record(key, value, r.data, why);
            if (got < 0)
                return -1;
            if (got == 1) {
                has_record = true;
                continue;
            }
        }
        if (parse_key(w, key, value, job, why) != 1)
            return -1;
    }
    // Judged by the final function: a read turned into a WRITE by fn= needs a record too.
    if (r.function == FN_WRITE && !has_record) {
        why = "write needs its record: fill=HH, hex=..., text=\"...\" or file=PATH[@RECORD]";
        return -1;
    }
    return 1;
}

std::string job_describe(const Request& r) {
    char where[64];
    // A negative index means that unit and code name none of the drives d to g, so the raw numbers
    // are shown instead.
    const int index = model_drive(r.unit, r.drive);
    if (index >= 0)
        std::snprintf(where, sizeof where, "%c:", 'd' + index);
    else
        std::snprintf(where, sizeof where, "unit 0x%02x drive %u", r.unit, r.drive);
    char unit[32];
    if (r.unit == WIRE_FDD1 || r.unit == WIRE_FDD2)
        std::snprintf(unit, sizeof unit, "FDD%d", r.unit - WIRE_FDD1 + 1);
    else
        std::snprintf(unit, sizeof unit, "unit 0x%02x", r.unit);
    char text[128];
    const char* name = wire_function_name(r.function);
    switch (r.function) {
    case FN_READ:
    case FN_WRITE:
        std::snprintf(text, sizeof text, "%s %s track %u sector %u", name, where, r.track,
                      r.sector);
        break;
    case FN_FORMAT:
        std::snprintf(text, sizeof text, "%s %s (%s)", name, where, unit);
        break;
    case FN_COPY:
        std::snprintf(text, sizeof text, "%s %s (%s onto %s)", name, unit,
                      r.unit == WIRE_FDD2 ? "f:" : "d:", r.unit == WIRE_FDD2 ? "g:" : "e:");
        break;
    default:
        // With no name to show, the message gives the function code itself, as can happen after
        // fn=.
        if (std::string(name) == "INVALID")
            std::snprintf(text, sizeof text, "function 0x%02x on %s", r.function, unit);
        else
            std::snprintf(text, sizeof text, "%s %s", name, unit);
        break;
    }
    return text;
}

Job job_record(std::uint8_t function, const Request& drive, int record) {
    Job job;
    job.request.function = function;
    job.request.unit = drive.unit;
    job.request.drive = drive.drive;
    // Records and sectors count from 1 but tracks from 0, so 1 is taken off before dividing and
    // added back to the sector. With 64 sectors a track, record 64 is track 0 sector 64, and
    // record 65 is track 1 sector 1.
    job.request.track = static_cast<std::uint8_t>((record - 1) / SECTORS_PER_TRACK);
    job.request.sector = static_cast<std::uint8_t>((record - 1) % SECTORS_PER_TRACK + 1);
    return job;
}

} // namespace px8sim
