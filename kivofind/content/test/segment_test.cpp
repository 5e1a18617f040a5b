// Segment files end to end: the writer's bytes for known inputs, the reader's checks and
// lookups, and cursors over random postings compared with the input and a linear scan.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <utility>

#include "base/bytes.h"
#include "kivofind/content/cursor.h"
#include "kivofind/content/seg_write.h"
#include "kivofind/content/segment.h"

namespace content {
namespace {

struct Temp_Dir {
    std::string path;
    Temp_Dir() {
        char t[] = "/tmp/kfsegXXXXXX";
        path = mkdtemp(t);
    }
    ~Temp_Dir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        DIR* d = opendir(path.c_str());
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
        std::sort(out.begin(), out.end());
        return out;
    }
};

Bytes read_file(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}
void write_file(const std::string& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

struct Doc_In {
    std::string name;
    uint32_t length;
    uint64_t key0 = 0, key1 = 0;
};
struct Posting_In {
    uint32_t doc;
    std::vector<uint32_t> pos;
};
using Terms_In = std::map<std::string, std::vector<Posting_In>>;

bool write_segment(const std::string& path, uint32_t version, const std::vector<Doc_In>& docs,
                   const Terms_In& terms, int64_t budget = 0) {
    Seg_Writer* w = sw_open(path, version);
    if (!w) return false;
    sw_begin_docs(*w);
    for (size_t i = 0; i < docs.size(); ++i)
        sw_doc(*w, docs[i].name, 1000 + i, 2000 + i, docs[i].length, 3, uint8_t(i), docs[i].key0,
               docs[i].key1);
    sw_begin_terms(*w);
    Posting_Encoder pe;
    pe_bind(pe, *w);
    if (budget) pe.budget = budget;
    for (const auto& [term, list] : terms) {
        pe_reset(pe);
        for (const Posting_In& p : list) pe_add(pe, p.doc, p.pos);
        pe_flush_block(pe);
        if (pe.df) sw_term(*w, term, pe);
    }
    bool ok = sw_finish(w);
    pe_free(pe);
    return ok;
}

// The worked example: a term in documents 2 (position 1) and 5 (positions 0, 3) of 10.
std::vector<Doc_In> ten_docs() {
    std::vector<Doc_In> d;
    for (uint32_t i = 0; i < 10; ++i) d.push_back({"d" + std::to_string(i), 1});
    d[2].length = 4;
    d[5].length = 6;
    return d;
}

TEST(SegmentFormat, WorkedBytes) {
    EXPECT_EQ(name_hash("abc"), 0x6f86e146a5fc0950ull);
    Temp_Dir dir;
    const Terms_In terms = {{"t", {{2, {1}}, {5, {0, 3}}}}};
    struct Case {
        uint32_t version;
        Bytes postings, positions;
    };
    const Case cases[] = {
        {3, {0x2A, 0x9D, 0x01}, {}},
        {2,
         {0x02, 0x05, 0x00, 0x00, 0x00, 0x04, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x03, 0x01, 0x02},
         {0x01, 0x00, 0x03}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        std::string path = dir.path + "/seg.kfs";
        ASSERT_TRUE(write_segment(path, c.version, ten_docs(), terms));
        auto opened = seg_open(path);
        Segment* s = opened.value_or(nullptr);
        ASSERT_TRUE(opened) << opened.error();
        Term_Info ti;
        ASSERT_TRUE(seg_term(*s, "t", &ti));
        EXPECT_EQ(ti.df, 2u);
        EXPECT_EQ(Bytes(ti.postings.begin(), ti.postings.end()), c.postings);
        EXPECT_EQ(Bytes(ti.positions.begin(), ti.positions.end()), c.positions);
        // The dictionary entry: prefix 0, suffix "t", df 2, lengths.
        Bytes dict(s->section(Sec_Dict).begin(), s->section(Sec_Dict).end());
        Bytes want = {0, 1, 't', 2, uint8_t(c.postings.size())};
        if (c.version == 2) want.push_back(3);
        EXPECT_EQ(dict, want);
        seg_close(s);
    }
}

TEST(SegmentFormat, EmptySegmentAndNameTableSizes) {
    Temp_Dir dir;
    std::string path = dir.path + "/e.kfs";
    ASSERT_TRUE(write_segment(path, seg_write_version, {}, {}));
    Bytes b = read_file(path);
    ASSERT_EQ(b.size(), 208u);
    EXPECT_TRUE(std::all_of(b.begin(), b.begin() + 16, [](uint8_t x) { return x == 0; }));
    auto opened = seg_open(path);
    Segment* s = opened.value_or(nullptr);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name_slots, 4);
    Term_Iter it;
    EXPECT_FALSE(ti_seek(*s, it, ""));
    seg_close(s);
    struct Case {
        int docs;
        int64_t slots;
    };
    for (Case c : {Case{2, 4}, Case{3, 8}, Case{5, 16}}) {
        std::vector<Doc_In> docs;
        for (int i = 0; i < c.docs; ++i) docs.push_back({"n" + std::to_string(i), 1});
        ASSERT_TRUE(write_segment(path, seg_write_version, docs, {}));
        s = seg_open(path).value_or(nullptr);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->name_slots, c.slots) << c.docs;
        seg_close(s);
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"e.kfs"});
}

TEST(SegmentFormat, OpenRefusals) {
    Temp_Dir dir;
    std::string good = dir.path + "/g.kfs";
    ASSERT_TRUE(write_segment(good, 3, ten_docs(), {{"t", {{2, {1}}, {5, {0, 3}}}}}));
    const Bytes g = read_file(good);
    auto patched = [&](size_t at, uint8_t v) {
        Bytes b = g;
        b[at] = v;
        return b;
    };
    const size_t foot = g.size() - 192;
    struct Case {
        const char* what;
        Bytes bytes;
        int err;
    };
    Bytes bad_len = g;
    base::store_le64(bad_len.data() + foot + 32 + 16 * 5 + 8, 8 * 9); // section 5 short
    Bytes outside = g;
    base::store_le64(outside.data() + foot + 32, foot + 1); // section 0 past the data area
    const Case cases[] = {
        {"empty", {}, Seg_Cannot_Read},
        {"199 bytes", Bytes(199, 0), Seg_Too_Small},
        {"200 zero bytes", Bytes(200, 0), Seg_Bad_Magic},
        {"a newer version", patched(foot + 8, seg_read_version + 1), Seg_Bad_Magic},
        {"second magic", patched(g.size() - 1, 'x'), Seg_Bad_Magic},
        {"section outside", outside, Seg_Bad_Section},
        {"section 5 length", bad_len, Seg_Bad_Tables},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string p = dir.path + "/x.kfs";
        write_file(p, c.bytes);
        auto opened = seg_open(p);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.err);
    }
    auto missing = seg_open(dir.path + "/missing.kfs");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), Seg_Cannot_Read);
    // The CRC is not checked: a flipped byte of the postings or of the CRC itself opens.
    for (Bytes b : {patched(size_t(10), g[10] ^ 1), patched(g.size() - 12, g[g.size() - 12] ^ 1)}) {
        write_file(dir.path + "/x.kfs", b);
        auto flipped = seg_open(dir.path + "/x.kfs");
        ASSERT_TRUE(flipped) << flipped.error();
        seg_close(*flipped);
    }

    // Version 1: eight sections; a garbage ninth pair is never read.
    Bytes v1 = g;
    base::store_le32(v1.data() + foot + 8, 1);
    base::store_le64(v1.data() + foot + 32 + 16 * 8, 0xFFFFFFFFFFFFull);
    // Version 1 postings are varint blocks; this file only checks the table rules.
    write_file(dir.path + "/v1.kfs", v1);
    auto opened = seg_open(dir.path + "/v1.kfs");
    ASSERT_TRUE(opened) << opened.error();
    Segment* s = *opened;
    Doc_Record r;
    ASSERT_TRUE(seg_doc(*s, 0, &r));
    EXPECT_EQ(r.key[0], 0u);
    EXPECT_EQ(s->alias_count, 0u);
    seg_close(s);
}

TEST(SegmentReader, DocumentsNamesDeletionsAndMoves) {
    Temp_Dir dir;
    std::string path = dir.path + "/s.kfs";
    std::vector<Doc_In> docs = {
        {"alpha", 3}, {"beta", 0, 1, 0}, {"gamma", 2}, {"delta", 5}, {"eps", 1, 0, 9}};
    ASSERT_TRUE(write_segment(path, seg_write_version, docs, {}));
    auto opened = seg_open(path);
    Segment* s = opened.value_or(nullptr);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->alias_count, 1u);
    EXPECT_EQ(s->live_alias_count, 1u);
    for (uint32_t d = 0; d < docs.size(); ++d) {
        Doc_Record r;
        ASSERT_TRUE(seg_doc(*s, d, &r));
        EXPECT_EQ(r.name, docs[d].name);
        EXPECT_EQ(r.value, 1000 + d);
        EXPECT_EQ(r.time, 2000 + d);
        EXPECT_EQ(r.length, docs[d].length);
        EXPECT_EQ(r.tag, d);
        EXPECT_EQ(r.key[0], docs[d].key0);
        EXPECT_EQ(r.key[1], docs[d].key1);
        EXPECT_EQ(r.flags, d == 1 ? 3 | doc_flag_alias : 3);
        uint32_t found;
        ASSERT_TRUE(seg_find_name(*s, docs[d].name, &found));
        EXPECT_EQ(found, d);
    }
    uint32_t found;
    EXPECT_FALSE(seg_find_name(*s, "zeta", &found));
    Doc_Record r;
    EXPECT_FALSE(seg_doc(*s, 5, &r));

    seg_delete_doc(*s, 1);
    seg_delete_doc(*s, 1);
    seg_delete_doc(*s, 99);
    EXPECT_EQ(s->live_count, 4u);
    EXPECT_EQ(s->live_alias_count, 0u);
    EXPECT_FALSE(seg_is_live(*s, 1));
    EXPECT_TRUE(seg_is_live(*s, 2));
    EXPECT_TRUE(s->deletions_changed);

    Doc_Move m1{3, "B", 77, 88, true};
    seg_move_docs(*s, &m1, 1);
    Doc_Record before;
    ASSERT_TRUE(seg_doc(*s, 3, &before));
    Doc_Move m2{3, "C", 0, 0, false};
    seg_move_docs(*s, &m2, 1);
    EXPECT_TRUE(seg_find_name(*s, "C", &found));
    EXPECT_EQ(found, 3u);
    EXPECT_FALSE(seg_find_name(*s, "B", &found));
    EXPECT_FALSE(seg_find_name(*s, "delta", &found)) << "moved away from its stored name";
    EXPECT_EQ(before.name, "B") << "an earlier record stays readable";
    ASSERT_TRUE(seg_doc(*s, 3, &r));
    EXPECT_EQ(r.name, "C");
    EXPECT_EQ(r.value, 77u) << "a move without values keeps the earlier ones";
    EXPECT_EQ(r.time, 88u);
    auto list = seg_moves_list(*s);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "C");
    seg_close(s);
}

// A file that someone else can write could be cut short under a mapping (SIGBUS on the next
// read), so only files of this user that nobody else can write are mapped; the rest are read
// into memory, and truncating them afterwards changes nothing for the open segment.
TEST(SegmentReader, FilesOthersCanWriteAreReadNotMapped) {
    Temp_Dir dir;
    const Terms_In terms = {{"t", {{2, {1}}, {5, {0, 3}}}}};
    struct Case {
        const char* what;
        mode_t mode;
        uid_t owner; // 0: this user
        Segment::Storage want;
    };
    const Case cases[] = {
        {"private", 0600, 0, Segment::Mapped},
        {"group can read", 0640, 0, Segment::Mapped},
        {"group can write", 0620, 0, Segment::Heap},
        {"anyone can write", 0666, 0, Segment::Heap},
        {"another user's", 0600, 65534, Segment::Heap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path + "/m.kfs";
        ASSERT_TRUE(write_segment(path, seg_write_version, ten_docs(), terms));
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (c.owner && chown(path.c_str(), c.owner, c.owner) != 0) {
            std::printf("skipping %s: cannot give the file away here\n", c.what);
            continue;
        }
        auto opened = seg_open(path);
        Segment* s = opened.value_or(nullptr);
        ASSERT_TRUE(s) << opened.error();
        EXPECT_EQ(int(s->storage), int(c.want));
        if (s->storage == Segment::Heap) { ASSERT_EQ(truncate(path.c_str(), 0), 0); }
        Term_Info ti;
        ASSERT_TRUE(seg_term(*s, "t", &ti));
        Posting_Cursor pc;
        pc_open(pc, ti);
        ASSERT_TRUE(pc_seek(pc, 5));
        std::vector<uint32_t> pos;
        pc_positions(pc, &pos);
        EXPECT_EQ(pos, (std::vector<uint32_t>{0, 3}));
        Doc_Record r;
        ASSERT_TRUE(seg_doc(*s, 9, &r));
        EXPECT_EQ(r.name, "d9");
        seg_close(s);
        unlink(path.c_str());
    }
}

TEST(SegmentReader, SameHashSlotsAndDictionaryBlocks) {
    Temp_Dir dir;
    std::string path = dir.path + "/s.kfs";
    // Many names so that several share a probe start; 40 terms so there are two blocks whose
    // second starts with a term sharing a prefix with the last of the first.
    std::vector<Doc_In> docs;
    for (int i = 0; i < 300; ++i) docs.push_back({"file-" + std::to_string(i), 1});
    Terms_In terms;
    for (int i = 0; i < 40; ++i) {
        char t[16];
        std::snprintf(t, sizeof t, "term%03d", i);
        terms[t] = {{uint32_t(i), {0}}};
    }
    ASSERT_TRUE(write_segment(path, seg_write_version, docs, terms));
    auto opened = seg_open(path);
    Segment* s = opened.value_or(nullptr);
    ASSERT_TRUE(s);
    for (int i = 0; i < 300; ++i) {
        uint32_t d;
        ASSERT_TRUE(seg_find_name(*s, docs[i].name, &d));
        EXPECT_EQ(d, uint32_t(i));
    }
    EXPECT_EQ(seg_block_count(*s), 2);
    uint64_t doff, poff;
    std::string_view first;
    ASSERT_TRUE(seg_block(*s, 1, &doff, &poff, &first));
    EXPECT_EQ(first, "term032");
    Term_Info ti;
    EXPECT_FALSE(seg_term(*s, "a", &ti)) << "below every term";
    EXPECT_TRUE(seg_term(*s, "term032", &ti)) << "first term of the last block";
    EXPECT_TRUE(seg_term(*s, "term039", &ti));
    EXPECT_FALSE(seg_term(*s, "term0395", &ti));
    Term_Iter it;
    EXPECT_FALSE(ti_seek(*s, it, "zzz"));
    ASSERT_TRUE(ti_seek(*s, it, ""));
    EXPECT_EQ(it.term, "term000");
    ASSERT_TRUE(ti_seek(*s, it, "term0315"));
    EXPECT_EQ(it.term, "term032");
    int count = 1;
    while (ti_next(it)) ++count;
    EXPECT_EQ(count, 8);
    seg_close(s);
}

// Term lookup against the dictionary walked entry by entry, over the words of the system's
// licence texts (long runs sharing prefixes), in versions 2 and 3: every term is found with the
// walk's postings, and keys next to each term (one byte longer, shorter, or one more in the
// last byte) are found exactly when they are terms.
TEST(SegmentReader, TermLookupAgreesWithTheWalk) {
    std::set<std::string> words;
    DIR* d = opendir("/usr/share/common-licenses");
    ASSERT_TRUE(d);
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(std::string("/usr/share/common-licenses/") + e->d_name);
        std::string w;
        for (char c; f.get(c);) {
            if (std::isalnum(uint8_t(c))) w += char(std::tolower(uint8_t(c)));
            else if (!w.empty()) words.insert(std::exchange(w, {}));
        }
    }
    closedir(d);
    ASSERT_GT(words.size(), 2000u);
    for (uint32_t version : {2u, 3u}) {
        SCOPED_TRACE("version " + std::to_string(version));
        Temp_Dir dir;
        const std::string path = dir.path + "/s.kfs";
        Terms_In terms;
        uint32_t n = 0;
        for (const std::string& w : words) terms[w] = {{n++ % 50, {n % 7}}};
        ASSERT_TRUE(write_segment(path, version, std::vector<Doc_In>(50, {"x", 8}), terms));
        auto opened = seg_open(path);
        Segment* s = opened.value_or(nullptr);
        ASSERT_TRUE(s);
        std::map<std::string, Term_Info> walked;
        Term_Iter it;
        for (bool more = ti_seek(*s, it, ""); more; more = ti_next(it)) walked[it.term] = it.info;
        ASSERT_EQ(walked.size(), words.size());
        for (const auto& [term, info] : walked) {
            Term_Info ti;
            ASSERT_TRUE(seg_term(*s, term, &ti)) << term;
            EXPECT_EQ(ti.df, info.df);
            EXPECT_EQ(ti.postings.data(), info.postings.data());
            EXPECT_EQ(ti.postings.size(), info.postings.size());
            EXPECT_EQ(ti.positions.data(), info.positions.data());
            EXPECT_EQ(ti.positions.size(), info.positions.size());
            std::string next = term;
            next.back() = char(next.back() + 1);
            for (const std::string& key : {term + "a", term + "\x01",
                                           term.substr(0, term.size() - 1), next, std::string()}) {
                EXPECT_EQ(seg_term(*s, key, &ti), walked.count(key) == 1) << key;
            }
        }
        seg_close(s);
    }
}

// Random postings for every df from 1 to 300, in versions 2 and 3: cursors give back the
// input, positions included, and seeking gives what a linear scan gives.
TEST(PostingCursor, RandomRoundTripsAndSeeks) {
    Temp_Dir dir;
    std::mt19937 rng(11);
    const uint32_t ndocs = 5000;
    std::vector<Doc_In> docs;
    for (uint32_t i = 0; i < ndocs; ++i)
        docs.push_back({"d" + std::to_string(i), uint32_t(rng() % 4000)});
    Terms_In terms;
    for (int df = 1; df <= 300; ++df) {
        std::vector<uint32_t> picks;
        // Dense runs (0..127 gives gap width 0), spread lists and clustered lists.
        int shape = df % 3;
        if (df == 128 || df == 256) {
            for (int i = 0; i < df; ++i) picks.push_back(uint32_t(i));
        } else {
            while (int(picks.size()) < df) {
                uint32_t d = shape == 0   ? rng() % ndocs
                             : shape == 1 ? rng() % (df * 2)
                                          : rng() % 700;
                if (std::find(picks.begin(), picks.end(), d) == picks.end()) picks.push_back(d);
            }
            std::sort(picks.begin(), picks.end());
        }
        std::vector<Posting_In> list;
        for (uint32_t d : picks) {
            Posting_In p{d, {}};
            uint32_t tf = rng() % 6 == 0 ? 1 + rng() % 40 : 1 + rng() % 3;
            uint32_t pos = rng() % 50;
            for (uint32_t j = 0; j < tf; ++j) {
                p.pos.push_back(pos);
                pos += rng() % 4 == 0 ? 0 : rng() % (rng() % 9 == 0 ? 100000 : 30);
            }
            list.push_back(p);
        }
        char name[16];
        std::snprintf(name, sizeof name, "w%04d", df);
        terms[name] = list;
    }
    for (uint32_t version : {2u, 3u}) {
        SCOPED_TRACE(version);
        std::string path = dir.path + "/r" + std::to_string(version) + ".kfs";
        ASSERT_TRUE(write_segment(path, version, docs, terms));
        auto opened = seg_open(path);
        Segment* s = opened.value_or(nullptr);
        ASSERT_TRUE(s) << opened.error();
        for (const auto& [term, list] : terms) {
            SCOPED_TRACE(term);
            Term_Info ti;
            ASSERT_TRUE(seg_term(*s, term, &ti));
            ASSERT_EQ(ti.df, list.size());
            if (version >= 3) { EXPECT_EQ(ti.positions.empty(), list.size() < 128); }
            Posting_Cursor c;
            pc_open(c, ti);
            std::vector<uint32_t> pos;
            for (size_t i = 0; i < list.size(); ++i) {
                ASSERT_TRUE(pc_next(c)) << i;
                ASSERT_EQ(c.doc, list[i].doc);
                ASSERT_EQ(c.tf, list[i].pos.size());
                // Ask positions for some documents only, some twice.
                if ((i * 7 + list.size()) % 3 != 0) {
                    pc_positions(c, &pos);
                    ASSERT_EQ(pos, list[i].pos) << i;
                    if (i % 5 == 0) {
                        pc_positions(c, &pos);
                        ASSERT_EQ(pos, list[i].pos) << "again " << i;
                    }
                }
            }
            EXPECT_FALSE(pc_next(c));
            EXPECT_TRUE(c.done);
            // Seeks to increasing random targets against a linear scan.
            for (int trial = 0; trial < 4; ++trial) {
                Posting_Cursor sc;
                pc_open(sc, ti);
                uint32_t target = 0;
                size_t at = 0;
                for (;;) {
                    target += rng() % (trial == 0 ? 5 : 200);
                    while (at < list.size() && list[at].doc < target) ++at;
                    bool ok = pc_seek(sc, target);
                    if (at == list.size()) {
                        ASSERT_FALSE(ok);
                        ASSERT_TRUE(sc.done);
                        break;
                    }
                    ASSERT_TRUE(ok) << target;
                    ASSERT_EQ(sc.doc, list[at].doc);
                    if (rng() % 2) {
                        pc_positions(sc, &pos);
                        ASSERT_EQ(pos, list[at].pos);
                    }
                    ASSERT_TRUE(pc_seek(sc, target)) << "same target keeps the cursor";
                    ASSERT_EQ(sc.doc, list[at].doc);
                }
            }
        }
        seg_close(s);
    }
}

// Codes past the encoder's short forms: a frequency of 2^16 and more, position gaps of 65,535
// and more, and Rice quotients of 32 and more (a short document with a long gap), alone in a
// block and in a full block of 128.
TEST(PostingCursor, LongCodesRoundTrip) {
    Temp_Dir dir;
    std::vector<Doc_In> docs;
    for (uint32_t i = 0; i < 200; ++i) docs.push_back({"d" + std::to_string(i), 10});
    docs[3].length = 2000000;
    docs[9].length = 2;
    std::vector<uint32_t> many(70000), far = {0, 65534, 65535 + 65534, 200000, 4000000000u};
    for (uint32_t i = 0; i < many.size(); ++i) many[i] = 3 * i;
    struct Case {
        const char* name;
        std::vector<Posting_In> list;
    };
    std::vector<Case> cases = {
        {"frequency of 70,000", {{3, many}}},
        {"gaps of 65,534 and 65,535 and beyond", {{3, far}}},
        {"long gaps in a short document", {{5, {1, 9, 40000}}, {7, {0, 3000000}}}},
        // A name's word at 0 after the text's at 1: the step back is the largest code of a
        // parameter of 0, whose length once wrapped to 0 and was written as nothing.
        {"one position back in a document of two", {{9, {1, 0}}}},
    };
    Case full{"the same in a full block", {}};
    for (uint32_t d = 0; d < 128; ++d)
        full.list.push_back({d, d == 3   ? many
                                : d == 5 ? far
                                         : std::vector<uint32_t>{d, d + 90000}});
    cases.push_back(full);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path + "/long.kfs";
        ASSERT_TRUE(write_segment(path, seg_write_version, docs, {{"t", c.list}}));
        auto opened = seg_open(path);
        Segment* s = opened.value_or(nullptr);
        ASSERT_TRUE(s) << opened.error();
        Term_Info ti;
        ASSERT_TRUE(seg_term(*s, "t", &ti));
        Posting_Cursor pc;
        pc_open(pc, ti);
        std::vector<uint32_t> pos;
        for (const Posting_In& p : c.list) {
            ASSERT_TRUE(pc_next(pc));
            EXPECT_EQ(pc.doc, p.doc);
            EXPECT_EQ(pc.tf, p.pos.size());
            pc_positions(pc, &pos);
            EXPECT_EQ(pos, p.pos) << p.doc;
        }
        EXPECT_FALSE(pc_next(pc));
        seg_close(s);
    }
}

// The words of real text (the licences, a hundred words to a document) with their positions:
// each document's positions read whole, streamed one by one and stopped anywhere, taken in
// chunks, or not read at all, and every later document's positions still the input's.
TEST(PostingCursor, PositionsOfRealTextReadEveryWay) {
    std::vector<std::string> words;
    DIR* d = opendir("/usr/share/common-licenses");
    ASSERT_TRUE(d);
    std::vector<std::string> files;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') files.push_back(e->d_name);
    closedir(d);
    std::sort(files.begin(), files.end());
    for (const std::string& name : files) {
        std::ifstream f("/usr/share/common-licenses/" + name);
        std::string w;
        for (char c; f.get(c);) {
            if (std::isalnum(uint8_t(c))) w += char(std::tolower(uint8_t(c)));
            else if (!w.empty()) words.push_back(std::exchange(w, {}));
        }
    }
    ASSERT_GT(words.size(), 30000u);
    const uint32_t per_doc = 100;
    std::vector<Doc_In> docs;
    Terms_In terms;
    for (size_t i = 0; i < words.size(); ++i) {
        const uint32_t doc = uint32_t(i / per_doc), pos = uint32_t(i % per_doc);
        if (pos == 0) docs.push_back({"d" + std::to_string(doc), per_doc});
        std::vector<Posting_In>& list = terms[words[i]];
        if (list.empty() || list.back().doc != doc) list.push_back({doc, {}});
        list.back().pos.push_back(pos);
    }
    docs.back().length = uint32_t((words.size() - 1) % per_doc + 1);
    Temp_Dir dir;
    const std::string path = dir.path + "/t.kfs";
    ASSERT_TRUE(write_segment(path, seg_write_version, docs, terms));
    auto opened = seg_open(path);
    Segment* s = opened.value_or(nullptr);
    ASSERT_TRUE(s) << opened.error();
    std::mt19937 rng(5);
    size_t full_block_terms = 0;
    for (const auto& [term, list] : terms) {
        SCOPED_TRACE(term);
        Term_Info ti;
        ASSERT_TRUE(seg_term(*s, term, &ti));
        full_block_terms += list.size() >= 128;
        Posting_Cursor c;
        pc_open(c, ti);
        std::vector<uint32_t> buf;
        for (size_t i = 0; i < list.size(); ++i) {
            ASSERT_TRUE(pc_next(c));
            ASSERT_EQ(c.doc, list[i].doc);
            const std::vector<uint32_t>& want = list[i].pos;
            std::vector<uint32_t> got;
            switch (rng() % 4) {
            case 0: // whole
                got.assign(buf.begin(), buf.begin() + pc_positions_into(c, &buf));
                ASSERT_EQ(got, want) << i;
                break;
            case 1: { // one by one, stopped after a random one
                Pos_Stream st;
                ASSERT_TRUE(pc_pos_stream(c, &st));
                const size_t stop = rng() % want.size();
                for (uint32_t p; got.size() <= stop && ps_take(st, &p, 1) == 1;) got.push_back(p);
                ASSERT_EQ(got,
                          std::vector<uint32_t>(want.begin(), want.begin() + int64_t(stop + 1)));
                ps_finish(c, st);
                if (rng() % 2) { // and the same document whole after all
                    got.assign(buf.begin(), buf.begin() + pc_positions_into(c, &buf));
                    ASSERT_EQ(got, want) << "again " << i;
                }
                break;
            }
            case 2: { // chunks of three
                Pos_Stream st;
                ASSERT_TRUE(pc_pos_stream(c, &st));
                uint32_t chunk[3];
                for (uint32_t n; (n = ps_take(st, chunk, 3)) > 0;)
                    got.insert(got.end(), chunk, chunk + n);
                ASSERT_EQ(got, want) << i;
                ps_finish(c, st);
                break;
            }
            default: break; // not read: a later document's read passes over them
            }
        }
        EXPECT_FALSE(pc_next(c));
    }
    EXPECT_GT(full_block_terms, 20u);
    seg_close(s);
}

// Documents whose positions are read in the ways a search reads them: every one; only a few
// (the reader reaching each across the positions of those before it); streamed and stopped
// after the first position (the rest passed over for the next); through seeks. Each read is
// checked against the input.
void read_like_a_search(const Term_Info& ti, const std::vector<Posting_In>& list) {
    const auto few = [](size_t i) {
        const size_t m = i % 128;
        return m % 16 == 0 || m % 16 == 15 || m == 1 || m == 126 || m == 127;
    };
    for (int way = 0; way < 4; ++way) {
        SCOPED_TRACE("way " + std::to_string(way));
        Posting_Cursor c;
        pc_open(c, ti);
        std::vector<uint32_t> pos;
        for (size_t i = 0; i < list.size(); ++i) {
            if (way == 3) {
                if (i % 128 % 7 != 3 && !few(i)) continue;
                ASSERT_TRUE(pc_seek(c, list[i].doc)) << i;
            } else {
                ASSERT_TRUE(pc_next(c)) << i;
            }
            ASSERT_EQ(c.doc, list[i].doc);
            if (way == 1 && !few(i)) continue;
            if (way == 2 && i % 3 != 2) {
                Pos_Stream st;
                ASSERT_TRUE(pc_pos_stream(c, &st));
                uint32_t first;
                ASSERT_EQ(ps_take(st, &first, 1), 1u);
                ASSERT_EQ(first, list[i].pos[0]) << i;
                ps_finish(c, st);
                continue;
            }
            pc_positions(c, &pos);
            ASSERT_EQ(pos, list[i].pos) << i;
        }
    }
}

// The lists of the fixture test/data/v4_marked_blocks.kfs (an earlier build's version 4 segment,
// whose long full blocks start their positions with their documents' lengths): one term "cN"
// per case, of 1, 128 and more documents, with one occurrence each and with hundreds.
struct Marked_Case {
    const char* name;
    uint32_t df;
    uint32_t (*tf)(std::mt19937&, uint32_t); // of the i-th document of the list
    bool lengths;                            // its first block gives them
};
const Marked_Case k_marked_cases[] = {
    {"one document", 1, [](std::mt19937&, uint32_t) { return 600u; }, false},
    {"one occurrence each", 300, [](std::mt19937&, uint32_t) { return 1u; }, false},
    {"a full block of long documents", 128,
     [](std::mt19937& r, uint32_t) { return uint32_t(20 + r() % 100); }, true},
    {"hundreds in a few documents", 257,
     [](std::mt19937& r, uint32_t i) {
         const uint32_t m = i % 16;
         return uint32_t(m == 0 || m == 15 ? 300 + r() % 300 : 1 + r() % 4);
     },
     true},
    {"one long document in the block", 129,
     [](std::mt19937& r, uint32_t i) { return uint32_t(i == 127 ? 1500 : 1 + r() % 2); }, true},
};
constexpr uint32_t k_marked_docs = 320;

std::vector<Doc_In> marked_docs() {
    std::vector<Doc_In> docs;
    for (uint32_t i = 0; i < k_marked_docs; ++i) docs.push_back({"d" + std::to_string(i), 20000});
    return docs;
}

Terms_In marked_terms() {
    std::mt19937 rng(17);
    Terms_In terms;
    for (size_t n = 0; n < std::size(k_marked_cases); ++n) {
        const Marked_Case& k = k_marked_cases[n];
        std::set<uint32_t> picks;
        while (picks.size() < k.df) picks.insert(uint32_t(rng() % k_marked_docs));
        std::vector<Posting_In> list;
        uint32_t i = 0;
        for (uint32_t d : picks) {
            Posting_In p{d, {}};
            uint32_t pos = rng() % 5;
            for (uint32_t j = k.tf(rng, i++); j > 0; --j) {
                p.pos.push_back(pos);
                pos += 1 + rng() % (rng() % 50 == 0 ? 3000 : 6);
            }
            list.push_back(p);
        }
        terms["c" + std::to_string(n)] = list;
    }
    return terms;
}

// The list of the term "t" of the fixture test/data/v4_marked_positions.kfs (300 documents of
// length 3000): 256 documents of 40 to 99 positions, in two full blocks that give their
// documents' lengths.
std::vector<Posting_In> marked_positions_list() {
    std::mt19937 rng(23);
    std::vector<Posting_In> list;
    for (uint32_t d = 0; d < 256; ++d) {
        Posting_In p{d, {}};
        for (uint32_t j = 0, pos = 0; j < 40 + rng() % 60; ++j) p.pos.push_back(pos += rng() % 9);
        list.push_back(p);
    }
    return list;
}

const std::string k_data = KIVO_SOURCE_DIR "/kivofind/content/test/data";

// Version 4 segments that an earlier build wrote read as their lists, blocks with their
// documents' lengths and blocks without alike; the same lists written now (version 3) carry no
// lengths and read the same.
TEST(PostingCursor, MarkedBlocksOfVersion4Read) {
    const Terms_In terms = marked_terms();
    Temp_Dir dir;
    const std::string now = dir.path + "/now.kfs";
    ASSERT_TRUE(write_segment(now, seg_write_version, marked_docs(), terms));
    for (const std::string& path : {k_data + "/v4_marked_blocks.kfs", now}) {
        auto opened = seg_open(path);
        Segment* s = opened.value_or(nullptr);
        ASSERT_TRUE(s) << opened.error();
        const bool old = s->version == 4;
        EXPECT_TRUE(old || s->version == 3) << s->version;
        for (size_t n = 0; n < std::size(k_marked_cases); ++n) {
            SCOPED_TRACE(std::string(k_marked_cases[n].name) + (old ? " (version 4)" : ""));
            const std::string term = "c" + std::to_string(n);
            Term_Info ti;
            ASSERT_TRUE(seg_term(*s, term, &ti));
            Posting_Cursor c;
            pc_open(c, ti);
            ASSERT_TRUE(pc_next(c));
            EXPECT_EQ(c.has_lengths, k_marked_cases[n].lengths && old);
            read_like_a_search(ti, terms.at(term));
        }
        seg_close(s);
    }
}

// A version 4 list's positions with lengths cut at every byte, and each byte of the first
// table damaged: reads stay within the data (the sanitizers' build checks) and every block
// wholly before the cut still reads as written.
TEST(PostingCursor, MarkedPositionsCutOrDamaged) {
    const std::vector<Posting_In> list = marked_positions_list();
    auto opened = seg_open(k_data + "/v4_marked_positions.kfs");
    Segment* s = opened.value_or(nullptr);
    ASSERT_TRUE(s) << opened.error();
    Term_Info ti;
    ASSERT_TRUE(seg_term(*s, "t", &ti));
    const Bytes whole(ti.positions.begin(), ti.positions.end());
    // The first block's length, from its header (the second starts after it).
    size_t at = 0;
    uint64_t rel, first_len;
    ASSERT_TRUE(get_uvarint(ti.postings, &at, &rel) && get_uvarint(ti.postings, &at, &first_len));
    ASSERT_TRUE(ti.postings[at] & pos_lengths_flag);
    const auto read_all = [&](const Bytes& positions, size_t intact) {
        Term_Info t = ti;
        t.positions = Slice(positions.data(), positions.size());
        Posting_Cursor c;
        pc_open(c, t);
        std::vector<uint32_t> pos;
        for (size_t i = 0; pc_next(c); ++i) {
            if (i % 5 == 4) continue;
            pc_positions(c, &pos);
            if (i < intact) { ASSERT_EQ(pos, list[i].pos) << i; }
        }
    };
    read_all(whole, 256);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const Bytes part(whole.begin(), whole.begin() + int64_t(cut));
        read_all(part, cut >= first_len ? 128 : 0);
    }
    for (size_t i = 0; i < 200; ++i) {
        SCOPED_TRACE("damaged byte " + std::to_string(i));
        for (uint8_t x : {uint8_t(0xFF), uint8_t(0x80), uint8_t(0x01)}) {
            Bytes bad = whole;
            bad[i] ^= x;
            read_all(bad, 0);
        }
    }
    seg_close(s);
}

// A tiny encoder budget spills every term's blocks to side files; the segment is the same
// byte for byte and no side file is left behind.
TEST(SegmentWriter, SpillingGivesTheSameFile) {
    Temp_Dir dir;
    std::mt19937 rng(5);
    std::vector<Doc_In> docs;
    for (uint32_t i = 0; i < 3000; ++i) docs.push_back({"doc" + std::to_string(i), 100});
    Terms_In terms;
    for (int t = 0; t < 9000; ++t) {
        std::vector<Posting_In> list;
        uint32_t d = rng() % 5;
        int n = t % 1000 == 0 ? 2500 : 1 + rng() % 4;
        for (int i = 0; i < n && d < 3000; ++i, d += 1 + rng() % 2)
            list.push_back({d, {uint32_t(rng() % 90)}});
        char name[24];
        std::snprintf(name, sizeof name, "spill-term-%06d", t);
        terms[name] = list;
    }
    for (uint32_t version : {2u, 3u}) {
        std::string a = dir.path + "/a.kfs", b = dir.path + "/b.kfs";
        ASSERT_TRUE(write_segment(a, version, docs, terms));
        ASSERT_TRUE(write_segment(b, version, docs, terms, 1024));
        EXPECT_EQ(read_file(a), read_file(b)) << version;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.kfs", "b.kfs"}));
        struct stat st;
        ASSERT_EQ(stat(a.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST(SegmentWriter, FailuresLeaveNoFiles) {
    Temp_Dir dir;
    // The dictionary spill file cannot be created: a folder holds its name.
    std::string path = dir.path + "/f.kfs";
    ASSERT_EQ(mkdir((path + ".terms").c_str(), 0700), 0);
    Terms_In terms;
    for (int t = 0; t < 40000; ++t)
        terms["t" + std::to_string(100000 + t) + "-suffix-" + std::to_string(t)] = {{0, {0}}};
    EXPECT_FALSE(write_segment(path, seg_write_version, {{"x", 1}}, terms));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"f.kfs.terms"});
    rmdir((path + ".terms").c_str());
    // Versions 2 and 3 are written; any other asked for gives 3.
    for (auto [asked, got] : {std::pair{1u, 3u}, {2u, 2u}, {3u, 3u}, {4u, 3u}, {7u, 3u}}) {
        Seg_Writer* w = sw_open(path, asked);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->version, got) << asked;
        sw_abort(w);
        EXPECT_TRUE(dir.names().empty());
    }
    // A link planted at the name is replaced, never followed.
    ASSERT_EQ(symlink("/tmp/kf-should-not-exist", path.c_str()), 0);
    ASSERT_TRUE(write_segment(path, seg_write_version, {}, {}));
    struct stat st;
    EXPECT_NE(lstat("/tmp/kf-should-not-exist", &st), 0);
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(SegmentWriter, TermSortOrder) {
    std::vector<std::string> t = {"b",        "a",    "",      "ab",        "abcdefghz",
                                  "abcdefgh", "\xff", "a\x01", "abcdefgha", "zz"};
    std::vector<std::string> a = t, b = t;
    std::sort(a.begin(), a.end(),
              [](const std::string& x, const std::string& y) { return term_sort_less(x, y); });
    std::sort(b.begin(), b.end(),
              [](const std::string& x, const std::string& y) { return term_cmp(x, y) < 0; });
    EXPECT_EQ(a, b);
    EXPECT_LT(term_cmp("abc", "abcd"), 0);
    EXPECT_GT(term_cmp("\xff", "a"), 0);
}

} // namespace
} // namespace content
