// What a split's shell ran, from its command blocks: `last` (the last finished commands with
// their output), `errors` (the problems the last one printed, with file, line and column where
// a line names them) and the two steps of `exec` on the main thread (typing the command at the
// prompt, then looking for its end), and `blocks` (the blocks themselves). Entry points:
// blocks_report_ready, ctl_last, ctl_errors, ctl_exec_start, ctl_exec_poll, ctl_blocks,
// blocks_text, duration_text, output_trim, problem_place. Covered by src/app/ctl/test/exec_test.cpp
// and src/app/program/test/ctl_window_test.py.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "ctl/answer.h"
#include "history/secrets.h"
#include "src/app/core/app.h"
#include "term/blocks.h"

namespace app {

// Whether the split's last finished command can be reported now: the window's copy of its
// screen holds the prompt after it, or it ended long enough ago that none will come.
bool blocks_report_ready(Pane* p);
// The reports leave the program: output lines and command lines that look like secrets (by the
// built-in tests and the user's `secrets` patterns) are left out.
ctl::Answer ctl_last(Pane* p, const ctl::Words& words, const history::Patterns& secrets);
ctl::Answer ctl_errors(Pane* p, const ctl::Words& words, const history::Patterns& secrets);
ctl::Answer ctl_exec_start(Pane* p, const ctl::Words& words);
// `run` is what the split's command events told of its last command (Split_Ctl).
ctl::Answer ctl_exec_poll(Pane* p, const ctl::Words& words, const history::Patterns& secrets,
                          const Split_Ctl& run);
// `blocks SPLIT`: the split's command blocks, one a line, secret-looking lines left out.
ctl::Answer ctl_blocks(Pane* p, const history::Patterns& secrets);
std::string blocks_text(const std::vector<term::Command_Block>& blocks,
                        const history::Patterns& secrets);
// "850 ms", "2.3 s", "42 s", "3 min 5 s", "2 h 10 min".
std::string duration_text(int64_t ns);

// The output cut to `limit` lines: the first two fifths, a "... N lines not shown ..." line,
// then the last lines. *lines gets the count before the cut, *cut whether it was cut.
std::string output_trim(std::string_view output, int64_t limit, int64_t* lines, bool* cut);

// A file position named on a line: "path:line[:column]" or a traceback's File "path", line N.
struct Place {
    std::string file;
    int64_t line = 0, column = 0;
    size_t start = 0, end = 0; // where the reference lies on the line
};
std::optional<Place> problem_place(std::string_view line);

} // namespace app
