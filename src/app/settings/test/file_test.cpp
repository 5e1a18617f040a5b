// The text of "kivorc": the layout of a first write, the person's comments carried over (top
// block, above a setting, at the end), kept lines, and the values lines by kind.
#include "src/app/settings/file.h"

#include <gtest/gtest.h>

#include <set>

#include "base/file.h"

#include "src/app/settings/test/settings_fixture.h"

using namespace app;

namespace {

class Settings_File : public settings_test::App_Test {};

size_t count(const std::string& text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

size_t code_points(std::string_view t) {
    size_t n = 0;
    for (unsigned char c : t) n += (c & 0xC0) != 0x80;
    return n;
}

TEST_F(Settings_File, FirstWrite) {
    std::string text = settings_bridge_text(ctx);
    std::vector<std::string> lines = settings_test::lines_of(text);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "#: KivoTerm settings (kivorc)");
    EXPECT_EQ(lines[4], "#: own # comments stay above the setting they precede. The keys you "
                        "changed are at the end.");
    EXPECT_EQ(lines[5], "");
    // One title per page, each 100 code points after "#: ".
    int pages = 0;
    for (const std::string& l : lines) {
        if (!l.starts_with("#: ━━ ")) continue;
        pages++;
        EXPECT_EQ(code_points(l) - 3, 100u) << l;
    }
    std::set<std::string_view> table_pages;
    for (const Setting_Desc& d : setting_table()) table_pages.insert(d.page);
    EXPECT_EQ((size_t)pages, table_pages.size());
    EXPECT_TRUE(text.starts_with(
        "#: KivoTerm settings (kivorc)\n#: Every setting of KivoTerm, grouped as in Preferences."));
    EXPECT_NE(text.find("\n\n#: ━━ Appearance ━━━"), std::string::npos);
    EXPECT_NE(text.find("\n\n#: ── Layout ──\n\n#: Space around the text. The gap between a "
                        "split's edge and its text, from 0 to 32 px.\n#: 0 to 32 px (default: 8)\n"
                        "# padding = 8\n"),
              std::string::npos);
    // Every setting is at its default, so every one is a commented line.
    EXPECT_EQ(count(text, "\n# "), setting_table().size());
    EXPECT_TRUE(
        text.ends_with("\n\n#: ── Keys you changed (Preferences > Keyboard) ──\ndefaults=2\n"));
    EXPECT_EQ(text.find("Not known to this version"), std::string::npos);
}

TEST_F(Settings_File, ValuesLines) {
    struct Case {
        const char* key;
        const char* line;
    };
    const Case cases[] = {
        {"hist_keep", "on or off (default: on)"},
        {"padding", "0 to 32 px (default: 8)"},
        {"line_height", "0.8 to 2 x (default: 1)"},
        {"theme", "voidlight, ember, ponies (default: voidlight)"},
        {"shell", "text (default: (empty))"},
        {"scene_camera", "cruise, flyby, inner, outer, tour, drift, earth_ride, comet_ride, sun, "
                         "mercury, venus, earth, ... (18 in all) (default: cruise)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rc_values_line(reg(), settings_test::setting(reg(), c.key)), c.line) << c.key;
}

TEST_F(Settings_File, ThePersonsCommentsStay) {
    ASSERT_TRUE(setting_change(ctx, "padding", "12", Change_By::Preferences).ok);
    std::string text = kivorc();
    // The person edits the file: a top block, a comment above padding (with leading spaces),
    // one of the program's own lines and a blank line of their own, a line no setting reads,
    // and a comment at the end.
    size_t at = text.find("\n#: Space around the text");
    ASSERT_NE(at, std::string::npos);
    text.insert(at + 1, "    # more room for my eyes\n#: my own title\n\n");
    text.insert(text.find("\n\n#: ━━"), "\n\n# my settings, kept in git\n# (personal)\n");
    text += "# the end\nmy_plugin = 3\n";
    config_watch_tick(ctx, text, false);
    ASSERT_TRUE(setting_change(ctx, "padding", "14", Change_By::Preferences).ok);
    std::string again = kivorc();
    EXPECT_NE(again.find("\n\n# my settings, kept in git\n# (personal)\n\n#: ━━"),
              std::string::npos)
        << again;
    EXPECT_NE(again.find("\n\n# more room for my eyes\n#: Space around the text. "),
              std::string::npos);
    EXPECT_EQ(again.find("my own title"), std::string::npos);
    EXPECT_NE(again.find("\npadding = 14\n"), std::string::npos);
    EXPECT_NE(
        again.find(
            "\n#: ── Not known to this version, kept as they are ──\n# the end\nmy_plugin = 3\n"),
        std::string::npos)
        << again;
}

// A comment the person adds at the very end goes above the key section, and stays there at
// every later write.
TEST_F(Settings_File, ClosingCommentsStayOverManyWrites) {
    ASSERT_TRUE(setting_change(ctx, "padding", "10", Change_By::Preferences).ok);
    std::string text = kivorc() + "# closing words\n";
    config_watch_tick(ctx, text, false);
    for (const char* padding : {"12", "14", "16"}) {
        ASSERT_TRUE(setting_change(ctx, "padding", padding, Change_By::Preferences).ok);
        std::string again = kivorc();
        EXPECT_TRUE(again.ends_with(
            "\n\n# closing words\n\n#: ── Keys you changed (Preferences > Keyboard) ──\n"
            "defaults=2\n"))
            << padding << "\n"
            << again;
    }
}

// A comment above a key the file holds twice (a setting with a value it refused is written in
// its block and again as written; a key no setting has may come twice) is written once, and
// stays once however often the file is written.
TEST_F(Settings_File, CommentsOfAKeyWrittenTwiceStayOnce) {
    struct Case {
        const char* what;
        const char* comment;
        const char* lines;
    };
    const Case cases[] = {
        {"a refused value", "# wide margins\n", "padding = 999\n"},
        {"a kept key twice", "# my plugin\n", "my_plugin = 1\nmy_plugin = 2\n"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(setting_change(ctx, "font_px", "20", Change_By::Preferences).ok);
        // The person's edit, on disk as the watcher hands it over.
        const std::string edited = kivorc() + c.comment + c.lines;
        ASSERT_TRUE(base::write_file_atomic(dir.file("kivorc"), edited, 0644));
        config_watch_tick(ctx, edited, false);
        for (const char* size : {"12", "14", "16"}) {
            ASSERT_TRUE(setting_change(ctx, "font_px", size, Change_By::Preferences).ok);
            std::string text = kivorc();
            EXPECT_EQ(count(text, c.comment), 1u) << c.what << " " << size;
            EXPECT_EQ(count(text, c.lines), 1u) << c.what << " " << size << "\n" << text;
        }
        config_watch_tick(ctx, "defaults=2\n", false);
    }
}

// The shell's key line in "shell.ini": one line in its [shell] section, the rest as it was.
TEST(Shell_Ini_Keys, OneKeysLineInTheShellSection) {
    struct Case {
        const char* what;
        const char* before;
        const char* after;
    };
    static const Case cases[] = {
        {"no file", "", "[shell]\nkeys = vi\n"},
        {"no shell section", "[env]\nA=1\n", "[env]\nA=1\n[shell]\nkeys = vi\n"},
        {"replaced in place, capitals, the second dropped, CRLF kept on the other lines",
         "[SHELL]\r\nbuiltins = on\r\nkeys = emacs\r\nkeys=own\r\n\r\n[alias]\r\nl=ls\r\n",
         "[SHELL]\r\nbuiltins = on\r\nkeys = vi\n\r\n[alias]\r\nl=ls\r\n"},
        {"another key beginning with keys is neither replaced nor dropped",
         "[shell]\nkeystroke_ms = 5\nkeys = emacs\nkeysmap = x\n",
         "[shell]\nkeystroke_ms = 5\nkeys = vi\nkeysmap = x\n"},
        {"added at the section's end, before the next", "[shell]\nbuiltins = on\n[alias]\nl=ls",
         "[shell]\nbuiltins = on\nkeys = vi\n[alias]\nl=ls\n"},
        {"added at the end of a last section", "[shell]\nbuiltins = on\n",
         "[shell]\nbuiltins = on\nkeys = vi\n"},
        {"a keys line outside the section stays", "keys = x\n[shell]\n",
         "keys = x\n[shell]\nkeys = vi\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(app::shell_ini_keys_text(c.before, "vi"), c.after);
    }
}

} // namespace
