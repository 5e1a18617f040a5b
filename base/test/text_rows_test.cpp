// Tables kept as a block of texts: every row gives back the texts and the other members of its
// source row, empty texts and texts holding a NUL included, each text ended by a NUL.
#include "base/text_rows.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace std::string_view_literals;

struct Row {
    std::string_view a;
    int n;
    std::string_view b, c;
};

// Empty texts at the start, the middle and the end of the block, so an offset one off shows.
constexpr Row kSource[] = {
    {"", 1, "", "x"},
    {"alpha", -2, "b\0c"sv, ""},
    {"long text with spaces", 3, "", ""},
    {"z", 4, "yy", ""},
};
constexpr auto kRows = base::text_rows<kSource, &Row::a, &Row::b, &Row::c>();

constexpr std::string_view kNames_Source[] = {"if", "", "then", "elif"};
constexpr auto kNames = base::text_rows<kNames_Source, base::whole_row>();

// Rows whose texts are C strings: each points into the block at its own NUL-ended text.
struct C_Row {
    const char* name;
    int n;
    const char* meaning;
};
constexpr C_Row kC_Source[] = {{"lit", 1, "text"}, {"", 2, "empty name"}, {"any", 3, ""}};
constexpr auto kC_Rows = base::text_rows<kC_Source, &C_Row::name, &C_Row::meaning>();

TEST(TextRows, CStringTextsPointIntoTheBlock) {
    ASSERT_EQ(kC_Rows.size(), std::size(kC_Source));
    for (size_t i = 0; i < kC_Rows.size(); ++i) {
        SCOPED_TRACE(i);
        C_Row r = kC_Rows[i];
        EXPECT_STREQ(r.name, kC_Source[i].name);
        EXPECT_STREQ(r.meaning, kC_Source[i].meaning);
        EXPECT_EQ(r.n, kC_Source[i].n);
        // The texts are the block's own characters, not the literals'.
        EXPECT_NE(r.name, kC_Source[i].name);
    }
}

// Procedures picked by code: each row's own, in order, and none past the end.
int plus_one(int x) { return x + 1; }
int twice(int x) { return x * 2; }
int negated(int x) { return -x; }
struct Proc_Row {
    std::string_view name;
    int (*proc)(int);
};
constexpr Proc_Row kProcs[] = {
    {"plus", plus_one}, {"twice", twice}, {"neg", negated}, {"again", twice}};

TEST(TextRows, RowMemberPicksEachRowsProcedure) {
    const struct {
        size_t row;
        int (*want)(int);
    } cases[] = {{0, plus_one}, {1, twice}, {2, negated}, {3, twice}, {4, nullptr}, {99, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ((base::row_member<kProcs, &Proc_Row::proc>(c.row)), c.want);
    }
    EXPECT_EQ((base::row_member<kProcs, &Proc_Row::proc>(2))(5), -5);
}

TEST(TextRows, RowsMatchTheirSource) {
    ASSERT_EQ(kRows.size(), std::size(kSource));
    size_t i = 0;
    for (const Row& r : kRows) {
        const Row& want = kSource[i++];
        EXPECT_EQ(r.a, want.a) << "row " << i - 1;
        EXPECT_EQ(r.n, want.n) << "row " << i - 1;
        EXPECT_EQ(r.b, want.b) << "row " << i - 1;
        EXPECT_EQ(r.c, want.c) << "row " << i - 1;
        // Each text ends in a NUL, as the literal did, for code that passes it on to C.
        EXPECT_EQ(r.a.data()[r.a.size()], '\0') << "row " << i - 1;
        EXPECT_EQ(r.c.data()[r.c.size()], '\0') << "row " << i - 1;
    }
    EXPECT_EQ(i, std::size(kSource));
    EXPECT_EQ(kRows[1].b.size(), 3u); // the NUL is part of the text

    ASSERT_EQ(kNames.size(), std::size(kNames_Source));
    for (size_t k = 0; k < kNames.size(); ++k) EXPECT_EQ(kNames[k], kNames_Source[k]);
}

// The table is built by the compiler, so it can be read there too.
static_assert(kRows[3].b == "yy" && kRows[2].a.size() == 21 && kNames[3] == "elif");

} // namespace
