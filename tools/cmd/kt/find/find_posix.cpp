// find's lookups in the system (user and group ids, the file-system type of a device, the
// job's time zone) and the folder read-ahead of the parallel walk: worker threads read the
// listings of folders the walk will enter soon; the walk takes a finished listing instead of
// reading the folder itself. Workers only read; the walk alone evaluates and prints, so the
// output is that of the serial walk. The workers are joined before the run ends. See
// cmd_find.h; rows in tools/cmd/test/find_test.cpp.
#include <algorithm>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "kivofind/mounts/mounts.h"
#include "tools/cmd/kt/find/cmd_find.h"
#include "tools/cmd/kt/lib/host.h"
#include "tools/cmd/kt/lib/out.h"

namespace kt {

namespace find {

namespace {

// Listings waiting at once; past this the walk reads folders itself.
constexpr size_t Pending_Max = 2048;
constexpr int Workers_Max = 6;

bool all_digits(std::string_view t) {
    if (t.empty() || t[0] < '0' || t[0] > '9') return false;
    for (char c : t)
        if ((c < '0' || c > '9') && c != '_') return false;
    return true;
}

} // namespace

bool find_account_id(std::string_view text, bool group, uint32_t* id) {
    if (all_digits(text)) {
        uint64_t v = 0;
        for (char c : text)
            if (c != '_') v = std::min<uint64_t>(v * 10 + uint64_t(c - '0'), UINT32_MAX);
        *id = uint32_t(v);
        return true;
    }
    std::string name(text);
    char buf[16384];
    if (group) {
        struct group g {
        }, *res = nullptr;
        if (getgrnam_r(name.c_str(), &g, buf, sizeof buf, &res) != 0 || !res) return false;
        *id = res->gr_gid;
    } else {
        struct passwd p {
        }, *res = nullptr;
        if (getpwnam_r(name.c_str(), &p, buf, sizeof buf, &res) != 0 || !res) return false;
        *id = res->pw_uid;
    }
    return true;
}

bool account_exists(uint32_t id, bool group) {
    char buf[16384];
    if (group) {
        struct group g {
        }, *res = nullptr;
        return getgrgid_r(id, &g, buf, sizeof buf, &res) == 0 && res;
    }
    struct passwd p {
    }, *res = nullptr;
    return getpwuid_r(id, &p, buf, sizeof buf, &res) == 0 && res;
}

std::string_view find_fstype(State& s, const Stat_Info& st) {
    if (s.fstypes.empty()) {
        for (const mounts::Mount_Info& m : mounts::read_self())
            s.fstypes.emplace(makedev(unsigned(m.major), unsigned(m.minor)), m.fstype);
        if (s.fstypes.empty()) s.fstypes.emplace(UINT64_MAX, "unknown");
    }
    auto it = s.fstypes.find(st.dev);
    return it == s.fstypes.end() ? std::string_view("unknown") : std::string_view(it->second);
}

int64_t utc_offset(Tool_Ctx& cx, State& s, int64_t seconds) {
    return zone(cx, s).offset(seconds, nullptr);
}

// ---- Read-ahead ----------------------------------------------------------------------------

namespace {

void ahead_worker(Tool_Ctx& cx, void* data) {
    Ahead& a = *static_cast<Ahead*>(data);
    std::unique_lock<std::mutex> lock(a.lock);
    for (;;) {
        a.work_signal.wait(lock, [&] { return a.stop || !a.work.empty(); });
        if (a.stop) return;
        Listing* l = a.work.back();
        a.work.pop_back();
        if (l->state == 3) { // taken before any worker got to it: ours to free
            delete l;
            continue;
        }
        l->state = 1;
        std::string path = l->path;
        lock.unlock();
        auto r = ls_read_dir(cx, path);
        lock.lock();
        if (r) l->entries = std::move(*r);
        else l->error = r.error();
        l->state = 2;
        if (a.walk_waiting) a.done_signal.notify_all(); // the walk waits only for this one
    }
}

// One less than the processors the process may run on, from 1 to Workers_Max. The mask holds
// 1024 bytes, so a machine with more processors than cpu_set_t has room for still answers; the
// kernel's answer is the number of mask bytes it filled, and one of fewer than 8 counts as none.
int worker_count() {
    constexpr size_t Mask_Bytes = 1024;
    alignas(cpu_set_t) unsigned char mask[Mask_Bytes] = {};
    auto* set = reinterpret_cast<cpu_set_t*>(mask);
    long filled = syscall(SYS_sched_getaffinity, 0, Mask_Bytes, set);
    if (filled < 8) return 1;
    return std::clamp(CPU_COUNT_S(Mask_Bytes, set) - 1, 1, Workers_Max);
}

} // namespace

void listing_queue(Tool_Ctx& cx, State& s, std::string_view path,
                   const std::vector<Dir_Entry>& entries) {
    size_t dirs = 0;
    for (const Dir_Entry& d : entries)
        if (d.kind == File_Kind::Directory && d.name != "." && d.name != "..") dirs++;
    if (dirs == 0) return;
    if (!s.ahead) s.ahead = std::make_unique<Ahead>();
    Ahead& a = *s.ahead;
    std::lock_guard<std::mutex> lock(a.lock);
    if (!a.started) {
        a.started = true;
        for (int i = worker_count(); i > 0; i--) {
            Run_Task* t = nullptr;
            if (run_spawn(cx, ahead_worker, &a, 0, &t)) a.workers.push_back(t);
        }
    }
    if (a.pending.size() + dirs > Pending_Max) return;
    bool slash = !path.empty() && path.back() == '/';
    size_t queued = 0;
    for (size_t i = entries.size(); i > 0; i--) {
        const Dir_Entry& d = entries[i - 1];
        if (d.kind != File_Kind::Directory || d.name == "." || d.name == "..") continue;
        std::string child(path);
        if (!slash) child += '/';
        child += d.name;
        if (a.pending.count(child)) continue;
        auto l = std::make_unique<Listing>();
        l->path = child;
        a.work.push_back(l.get());
        a.pending.emplace(std::move(child), std::move(l));
        queued++;
    }
    // As many wakes as there are listings to read, at most one per worker.
    for (size_t k = std::min(queued, a.workers.size()); k > 0; k--) a.work_signal.notify_one();
}

bool listing_take(State& s, std::string_view path, std::vector<Dir_Entry>* entries, Error* err) {
    Ahead& a = *s.ahead;
    std::unique_lock<std::mutex> lock(a.lock);
    auto it = a.pending.find(path);
    if (it == a.pending.end()) return false;
    std::unique_ptr<Listing> l = std::move(it->second);
    a.pending.erase(it);
    a.walk_waiting = true;
    a.done_signal.wait(lock, [&] { return l->state != 1; });
    a.walk_waiting = false;
    if (l->state == 0) { // still queued: the walk reads it; the worker that pops it frees it
        l->state = 3;
        l.release();
        return false;
    }
    *entries = std::move(l->entries);
    *err = l->error;
    return true;
}

void ahead_stop(Tool_Ctx& cx, State& s) {
    if (!s.ahead) return;
    Ahead& a = *s.ahead;
    {
        std::lock_guard<std::mutex> lock(a.lock);
        a.stop = true;
    }
    a.work_signal.notify_all();
    // Joined, not left running: a worker must not outlive the run whose memory it fills.
    for (Run_Task* t : a.workers) run_join(cx, t);
    a.workers.clear();
    for (Listing* l : a.work)
        if (l->state == 3) delete l;
    a.work.clear();
    s.ahead.reset();
}

} // namespace find

} // namespace kt
