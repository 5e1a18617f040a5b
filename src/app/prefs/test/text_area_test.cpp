// The interface's text area with a stand-in face (every byte half the font size wide):
// inserting, editing keys over multi-byte characters, line layout and the caret at a point.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/app/prefs/text_area.h"

namespace {

using app::Text_Area;

// 13 px text: every byte 6.5 px.
app::Ta_Face face() {
    app::Ta_Face f;
    f.width = [](void*, float size, std::string_view t) { return (float)t.size() * size / 2; };
    return f;
}

Text_Area area(std::string_view text, bool multi = false, bool digits = false) {
    Text_Area a;
    a.multi_line = multi, a.digits_only = digits;
    app::ta_set(a, text);
    return a;
}

TEST(Text_Area, insert_cleans_what_the_area_cannot_hold) {
    struct Case {
        const char* start;
        bool multi, digits;
        const char* put;
        bool changed;
        const char* result;
    } cases[] = {
        {"ab", false, false, "x\r\ny", true, "abx y"},
        {"ab", true, false, "x\r\ny", true, "abx\ny"},
        {"12", false, true, "34", true, "1234"},
        {"12", false, true, "3a", false, "12"}, // refused whole
        {"12", false, true, "\r", false, "12"},
        {"", false, false, "", false, ""},
    };
    for (const Case& c : cases) {
        Text_Area a = area(c.start, c.multi, c.digits);
        EXPECT_EQ(app::ta_insert(a, c.put), c.changed) << c.start << " + " << c.put;
        EXPECT_EQ(a.text, c.result);
        EXPECT_EQ(a.caret, a.text.size());
        EXPECT_EQ(a.anchor, a.caret);
    }
    // Over a selection the insert replaces it.
    Text_Area a = area("hello");
    a.anchor = 1, a.caret = 4;
    EXPECT_TRUE(app::ta_insert(a, "EY"));
    EXPECT_EQ(a.text, "hEYo");
    EXPECT_EQ(a.caret, 3u);
}

TEST(Text_Area, keys_move_and_remove_whole_characters) {
    const float rect[4] = {0, 0, 200, 20};
    // "a😀b" with the caret after the emoji: four bytes go at once, either way.
    const std::string emoji = "a\xF0\x9F\x98\x80"
                              "b";
    struct Case {
        std::string start;
        size_t caret;
        int key, mods;
        int answer;
        std::string text;
        size_t caret_after, anchor_after;
    } cases[] = {
        {emoji, 5, 259, 0, app::Ta_Taken, "ab", 1, 1},       // Backspace
        {emoji, 1, 261, 0, app::Ta_Taken, "ab", 1, 1},       // Delete
        {emoji, 1, 262, 0, app::Ta_Taken, emoji, 5, 5},      // Right over the emoji
        {emoji, 5, 263, 1, app::Ta_Taken, emoji, 1, 5},      // Shift+Left selects it
        {"one two", 7, 259, 2, app::Ta_Taken, "one ", 4, 4}, // Ctrl+Backspace: a word
        {"one two", 7, 263, 2, app::Ta_Taken, "one two", 4, 4},
        {"one two", 3, 65, 2, app::Ta_Taken, "one two", 7, 0}, // Ctrl+A
        {"one", 3, 257, 0, app::Ta_Commit, "one", 3, 3},       // Enter in one line
        {"one", 3, 256, 0, app::Ta_Leave, "one", 3, 3},
        {"one", 3, 265, 0, app::Ta_Not_Taken, "one", 3, 3}, // Up leaves a one-line area
        {"one", 3, 258, 0, app::Ta_Not_Taken, "one", 3, 3}, // Tab moves on
        {"", 0, 259, 0, app::Ta_Taken, "", 0, 0},
    };
    for (const Case& c : cases) {
        Text_Area a = area(c.start);
        a.caret = a.anchor = c.caret;
        EXPECT_EQ(app::ta_key(a, c.key, c.mods, face(), rect, 13), c.answer)
            << c.start << " key " << c.key;
        EXPECT_EQ(a.text, c.text) << c.start << " key " << c.key;
        EXPECT_EQ(a.caret, c.caret_after) << c.start << " key " << c.key;
        EXPECT_EQ(a.anchor, c.anchor_after) << c.start << " key " << c.key;
    }
}

TEST(Text_Area, multi_line_keys) {
    const float rect[4] = {0, 0, 200, 100};
    Text_Area a = area("abcd\nxy", true);
    EXPECT_EQ(app::ta_key(a, 257, 0, face(), rect, 13), app::Ta_Taken); // Enter: a new line
    EXPECT_EQ(a.text, "abcd\nxy\n");
    a.caret = a.anchor = 3; // in the first line, after "abc"
    EXPECT_EQ(app::ta_key(a, 265, 0, face(), rect, 13), app::Ta_Not_Taken);
    EXPECT_EQ(app::ta_key(a, 264, 0, face(), rect, 13), app::Ta_Taken);
    EXPECT_EQ(a.caret, 7u); // the second line is shorter: its end
    EXPECT_EQ(app::ta_key(a, 268, 0, face(), rect, 13), app::Ta_Taken); // Home
    EXPECT_EQ(a.caret, 5u);
    EXPECT_EQ(app::ta_key(a, 257, 2, face(), rect, 13), app::Ta_Commit); // Ctrl+Enter
}

TEST(Text_Area, lines_break_at_blanks_and_cut_long_words) {
    // 10 bytes fit in 65 px at 13 px.
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {""}},
        {"short", {"short"}},
        {"one two three", {"one two ", "three"}},
        {"abcdefghijklmnop", {"abcdefghij", "klmnop"}},
        {"a\n\nb", {"a", "", "b"}},
        {"ends with\n", {"ends with", ""}},
    };
    for (const Case& c : cases) {
        auto spans = app::ta_layout(c.text, true, face(), 13, 65);
        std::vector<std::string> got;
        for (auto [s, e] : spans) got.push_back(std::string(c.text).substr(s, e - s));
        EXPECT_EQ(got, c.lines) << c.text;
        EXPECT_EQ(app::ta_lines(c.text, face(), 13, 65), (int64_t)c.lines.size());
    }
}

TEST(Text_Area, caret_goes_to_the_nearest_character_edge) {
    const float rect[4] = {100, 50, 300, 90};
    Text_Area a = area("abcd\nwxyz", true);
    // Byte width 6.5: x 100 + 9 is nearer the edge after "a" (6.5) than after "ab" (13).
    app::ta_caret_pos(a, false, face(), 109, 55, rect, 13, 20);
    EXPECT_EQ(a.caret, 1u);
    EXPECT_EQ(a.anchor, 1u);
    // The second line, dragged: the anchor stays.
    app::ta_caret_pos(a, true, face(), 200, 75, rect, 13, 20);
    EXPECT_EQ(a.caret, 9u);
    EXPECT_EQ(a.anchor, 1u);
    // Above the area: the first line; left of it: its start.
    app::ta_caret_pos(a, false, face(), 0, 0, rect, 13, 20);
    EXPECT_EQ(a.caret, 0u);
}

} // namespace
