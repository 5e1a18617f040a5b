// Captured output and its full-text index: records written and read back (tiny, cut at a
// character, replaced by a later record of the run), damaged and half-written segments, the
// segment names, rolling over, forgetting by rewrite, the size cap, the index mark, and the
// full-text search over output that real programs printed.
#include "history/outindex.h"
#include "history/output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "test/support/run.h"
#include "test/support/scratch.h"

namespace {

namespace fs = std::filesystem;

using kivo_test::Temp_Dir;

std::string read_back(history::Out_Store& st, uint64_t id) {
    std::string text;
    return history::output_read(st, id, text) ? text : "<none>";
}

uint64_t inode(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0 ? uint64_t(s.st_ino) : 0;
}

void append_raw(const std::string& path, std::string_view bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
}

TEST(Output, RecordsReadBack) {
    Temp_Dir d;
    history::Out_Store st;
    ASSERT_TRUE(history::output_open(st, d.path));
    std::string big(131073, 'x');
    big[1] = char(0x80);
    big[131072] = 'z';
    std::string listing = kivo_test::command_output("ls -la /usr/bin");
    struct Case {
        uint64_t id;
        std::string text, stored;
    } cases[] = {
        {1, "a", "a"},         {3, "twelve bytes", "twelve bytes"},        {5, big, big.substr(2)},
        {7, listing, listing}, {9, std::string(131073, '\x80'), "<none>"}, // no character starts in
                                                                           // the kept part
    };
    for (const Case& c : cases) {
        bool stored = history::output_append(st, c.id, c.text);
        EXPECT_EQ(stored, c.stored != "<none>") << c.id;
    }
    EXPECT_FALSE(history::output_append(st, 11, ""));
    for (const Case& c : cases) EXPECT_EQ(read_back(st, c.id), c.stored) << c.id;
    EXPECT_EQ(read_back(st, 5).size(), 131071u);
    // A later record of a run wins.
    ASSERT_TRUE(history::output_append(st, 1, "second"));
    EXPECT_EQ(read_back(st, 1), "second");
    EXPECT_EQ(read_back(st, 99), "<none>");
    // The files are private.
    struct stat s;
    ASSERT_EQ(stat(history::out_segment_path(st, 1).c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    history::output_close(st);
}

TEST(Output, DamageAndHalfWrittenRecords) {
    Temp_Dir d;
    history::Out_Store st;
    ASSERT_TRUE(history::output_open(st, d.path));
    std::string a, b, c, bad;
    history::out_encode(a, 11, "first output");
    history::out_encode(b, 12, "second output");
    history::out_encode(c, 13, "third output");
    history::out_encode(bad, 14, "flipped");
    bad.back() ^= 1;
    std::string seg1 = history::out_segment_path(st, 1);
    append_raw(seg1, a + "garbage\xa5" + bad + b + c.substr(0, 20));
    history::output_refresh(st);
    EXPECT_EQ(read_back(st, 11), "first output");
    EXPECT_EQ(read_back(st, 12), "second output");
    EXPECT_EQ(read_back(st, 14), "<none>");
    EXPECT_EQ(read_back(st, 13), "<none>"); // still being written
    append_raw(seg1, c.substr(20));
    EXPECT_EQ(read_back(st, 13), "third output");

    // A cut record at the end of an older segment is skipped; the next segment is read.
    std::string e;
    history::out_encode(e, 15, "in segment two");
    append_raw(seg1, a.substr(0, 30));
    append_raw(history::out_segment_path(st, 2), e);
    EXPECT_EQ(read_back(st, 15), "in segment two");
    EXPECT_EQ(read_back(st, 11), "first output");
    history::output_close(st);
}

TEST(Output, SegmentNamesAndRolling) {
    Temp_Dir d;
    fs::create_directories(d.path + "/history-output");
    for (const char* n : {"out-0.dat", "out-3.dat", "out-x.dat", "out-.dat", "out-2147483648.dat"})
        append_raw(d.path + "/history-output/" + n, "");
    history::Out_Store st;
    ASSERT_TRUE(history::output_open(st, d.path));
    EXPECT_EQ(history::out_segments(st), std::vector<uint32_t>{3});
    st.segment_limit = 1;
    std::string text(200, 'q');
    for (uint64_t id = 1; id <= 5; id += 2)
        ASSERT_TRUE(history::output_append(st, id, text + char('0' + id)));
    // Every record fills a segment, so the next one starts another.
    EXPECT_EQ(history::out_segments(st), (std::vector<uint32_t>{3, 4, 5}));
    EXPECT_EQ(read_back(st, 3), text + "3");
    EXPECT_EQ(st.locations[5].segment, 5);
    history::output_close(st);
}

TEST(Output, ForgettingRewritesOnlyTheSegmentsHoldingTheRuns) {
    Temp_Dir d;
    history::Out_Store st;
    ASSERT_TRUE(history::output_open(st, d.path));
    st.segment_limit = 1;
    for (uint64_t id = 1; id <= 6; id++)
        ASSERT_TRUE(history::output_append(st, id, "output of run " + std::to_string(id)));
    ASSERT_EQ(history::out_segments(st).size(), 6u);
    ASSERT_TRUE(history::output_append(st, 22, "also in six")); // joins segment 7
    history::Out_Mark mark;
    mark.deleted = 0;
    for (uint32_t s = 1; s <= 7; s++) mark.segments[s] = 40;
    ASSERT_TRUE(history::output_mark_write(st, mark));
    std::vector<uint64_t> before;
    for (uint32_t s = 1; s <= 7; s++) before.push_back(inode(history::out_segment_path(st, s)));
    // A rewrite of segment 2 that died half-way left its temporary file behind.
    append_raw(history::out_segment_path(st, 2) + ".tmp", "half a segment");

    history::output_forget_ids(st, {2, 5, 77});
    EXPECT_EQ(read_back(st, 2), "<none>");
    EXPECT_EQ(read_back(st, 5), "<none>");
    EXPECT_EQ(read_back(st, 4), "output of run 4");
    for (uint32_t s = 1; s <= 7; s++)
        EXPECT_EQ(inode(history::out_segment_path(st, s)) != before[s - 1], s == 2 || s == 5) << s;
    std::string ids = base::read_file(st.folder + "/deleted.ids", 1000).value_or("");
    ASSERT_EQ(ids.size(), 16u);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[8], 5);
    history::Out_Mark after = history::output_mark_read(st);
    EXPECT_EQ(after.segments[2], 0u);
    EXPECT_EQ(after.segments[5], 0u);
    EXPECT_EQ(after.segments[3], 40u);
    for (const auto& e : fs::directory_iterator(st.folder))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    history::output_close(st);
}

TEST(Output, CapDeletesTheOldestSegments) {
    Temp_Dir d;
    history::Out_Store st;
    ASSERT_TRUE(history::output_open(st, d.path));
    ASSERT_TRUE(history::output_append(st, 41, "oldest"));
    // 14 segments of 8 MiB (sparse) under a cap of 100 MB: 1 and 2 go.
    for (uint32_t s = 1; s <= 14; s++) {
        append_raw(history::out_segment_path(st, s), "");
        ASSERT_EQ(truncate(history::out_segment_path(st, s).c_str(), 8388608), 0);
    }
    history::output_enforce_cap(st, 100 * 1048576LL);
    std::vector<uint32_t> want;
    for (uint32_t s = 3; s <= 14; s++) want.push_back(s);
    EXPECT_EQ(history::out_segments(st), want);
    std::string ids = base::read_file(st.folder + "/deleted.ids", 1000).value_or("");
    ASSERT_EQ(ids.size(), 8u);
    EXPECT_EQ(ids[0], 41);
    // Never the current segment, even over the cap.
    history::output_enforce_cap(st, 1);
    EXPECT_EQ(history::out_segments(st), std::vector<uint32_t>{14});
    history::output_close(st);
}

TEST(Output, IndexMarkIsCheckedWhole) {
    Temp_Dir d;
    history::Out_Store st;
    ASSERT_TRUE(history::output_open(st, d.path));
    history::Out_Mark m;
    m.deleted = 24;
    m.segments = {{1, 100}, {9, 7}};
    ASSERT_TRUE(history::output_mark_write(st, m));
    history::Out_Mark back = history::output_mark_read(st);
    EXPECT_EQ(back.deleted, 24u);
    EXPECT_EQ(back.segments, m.segments);
    std::string bytes = base::read_file(st.folder + "/index.mark", 1000).value_or("");
    ASSERT_EQ(bytes.size(), 24u + 32u);
    EXPECT_EQ(bytes.substr(0, 4), "MRK2");
    for (std::string broken : {bytes.substr(0, bytes.size() - 1), bytes + "x", bytes}) {
        if (broken == bytes) broken[30] ^= 1;
        ASSERT_TRUE(history::out_write_replace(st.folder + "/index.mark", broken));
        EXPECT_TRUE(history::output_mark_read(st).segments.empty());
        EXPECT_EQ(history::output_mark_read(st).deleted, 0u);
    }
    history::output_close(st);
}

TEST(OutputIndex, FullTextSearchOfCapturedOutput) {
    Temp_Dir d;
    history::Out_Store st;
    ASSERT_TRUE(history::output_open(st, d.path));
    history::History_Index x;
    auto run = [&](uint64_t id, std::string_view command) {
        history::Decoded_Record r;
        r.kind = history::Record_Kind::Run;
        r.run.id = id;
        r.run.command = command;
        r.run.folder = "/w";
        r.size = 50;
        history::index_apply(x, r);
    };
    std::string licence = base::read_file("/usr/share/common-licenses/GPL-3", 1 << 20).value_or("");
    ASSERT_FALSE(licence.empty());
    std::string listing = kivo_test::command_output("ls -la /etc");
    run(31, "cat /usr/share/common-licenses/GPL-3");
    run(33, "ls -la /etc");
    run(35, "openssl genpkey");
    run(37, "cat notes");
    run(39, "grep heron notes");
    ASSERT_TRUE(history::output_append(st, 37, "a grey heron by the river"));
    ASSERT_TRUE(history::output_append(st, 39, "a grey heron by the river"));
    ASSERT_TRUE(history::output_append(st, 31, licence));
    ASSERT_TRUE(history::output_append(st, 33, listing));
    ASSERT_TRUE(history::output_append(st, 35,
                                       "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0B "
                                       "zebrafish\n-----END PRIVATE KEY-----\n"));
    ASSERT_TRUE(outindex::index_pass(st, &x));
    EXPECT_EQ(outindex::doc_name(31), "run/000000000000001f");

    content::Index* reader = nullptr;
    std::vector<outindex::Out_Hit> hits;
    EXPECT_EQ(outindex::search(reader, st, "warranty", 10, hits), "");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].run_id, 31u);
    ASSERT_FALSE(hits[0].marks.empty());
    auto [from, to] = hits[0].marks[0];
    std::string word = hits[0].snippet.substr(size_t(from), size_t(to - from));
    for (char& c : word) c = char(tolower(c));
    EXPECT_EQ(word, "warranty") << hits[0].snippet;
    EXPECT_EQ(outindex::search(reader, st, "passwd", 10, hits), "");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].run_id, 33u);
    std::vector<history::Result_Row> rows;
    EXPECT_EQ(outindex::search_rows(reader, st, x, "passwd", 10, rows), "");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].command, "ls -la /etc");
    EXPECT_EQ(rows[0].folder, "/w");
    ASSERT_FALSE(rows[0].spans.empty());
    EXPECT_EQ(rows[0].snippet.substr(size_t(rows[0].spans[0].first), 6), "passwd");
    // Of two equal outputs, the one whose command holds the word ranks first.
    EXPECT_EQ(outindex::search(reader, st, "heron", 10, hits), "");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].run_id, 39u);
    // The text form gives the command and leaves the key block out.
    EXPECT_EQ(outindex::search(reader, st, "zebrafish", 10, hits), "");
    ASSERT_EQ(hits.size(), 1u);
    std::string text;
    outindex::hits_text(hits, &x, {}, text);
    EXPECT_EQ(text.find("MIIE"), std::string::npos) << text;
    EXPECT_NE(text.find("0000000000000023\n$ openssl genpkey\n  "), std::string::npos) << text;

    struct Case {
        std::string query, error;
        size_t hits;
    } cases[] = {
        {" \t ", "", 0},
        {"\u3000\u00a0\v", "", 0},
        {"-warranty", "", 0},
        {std::string(4096, 'a'), "", 0},
        {std::string(4097, 'a'), "The search is too long.", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outindex::search(reader, st, c.query, 10, hits), c.error) << c.query.size();
        EXPECT_EQ(hits.size(), c.hits);
    }

    // Forgotten output stops being found after the next pass.
    history::output_forget_ids(st, {31});
    ASSERT_TRUE(outindex::index_pass(st, &x));
    EXPECT_EQ(outindex::search(reader, st, "warranty", 10, hits), "");
    EXPECT_TRUE(hits.empty());
    // A second record of a run replaces its document.
    ASSERT_TRUE(history::output_append(st, 33, "nothing listed"));
    ASSERT_TRUE(outindex::index_pass(st, &x));
    EXPECT_EQ(outindex::search(reader, st, "listed", 10, hits), "");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(outindex::search(reader, st, "passwd", 10, hits), "");
    EXPECT_TRUE(hits.empty());
    // A damaged MANIFEST starts the index afresh; the next pass reads all the output again.
    ASSERT_TRUE(history::out_write_replace(st.index_folder + "/MANIFEST", "damaged"));
    ASSERT_TRUE(outindex::index_pass(st, &x));
    EXPECT_EQ(outindex::search(reader, st, "heron", 10, hits), "");
    EXPECT_EQ(hits.size(), 2u);
    EXPECT_EQ(outindex::search(reader, st, "listed", 10, hits), "");
    EXPECT_EQ(hits.size(), 1u);
    outindex::reader_close(reader);
    history::output_close(st);
}

} // namespace

// The text form's layout: blocks apart by an empty line, the excerpt trimmed of white space (also
// beyond ASCII) at both ends,
// carriage returns before line feeds dropped, an empty excerpt one line of the indent alone.
TEST(OutIndex, HitsTextLayout) {
    history::History_Index x;
    std::vector<outindex::Out_Hit> hits(2);
    hits[0].run_id = 0x1a;
    hits[1].run_id = 0x2b;
    hits[1].snippet = "\u00a0 lead\r\nsecond \u3000\n\n";
    std::string text;
    outindex::hits_text(hits, &x, {}, text);
    EXPECT_EQ(text, "000000000000001a\n  \n\n000000000000002b\n  lead\n  second\n");
}
