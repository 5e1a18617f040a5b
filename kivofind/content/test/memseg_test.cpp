// The in-memory segment: the dictionary's edge cases (one posting per term and position, the
// first table and its growth, terms of equal hash), the name table, and segments written from it
// over the system's own text, in several batches with a deletion in each, against the terms and
// positions the analyzer sends to a plain map; and documents refused whole when an array or the
// posting pool cannot grow.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivofind/content/cursor.h"
#include "kivofind/content/lang.h"
#include "kivofind/content/memseg.h"
#include "kivofind/content/segment.h"
#include "test/support/scratch.h"

namespace content {
namespace {

using kivo_test::Temp_Dir;

// term -> (document, position) pairs in document order
using Postings = std::map<std::string, std::vector<std::pair<uint32_t, uint32_t>>>;

// What a segment file holds: its terms with postings and positions, and each document's
// name and length.
struct Written {
    Postings terms;
    std::vector<std::pair<std::string, uint32_t>> docs;
};

Written read_back(const std::string& path) {
    Written out;
    auto opened = seg_open(path);
    Segment* s = opened.value_or(nullptr);
    EXPECT_NE(s, nullptr) << "error " << opened.error();
    if (!s) return out;
    for (uint32_t d = 0; d < s->docs; ++d) {
        Doc_Record r;
        EXPECT_TRUE(seg_doc(*s, d, &r));
        out.docs.emplace_back(std::string(r.name), r.length);
    }
    Term_Iter it;
    std::vector<uint32_t> pos;
    for (bool on = ti_seek(*s, it, ""); on; on = ti_next(it)) {
        auto& list = out.terms[it.term];
        Posting_Cursor c;
        pc_open(c, it.info);
        while (pc_next(c)) {
            pc_positions(c, &pos);
            for (uint32_t p : pos) list.emplace_back(c.doc, p);
        }
    }
    seg_close(s);
    return out;
}

Written write_out(Mem_Seg& m, const std::string& path) {
    uint32_t n = 0;
    EXPECT_TRUE(ms_write(m, path, &n));
    ms_clear(m);
    return read_back(path);
}

void add_doc(Mem_Seg& m, const std::string& name, const std::string& text, Lang lang) {
    EXPECT_TRUE(ms_add_text(m, name, text, text.size(), 0, 0, lang));
}

TEST(MemSeg, DictionaryEdges) {
    Temp_Dir dir;
    Mem_Seg m;
    EXPECT_TRUE(ms_begin_doc(m));
    ms_emit(m, "a", 3);
    ms_emit(m, "a", 3); // same term, same position: stored once
    ms_emit(m, "a", 5);
    ms_emit(m, "b", 3);
    EXPECT_EQ(m.slots.size, 4096u);
    EXPECT_TRUE(ms_add(m, "d0", 0, 0, 0, Lang::None));
    Written w = write_out(m, dir.path + "/s1");
    EXPECT_EQ(w.terms["a"], (std::vector<std::pair<uint32_t, uint32_t>>{{0, 3}, {0, 5}}));
    EXPECT_EQ(w.terms["b"], (std::vector<std::pair<uint32_t, uint32_t>>{{0, 3}}));

    // After the clear: numbering starts again; the table grows once 2,048 terms exist.
    EXPECT_TRUE(ms_begin_doc(m));
    EXPECT_EQ(m.current_doc, 0u);
    for (int i = 0; i < 2048; ++i) ms_emit(m, "t" + std::to_string(i), uint32_t(i));
    EXPECT_EQ(m.slots.size, 4096u);
    ms_emit(m, "t2048", 2048);
    EXPECT_EQ(m.slots.size, 8192u);
    for (int i = 0; i <= 2048; ++i) ms_emit(m, "t" + std::to_string(i), uint32_t(i) + 5000);
    EXPECT_EQ(m.terms.size, 2049u);
    EXPECT_TRUE(ms_add(m, "d1", 0, 0, 0, Lang::None));
    w = write_out(m, dir.path + "/s2");
    ASSERT_EQ(w.terms.size(), 2049u);
    for (int i = 0; i <= 2048; ++i)
        EXPECT_EQ(w.terms["t" + std::to_string(i)],
                  (std::vector<std::pair<uint32_t, uint32_t>>{{0, uint32_t(i)},
                                                              {0, uint32_t(i) + 5000}}));

    // Two terms of the same hash and different bytes are both kept.
    std::unordered_map<uint32_t, std::string> seen;
    std::string x, y;
    for (int i = 0; x.empty(); ++i) {
        std::string t = "k" + std::to_string(i);
        auto [at, fresh] = seen.emplace(term_hash(t), t);
        if (!fresh) x = at->second, y = t;
    }
    EXPECT_TRUE(ms_begin_doc(m));
    ms_emit(m, x, 1);
    ms_emit(m, y, 2);
    ms_emit(m, x, 4);
    EXPECT_TRUE(ms_add(m, "d2", 0, 0, 0, Lang::None));
    w = write_out(m, dir.path + "/s3");
    EXPECT_EQ(w.terms[x], (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {0, 4}}));
    EXPECT_EQ(w.terms[y], (std::vector<std::pair<uint32_t, uint32_t>>{{0, 2}}));
    ms_free(m);
}

// A term's pairs are codes of one to five bytes in a chain of slices: steps of documents and of
// positions on each side of every length's limit, in runs of differing length so that codes
// begin at every place before a slice's end, come back as they went in.
TEST(MemSeg, PairCodesOfEveryLength) {
    Temp_Dir dir;
    Mem_Seg m;
    // Position steps around the limits of a same-document code (four times the step, one bit
    // for the kind): one byte below 32, two below 4,096, three below 2^19, four below 2^26.
    const uint32_t pos_steps[] = {1, 31, 32, 4095, 4096, 524287, 524288, 67108863, 67108864};
    // Document steps around the limits of a new-document code (twice the step plus one).
    const uint32_t doc_steps[] = {1, 63, 64, 8191, 8192, 2};
    Postings want;
    uint32_t next_a = 0, k = 0, docs = 0;
    for (int round = 0; round < 4; ++round) {
        for (uint32_t ds : doc_steps) {
            for (; docs < next_a; ++docs) { // documents without the term between
                EXPECT_TRUE(ms_begin_doc(m));
                ms_emit(m, "b", docs % 3);
                want["b"].emplace_back(docs, docs % 3);
                EXPECT_TRUE(ms_add(m, "d" + std::to_string(docs), 0, 0, 0, Lang::None));
            }
            EXPECT_TRUE(ms_begin_doc(m));
            // The first position is written whole: small and large ones in turn.
            uint32_t pos = k % 2 ? 200000 + k : k % 5;
            const uint32_t count = 1 + k % 7;
            for (uint32_t i = 0; i < count; ++i) {
                ms_emit(m, "a", pos);
                want["a"].emplace_back(docs, pos);
                pos += pos_steps[k++ % std::size(pos_steps)];
            }
            EXPECT_TRUE(ms_add(m, "d" + std::to_string(docs), 0, 0, 0, Lang::None));
            ++docs;
            next_a = docs - 1 + ds;
        }
    }
    const Written w = write_out(m, dir.path + "/s");
    ASSERT_EQ(w.docs.size(), docs);
    EXPECT_EQ(w.terms.at("a"), want["a"]);
    EXPECT_EQ(w.terms.at("b"), want["b"]);
    ms_free(m);
}

// The name table: the newest document of a name is found, through the table's growth, for
// names of equal hash, and nothing once that document is deleted or the segment cleared.
// The analyzer's pairs are gathered per document and recorded in batches; a name's terms and
// the next document must still come after them, whatever the batch boundaries.
TEST(MemSeg, GatheredPairsKeepTheirOrder) {
    static const uint32_t counts[] = {1, Mem_Seg::pend_max - 1, Mem_Seg::pend_max,
                                      Mem_Seg::pend_max + 1, 3 * Mem_Seg::pend_max + 5};
    static const char* const words[] = {"a", "b", "c", "d", "e", "f", "g"};
    for (uint32_t n : counts) {
        SCOPED_TRACE("pairs " + std::to_string(n));
        Temp_Dir dir;
        Mem_Seg m;
        Postings want;
        auto add = [&](uint32_t doc, std::string_view term, uint32_t pos) {
            auto& list = want[std::string(term)];
            if (list.empty() || list.back() != std::make_pair(doc, pos))
                list.emplace_back(doc, pos);
        };
        for (uint32_t doc = 0; doc < 2; ++doc) {
            EXPECT_TRUE(ms_begin_doc(m));
            for (uint32_t i = 0; i < n; ++i) {
                Token t;
                t.pos = i / 2 + 1; // two terms a position: a part equal to the main term too
                const char* w = words[(i * 3 + doc) % 7];
                sink_term_at(&m, w, t, i % 2 ? Term_Role::Piece : Term_Role::Main);
                add(doc, w, t.pos);
            }
            // Name terms at position 0, one of them also a word of the text.
            sink_term(&m, "a", Token{}, Term_Role::Main);
            sink_term(&m, "name", Token{}, Term_Role::Main);
            add(doc, "a", 0);
            add(doc, "name", 0);
            EXPECT_TRUE(ms_add(m, "d" + std::to_string(doc), 0, 0, 0, Lang::None));
        }
        const Written got = write_out(m, dir.path + "/seg");
        EXPECT_EQ(got.terms, want);
        ASSERT_EQ(got.docs.size(), 2u);
        EXPECT_EQ(got.docs[1].second, (n - 1) / 2 + 2);
        ms_free(m);
    }
}

// A term whose number is not known yet is looked up a few terms later, its hint marked in the
// meantime. The hints here stand for stem cache entries: given to another word while the
// look-up waits, copied to another entry (as a token's own entry copies its word's), used
// while the look-up waits, after it, and long after it, amid terms too long to wait and
// terms without a hint, across batches and documents. Every term must keep its own pairs.
TEST(MemSeg, TermsWaitingForTheirNumberKeepTheirPairs) {
    struct Case {
        const char* what;
        uint32_t entries, words, steps, reuse, copy, long_terms; // reuse... in percent
    };
    static const Case cases[] = {
        {"few entries, given to other words often", 3, 60, 3000, 30, 10, 0},
        {"many entries, copies kept long", 200, 500, 6000, 2, 5, 0},
        {"long terms and unhinted ones among them", 8, 80, 3000, 15, 5, 10},
        {"every word new", 4, 100000, 2500, 100, 0, 0},
        {"copies used again after many look-ups", 2000, 100000, 8000, 60, 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Temp_Dir dir;
        Mem_Seg m;
        Postings want;
        auto add = [&](uint32_t doc, const std::string& term, uint32_t pos) {
            auto& list = want[term];
            if (list.empty() || list.back() != std::make_pair(doc, pos))
                list.emplace_back(doc, pos);
        };
        std::vector<uint32_t> hint(c.entries, 0);
        std::vector<std::string> held(c.entries);
        uint32_t r = 12345;
        auto next = [&] { return r = r * 1103515245u + 12345u, r >> 8; };
        auto word = [&](uint32_t i) { return "w" + std::to_string(i % c.words); };
        for (uint32_t e = 0; e < c.entries; ++e) held[e] = word(next());
        for (uint32_t doc = 0; doc < 3; ++doc) {
            EXPECT_TRUE(ms_begin_doc(m));
            for (uint32_t i = 0; i < c.steps; ++i) {
                Token t;
                t.pos = i;
                const uint32_t e = next() % c.entries;
                const uint32_t act = next() % 100;
                std::string term;
                uint32_t* h = nullptr;
                if (act < c.long_terms) {
                    term = std::string(Mem_Seg::look_term_bytes + 1 + next() % 3, 'x');
                    if (act % 2) term = word(next()); // no hint
                } else {
                    if (act < c.long_terms + c.reuse) {
                        held[e] = word(next());
                        hint[e] = 0;
                    } else if (act < c.long_terms + c.reuse + c.copy) {
                        const uint32_t to = next() % c.entries;
                        held[to] = held[e];
                        hint[to] = hint[e];
                    }
                    term = held[e];
                    h = &hint[e];
                }
                m.analyzer.term_hint = h;
                sink_term_at(&m, term, t, Term_Role::Main);
                m.analyzer.term_hint = nullptr;
                add(doc, term, t.pos);
            }
            sink_term(&m, held[0], Token{}, Term_Role::Main); // a name's term, at 0
            add(doc, held[0], 0);
            EXPECT_TRUE(ms_add(m, "d" + std::to_string(doc), 0, 0, 0, Lang::None));
        }
        const Written got = write_out(m, dir.path + "/seg");
        EXPECT_EQ(got.terms, want);
        ms_free(m);
    }
}

// A commit sorts its terms a key byte at a time and then ties by their text: the written order
// must be the byte order for terms sharing 8 bytes, differing only in a late byte or in length,
// holding zero or high bytes, or all alike in a byte.
TEST(MemSeg, CommitWritesTermsInByteOrder) {
    std::vector<std::vector<std::string>> cases = {
        {"b", "a", "ab", "abcdefghz", "abcdefgh", "\xff", "a\x01", "abcdefgha", "zz", "a\x00b",
         std::string("a\0", 2), "abcdefgg", "abcdefghij\xc3\xa9", "abcdefghij\x7f", "\x80"},
        {"same1", "same2", "same3", "same0"}, // one byte alone differs
        {"x"},
    };
    // Words of every first letter, as a segment's are, in an order of their own.
    std::vector<std::string> many;
    for (uint32_t i = 0; i < 5000; ++i) {
        const uint32_t h = i * 2654435761u;
        std::string w(1 + h % 13, 'a');
        for (size_t k = 0; k < w.size(); ++k) w[k] = char('a' + (h >> (k % 29)) % 26);
        many.push_back(w + std::to_string(i % 7));
    }
    cases.push_back(many);
    for (const auto& terms : cases) {
        SCOPED_TRACE(terms.size());
        Temp_Dir dir;
        Mem_Seg m;
        EXPECT_TRUE(ms_begin_doc(m));
        for (size_t i = 0; i < terms.size(); ++i) ms_emit(m, terms[i], uint32_t(i));
        EXPECT_TRUE(ms_add(m, "d", 0, 0, 0, Lang::None));
        uint32_t n = 0;
        ASSERT_TRUE(ms_write(m, dir.path + "/seg", &n));
        std::vector<std::string> want = terms;
        std::sort(want.begin(), want.end(),
                  [](const std::string& x, const std::string& y) { return term_cmp(x, y) < 0; });
        want.erase(std::unique(want.begin(), want.end()), want.end());
        auto opened = seg_open(dir.path + "/seg");
        Segment* s = opened.value_or(nullptr);
        ASSERT_NE(s, nullptr) << opened.error();
        std::vector<std::string> got;
        Term_Iter it;
        for (bool on = ti_seek(*s, it, ""); on; on = ti_next(it)) got.emplace_back(it.term);
        seg_close(s);
        EXPECT_EQ(got, want);
        ms_free(m);
    }
}

// A commit whose segment did not make it into the index (its rename or open failed) keeps the
// documents, and more are added before the next one: the terms of both must still be found as
// the same terms, though the write let the dictionary's hash index go.
TEST(MemSeg, DocumentsKeptAfterAWriteAddToTheSameTerms) {
    Temp_Dir dir;
    Mem_Seg m;
    static const char* const texts[] = {"alpha beta gamma", "beta delta", "gamma alpha alpha"};
    Postings want;
    for (uint32_t round = 0; round < 2; ++round) {
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t doc = round * 3 + i;
            EXPECT_TRUE(ms_begin_doc(m));
            std::string_view text = texts[i];
            for (uint32_t pos = 0; !text.empty(); ++pos) {
                const size_t sp = text.find(' ');
                const std::string_view w = text.substr(0, sp);
                ms_emit(m, w, pos);
                want[std::string(w)].emplace_back(doc, pos);
                text = sp == std::string_view::npos ? std::string_view() : text.substr(sp + 1);
            }
            EXPECT_TRUE(ms_add(m, "d" + std::to_string(doc), 0, 0, 0, Lang::None));
        }
        uint32_t n = 0;
        ASSERT_TRUE(ms_write(m, dir.path + "/seg" + std::to_string(round), &n));
        EXPECT_EQ(n, 3 * (round + 1));
        EXPECT_EQ(m.terms.size, 4u); // no term made twice
    }
    EXPECT_EQ(read_back(dir.path + "/seg1").terms, want);
    ms_free(m);
}

TEST(MemSeg, NamesFindTheirNewestDocument) {
    Temp_Dir dir;
    Mem_Seg m;
    auto add = [&](const std::string& name) {
        EXPECT_TRUE(ms_begin_doc(m));
        EXPECT_TRUE(ms_add(m, name, 0, 0, 0, Lang::None));
        return int64_t(m.docs.size - 1);
    };
    std::string x, y; // two names of one hash
    std::unordered_map<uint32_t, std::string> seen;
    for (int i = 0; x.empty(); ++i) {
        std::string t = "run/" + std::to_string(i);
        auto [at, fresh] = seen.emplace(term_hash(t), t);
        if (!fresh) x = at->second, y = t;
    }
    std::unordered_map<std::string, int64_t> want;
    for (int i = 0; i < 3000; ++i) { // past the first table's 512 names several times
        const std::string n = "doc/" + std::to_string(i % 2000);
        if (want.count(n)) ms_delete_doc(m, uint32_t(want[n])); // as an add replaces
        want[n] = add(n);
    }
    want[x] = add(x);
    want[y] = add(y);
    for (const auto& [name, d] : want) EXPECT_EQ(ms_find_name(m, name), d) << name;
    EXPECT_EQ(m.live_docs, 2002);
    EXPECT_EQ(ms_find_name(m, "doc/2000"), -1);
    EXPECT_EQ(ms_find_name(m, "doc/1"), want["doc/1"]);

    ms_delete_doc(m, uint32_t(want[x]));
    EXPECT_EQ(ms_find_name(m, x), -1);
    EXPECT_EQ(ms_find_name(m, y), want[y]);
    // The names go out with their documents, the deleted ones left out.
    uint32_t n = 0;
    ASSERT_TRUE(ms_write(m, dir.path + "/s", &n));
    EXPECT_EQ(n, 2001u);
    ms_clear(m);
    Written w = read_back(dir.path + "/s");
    ASSERT_EQ(w.docs.size(), 2001u);
    EXPECT_EQ(w.docs[0].first, "doc/1000"); // the first 1,000 were replaced
    EXPECT_EQ(w.docs.back().first, y);

    EXPECT_EQ(ms_find_name(m, y), -1);
    EXPECT_EQ(add("doc/7"), 0);
    EXPECT_EQ(ms_find_name(m, "doc/7"), 0);
    ms_free(m);
}

// An array's growth past what can be mapped is refused, and the array stays as it was.
TEST(MemSeg, PageArrayRefusesWhatCannotBeMapped) {
    struct Case {
        const char* what;
        size_t elements;
        size_t max_bytes;
    } cases[] = {
        {"past the address space", size_t(1) << 46, SIZE_MAX},
        {"past half of size_t", SIZE_MAX / 2, SIZE_MAX},
        {"past its own limit", 2048, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page_Array<uint32_t> a;
        a.max_bytes = c.max_bytes;
        ASSERT_TRUE(a.push_back(7));
        const size_t cap = a.cap;
        EXPECT_FALSE(a.grow(c.elements));
        EXPECT_FALSE(a.assign_zero(c.elements));
        EXPECT_EQ(a.size, 0u); // assign_zero lets the old elements go first
        ASSERT_TRUE(a.push_back(8));
        EXPECT_EQ(a[0], 8u);
        EXPECT_LE(a.cap, cap);
    }
}

// Whichever array or the posting pool cannot grow, the document being added is refused whole
// (Seg_No_Memory) and never found, the ones before it are written as they were, and the
// segment goes on refusing, never half-storing, the next ones.
TEST(MemSeg, NoRoomRefusesTheDocumentWhole) {
    struct Case {
        const char* what;
        void (*limit)(Mem_Seg&);
        uint32_t per_doc; // distinct terms a document
        bool analyzed;    // ms_add_text, whose pairs are gathered first, or ms_emit one by one
    } cases[] = {
        {"term entries", [](Mem_Seg& m) { m.terms.max_bytes = 64 << 10; }, 100, false},
        {"term entries, analysed", [](Mem_Seg& m) { m.terms.max_bytes = 64 << 10; }, 100, true},
        {"term texts", [](Mem_Seg& m) { m.pool.max_bytes = 16 << 10; }, 100, false},
        {"hash table", [](Mem_Seg& m) { m.slots.max_bytes = 16 << 10; }, 100, false},
        // A term's first slice is 16 bytes: a block of 2 MiB holds some 130,000.
        {"posting pool", [](Mem_Seg& m) { m.max_pool_blocks = 1; }, 4000, false},
        {"posting pool, analysed", [](Mem_Seg& m) { m.max_pool_blocks = 1; }, 4000, true},
        {"document records", [](Mem_Seg& m) { m.docs.max_bytes = 4096; }, 2, false},
        {"names", [](Mem_Seg& m) { m.name_pool.max_bytes = 4096; }, 2, false},
        // 1,024 slots at first: growing them is asked for at 512 names.
        {"name table", [](Mem_Seg& m) { m.name_slots.max_bytes = 8 << 10; }, 2, false},
    };
    // Distinct words of letters only, so that the analyzer keeps each a term of its own.
    auto word = [](uint32_t n) {
        std::string w = "w";
        for (; n; n /= 10) w += char('a' + n % 10);
        return w + "q";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Temp_Dir dir;
        Mem_Seg m;
        c.limit(m);
        Postings want;
        std::vector<std::string> kept, refused;
        const uint32_t per_doc = c.per_doc;
        for (uint32_t d = 0; d < 1000 && refused.size() < 3; ++d) {
            const std::string name = "document-" + std::to_string(d) + std::string(24, 'n');
            base::Result<void, Seg_Error> added;
            if (c.analyzed) {
                std::string text;
                for (uint32_t k = 0; k < per_doc; ++k) text += word(d * per_doc + k) + " ";
                added = ms_add_text(m, name, text, 0, 0, 0, Lang::None);
            } else if ((added = ms_begin_doc(m))) {
                for (uint32_t k = 0; k < per_doc; ++k) ms_emit(m, word(d * per_doc + k), k);
                added = ms_add(m, name, 0, 0, 0, Lang::None);
            }
            if (!added) {
                EXPECT_EQ(added.error(), Seg_No_Memory);
                refused.push_back(name);
                continue;
            }
            ASSERT_TRUE(refused.empty()) << name << " added after a refusal";
            if (!c.analyzed)
                for (uint32_t k = 0; k < per_doc; ++k)
                    want[word(d * per_doc + k)].emplace_back(uint32_t(kept.size()), k);
            kept.push_back(name);
        }
        ASSERT_FALSE(refused.empty()) << "no limit reached";
        ASSERT_FALSE(kept.empty());
        for (const std::string& n : refused) EXPECT_EQ(ms_find_name(m, n), -1) << n;
        EXPECT_EQ(ms_find_name(m, kept.back()), int64_t(kept.size() - 1));
        EXPECT_EQ(m.live_docs, int64_t(kept.size()));
        const Written w = write_out(m, dir.path + "/s");
        ASSERT_EQ(w.docs.size(), kept.size());
        for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(w.docs[i].first, kept[i]);
        if (!c.analyzed) { EXPECT_TRUE(w.terms == want); }
        for (const auto& [term, pairs] : w.terms)
            for (const auto& [doc, pos] : pairs) ASSERT_LT(doc, kept.size()) << term;
        ms_free(m);
    }
}

// Text files of this machine, up to about `budget` bytes.
std::vector<std::pair<std::string, std::string>> system_texts(size_t budget) {
    std::vector<std::string> paths;
    // Prose, and program text full of identifiers with parts.
    for (const char* d : {"/usr/share/common-licenses", "/usr/lib/python3.11"}) {
        DIR* dp = opendir(d);
        if (!dp) continue;
        while (dirent* e = readdir(dp))
            if (e->d_type == DT_REG) paths.push_back(std::string(d) + "/" + e->d_name);
        closedir(dp);
    }
    std::sort(paths.begin(), paths.end());
    std::vector<std::pair<std::string, std::string>> out;
    size_t total = 0;
    // Licences first, then as many program files as fit.
    std::stable_partition(paths.begin(), paths.end(),
                          [](const std::string& p) { return p.find("licenses") != p.npos; });
    for (const std::string& p : paths) {
        std::ifstream f(p, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(f)), {});
        if (text.empty() || text.find('\0') != std::string::npos) continue; // binary
        total += text.size();
        out.emplace_back(p, std::move(text));
        if (total >= budget) break;
    }
    return out;
}

// The segment's terms and positions are exactly those the analyzer sends, batch after batch
// (a word's term number, kept with its cached stem, must not outlive the batch), with one
// document of each batch deleted before the write.
TEST(MemSeg, WrittenTermsEqualTheAnalyzersOverSystemText) {
    const auto texts = system_texts(3000000);
    if (texts.size() < 8) GTEST_SKIP() << "too few text files";
    Temp_Dir dir;
    Mem_Seg m;
    Analyzer ref;
    const size_t batch = (texts.size() + 3) / 4;
    for (size_t from = 0, b = 0; from < texts.size(); from += batch, ++b) {
        SCOPED_TRACE("batch " + std::to_string(b));
        const size_t to = std::min(texts.size(), from + batch);
        const size_t deleted = from + (to - from) / 2;
        Postings want;
        std::vector<std::pair<std::string, uint32_t>> want_docs;
        struct Ref {
            Postings* out;
            uint32_t doc;
            uint32_t length;
        };
        for (size_t i = from; i < to; ++i) {
            // Texts with and without a language share the stem cache.
            const Lang lang = i % 3 ? Lang::English : Lang::None;
            add_doc(m, texts[i].first, texts[i].second, lang);
            if (i == deleted) continue;
            Ref r{&want, uint32_t(want_docs.size()), 0};
            analyze(
                ref, texts[i].second, lang,
                [](void* u, std::string_view term, const Token& t, Term_Role role) {
                    auto& r = *static_cast<Ref*>(u);
                    auto& list = (*r.out)[std::string(term)];
                    if (list.empty() || list.back() != std::make_pair(r.doc, t.pos))
                        list.emplace_back(r.doc, t.pos);
                    if (role == Term_Role::Main) r.length = std::max(r.length, t.pos + 1);
                },
                &r);
            Name_Sink ns;
            ns.user = &r;
            ns.inner = [](void* u, std::string_view term, const Token&, Term_Role) {
                auto& r = *static_cast<Ref*>(u);
                auto& list = (*r.out)[std::string(term)];
                if (list.empty() || list.back() != std::make_pair(r.doc, 0u))
                    list.emplace_back(r.doc, 0u);
            };
            analyze_name(ref, texts[i].first, ns);
            want_docs.emplace_back(texts[i].first, r.length);
        }
        ms_delete_doc(m, uint32_t(deleted - from));
        // Terms that only the deleted document had are not written: the sizes must agree.
        const Written got = write_out(m, dir.path + "/seg" + std::to_string(b));
        EXPECT_EQ(got.docs, want_docs);
        ASSERT_EQ(got.terms.size(), want.size());
        for (const auto& [term, list] : want) {
            auto it = got.terms.find(term);
            ASSERT_NE(it, got.terms.end()) << term;
            ASSERT_EQ(it->second, list) << term;
        }
    }
    ms_free(m);
    analyzer_free(ref);
}

} // namespace
} // namespace content
