// The command table: one row per built command, in the tool's listing order. Adding a command is
// one cmd_<name>.cpp defining its `Tool_Cmd <name>_cmd()` plus its case and its name in
// table.cpp.
// Shared with the shell's hosted runner. Covered by tools/cmd/test/table_test.cpp.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>

namespace kt {

struct Tool_Ctx;

// A command's main procedure: the run's context and the arguments without the command name;
// returns the exit status.
using Tool_Handler = int (*)(Tool_Ctx& cx, std::span<const std::string_view> args);

struct Tool_Cmd {
    std::string_view name; // matched exactly
    Tool_Handler handler;
    std::string_view summary; // one line of the help listing
    bool process_only;        // never run hosted in the shell
    std::string_view help;    // the command's --help text (print_help adds the footer)
    // The least status after a failed write of standard output: the command's trouble status
    // (2 where 1 is an answer, as grep's "no line selected", or a lesser trouble; sed's 4).
    int write_error_status = 1;
};

// The built rows in listing order, each made by its command's code when asked for and handed out
// by value: a constant row holds four pointers the loader would rewrite at every start of the
// shell, which links every command.
size_t tool_count();
Tool_Cmd tool_row(size_t i); // i < tool_count()

struct Tool_Rows {
    struct Iter {
        using iterator_category = std::input_iterator_tag;
        using value_type = Tool_Cmd;
        using difference_type = std::ptrdiff_t;
        using reference = Tool_Cmd;
        using pointer = void;

        size_t i = 0;
        Tool_Cmd operator*() const { return tool_row(i); }
        Iter& operator++() {
            ++i;
            return *this;
        }
        Iter operator++(int) {
            Iter was = *this;
            ++i;
            return was;
        }
        bool operator==(const Iter& o) const { return i == o.i; }
    };
    size_t size() const { return tool_count(); }
    Iter begin() const { return {0}; }
    Iter end() const { return {tool_count()}; }
};
inline Tool_Rows tool_table() { return {}; }

// The row whose name equals `name` exactly, or none.
std::optional<Tool_Cmd> tool_find(std::string_view name);
// As tool_find, but never a process_only row (the shell's lookup).
std::optional<Tool_Cmd> tool_find_hosted(std::string_view name);

// The rows, each made by its command's source (awk's and jq's are still constants).
extern const Tool_Cmd awk_cmd;
Tool_Cmd basename_cmd();
Tool_Cmd bench_cmd();
Tool_Cmd bracket_cmd();
Tool_Cmd cat_cmd();
Tool_Cmd clear_cmd();
Tool_Cmd check_cmd();
Tool_Cmd chgrp_cmd();
Tool_Cmd chmod_cmd();
Tool_Cmd chown_cmd();
Tool_Cmd cmp_cmd();
Tool_Cmd comm_cmd();
Tool_Cmd cp_cmd();
Tool_Cmd cut_cmd();
Tool_Cmd date_cmd();
Tool_Cmd df_cmd();
Tool_Cmd diff_cmd();
Tool_Cmd du_cmd();
Tool_Cmd dirname_cmd();
Tool_Cmd echo_cmd();
Tool_Cmd env_cmd();
Tool_Cmd expand_cmd();
Tool_Cmd expr_cmd();
Tool_Cmd false_cmd();
Tool_Cmd find_cmd();
Tool_Cmd fold_cmd();
Tool_Cmd grep_cmd();
Tool_Cmd head_cmd();
Tool_Cmd history_cmd();
Tool_Cmd join_cmd();
Tool_Cmd jump_cmd();
extern const Tool_Cmd jq_cmd;
Tool_Cmd link_cmd();
Tool_Cmd ln_cmd();
Tool_Cmd ls_cmd();
Tool_Cmd mkdir_cmd();
Tool_Cmd mktemp_cmd();
Tool_Cmd mv_cmd();
Tool_Cmd nl_cmd();
Tool_Cmd paste_cmd();
Tool_Cmd printf_cmd();
Tool_Cmd readlink_cmd();
Tool_Cmd realpath_cmd();
Tool_Cmd ps_cmd();
Tool_Cmd top_cmd();
Tool_Cmd port_cmd();
Tool_Cmd locks_cmd();
Tool_Cmd rev_cmd();
Tool_Cmd rm_cmd();
Tool_Cmd rmdir_cmd();
Tool_Cmd sed_cmd();
Tool_Cmd seq_cmd();
Tool_Cmd shuf_cmd();
Tool_Cmd column_cmd();
Tool_Cmd term_cmd();
Tool_Cmd version_cmd();
Tool_Cmd open_cmd();
Tool_Cmd sort_cmd();
Tool_Cmd split_cmd();
Tool_Cmd stat_cmd();
Tool_Cmd sync_cmd();
Tool_Cmd tac_cmd();
Tool_Cmd ai_cmd();
Tool_Cmd tail_cmd();
Tool_Cmd tee_cmd();
Tool_Cmd test_cmd();
Tool_Cmd touch_cmd();
Tool_Cmd tr_cmd();
Tool_Cmd truncate_cmd();
Tool_Cmd true_cmd();
Tool_Cmd unexpand_cmd();
Tool_Cmd uniq_cmd();
Tool_Cmd unlink_cmd();
Tool_Cmd wc_cmd();
Tool_Cmd which_cmd();
Tool_Cmd whoami_cmd();
Tool_Cmd xargs_cmd();
Tool_Cmd yes_cmd();

} // namespace kt
