// dyrexkit with several files per run, CP/M wildcards, text mode, the names
// it makes for CP/M and the host, the listing's totals and user areas.
#include "kit_fixture.h"

#include <string>
#include <vector>

namespace {

using namespace kit;

class DyrexkitFiles : public KitFixture {};

TEST_F(DyrexkitFiles, UserAreasAndUserNumbers) {
    build("u.img");
    write("f.txt", Bytes(10, 'f'));
    const std::string usage = run({"-h"}).err;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"-w", "-u", "16", "u.img", "f.txt"},
         8,
         "dyrexkit: -w stores files in user areas 0 to 15 only.\n" + usage},
        {{"-w", "-u", "3x", "u.img", "f.txt"},
         8,
         "dyrexkit: user number 3x is not a number.\n" + usage},
        {{"-d", "-u", "", "u.img"}, 8, "dyrexkit: user number  is not a number.\n" + usage},
        {{"-d", "--user=one", "u.img"}, 8, "dyrexkit: user number one is not a number.\n" + usage},
        {{"-w", "-u", "15", "u.img", "f.txt"}, 0, ""},
        // Files in the higher areas stay reachable for the other operations.
        {{"-r", "-u", "31", "u.img", "F.TXT"}, 1, ""},
        {{"-e", "-u", "16", "u.img", "F.TXT"}, 1, ""},
        {{"-d", "-u", "31", "u.img"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[2]);
        Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(r.err, c.err);
    }
}

} // namespace
