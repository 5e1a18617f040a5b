// The notepad's sync records: lines written byte for byte, lenient reading, the merge rule with
// its tie-break in every order of three concurrent copies, and two computers of one account
// that each change the document and end with the same bytes after their rounds.
#include "kivocloud/notesync.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "kivocloud/test/home.h"

namespace kivocloud {
namespace {

using namespace test_home;
using namespace notesync;

// line puts field values in as raw JSON, so the text has to go through quote first. The result has
// no newline; callers that build a document add it.
std::string note(std::string_view key, int64_t t, std::string_view text) {
    std::string v;
    quote(v, text);
    return line("n", key, t, false, {{"text", v}});
}

TEST(NoteSyncTest, LinesAndQuoting) {
    struct Case {
        // The exact bytes matter because equal times are settled by comparing whole lines. A
        // deletion drops the extra fields, so "job" is gone from the second line, while "true" and
        // "12" go in unquoted as given. Of the two control bytes, 0x01 is escaped and 0x7f is
        // written as it is, as is UTF-8 text.
        std::string got, want;
    } cases[] = {
        {note("a", 5, "hi"), R"({"k":"n","key":"a","t":5,"text":"hi"})"},
        {line("m", "j1", 7, true, {{"job", "\"x\""}}), R"({"k":"m","key":"j1","t":7,"del":true})"},
        {line("m", "j", -1, false, {{"read", "true"}, {"at", "12"}}),
         R"({"k":"m","key":"j","t":-1,"read":true,"at":12})"},
        {note("q", 0, "tab\tlf\ncr\rq\"b\\"),
         R"({"k":"n","key":"q","t":0,"text":"tab\tlf\ncr\rq\"b\\"})"},
        {note("c", 0, std::string("\x01\x7f", 2)),
         "{\"k\":\"n\",\"key\":\"c\",\"t\":0,\"text\":\"\\u0001\x7f\"}"},
        {note("e", 0, "\xC3\xA9"), "{\"k\":\"n\",\"key\":\"e\",\"t\":0,\"text\":\"\xC3\xA9\"}"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(NoteSyncTest, ReadingIsLenient) {
    // Of nine lines three are kept. Dropped are the unknown kinds "x" and "nn", the empty key, the
    // array, the text that is not JSON and the blank line. The last line counts although no
    // newline ends it.
    std::string doc = std::string("  {\"k\": \"n\", \"key\": \"spaced\", \"t\": 17.9}  \r\n") +
                      "{\"k\":\"x\",\"key\":\"kind x\",\"t\":1}\n"
                      "{\"k\":\"nn\",\"key\":\"kind nn\",\"t\":1}\n"
                      "{\"k\":\"n\",\"key\":\"\",\"t\":1}\n"
                      "[1,2]\n"
                      "not json\n"
                      "\n"
                      "{\"k\":\"m\",\"key\":\"j\",\"t\":\"late\",\"del\":1}\n"
                      "{\"k\":\"n\",\"key\":\"d\",\"t\":3,\"del\":true}";
    auto records = parse(doc);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].key, "spaced");
    // A fractional time is cut, not rounded: 17.9 becomes 17.
    EXPECT_EQ(records[0].t, 17);
    // The blanks and the carriage return around the object are trimmed, but the spacing inside it
    // is kept.
    EXPECT_EQ(records[0].line, R"({"k": "n", "key": "spaced", "t": 17.9})");
    EXPECT_EQ(records[1].kind, "m");
    // A time that is not a number reads as 0, and a "del" of 1 is not a deletion: only true is.
    EXPECT_EQ(records[1].t, 0);
    EXPECT_FALSE(records[1].del);
    EXPECT_TRUE(records[2].del);
    // Written back as it was read, job messages before notes.
    EXPECT_EQ(canonical(records), "{\"k\":\"m\",\"key\":\"j\",\"t\":\"late\",\"del\":1}\n"
                                  "{\"k\":\"n\",\"key\":\"d\",\"t\":3,\"del\":true}\n"
                                  "{\"k\": \"n\", \"key\": \"spaced\", \"t\": 17.9}\n");
    EXPECT_EQ(canonical({}), "");
    EXPECT_EQ(merge("", doc), canonical(records));
    // Merging a document with itself adds nothing, so a repeated round leaves the bytes alone.
    EXPECT_EQ(merge(doc, doc), canonical(records));
}

TEST(NoteSyncTest, MergeRuleInEveryOrder) {
    // Time is compared before text: "zebra" at 10 loses to both lines at 30, and between those
    // "pear" beats "apple". A deletion competes like an edit and stays in the result as a line, so
    // that it can still win over older copies elsewhere.
    struct Case {
        const char* what;
        std::vector<std::string> copies; // the lines of one key on three computers
        std::string winner;
    } cases[] = {
        {"the later time wins",
         {note("k", 10, "old"), note("k", 30, "new"), note("k", 20, "mid")},
         note("k", 30, "new")},
        {"equal times: the higher line",
         {note("k", 30, "apple"), note("k", 30, "pear"), note("k", 10, "zebra")},
         note("k", 30, "pear")},
        {"a later deletion wins",
         {note("k", 10, "text"), line("n", "k", 20, true, {}), note("k", 15, "edit")},
         line("n", "k", 20, true, {})},
        {"a later edit wins back",
         {line("n", "k", 20, true, {}), note("k", 25, "back"), note("k", 5, "first")},
         note("k", 25, "back")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string other = note("other", 1, "kept") + "\n";
        // next_permutation stops after the last ordering, so it must start from the sorted one to
        // go through all six.
        std::vector<int> order = {0, 1, 2};
        std::string first;
        do {
            // Each copy also has other lines; merged pairwise in this order.
            std::string m = merge(c.copies[order[0]] + "\n" + other, c.copies[order[1]]);
            // The second copy came without a final newline and this one has one; the merge has to
            // give the same bytes either way.
            m = merge(m, c.copies[order[2]] + "\n");
            if (first.empty()) first = m;
            EXPECT_EQ(m, first);
        } while (std::next_permutation(order.begin(), order.end()));
        // "other" was only in the first copy merged, yet it survives, and it follows "k" because
        // the lines are sorted by key.
        EXPECT_EQ(first, c.winner + "\n" + other);
    }
}

TEST(NoteSyncTest, TwoComputersAfterARoundEachHoldTheSameBytes) {
    // Declared first and so destroyed last: both homes are given its server and a pointer to its
    // clock.
    Service svc;
    Home a(svc.server, &svc.clock, "alpha"), b(svc.server, &svc.clock, "beta");
    shared_account(svc, a, b, "notes@example.org");
    // The third argument is left unused, since this merge needs only the two copies and no common
    // ancestor.
    Merge both = [](std::string_view l, std::string_view r, std::string_view) {
        return merge(l, r);
    };
    Notes na(a, both), nb(b, both);
    std::string start = note("n1", 100, "one") + "\n" + note("n2", 100, "two") + "\n";
    ASSERT_TRUE(na.round(a, start));
    ASSERT_TRUE(nb.round(b, start));

    // a edits one note, b deletes the other; then a round each, and one more for a.
    std::string local_a = note("n1", 200, "one, edited on alpha") + "\n" + note("n2", 100, "two");
    std::string local_b = note("n1", 100, "one") + "\n" + line("n", "n2", 210, true, {}) + "\n" +
                          note("n3", 220, "new on beta");
    // Raised by hand to mark the document as changed before the round that carries the change.
    ++na.file.local_version;
    ASSERT_TRUE(na.round(a, local_a));
    ++nb.file.local_version;
    ASSERT_TRUE(nb.round(b, local_b));
    // When a made its second round, b's changes had not been sent yet, so a needs this third one
    // to receive them. Its own text is unchanged, only put in canonical form, and the version is
    // not raised.
    ASSERT_TRUE(na.round(a, canonical(parse(local_a))));
    // n1 comes from a (200 over 100), the deletion of n2 from b (210 over 100), and n3 exists only
    // on b.
    std::string want = note("n1", 200, "one, edited on alpha") + "\n" +
                       line("n", "n2", 210, true, {}) + "\n" + note("n3", 220, "new on beta") +
                       "\n";
    EXPECT_EQ(nb.applied, want);
    EXPECT_EQ(na.applied, want);
    EXPECT_EQ(na.file.status, "");
    EXPECT_EQ(nb.file.status, "");
}

} // namespace
} // namespace kivocloud
