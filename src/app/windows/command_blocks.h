// What the person does with the focused split's command blocks (the shell's prompt marks):
// jumping to the previous or next prompt, selecting or copying a command's output, copying or
// typing again its command line, and comparing its output with the command before it in a diff
// split. Entry points: block_current, block_output_range, block_state, blocks_jump_prompt,
// block_output_take,
// block_command_copy, block_rerun, blocks_compare, block_ops_tick, plain_text.
// Covered by src/app/windows/test/command_blocks_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "term/blocks.h"

namespace app {

struct App;
struct Pane;

// What the commands read of a split's view: the blocks, the absolute line of the top row, how
// far it is scrolled back, the cursor's absolute line and the columns.
struct Block_Scene {
    const std::vector<term::Command_Block>* blocks = nullptr;
    int64_t top_line = 0, offset = 0, cursor_line = 0, cols = 0;
};

// The block the commands act on: in a view scrolled back, the one that holds the top line
// when it has output; otherwise the newest block with output. -1 when none.
int64_t block_current(const Block_Scene& v);
// A block's output as lines first..last (a running block ends before the cursor's line);
// false when it printed nothing.
bool block_output_range(const Block_Scene& v, int64_t index, int64_t* first, int64_t* last);

// What the commands find on a split now: whether it has blocks, a block to act on, and a prompt
// that waits for a command line.
struct Block_State {
    bool blocks = false, current = false, typing = false;
};
Block_State block_state(App& app, Pane& p);

// Prompt_Prev (-1) and Prompt_Next (+1): the view to the previous or next prompt.
void blocks_jump_prompt(App& app, Pane& p, int direction);
// Select_Output (copy false) and Copy_Output (copy true: the selection goes to the clipboard as
// soon as its text arrives, then ends).
void block_output_take(App& app, Pane& p, bool copy);
void block_command_copy(App& app, Pane& p);
// Types the block's command line again at a prompt that waits for one.
void block_rerun(App& app, Pane& p);
// Compare_Commands: starts selecting the two outputs; the message for the person ("Comparing"
// when it started).
std::string blocks_compare(App& app, Pane& p);
// Each frame: the copy that waits for its selection, and the comparison's steps.
void block_ops_tick(App& app, Pane& p);

// "\r\n" made "\n", trailing line breaks dropped and exactly one added.
std::string plain_text(std::string_view text);

} // namespace app
