// The edge cases of the built-ins, kept as data files under cases/: each case is a piece of
// script after ">>>" (continued on "..." lines), the lines it prints, and "!!! message" when it
// must fail with that message. Every case runs on a fresh machine, with the compiler's count
// check off so that the built-ins' own count messages show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/zerk/core/test/support.h"

namespace zerk_core {
namespace {

struct Case {
    std::string file;
    int line = 0;
    std::string code;
    std::string out;
    std::string error;
};

std::vector<Case> read_cases(const std::filesystem::path& path) {
    std::vector<Case> cases;
    std::ifstream in(path);
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        if (text.rfind(">>> ", 0) == 0) {
            cases.push_back({path.filename().string(), number, text.substr(4), "", ""});
        } else if (cases.empty() || text.empty() || text[0] == '#') {
            continue;
        } else if (text.rfind("... ", 0) == 0) {
            cases.back().code += "\n" + text.substr(4);
        } else if (text.rfind("!!! ", 0) == 0) {
            cases.back().error = text.substr(4);
        } else {
            cases.back().out += text + "\n";
        }
    }
    return cases;
}

TEST(Cases, EveryCaseOfTheDataFiles) {
    // Dates in local time read the same everywhere.
    setenv("TZ", "UTC", 1);
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(std::string(KIVO_SOURCE_DIR) +
                                                             "/tools/zerk/core/test/cases"))
        if (e.path().extension() == ".cases") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    int total = 0;
    for (const auto& path : files) {
        for (const Case& c : read_cases(path)) {
            SCOPED_TRACE(c.file + ":" + std::to_string(c.line) + ": " + c.code);
            ++total;
            testing::Ran r = testing::run_source(c.code, false, testing::k_counts_at_run);
            if (!r.errors.empty()) {
                ADD_FAILURE() << "does not compile: " << r.errors[0].message;
                continue;
            }
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.ok ? std::string() : r.error, c.error);
        }
    }
    EXPECT_GT(total, 0);
}

} // namespace
} // namespace zerk_core
