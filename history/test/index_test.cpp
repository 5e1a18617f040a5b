// The history index fed record by record: unique commands and their runs, repeated ids,
// completions, forgetting and reviving, pins, fixes of failed commands, trimming, masks and
// near texts.
#include "history/index.h"

#include <gtest/gtest.h>

namespace {

using history::Decoded_Record;
using history::Record_Kind;

// The size is what the record would take in the log. The index adds it to dead_bytes when the
// record is or becomes useless, so the sums below count in steps of 100 unless a test passes
// another size.
Decoded_Record rec(Record_Kind kind, uint64_t id, std::string_view command, int32_t status,
                   int64_t start = 0, int64_t duration = 0, uint32_t split = 0,
                   int64_t size = 100) {
    Decoded_Record d;
    d.kind = kind;
    d.run.id = id;
    d.run.command = command;
    d.run.folder = "/w";
    d.run.status = status;
    d.run.start = start;
    d.run.duration = duration;
    d.run.split = split;
    d.size = size;
    return d;
}

// Pin, Unpin and Forget records carry the key of the command's text instead of a run, so they act
// on the unique command and all its runs at once.
Decoded_Record keyed(Record_Kind kind, std::string_view command, int64_t size = 21) {
    Decoded_Record d;
    d.kind = kind;
    d.key = history::command_key(command);
    d.size = size;
    return d;
}

constexpr int32_t running = history::status_running;

TEST(Index, RunsOfOneCommandShareIt) {
    history::History_Index x;
    history::index_apply(x, rec(Record_Kind::Run, 1, "ls", running));
    history::index_apply(x, rec(Record_Kind::Run, 3, "ls", running));
    // The repeated id and the empty command add no row; each leaves its 100 bytes dead, which
    // makes the 200 checked below.
    history::index_apply(x, rec(Record_Kind::Run, 3, "ls", running)); // the same id again
    history::index_apply(x, rec(Record_Kind::Run, 0, "", running));   // no command
    ASSERT_EQ(x.uniques.size(), 1u);
    EXPECT_EQ(x.uniques[0].runs, 2u);
    EXPECT_EQ(x.uniques[0].last_row, 1u);
    // Rows of one command are chained backwards: last_row is the newest, row 1, and its previous
    // leads to row 0.
    EXPECT_EQ(x.rows[1].previous, 0u);
    EXPECT_EQ(x.dead_bytes, 200);
    // Completion: once, and only of a known id.
    history::index_apply(x, rec(Record_Kind::Completed, 3, "", 2, 0, 5, 0, 33));
    // The first completion of id 3 stands: status 2 and 5 ns are not replaced by 0 and 9. All
    // three completions count as dead, even the one that was applied, because a rewrite needs only
    // the run itself: 200 + 3 * 33 = 299.
    history::index_apply(x, rec(Record_Kind::Completed, 3, "", 0, 0, 9, 0, 33));
    history::index_apply(x, rec(Record_Kind::Completed, 77, "", 0, 0, 9, 0, 33));
    EXPECT_EQ(x.rows[1].status, 2);
    EXPECT_EQ(x.rows[1].duration, 5);
    EXPECT_EQ(x.uniques[0].fails, 1u);
    EXPECT_EQ(x.uniques[0].last_status, 2);
    EXPECT_EQ(x.dead_bytes, 200 + 3 * 33);
    // Forgetting collects the ids; running it again revives the same unique command.
    x.collect_killed = true;
    history::index_apply(x, keyed(Record_Kind::Forget, "ls"));
    EXPECT_EQ(x.live_runs, 0);
    EXPECT_EQ(x.live_uniques, 0);
    // The ids are collected newest first, 3 before 1, and only because collect_killed was set
    // before the Forget record came.
    EXPECT_EQ(x.killed_ids, (std::vector<uint64_t>{3, 1}));
    EXPECT_EQ(history::run_command(x, 1), "");
    history::index_apply(x, rec(Record_Kind::Run, 5, "ls", running));
    // The forgotten command keeps its slot in uniques and is used again, but its counts start
    // afresh: one run and no fails, though it had failed once before.
    EXPECT_EQ(x.uniques.size(), 1u);
    EXPECT_EQ(x.uniques[0].runs, 1u);
    EXPECT_EQ(x.uniques[0].fails, 0u);
    EXPECT_EQ(history::run_command(x, 5), "ls");
    // A reset keeps the ids not yet taken.
    history::index_reset(x);
    // A reset empties the rows and raises resets, so a holder of row numbers can tell that they no
    // longer mean anything. The killed ids 3 and 1 outlive it.
    EXPECT_EQ(x.rows.size(), 0u);
    EXPECT_EQ(x.killed_ids.size(), 2u);
    EXPECT_EQ(x.resets, 1u);
}

TEST(Index, PinsHoldOnlyOnLiveCommands) {
    history::History_Index x;
    // A pin of a command the index does not know is dropped and its 21 bytes are dead at once.
    history::index_apply(x, keyed(Record_Kind::Pin, "nothing", 21));
    EXPECT_EQ(x.dead_bytes, 21);
    EXPECT_TRUE(x.pins.empty());
    history::index_apply(x, rec(Record_Kind::Run, 1, "make", running));
    history::index_apply(x, keyed(Record_Kind::Pin, "make", 21));
    EXPECT_TRUE(x.uniques[0].pinned);
    // The pin in force is live, so the sum stays at 21. The Unpin then kills both that pin and
    // itself: 21 + 21 + 21 = 63.
    EXPECT_EQ(x.dead_bytes, 21);
    history::index_apply(x, keyed(Record_Kind::Unpin, "make", 21));
    EXPECT_FALSE(x.uniques[0].pinned);
    EXPECT_EQ(x.dead_bytes, 21 + 21 + 21);
}

TEST(Index, FixOfAFailedCommand) {
    constexpr int64_t s = 1000000000;
    struct Case {
        const char* name;
        int64_t fix_start;
        uint32_t fix_split;
        bool fixed;
    } cases[] = {
        {"within 120 s in the same split", 10 * s + 119 * s, 1, true},
        {"121 s after the failure ended", 10 * s + 121 * s, 1, false},
        {"in another split", 11 * s, 2, false},
    };
    for (const Case& c : cases) {
        history::History_Index x;
        // The failed run starts at 9 s and lasts 1 s, so the 120 s are counted from its end at 10
        // s: a fix that starts at 129 s counts, one at 131 s does not.
        history::index_apply(x, rec(Record_Kind::Run, 1, "git comit -m x", 1, 9 * s, s, 1));
        history::index_apply(
            x, rec(Record_Kind::Run, 3, "git commit -m x", 0, c.fix_start, s, c.fix_split));
        // With a fix, fixed_by of the misspelt command leads to entry 1, the corrected one; -1
        // means that there is none.
        EXPECT_EQ(x.uniques[0].fixed_by, c.fixed ? 1 : -1) << c.name;
    }
}

TEST(Index, TrimLeavesPinnedRunsAlone) {
    for (int pinned_runs : {2, 12}) {
        history::History_Index x;
        for (int i = 0; i < 15; i++) {
            std::string_view cmd = i < pinned_runs ? "keep" : "other";
            // Starts fall from 100 to 86 as the row rises, so row 0 is the newest run. A trim that
            // went by row order instead of by start would drop the wrong end.
            history::index_apply(x, rec(Record_Kind::Run, 2 * i + 1, cmd, 0, 100 - i));
        }
        history::index_apply(x, keyed(Record_Kind::Pin, "keep"));
        std::vector<uint8_t> drop = history::index_trim_set(x, 10);
        int dropped = 0, newest_kept = 0;
        for (size_t row = 0; row < drop.size(); row++) {
            dropped += drop[row];
            EXPECT_FALSE(drop[row] && (int)row < pinned_runs) << "a pinned run was dropped";
            if (!drop[row] && (int)row >= pinned_runs) newest_kept = (int)row;
        }
        // Five of the 15 runs are past the limit of 10. With 2 pinned, rows 10 to 14 go. With 12
        // pinned there are just 3 others, so these go and 12 runs stay, more than the limit.
        EXPECT_EQ(dropped, pinned_runs == 2 ? 5 : 3);
        // Starts fall with the row: the oldest are the last rows.
        EXPECT_EQ(newest_kept, pinned_runs == 2 ? 9 : 0);
    }
}

TEST(Index, MasksAndNearTexts) {
    // Blanks and quotes set no bit, and letters share one bit in both cases: "aA" gives bit 0
    // alone. "0" has bit 26 and "/" bit 36, while "$" falls on the last bit, 63.
    EXPECT_EQ(history::char_mask("  \"'"), 0u);
    EXPECT_EQ(history::char_mask("aA"), 1u);
    EXPECT_EQ(history::char_mask("$"), 1ull << 63);
    EXPECT_EQ(history::char_mask("0/"), (1ull << 26) | (1ull << 36));
    // Two swapped letters are near. Four more characters are too many for a text of ten but not
    // for one of twenty, so the allowance grows with the length. Texts of 256 characters are not
    // near even when they are equal.
    struct Case {
        std::string a, b;
        bool near;
    } cases[] = {
        {"abcdefghij", "abcdefghji", true},
        {"abcdefghij", "abcdefghijklmn", false},
        {std::string(20, 'a'), std::string(24, 'a'), true},
        {std::string(256, 'a'), std::string(256, 'a'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(history::near_text(c.a, c.b), c.near) << c.a << " / " << c.b;
}

} // namespace
