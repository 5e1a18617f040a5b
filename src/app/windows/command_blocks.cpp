// The command-block commands of a split. Covered by
// src/app/windows/test/command_blocks_test.cpp.
#include "src/app/windows/command_blocks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "src/app/core/app.h"
#include "src/app/platform/platform.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/pointer_text.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace app {

namespace {

// A comparison waits this long for a selection's text, and this long for the later output to
// differ from the earlier one (the session host may not have delivered the new selection).
constexpr int64_t compare_limit_ns = 3'000'000'000;
// Counted from the start of the whole comparison, not from the second selection: a text equal to
// the earlier one is ignored 0.1 s in but accepted 0.5 s in.
constexpr int64_t compare_same_wait_ns = 400'000'000;

// The split's blocks and view as the commands read them.
struct Split_Blocks {
    // `v.blocks` points into this member, so a filled Split_Blocks has to stay where it is: a
    // copy's scene would still read the first one's vector.
    term::Blocks_Copy copy;
    Block_Scene v;
    bool typing = false; // the shell waits at its prompt for a command line
};

// Fills the copy and the scene over it; false without a session. The view comes from the snapshot
// when there is one with columns, and is worked out from the blocks and the grid size otherwise.
bool scene_of(App& app, Pane& p, Split_Blocks& out) {
    term::Session* s = p.session.load();
    if (!s) return false;
    out.copy = term::session_blocks(*s);
    out.v.blocks = &out.copy.blocks;
    out.v.cursor_line = out.copy.cursor_line;
    const term::Snapshot* snap = app.wins.view.snapshot ? app.wins.view.snapshot(app, p) : nullptr;
    Grid_Size g = split_grid_size(app, p);
    if (snap && snap->cols > 0) {
        out.v.top_line = (int64_t)snap->top_line;
        out.v.offset = snap->scroll_offset;
        out.v.cols = snap->cols;
        out.typing = snap->typing;
    } else {
        // Without a snapshot the view counts as being at the bottom, so the offset stays 0: a
        // bottom line of 99 with 24 rows puts the top line at 76.
        out.v.top_line = out.copy.bottom_line - g.rows + 1;
        out.v.cols = g.columns;
        // The newest block has its input line but no output line yet: the shell has shown a prompt
        // and no command has started.
        out.typing = !out.copy.blocks.empty() && out.copy.blocks.back().input_line >= 0 &&
                     out.copy.blocks.back().output_line < 0;
    }
    return true;
}

// Replaces the session's selection by whole lines, both ends included. The old selection is
// cleared first, then the new one starts at column 0 and is extended to the last column. A width
// of 0 gives column 0 instead of -1.
void select_lines(term::Session& s, int64_t first, int64_t last, int64_t cols) {
    term::Select_Op op;
    op.kind = term::Select_Op::Clear;
    term::session_select(s, op);
    op.kind = term::Select_Op::Start;
    op.row = first;
    op.col = 0;
    term::session_select(s, op);
    op.kind = term::Select_Op::Extend;
    op.row = last;
    op.col = std::max<int64_t>(cols - 1, 0);
    term::session_select(s, op);
}

void select_clear(term::Session& s) {
    term::Select_Op op;
    op.kind = term::Select_Op::Clear;
    term::session_select(s, op);
}

void redraw(Pane& p) {
    if (Window* w = window_of(&p)) w->dirty = true;
}

// Selects a block's output; false when it printed nothing.
bool select_output(App& app, Pane& p, const Split_Blocks& sc, int64_t index) {
    int64_t first = 0, last = 0;
    term::Session* s = p.session.load();
    if (!s || !block_output_range(sc.v, index, &first, &last)) return false;
    select_lines(*s, first, last, sc.v.cols);
    redraw(p);
    return true;
}

// An empty TMPDIR counts as unset. The current folder is the last resort, when /tmp cannot be
// written.
std::string temp_folder() {
    const char* t = std::getenv("TMPDIR");
    if (t && *t) return t;
    return access("/tmp", W_OK) == 0 ? "/tmp" : ".";
}

// The temporary folder is shared: a link planted at the name is not followed.
bool write_compare_file(const std::string& path, std::string_view text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // The umask narrows the mode given to open, and a file that already exists keeps its old one,
    // so the mode is set again on the descriptor.
    bool ok = fchmod(fd, 0644) == 0 && base::write_all(fd, text);
    close(fd);
    return ok;
}

// Back to stage 0, where block_ops_tick has no comparison to do. The kept output can be long, so
// its memory is given up as well as its contents. The selection is left as it is.
void compare_end(Pane& p) {
    p.blocks.stage = 0;
    p.blocks.earlier_text.clear();
    p.blocks.earlier_text.shrink_to_fit();
}

// The two outputs written to the temporary folder, and a split beside this one that shows
// their difference.
void compare_show(App& app, Pane& p, const std::string& later) {
    // The process id keeps the files of several running instances apart; a later comparison in the
    // same process writes over its own earlier pair.
    std::string folder = temp_folder();
    long pid = (long)getpid();
    std::string names[2];
    const std::string* texts[2] = {&p.blocks.earlier_text, &later};
    const char* sides[2] = {"before", "after"};
    for (int i = 0; i < 2; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "kivoterm-compare-%ld-%s.txt", pid, sides[i]);
        names[i] = name;
        if (!write_compare_file(folder + "/" + name, plain_text(*texts[i]))) {
            p.notice = "The outputs could not be written to " + folder;
            return;
        }
    }
    Window* w = window_of(&p);
    if (!w) return;
    std::string tool = app.wins.tools_dir.empty() ? "kivotool" : app.wins.tools_dir + "/kivotool";
    // The file names hold nothing but fixed letters, digits, hyphens and dots, so they go in bare
    // and are found through the cd. The folder and the tool's path can hold other characters and
    // pass through drop_text.
    app.wins.pending_command = "cd " + drop_text({folder}) + " && " + drop_text({tool}) +
                               " diff -u " + names[0] + " " + names[1];
    // split_focused is given the window and not a split, so this split has to have the focus
    // before the call.
    if (w->focused != &p) split_focus(app, &p);
    split_focused(app, *w, arrange::Split::Right);
    // The command is state of the whole App: left set, it would still be there when the next split
    // is made.
    app.wins.pending_command.clear();
    // The difference is printed at once and the command ends: its split stays to be read.
    if (w->focused && w->focused != &p) w->focused->stay_open = true;
}

} // namespace

int64_t block_current(const Block_Scene& v) {
    const std::vector<term::Command_Block>& b = *v.blocks;
    if (b.empty()) return -1;
    if (v.offset > 0) {
        for (int64_t i = (int64_t)b.size() - 1; i >= 0; --i) {
            const term::Command_Block& k = b[(size_t)i];
            if (k.prompt_line > v.top_line) continue;
            bool next_below =
                i + 1 == (int64_t)b.size() || v.top_line < b[(size_t)i + 1].prompt_line;
            // A block without an end line is still running and holds all lines from its prompt on.
            bool holds = k.end_line < 0 || (v.top_line < k.end_line && next_below);
            if (!holds) continue;
            if (k.output_line >= 0) return i;
            // The block at the top has no output: the search goes on below from the newest block,
            // not from the ones above the view.
            break;
        }
    }
    for (int64_t i = (int64_t)b.size() - 1; i >= 0; --i)
        if (b[(size_t)i].output_line >= 0) return i;
    return -1;
}

// The end line is the first line after the output, so output at 11 with an end at 20 gives 11..19.
// When both are 11 the result is 11..10, which is false although both values were written.
bool block_output_range(const Block_Scene& v, int64_t index, int64_t* first, int64_t* last) {
    if (index < 0 || index >= (int64_t)v.blocks->size()) return false;
    const term::Command_Block& k = (*v.blocks)[(size_t)index];
    if (k.output_line < 0) return false;
    int64_t end = k.end_line >= 0 ? k.end_line : v.cursor_line;
    *first = k.output_line;
    *last = end - 1;
    return *last >= *first;
}

Block_State block_state(App& app, Pane& p) {
    Block_State out;
    Split_Blocks sc;
    if (!scene_of(app, p, sc)) return out;
    out.blocks = !sc.copy.blocks.empty();
    out.current = block_current(sc.v) >= 0;
    out.typing = sc.typing;
    return out;
}

// Needs a snapshot, unlike the other commands: the jump starts from the offset and the scroll-back
// length shown now.
void blocks_jump_prompt(App& app, Pane& p, int direction) {
    term::Session* s = p.session.load();
    const term::Snapshot* snap = app.wins.view.snapshot ? app.wins.view.snapshot(app, p) : nullptr;
    if (!s || !snap) return;
    term::Block_View v;
    v.has_session = true;
    v.top_line = (int64_t)snap->top_line;
    v.offset = snap->scroll_offset;
    v.scrollback_len = snap->sb_lines;
    v.blocks = term::session_blocks(*s).blocks;
    v.user = s;
    // The function captures nothing, so the session reaches it through `user`.
    v.scroll_to = [](void* user, int64_t offset) {
        term::session_scroll_to(*static_cast<term::Session*>(user), offset);
    };
    term::blocks_jump(v, direction, monotonic_ns());
    p.scrolled_ns = monotonic_ns();
    redraw(p);
}

void block_output_take(App& app, Pane& p, bool copy) {
    Split_Blocks sc;
    if (!scene_of(app, p, sc)) return;
    // An index of -1 is refused by block_output_range, so a copy is left pending only when a
    // selection was really made. block_ops_tick fetches its text.
    if (select_output(app, p, sc, block_current(sc.v)) && copy) p.blocks.copy_pending = true;
}

void block_command_copy(App& app, Pane& p) {
    Split_Blocks sc;
    if (!scene_of(app, p, sc)) return;
    int64_t i = block_current(sc.v);
    if (i >= 0 && !sc.copy.blocks[(size_t)i].command.empty())
        clip_set(app, sc.copy.blocks[(size_t)i].command);
}

void block_rerun(App& app, Pane& p) {
    Split_Blocks sc;
    if (!scene_of(app, p, sc) || !sc.typing) return;
    int64_t i = block_current(sc.v);
    if (i < 0) return;
    const term::Command_Block& k = sc.copy.blocks[(size_t)i];
    if (k.command.empty() || k.cut) return;
    term::Session* s = p.session.load();
    // The view goes to the bottom first, so the prompt that receives the command is in sight.
    term::session_scroll_bottom(*s);
    // The carriage return is what the Enter key sends: the command runs at once and does not wait
    // to be edited.
    term::session_text(*s, k.command + "\r");
}

std::string blocks_compare(App& app, Pane& p) {
    Split_Blocks sc;
    int64_t i = scene_of(app, p, sc) ? block_current(sc.v) : -1;
    // Covers both no current block (-1) and the first block (0), which has none before it.
    if (i <= 0) return "There is no earlier command to compare with";
    int64_t first = 0, last = 0;
    // Both ranges are checked before any state changes, so a refusal leaves a comparison under way
    // untouched.
    if (!block_output_range(sc.v, i - 1, &first, &last))
        return "The earlier command printed nothing";
    if (!block_output_range(sc.v, i, &first, &last)) return "This command printed nothing";
    compare_end(p);
    p.blocks.stage = 1;
    p.blocks.earlier = i - 1;
    p.blocks.later = i;
    p.blocks.started_ns = monotonic_ns();
    select_output(app, p, sc, i - 1);
    return "Comparing";
}

// Polls for texts that arrive some frames after their selection was asked for. Stage 1 waits for
// the earlier output and then selects the later one; stage 2 waits for that and opens the
// difference. An empty text means asking again on the next frame.
void block_ops_tick(App& app, Pane& p) {
    Block_Ops& b = p.blocks;
    if (!b.copy_pending && b.stage == 0) return;
    term::Session* s = p.session.load();
    if (!s) {
        b.copy_pending = false;
        compare_end(p);
        return;
    }
    if (b.copy_pending) {
        std::string text = term::remote_selection_text(*s);
        if (!text.empty()) {
            b.copy_pending = false;
            clip_set(app, text);
            select_clear(*s);
            redraw(p);
        }
    }
    if (b.stage == 0) return;
    int64_t since = monotonic_ns() - b.started_ns;
    if (since > compare_limit_ns) return compare_end(p);
    // Keeps frames coming while the comparison waits, since this function moves on by being called
    // on each of them.
    redraw(p);
    std::string text = term::remote_selection_text(*s);
    if (text.empty()) return;
    if (b.stage == 1) {
        b.earlier_text = std::move(text);
        // Read afresh: a later command that is still running may have printed more since the
        // comparison began, and its range ends at the cursor's line.
        Split_Blocks sc;
        if (!scene_of(app, p, sc) || !select_output(app, p, sc, b.later)) return compare_end(p);
        b.stage = 2;
        return;
    }
    // An equal text may still be the first selection's, so it is believed only after the short
    // wait; a different one is taken at once.
    if (text == b.earlier_text && since < compare_same_wait_ns) return;
    select_clear(*s);
    compare_show(app, p, text);
    compare_end(p);
}

// "a\r\nb\n\n" becomes "a\nb\n", a carriage return without a line feed after it is kept, and an
// empty text becomes one line break. Both files of a comparison thus end alike, and the diff shows
// no difference in their endings.
std::string plain_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out + "\n";
}

} // namespace app
