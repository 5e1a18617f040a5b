// The saved session: the text written for a window of splits and read back into the same
// layout; the reading of odd, hand-written and broken files (each value checked, counts
// capped, a corrupt file a fresh layout); the restore starting every split; the panel
// rectangles; and the writers (through the file's ".tmp" and a rename, newest generation wins,
// a failing save reported).
#include "src/app/windows/session_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "base/file.h"
#include "src/app/input/input.h"
#include "src/app/windows/test/windows_fixture.h"
#include "test/support/scratch.h"

namespace {

using namespace app;
using kivo_test::Env_Scope;
using kivo_test::One_Window;
using kivo_test::Temp_Dir;

// The keys of a text from "win.0.tab.0." on, which a restore must give back unchanged.
std::string tab_keys(const std::string& text) {
    size_t at = text.find("win.0.tab.0.");
    return at == std::string::npos ? std::string() : text.substr(at);
}

// A window restored from the text's first window, as start-up restores the first one.
std::string restored_text(const std::string& text, std::string* folder_out = nullptr) {
    One_Window f(true);
    Ini m = ini_map(text);
    f.app.wins.saved_folder = m["cwd"];
    Saved_Win s = saved_win_read(m, "win.0.");
    for (const Saved_Tab& t : s.tabs) tab_restore(f.app, *f.w, t);
    layout_restore(f.app, *f.w, s.tab_active);
    if (folder_out) *folder_out = f.w->focused ? f.w->focused->folder : "";
    return state_text(f.app);
}

TEST(State, TextOfSplitsReadsBackTheSame) {
    One_Window f;
    App& a = f.app;
    command_run(a, *f.w, Command::Split_Right);
    command_run(a, *f.w, Command::Grow_Right);
    command_run(a, *f.w, Command::Split_Down);
    command_run(a, *f.w, Command::New_Tab);
    tab_set_name(a, f.w->current_tab, "logs");
    f.w->current_tab->tag = Tag::Purple;
    tab_set_pinned(a, f.w->current_tab, true);
    command_run(a, *f.w, Command::Split_Down);
    command_run(a, *f.w, Command::Zoom_Split);
    f.w->focused->alarm_kinds = 1 << 1;
    f.w->focused->alarm_number = 0;
    f.w->focused->alarm_text = "build; done";
    std::string text = state_text(a);
    EXPECT_TRUE(text.starts_with("cwd=\nwindows=1\nwin.key=0\n")) << text;
    EXPECT_NE(text.find("win.0.tabs=2\nwin.0.tab.active=0\n"
                        "win.0.tab.0.name=logs\nwin.0.tab.0.tag=purple\nwin.0.tab.0.pinned=yes\n"
                        "win.0.tab.0.layout=D0.500(L,L)\n"
                        "win.0.tab.0.split.0=/tmp|0\nwin.0.tab.0.split.1=/tmp|0\n"
                        "win.0.tab.0.split_id.0=4\nwin.0.tab.0.split_id.1=5\n"
                        "win.0.tab.0.alarm.1=2;0;build; done\n"
                        "win.0.tab.0.focus=1\nwin.0.tab.0.zoom=1\n"
                        "win.0.tab.1.name=\nwin.0.tab.1.tag=none\n"
                        "win.0.tab.1.layout=R0.532(L,D0.500(L,L))\n"
                        "win.0.tab.1.split.0=/tmp|0\nwin.0.tab.1.split.1=/tmp|0\n"
                        "win.0.tab.1.split.2=/tmp|0\n"
                        "win.0.tab.1.split_id.0=1\nwin.0.tab.1.split_id.1=2\n"
                        "win.0.tab.1.split_id.2=3\n"
                        "win.0.tab.1.focus=2\nwin.0.tab.1.zoom=-1\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(tab_keys(restored_text(text)), tab_keys(text));
}

// A value holding a line break would end its line early and put what follows on a line of its
// own, which the next start reads as keys of the file: a folder or a title anyone can make
// would rewrite the saved session. Such a value is written as none instead.
TEST(State, LineBreaksInValuesMakeNoLinesOfTheirOwn) {
    One_Window f;
    App& a = f.app;
    command_run(a, *f.w, Command::Split_Right);
    a.wins.saved_folder = "/tmp\nwindows=5";
    Pane* first = a.wins.panes.front();
    first->folder = "/tmp/x\nwin.0.tab.0.layout=L";
    first->alarm_kinds = 1 << 1;
    first->alarm_text = "done\r\nwin.0.tab.0.zoom=0";
    first->media_resume = "0|1.00|/tmp/a\nwin.0.tab.1.name=evil";
    f.w->monitor_name = "DP-1\nwin.0.maximized=yes";
    std::string text = state_text(a);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find('\r'), std::string::npos);
        EXPECT_NE(line.find('='), std::string::npos);
        for (const char* injected : {"windows=5", "win.0.tab.0.layout=L", "win.0.tab.0.zoom=0",
                                     "win.0.tab.1.name=", "win.0.maximized=yes"})
            EXPECT_NE(line, injected) << "a value made a line of its own";
    }
    EXPECT_TRUE(text.starts_with("cwd=\nwindows=1\n")) << text;
    EXPECT_NE(text.find("win.0.tab.0.split.0=|0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("win.0.tab.0.alarm.0=2;0;\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("media."), std::string::npos) << text;
    EXPECT_EQ(text.find("monitor"), std::string::npos) << text;
    Ini m = ini_map(text);
    EXPECT_EQ(m["windows"], "1");
    EXPECT_EQ(m["win.0.tab.0.layout"], "R0.500(L,L)");
    EXPECT_EQ(m.count("win.0.tab.1.name"), 0u);
}

// A split that shows a friend's terminal is kept as a split opened for a file that is not
// there, so the next start closes it rather than starting a shell in its place; media beside
// it keeps its place.
TEST(State, WatchingSplitIsSavedToCloseAgain) {
    One_Window f;
    command_run(f.app, *f.w, Command::Split_Right);
    Pane* watching = f.w->focused;
    f.app.hooks.split_watching = [](App&, const Pane& p) { return p.id == 2; };
    ASSERT_EQ(watching->id, 2);
    watching->media_resume = "1|4.00|/tmp/film.webm";
    f.app.wins.panes.front()->media_resume = "0|3.50|/tmp/song.ogg";
    std::string text = state_text(f.app);
    EXPECT_NE(text.find("win.0.tab.0.media.0=0|3.50|/tmp/song.ogg\n"
                        "win.0.tab.0.media.1=1|0.00|\n"),
              std::string::npos)
        << text;
}

// The hand-written file of people who edit it: values that do not read fall back to their
// defaults, ratios come back inside the band, and what does read is kept.
TEST(State, HandWrittenFileIsRewrittenChecked) {
    const std::string file = "cwd=/srv\nwindows=1\n"
                             "win.0.x=10\nwin.0.y=20\nwin.0.w=800\nwin.0.h=500\n"
                             "win.0.maximized=Yes\nwin.0.tabs=1\n"
                             "win.0.tab.0.name=  build  \nwin.0.tab.0.tag=Red\n"
                             "win.0.tab.0.layout=D0.990(L,L)\n"
                             "win.0.tab.0.split.0=/srv/a|0\nwin.0.tab.0.split.1=/srv/b|0\n"
                             "win.0.tab.0.alarm.0=6;30;build done\n"
                             "win.0.tab.0.focus=9\n";
    Ini m = ini_map(file);
    Saved_Win s = saved_win_read(m, "win.0.");
    EXPECT_FALSE(s.maximized);
    ASSERT_EQ(s.tabs.size(), 1u);
    EXPECT_EQ(s.tabs[0].tag, 0);
    EXPECT_EQ(s.tabs[0].name, "build");
    std::string text = restored_text(file);
    EXPECT_EQ(tab_keys(text), "win.0.tab.0.name=build\nwin.0.tab.0.tag=none\n"
                              "win.0.tab.0.layout=D0.950(L,L)\n"
                              "win.0.tab.0.split.0=/srv/a|0\nwin.0.tab.0.split.1=/srv/b|0\n"
                              "win.0.tab.0.split_id.0=1\nwin.0.tab.0.split_id.1=2\n"
                              "win.0.tab.0.alarm.0=6;30;build done\n"
                              "win.0.tab.0.focus=1\nwin.0.tab.0.zoom=-1\n");
    // A name with control characters in it is read as one plain line.
    EXPECT_EQ(saved_tab_read(ini_map("win.0.tab.0.name=a\tb\x1b"
                                     "c\x7f\n"),
                             "win.0.tab.0.")
                  .name,
              "a b c");
}

// A split keeps its number across a restart (its shell's KIVOTERM_SPLIT names it): the saved
// numbers come back, splits made later count on from the highest, and a number that does not
// read or that another split took already leaves the split the one it was given.
TEST(State, SplitsKeepTheirNumbers) {
    struct Case {
        const char* what;
        const char* ids; // split_id.0 to .2 as written; "-" leaves the key out
        std::vector<int64_t> restored;
        int64_t next; // the number of the next split made
    };
    const Case cases[] = {
        {"three kept numbers, the middle split closed before", "1 3 6", {1, 3, 6}, 7},
        {"no numbers saved (an older file)", "- - -", {1, 2, 3}, 4},
        {"a number twice: the second split takes a new one", "5 5 2", {5, 6, 2}, 7},
        {"numbers that do not read", "0 -4 x", {1, 2, 3}, 4},
        {"a number beyond what the shells' variables hold", "99999999999 2 3", {1, 2, 3}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = "windows=1\nwin.0.tabs=1\nwin.0.tab.0.layout=R0.500(L,R0.500(L,L))\n"
                           "win.0.tab.0.split.0=/tmp|0\nwin.0.tab.0.split.1=/tmp|0\n"
                           "win.0.tab.0.split.2=/tmp|0\n";
        std::istringstream words(c.ids);
        std::string id;
        for (int k = 0; words >> id; ++k)
            if (id != "-") file += "win.0.tab.0.split_id." + std::to_string(k) + "=" + id + "\n";
        One_Window f(true);
        Ini m = ini_map(file);
        Saved_Win s = saved_win_read(m, "win.0.");
        for (const Saved_Tab& t : s.tabs) tab_restore(f.app, *f.w, t);
        layout_restore(f.app, *f.w, s.tab_active);
        std::vector<int64_t> got;
        for (arrange::Layout_Node* leaf : arrange::leaves(f.w->root))
            got.push_back(static_cast<Pane*>(leaf->pane)->id);
        EXPECT_EQ(got, c.restored);
        command_run(f.app, *f.w, Command::Split_Down);
        EXPECT_EQ(f.w->focused->id, c.next);
    }
}

TEST(State, TabsThatDoNotRestoreBecomeOneSplit) {
    struct Case {
        const char* what;
        const char* keys; // under win.0.tab.0.
        const char* layout;
        const char* split0; // the first split's folder and host number
        const char* alarms; // every split's kinds;number;text, "" for none
        int focus, zoom;    // leaf indexes, -1 none
    };
    const Case cases[] = {
        {"two leaves, one split entry", "layout=R0.500(L,L)\nsplit.0=/a|0\n", "L", "/saved 0", "",
         0, -1},
        {"no layout", "split.0=/a|0\n", "L", "/saved 0", "", 0, -1},
        {"a layout that does not read", "layout=R0.5(L\nsplit.0=/a|0\n", "L", "/saved 0", "", 0,
         -1},
        {"a deeper tree than any tab holds", nullptr, "L", "/saved 0", "", 0, -1},
        {"host number after the last bar", "layout=L\nsplit.0=/tmp/p|q|3\n", "L", "/tmp/p|q 3", "",
         0, -1},
        {"no host number", "layout=L\nsplit.0=/tmp/x|y\n", "L", "/tmp/x 0", "", 0, -1},
        {"a negative host number", "layout=L\nsplit.0=/tmp/x|-4\n", "L", "/tmp/x 0", "", 0, -1},
        {"no bar at all", "layout=L\nsplit.0=/home/a/b\n", "L", "/home/a/b 0", "", 0, -1},
        {"quiet without a time is dropped", "layout=L\nsplit.0=/a|7\nalarm.0=4;0;x\n", "L", "/a 7",
         "0;0;x ", 0, -1},
        {"match and quiet kept",
         "layout=R0.500(L,L)\nsplit.0=/a|0\nsplit.1=/b|0\nalarm.1=6;30;build done\n", "R0.500(L,L)",
         "/a 0", "0;0; 6;30;build done ", 0, -1},
        {"alarm kinds that do not read", "layout=L\nsplit.0=/a|0\nalarm.0=x;30;t\n", "L", "/a 0",
         "0;0; ", 0, -1},
        {"focus past the end, zoom of one split",
         "layout=D0.500(L,D0.500(L,L))\nsplit.0=/a|0\nsplit.1=/a|0\nsplit.2=/a|0\nfocus=9\nzoom=0\n",
         "D0.500(L,D0.500(L,L))", "/a 0", "0;0; 0;0; 0;0; ", 2, 0},
        {"zoom on a single split", "layout=L\nsplit.0=/a|0\nzoom=0\n", "L", "/a 0", "0;0; ", 0, -1},
        {"focus and zoom that do not read",
         "layout=R0.500(L,L)\nsplit.0=/a|0\nsplit.1=/b|0\nfocus=x\nzoom=y\n", "R0.500(L,L)", "/a 0",
         "0;0; 0;0; ", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string keys;
        if (c.keys) {
            for (std::string_view k = c.keys; !k.empty();) {
                size_t nl = k.find('\n');
                keys += "win.0.tab.0." + std::string(k.substr(0, nl + 1));
                k.remove_prefix(nl + 1);
            }
        } else {
            std::string deep = "L";
            for (int i = 0; i < 300; ++i) deep = "R0.500(L," + deep + ")";
            keys = "win.0.tab.0.layout=" + deep + "\n";
            for (int i = 0; i < 301; ++i)
                keys += "win.0.tab.0.split." + std::to_string(i) + "=/a|0\n";
        }
        One_Window f(true);
        f.app.wins.saved_folder = "/saved";
        Saved_Tab s = saved_tab_read(ini_map(keys), "win.0.tab.0.");
        tab_restore(f.app, *f.w, s);
        layout_restore(f.app, *f.w, 0);
        EXPECT_EQ(current_layout_text(*f.w), c.layout);
        std::vector<arrange::Layout_Node*> leaves = arrange::leaves(f.w->root);
        ASSERT_FALSE(leaves.empty());
        auto* first = static_cast<Pane*>(leaves[0]->pane);
        EXPECT_EQ(first->folder + " " + std::to_string(first->host_number), c.split0);
        if (*c.alarms) {
            std::string alarms;
            for (arrange::Layout_Node* l : leaves) {
                auto* p = static_cast<Pane*>(l->pane);
                alarms += std::to_string(p->alarm_kinds) + ";" + std::to_string(p->alarm_number) +
                          ";" + p->alarm_text + " ";
            }
            EXPECT_EQ(alarms, c.alarms);
        }
        EXPECT_EQ(f.focused_leaf(), c.focus);
        int zoom = -1;
        for (size_t i = 0; i < leaves.size(); ++i)
            if (leaves[i]->pane == f.w->zoomed) zoom = (int)i;
        EXPECT_EQ(zoom, c.zoom);
    }
}

TEST(State, WindowsOfAFile) {
    struct Case {
        const char* what;
        std::string file;
        size_t windows;
        int64_t front;
        std::vector<size_t> tabs; // per window
    };
    std::string many;
    for (int i = 0; i < 20; ++i) many += "win." + std::to_string(i) + ".tabs=1\n";
    std::string tabs_many = "windows=1\nwin.0.tabs=100000\n";
    // Former fault: the limits held per window, so 16 windows of 64 tabs started 1,024 shells.
    std::string sixteen_by_64 = "windows=16\n";
    for (int i = 0; i < 16; ++i) sixteen_by_64 += "win." + std::to_string(i) + ".tabs=64\n";
    // Tabs of 100 splits each: the third would pass 256 splits in all.
    std::string wide = "windows=2\nwin.0.tabs=1\nwin.1.tabs=3\n";
    for (const char* t : {"win.0.tab.0.", "win.1.tab.0.", "win.1.tab.1.", "win.1.tab.2."})
        for (int k = 0; k < 100; ++k) wide += t + ("split." + std::to_string(k)) + "=/a|0\n";
    const Case cases[] = {
        {"win.key past the end",
         "windows=2\nwin.key=5\nwin.0.tabs=1\nwin.1.tabs=1\n",
         2,
         1,
         {1, 1}},
        {"three tabs, keys for two",
         "windows=1\nwin.0.tabs=3\nwin.0.tab.0.layout=L\n"
         "win.0.tab.0.split.0=/a|0\nwin.0.tab.2.layout=L\n",
         1,
         0,
         {3}},
        {"the older one-window form",
         "x=10\ny=5\ntabs=1\ntab.0.layout=L\ntab.0.split.0=/a|0\n",
         1,
         0,
         {1}},
        {"one tab under the window prefix",
         "windows=1\nwin.0.layout=L\nwin.0.split.0=/a|0\n",
         1,
         0,
         {1}},
        {"more windows than are read", "windows=20\n" + many, 16, 0, std::vector<size_t>(16, 1)},
        {"more tabs than are read", tabs_many, 1, 0, {64}},
        {"64 tabs in all", sixteen_by_64, 16, 0, {64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"256 splits in all", wide, 2, 0, {1, 1}},
        {"a negative count", "windows=-3\n", 0, 0, {}},
        {"garbage", "\x01\x02 not a session ]]]\n==\n", 1, 0, {0}},
    };
    Temp_Dir home;
    Env_Scope env("KIVOTERM_HOME", home.path.c_str());
    std::filesystem::create_directories(home.path + "/state");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(base::write_file_atomic(session_path(), c.file, 0600));
        App a;
        state_load(a);
        ASSERT_EQ(a.wins.saved.size(), c.windows);
        EXPECT_EQ(a.wins.front, c.front);
        for (size_t i = 0; i < c.windows; ++i) EXPECT_EQ(a.wins.saved[i].tabs.size(), c.tabs[i]);
    }
    // A corrupt file leaves the first window one fresh split.
    ASSERT_TRUE(base::write_file_atomic(session_path(), "windows=1\nwin.0.tabs=x\n", 0600));
    One_Window f(true);
    state_load(f.app);
    layout_restore(f.app, *f.w, 0);
    EXPECT_EQ(current_layout_text(*f.w), "L");
}

// A restored window starts the programs of every tab's splits, not only the shown tab's.
TEST(State, RestoredWindowStartsEverySplit) {
    Temp_Dir home;
    Env_Scope env("KIVOTERM_HOME", home.path.c_str());
    std::filesystem::create_directories(home.path + "/state");
    ASSERT_TRUE(base::write_file_atomic(
        session_path(),
        "windows=2\nwin.0.tabs=1\nwin.0.tab.0.layout=L\nwin.0.tab.0.split.0=/tmp|0\n"
        "win.1.tabs=2\nwin.1.tab.active=0\nwin.1.tab.0.layout=L\nwin.1.tab.0.split.0=/tmp|0\n"
        "win.1.tab.1.layout=R0.500(L,L)\nwin.1.tab.1.split.0=/tmp|0\n"
        "win.1.tab.1.split.1=/tmp|0\n",
        0600));
    One_Window f;
    App& a = f.app;
    state_load(a);
    ASSERT_EQ(a.wins.saved.size(), 2u);
    a.wins.start_sessions = true;
    Win_New n;
    n.restore = &a.wins.saved[1];
    Window* made = nullptr;
    ASSERT_EQ(win_new(a, n, &made), "");
    ASSERT_EQ(made->tabs.size(), 2u);
    int splits = 0;
    for (Pane* p : a.wins.panes) {
        if (p->tab->window != made) continue;
        ++splits;
        EXPECT_TRUE(p->starting.load() || p->session.load()) << "a split of tab " << p->tab->id;
    }
    EXPECT_EQ(splits, 3);
}

TEST(State, PanelRectangles) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"10,20,300,400", true},
        {" -5 , 0x10 , 1 , 1 ", true},
        {"1,2,3", false},
        {"1,2,3,4,5", false},
        {"1,2,0,4", false},
        {"1,2,3,-4", false},
        {"16777217,0,1,1", false},
        {"a,b,c,d", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(rect_parse(c.text).valid, c.valid) << c.text;
    Saved_Rect r = rect_parse(" -5 , 0x10 , 1 , 1 ");
    EXPECT_EQ(r.x, -5);
    EXPECT_EQ(r.y, 16);
}

TEST(State, Writers) {
    Temp_Dir dir;
    std::string path = dir.path + "/session.ini";
    auto names = [&] {
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir.path))
            left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        return left;
    };
    EXPECT_EQ(write_file_whole(path, "a=1\n"), "");
    EXPECT_EQ(write_file_whole(path, "a=2\n"), "");
    EXPECT_EQ(base::read_file(path, 100).value_or(""), "a=2\n");
    EXPECT_EQ(names(), std::vector<std::string>{"session.ini"});
    EXPECT_NE(write_file_whole(dir.path + "/no/such/folder/x", "a"), "");
    // A rename that never works (a folder with something in it stands there) is tried again
    // and then leaves the new text beside the folder.
    const std::string blocked = dir.path + "/jobs.json";
    std::filesystem::create_directories(blocked + "/kept");
    EXPECT_NE(write_file_whole(blocked, "b=1\n"), "");
    EXPECT_TRUE(std::filesystem::is_directory(blocked + "/kept"));
    EXPECT_EQ(base::read_file(blocked + ".tmp", 100).value_or(""), "b=1\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"jobs.json", "jobs.json.tmp", "session.ini"}));
    // An older generation never overwrites a newer one.
    State_Writes w;
    EXPECT_TRUE(write_newer(w, path, 2));
    EXPECT_FALSE(write_newer(w, path, 1));
    EXPECT_FALSE(write_newer(w, path, 2));
    EXPECT_TRUE(write_newer(w, dir.path + "/other", 1));
    EXPECT_TRUE(write_newer(w, path, 3));

    // The synchronous save says why it failed.
    Temp_Dir home;
    Env_Scope env("KIVOTERM_HOME", home.path.c_str());
    One_Window f;
    std::filesystem::create_directories(home.path + "/state");
    EXPECT_EQ(state_save_now(f.app), "");
    EXPECT_TRUE(std::filesystem::exists(session_path()));
    // The job cards go with it, and are on disk when it returns (a restart follows at once).
    static std::string jobs_path;
    jobs_path = home.path + "/state/jobs.json";
    f.app.hooks.jobs_save = [](App& a) { write_later(a, jobs_path, "[]\n", ""); };
    EXPECT_EQ(state_save_now(f.app), "");
    EXPECT_EQ(base::read_file(jobs_path, 100).value_or(""), "[]\n");
    f.app.hooks.jobs_save = nullptr;
    if (geteuid() != 0) {
        chmod((home.path + "/state").c_str(), 0500);
        EXPECT_NE(state_save_now(f.app), "");
        chmod((home.path + "/state").c_str(), 0700);
    }
    std::filesystem::remove(session_path());
    // A folder with something in it stands where the file goes: the rename cannot replace it.
    std::filesystem::create_directories(session_path() + "/kept");
    EXPECT_NE(state_save_now(f.app), "");
}

} // namespace
