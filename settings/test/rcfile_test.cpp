// Reading a settings text into the registry and the plain writer: last accepted value wins,
// refused values keep the setting, absent keys return to their defaults, unknown keys are kept.
#include "settings/rcfile.h"

#include <gtest/gtest.h>

#include <map>

#include "settings/test/test_registry.h"

namespace {

using namespace settings;

TEST(Rcfile, LoadTextRules) {
    Registry r;
    settings_test::fill_test_registry(r);
    std::vector<std::string> changed = load_text(r,
                                                 "# a comment\n"
                                                 "[section]\n"
                                                 "; other comment\n"
                                                 "=no key\n"
                                                 "window.border_width = 2\n"
                                                 "window.border_width = 3\n"
                                                 "window.count = 4\n"
                                                 "window.count = 40x\n"
                                                 "term.title = a = b \n"
                                                 "shell.paths = /a\r\n"
                                                 "shell.paths = /a\n"
                                                 "Window.Count = 7\n"
                                                 "no equals\n",
                                                 Origin::File);
    EXPECT_EQ(changed,
              (std::vector<std::string>{"window.border_width", "term.title", "shell.paths"}));
    EXPECT_EQ(lookup(r, "window.border_width").text, "3");
    EXPECT_EQ(lookup(r, "window.count").text, "5"); // the last line was refused
    EXPECT_EQ(lookup(r, "term.title").text, "a = b");
    EXPECT_EQ(lookup(r, "shell.paths").text, "/a");
    // Kept to be written back: the refused value that decided its setting, and the unknown key.
    ASSERT_EQ(r.kept_lines.size(), 2u);
    EXPECT_EQ(r.kept_lines[0].key + "=" + r.kept_lines[0].value, "window.count=40x");
    EXPECT_EQ(r.kept_lines[1].key, "Window.Count");

    // A list with a refused item stays as it was, while the settings absent from the text
    // return to their defaults; a text of comments resets everything.
    changed = load_text(r, "shell.paths = /b\nshell.paths = \n", Origin::File);
    EXPECT_EQ(changed, (std::vector<std::string>{"window.border_width", "term.title"}));
    EXPECT_EQ(lookup(r, "shell.paths").text, "/a");
    ASSERT_EQ(r.kept_lines.size(), 1u);
    EXPECT_EQ(r.kept_lines[0].key + "=" + r.kept_lines[0].value, "shell.paths=");
    changed = load_text(r, "# only comments\n", Origin::File);
    EXPECT_EQ(changed, (std::vector<std::string>{"shell.paths"}));
    EXPECT_EQ(lookup(r, "shell.paths").text, "");
    EXPECT_TRUE(r.kept_lines.empty());
}

TEST(Rcfile, MigrateHookSeesTheValuesFirst) {
    Registry r;
    settings_test::fill_test_registry(r);
    // Renames an old key, changes one value, drops another and leaves the rest alone.
    r.migrate = [](Registry&, std::map<std::string, std::string>& v) {
        if (auto it = v.find("window.width"); it != v.end()) {
            v["window.border_width"] = it->second;
            v.erase(it);
        }
        v["term.title"] = "renamed";
        v.erase("odd");
    };
    std::vector<std::string> changed = load_text(r,
                                                 "term.title = first\n"
                                                 "window.count = 7\n"
                                                 "odd = 1\n"
                                                 "window.width = 6\n"
                                                 "kept = 2\n",
                                                 Origin::File);
    EXPECT_EQ(changed,
              (std::vector<std::string>{"window.border_width", "window.count", "term.title"}));
    EXPECT_EQ(lookup(r, "window.border_width").text, "6");
    EXPECT_EQ(lookup(r, "window.count").text, "7");
    EXPECT_EQ(lookup(r, "term.title").text, "renamed");
    // Only the untouched unknown key is kept: the old key and the dropped one are gone.
    ASSERT_EQ(r.kept_lines.size(), 1u);
    EXPECT_EQ(r.kept_lines[0].key + "=" + r.kept_lines[0].value, "kept=2");
}

TEST(Rcfile, SaveAndLoadFiles) {
    settings_test::Scratch_Dir dir;
    Registry r;
    settings_test::fill_test_registry(r);
    EXPECT_FALSE(save_file(r)); // no path
    r.path = dir.file("sub/dir/settings.conf");
    load_text(r, "window.border_width = 4\nshell.paths = /x\nshell.paths = /y\nodd = 1\n",
              Origin::File);
    ASSERT_TRUE(save_file(r));
    std::string text = "window.border_width = 4\nshell.paths = /x\nshell.paths = /y\nodd = 1\n";
    EXPECT_EQ(settings_test::read_text(r.path), text);
    EXPECT_EQ(r.saved_text, text);

    Registry again;
    settings_test::fill_test_registry(again);
    again.path = r.path;
    load_file(again);
    EXPECT_EQ(save_text(again), text);
    // A file that does not exist: every setting at its default.
    again.path = dir.file("none.conf");
    load_file(again);
    EXPECT_EQ(save_text(again), "");
}

} // namespace
