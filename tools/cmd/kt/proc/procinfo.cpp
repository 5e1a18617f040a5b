// Process records for port and locks, their JSON members, start-time texts and the kill offer.
// Entry points proc_pids, proc_infos, proc_info_json, started_text, kill_offer; covered by
// tools/cmd/test/port_locks_test.cpp.
#include "tools/cmd/kt/proc/procinfo.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "base/clock.h"
#include "base/number.h"
#include "base/text_rows.h"
#include "base/utf8.h"
#include "regex/unicode.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/ls/ls_text.h"
#include "tools/cmd/kt/top/top_linux.h"

namespace kt {

namespace {

// Programs whose processes are the system's own on any of the systems the tool knows.
constexpr std::string_view system_programs_source[] = {
    "system",      "registry",      "memory compression",
    "smss",        "csrss",         "wininit",
    "services",    "lsass",         "winlogon",
    "svchost",     "fontdrvhost",   "dwm",
    "explorer",    "sihost",        "ctfmon",
    "taskhostw",   "runtimebroker", "trustedinstaller",
    "lsaiso",      "init",          "systemd",
    "launchd",     "kernel_task",   "windowserver",
    "loginwindow", "kthreadd",      "dbus-daemon",
    "udevd",
};
// Entries are lower case and carry no ".exe", because is_system_program brings a command to that
// form before comparing; an entry written "Explorer" would never match.
constexpr auto system_programs = base::text_rows<system_programs_source, base::whole_row>();

constexpr std::string_view deleted_suffix = " (deleted)";

// Linux appends this suffix to the target of a process's exe link once the program's file has been
// unlinked, as when a package is upgraded under a running process. Cutting it gives back the plain
// path: "/usr/bin/foo (deleted)" becomes "/usr/bin/foo".
std::string without_deleted(std::string s) {
    if (s.size() >= deleted_suffix.size() && s.ends_with(deleted_suffix))
        s.resize(s.size() - deleted_suffix.size());
    return s;
}

// Folds the command character by character, cuts one trailing ".exe" and compares whole names:
// "SvcHost.EXE" becomes "svchost" and matches, while "initdb" does not match "init". The suffix is
// tested after the folding, so its case does not matter.
bool is_system_program(std::string_view command) {
    std::string low;
    for (size_t at = 0; at < command.size();) {
        base::Utf8_Decoded d = base::utf8_decode(command, at);
        if (d.valid) base::utf8_append(low, uint32_t(regex::simple_lower(int32_t(d.cp))));
        else low.append(command.substr(at, d.len));
        at += d.len;
    }
    if (low.size() >= 4 && low.ends_with(".exe")) low.resize(low.size() - 4);
    for (std::string_view name : system_programs)
        if (low == name) return true;
    return false;
}

int64_t now_seconds() { return int64_t(time(nullptr)); }

// Breaks `t` down as UTC. utc_stamp passes true Unix seconds; started_text adds the zone's offset
// first, so the same breakdown yields local time.
std::string date_time(int64_t t, char between, std::string_view tail) {
    Time_Zone utc;
    utc.load_utc();
    Time_Fields f = time_fields(t, 0, utc);
    char buf[64];
    snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld%c%02lld:%02lld:%02lld", (long long)f.year,
             (long long)f.month, (long long)f.day, between, (long long)f.hour, (long long)f.minute,
             (long long)f.second);
    return std::string(buf) + std::string(tail);
}

// Signal 0 delivers nothing and just tests whether the pid can be signalled. EPERM means that the
// process exists but this user may not signal it, so it counts as alive.
bool alive(int32_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// `fmt` must hold one %d and then one %s, for the count and the plural ending of "process": 1
// gives "1 process", 3 gives "3 processes".
std::string count_text(const char* fmt, size_t n) {
    char buf[160];
    snprintf(buf, sizeof buf, fmt, int(n), n == 1 ? "" : "es");
    return buf;
}

} // namespace

std::vector<int32_t> proc_pids_at(std::string_view proc_root) {
    std::vector<int32_t> pids;
    for (const std::string& name : proc_list_dir(proc_root)) {
        int64_t v = 0;
        // Names such as "self" and "net" fail the parse, and the range test keeps the cast to
        // int32_t from losing digits.
        if (base::parse_int(name, &v) && v >= 1 && v <= INT32_MAX &&
            name.find_first_not_of("+-_0123456789") == std::string::npos)
            pids.push_back(int32_t(v));
    }
    return pids;
}

std::vector<int32_t> proc_pids() { return proc_pids_at("/proc"); }

// Takes one sample, looks each pid up in it by a linear scan, and fills in the rest from the links
// under proc_root. A pid absent from the sample still gets a record; a repeated pid replaces its
// earlier record with an equivalent one.
Proc_Table proc_infos_at(std::span<const int32_t> pids, std::string_view proc_root, int32_t own) {
    Proc_Table table;
    table.reserve(pids.size());
    if (pids.empty()) return table;
    top_plat_reset();
    Top_Sample sample;
    // A failed sample is treated as an empty one, so the records are then built from the exe and
    // cwd links alone.
    if (!top_plat_sample_at(sample, Top_Sample_Opts{}, proc_root, "")) sample.procs.clear();
    int64_t now = now_seconds();
    for (int32_t pid : pids) {
        Proc_Info r;
        r.pid = pid;
        for (const Top_Proc& p : sample.procs) {
            if (p.id != pid) continue;
            r.program = p.command;
            r.user = p.user;
            // The present second minus the age in whole seconds: now 1000 and an age of 2500000
            // microseconds give 998. An age below 1 leaves 0, which started_text shows as "-".
            if (p.age_us >= 1) r.started = now - p.age_us / 1000000;
            // The first test that holds picks the wording. Pid 2 is the Linux parent of kernel
            // threads, hence the look at ppid. `reason` is a view, so it must be given text that
            // outlives the record, as these literals do.
            if (pid == own) r.reason = "this program";
            else if (pid < 2) r.reason = "the system's first process";
            else if (pid == 2 || p.ppid == 2) r.reason = "a kernel thread";
            else if (is_system_program(p.command)) r.reason = "a system program";
            // kill_offer spares a process by this flag, so a new reason added above is enough to
            // keep its processes from being signalled.
            r.system = !r.reason.empty();
            break;
        }
        std::string base = std::string(proc_root) + "/" + std::to_string(pid);
        r.exe = without_deleted(proc_readlink(base + "/exe"));
        r.folder = proc_readlink(base + "/cwd");
        // Without a command from the sample the last part of the exe path serves: "/usr/bin/foo"
        // gives "foo". When the link gave nothing either, "?" stands in.
        if (r.program.empty()) {
            size_t slash = r.exe.rfind('/');
            r.program = slash == std::string::npos ? r.exe : r.exe.substr(slash + 1);
            if (r.program.empty()) r.program = "?";
        }
        // Repeated outside the scan so that the own process is spared even when the sample did not
        // list it.
        if (pid == own) r.system = true, r.reason = "this program";
        table[pid] = std::move(r);
    }
    return table;
}

Proc_Table proc_infos(std::span<const int32_t> pids) {
    return proc_infos_at(pids, "/proc", int32_t(getpid()));
}

void json_field_str(std::string& b, std::string_view key, std::string_view value, bool first) {
    if (!first) b += ',';
    base::json_quote(b, key, Proc_Json);
    b += ':';
    base::json_quote(b, value, Proc_Json);
}

void json_field_int(std::string& b, std::string_view key, int64_t value, bool first) {
    if (!first) b += ',';
    base::json_quote(b, key, Proc_Json);
    b += ':';
    b += std::to_string(value);
}

void json_field_bool(std::string& b, std::string_view key, bool value) {
    b += ',';
    base::json_quote(b, key, Proc_Json);
    b += value ? ":true" : ":false";
}

std::string utc_stamp(int64_t unix_seconds) { return date_time(unix_seconds, 'T', "Z"); }

void proc_info_json(std::string& b, const Proc_Info& p) {
    json_field_int(b, "pid", p.pid, true);
    json_field_str(b, "program", p.program, false);
    json_field_str(b, "user", p.user, false);
    json_field_str(b, "exe", p.exe, false);
    json_field_str(b, "folder", p.folder, false);
    json_field_int(b, "started_unix", p.started, false);
    json_field_str(b, "started", p.started >= 1 ? utc_stamp(p.started) : "", false);
    json_field_bool(b, "system", p.system);
}

std::string started_text(Tool_Ctx& cx, int64_t unix_seconds) {
    if (unix_seconds < 1) return "-";
    // The job's zone (TZ as the job has it), so a hosted run never reads the shell's.
    Time_Zone zone;
    zone.load(cx);
    int64_t now = now_seconds();
    int64_t offset = zone.offset(now, nullptr);
    // Kept to within half a day, as a difference of two times of day would be.
    offset %= 86400;
    if (offset > 43200) offset -= 86400;
    if (offset < -43200) offset += 86400;
    return date_time(unix_seconds + offset, ' ', "");
}

// Widths are measured on the text after shown_text, since that is what gets printed, so all rows
// are converted before the first is written. In a column 3 wide, "a" is followed by 3 + 2 - 1 = 4
// blanks. Rows may differ in length.
void append_columns(std::string& out, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::vector<std::string>> shown;
    shown.reserve(rows.size());
    std::vector<size_t> width;
    for (const auto& row : rows) {
        std::vector<std::string>& cells = shown.emplace_back();
        for (const std::string& cell : row) cells.push_back(shown_text(cell));
        if (width.size() < cells.size()) width.resize(cells.size());
        for (size_t c = 0; c < cells.size(); c++) width[c] = std::max(width[c], cells[c].size());
    }
    for (const auto& row : shown) {
        for (size_t c = 0; c < row.size(); c++) {
            out += row[c];
            if (c + 1 < row.size()) out.append(width[c] + 2 - row[c].size(), ' ');
        }
        out += '\n';
    }
}

// Reads a byte at a time so that nothing past the newline is taken from the stream. A missing
// reader, the end of input and a blank line all count as no.
bool answer_line_yes(Tool_Ctx& cx) {
    std::string line;
    Stream& in = cx.in;
    if (!in.read) return false;
    for (;;) {
        char c;
        Io_Result r = in.read(in, &c, 1);
        if (r.err || r.count <= 0 || c == '\n') break;
        line += c;
    }
    return !line.empty() && (line[0] == 'y' || line[0] == 'Y');
}

// `end` and `spared` point into `procs`. The result is 2 when asking is impossible, 1 when nothing
// was to be ended, the user declined, a signal failed or a process outlived the wait, else 0.
int kill_offer(Tool_Ctx& cx, std::span<const Proc_Info> procs, bool yes, bool force) {
    std::vector<const Proc_Info*> end, spared;
    for (const Proc_Info& p : procs) (p.system ? spared : end).push_back(&p);
    std::string text;
    char line[512];
    if (!end.empty()) {
        text += "These would be ended:\n";
        for (const Proc_Info* p : end) {
            snprintf(line, sizeof line, "  %-7d  %-24s ", p->pid, shown_text(p->program).c_str());
            text += line;
            text += started_text(cx, p->started);
            text += "  ";
            text += shown_text(p->exe);
            text += '\n';
        }
    }
    if (!spared.empty()) {
        text += "Left alone (the system's own):\n";
        for (const Proc_Info* p : spared) {
            snprintf(line, sizeof line, "  %-7d  %-24s ", p->pid, shown_text(p->program).c_str());
            text += line;
            text += p->reason;
            text += '\n';
        }
    }
    // What the command already printed must appear before this list, which goes to standard error.
    out_flush(cx);
    err_write(cx, text);
    if (end.empty()) {
        if (spared.empty()) fail(cx, "nothing to end");
        return 1;
    }
    if (!yes) {
        // Without a terminal, an answer would be read from piped data, so consent has to come from
        // --yes.
        if (!stdin_is_tty(cx)) {
            fail(cx, "%s",
                 count_text("not a terminal: say --yes to end %d process%s without asking",
                            end.size())
                     .c_str());
            return 2;
        }
        out_flush(cx);
        err_write(cx, count_text("End %d process%s? [y/N] ", end.size()));
        if (!answer_line_yes(cx)) {
            err_write(cx, "Nothing ended.\n");
            return 1;
        }
    }
    int status = 0;
    int sig = force ? SIGKILL : SIGTERM;
    for (const Proc_Info* p : end) {
        // A failed signal is reported and remembered, and the loop goes on so that the other
        // processes are still signalled.
        if (::kill(p->pid, sig) != 0) {
            fail(cx, "cannot end %d (%s): %s", p->pid, shown_text(p->program).c_str(),
                 strerror(errno));
            status = 1;
        }
    }
    // Looks every 50 ms and leaves as soon as none is alive. The monotonic clock keeps the limit
    // right when the system time is changed.
    int64_t start = base::monotonic_ns();
    for (;;) {
        bool any = false;
        for (const Proc_Info* p : end) any = any || alive(p->pid);
        if (!any) break;
        if (base::monotonic_ns() - start >= 3000 * base::ns_per_ms) break;
        timespec nap{0, 50 * 1000000L};
        // An interrupted nanosleep writes the unslept rest back into `nap`, so the retry sleeps
        // for just the remainder.
        while (nanosleep(&nap, &nap) != 0 && errno == EINTR) {}
    }
    std::string report;
    for (const Proc_Info* p : end) {
        if (alive(p->pid)) {
            snprintf(line, sizeof line,
                     "%d %s is still running (--force ends it without asking it to stop)\n", p->pid,
                     shown_text(p->program).c_str());
            status = 1;
        } else snprintf(line, sizeof line, "ended %d %s\n", p->pid, shown_text(p->program).c_str());
        report += line;
    }
    err_write(cx, report);
    return status;
}

} // namespace kt
