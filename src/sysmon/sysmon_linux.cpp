// The Linux readers of the sampler: /proc/stat, meminfo, diskstats, uptime, net/dev, the GPU
// busy file under /sys and one stat file per process (held open between passes under the
// kernel's /proc), each read whole into one kept buffer.
// Entry points in sysmon.h; covered by src/sysmon/test/sysmon_test.cpp (a canned tree) and
// src/sysmon/test/against_ps_test.py (this machine beside procps).
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/clock.h"
#include "base/cpu.h"
#include "src/sysmon/split.h"
#include "src/sysmon/sysmon.h"

namespace sysmon {

bool read_into(const char* path, std::string& out) {
    out.clear();
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    for (;;) {
        size_t had = out.size();
        if (out.capacity() - had < 1024) out.reserve(std::max<size_t>(out.capacity() * 2, 4096));
        out.resize(out.capacity());
        ssize_t n = ::read(fd, out.data() + had, out.size() - had);
        if (n < 0 && errno == EINTR) {
            out.resize(had);
            continue;
        }
        if (n <= 0) {
            out.resize(had);
            ok = n == 0;
            break;
        }
        out.resize(had + (size_t)n);
    }
    ::close(fd);
    if (!ok) out.clear();
    return ok;
}

std::string read_small(const std::string& path) {
    std::string out;
    read_into(path.c_str(), out);
    return out;
}

std::vector<std::string> dir_names(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = ::opendir(path.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}

std::string process_path(int64_t pid, std::string_view proc_root) {
    std::string path(proc_root);
    path += '/';
    path += std::to_string(pid);
    path += "/cmdline";
    std::string text = read_small(path);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

int64_t start_time_of(int64_t pid, std::string_view proc_root) {
    std::string path(proc_root);
    path += '/';
    path += std::to_string(pid);
    path += "/stat";
    std::string text = read_small(path);
    return text.empty() ? -1 : stat_started(text);
}

bool started_of(int64_t pid, int64_t started, std::string_view proc_root) {
    if (started == 0) return true;
    int64_t now = start_time_of(pid, proc_root);
    return now >= 0 && now == started;
}

namespace {

// Held stat files sit at or above this number, clear of the descriptors a select() may watch.
constexpr int held_fd_floor = 1024;

int64_t now_of(const Sampler& s) { return s.clock ? s.clock() : base::monotonic_raw_ns(); }

bool read_at(Sampler& s, const std::string& root, const char* rel) {
    std::string path = root;
    path += rel;
    return read_into(path.c_str(), s.buf);
}

void first_use(Sampler& s) {
    s.started = true;
    if (const int cpus = base::cpus_allowed()) s.cpu_count = cpus;
    s.hz = std::max<long>(sysconf(_SC_CLK_TCK), 1);
    s.page_size = std::max<long>(sysconf(_SC_PAGESIZE), 4096);
    for (int n = 0; n < 8; ++n) {
        std::string p =
            s.sys_root + "/class/drm/card" + std::to_string(n) + "/device/gpu_busy_percent";
        if (::access(p.c_str(), F_OK) == 0) {
            s.gpu_path = p;
            break;
        }
    }
    s.ticks.reserve(512);
    s.next_ticks.reserve(512);
    // Stat files are held only under the kernel's own /proc, and only as many as leave room
    // for everything else the program opens.
    struct statfs fs {};
    s.procfs =
        s.hold_files && ::statfs(s.proc_root.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        s.fd_budget = std::clamp<int64_t>((int64_t)lim.rlim_cur - held_fd_floor - 1024, 0, 32768);
}

// The sum of all numbers of a cpu line and its idle share (4th + 5th numbers).
void cpu_line(std::string_view rest, uint64_t& total, uint64_t& idle) {
    Pieces p(rest);
    std::string_view piece;
    total = idle = 0;
    for (int i = 0; p.next(piece); ++i) {
        uint64_t v = 0;
        to_u64(piece, v);
        total += v;
        if (i == 3 || i == 4) idle += v;
    }
}

void whole_cpu(Sampler& s, std::string_view stat, Sample& out) {
    if (stat.substr(0, 4) != "cpu ") return;
    uint64_t total, idle;
    cpu_line(stat.substr(4, stat.find('\n') - 4), total, idle);
    if (s.have_prev_cpu && total > s.prev_total) {
        double dt = (double)(total - s.prev_total);
        double di = idle >= s.prev_idle ? (double)(idle - s.prev_idle) : 0;
        out.cpu = (float)std::clamp((dt - di) / dt * 100, 0.0, 100.0);
    }
    s.prev_total = total;
    s.prev_idle = idle;
    s.have_prev_cpu = true;
}

void cores_sample(Sampler& s, std::string_view stat, Sample& out) {
    while (!stat.empty()) {
        size_t nl = stat.find('\n');
        std::string_view line = stat.substr(0, nl);
        stat = nl == std::string_view::npos ? std::string_view() : stat.substr(nl + 1);
        if (line.substr(0, 3) != "cpu" || line.substr(0, 4) == "cpu ") continue;
        Pieces p(line.substr(3));
        std::string_view first;
        uint64_t n = 0;
        if (!p.next(first) || !to_u64(first, n) || n >= max_cores) continue;
        uint64_t total, idle;
        cpu_line(p.rest, total, idle);
        if (s.core_total[n] < total) {
            double dt = (double)(total - s.core_total[n]);
            double di = idle >= s.core_idle[n] ? (double)(idle - s.core_idle[n]) : 0;
            out.cores[n] = (float)std::clamp((1 - di / dt) * 100, 0.0, 100.0);
        }
        s.core_total[n] = total;
        s.core_idle[n] = idle;
        out.core_count = std::max<int64_t>(out.core_count, (int64_t)n + 1);
    }
}

void disk_sample(Sampler& s, int64_t now, Sample& out) {
    if (!read_at(s, s.proc_root, "/diskstats")) return;
    double dt = s.disk_at ? std::max((double)(now - s.disk_at) / 1e9, 0.001) : 0;
    uint64_t rd = 0, wr = 0;
    float busiest = 0;
    std::string_view text = s.buf, piece;
    std::string name, probe;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        std::string_view f[13];
        Pieces p(line);
        int got = 0;
        while (got < 13 && p.next(f[got])) ++got;
        if (got < 13) continue;
        if (f[2].substr(0, 4) == "loop" || f[2].substr(0, 3) == "ram") continue;
        name.assign(f[2]);
        probe = s.sys_root + "/block/" + name;
        if (::access(probe.c_str(), F_OK) != 0) continue;
        uint64_t sr = 0, sw = 0, ms = 0;
        to_u64(f[5], sr);
        to_u64(f[9], sw);
        to_u64(f[12], ms);
        rd += sr * 512;
        wr += sw * 512;
        auto it = s.disk_io_ms.find(name);
        if (dt > 0 && it != s.disk_io_ms.end()) {
            double share = ms >= it->second ? (double)(ms - it->second) / (dt * 1000) * 100 : 0;
            busiest = std::max(busiest, (float)share);
        }
        s.disk_io_ms[name] = ms;
    }
    if (dt > 0) {
        out.disk_read = rd >= s.disk_read_sum ? (double)(rd - s.disk_read_sum) / dt : 0;
        out.disk_write = wr >= s.disk_write_sum ? (double)(wr - s.disk_write_sum) / dt : 0;
        out.disk_busy = std::clamp(busiest, 0.0f, 100.0f);
    }
    s.disk_read_sum = rd;
    s.disk_write_sum = wr;
    s.disk_at = now;
}

void net_sample(Sampler& s, int64_t now, Sample& out) {
    if (!read_at(s, s.proc_root, "/net/dev")) return;
    uint64_t rx = 0, tx = 0;
    std::string_view text = s.buf;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && is_blank(name.front())) name.remove_prefix(1);
        while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
        if (name == "lo") continue;
        std::string_view f[9];
        Pieces p(line.substr(colon + 1));
        int got = 0;
        while (got < 9 && p.next(f[got])) ++got;
        if (got < 9) continue;
        uint64_t r = 0, t = 0;
        to_u64(f[0], r);
        to_u64(f[8], t);
        rx += r;
        tx += t;
    }
    if (s.net_at) {
        double dt = std::max((double)(now - s.net_at) / 1e9, 0.001);
        out.net_rx = rx >= s.net_rx_sum ? (double)(rx - s.net_rx_sum) / dt : 0;
        out.net_tx = tx >= s.net_tx_sum ? (double)(tx - s.net_tx_sum) / dt : 0;
    }
    s.net_rx_sum = rx;
    s.net_tx_sum = tx;
    s.net_at = now;
}

// The whole file at fd from its start into s.buf; its length, or -1 when it cannot be read (a
// held file of a process that has ended reads as an error). A read that leaves room unfilled
// met the end (a stat file is written whole by its first read), which saves the read that
// would find nothing more.
ssize_t read_whole(Sampler& s, int fd) {
    s.buf.resize(std::max<size_t>(s.buf.capacity(), 1024));
    size_t have = 0;
    for (;;) {
        if (s.buf.size() - have < 256) s.buf.resize(s.buf.size() * 2);
        const size_t room = s.buf.size() - have;
        ssize_t n = ::pread(fd, s.buf.data() + have, room, (off_t)have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        have += (size_t)n;
        if ((size_t)n < room) return (ssize_t)have;
    }
}

void held_close(Sampler& s, int& fd) {
    if (fd < 0) return;
    ::close(fd);
    fd = -1;
    --s.fds_held;
}

void procs_sample(Sampler& s, int64_t now, Sample& out) {
    double dt = s.procs_at ? (double)(now - s.procs_at) / 1e9 : 0;
    s.next_ticks.clear();
    out.procs.reserve(s.ticks.size() + 64);
    DIR* d = ::opendir(s.proc_root.c_str());
    if (!d) return;
    int dfd = ::dirfd(d);
    char rel[40];
    while (dirent* e = ::readdir(d)) {
        int64_t pid = 0;
        if (!to_i64(e->d_name, pid) || pid < 1) continue;
        auto it =
            std::lower_bound(s.ticks.begin(), s.ticks.end(), pid,
                             [](const Sampler::Pid_Ticks& t, int64_t p) { return t.pid < p; });
        Sampler::Pid_Ticks* before = it != s.ticks.end() && it->pid == pid ? &*it : nullptr;
        int fd = -1;
        ssize_t have = -1;
        if (before && before->fd >= 0) {
            // A held file belongs to the process it was opened for: once that one has ended
            // it reads as an error, and a newer process under the same pid is opened afresh.
            std::swap(fd, before->fd);
            have = read_whole(s, fd);
            if (have < 0) held_close(s, fd);
        }
        if (fd < 0) {
            std::snprintf(rel, sizeof rel, "%lld/stat", (long long)pid);
            // A process that ended since the listing has no stat file left: it is skipped.
            fd = ::openat(dfd, rel, O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            have = read_whole(s, fd);
            if (s.procfs && s.fds_held < s.fd_budget) {
                int high = ::fcntl(fd, F_DUPFD_CLOEXEC, held_fd_floor);
                ::close(fd);
                fd = high;
                if (fd >= 0) ++s.fds_held;
            } else {
                ::close(fd);
                fd = -1;
            }
        }
        Proc_Row& row = out.procs.emplace_back();
        uint64_t ticks = 0;
        if (have < 0 || !parse_stat({s.buf.data(), (size_t)have}, pid, s.page_size, row, ticks)) {
            out.procs.pop_back();
            held_close(s, fd);
            continue;
        }
        s.next_ticks.push_back({pid, ticks, row.started, fd});
        // A pid taken over by a newer process has no share until its own second scan.
        if (dt > 0 && before && before->started == row.started && ticks >= before->ticks)
            row.cpu = (float)((double)(ticks - before->ticks) / (double)s.hz / dt /
                              (double)s.cpu_count * 100);
    }
    ::closedir(d);
    // The files of the processes that were not listed again are let go.
    for (Sampler::Pid_Ticks& t : s.ticks) held_close(s, t.fd);
    // The kernel lists its processes by rising pid; another tree may not.
    auto by_pid = [](const Sampler::Pid_Ticks& a, const Sampler::Pid_Ticks& b) {
        return a.pid < b.pid;
    };
    if (!std::is_sorted(s.next_ticks.begin(), s.next_ticks.end(), by_pid))
        std::sort(s.next_ticks.begin(), s.next_ticks.end(), by_pid);
    s.ticks.swap(s.next_ticks);
    s.procs_at = now;
}

} // namespace

Sample sample(Sampler& s, bool full) {
    Sample out;
    out.at = now_of(s);
    if (!s.started) first_use(s);
    std::string stat;
    if (read_at(s, s.proc_root, "/stat")) stat = s.buf;
    whole_cpu(s, stat, out);
    if (read_at(s, s.proc_root, "/meminfo")) {
        out.mem_total = kb(s.buf, "MemTotal:");
        uint64_t avail = kb(s.buf, "MemAvailable:");
        out.mem_used = out.mem_total > avail ? out.mem_total - avail : 0;
        if (full) {
            out.swap_total = kb(s.buf, "SwapTotal:");
            uint64_t free = kb(s.buf, "SwapFree:");
            out.swap_used = out.swap_total > free ? out.swap_total - free : 0;
        }
    }
    if (!s.gpu_path.empty() && read_into(s.gpu_path.c_str(), s.buf)) {
        std::string_view t = s.buf;
        while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
        while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
        std::string z(t);
        char* end = nullptr;
        float g = std::strtof(z.c_str(), &end);
        if (!z.empty() && end == z.c_str() + z.size()) out.gpu = g;
    }
    disk_sample(s, out.at, out);
    if (!full) return out;
    if (read_at(s, s.proc_root, "/uptime"))
        out.uptime = (uint64_t)std::strtod(s.buf.c_str(), nullptr);
    cores_sample(s, stat, out);
    net_sample(s, out.at, out);
    procs_sample(s, out.at, out);
    return out;
}

Sampler::~Sampler() { sampler_destroy(*this); }

void sampler_destroy(Sampler& s) {
    for (Sampler::Pid_Ticks& t : s.ticks) held_close(s, t.fd);
    s.disk_io_ms.clear();
    s.ticks.clear();
    s.next_ticks.clear();
    s.gpu_path.clear();
}

} // namespace sysmon
