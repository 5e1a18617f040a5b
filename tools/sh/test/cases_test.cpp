// The shell cases of tools/sh/test/cases, written after the published spec cases of the Oils
// project (quoting, word splitting, variable operations, redirections, here-documents, loops,
// functions, errexit, traps, subshells, pipelines, arithmetic, case and test, built-ins,
// globbing) and kept only where dash and bash agree (check.py there runs them against the
// references and fills in what they print). kivosh must print the same, and exit the same,
// in its POSIX rules and as bash. The bash cases (arrays, [[ ]], brace expansion, the bash
// ${...} operations) are checked against bash 5.2 alone and kivosh runs them as bash; the ksh
// cases against ksh93 and mksh, or ksh93 alone where mksh lacks the feature, and kivosh runs
// them as ksh. Cases run inside this process, except those marked "## process" (they replace
// the process, for one). A case marked "## differs: REASON" gives what kivosh prints instead
// (a "## KIVOSH STDOUT:" block, a "## kivosh status:" line): the built-in follows its own
// rules there, and the reason says which.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

#include "tools/sh/test/dump.h"
#include "tools/sh/test/harness.h"

namespace kivosh {
namespace {

struct Shell_Case {
    std::string file, name, script, out, differs;
    int64_t status = 0;
    bool process = false; // must run as a program of its own
    bool own_out = false, own_status = false;
};

std::vector<Shell_Case> read_cases(const std::string& path) {
    std::vector<Shell_Case> cases;
    std::ifstream in(path, std::ios::binary);
    enum { None, Script, Out, Own_Out } section = None;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#### ", 0) == 0) {
            cases.push_back(Shell_Case{path.substr(path.rfind('/') + 1), line.substr(5)});
            section = Script;
        } else if (cases.empty()) {
            continue;
        } else if (line == "## STDOUT:") {
            section = Out;
        } else if (line == "## KIVOSH STDOUT:") {
            section = Own_Out;
            cases.back().own_out = true;
            cases.back().out.clear();
        } else if (line == "## END") {
            section = None;
        } else if (section < Out && line.rfind("## status: ", 0) == 0) {
            if (!cases.back().own_status) cases.back().status = std::stoll(line.substr(11));
        } else if (section < Out && line.rfind("## kivosh status: ", 0) == 0) {
            cases.back().status = std::stoll(line.substr(18));
            cases.back().own_status = true;
        } else if (section < Out && line.rfind("## differs: ", 0) == 0) {
            cases.back().differs = line.substr(12);
        } else if (section < Out && line == "## process") {
            cases.back().process = true;
        } else if (section == Script) {
            cases.back().script += line + "\n";
        } else if (section == Own_Out || (section == Out && !cases.back().own_out)) {
            cases.back().out += line + "\n";
        }
    }
    return cases;
}

std::vector<Shell_Case> all_cases(const std::string& prefix) {
    std::string dir = std::string(KIVO_SOURCE_DIR) + "/tools/sh/test/cases";
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.rfind(prefix, 0) == 0 && n.size() > 6 && n.substr(n.size() - 6) == ".cases")
                files.push_back(dir + "/" + n);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    std::vector<Shell_Case> cases;
    for (const std::string& f : files)
        for (Shell_Case& c : read_cases(f)) cases.push_back(std::move(c));
    return cases;
}

// Runs every case in the mode and expects the references' output and status.
void run_cases(const std::vector<Shell_Case>& cases, Dialect mode, const char* argv0) {
    ASSERT_FALSE(cases.empty()) << "the case files were not found";
    size_t passed = 0;
    for (const Shell_Case& c : cases) {
        SCOPED_TRACE(c.file + ": " + c.name + "\n" + c.script);
        EXPECT_EQ(c.own_out || c.own_status, !c.differs.empty())
            << "a case where kivosh prints its own output says why, and only such a case";
        test::Ran r;
        if (c.process) {
            std::string dir = test::make_temp_dir();
            test::write_file(dir + "/t.sh", c.script);
            r = test::run_program(test::kivosh_path(), argv0, {"t.sh"}, dir);
            test::remove_tree(dir);
        } else {
            r = test::run_here(c.script, mode, [](Shell& sh) {
                sh.dollar0 = Str("../t.sh");
                sh.script_file = true; // as the references run it
            });
        }
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        passed += r.out == c.out && r.status == c.status;
    }
    std::printf("%zu of %zu cases pass\n", passed, cases.size());
}

TEST(Cases, PosixRules) { run_cases(all_cases("posix-"), test::kPosix, "sh"); }
TEST(Cases, PosixCasesAsBash) { run_cases(all_cases("posix-"), test::kBash, "bash"); }
TEST(Cases, BashRules) { run_cases(all_cases("bash-"), test::kBash, "bash"); }
TEST(Cases, KshRules) { run_cases(all_cases("ksh-"), test::kKsh, "ksh"); }

} // namespace
} // namespace kivosh
