// Line merges of notes: three-way merges that go in or refuse, each the same whichever side is
// called the first (two computers must make the same text), and the union a conflict copy grows
// by.
#include "kivocloud/textmerge.h"

#include <gtest/gtest.h>

#include <string>

namespace kivocloud {
namespace {

// Feeds small notes to merge_lines, union_lines and lines_within and compares the text that comes
// out. merge_lines takes a base and two sides and may refuse, which it reports by its return
// value. union_lines has no base and no refusal, so it still gives an answer for texts that
// merge_lines turns down. lines_within only compares, paying no heed to order.
TEST(TextMergeTest, ThreeWay) {
    // Lines both sides add at one place are put in byte order, bread before milk, so neither
    // side's position matters. A line both added appears once, but blank lines and repeats of a
    // base line are kept. Changing b to B1 on one side and B2 on the other is refused.
    struct Case {
        const char *name, *base, *a, *b;
        bool ok;
        const char* want;
    } cases[] = {
        {"added at two places", "one\ntwo\nthree\n", "zero\none\ntwo\nthree\n",
         "one\ntwo\nthree\nfour\n", true, "zero\none\ntwo\nthree\nfour\n"},
        {"both added at the end, in byte order", "list\n", "list\nmilk\n", "list\nbread\n", true,
         "list\nbread\nmilk\n"},
        {"runs of lines added at the end stay whole", "n\n", "n\nb1\nb2\n", "n\na1\na2\n", true,
         "n\na1\na2\nb1\nb2\n"},
        {"the same change on both", "a\nb\nc\n", "a\nB\nc\n", "a\nB\nc\n", true, "a\nB\nc\n"},
        {"a line changed here, one added there", "a\nb\nc\nd\n", "a\nB\nc\nd\n", "a\nb\nc\nd\ne\n",
         true, "a\nB\nc\nd\ne\n"},
        {"a line removed here, one added there", "a\nb\nc\n", "a\nc\n", "a\nb\nc\nd\n", true,
         "a\nc\nd\n"},
        {"no final line feed, lines added on both", "a\nb", "a\nb\nc", "x\na\nb", true,
         "x\na\nb\nc"},
        {"one side unchanged", "a\nb\n", "a\nb\n", "b\n", true, "b\n"},
        {"lines one side had already, over an older base, once", "n\n", "n\nx\ny\n", "n\nx\n", true,
         "n\nx\ny\n"},
        {"the same lines in two orders, once each", "p\nq\n", "p\nd\nl\nq\n", "p\nl\nd\nq\nz\n",
         true, "p\nd\nl\nq\nz\n"},
        {"a line both added, at two places, once", "a\nd\n", "a\nd\nl\n", "a\nl\nd\n", true,
         "a\nl\nd\n"},
        {"a line both added, at two places over an older base, once", "a\n", "a\nd\nl\nm\n",
         "a\nl\nd\n", true, "a\nd\nl\nm\n"},
        {"blank lines added at two places stay", "a", "p\n\na", "a\n\nq", true, "p\n\na\n\nq"},
        {"a line of the base added again at two places stays", "x\na", "x\nx\na", "x\na\nx", true,
         "x\nx\na\nx"},
        {"a new note on both", "", "from desk\n", "from laptop\n", true,
         "from desk\nfrom laptop\n"},
        {"one line changed two ways", "a\nb\nc\n", "a\nB1\nc\n", "a\nB2\nc\n", false, ""},
        {"a line removed here, changed there", "a\nb\nc\n", "a\nc\n", "a\nB\nc\n", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker text shows that a refusal leaves the output as it was, not emptied or half
        // written.
        std::string ab = "untouched", ba = "untouched";
        EXPECT_EQ(merge_lines(c.base, c.a, c.b, &ab), c.ok);
        EXPECT_EQ(merge_lines(c.base, c.b, c.a, &ba), c.ok);
        if (c.ok) {
            EXPECT_EQ(ab, c.want);
            EXPECT_EQ(ba, c.want);
        } else {
            EXPECT_EQ(ab, "untouched");
        }
    }
}

TEST(TextMergeTest, TextsTooFarApartAreNotCompared) {
    std::string a, b;
    // No line is shared between the two. Small texts added over an empty base do merge, as in the
    // "a new note on both" row above, so it is the size of the difference that brings the refusal
    // here.
    for (int i = 0; i < 3000; i++) {
        a += "a" + std::to_string(i) + "\n";
        b += "b" + std::to_string(i) + "\n";
    }
    std::string out = "untouched";
    EXPECT_FALSE(merge_lines("", a, b + "x", &out));
    EXPECT_EQ(out, "untouched");
    // The first text has no final line feed, so one is put between them; without it the lines
    // would run together as "onetwo".
    EXPECT_EQ(union_lines("one", "two"), "one\ntwo");
    EXPECT_EQ(union_lines(a, b), a + b); // nothing lost
}

// Shared lines hold the two texts together: with a, c and b, c, d, the c is matched, a and b go
// before it and d after. Where both have lines of their own at one place, those of the first text
// come first.
TEST(TextMergeTest, UnionKeepsEveryLineOnce) {
    struct Case {
        const char *a, *b, *want;
    } cases[] = {
        {"a\nb\n", "a\nb\nc\n", "a\nb\nc\n"},
        {"a\nc\n", "b\nc\nd\n", "a\nb\nc\nd\n"},
        {"same\n", "same\n", "same\n"},
        {"", "only\n", "only\n"},
        {"x\n", "y\n", "x\ny\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(union_lines(c.a, c.b), c.want) << c.a << "|" << c.b;
}

// Lines are counted, not just looked up: a part with two a's is not within a whole that has one.
TEST(TextMergeTest, LinesWithin) {
    struct Case {
        const char *part, *whole;
        bool within;
    } cases[] = {
        {"b\na\n", "a\nb\nc\n", true},  // another order
        {"a\n\n\nb", "a\nb\n", true},   // blank lines count for nothing
        {"a\na\n", "a\nb\n", false},    // as often as in the part
        {"a\nd\n", "a\nb\nc\n", false}, // a line the whole lacks
        {"", "", true},
    };
    for (const Case& c : cases) EXPECT_EQ(lines_within(c.part, c.whole), c.within) << c.part;
}

} // namespace
} // namespace kivocloud
