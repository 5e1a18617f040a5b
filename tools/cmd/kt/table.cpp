// The command table in listing order (not strictly alphabetical: "clear" comes before "check",
// "du" before "diff"). Only built commands have a row, so --list never shows a missing one.
// Covered by tools/cmd/test/table_test.cpp.
#include "tools/cmd/kt/table.h"

#include <iterator>
#include <string_view>

#include "base/text_rows.h"

namespace kt {

namespace {

// One line per addition, kept as written so that additions merge cleanly.
// clang-format off
constexpr const Tool_Cmd* rows[] = {
    &bracket_cmd, &ai_cmd, &basename_cmd, &bench_cmd,  &cat_cmd,    &clear_cmd,    &check_cmd, &cmp_cmd,
    &comm_cmd,    &cp_cmd,       &cut_cmd,    &date_cmd,   &df_cmd,       &du_cmd,    &diff_cmd,
    &dirname_cmd, &echo_cmd,     &env_cmd,    &expand_cmd, &expr_cmd,     &false_cmd, &find_cmd,
    &fold_cmd,    &grep_cmd,     &head_cmd,   &join_cmd,   &link_cmd,     &ln_cmd,    &ls_cmd,
    &mv_cmd,      &nl_cmd,       &paste_cmd,  &printf_cmd, &rev_cmd,      &rm_cmd,    &rmdir_cmd,
    &sed_cmd,     &seq_cmd,      &sort_cmd,   &stat_cmd,   &tac_cmd,      &tail_cmd,  &tee_cmd,
    &test_cmd,    &touch_cmd,    &tr_cmd,     &true_cmd,   &unexpand_cmd, &uniq_cmd,  &unlink_cmd,
    &wc_cmd,      &which_cmd,    &whoami_cmd, &xargs_cmd,  &yes_cmd,
    &mkdir_cmd, &mktemp_cmd, &truncate_cmd, &readlink_cmd, &realpath_cmd, &sync_cmd,
    &chmod_cmd, &chown_cmd, &chgrp_cmd, &shuf_cmd, &split_cmd, &awk_cmd, &jq_cmd,
    &ps_cmd, &top_cmd,
    &port_cmd, &locks_cmd,
    &column_cmd, &term_cmd, &version_cmd, &open_cmd,
};

// The rows' names in the same order, in one block of characters: a lookup reads these few
// hundred bytes instead of one row and one name literal per command, scattered over the
// program's constant data (six page faults of every start went to that).
constexpr std::string_view name_source[] = {
    "[",     "ai",     "basename", "bench",    "cat",      "clear", "check", "cmp",
    "comm",  "cp",     "cut",      "date",     "df",       "du",    "diff",
    "dirname", "echo", "env",      "expand",   "expr",     "false", "find",
    "fold",  "grep",   "head",     "join",     "link",     "ln",    "ls",
    "mv",    "nl",     "paste",    "printf",   "rev",      "rm",    "rmdir",
    "sed",   "seq",    "sort",     "stat",     "tac",      "tail",  "tee",
    "test",  "touch",  "tr",       "true",     "unexpand", "uniq",  "unlink",
    "wc",    "which",  "whoami",   "xargs",    "yes",
    "mkdir", "mktemp", "truncate", "readlink", "realpath", "sync",
    "chmod", "chown", "chgrp", "shuf", "split", "awk", "jq",
    "ps", "top",
    "port", "locks",
    "column", "term", "version", "open",
};
// clang-format on
static_assert(std::size(name_source) == std::size(rows), "one name per row, in the rows' order");
constexpr auto names = base::text_rows<name_source, base::whole_row>();

// The index of the row named `name`, or -1.
int name_index(std::string_view name) {
    for (size_t i = 0; i < names.size(); i++)
        if (names[i] == name) return int(i);
    return -1;
}

} // namespace

std::span<const Tool_Cmd* const> tool_table() { return rows; }

const Tool_Cmd* tool_find(std::string_view name) {
    int i = name_index(name);
    return i < 0 ? nullptr : rows[i];
}

const Tool_Cmd* tool_find_hosted(std::string_view name) {
    const Tool_Cmd* c = tool_find(name);
    return c && !c->process_only ? c : nullptr;
}

} // namespace kt
