// Shell integration: the marks a shell sends around its prompt and commands (OSC 133 A, B, C,
// D and the typed command line) become command events, which the window takes each frame,
// and command blocks, which views draw and jump between and the state dump carries.
// Entry points: blocks_mark, command_text, command_output, cmd_event_push, blocks_erase,
// blocks_clear_above, blocks_drop_old, blocks_copy, blocks_jump.
// Covered by term/test/blocks_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace term {

struct Terminal;

struct Cmd_Event {
    bool finished = false; // false: the command started (C); true: it ended (D)
    int64_t exit_code = 0; // of a finished command; -1 when unknown
    int64_t time_ns = 0;   // wall clock when the mark came: the command's start or end
    std::string command;   // start events: the command line
    std::string output;    // finished events: the output, when it was collected
};

// One prompt and what followed it. Lines are absolute line numbers.
struct Command_Block {
    int64_t prompt_line = 0;
    int64_t input_line = -1; // where the command line begins (B)
    int32_t input_col = 0;
    int64_t output_line = -1; // where the output begins (C); -1 while nothing runs
    int64_t end_line = -1;    // first line after the output; -1 while the command runs
    int32_t exit_code = -1;
    int64_t started_ns = 0, ended_ns = 0; // wall clock, ns since the Unix epoch
    bool flag = false;                    // kept and copied for the window's own use
    bool cut = false;                     // `command` was cut to command_max_bytes
    std::string command;
    bool full_screen = false; // it used the alternate screen: no output was kept
};

// Limits: events wait for the window, so their number and their output are bounded; blocks
// are dropped 2048 at a time so a stream of marks stays cheap.
inline constexpr int64_t cmd_events_max = 256;
inline constexpr int64_t cmd_outputs_max_bytes = 4194304; // all held outputs together
inline constexpr int64_t cmd_output_max_bytes = 65536;    // one command's output
inline constexpr int64_t command_max_bytes = 1024;        // a block's command line
inline constexpr int64_t blocks_max = 4096;
inline constexpr int64_t blocks_drop = 2048;
inline constexpr int64_t command_lines_max = 200; // a command line read from the screen

void blocks_mark(Terminal& t, char mark, int64_t exit_code);
// The screen went to the alternate one: a command running now keeps no output of its own.
void blocks_full_screen(Terminal& t);
// The current command line: the reported one, else read from the screen; empty when none.
std::string command_text(Terminal& t);
// The output of the command that just ended, when it is to be collected; clears
// `output_pending` in every case.
std::string command_output(Terminal& t);
void cmd_event_push(Terminal& t, Cmd_Event ev);
// Drops the blocks whose prompt lies on screen rows first..last.
void blocks_erase(Terminal& t, int64_t first, int64_t last);
// After the scroll-back was emptied: drops the blocks whose prompt had scrolled off.
void blocks_clear_above(Terminal& t);
// Drops ended blocks that lie wholly before the oldest line still kept.
void blocks_drop_old(Terminal& t);
void blocks_copy(std::vector<Command_Block>& dst, const std::vector<Command_Block>& src);
// Handles one OSC 133 mark (its text after "133;") and one report of the private OSC 6973
// (the text after "6973;"): "cmd;" and the typed command line in Base64, or "entered" where a
// line typed at the prompt was entered (bash's PS0), where its C then starts it.
void shell_mark(Terminal& t, std::string_view text);
void command_report(Terminal& t, std::string_view text);

// What command-block jumps need of a split's view.
struct Block_View {
    bool has_session = false;
    int64_t top_line = 0;              // line number of the view's top row
    int64_t offset = 0;                // lines above the live screen
    int64_t scrollback_len = 0;        // lines the view may scroll over
    std::vector<Command_Block> blocks; // the view's copy (blocks_copy)
    uint8_t scroll_flag = 0, scroll_flag2 = 0;
    uint8_t scroll_state[600] = {}; // transient scroll state, reset by every programmatic scroll
    int64_t jump_ns = 0;            // monotonic time of the last jump
    // Scrolls the view to a new offset (0: the live screen); the session's scroll operation.
    void (*scroll_to)(void* user, int64_t offset) = nullptr;
    void (*frame_request)(void* user) = nullptr;
    void* user = nullptr;
};
// Moves the view to the previous (-1) or next (+1) command block.
void blocks_jump(Block_View& v, int direction, int64_t now_ns);

} // namespace term
