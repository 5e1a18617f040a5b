// ai env: the system, processor, memory, shells, the versions of eight development tools (asked
// in parallel, each with a time limit) and what is wrong with PATH, for a bug report. Entry
// point ai_env_main. Covered by tools/cmd/test/ai_symbol_env_test.cpp.
#include <sched.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>

#include "tools/cmd/kt/ai/ai.h"
#include "tools/cmd/kt/ai/outline/scan.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/host.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/run.h"
#include "tools/cmd/kt/lib/text_io.h"

namespace kt {

namespace {

// Each Tool_Probe is filled by ask, on a task of its own where run_spawn succeeds, while env_run
// collects the rest into one Env_Facts from system files, a system call and PATH. Until run_join
// returns, path and version belong to the tasks, so path_problems, which runs meanwhile, reads
// only the candidates. env_text comes last and turns probes and facts into the report. A tool that
// is missing or a /proc file that cannot be read leaves its field empty or zero and does not fail
// the run.
struct Tool_Probe {
    std::string_view name, candidates, version_arg;
    std::string path, version;
};

// Shells are reported in this order, and path_problems searches for the same names.
constexpr std::string_view probe_shells[] = {"kivosh", "bash",       "zsh", "fish", "sh",  "dash",
                                             "pwsh",   "powershell", "cmd", "nu",   "ksh", "tcsh"};

// The words are views into s, so its text must outlive them. Words are split at single spaces:
// "python3 python" gives two.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        size_t sp = s.find(' ');
        out.push_back(s.substr(0, sp));
        if (sp == std::string_view::npos) break;
        s.remove_prefix(sp + 1);
    }
    return out;
}

std::string_view trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Tries the candidates in order until one exits with 0 in time. The path is set before the program
// is asked, so one that fails still leaves its path with an empty version, which env_text reports
// as found without a version.
void ask(Tool_Ctx& cx, void* data) {
    Tool_Probe& p = *static_cast<Tool_Probe*>(data);
    for (std::string_view name : words(p.candidates)) {
        std::string path = ai_find_program(cx, name);
        if (path.empty()) continue;
        p.path = path;
        Capture c = ai_capture(cx, {path, std::string(p.version_arg)}, 4000, true);
        if (!c.in_time || c.status != 0) continue;
        std::string_view out = c.output, line;
        // Looks for the first line that is not blank, as a program may print empty lines before
        // its version.
        while (!out.empty()) {
            size_t nl = out.find('\n');
            line = trim(out.substr(0, nl));
            if (!line.empty()) break;
            out = nl == std::string_view::npos ? std::string_view() : out.substr(nl + 1);
        }
        // A program that succeeds but prints nothing ends the search; later candidates are not
        // tried.
        if (line.empty()) return;
        if (p.name == "odin")
            if (size_t v = line.find(" version "); v != std::string_view::npos)
                line.remove_prefix(v + 1);
        p.version = ai_short(line, 100);
        return;
    }
}

// Reads until the end and not by the file's size, because files under /proc report a size of 0. An
// error at any point gives empty text, even when part was read.
std::string file_text(Tool_Ctx& cx, std::string_view path) {
    auto f = fs_open(cx, path, Open_Read, 0);
    if (!f) return {};
    std::string out;
    char buf[65536];
    for (;;) {
        Io_Result r = in_read(cx, f->stream(), buf, sizeof buf);
        if (r.err) return {};
        if (r.count <= 0) break;
        out.append(buf, size_t(r.count));
    }
    return out;
}

// Calls f with each line, without its line feed, until f returns true. The lines are views into
// text; callers here pass a temporary, which lives until the call ends, so f has to copy what it
// wants to keep.
template <class F>
void each_line(std::string_view text, F f) {
    while (!text.empty()) {
        size_t nl = text.find('\n');
        if (f(text.substr(0, nl))) return;
        if (nl == std::string_view::npos) return;
        text.remove_prefix(nl + 1);
    }
}

// Takes off every quote at both ends, paired or not; quotes inside stay.
std::string strip_quotes(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return std::string(s);
}

// The text PATH entries and folders are compared by.
std::string path_key(std::string_view s) {
    // Quotes and spaces go first, since they may hide a trailing slash. "/usr/bin/" and "/usr/bin"
    // then share one key, and the root folder's key is empty, so a key serves for comparing and
    // not as a path.
    auto edge = [](char c) { return c == '"' || c == ' '; };
    while (!s.empty() && edge(s.front())) s.remove_prefix(1);
    while (!s.empty() && edge(s.back())) s.remove_suffix(1);
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
    return std::string(s);
}

// "/usr/bin/git" gives "/usr/bin", "/sh" gives "/", and a bare name gives ".".
std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

// What env tells beside the tools' versions.
struct Env_Facts {
    std::string os, cpu;
    int64_t memory_mb = 0, threads = 0;
    // The names are views into probe_shells, which lasts as long as the program; the paths are
    // copies.
    std::vector<std::pair<std::string_view, std::string>> shells; // name, path
    // Blank entries are left out of this count.
    int64_t path_entries = 0;
    std::vector<std::string> problems; // of the search path
};

// The system's name, its kernel's release and the machine.
std::string os_text(Tool_Ctx& cx) {
    // Zeroed first, so the fields are empty strings should uname fail.
    struct utsname u {};
    uname(&u);
    std::string os;
    each_line(file_text(cx, "/etc/os-release"), [&](std::string_view l) {
        if (!l.starts_with("PRETTY_NAME=")) return false;
        // Skips the 12 characters of "PRETTY_NAME=" and the quotes around the value.
        os = strip_quotes(l.substr(12));
        return true;
    });
    char buf[512];
    if (!os.empty())
        std::snprintf(buf, sizeof buf, "%s (Linux %s, %s)", os.c_str(), u.release, u.machine);
    else std::snprintf(buf, sizeof buf, "%s %s (%s)", u.sysname, u.release, u.machine);
    return buf;
}

// The processor's model name.
std::string cpu_text(Tool_Ctx& cx) {
    std::string cpu;
    each_line(file_text(cx, "/proc/cpuinfo"), [&](std::string_view l) {
        // The file repeats its fields for each processor; the first match ends the search. The x86
        // line "model", which holds a number, does not match, as "model name" is longer and
        // "Model" has a capital.
        if (!l.starts_with("model name") && !l.starts_with("Model")) return false;
        size_t colon = l.find(':');
        if (colon == std::string_view::npos) return false;
        cpu = std::string(trim(l.substr(colon + 1)));
        return true;
    });
    return cpu;
}

// The memory in MB, 0 when unknown.
int64_t memory_mb_of(Tool_Ctx& cx) {
    int64_t memory_mb = 0;
    each_line(file_text(cx, "/proc/meminfo"), [&](std::string_view l) {
        if (!l.starts_with("MemTotal:")) return false;
        std::string_view v = trim(l.substr(9));
        // Cuts off the unit, so "16384000 kB" leaves the digits, and 16384000 / 1024 gives 16000
        // MB.
        v = v.substr(0, v.find_first_of(" \t"));
        int64_t n = 0;
        for (char c : v) {
            // A value that is not a plain number leaves the result at 0, which means unknown.
            if (c < '0' || c > '9') return false;
            n = n * 10 + (c - '0');
        }
        if (v.empty()) return false;
        memory_mb = n / 1024;
        return true;
    });
    return memory_mb;
}

// The processors this process may run on.
int64_t threads_usable() {
    int64_t threads = 0;
    unsigned char mask[1024] = {};
    // The raw call returns how many bytes of the mask it filled, where the library's wrapper
    // returns 0 on success. The mask has room for 8192 processors.
    long got = syscall(SYS_sched_getaffinity, 0, sizeof mask, mask);
    // A failed call returns a negative number and leaves 0 threads. Otherwise each set bit is one
    // processor: a byte 0x0F adds 4.
    if (got >= 8)
        for (long i = 0; i < got / 8 * 8; ++i) threads += __builtin_popcount(mask[i]);
    return threads;
}

// The search path's entries counted and its problems: duplicates, missing folders, and
// programs a tool or shell of the same name earlier on the path hides.
void path_problems(Tool_Ctx& cx, std::span<const Tool_Probe> probes, Env_Facts& f) {
    std::optional<std::string> path_var = run_lookup_env(cx, "PATH");
    std::vector<std::string> entries;
    {
        // An unset PATH is split like an empty one: it gives a single blank entry, which the loops
        // below skip.
        std::string_view pv = path_var ? std::string_view(*path_var) : std::string_view();
        for (;;) {
            size_t colon = pv.find(':');
            entries.push_back(std::string(pv.substr(0, colon)));
            if (colon == std::string_view::npos) break;
            pv.remove_prefix(colon + 1);
        }
    }
    std::vector<std::string> keys;
    auto blank = [](const std::string& e) { return trim(e).empty(); };
    for (const std::string& e : entries) {
        if (blank(e)) continue;
        ++f.path_entries;
        // The text shown keeps a trailing slash, while the key drops it, so "/a/" after "/a" is
        // reported as a duplicate under its own spelling.
        std::string shown = strip_quotes(e);
        std::string key = path_key(shown);
        if (std::find(keys.begin(), keys.end(), key) != keys.end())
            f.problems.push_back("duplicate entry: " + shown);
        // Added even for a duplicate, which is harmless to the search; an entry given three times
        // is reported twice.
        keys.push_back(key);
        auto st = fs_stat_at(fs_dir_fd(cx), shown, true);
        if (!st || st->kind != File_Kind::Directory)
            f.problems.push_back("missing folder: " + shown);
    }
    // Taken from the candidates and not from the paths, which the tasks may still be writing.
    std::vector<std::string_view> names;
    for (const Tool_Probe& probe : probes)
        for (std::string_view w : words(probe.candidates)) names.push_back(w);
    for (std::string_view s : probe_shells) names.push_back(s);
    // Folders are compared as written: a folder linked to another (as /bin to usr/bin) is
    // another entry of PATH, and the first one found is the one that runs.
    for (std::string_view name : names) {
        std::string first; // where the name is found first
        for (const std::string& e : entries) {
            if (blank(e)) continue;
            std::string found;
            if (!ai_program_in(cx, strip_quotes(e), name, found)) continue;
            // Every later find is set against the first one, so a program in three folders gives
            // two lines. A folder listed twice does not hide itself: its keys are equal, and it
            // was already reported as a duplicate.
            if (first.empty()) first = found;
            else if (path_key(folder_of(found)) != path_key(folder_of(first)))
                f.problems.push_back("shadowed: " + first + " hides " + found);
        }
    }
}

// The facts as lines of text, or as one JSON object.
std::string env_text(const Env_Facts& f, std::span<const Tool_Probe> probes, bool json) {
    std::string b;
    if (json) {
        b += "{\"os\":";
        jstr(b, f.os);
        b += ",\"arch\":\"x86_64\",\"cpu\":";
        jstr(b, f.cpu);
        b += ",\"threads\":" + std::to_string(f.threads) +
             ",\"memory_mb\":" + std::to_string(f.memory_mb) + ",\"shells\":{";
        for (size_t i = 0; i < f.shells.size(); ++i) {
            if (i) b += ',';
            jstr(b, f.shells[i].first);
            b += ':';
            jstr(b, f.shells[i].second);
        }
        b += "},\"tools\":{";
        // A tool that was not found keeps its key here, with empty path and version, whereas
        // shells are listed only when found.
        for (size_t i = 0; i < probes.size(); ++i) {
            if (i) b += ',';
            jstr(b, probes[i].name);
            b += ":{\"path\":";
            jstr(b, probes[i].path);
            b += ",\"version\":";
            jstr(b, probes[i].version);
            b += '}';
        }
        b += "},\"kivoterm\":\"kivotool 1.0.1 (kivolib untagged)\",\"path_entries\":" +
             std::to_string(f.path_entries) + ",\"path_problems\":[";
        for (size_t i = 0; i < f.problems.size(); ++i) {
            if (i) b += ',';
            jstr(b, f.problems[i]);
        }
        b += "]}\n";
    } else {
        b += "os: " + f.os + " x86_64\n";
        b += "cpu: " + f.cpu + (f.cpu.empty() ? "" : ", ") + std::to_string(f.threads) +
             " threads\n";
        // Unknown memory is left out of the text, while the JSON object gives it as 0. The factor
        // turns MB into bytes.
        if (f.memory_mb > 0) b += "memory: " + ai_size_text(f.memory_mb * 1048576) + "\n";
        b += "shells: ";
        if (f.shells.empty()) b += "none found";
        for (size_t i = 0; i < f.shells.size(); ++i)
            b += std::string(i ? ", " : "") + std::string(f.shells[i].first);
        b += "\ntools:\n";
        // The three forms follow from what ask left behind: a version, only a path, or neither.
        for (const Tool_Probe& probe : probes) {
            if (!probe.version.empty())
                b += "  " + std::string(probe.name) + ": " + probe.version + "  (" + probe.path +
                     ")\n";
            else if (!probe.path.empty())
                b += "  " + std::string(probe.name) + ": found at " + probe.path +
                     " but did not give a version\n";
            else b += "  " + std::string(probe.name) + ": not found\n";
        }
        b += "kivoterm: kivotool 1.0.1 (kivolib untagged)\n";
        b += "path: " + std::to_string(f.path_entries) + " entries";
        if (f.problems.empty()) b += ", no problems\n";
        else {
            b += "\n";
            for (const std::string& pr : f.problems) b += "  " + pr + "\n";
        }
    }
    return b;
}

// The tools asked their versions (on threads of their own), while the system, the shells and
// the search path are looked at; the answers written.
int env_run(Tool_Ctx& cx, bool json) {
    // The tasks hold pointers into this array, so it must neither move nor go out of scope before
    // they are joined.
    Tool_Probe probes[] = {
        {"git", "git", "--version", {}, {}},     {"jj", "jj", "--version", {}, {}},
        {"odin", "odin", "version", {}, {}},     {"python", "python3 python", "--version", {}, {}},
        {"node", "node", "--version", {}, {}},   {"go", "go", "version", {}, {}},
        {"rustc", "rustc", "--version", {}, {}}, {"cc", "cc gcc clang", "--version", {}, {}},
    };
    std::vector<Run_Task*> tasks;
    for (Tool_Probe& probe : probes) {
        Run_Task* t = nullptr;
        // When no task can be started, the tool is asked right here, so no probe is skipped; it
        // only takes longer.
        if (run_spawn(cx, ask, &probe, 0, &t)) tasks.push_back(t);
        else ask(cx, &probe);
    }
    Env_Facts f;
    f.os = os_text(cx);
    f.cpu = cpu_text(cx);
    f.memory_mb = memory_mb_of(cx);
    f.threads = threads_usable();
    for (std::string_view s : probe_shells)
        if (std::string path = ai_find_program(cx, s); !path.empty()) f.shells.push_back({s, path});
    path_problems(cx, probes, f);
    // Must come before env_text, which reads the path and version that the tasks write.
    for (Run_Task* t : tasks) run_join(cx, t);
    out_bytes(cx, env_text(f, probes, json));
    // Missing tools and problems with PATH are findings of the report, not failures, so they do
    // not change the result.
    return 0;
}

int ai_env_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Ai_Parsed p;
    if (!ai_parse(cx, "env", args, {}, false, p)) return 1;
    if (p.help) return 0;
    if (!p.operands.empty()) {
        fail_usage(cx, "env takes no operands");
        return 1;
    }
    return env_run(cx, p.json);
}

} // namespace kt
