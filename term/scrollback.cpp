// Scroll-back store: line encoding (style runs of LEB128 numbers), blocks, line and memory
// limits, spilling old blocks to an anonymous file and reading them back through a small
// cache. Tests: term/test/scrollback_test.cpp.
#include "term/scrollback.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/bytes.h"
#include "base/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace term {

// Attributes that make a trailing cell visible even without a character.
static constexpr uint16_t visible_blank_attrs = 0x1AF8;
static constexpr uint32_t pool_code_base = 0x110000;

Scrollback::~Scrollback() { sb_free(*this); }

static inline uint8_t* put_varint(uint8_t* p, uint32_t v) {
    while (v >= 0x80) {
        *p++ = (uint8_t)(v | 0x80);
        v >>= 7;
    }
    *p++ = (uint8_t)v;
    return p;
}

bool varint_get(const uint8_t*& p, const uint8_t* end, uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < 5; ++i) {
        if (p >= end) return false;
        uint8_t b = *p++;
        v |= (uint32_t)(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) {
            *out = v;
            return true;
        }
    }
    *out = v; // five bytes read: readers never read more
    return true;
}

static inline bool trailing_blank(const Cell& c, bool wrapped) {
    if (c.bg != 0 || (c.attrs & visible_blank_attrs) || c.link != 0) return false;
    return c.cp == 0 || (!wrapped && c.cp == 0x20);
}

static inline uint32_t code_of(const Cell& c) {
    if (c.cp < 0)
        return pool_code_base + ((cell_pool_index(c.cp) << 1) | ((c.attrs & Wide) ? 1u : 0u));
    // Values past U+10FFFF would read back as pool references.
    return (uint32_t)c.cp < pool_code_base ? (uint32_t)c.cp : 0xFFFD;
}

// Worst case: every cell its own run (header, four fields, count, code point).
static inline size_t encode_bound(int64_t count) { return (size_t)count * 31 + 8; }

// The style of a cell as two words: colours, and masked attributes with the link.
struct Style_Key {
    uint64_t colors;
    uint32_t rest;
    bool operator==(const Style_Key& o) const { return colors == o.colors && rest == o.rest; }
};

static inline Style_Key style_key(const Cell& c) {
    return {(uint64_t)c.fg | (uint64_t)c.bg << 32,
            (uint32_t)(c.attrs & pen_attr_mask) | (uint32_t)c.link << 16};
}

// Bytes the LEB128 form of v takes.
static inline int varint_len(uint64_t v) {
    int n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

#if defined(__SSE2__)
// Of the four cells at c, those without Wide_Tail that hold a character below U+0080 (or none)
// in the style whose words are kfg, kbg and krest: bit i for cell i. Their characters go to
// *chars, one byte each.
static inline int quad_plain(const Cell* c, __m128i kfg, __m128i kbg, __m128i krest,
                             uint32_t* chars) {
    const __m128i* q = reinterpret_cast<const __m128i*>(c);
    __m128i c0 = _mm_loadu_si128(q), c1 = _mm_loadu_si128(q + 1);
    __m128i c2 = _mm_loadu_si128(q + 2), c3 = _mm_loadu_si128(q + 3);
    __m128i lo01 = _mm_unpacklo_epi32(c0, c1), lo23 = _mm_unpacklo_epi32(c2, c3);
    __m128i hi01 = _mm_unpackhi_epi32(c0, c1), hi23 = _mm_unpackhi_epi32(c2, c3);
    __m128i cps = _mm_unpacklo_epi64(lo01, lo23), fgs = _mm_unpackhi_epi64(lo01, lo23);
    __m128i bgs = _mm_unpacklo_epi64(hi01, hi23), rest = _mm_unpackhi_epi64(hi01, hi23);
    const __m128i zero = _mm_setzero_si128();
    __m128i ok = _mm_and_si128(_mm_cmpeq_epi32(fgs, kfg), _mm_cmpeq_epi32(bgs, kbg));
    // Attributes without the wide bits, with the link: equal to the key, and not a tail.
    __m128i masked = _mm_and_si128(rest, _mm_set1_epi32((int)0xFFFF9FFF));
    ok = _mm_and_si128(ok, _mm_cmpeq_epi32(masked, krest));
    ok = _mm_and_si128(ok, _mm_cmpeq_epi32(_mm_and_si128(rest, _mm_set1_epi32(Wide_Tail)), zero));
    ok = _mm_and_si128(ok, _mm_cmpeq_epi32(_mm_and_si128(cps, _mm_set1_epi32(~0x7F)), zero));
    __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(cps, cps), zero);
    *chars = (uint32_t)_mm_cvtsi128_si32(bytes);
    return _mm_movemask_ps(_mm_castsi128_ps(ok));
}
#endif

static size_t encode_raw(const Cell* cells, int64_t count, bool wrapped, uint8_t* out) {
    int64_t end = count;
    while (end > 0 && trailing_blank(cells[end - 1], wrapped)) --end;
    uint8_t* p = out;
    int64_t i = 0;
    while (i < end) {
        if (cells[i].attrs & Wide_Tail) {
            ++i;
            continue;
        }
        const Cell& s = cells[i];
        Style_Key key = style_key(s);
        uint16_t attrs = s.attrs & pen_attr_mask;
        *p++ = (uint8_t)((s.fg ? 1 : 0) | (s.bg ? 2 : 0) | (attrs ? 4 : 0) | (s.link ? 8 : 0));
        if (s.fg) p = put_varint(p, s.fg);
        if (s.bg) p = put_varint(p, s.bg);
        if (attrs) p = put_varint(p, attrs);
        if (s.link) p = put_varint(p, s.link);
        // One pass: the characters are written behind room for the count, which is known at
        // the run's end (and nearly always takes the byte reserved for it).
        int reserved = varint_len((uint64_t)(end - i));
        uint8_t* count_at = p;
        p += reserved;
        uint32_t n = 0;
        int64_t j = i;
#if defined(__SSE2__)
        const __m128i kfg = _mm_set1_epi32((int)s.fg), kbg = _mm_set1_epi32((int)s.bg);
        const __m128i krest = _mm_set1_epi32((int)key.rest);
        int64_t quad_from = j; // after four cells that were not plain text, a few go one by one
#endif
        while (j < end) {
#if defined(__SSE2__)
            if (j >= quad_from && j + 4 <= end) {
                // The leading cells of the four that are plain text are one byte each (the
                // bytes past them are written over next).
                uint32_t four;
                int lead = __builtin_ctz(~(unsigned)quad_plain(cells + j, kfg, kbg, krest, &four));
                std::memcpy(p, &four, 4);
                p += lead;
                n += (uint32_t)lead;
                j += lead;
                if (lead == 4) continue;
                if (lead == 0) quad_from = j + 4;
            }
#endif
            const Cell& c = cells[j];
            ++j;
            if (c.attrs & Wide_Tail) continue; // never breaks a run, never counted
            if (!(style_key(c) == key)) {
                --j;
                break;
            }
            uint32_t v = code_of(c);
            if (v < 0x80) *p++ = (uint8_t)v;
            else p = put_varint(p, v);
            ++n;
        }
        int need = varint_len(n);
        if (need < reserved) {
            std::memmove(count_at + need, count_at + reserved, (size_t)(p - count_at - reserved));
            p -= reserved - need;
        }
        put_varint(count_at, n);
        i = j;
    }
    return (size_t)(p - out);
}

// Whether trailing cells of this style without a character are left out of a line.
static inline bool trimmable(const Cell_Style& st) {
    return st.bg == 0 && !(st.attrs & visible_blank_attrs) && st.link == 0;
}

// The header of one run of n cells in style st (attributes as stored, without the wide bits).
static inline uint8_t* put_run_header(uint8_t* p, const Cell_Style& st, int64_t n) {
    uint16_t attrs = st.attrs & pen_attr_mask;
    *p++ = (uint8_t)((st.fg ? 1 : 0) | (st.bg ? 2 : 0) | (attrs ? 4 : 0) | (st.link ? 8 : 0));
    if (st.fg) p = put_varint(p, st.fg);
    if (st.bg) p = put_varint(p, st.bg);
    if (attrs) p = put_varint(p, attrs);
    if (st.link) p = put_varint(p, st.link);
    return put_varint(p, (uint32_t)n);
}

// The characters of n cells as bytes (every one below 0x80).
static inline void pack_chars(const Cell* c, int64_t n, uint8_t* out) {
    int64_t i = 0;
#if defined(__SSE2__)
    // Sixteen cells at a time: gather the character words, then narrow them to bytes.
    for (; i + 16 <= n; i += 16) {
        __m128i v[4];
        for (int g = 0; g < 4; ++g) {
            const __m128i* q = reinterpret_cast<const __m128i*>(c + i + 4 * g);
            __m128i lo = _mm_unpacklo_epi32(_mm_loadu_si128(q), _mm_loadu_si128(q + 1));
            __m128i hi = _mm_unpacklo_epi32(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3));
            v[g] = _mm_unpacklo_epi64(lo, hi);
        }
        __m128i words = _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), words);
    }
#endif
    for (; i < n; ++i) out[i] = (uint8_t)c[i].cp;
}

// The same bytes as encode_raw for cells that all hold a character below U+0080 (or none) in
// one style: one run, one byte a character.
static size_t encode_plain(const Cell* cells, int64_t count, bool wrapped, const Cell_Style& st,
                           uint8_t* out) {
    int64_t end = count;
    if (trimmable(st))
        while (end > 0 && (cells[end - 1].cp == 0 || (!wrapped && cells[end - 1].cp == 0x20)))
            --end;
    if (end == 0) return 0;
    uint8_t* p = put_run_header(out, st, end);
    pack_chars(cells, end, p);
    return (size_t)(p + end - out);
}

bool sb_encode(const Cell* cells, int64_t count, bool wrapped, base::Array<uint8_t>& out) {
    int64_t old = out.len;
    if (!base::array_reserve(out, old + (int64_t)encode_bound(count))) return false;
    out.len = old + (int64_t)encode_raw(cells, count, wrapped, out.data + old);
    return true;
}

void sb_decode(const uint8_t* p, size_t len, Cell* row, int64_t n) {
    std::memset((void*)row, 0, sizeof(Cell) * (size_t)n);
    const uint8_t* end = p + len;
    int64_t x = 0;
    while (p < end && x < n) {
        uint8_t h = *p++;
        uint32_t fg = 0, bg = 0, attrs = 0, link = 0, count = 0;
        if ((h & 1) && !varint_get(p, end, &fg)) return;
        if ((h & 2) && !varint_get(p, end, &bg)) return;
        if ((h & 4) && !varint_get(p, end, &attrs)) return;
        if ((h & 8) && !varint_get(p, end, &link)) return;
        if (!varint_get(p, end, &count)) return;
        Cell style;
        style.fg = fg;
        style.bg = bg;
        style.attrs = (uint16_t)(attrs & pen_attr_mask);
        style.link = (uint16_t)link;
        for (uint32_t k = 0; k < count && x < n; ++k) {
            uint32_t v;
            if (!varint_get(p, end, &v)) {
                row[x] = style; // cut short: an empty cell
                return;
            }
            Cell c = style;
            bool wide;
            if (v == 0) {
                row[x++] = c;
                continue;
            }
            if (v < pool_code_base) {
                c.cp = (int32_t)v;
                wide = codepoint_width_cached(v) == 2;
            } else {
                c.cp = (int32_t)(((v - pool_code_base) >> 1) | pool_flag);
                wide = (v & 1) != 0;
            }
            if (!wide) {
                row[x++] = c;
                continue;
            }
            if (x + 1 >= n) return; // the tail would not fit
            c.attrs |= Wide;
            row[x] = c;
            Cell tail = style;
            tail.attrs |= Wide_Tail;
            row[x + 1] = tail;
            x += 2;
        }
    }
}

// The text of one cell (not a wide character's tail), as a search reads it.
static void cell_text(uint32_t v, const Grapheme_Pool& pool, std::string& out) {
    if (v >= pool_code_base) {
        // The pool is read in place: its pages never move and a slot is never rewritten.
        const uint8_t* slot = grapheme_slot(pool, (v - pool_code_base) >> 1);
        if (slot && slot[0] > 0) out.append(reinterpret_cast<const char*>(slot + 1), slot[0]);
        else out.push_back(' ');
        return;
    }
    if (v == 0) v = ' ';
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) v = 0xFFFD;
    char buf[4];
    out.append(buf, base::utf8_encode(v, buf));
}

// How many bytes from p (at most n) are plain ASCII cells: 0x01 to 0x7F.
static size_t ascii_run(const uint8_t* p, size_t n) {
    size_t k = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; k + 16 <= n; k += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        int stop = _mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, zero)));
        if (stop) return k + (size_t)__builtin_ctz((unsigned)stop);
    }
#endif
    while (k < n && p[k] - 1u < 0x7Fu) ++k;
    return k;
}

bool sb_bytes_plain(const uint8_t* p, size_t n) {
    auto bad = [](uint64_t w) {
        constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        return ((w | ((w - ones) & ~w)) & highs) != 0; // a high bit, or a zero byte
    };
    auto load = [](const uint8_t* q) {
        uint64_t w;
        std::memcpy(&w, q, 8);
        return w;
    };
    if (n >= 8) {
        for (size_t k = 0; k + 8 < n; k += 8)
            if (bad(load(p + k))) return false;
        return !bad(load(p + n - 8)); // the last word overlaps the one before
    }
    for (size_t k = 0; k < n; ++k)
        if (p[k] - 1u >= 0x7Fu) return false;
    return true;
}

void sb_line_text(const uint8_t* p, size_t len, int64_t n, bool wrapped, const Grapheme_Pool& pool,
                  std::string& out, bool* simple) {
    // The common line, whose bytes are its text.
    if (size_t head = sb_line_run(p, len, n);
        head && sb_bytes_plain(p + head, len - head) && (wrapped || p[len - 1] != ' ')) {
        out.append(reinterpret_cast<const char*>(p + head), len - head);
        if (wrapped) out.append((size_t)n - (len - head), ' ');
        *simple = true;
        return;
    }
    const uint8_t* end = p + len;
    size_t keep = out.size(); // the text up to the last cell that is not blank, outside runs
    bool plain = true;
    int64_t x = 0;
    while (p < end && x < n) {
        uint8_t h = *p++;
        uint32_t skip, count = 0;
        for (int f = 0; f < 4; ++f)
            if ((h >> f) & 1 && !varint_get(p, end, &skip)) goto done;
        if (!varint_get(p, end, &count)) goto done;
        while (count > 0 && x < n) {
            // Plain ASCII, the common case: the bytes are the text.
            size_t k = ascii_run(p, std::min({(size_t)count, (size_t)(n - x), (size_t)(end - p)}));
            out.append(reinterpret_cast<const char*>(p), k);
            p += k;
            x += (int64_t)k;
            count -= (uint32_t)k;
            if (count == 0 || x >= n) break;
            // One other cell: empty, past ASCII, or a cluster.
            uint32_t v;
            if (!varint_get(p, end, &v)) goto done; // cut short: an empty cell
            bool wide =
                v >= pool_code_base ? (v & 1) != 0 : v != 0 && codepoint_width_cached(v) == 2;
            if (wide && x + 1 >= n) goto done; // the tail would not fit
            if (v >= 0x80) plain = false;
            cell_text(v, pool, out);
            if (v != 0 && v != ' ') keep = out.size();
            x += wide ? 2 : 1;
            count--;
        }
    }
done:
    if (wrapped) {
        out.append((size_t)(n - x), ' ');
    } else {
        // Trailing blanks go: spaces of plain runs and of empty cells, back to the last cell
        // that is not blank.
        size_t e = out.size();
        while (e > keep && out[e - 1] == ' ') --e;
        out.resize(e);
    }
    *simple = plain;
}

// ---- spill file ----

static std::atomic<int> spill_counter{0};

// An anonymous file in TMPDIR (or /tmp): it has no name anyone could guess, replace or read,
// and nothing is left behind whatever happens to the process.
static int open_spill_file() {
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // File systems without O_TMPFILE: a private folder, an exclusive file, both removed at once.
    char folder[PATH_MAX];
    if (std::snprintf(folder, sizeof folder, "%s/kivoterm-XXXXXX", dir) >= (int)sizeof folder)
        return -1;
    if (!mkdtemp(folder)) return -1;
    char path[PATH_MAX + 64];
    std::snprintf(path, sizeof path, "%s/kivoterm-scrollback-%d-%d.bin", folder, (int)getpid(),
                  spill_counter.fetch_add(1));
    fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) unlink(path);
    rmdir(folder);
    return fd;
}

static bool pwrite_all(int fd, const uint8_t* p, size_t n, int64_t off) {
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, (off_t)off);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) return false;
        p += w;
        n -= (size_t)w;
        off += w;
    }
    return true;
}

static bool pread_all(int fd, uint8_t* p, size_t n, int64_t off) {
    while (n > 0) {
        ssize_t r = pread(fd, p, n, (off_t)off);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) return false;
        p += r;
        n -= (size_t)r;
        off += r;
    }
    return true;
}

static void put_line_record(uint8_t* p, const Sb_Line& l) {
    base::store_le32(p, l.offset);
    base::store_le32(p + 4, l.length);
    base::store_le16(p + 8, l.width);
    p[10] = l.wrapped;
    p[11] = l.mark;
}

static Sb_Line get_line_record(const uint8_t* p) {
    Sb_Line l;
    l.offset = base::load_le32(p);
    l.length = base::load_le32(p + 4);
    l.width = base::load_le16(p + 8);
    l.wrapped = p[10];
    l.mark = p[11];
    return l;
}

// Block memory touched ahead of need. A scroll-back filling up would otherwise meet fresh
// pages at every block it opens, and the page faults and cold cache lines slowed parsing by a
// quarter (or far more while memory is short); a helper thread of the process keeps a few
// blocks touched, and blocks that are let go come back to the stock.
namespace {

constexpr int block_stock_max = 8; // 2 MiB

struct Block_Stock {
    std::mutex lock;
    std::condition_variable wanted;
    uint8_t* blocks[block_stock_max] = {};
    int count = 0;
    bool helper = false; // the helper thread runs
};

Block_Stock& block_stock() {
    static Block_Stock* stock = new Block_Stock; // lives as long as the process
    return *stock;
}

uint8_t* block_touched() {
    uint8_t* p = static_cast<uint8_t*>(std::malloc((size_t)sb_block_bytes));
    if (p)
        for (int64_t i = 0; i < sb_block_bytes; i += 4096) p[i] = 0;
    return p;
}

void stock_fill(Block_Stock* st) {
    std::unique_lock<std::mutex> hold(st->lock);
    for (;;) {
        st->wanted.wait(hold, [&] { return st->count < block_stock_max; });
        hold.unlock();
        uint8_t* p = block_touched();
        hold.lock();
        if (!p) { // no memory now: look again later rather than spin
            hold.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            hold.lock();
        } else if (st->count < block_stock_max) {
            st->blocks[st->count++] = p;
        } else {
            std::free(p);
        }
    }
}

uint8_t* stock_take() {
    Block_Stock& st = block_stock();
    uint8_t* p = nullptr;
    {
        std::lock_guard<std::mutex> hold(st.lock);
        if (st.count > 0) p = st.blocks[--st.count];
        if (!st.helper) {
            try {
                std::thread(stock_fill, &st).detach();
                st.helper = true;
            } catch (...) {} // no thread: blocks come straight from the heap
        }
    }
    st.wanted.notify_one();
    return p ? p : static_cast<uint8_t*>(std::malloc((size_t)sb_block_bytes));
}

void stock_give(uint8_t* p) {
    Block_Stock& st = block_stock();
    {
        std::lock_guard<std::mutex> hold(st.lock);
        if (st.count < block_stock_max) {
            st.blocks[st.count++] = p;
            return;
        }
    }
    std::free(p);
}

} // namespace

static uint8_t* data_alloc(Scrollback& sb, int64_t n) {
    // Whole blocks of the heap come from the stock.
    if (!sb.alloc.resize && n == sb_block_bytes) return stock_take();
    return base::mem_alloc_array<uint8_t>(sb.alloc, (size_t)n);
}
static void data_free(Scrollback& sb, uint8_t* p, int64_t n) {
    if (p && !sb.alloc.resize && n == sb_block_bytes) return stock_give(p);
    base::mem_free_array(sb.alloc, p, (size_t)n);
}

static void block_free(Scrollback& sb, Sb_Block* b) {
    if (!b) return;
    data_free(sb, b->data, b->capacity);
    base::array_free(b->lines);
    b->~Sb_Block();
    base::mem_free(sb.alloc, b, sizeof(Sb_Block));
}

static void loaded_free(Scrollback& sb, Sb_Loaded& l) {
    data_free(sb, l.data, l.size);
    base::mem_free_array(sb.alloc, l.lines, (size_t)l.line_count);
    l = Sb_Loaded{};
}

void sb_set_allocator(Scrollback& sb, const base::Allocator& alloc) {
    sb.alloc = alloc;
    sb.blocks.alloc = sb.loaded.alloc = sb.wanted.alloc = sb.scratch.alloc = alloc;
    sb.spare_lines.alloc = alloc;
}

// What the blocks in memory take against the budget: their data and their line tables.
static int64_t budgeted(const Scrollback& sb) {
    return sb.bytes_in_memory + sb.table_bytes_in_memory;
}

static int64_t table_size(const Sb_Block& b) { return b.lines.cap * (int64_t)sizeof(Sb_Line); }

static void spill_oldest(Scrollback& sb) {
    if (sb.max_bytes <= 0 || budgeted(sb) <= sb.max_bytes || sb.spill_failed) return;
    Sb_Block* b = nullptr;
    for (int64_t i = sb.first_live; i + 1 < sb.blocks.len; ++i) {
        if (!sb.blocks[i]->spilled) {
            b = sb.blocks[i];
            break;
        }
    }
    if (!b) return;
    if (sb.spill_fd < 0) {
        sb.spill_fd = open_spill_file();
        if (sb.spill_fd < 0) {
            sb.spill_failed = true;
            return;
        }
        sb.spill_end = 0;
    }
    int64_t table_bytes = b->line_count * (int64_t)sb_line_record;
    // The line table goes through the encoding buffer, which is free between pushes.
    if (!base::array_reserve(sb.scratch, table_bytes)) return; // tried again at the next push
    uint8_t* table = sb.scratch.data;
    for (int64_t i = 0; i < b->line_count; ++i)
        put_line_record(table + i * sb_line_record, b->lines[i]);
    if (!pwrite_all(sb.spill_fd, b->data, (size_t)b->used, sb.spill_end) ||
        !pwrite_all(sb.spill_fd, table, (size_t)table_bytes, sb.spill_end + b->used)) {
        sb.spill_failed = true;
        return;
    }
    b->file_offset = sb.spill_end;
    sb.spill_end += b->used + table_bytes;
    sb.bytes_in_memory -= b->capacity;
    sb.table_bytes_in_memory -= table_size(*b);
    data_free(sb, b->data, b->capacity);
    b->data = nullptr;
    base::array_free(b->lines);
    b->spilled = true;
}

// Forgets every held line after a failed allocation: the numbering goes on, nothing is half
// stored, and the next line opens a block of its own (a block's lines must be consecutive).
static void drop_all(Scrollback& sb) {
    sb_drop(sb, sb_held(sb));
    sb.seal_newest = true;
}

// Appends one line whose encoding `encode` (dst -> length) writes in at most `bound` bytes.
template <class Encode>
static void push_line(Scrollback& sb, int64_t bound, bool wrapped, int64_t width, uint8_t mark,
                      Encode encode) {
    if (sb.max_lines < 1) {
        sb.next_line++;
        sb.first_line = sb.next_line;
        return;
    }
    sb.next_line++; // the line is counted whether or not it can be stored
    Sb_Block* b = sb.first_live < sb.blocks.len ? sb.blocks.back() : nullptr;
    if (b && (b->spilled || sb.seal_newest)) b = nullptr;
    // Encoded straight into the newest block when it surely has room, else through scratch.
    bool direct = b && b->used + bound <= b->capacity;
    uint8_t* dst;
    if (direct) {
        dst = b->data + b->used;
    } else {
        if (!base::array_reserve(sb.scratch, bound)) return drop_all(sb);
        dst = sb.scratch.data;
    }
    int64_t len = (int64_t)encode(dst);
    if (!direct && (!b || b->used + len > b->capacity)) {
        if (!base::array_reserve(sb.blocks, sb.blocks.len + 1)) return drop_all(sb);
        void* mem = base::mem_alloc(sb.alloc, sizeof(Sb_Block));
        if (!mem) return drop_all(sb);
        Sb_Block* nb = new (mem) Sb_Block;
        nb->lines = sb.spare_lines; // empty, with the room the last dropped block needed
        nb->lines.alloc = sb.alloc;
        sb.spare_lines = base::Array<Sb_Line>{};
        sb.spare_lines.alloc = sb.alloc;
        nb->first_line = sb.next_line - 1;
        nb->capacity = std::max<int64_t>(sb_block_bytes, len);
        if (nb->capacity == sb_block_bytes && sb.spare) {
            nb->data = sb.spare;
            sb.spare = nullptr;
        } else {
            nb->data = data_alloc(sb, nb->capacity);
        }
        if (!nb->data) {
            block_free(sb, nb);
            return drop_all(sb);
        }
        sb.bytes_in_memory += nb->capacity;
        sb.table_bytes_in_memory += table_size(*nb);
        b = nb;
        (void)base::array_push(sb.blocks, nb); // cannot fail: room was reserved
        sb.seal_newest = false;
    }
    // The entry's fields are written in place: a record built aside and copied as a whole
    // would be read back before its parts were stored.
    const int64_t table_before = table_size(*b);
    Sb_Line* line = b->lines.len < b->lines.cap ? b->lines.data + b->lines.len++
                                                : base::array_extend(b->lines, 1);
    sb.table_bytes_in_memory += table_size(*b) - table_before;
    if (!line) return drop_all(sb);
    line->offset = (uint32_t)b->used;
    line->length = (uint32_t)len;
    line->width = (uint16_t)std::min<int64_t>(width, 0xFFFF);
    line->wrapped = wrapped ? 1 : 0;
    line->mark = mark;
    if (!direct && len > 0) std::memcpy(b->data + b->used, dst, (size_t)len);
    b->used += len;
    b->line_count++;
    if (sb.next_line - sb.first_line > sb.max_lines) {
        int64_t over = sb.next_line - sb.first_line - sb.max_lines;
        // Usually the oldest line only leaves its block: no block is dropped.
        Sb_Block* oldest = sb.blocks[sb.first_live];
        if (sb.first_line + over < oldest->first_line + oldest->line_count) sb.first_line += over;
        else sb_drop(sb, over);
    }
    if (sb.max_bytes > 0 && budgeted(sb) > sb.max_bytes) spill_oldest(sb);
}

// Header, four style fields and the count, then one byte a character.
static constexpr int64_t plain_overhead = 26;

void sb_push(Scrollback& sb, const Cell* cells, int64_t count, bool wrapped, int64_t width,
             uint8_t mark, const Cell_Style* plain) {
    if (count < 0) count = 0;
    if (width < 0) width = count;
    int64_t bound = plain ? count + plain_overhead : (int64_t)encode_bound(count);
    push_line(sb, bound, wrapped, width, mark, [&](uint8_t* dst) {
        return plain ? encode_plain(cells, count, wrapped, *plain, dst)
                     : encode_raw(cells, count, wrapped, dst);
    });
}

void sb_push_text(Scrollback& sb, const char* text, int64_t count, bool wrapped, int64_t width,
                  uint8_t mark, const Cell_Style& style) {
    push_line(sb, count + plain_overhead, wrapped, width, mark, [&](uint8_t* dst) {
        int64_t end = count;
        if (trimmable(style))
            while (end > 0 && (text[end - 1] == 0 || (!wrapped && text[end - 1] == ' '))) --end;
        if (end == 0) return (size_t)0;
        uint8_t* p = put_run_header(dst, style, end);
        copy_short(reinterpret_cast<char*>(p), reinterpret_cast<const uint8_t*>(text), (size_t)end);
        return (size_t)(p + end - dst);
    });
}

static void forget_block(Scrollback& sb, Sb_Block* b) {
    for (int64_t i = 0; i < sb.loaded.len;) {
        if (sb.loaded[i].block == b) {
            loaded_free(sb, sb.loaded[i]);
            sb.loaded[i] = sb.loaded.back();
            sb.loaded.len--;
        } else {
            ++i;
        }
    }
    int64_t k = 0;
    for (Sb_Block* w : sb.wanted)
        if (w != b) sb.wanted[k++] = w;
    sb.wanted.len = k;
}

void sb_drop(Scrollback& sb, int64_t n) {
    if (n <= 0) return;
    sb.first_line = std::min(sb.first_line + n, sb.next_line);
    while (sb.blocks.len - sb.first_live > 1) {
        Sb_Block* b = sb.blocks[sb.first_live];
        if (sb.first_line < b->first_line + b->line_count) break;
        if (!b->spilled) {
            sb.bytes_in_memory -= b->capacity;
            sb.table_bytes_in_memory -= table_size(*b);
        }
        // One standard buffer is kept for the next block: with a line limit a block is dropped
        // for every block filled, and fresh buffers would cost page faults each time.
        if (!b->spilled && b->capacity == sb_block_bytes && !sb.spare) {
            sb.spare = b->data;
            b->data = nullptr;
        }
        if (b->lines.cap > sb.spare_lines.cap) {
            base::array_free(sb.spare_lines);
            sb.spare_lines = b->lines;
            sb.spare_lines.len = 0;
            b->lines = base::Array<Sb_Line>{};
        }
        forget_block(sb, b);
        block_free(sb, b);
        sb.blocks[sb.first_live] = nullptr;
        sb.first_live++;
    }
    if (sb.first_live >= sb_compact_after && sb.first_live * 2 >= sb.blocks.len) {
        int64_t live = sb.blocks.len - sb.first_live;
        std::memmove(sb.blocks.data, sb.blocks.data + sb.first_live, sizeof(Sb_Block*) * live);
        sb.blocks.len = live;
        base::array_shrink(sb.blocks);
        sb.first_live = 0;
    }
}

void sb_free(Scrollback& sb) {
    for (Sb_Block* b : sb.blocks) block_free(sb, b);
    base::array_free(sb.blocks);
    for (Sb_Loaded& l : sb.loaded) loaded_free(sb, l);
    base::array_free(sb.loaded);
    base::array_free(sb.wanted);
    base::array_free(sb.scratch);
    base::array_free(sb.spare_lines);
    data_free(sb, sb.spare, sb_block_bytes);
    sb.spare = nullptr;
    if (sb.spill_fd >= 0) close(sb.spill_fd);
    sb.spill_fd = -1;
    sb.spill_end = 0;
    sb.first_live = 0;
    sb.bytes_in_memory = sb.table_bytes_in_memory = 0;
    sb.use_counter = 0;
    sb.next_line = sb.first_line = 0;
}

void sb_clear(Scrollback& sb) {
    int64_t next = sb.next_line;
    sb_free(sb);
    sb.next_line = sb.first_line = next;
}

void sb_set_limits(Scrollback& sb, int64_t lines, int64_t bytes) {
    sb.max_lines = std::max<int64_t>(lines, 0);
    sb.max_bytes = bytes;
    int64_t held = sb_held(sb);
    if (held > sb.max_lines) sb_drop(sb, held - sb.max_lines);
}

Sb_Stats sb_stats(const Scrollback& sb) {
    Sb_Stats s;
    s.lines = sb_held(sb);
    s.bytes_on_disk = sb.spill_fd >= 0 ? sb.spill_end : 0;
    int64_t mem = sb.blocks.cap * (int64_t)sizeof(void*) + sb.bytes_in_memory +
                  (sb.spare ? sb_block_bytes : 0) + 12 * sb.spare_lines.cap;
    for (int64_t i = sb.first_live; i < sb.blocks.len; ++i)
        mem += (int64_t)sizeof(Sb_Block) + 12 * sb.blocks[i]->lines.cap;
    for (const Sb_Loaded& l : sb.loaded) mem += l.size + 12 * l.line_count;
    s.bytes_in_memory = mem;
    return s;
}

bool spilled_read(Scrollback& sb, Sb_Block* b, Sb_View* out) {
    if (sb.spill_fd < 0 || !b->spilled) return false;
    int64_t table = b->line_count * (int64_t)sb_line_record;
    int64_t size = b->used + table;
    if (b->file_offset + size > sb.spill_end) return false;
    if (!base::array_reserve(sb.loaded, sb.loaded.len + 1)) return false;
    Sb_Loaded entry;
    entry.block = b;
    entry.data = data_alloc(sb, size);
    entry.size = size;
    entry.lines = base::mem_alloc_array<Sb_Line>(sb.alloc, (size_t)b->line_count);
    entry.line_count = b->line_count;
    if (!entry.data || (b->line_count && !entry.lines) ||
        !pread_all(sb.spill_fd, entry.data, (size_t)size, b->file_offset)) {
        loaded_free(sb, entry);
        return false;
    }
    const uint8_t* tp = entry.data + b->used;
    for (int64_t i = 0; i < b->line_count; ++i)
        entry.lines[i] = get_line_record(tp + i * sb_line_record);
    if (sb.loaded.len >= sb_cache_blocks) {
        Sb_Loaded* oldest = std::min_element(
            sb.loaded.begin(), sb.loaded.end(),
            [](const Sb_Loaded& a, const Sb_Loaded& c) { return a.stamp < c.stamp; });
        loaded_free(sb, *oldest);
        *oldest = sb.loaded.back();
        sb.loaded.len--;
    }
    entry.stamp = ++sb.use_counter;
    (void)base::array_push(sb.loaded, entry); // cannot fail: room was reserved
    // The table stays behind the bytes in the same buffer; readers only look at `used` bytes.
    *out = Sb_View{entry.data, (size_t)b->used, entry.lines, entry.line_count};
    return true;
}

bool spilled_get(Scrollback& sb, Sb_Block* b, bool may_read, Sb_View* out) {
    ++sb.use_counter;
    for (Sb_Loaded& l : sb.loaded) {
        if (l.block == b) {
            l.stamp = sb.use_counter;
            *out = Sb_View{l.data, (size_t)b->used, l.lines, l.line_count};
            return true;
        }
    }
    if (may_read) return spilled_read(sb, b, out);
    if (std::find(sb.wanted.begin(), sb.wanted.end(), b) == sb.wanted.end())
        (void)base::array_push(sb.wanted, b); // without room the reader simply asks again
    return false;
}

bool sb_load_wanted(Scrollback& sb) {
    bool any = false;
    while (!sb.wanted.empty()) {
        Sb_Block* b = sb.wanted.back();
        sb.wanted.len--;
        Sb_View v;
        if (spilled_get(sb, b, true, &v)) any = true;
    }
    return any;
}

Sb_Block* sb_block_of(Scrollback& sb, int64_t line) {
    if (line < sb.first_line || line >= sb.next_line) return nullptr;
    int64_t lo = sb.first_live, hi = sb.blocks.len;
    while (lo < hi) {
        int64_t mid = (lo + hi) / 2;
        if (sb.blocks[mid]->first_line <= line) lo = mid + 1;
        else hi = mid;
    }
    if (lo == sb.first_live) return nullptr;
    Sb_Block* b = sb.blocks[lo - 1];
    return line < b->first_line + b->line_count ? b : nullptr;
}

bool sb_block_copy(Scrollback& sb, Sb_Block* b, std::vector<uint8_t>& data,
                   std::vector<Sb_Line>& lines) {
    Sb_View v;
    if (!b->spilled || spilled_get(sb, b, false, &v)) {
        if (!b->spilled) v = Sb_View{b->data, (size_t)b->used, b->lines.data, b->lines.len};
        data.assign(v.data, v.data + v.size);
        lines.assign(v.lines, v.lines + v.line_count);
        return true;
    }
    // Read straight into the copy: the cache of read-back blocks stays the drawing's.
    int64_t table = b->line_count * (int64_t)sb_line_record;
    int64_t size = b->used + table;
    if (sb.spill_fd < 0 || b->file_offset + size > sb.spill_end) return false;
    data.resize((size_t)size);
    if (!pread_all(sb.spill_fd, data.data(), (size_t)size, b->file_offset)) return false;
    lines.resize((size_t)b->line_count);
    for (int64_t i = 0; i < b->line_count; ++i)
        lines[(size_t)i] = get_line_record(data.data() + b->used + i * sb_line_record);
    data.resize((size_t)b->used);
    return true;
}

bool sb_block_view(Scrollback& sb, Sb_Block* b, bool may_read, Sb_View* out) {
    if (b->spilled) return spilled_get(sb, b, may_read, out);
    *out = Sb_View{b->data, (size_t)b->used, b->lines.data, b->lines.len};
    return true;
}

bool sb_line_cells(Scrollback& sb, int64_t index, Cell* cells, int64_t n, bool may_read,
                   uint8_t* mark_out, bool* wrapped_out, uint16_t* width_out) {
    if (n > 0) std::memset((void*)cells, 0, sizeof(Cell) * (size_t)n);
    if (wrapped_out) *wrapped_out = false;
    if (mark_out) *mark_out = 0;
    if (width_out) *width_out = 0;
    if (index < 0 || index >= sb_held(sb)) return true;
    int64_t line = sb.first_line + index;
    Sb_Block* b = sb_block_of(sb, line);
    if (!b) return true;
    Sb_View v;
    if (!sb_block_view(sb, b, may_read, &v)) return false;
    int64_t k = line - b->first_line;
    if (k >= v.line_count) return true;
    const Sb_Line& l = v.lines[k];
    if (mark_out) *mark_out = l.mark;
    if (wrapped_out) *wrapped_out = l.wrapped != 0;
    if (width_out) *width_out = l.width;
    if ((size_t)l.offset + l.length > v.size || n <= 0) return true;
    sb_decode(v.data + l.offset, l.length, cells, n);
    return true;
}

} // namespace term
