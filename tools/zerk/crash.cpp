// Installing the crash reporter and its fatal-signal handler, which writes a raw crash record
// with only async-signal-safe calls. Entry points in crash.h.
#include "tools/zerk/crash.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace zerk {

namespace {

bool g_installed = false;
char g_folder[512];  // the folder followed by "/"
char g_header[1024]; // the record's header lines
int g_stderr = -1;

constexpr int k_fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

// Appends text into a fixed buffer, keeping it terminated.
void put(char* buf, size_t cap, size_t& n, const char* s) {
    while (*s && n + 1 < cap) buf[n++] = *s++;
    buf[n] = '\0';
}

void put_num(char* buf, size_t cap, size_t& n, unsigned long v) {
    char digits[24];
    int k = 0;
    do {
        digits[k++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (k > 0 && n + 1 < cap) buf[n++] = digits[--k];
    buf[n] = '\0';
}

void on_fatal(int sig, siginfo_t*, void*) {
    char path[600];
    size_t n = 0;
    put(path, sizeof path, n, g_folder);
    put(path, sizeof path, n, "crash-");
    put_num(path, sizeof path, n, static_cast<unsigned long>(time(nullptr)));
    put(path, sizeof path, n, "-");
    put_num(path, sizeof path, n, static_cast<unsigned long>(getpid()));
    put(path, sizeof path, n, ".raw");
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        char line[64];
        size_t m = 0;
        put(line, sizeof line, m, "signal ");
        put_num(line, sizeof line, m, static_cast<unsigned long>(sig));
        put(line, sizeof line, m, "\n");
        ssize_t w = write(fd, g_header, strlen(g_header));
        w = write(fd, line, m);
        void* frames[64];
        int count = backtrace(frames, 64);
        backtrace_symbols_fd(frames, count, fd);
        (void)w;
        close(fd);
    }
    if (g_stderr >= 0) {
        static const char msg[] = "zerk: the runtime crashed; a crash record was written\n";
        ssize_t w = write(g_stderr, msg, sizeof msg - 1);
        (void)w;
    }
    raise(sig); // the handler was reset, so the signal now ends the process
}

bool make_folders(const std::string& path) {
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            partial = path.substr(0, i);
            if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string os_description() {
    std::string pretty = "Linux";
    if (FILE* f = std::fopen("/etc/os-release", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "PRETTY_NAME=", 12) != 0) continue;
            std::string v = line + 12;
            while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            pretty = v;
        }
        std::fclose(f);
    }
    struct utsname u;
    std::string d = pretty + ", kernel " + (uname(&u) == 0 ? u.release : "");
    if (d.size() > 200) d.resize(200);
    return d;
}

} // namespace

std::string crash_default_dir(const std::string& product) {
    std::string base;
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state) {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.local/state";
    }
    std::string lower = product;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return base + "/" + lower + "/crashes";
}

void crash_install(const Crash_Setup& s) {
    if (g_installed) return;
    g_installed = true;
    std::string folder = s.folder.empty() ? crash_default_dir(s.product) : s.folder;
    if (!make_folders(folder) || folder.size() + 1 > 511) return;
    std::snprintf(g_folder, sizeof g_folder, "%s/", folder.c_str());
    std::string prev = folder + "/session-prev.log";
    std::string cur = folder + "/session.log";
    unlink(prev.c_str());
    rename(cur.c_str(), prev.c_str());
    std::snprintf(
        g_header, sizeof g_header,
        "crashreport-raw 1\nproduct %s\nversion %s\nprogram %s\nplatform %s\nos %s\narch %s\n",
        s.product.c_str(), s.version.c_str(), s.program.c_str(), s.platform.c_str(),
        os_description().c_str(), s.arch.c_str());
    const char* crashrun = std::getenv("KL_CRASHRUN");
    if (crashrun && *crashrun) return;
    g_stderr = dup(2);
    void* warm[2];
    backtrace(warm, 2); // loads what backtrace needs now, not inside the handler
    static char alt_stack[64 * 1024];
    stack_t ss;
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    ss.ss_flags = 0;
    sigaltstack(&ss, nullptr);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_fatal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    for (int sig : k_fatal_signals) sigaction(sig, &sa, nullptr);
}

} // namespace zerk
