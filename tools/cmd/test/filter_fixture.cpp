// The filter tests' fixture folder. See filter_fixture.h.
#include "tools/cmd/test/filter_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kt_test {

namespace {

struct Fixture {
    std::string dir;
    Fixture() {
        char tmpl[] = "/tmp/kt-filters-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        auto put = [&](const char* name, const std::string& bytes) {
            std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
        };
        put("ab", "a b\nc\td\n");
        put("nonl", "no newline");
        put("crlf", "one\r\ntwo\r\n");
        put("empty", "");
        std::string nums;
        for (int i = 1; i <= 12; i++) nums += std::to_string(i) + "\n";
        put("nums", nums);
        // The length is passed because a plain C string would stop at the first NUL and leave only
        // x. The 5 bytes end in z, with no NUL after the last record.
        put("zero", std::string("x\0y\0z", 5));
        put("utf", "h\xc3\xa9llo w\xc3\xb6rld\n\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e x\n");
        put("tabs", "\ta\tb\n  x\t\ty\n        z\n");
        put("fields", "a:b:c\nabc\n1:2:3:4\n");
        std::filesystem::create_directory(dir + "/dir");
    }
    ~Fixture() {
        // With an error_code a failed removal is ignored instead of throwing out of a destructor
        // at exit.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

} // namespace

const std::string& fixture_dir() {
    // Built by the first call and destroyed at normal exit, so the returned reference stays valid
    // while tests run.
    static Fixture f;
    return f.dir;
}

} // namespace kt_test
