// The piece-table buffer against a plain string driven by the same random edits (inserts,
// removals, undo, redo), with the line-feed count checked at every step; and loading, clamping
// and the redo log dropped by a new edit.
#include "src/textedit/textedit.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

namespace textedit {
namespace {

// After each step the buffer must equal a plain string put through the same edit. undo_refs and
// redo_refs hold whole snapshots of that string, moved between the two stacks as undo and redo
// move log entries.
TEST(TextEdit, MatchesAPlainStringUnderRandomEdits) {
    std::mt19937 rng(7);
    Buffer b;
    load(b, "first line\nsecond\n");
    std::string ref = "first line\nsecond\n";
    std::vector<std::string> undo_refs, redo_refs;
    // Offsets count bytes, so a later edit may land inside the two-byte "\xc3\xa5".
    const char* pieces[] = {"a", "\n", "xyz", "\n\n", "\xc3\xa5", "long text with\nbreaks"};
    for (int step = 0; step < 3000; step++) {
        int op = int(rng() % 10);
        if (op < 5) {
            // The + 1 lets an insert fall at the very end.
            int64_t at = int64_t(rng() % (ref.size() + 1));
            std::string t = pieces[rng() % 6];
            undo_refs.push_back(ref);
            redo_refs.clear();
            insert(b, at, t);
            ref.insert(size_t(at), t);
        } else if (op < 8 && !ref.empty()) {
            int64_t at = int64_t(rng() % ref.size()), n = int64_t(rng() % 6);
            n = std::min<int64_t>(n, int64_t(ref.size()) - at);
            // An empty removal would leave the text alone yet still add an undo entry, so it is
            // skipped on both sides.
            if (n == 0) continue;
            undo_refs.push_back(ref);
            redo_refs.clear();
            // The bytes must be read before they are removed, because the undo entry needs them.
            std::string removed = text(b, at, n);
            raw_remove(b, at, n);
            record(b, {at, removed, {}});
            ref.erase(size_t(at), size_t(n));
        } else if (op == 8) {
            bool did = undo(b);
            EXPECT_EQ(did, !undo_refs.empty());
            if (did) {
                redo_refs.push_back(ref);
                ref = undo_refs.back();
                undo_refs.pop_back();
            }
        } else {
            // Reached for 9, and also for 5 to 7 while the string is empty.
            bool did = redo(b);
            EXPECT_EQ(did, !redo_refs.empty());
            if (did) {
                undo_refs.push_back(ref);
                ref = redo_refs.back();
                redo_refs.pop_back();
            }
        }
        ASSERT_EQ(contents(b), ref) << "step " << step;
        ASSERT_EQ(b.length, int64_t(ref.size()));
        ASSERT_EQ(line_breaks(b), std::count(ref.begin(), ref.end(), '\n'));
    }
}

TEST(TextEdit, ClampingLoadingAndRedo) {
    Buffer b;
    load(b, "hello");
    // The end is taken from the unclamped start: -3 + 5 = 2 gives the range 0 to 2.
    EXPECT_EQ(text(b, -3, 5), "he");
    EXPECT_EQ(text(b, -3, 2), "");
    EXPECT_EQ(text(b, 3, 100), "lo");
    // Not recorded, so the undo below takes back only the "!".
    raw_remove(b, 4, 10);
    EXPECT_EQ(contents(b), "hell");
    insert(b, 99, "!");
    EXPECT_EQ(contents(b), "hell!");
    ASSERT_TRUE(undo(b));
    EXPECT_EQ(contents(b), "hell");
    insert(b, 0, "oh ");
    EXPECT_FALSE(redo(b)); // a new edit drops what could be redone
    const int64_t v = b.version;
    load(b, "new");
    EXPECT_FALSE(undo(b));
    EXPECT_EQ(contents(b), "new");
    EXPECT_GE(b.version, 0);
    EXPECT_NE(v, 0);
    load(b, "");
    EXPECT_TRUE(b.pieces.empty());
    EXPECT_EQ(line_breaks(b), 0);
}

} // namespace
} // namespace textedit
