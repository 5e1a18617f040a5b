// The status line along the bottom of every split: its ground and rule, its colours, the watch
// bar at its left end, the label (what runs, key mode, agent, ssh, flash and ended words), the
// left-hand items after it (notifications, working time, alarm, repository, folder, disk) and
// where the right-hand group begins. Every text it draws is told to the view's text hook. Main
// thread. Files: status_line.cpp. Covered by src/app/windows/test/status_line_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ctl/answer.h"
#include "render/ui/ui_draw.h"
#include "src/app/settings/themes.h"

namespace app {

struct App;
struct Window;
struct Pane;

// What the watch bar at the line's left end tells: the split is shared (the friend joined or
// not yet), shows a friend's terminal, or an invitation to watch waits.
struct Status_Watch {
    bool shared = false, watching = false;
    std::string friend_name; // of the share or of the view
    bool joined = false;     // the share's friend joined
    uint8_t held = 0;        // the pause: 0 none, 1 a password is asked, 2 the sharer scrolled
    bool ended = false;      // the view ended
    bool first_screen = false;
    std::string invite_from; // the friend whose invitation waits; empty: none
};

// What the label and the left-hand items are made of, read afresh at every drawing.
struct Status_Facts {
    std::string program, given_name, end_words;
    bool starting = false, ended = false;
    bool key_mode = false;
    uint8_t key_visual = 0; // 0 none (scrolling), 1 characters, 2 lines, 3 a block
    std::string agent;      // the agent (and model) running in the split; empty: none
    bool coach = false;
    int64_t tokens = 0, coach_window = 0, agent_window = 0;
    bool keeps_going = false;
    int64_t sent = 0;
    std::string ssh_target, ssh_words, ssh_message;
    int64_t ssh_set_ns = 0;
    bool ssh_sticky = false;
    std::string flash;
    int64_t flash_set_ns = 0;
    bool working = false;
    float pulse = 0;
    std::string working_text;
    bool alarm_set = false, alarm_rang = false;
    std::string alarm_reason;
    int64_t notifications = 0;
    bool notif_open = false; // the notifications list shows
    bool repo = false;
    std::string repo_words, repo_name;
    bool folder_reported = false;
    std::string folder_path, media_name, disk;
    Status_Watch watch;
    // The window's Messages and Notes panel shows; notes changed unseen or a message is unread.
    bool notepad_open = false, notes_badge = false;
};

// The label of the split, and whether a timed text (ssh message, flash) shows in it, so that
// the window is drawn again when it runs out. `now_ns` is the raw monotonic clock.
struct Status_Label {
    std::string text;
    bool timed = false;
};
Status_Label status_label(const Status_Facts& f, int64_t now_ns);
// The last two components of a folder path (a lone one keeps its leading separator).
std::string cwd_tail(std::string_view path);
// "%d notification%s".
std::string notifications_text(int64_t n);
// The working text of an agent at work since `since_ns` ("at work 1:02:03", "at work 2:03"),
// "Working" when the start is not known.
std::string at_work_text(int64_t since_ns, int64_t now_ns);

// The watch bar's words and buttons for a split (two buttons only for an invitation; `ground`
// 8 for the red-tinted bar of a friend watching, else 5); nothing to show: no text.
struct Watch_Bar_Words {
    std::string text, button1, button2;
    int ground = 5;
};
Watch_Bar_Words watch_bar_words(const Status_Watch& w, bool focused);

// The line's colours, made from the split's theme.
struct Status_Colours {
    Colour ground, rule, text, emphasised, accent;
    // The theme's interface colours in their table's order: background, text, accent, cursor,
    // cursor text, selection, line, then the palette from its colour 0 (8 red ... 12 magenta).
    Colour slot[13];
};
Status_Colours status_colours(const Theme& t);
// c moved 6 % towards g, then brought to 8:1 against g.
Colour status_strong(Colour c, Colour g);

// Draws a text of the status line at a baseline and tells the view's text hook; the advance.
float status_say(App& app, render::UI_Batch& b, float x, float base, float px,
                 std::string_view text, Colour c);

// The facts of a split as this build knows them.
Status_Facts status_facts(App& app, Pane& p, int64_t now_ns);

// A short message in the split's status line (it shows for 3 s), told to whoever follows the
// event stream as a "notice" event of the split.
void flash(App& app, Pane& p, std::string_view text);

// The lines' grounds, drawn under the splits' lights (which may shine on the line).
void status_grounds_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t);
// Draws the status line of one split over its ground (nothing when it is lower than the line).
void split_mem_draw(App& app, Window& w, render::UI_Batch& b, Pane& p, const Theme& t);
// Every shown split's line, then the buttons at their right ends.
void status_lines_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t);
// `statusline SPLIT`: where the label ends and the right-hand group begins, and the working
// words, as last drawn.
ctl::Answer ctl_statusline(App& app, Pane* p);

} // namespace app
