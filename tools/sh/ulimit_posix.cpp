// The ulimit built-in. The main shell reads and sets the process's limits; a copy of the shell
// (a pipeline stage, a subshell or a job on a thread) shares the process with the main shell,
// so its settings are kept in the copy and given only to the programs it starts.
// Entry point: bi_ulimit.
// Covered by tools/sh/test/jobs_test.py (against bash).
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sys/resource.h>

#include "base/text_rows.h"
#include "tools/sh/expand.h"
#include "tools/sh/jobs.h"
#include "tools/sh/options.h"

namespace kivosh {

namespace {

struct Limit_Row {
    char letter;
    const char* name;
    const char* unit;
    uint64_t factor;
    int resource;
};

constexpr Limit_Row kLimits_source[] = {
    {'c', "core file size", "blocks", 512, RLIMIT_CORE},
    {'d', "data seg size", "kbytes", 1024, RLIMIT_DATA},
    {'f', "file size", "blocks", 512, RLIMIT_FSIZE},
    {'n', "open files", "files", 1, RLIMIT_NOFILE},
    {'s', "stack size", "kbytes", 1024, RLIMIT_STACK},
    {'t', "cpu time", "seconds", 1, RLIMIT_CPU},
    {'v', "virtual memory", "kbytes", 1024, RLIMIT_AS},
};
constexpr auto kLimits = base::text_rows<kLimits_source, &Limit_Row::name, &Limit_Row::unit>();

std::optional<Limit_Row> limit_row(char letter) {
    for (const Limit_Row& r : kLimits)
        if (r.letter == letter) return r;
    return std::nullopt;
}

// The limit as the shell sees it: the process's, overridden by what this copy set.
bool limit_get(const Shell& sh, int resource, rlimit* out) {
    if (getrlimit(resource, out) != 0) return false;
    for (const Copy_Limit& c : sh.copy.limits) {
        if (c.resource != resource) continue;
        if (c.set_soft) out->rlim_cur = c.soft;
        if (c.set_hard) out->rlim_max = c.hard;
    }
    return true;
}

std::string value_text(const Shell& sh, const Limit_Row& r, bool hard) {
    rlimit lim;
    if (!limit_get(sh, r.resource, &lim)) return "unknown";
    rlim_t v = hard ? lim.rlim_max : lim.rlim_cur;
    if (v == RLIM_INFINITY) return "unlimited";
    return std::to_string(uint64_t(v) / r.factor);
}

// "unlimited" or a decimal count of the row's units; false for anything else.
bool parse_value(std::string_view text, const Limit_Row& r, uint64_t* out) {
    if (text == "unlimited") {
        *out = RLIM_INFINITY;
        return true;
    }
    if (text.empty()) return false;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        if (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, uint64_t(c - '0'), &n))
            return false;
    }
    if (__builtin_mul_overflow(n, r.factor, &n)) return false;
    // The system reads a limit against signed sizes and offsets: one of 2^63 or more would be
    // below every size, so a file-size limit that large ended the shell at its next write.
    if (n > uint64_t(INT64_MAX)) return false;
    *out = n;
    return true;
}

} // namespace

int64_t bi_ulimit(Shell& sh, std::vector<std::string>& args) {
    bool hard = false, soft = false, all = false;
    char letter = 'f';
    std::optional<size_t> first = option_letters(args, [&](char c, Option_Walk&) {
        if (c == 'H') hard = true;
        else if (c == 'S') soft = true;
        else if (c == 'a') all = true;
        else if (limit_row(c)) letter = c;
        else {
            shell_error(sh, "ulimit: -%c: unknown limit", c);
            return false;
        }
        return true;
    });
    if (!first) return 2;
    size_t i = *first;
    bool show_hard = hard && !soft;
    if (all) {
        std::string out;
        for (const Limit_Row& r : kLimits) {
            char line[128];
            std::string v = value_text(sh, r, show_hard);
            snprintf(line, sizeof line, "%-20s(%s -%c)  %s\n", r.name, r.unit, r.letter, v.c_str());
            out += line;
        }
        fd_write(sh, 1, out);
        return 0;
    }
    const Limit_Row r = *limit_row(letter);
    if (i >= args.size()) {
        fd_write(sh, 1, value_text(sh, r, show_hard) + "\n");
        return 0;
    }
    const std::string& operand = args[i];
    uint64_t v = 0;
    if (!parse_value(operand, r, &v)) {
        shell_error(sh, "ulimit: %s: invalid number", operand.c_str());
        return 1;
    }
    bool set_hard = hard || !soft, set_soft = soft || !hard;
    rlimit lim;
    if (!limit_get(sh, r.resource, &lim)) return 1;
    if (set_hard) lim.rlim_max = v;
    if (set_soft) lim.rlim_cur = v;
    if (sh.copy.is_copy) {
        // Checked as the system would: no soft limit above the hard one, and no hard limit
        // raised above the process's own without the right to.
        rlimit process;
        getrlimit(r.resource, &process);
        bool may_raise = geteuid() == 0;
        if (lim.rlim_cur > lim.rlim_max || (!may_raise && lim.rlim_max > process.rlim_max)) {
            shell_error(sh, "ulimit: %s: cannot change", operand.c_str());
            return 1;
        }
        Copy_Limit* slot = nullptr;
        for (Copy_Limit& c : sh.copy.limits)
            if (c.resource == r.resource) slot = &c;
        if (!slot) {
            sh.copy.limits.push_back(Copy_Limit{});
            slot = &sh.copy.limits.back();
            slot->resource = r.resource;
        }
        slot->set_soft = slot->set_hard = true;
        slot->soft = lim.rlim_cur;
        slot->hard = lim.rlim_max;
        return 0;
    }
    if (setrlimit(r.resource, &lim) != 0) {
        shell_error(sh, "ulimit: %s: cannot change", operand.c_str());
        return 1;
    }
    return 0;
}

} // namespace kivosh
