// Printing the library's messages. See kit.h.
#include "kit.h"

void show(const vol::Outcome& out, std::FILE* fp) {
    for (const vol::Message& m : out.messages) {
        std::fputs(m.text.c_str(), fp);
        std::fputc('\n', fp);
    }
}
