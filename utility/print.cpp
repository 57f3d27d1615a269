// Printing the library's messages. See kit.h.
#include "kit.h"

void show(const vol::Outcome& out, std::FILE* fp) {
    for (const vol::Message& m : out.messages) {
        std::fwrite(m.text.data(), 1, m.text.size(), fp);
        std::fputc('\n', fp);
    }
}
