// The portable side of the sampler: priorities by nice value and the parsing of the kernel's
// text lines (stat files, meminfo). Covered by src/sysmon/test/sysmon_test.cpp.
#include <charconv>

#include "src/sysmon/split.h"
#include "src/sysmon/sysmon.h"

namespace sysmon {

// The cut points lie between the values of priority_nice, so each of those maps back to its own
// priority: 10 gives Below, -5 Above, -10 High.
Priority priority_of(int64_t nice) {
    if (nice > 14) return Priority::Low;
    if (nice >= 1) return Priority::Below;
    if (nice == 0) return Priority::Normal;
    if (nice >= -9) return Priority::Above;
    return Priority::High;
}

uint64_t kb(std::string_view text, std::string_view key) {
    size_t at = text.find(key);
    // A match counts only at the start of a line: "Cached:" must not stop at the end of
    // "SwapCached:".
    while (at != std::string_view::npos && at != 0 && text[at - 1] != '\n')
        at = text.find(key, at + 1);
    if (at == std::string_view::npos) return 0;
    std::string_view rest = text.substr(at + key.size());
    // Cut at the line's end, so a key without a number yields 0 rather than the next line's
    // number.
    rest = rest.substr(0, rest.find('\n'));
    Pieces p(rest);
    std::string_view first;
    uint64_t v = 0;
    if (!p.next(first) || !to_u64(first, v)) return 0;
    return v * 1024;
}

bool parse_stat(std::string_view text, int64_t pid, int64_t page_size, Proc_Row& row,
                uint64_t& ticks) {
    // A process name may itself hold blanks and parentheses, so fields are counted from the last
    // ")".
    size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return false;
    std::string_view f[22];
    Pieces p(text.substr(close + 1));
    // f[0] is the state, field 3 of the stat line, so f[n] is field n + 3. A short line fails
    // here, before row is touched.
    for (auto& piece : f)
        if (!p.next(piece)) return false;
    row.pid = pid;
    row.name.assign(text.substr(open + 1, close - open - 1));
    row.state = f[0].empty() ? '?' : f[0][0];
    row.ppid = to_i64(f[1]);
    uint64_t user = 0, sys = 0, rss = 0;
    to_u64(f[11], user);
    to_u64(f[12], sys);
    ticks = user + sys;
    int64_t nice = 0;
    row.nice_ok = to_i64(f[16], nice);
    row.nice = nice;
    row.threads = to_i64(f[17]);
    row.started = to_i64(f[19]);
    to_u64(f[21], rss);
    row.mem = (int64_t)rss * page_size;
    row.gpu = -1;
    // One reading gives no rate; procs_sample sets the share from two scans' ticks.
    row.cpu = 0;
    return true;
}

int64_t stat_started(std::string_view stat) {
    size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return -1;
    Pieces p(stat.substr(close + 1));
    std::string_view piece;
    // The twentieth piece stays in `piece`, the same field as f[19] in parse_stat, so started_of
    // can compare the two.
    for (int i = 0; i < 20; ++i)
        if (!p.next(piece)) return -1;
    int64_t v = 0;
    return to_i64(piece, v) ? v : -1;
}

} // namespace sysmon
