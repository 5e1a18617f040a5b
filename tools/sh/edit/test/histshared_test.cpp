// Suggestions from the terminal's shared history: a history log written with the terminal's
// own record code, read by the worker, ranked for the prompt's folder and split.
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "history/store.h"
#include "tools/sh/edit/editor.h"
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"
#include "tools/sh/test/harness.h"

namespace kivosh {
namespace {

constexpr int64_t kSecond = 1000000000;

// The suggestion once the worker has read the log (it polls every 150 ms).
std::string suggestion(std::string_view typed) {
    std::string tail;
    for (int i = 0; i < 200; ++i) {
        if (shared_suggest(typed, &tail)) return tail;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "the shared history never answered";
    return "?";
}

TEST(SharedHistory, BestCommandForTheContext) {
    std::string dir = test::make_temp_dir();
    std::string log = dir + "/history.log";
    char* real = realpath(dir.c_str(), nullptr);
    ASSERT_TRUE(real);
    const std::string here = real;
    free(real);
    int64_t now = int64_t(time(nullptr)) * kSecond;
    {
        history::History h;
        ASSERT_TRUE(history::history_open(h, log));
        uint64_t id = 1;
        auto run = [&](std::string_view command, std::string_view folder, int32_t status,
                       int64_t ago_s, uint32_t split = 1) {
            history::Run_Record r;
            r.id = id++;
            r.command = command;
            r.folder = folder;
            r.status = status;
            r.start = now - ago_s * kSecond;
            r.duration = kSecond;
            r.split = split;
            ASSERT_TRUE(history::write_record(h, history::Record_Kind::Run, r));
        };
        run("git status", "/src/a", 0, 600);
        run("git stash list", "/src/b", 0, 500);
        run("echo one\necho two", "/src/a", 0, 400);
        // Failed here, then fixed by the next command of the split in another folder: the
        // failed one scores higher in this folder, but is not offered.
        run("make tset", "/src/a", 2, 300);
        run("make test", "/src/c", 0, 290);
        // Equal scores: the later run wins.
        run("ls -la /x", "/src/c", 0, 7300);
        run("ls -la /y", "/src/c", 0, 7250);
        // Another split's command, the newest of all.
        run("git log", "/src/a", 0, 100, 2);
        // One command each for a real folder and another, the other one newer.
        run("cargo build here", here, 0, 710);
        run("cargo bench", "/src/b", 0, 700);
        history::history_close(h);
    }
    shared_begin(log, "/src/a", "", 1);
    struct Case {
        const char* typed;
        const char* tail;
    } in_a[] = {
        {"git st", "atus"},                       // this folder's command before the other folder's
        {"git stash", " list"}, {"echo one", ""}, // a command of two lines is never offered
        {"make t", "est"},                        // the fixed command, not the failed one
        {"ls -la /", "y"},      {"nothing", ""},
        {"git status", ""}, // nothing longer than what is typed
    };
    for (const Case& c : in_a) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(suggestion(c.typed), c.tail);
    }
    // Another folder: its own command comes first.
    shared_begin(log, "/src/b", "", 1);
    for (int i = 0; i < 200 && suggestion("git st") != "ash list"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(suggestion("git st"), "ash list");

    // The arrows: this session's own lines, then this split's commands newest first, then the
    // other splits', each once; down again comes back to the typed line.
    Shell_Services services = executor_services();
    interactive_services(services);
    Shell* sh = shell_new(services);
    var_set(*sh, "KIVOTERM_RECORDS_HISTORY", "1", false);
    hist_list_own(*sh) = {"git own", "ls", "git status"};
    Editor e;
    e.shell = sh;
    e.hist_pos = 3;
    ed_set(e, "git");
    std::vector<std::string> shown;
    for (int i = 0; i < 6; ++i) {
        ed_history_move(e, -1, false);
        shown.push_back(e.line);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"git status", "git own", "git stash list", "git log",
                                               "git log", "git log"}));
    shown.clear();
    for (int i = 0; i < 5; ++i) {
        ed_history_move(e, 1, false);
        shown.push_back(e.line);
    }
    EXPECT_EQ(shown,
              (std::vector<std::string>{"git stash list", "git own", "git status", "git", "git"}));

    // The context of a prompt: the folder is PWD, or the process's folder when PWD is unset or
    // empty; the split is KIVOTERM_SPLIT read as a decimal number, else 0.
    setenv("KIVOTERM_HOME", dir.c_str(), 1);
    ASSERT_EQ(chdir(here.c_str()), 0);
    struct Folder_Case {
        const char* pwd; // null: unset
        const char* tail;
    } folders[] = {{"/src/b", "ench"}, {nullptr, "uild here"}, {"", "uild here"}};
    for (const Folder_Case& c : folders) {
        SCOPED_TRACE(c.pwd ? c.pwd : "unset");
        if (c.pwd) var_set(*sh, "PWD", c.pwd, false);
        else var_unset(*sh, "PWD");
        shared_prompt(*sh);
        for (int i = 0; i < 200 && suggestion("cargo b") != c.tail; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        EXPECT_EQ(suggestion("cargo b"), c.tail);
    }
    EXPECT_EQ(chdir("/"), 0); // out of the folder removed below
    struct Split_Case {
        const char* text;
        uint32_t split;
    } splits[] = {{"2", 2},   {"010", 10}, {"0x10", 0}, {"1_0", 0}, {"-3", 0},         {"+3", 0},
                  {"abc", 0}, {"", 0},     {" 4", 0},   {"7", 7},   {"99999999999", 0}};
    for (const Split_Case& c : splits) {
        SCOPED_TRACE(c.text);
        var_set(*sh, "KIVOTERM_SPLIT", c.text, false);
        shared_prompt(*sh);
        Shared_Walk w;
        for (int i = 0; i < 200 && !shared_walk_start(w, ""); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(w.split, c.split);
    }
    unsetenv("KIVOTERM_HOME");
    delete sh;
    test::remove_tree(dir);
}

} // namespace
} // namespace kivosh
