// The system calls and the context switches of another process over a stretch of a bench, as
// the kernel counts them on each of its threads (the tracepoint every system call passes and
// the scheduler's switch count). Needs the rights to watch the process's kernel events (root,
// or a low perf_event_paranoid); where the kernel refuses, the counts read -1.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <linux/perf_event.h>
#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "src/app/program/bench/bench_proc.h"

namespace kivo_bench {

// The id of the tracepoint at every system call's entry; -1 when neither tracing folder has it.
inline int64_t syscall_entry_id() {
    static const int64_t id = [] {
        for (const char* at : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}) {
            std::string t = file_text(std::string(at) + "/events/raw_syscalls/sys_enter/id");
            if (!t.empty()) return (int64_t)std::atoll(t.c_str());
        }
        return (int64_t)-1;
    }();
    return id;
}

// Counts from the opening on, on the threads the process has then (a thread made later is not
// counted: the window's threads are made at its start).
class Kernel_Counts {
public:
    explicit Kernel_Counts(pid_t pid) {
        const int64_t id = syscall_entry_id();
        DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
        if (!d) return;
        while (dirent* e = readdir(d)) {
            pid_t tid = (pid_t)std::atoi(e->d_name);
            if (tid <= 0) continue;
            if (id >= 0) open_one(&calls_, tid, PERF_TYPE_TRACEPOINT, (uint64_t)id);
            open_one(&switches_, tid, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CONTEXT_SWITCHES);
        }
        closedir(d);
    }
    ~Kernel_Counts() {
        for (int fd : calls_) close(fd);
        for (int fd : switches_) close(fd);
    }
    Kernel_Counts(const Kernel_Counts&) = delete;
    Kernel_Counts& operator=(const Kernel_Counts&) = delete;

    int64_t calls() const { return sum(calls_); }
    int64_t switches() const { return sum(switches_); }

private:
    std::vector<int> calls_, switches_;

    static void open_one(std::vector<int>* to, pid_t tid, uint32_t type, uint64_t config) {
        perf_event_attr a;
        std::memset(&a, 0, sizeof a);
        a.size = sizeof a;
        a.type = type;
        a.config = config;
        int fd = (int)syscall(SYS_perf_event_open, &a, tid, -1, -1, PERF_FLAG_FD_CLOEXEC);
        if (fd >= 0) to->push_back(fd);
    }
    static int64_t sum(const std::vector<int>& fds) {
        if (fds.empty()) return -1;
        int64_t total = 0;
        for (int fd : fds) {
            uint64_t v = 0;
            if (read(fd, &v, sizeof v) == (ssize_t)sizeof v) total += (int64_t)v;
        }
        return total;
    }
};

} // namespace kivo_bench
