// `kivoterm help`: the guide page for AI agents (`--llm`, written by the tool's `ai help`, with
// the terminal's settings added) and the searchable list of every command of the system
// (`--commands`: the tool's rows, then one row per window command). A client sub-command: it
// touches no running terminal. Entry points: help_main, help_commands, command_rows_parse,
// llm_with_settings. Covered by src/app/program/test/ctl_client_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

struct Settings_Ctx;

struct Command_Row {
    std::string kind, name, scope, summary;
};

// The tool's `--command-rows` output: "kind TAB name TAB scope TAB summary" lines (the summary
// is the rest of the line); lines with fewer than three tabs are dropped.
std::vector<Command_Row> command_rows_parse(std::string_view text);
// One "window" row per command of the window, after the given rows.
void window_rows_add(std::vector<Command_Row>& rows);

// The command list over the rows: the exit status, and what goes to standard output and error.
struct Help_Out {
    int status = 0;
    std::string out, err;
};
Help_Out help_commands(const std::vector<Command_Row>& rows, const std::vector<std::string>& args);

// The guide page with the settings part put in front of its conventions; form is "" (text),
// "--json" or "--markdown".
std::string llm_with_settings(Settings_Ctx& s, std::string page, std::string_view form);

// The sub-command: the arguments after "help"; the exit status. tool: the multi-call tool's
// path (empty: "kivotool" in the tools folder beside this program).
int help_main(const std::vector<std::string>& args, const std::string& tool = {});

} // namespace app
