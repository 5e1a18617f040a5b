// The process sampler over Linux /proc: system files (stat, meminfo, uptime, loadavg, net/dev,
// the login records) and one stat/statm/io read per process or thread into fixed buffers. A
// process that vanishes or refuses mid-read drops out quietly. Entry points top_plat_sample and
// the per-row readers; covered by tools/cmd/test/ps_test.cpp.
#include "tools/cmd/kt/top/top_linux.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/number.h"
#include "tools/cmd/kt/lib/fs.h"

namespace kt {

namespace {

// One buffer serves every system file and per-process read; longer files are cut here.
constexpr size_t Big_Read = 32768;
// The reads for Stat_Read, Statm_Read, Io_Read and Small_Read in a sample share the Big_Read
// buffer, so none of these caps may grow past Big_Read.
constexpr size_t Stat_Read = 1024;
constexpr size_t Statm_Read = 256;
constexpr size_t Io_Read = 512;
constexpr size_t Small_Read = 128;
constexpr size_t Status_Read = 4096;
constexpr size_t Cmdline_Read = 4096;
constexpr size_t Environ_Read = 65536;
// The C library's login record on x86-64 Linux, and the offsets of the fields used.
constexpr size_t Utmp_Size = 384;

// The 4 and 100 are placeholders until ensure_ready asks the system, and they are also its
// fallbacks. Code that scales by them must run after ensure_ready.
struct Sampler_State {
    bool ready = false;
    int64_t page_kib = 4;
    int64_t hz = 100;
    std::unordered_map<uint32_t, std::string> users;
};

// Each thread has its own copy, so the name cache needs no lock and a reset touches just the
// calling thread.
thread_local Sampler_State state;

void ensure_ready() {
    if (state.ready) return;
    long page = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 on failure, and anything under 1024 would divide down to 0 and turn every
    // memory size into 0. A page of 4096 bytes gives 4.
    state.page_kib = page < 1024 ? 4 : page / 1024;
    long hz = sysconf(_SC_CLK_TCK);
    // The tick rate is a divisor in linux_parse_stat, so 0 and the -1 of a failed call must not
    // get through.
    state.hz = hz <= 0 ? 100 : hz;
    state.ready = true;
}

// Reads at most `cap` bytes of the file `name` in the folder `dir` (AT_FDCWD: a path); a read
// error part-way ends the text there.
size_t read_file_at(int dir, const char* name, char* buf, size_t cap) {
    int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened and an empty one both give 0, which callers take as "no data".
    if (fd < 0) return 0;
    size_t got = 0;
    while (got < cap) {
        // One read may return less than asked, so the loop goes on to the end of the file or to
        // `cap`. No NUL is added: callers pair the buffer with the returned length.
        ssize_t n = read(fd, buf + got, cap - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    return got;
}

// A per-row file through the tool's /proc reader, cut to `cap`.
std::string read_file_string(const std::string& path, size_t cap) {
    std::string out = proc_read_text(path, cap);
    if (out.size() > cap) out.resize(cap);
    return out;
}
// "<root>/<pid>[/task/<tid>][/<name>]", cut to the buffer.
void proc_path(char* buf, size_t cap, std::string_view root, int32_t pid, int32_t tid,
               const char* name) {
    // A tid of 0 means the process itself: pid 12 with "stat" gives "<root>/12/stat", and tid 15
    // gives "<root>/12/task/15/stat". The root is printed by length because a string_view need not
    // end in NUL.
    if (tid != 0)
        snprintf(buf, cap, "%.*s/%d/task/%d%s%s", int(root.size()), root.data(), pid, tid,
                 *name ? "/" : "", name);
    else
        snprintf(buf, cap, "%.*s/%d%s%s", int(root.size()), root.data(), pid, *name ? "/" : "",
                 name);
}

std::string path_of(std::string_view root, int32_t pid, int32_t tid, const char* name) {
    char buf[PATH_MAX];
    proc_path(buf, sizeof buf, root, pid, tid, name);
    return buf;
}

// A read position in borrowed text. Words taken from it are views into the same text, so the
// buffer must not be refilled while they are in use.
struct Cursor {
    std::string_view text;
    size_t pos = 0;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Newlines count as blanks, so this runs on into the next line. An empty result means the text has
// ended. Line-based parsers therefore read fields through a second cursor and move the main one
// with skip_line.
std::string_view next_word(Cursor& c) {
    while (c.pos < c.text.size() && is_space(c.text[c.pos])) ++c.pos;
    size_t start = c.pos;
    while (c.pos < c.text.size() && !is_space(c.text[c.pos])) ++c.pos;
    return c.text.substr(start, c.pos - start);
}

// Optional "-" then decimal digits; 0 without digits. Wraps rather than overflowing.
int64_t next_int(Cursor& c) {
    while (c.pos < c.text.size() && is_space(c.text[c.pos])) ++c.pos;
    bool neg = false;
    if (c.pos < c.text.size() && c.text[c.pos] == '-') {
        neg = true;
        ++c.pos;
    }
    // Without a digit here the cursor stays put, so further calls also give 0. Missing trailing
    // fields thus read as zeros instead of failing.
    uint64_t v = 0;
    while (c.pos < c.text.size() && c.text[c.pos] >= '0' && c.text[c.pos] <= '9')
        v = v * 10 + uint64_t(c.text[c.pos++] - '0');
    // Negating in unsigned arithmetic keeps the lowest int64_t free of signed overflow. A value
    // above INT64_MAX comes out negative: 18446744073709551615 gives -1, which non_negative turns
    // into 0 and a cast to uint64_t restores.
    return neg ? int64_t(0 - v) : int64_t(v);
}

void skip_line(Cursor& c) {
    while (c.pos < c.text.size() && c.text[c.pos] != '\n') ++c.pos;
    if (c.pos < c.text.size()) ++c.pos;
}

// Digits, then optionally "." and fraction digits; no sign, no exponent.
double read_decimal(std::string_view w) {
    // "0.25" becomes 0 + 2 * 0.1 + 5 * 0.01. Reading stops at the first other character, and an
    // empty word gives 0.
    double v = 0;
    size_t i = 0;
    while (i < w.size() && w[i] >= '0' && w[i] <= '9') v = v * 10 + (w[i++] - '0');
    if (i < w.size() && w[i] == '.') {
        double scale = 0.1;
        for (++i; i < w.size() && w[i] >= '0' && w[i] <= '9'; ++i, scale /= 10)
            v += (w[i] - '0') * scale;
    }
    return v;
}

uint64_t non_negative(int64_t v) { return v < 0 ? 0 : uint64_t(v); }

void parse_proc_stat(std::string_view text, Top_Sample& s) {
    Cursor c{text};
    while (c.pos < text.size()) {
        size_t line_start = c.pos;
        // An empty line is skipped.
        if (text[c.pos] == '\n') {
            ++c.pos;
            continue;
        }
        // A separate cursor reads the fields, so `c` stays at the line's start and skip_line finds
        // this line's end however many fields were taken.
        Cursor line{text.substr(line_start)};
        std::string_view word = next_word(line);
        if (word.size() >= 3 && word.substr(0, 3) == "cpu") {
            Top_Cpu_Ticks t;
            // The order of these pointers is the column order of a cpu line, so it must not follow
            // a reordering of the struct.
            uint64_t* f[] = {&t.user,   &t.nice, &t.system,  &t.idle,
                             &t.iowait, &t.irq,  &t.softirq, &t.steal};
            for (uint64_t* p : f) *p = non_negative(next_int(line));
            // The bare "cpu" line is the machine's total; "cpu0", "cpu1" and so on are single
            // cores, appended in file order.
            if (word.size() == 3) s.cpu = t;
            else s.cpus.push_back(t);
        } else if (word != "intr" && !s.cpus.empty()) {
            // The core lines stand together, so once one has been seen the first line that is
            // neither cpu nor intr ends the scan.
            break;
        }
        skip_line(c);
    }
    // Never below 1, even when the file lists no single cores.
    s.ncpu = s.cpus.empty() ? 1 : int64_t(s.cpus.size());
}

void parse_meminfo(std::string_view text, Top_Sample& s) {
    int64_t total = 0, free = 0, avail = 0, buffers = 0, cached = 0, reclaim = 0, st = 0, sf = 0;
    // Tells a reported value of 0 from a missing MemAvailable line.
    bool have_avail = false;
    Cursor c{text};
    while (c.pos < text.size()) {
        Cursor line{text.substr(c.pos)};
        std::string_view key = next_word(line);
        int64_t v = int64_t(non_negative(next_int(line)));
        if (key == "MemTotal:") total = v;
        else if (key == "MemFree:") free = v;
        else if (key == "MemAvailable:") avail = v, have_avail = true;
        else if (key == "Buffers:") buffers = v;
        else if (key == "Cached:") cached = v;
        else if (key == "SReclaimable:") reclaim = v;
        else if (key == "SwapTotal:") st = v;
        else if (key == "SwapFree:") sf = v;
        skip_line(c);
    }
    s.mem_total = total;
    s.mem_free = free;
    // The sums wait until the whole file is read, so line order does not matter. With total 1000,
    // free 200, buffers 50, cached 300 and reclaimable 50, this is 400; without MemAvailable the
    // available figure is then 600 and the used one 400.
    s.mem_buff_cache = buffers + cached + reclaim;
    s.mem_avail = have_avail ? avail : free + s.mem_buff_cache;
    s.mem_used = total - s.mem_avail < 0 ? 0 : total - s.mem_avail;
    s.swap_total = st;
    s.swap_free = sf;
    s.swap_used = st - sf < 0 ? 0 : st - sf;
}

void parse_net_dev(std::string_view text, Top_Sample& s) {
    Cursor c{text};
    // The first two lines are column headings.
    skip_line(c);
    skip_line(c);
    while (c.pos < text.size()) {
        Cursor line{text.substr(c.pos)};
        std::string_view word = next_word(line);
        if (word.empty()) break;
        if (word.back() != ':') {
            // For "eth0:123" the word has 8 characters and the colon is at 4, so the cursor moves
            // back 3 and the next number read is 123.
            size_t colon = word.find(':');
            if (colon != std::string_view::npos)
                line.pos -= word.size() - colon - 1; // a name glued to its first number
        }
        uint64_t nums[16];
        for (uint64_t& n : nums) n = non_negative(next_int(line));
        // Loopback traffic never leaves the machine and is left out of the totals. Comparing three
        // characters also catches a glued "lo:55".
        if (word.substr(0, 3) != "lo:") {
            // Columns 0 and 8 are the received and sent bytes; the sums run over the remaining
            // interfaces.
            s.net_rx += nums[0];
            s.net_tx += nums[8];
        }
        // Set for loopback too, so a machine with no other interface shows a measured 0 rather
        // than an unknown figure.
        s.net_known = true;
        skip_line(c);
    }
}

// Counts distinct user names, not sessions, among login records whose process still exists. An
// unreadable file counts as no users.
int64_t count_users(std::string_view utmp_path) {
    int fd = -1;
    if (utmp_path.empty()) {
        fd = open("/var/run/utmp", O_RDONLY | O_CLOEXEC);
        if (fd < 0) fd = open("/run/utmp", O_RDONLY | O_CLOEXEC);
    } else {
        fd = open(std::string(utmp_path).c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) return 0;
    std::vector<std::string> names;
    unsigned char rec[Utmp_Size];
    for (;;) {
        size_t got = 0;
        while (got < Utmp_Size) {
            ssize_t n = read(fd, rec + got, Utmp_Size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
        // A record cut short at the end of the file is dropped, never parsed from leftover bytes.
        if (got < Utmp_Size) break;
        int type = rec[0] | rec[1] << 8;
        int32_t pid = int32_t(uint32_t(rec[4]) | uint32_t(rec[5]) << 8 | uint32_t(rec[6]) << 16 |
                              uint32_t(rec[7]) << 24);
        // The pid must be positive because kill takes 0 and negative values as process groups.
        if (type != 7 || pid <= 0) continue;
        // Signal 0 sends nothing and just tests that the process exists. EPERM means it exists but
        // belongs to someone else, so the record still counts.
        if (kill(pid, 0) != 0 && errno != EPERM) continue;
        const char* name = reinterpret_cast<const char*>(rec + 44);
        // A name that fills all 32 bytes has no closing NUL, hence the bounded length.
        std::string n(name, strnlen(name, 32));
        bool seen = false;
        for (const std::string& m : names) seen = seen || m == n;
        if (!seen) names.push_back(std::move(n));
    }
    close(fd);
    return int64_t(names.size());
}

void parse_io(std::string_view text, Top_Proc& p) {
    Cursor c{text};
    while (c.pos < text.size()) {
        Cursor line{text.substr(c.pos)};
        std::string_view key = next_word(line);
        uint64_t v = non_negative(next_int(line));
        // io_known depends on this line alone, so an unreadable io file leaves the counters marked
        // unknown instead of zero.
        if (key == "read_bytes:") p.read_bytes = v, p.io_known = true;
        else if (key == "write_bytes:") p.write_bytes = v;
        skip_line(c);
    }
}

void read_io(std::string_view root, Top_Proc& p, int32_t pid, int32_t tid, char* buf) {
    char path[PATH_MAX];
    proc_path(path, sizeof path, root, pid, tid, "io");
    size_t n = read_file_at(AT_FDCWD, path, buf, Io_Read);
    if (n) parse_io({buf, n}, p);
}

bool is_pid_name(const char* name) {
    // Turns away "0", names with a leading zero and entries such as "self"; an empty name fails
    // here as well.
    if (name[0] < '1' || name[0] > '9') return false;
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

int32_t name_value(const char* name) {
    // The loop stops as soon as the value passes INT32_MAX, so the 64-bit sum cannot overflow.
    // "2147483648" gives 0, which callers skip as no id.
    int64_t v = 0;
    for (const char* p = name; *p >= '0' && *p <= '9' && v <= INT32_MAX; ++p)
        v = v * 10 + (*p - '0');
    return v > INT32_MAX ? 0 : int32_t(v);
}

bool read_stat(std::string_view root, int32_t pid, int32_t tid, char* buf, Top_Proc& p) {
    char path[PATH_MAX];
    proc_path(path, sizeof path, root, pid, tid, "stat");
    size_t n = read_file_at(AT_FDCWD, path, buf, Stat_Read);
    if (n == 0 || !linux_parse_stat({buf, n}, pid, p)) {
        p = Top_Proc{};
        return false;
    }
    return true;
}

// Closes the folder on every way out of one_process. It must not be copied, since each copy would
// close the same descriptor.
struct Fd_Closer {
    int fd;
    ~Fd_Closer() {
        if (fd >= 0) close(fd);
    }
};

// Appends one record for the process, or one per thread, and nothing if its stat cannot be read.
// `buf` is reused by each read, so every file must be parsed before the next is loaded.
void one_process(std::string_view root, int32_t pid, const Top_Sample_Opts& opts, char* buf,
                 std::vector<Top_Proc>& out) {
    // The process's folder is looked up once; its files are opened relative to it, which
    // spares the kernel a walk of the whole path for each (most of a refresh's system time).
    char path[PATH_MAX];
    proc_path(path, sizeof path, root, pid, 0, "");
    // O_PATH is enough for openat and fstat and needs no read permission on the folder itself.
    Fd_Closer dir{open(path, O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) return;           // gone since the listing
    uint64_t sizes[4] = {0, 0, 0, 0}; // resident, shared, text, data
    size_t n = read_file_at(dir.fd, "statm", buf, Statm_Read);
    if (n) {
        Cursor c{{buf, n}};
        // statm lists size, resident, shared, text, library and data pages. The two calls whose
        // results are dropped step over size and library.
        next_int(c);
        sizes[0] = non_negative(next_int(c));
        sizes[1] = non_negative(next_int(c));
        sizes[2] = non_negative(next_int(c));
        next_int(c);
        sizes[3] = non_negative(next_int(c));
        // Pages become KiB: 250 pages of 4 KiB give 1000.
        for (uint64_t& v : sizes) v *= uint64_t(state.page_kib);
    }
    struct stat st;
    // The owner of the process's folder serves as its uid.
    uint32_t uid = fstat(dir.fd, &st) == 0 ? st.st_uid : 0;
    // Must run after the stat parse, which clears the whole record. Memory sizes and owner belong
    // to the process, so all of its thread rows carry the same values.
    auto fill = [&](Top_Proc& p) {
        p.res_kib = sizes[0];
        p.shr_kib = sizes[1];
        p.code_kib = sizes[2];
        p.data_kib = sizes[3];
        p.uid = uid;
        p.user = top_user_name(uid);
        p.tgid = pid;
    };
    if (!opts.per_thread) {
        Top_Proc p;
        n = read_file_at(dir.fd, "stat", buf, Stat_Read);
        if (n == 0 || !linux_parse_stat({buf, n}, pid, p)) return;
        fill(p);
        // The io file costs one more open per process, so it is read for all rows only on request,
        // or for the single chosen one. The default io_pid of 0 matches no process.
        if (opts.io_all || pid == opts.io_pid) {
            n = read_file_at(dir.fd, "io", buf, Io_Read);
            if (n) parse_io({buf, n}, p);
        }
        out.push_back(std::move(p));
        return;
    }
    proc_path(path, sizeof path, root, pid, 0, "task");
    DIR* d = opendir(path);
    if (!d) return;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        int32_t tid = name_value(e->d_name);
        Top_Proc p;
        // A thread that ended after the listing is skipped; the others are still reported.
        if (tid == 0 || !read_stat(root, pid, tid, buf, p)) continue;
        fill(p);
        // read_stat stores the process's pid as the id, so the thread id has to be put in
        // afterwards.
        p.id = tid;
        if (opts.io_all || tid == opts.io_pid) read_io(root, p, pid, tid, buf);
        out.push_back(std::move(p));
    }
    closedir(d);
}

} // namespace

// This also empties the name cache, so references obtained from top_user_name on this thread are
// no longer valid.
void top_plat_reset() { state = Sampler_State{}; }

int64_t top_plat_page_kib() {
    ensure_ready();
    return state.page_kib;
}

int64_t top_plat_hz() {
    ensure_ready();
    return state.hz;
}

bool linux_parse_stat(std::string_view text, int32_t pid, Top_Proc& p) {
    p = Top_Proc{};
    size_t open_at = text.find('(');
    // The name may itself hold blanks and parentheses, so it runs from the first "(" to the last
    // ")". "7 (a) b) S 1" gives the name "a) b" and the state S.
    size_t close_at = text.rfind(')');
    if (open_at == std::string_view::npos || close_at == std::string_view::npos ||
        close_at < open_at)
        return false;
    Cursor c{text, close_at + 1};
    std::string_view st = next_word(c);
    if (st.empty()) return false;
    p.command.assign(text.substr(open_at + 1, close_at - open_at - 1));
    p.state = uint8_t(st[0]);
    // Indexes are the field numbers of the stat line counted from 1. Pid, name and state are 1 to
    // 3, so the numbers start at 4, the parent.
    int64_t f[42] = {};
    for (int i = 4; i <= 41; ++i) f[i] = next_int(c);
    p.id = pid;
    p.ppid = int32_t(f[4]);
    p.pgrp = int32_t(f[5]);
    p.sid = int32_t(f[6]);
    p.tty_nr = int32_t(f[7]);
    p.tpgid = int32_t(f[8]);
    p.flags = int32_t(f[9]);
    p.min_flt = uint64_t(f[10]);
    // This parser can be called without a sample before it, so it makes sure of the tick rate
    // itself.
    ensure_ready();
    uint64_t hz = uint64_t(state.hz);
    // User plus system ticks in microseconds: 150 + 50 ticks at 100 per second give 2000000.
    p.cpu_us = (uint64_t(f[14]) + uint64_t(f[15])) * 1000000 / hz;
    p.priority = int32_t(f[18]);
    // True from -100 down; a priority of -99 is still shown as a number's worth of priority, not
    // flagged.
    p.rt = p.priority < -99;
    p.nice = int32_t(f[19]);
    p.threads = int32_t(f[20]);
    p.start_ticks = uint64_t(f[22]);
    p.age_us = int64_t(p.start_ticks * 1000000 / hz); // turned into an age after the sample
    p.virt_kib = uint64_t(f[23]) / 1024;
    p.processor = int32_t(f[39]);
    p.rt_priority = int32_t(f[40]);
    p.policy = int32_t(f[41]);
    return true;
}

bool top_plat_sample(Top_Sample& s, const Top_Sample_Opts& opts) {
    return top_plat_sample_at(s, opts, "/proc", {});
}

// Fills `s` by appending cores and processes and adding to the network totals, so it expects a
// fresh sample. Only the stat file and the folder listing are required; the other files leave
// their defaults when unreadable.
bool top_plat_sample_at(Top_Sample& s, const Top_Sample_Opts& opts, std::string_view root,
                        std::string_view utmp_path) {
    // one_process uses the page size directly, so it must be known before the first process is
    // read.
    ensure_ready();
    s.time_us = base::monotonic_raw_ns() / 1000;
    std::vector<char> buffer(Big_Read);
    char* buf = buffer.data();
    std::string r(root);
    size_t n = read_file_at(AT_FDCWD, (r + "/stat").c_str(), buf, Big_Read);
    if (n == 0) return false;
    parse_proc_stat({buf, n}, s);
    n = read_file_at(AT_FDCWD, (r + "/meminfo").c_str(), buf, Big_Read);
    if (n) parse_meminfo({buf, n}, s);
    n = read_file_at(AT_FDCWD, (r + "/uptime").c_str(), buf, Small_Read);
    if (n) {
        Cursor c{{buf, n}};
        s.uptime = read_decimal(next_word(c));
    }
    n = read_file_at(AT_FDCWD, (r + "/loadavg").c_str(), buf, Small_Read);
    if (n) {
        Cursor c{{buf, n}};
        s.load1 = read_decimal(next_word(c));
        s.load5 = read_decimal(next_word(c));
        s.load15 = read_decimal(next_word(c));
    }
    s.users = count_users(utmp_path);
    n = read_file_at(AT_FDCWD, (r + "/net/dev").c_str(), buf, Big_Read);
    if (n) parse_net_dev({buf, n}, s);
    DIR* d = opendir(r.c_str());
    if (!d) return false;
    // The ids are gathered first, so the listing is closed before the slower per-process reads
    // begin.
    std::vector<int32_t> pids;
    while (dirent* e = readdir(d))
        if (is_pid_name(e->d_name)) {
            int32_t pid = name_value(e->d_name);
            if (pid) pids.push_back(pid);
        }
    closedir(d);
    for (int32_t pid : pids) one_process(root, pid, opts, buf, s.procs);
    // Until here age_us holds the start time since boot. With an uptime of 100 s and a start at
    // tick 9000 of 100 per second, 90 s turns into an age of 10 s.
    int64_t up = int64_t(s.uptime * 1000000);
    for (Top_Proc& p : s.procs) {
        p.age_us = up - p.age_us;
        // Uptime was read before the processes, so one started since then would get a negative
        // age; the floor keeps every age positive.
        if (p.age_us < 2) p.age_us = 1;
    }
    return true;
}

const std::string& top_user_name(uint32_t uid) {
    auto it = state.users.find(uid);
    if (it != state.users.end()) return it->second;
    std::string name;
    passwd pw{};
    passwd* found = nullptr;
    char pwbuf[4096];
    // An unknown uid is reported as success with a null `found`, so both are tested. An entry too
    // long for the buffer fails and also falls back to the number.
    if (getpwuid_r(uid, &pw, pwbuf, sizeof pwbuf, &found) == 0 && found && found->pw_name &&
        *found->pw_name)
        name = found->pw_name;
    else name = std::to_string(uid);
    // Numeric fallbacks are cached too, so a uid without an account is looked up once. Adding
    // entries to an unordered_map does not move existing ones, so the returned reference lasts
    // until the cache is reset.
    return state.users.emplace(uid, std::move(name)).first->second;
}

bool top_plat_user_known(std::string_view text) {
    if (text.empty()) return false;
    int64_t v;
    if (base::parse_int(text, &v)) return true;
    std::string name(text);
    passwd pw{};
    passwd* found = nullptr;
    char pwbuf[4096];
    return getpwnam_r(name.c_str(), &pw, pwbuf, sizeof pwbuf, &found) == 0 && found;
}

// A thread row passes its thread id here; Linux answers for it directly under /proc although it
// does not list it.
std::string top_plat_cmdline(const Top_Proc& p, std::string_view root) {
    std::string text = read_file_string(path_of(root, p.id, 0, "cmdline"), Cmdline_Read);
    // Kernel threads have an empty command line, and an unreadable file ends up here as well.
    if (text.empty()) return "[" + p.command + "]";
    for (char& ch : text)
        if (ch == '\0') ch = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string top_plat_wchan(const Top_Proc& p, std::string_view root) {
    std::string text = read_file_string(path_of(root, p.id, 0, "wchan"), Small_Read);
    if (text == "0") return {};
    return text;
}

Top_Signals top_plat_signals(const Top_Proc& p, std::string_view root) {
    Top_Signals sig;
    std::string text = read_file_string(path_of(root, p.id, 0, "status"), Status_Read);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        size_t colon = line.find(':');
        // The wanted keys all have six letters, so a colon anywhere else rules the line out before
        // the value is parsed.
        if (colon != 6) continue;
        std::string_view key = line.substr(0, 6);
        uint64_t v = 0;
        for (char ch : line.substr(7)) {
            // The mask is hexadecimal, and blanks are passed over. "0000000000000014" gives 20,
            // with bits 2 and 4 set; bit n stands for signal n + 1, so these are signals 3 and 5.
            if (ch >= '0' && ch <= '9') v = v << 4 | uint64_t(ch - '0');
            else if (ch >= 'a' && ch <= 'f') v = v << 4 | uint64_t(ch - 'a' + 10);
        }
        // Signals pending for the thread and for the whole process are joined into one mask, while
        // the other masks come from one line each.
        if (key == "SigCgt") sig.caught = v;
        else if (key == "SigPnd" || key == "ShdPnd") sig.pending |= v;
        else if (key == "SigBlk") sig.blocked = v;
        else if (key == "SigIgn") sig.ignored = v;
    }
    return sig;
}

bool top_plat_locked_pages(const Top_Proc& p, std::string_view root) {
    std::string text = read_file_string(path_of(root, p.id, 0, "status"), Status_Read);
    size_t at = text.find("VmLck:");
    if (at == std::string::npos || (at != 0 && text[at - 1] != '\n')) return false;
    size_t end = text.find('\n', at);
    // Any digit from 1 to 9 proves a non-zero amount, so no number is built: "0 kB" gives false
    // and "1024 kB" gives true at its first digit.
    for (size_t i = at + 6; i < (end == std::string::npos ? text.size() : end); ++i)
        if (text[i] >= '1' && text[i] <= '9') return true;
    return false;
}

std::string top_plat_environ(const Top_Proc& p, std::string_view root) {
    // Unlike the command line, an empty or unreadable environment has no substitute text and comes
    // back empty.
    std::string text = read_file_string(path_of(root, p.id, 0, "environ"), Environ_Read);
    for (char& ch : text)
        if (ch == '\0') ch = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

} // namespace kt

namespace kt {

Top_Mem_Detail top_plat_mem_detail(const Top_Proc& p, std::string_view root) {
    Top_Mem_Detail d;
    // Memory belongs to the whole process, so a thread row reads the rollup of its thread group.
    int32_t pid = p.tgid ? p.tgid : p.id;
    std::string text = read_file_string(path_of(root, pid, 0, "smaps_rollup"), 4096);
    if (!text.empty()) {
        d.known = true;
        size_t nl = text.find('\n');
        // The first line is the address-range heading, not a figure. Without any newline the
        // cursor starts at the end and nothing is parsed.
        Cursor c{std::string_view(text).substr(nl == std::string::npos ? text.size() : nl + 1)};
        while (c.pos < c.text.size()) {
            std::string_view key = next_word(c);
            int64_t v = next_int(c);
            if (v < 0) v = 0;
            // The private and shared figures are each the sum of a clean and a dirty line, hence
            // the adding there.
            if (key == "Rss:") d.rss = v;
            else if (key == "Pss:") d.pss = v;
            else if (key == "Swap:") d.swap = v;
            else if (key == "Anonymous:") d.anon = v;
            else if (key == "Private_Clean:" || key == "Private_Dirty:") d.private_kib += v;
            else if (key == "Shared_Clean:" || key == "Shared_Dirty:") d.shared += v;
            skip_line(c);
        }
    } else {
        // Without a rollup the sizes from statm stand in: 1000 resident and 300 shared give 700
        // private. The pss, swap and anonymous figures stay 0.
        d.rss = int64_t(p.res_kib);
        d.shared = int64_t(p.shr_kib);
        d.private_kib = p.res_kib > p.shr_kib ? int64_t(p.res_kib - p.shr_kib) : 0;
        d.known = p.res_kib != 0;
    }
    std::string status = read_file_string(path_of(root, p.id, 0, "status"), 4096);
    // The leading newline ties the match to the start of a line. When the line is absent the peak
    // stays 0.
    size_t at = status.find("\nVmHWM:");
    if (at != std::string::npos) {
        Cursor c{std::string_view(status).substr(at + 8)};
        int64_t v = next_int(c);
        d.peak = v < 0 ? 0 : v;
    }
    d.virt = int64_t(p.virt_kib);
    return d;
}

} // namespace kt
