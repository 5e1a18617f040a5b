// sort's engine: the first key of every line read once into its record, the entries the sort
// moves built from them, runs sorted by insertion of small blocks and bottom-up merging, each
// run on a task thread of its own when the input is large, and the runs merged in pairs, every
// pair of a pass on its own thread; then unique's pass. Every step keeps equal lines in input
// order, so the result does not depend on the number of threads. Workers share the line buffer,
// the lines and the records and write only their own range; each works on its own copy of the
// settings. Covered by tools/cmd/test/sort_test.cpp.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "tools/cmd/kt/lib/host.h"
#include "tools/cmd/kt/sort/sort.h"

namespace kt {

namespace {

// Below these counts the work stays on one thread: starting threads costs more than they save.
constexpr size_t Parallel_Lines = 32768;
constexpr size_t Parallel_Sort_Lines = 65536;
// Blocks of this many entries are sorted by insertion before the merging starts.
constexpr size_t Insertion_Block = 24;

// Runs job(i) for i below n on task threads, a job whose thread cannot be started at once on the
// calling thread; with `first_here`, job 0 runs on the calling thread. Returns once all are done.
template <class Job>
void run_jobs(Tool_Ctx& cx, size_t n, bool first_here, const Job& job) {
    struct Task {
        const Job* job;
        size_t i;
        Run_Task* task = nullptr;
    };
    std::vector<Task> tasks(n);
    for (size_t i = first_here ? 1 : 0; i < n; i++) {
        tasks[i] = {&job, i};
        if (!run_spawn(
                cx,
                [](Tool_Ctx&, void* d) {
                    auto* t = static_cast<Task*>(d);
                    (*t->job)(t->i);
                },
                &tasks[i], 0, &tasks[i].task))
            job(i);
    }
    if (first_here && n > 0) job(0);
    for (Task& t : tasks)
        if (t.task) run_join(cx, t.task);
}

// Consecutive shares of `lines` items: one below Parallel_Lines, else one per thread, each of
// ceil(lines / workers) items (the last one fewer). job(settings, first, end) on each, the first
// share on the calling thread.
template <class Job>
void by_shares(Tool_Ctx& cx, const Sort_Settings& s, size_t lines, const Job& job) {
    size_t workers = lines < Parallel_Lines ? 1 : size_t(std::max(s.threads, 1));
    size_t per = (lines + workers - 1) / workers;
    size_t jobs = per ? (lines + per - 1) / per : 0;
    run_jobs(cx, jobs, true, [&](size_t i) {
        const Sort_Settings mine = s; // the worker's own copy
        job(mine, i * per, std::min(lines, (i + 1) * per));
    });
}

int compare(const Sort_Settings& s, const Sort_Entry& a, const Sort_Entry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    return entry_compare(s, a, b);
}

// Merges the sorted runs a and b into out; ties keep a first. Runs already in order are copied.
void run_merge(const Sort_Settings& s, const Sort_Entry* a, size_t na, const Sort_Entry* b,
               size_t nb, Sort_Entry* out) {
    if (na == 0 || nb == 0 || compare(s, a[na - 1], b[0]) <= 0) {
        std::memcpy(out, a, na * sizeof *a);
        std::memcpy(out + na, b, nb * sizeof *b);
        return;
    }
    size_t i = 0, j = 0;
    while (i < na && j < nb) *out++ = compare(s, b[j], a[i]) < 0 ? b[j++] : a[i++];
    std::memcpy(out, a + i, (na - i) * sizeof *a);
    std::memcpy(out + (na - i), b + j, (nb - j) * sizeof *b);
}

// Stable sort of n entries with `scratch` as large: blocks sorted by insertion, then bottom-up
// merge passes of doubling width, alternately into the scratch and back.
void run_sort(const Sort_Settings& s, Sort_Entry* e, size_t n, Sort_Entry* scratch) {
    for (size_t lo = 0; lo < n; lo += Insertion_Block) {
        size_t hi = std::min(n, lo + Insertion_Block);
        for (size_t i = lo + 1; i < hi; i++) {
            Sort_Entry x = e[i];
            size_t j = i;
            for (; j > lo && compare(s, e[j - 1], x) > 0; j--) e[j] = e[j - 1];
            e[j] = x;
        }
    }
    Sort_Entry *from = e, *to = scratch;
    for (size_t w = Insertion_Block; w < n; w *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * w) {
            size_t mid = std::min(lo + w, n), hi = std::min(lo + 2 * w, n);
            run_merge(s, from + lo, mid - lo, from + mid, hi - mid, to + lo);
        }
        std::swap(from, to);
    }
    if (from != e) std::memcpy(e, from, n * sizeof *e);
}

// Runs of ceil(n / threads) entries, each sorted on a thread of its own, then merged in
// neighbouring pairs, every pair of a pass on its own thread, until one run is left.
void par_sort(Tool_Ctx& cx, const Sort_Settings& s, Sort_Entry* e, size_t n, Sort_Entry* scratch) {
    size_t t = size_t(s.threads), len = (n + t - 1) / t;
    run_jobs(cx, (n + len - 1) / len, false, [&](size_t i) {
        const Sort_Settings mine = s;
        size_t lo = i * len;
        run_sort(mine, e + lo, std::min(len, n - lo), scratch + lo);
    });
    for (; len < n; len *= 2) {
        run_jobs(cx, (n + 2 * len - 1) / (2 * len), false, [&](size_t i) {
            const Sort_Settings mine = s;
            size_t lo = 2 * len * i, mid = std::min(lo + len, n), hi = std::min(lo + 2 * len, n);
            run_merge(mine, e + lo, mid - lo, e + mid, hi - mid, scratch + lo);
            std::memcpy(e + lo, scratch + lo, (hi - lo) * sizeof *e);
        });
    }
}

// An array of the run's heap, freed when the phase ends.
template <class T>
struct Phase_Array {
    base::Array<T> a;
    Phase_Array(Tool_Ctx& cx, size_t n) {
        Alloc_Site_Scope here;
        a.alloc = cx.alloc;
        if (!base::array_resize(a, int64_t(n))) throw std::bad_alloc();
    }
    ~Phase_Array() { base::array_free(a); }
    T* data() { return a.data; }
};

} // namespace

void decorate(Tool_Ctx& cx, Sort_Settings& s, std::span<const Sort_Line> lines,
              base::Array<Sort_Deco>& deco) {
    s.deco = nullptr;
    if (!needs_deco(s)) return;
    if (!base::array_resize(deco, int64_t(lines.size()))) throw std::bad_alloc();
    Sort_Deco* out = deco.data;
    by_shares(cx, s, lines.size(), [&](const Sort_Settings& mine, size_t lo, size_t hi) {
        for (size_t i = lo; i < hi; i++)
            deco_fill(mine, line_text(mine, lines[i]), out[lines[i].index]);
    });
    s.deco = deco.data;
}

size_t sort_lines(Tool_Ctx& cx, const Sort_Settings& s, std::span<Sort_Line> lines) {
    size_t n = lines.size();
    if (n < 2) return n;
    {
        Phase_Array<Sort_Entry> entries(cx, n), scratch(cx, n);
        Sort_Entry* e = entries.data();
        by_shares(cx, s, n, [&](const Sort_Settings& mine, size_t lo, size_t hi) {
            for (size_t i = lo; i < hi; i++) e[i] = entry_of(mine, lines[i]);
        });
        if (n < Parallel_Sort_Lines || s.threads <= 1) run_sort(s, e, n, scratch.data());
        else par_sort(cx, s, e, n, scratch.data());
        for (size_t i = 0; i < n; i++) lines[i] = e[i].line;
    }
    if (!s.unique) return n;
    size_t kept = 1;
    for (size_t i = 1; i < n; i++)
        if (keys_compare(s, lines[kept - 1], lines[i]) != 0) lines[kept++] = lines[i];
    return kept;
}

} // namespace kt
