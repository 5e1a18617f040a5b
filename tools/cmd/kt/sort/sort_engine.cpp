// sort's engine: the entries of a run built on task threads, each thread's share sorted by a
// radix sort on the prefixes (runs of equal prefixes then by the full comparison, stably), the
// shares merged in parallel over ranges cut at common splitters, and unique's pass. Every step
// keeps equal lines in input order, so the result does not depend on the number of threads.
// Covered by tools/cmd/test/sort_test.cpp.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tools/cmd/kt/lib/filters.h"
#include "tools/cmd/kt/lib/host.h"
#include "tools/cmd/kt/sort/sort.h"

namespace kt {

namespace {

// Below these counts a run is worked on by one thread: starting threads costs more than they save.
constexpr size_t Parallel_Lines = 32768;
constexpr size_t Parallel_Sort_Lines = 65536;
// Runs of equal prefixes this short are sorted by insertion.
constexpr size_t Insertion_Max = 24;
// How far ahead lines in random order are asked for.
constexpr size_t Prefetch_Ahead = 8;

// Runs job(i) for i below n: jobs 1 and up on task threads (inline when a thread cannot be
// started), job 0 on the calling thread.
template <class Job>
void parallel_for(Tool_Ctx& cx, int n, Job& job) {
    struct Task {
        Job* job;
        int i;
        Run_Task* task = nullptr;
    };
    std::vector<Task> tasks(size_t(n > 1 ? n : 1));
    for (int i = 1; i < n; i++) {
        tasks[size_t(i)] = {&job, i};
        if (!run_spawn(
                cx,
                [](Tool_Ctx&, void* d) {
                    auto* t = static_cast<Task*>(d);
                    (*t->job)(t->i);
                },
                &tasks[size_t(i)], 0, &tasks[size_t(i)].task))
            job(i);
    }
    job(0);
    for (int i = 1; i < n; i++)
        if (tasks[size_t(i)].task) run_join(cx, tasks[size_t(i)].task);
}

struct Cmp {
    const Sort_Settings& s;
    const char* bytes;
    // Full order of two entries with equal prefixes.
    int full(const Sort_Entry& a, const Sort_Entry& b) const {
        return line_compare(s, entry_line(s, bytes, a), entry_line(s, bytes, b));
    }
    int operator()(const Sort_Entry& a, const Sort_Entry& b) const {
        if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
        return full(a, b);
    }
};

// The full order of entries whose prefixes are equal, with the first key of each line found
// once: while a run of equal prefixes is sorted, its entries' prefixes (all the same) hold
// where the first key lies in the line instead, and are put back afterwards. Finding a field
// for every comparison cost more than half the time of a sort by a field.
struct Keyed_Cmp {
    const Sort_Settings& s;
    const char* bytes;
    // The key's offset in the line in the upper half, its length in the lower; this value when
    // either does not fit, and the key is then found again at each comparison.
    static constexpr uint64_t Unknown = ~uint64_t(0);

    static uint64_t place(std::string_view line, std::string_view key) {
        uint64_t off = uint64_t(key.data() - line.data()), len = key.size();
        return off < 0xffffffff && len < 0xffffffff ? off << 32 | len : Unknown;
    }
    std::string_view key(const Sort_Entry& e, std::string_view line) const {
        if (e.prefix == Unknown) return first_key(s, line);
        return line.substr(size_t(e.prefix >> 32), size_t(e.prefix & 0xffffffff));
    }
    int full(const Sort_Entry& a, const Sort_Entry& b) const {
        std::string_view la = entry_line(s, bytes, a), lb = entry_line(s, bytes, b);
        return line_compare_keyed(s, la, key(a, la), lb, key(b, lb));
    }
};

template <class Full>
void insertion_sort(const Full& cmp, Sort_Entry* e, size_t n) {
    for (size_t i = 1; i < n; i++) {
        Sort_Entry x = e[i];
        size_t j = i;
        while (j > 0 && cmp.full(e[j - 1], x) > 0) {
            e[j] = e[j - 1];
            j--;
        }
        e[j] = x;
    }
}

// Stable merge sort by `cmp.full`, with `tmp` as large.
template <class Full>
void merge_sort(const Full& cmp, Sort_Entry* e, Sort_Entry* tmp, size_t n) {
    for (size_t i = 0; i < n; i += Insertion_Max)
        insertion_sort(cmp, e + i, std::min(Insertion_Max, n - i));
    Sort_Entry *from = e, *to = tmp;
    for (size_t w = Insertion_Max; w < n; w *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * w) {
            size_t mid = std::min(lo + w, n), hi = std::min(lo + 2 * w, n);
            size_t i = lo, j = mid, k = lo;
            if (mid < hi && cmp.full(from[mid - 1], from[mid]) <= 0) {
                std::memcpy(to + lo, from + lo, (hi - lo) * sizeof *e);
                continue;
            }
            while (i < mid && j < hi)
                to[k++] = cmp.full(from[j], from[i]) < 0 ? from[j++] : from[i++];
            while (i < mid) to[k++] = from[i++];
            while (j < hi) to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    if (from != e) std::memcpy(e, from, n * sizeof *e);
}

// Stable sort of entries that share one prefix, with `tmp` as large.
void tie_sort(const Cmp& cmp, Sort_Entry* e, Sort_Entry* tmp, size_t n) {
    if (cmp.s.keys.empty()) {
        merge_sort(cmp, e, tmp, n);
        return;
    }
    uint64_t common = e[0].prefix;
    Keyed_Cmp keyed{cmp.s, cmp.bytes};
    for (size_t i = 0; i < n; i++) {
        // The lines lie anywhere in the run: asking for them ahead hides the wait for memory.
        if (i + Prefetch_Ahead < n)
            __builtin_prefetch(cmp.bytes + (e[i + Prefetch_Ahead].where >> Entry_Len_Bits));
        std::string_view line = entry_line(cmp.s, cmp.bytes, e[i]);
        e[i].prefix = Keyed_Cmp::place(line, first_key(cmp.s, line));
    }
    merge_sort(keyed, e, tmp, n);
    for (size_t i = 0; i < n; i++) e[i].prefix = common;
}

// A stable least-significant-digit radix sort on the prefixes, skipping bytes in which all
// prefixes agree; then each run of equal prefixes is put in full order. The result is in `e`.
void share_sort(const Cmp& cmp, Sort_Entry* e, Sort_Entry* tmp, size_t n) {
    if (n < 2) return;
    std::vector<size_t> count(8 * 256, 0);
    for (size_t i = 0; i < n; i++) {
        uint64_t p = e[i].prefix;
        for (int b = 0; b < 8; b++) count[size_t(b) * 256 + ((p >> (8 * b)) & 255)]++;
    }
    Sort_Entry *from = e, *to = tmp;
    for (int b = 0; b < 8; b++) {
        size_t* c = &count[size_t(b) * 256];
        uint64_t one = (from[0].prefix >> (8 * b)) & 255;
        if (c[one] == n) continue;
        size_t sum = 0;
        for (int v = 0; v < 256; v++) {
            size_t k = c[v];
            c[v] = sum;
            sum += k;
        }
        for (size_t i = 0; i < n; i++) to[c[(from[i].prefix >> (8 * b)) & 255]++] = from[i];
        std::swap(from, to);
    }
    if (from != e) std::memcpy(e, from, n * sizeof *e);
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && e[j].prefix == e[i].prefix) j++;
        if (j - i > 1) tie_sort(cmp, e + i, tmp + i, j - i);
        i = j;
    }
}

// Sorted shares merged into `out`: a tournament over the shares' heads, ties going to the earlier
// share (which holds earlier input).
void merge_shares(const Cmp& cmp, std::span<std::span<const Sort_Entry>> in, Sort_Entry* out) {
    size_t k = in.size();
    std::vector<size_t> at(k, 0);
    // Each head's line and first key, found when a comparison first needs them: equal prefixes
    // meet again and again at the heads of a merge.
    struct Head {
        std::string_view line, key;
        bool found = false;
    };
    std::vector<Head> heads(k);
    bool keyed = !cmp.s.keys.empty();
    auto head = [&](size_t r) -> const Head& {
        Head& h = heads[r];
        if (!h.found) {
            h.line = entry_line(cmp.s, cmp.bytes, in[r][at[r]]);
            h.key = first_key(cmp.s, h.line);
            h.found = true;
        }
        return h;
    };
    // A small binary heap of share numbers, ordered by head then by share number.
    std::vector<int> heap;
    auto less = [&](int x, int y) {
        const Sort_Entry &a = in[size_t(x)][at[size_t(x)]], &b = in[size_t(y)][at[size_t(y)]];
        int d;
        if (a.prefix != b.prefix) {
            d = a.prefix < b.prefix ? -1 : 1;
        } else if (keyed) {
            const Head &ha = head(size_t(x)), &hb = head(size_t(y));
            d = line_compare_keyed(cmp.s, ha.line, ha.key, hb.line, hb.key);
        } else {
            d = cmp.full(a, b);
        }
        return d < 0 || (d == 0 && x < y);
    };
    auto down = [&](size_t i) {
        size_t n = heap.size();
        for (;;) {
            size_t l = 2 * i + 1, m = i;
            if (l < n && less(heap[l], heap[m])) m = l;
            if (l + 1 < n && less(heap[l + 1], heap[m])) m = l + 1;
            if (m == i) return;
            std::swap(heap[i], heap[m]);
            i = m;
        }
    };
    for (size_t i = 0; i < k; i++)
        if (!in[i].empty()) heap.push_back(int(i));
    for (size_t i = heap.size(); i-- > 0;) down(i);
    while (!heap.empty()) {
        int r = heap[0];
        *out++ = in[size_t(r)][at[size_t(r)]++];
        heads[size_t(r)].found = false;
        if (at[size_t(r)] == in[size_t(r)].size()) {
            heap[0] = heap.back();
            heap.pop_back();
        }
        if (!heap.empty()) down(0);
    }
}

// Where the elements that come before `x` (share `xs`, position `xp`) end in share q: ties go
// to earlier shares, so earlier shares give their equal elements too.
size_t split_point(const Cmp& cmp, std::span<const Sort_Entry> q, size_t qs, const Sort_Entry& x,
                   size_t xs, size_t xp) {
    if (qs == xs) return xp;
    size_t lo = 0, hi = q.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int d = cmp(q[mid], x);
        bool before = d < 0 || (d == 0 && qs < xs);
        if (before) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

} // namespace

std::string_view entry_line(const Sort_Settings& s, const char* bytes, const Sort_Entry& e) {
    const char* p = bytes + (e.where >> Entry_Len_Bits);
    size_t len = size_t(e.where & Entry_Long_Line);
    if (len == Entry_Long_Line)
        len = size_t(static_cast<const char*>(rawmemchr(p + len, s.eol)) - p);
    return {p, len};
}

void build_entries(Tool_Ctx& cx, const Sort_Settings& s, std::string_view bytes,
                   std::span<Sort_Entry> entries, int threads) {
    size_t n = entries.size();
    int t = n < Parallel_Lines ? 1 : threads;
    // Byte ranges of the threads, each starting at a line start.
    std::vector<size_t> cut(size_t(t) + 1, bytes.size()), first(size_t(t) + 1, n);
    cut[0] = 0;
    for (int i = 1; i < t; i++) {
        size_t at = std::max(cut[size_t(i) - 1], bytes.size() / size_t(t) * size_t(i));
        const void* nl =
            at < bytes.size() ? std::memchr(bytes.data() + at, s.eol, bytes.size() - at) : nullptr;
        cut[size_t(i)] =
            nl ? size_t(static_cast<const char*>(nl) - bytes.data()) + 1 : bytes.size();
    }
    first[0] = 0;
    for (int i = 1; i < t; i++)
        first[size_t(i)] = first[size_t(i) - 1] + count_byte(bytes.data() + cut[size_t(i) - 1],
                                                             cut[size_t(i)] - cut[size_t(i) - 1],
                                                             (unsigned char)s.eol);
    auto job = [&](int i) {
        size_t at = cut[size_t(i)], end = cut[size_t(i) + 1], k = first[size_t(i)];
        const char* b = bytes.data();
        while (at < end && k < n) {
            const char* nl = static_cast<const char*>(std::memchr(b + at, s.eol, end - at));
            size_t len = size_t(nl - (b + at));
            entries[k++] = {line_prefix(s, {b + at, len}),
                            uint64_t(at) << Entry_Len_Bits |
                                std::min<uint64_t>(len, Entry_Long_Line)};
            at += len + 1;
        }
    };
    parallel_for(cx, t, job);
}

std::span<Sort_Entry> sort_run(Tool_Ctx& cx, const Sort_Settings& s, Sort_Run run,
                               std::span<Sort_Entry> scratch, int threads) {
    std::span<Sort_Entry> e = run.entries, result = e;
    size_t n = e.size();
    Cmp cmp{s, run.bytes};
    int t = n < Parallel_Sort_Lines ? 1 : threads;
    if (t <= 1) {
        share_sort(cmp, e.data(), scratch.data(), n);
    } else {
        std::vector<size_t> lo(size_t(t) + 1);
        for (int i = 0; i <= t; i++) lo[size_t(i)] = n / size_t(t) * size_t(i);
        lo[size_t(t)] = n;
        auto sort_job = [&](int i) {
            size_t a = lo[size_t(i)], b = lo[size_t(i) + 1];
            share_sort(cmp, e.data() + a, scratch.data() + a, b - a);
        };
        parallel_for(cx, t, sort_job);
        std::vector<std::span<const Sort_Entry>> shares;
        for (int i = 0; i < t; i++)
            shares.push_back({e.data() + lo[size_t(i)], lo[size_t(i) + 1] - lo[size_t(i)]});
        // Splitters: evenly spaced elements of the largest share cut every share in t pieces.
        size_t big = 0;
        for (size_t i = 1; i < shares.size(); i++)
            if (shares[i].size() > shares[big].size()) big = i;
        std::vector<std::vector<size_t>> cuts(size_t(t) + 1, std::vector<size_t>(size_t(t)));
        for (int q = 0; q < t; q++) {
            cuts[0][size_t(q)] = 0;
            cuts[size_t(t)][size_t(q)] = shares[size_t(q)].size();
        }
        for (int j = 1; j < t; j++) {
            size_t xp = shares[big].size() * size_t(j) / size_t(t);
            const Sort_Entry& x = shares[big][xp];
            for (int q = 0; q < t; q++)
                cuts[size_t(j)][size_t(q)] =
                    split_point(cmp, shares[size_t(q)], size_t(q), x, big, xp);
        }
        auto merge_job = [&](int j) {
            std::vector<std::span<const Sort_Entry>> pieces;
            size_t out = 0;
            for (int q = 0; q < t; q++) {
                size_t a = cuts[size_t(j)][size_t(q)], b = cuts[size_t(j) + 1][size_t(q)];
                out += a;
                pieces.push_back(shares[size_t(q)].subspan(a, b - a));
            }
            merge_shares(cmp, pieces, scratch.data() + out);
        };
        parallel_for(cx, t, merge_job);
        result = scratch.subspan(0, n);
    }
    if (!s.unique || n == 0) return result;
    size_t kept = 1;
    for (size_t i = 1; i < n; i++)
        if (keys_compare(s, entry_line(s, run.bytes, result[kept - 1]),
                         entry_line(s, run.bytes, result[i])))
            result[kept++] = result[i];
    return result.subspan(0, kept);
}

} // namespace kt
