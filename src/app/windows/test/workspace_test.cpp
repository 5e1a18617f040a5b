// Workspace files read and written: the reader's rows (defaults, clamps, what makes a file
// invalid), quoting, names and paths, folders relative to a project; a tab's tree written and
// built again into the same tree; saving, listing and opening named workspaces with their
// messages; a project's workspace asked about before it opens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/file.h"
#include "src/app/input/input.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/test/windows_fixture.h"
#include "src/app/windows/workspace.h"

namespace {

using namespace app;
using arrange::Split;

// Rows are parsed from text alone, so no file is touched. A failing row still has its name and
// split count checked: the one without a split keeps "nothing" as its name, and a bad "of" leaves
// no splits at all, not just the good ones before it.
TEST(Workspace, ReaderRows) {
    struct Case {
        const char* what;
        const char* text;
        bool ok;
        size_t splits;
        const char* name;
        Split side1;  // of the second split, when there is one
        float ratio1; // of the second split
    };
    const Case cases[] = {
        {"two splits",
         "name = \"w\"\n[[split]]\ndir = /a\n[[split]]\nof = 0\nside = down\nratio = 0.25\n", true,
         2, "w", Split::Down, 0.25f},
        {"side up and no side read as right; ratio 2 is 0.9",
         "[[split]]\n[[split]]\nof=0\nside = up\nratio = 2\n", true, 2, "", Split::Right, 0.9f},
        {"a ratio that is no number is 0.5", "[[split]]\n[[split]]\nof = 0\nratio = wide\n", true,
         2, "", Split::Right, 0.5f},
        {"an of that does not point back", "[[split]]\n[[split]]\nof = 3\n", false, 0, "",
         Split::Right, 0.5f},
        {"an of that does not read", "[[split]]\n[[split]]\nof = x\n", false, 0, "", Split::Right,
         0.5f},
        {"no split at all", "name = nothing\n", false, 0, "nothing", Split::Right, 0.5f},
        {"comments, CR LF, unknown keys and lines without =",
         "# c\r\n  name = x \r\n[[split]]\r\n=odd\r\nbogus\r\ncolour = red\r\n", true, 1, "x",
         Split::Right, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ws_File f = ws_parse(c.text);
        EXPECT_EQ(f.ok, c.ok);
        EXPECT_EQ(f.splits.size(), c.splits);
        EXPECT_EQ(f.name, c.name);
        // Rows with fewer than two splits fill side1 and ratio1 only to complete the struct; this
        // guard keeps them from being compared and from indexing past the end.
        if (f.splits.size() > 1) {
            EXPECT_EQ(f.splits[1].side, c.side1);
            EXPECT_FLOAT_EQ(f.splits[1].ratio, c.ratio1);
        }
    }
    // The limit is pinned from both sides. The loop writes 33 splits, the first without "of" and
    // the rest pointing at split 0, and that is refused; cutting the text at the last header
    // leaves 32, which is accepted.
    std::string many;
    for (int i = 0; i < 33; ++i) many += i ? "[[split]]\nof = 0\n" : "[[split]]\n";
    EXPECT_FALSE(ws_parse(many).ok);
    EXPECT_TRUE(ws_parse(many.substr(0, many.rfind("[[split]]"))).ok);
}

TEST(Workspace, QuotingNamesAndFolders) {
    // Each text must come back unchanged from quoting and unquoting. The hard ones end in a
    // backslash or a quote, where a missing escape would run into the closing quote.
    for (const char* text : {"plain", "with \"quotes\"", "back\\slash\\", "", "\\\""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ws_unquoted(ws_quoted(text)), text);
    }
    EXPECT_EQ(ws_unquoted("\"a\\"), "\"a\\");     // not both quoted ends: as it is
    // The input is "end\" with its quotes: it starts and ends with one, so both are taken off.
    // What is left is end\, whose backslash has nothing after it to escape.
    EXPECT_EQ(ws_unquoted("\"end\\\""), "end\\"); // a backslash at the very end stays

    // A folder with a quote and a backslash survives a write and a read.
    Ws_Split s;
    s.dir = "/tmp/odd \"dir\"\\x";
    s.env = {"A=1", "B=two words"};
    s.run = "make test";
    Ws_File f = ws_parse(ws_written("n", {s}));
    // A failed parse gives no splits, so the test has to stop here before splits[0] is read.
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.splits[0].dir, s.dir);
    EXPECT_EQ(f.splits[0].env, s.env);
    EXPECT_EQ(f.splits[0].run, s.run);
    // Compared as a whole text: env, run, of, side and ratio are left out when a first split
    // doesn't set them, so a minimal workspace stays two lines per split.
    EXPECT_EQ(ws_written("one", {Ws_Split{.dir = "/a"}}),
              "# An KivoTerm workspace: kivoterm --workspace NAME opens it.\nname = \"one\"\n\n"
              "[[split]]\ndir = \"/a\"\n");

    struct Name {
        std::string name;
        const char* path; // null: refused
    };
    // Refused are a slash, a leading "..", a colon, 121 characters, and names empty or all spaces.
    // Spaces around a name are trimmed before the path is made, so " build " becomes build.toml.
    const Name names[] = {{"a/b", nullptr},
                          {"..x", nullptr},
                          {"c:d", nullptr},
                          {std::string(121, 'n'), nullptr},
                          {"", nullptr},
                          {"  ", nullptr},
                          {" build ", "/cfg/workspaces/build.toml"},
                          {std::string(120, 'n'), nullptr}};
    for (const Name& n : names) {
        SCOPED_TRACE(n.name);
        std::string path;
        bool ok = ws_path(n.name, "/cfg", &path);
        // The 120-character row carries a null path although it is accepted, so it is settled
        // here; the check below would read its null as a refusal.
        if (n.name.size() == 120) {
            EXPECT_TRUE(ok);
            continue;
        }
        EXPECT_EQ(ok, n.path != nullptr);
        if (n.path) { EXPECT_EQ(path, n.path); }
    }

    struct Rel {
        const char *folder, *project, *want;
    };
    // From /home/a/proj to /tmp the only shared part is the root, so three steps up come before
    // "tmp". A slash at the end of either folder makes no difference to the result.
    const Rel rels[] = {{"/home/a/proj", "/home/a/proj", "."},
                        {"/home/a/proj/src", "/home/a/proj", "src"},
                        {"/tmp", "/home/a/proj", "../../../tmp"},
                        {"/home/a/proj/src/", "/home/a/proj/", "src"}};
    for (const Rel& r : rels) EXPECT_EQ(ws_relative(r.folder, r.project), r.want) << r.folder;
}

// Points KIVOTERM_HOME at a folder of the test's own and takes both away again. Declare it before
// the window fixture: the variable is then set before the window is made, and the folder goes only
// after the window is destroyed.
struct Home {
    std::string root;
    Home() {
        // The process id keeps test processes running at the same time out of each other's folder;
        // anything left under the same name by an earlier run is removed next.
        root = std::filesystem::temp_directory_path() / ("kivo-ws-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        ::setenv("KIVOTERM_HOME", root.c_str(), 1);
    }
    ~Home() {
        ::unsetenv("KIVOTERM_HOME");
        std::filesystem::remove_all(root);
    }
};

// Split right, then the right one down: splits 0, 1 (of 0, right) and 2 (of 1, down); built
// again it gives the same tree.
TEST(Workspace, TabTreeWrittenAndBuiltAgain) {
    Home home;
    kivo_test::One_Window f;
    App& a = f.app;
    Window& w = *f.w;
    command_run(a, w, Command::Split_Right);
    command_run(a, w, Command::Grow_Right);
    command_run(a, w, Command::Split_Down);
    std::string layout = current_layout_text(w);
    std::vector<Ws_Split> s = ws_of_tab(a, w, {});
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[1].of, 0);
    EXPECT_EQ(s[1].side, Split::Right);
    EXPECT_EQ(s[2].of, 1);
    EXPECT_EQ(s[2].side, Split::Down);
    std::string text = ws_written("three", s);
    // A split that points at another is written with all three keys, even when the ratio is the
    // reader's default of 0.5, and with three decimals.
    EXPECT_NE(text.find("\nof = 1\nside = \"down\"\nratio = 0.500\n"), std::string::npos) << text;

    EXPECT_EQ(workspace_save(a, w, "three", false), "Saved workspace three");
    EXPECT_EQ(workspace_save(a, w, "a/b", false), "That name can't be used for a workspace");
    EXPECT_EQ(workspace_names(), std::vector<std::string>{"three"});
    // Counted before opening, to show that a workspace is added as one new current tab; the layout
    // compared below is then the new tab's, not the one it was saved from.
    size_t tabs = w.tabs.size();
    EXPECT_EQ(workspace_open(a, w, "three"), "Opened workspace three");
    ASSERT_EQ(w.tabs.size(), tabs + 1);
    EXPECT_EQ(current_layout_text(w), layout);
    EXPECT_EQ(w.current_tab->name, "three");
    EXPECT_EQ(w.focused, arrange::leaves(w.root).front()->pane);

    EXPECT_EQ(workspace_open(a, w, "nothing"), "There is no workspace called nothing");
    // Without a [[split]] this text fails to parse, which gives another message than a file that
    // does not exist.
    ASSERT_TRUE(
        base::write_file_atomic(home.root + "/config/workspaces/bad.toml", "name = x\n", 0644));
    EXPECT_EQ(workspace_open(a, w, "bad"), "That workspace file can't be read");
    ASSERT_TRUE(base::write_file_atomic(home.root + "/config/workspaces/.toml", "", 0644));
    ASSERT_TRUE(base::write_file_atomic(home.root + "/config/workspaces/notes.txt", "", 0644));
    // Listing goes by file name and not by content: bad is there although it can't be opened,
    // while notes.txt is passed over. The names come back sorted.
    EXPECT_EQ(workspace_names(), (std::vector<std::string>{"", "bad", "three"}));
}

// A project's workspace names what it would run, opens at the second try within 20 s and is
// trusted from then on; a changed file asks again.
TEST(Workspace, ProjectWorkspaceIsAskedFirst) {
    Home home;
    kivo_test::One_Window f;
    App& a = f.app;
    Window& w = *f.w;
    std::string proj = home.root + "/proj";
    std::filesystem::create_directories(proj + "/src/lib");
    std::filesystem::create_directories(proj + "/.kivoterm");
    std::string file = proj + "/.kivoterm/workspace.toml";
    ASSERT_TRUE(base::write_file_atomic(
        file, "[[split]]\ndir = src\n[[split]]\nof = 0\nrun = make test\n", 0644));
    // The focus is two folders below the project, so the workspace file has to be found by looking
    // upwards from it.
    w.focused->folder = proj + "/src/lib";
    size_t tabs = w.tabs.size();
    const std::string ask =
        "This project's workspace would run: make test. Open it again to allow it";
    EXPECT_EQ(workspace_open_project(a, w), ask);
    // The first call only asks: no tab may have been made yet.
    EXPECT_EQ(w.tabs.size(), tabs);
    EXPECT_EQ(workspace_open_project(a, w), "Opened this project's workspace");
    ASSERT_EQ(w.tabs.size(), tabs + 1);
    std::vector<Pane*> made = panes_of(a, w.current_tab);
    ASSERT_EQ(made.size(), 2u);
    // Folders in the file count from the project, not from the focused src/lib: "src" gives
    // proj/src, and the split without a dir gets proj itself.
    EXPECT_EQ(made[0]->folder, proj + "/src");
    EXPECT_EQ(made[1]->folder, proj);
    EXPECT_EQ(made[1]->command, "make test");
    EXPECT_TRUE(made[1]->close_when_done);
    // The file has no name line, so the tab takes the name of the project's folder.
    EXPECT_EQ(w.current_tab->name, "proj");
    // One trusted workspace is one line: the file's path, a tab, the fingerprint of its contents.
    // An edit therefore no longer matches the line, which the rewritten file below relies on.
    std::string trust = base::read_file(home.root + "/state/workspace-trust", 1 << 20).value_or("");
    EXPECT_EQ(trust,
              file + "\t" + ws_fingerprint(base::read_file(file, 1 << 20).value_or("")) + "\n");

    w.focused = made[0];
    EXPECT_EQ(workspace_open_project(a, w), "Opened this project's workspace");
    ASSERT_TRUE(base::write_file_atomic(file, "[[split]]\ndir = src\n", 0644));
    EXPECT_EQ(workspace_open_project(a, w),
              "This project's workspace starts no programs. Open it again to allow it");
    // A refusal older than 20 s asks again.
    a.wins.ws_trust_pending_ns -= ws_trust_window_ns + 1;
    // Had the pending time not been moved back, this call would be the second try and would open
    // the workspace.
    EXPECT_EQ(workspace_open_project(a, w),
              "This project's workspace starts no programs. Open it again to allow it");

    w.focused->folder = "/";
    EXPECT_EQ(workspace_open_project(a, w), "This folder has no workspace");
    // Saved from a split in the project: the folder itself is ".".
    w.focused->folder = proj;
    EXPECT_EQ(workspace_save(a, w, "", true), "Saved as this project's workspace: " + file);
    Ws_File saved = ws_parse(base::read_file(file, 1 << 20).value_or(""));
    ASSERT_TRUE(saved.ok);
    // Saved with an empty name, so the file gets the folder's name. Its first split is made[0],
    // whose folder was just set to the project itself.
    EXPECT_EQ(saved.name, "proj");
    EXPECT_EQ(saved.splits[0].dir, ".");
}

} // namespace
