// diff's line matching: lines become integer ids (the ignore options folded into the key), lines
// found in one file only are set aside, a forward/backward diagonal search marks a minimal set of
// changed lines (no cost limit: the fronts always meet), runs of changes slide to canonical
// places, and the changes are collected and grouped into hunks. Entry points diff_compute and
// diff_hunks; covered by tools/cmd/test/diff_test.cpp.
#include <algorithm>
#include <climits>
#include <cstring>

#include "base/arena.h"
#include "tools/cmd/kt/diff/diff.h"

namespace kt {

namespace {

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

bool folds(const Diff_State& s) {
    return s.ignore_case || s.ignore_space_change || s.ignore_all_space || s.ignore_tab_expansion ||
           s.ignore_trailing_space;
}

// The text a line is compared by.
std::string_view diff_key(const Diff_State& s, std::string_view line, std::string& buf) {
    if (!folds(s)) return line;
    buf.clear();
    int64_t column = 0;
    bool pending = false;
    for (char c : line) {
        if (is_white(c)) {
            if (s.ignore_all_space) continue;
            if (s.ignore_space_change) {
                pending = true;
                continue;
            }
        }
        if (pending) {
            buf.push_back(' ');
            column++;
            pending = false;
        }
        if (c == '\t' && s.ignore_tab_expansion) {
            int64_t next = (column / 8 + 1) * 8;
            buf.append(size_t(next - column), ' ');
            column = next;
            continue;
        }
        buf.push_back(s.ignore_case && c >= 'A' && c <= 'Z' ? char(c + 32) : c);
        column++;
    }
    if (s.ignore_trailing_space)
        while (!buf.empty() && is_white(buf.back())) buf.pop_back();
    return buf;
}

// Lines become ids through an open-addressed table of (hash, id) slots kept at most half full.
// Keys are views into the files' own text; only keys the ignore options rewrote are copied.
struct Line_Table {
    std::vector<uint64_t> slots; // hash in the high half, id + 1 in the low half; 0 is empty
    std::vector<std::string_view> keys;
    size_t mask = 0;
    base::Arena folded;
};

uint64_t key_hash(std::string_view key) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(key.data());
    size_t n = key.size();
    uint64_t h = uint64_t(n) * 0x9e3779b97f4a7c15ull;
    // Eight bytes a step: the hashing pass over a million-line file was most of diff's time.
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xbf58476d1ce4e5b9ull;
        h ^= h >> 29;
    }
    if (n) {
        uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w) * 0x94d049bb133111ebull;
    }
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ull;
    return h ^ (h >> 32);
}

void line_table_grow(Line_Table& t) {
    std::vector<uint64_t> old = std::move(t.slots);
    size_t size = old.empty() ? 1024 : old.size() * 2;
    t.slots.assign(size, 0);
    t.mask = size - 1;
    for (uint64_t slot : old) {
        if (!slot) continue;
        size_t at = size_t(slot >> 32) & t.mask;
        while (t.slots[at]) at = (at + 1) & t.mask;
        t.slots[at] = slot;
    }
}

int32_t line_table_id(Line_Table& t, std::string_view key, uint64_t hash, bool copy) {
    uint32_t h = uint32_t(hash >> 32);
    size_t at = h & t.mask;
    for (;;) {
        uint64_t slot = t.slots[at];
        if (!slot) break;
        if (uint32_t(slot >> 32) == h && t.keys[uint32_t(slot) - 1] == key)
            return int32_t(uint32_t(slot) - 1);
        at = (at + 1) & t.mask;
    }
    if (copy) key = base::arena_copy(t.folded, key);
    t.keys.push_back(key);
    t.slots[at] = uint64_t(h) << 32 | uint64_t(t.keys.size());
    if (t.keys.size() * 2 > t.slots.size()) line_table_grow(t);
    return int32_t(t.keys.size() - 1);
}

void number(const Diff_State& s, Line_Table& t, Diff_File& f) {
    size_t n = f.lines.size();
    f.ids.resize(n);
    if (folds(s)) {
        std::string buf;
        for (size_t i = 0; i < n; i++) {
            std::string_view key = diff_key(s, f.lines[i], buf);
            f.ids[i] = line_table_id(t, key, key_hash(key), true);
        }
        return;
    }
    // The slot reads miss the cache on large files and were most of the numbering's time: the
    // hash of the line Ahead places on is taken early and its slot fetched in the meantime.
    constexpr size_t Ahead = 16;
    uint64_t hashes[Ahead];
    for (size_t i = 0; i < std::min(n, Ahead); i++) hashes[i] = key_hash(f.lines[i]);
    for (size_t i = 0; i < n; i++) {
        uint64_t h = hashes[i % Ahead];
        if (i + Ahead < n) {
            uint64_t next = key_hash(f.lines[i + Ahead]);
            hashes[i % Ahead] = next;
            __builtin_prefetch(&t.slots[size_t(next >> 32) & t.mask]);
        }
        f.ids[i] = line_table_id(t, f.lines[i], h, false);
    }
}

// The diagonal search over the kept lines.
struct Compare {
    std::vector<int32_t> a, b;
    std::vector<uint8_t> a_changed, b_changed;
    // Furthest x reached on each diagonal; 32 bits halve the memory of the search.
    std::vector<int32_t> fd_store, bd_store;
    int32_t* fd = nullptr;
    int32_t* bd = nullptr;
};

struct Partition {
    int64_t xmid, ymid;
};

Partition diag(Compare& c, int64_t xoff, int64_t xlim, int64_t yoff, int64_t ylim) {
    const int32_t* a = c.a.data();
    const int32_t* b = c.b.data();
    int32_t* fd = c.fd;
    int32_t* bd = c.bd;
    int64_t dmin = xoff - ylim, dmax = xlim - yoff;
    int64_t fmid = xoff - yoff, bmid = xlim - ylim;
    int64_t fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
    bool odd = ((fmid - bmid) & 1) != 0;
    fd[fmid] = int32_t(xoff);
    bd[bmid] = int32_t(xlim);
    for (;;) {
        if (fmin > dmin) fd[--fmin - 1] = -1;
        else ++fmin;
        if (fmax < dmax) fd[++fmax + 1] = -1;
        else --fmax;
        for (int64_t d = fmax; d >= fmin; d -= 2) {
            int64_t lo = fd[d - 1], hi = fd[d + 1];
            int64_t x = lo >= hi ? lo + 1 : hi;
            int64_t y = x - d;
            while (x < xlim && y < ylim && a[x] == b[y]) {
                x++;
                y++;
            }
            fd[d] = int32_t(x);
        }
        // The meeting test apart from the pass: a diagonal's test reads only its own entries, so
        // the first meeting from the top is the same, and the pass above stays a tight loop.
        if (odd)
            for (int64_t d = std::min(fmax, bmax - ((bmax - fmax) & 1)); d >= std::max(fmin, bmin);
                 d -= 2)
                if (bd[d] <= fd[d]) return {fd[d], fd[d] - d};
        if (bmin > dmin) bd[--bmin - 1] = INT32_MAX;
        else ++bmin;
        if (bmax < dmax) bd[++bmax + 1] = INT32_MAX;
        else --bmax;
        for (int64_t d = bmax; d >= bmin; d -= 2) {
            int64_t lo = bd[d - 1], hi = bd[d + 1];
            int64_t x = lo < hi ? lo : hi - 1;
            int64_t y = x - d;
            while (x > xoff && y > yoff && a[x - 1] == b[y - 1]) {
                x--;
                y--;
            }
            bd[d] = int32_t(x);
        }
        if (!odd)
            for (int64_t d = std::min(bmax, fmax - ((fmax - bmax) & 1)); d >= std::max(fmin, bmin);
                 d -= 2)
                if (bd[d] <= fd[d]) return {bd[d], bd[d] - d};
    }
}

void compare_seq(Compare& c, int64_t xoff, int64_t xlim, int64_t yoff, int64_t ylim) {
    for (;;) {
        while (xoff < xlim && yoff < ylim && c.a[size_t(xoff)] == c.b[size_t(yoff)]) {
            xoff++;
            yoff++;
        }
        while (xlim > xoff && ylim > yoff && c.a[size_t(xlim - 1)] == c.b[size_t(ylim - 1)]) {
            xlim--;
            ylim--;
        }
        if (xoff == xlim) {
            for (int64_t y = yoff; y < ylim; y++) c.b_changed[size_t(y)] = 1;
            return;
        }
        if (yoff == ylim) {
            for (int64_t x = xoff; x < xlim; x++) c.a_changed[size_t(x)] = 1;
            return;
        }
        Partition p = diag(c, xoff, xlim, yoff, ylim);
        compare_seq(c, xoff, p.xmid, yoff, p.ymid);
        xoff = p.xmid;
        yoff = p.ymid;
    }
}

// Slides the runs of changed lines of one file: as far down as they go, merging with neighbours,
// then back up to where they line up with a run of the other file when one does. Both flag
// arrays have a zero entry before index 0 and after the last line.
void diff_shift(const std::vector<int32_t>& ids, uint8_t* changed, const uint8_t* other_changed) {
    int64_t i = 0, j = 0, i_end = int64_t(ids.size());
    for (;;) {
        while (i < i_end && !changed[i]) {
            while (other_changed[j++]) {}
            i++;
        }
        if (i == i_end) break;
        int64_t start = i;
        while (changed[++i]) {}
        while (other_changed[j]) j++;
        int64_t placed = start, first_length = i - start;
        int64_t runlength, corresponding;
        // A run of the other file can line up with this one at the very end of the file, so
        // whether one was found is kept apart from where.
        bool lined_up;
        do {
            runlength = i - start;
            while (start && ids[size_t(start - 1)] == ids[size_t(i - 1)]) {
                changed[--start] = 1;
                changed[--i] = 0;
                while (changed[start - 1]) start--;
                while (other_changed[--j]) {}
            }
            lined_up = other_changed[j - 1] != 0;
            corresponding = lined_up ? i : i_end;
            while (i != i_end && ids[size_t(start)] == ids[size_t(i)]) {
                changed[start++] = 0;
                changed[i++] = 1;
                while (changed[i]) i++;
                while (other_changed[++j]) {
                    corresponding = i;
                    lined_up = true;
                }
            }
        } while (runlength != i - start);
        // A run that merged with nothing and was slid to the end of the file goes back to where
        // the search placed it.
        if (!lined_up && i - start == first_length && i == i_end)
            while (start > placed) {
                changed[--start] = 1;
                changed[--i] = 0;
                while (other_changed[--j]) {}
            }
        while (corresponding < i) {
            changed[--start] = 1;
            changed[--i] = 0;
            while (other_changed[--j]) {}
        }
    }
}

bool blank_line(const Diff_State& s, std::string_view line) {
    if (!s.ignore_space_change && !s.ignore_all_space) return line.empty();
    for (char c : line)
        if (!is_white(c)) return false;
    return true;
}

} // namespace

std::vector<Diff_Change> diff_compute(const Diff_State& s, Diff_File& f1, Diff_File& f2) {
    size_t n_lines = f1.lines.size(), m_lines = f2.lines.size();
    int32_t count = 0;
    {
        Line_Table t;
        line_table_grow(t);
        number(s, t, f1);
        number(s, t, f2);
        count = int32_t(t.keys.size());
    }
    // A last line without a newline matches only the other file's last line without one (with
    // the same key), never a line that has its newline, whatever white space is ignored.
    if (f1.no_final_newline && n_lines) { f1.ids.back() = count; }
    if (f2.no_final_newline && m_lines) {
        std::string k1, k2;
        bool same = f1.no_final_newline && n_lines &&
                    diff_key(s, f1.lines.back(), k1) == diff_key(s, f2.lines.back(), k2);
        f2.ids.back() = same ? count : count + 1;
    }
    count += 2;
    // Flags with a zero guard entry on each side (index -1 and index N).
    std::vector<uint8_t> flags1(n_lines + 2, 0), flags2(m_lines + 2, 0);
    uint8_t* changed1 = flags1.data() + 1;
    uint8_t* changed2 = flags2.data() + 1;

    // Lines found in one file only never match: mark them and keep the rest for the search.
    std::vector<uint8_t> in1(size_t(count), 0), in2(size_t(count), 0);
    for (int32_t id : f1.ids) in1[size_t(id)] = 1;
    for (int32_t id : f2.ids) in2[size_t(id)] = 1;
    Compare c;
    std::vector<uint32_t> kept1, kept2;
    auto keep = [](const std::vector<int32_t>& ids, const std::vector<uint8_t>& in_other,
                   uint8_t* changed, std::vector<int32_t>& kept_ids, std::vector<uint32_t>& kept) {
        size_t n_kept = 0;
        for (int32_t id : ids) n_kept += in_other[size_t(id)];
        kept_ids.reserve(n_kept);
        kept.reserve(n_kept);
        for (size_t i = 0; i < ids.size(); i++) {
            if (!in_other[size_t(ids[i])]) {
                changed[i] = 1;
                continue;
            }
            kept_ids.push_back(ids[i]);
            kept.push_back(uint32_t(i));
        }
    };
    keep(f1.ids, in2, changed1, c.a, kept1);
    keep(f2.ids, in1, changed2, c.b, kept2);
    int64_t n = int64_t(c.a.size()), m = int64_t(c.b.size());
    c.a_changed.assign(size_t(n) + 1, 0);
    c.b_changed.assign(size_t(m) + 1, 0);
    size_t diags = size_t(n + m + 3);
    c.fd_store.resize(diags);
    c.bd_store.resize(diags);
    c.fd = c.fd_store.data() + (m + 1);
    c.bd = c.bd_store.data() + (m + 1);
    compare_seq(c, 0, n, 0, m);
    for (size_t k = 0; k < kept1.size(); k++)
        if (c.a_changed[k]) changed1[kept1[k]] = 1;
    for (size_t k = 0; k < kept2.size(); k++)
        if (c.b_changed[k]) changed2[kept2[k]] = 1;
    c = {};

    diff_shift(f1.ids, changed1, changed2);
    diff_shift(f2.ids, changed2, changed1);

    std::vector<Diff_Change> out;
    int64_t j = 0, k = 0, N = int64_t(n_lines), M = int64_t(m_lines);
    while (j < N || k < M) {
        if (j < N && k < M && !changed1[j] && !changed2[k]) {
            j++;
            k++;
            continue;
        }
        int64_t a_end = j, b_end = k;
        while (a_end < N && changed1[a_end]) a_end++;
        while (b_end < M && changed2[b_end]) b_end++;
        if (a_end == j && b_end == k) {
            j++;
            k++;
            continue;
        }
        Diff_Change ch{j, a_end, k, b_end};
        if (s.ignore_blank_lines) {
            ch.ignorable = true;
            for (int64_t x = j; x < a_end && ch.ignorable; x++)
                ch.ignorable = blank_line(s, f1.lines[size_t(x)]);
            for (int64_t y = k; y < b_end && ch.ignorable; y++)
                ch.ignorable = blank_line(s, f2.lines[size_t(y)]);
        }
        out.push_back(ch);
        j = a_end;
        k = b_end;
    }
    return out;
}

bool diff_any_change(const std::vector<Diff_Change>& changes) {
    for (const Diff_Change& c : changes)
        if (!c.ignorable) return true;
    return false;
}

std::vector<Diff_Group> diff_hunks(const Diff_State& s, const std::vector<Diff_Change>& changes) {
    std::vector<Diff_Group> out;
    size_t i = 0;
    while (i < changes.size()) {
        size_t first = i;
        bool real = !changes[i].ignorable;
        // A following change joins when its context would touch this hunk's; an ignorable one
        // only when it lies within the context itself.
        while (i + 1 < changes.size()) {
            const Diff_Change& next = changes[i + 1];
            int64_t gap = next.a_start - changes[i].a_end;
            int64_t threshold = next.ignorable ? s.context : 2 * s.context + 1;
            if (gap >= threshold) break;
            i++;
            real = real || !next.ignorable;
        }
        if (real) out.push_back({first, i});
        i++;
    }
    return out;
}

} // namespace kt
