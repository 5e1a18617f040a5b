// The command table: one row per built command, in the tool's listing order. Adding a command is
// one cmd_<name>.cpp defining its `constexpr Tool_Cmd <name>_cmd` plus its row and its name in
// table.cpp.
// Shared with the shell's hosted runner. Covered by tools/cmd/test/table_test.cpp.
#pragma once

#include <span>
#include <string_view>

namespace kt {

// A command's main procedure: the arguments without the command name; returns the exit status.
using Tool_Handler = int (*)(std::span<const std::string_view> args);

struct Tool_Cmd {
    std::string_view name; // matched exactly
    Tool_Handler handler;
    std::string_view summary; // one line of the help listing
    bool process_only;        // never run hosted in the shell
    std::string_view help;    // the command's --help text (print_help adds the footer)
};

// The built rows in listing order.
std::span<const Tool_Cmd* const> tool_table();
// The row whose name equals `name` exactly, or none.
const Tool_Cmd* tool_find(std::string_view name);
// As tool_find, but never a process_only row (the shell's lookup).
const Tool_Cmd* tool_find_hosted(std::string_view name);

// The rows, each defined in its command's source.
extern const Tool_Cmd awk_cmd;
extern const Tool_Cmd basename_cmd;
extern const Tool_Cmd bench_cmd;
extern const Tool_Cmd bracket_cmd;
extern const Tool_Cmd cat_cmd;
extern const Tool_Cmd clear_cmd;
extern const Tool_Cmd check_cmd;
extern const Tool_Cmd chgrp_cmd;
extern const Tool_Cmd chmod_cmd;
extern const Tool_Cmd chown_cmd;
extern const Tool_Cmd cmp_cmd;
extern const Tool_Cmd comm_cmd;
extern const Tool_Cmd cp_cmd;
extern const Tool_Cmd cut_cmd;
extern const Tool_Cmd date_cmd;
extern const Tool_Cmd df_cmd;
extern const Tool_Cmd diff_cmd;
extern const Tool_Cmd du_cmd;
extern const Tool_Cmd dirname_cmd;
extern const Tool_Cmd echo_cmd;
extern const Tool_Cmd env_cmd;
extern const Tool_Cmd expand_cmd;
extern const Tool_Cmd expr_cmd;
extern const Tool_Cmd false_cmd;
extern const Tool_Cmd find_cmd;
extern const Tool_Cmd fold_cmd;
extern const Tool_Cmd grep_cmd;
extern const Tool_Cmd head_cmd;
extern const Tool_Cmd join_cmd;
extern const Tool_Cmd jq_cmd;
extern const Tool_Cmd link_cmd;
extern const Tool_Cmd ln_cmd;
extern const Tool_Cmd ls_cmd;
extern const Tool_Cmd mkdir_cmd;
extern const Tool_Cmd mktemp_cmd;
extern const Tool_Cmd mv_cmd;
extern const Tool_Cmd nl_cmd;
extern const Tool_Cmd paste_cmd;
extern const Tool_Cmd printf_cmd;
extern const Tool_Cmd readlink_cmd;
extern const Tool_Cmd realpath_cmd;
extern const Tool_Cmd ps_cmd;
extern const Tool_Cmd top_cmd;
extern const Tool_Cmd port_cmd;
extern const Tool_Cmd locks_cmd;
extern const Tool_Cmd rev_cmd;
extern const Tool_Cmd rm_cmd;
extern const Tool_Cmd rmdir_cmd;
extern const Tool_Cmd sed_cmd;
extern const Tool_Cmd seq_cmd;
extern const Tool_Cmd shuf_cmd;
extern const Tool_Cmd column_cmd;
extern const Tool_Cmd term_cmd;
extern const Tool_Cmd version_cmd;
extern const Tool_Cmd open_cmd;
extern const Tool_Cmd sort_cmd;
extern const Tool_Cmd split_cmd;
extern const Tool_Cmd stat_cmd;
extern const Tool_Cmd sync_cmd;
extern const Tool_Cmd tac_cmd;
extern const Tool_Cmd ai_cmd;
extern const Tool_Cmd tail_cmd;
extern const Tool_Cmd tee_cmd;
extern const Tool_Cmd test_cmd;
extern const Tool_Cmd touch_cmd;
extern const Tool_Cmd tr_cmd;
extern const Tool_Cmd truncate_cmd;
extern const Tool_Cmd true_cmd;
extern const Tool_Cmd unexpand_cmd;
extern const Tool_Cmd uniq_cmd;
extern const Tool_Cmd unlink_cmd;
extern const Tool_Cmd wc_cmd;
extern const Tool_Cmd which_cmd;
extern const Tool_Cmd whoami_cmd;
extern const Tool_Cmd xargs_cmd;
extern const Tool_Cmd yes_cmd;

} // namespace kt
