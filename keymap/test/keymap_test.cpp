// Chord tokens both ways, key lines of the settings file, settling and chord lookup.
#include <gtest/gtest.h>

#include <cstring>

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
}

// Every key with a text: its token reads back as the key, with and without modifiers, and its
// label is what people see.
TEST(Keymap, EveryNamedKey) {
    struct Key {
        int32_t code;
        const char* token;
        const char* label;
    };
    const Key keys[] = {
        {32, "Space", "Space"},
        {39, "Apostrophe", "'"},
        {44, "Comma", ","},
        {45, "Minus", "\u2212"},
        {46, "Period", "."},
        {47, "Slash", "/"},
        {59, "Semicolon", ";"},
        {61, "Equal", "+"},
        {91, "LeftBracket", "["},
        {92, "Backslash", "\\"},
        {93, "RightBracket", "]"},
        {96, "Grave", "`"},
        {256, "Escape", "Esc"},
        {257, "Enter", "Enter"},
        {258, "Tab", "Tab"},
        {259, "Backspace", "Backspace"},
        {260, "Insert", "Insert"},
        {261, "Delete", "Delete"},
        {262, "Right", "Right"},
        {263, "Left", "Left"},
        {264, "Down", "Down"},
        {265, "Up", "Up"},
        {266, "PageUp", "Page Up"},
        {267, "PageDown", "Page Down"},
        {268, "Home", "Home"},
        {269, "End", "End"},
        {330, "NumDecimal", "Num ."},
        {331, "NumDivide", "Num /"},
        {332, "NumMultiply", "Num *"},
        {333, "NumSubtract", "Num \u2212"},
        {334, "NumAdd", "Num +"},
        {335, "NumEnter", "Num Enter"},
        {keymap::key_menu, "Menu", "Menu"},
        {'A', "A", "A"},
        {'Z', "Z", "Z"},
        {'0', "0", "0"},
        {'9', "9", "9"},
        {290, "F1", "F1"},
        {314, "F25", "F25"},
        {320, "Num0", "Num 0"},
        {329, "Num9", "Num 9"},
    };
    for (const Key& k : keys) {
        SCOPED_TRACE(k.token);
        EXPECT_EQ(keymap::key_token(k.code), k.token);
        for (Chord c : {ch(k.code), ch(k.code, true, true, true), ch(k.code, false, false, true)}) {
            std::string t = keymap::token(c);
            keymap::Parsed p = keymap::parse(t);
            EXPECT_TRUE(p.ok) << t;
            EXPECT_EQ(p.chord, c) << t;
            EXPECT_EQ(keymap::label(c), t.substr(0, t.size() - std::strlen(k.token)) + k.label);
        }
    }
    EXPECT_EQ(keymap::label(ch(61, true)), "Ctrl++");
    EXPECT_EQ(keymap::token(ch(61, true)), "Ctrl+Equal");
    // Keys without a text have neither form.
    for (int32_t code : {0, 1, 100, 315, 336, 347, 349})
        EXPECT_EQ(keymap::token(ch(code, true)) + keymap::label(ch(code)), "") << code;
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
