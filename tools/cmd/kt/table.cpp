// The command table in listing order (not strictly alphabetical: "clear" comes before "check",
// "du" before "diff"; "[" first, "yes" last). Only built commands have a row, so --list never shows
// a missing one. Covered by tools/cmd/test/table_test.cpp.
#include "tools/cmd/kt/table.h"

#include <iterator>
#include <string_view>

#include "base/text_rows.h"

namespace kt {

namespace {

// One case per command, in listing order, numbered as the names below are listed. A switch
// and not an array of rows: its jump table holds offsets, so there is nothing to relocate.
// clang-format off
Tool_Cmd make_row(size_t i) {
    switch (i) {
    case 0: return bracket_cmd();
    case 1: return ai_cmd();
    case 2: return awk_cmd;
    case 3: return basename_cmd();
    case 4: return bench_cmd();
    case 5: return cat_cmd();
    case 6: return chgrp_cmd();
    case 7: return chmod_cmd();
    case 8: return chown_cmd();
    case 9: return clear_cmd();
    case 10: return check_cmd();
    case 11: return cmp_cmd();
    case 12: return column_cmd();
    case 13: return comm_cmd();
    case 14: return cp_cmd();
    case 15: return cut_cmd();
    case 16: return date_cmd();
    case 17: return df_cmd();
    case 18: return du_cmd();
    case 19: return diff_cmd();
    case 20: return dirname_cmd();
    case 21: return echo_cmd();
    case 22: return env_cmd();
    case 23: return expand_cmd();
    case 24: return expr_cmd();
    case 25: return false_cmd();
    case 26: return find_cmd();
    case 27: return fold_cmd();
    case 28: return grep_cmd();
    case 29: return head_cmd();
    case 30: return history_cmd();
    case 31: return join_cmd();
    case 32: return jq_cmd;
    case 33: return jump_cmd();
    case 34: return link_cmd();
    case 35: return ln_cmd();
    case 36: return locks_cmd();
    case 37: return ls_cmd();
    case 38: return mkdir_cmd();
    case 39: return mktemp_cmd();
    case 40: return mv_cmd();
    case 41: return nl_cmd();
    case 42: return open_cmd();
    case 43: return paste_cmd();
    case 44: return port_cmd();
    case 45: return printf_cmd();
    case 46: return ps_cmd();
    case 47: return readlink_cmd();
    case 48: return realpath_cmd();
    case 49: return rev_cmd();
    case 50: return rm_cmd();
    case 51: return rmdir_cmd();
    case 52: return sed_cmd();
    case 53: return seq_cmd();
    case 54: return shuf_cmd();
    case 55: return sort_cmd();
    case 56: return split_cmd();
    case 57: return stat_cmd();
    case 58: return sync_cmd();
    case 59: return tac_cmd();
    case 60: return tail_cmd();
    case 61: return tee_cmd();
    case 62: return term_cmd();
    case 63: return test_cmd();
    case 64: return top_cmd();
    case 65: return touch_cmd();
    case 66: return tr_cmd();
    case 67: return true_cmd();
    case 68: return truncate_cmd();
    case 69: return unexpand_cmd();
    case 70: return uniq_cmd();
    case 71: return unlink_cmd();
    case 72: return wc_cmd();
    case 73: return version_cmd();
    case 74: return which_cmd();
    case 75: return whoami_cmd();
    case 76: return xargs_cmd();
    case 77: return yes_cmd();
    }
    return {};
}

// The rows' names in the same order, in one block of characters: a lookup reads these few
// hundred bytes instead of one row and one name literal per command, scattered over the
// program's constant data (six page faults of every start went to that).
constexpr std::string_view name_source[] = {
    "[", "ai", "awk", "basename", "bench", "cat", "chgrp", "chmod", "chown", "clear", "check",
    "cmp", "column", "comm", "cp", "cut", "date", "df", "du", "diff", "dirname", "echo", "env",
    "expand", "expr", "false", "find", "fold", "grep", "head", "history", "join", "jq", "jump",
    "link", "ln", "locks", "ls", "mkdir", "mktemp", "mv", "nl", "open", "paste", "port", "printf",
    "ps", "readlink", "realpath", "rev", "rm", "rmdir", "sed", "seq", "shuf", "sort", "split",
    "stat", "sync", "tac", "tail", "tee", "term", "test", "top", "touch", "tr", "true", "truncate",
    "unexpand", "uniq", "unlink", "wc", "version", "which", "whoami", "xargs", "yes",
};
// clang-format on
constexpr size_t kRows = 78;
static_assert(std::size(name_source) == kRows, "one name per case, in the cases' order");
constexpr auto names = base::text_rows<name_source, base::whole_row>();

// The index of the row named `name`, or -1.
int name_index(std::string_view name) {
    for (size_t i = 0; i < names.size(); i++)
        if (names[i] == name) return int(i);
    return -1;
}

} // namespace

size_t tool_count() { return kRows; }

Tool_Cmd tool_row(size_t i) { return make_row(i); }

std::optional<Tool_Cmd> tool_find(std::string_view name) {
    int i = name_index(name);
    if (i < 0) return std::nullopt;
    return make_row(size_t(i));
}

std::optional<Tool_Cmd> tool_find_hosted(std::string_view name) {
    std::optional<Tool_Cmd> c = tool_find(name);
    if (c && c->process_only) return std::nullopt;
    return c;
}

} // namespace kt
