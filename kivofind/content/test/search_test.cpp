// Searching an index end to end: phrases and identifier parts by position, negation, BM25
// scores, alternatives from stems, marks, prefixes and fuzzy matching, hit order, recency,
// filters, and snippets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "kivofind/content/cursor.h"
#include "kivofind/content/lang.h"
#include "kivofind/content/qexec.h"
#include "kivofind/content/snippet.h"
#include "test/support/scratch.h"

namespace content {
namespace {

using kivo_test::Temp_Dir;

struct Doc {
    std::string name, text;
    uint64_t time = 0;
    Lang lang = Lang::None;
};

// A committed index of the documents, opened for reading.
struct Fixture {
    Temp_Dir dir;
    Index* ix = nullptr;
    // committed: the deletions come after the documents are committed, so that the segment
    // holds them with a live bitmap.
    explicit Fixture(const std::vector<Doc>& docs, const std::vector<std::string>& deleted = {},
                     bool committed = false) {
        Index* w = index_open_writer(dir.path);
        for (const Doc& d : docs) index_add(*w, d.name, d.text, 0, d.time, 0, d.lang);
        if (committed) index_commit(*w);
        for (const std::string& n : deleted) {
            std::lock_guard<std::mutex> g(w->mutex);
            index_delete_name(*w, n);
        }
        index_commit(*w);
        index_close(w);
        auto opened = index_open(dir.path);
        ix = opened.value_or(nullptr);
    }
    ~Fixture() { index_close(ix); }
    Search_Result find(std::string_view q, Search_Options opt = {}) {
        Search_Result r;
        std::string err = search(*ix, q, opt, &r);
        EXPECT_EQ(err, "") << q;
        return r;
    }
    std::string names(std::string_view q, Search_Options opt = {}) {
        Search_Result r = find(q, opt);
        std::string out;
        for (const Hit& h : r.hits) out += (out.empty() ? "" : " ") + h.name;
        search_free(r);
        return out;
    }
};

std::vector<Doc> docs_of(std::initializer_list<Doc> l) { return l; }

float bm25(float weight, double tf, double dl, double avg) {
    return weight * float((2.2 * tf) / (tf + 1.2 * (0.25 + 0.75 * dl / avg)));
}

// A search at limits 1, 5 and 40 gives the same total and the first hits, with the same
// scores, of the unlimited search (which must find well beyond the limit).
void expect_first_hits_of_unlimited(Fixture& f, const char* q) {
    for (int limit : {1, 5, 40}) {
        SCOPED_TRACE(std::string(q) + " limit " + std::to_string(limit));
        Search_Result small = f.find(q, {.limit = limit});
        Search_Result all = f.find(q, {.limit = 100000});
        ASSERT_EQ(small.total, all.total);
        ASSERT_GT(all.hits.size(), size_t(4 * limit));
        ASSERT_EQ(small.hits.size(), size_t(limit));
        for (int i = 0; i < limit; ++i) {
            EXPECT_EQ(small.hits[size_t(i)].name, all.hits[size_t(i)].name) << i;
            EXPECT_EQ(small.hits[size_t(i)].score, all.hits[size_t(i)].score) << i;
        }
        search_free(small);
        search_free(all);
    }
}

// A quoted pair's search against the number of times the pair stands in each document
// (want[i] for document "d<i>"): the total of the documents holding it, and each hit's score
// as the phrase's frequency gives it.
void expect_phrase_counts(Fixture& f, const char* query, const std::vector<uint32_t>& want) {
    Search_Result r = f.find(query, {.limit = 100000});
    EXPECT_EQ(r.total, std::count_if(want.begin(), want.end(), [](uint32_t n) { return n > 0; }));
    const Leaf_Plan* lp = nullptr;
    for (const auto& [node, plan] : r.plan->leaves) lp = &plan;
    ASSERT_TRUE(lp);
    const float w = lp->weights[0] + lp->weights[1];
    for (const Hit& h : r.hits) {
        SCOPED_TRACE(h.name);
        const uint32_t n = want[std::stoul(h.name.substr(1))];
        ASSERT_GT(n, 0u);
        Doc_Record rec;
        ASSERT_TRUE(seg_doc(*f.ix->segs[size_t(h.segment)], h.doc, &rec));
        EXPECT_EQ(h.score, bm25(w, n, rec.length, r.plan->avg_length));
    }
    search_free(r);
}

TEST(Search, PhrasesPartsAndNegation) {
    Fixture f(docs_of({{"d1", "x a b y"},
                       {"d2", "b a"},
                       {"d3", "a a b"},
                       {"d4", "a b a b"},
                       {"f1", "fooBar"},
                       {"f2", "foo_bar"},
                       {"f3", "foo bar"}}));
    Search_Result r = f.find("\"a b\"");
    ASSERT_EQ(r.hits.size(), 3u);
    const Leaf_Plan* phrase = nullptr;
    for (const auto& [node, lp] : r.plan->leaves)
        if (!lp.parts) phrase = &lp;
    ASSERT_TRUE(phrase);
    const float w = phrase->weights[0] + phrase->weights[1];
    const double avg = r.plan->avg_length;
    std::map<std::string, float> want = {
        {"d1", bm25(w, 1, 4, avg)}, {"d3", bm25(w, 1, 3, avg)}, {"d4", bm25(w, 2, 4, avg)}};
    for (const Hit& h : r.hits) {
        ASSERT_TRUE(want.count(h.name)) << h.name;
        EXPECT_FLOAT_EQ(h.score, want[h.name]) << h.name << ": tf 1, 1 and 2";
    }
    search_free(r);
    EXPECT_EQ(f.names("fooBar"), "f1 f2");
    std::string all = f.names("\"foo bar\"");
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, "  123fff") << "the phrase in f3, the parts in f1 and f2";
    for (const char* q : {"-b", "-a -b", "a -b", "", "   "}) {
        Search_Result n = f.find(q);
        EXPECT_EQ(n.hits.size(), 0u) << q;
        EXPECT_EQ(n.total, 0) << q;
        search_free(n);
    }
    std::string some = f.names("y OR \"b a\"");
    std::sort(some.begin(), some.end());
    EXPECT_EQ(some, "  124ddd") << "y in d1, b a in d2 and d4";
}

TEST(Search, Limits) {
    Fixture f(docs_of({{"d", "word"}}));
    Search_Result r;
    EXPECT_EQ(search(*f.ix, std::string(4096, 'a'), {}, &r), "");
    search_free(r);
    EXPECT_EQ(search(*f.ix, std::string(4097, 'a'), {}, &r), "The search is too long.");
    EXPECT_EQ(search(*f.ix, std::string(9, '(') + "word", {}, &r),
              "The search is nested too deeply.");
    std::string many;
    for (int i = 0; i < 33; ++i) many += "w" + std::to_string(i) + " ";
    EXPECT_EQ(search(*f.ix, many, {}, &r), "The search has too many words.");
}

// tf 1 at the average length with weight 1 scores exactly 1.0, and 1.6 with the word in the
// document's name.
TEST(Search, ScoreUnitAndNameBonus) {
    Fixture f(docs_of({{"alpha", "alpha gamma"}, {"other", "alpha delta"}}));
    Query_Parser p;
    p.text = "alpha";
    Plan* plan = plan_make(*f.ix, parse_or(p));
    plan_node(*f.ix, *plan, plan->root);
    plan->leaves.begin()->second.weights[0] = 1.0f;
    std::map<std::string, float> got;
    for (const Segment* s : f.ix->segs) {
        Eval* e = eval_make(*s, *plan, plan->root);
        for (bool more = eval_next(e, 0); more; more = eval_next(e, e->doc + 1)) {
            Doc_Record rec;
            seg_doc(*s, e->doc, &rec);
            got[std::string(rec.name)] = e->score;
        }
        eval_free(e);
    }
    EXPECT_EQ(got["other"], 1.0f);
    EXPECT_EQ(got["alpha"], 1.6f);
    plan_free(plan);
}

TEST(Search, AndSumsOrTakesTheLarger) {
    Fixture f(docs_of({{"both", "apple pear"}, {"a", "apple"}, {"p", "pear kiwi"}}));
    auto score = [&](std::string_view q, std::string_view name) {
        Search_Result r = f.find(q);
        float s = -1;
        for (const Hit& h : r.hits)
            if (h.name == name) s = h.score;
        search_free(r);
        return s;
    };
    const float apple = score("apple", "both"), pear = score("pear", "both");
    EXPECT_FLOAT_EQ(score("apple pear", "both"), apple + pear);
    EXPECT_FLOAT_EQ(score("apple OR pear", "both"), std::max(apple, pear));
}

TEST(Search, Alternatives) {
    std::vector<Doc> docs = {{"e", "Running in the park and running home", 0, Lang::English},
                             {"c1", "café au lait"},
                             {"c2", "cafe noir"},
                             {"r", "please receive this colour and color, not colr"},
                             {"k1", "conf"},
                             {"k2", "config config"},
                             {"k3", "config"},
                             {"k4", "configure"},
                             {"k5", "configure"},
                             {"k6", "configure"}};
    Fixture f(docs);
    Search_Result r = f.find("Running");
    const Leaf_Plan& lp = r.plan->leaves.begin()->second;
    EXPECT_EQ(lp.words[0], (std::vector<std::string_view>{"running", "run"}));
    search_free(r);
    r = f.find("café");
    EXPECT_EQ(r.plan->leaves.begin()->second.words[0],
              (std::vector<std::string_view>{"cafe", "\x01"
                                                     "café"}));
    EXPECT_EQ(r.total, 2);
    search_free(r);
    r = f.find("conf*");
    EXPECT_EQ(r.plan->leaves.begin()->second.words[0],
              (std::vector<std::string_view>{"configure", "config", "conf"}));
    search_free(r);

    r = f.find("recieve");
    EXPECT_TRUE(r.approximate) << "one transposition, found by the automatic fuzzy fallback";
    ASSERT_EQ(r.hits.size(), 1u);
    search_free(r);
    for (const char* q : {"rec", "abc123x"}) {
        r = f.find(q);
        EXPECT_FALSE(r.approximate) << q;
        EXPECT_EQ(r.total, 0) << q;
        search_free(r);
    }
    r = f.find("colour~");
    const auto& alts = r.plan->leaves.begin()->second.words[0];
    EXPECT_TRUE(std::count(alts.begin(), alts.end(), "color"));
    EXPECT_FALSE(std::count(alts.begin(), alts.end(), "colr")) << "two edits from colour";
    search_free(r);
    EXPECT_EQ(f.names("xolour~"), "") << "the first letter must match";
}

TEST(Search, ManyAlternativesUseTheHeap) {
    // 17 and 16 terms under one prefix: the heap and the linear scan find the same documents.
    std::vector<Doc> docs;
    for (int i = 0; i < 17; ++i)
        for (int k = 0; k <= i % 3; ++k)
            docs.push_back({"d" + std::to_string(i) + "_" + std::to_string(k),
                            "pre" + std::string(1, char('a' + i)) + " filler"});
    docs.push_back({"none", "other words"});
    Fixture f(docs);
    Search_Result all = f.find("pre*", {.limit = 100});
    EXPECT_EQ(all.total, int64_t(docs.size() - 1));
    EXPECT_EQ(all.plan->leaves.begin()->second.words[0].size(), 17u);
    search_free(all);
    Search_Result some = f.find("prea OR preb OR prec OR pred OR pree OR pref OR preg OR preh "
                                "OR prei OR prej OR prek OR prel OR prem OR pren OR preo OR prep",
                                {.limit = 100});
    EXPECT_EQ(some.total, int64_t(docs.size() - 1 - 2)) << "all but the two of preq";
    search_free(some);
}

TEST(Search, PrefixTermsBeyondASegmentsWalk) {
    // Two segments: the first holds only the 500 most frequent terms under a prefix, the second
    // 5,000 terms under it, more than a segment's prefix walk collects, those 500 after the
    // walk's end and one of them in each document. Every document matches only when the
    // second segment is asked for the terms its walk did not reach.
    // Letters only, in the order of their numbers: digits would add identifier parts.
    auto term = [](int n) {
        std::string t = "pre";
        for (int d = 26 * 26; d > 0; d /= 26) t += char('a' + n / d % 26);
        return t;
    };
    Temp_Dir dir;
    Index* w = index_open_writer(dir.path);
    for (int i = 0; i < 1500; ++i)
        index_add(*w, "s" + std::to_string(i), term(4500 + i % 500), 0, 0, 0, Lang::None);
    index_commit(*w);
    for (int i = 0; i < 5000; ++i)
        index_add(*w, "d" + std::to_string(i), term(i) + " " + term(4500 + i % 500), 0, 0, 0,
                  Lang::None);
    index_commit(*w);
    index_close(w);
    auto opened = index_open(dir.path);
    Index* ix = opened.value_or(nullptr);
    ASSERT_NE(ix, nullptr) << opened.error();
    ASSERT_EQ(ix->segs.size(), 2u);
    Search_Result r;
    ASSERT_EQ(search(*ix, "pre*", {.limit = 10}, &r), "");
    EXPECT_EQ(r.total, 6500);
    EXPECT_EQ(r.plan->leaves.begin()->second.words[0].size(), max_prefix_alts);
    search_free(r);
    index_close(ix);
}

TEST(Search, DeletedDocumentsAreNeverReturned) {
    Fixture f(docs_of({{"keep", "match here"}, {"drop", "match here too"}}), {"drop"});
    EXPECT_EQ(f.names("match"), "keep");
}

TEST(Search, OrderRecencyAndFilter) {
    const int64_t now = 1700000000, day = 86400;
    Fixture f(docs_of({{"b", "same", 0},
                       {"ab", "same", uint64_t(now + day)},
                       {"a", "same", uint64_t(now - 60 * day)},
                       {"ns", "same", uint64_t(now - 60 * day) * 1000000000ull}}));
    EXPECT_EQ(f.names("same"), "a ab b ns") << "equal scores in byte order of names";
    Search_Result r = f.find("same", {.limit = 10, .now = now});
    std::map<std::string, float> s;
    for (const Hit& h : r.hits) s[h.name] = h.score;
    const float base = s["b"];
    EXPECT_FLOAT_EQ(s["ab"], base * 1.25f);
    EXPECT_FLOAT_EQ(s["a"], base * 1.0625f);
    EXPECT_FLOAT_EQ(s["ns"], s["a"]);
    search_free(r);
    Search_Options opt;
    opt.filter = [](void*, std::string_view name, uint64_t, uint64_t) { return name != "b"; };
    r = f.find("same", opt);
    EXPECT_EQ(r.total, 3);
    EXPECT_EQ(r.hits.size(), 3u);
    search_free(r);
}

TEST(Search, BestHitsAsWhenEveryKeptEntryIsRead) {
    // Four segments of documents whose scores tie in large groups (same words, same lengths),
    // named out of order: searches small enough to run on the calling thread and large enough
    // for the pool, at several limits, give the hits and totals that reading every kept entry
    // gives (a filter that takes every hit forces that path).
    Temp_Dir dir;
    Index* w = index_open_writer(dir.path);
    std::mt19937 rng(5);
    const char* const words[] = {"red", "green", "blue", "gold", "grey"};
    for (int seg = 0; seg < 4; ++seg) {
        for (int i = 0; i < 18000; ++i) {
            std::string text = "common shared";
            for (int k = 0; k < 2; ++k) text += std::string(" ") + words[rng() % 5];
            index_add(*w, "n" + std::to_string(rng() % 100000) + "_" + std::to_string(i), text, 0,
                      0, 0, Lang::None);
        }
        index_commit(*w);
    }
    index_close(w);
    auto opened = index_open(dir.path);
    Index* ix = opened.value_or(nullptr);
    ASSERT_NE(ix, nullptr) << opened.error();
    ASSERT_EQ(ix->segs.size(), 4u);
    auto dump = [](const Search_Result& r) {
        std::string out = std::to_string(r.total);
        for (const Hit& h : r.hits) out += " " + h.name + "=" + std::to_string(h.score);
        return out;
    };
    // The last touches about 274,000 postings (two words in all 72,000 documents, 1.8 of the
    // colours in each), more than a search runs on the calling thread: it runs on the pool.
    for (const char* q :
         {"red", "gold grey", "red OR blue", "common shared -gold", "\"red blue\"", "gr*",
          "common OR shared OR red", "common OR shared OR red OR green OR blue OR gold OR grey"})
        for (int limit : {1, 7, 40, 200}) {
            SCOPED_TRACE(std::string(q) + " limit " + std::to_string(limit));
            Search_Options plain{.limit = limit};
            Search_Options every = plain;
            every.filter = [](void*, std::string_view, uint64_t, uint64_t) { return true; };
            Search_Result a, b;
            ASSERT_EQ(search(*ix, q, plain, &a), "");
            ASSERT_EQ(search(*ix, q, every, &b), "");
            EXPECT_GT(a.total, 0);
            EXPECT_EQ(dump(a), dump(b));
            search_free(a);
            search_free(b);
        }
    index_close(ix);
}

TEST(Search, BestHitsAreTheFirstOfAllMatches) {
    // Scores all distinct (every document a length of its own) and words of very different
    // weights, some also in names: the best hits of OR searches with a small limit, cut from
    // the segments' kept entries, are the first hits of the same search with room for every
    // match.
    std::vector<Doc> docs;
    for (int i = 0; i < 3000; ++i) {
        std::string text = "common";
        if (i % 7 == 0) text += " rare";
        if (i % 3 == 0) text += " middle";
        if (i % 11 == 0) text += " rare rare";
        for (int k = 0; k < i % 97 + (i / 97) * 3; ++k) text += " filler";
        docs.push_back({(i % 13 == 0 ? "rare" : "n") + std::to_string(i), text});
    }
    Fixture f(docs);
    for (const char* q : {"rare OR common", "common OR middle OR rare", "(rare OR middle) common",
                          "rare OR (common middle)", "middle OR common -rare"})
        expect_first_hits_of_unlimited(f, q);
}

TEST(Search, PhraseCountsBothWaysAndAsParts) {
    // A quoted pair is tried as a phrase and as identifier parts, and counts the larger: the
    // word found fewer times in a document is read whole and the other only as far as needed,
    // either word may be the one read whole, and a phrase may start at position 0.
    struct Case {
        const char* text;
        uint32_t tf; // 0: no hit
    } cases[] = {
        {"alpha beta", 1},
        {"beta alpha beta", 1},
        {"alpha alpha alpha beta", 1},
        {"alpha beta beta beta", 1},
        {"alpha beta alpha beta alpha beta", 3},
        {"alpha_beta alpha_beta alpha beta", 2},
        {"alpha_beta alpha beta alpha beta alpha beta", 3},
        {"beta_alpha", 1},
        // Parts and a phrase at neighbouring positions of the same occurrences.
        {"alpha_beta beta", 1},
        {"alpha alpha_beta", 1},
        {"alpha alpha_beta beta alpha_beta", 2},
        {"beta_alpha beta alpha_beta alpha", 2},
        {"beta alpha", 0},
        {"alpha gamma beta", 0},
        {"beta beta beta alpha", 0},
    };
    std::vector<Doc> docs;
    for (size_t i = 0; i < std::size(cases); ++i)
        docs.push_back({"c" + std::to_string(i), cases[i].text});
    // Enough other matches that the best hits fill and the rest are only counted.
    for (int i = 0; i < 400; ++i) {
        std::string text = "alpha beta";
        for (int k = 0; k < i % 50 + 1; ++k) text += " filler alpha beta";
        for (int k = 0; k < i; ++k) text += " beta";
        // Occurrences of each word that meet nothing: the most the words allow is not the count.
        for (int k = 0; k <= i % 5; ++k) text += " alpha filler";
        docs.push_back({"m" + std::to_string(i), text});
    }
    Fixture f(docs);
    Search_Result r = f.find("\"alpha beta\"", {.limit = 100000});
    EXPECT_EQ(r.total, int64_t(400 + std::count_if(std::begin(cases), std::end(cases),
                                                   [](const Case& c) { return c.tf > 0; })));
    const Leaf_Plan* lp = nullptr;
    for (const auto& [node, plan] : r.plan->leaves) lp = &plan;
    ASSERT_TRUE(lp);
    const float w = lp->weights[0] + lp->weights[1];
    std::map<std::string, const Hit*> by_name;
    for (const Hit& h : r.hits) by_name[h.name] = &h;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].text);
        auto it = by_name.find("c" + std::to_string(i));
        ASSERT_EQ(it != by_name.end(), cases[i].tf > 0);
        if (!cases[i].tf) continue;
        Doc_Record rec;
        ASSERT_TRUE(seg_doc(*f.ix->segs[size_t(it->second->segment)], it->second->doc, &rec));
        EXPECT_EQ(it->second->score, bm25(w, cases[i].tf, rec.length, r.plan->avg_length));
    }
    search_free(r);
    for (const char* q : {"\"alpha beta\"", "\"beta filler\"", "\"alpha beta\" OR gamma",
                          "\"filler alpha beta\"", "\"alpha beta\" -gamma"})
        expect_first_hits_of_unlimited(f, q);
}

TEST(Search, PhraseCountsOfLongDocumentsAsTheirWordsGive) {
    // Documents of a few to tens of thousands of words, each with its own density of the two
    // words (from almost every other word to a handful in a long text), so that either word
    // may be the one read whole and the positions' codes take every usual parameter, and
    // their matching runs through many codes and stops anywhere. The counts come from the
    // words themselves: every hit's score is that of its own count, and no other document
    // matches.
    std::mt19937 rng(41);
    std::vector<Doc> docs;
    std::vector<uint32_t> want; // the phrase's count in each document
    const char* filler[] = {"one", "two", "three", "four"};
    for (int i = 0; i < 400; ++i) {
        const uint32_t len = uint32_t(std::exp2(double(rng() % 1450) / 100)) + 2;
        const uint32_t pa = 1 + rng() % 400, pb = 1 + rng() % 400; // per thousand words
        const bool dense = rng() % 4 == 0;
        std::string text, last;
        uint32_t n = 0;
        for (uint32_t w = 0; w < len; ++w) {
            const uint32_t r = rng() % (dense ? 1000 : 5000);
            const std::string word = r < pa ? "alpha" : r < pa + pb ? "beta" : filler[r % 4];
            n += last == "alpha" && word == "beta";
            text += (w ? " " : "") + word;
            last = word;
        }
        docs.push_back({"d" + std::to_string(i), text});
        want.push_back(n);
    }
    Fixture f(docs);
    expect_phrase_counts(f, "\"alpha beta\"", want);
    expect_first_hits_of_unlimited(f, "\"alpha beta\"");
    expect_first_hits_of_unlimited(f, "\"beta alpha\"");
}

TEST(Search, PhraseCountsOfClusteredOccurrences) {
    // The words come in bursts (runs of a few to hundreds of close occurrences, then long
    // stretches without), so that a document's Rice parameter, set by its average spacing,
    // meets steps of every length from none to many times that: the codes that fit a refill two
    // at a time, those just too long for a pair, and escapes. One document in three holds
    // thousands of occurrences; 300 documents run across two full blocks of postings into the
    // tail. Both word orders are counted from the words themselves.
    std::mt19937 rng(43);
    std::vector<Doc> docs;
    std::vector<uint32_t> ab, ba;
    const char* filler[] = {"one", "two", "three", "four"};
    for (int i = 0; i < 300; ++i) {
        const bool huge = i % 3 == 0;
        std::string text, last;
        uint32_t n_ab = 0, n_ba = 0;
        const int bursts = 1 + int(rng() % (huge ? 16 : 6));
        for (int burst = 0; burst < bursts; ++burst) {
            const uint32_t gap = uint32_t(std::exp2(double(rng() % 1200) / 100));
            const uint32_t run = 1 + rng() % (huge ? 300 : 12);
            for (uint32_t w = 0; w < gap + run; ++w) {
                const uint32_t r = rng() % 8;
                const std::string word = w < gap ? filler[r % 4]
                                         : r < 3 ? "alpha"
                                         : r < 6 ? "beta"
                                                 : filler[r % 4];
                n_ab += last == "alpha" && word == "beta";
                n_ba += last == "beta" && word == "alpha";
                text += (text.empty() ? "" : " ") + word;
                last = word;
            }
        }
        docs.push_back({"d" + std::to_string(i), text});
        ab.push_back(n_ab);
        ba.push_back(n_ba);
    }
    Fixture f(docs);
    struct Case {
        const char* query;
        const std::vector<uint32_t>* want;
    };
    const Case cases[] = {{"\"alpha beta\"", &ab}, {"\"beta alpha\"", &ba}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        expect_phrase_counts(f, c.query, *c.want);
        expect_first_hits_of_unlimited(f, c.query);
    }
}

TEST(Search, PhraseCountsCutShortBelowTheBestHits) {
    // Documents holding the pair many times fill the best hits first; after them come
    // documents holding both words as often or more but side by side once or never, whose
    // words' counts alone would let them reach the best hits. Their counting stops once they
    // cannot, before or after their one meeting (at the start, in the middle or at the end,
    // either word the more frequent), and they still match, once, or not at all.
    std::vector<Doc> docs;
    for (int i = 0; i < 200; ++i) {
        std::string text;
        for (int k = 0; k < 4 + i % 7; ++k) text += "alpha beta filler filler ";
        for (int k = 0; k < i / 7; ++k) text += "filler "; // no two score alike
        docs.push_back({"s" + std::to_string(i), text});
    }
    enum class At { None, Start, Middle, End };
    struct Case {
        At at;
        int alphas, betas;
    } cases[] = {
        {At::None, 40, 40},  {At::Start, 40, 40}, {At::Middle, 40, 40}, {At::End, 40, 40},
        {At::None, 40, 90},  {At::Start, 40, 90}, {At::Middle, 40, 90}, {At::End, 40, 90},
        {At::None, 90, 40},  {At::Start, 90, 40}, {At::Middle, 90, 40}, {At::End, 90, 40},
        {At::End, 200, 200},
    };
    int64_t meeting = 200;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // "alpha" never right before "beta" but where the case puts it.
        std::vector<std::string> words;
        for (int k = 0; k < std::abs(c.alphas - c.betas); ++k)
            words.push_back(c.alphas > c.betas ? "alpha" : "beta");
        words.push_back("filler");
        for (int k = 0; k < std::min(c.alphas, c.betas); ++k)
            words.insert(words.end(), {"alpha", "filler", "beta"});
        const size_t at = c.at == At::Start    ? 0
                          : c.at == At::Middle ? words.size() / 2
                                               : words.size();
        if (c.at != At::None) {
            words.insert(words.begin() + int64_t(at), {"filler", "alpha", "beta", "filler"});
            meeting += 3;
        }
        std::string text;
        for (const std::string& w : words) text += w + " ";
        // Several of each, so that their documents spread over the postings' blocks.
        for (int copy = 0; copy < 3; ++copy)
            docs.push_back({"c" + std::to_string(i) + "-" + std::to_string(copy), text});
    }
    Fixture f(docs);
    Search_Result r = f.find("\"alpha beta\"", {.limit = 40});
    EXPECT_EQ(r.total, meeting);
    for (const Hit& h : r.hits) EXPECT_EQ(h.name[0], 's') << h.name;
    search_free(r);
    for (const char* q : {"\"alpha beta\"", "\"alpha beta\" OR gamma"})
        expect_first_hits_of_unlimited(f, q);
}

// Documents of a few words, "alpha" a third of them: its full block's positions pass 2 KiB.
std::vector<std::pair<std::string, std::string>> older_docs(uint32_t seed, int count) {
    static const char* const words[] = {"alpha", "beta", "gamma", "delta", "one", "two"};
    std::mt19937 rng(seed);
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < count; ++i) {
        std::string text;
        const uint32_t len = 150 + rng() % 100;
        for (uint32_t w = 0; w < len; ++w) {
            const uint32_t r = rng() % 12;
            text += (w ? " " : "") + std::string(words[r < 4 ? 0 : r < 6 ? 1 : r % 6]);
        }
        out.push_back({"o" + std::to_string(seed) + "-" + std::to_string(i), text});
    }
    return out;
}

// Adds the documents as kfindex's add-lines does, in one commit.
void add_committed(const std::string& dir,
                   const std::vector<std::pair<std::string, std::string>>& docs) {
    Index* w = index_open_writer(dir);
    ASSERT_TRUE(w);
    for (const auto& [name, text] : docs)
        index_add(*w, name, text, text.size(), 0, 0x20, guess_lang(text));
    ASSERT_TRUE(index_commit(*w));
    index_close(w);
}

// Every query's total and hits (names and exact scores) on the index folder.
std::string answers(const std::string& dir) {
    auto opened = index_open(dir);
    Index* ix = opened.value_or(nullptr);
    EXPECT_TRUE(ix) << opened.error();
    if (!ix) return {};
    std::string out;
    for (const char* q : {"\"alpha beta\"", "\"beta alpha\"", "\"alpha alpha\"", "\"gamma alpha\"",
                          "alpha", "alpha beta", "\"alpha beta\" -\"beta alpha\""}) {
        Search_Result r;
        EXPECT_EQ(search(*ix, q, {.limit = 1000}, &r), "");
        out += std::string(q) + " " + std::to_string(r.total) + "\n";
        for (const Hit& h : r.hits) out += "  " + h.name + " " + std::to_string(h.score) + "\n";
        search_free(r);
    }
    index_close(ix);
    return out;
}

// Whether the index's first segment gives the lengths of alpha's first block's positions.
bool first_block_has_lengths(const std::string& dir) {
    auto opened = index_open(dir);
    Index* ix = opened.value_or(nullptr);
    if (!ix || ix->segs.empty()) return false;
    Term_Info ti;
    Posting_Cursor c;
    const bool found = seg_term(*ix->segs[0], "alpha", &ti);
    if (found) pc_open(c, ti);
    const bool has = found && pc_next(c) && c.block_count == 128 && c.has_lengths;
    index_close(ix);
    return has;
}

// Segments written by earlier builds (folders in test/data, from older_docs(1, 130)): one of
// version 3 from before the documents' lengths, and one of version 4 whose long blocks give
// them. Each answers as the same documents indexed now, alone and with later segments, and
// merged with them into one segment, which is written in version 3 without the lengths.
TEST(Search, SegmentsOfEarlierBuildsAnswerAlike) {
    Temp_Dir now_dir;
    add_committed(now_dir.path, older_docs(1, 130));
    EXPECT_FALSE(first_block_has_lengths(now_dir.path));
    const std::string want = answers(now_dir.path);
    EXPECT_NE(want.find("\"alpha beta\" 1"), std::string::npos) << want;
    for (uint32_t seed = 2; seed <= 7; ++seed) add_committed(now_dir.path, older_docs(seed, 25));
    const std::string want_all = answers(now_dir.path);
    for (auto [folder, lengths] : {std::pair{"older_index", false}, {"v4_index", true}}) {
        SCOPED_TRACE(folder);
        const std::string from =
            KIVO_SOURCE_DIR "/kivofind/content/test/data/" + std::string(folder);
        Temp_Dir old_dir;
        ASSERT_EQ(std::system(("cp " + from + "/MANIFEST " + from + "/seg-00000001.kfs '" +
                               old_dir.path + "'")
                                  .c_str()),
                  0);
        EXPECT_EQ(first_block_has_lengths(old_dir.path), lengths);
        EXPECT_EQ(answers(old_dir.path), want);
        // Later documents in segments of their own, then everything merged into one.
        for (uint32_t seed = 2; seed <= 7; ++seed)
            add_committed(old_dir.path, older_docs(seed, 25));
        EXPECT_EQ(answers(old_dir.path), want_all);
        Index* w = index_open_writer(old_dir.path);
        ASSERT_TRUE(w);
        for (int64_t gen = -1; gen != w->gen;) {
            gen = w->gen;
            index_merge_once(*w);
        }
        ASSERT_EQ(w->segs.size(), 1u);
        EXPECT_EQ(w->segs[0]->version, 3u);
        index_close(w);
        EXPECT_FALSE(first_block_has_lengths(old_dir.path));
        EXPECT_EQ(answers(old_dir.path), want_all);
    }
}

// A quoted query finds an identifier written as one token ("foo bar" finds foo_bar), but not
// when its words fold alike: the parts of one token share a position, so "very very" as parts
// would be found in every text holding "very" once.
TEST(Search, QuotedRepeatedWordsAreNotTakenAsParts) {
    Temp_Dir dir;
    add_committed(dir.path,
                  {{"once", "very good"}, {"twice", "very very good"}, {"id", "foo_bar x"}});
    auto opened = index_open(dir.path);
    Index* ix = opened.value_or(nullptr);
    ASSERT_TRUE(ix) << opened.error();
    for (auto [q, hit] : {std::pair{"\"very very\"", "twice"}, {"\"foo bar\"", "id"}}) {
        Search_Result r;
        ASSERT_EQ(search(*ix, q, {.limit = 10}, &r), "");
        ASSERT_EQ(r.total, 1u) << q;
        EXPECT_EQ(r.hits[0].name, hit);
        search_free(r);
    }
    index_close(ix);
}

TEST(Search, PhraseOfWordsWithAlternativesAsTheirPositions) {
    // Query words with several alternatives (the stem of English documents, the plain form of
    // others, identifier parts that keep the word unstemmed), so that one document may hold
    // two alternatives of one word. The reference works document by document from each
    // alternative's own positions: the first word's positions (repeats kept) followed by one
    // of the second's, or at one of the second's where the words are also tried as parts (the
    // larger count scores). Every total and hit score, both word orders, under the best hits'
    // floor and without it.
    std::mt19937 rng(44);
    std::vector<Doc> docs;
    const char* words[] = {"running", "runs",      "run",       "stones",        "stone",
                           "filler",  "x_running", "stones_up", "running_stones"};
    for (int i = 0; i < 600; ++i) {
        std::string text;
        const int len = 2 + int(rng() % (i % 5 == 0 ? 3000 : 40));
        for (int w = 0; w < len; ++w) {
            const uint32_t r = rng() % 20;
            text += (w ? " " : "") + std::string(r < 11 ? words[r % 9] : "filler");
        }
        docs.push_back({"d" + std::to_string(i), text, 0, i % 3 ? Lang::English : Lang::None});
    }
    Fixture f(docs);
    for (const char* q : {"\"running stones\"", "\"stones running\"", "\"runs stone\""}) {
        SCOPED_TRACE(q);
        Search_Result r = f.find(q, {.limit = 100000});
        const Leaf_Plan* lp = nullptr;
        bool as_parts = false;
        for (const auto& [node, plan] : r.plan->leaves) {
            if (!plan.parts) lp = &plan;
            as_parts |= plan.parts;
        }
        ASSERT_TRUE(lp);
        ASSERT_EQ(lp->words.size(), 2u);
        const float w = lp->weights[0] + lp->weights[1];
        std::map<std::string, float> want; // name -> score
        bool several = false;
        for (const Segment* s : f.ix->segs) {
            std::vector<std::vector<uint32_t>> at[2]; // per word, per document: positions
            for (int word = 0; word < 2; ++word) {
                at[word].assign(s->docs, {});
                for (std::string_view alt : lp->words[size_t(word)]) {
                    Term_Info ti;
                    if (!seg_term(*s, alt, &ti)) continue;
                    Posting_Cursor c;
                    pc_open(c, ti);
                    std::vector<uint32_t> pos;
                    while (pc_next(c)) {
                        pc_positions(c, &pos);
                        several |= !at[word][c.doc].empty();
                        at[word][c.doc].insert(at[word][c.doc].end(), pos.begin(), pos.end());
                    }
                }
            }
            for (uint32_t d = 0; d < s->docs; ++d) {
                uint32_t n = 0, n_parts = 0;
                const std::vector<uint32_t>& second = at[1][d];
                for (uint32_t p : at[0][d]) {
                    n += std::find(second.begin(), second.end(), p + 1) != second.end();
                    n_parts += std::find(second.begin(), second.end(), p) != second.end();
                }
                if (as_parts) n = std::max(n, n_parts);
                Doc_Record rec;
                if (n == 0 || !seg_is_live(*s, d) || !seg_doc(*s, d, &rec)) continue;
                want[std::string(rec.name)] = bm25(w, n, rec.length, r.plan->avg_length);
            }
        }
        EXPECT_TRUE(several); // some document holds two alternatives of a word
        EXPECT_EQ(r.total, int64_t(want.size()));
        for (const Hit& h : r.hits) {
            SCOPED_TRACE(h.name);
            ASSERT_TRUE(want.count(h.name));
            EXPECT_EQ(h.score, want[h.name]);
        }
        search_free(r);
        expect_first_hits_of_unlimited(f, q);
    }
}

TEST(Search, UnionsAsTheDocumentByDocumentWalk) {
    // One word, OR, prefix and NOT-word searches are gathered a window of document numbers at
    // a time, and searches leave out the scores that cannot reach their best hits (ANDs
    // included); the document-by-document walk of the same plan (eval_next, every score exact) is
    // the reference: the same total and the same best hits with the same scores. Documents span
    // several windows, some deleted, words with stems (two alternatives), name hits, and
    // postings ending mid-window.
    std::vector<Doc> docs;
    std::vector<std::string> deleted;
    std::mt19937 rng(7);
    const char* words[] = {"running", "runs", "stone", "stones", "river", "rare", "tree"};
    for (int i = 0; i < 13000; ++i) {
        std::string text = "filler";
        for (int k = 0; k < int(rng() % 12); ++k) {
            const uint32_t r = rng() % 100;
            text += ' ';
            text += r < 40 ? "filler" : r < 97 ? words[r % 6] : "rare";
        }
        if (i > 9000 && i < 9100) text += " tree";
        const std::string name = (i % 17 == 0 ? "stone" : "d") + std::to_string(i);
        docs.push_back({name, text, 0, i % 2 ? Lang::English : Lang::None});
        if (i % 23 == 0) deleted.push_back(name);
    }
    Fixture f(docs, deleted, true);
    for (const char* q : {"stone",
                          "running",
                          "rare",
                          "tree",
                          "stone OR river",
                          "rare OR tree",
                          "running OR stones OR rare",
                          "riv*",
                          "ru*",
                          "tree OR absentword",
                          "stone -river",
                          "(rare OR tree) -stone",
                          "running -rare -tree",
                          "stone -absentword",
                          "ru* -stones",
                          "stone river",
                          "running stones river",
                          "stone \"river rare\"",
                          "(stone OR tree) river",
                          "stone river -rare"})
        for (int limit : {1, 40}) {
            SCOPED_TRACE(std::string(q) + " limit " + std::to_string(limit));
            Search_Result r = f.find(q, {.limit = limit});
            std::vector<std::pair<float, std::string>> walk;
            for (const Segment* s : f.ix->segs) {
                Eval* e = eval_make(*s, *r.plan, r.plan->root);
                for (bool more = eval_next(e, 0); more; more = eval_next(e, e->doc + 1)) {
                    Doc_Record rec;
                    ASSERT_TRUE(seg_doc(*s, e->doc, &rec));
                    walk.emplace_back(e->score, std::string(rec.name));
                }
                eval_free(e);
            }
            ASSERT_EQ(r.total, int64_t(walk.size()));
            std::sort(walk.begin(), walk.end(), [](const auto& a, const auto& b) {
                return a.first != b.first ? a.first > b.first : term_cmp(a.second, b.second) < 0;
            });
            ASSERT_EQ(r.hits.size(), std::min(walk.size(), size_t(limit)));
            for (size_t i = 0; i < r.hits.size(); ++i) {
                EXPECT_EQ(r.hits[i].name, walk[i].second) << i;
                EXPECT_EQ(r.hits[i].score, walk[i].first) << i;
            }
            search_free(r);
        }
}

TEST(Snippets, Windows) {
    std::string tail(300, 'z');
    for (size_t i = 10; i < tail.size(); i += 11) tail[i] = ' ';
    struct Case {
        std::string text, query, want;
    };
    const Case cases[] = {
        {"Disk errors\nwere   found", "error", "Disk [errors] were found"},
        {"error at the start " + tail, "error", "[error] at the start " + tail.substr(0, 140)},
        {tail + " the error was here " + tail, "error", ""},
        {"café et cafe", "café", "[café] et [cafe]"},
    };
    for (const Case& c : cases) {
        Fixture f(docs_of({{"d", c.text}}));
        Search_Result r = f.find(c.query);
        ASSERT_TRUE(r.plan) << c.query;
        Snippet s = make_snippet(c.text, snippet_terms(*r.plan));
        const std::string marked = dump_snippet(s);
        if (c.want.empty()) {
            EXPECT_TRUE(marked.starts_with("\xe2\x80\xa6 ")) << marked;
            EXPECT_TRUE(marked.ends_with(" \xe2\x80\xa6")) << marked;
            EXPECT_NE(marked.find("[error]"), std::string::npos) << marked;
            EXPECT_LE(s.text.size(), 170u);
        } else if (c.want.size() > 100) {
            EXPECT_TRUE(marked.starts_with("[error] at the start")) << marked;
            EXPECT_TRUE(marked.ends_with(" \xe2\x80\xa6")) << marked;
        } else {
            EXPECT_EQ(marked, c.want);
        }
        search_free(r);
    }
}

} // namespace
} // namespace content
