// Text files on a folder drive: which files are served as text, and their
// bytes between the folder and the volume (see fold.h; the conversion itself
// is textconv.h's).
//
// A file is served as text only when the way back gives the same bytes: a
// host file with a NUL or a Ctrl-Z in it is no text CP/M can keep (its end
// would be lost), so it is served as it is; one whose lines already end in
// CR LF keeps them, so that a file that goes to the PX-8 and back unchanged
// is the same file. What the PX-8 saves is taken as text only when it is
// one: no NUL before its first Ctrl-Z, nothing but the rest of the last
// record after it, and line ends that come back to the PX-8 as they left it
// (a tokenized BASIC program or a WordStar file with its soft returns stays
// as the PX-8 wrote it, whatever its name).
#include "fold.h"

#include <algorithm>
#include <cstring>

#include "textconv.h"

namespace {

// The CP/M types of text files: sources, documents, listings, batches.
constexpr const char* TEXT_TYPES[] = {"TXT", "DOC", "ASM", "BAS", "MAC",
                                      "SUB", "LST", "PRN", "C",   "H"};

bool text_name(const std::uint8_t* key) {
    char type[4] = {};
    for (int i = 0; i < 3 && key[9 + i] != ' '; ++i)
        type[i] = static_cast<char>(key[9 + i] & 0x7F);
    for (const char* t : TEXT_TYPES)
        if (std::strcmp(type, t) == 0)
            return true;
    return false;
}

LineEnds ends_of(TextForm form) {
    return form == TextForm::crlf ? LineEnds::keep : LineEnds::convert;
}

bool has_pair(const std::vector<std::uint8_t>& data) {
    for (std::size_t i = 0; i + 1 < data.size(); ++i)
        if (data[i] == 0x0D && data[i + 1] == 0x0A)
            return true;
    return false;
}

} // namespace

TextForm text_form(const FoldVol& v, const std::uint8_t* key,
                   const std::vector<std::uint8_t>& data) {
    if (!v.fv_text || !text_name(key))
        return TextForm::none;
    if (std::find_if(data.begin(), data.end(),
                     [](std::uint8_t c) { return c == 0 || c == TEXT_EOF; }) != data.end())
        return TextForm::none;
    return has_pair(data) ? TextForm::crlf : TextForm::lf;
}

std::vector<std::uint8_t> to_volume(TextForm form, const std::vector<std::uint8_t>& data) {
    if (form == TextForm::none)
        return data;
    return text_to_cpm(data.data(), data.size(), ends_of(form));
}

TextForm saved_form(const FoldVol& v, const std::uint8_t* key, TextForm was,
                    const std::vector<std::uint8_t>& data) {
    const TextForm form = was != TextForm::none              ? was
                          : v.fv_text != 0 && text_name(key) ? TextForm::lf
                                                             : TextForm::none;
    if (form == TextForm::none)
        return form;
    const std::size_t n = text_length(data.data(), data.size());
    if (std::find(data.begin(), data.begin() + long(n), 0) != data.begin() + long(n))
        return TextForm::none;
    if (n < data.size() && n / REC_SIZE != (data.size() - 1) / REC_SIZE)
        return TextForm::none; // whole records after the end of the text
    const std::vector<std::uint8_t> host = to_host(form, data);
    const std::vector<std::uint8_t> again = to_volume(form, host);
    if (text_length(again.data(), again.size()) != n ||
        !std::equal(data.begin(), data.begin() + long(n), again.begin()))
        return TextForm::none;
    return form;
}

std::vector<std::uint8_t> to_host(TextForm form, const std::vector<std::uint8_t>& data) {
    if (form == TextForm::none)
        return data;
    return text_from_cpm(data.data(), data.size(), ends_of(form));
}
