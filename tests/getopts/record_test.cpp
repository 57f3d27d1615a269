// Parsing records: set-up by optinit(), the pool of two then the heap,
// restarting and returning records.

#include "getopts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#if defined(__linux__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

const char* const table[] = {"h|help", "p:port", nullptr};

TEST(GetoptsRecord, FreshRecord) {
    options_t* opts = optinit("/usr/local/bin/dyrex", table);
    EXPECT_EQ(opts->optctrls, 0u);
    EXPECT_EQ(opts->optind, 0);
    EXPECT_EQ(opts->optvec, table);
    EXPECT_EQ(opts->nextchar, nullptr);
    EXPECT_EQ(opts->listopt, nullptr);
    EXPECT_STREQ(opts->cmdname, "dyrex");
    optfree(opts);
}

TEST(GetoptsRecord, CommandName) {
    struct {
        const char* name;
        const char* cmdname;
    } const cases[] = {
        {"dyrexkit", "dyrexkit"},
        {"./dyrexkit", "dyrexkit"},
        {"/a/b/c", "c"},
        {"dir/", ""},
        {"C:\\bin\\dyrex", "C:\\bin\\dyrex"},
    };
    for (const auto& c : cases) {
        options_t* opts = optinit(c.name, table);
        EXPECT_STREQ(opts->cmdname, c.cmdname) << c.name;
        // cmdname points into the caller's string: nothing is copied.
        EXPECT_GE(opts->cmdname, c.name);
        optfree(opts);
    }
}

// Two records live at once come from the pool; a third from the heap. A
// freed pool record is handed out again. Under the address sanitizer a
// pool record passed to free(), or a heap record never freed, is reported.
TEST(GetoptsRecord, PoolThenHeap) {
    options_t* a = optinit("prog", table);
    options_t* b = optinit("prog", table);
    options_t* c = optinit("prog", table);
    EXPECT_NE(a, b);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);

    optfree(b);
    options_t* again = optinit("prog", table);
    EXPECT_EQ(again, b) << "a freed pool record is reused before the heap";
    options_t* d = optinit("prog", table);
    EXPECT_NE(d, a);
    EXPECT_NE(d, b);

    optfree(a);
    optfree(again);
    optfree(c);
    optfree(d);
    options_t* first = optinit("prog", table);
    options_t* second = optinit("prog", table);
    EXPECT_TRUE((first == a && second == b) || (first == b && second == a));
    optfree(first);
    optfree(second);
    optfree(nullptr);
}

// Records are independent: interleaved parsing of two command lines.
TEST(GetoptsRecord, TwoRecordsInterleaved) {
    const char* one[] = {"-h", "-pA"};
    const char* two[] = {"--port", "B", "-h"};
    options_t* x = optinit("x", table);
    options_t* y = optinit("y", table);
    const char* arg = nullptr;
    EXPECT_EQ(getopts(x, 2, one, &arg), 'h');
    EXPECT_EQ(getopts(y, 3, two, &arg), 'p');
    EXPECT_STREQ(arg, "B");
    EXPECT_EQ(getopts(x, 2, one, &arg), 'p');
    EXPECT_STREQ(arg, "A");
    EXPECT_EQ(getopts(y, 3, two, &arg), 'h');
    EXPECT_EQ(getoptind(x), 2);
    EXPECT_EQ(getoptind(y), 3);
    optfree(x);
    optfree(y);
}

// optreset() starts again from the first word, also in the middle of a
// bundle or a list, and keeps the flags and the table.
TEST(GetoptsRecord, Reset) {
    const char* const lists[] = {"h|help", "f+file", nullptr};
    const char* words[] = {"-hh", "-f", "a", "b"};
    options_t* opts = optinit("prog", lists);
    optctrl(opts, OPT_QUIET);
    const char* arg = nullptr;
    auto sequence = [&](int calls) {
        std::string seen;
        for (int i = 0; i < calls; ++i) {
            int c = getopts(opts, 4, words, &arg);
            seen += c == 0 ? '0' : static_cast<char>(c);
            if (c == 'f')
                seen += arg;
        }
        return seen;
    };
    EXPECT_EQ(sequence(1), "h");
    optreset(opts);
    EXPECT_EQ(opts->nextchar, nullptr);
    EXPECT_EQ(sequence(3), "hhfa");
    EXPECT_NE(opts->listopt, nullptr);
    optreset(opts);
    EXPECT_EQ(opts->optind, 0);
    EXPECT_EQ(opts->listopt, nullptr);
    EXPECT_EQ(sequence(5), "hhfafb0");
    EXPECT_EQ(opts->optctrls, OPT_QUIET);
    EXPECT_EQ(opts->optvec, lists);
    optfree(opts);
}

// Calls that cannot parse anything answer 0 instead of failing.
TEST(GetoptsRecord, NullArgumentsAreHarmless) {
    const char* words[] = {"-h"};
    EXPECT_EQ(getopts(nullptr, 1, words, nullptr), 0);
    EXPECT_EQ(getoptind(nullptr), 0);
    optreset(nullptr);
    options_t* opts = optinit("prog", table);
    EXPECT_EQ(getopts(opts, 1, nullptr, nullptr), 0);
    EXPECT_EQ(getopts(opts, 1, words, nullptr), 'h') << "a null argument store is allowed";
    optfree(opts);
    // A bundle in progress whose next letter wants an argument looks for
    // the next word: a null word array has none.
    const char* bundle[] = {"-hp"};
    opts = optinit("prog", table);
    optctrl(opts, OPT_QUIET);
    const char* arg = "unset";
    EXPECT_EQ(getopts(opts, 1, bundle, &arg), 'h');
    EXPECT_EQ(getopts(opts, 2, nullptr, &arg), 'p');
    EXPECT_EQ(arg, nullptr);
    optfree(opts);
}

// When the heap refuses a record, optinit() reports it in the form of a
// system error and ends the program with status 127. Capping the address
// space a little above its present size makes malloc fail; the address
// sanitizer's allocator would die on its own first, so this runs in
// builds without it.
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
static void exhaust_heap() {
    unsigned long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    struct rlimit lim {};
    getrlimit(RLIMIT_AS, &lim);
    lim.rlim_cur = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (16ul << 20);
    setrlimit(RLIMIT_AS, &lim);
    for (long i = 0; i < 100000000L; ++i)
        (void)optinit("prog", table);
}

// Whether a cap on the address space holds: qemu-user, which runs the
// tests of an ARM build, accepts setrlimit(RLIMIT_AS) but neither keeps nor
// applies it. Tried in a child, so this process keeps its limit.
static bool address_space_cap_holds() {
    const pid_t pid = fork();
    if (pid == 0) {
        struct rlimit lim {};
        getrlimit(RLIMIT_AS, &lim);
        lim.rlim_cur = lim.rlim_max < (1ul << 30) ? lim.rlim_max : (1ul << 30);
        struct rlimit back {};
        _exit(setrlimit(RLIMIT_AS, &lim) == 0 && getrlimit(RLIMIT_AS, &back) == 0 &&
                      back.rlim_cur == lim.rlim_cur
                  ? 0
                  : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST(GetoptsRecordDeathTest, HeapExhausted) {
    if (!address_space_cap_holds())
        GTEST_SKIP()
            << "this system does not apply a cap on the address space (setrlimit RLIMIT_AS)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string message = std::string("Unable to allocate space for options-structure.: ") +
                                std::strerror(ENOMEM) + "\n";
    EXPECT_EXIT(exhaust_heap(), testing::ExitedWithCode(127), testing::Eq(message));
}
#endif

} // namespace
