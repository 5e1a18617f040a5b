// The records of one process sample, shared by ps and top: the machine's figures (Top_Sample),
// CPU tick counters (Top_Cpu_Ticks) and one record per process or thread (Top_Proc). Filled by
// top_plat_sample in top_linux.cpp; covered by tools/cmd/test/ps_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kt {

struct Top_Cpu_Ticks {
    uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
};

struct Top_Proc {
    int32_t id = 0;   // process id, or the thread id in per-thread mode
    int32_t tgid = 0; // the thread group's process id
    int32_t ppid = 0;
    uint32_t uid = 0;
    std::string user;
    int32_t priority = 0;
    bool rt = false;
    int32_t nice = 0;
    uint64_t virt_kib = 0, res_kib = 0, shr_kib = 0, code_kib = 0, data_kib = 0;
    uint8_t state = 0;
    uint64_t cpu_us = 0;
    int64_t age_us = 0;
    int32_t threads = 0;
    int32_t processor = 0;
    std::string command; // as the kernel gives it, control characters and all
    std::string cmdline;
    uint64_t read_bytes = 0, write_bytes = 0;
    bool io_known = false;
    float gpu_pct = 0;
    uint64_t start_ticks = 0; // with id, tells a process from a later one reusing its id
    float cpu_pct = 0, mem_pct = 0;
    double read_rate = 0, write_rate = 0;
    std::string tree_prefix;
    int32_t pgrp = 0, sid = 0, tty_nr = 0, tpgid = 0;
    int32_t policy = 0;
    int32_t flags = 0;
    int32_t rt_priority = 0;
    uint64_t min_flt = 0; // minor page faults
};

struct Top_Sample {
    int64_t time_us = 0;
    double uptime = 0;
    double load1 = 0, load5 = 0, load15 = 0;
    int64_t users = 0;
    Top_Cpu_Ticks cpu;
    std::vector<Top_Cpu_Ticks> cpus;
    int64_t mem_total = 0, mem_free = 0, mem_used = 0, mem_buff_cache = 0, mem_avail = 0;
    int64_t swap_total = 0, swap_free = 0, swap_used = 0;
    float gpu_busy = 0;
    bool gpu_known = false;
    uint64_t net_rx = 0, net_tx = 0;
    bool net_known = false;
    std::vector<Top_Proc> procs;
    int64_t ncpu = 1;
};

// The memory breakdown of one process for top's details panel, sizes in KiB.
struct Top_Mem_Detail {
    bool known = false;
    int64_t rss = 0, private_kib = 0, shared = 0, pss = 0, swap = 0, anon = 0, peak = 0, virt = 0;
    std::string program_path; // left empty on Linux
};

struct Top_Sample_Opts {
    bool per_thread = false;
    bool io_all = false;
    int32_t io_pid = 0;
};

} // namespace kt
