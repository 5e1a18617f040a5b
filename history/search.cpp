// History search: base scores cached per context and minute, chunk jobs with bounded best
// lists sharing a rising minimum score, the merge, corrected commands, standing runs.
// Covered by history/test/search_test.cpp.
#include "history/search.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sched.h>
#include <thread>

#include "base/cpu.h"
#include "history/fuzzy.h"

namespace history {

namespace {

// Ranks commands in two stages: a base score that depends only on the index, the place and the
// minute, and a match score that depends on the typed query. search refreshes the cached base
// scores, cuts the commands into jobs, lets each job keep its own best hits, then merges, sorts
// and demotes before it builds records. Jobs share the index, the cache and the query read-only;
// the one thing they write in common is the rising minimum score. search_rows runs the same search
// and copies the texts out.
constexpr int64_t hour_ns = 3600000000000;
constexpr int64_t minute_ns = 60000000000;
constexpr int64_t recent_ns = 90 * 24 * hour_ns;
// Runs looked at for the split filter and for the standing run.
constexpr int split_runs_max = 64;
constexpr int standing_runs_max = 256;

// Both curves are tabulated once, so scoring a command costs two lookups and no call to pow or
// log.
struct Tables {
    float recency[2401];
    float frequency[64];
    Tables() {
        // Halves every 168 hours: 1.0 now, 0.5 after one week, 0.25 after two.
        for (int h = 0; h <= 2400; h++) recency[h] = std::pow(2.0f, -float(h) / 168.0f);
        // Grows with log2(c + 1) / 6: 0 runs give 0, 7 runs give 0.5, and 63 runs reach the cap of
        // 1.
        for (int c = 0; c < 64; c++)
            frequency[c] = std::min(float(std::log(double(c + 1))) / 0.6931472f / 6.0f, 1.0f);
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

// One scored command: total is match times the base score, and unique is its index in the index's
// uniques.
struct Hit {
    float total, match;
    uint32_t unique;
};

struct Filter {
    uint8_t bits = 0;
    // -1 means that the search has no such place, or one the index has never seen.
    int32_t folder_id = -1, repository_id = -1;
    uint32_t split = 0;
    int64_t now = 0, today = 0;
    // Holds the bits of a float, not a number to compare with a score directly; go through
    // raise_min and bits_float.
    std::atomic<uint32_t> min_score{0};
};

struct Job {
    // Half-open: from is scanned, to is not.
    uint32_t from = 0, to = 0;
    std::vector<Hit> best; // a heap whose front is the worst
    uint64_t matches = 0;
};

// a ranks before b: higher total, then later last start, then lower id.
bool better(const History_Index& x, const Hit& a, const Hit& b) {
    if (a.total != b.total) return a.total > b.total;
    int64_t sa = x.uniques[a.unique].last_start, sb = x.uniques[b.unique].last_start;
    if (sa != sb) return sa > sb;
    // Ids differ between any two commands, so equal scores and times still sort the same way
    // however the jobs were shared out.
    return a.unique < b.unique;
}

// For positive floats the bit patterns sort as the values do: 1.0 is 0x3F800000 and 2.0 is
// 0x40000000. That lets raise_min compare them as integers.
uint32_t float_bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

float bits_float(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

void raise_min(std::atomic<uint32_t>& m, float v) {
    // Written as a negation so that NaN is turned away along with zero and negative values.
    if (!(v > 0)) return;
    uint32_t want = float_bits(v), seen = m.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends as soon as another thread has stored
    // something at least as high. Relaxed order is enough: a stale, lower minimum only costs some
    // extra scoring.
    while (seen < want && !m.compare_exchange_weak(seen, want, std::memory_order_relaxed)) {}
}

int32_t text_id(const Intern_Table& t, const std::string& text) {
    if (text.empty()) return -1;
    auto it = t.ids.find(text);
    return it == t.ids.end() ? -1 : int32_t(it->second);
}

bool never_succeeded(const Unique_Command& u) { return u.fails >= u.runs; }

bool ran_in_split(const History_Index& x, const Unique_Command& u, uint32_t split) {
    int n = 0;
    // Follows the chain of runs back from last_row and gives up after split_runs_max, so a command
    // run thousands of times cannot stall a scan.
    for (uint32_t r = u.last_row; r != no_row && n < split_runs_max; r = x.rows[r].previous, n++)
        if (x.rows[r].split == split) return true;
    return false;
}

void refresh_cache(const History_Index& x, Search_State& st, const Filter& f, int64_t now) {
    // The cache lives for one clock minute. Searches while a person types reuse it, and ages
    // inside it are measured from the first search of that minute.
    int64_t minute = now / minute_ns;
    if (st.valid && st.version == x.version && st.resets == x.resets && st.minute == minute &&
        st.folder_id == f.folder_id && st.repository_id == f.repository_id && st.split == f.split)
        return;
    size_t n = x.uniques.size();
    st.place.assign(n, 0);
    st.recent.assign(n, 0);
    st.base.assign(n, 0.0f);
    st.masks.resize(n);
    st.lower_at.resize(n + 1);
    st.lower_all.clear();
    for (size_t u = 0; u < n; u++) {
        const Unique_Command& c = x.uniques[u];
        // A zero mask drops a forgotten command from any query whose own mask has a bit set; for a
        // query with mask 0 the live test in scan_job does it.
        st.masks[u] = c.live ? c.mask : 0;
        // Text u spans lower_at[u] to lower_at[u + 1], which is empty for a forgotten command. The
        // extra entry after the loop closes the last one.
        st.lower_at[u] = st.lower_all.size();
        if (c.live) st.lower_all += c.lower;
    }
    st.lower_at[n] = st.lower_all.size();
    for (const Run_Row& r : x.rows) {
        if (!r.alive) continue;
        // Bits gathered over all living runs: 1 for this folder, 2 for this repository, 4 for this
        // split within the past hour.
        uint8_t& p = st.place[r.unique];
        if (f.folder_id >= 0 && r.folder == uint32_t(f.folder_id)) p |= 1;
        if (f.repository_id != -1 && r.repository == f.repository_id) p |= 2;
        if (f.split != 0 && r.split == f.split && now - r.start <= hour_ns) p |= 4;
        // The count stops at 65535 instead of wrapping to 0, which would make the busiest command
        // look unused.
        if (r.start >= now - recent_ns && st.recent[r.unique] != 65535) st.recent[r.unique]++;
    }
    const Tables& t = tables();
    for (size_t u = 0; u < n; u++) {
        const Unique_Command& c = x.uniques[u];
        if (!c.live) continue;
        // A start later than now counts as 0 hours old, and anything beyond 100 days uses the last
        // table entry, so the index stays within 0 to 2400.
        int64_t hours = std::min<int64_t>(std::max<int64_t>(now - c.last_start, 0) / hour_ns, 2400);
        // The weights add up to 1.0. A command last run a week ago with 7 recent runs gets 0.5 *
        // 0.5 + 0.2 + 0.3 * 0.5 = 0.6.
        float s =
            0.5f * t.recency[hours] + 0.2f + 0.3f * t.frequency[std::min<int>(st.recent[u], 63)];
        if (c.pinned) s *= 4.0f;
        uint8_t p = st.place[u];
        // The closest place wins and the factors do not add up: a command run in both this folder
        // and this repository gets 3, not 6.
        float place = p & 1 ? 3.0f : p & 2 ? 2.0f : p & 4 ? 1.3f : 1.0f;
        // Clearing the top bit makes status_running look like 0, so an unfinished command is not
        // marked down as failed. A failure costs more for a command that has worked before (0.4)
        // than for one that never has (0.8).
        float fail = (uint32_t(c.last_status) & 0x7FFFFFFF) == 0 ? 1.0f
                     : c.fails < c.runs                          ? 0.4f
                                                                 : 0.8f;
        st.base[u] = place * s * fail;
    }
    // The key is stored only after the arrays are filled, as it vouches for them on the next call.
    st.valid = true;
    st.version = x.version;
    st.resets = x.resets;
    st.minute = minute;
    st.folder_id = f.folder_id;
    st.repository_id = f.repository_id;
    st.split = f.split;
}

int64_t start_of_today(int64_t now) {
    time_t secs = time_t(now / 1000000000);
    struct tm tm {};
    // Without a local time the day is cut at midnight UTC instead.
    if (!localtime_r(&secs, &tm)) return now - now % (24 * hour_ns);
    // Takes off the local time of day: at 09:30:15.25 that is 34215 seconds and then the quarter
    // second.
    return now - int64_t(tm.tm_sec + 60 * tm.tm_min + 3600 * tm.tm_hour) * 1000000000 -
           now % 1000000000;
}

// Borrowed pointers for one round of jobs; everything behind them must outlive the round.
struct Scan {
    const History_Index* x;
    const Search_State* st;
    const fuzzy::Query* q;
    Filter* f;
    size_t cap;
};

void scan_job(const Scan& s, Job& job) {
    const History_Index& x = *s.x;
    const Filter& f = *s.f;
    // The standard heap puts the greatest element in front. With better as its "less than", the
    // greatest is the worst hit, the one to be replaced next.
    auto worse_first = [&](const Hit& a, const Hit& b) { return better(x, a, b); };
    job.best.clear();
    job.matches = 0;
    const Search_State& st = *s.st;
    for (uint32_t u = job.from; u < job.to; u++) {
        // Every bit of the query's mask must be present in the command's, which rules out most
        // work without touching the command itself.
        if ((st.masks[u] & s.q->mask) != s.q->mask) continue;
        const Unique_Command& c = x.uniques[u];
        if (!c.live) continue;
        std::string_view lower(st.lower_all.data() + st.lower_at[u],
                               st.lower_at[u + 1] - st.lower_at[u]);
        uint8_t p = s.st->place[u];
        // An unknown folder or repository sets no place bits, so these filters then pass nothing.
        // The split filter differs: with split 0 it is ignored.
        if ((f.bits & Filter_Folder) && !(p & 1)) continue;
        if ((f.bits & Filter_Repo) && !(p & 2)) continue;
        if ((f.bits & Filter_Succeeded) && never_succeeded(c)) continue;
        if ((f.bits & Filter_Today) && c.last_start < f.today) continue;
        if ((f.bits & Filter_Split) && f.split != 0 && !ran_in_split(x, c, f.split)) continue;
        float base = s.st->base[u];
        // With nothing typed, pinned commands move to the top: an unpinned base score is at most
        // 3.0.
        if (s.q->terms.empty() && c.pinned) base += 1000.0f;
        float threshold = bits_float(f.min_score.load(std::memory_order_relaxed));
        if (job.best.size() == s.cap) threshold = std::max(threshold, job.best.front().total);
        // The total is match times base, so this shortcut relies on a match score of at most 1.
        // The command is still tested, to keep the count of matches complete. A base equal to the
        // threshold goes on, because a tie can be won on the last start.
        if (threshold > base) {
            if (fuzzy::quick_match(*s.q, c.text, lower)) job.matches++;
            continue;
        }
        float m = 0;
        // No positions are asked for here; search computes them only for the rows it returns.
        if (!fuzzy::score_term(*s.q, c.text, lower, nullptr, m)) continue;
        job.matches++;
        Hit h{m * base, m, u};
        if (job.best.size() < s.cap) {
            job.best.push_back(h);
            std::push_heap(job.best.begin(), job.best.end(), worse_first);
        } else if (better(x, h, job.best.front())) {
            std::pop_heap(job.best.begin(), job.best.end(), worse_first);
            job.best.back() = h;
            std::push_heap(job.best.begin(), job.best.end(), worse_first);
        }
        // A full list proves that there are cap hits at least this good, so no job needs a lower
        // one.
        if (job.best.size() == s.cap) raise_min(s.f->min_score, job.best.front().total);
    }
}

// A run passes the set filters.
bool run_eligible(const Run_Row& r, const Filter& f) {
    // A run still going has a status other than 0 and does not count as succeeded.
    if ((f.bits & Filter_Succeeded) && r.status != 0) return false;
    if ((f.bits & Filter_Today) && r.start < f.today) return false;
    if ((f.bits & Filter_Folder) && (f.folder_id < 0 || r.folder != uint32_t(f.folder_id)))
        return false;
    // The test for -1 comes first, or a run whose repository is -1 would match a search that has
    // none.
    if ((f.bits & Filter_Repo) && (f.repository_id == -1 || r.repository != f.repository_id))
        return false;
    if ((f.bits & Filter_Split) && f.split != 0 && r.split != f.split) return false;
    return true;
}

// Picks the run shown for a command: the first eligible one met in this folder, else in this
// repository, else in this split, else anywhere.
int32_t standing_run(const History_Index& x, const Unique_Command& c, const Filter& f) {
    bool no_place = f.folder_id < 0 && f.repository_id == -1 && f.split == 0;
    int32_t in_repo = -1, in_split = -1, any = -1;
    int n = 0;
    for (uint32_t row = c.last_row; row != no_row && n < standing_runs_max;
         row = x.rows[row].previous, n++) {
        const Run_Row& r = x.rows[row];
        if (!run_eligible(r, f)) continue;
        // Nothing outranks the folder, so the walk can stop at once; the weaker places are only
        // remembered until it ends.
        if (f.folder_id >= 0 && r.folder == uint32_t(f.folder_id)) return int32_t(row);
        if (no_place) return int32_t(row);
        if (in_repo < 0 && f.repository_id != -1 && r.repository == f.repository_id)
            in_repo = int32_t(row);
        if (in_split < 0 && f.split != 0 && r.split == f.split) in_split = int32_t(row);
        if (any < 0) any = int32_t(row);
    }
    if (in_repo >= 0) return in_repo;
    if (in_split >= 0) return in_split;
    if (any >= 0) return any;
    // With no eligible run the last row still stands for the command; -1 is left for a command
    // without rows.
    return c.last_row == no_row ? -1 : int32_t(c.last_row);
}

size_t pool_size() {
    const int n = base::cpus_allowed();
    // An unknown count of 0 is taken as 2. The calling thread scans too, so one more thread than
    // this works on a round.
    return size_t(std::clamp(n ? n : 2, 2, 8));
}

} // namespace

// Threads that take jobs of one search at a time; the caller waits for all of them.
struct Search_Pool {
    // Guards everything below except next, which is atomic because threads draw jobs without
    // holding the lock.
    std::mutex lock;
    std::condition_variable wake, finished;
    std::vector<std::thread> threads;
    // Counts calls of run. Each thread compares it with the last round it saw, so it joins a round
    // once at most.
    uint64_t round = 0;
    bool stop = false;
    const Scan* scan = nullptr;
    std::vector<Job>* jobs = nullptr;
    std::atomic<size_t> next{0};
    size_t done = 0, busy = 0;

    explicit Search_Pool(size_t n) {
        for (size_t i = 0; i < n; i++) threads.emplace_back([this] { work(); });
    }
    ~Search_Pool() {
        {
            // Set under the lock, so that a thread between testing the condition and going to
            // sleep cannot miss the wake-up.
            std::lock_guard<std::mutex> g(lock);
            stop = true;
        }
        wake.notify_all();
        for (std::thread& t : threads) t.join();
    }
    void take_jobs(const Scan& s, std::vector<Job>& js) {
        // fetch_add gives each index to exactly one thread. Threads that find none left push next
        // past the end, which is harmless as run sets it back to 0.
        for (size_t i; (i = next.fetch_add(1)) < js.size();) scan_job(s, js[i]);
    }
    void work() {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> g(lock);
        for (;;) {
            wake.wait(g, [&] { return stop || round != seen; });
            if (stop) return;
            seen = round;
            // A thread that wakes after the caller finished the round finds nothing to do.
            if (!jobs) continue;
            const Scan* s = scan;
            std::vector<Job>* js = jobs;
            // Raised under the same lock that showed jobs to be set: from here on run cannot
            // return and leave s and js dangling.
            busy++;
            g.unlock();
            take_jobs(*s, *js);
            g.lock();
            if (--busy == 0) finished.notify_all();
        }
    }
    void run(const Scan& s, std::vector<Job>& js) {
        std::unique_lock<std::mutex> g(lock);
        scan = &s;
        jobs = &js;
        // Nobody is drawing jobs at this point, since the previous round waited for busy to reach
        // 0.
        next = 0;
        round++;
        g.unlock();
        wake.notify_all();
        // The caller takes jobs as well, so the round completes even if no worker wakes in time.
        take_jobs(s, js);
        g.lock();
        // Every job was taken; wait for the threads still scanning theirs.
        finished.wait(g, [&] { return busy == 0; });
        // Tells a late waker that the round is over; the objects pointed to belong to the caller.
        scan = nullptr;
        jobs = nullptr;
    }
};

// Defined here because destroying the unique_ptr needs the complete Search_Pool, which the header
// only declares.
Search_State::Search_State() = default;
Search_State::~Search_State() = default;

Search_Result search(const History_Index& x, Search_State& st, std::string_view query,
                     const Search_Context& ctx, uint8_t filters, size_t limit) {
    Search_Result out;
    if (x.uniques.empty() || limit == 0) return out;
    limit = std::min(limit, search_limit_max);
    fuzzy::Query q = fuzzy::query_parse(query);
    Filter f;
    f.bits = filters;
    f.folder_id = text_id(x.folders, ctx.folder);
    f.repository_id = text_id(x.repositories, ctx.repository);
    f.split = ctx.split;
    f.now = ctx.now;
    if (filters & Filter_Today) f.today = start_of_today(ctx.now);
    // Has to come before the scans and the merge, which both read st.base.
    refresh_cache(x, st, f, ctx.now);

    uint32_t n = uint32_t(x.uniques.size());
    std::vector<Job> jobs;
    // 10000 commands make three jobs: 0 to 4096, 4096 to 8192 and 8192 to 10000.
    for (uint32_t from = 0; from < n; from += search_chunk)
        jobs.push_back({from, std::min(n, from + search_chunk), {}, 0});
    // Each list keeps 16 hits beyond the limit, as spares for commands the merge drops in favour
    // of their fixes.
    Scan scan{&x, &st, &q, &f, limit + 16};
    for (Job& j : jobs) j.best.reserve(scan.cap);
    if (n >= search_parallel_min && !st.pool_disabled) {
        // Started by the first large search and kept in the state for later ones.
        if (!st.pool) st.pool = std::make_unique<Search_Pool>(pool_size());
        st.pool->run(scan, jobs);
    } else {
        for (Job& j : jobs) scan_job(scan, j);
    }

    std::vector<Hit> hits;
    uint64_t total = 0;
    for (const Job& j : jobs) {
        hits.insert(hits.end(), j.best.begin(), j.best.end());
        total += j.matches;
    }
    auto order = [&](const Hit& a, const Hit& b) { return better(x, a, b); };
    std::sort(hits.begin(), hits.end(), order);

    // A command that always failed and was fixed by a later one makes way for the fix.
    bool lowered = false;
    std::vector<Hit> kept;
    kept.reserve(hits.size());
    for (Hit h : hits) {
        const Unique_Command& c = x.uniques[h.unique];
        if (c.fixed_by >= 0 && size_t(c.fixed_by) < x.uniques.size() && never_succeeded(c) &&
            x.uniques[size_t(c.fixed_by)].live) {
            const Unique_Command& fix = x.uniques[size_t(c.fixed_by)];
            float mf = 0;
            if (fuzzy::score_term(q, fix.text, fix.lower, nullptr, mf)) {
                // With a match of 0.5 against 0.8 for the fix, the failed command is dropped and
                // leaves the count too. Against 0.4 it stays, but its total is capped just under
                // what the fix scores.
                if (mf >= h.match) {
                    if (total) total--;
                    continue;
                }
                float cap = mf * st.base[size_t(c.fixed_by)] * 0.999f;
                if (std::isnan(h.total) || cap < h.total) h.total = cap, lowered = true;
            }
        }
        kept.push_back(h);
    }
    // Only a lowered total can break the order; dropping hits cannot.
    if (lowered) std::sort(kept.begin(), kept.end(), order);

    std::vector<uint16_t> pos;
    for (size_t i = 0; i < kept.size() && i < limit; i++) {
        const Unique_Command& c = x.uniques[kept[i].unique];
        float m = 0;
        // Scored a second time, now for the matched positions.
        fuzzy::score_term(q, c.text, c.lower, &pos, m);
        Result_Record r;
        r.unique = kept[i].unique;
        r.row = standing_run(x, c, f);
        r.total = kept[i].total;
        r.match = kept[i].match;
        // Read before the append below, so it marks where this record's positions begin.
        r.pos_offset = uint32_t(out.positions.size());
        r.pos_count = uint32_t(pos.size());
        r.runs = c.runs;
        out.positions.insert(out.positions.end(), pos.begin(), pos.end());
        out.records.push_back(r);
    }
    out.total = total;
    return out;
}

std::vector<Result_Row> search_rows(const History_Index& x, Search_State& st,
                                    std::string_view query, const Search_Context& ctx,
                                    uint8_t filters, size_t limit, uint64_t* total) {
    Search_Result res = search(x, st, query, ctx, filters, limit);
    if (total) *total = res.total;
    std::vector<Result_Row> rows;
    rows.reserve(res.records.size());
    for (const Result_Record& r : res.records) {
        Result_Row row;
        const Unique_Command& c = x.uniques[r.unique];
        row.command = c.text;
        row.pinned = c.pinned;
        row.runs = r.runs;
        row.positions.assign(res.positions.begin() + r.pos_offset,
                             res.positions.begin() + r.pos_offset + r.pos_count);
        // Without a run the row keeps its defaults: empty folder, run id 0, and 0 for start,
        // status and duration.
        if (r.row >= 0) {
            Run_Record run = run_row(x, uint32_t(r.row));
            row.folder = run.folder;
            row.start = run.start;
            row.status = run.status;
            row.duration = run.status == status_running ? -1 : run.duration;
            row.run_id = run.id;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace history
