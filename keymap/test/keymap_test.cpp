// Chord tokens both ways, key lines of the settings file, settling and chord lookup.
#include <gtest/gtest.h>

#include <set>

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

// Every key code with a token reads back through its token, with any modifiers; exactly the
// letters, digits, F-keys, keypad digits, the 32 named keys and the Menu key have one.
TEST(Keymap, EveryNamedKey) {
    const std::set<int32_t> named = {32,  39,  44,  45,  46,  47,  59,  61,  91,  92,  93,
                                     96,  256, 257, 258, 259, 260, 261, 262, 263, 264, 265,
                                     266, 267, 268, 269, 330, 331, 332, 333, 334, 335, 348};
    for (int32_t code = 0; code < 512; ++code) {
        bool expected = named.count(code) || (code >= 'A' && code <= 'Z') ||
                        (code >= '0' && code <= '9') || (code >= 290 && code <= 314) ||
                        (code >= 320 && code <= 329);
        std::string key = keymap::key_token(code);
        EXPECT_EQ(!key.empty(), expected) << code;
        EXPECT_EQ(!keymap::key_label(code).empty(), expected) << code;
        if (!expected) {
            EXPECT_EQ(keymap::token(ch(code, true)), "") << code;
            continue;
        }
        for (Chord c : {ch(code), ch(code, true, true, true), ch(code, false, true, false)}) {
            std::string t = keymap::token(c);
            keymap::Parsed p = keymap::parse(t);
            EXPECT_TRUE(p.ok && p.chord == c) << t;
            // The label carries the same modifier words.
            EXPECT_EQ(keymap::label(c),
                      t.substr(0, t.size() - key.size()) + keymap::key_label(code));
        }
    }
    // Labels that differ from their tokens.
    const std::pair<Chord, const char*> labels[] = {
        {ch(61, true), "Ctrl++"},
        {ch(45), "\u2212"},
        {ch(333, false, true), "Shift+Num \u2212"},
        {ch(96), "`"},
        {ch(39), "'"},
        {ch(92), "\\"},
        {ch(256), "Esc"},
        {ch(266), "Page Up"},
        {ch(320, true), "Ctrl+Num 0"},
        {ch(335), "Num Enter"},
        {ch(keymap::key_menu), "Menu"},
    };
    for (const auto& [chord, text] : labels) EXPECT_EQ(keymap::label(chord), text);
    EXPECT_EQ(keymap::token(ch(61, true)), "Ctrl+Equal");
    EXPECT_EQ(keymap::token(ch(keymap::key_menu, false, true)), "Shift+Menu");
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
        std::string note = {}; // what the lines answered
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
         {ch('V', true, true), ch(260, false, true)},
         "key.copy = A, B,A,x,C,D,E: \"x\" is no key and was left out"},
        // "none" says "no chord" as an empty value does.
        {{{"key.new_tab", " none "}},
         {ch('C', true, true)},
         {},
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
        // Former fault: a value that names no key unbound copy. It is refused, with a note,
        // and copy keeps its built-in chord.
        {{{"key.copy", "Ctrl+Banana, ctrl+c"}},
         {ch('C', true, true)},
         {ch('T', true, true)},
         {ch('V', true, true), ch(260, false, true)},
         "key.copy = Ctrl+Banana, ctrl+c: \"Ctrl+Banana\", \"ctrl+c\" is no key; copy keeps its "
         "keys"},
        // An unreadable part beside a readable one is left out, and said.
        {{{"key.copy", "F2, Hyper+Q"}},
         {ch(291)},
         {ch('T', true, true)},
         {ch('V', true, true), ch(260, false, true)},
         "key.copy = F2, Hyper+Q: \"Hyper+Q\" is no key and was left out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.front().first + std::string("=") + c.lines.front().second);
        keymap::Keymap k = small();
        std::string notes;
        for (auto [key, value] : c.lines) notes += keymap::key_lines_parse(k, key, value);
        EXPECT_EQ(notes, c.note);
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
