// Suggestions from the terminal's shared history: while the terminal records history, a worker
// thread keeps its history store ("history.log") read and the search scores of its commands
// current for the prompt's folder, repository and split; the editor asks for the best-scored
// command that begins with the typed text, and the arrows walk its commands newest first, each
// trying the lock only once, so a busy worker never delays a key. Entry points: shared_prompt,
// shared_begin, shared_suggest, shared_walk_start, shared_walk_next. Covered by
// tools/sh/edit/test/histshared_test.cpp.
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>
#include <signal.h>
#include <sys/mman.h>
#include <thread>

#include "base/arena.h"
#include "base/clock.h"
#include "history/gitinfo.h"
#include "history/search.h"
#include "history/store.h"
#include "tools/sh/edit/editor.h"
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"

namespace kivosh {

namespace {

// How often the worker looks for commands other shells and the terminal added.
constexpr int64_t kPoll_Ms = 150;
// Runs the walk examines for one batch at most.
constexpr size_t kWalk_Batch = 256;
// Above this many runs the editor does not score the commands itself: it waits for the worker.
constexpr size_t kEditor_Refresh_Max_Runs = 50000;
// The worker's signal stack.
constexpr size_t kAlt_Stack_Bytes = 64 * 1024;

struct Shared {
    std::mutex lock;
    std::unique_ptr<history::History> store; // set once by the worker, then never cleared
    history::Search_State scores;
    history::Search_Context context;
    history::Search_Context scored; // the context the scores are for
    bool context_changed = false;
    bool started = false;
};

// One per process, never destroyed: the worker may still hold it while the process exits.
Shared& shared() {
    static Shared* s = new Shared;
    return *s;
}

// The scores for the context as of now (lock held).
void rescore(Shared& s) {
    s.context.now = base::wall_ns();
    history::search(s.store->index, s.scores, "", s.context, 0, 1);
    s.scored = s.context;
}

bool scores_current(const Shared& s) {
    const history::History_Index& x = s.store->index;
    return s.scores.valid && s.scores.version == x.version && s.scores.resets == x.resets &&
           s.scores.base.size() == x.uniques.size() && s.scored.folder == s.context.folder &&
           s.scored.repository == s.context.repository && s.scored.split == s.context.split;
}

void worker(std::string log_path) {
    void* stack =
        mmap(nullptr, kAlt_Stack_Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack != MAP_FAILED) {
        stack_t ss{};
        ss.ss_sp = stack;
        ss.ss_size = kAlt_Stack_Bytes;
        sigaltstack(&ss, nullptr);
    }
    auto h = std::make_unique<history::History>();
    if (!history::history_open(*h, log_path)) return;
    Shared& s = shared();
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.store = std::move(h);
        s.context_changed = true;
    }
    for (;;) {
        timespec pause{0, kPoll_Ms * 1000000};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
        std::lock_guard<std::mutex> g(s.lock);
        const history::History_Index& x = s.store->index;
        uint64_t version = x.version, resets = x.resets;
        history::history_refresh(*s.store);
        if (x.version != version || x.resets != resets || s.context_changed) {
            rescore(s);
            s.context_changed = false;
        }
        base::arena_reset(base::scratch());
    }
}

} // namespace

void shared_begin(const std::string& log_path, const std::string& folder,
                  const std::string& repository, uint32_t split) {
    Shared& s = shared();
    bool start;
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.context.folder = folder;
        s.context.repository = repository;
        s.context.split = split;
        s.context_changed = true;
        start = !s.started;
        s.started = true;
    }
    if (start) std::thread(worker, log_path).detach();
}

namespace {

// The terminal numbers its splits in decimal; any other text (a sign, "0x10", "1_0") names no
// split.
uint32_t split_number(std::string_view text) {
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + uint64_t(c - '0');
        if (n > INT32_MAX) return 0;
    }
    return uint32_t(n);
}

} // namespace

void shared_prompt(Shell& sh) {
    if (!records_history(sh)) return;
    std::string dir = terminal_data_dir();
    if (dir.empty()) return;
    std::string folder, split_text;
    if (!var_lookup(sh, "PWD", &folder) || folder.empty()) folder = physical_cwd(sh);
    var_lookup(sh, "KIVOTERM_SPLIT", &split_text);
    static thread_local history::Git_Cache git;
    const history::Git_Info& repo = history::git_info(git, folder, base::wall_ns());
    shared_begin(dir + "/history.log", folder, repo.root, split_number(split_text));
}

bool shared_suggest(std::string_view typed, std::string* tail) {
    tail->clear();
    Shared& s = shared();
    std::unique_lock<std::mutex> g(s.lock, std::try_to_lock);
    if (!g.owns_lock() || !s.store) return false;
    const history::History_Index& x = s.store->index;
    if (!scores_current(s)) {
        if (x.rows.size() > kEditor_Refresh_Max_Runs) return false;
        rescore(s);
    }
    const uint64_t mask = history::char_mask(typed);
    int64_t best = -1;
    for (size_t i = 0; i < x.uniques.size(); ++i) {
        const history::Unique_Command& u = x.uniques[i];
        float score = s.scores.base[i];
        if (best >= 0 && score < s.scores.base[size_t(best)]) continue;
        if ((u.mask & mask) != mask || !u.live || u.text.size() <= typed.size() ||
            u.text.compare(0, typed.size(), typed) != 0 || u.text.find('\n') != std::string::npos)
            continue;
        // A command that only ever failed, and that a later command fixed, is not offered.
        if (u.fixed_by >= 0 && size_t(u.fixed_by) < x.uniques.size() &&
            x.uniques[size_t(u.fixed_by)].live && u.fails >= u.runs)
            continue;
        if (best >= 0 && score == s.scores.base[size_t(best)] &&
            u.last_start <= x.uniques[size_t(best)].last_start)
            continue;
        best = int64_t(i);
    }
    if (best >= 0) *tail = x.uniques[size_t(best)].text.substr(typed.size());
    return true;
}

bool shared_walk_start(Shared_Walk& w, std::string_view prefix) {
    Shared& s = shared();
    std::unique_lock<std::mutex> g(s.lock, std::try_to_lock);
    if (!g.owns_lock() || !s.store) return false;
    const history::History_Index& x = s.store->index;
    w = Shared_Walk{};
    w.generation = x.resets;
    w.split = s.context.split;
    w.prefix = std::string(prefix);
    w.pass = w.split != 0 ? 0 : 1;
    w.next_entry = int64_t(x.rows.size()) - 1;
    w.valid = true;
    return true;
}

bool shared_walk_next(Shared_Walk& w, std::string* text, bool* busy) {
    *busy = false;
    if (!w.valid) return false;
    Shared& s = shared();
    std::unique_lock<std::mutex> g(s.lock, std::try_to_lock);
    if (!g.owns_lock()) {
        *busy = true;
        return false;
    }
    if (!s.store || s.store->index.resets != w.generation) {
        w.valid = false;
        return false;
    }
    const history::History_Index& index = s.store->index;
    for (;;) {
        while (w.batch_pos < int64_t(w.batch.size())) {
            uint32_t unique = index.rows[w.batch[size_t(w.batch_pos++)]].unique;
            if (!w.seen_ids.insert(unique).second) continue;
            *text = index.uniques[unique].text;
            return true;
        }
        if (w.pass >= 2) {
            w.valid = false;
            return false;
        }
        w.batch.clear();
        w.batch_pos = 0;
        for (; w.next_entry >= 0 && w.batch.size() < kWalk_Batch; --w.next_entry) {
            if (w.next_entry >= int64_t(index.rows.size())) continue;
            const history::Run_Row& r = index.rows[size_t(w.next_entry)];
            if (!r.alive || r.unique >= index.uniques.size()) continue;
            const history::Unique_Command& u = index.uniques[r.unique];
            if (!u.live || (w.pass == 0 && r.split != w.split) || w.seen_ids.count(r.unique) ||
                u.text.empty() || !u.text.starts_with(w.prefix))
                continue;
            w.batch.push_back(uint32_t(w.next_entry));
        }
        if (w.batch.empty()) {
            ++w.pass;
            w.next_entry = int64_t(index.rows.size()) - 1;
            continue;
        }
        std::stable_sort(w.batch.begin(), w.batch.end(), [&](uint32_t a, uint32_t b) {
            return index.rows[a].start > index.rows[b].start;
        });
    }
}

} // namespace kivosh
