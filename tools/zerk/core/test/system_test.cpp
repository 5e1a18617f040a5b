// The system built-ins that reach the machine: the process list against this test's own
// process, starting a program as the desktop user (as root through runuser when SUDO_USER names
// someone), and the path conversions between the Windows and WSL forms.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/zerk/core/test/support.h"

namespace zerk_core {
namespace {

// Scripts run inside the test process, so the pid a script looks for is this test's own, and a
// program a script starts can be waited for here. Fixed results and refusals go through tables of
// cases. Where the answer depends on the machine, the test asks the system for the same facts and
// builds the expected text from them.
TEST(System, WslAndWindowsPaths) {
    testing::expect_script_cases({
        {"print(wsl_path(\"C:\\\\Users\\\\me\"), wsl_path(\"d:\"), wsl_path(\"x/y\\\\z\"))",
         "/mnt/c/Users/me /mnt/d x/y/z\n", ""},
        {"print(wsl_path(\"\\\\\\\\wsl.localhost\\\\Debian\\\\home\\\\me\"), "
         "wsl_path(\"//WSL$/arch\"), wsl_path(\"\\\\\\\\Wsl.LocalHost\\\\d\\\\\"))",
         "/home/me / /\n", ""},
        {"wsl_path(\"C:x\")", "",
         "wsl_path: \"C:x\" is relative to a drive's current folder, which WSL can't know: give "
         "the whole path"},
        {"wsl_path(\"\\\\\\\\server\\\\share\")", "",
         "wsl_path: \"\\\\\\\\server\\\\share\" is on another computer's share, which WSL doesn't "
         "mount"},
        {"print(win_path(\"/mnt/c\"), win_path(\"/mnt/d/a/b\"), win_path(\"a/b\"), "
         "win_path(\"\", 5))",
         "C:\\ D:\\a\\b a\\b \n", ""},
        {"print(win_path(\"/mnt/cd/x\", \"arch\"), win_path(\"/home/me\", \"Debian\"))",
         "\\\\wsl.localhost\\arch\\mnt\\cd\\x \\\\wsl.localhost\\Debian\\home\\me\n", ""},
        {"win_path(\"/etc\")", "",
         "win_path: \"/etc\" is inside a WSL distribution: say which, as win_path(path, "
         "\"archlinux\")"},
        {"win_path(\"/etc\", 5)", "", "win_path needs a text here, not an int"},
    });
}

TEST(System, ProcessesListThisOne) {
    testing::Ran r = testing::run_source("for p in processes() {\n"
                                         "  if p.pid == " +
                                         std::to_string(getpid()) +
                                         " { print(p.ppid, p.name, p.path, p.user) }\n}");
    ASSERT_TRUE(r.ok) << r.error;
    char exe[4096];
    ssize_t len = readlink("/proc/self/exe", exe, sizeof exe);
    // readlink writes no ending zero, so the text is built from exe together with len.
    ASSERT_GT(len, 0);
    // Linux keeps at most 15 characters of a process's name, so a program called
    // zerk_core_system_test would be listed as zerk_core_syste.
    std::string name =
        std::filesystem::path(std::string(exe, len)).filename().string().substr(0, 15);
    passwd* pw = getpwuid(getuid());
    // getpwuid gives null for a user id without an entry.
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(r.out, std::to_string(getppid()) + " " + name + " " + std::string(exe, len) + " " +
                         pw->pw_name + "\n");
}

TEST(System, StartAsUser) {
    char tmpl[] = "/tmp/zerk-start-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string d = tmpl;
    // mkdtemp makes a folder for its owner alone; when root runs the test, the user nobody must
    // enter it and write the who file.
    chmod(d.c_str(), 0777);
    // These come before SUDO_USER is cleared or set, so the messages must be the same whatever it
    // holds. An existing folder such as /tmp counts as no program.
    testing::expect_script_cases({
        {"start_as_user([\"no-such-program-here\"])", "",
         "start_as_user no-such-program-here: there is no such program"},
        {"start_as_user([\"/tmp\"])", "", "start_as_user /tmp: there is no such program"},
        {"start_as_user(\"sh\")", "",
         "start_as_user takes the program and its arguments as a list: start_as_user([path, "
         "\"--flag\"])"},
        {"start_as_user([\"sh\", 1])", "", "start_as_user needs a text here, not an int"},
    });
    // Waits for the started child (this process is its parent) and gives its exit status.
    auto status_of = [](const testing::Ran& r) {
        int64_t pid = std::atoll(r.out.c_str());
        int status = 0;
        // A pid of 0 or less is stopped before waitpid, which would take it as a group of children
        // or any child. Text that isn't a number gives 0.
        if (pid <= 0 || waitpid(static_cast<pid_t>(pid), &status, 0) != pid) return -1;
        // A child ended by a signal gives 128 plus its number, as in a shell: SIGTERM, 15, gives
        // 143.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    const std::string who_file = d + "/who";
    const std::string start = "print(start_as_user([\"sh\", \"-c\", \"id -un > " + who_file +
                              "; pwd >> " + who_file + "\"], \"" + d + "\"))";
    std::string expect_user;
    if (geteuid() == 0) {
        // The test may itself have been started through sudo, which sets this variable.
        unsetenv("SUDO_USER");
        testing::Ran r = testing::run_source(start);
        EXPECT_EQ(r.error, "start_as_user sh: no one but root is signed in to run it as (run the "
                           "script with sudo from the person's own session)");
        if (getpwnam("nobody") == nullptr || access("/usr/sbin/runuser", X_OK) != 0) {
            // GTEST_SKIP returns from the test, so the folder is removed first.
            std::filesystem::remove_all(d);
            GTEST_SKIP() << "no user nobody or no runuser to start as";
        }
        setenv("SUDO_USER", "nobody", 1);
        expect_user = "nobody";
    } else {
        expect_user = getpwuid(getuid())->pw_name;
    }
    testing::Ran r = testing::run_source(start);
    ASSERT_TRUE(r.ok) << r.error;
    // The wait also makes sure the child has finished writing the who file before it is read.
    EXPECT_EQ(status_of(r), 0);
    std::ifstream in(who_file);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), expect_user + "\n" + d + "\n");
    // A folder that isn't there still gives a pid; the child ends with 126.
    r = testing::run_source("print(start_as_user([\"true\"], \"" + d + "/none\"))");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(status_of(r), 126);
    unsetenv("SUDO_USER");
    std::filesystem::remove_all(d);
}

} // namespace
} // namespace zerk_core
