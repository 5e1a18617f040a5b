// The crash reporter's install, its fatal-signal handler and the raw record writers.
// Covered by crash/test/report_test.cpp.
#include "crash/report.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <unwind.h>

#include "base/civil.h"
#include "base/clock.h"
#include "base/file.h"

// Where the linker placed the program's own first byte (its ELF header) and its last.
extern "C" const char __ehdr_start[] __attribute__((visibility("hidden")));
extern "C" char _end[] __attribute__((visibility("hidden")));

namespace crashreport {

namespace {

// Sizes of the static state; what does not fit is cut.
constexpr size_t prefix_max = 511, log_path_max = 543, os_text_max = 200, identity_max = 1536,
                 renderer_max = 256, failure_max = 768, record_max = 32768, log_tail_max = 24576,
                 alt_stack_size = 65536;
constexpr int frames_max = 40;

// The large buffers, untouched until a crash, are defined first: the compiler places them after
// the small state, which then shares its page with the program's other start-up statics (the
// shell arms the reporter at every start).
char record[record_max];
char log_tail[log_tail_max];
alignas(16) char alt_stack[alt_stack_size];

std::atomic<int32_t> busy{0};
bool installed = false;
bool test_mode = false;
// The shell's light arming: the os and arch lines are made when a record is written.
bool os_at_crash = false;
char prefix[prefix_max + 1];
size_t prefix_len = 0;
char log_path[log_path_max + 1];
char identity[identity_max];
size_t identity_len = 0;
char renderer[renderer_max];
std::atomic<size_t> renderer_len{0};
char failure[failure_max];
std::atomic<size_t> failure_len{0};
int saved_stderr = -1;
// The record's file, made with no name when the reporter is armed, so the handler opens nothing:
// it writes this file and names it. Checked by its identity in the handler, since a shell's
// redirections may have put another file at its number; a forked child opens its own.
int unnamed_fd = -1;
pid_t unnamed_pid = 0;
dev_t unnamed_dev = 0;
ino_t unnamed_ino = 0;
char unnamed_link[48];
bool unnamed_named = false;

constexpr int handled_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

const char* exception_words(int sig) {
    switch (sig) {
    case SIGILL:
        return "illegal instruction (a panic or failed bounds check, or a missing "
               "processor feature)";
    case SIGTRAP: return "trap (a panic or failed bounds check)";
    case SIGABRT: return "abort";
    case SIGBUS: return "bus error";
    case SIGFPE: return "arithmetic error";
    case SIGSEGV: return "segmentation fault";
    default: return "signal";
    }
}

void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return;
        p += k, n -= size_t(k);
    }
}

// Civil date from days since 1970 (proleptic Gregorian), without the C library's locks.
void civil(int64_t secs, int64_t& y, unsigned& m, unsigned& d, unsigned& hh, unsigned& mm,
           unsigned& ss) {
    int64_t days = secs / 86400, rem = secs % 86400;
    if (rem < 0) rem += 86400, --days;
    hh = unsigned(rem / 3600), mm = unsigned(rem % 3600 / 60), ss = unsigned(rem % 60);
    const base::Civil_Date c = base::civil_from_days(days);
    y = c.year, m = unsigned(c.month), d = unsigned(c.day);
}

// The first argument of this process, read from /proc (install has no argv). Read into a small
// buffer: a file of /proc has no size, and a buffer sized for any length is memory the start
// touches (16 pages).
std::string first_argument() {
    char buf[4097];
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    size_t got = 0;
    while (got < sizeof buf - 1) {
        ssize_t k = read(fd, buf + got, sizeof buf - 1 - got);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        got += size_t(k);
    }
    close(fd);
    buf[got] = 0;
    return std::string(buf);
}

// The system text into out (os_text_max bytes), without allocating: safe in the handler.
size_t os_text(char* out, std::string_view os_release, std::string_view kernel) {
    Raw_Writer w{out, os_text_max};
    bool named = false;
    for (size_t at = 0; at < os_release.size() && !named;) {
        size_t end = os_release.find('\n', at);
        if (end == std::string_view::npos) end = os_release.size();
        std::string_view line = os_release.substr(at, end - at);
        if (line.starts_with("PRETTY_NAME=")) {
            std::string_view v = line.substr(12);
            while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
            raw_append(w, v.data(), v.size());
            named = true;
        }
        at = end + 1;
    }
    if (!named) raw_text(w, "Linux");
    raw_text(w, ", kernel ");
    raw_append(w, kernel.data(), kernel.size());
    return w.len;
}

// The os and arch lines as the light arming leaves them to the record: /etc/os-release and the
// kernel release read now, through system calls that are safe in the handler.
void raw_os_lines(Raw_Writer& w) {
    char release[4096];
    size_t got = 0;
    int fd = open("/etc/os-release", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        while (got < sizeof release) {
            ssize_t k = read(fd, release + got, sizeof release - got);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) break;
            got += size_t(k);
        }
        close(fd);
    }
    utsname u = {};
    uname(&u);
    char os[os_text_max];
    const size_t n = os_text(os, std::string_view(release, got), u.release);
    raw_field(w, "os", os, n);
    raw_field(w, "arch", "amd64", 5);
}

struct Walk {
    void** out;
    int max, count, skip;
};

_Unwind_Reason_Code walk_step(_Unwind_Context* c, void* data) {
    Walk& w = *static_cast<Walk*>(data);
    if (w.skip > 0) {
        --w.skip; // stack_walk itself
        return _URC_NO_REASON;
    }
    if (w.count >= w.max) return _URC_END_OF_STACK;
    const uintptr_t ip = _Unwind_GetIP(c);
    if (ip == 0) return _URC_END_OF_STACK;
    w.out[w.count++] = reinterpret_cast<void*>(ip);
    return _URC_NO_REASON;
}

// Writes the record whole into the file made at arming and names it there the first time;
// where that file cannot serve, the record is opened by its name. The light arming makes no
// file at the start: the handler makes one with no name in the folder, writes the record
// whole and names it (open and linkat are safe in a handler), so a record never shows half
// written there either.
void fatal_save(const char* path, const char* bytes, size_t len) {
    struct stat st = {};
    if (unnamed_fd >= 0 && getpid() == unnamed_pid && fstat(unnamed_fd, &st) == 0 &&
        st.st_dev == unnamed_dev && st.st_ino == unnamed_ino &&
        lseek(unnamed_fd, 0, SEEK_SET) == 0) {
        write_all(unnamed_fd, bytes, len);
        if (ftruncate(unnamed_fd, off_t(len)) == 0 &&
            (unnamed_named ||
             linkat(AT_FDCWD, unnamed_link, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0)) {
            unnamed_named = true;
            return;
        }
    } else if (os_at_crash && !unnamed_named) {
        const int fd = open(prefix, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            char link[48];
            Raw_Writer lw{link, sizeof link - 1};
            raw_text(lw, "/proc/self/fd/");
            raw_decimal(lw, uint64_t(fd), 0);
            link[lw.len] = 0;
            write_all(fd, bytes, len);
            const bool named = linkat(AT_FDCWD, link, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0;
            close(fd);
            if (named) {
                unnamed_named = true;
                return;
            }
        }
    }
    raw_save(path, bytes, len);
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    if (busy.exchange(1) != 0) return;
    const int64_t now_s = base::wall_ns() / base::ns_per_s; // async-signal-safe
    const uint64_t pid = uint64_t(getpid());

    char name[80];
    Raw_Writer nw{name, sizeof name};
    raw_text(nw, "crash-");
    raw_time_stamp(nw, now_s);
    raw_text(nw, "-");
    raw_decimal(nw, pid, 0);
    char path[640];
    const size_t path_len = raw_path(path, sizeof path, name, nw.len);

    Raw_Writer w{record, sizeof record};
    raw_header(w);
    char small[48];
    Raw_Writer s{small, sizeof small};
    raw_time_iso(s, now_s);
    raw_field(w, "time", small, s.len);
    s.len = 0;
    raw_decimal(s, pid, 0);
    raw_field(w, "pid", small, s.len);
    const char* words = exception_words(sig);
    raw_field(w, "exception", words, strlen(words));
    s.len = 0;
    raw_text(s, "signal ");
    raw_decimal(s, uint64_t(sig), 0);
    raw_field(w, "code", small, s.len);
    if ((sig == SIGSEGV || sig == SIGBUS) && info) {
        s.len = 0;
        raw_text(s, "fault address ");
        raw_hex(s, uint64_t(uintptr_t(info->si_addr)));
        raw_field(w, "detail", small, s.len);
    }
    if (size_t n = failure_len.load(std::memory_order_acquire)) raw_field(w, "message", failure, n);
    // The essentials first, should the stack walk itself fail.
    fatal_save(path, record, w.len);

    void* frames[frames_max];
    const int n = stack_walk(frames, frames_max);
    for (int i = 2; i < n; ++i) raw_frame(w, frames[i]); // past the handler and the trampoline

    raw_log_tail(w, log_tail, log_tail_max);
    fatal_save(path, record, w.len);
    if (test_mode && saved_stderr >= 0) {
        write_all(saved_stderr, "CRASH ", 6);
        write_all(saved_stderr, path, path_len);
        write_all(saved_stderr, "\n", 1);
    }
    raise(sig);
}

} // namespace

void raw_append(Raw_Writer& w, const char* text, size_t n) {
    const size_t room = w.cap - w.len;
    if (n > room) n = room;
    memcpy(w.buf + w.len, text, n);
    w.len += n;
}

void raw_text(Raw_Writer& w, const char* nul_terminated) {
    raw_append(w, nul_terminated, strlen(nul_terminated));
}

void raw_field(Raw_Writer& w, const char* name, const char* value, size_t value_len) {
    raw_text(w, name);
    raw_text(w, ": ");
    for (size_t i = 0; i < value_len && w.len < w.cap; ++i) {
        const char c = value[i] == '\n' || value[i] == '\r' ? ' ' : value[i];
        w.buf[w.len++] = c;
    }
    raw_text(w, "\n");
}

void raw_decimal(Raw_Writer& w, uint64_t v, int min_width) {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v && n < 20);
    for (int pad = min_width - n; pad > 0; --pad) raw_text(w, "0");
    while (n > 0) raw_append(w, &digits[--n], 1);
}

void raw_hex(Raw_Writer& w, uint64_t v) {
    char digits[16];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v);
    raw_text(w, "0x");
    while (n > 0) raw_append(w, &digits[--n], 1);
}

void raw_time_iso(Raw_Writer& w, int64_t unix_seconds) {
    int64_t y;
    unsigned m, d, hh, mm, ss;
    civil(unix_seconds, y, m, d, hh, mm, ss);
    raw_decimal(w, uint64_t(y < 0 ? 0 : y), 4);
    raw_text(w, "-");
    raw_decimal(w, m, 2);
    raw_text(w, "-");
    raw_decimal(w, d, 2);
    raw_text(w, "T");
    raw_decimal(w, hh, 2);
    raw_text(w, ":");
    raw_decimal(w, mm, 2);
    raw_text(w, ":");
    raw_decimal(w, ss, 2);
    raw_text(w, "Z");
}

void raw_time_stamp(Raw_Writer& w, int64_t unix_seconds) {
    int64_t y;
    unsigned m, d, hh, mm, ss;
    civil(unix_seconds, y, m, d, hh, mm, ss);
    raw_decimal(w, uint64_t(y < 0 ? 0 : y), 4);
    raw_decimal(w, m, 2);
    raw_decimal(w, d, 2);
    raw_text(w, "-");
    raw_decimal(w, hh, 2);
    raw_decimal(w, mm, 2);
    raw_decimal(w, ss, 2);
}

void raw_frame(Raw_Writer& w, const void* addr) {
    Dl_info info = {};
    raw_text(w, "frame: ");
    if (dladdr(addr, &info) && info.dli_fname) {
        raw_text(w, info.dli_fname);
        raw_text(w, "|");
        raw_hex(w, uint64_t(uintptr_t(addr) - uintptr_t(info.dli_fbase)));
        raw_text(w, "|");
        if (info.dli_sname) raw_text(w, info.dli_sname);
    } else if (uintptr_t(addr) >= uintptr_t(__ehdr_start) && uintptr_t(addr) < uintptr_t(_end)) {
        // A program linked with every library inside it has no loader to ask: its own frames
        // are named by its file and their offset from where it was loaded.
        char exe[512];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0) {
            exe[n] = 0;
            raw_text(w, exe);
        }
        raw_text(w, "|");
        raw_hex(w, uint64_t(uintptr_t(addr) - uintptr_t(__ehdr_start)));
        raw_text(w, "|");
    } else {
        raw_text(w, "|");
        raw_hex(w, uint64_t(uintptr_t(addr)));
        raw_text(w, "|");
    }
    raw_text(w, "\n");
}

__attribute__((noinline)) int stack_walk(void** out, int max) {
    Walk w{out, max, 0, 1};
    _Unwind_Backtrace(walk_step, &w);
    return w.count;
}

void raw_save(const char* path, const char* bytes, size_t len) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    write_all(fd, bytes, len);
    close(fd);
}

bool reporter_installed() { return installed; }

void raw_header(Raw_Writer& w) {
    raw_text(w, "crashreport-raw 1\n");
    raw_append(w, identity, identity_len);
    if (os_at_crash) raw_os_lines(w);
    if (size_t n = renderer_len.load(std::memory_order_acquire))
        raw_field(w, "renderer", renderer, n);
}

void raw_log_tail(Raw_Writer& w, char* buf, size_t max) {
    int fd = open(log_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const off_t size = lseek(fd, 0, SEEK_END);
    size_t got = 0;
    if (size > 0 && lseek(fd, size > off_t(max) ? size - off_t(max) : 0, SEEK_SET) >= 0) {
        while (got < max) {
            ssize_t k = read(fd, buf + got, max - got);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) break;
            got += size_t(k);
        }
    }
    close(fd);
    if (got == 0) return;
    if (size > off_t(max)) raw_field(w, "logcut", "1", 1);
    raw_text(w, "log:\n");
    raw_append(w, buf, got);
}

size_t raw_path(char* out, size_t cap, const char* name, size_t name_len) {
    Raw_Writer p{out, cap - 1};
    raw_append(p, prefix, prefix_len);
    raw_append(p, name, name_len);
    raw_text(p, ".raw");
    out[p.len] = 0;
    return p.len;
}

std::string default_dir(std::string_view product) {
    // Built in one string with room for a program's folder after it: every start of the shell
    // arms the reporter with this path, and temporaries cost it code and allocations.
    const char* state = getenv("XDG_STATE_HOME");
    const bool xdg = state && *state;
    const char* base = xdg ? state : getenv("HOME");
    if (!base) base = "";
    std::string dir;
    dir.reserve(strlen(base) + product.size() + 32);
    dir += base;
    if (!xdg) dir += "/.local/state";
    dir += '/';
    for (char c : product) dir += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    dir += "/crashes";
    return dir;
}

std::string program_name() {
    std::string arg = first_argument();
    const size_t cut = arg.find_last_of("/\\");
    return cut == std::string::npos ? arg : arg.substr(cut + 1);
}

std::string os_description_from(std::string_view os_release, std::string_view kernel) {
    char text[os_text_max];
    return std::string(text, os_text(text, os_release, kernel));
}

std::string os_description() {
    auto release = base::read_file("/etc/os-release", 65536);
    utsname u = {};
    uname(&u);
    return os_description_from(release ? std::string_view(*release) : std::string_view(),
                               u.release);
}

namespace {

// The folder made with its parents (the mode for each one made); false when it still is not
// there. Off the path of a start, which finds the folder made.
[[gnu::cold]] bool make_folder(const std::string& dir, mode_t mode, struct stat* st) {
    for (size_t at = 1; at <= dir.size(); ++at)
        if (at == dir.size() || dir[at] == '/') mkdir(dir.substr(0, at).c_str(), mode);
    return stat(dir.c_str(), st) == 0;
}

// The previous session log is kept aside and the new one's path noted.
[[gnu::cold]] void turn_over_log(const std::string& dir) {
    std::string log = dir + "/session.log", prev = dir + "/session-prev.log";
    unlink(prev.c_str());
    rename(log.c_str(), prev.c_str());
    log = log.substr(0, log_path_max);
    memcpy(log_path, log.data(), log.size());
    log_path[log.size()] = 0;
}

void arm(std::string_view product, std::string_view version, std::string_view program,
         std::string_view folder, bool test, bool stderr_to_log, bool light) {
    if (installed) return;
    std::string dir = folder.empty() ? default_dir(product) : std::string(folder);
    std::string name = program.empty() ? program_name() : std::string(program);
    // Made with its parents when missing; anything but a folder there leaves the reporter
    // unarmed.
    struct stat st = {};
    if (stat(dir.c_str(), &st) != 0 && !make_folder(dir, 0777, &st)) return;
    if (!S_ISDIR(st.st_mode)) return;
    // The folder and a slash, cut to the room there is.
    const size_t pre_len = std::min(dir.size() + 1, size_t(prefix_max));
    memcpy(prefix, dir.data(), std::min(dir.size(), pre_len));
    if (pre_len > dir.size()) prefix[dir.size()] = '/';
    prefix[pre_len] = 0;
    prefix_len = pre_len;
    test_mode = test;
    // The light arming keeps no session log, so there is none to turn over or read back.
    if (!light) turn_over_log(dir);

    Raw_Writer id{identity, sizeof identity};
    raw_field(id, "product", product.data(), product.size());
    raw_field(id, "version", version.data(), version.size());
    raw_field(id, "program", name.data(), name.size());
    raw_field(id, "platform", "linux", 5);
    if (!light) {
        const std::string os = os_description();
        raw_field(id, "os", os.data(), os.size());
        raw_field(id, "arch", "amd64", 5);
    }
    identity_len = id.len;
    os_at_crash = light;

    // Under crash-run (KL_CRASHRUN set, whatever its value) the crash is crash-run's to tell.
    if (!getenv("KL_CRASHRUN")) {
        // The duplicate is only for the test mode's announcement.
        if (!light || test) saved_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
        if (stderr_to_log) {
            int fd = open(log_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0) {
                dup2(fd, 2);
                close(fd);
            }
        }
        if (!light) unnamed_fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        struct stat made = {};
        if (unnamed_fd >= 0 && fstat(unnamed_fd, &made) == 0) {
            unnamed_pid = getpid();
            unnamed_dev = made.st_dev;
            unnamed_ino = made.st_ino;
            snprintf(unnamed_link, sizeof unnamed_link, "/proc/self/fd/%d", unnamed_fd);
        } else if (unnamed_fd >= 0) {
            close(unnamed_fd);
            unnamed_fd = -1;
        }
        // One short walk now, so that whatever the unwinder sets up on its first use is done
        // before a handler needs it.
        void* warm[4];
        (void)stack_walk(warm, 4);
        stack_t ss = {};
        ss.ss_sp = alt_stack;
        ss.ss_size = sizeof alt_stack;
        sigaltstack(&ss, nullptr);
        struct sigaction sa = {};
        sa.sa_sigaction = on_fatal_signal;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
        sigemptyset(&sa.sa_mask);
        for (int sig : handled_signals) sigaction(sig, &sa, nullptr);
    }
    installed = true;
}

} // namespace

void install(std::string_view product, std::string_view version, std::string_view program,
             std::string_view folder, bool test, bool stderr_to_log) {
    arm(product, version, program, folder, test, stderr_to_log, false);
}

void install_light(std::string_view product, std::string_view version, std::string_view program,
                   std::string_view folder, bool test) {
    arm(product, version, program, folder, test, false, true);
}

void set_renderer(std::string_view line) {
    if (line.starts_with("renderer: ")) line.remove_prefix(10);
    const size_t n = std::min(line.size(), renderer_max);
    // A handler reading meanwhile sees the old length or none, never a longer one.
    renderer_len.store(0, std::memory_order_release);
    memcpy(renderer, line.data(), n);
    renderer_len.store(n, std::memory_order_release);
}

void on_assertion_failure(const char* prefix_text, const char* message, const char* file, int line,
                          int column) {
    Raw_Writer w{failure, sizeof failure};
    const char* base_name = file ? file : "";
    for (const char* c = base_name; *c; ++c)
        if (*c == '/' || *c == '\\') base_name = c + 1;
    raw_text(w, base_name);
    raw_text(w, "(");
    raw_decimal(w, uint64_t(line < 0 ? 0 : line), 0);
    raw_text(w, ":");
    raw_decimal(w, uint64_t(column < 0 ? 0 : column), 0);
    raw_text(w, ") ");
    raw_text(w, prefix_text ? prefix_text : "");
    if (message && *message) {
        raw_text(w, ": ");
        raw_text(w, message);
    }
    failure_len.store(w.len, std::memory_order_release);
    // The default failure procedure: the failure on standard error, then a trap. Its location
    // reads "path(line:column)", as in the failure message: the report keeps the file's name
    // when it scrubs the folders and finds the line as the failure of a record without one.
    std::fprintf(stderr, "%s(%d:%d) %s%s%s\n", file ? file : "", line, column,
                 prefix_text ? prefix_text : "", message && *message ? ": " : "",
                 message ? message : "");
    std::fflush(stderr);
    __builtin_trap();
}

} // namespace crashreport
