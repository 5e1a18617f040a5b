// What the benchmarks that start the window program share, without X: milliseconds since a
// moment, the median, a file's text, a command's output, a process's processor time and
// memory, starting a program with its output on /dev/null (under a home of its own), homes
// with a settings file, and the session hosts a run started.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace kivo_bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point a) {
    return std::chrono::duration<double, std::milli>(Clock::now() - a).count();
}

// -1 for no values.
inline double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Empty when the file cannot be read; what was read before an error otherwise. Read with the
// system's calls: a thread that ends while its /proc file is read fails the read (ESRCH),
// which the stream library turns into an exception.
inline std::string file_text(const std::string& path) {
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, (size_t)n);
    }
    close(fd);
    return out;
}

// What a shell command line prints on its standard output.
inline std::string shell_out(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Processor time of a process so far in nanoseconds, from the scheduler's count (finer than
// the clock ticks of /proc/<pid>/stat): its first thread's, or with `threads` all its threads';
// -1 when it is gone.
inline int64_t cpu_ns(pid_t pid, bool threads) {
    auto of = [](const std::string& path) -> int64_t {
        std::string t = kivo_bench::file_text(path);
        return t.empty() ? -1 : std::atoll(t.c_str());
    };
    const std::string dir = "/proc/" + std::to_string(pid);
    if (!threads) return of(dir + "/schedstat");
    DIR* d = opendir((dir + "/task").c_str());
    if (!d) return -1;
    int64_t sum = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            sum += std::max<int64_t>(0, of(dir + "/task/" + e->d_name + "/schedstat"));
    closedir(d);
    return sum;
}

// The write calls a process has made so far (write, writev and the like, all its threads: the
// pty's and the X connections'); -1 when it cannot be read.
inline int64_t write_calls(pid_t pid) {
    std::string io = kivo_bench::file_text("/proc/" + std::to_string(pid) + "/io");
    size_t at = io.find("syscw:");
    return at == std::string::npos ? -1 : std::atoll(io.c_str() + at + 6);
}

// The minor page faults of a process so far (all its threads); -1 when it is gone.
inline int64_t minor_faults(pid_t pid) {
    std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
    size_t at = stat.rfind(')');
    if (at == std::string::npos) return -1;
    // After the name: state, then fields 4..; minflt is field 10.
    at += 2;
    for (int field = 3; field < 10 && at != std::string::npos; ++field) {
        at = stat.find(' ', at);
        if (at != std::string::npos) ++at;
    }
    return at == std::string::npos ? -1 : std::atoll(stat.c_str() + at);
}

// User plus system processor time of a process so far, in milliseconds; -1 when it is gone.
inline double cpu_ms(pid_t pid) {
    std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    // After the name: state, then fields 4..; utime and stime are fields 14 and 15.
    std::vector<std::string> f;
    size_t at = close + 2;
    while (at < stat.size() && f.size() < 13) {
        size_t sp = stat.find(' ', at);
        f.push_back(stat.substr(at, sp - at));
        at = sp == std::string::npos ? stat.size() : sp + 1;
    }
    if (f.size() < 13) return -1;
    return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) * 1000.0 /
           (double)sysconf(_SC_CLK_TCK);
}

// A number field of "/proc/<pid>/status" ("VmRSS:" in kB); -1 when it cannot be read.
inline double status_kb(pid_t pid, const char* field) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.starts_with(field)) return std::atof(line.c_str() + std::strlen(field));
    return -1;
}

// Home number n under the run's home, its settings file holding "sessions_host = off" when
// `own` (the sessions in the window's process, without the session host) and then `more`.
inline std::string home_with_settings(const std::string& run_home, int n, bool own,
                                      const char* more = "") {
    std::string h = run_home + "/" + std::to_string(n);
    mkdir(h.c_str(), 0700);
    mkdir((h + "/config").c_str(), 0700);
    if (FILE* rc = std::fopen((h + "/config/kivorc").c_str(), "w")) {
        std::fputs(own ? "sessions_host = off\n" : "", rc);
        std::fputs(more, rc);
        std::fclose(rc);
    }
    return h;
}

inline pid_t spawn(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        std::vector<char*> a;
        for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    return pid;
}

// Started with KIVOTERM_HOME naming `home` (the run's when empty); the variable is put back.
inline pid_t spawn_in_home(const std::vector<std::string>& argv, const std::string& home) {
    std::string old = std::getenv("KIVOTERM_HOME") ? std::getenv("KIVOTERM_HOME") : "";
    if (!home.empty()) setenv("KIVOTERM_HOME", home.c_str(), 1);
    pid_t pid = spawn(argv);
    setenv("KIVOTERM_HOME", old.c_str(), 1);
    return pid;
}

// The session hosts ("--host" processes) started under this KIVOTERM_HOME.
inline std::vector<pid_t> hosts_of(const std::string& home) {
    std::vector<pid_t> out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    const std::string mark = "KIVOTERM_HOME=" + home, nul(1, '\0');
    while (dirent* e = readdir(proc)) {
        pid_t pid = (pid_t)std::atoi(e->d_name);
        if (pid <= 0) continue;
        const std::string at = "/proc/" + std::to_string(pid) + "/";
        if (file_text(at + "cmdline").find(std::string("\0--host\0", 8)) == std::string::npos)
            continue;
        if ((nul + file_text(at + "environ")).find(nul + mark + nul) != std::string::npos)
            out.push_back(pid);
    }
    closedir(proc);
    return out;
}

// The window keeps its splits' programs in a session host when it ends, so each kivoterm run
// leaves one behind: SIGTERM to each.
inline void stop_hosts_of(const std::string& home) {
    for (pid_t pid : hosts_of(home)) kill(pid, SIGTERM);
}

} // namespace kivo_bench
