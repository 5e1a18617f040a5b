// The command table in listing order (not strictly alphabetical: "clear" comes before "check",
// "du" before "diff"). Only built commands have a row, so --list never shows a missing one.
// Covered by tools/cmd/test/table_test.cpp.
#include "tools/cmd/kt/table.h"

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
// clang-format on

} // namespace

std::span<const Tool_Cmd* const> tool_table() { return rows; }

const Tool_Cmd* tool_find(std::string_view name) {
    for (const Tool_Cmd* c : rows)
        if (c->name == name) return c;
    return nullptr;
}

const Tool_Cmd* tool_find_hosted(std::string_view name) {
    for (const Tool_Cmd* c : rows)
        if (c->name == name && !c->process_only) return c;
    return nullptr;
}

} // namespace kt
