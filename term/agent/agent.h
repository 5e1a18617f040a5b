// AI coding agents in the splits: which agent runs under a split's program (a scan of /proc),
// which model it uses (its command line, its own environment, its settings files, or what it
// printed), the model's display name, and long text handed to an agent through a private file.
// Files: agent.cpp (the scan and the feed), model.cpp (models and their names).
// Entry points: agents_found, proc_subtrees, agent_of, model_resolve, model_from_output,
// model_pretty, program_find, private_temp_file, feed_prepare. Covered by
// term/agent/test/agent_test.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace termagent {

enum class Agent : uint8_t { None = 0, Claude = 1, Codex = 2, Gemini = 3, Test = 4 };

struct Proc_Entry {
    int64_t pid = 0, ppid = 0;
    std::string name; // from the stat file
};

struct Agent_Found {
    Agent agent = Agent::None;
    int64_t pid = 0;     // the agent's process; 0 when none
    std::string cmdline; // its arguments separated by single spaces
};

enum class Model_Source : uint8_t { None = 0, Command_Line = 1, Environment = 2, Settings = 3 };

struct Model {
    std::string name;
    Model_Source source = Model_Source::None;
};

// A split's search for its agent stops after this many process entries have been looked at.
inline constexpr int64_t scan_entries_max = 65536;
// Settings files larger than this are not read.
inline constexpr size_t settings_file_max = 1048576;
// Text longer than this goes to an agent through a file.
inline constexpr size_t feed_inline_max = 16384;

// The processes of the system, in the order /proc lists them.
std::vector<Proc_Entry> proc_table();
// The roots and every process below them, at most scan_entries_max, in the order /proc lists
// them; nullopt where the system does not tell a process's children.
std::optional<std::vector<Proc_Entry>> proc_subtrees(std::span<const int64_t> roots);
// For each root process (a split's program), the agent nearest below it (itself included).
std::vector<Agent_Found> agents_found(std::span<const int64_t> roots);
std::vector<Agent_Found> agents_found(std::span<const int64_t> roots,
                                      const std::vector<Proc_Entry>& table);
Agent agent_of(const Proc_Entry& e);
// A process's arguments separated by single spaces; empty when unreadable.
std::string proc_cmdline(int64_t pid);

// Where the agent's model is found, first that gives one: its command line, its own
// environment, its settings files (the split's folder's, then the home's).
Model model_resolve(const Agent_Found& found, std::string_view folder);
std::string model_from_cmdline(std::string_view cmdline);
// The agent process's own value of `name`; empty when unset or unreadable.
std::string agent_env(int64_t pid, std::string_view name);
std::string json_model(const std::string& path);
std::string toml_model(const std::string& path);
// The model an agent announced on its screen (the last announcement wins); empty when none.
std::string model_from_output(std::span<const std::string> lines);
// The display name of a model identifier ("claude-sonnet-4-5-20250929" -> "Sonnet 4.5").
std::string model_pretty(std::string_view id);
// The text with its first letter upper-cased.
std::string title(std::string_view text);

// The first "<PATH element>/<name>" that exists and is no folder; empty when none.
std::string program_find(std::string_view name);
// A new file "<TMPDIR or /tmp>/<prefix>-<16 hex digits>.txt" holding the bytes, readable by
// this user alone; its path, or empty when it could not be written.
std::string private_temp_file(std::string_view prefix, std::string_view bytes);

struct Feed {
    std::string typed; // what to type into the agent
    std::string place; // "inline", or the file's path
    std::string error; // "could not write the temporary file"; then nothing is typed
};
// The text for an agent, with an optional lead: typed whole when short, else through a file.
Feed feed_prepare(std::string_view text, std::string_view lead);

} // namespace termagent
