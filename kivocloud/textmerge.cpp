// Line merges of notes (see textmerge.h): lines numbered by their text, the common start and end
// taken off, Myers' greedy diff over the rest for a longest common subsequence, then the
// three-way walk between lines that both sides kept. Covered by kivocloud/test/textmerge_test.cpp.
#include "kivocloud/textmerge.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kivocloud {

namespace {

// Past this many differing lines between two texts they are not compared: the diff keeps a row
// of 2d + 1 numbers for each step d (2048 lines: 16 MB at most).
constexpr int max_edits = 2048;

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    out.push_back(text.substr(start));
    return out;
}

// The same number for the same line across the texts given.
struct Numbering {
    std::unordered_map<std::string_view, int> ids;
    std::vector<int> of(const std::vector<std::string_view>& lines) {
        std::vector<int> out;
        out.reserve(lines.size());
        for (std::string_view l : lines)
            out.push_back(ids.emplace(l, int(ids.size())).first->second);
        return out;
    }
};

// For each line of x, the line of y it is matched to in a longest common subsequence (-1: none);
// false when they differ in more than max_edits lines.
bool lcs_match(const std::vector<int>& x, const std::vector<int>& y, std::vector<int>* match) {
    match->assign(x.size(), -1);
    int n = int(x.size()), m = int(y.size()), lo = 0;
    while (lo < n && lo < m && x[size_t(lo)] == y[size_t(lo)]) {
        (*match)[size_t(lo)] = lo;
        ++lo;
    }
    int tail = 0;
    while (tail < n - lo && tail < m - lo && x[size_t(n - 1 - tail)] == y[size_t(m - 1 - tail)]) {
        (*match)[size_t(n - 1 - tail)] = m - 1 - tail;
        ++tail;
    }
    const int xn = n - lo - tail, yn = m - lo - tail;
    if (xn == 0 || yn == 0) return true;
    auto X = [&](int i) { return x[size_t(lo + i)]; };
    auto Y = [&](int j) { return y[size_t(lo + j)]; };
    // Myers: v[k] is the furthest x reached on diagonal k = i - j; each step's v is kept to walk
    // the path back.
    const int limit = std::min(xn + yn, max_edits), off = limit + 1;
    std::vector<std::vector<int>> trace;
    std::vector<int> v(size_t(2 * off + 1), 0);
    int found = -1;
    for (int d = 0; d <= limit && found < 0; ++d) {
        for (int k = -d; k <= d; k += 2) {
            int i = k == -d || (k != d && v[size_t(off + k - 1)] < v[size_t(off + k + 1)])
                        ? v[size_t(off + k + 1)]
                        : v[size_t(off + k - 1)] + 1;
            int j = i - k;
            while (i < xn && j < yn && X(i) == Y(j)) ++i, ++j;
            v[size_t(off + k)] = i;
            if (i >= xn && j >= yn) {
                found = d;
                break;
            }
        }
        // Only diagonals -d..d were reached: that slice is all a step back needs.
        trace.emplace_back(v.begin() + (off - d), v.begin() + (off + d + 1));
    }
    if (found < 0) return false;
    int i = xn, j = yn;
    for (int d = found; d > 0; --d) {
        const std::vector<int>& prev = trace[size_t(d - 1)]; // diagonals -(d-1)..d-1
        auto pv = [&](int k) { return prev[size_t(k + d - 1)]; };
        const int k = i - j;
        const bool down = k == -d || (k != d && pv(k - 1) < pv(k + 1));
        const int pk = down ? k + 1 : k - 1;
        const int pi = pv(pk), pj = pi - pk;
        const int si = down ? pi : pi + 1; // where the snake of this step began
        while (i > si) {
            --i, --j;
            (*match)[size_t(lo + i)] = lo + j;
        }
        i = pi, j = pj;
    }
    while (i > 0) {
        --i, --j;
        (*match)[size_t(lo + i)] = lo + j;
    }
    return true;
}

void put(std::string& out, bool& first, std::string_view line) {
    if (!first) out += '\n';
    out.append(line);
    first = false;
}

void put_run(std::string& out, bool& first, const std::vector<std::string_view>& lines, int from,
             int to) {
    for (int i = from; i < to; ++i) put(out, first, lines[size_t(i)]);
}

bool same_run(const std::vector<std::string_view>& p, int p0, int p1,
              const std::vector<std::string_view>& q, int q0, int q1) {
    if (p1 - p0 != q1 - q0) return false;
    for (int k = 0; k < p1 - p0; ++k)
        if (p[size_t(p0 + k)] != q[size_t(q0 + k)]) return false;
    return true;
}

// The run's lines as one text, for ordering two runs the same way on every computer.
std::string run_text(const std::vector<std::string_view>& p, int p0, int p1) {
    std::string out;
    for (int k = p0; k < p1; ++k) {
        out.append(p[size_t(k)]);
        out += '\n';
    }
    return out;
}

} // namespace

bool merge_lines(std::string_view base, std::string_view a, std::string_view b, std::string* out) {
    const std::vector<std::string_view> o = lines_of(base), x = lines_of(a), y = lines_of(b);
    Numbering num;
    const std::vector<int> on = num.of(o), xn = num.of(x), yn = num.of(y);
    std::vector<int> mx, my;
    if (!lcs_match(on, xn, &mx) || !lcs_match(on, yn, &my)) return false;
    std::string merged;
    bool first = true;
    int i = 0, ja = 0, jb = 0;
    const int n = int(o.size());
    // Between two lines of the base that both sides kept, each side's run either left the base
    // alone, matches the other's, or is an insertion on both.
    for (int s = 0; s <= n; ++s) {
        const bool stable = s == n || (mx[size_t(s)] >= 0 && my[size_t(s)] >= 0);
        if (!stable) continue;
        const int ea = s == n ? int(x.size()) : mx[size_t(s)];
        const int eb = s == n ? int(y.size()) : my[size_t(s)];
        if (same_run(x, ja, ea, o, i, s)) {
            put_run(merged, first, y, jb, eb);
        } else if (same_run(y, jb, eb, o, i, s) || same_run(x, ja, ea, y, jb, eb)) {
            put_run(merged, first, x, ja, ea);
        } else {
            // Both changed the lines here. When neither took a line of the base away (both
            // added lines, or put the same lines in another order, as merges over older bases
            // do), every line of either run goes in, those in both once, the runs taken in byte
            // order so both computers put them together alike; else the edits do not merge.
            std::string rx = run_text(x, ja, ea), ry = run_text(y, jb, eb);
            const std::string ro = run_text(o, i, s);
            if (!lines_within(ro, rx) || !lines_within(ro, ry)) return false;
            if (ry < rx) std::swap(rx, ry);
            if (!rx.empty()) rx.pop_back(); // each run ends with a line feed of its own
            if (!ry.empty()) ry.pop_back();
            put(merged, first, union_lines(rx, ry));
        }
        if (s < n) put(merged, first, o[size_t(s)]);
        i = s + 1, ja = ea + 1, jb = eb + 1;
    }
    // A line new to both sides, added at different places (merges over older bases put lines in
    // other orders), came in twice: it stays as often as the side that has it more often, where
    // it first appears. Blank lines and lines of the base keep every place they came in at.
    std::unordered_map<std::string_view, int64_t> room;
    for (std::string_view l : o) room[l] = -1;
    for (const auto* side : {&x, &y}) {
        std::unordered_map<std::string_view, int64_t> count;
        for (std::string_view l : *side)
            if (!l.empty()) ++count[l];
        for (auto& [l, c] : count) {
            int64_t& r = room.emplace(l, 0).first->second;
            if (r >= 0) r = std::max(r, c);
        }
    }
    const std::vector<std::string_view> got = lines_of(merged);
    std::string once;
    first = true;
    for (std::string_view l : got) {
        auto r = room.find(l);
        if (r == room.end() || r->second < 0 || r->second-- > 0) put(once, first, l);
    }
    *out = std::move(once);
    return true;
}

std::string union_lines(std::string_view a, std::string_view b) {
    const std::vector<std::string_view> x = lines_of(a), y = lines_of(b);
    Numbering num;
    const std::vector<int> xn = num.of(x), yn = num.of(y);
    std::vector<int> m;
    if (!lcs_match(xn, yn, &m)) {
        std::string both(a);
        if (!both.empty() && both.back() != '\n') both += '\n';
        both.append(b);
        return both;
    }
    // Each line as often as the text that has it more often: a line the two hold in other
    // orders comes once, where it first appears.
    std::unordered_map<std::string_view, int64_t> room;
    for (const auto* lines : {&x, &y}) {
        std::unordered_map<std::string_view, int64_t> count;
        for (std::string_view l : *lines) ++count[l];
        for (auto& [l, n] : count) room[l] = std::max(room[l], n);
    }
    std::string out;
    bool first = true;
    auto add = [&](std::string_view l) {
        if (room[l]-- > 0) put(out, first, l);
    };
    int j = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        if (m[i] >= 0) {
            for (; j < m[i]; ++j) add(y[size_t(j)]);
            j = m[i] + 1;
        }
        add(x[i]);
    }
    for (; j < int(y.size()); ++j) add(y[size_t(j)]);
    return out;
}

bool lines_within(std::string_view part, std::string_view whole) {
    std::unordered_map<std::string_view, int64_t> count;
    for (std::string_view l : lines_of(whole)) ++count[l];
    for (std::string_view l : lines_of(part))
        if (l.empty() ? false : --count[l] < 0) return false;
    return true;
}

} // namespace kivocloud
