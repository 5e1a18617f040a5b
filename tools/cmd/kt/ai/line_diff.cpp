// The line differ: splitting and numbering lines, the common ends, Myers's forward search with
// a trace of every pass and its backtrack, and the hunks with three lines of context. Entry
// points ai_unified_diff and new_file_diff (line_diff.h); covered by
// tools/cmd/test/ai_diff_test.cpp.
#include "tools/cmd/kt/ai/line_diff.h"

#include <algorithm>
#include <cstdio>

#include "tools/cmd/kt/ai/ai.h"
#include "tools/cmd/kt/lib/fs.h"

namespace kt {

namespace {

// Gives every distinct line text a number, the first time it is seen; an open-addressing table
// sized for all the lines of both texts up front. A slot holds the high half of the text's hash
// and its number plus one (0: empty), so the table stays small enough for the cache.
class Line_Numbers {
public:
    explicit Line_Numbers(size_t lines) {
        size_t cap = 16;
        while (cap < lines * 2) cap <<= 1;
        slots_.assign(cap, 0);
        mask_ = cap - 1;
        texts_.reserve(lines);
    }
    int64_t number(std::string_view line) {
        uint64_t h = ai_hash(line);
        uint64_t tag = h >> 32 << 32;
        for (size_t i = size_t(h) & mask_;; i = (i + 1) & mask_) {
            uint64_t s = slots_[i];
            if (s == 0) {
                texts_.push_back(line);
                slots_[i] = tag | uint64_t(texts_.size());
                return int64_t(texts_.size() - 1);
            }
            if ((s & ~0xffffffffull) == tag && texts_[(s & 0xffffffffull) - 1] == line)
                return int64_t((s & 0xffffffffull) - 1);
        }
    }

private:
    std::vector<uint64_t> slots_;
    std::vector<std::string_view> texts_; // by number
    size_t mask_ = 0;
};

} // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (size_t pos = 0; pos < text.size();) {
        size_t next = 0;
        lines.push_back(ai_next_line(text, pos, next));
        pos = next;
    }
    return lines;
}

bool myers(const std::vector<int64_t>& a, const std::vector<int64_t>& b, std::string& ops) {
    const int64_t n = int64_t(a.size()), m = int64_t(b.size());
    const int64_t max = std::min<int64_t>(n + m, Diff_Edit_Limit);
    const size_t width = size_t(2 * max + 3);
    std::vector<int64_t> v(width, 0);
    // The trace keeps, for each pass d, V on the diagonals -d to d as it was when the pass
    // began (from index d * d): the backtrack of pass d reads no other diagonal.
    std::vector<int64_t> trace;
    auto at = [&](int64_t k) -> int64_t& { return v[size_t(k + max + 1)]; };
    auto was = [&](int64_t d, int64_t k) { return trace[size_t(d * d + k + d)]; };
    int64_t found = -1;
    for (int64_t d = 0; d <= max && found < 0; ++d) {
        trace.insert(trace.end(), v.begin() + (max + 1 - d), v.begin() + (max + 2 + d));
        for (int64_t k = -d; k <= d; k += 2) {
            int64_t x;
            if (k == -d || (k != d && at(k - 1) < at(k + 1))) x = at(k + 1);
            else x = at(k - 1) + 1;
            int64_t y = x - k;
            while (x < n && y < m && a[size_t(x)] == b[size_t(y)]) ++x, ++y;
            at(k) = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
    }
    if (found < 0) return false;
    std::string rev;
    int64_t x = n, y = m;
    for (int64_t d = found; d >= 1; --d) {
        int64_t k = x - y;
        int64_t prev_k = (k == -d || (k != d && was(d, k - 1) < was(d, k + 1))) ? k + 1 : k - 1;
        int64_t prev_x = was(d, prev_k), prev_y = prev_x - prev_k;
        while (x > prev_x && y > prev_y) {
            rev += ' ';
            --x, --y;
        }
        if (x == prev_x) {
            rev += '+';
            --y;
        } else {
            rev += '-';
            --x;
        }
    }
    while (x > 0 && y > 0) {
        rev += ' ';
        --x, --y;
    }
    ops.assign(rev.rbegin(), rev.rend());
    return true;
}

std::string range_text(int64_t start, int64_t count) {
    char buf[48];
    if (count == 1) std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(start));
    else
        std::snprintf(buf, sizeof buf, "%lld,%lld", static_cast<long long>(start),
                      static_cast<long long>(count));
    return buf;
}

Unified_Diff ai_unified_diff(std::string_view old_text, std::string_view new_text,
                             std::string_view old_name, std::string_view new_name) {
    std::vector<std::string_view> ol = split_lines(old_text), nl = split_lines(new_text);
    Line_Numbers numbers(ol.size() + nl.size());
    std::vector<int64_t> on(ol.size()), nn(nl.size());
    for (size_t i = 0; i < ol.size(); ++i) on[i] = numbers.number(ol[i]);
    for (size_t i = 0; i < nl.size(); ++i) nn[i] = numbers.number(nl[i]);
    // A last line without its line feed is another line than the same text with one: its
    // numbers are counted apart, below zero.
    const bool old_open = !old_text.empty() && old_text.back() != '\n';
    const bool new_open = !new_text.empty() && new_text.back() != '\n';
    Line_Numbers open_numbers(2);
    if (old_open) on.back() = -1 - open_numbers.number(ol.back());
    if (new_open) nn.back() = -1 - open_numbers.number(nl.back());
    size_t p = 0;
    while (p < on.size() && p < nn.size() && on[p] == nn[p]) ++p;
    size_t s = 0;
    while (s < on.size() - p && s < nn.size() - p && on[on.size() - 1 - s] == nn[nn.size() - 1 - s])
        ++s;
    std::string middle;
    if (on.size() - p - s > 0 || nn.size() - p - s > 0) {
        std::vector<int64_t> a(on.begin() + ptrdiff_t(p), on.end() - ptrdiff_t(s));
        std::vector<int64_t> b(nn.begin() + ptrdiff_t(p), nn.end() - ptrdiff_t(s));
        if (!myers(a, b, middle)) return {std::string(), false};
    }
    std::string ops(p, ' ');
    ops += middle;
    ops.append(s, ' ');
    const size_t steps = ops.size();
    std::vector<int64_t> old_before(steps + 1), new_before(steps + 1);
    for (size_t i = 0; i < steps; ++i) {
        old_before[i + 1] = old_before[i] + (ops[i] != '+');
        new_before[i + 1] = new_before[i] + (ops[i] != '-');
    }
    Unified_Diff out;
    std::string& t = out.text;
    for (size_t pos = 0;;) {
        while (pos < steps && ops[pos] == ' ') ++pos;
        if (pos >= steps) break;
        size_t l = pos, c = l;
        for (size_t i = l + 1; i < steps; ++i) {
            if (ops[i] != ' ') c = i;
            else if (i - c == 6) break;
        }
        size_t start = l >= 3 ? l - 3 : 0, end = std::min(steps, c + 4);
        if (t.empty()) {
            t.append("--- ").append(old_name).append("\n+++ ").append(new_name).append("\n");
        }
        int64_t oc = old_before[end] - old_before[start], nc = new_before[end] - new_before[start];
        t += "@@ -" + range_text(old_before[start] + (oc != 0), oc) + " +" +
             range_text(new_before[start] + (nc != 0), nc) + " @@\n";
        for (size_t i = start; i < end; ++i) {
            t += ops[i];
            t += ops[i] == '+' ? nl[size_t(new_before[i])] : ol[size_t(old_before[i])];
            t += '\n';
            bool open = ops[i] == '+' ? new_open && size_t(new_before[i]) + 1 == nl.size()
                                      : old_open && size_t(old_before[i]) + 1 == ol.size();
            if (open) t += "\\ No newline at end of file\n";
        }
        pos = end;
        if (c + 4 >= steps) break;
    }
    return out;
}

Unified_Diff new_file_diff(Tool_Ctx& cx, std::string_view path, int64_t limit) {
    auto bytes = read_file_all(cx, path);
    if (!bytes || int64_t(bytes->size()) > limit) return {std::string(), false};
    if (std::string_view(*bytes).substr(0, 8192).find('\0') != std::string_view::npos)
        return {std::string(), false};
    return ai_unified_diff({}, *bytes, "/dev/null", "b/" + std::string(path));
}

} // namespace kt
