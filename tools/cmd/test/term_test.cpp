// term, version and open: a copy of the tool beside a stub kivoterm_d that logs its arguments
// and ends with a chosen status (or by SIGTERM); every word of term and what reaches the client,
// the usage texts and their status, statuses passed on, and open's choice between the player
// beside the split and the system's opener.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "tools/cmd/test/run_program.h"
#include "tools/cmd/test/scenario.h"

namespace {

struct Stub {
    std::string dir, tool, log;
};

// bin/kivotool and bin/kivoterm_d; the stub writes one argument per line to the log and ends
// with STUB_END ("term": killed by SIGTERM).
const Stub& stub() {
    static Stub s = [] {
        Stub st;
        st.dir = kt_test::scratch_root() + "/term";
        std::filesystem::create_directories(st.dir + "/bin");
        std::filesystem::create_directories(st.dir + "/opener");
        st.tool = st.dir + "/bin/kivotool";
        st.log = st.dir + "/log";
        std::filesystem::copy_file(kt_test::tool_path(), st.tool,
                                   std::filesystem::copy_options::overwrite_existing);
        std::ofstream(st.dir + "/bin/kivoterm_d")
            << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$STUB_LOG\"\n"
               "[ \"$STUB_END\" = term ] && kill -TERM $$\nexit \"${STUB_END:-0}\"\n";
        std::filesystem::permissions(st.dir + "/bin/kivoterm_d", std::filesystem::perms::owner_all);
        std::ofstream(st.dir + "/film.MKV") << "x";
        std::ofstream(st.dir + "/opener/open") << "#!/bin/sh\necho \"opener $*\"\n";
        std::filesystem::permissions(st.dir + "/opener/open", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(st.dir + "/xdg");
        std::ofstream(st.dir + "/xdg/xdg-open") << "#!/bin/sh\n";
        std::filesystem::permissions(st.dir + "/xdg/xdg-open", std::filesystem::perms::owner_all);
        // The console's openvt under the name "open", as Debian's kbd installs it.
        std::filesystem::create_directories(st.dir + "/vt");
        std::ofstream(st.dir + "/vt/openvt") << "#!/bin/sh\necho openvt\n";
        std::filesystem::permissions(st.dir + "/vt/openvt", std::filesystem::perms::owner_all);
        std::filesystem::create_symlink("openvt", st.dir + "/vt/open");
        return st;
    }();
    return s;
}

struct Term_Row {
    std::vector<std::string> args; // after the tool's name
    std::vector<std::string> env;
    std::string out, err;
    int status;
    std::string log; // the client's arguments, one a line; "-" when it must not run
};

TEST(Term, WordsReachTheClient) {
    const Stub& s = stub();
    // A PATH without an "open" of the machine's own (one may lead to xdg-open, or to openvt).
    std::string path = "PATH=" + s.dir + "/xdg";
    std::vector<Term_Row> rows = {
        {{"term", "zoom"}, {}, "", "", 0, "command\nzoom_split\n"},
        {{"term", "split", "right"}, {}, "", "", 0, "command\nsplit_right\n"},
        {{"term", "split", "down"}, {}, "", "", 0, "command\nsplit_down\n"},
        {{"term", "split"}, {}, "", "kivotool: term split right|down\n", 2, "-"},
        {{"term", "split", "up"}, {}, "", "kivotool: term split right|down\n", 2, "-"},
        {{"term", "focus"}, {}, "", "kivotool: term focus left|right|up|down|next|prev\n", 2, "-"},
        {{"term", "focus", "prev"}, {}, "", "", 0, "command\nfocus_previous\n"},
        {{"term", "focus", "left"}, {}, "", "", 0, "command\nfocus_left\n"},
        {{"term", "focus", "next"}, {}, "", "", 0, "command\nfocus_next\n"},
        {{"term", "close", "extra"}, {}, "", "", 0, "command\nclose_split\n"},
        {{"term", "keep"}, {}, "", "", 0, "command\nkeep_running\n"},
        {{"term", "larger"}, {}, "", "", 0, "command\nlarger\n"},
        {{"term", "smaller"}, {}, "", "", 0, "command\nsmaller\n"},
        {{"term", "reset"}, {}, "", "", 0, "command\nreset_size\n"},
        {{"term", "prefs"}, {}, "", "", 0, "command\npreferences\n"},
        {{"term", "theme"}, {}, "", "", 0, "command\ntoggle_theme\n"},
        {{"term", "theme", "dark"}, {}, "", "", 0, "config\nset\ntheme\ndark\n"},
        {{"term", "theme", "a", "b"}, {}, "", "kivotool: term theme [NAME]\n", 2, "-"},
        {{"term", "play", "f.mp4"}, {}, "", "", 0, "play\nf.mp4\n"},
        {{"term", "play"}, {}, "", "kivotool: term play FILE\n", 2, "-"},
        {{"term", "find", "foo", "--next"}, {}, "", "", 0, "find\nfoo\n--next\n"},
        {{"term", "send", "a b"}, {}, "", "", 0, "send\na b\n"},
        {{"term", "tab", "new"}, {}, "", "", 0, "tab\nnew\n"},
        {{"term", "version"}, {}, "", "", 0, "version\n"},
        {{"term", "fly"}, {}, "", "kivotool: no word \"fly\" (kivotool term --help)\n", 2, "-"},
        {{"term", "zoom"}, {"STUB_END=7"}, "", "", 7, "command\nzoom_split\n"},
        {{"term", "zoom"}, {"STUB_END=term"}, "", "", 143, "command\nzoom_split\n"},
        {{"version"}, {}, "", "", 0, "version\n"},
        {{"version"}, {"STUB_END=3"}, "", "", 3, "version\n"},
        {{"version", "x"}, {}, "", "version takes nothing (version --help)\n", 2, "-"},
        {{"open", "film.MKV"}, {"KIVOTERM_SPLIT=1"}, "", "", 0, "play\n--beside\nfilm.MKV\n"},
        // The player refusing it, no split, a missing film, an option: the opener takes it.
        {{"open", "film.MKV"},
         {"KIVOTERM_SPLIT=1", "STUB_END=1", "KIVO_TEST=1"},
         "forward: xdg-open film.MKV\n",
         "",
         0,
         "play\n--beside\nfilm.MKV\n"},
        {{"open", "film.MKV"}, {"KIVO_TEST=1"}, "forward: xdg-open film.MKV\n", "", 0, "-"},
        {{"open", "gone.mkv"},
         {"KIVOTERM_SPLIT=1", "KIVO_TEST=1"},
         "forward: xdg-open gone.mkv\n",
         "",
         0,
         "-"},
        {{"open", "-x"}, {"KIVOTERM_SPLIT=1", "KIVO_TEST=1"}, "forward: xdg-open -x\n", "", 0, "-"},
        {{"open", "a.txt", "b"}, {"KIVO_TEST=1"}, "forward: xdg-open a.txt b\n", "", 0, "-"},
        {{"open", "a.txt"},
         {"KIVO_TEST=1", "PATH=" + s.dir + "/bin:" + s.dir + "/opener"},
         "forward: " + s.dir + "/opener/open a.txt\n",
         "",
         0,
         "-"},
        {{"open", "a.txt"}, {"PATH=" + s.dir + "/opener"}, "opener a.txt\n", "", 0, "-"},
        {{"open", "a.txt"},
         {"KIVO_TEST=1", "PATH=" + s.dir + "/xdg:" + s.dir + "/opener"},
         "forward: " + s.dir + "/opener/open a.txt\n",
         "",
         0,
         "-"},
        {{"open", "a.txt"},
         {"KIVO_TEST=1", "PATH=" + s.dir + "/vt:" + s.dir + "/xdg"},
         "forward: xdg-open a.txt\n",
         "",
         0,
         "-"},
        {{"open", "a.txt"},
         {"KIVO_TEST=1", "PATH=" + s.dir + "/vt:" + s.dir + "/opener"},
         "forward: " + s.dir + "/opener/open a.txt\n",
         "",
         0,
         "-"},
    };
    for (const Term_Row& r : rows) {
        std::filesystem::remove(s.log);
        std::vector<std::string> argv{"kivotool"};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        // The row's variables first: the first of two entries is the one a program sees.
        std::vector<std::string> env = r.env;
        for (std::string d : {"STUB_LOG=" + s.log, std::string("KIVOTERM_SPLIT="),
                              std::string("KIVO_TEST="), path}) {
            bool set = false;
            for (const std::string& e : r.env) set |= e.rfind(d.substr(0, d.find('=') + 1), 0) == 0;
            if (!set) env.push_back(d);
        }
        auto got = kt_test::run_program(argv, "", env, s.dir, 1 << 20, s.tool);
        std::string line;
        for (const std::string& a : r.args) line += " " + a;
        SCOPED_TRACE(line);
        EXPECT_EQ(got.out, r.out);
        EXPECT_EQ(got.err, r.err);
        EXPECT_EQ(got.status, r.status);
        if (r.log == "-") EXPECT_FALSE(std::filesystem::exists(s.log));
        else EXPECT_EQ(kt_test::read_file(s.log), r.log);
    }
}

TEST(Term, HelpTexts) {
    const Stub& s = stub();
    auto term = kt_test::run_program({"kivotool", "term"}, "", {}, s.dir, 1 << 20, s.tool);
    EXPECT_EQ(term.status, 0);
    EXPECT_TRUE(term.out.starts_with(
        "kivotool term: drive the KivoTerm split this runs in, no key needed\n"));
    EXPECT_TRUE(term.out.ends_with("\nhttps://kivoterm.org/\n")) << term.out;
    auto version = kt_test::run_program({"kivotool", "version", "--help", "x"}, "", {}, s.dir,
                                        1 << 20, s.tool);
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("version: which KivoTerm is running\n")) << version.out;
}

} // namespace
