// Shell integration: the four marks and the typed command line become shell state, command
// events and command blocks; command lines and outputs are read back from the terminal's text.
// Tests: term/test/blocks_test.cpp.
#include "term/blocks.h"

#include <algorithm>
#include <charconv>

#include "base/clock.h"
#include "base/utf8.h"
#include "term/ops.h"
#include "term/select.h"

namespace term {

namespace {

// Turns shell marks into two records kept in Shell_State: a queue of start and end events, and a
// list of command blocks located by absolute line number. shell_mark is the entry for a mark; it
// runs blocks_mark first, then builds events from command_text and command_output, and only
// afterwards resets the prompt state those helpers read. command_report can supply the command
// line or the moment it was entered, which then take precedence over the screen and the cursor.
// The erase, clear and drop functions keep the list in step with the text, and blocks_jump scrolls
// a view using its own copy of the blocks.
int64_t cursor_line(const Terminal& t) { return t.scrollback.next_line + t.cursor.y; }

// Where and when a command that starts now began: where its line was entered when the shell
// said so, else here and now.
int64_t start_line(const Terminal& t) {
    return t.shell.entered ? t.shell.entered_line : cursor_line(t);
}
int64_t start_ns(const Terminal& t) {
    return t.shell.entered ? t.shell.entered_ns : base::wall_ns();
}

// The generation number tells holders of a copy that the list differs from theirs.
void blocks_changed(Terminal& t) {
    t.shell.blocks_gen++;
    t.changes.dirty = true;
}

// Room for one more block: past the limit the oldest half goes.
void blocks_room(Terminal& t) {
    auto& b = t.shell.blocks;
    if ((int64_t)b.size() >= blocks_max) b.erase(b.begin(), b.begin() + blocks_drop);
}

// Unicode White_Space.
bool white_space(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the character that starts at byte i and stores its length in bytes in len, so callers
// can step over it.
uint32_t decode_at(std::string_view s, size_t i, size_t* len) {
    base::Utf8_Decoded d = base::utf8_decode(s, i);
    *len = d.len;
    return d.cp;
}

// Without white space at its end; empty when it is all white space. Leading blanks stay: a
// command typed with a leading space is one to keep out of history.
std::string trim_end(std::string_view s) {
    size_t a = 0, b = s.size();
    // This pass only finds out whether the text is all white space; a stays 0, which is what keeps
    // leading blanks.
    for (size_t at = 0; at < b;) {
        size_t n;
        if (!white_space(decode_at(s, at, &n))) break;
        at += n;
        if (at == b) return {};
    }
    while (b > a) {
        size_t i = b - 1;
        while (i > a && ((unsigned char)s[i] & 0xC0) == 0x80) --i; // the start of the last one
        size_t n;
        if (!white_space(decode_at(s, i, &n))) break;
        b = i;
    }
    return std::string(s.substr(a, b - a));
}

// The start of the UTF-8 character that holds byte i of s.
size_t char_start(std::string_view s, size_t i) {
    // A UTF-8 character has at most three continuation bytes, so three steps back suffice. i must
    // be below s.size(), because s[i] is read.
    for (int k = 0; k < 3 && i > 0 && ((unsigned char)s[i] & 0xC0) == 0x80; ++k) --i;
    return i;
}

} // namespace

std::string command_text(Terminal& t) {
    const Shell_State& sh = t.shell;
    // A reported command line wins over the screen, even on the alternate screen or with no open
    // prompt.
    if (sh.cmd_given_set) return sh.cmd_given;
    if (!sh.input_open || t.screen == &t.alt) return {};
    // A line reported entered ends on the row before; the rows after it are its output.
    int64_t last = sh.entered ? sh.entered_line - 1 : cursor_line(t);
    // The first test covers a line entered on the row where input began: last is then one less
    // than input_line and there is no row to read.
    if (last < sh.input_line || last - sh.input_line > command_lines_max) return {};
    std::vector<Cell> cells((size_t)t.cols);
    std::string out, line;
    for (int64_t row = sh.input_line; row <= last; ++row) {
        bool wrapped = false;
        // A row that can't be read voids the whole command, so a command with a hole in it is
        // never returned.
        if (!row_cells(t, row, cells.data(), t.cols, &wrapped, nullptr)) return {};
        // Input starts after the prompt on the first row only. The clamp leaves nothing to read
        // when the saved column is at or beyond the current width.
        int64_t from = row == sh.input_line ? std::min(sh.input_col, t.cols) : 0;
        // Exclusive; a cursor waiting to wrap stands behind the last column's character.
        int64_t to = row != last || sh.entered ? t.cols
                     : t.cursor.wrap_pending   ? t.cols
                                               : std::min(t.cursor.x, t.cols);
        line.clear();
        if (from < to) cells_text(t, cells.data(), from, to - 1, line);
        bool is_last = row == last;
        // Blanks at the end of a row are padding, except where the row wraps into the next: there
        // they may be spaces typed in the middle of the command.
        if (!(wrapped && !is_last))
            while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line;
        // Only a real line end becomes a line break; a wrapped row is joined directly to its
        // continuation.
        if (!wrapped && !is_last) out.push_back('\n');
    }
    return trim_end(out);
}

std::string command_output(Terminal& t) {
    Shell_State& sh = t.shell;
    bool pending = sh.output_pending;
    // Cleared before the checks below, so a second D without a new C returns nothing.
    sh.output_pending = false;
    if (!sh.capture_output || !pending || sh.output_alt || t.screen != &t.main) return {};
    // A cursor in column 0 has written nothing on its row, so the output ends on the row above.
    int64_t last = cursor_line(t) - (t.cursor.x == 0 ? 1 : 0);
    // Output that began before the oldest kept line is read from that line on.
    int64_t first_allowed = std::max(sh.output_line, t.scrollback.first_line);
    if (last < first_allowed) return {};
    // Walk up counting characters, so only the last 64 KiB of text are ever built.
    std::vector<Cell> cells((size_t)t.cols);
    int64_t count = 0, start = last;
    for (int64_t row = last; row >= first_allowed; --row) {
        if (!row_cells(t, row, cells.data(), t.cols, nullptr, nullptr)) break;
        start = row;
        int64_t end = t.cols;
        // Empty cells at the row's end aren't counted. The right half of a wide character also has
        // cp 0 but is part of text, so it stops the trimming.
        while (end > 0 && cells[(size_t)end - 1].cp == 0 &&
               !(cells[(size_t)end - 1].attrs & Wide_Tail))
            --end;
        for (int64_t x = 0; x < end; ++x)
            if (!(cells[(size_t)x].attrs & Wide_Tail)) ++count;
        ++count; // the line break
        // Full rows of 80 single-width characters add 81 each, so the walk stops at the 810th row
        // with 65610.
        if (count > cmd_output_max_bytes - 1) break;
    }
    Selection s;
    s.active = true;
    s.mode = Select_Mode::Cell;
    s.anchor_row = start;
    s.anchor_col = 0;
    s.head_row = last;
    s.head_col = t.cols - 1;
    std::string text = selection_text(t, s);
    // The walk counted characters, not bytes, so text with multibyte characters can still be over
    // the limit. The end is kept: of 70000 bytes, the first 4464 go.
    if ((int64_t)text.size() > cmd_output_max_bytes) {
        size_t from = text.size() - (size_t)cmd_output_max_bytes;
        // Forward to the start of a character, past at most three continuation bytes.
        for (int k = 0; k < 3 && from < text.size() && ((unsigned char)text[from] & 0xC0) == 0x80;
             ++k)
            ++from;
        text = text.substr(from);
    }
    return text;
}

// Appends an event and enforces both limits, at the cost of the oldest entries. When outputs are
// too large together, only their text is dropped; the events stay with their exit codes and times.
void cmd_event_push(Terminal& t, Cmd_Event ev) {
    auto& events = t.shell.cmd_events;
    if ((int64_t)events.size() >= cmd_events_max) events.erase(events.begin());
    // Read before the move, after which ev.output can no longer be relied on.
    bool has_output = !ev.output.empty();
    events.push_back(std::move(ev));
    if (!has_output) return;
    int64_t sum = 0;
    for (const Cmd_Event& e : events) sum += (int64_t)e.output.size();
    for (Cmd_Event& e : events) {
        // 64 outputs of 65536 bytes fit exactly; a 65th of that size empties the oldest one.
        if (sum <= cmd_outputs_max_bytes) break;
        if (e.output.empty()) continue;
        sum -= (int64_t)e.output.size();
        // Swapping with a temporary gives the memory back, whereas clear() would normally keep the
        // capacity.
        std::string().swap(e.output);
    }
}

void blocks_full_screen(Terminal& t) {
    auto& blocks = t.shell.blocks;
    // Only a running last block qualifies: its output has begun and it has no end. One already
    // flagged is left alone, so the generation doesn't change again.
    if (blocks.empty() || blocks.back().output_line == -1 || blocks.back().end_line != -1 ||
        blocks.back().full_screen)
        return;
    blocks.back().full_screen = true;
    blocks_changed(t);
}

// Advances the last block through its stages, read from its fields: output_line is -1 until C,
// end_line is -1 until the command ends. Marks that don't fit the stage are ignored, except that A
// and C can open a new block.
void blocks_mark(Terminal& t, char mark, int64_t exit_code) {
    if (t.screen == &t.alt) return;
    auto& blocks = t.shell.blocks;
    int64_t line = cursor_line(t);
    switch (mark) {
    case 'A':
        if (!blocks.empty() && blocks.back().output_line == -1) {
            blocks.pop_back(); // a prompt redrawn without running anything leaves no block
        } else if (!blocks.empty() && blocks.back().end_line == -1) {
            // The previous command never sent D, so the new prompt ends it; its exit code stays
            // -1, unknown.
            blocks.back().end_line = line;
            blocks.back().ended_ns = base::wall_ns();
        }
        blocks_room(t);
        blocks.push_back(Command_Block{line});
        blocks_changed(t);
        break;
    case 'B':
        if (!blocks.empty() && blocks.back().output_line == -1) {
            blocks.back().input_line = line;
            blocks.back().input_col = (int32_t)t.cursor.x;
            blocks_changed(t);
        }
        break;
    case 'C': {
        // A C with no waiting prompt gets a block of its own, with the current line as its prompt
        // line and no input position.
        if (blocks.empty() || blocks.back().output_line != -1) {
            blocks_room(t);
            blocks.push_back(Command_Block{line});
        }
        Command_Block& b = blocks.back();
        b.output_line = start_line(t);
        b.started_ns = start_ns(t);
        // Needs the entered, input_open and cmd_given_set values that shell_mark resets after this
        // call.
        std::string cmd = command_text(t);
        if ((int64_t)cmd.size() > command_max_bytes) {
            // Cuts at a character boundary: if a three-byte character fills bytes 1023 to 1025,
            // byte 1024 is inside it and 1023 bytes are kept.
            cmd.resize(char_start(cmd, (size_t)command_max_bytes));
            b.cut = true;
        }
        b.command = std::move(cmd);
        blocks_changed(t);
        break;
    }
    case 'D':
        // A D without a running command, such as one sent before the first prompt, changes no
        // block.
        if (!blocks.empty() && blocks.back().output_line != -1 && blocks.back().end_line == -1) {
            Command_Block& b = blocks.back();
            b.end_line = t.cursor.x == 0 ? line : line + 1;
            b.exit_code = (int32_t)exit_code;
            b.ended_ns = base::wall_ns();
            blocks_changed(t);
        }
        break;
    default: break;
    }
}

void shell_mark(Terminal& t, std::string_view a) {
    if (a.empty()) return;
    Shell_State& sh = t.shell;
    int64_t line = cursor_line(t);
    switch (a[0]) {
    case 'A':
        blocks_mark(t, 'A', -1);
        sh.entered = false;
        sh.prompt_line = line;
        sh.input_open = false;
        sh.in_prompt = true;
        break;
    case 'B':
        blocks_mark(t, 'B', -1);
        sh.entered = false;
        sh.input_line = line;
        sh.input_col = t.cursor.x;
        sh.input_open = true;
        // Forgets a command line reported earlier, so a report counts only if it comes after B and
        // before C.
        sh.cmd_given_set = false;
        t.changes.dirty = true;
        break;
    case 'C': {
        blocks_mark(t, 'C', -1);
        // Taken now because entered is reset below, after which start_line would give the cursor's
        // line.
        const int64_t from = start_line(t);
        Cmd_Event ev;
        ev.time_ns = start_ns(t);
        // The event gets the whole command line; only the block's copy is cut.
        ev.command = command_text(t);
        cmd_event_push(t, std::move(ev));
        sh.cmd_given_set = false;
        sh.input_open = false;
        sh.in_prompt = false;
        sh.entered = false;
        if (sh.capture_output) {
            sh.output_line = from;
            sh.output_alt = t.screen == &t.alt;
            sh.output_pending = true;
        }
        t.changes.dirty = true;
        break;
    }
    case 'D': {
        sh.input_open = false;
        sh.in_prompt = false;
        sh.entered = false;
        sh.last_exit = -1;
        if (a.size() > 2 && a[1] == ';') {
            std::string_view code = a.substr(2);
            // Further fields after the code are ignored: "D;2;x" gives 2.
            code = code.substr(0, code.find(';'));
            // std::from_chars doesn't accept a leading plus sign.
            if (!code.empty() && code[0] == '+') code.remove_prefix(1);
            int64_t v;
            auto r = std::from_chars(code.data(), code.data() + code.size(), v);
            // The whole field must be a number that fits 32 bits; "12x" leaves last_exit at -1.
            if (!code.empty() && r.ec == std::errc() && r.ptr == code.data() + code.size() &&
                v >= INT32_MIN && v <= INT32_MAX)
                sh.last_exit = v;
        }
        blocks_mark(t, 'D', sh.last_exit);
        Cmd_Event ev;
        ev.finished = true;
        ev.exit_code = sh.last_exit;
        ev.time_ns = base::wall_ns();
        ev.output = command_output(t);
        cmd_event_push(t, std::move(ev));
        t.changes.dirty = true;
        break;
    }
    default: break;
    }
}

void command_report(Terminal& t, std::string_view a) {
    Shell_State& sh = t.shell;
    if (a == "entered") {
        // The line typed at the open prompt was entered: its output starts here and now.
        if (sh.input_open && t.screen == &t.main) {
            sh.entered = true;
            sh.entered_line = cursor_line(t);
            sh.entered_ns = base::wall_ns();
        }
        return;
    }
    // The length is checked before decoding, which bounds the work and memory one report can take.
    if (a.size() < 4 || a.substr(0, 4) != "cmd;" || a.size() - 4 >= command_b64_max) return;
    sh.cmd_given.clear();
    if (base64_decode_strict(sh.cmd_given, a.substr(4))) {
        // An empty command line counts as not reported, so command_text falls back to the screen.
        sh.cmd_given_set = !sh.cmd_given.empty();
    } else {
        sh.cmd_given.clear();
        sh.cmd_given_set = false;
    }
}

void blocks_erase(Terminal& t, int64_t first, int64_t last) {
    if (t.screen != &t.main || first > last) return;
    auto& blocks = t.shell.blocks;
    int64_t lo = t.scrollback.next_line + first, hi = t.scrollback.next_line + last;
    size_t before = blocks.size();
    std::erase_if(
        blocks, [&](const Command_Block& b) { return b.prompt_line >= lo && b.prompt_line <= hi; });
    if (blocks.size() != before) blocks_changed(t);
}

void blocks_clear_above(Terminal& t) {
    auto& blocks = t.shell.blocks;
    size_t k = 0;
    while (k < blocks.size() && blocks[k].prompt_line < t.scrollback.next_line) ++k;
    blocks.erase(blocks.begin(), blocks.begin() + (ptrdiff_t)k);
    t.shell.blocks_gen++;
}

void blocks_drop_old(Terminal& t) {
    auto& blocks = t.shell.blocks;
    int64_t first = t.scrollback.first_line;
    size_t k = 0;
    while (k < blocks.size()) {
        const Command_Block& b = blocks[k];
        if (b.end_line == -1 || b.prompt_line >= first || b.input_line >= first ||
            b.output_line >= first || b.end_line - 1 >= first)
            break;
        ++k;
    }
    if (k == 0) return;
    blocks.erase(blocks.begin(), blocks.begin() + (ptrdiff_t)k);
    blocks_changed(t);
}

void blocks_copy(std::vector<Command_Block>& dst, const std::vector<Command_Block>& src) {
    dst = src;
}

// Looks for the nearest prompt strictly above or below the view's top row, so repeated jumps move
// on from block to block. Since top_line + offset is the live screen's top line, subtracting the
// prompt line gives the new offset: top_line 500, offset 100 and a prompt at 450 give 150.
void blocks_jump(Block_View& v, int direction, int64_t now_ns) {
    if (!v.has_session) return;
    // Every programmatic scroll starts from a still view.
    v.scroll_flag = v.scroll_flag2 = 0;
    std::fill(std::begin(v.scroll_state), std::end(v.scroll_state), 0);
    const Command_Block* found = nullptr;
    if (direction < 0) {
        for (auto it = v.blocks.rbegin(); it != v.blocks.rend(); ++it)
            if (it->prompt_line < v.top_line) {
                found = &*it;
                break;
            }
    } else {
        for (const Command_Block& b : v.blocks)
            if (b.prompt_line > v.top_line) {
                found = &b;
                break;
            }
    }
    // With no earlier block the view stays where it is; with no later one it goes to offset 0, the
    // live screen.
    if (!found && direction < 0) return;
    int64_t offset = 0;
    if (found)
        offset =
            std::clamp<int64_t>(v.top_line + v.offset - found->prompt_line, 0, v.scrollback_len);
    if (v.scroll_to) v.scroll_to(v.user, offset);
    v.offset = offset;
    v.jump_ns = now_ns;
    if (v.frame_request) v.frame_request(v.user);
}

} // namespace term
