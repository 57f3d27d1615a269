// A new, empty directory for one test in the system's temporary folder, for
// the tests that also run as Windows programs (mkdtemp is POSIX): the name's
// random part comes from the C++ library, and create_directory makes it only
// when no other test has it yet.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

// The directory's path, its name beginning with prefix; "" (and a test
// failure) when none can be made.
inline std::string make_temp_dir(const std::string& prefix) {
    static std::mt19937_64 random{std::random_device{}()};
    std::error_code ec;
    const auto folder = std::filesystem::temp_directory_path(ec);
    for (int attempt = 0; !ec && attempt < 100; ++attempt) {
        char tail[17];
        std::snprintf(tail, sizeof tail, "%016llx", static_cast<unsigned long long>(random()));
        const std::string dir = (folder / (prefix + tail)).generic_string();
        if (std::filesystem::create_directory(dir, ec))
            return dir;
    }
    ADD_FAILURE() << "no temporary directory " << prefix << "...: " << ec.message();
    return "";
}
