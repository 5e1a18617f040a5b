// `kivotool ai help`: the guide page for AI agents and the command listing of --command-rows.
// Implemented in llm_help.cpp; covered by tools/cmd/test/ai_test.cpp.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kt {

struct Tool_Ctx;

enum class Llm_Format { Text = 0, Json = 1, Markdown = 2 };

struct Llm_Item {
    std::string name;
    std::string scope; // the control key's scope the command needs, or empty
    std::string meaning;
    std::string help; // the command that lists its options, or empty
};

struct Llm_Topic {
    std::string id, title, intro;
    std::vector<Llm_Item> items;
    std::vector<std::string> notes;
};

// The five topics, their items made from the command tables each time.
std::vector<Llm_Topic> llm_sections();
std::vector<std::string> llm_rules();
std::string llm_help_page(Llm_Format format);
// One line per command: kind, prefix and name, scope, meaning, separated by tabs.
std::string llm_commands_rows();
// The fixed groups' sizes: the terminal program's client sub-commands and the control commands.
size_t llm_terminal_row_count();
size_t llm_ctl_row_count();

int ai_help_main(Tool_Ctx& cx, std::span<const std::string_view> args);

} // namespace kt
