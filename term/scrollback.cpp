// Scroll-back store: line encoding (style runs of LEB128 numbers), blocks, line and memory
// limits, spilling old blocks to an anonymous file and reading them back through a small
// cache. Tests: term/test/scrollback_test.cpp.
#include "term/scrollback.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

void varint_put(std::vector<uint8_t>& out, uint32_t v) {
    while (v >= 0x80) {
        out.push_back((uint8_t)(v | 0x80));
        v >>= 7;
    }
    out.push_back((uint8_t)v);
}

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
        int64_t j = i + 1;
        uint32_t n = 1;
        for (; j < end; ++j) {
            const Cell& c = cells[j];
            if (c.attrs & Wide_Tail) continue;
            if (!(style_key(c) == key)) break;
            ++n;
        }
        uint16_t attrs = s.attrs & pen_attr_mask;
        *p++ = (uint8_t)((s.fg ? 1 : 0) | (s.bg ? 2 : 0) | (attrs ? 4 : 0) | (s.link ? 8 : 0));
        if (s.fg) p = put_varint(p, s.fg);
        if (s.bg) p = put_varint(p, s.bg);
        if (attrs) p = put_varint(p, attrs);
        if (s.link) p = put_varint(p, s.link);
        p = put_varint(p, n);
        for (int64_t k = i; k < j; ++k) {
            const Cell& c = cells[k];
            if ((uint32_t)c.cp < 0x80) { // plain text: one byte (tails have cp 0 and are skipped)
                if (!(c.attrs & Wide_Tail)) *p++ = (uint8_t)c.cp;
            } else if (!(c.attrs & Wide_Tail)) {
                p = put_varint(p, code_of(c));
            }
        }
        i = j;
    }
    return (size_t)(p - out);
}

void sb_encode(const Cell* cells, int64_t count, bool wrapped, std::vector<uint8_t>& out) {
    size_t old = out.size();
    out.resize(old + encode_bound(count));
    out.resize(old + encode_raw(cells, count, wrapped, out.data() + old));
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
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(l.offset >> (8 * i));
    for (int i = 0; i < 4; ++i) p[4 + i] = (uint8_t)(l.length >> (8 * i));
    p[8] = (uint8_t)l.width;
    p[9] = (uint8_t)(l.width >> 8);
    p[10] = l.wrapped;
    p[11] = l.mark;
}

static Sb_Line get_line_record(const uint8_t* p) {
    Sb_Line l;
    l.offset = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    l.length = (uint32_t)p[4] | (uint32_t)p[5] << 8 | (uint32_t)p[6] << 16 | (uint32_t)p[7] << 24;
    l.width = (uint16_t)(p[8] | p[9] << 8);
    l.wrapped = p[10];
    l.mark = p[11];
    return l;
}

static void spill_oldest(Scrollback& sb) {
    if (sb.max_bytes <= 0 || sb.bytes_in_memory <= sb.max_bytes || sb.spill_failed) return;
    Sb_Block* b = nullptr;
    for (size_t i = (size_t)sb.first_live; i + 1 < sb.blocks.size(); ++i) {
        if (!sb.blocks[i]->spilled) {
            b = sb.blocks[i].get();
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
    std::vector<uint8_t> table((size_t)b->line_count * sb_line_record);
    for (int64_t i = 0; i < b->line_count; ++i)
        put_line_record(table.data() + i * sb_line_record, b->lines[(size_t)i]);
    if (!pwrite_all(sb.spill_fd, b->data.get(), (size_t)b->used, sb.spill_end) ||
        !pwrite_all(sb.spill_fd, table.data(), table.size(), sb.spill_end + b->used)) {
        sb.spill_failed = true;
        return;
    }
    b->file_offset = sb.spill_end;
    sb.spill_end += b->used + (int64_t)table.size();
    sb.bytes_in_memory -= b->capacity;
    b->data.reset();
    std::vector<Sb_Line>().swap(b->lines);
    b->spilled = true;
}

void sb_push(Scrollback& sb, const Cell* cells, int64_t count, bool wrapped, int64_t width,
             uint8_t mark) {
    std::vector<uint8_t>& scratch = sb.scratch;
    if (sb.max_lines < 1) {
        sb.next_line++;
        sb.first_line = sb.next_line;
        return;
    }
    if (count < 0) count = 0;
    if (width < 0) width = count;
    size_t bound = encode_bound(count);
    if (scratch.size() < bound) scratch.resize(bound);
    int64_t len = (int64_t)encode_raw(cells, count, wrapped, scratch.data());
    Sb_Block* b = (size_t)sb.first_live < sb.blocks.size() ? sb.blocks.back().get() : nullptr;
    if (!b || b->spilled || b->used + len > b->capacity) {
        auto nb = std::make_unique<Sb_Block>();
        nb->first_line = sb.next_line;
        nb->capacity = std::max<int64_t>(sb_block_bytes, len);
        if (nb->capacity == sb_block_bytes && sb.spare) nb->data = std::move(sb.spare);
        else nb->data.reset(new uint8_t[(size_t)nb->capacity]);
        sb.bytes_in_memory += nb->capacity;
        b = nb.get();
        sb.blocks.push_back(std::move(nb));
    }
    if (len > 0) std::memcpy(b->data.get() + b->used, scratch.data(), (size_t)len);
    Sb_Line line;
    line.offset = (uint32_t)b->used;
    line.length = (uint32_t)len;
    line.width = (uint16_t)std::min<int64_t>(width, 0xFFFF);
    line.wrapped = wrapped ? 1 : 0;
    line.mark = mark;
    b->lines.push_back(line);
    b->used += len;
    b->line_count++;
    sb.next_line++;
    if (sb.next_line - sb.first_line > sb.max_lines)
        sb_drop(sb, sb.next_line - sb.first_line - sb.max_lines);
    spill_oldest(sb);
}

static void forget_block(Scrollback& sb, Sb_Block* b) {
    for (size_t i = 0; i < sb.loaded.size();) {
        if (sb.loaded[i].block == b) sb.loaded.erase(sb.loaded.begin() + (ptrdiff_t)i);
        else ++i;
    }
    sb.wanted.erase(std::remove(sb.wanted.begin(), sb.wanted.end(), b), sb.wanted.end());
}

void sb_drop(Scrollback& sb, int64_t n) {
    if (n <= 0) return;
    sb.first_line = std::min(sb.first_line + n, sb.next_line);
    while (sb.blocks.size() - (size_t)sb.first_live > 1) {
        Sb_Block* b = sb.blocks[(size_t)sb.first_live].get();
        if (sb.first_line < b->first_line + b->line_count) break;
        if (!b->spilled) sb.bytes_in_memory -= b->capacity;
        // One standard buffer is kept for the next block: with a line limit a block is dropped
        // for every block filled, and fresh buffers would cost page faults each time.
        if (!b->spilled && b->capacity == sb_block_bytes && !sb.spare)
            sb.spare = std::move(b->data);
        forget_block(sb, b);
        sb.blocks[(size_t)sb.first_live].reset();
        sb.first_live++;
    }
    if (sb.first_live >= sb_compact_after && (size_t)sb.first_live * 2 >= sb.blocks.size()) {
        sb.blocks.erase(sb.blocks.begin(), sb.blocks.begin() + sb.first_live);
        sb.blocks.shrink_to_fit();
        sb.first_live = 0;
    }
}

void sb_free(Scrollback& sb) {
    std::vector<std::unique_ptr<Sb_Block>>().swap(sb.blocks);
    std::vector<Sb_Loaded>().swap(sb.loaded);
    std::vector<Sb_Block*>().swap(sb.wanted);
    sb.spare.reset();
    if (sb.spill_fd >= 0) close(sb.spill_fd);
    sb.spill_fd = -1;
    sb.spill_end = 0;
    sb.first_live = 0;
    sb.bytes_in_memory = 0;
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
    int64_t mem = (int64_t)(sb.blocks.capacity() * sizeof(void*)) + sb.bytes_in_memory +
                  (sb.spare ? sb_block_bytes : 0);
    for (size_t i = (size_t)sb.first_live; i < sb.blocks.size(); ++i)
        mem += (int64_t)sizeof(Sb_Block) + 12 * (int64_t)sb.blocks[i]->lines.capacity();
    for (const Sb_Loaded& l : sb.loaded)
        mem += (int64_t)l.data.size() + 12 * (int64_t)l.lines.size();
    s.bytes_in_memory = mem;
    return s;
}

bool spilled_read(Scrollback& sb, Sb_Block* b, Sb_View* out) {
    if (sb.spill_fd < 0 || !b->spilled) return false;
    int64_t size = b->used + b->line_count * (int64_t)sb_line_record;
    int64_t table = b->line_count * (int64_t)sb_line_record;
    if (size < table || b->file_offset + size > sb.spill_end) return false;
    Sb_Loaded entry;
    entry.block = b;
    entry.data.resize((size_t)size);
    if (!pread_all(sb.spill_fd, entry.data.data(), (size_t)size, b->file_offset)) return false;
    entry.lines.resize((size_t)b->line_count);
    const uint8_t* tp = entry.data.data() + (size - table);
    for (int64_t i = 0; i < b->line_count; ++i)
        entry.lines[(size_t)i] = get_line_record(tp + i * sb_line_record);
    entry.data.resize((size_t)(size - table));
    entry.data.shrink_to_fit();
    if (sb.loaded.size() >= sb_cache_blocks) {
        auto oldest = std::min_element(
            sb.loaded.begin(), sb.loaded.end(),
            [](const Sb_Loaded& a, const Sb_Loaded& c) { return a.stamp < c.stamp; });
        sb.loaded.erase(oldest);
    }
    entry.stamp = ++sb.use_counter;
    sb.loaded.push_back(std::move(entry));
    const Sb_Loaded& l = sb.loaded.back();
    *out = Sb_View{l.data.data(), l.data.size(), l.lines.data(), (int64_t)l.lines.size()};
    return true;
}

bool spilled_get(Scrollback& sb, Sb_Block* b, bool may_read, Sb_View* out) {
    ++sb.use_counter;
    for (Sb_Loaded& l : sb.loaded) {
        if (l.block == b) {
            l.stamp = sb.use_counter;
            *out = Sb_View{l.data.data(), l.data.size(), l.lines.data(), (int64_t)l.lines.size()};
            return true;
        }
    }
    if (may_read) return spilled_read(sb, b, out);
    if (std::find(sb.wanted.begin(), sb.wanted.end(), b) == sb.wanted.end()) sb.wanted.push_back(b);
    return false;
}

bool sb_load_wanted(Scrollback& sb) {
    bool any = false;
    while (!sb.wanted.empty()) {
        Sb_Block* b = sb.wanted.back();
        sb.wanted.pop_back();
        Sb_View v;
        if (spilled_get(sb, b, true, &v)) any = true;
    }
    return any;
}

bool sb_line_cells(Scrollback& sb, int64_t index, Cell* cells, int64_t n, bool may_read,
                   uint8_t* mark_out, bool* wrapped_out, uint16_t* width_out) {
    if (n > 0) std::memset((void*)cells, 0, sizeof(Cell) * (size_t)n);
    if (wrapped_out) *wrapped_out = false;
    if (mark_out) *mark_out = 0;
    if (width_out) *width_out = 0;
    if (index < 0 || index >= sb_held(sb)) return true;
    int64_t line = sb.first_line + index;
    size_t lo = (size_t)sb.first_live, hi = sb.blocks.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (sb.blocks[mid]->first_line <= line) lo = mid + 1;
        else hi = mid;
    }
    if (lo == (size_t)sb.first_live) return true;
    Sb_Block* b = sb.blocks[lo - 1].get();
    if (line >= b->first_line + b->line_count) return true;
    const uint8_t* data;
    size_t size;
    const Sb_Line* lines;
    int64_t count;
    if (b->spilled) {
        Sb_View v;
        if (!spilled_get(sb, b, may_read, &v)) return false;
        data = v.data, size = v.size, lines = v.lines, count = v.line_count;
    } else {
        data = b->data.get(), size = (size_t)b->used, lines = b->lines.data(),
        count = (int64_t)b->lines.size();
    }
    int64_t k = line - b->first_line;
    if (k >= count) return true;
    const Sb_Line& l = lines[k];
    if (mark_out) *mark_out = l.mark;
    if (wrapped_out) *wrapped_out = l.wrapped != 0;
    if (width_out) *width_out = l.width;
    if ((size_t)l.offset + l.length > size || n <= 0) return true;
    sb_decode(data + l.offset, l.length, cells, n);
    return true;
}

} // namespace term
