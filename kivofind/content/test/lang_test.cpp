// Stop-word lists and the language guess.
#include <gtest/gtest.h>

#include "kivofind/content/lang.h"

namespace content {
namespace {

TEST(StopWords, ListsAsPrinted) {
    EXPECT_EQ(stop_word_count(), 793u);
    EXPECT_EQ(stop_langs("la"), (1u << 4) | (1u << 5) | (1u << 6)) << "French, Spanish, Italian";
    EXPECT_EQ(stop_langs("can"), 1u << 1) << "listed twice, one bit";
    EXPECT_EQ(stop_langs("zzz"), 0u);
    EXPECT_EQ(stop_langs(""), 0u) << "an empty word counts for no language";
}

TEST(GuessLang, Table) {
    std::string shell;
    for (int i = 0; i < 96; ++i) shell += "gcc[2]: build obj" + std::to_string(i) + " ";
    std::string shell10 = shell, shell12 = shell;
    for (int i = 0; i < 10; ++i) shell10 += "the ";
    for (int i = 0; i < 12; ++i) shell12 += "the ";
    std::string over = "the of and to in is that it for was on are with as be at ";
    std::string padded = over + std::string(20000, ' ') + " und der die das und der die das";
    struct Case {
        std::string text;
        Lang want;
    };
    const Case cases[] = {
        {"The cat sat on the mat and looked at the dog of the house that was near the river, "
         "which ran through the old town in the valley",
         Lang::English},
        {"cat dog the mat sun moon star tree leaf rock sand sea sky bird fish wolf bear and fox",
         Lang::None},
        {"de la de la de la casa perro gato", Lang::None},
        {"Der Hund und die Katze sind in dem Haus, das nicht auf dem Berg ist", Lang::German},
        {"Я не знаю, что он сказал, но она была там", Lang::Russian},
        {"1234 5678 -- ++ 99.5 %%", Lang::None},
        {padded, Lang::English},
        // Capitals lowered 16 bytes at a time, and words far apart.
        {"THE CAT SAT ON THE MAT AND LOOKED AT THE DOG OF THE HOUSE THAT WAS NEAR THE RIVER",
         Lang::English},
        {"Der ------------------ Hund und ******************** die Katze sind in dem Haus, das "
         "nicht ........................................ auf dem Berg ist",
         Lang::German},
    };
    for (const Case& c : cases)
        EXPECT_EQ(int(guess_lang(c.text)), int(c.want)) << c.text.substr(0, 80);
    EXPECT_EQ(guess_lang(shell10), Lang::None) << "below 4 %";
    EXPECT_EQ(guess_lang(shell12), Lang::English);
}

// Where a short ASCII word ends decides whether it is a stop word: a letter from 0x80 on goes
// on with it, an invalid byte or the end of the part looked at ends it.
TEST(GuessLang, WordEnds) {
    auto times = [](const std::string& s, int k) {
        std::string r;
        for (int i = 0; i < k; ++i) r += s;
        return r;
    };
    std::string cut = "the the " + std::string(guess_bytes - 11, ' ') + "thex";
    struct Case {
        std::string text;
        Lang want;
    };
    const Case cases[] = {
        {times("dieß ", 20), Lang::None},        // not "die"
        {times("Dieß Katze ", 20), Lang::None},  // nor with a capital
        {times("die\xff ", 20), Lang::German},   // an invalid byte ends the word
        {times("die\xc3 ", 20), Lang::German},   // and a cut-off sequence
        {times("die,Katze;", 20), Lang::German}, // punctuation with no blank
        {times("theverylongwordx ", 20) + times("the ", 3), Lang::English}, // 16 letters
        {times("thethethethethe ", 20), Lang::None},                        // 15 letters
        {times("x ", 5) + times("UND ", 4), Lang::German},
        {cut, Lang::English},                  // the last word cut where the look ends
        {times("und\u0301 ", 20), Lang::None}, // a combining mark goes on with the word
        // 8 hits among 100 words is English (8 %, at least 8); a word of 60 bytes is dropped,
        // leaving 99 words, where 8 hits are below 10 %.
        {times("the ", 8) + times("zzq ", 91) + std::string(59, 'a'), Lang::English},
        {times("the ", 8) + times("zzq ", 91) + std::string(60, 'a'), Lang::None},
        {times("the ", 8) + times("zzq ", 91) + times("\u00e9", 29) + "a", Lang::English},
        {times("the ", 8) + times("zzq ", 91) + times("\u00e9", 30), Lang::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(int(guess_lang(c.text)), int(c.want)) << c.text.substr(0, 40);
}

} // namespace
} // namespace content
