// History search: query terms and their matching, the ranking rules (pins, this folder against
// this repository, recency), the filters and the run shown for a command, fixed commands, and
// the serial and parallel scans giving the same rows on a large history.
#include "history/search.h"

#include <gtest/gtest.h>

#include "history/fuzzy.h"

namespace {

using history::Decoded_Record;
using history::Record_Kind;

constexpr int64_t sec = 1000000000;
constexpr int64_t hour = 3600 * sec;
constexpr int64_t now = 1800000000 * sec;

struct Run {
    uint64_t id;
    std::string_view command;
    int32_t status;
    int64_t start;
    std::string_view folder = "/w";
    std::string_view repository = "";
    uint32_t split = 0;
};

void add(history::History_Index& x, const Run& r) {
    Decoded_Record d;
    d.kind = Record_Kind::Run;
    d.run.id = r.id;
    d.run.command = r.command;
    d.run.folder = r.folder;
    d.run.repository = r.repository;
    d.run.status = r.status;
    d.run.start = r.start;
    d.run.duration = sec;
    d.run.split = r.split;
    d.size = 100;
    history::index_apply(x, d);
}

std::vector<std::string> commands(const std::vector<history::Result_Row>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.command);
    return out;
}

TEST(Fuzzy, TermsKindsAndMatching) {
    fuzzy::Query q = fuzzy::query_parse("  ^git\tcommit$ 'co Make ^ls$ $ '");
    ASSERT_EQ(q.terms.size(), 6u);
    EXPECT_EQ(q.terms[0].kind, fuzzy::Kind::Prefix);
    EXPECT_EQ(q.terms[1].kind, fuzzy::Kind::Suffix);
    EXPECT_EQ(q.terms[1].text, "commit");
    EXPECT_EQ(q.terms[2].kind, fuzzy::Kind::Exact);
    EXPECT_TRUE(q.terms[3].case_sensitive);
    EXPECT_EQ(q.terms[4].kind, fuzzy::Kind::Whole);
    EXPECT_EQ(q.terms[5].text, "$");
    EXPECT_EQ(q.total_length, 3 + 6 + 2 + 4 + 2 + 1);
    EXPECT_TRUE(fuzzy::query_parse(" \t ").terms.empty());

    struct Case {
        const char* query;
        const char* text;
        bool match;
    } cases[] = {
        {"gco", "git checkout", true},
        {"gco", "cog", false},
        {"Make", "make all", false},
        {"make", "MAKE all", true},
        {"^ma", "make", true},
        {"^ak", "make", false},
        {"ke$", "make", true},
        {"^make$", "make", true},
        {"^make$", "make -j", false},
        {"'ch ec", "git checkout", true},
        {"'che ckx", "git checkout", false},
        {"é", "café au lait", true},
        {"", "anything", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " / " + c.text);
        fuzzy::Query qq = fuzzy::query_parse(c.query);
        std::string lower = c.text;
        for (char& ch : lower)
            if (ch >= 'A' && ch <= 'Z') ch = char(ch + 32);
        float score = -1;
        std::vector<uint16_t> pos;
        EXPECT_EQ(fuzzy::score_term(qq, c.text, lower, &pos, score), c.match);
        EXPECT_EQ(fuzzy::quick_match(qq, c.text, lower), c.match);
        if (!c.match) continue;
        EXPECT_GT(score, 0.0f);
        EXPECT_LE(score, 1.0f);
        for (uint16_t p : pos) EXPECT_LT(p, strlen(c.text));
    }
    // Positions mark characters, and a tight run at a word start beats scattered letters.
    fuzzy::Query mk = fuzzy::query_parse("mk");
    std::vector<uint16_t> pos;
    float tight = 0, loose = 0;
    ASSERT_TRUE(fuzzy::score_term(mk, "mkdir x", "mkdir x", &pos, tight));
    EXPECT_EQ(pos, (std::vector<uint16_t>{0, 1}));
    ASSERT_TRUE(fuzzy::score_term(mk, "ssh molokai", "ssh molokai", &pos, loose));
    EXPECT_GT(tight, loose);
}

TEST(Search, RankingRules) {
    history::History_Index x;
    add(x, {1, "old tool", 0, now - 168 * hour}); // a week ago: half the recency
    add(x, {3, "new tool", 0, now});
    add(x, {5, "pinned tool", 0, now - 500 * hour});
    add(x, {7, "here tool", 0, now - 2 * hour, "/here", "/repo"});
    add(x, {9, "repo tool", 0, now - 2 * hour, "/repo/sub", "/repo"});
    Decoded_Record pin;
    pin.kind = Record_Kind::Pin;
    pin.key = history::command_key("pinned tool");
    history::index_apply(x, pin);
    history::Search_State st;
    history::Search_Context ctx{"/here", "/repo", 0, now};
    uint64_t total = 0;
    auto rows = history::search_rows(x, st, "", ctx, 0, 10, &total);
    EXPECT_EQ(commands(rows), (std::vector<std::string>{"pinned tool", "here tool", "repo tool",
                                                        "new tool", "old tool"}));
    EXPECT_EQ(total, 5u);
    auto recs = history::search(x, st, "", ctx, 0, 10).records;
    ASSERT_EQ(recs.size(), 5u);
    // this folder 3.0 against this repository 2.0 for equal runs
    EXPECT_FLOAT_EQ(recs[1].total / recs[2].total, 1.5f);
    // a week old: recency term halved (0.5 × 0.5 + 0.2 + 0.3 f) against (0.5 + 0.2 + 0.3 f)
    float f1 = 0.3f * (1.0f / 6.0f);
    EXPECT_NEAR(recs[4].total, 0.25f + 0.2f + f1, 1e-4);
    EXPECT_NEAR(recs[3].total, 0.5f + 0.2f + f1, 1e-4);
    // A query: rows match it, positions mark it, the limit holds, the total counts them all.
    rows = history::search_rows(x, st, "tool", ctx, 0, 2, &total);
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(rows[0].command, "here tool");
    EXPECT_EQ(rows[0].positions, (std::vector<uint16_t>{5, 6, 7, 8}));
    EXPECT_EQ(rows[0].folder, "/here");
    EXPECT_TRUE(history::search_rows(x, st, "zzz", ctx, 0, 10, &total).empty());
    EXPECT_EQ(total, 0u);
}

TEST(Search, FiltersChooseCommandsAndTheRunShown) {
    history::History_Index x;
    add(x, {1, "make test", 0, now - 30 * hour, "/a"});
    add(x, {3, "make test", 2, now - 1 * hour, "/b", "", 4}); // newest run failed, in split 4
    add(x, {5, "make broken", 2, now - 2 * hour, "/a"});
    add(x, {7, "make yesterday", 0, now - 40 * hour, "/a"});
    setenv("TZ", "UTC", 1);
    tzset();
    history::Search_State st;
    history::Search_Context ctx{"/a", "", 4, now}; // 08:00 UTC
    struct Case {
        const char* name;
        uint8_t filters;
        std::vector<std::string> rows;
        std::string first_folder;
        int32_t first_status;
    } cases[] = {
        {"succeeded", history::Filter_Succeeded, {"make test", "make yesterday"}, "/a", 0},
        {"this folder",
         history::Filter_Folder,
         {"make broken", "make test", "make yesterday"},
         "/a",
         0},
        {"this split", history::Filter_Split, {"make test"}, "/b", 2},
        {"today", history::Filter_Today, {"make test", "make broken"}, "/b", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = history::search_rows(x, st, "make", ctx, c.filters, 10, nullptr);
        auto got = commands(rows);
        std::sort(got.begin(), got.end());
        std::vector<std::string> want = c.rows;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        if (rows.empty()) continue;
        const auto* test = &rows[0];
        for (const auto& r : rows)
            if (r.command == "make test") test = &r;
        if (c.rows[0] == "make test") {
            EXPECT_EQ(test->folder, c.first_folder);
            EXPECT_EQ(test->status, c.first_status);
        }
    }
}

TEST(Search, AFixedCommandMakesWayForItsFix) {
    history::History_Index x;
    add(x, {1, "git comit -m x", 1, now - 10 * sec, "/w", "", 1});
    add(x, {3, "git commit -m x", 0, now - 5 * sec, "/w", "", 1});
    ASSERT_EQ(x.uniques[0].fixed_by, 1);
    history::Search_State st;
    history::Search_Context ctx{"/w", "", 1, now};
    uint64_t total = 0;
    // The fix matches as well: the typo is hidden and not counted.
    auto rows = history::search_rows(x, st, "git", ctx, 0, 10, &total);
    EXPECT_EQ(commands(rows), std::vector<std::string>{"git commit -m x"});
    EXPECT_EQ(total, 1u);
    // The typo matches better ("comit" in one run): it stays, just below its fix.
    rows = history::search_rows(x, st, "comit", ctx, 0, 10, &total);
    EXPECT_EQ(commands(rows), (std::vector<std::string>{"git commit -m x", "git comit -m x"}));
    // Only the typo matches: it stays.
    rows = history::search_rows(x, st, "'comit", ctx, 0, 10, &total);
    EXPECT_EQ(commands(rows), std::vector<std::string>{"git comit -m x"});
}

TEST(Search, SerialAndParallelGiveTheSameRows) {
    history::History_Index x;
    const char* verbs[] = {"git checkout", "make",     "ssh", "cargo build -p",
                           "docker run",   "grep -rn", "vim", "kubectl get"};
    std::vector<std::string> texts;
    texts.reserve(60000);
    for (int i = 0; i < 60000; i++)
        texts.push_back(std::string(verbs[i % 8]) + " main-" + std::to_string(i % 977) + "/n" +
                        std::to_string(i));
    for (int i = 0; i < 60000; i++) {
        // Many equal totals: only the order rules separate them.
        add(x, {uint64_t(2 * i + 1), texts[size_t(i)], i % 5 == 0 ? 1 : 0,
                now - int64_t(i % 300) * hour, i % 3 ? "/w" : "/v", "", uint32_t(i % 4)});
    }
    ASSERT_EQ(x.uniques.size(), 60000u);
    history::Search_Context ctx{"/w", "", 2, now};
    for (const char* query : {"gco mn", "", "make", "ssh main-12", "^vim", "zz"}) {
        for (uint8_t filters :
             {uint8_t(0), uint8_t(history::Filter_Folder | history::Filter_Split)}) {
            SCOPED_TRACE(std::string(query) + " filters " + std::to_string(filters));
            history::Search_State serial, parallel;
            serial.pool_disabled = true;
            auto a = history::search(x, serial, query, ctx, filters, 200);
            auto b = history::search(x, parallel, query, ctx, filters, 200);
            ASSERT_NE(parallel.pool, nullptr);
            EXPECT_EQ(a.total, b.total);
            ASSERT_EQ(a.records.size(), b.records.size());
            for (size_t i = 0; i < a.records.size(); i++) {
                EXPECT_EQ(a.records[i].unique, b.records[i].unique) << i;
                EXPECT_EQ(a.records[i].row, b.records[i].row) << i;
                EXPECT_EQ(a.records[i].total, b.records[i].total) << i;
            }
            EXPECT_EQ(a.positions, b.positions);
        }
    }
}

} // namespace
