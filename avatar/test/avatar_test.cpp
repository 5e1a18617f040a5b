// Avatar initials over names in Latin, CJK, Arabic and Hebrew script, with emoji, and over mail
// addresses as senders write them.
#include <gtest/gtest.h>

#include <string>

#include "avatar/avatar.h"

namespace {

std::string initials(std::string_view text, size_t capacity = avatar::initials_capacity) {
    char buf[avatar::initials_capacity + 1] = {};
    size_t n = avatar::initials_of(text, buf, capacity);
    return std::string(buf, n);
}

TEST(Avatar, InitialsOfNames) {
    struct Row {
        const char* text;
        const char* want;
    } rows[] = {
        {"Ada Lovelace", "AL"},
        {"ada lovelace", "AL"},
        {"Ada", "A"},
        {"Ada King Lovelace", "AL"}, // first and last words
        {"  \"Ada Lovelace\"  ", "AL"},
        {"\"Ada Lovelace\" <ada@example.org>", "AL"},
        {"<ada.lovelace@example.org>", "AL"}, // the address alone: its local part's two parts
        {"ada.lovelace@example.org", "AL"},
        {"ada_b-c@example.org", "AB"}, // the second part in an address, not the last
        {"ada@example.org", "A"},
        {"élodie ørsted", "ÉØ"},
        {"Ärzte ohne Grenzen", "ÄG"},
        {"毛泽东", "毛"},         // CJK: one character
        {"山田 太郎", "山"},      // CJK with two words: still one
        {"김 민준", "김"},        // Hangul
        {"محمد علي", "م ع"},      // Arabic: two initials with a space
        {"דוד בן גוריון", "ד ג"}, // Hebrew: first and last words
        {"محمد", "م"},
        {"Ali محمد", "A"}, // words of another script than the first are left out
        {"🎉 Party", "🎉P"},
        {"😀", "😀"},
        {"", "?"},
        {"   \"\"  ", "?"},
        {"<>", ">"},
        {"@example.org", "?"},
        {"3 musketeers", "3M"}, // no letter decides the digit: the default class
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(initials(r.text), r.want);
    }
}

// The initials never pass the buffer: a character that does not fit is left out whole.
TEST(Avatar, CapacityHoldsWholeCharacters) {
    EXPECT_EQ(initials("😀 😃", 4), "😀");
    EXPECT_EQ(initials("😀 😃", 8), "😀😃");
    EXPECT_EQ(initials("محمد علي", 3), "م"); // the space and the second initial go together
    char buf[4];
    size_t at = 0;
    EXPECT_TRUE(avatar::initial_put(buf, 4, &at, U'a'));
    EXPECT_EQ(at, 1u);
    EXPECT_EQ(buf[0], 'A');
    EXPECT_TRUE(avatar::initial_put(buf, 4, &at, (char32_t)0xD800)); // U+FFFD, 3 bytes
    EXPECT_EQ(at, 4u);
    EXPECT_FALSE(avatar::initial_put(buf, 4, &at, U'b'));
    EXPECT_EQ(at, 4u);
}

} // namespace
