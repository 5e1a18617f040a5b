// Chord tokens both ways, key lines of the settings file, settling and chord lookup.
#include <gtest/gtest.h>

#include "keymap/keymap.h"

namespace {

using keymap::Chord;
using keymap::Chords;

Chord ch(int32_t key, bool ctrl = false, bool shift = false, bool alt = false) {
    return Chord{key, ctrl, shift, alt};
}

TEST(Keymap, TokensReadBack) {
    struct Case {
        const char* text;
        bool ok;
        Chord chord;
        const char* token; // written form; nullptr: the text itself
    };
    const Case cases[] = {
        {"Ctrl+Shift+C", true, ch('C', true, true), nullptr},
        {"Shift+Ctrl+C", true, ch('C', true, true), "Ctrl+Shift+C"},
        {"Ctrl+Ctrl+C", true, ch('C', true), "Ctrl+C"},
        {"  Alt+Shift+Equal\t", true, ch(61, false, true, true), "Alt+Shift+Equal"},
        {"Ctrl+Num0", true, ch(320, true), nullptr},
        {"F25", true, ch(314), nullptr},
        {"Shift+PageDown", true, ch(267, false, true), nullptr},
        {"NumEnter", true, ch(335), nullptr},
        {"ctrl+C", false, {}, nullptr},
        {"Ctrl+c", false, {}, nullptr},
        {"Ctrl+", false, {}, nullptr},
        {"Ctrl + C", false, {}, nullptr},
        {"F26", false, {}, nullptr},
        {"", false, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        keymap::Parsed p = keymap::parse(c.text);
        EXPECT_EQ(p.ok, c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(p.chord, c.chord);
        EXPECT_EQ(keymap::token(p.chord), c.token ? c.token : c.text);
    }
    // The menu key has no token: it can be a built-in chord but never a file one.
    EXPECT_EQ(keymap::token(ch(keymap::key_menu)), "");
}

// Three actions: copy (Ctrl+Shift+C), new_tab (Ctrl+Shift+T), paste (two chords).
keymap::Keymap small() {
    std::vector<Chords> d(4);
    d[1] = {ch('C', true, true)};
    d[2] = {ch('T', true, true)};
    d[3] = {ch('V', true, true), ch(260, false, true)};
    return keymap::keymap_init({"", "copy", "new_tab", "paste"}, d);
}

TEST(Keymap, KeyLinesAndSettling) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> lines;
        Chords copy, new_tab, paste;
    };
    const Case cases[] = {
        // Ctrl+Shift+T bound to copy: new_tab, still at its built-in chord, loses it.
        {{{"key.copy", "Ctrl+Shift+T"}},
         {ch('T', true, true)},
         {},
         {ch('V', true, true), ch(260, false, true)}},
        // An empty value leaves the action without chords.
        {{{"key.new_tab", ""}},
         {ch('C', true, true)},
         {},
         {ch('V', true, true), ch(260, false, true)}},
        // Five good chords keep the first four; a repeat and a bad part are left out.
        {{{"key.copy", "A, B,A,x,C,D,E"}},
         {ch('A'), ch('B'), ch('C'), ch('D')},
         {ch('T', true, true)},
         {ch('V', true, true), ch(260, false, true)}},
        // Taking the first of two chords moves the second to the front.
        {{{"key.copy", "Ctrl+Shift+V"}},
         {ch('V', true, true)},
         {ch('T', true, true)},
         {ch(260, false, true)}},
        // Unknown names, short keys and other lines change nothing.
        {{{"key.nosuch", "A"}, {"key.", "A"}, {"copy", "A"}, {"keys.copy", "A"}},
         {ch('C', true, true)},
         {ch('T', true, true)},
         {ch('V', true, true), ch(260, false, true)}},
        // Both changed: both keep the chord.
        {{{"key.copy", "F2"}, {"key.new_tab", "F2"}},
         {ch(291)},
         {ch(291)},
         {ch('V', true, true), ch(260, false, true)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.front().first + std::string("=") + c.lines.front().second);
        keymap::Keymap k = small();
        for (auto [key, value] : c.lines) keymap::key_lines_parse(k, key, value);
        keymap::chords_settle(k);
        EXPECT_EQ(k.current[1], c.copy);
        EXPECT_EQ(k.current[2], c.new_tab);
        EXPECT_EQ(k.current[3], c.paste);
    }
}

TEST(Keymap, ActionsOfChord) {
    keymap::Keymap k = small();
    int out[4];
    EXPECT_EQ(keymap::actions_of_chord(k, ch(260, false, true), out), 1);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(keymap::actions_of_chord(k, ch('C', true), out), 0);
    EXPECT_EQ(keymap::actions_of_chord(k, Chord{}, out), 0);
    keymap::key_lines_parse(k, "key.copy", "F2");
    keymap::key_lines_parse(k, "key.paste", "F2");
    ASSERT_EQ(keymap::actions_of_chord(k, ch(291), out), 2);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 3);
}

} // namespace
