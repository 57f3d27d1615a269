// The dyrexkit that the kit tests start, and how it is started.
//
// By default the tests run the dyrexkit of this build. DYREX_TEST_KIT names
// another one: an installed dyrexkit, or dyrexkit.exe of the Windows build.
// A program whose name ends in ".exe" is a Windows program. It runs under
// wine (the program that DYREX_TEST_WINE names, "wine" on the PATH by
// default), quiet unless WINEDEBUG says otherwise. A Windows console program
// ends its lines with CR LF: what it prints is read with each CR LF taken as
// LF, so the tests compare the same texts on both. Windows matches names
// without regard to case, and wine does so on Linux's files: the "IN.BIN"
// that dyrexkit.exe writes where in.bin was is in.bin, which kit_path finds.
//
// Index:
//   KitProgram          a dyrexkit: its file, and how it is started
//   KitProgram::argv    the words that start it (the first names the file to
//                       execute, looked up on the PATH); for wine, also its
//                       settings in the environment
//   KitProgram::text    what it printed, as the tests compare it
//   kit_under_test      the dyrexkit under test
//   kit_of_this_build   the dyrexkit of this build
//   kit_is_windows      is the dyrexkit under test a Windows program
//   kit_path            the file that it knows by a name in a folder
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kit {

struct KitProgram {
    std::string file;

    bool windows() const {
        return file.size() > 4 && file.compare(file.size() - 4, 4, ".exe") == 0;
    }

    // The words that run it with args. called_as, when given, is what the
    // program gets as its own name: argv[0], or for wine the path given to
    // wine, which must reach the program's file.
    std::vector<std::string> argv(const std::vector<std::string>& args,
                                  const std::string& called_as = "") const {
        std::vector<std::string> words;
        if (windows()) {
            // wine's own hints would join the program's messages.
            setenv("WINEDEBUG", "-all", 0);
            const char* wine = std::getenv("DYREX_TEST_WINE");
            words.push_back(wine != nullptr && *wine != '\0' ? wine : "wine");
        }
        words.push_back(called_as.empty() || !windows() ? file : called_as);
        words.insert(words.end(), args.begin(), args.end());
        return words;
    }

    std::string text(const std::string& printed) const {
        if (!windows())
            return printed;
        std::string t;
        t.reserve(printed.size());
        for (std::size_t i = 0; i < printed.size(); i++)
            if (printed[i] != '\r' || i + 1 >= printed.size() || printed[i + 1] != '\n')
                t += printed[i];
        return t;
    }
};

inline KitProgram kit_under_test() {
    const char* other = std::getenv("DYREX_TEST_KIT");
    return {other != nullptr && *other != '\0' ? other : DYREXKIT_PATH};
}

inline KitProgram kit_of_this_build() {
    return {DYREXKIT_PATH};
}

inline bool kit_is_windows() {
    return kit_under_test().windows();
}

// dir / name; for a Windows program, when no file has that very name, the
// one in its folder whose name differs from it only in case.
inline std::filesystem::path kit_path(const std::filesystem::path& dir, const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path exact = dir / name;
    std::error_code ec;
    if (!kit_is_windows() || fs::exists(exact, ec))
        return exact;
    const auto lower = [](std::string t) {
        for (auto& c : t)
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        return t;
    };
    const std::string wanted = lower(exact.filename().string());
    for (const auto& e : fs::directory_iterator(exact.parent_path(), ec))
        if (lower(e.path().filename().string()) == wanted)
            return e.path();
    return exact;
}

} // namespace kit
