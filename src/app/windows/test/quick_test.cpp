// The quick terminal without a display: the keys that can be global keys and their X11 symbols,
// the refusals of a quick_key that cannot be taken, and the window dropped down and hidden.
#include <gtest/gtest.h>

#include <cstdlib>

#include "src/app/windows/quick.h"
#include "src/app/windows/test/windows_fixture.h"

namespace {

using namespace app;

// Each row goes through the keymap parser and then hot_key_symbol. The mask column adds X11
// modifier bits: Shift is 1, Ctrl 4 and Alt 8, so Ctrl+Alt+T wants 12. A letter is expected as its
// lower-case symbol, and F12 lies eleven past F1: 0xFFBE + 11 = 0xFFC9.
TEST(Quick, GlobalKeySymbols) {
    struct Case {
        const char* chord;
        bool ok;
        uint64_t keysym;
        uint32_t mask;
    };
    const Case cases[] = {
        {"Ctrl+Alt+T", true, 't', 4 | 8},
        {"F1", true, 0xFFBE, 0},
        {"Shift+F12", true, 0xFFC9, 1},
        {"Alt+7", true, '7', 8},
        {"Ctrl+Enter", true, 0xFF0D, 4},
        {"Tab", true, 0xFF09, 0},
        {"Ctrl+Space", true, ' ', 4},
        {"Ctrl+PageUp", false, 0, 0},
        {"Home", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chord);
        keymap::Parsed p = keymap::parse(c.chord);
        // The refused rows must parse too, which pins their refusal on hot_key_symbol rather than
        // on the parser.
        ASSERT_TRUE(p.ok);
        uint64_t sym = 0;
        uint32_t mask = 0;
        EXPECT_EQ(hot_key_symbol(p.chord, &sym, &mask), c.ok);
        if (c.ok) {
            EXPECT_EQ(sym, c.keysym);
            EXPECT_EQ(mask, c.mask);
        }
    }
}

TEST(Quick, KeysThatCannotBeTaken) {
    kivo_test::One_Window f;
    App& a = f.app;
    ::setenv("XDG_SESSION_TYPE", "wayland", 1);
    struct Case {
        const char* key;
        const char* why;
    };
    // One app runs through all rows, so each tick has to replace the reason left by the row
    // before. The empty key stands last to show that a stale reason is cleared. The unknown key
    // gets its own message although the session is Wayland, so that answer comes ahead of the
    // session one.
    const Case cases[] = {
        {"Ctrl+Nothing", "That is not a key KivoTerm knows"},
        {"Ctrl+Alt+T", "A global key needs an X11 session; set one in your desktop's own keyboard "
                       "settings to run: kivoterm ctl quick toggle"},
        {"", ""},
    };
    for (const Case& c : cases) {
        a.settings.vars.quick_key = c.key;
        quick_tick(a);
        EXPECT_EQ(a.wins.quick.why, c.why) << c.key;
    }
    ::unsetenv("XDG_SESSION_TYPE");
    const char* had = std::getenv("DISPLAY");
    // The text is copied because the pointer from getenv may not survive the setenv below;
    // afterwards the pointer only tells whether the variable was set at all.
    std::string display_before = had ? had : "";
    ::setenv("DISPLAY", ":0", 1);
    // This chord parses but has no global key symbol, so its message differs from the one for an
    // unknown key.
    a.settings.vars.quick_key = "Ctrl+Home";
    quick_tick(a);
    EXPECT_EQ(a.wins.quick.why, "This key can't be used as a global key");
    EXPECT_NE(quick_text(a).find("\nregistered false\n"), std::string::npos);
    if (had) ::setenv("DISPLAY", display_before.c_str(), 1);
    else ::unsetenv("DISPLAY");
}

TEST(Quick, DroppedDownAndHidden) {
    kivo_test::One_Window f;
    App& a = f.app;
    // An empty value still leaves the blank after its name, as in "key " and "why ".
    EXPECT_EQ(quick_text(a), "key \nregistered false\nwhy \nshown false\nwindow \n");
    quick_toggle(a);
    ASSERT_EQ(a.wins.windows.size(), 2u);
    Window* q = a.wins.quick.window;
    ASSERT_NE(q, nullptr);
    EXPECT_NE(quick_text(a).find("\nshown true\nwindow w" + std::to_string(q->id)),
              std::string::npos);
    quick_toggle(a);
    EXPECT_TRUE(a.wins.quick.hidden);
    EXPECT_NE(quick_text(a).find("\nshown false\n"), std::string::npos);
    quick_toggle(a);
    EXPECT_FALSE(a.wins.quick.hidden);
    // Still two windows: the third toggle showed the hidden window again instead of making
    // another.
    EXPECT_EQ(a.wins.windows.size(), 2u);
}

// A hidden quick terminal left as the only window ends the program unless a global key could
// still show it; a shown one, or one beside other windows, stays.
TEST(Quick, HiddenAndAloneEndsTheProgram) {
    struct Case {
        bool hidden, alone;
        const char* key;
        bool quits;
    };
    const Case cases[] = {
        {true, true, "", true},
        {true, true, "Ctrl+Alt+Q", false},
        {false, true, "", false},
        {true, false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hidden << c.alone << c.key);
        kivo_test::One_Window f;
        App& a = f.app;
        quick_toggle(a);
        ASSERT_EQ(a.wins.windows.size(), 2u);
        // The first toggle made the window and showed it, so a second one hides it.
        if (c.hidden) quick_toggle(a);
        if (c.alone) {
            f.w->close_now = true;
            win_close_now(a);
            ASSERT_EQ(a.wins.windows.size(), 1u);
        }
        // Only the setting is filled in and quick_tick is not called here, so the outcome turns on
        // the key's text and not on a registration made by this test.
        a.settings.vars.quick_key = c.key;
        quick_alone_tick(a);
        EXPECT_EQ(a.st.quit_requested, c.quits);
    }
}

} // namespace
