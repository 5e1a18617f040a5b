// The start-up worker's pure parts: the grid of a window by the rules of padding, outlines,
// split borders, the scroll bar and the strip; the session host's private program copy (made
// exact and 0700, reused, replaced by another build's, other copies and left-overs removed,
// the program file itself when no copy can be made); the session host's command in a test home
// that asks for no host; the shells' versions; the saved windows after the first, which stop at
// the first that cannot be opened.
#include "src/app/frame/startup_worker.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "base/file.h"
#include "base/text.h"
#include "proc/shells.h"
#include "src/app/core/app.h"
#include "src/app/frame/frame.h"
#include "src/app/platform/folders.h"
#include "src/app/windows/test/windows_fixture.h"
#include "test/support/scratch.h"

namespace {

using app::Grid_Rules;
using kivo_test::Env_Scope;
using kivo_test::Temp_Dir;

TEST(StartupWorker, GridSizeForWindow) {
    // Each row sits where its rule moves the answer across a whole cell.
    struct Case {
        const char* what;
        int cell_w, cell_h, fb_w, fb_h;
        Grid_Rules r;
        int64_t columns, rows;
    } cases[] = {
        {"padding 8 alone", 9, 18, 1000, 600, {.padding = 8}, 109, 32},
        {"too small for one cell", 9, 18, 10, 10, {.padding = 8}, 1, 1},
        {"zero pixels", 9, 18, 0, 0, {}, 1, 1},
        {"scroll bar always: 12 x 18 / 21 rounds to 10",
         9,
         18,
         1000,
         600,
         {.padding = 8, .scrollbar_always = true},
         108,
         32},
        {"the scroll bar is at least 8",
         9,
         10,
         1000,
         600,
         {.padding = 8, .scrollbar_always = true},
         108,
         58},
        {"the strip takes 24", 9, 18, 1000, 600, {.padding = 8, .strip = true}, 109, 31},
        {"a split gap takes 3 each side",
         9,
         18,
         1000,
         600,
         {.padding = 8, .split_gap = true},
         108,
         32},
        {"split outline of 1", 9, 18, 997, 600, {.padding = 8, .split_outline = true}, 108, 32},
        {"no split outline", 9, 18, 997, 600, {.padding = 8}, 109, 32},
        {"window outline of 4 on four sides",
         9,
         18,
         1000,
         596,
         {.padding = 8, .border_width = 4, .window_outline = true},
         108,
         31},
        {"a flush window: 3 at the sides and bottom, none at the top",
         9,
         18,
         1000,
         596,
         {.padding = 8, .border_width = 4, .window_outline = true, .flush = true},
         108,
         32},
        {"a border of 1 stays 1 at scale 2",
         18,
         36,
         1996,
         1200,
         {.scale = 2, .padding = 8, .border_width = 1, .window_outline = true},
         109,
         32},
        {"padding 5 at scale 1.5 rounds half away to 8",
         9,
         18,
         1004,
         600,
         {.scale = 1.5, .padding = 5},
         109,
         32},
        {"the gap at scale 2 is 6",
         9,
         18,
         1009,
         600,
         {.scale = 2, .padding = 0, .split_gap = true},
         110,
         32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app::Grid_Size g = app::grid_size_for_window(c.cell_w, c.cell_h, c.fb_w, c.fb_h, c.r);
        EXPECT_EQ(g.columns, c.columns);
        EXPECT_EQ(g.rows, c.rows);
    }
}

std::string file_text(const std::string& path) {
    return base::read_file(path, 64 << 20).value_or("<none>");
}

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
                out.insert(e->d_name);
        ::closedir(d);
    }
    return out;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The copy's name from the file's own size and modification time.
std::string expected_name(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    char name[128];
    std::snprintf(name, sizeof name, "kivoterm-host-1.0.1-%lld-%" PRIx64, (long long)st.st_size,
                  (uint64_t)st.st_mtim.tv_sec * 1000000000u + (uint64_t)st.st_mtim.tv_nsec);
    return name;
}

TEST(StartupWorker, HostProgramCopy) {
    Temp_Dir t;
    const std::string exe = t.path + "/kivoterm";
    // A program file of the real program's kind (another program's bytes, this machine's).
    ASSERT_EQ(std::system(("cp /bin/true '" + exe + "'").c_str()), 0);
    const std::string bytes = file_text(exe);
    // The cache on the program's file system gets a hard link; on another one, a copy.
    Temp_Dir shm("/dev/shm");
    struct stat exe_st, shm_st;
    ASSERT_EQ(::stat(exe.c_str(), &exe_st), 0);
    const bool other_fs = !shm.path.empty() && ::stat(shm.path.c_str(), &shm_st) == 0 &&
                          shm_st.st_dev != exe_st.st_dev;
    if (!other_fs) std::printf("no second file system in /dev/shm: the copy row is skipped\n");
    struct Layout {
        const char* what;
        std::string cache;
        bool linked;
    } layouts[] = {{"same file system", t.path + "/cache", true},
                   {"another file system", shm.path + "/cache", false}};
    for (const Layout& l : layouts) {
        if (!l.linked && !other_fs) continue;
        SCOPED_TRACE(l.what);
        const std::string& cache = l.cache;
        ASSERT_EQ(std::system(("cp /bin/true '" + exe + "'").c_str()), 0);
        ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
        // Left-overs of other starts, and files that are not copies.
        for (const char* n : {"kivoterm-host-1.0.0-5-abc", "kivoterm-host-1.0.1-5-abc.tmp",
                              "kivoterm-host-", "kivoterm-hos", "glyphs"})
            write_file(cache + "/" + n, "x");

        // The first start makes the host's program under its own name: the exact bytes, the
        // program's own file where a link could be made, else a copy of mode 0700.
        const std::string name = expected_name(exe);
        const std::string host = app::host_program_prepare(exe, cache);
        EXPECT_EQ(host, cache + "/" + name);
        EXPECT_EQ(file_text(host), bytes);
        struct stat st, now_exe;
        ASSERT_EQ(::stat(host.c_str(), &st), 0);
        ASSERT_EQ(::stat(exe.c_str(), &now_exe), 0);
        EXPECT_EQ(st.st_ino == now_exe.st_ino, l.linked);
        if (!l.linked) { EXPECT_EQ(st.st_mode & 07777, 0700u); }
        EXPECT_EQ(names_in(cache), (std::set<std::string>{name, "kivoterm-hos", "glyphs"}));

        // The next start of the same build uses it as it is.
        const ino_t inode = st.st_ino;
        EXPECT_EQ(app::host_program_prepare(exe, cache), host);
        ASSERT_EQ(::stat(host.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, inode);

        // Another build, put in the program's place as builds and upgrades do (a new file): its
        // own copy, and the older one goes.
        write_file(exe + ".new", bytes + "another build");
        ASSERT_EQ(::rename((exe + ".new").c_str(), exe.c_str()), 0);
        struct timeval later[2] = {{1700000000, 0}, {1700000000, 123456}};
        ASSERT_EQ(::utimes(exe.c_str(), later), 0);
        EXPECT_EQ(file_text(host), bytes) << "the running host's program changed";
        const std::string name2 = expected_name(exe);
        EXPECT_NE(name2, name);
        EXPECT_EQ(app::host_program_prepare(exe, cache), cache + "/" + name2);
        EXPECT_EQ(file_text(cache + "/" + name2), bytes + "another build");
        EXPECT_EQ(names_in(cache), (std::set<std::string>{name2, "kivoterm-hos", "glyphs"}));
    }
    const std::string cache = t.path + "/cache";

    // Where no copy can be made, or the program file cannot be read, the host runs the file
    // itself.
    struct Case {
        const char* what;
        std::string exe, cache, want;
    } cases[] = {
        {"the cache folder is a file", exe, cache + "/glyphs", exe},
        {"no cache folder", exe, "", exe},
        {"no such program file", t.path + "/gone", cache, t.path + "/gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(app::host_program_prepare(c.exe, c.cache), c.want);
    }
}

TEST(StartupWorker, HostCommand) {
    Temp_Dir t;
    const std::string exe = t.path + "/bin/kivoterm";
    ASSERT_EQ(
        std::system(("mkdir -p '" + t.path + "/bin/tools' && cp /bin/true '" + exe + "'").c_str()),
        0);
    Env_Scope home("KIVOTERM_HOME", (t.path + "/home").c_str());
    Env_Scope test("KIVO_TEST", "1");
    const std::string copy = t.path + "/home/cache/" + expected_name(exe);
    // The host runs from its copy in the cache: the window's tools folder is named to it.
    const std::string tools = app::tools_dir_beside(exe);
    ASSERT_EQ(tools, t.path + "/bin/tools");
    struct Case {
        const char* what;
        const char* no_host;
        std::string exe, tools;
        std::vector<std::string> want;
    } cases[] = {
        {"a copy", nullptr, exe, tools, {copy, "--host", "--tools", tools}},
        {"no tools folder", nullptr, exe, "", {copy, "--host"}},
        {"no host", "1", exe, tools, {"kivoterm-no-such-host-program", "--host", "--tools", tools}},
        {"no program file", nullptr, "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Env_Scope no_host("KIVOTERM_TEST_NO_HOST", c.no_host);
        static app::App a; // as large as the program's
        a.exe_path = c.exe;
        a.wins.tools_dir = c.tools;
        app::host_command_set(a);
        EXPECT_EQ(a.links.host_command, c.want);
    }
}

// The versions come in list order from each shell's own "--version"; a shell that names none,
// is not asked, or cannot run gets no version. Once every shell was asked the main loop is woken
// (a menu showing them draws the versions).
std::atomic<int> versions_wakes{0};
TEST(StartupWorker, ShellVersions) {
    std::string bash_line;
    if (FILE* f = popen("/bin/bash --version", "r")) {
        char buf[256];
        if (fgets(buf, sizeof buf, f)) bash_line = buf;
        pclose(f);
    }
    ASSERT_FALSE(bash_line.empty());
    auto versions = std::make_shared<app::Shell_Versions>();
    versions_wakes = 0;
    app::main_wake_set([] { ++versions_wakes; });
    app::shell_versions_start({{"/usr/bin/dash", "/usr/bin/dash", {}},
                               {"/nowhere/zsh", "/nowhere/zsh", {}},
                               {"kivosh", KIVO_BIN_DIR "/kivosh", {}},
                               {"/bin/bash", "/bin/bash", {}}},
                              versions);
    for (int i = 0; i < 3000 && versions_wakes.load() == 0; ++i) usleep(10000);
    app::main_wake_set(nullptr);
    EXPECT_EQ(versions_wakes.load(), 1);
    EXPECT_EQ(app::shell_version_of(*versions, "/bin/bash"), proc::shell_version_text(bash_line));
    for (const char* none : {"/usr/bin/dash", "/nowhere/zsh", "kivosh", "fish"})
        EXPECT_EQ(app::shell_version_of(*versions, none), "") << none;
}

// The saved windows after the first open in order; one that cannot be opened is said on standard
// error and none after it is opened.
TEST(StartupWorker, FurtherSavedWindowsStopAtTheFirstThatFails) {
    struct Case {
        const char* what;
        int refused; // the saved window (1 or 2) the window system refuses; 0: none
        size_t open; // windows open afterwards, the first included
    };
    const Case cases[] = {{"all open", 0, 3}, {"the second refused", 1, 1}, {"the third", 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Temp_Dir home;
        Env_Scope env("KIVOTERM_HOME", home.path.c_str());
        ASSERT_TRUE(app::make_folders(home.path + "/state"));
        std::string file = "windows=3\n";
        for (int k = 0; k < 3; ++k)
            file += base::str_printf(
                "win.%d.tabs=1\nwin.%d.tab.0.layout=L\nwin.%d.tab.0.split.0=/tmp|0\n", k, k, k);
        ASSERT_TRUE(base::write_file_atomic(home.path + "/state/session.ini", file, 0600));
        kivo_test::One_Window f;
        app::App& a = f.app;
        app::Subsystems sub;
        app::windows_hooks_fill(sub);
        sub.windows.state_load(a);
        ASSERT_EQ(a.wins.saved.size(), 3u);
        static int made, refused;
        made = 0, refused = c.refused;
        a.wins.sys.create = [](int, int, const char*, bool) -> void* {
            return ++made == refused ? nullptr : &kivo_test::handle_token;
        };
        sub.windows.other_windows(a);
        EXPECT_EQ(a.wins.windows.size(), c.open);
        EXPECT_EQ(made, c.refused ? c.refused : 2); // nothing tried after the refused one
    }
}

} // namespace
