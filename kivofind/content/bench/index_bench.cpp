// Indexing and search beside SQLite FTS5 and Xapian, in the same run: each engine, in a child
// process of its own, indexes the same 1 GB of text (the system's documentation folders:
// /usr/share/doc, info and manual pages, gone through again under new names until the total
// is met; KF_BENCH_MB sets megabytes), then answers 1,000 queries of each kind made from words
// of that text (KF_BENCH_QUERIES sets the number). Printed: indexing MB per second of processor
// time and of the wall clock (loading the text left out; every engine indexes on one thread),
// index size on disk, peak RSS once indexed and overall, and
// queries per second of processor time per kind (and by the wall clock), each with our ratio to
// the others, and again beside Xapian asked for an exact total of matches, as ours and FTS5
// give (by default it stops at the best hits and estimates the total). The query set is asked in
// rounds (KF_BENCH_ROUNDS, 5 by default), the engines taking turns in each, and every query
// figure is the median of the rounds. For profiling and checking: KF_BENCH_OURS_ONLY runs ours
// alone, KF_BENCH_KIND=n asks only queries of kind n, and KF_BENCH_DUMP writes our answers to
// a file.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kivofind/content/bench/corpus.h"
#include "kivofind/content/bench/engines.h"
#include "kivofind/content/tokenize.h"

namespace {

using namespace content_bench;

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Processor time of the whole process (every thread): on a shared machine the engines, run one
// after the other, would otherwise be timed under different loads.
double cpu_s() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Source {
    std::string path;
    bool roff;
};

struct Query {
    Query_Kind kind;
    std::string a, b;
};

struct Figures {
    double index_s = 0, bytes = 0, disk = 0, rss_kb = 0;
    double index_cpu = 0;    // processor time of adding and committing, the text's loading left out
    double index_wall = 0;   // the same by the wall clock
    double rss_index_kb = 0; // peak memory when the index was complete, before the queries
    double kind_s[query_kinds] = {};   // wall-clock time
    double kind_cpu[query_kinds] = {}; // processor time of every thread of the engine
    double hits[query_kinds] = {};
    // The same queries asked for an exact total (engines whose default is an estimate).
    double exact_cpu[query_kinds] = {};
    bool has_exact = false;
};

int64_t disk_bytes(const std::string& dir) {
    int64_t n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) n += int64_t(e.file_size());
    return n;
}

// Query timings of one round: every query once, and again asking for an exact total.
struct Round {
    double kind_s[query_kinds] = {};   // wall-clock time
    double kind_cpu[query_kinds] = {}; // processor time of every thread of the engine
    double hits[query_kinds] = {};
    double exact_cpu[query_kinds] = {};
};

// One engine in a child process of its own: it indexes, sends its index figures back through a
// pipe, then answers the whole query set once each time the parent asks, so the parent can
// alternate the engines round by round.
struct Child {
    pid_t pid = -1;
    int ask = -1, answer = -1; // the parent's ends
};

bool read_all(int fd, void* p, size_t n) {
    char* c = static_cast<char*>(p);
    while (n) {
        ssize_t got = read(fd, c, n);
        if (got <= 0) return false;
        c += got;
        n -= size_t(got);
    }
    return true;
}

Child start_engine(const Engine& eng, const std::vector<Source>& files, int64_t target,
                   const std::vector<Query>& queries, Figures* f) {
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(down[1]);
        close(up[0]);
        char tmpl[] = "/tmp/kfbenchXXXXXX";
        const std::string dir = mkdtemp(tmpl);
        Figures fig;
        void* e = eng.open(dir);
        const double t0 = now_s();
        int64_t done = 0;
        for (int pass = 0; done < target; ++pass) {
            for (const Source& s : files) {
                std::string text = load_text(s.path, s.roff);
                if (text.empty()) continue;
                const double c0 = cpu_s(), w0 = now_s();
                eng.add(e, pass ? s.path + "#" + std::to_string(pass) : s.path, text);
                fig.index_cpu += cpu_s() - c0;
                fig.index_wall += now_s() - w0;
                done += int64_t(text.size());
                // A large text's pages go back once added (untimed): left in the heap they
                // counted in the peak of an engine that keeps its data elsewhere, and were
                // free room for one that keeps it there.
                if (text.size() >= (size_t(1) << 20)) {
                    std::string().swap(text);
                    malloc_trim(0);
                }
                if (done >= target) break;
            }
        }
        const double c0 = cpu_s(), w0 = now_s();
        eng.finish(e);
        fig.index_cpu += cpu_s() - c0;
        fig.index_wall += now_s() - w0;
        fig.index_s = now_s() - t0;
        struct rusage self {};
        getrusage(RUSAGE_SELF, &self);
        fig.rss_index_kb = double(self.ru_maxrss);
        fig.bytes = double(done);
        fig.disk = double(disk_bytes(dir));
        fig.has_exact = eng.query_exact != nullptr;
        (void)!write(up[1], &fig, sizeof fig);
        char cmd;
        while (read_all(down[0], &cmd, 1) && cmd == 'q') {
            Round r;
            for (const Query& q : queries) {
                const double q0 = now_s(), c1 = cpu_s();
                r.hits[int(q.kind)] += double(eng.query(e, q.kind, q.a, q.b));
                r.kind_cpu[int(q.kind)] += cpu_s() - c1;
                r.kind_s[int(q.kind)] += now_s() - q0;
            }
            if (eng.query_exact)
                for (const Query& q : queries) {
                    const double c1 = cpu_s();
                    eng.query_exact(e, q.kind, q.a, q.b);
                    r.exact_cpu[int(q.kind)] += cpu_s() - c1;
                }
            (void)!write(up[1], &r, sizeof r);
        }
        eng.close(e);
        std::filesystem::remove_all(dir);
        _exit(0);
    }
    close(down[0]);
    close(up[1]);
    Child c{pid, down[1], up[0]};
    if (!read_all(c.answer, f, sizeof *f)) *f = Figures{};
    return c;
}

Round ask_round(const Child& c) {
    Round r;
    char cmd = 'q';
    if (write(c.ask, &cmd, 1) != 1 || !read_all(c.answer, &r, sizeof r)) return Round{};
    return r;
}

// Waits for a child whose asking pipe is closed (it leaves its loop and exits).
void end_engine(const Child& c, Figures* f) {
    close(c.answer);
    int status;
    struct rusage ru {};
    wait4(c.pid, &status, 0, &ru);
    f->rss_kb = double(ru.ru_maxrss);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main() {
    const char* mb = std::getenv("KF_BENCH_MB");
    const char* nq = std::getenv("KF_BENCH_QUERIES");
    const int64_t target = (mb ? std::atoll(mb) : 1000) * 1000000;
    const int per_kind = nq ? std::atoi(nq) : 1000;
    std::vector<Source> files;
    for (const char* d : {"/usr/share/doc", "/usr/share/info"})
        for (std::string& p : files_under(d)) files.push_back({std::move(p), false});
    for (std::string& p : files_under("/usr/share/man")) files.push_back({std::move(p), true});

    // Query words: tokens of the first 20 MB of the text, so frequent words come up often.
    std::vector<std::string> tokens;
    int64_t sampled = 0;
    for (const Source& s : files) {
        if (sampled > 20000000) break;
        const std::string text = load_text(s.path, s.roff);
        sampled += int64_t(text.size());
        struct Ctx {
            const std::string* text;
            std::vector<std::string>* out;
        } ctx{&text, &tokens};
        content::tokenize(text, &ctx, [](void* u, const content::Token& t) {
            auto& c = *static_cast<Ctx*>(u);
            std::string w = c.text->substr(size_t(t.start), size_t(t.end - t.start));
            bool plain = w.size() >= 3 && w.size() <= 12;
            for (char& ch : w) plain &= ch >= 'a' && ch <= 'z';
            c.out->push_back(plain ? w : std::string());
            return true;
        });
    }
    std::mt19937 rng(42);
    auto word = [&] {
        for (;;) {
            const std::string& w = tokens[rng() % tokens.size()];
            if (!w.empty()) return w;
        }
    };
    std::vector<Query> queries;
    const char* only_kind = std::getenv("KF_BENCH_KIND"); // one kind's number, for profiling
    for (int k = 0; k < query_kinds; ++k)
        for (int i = 0; i < per_kind; ++i) {
            Query q{Query_Kind(k), word(), word()};
            if (q.kind == Query_Kind::Phrase) {
                for (;;) {
                    const size_t at = rng() % (tokens.size() - 1);
                    if (!tokens[at].empty() && !tokens[at + 1].empty()) {
                        q.a = tokens[at];
                        q.b = tokens[at + 1];
                        break;
                    }
                }
            }
            if (q.kind == Query_Kind::Prefix) q.a = q.a.substr(0, 3 + rng() % 3);
            if (!only_kind || std::atoi(only_kind) == k) queries.push_back(q);
        }
    // The sample is large; the engines run in children of this process, and pages they inherit
    // would count in each one's peak memory.
    std::vector<std::string>().swap(tokens);
    malloc_trim(0);
    std::printf("%zu files; %.0f MB indexed per engine; %d queries of each kind\n", files.size(),
                target / 1e6, per_kind);
    const Engine* engines[] = {&ours_engine, &fts5_engine, &xapian_engine};
    Figures fig[3];
    const int only_ours = std::getenv("KF_BENCH_OURS_ONLY") != nullptr; // for profiling
    const int n_engines = only_ours ? 1 : 3;
    const char* rounds_env = std::getenv("KF_BENCH_ROUNDS");
    const int rounds = std::max(1, rounds_env ? std::atoi(rounds_env) : 5);
    // Indexing runs one engine at a time; each then waits with its index open.
    Child children[3];
    for (int i = 0; i < n_engines; ++i) {
        children[i] = start_engine(*engines[i], files, target, queries, &fig[i]);
        std::printf("  %s done: %.1f s to index (%.1f s of it processor time adding and "
                    "committing)\n",
                    engines[i]->name, fig[i].index_s, fig[i].index_cpu);
        std::fflush(stdout);
    }
    // The query rounds alternate the engines, starting each round with the next one, so a
    // change in the machine's load falls on all of them; each figure is the median of the
    // rounds.
    std::vector<Round> got[3];
    for (int r = 0; r < rounds; ++r)
        for (int k = 0; k < n_engines; ++k) {
            int i = (r + k) % n_engines;
            got[i].push_back(ask_round(children[i]));
        }
    // Every child holds the pipes the parent had open when it was made: each sees the end of
    // its asking only once all are closed, so all close before any is waited for.
    for (int i = 0; i < n_engines; ++i) close(children[i].ask);
    for (int i = 0; i < n_engines; ++i) {
        end_engine(children[i], &fig[i]);
        for (int k = 0; k < query_kinds; ++k) {
            std::vector<double> s, c, h, x;
            for (const Round& rd : got[i]) {
                s.push_back(rd.kind_s[k]);
                c.push_back(rd.kind_cpu[k]);
                h.push_back(rd.hits[k]);
                x.push_back(rd.exact_cpu[k]);
            }
            fig[i].kind_s[k] = median(s);
            fig[i].kind_cpu[k] = median(c);
            fig[i].hits[k] = median(h);
            fig[i].exact_cpu[k] = median(x);
        }
    }
    std::printf("(query rows: medians of %d rounds, the engines taking turns)\n", rounds);
    auto row = [&](const char* what, double ours, double fts, double xap, const char* unit,
                   bool higher_better) {
        const double r1 = higher_better ? ours / fts : fts / ours;
        const double r2 = higher_better ? ours / xap : xap / ours;
        std::printf("%-24s ours %9.1f %-5s FTS5 %9.1f  Xapian %9.1f   ours better by x%.2f "
                    "(FTS5), x%.2f (Xapian)\n",
                    what, ours, unit, fts, xap, r1, r2);
    };
    row("indexing (CPU)", fig[0].bytes / 1e6 / fig[0].index_cpu,
        fig[1].bytes / 1e6 / fig[1].index_cpu, fig[2].bytes / 1e6 / fig[2].index_cpu, "MB/s", true);
    row("indexing (wall clock)", fig[0].bytes / 1e6 / fig[0].index_wall,
        fig[1].bytes / 1e6 / fig[1].index_wall, fig[2].bytes / 1e6 / fig[2].index_wall, "MB/s",
        true);
    row("index size on disk", fig[0].disk / 1e6, fig[1].disk / 1e6, fig[2].disk / 1e6, "MB", false);
    row("peak RSS, indexing", fig[0].rss_index_kb / 1024, fig[1].rss_index_kb / 1024,
        fig[2].rss_index_kb / 1024, "MiB", false);
    row("peak RSS, all", fig[0].rss_kb / 1024, fig[1].rss_kb / 1024, fig[2].rss_kb / 1024, "MiB",
        false);
    for (int k = 0; k < query_kinds; ++k) {
        std::string what = std::string("queries: ") + kind_name(Query_Kind(k));
        row(what.c_str(), per_kind / fig[0].kind_cpu[k], per_kind / fig[1].kind_cpu[k],
            per_kind / fig[2].kind_cpu[k], "q/s", true);
    }
    // Xapian estimates the number of matches unless asked to check them all; ours and FTS5
    // always count every one. Shown beside its default, with the same work asked of it.
    if (fig[2].has_exact)
        for (int k = 0; k < query_kinds; ++k) {
            std::string what = std::string("exact total: ") + kind_name(Query_Kind(k));
            row(what.c_str(), per_kind / fig[0].kind_cpu[k], per_kind / fig[1].kind_cpu[k],
                per_kind / fig[2].exact_cpu[k], "q/s", true);
        }
    std::printf("(queries per second of processor time; by the wall clock:");
    for (int k = 0; k < query_kinds; ++k)
        std::printf(" %s %.0f/%.0f/%.0f;", kind_name(Query_Kind(k)), per_kind / fig[0].kind_s[k],
                    per_kind / fig[1].kind_s[k], per_kind / fig[2].kind_s[k]);
    std::printf(" ours/FTS5/Xapian)\n");
    std::printf("(hits returned per query, at most 40:");
    for (int k = 0; k < query_kinds; ++k)
        std::printf(" %s %.1f/%.1f/%.1f;", kind_name(Query_Kind(k)), fig[0].hits[k] / per_kind,
                    fig[1].hits[k] / per_kind, fig[2].hits[k] / per_kind);
    std::printf(" ours/FTS5/Xapian)\n");
    return 0;
}
