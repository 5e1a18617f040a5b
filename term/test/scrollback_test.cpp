// Scroll-back encoding, limits, dropping, spilling to the anonymous file, reading back, the
// cache of read-back blocks, clearing, and a million lines within a memory budget.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "term/test/helpers.h"

using namespace term;
using namespace term_test;

static std::vector<Cell> text_cells(std::string_view s, int64_t width, uint32_t fg = 0) {
    std::vector<Cell> cells((size_t)width);
    for (size_t i = 0; i < s.size() && (int64_t)i < width; ++i) {
        cells[i].cp = (unsigned char)s[i];
        cells[i].fg = fg;
    }
    return cells;
}

static std::string encoded(const std::vector<Cell>& cells, bool wrapped) {
    base::Array<uint8_t> out;
    EXPECT_TRUE(sb_encode(cells.data(), (int64_t)cells.size(), wrapped, out));
    std::string text(out.begin(), out.end());
    base::array_free(out);
    return hex(text);
}

static std::string line_text(Scrollback& sb, Terminal& t, int64_t index, int64_t width = 80) {
    std::vector<Cell> row((size_t)width);
    bool wrapped;
    EXPECT_TRUE(sb_line_cells(sb, index, row.data(), width, true, nullptr, &wrapped));
    return dump_cells(t, row.data(), width);
}

TEST(Scrollback, Encoding) {
    std::vector<Cell> spaces = text_cells(std::string(80, ' '), 80);
    EXPECT_EQ(encoded(spaces, false), "");
    std::string kept = "0050";
    for (int i = 0; i < 80; ++i) kept += "20";
    EXPECT_EQ(encoded(spaces, true), kept); // soft-wrapped: the spaces belong to the text
    // ab in palette red, then c in default colours.
    std::vector<Cell> abc = text_cells("abc", 3);
    abc[0].fg = abc[1].fg = color_palette(1);
    EXPECT_EQ(encoded(abc, false), "01"
                                   "818080"
                                   "08"
                                   "02"
                                   "6162"
                                   "00"
                                   "01"
                                   "63");
    // A wide character and its tail are one code point; style fields in order.
    std::vector<Cell> wide(4);
    wide[0] = Cell{0x4E00, 0, color_direct(0x102030), Wide | Bold, 7};
    wide[1] = Cell{0, 0, color_direct(0x102030), Wide_Tail | Bold, 7};
    EXPECT_EQ(encoded(wide, false), "0e"
                                    "b0c0c010"
                                    "01"
                                    "07"
                                    "01"
                                    "809c01");
    // Trailing cells with a background, underline or link are kept.
    std::vector<Cell> tail(3);
    tail[0].cp = 'x';
    tail[2].attrs = Underline;
    EXPECT_EQ(encoded(tail, false), "00"
                                    "02"
                                    "78"
                                    "00"
                                    "04"
                                    "08"
                                    "01"
                                    "00");
}

TEST(Scrollback, DecodeRoundTripAndEdges) {
    auto t = make_term(10, 2);
    uint32_t index;
    ASSERT_TRUE(grapheme_intern(t->graphemes, "e\xcc\x81", 3, &index));
    ASSERT_TRUE(grapheme_intern(t->graphemes, "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 8, &index));
    std::vector<Cell> row(8);
    row[0] = Cell{pool_cell_value(0), color_palette(3), 0, Italic, 0};
    row[1] = Cell{pool_cell_value(1), 0, 0, Wide, 2};
    row[2] = Cell{0, 0, 0, Wide_Tail, 2};
    row[3] = Cell{0x1F600, 0, color_direct(0xABCDEF), Wide, 0};
    row[4] = Cell{0, 0, color_direct(0xABCDEF), Wide_Tail, 0};
    row[5] = Cell{'z', 0, 0, Protected | Strike, 0};
    base::Array<uint8_t> encoded_bytes;
    ASSERT_TRUE(sb_encode(row.data(), 8, false, encoded_bytes));
    std::vector<uint8_t> bytes(encoded_bytes.begin(), encoded_bytes.end());
    base::array_free(encoded_bytes);
    std::vector<Cell> back(8);
    sb_decode(bytes.data(), bytes.size(), back.data(), 8);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(back[(size_t)x], row[(size_t)x]) << x;
    // A wide character does not fit in the last column: it is dropped.
    std::vector<Cell> narrow(4);
    sb_decode(bytes.data(), bytes.size(), narrow.data(), 4);
    EXPECT_EQ(narrow[3], Cell{});
    EXPECT_EQ(narrow[2].attrs & Wide_Tail, Wide_Tail);
    // Cut short or damaged bytes never read outside the line.
    for (size_t n = 0; n < bytes.size(); ++n) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + (ptrdiff_t)n);
        sb_decode(cut.data(), cut.size(), back.data(), 8);
    }
    // Style bits a line can never carry are not taken from damaged bytes.
    const uint8_t junk[] = {0x04, 0xFF, 0xFF, 0x03, 0x01, 0x41};
    sb_decode(junk, sizeof junk, back.data(), 8);
    EXPECT_EQ(back[0].cp, 'A');
    EXPECT_EQ(back[0].attrs & (Wide | Wide_Tail), 0);
}

// Rows of plain text are stored by shortcuts (one style for the whole row, or the row's text
// bytes): every shortcut must give the bytes the general encoder gives.
TEST(Scrollback, PlainShortcutsEncodeAlike) {
    std::mt19937 rng(7);
    static const Cell_Style styles[] = {{},
                                        {color_palette(1), 0, 0, 0},
                                        {0, color_direct(0x102030), 0, 0},
                                        {0, 0, Underline, 0},
                                        {0, 0, Bold, 0},
                                        {0, 0, 0, 3}};
    static const char chars[] = {0, ' ', 'a', 'Z', '~', '!'};
    Scrollback general, by_style, by_text;
    general.max_lines = by_style.max_lines = by_text.max_lines = 1000;
    for (int i = 0; i < 400; ++i) {
        int64_t n = (int64_t)(rng() % 40);
        bool wrapped = rng() % 2;
        Cell_Style st = styles[rng() % 6];
        std::vector<char> text((size_t)n + 1);
        std::vector<Cell> cells((size_t)n + 1);
        for (int64_t x = 0; x < n; ++x) {
            // Trailing blanks are common in real rows: the shortcuts must trim like the rest.
            text[(size_t)x] = x > n - 4 && rng() % 2 ? ' ' : chars[rng() % 6];
            cells[(size_t)x] = Cell{(uint8_t)text[(size_t)x], st.fg, st.bg, st.attrs, st.link};
        }
        sb_push(general, cells.data(), n, wrapped, 40, 0);
        sb_push(by_style, cells.data(), n, wrapped, 40, 0, &st);
        sb_push_text(by_text, text.data(), n, wrapped, 40, 0, st);
    }
    ASSERT_EQ(general.blocks.len, 1);
    const Sb_Block& g = *general.blocks[0];
    for (const Scrollback* other : {&by_style, &by_text}) {
        const Sb_Block& o = *other->blocks[0];
        ASSERT_EQ(o.used, g.used);
        EXPECT_EQ(std::memcmp(o.data, g.data, (size_t)g.used), 0);
        for (int64_t i = 0; i < g.line_count; ++i) EXPECT_EQ(o.lines[i].length, g.lines[i].length);
    }
}

// Rows of mixed styles, wide characters and clusters come back cell for cell.
TEST(Scrollback, RandomRowsRoundTrip) {
    std::mt19937 rng(11);
    static const Cell_Style styles[] = {{},
                                        {color_palette(1), 0, 0, 0},
                                        {0, 0, Bold, 0},
                                        {0, color_direct(0x102030), Underline, 2}};
    static const int32_t chars[] = {'a', ' ', 0, 0xE4, 0x2192, pool_cell_value(3), 'z'};
    for (int i = 0; i < 300; ++i) {
        int64_t n = 1 + (int64_t)(rng() % 60);
        std::vector<Cell> row((size_t)n);
        for (int64_t x = 0; x < n - 1; ++x) {
            const Cell_Style& st = styles[rng() % 4 == 0 ? rng() % 4 : 0];
            Cell c{chars[rng() % 7], st.fg, st.bg, st.attrs, st.link};
            if (rng() % 6 == 0 && x + 2 < n) {
                c.cp = rng() % 2 ? 0x4E00 : pool_cell_value(5); // a wide pair
                c.attrs |= Wide;
                row[(size_t)x] = c;
                c.cp = 0;
                c.attrs = (uint16_t)((c.attrs & ~Wide) | Wide_Tail);
                row[(size_t)++x] = c;
                continue;
            }
            row[(size_t)x] = c;
        }
        row.back() = Cell{'!', 0, 0, 0, 0}; // nothing trailing to trim
        base::Array<uint8_t> bytes;
        ASSERT_TRUE(sb_encode(row.data(), n, rng() % 2, bytes));
        std::vector<Cell> back((size_t)n);
        sb_decode(bytes.data, (size_t)bytes.len, back.data(), n);
        base::array_free(bytes);
        for (int64_t x = 0; x < n; ++x) ASSERT_EQ(back[(size_t)x], row[(size_t)x]) << i << " " << x;
    }
}

TEST(Scrollback, LineLimit) {
    auto t = make_term(10, 2);
    Scrollback sb;
    sb.max_lines = 3;
    for (int i = 0; i < 5; ++i) {
        auto cells = text_cells("line" + std::to_string(i), 10);
        sb_push(sb, cells.data(), 10, false, 10, 0);
        EXPECT_LE(sb_held(sb), 3);
    }
    EXPECT_EQ(sb.first_line, 2);
    EXPECT_EQ(line_text(sb, *t, 0, 10), "line2");
    EXPECT_EQ(line_text(sb, *t, 2, 10), "line4");
    EXPECT_EQ(line_text(sb, *t, 3, 10), "");
    sb_set_limits(sb, 1, 0);
    EXPECT_EQ(sb_held(sb), 1);
    EXPECT_EQ(line_text(sb, *t, 0, 10), "line4");
    Scrollback none;
    none.max_lines = 0;
    for (int i = 0; i < 5; ++i) {
        auto cells = text_cells("x", 10);
        sb_push(none, cells.data(), 10, false, 10, 0);
    }
    EXPECT_EQ(none.next_line, 5);
    EXPECT_EQ(sb_held(none), 0);
    EXPECT_TRUE(none.blocks.empty());
}

TEST(Scrollback, BlockSizesAndLineEntries) {
    Scrollback sb;
    sb.max_lines = 100;
    // 299,996 cells encode to exactly 300,000 bytes: header, three-byte count, the letters.
    std::vector<Cell> big = text_cells(std::string(299996, 'q'), 299996);
    sb_push(sb, big.data(), 299996, false, -1, Mark_Error);
    ASSERT_EQ(sb.blocks.len, 1);
    EXPECT_EQ(sb.blocks[0]->capacity, 300000);
    EXPECT_EQ(sb.bytes_in_memory, 300000);
    auto small = text_cells("hi", 4);
    sb_push(sb, small.data(), 4, true, 70000, 0);
    ASSERT_EQ(sb.blocks.len, 2);
    EXPECT_EQ(sb.blocks[1]->capacity, sb_block_bytes);
    const Sb_Line& l0 = sb.blocks[0]->lines[0];
    EXPECT_EQ(l0.width, 0xFFFF); // 300000 columns recorded as the most a u16 holds
    EXPECT_EQ(l0.mark, Mark_Error);
    const Sb_Line& l1 = sb.blocks[1]->lines[0];
    EXPECT_EQ(l1.width, 65535);
    EXPECT_EQ(l1.wrapped, 1);
}

// A private TMPDIR for the spill tests, so we can see that nothing is left in it.
struct Temp_Dir {
    std::string path;
    std::string old;
    bool had_old = false;
    Temp_Dir() {
        char tmpl[] = "/tmp/term-test-XXXXXX";
        path = mkdtemp(tmpl);
        if (const char* o = getenv("TMPDIR")) had_old = true, old = o;
        setenv("TMPDIR", path.c_str(), 1);
    }
    ~Temp_Dir() {
        if (had_old) setenv("TMPDIR", old.c_str(), 1);
        else unsetenv("TMPDIR");
        rmdir(path.c_str());
    }
    int entries() const {
        DIR* d = opendir(path.c_str());
        int n = 0;
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
        closedir(d);
        return n;
    }
};

// Lines of 82 bytes (header, count, 80 letters): per_block of them fill one block.
static const int64_t per_block = sb_block_bytes / 82;
static void push_numbered(Scrollback& sb, int64_t from, int64_t count) {
    char buf[96];
    Cell cells[80];
    for (int64_t i = from; i < from + count; ++i) {
        std::snprintf(buf, sizeof buf, "%-80lld", (long long)i);
        buf[79] = 'x';
        for (int k = 0; k < 80; ++k) cells[k].cp = (unsigned char)buf[k];
        sb_push(sb, cells, 80, false, 80, 0);
    }
}

static std::string numbered(int64_t i) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%-80lld", (long long)i);
    buf[79] = 'x';
    return std::string(buf, 80);
}

TEST(Scrollback, SpillAndReadBack) {
    Temp_Dir dir;
    auto t = make_term(80, 2);
    Scrollback sb;
    sb.max_lines = 1000000;
    sb.max_bytes = sb_block_bytes;
    push_numbered(sb, 0, per_block);
    EXPECT_EQ(sb.blocks.len, 1);
    EXPECT_EQ(sb.spill_fd, -1);
    push_numbered(sb, per_block, 1); // opens the second block: the first spills
    ASSERT_EQ(sb.blocks.len, 2);
    EXPECT_TRUE(sb.blocks[0]->spilled);
    EXPECT_GE(sb.spill_fd, 0);
    EXPECT_EQ(dir.entries(), 0); // the file has no name
    struct stat st;
    ASSERT_EQ(fstat(sb.spill_fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, sb_stats(sb).bytes_on_disk);
    // Without may_read the block is wanted, not read.
    std::vector<Cell> row(80);
    bool wrapped;
    EXPECT_FALSE(sb_line_cells(sb, 5, row.data(), 80, false, nullptr, &wrapped));
    EXPECT_EQ(sb.wanted.len, 1);
    EXPECT_TRUE(sb_load_wanted(sb));
    EXPECT_TRUE(sb.wanted.empty());
    EXPECT_EQ(sb.loaded.len, 1);
    ASSERT_TRUE(sb_line_cells(sb, 5, row.data(), 80, false, nullptr, &wrapped));
    EXPECT_EQ(dump_cells(*t, row.data(), 80), numbered(5));
    EXPECT_EQ(line_text(sb, *t, per_block - 1), numbered(per_block - 1));
    EXPECT_EQ(line_text(sb, *t, per_block), numbered(per_block));
    // Seventeen distinct spilled blocks: the least recently used leaves the cache.
    push_numbered(sb, per_block + 1, per_block * 17);
    ASSERT_GE(sb.blocks.len, 18);
    for (size_t b = 0; b < 17; ++b) {
        ASSERT_TRUE(sb.blocks[b]->spilled);
        EXPECT_EQ(line_text(sb, *t, (int64_t)b * per_block), numbered((int64_t)b * per_block));
    }
    EXPECT_EQ(sb.loaded.len, sb_cache_blocks);
    for (const Sb_Loaded& l : sb.loaded) EXPECT_NE(l.block, sb.blocks[0]);
    // Dropping lines forgets their blocks and their cache entries.
    sb_set_limits(sb, per_block * 2, sb.max_bytes);
    for (const Sb_Loaded& l : sb.loaded) EXPECT_GE(l.block->first_line, sb.first_line - per_block);
    EXPECT_EQ(line_text(sb, *t, 0), numbered(sb.first_line));
    // Clearing closes the file and keeps the numbering.
    int64_t next = sb.next_line;
    sb_clear(sb);
    EXPECT_EQ(sb.spill_fd, -1);
    EXPECT_EQ(sb.next_line, next);
    EXPECT_EQ(sb_held(sb), 0);
    push_numbered(sb, next, 1);
    EXPECT_EQ(sb.first_line, next);
    EXPECT_EQ(line_text(sb, *t, 0), numbered(next));
    EXPECT_EQ(dir.entries(), 0);
}

// Short lines cost more in their line table (12 bytes each) than in their data: the budget
// counts both, so three million lines of a number each (as `seq` prints them) stay within it.
TEST(Scrollback, ShortLinesWithinBudget) {
    Temp_Dir dir;
    auto t = make_term(80, 2);
    Scrollback sb;
    sb.max_lines = 10000000;
    sb.max_bytes = 4 << 20;
    const int64_t total = 3000000;
    char buf[16];
    Cell cells[16];
    for (int64_t i = 1; i <= total; ++i) {
        int n = std::snprintf(buf, sizeof buf, "%lld", (long long)i);
        for (int k = 0; k < n; ++k) cells[k].cp = (unsigned char)buf[k];
        sb_push(sb, cells, n, false, 80, 0);
    }
    EXPECT_EQ(sb_held(sb), total);
    Sb_Stats st = sb_stats(sb);
    // The block being filled and its table (a block of 9-byte lines holds 29 000 of them)
    // beyond the budget at most.
    EXPECT_LT(st.bytes_in_memory, sb.max_bytes + 2 * sb_block_bytes + (1 << 20))
        << st.bytes_in_memory;
    for (int64_t i = 0; i < total; i += 99991)
        ASSERT_EQ(line_text(sb, *t, i), std::to_string(i + 1)) << i;
}

TEST(Scrollback, SpillFailureKeepsEverything) {
    const char* old = getenv("TMPDIR");
    std::string saved = old ? old : "";
    setenv("TMPDIR", "/nonexistent/term-test", 1);
    auto t = make_term(80, 2);
    Scrollback sb;
    sb.max_lines = 100000;
    sb.max_bytes = 1;
    push_numbered(sb, 0, per_block * 3);
    if (old) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
    EXPECT_TRUE(sb.spill_failed);
    EXPECT_EQ(sb.spill_fd, -1);
    for (int64_t i = 0; i < per_block * 3; i += 1001) EXPECT_EQ(line_text(sb, *t, i), numbered(i));
}

TEST(Scrollback, EraseOfSavedLinesThroughTheTerminal) {
    Temp_Dir dir;
    auto t = make_term(80, 2, 100000);
    sb_set_limits(t->scrollback, 100000, sb_block_bytes);
    for (int i = 0; i < 8000; ++i) feed(*t, numbered(i) + "\r\n");
    EXPECT_GE(t->scrollback.spill_fd, 0);
    int64_t next = t->scrollback.next_line;
    feed(*t, "\033[3J");
    EXPECT_EQ(t->scrollback.spill_fd, -1);
    feed(*t, "more\r\n");
    EXPECT_EQ(t->scrollback.first_line, next);
    EXPECT_EQ(dump_scrollback(*t), numbered(7999) + "\n");
    EXPECT_EQ(dir.entries(), 0);
}

// A million 80-column lines under a 4 MiB budget: memory stays within the budget (plus the
// block being filled and the small per-block records), the rest is on disk and reads back.
TEST(Scrollback, MillionLinesWithinBudget) {
    Temp_Dir dir;
    auto t = make_term(80, 2);
    Scrollback sb;
    sb.max_lines = 1000000;
    sb.max_bytes = 4 << 20;
    const int64_t total = 1000000;
    int64_t worst = 0;
    for (int64_t i = 0; i < total; i += 10000) {
        push_numbered(sb, i, 10000);
        worst = std::max(worst, sb.bytes_in_memory);
    }
    EXPECT_EQ(sb_held(sb), total);
    EXPECT_LE(worst, sb.max_bytes + sb_block_bytes);
    Sb_Stats st = sb_stats(sb);
    EXPECT_EQ(st.lines, total);
    EXPECT_GT(st.bytes_on_disk, 70 * total);
    // Block data within the budget; line tables of the blocks in memory add about 15%.
    EXPECT_LT(st.bytes_in_memory, sb.max_bytes * 5 / 4 + 2 * sb_block_bytes);
    for (int64_t i = 0; i < total; i += 997) ASSERT_EQ(line_text(sb, *t, i), numbered(i)) << i;
    EXPECT_EQ(line_text(sb, *t, total - 1), numbered(total - 1));
    st = sb_stats(sb);
    int64_t cache = (int64_t)sb_cache_blocks * (sb_block_bytes + 12 * per_block);
    EXPECT_LT(st.bytes_in_memory, sb.max_bytes * 5 / 4 + 2 * sb_block_bytes + cache);
    // Over the line limit the oldest go, and so do their block slots in time.
    sb_set_limits(sb, 1000, sb.max_bytes);
    EXPECT_EQ(sb_held(sb), 1000);
    EXPECT_EQ(line_text(sb, *t, 0), numbered(total - 1000));
    EXPECT_LT((int64_t)sb.blocks.len, 400);
}
