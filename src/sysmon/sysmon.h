// The machine's load as the terminal's Activity card and status line show it: one sample of the
// CPUs, memory, GPU, disks, network and the process table, read from the kernel's text files
// under a proc and a sys root ("/proc", "/sys"; a canned tree in tests), and the start-time
// check that guards every signal. Portable records here; the Linux readers in sysmon_linux.cpp.
// Covered by src/sysmon/test/sysmon_test.cpp and src/sysmon/test/against_ps_test.py.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sysmon {

// One process as sampled.
struct Proc_Row {
    int64_t pid = 0;
    std::string name; // between the first "(" and the last ")" of its stat file
    float cpu = 0;    // share of the whole machine since the previous scan, 0..100
    int64_t mem = 0;  // resident bytes
    float gpu = -1;   // never measured per process
    int64_t ppid = 0;
    int64_t threads = 0;
    int64_t nice = 0;
    bool nice_ok = false;
    int64_t started = 0; // clock ticks after boot: tells a reused pid apart
    char state = '?';    // the stat file's state letter (R, S, D, Z, T, I ...)
};

inline constexpr int max_cores = 128;

// One measurement. Percentages 0..100, rates in bytes per second, sizes in bytes; -1 marks a
// value that could not be measured.
struct Sample {
    float cpu = 0;
    uint64_t mem_used = 0, mem_total = 0;
    float gpu = -1;
    double disk_read = -1, disk_write = -1;
    float disk_busy = -1;
    float cores[max_cores] = {};
    int64_t core_count = 0;
    uint64_t swap_used = 0, swap_total = 0;
    uint64_t uptime = 0;
    double net_rx = -1, net_tx = -1;
    std::vector<Proc_Row> procs; // full samples only
    int64_t at = 0;              // monotonic raw nanoseconds
};

enum class Priority : uint8_t { Low = 0, Below, Normal, Above, High };
inline constexpr std::string_view priority_words[5] = {"Low", "Below normal", "Normal",
                                                       "Above normal", "High"};
inline constexpr std::string_view priority_names[5] = {"Low", "Below", "Normal", "Above", "High"};
inline constexpr int64_t priority_nice[5] = {19, 10, 0, -5, -10};
Priority priority_of(int64_t nice);

// What the sampler remembers between samples to turn counters into rates.
struct Sampler {
    std::string proc_root = "/proc", sys_root = "/sys";
    bool started = false;
    int64_t cpu_count = 1, hz = 100, page_size = 4096;
    uint64_t prev_total = 0, prev_idle = 0;
    bool have_prev_cpu = false;
    uint64_t core_total[max_cores] = {}, core_idle[max_cores] = {};
    std::string gpu_path; // found on the first sample; empty: none
    std::unordered_map<std::string, uint64_t> disk_io_ms;
    uint64_t disk_read_sum = 0, disk_write_sum = 0;
    int64_t disk_at = 0; // 0: no earlier disk sample
    uint64_t net_rx_sum = 0, net_tx_sum = 0;
    int64_t net_at = 0;
    // Each process at the last scan, by pid in rising order: its processor ticks and start
    // time, and its stat file held open (-1: none). Under a real /proc the kernel writes the
    // file afresh at every read from its start, so a held one is read again without opening
    // and closing it: a third of the system calls of a pass.
    struct Pid_Ticks {
        int64_t pid;
        uint64_t ticks;
        int64_t started;
        int fd;
    };
    std::vector<Pid_Ticks> ticks, next_ticks;
    int64_t procs_at = 0;
    bool hold_files = true; // off: every stat file is opened and closed at every pass
    bool procfs = false;    // the proc root is the kernel's (files may be held)
    int64_t fd_budget = 0;  // how many stat files may be held, from the open-file limit
    int64_t fds_held = 0;
    std::string buf; // the per-file read buffer, kept between reads
    // The clock; tests set a fixed one.
    int64_t (*clock)() = nullptr;
    Sampler() = default;
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;
    ~Sampler();
};

// One measurement; `full` adds the CPUs one by one, swap, uptime, network and processes.
Sample sample(Sampler& s, bool full);
void sampler_destroy(Sampler& s);

// A whole file read in pieces (files under /proc report no size); empty on any failure.
std::string read_small(const std::string& path);
// As read_small into `out`, keeping its room; false when the file cannot be opened or read.
bool read_into(const char* path, std::string& out);
// The number after `key` ("MemTotal:") in meminfo text, times 1024; 0 when missing.
uint64_t kb(std::string_view text, std::string_view key);
// The entries of a folder, in the order the system gives them.
std::vector<std::string> dir_names(const std::string& path);
// The command line of a process with NULs as blanks (trailing ones dropped); empty when none.
std::string process_path(int64_t pid, std::string_view proc_root = "/proc");
// Whether `pid` is still the process that started at `started` (true when started is 0).
bool started_of(int64_t pid, int64_t started, std::string_view proc_root = "/proc");
// The start time of the process `pid` now; -1 when it cannot be read (no such process).
int64_t start_time_of(int64_t pid, std::string_view proc_root = "/proc");
// The start time in a stat file's text: piece 19 after the last ")"; -1 when malformed.
int64_t stat_started(std::string_view stat);
// One stat file's text into a row (rss in pages times page_size, ticks = user + system).
// False when the text has no "(" ... ")" or fewer than 22 fields after it.
bool parse_stat(std::string_view text, int64_t pid, int64_t page_size, Proc_Row& row,
                uint64_t& ticks);

} // namespace sysmon
