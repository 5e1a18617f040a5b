// The process sampler over Linux /proc: one call of top_plat_sample fills a Top_Sample with the
// machine's figures and one record per process or thread; small readers give the command line,
// wait channel, signal masks and locked memory of a shown row. Parsers work on bounded buffers.
// Covered by tools/cmd/test/ps_test.cpp (canned /proc trees and the live machine).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/cmd/kt/top/top_model.h"

namespace kt {

// Sets the calling thread's sampler state (page size, clock ticks, user-name cache) back to its
// start, so a run never sees what an earlier command on the thread left.
void top_plat_reset();
// The thread's page size in KiB and clock ticks per second (worked out on first use).
int64_t top_plat_page_kib();
int64_t top_plat_hz();

// One sample of the machine under "/proc". False when /proc/stat cannot be read (only time_us
// is set) or /proc cannot be listed (procs stays empty).
bool top_plat_sample(Top_Sample& s, const Top_Sample_Opts& opts);
// As top_plat_sample over another proc tree and login-record file (a canned tree in tests).
bool top_plat_sample_at(Top_Sample& s, const Top_Sample_Opts& opts, std::string_view proc_root,
                        std::string_view utmp_path);

// Parses one stat line into `p` (stat-based fields; all others cleared, id = pid). False when
// the line has no "(" ... ")" name or no state after it.
bool linux_parse_stat(std::string_view text, int32_t pid, Top_Proc& p);

// The user name of a uid from the thread's cache (getpwuid on a miss, else the uid in decimal).
const std::string& top_user_name(uint32_t uid);
// True for a whole integer text or a name the password database knows; false for "".
bool top_plat_user_known(std::string_view text);

// Per-row readers: the command line with NULs as blanks ("[name]" when there is none), the wait
// channel ("" when unknown or "0"), the four signal masks, and whether VmLck shows locked pages.
std::string top_plat_cmdline(const Top_Proc& p, std::string_view proc_root = "/proc");
std::string top_plat_wchan(const Top_Proc& p, std::string_view proc_root = "/proc");
struct Top_Signals {
    uint64_t caught = 0, pending = 0, blocked = 0, ignored = 0;
};
Top_Signals top_plat_signals(const Top_Proc& p, std::string_view proc_root = "/proc");
bool top_plat_locked_pages(const Top_Proc& p, std::string_view proc_root = "/proc");
// The memory breakdown of a record from smaps_rollup (else its statm sizes) and VmHWM.
Top_Mem_Detail top_plat_mem_detail(const Top_Proc& p, std::string_view proc_root = "/proc");
// The environment of the task with NULs as blanks and trailing blanks removed.
std::string top_plat_environ(const Top_Proc& p, std::string_view proc_root = "/proc");

} // namespace kt
