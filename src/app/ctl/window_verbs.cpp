// Control commands on tabs, windows, settings and the input of splits.
// Covered by src/app/ctl/test/exec_test.cpp and src/app/program/test/ctl_window_test.py.
#include "src/app/ctl/window_verbs.h"
#include "src/app/jobs/agents.h"
#include "src/app/windows/pointer_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include "base/file.h"
#include "base/json.h"
#include "base/number.h"
#include "base/text.h"
#include "base/utf8.h"
#include "ctl/words.h"
#include "settings/config.h"
#include "settings/describe.h"
#include "src/app/core/app.h"
#include "src/app/ctl/exec.h"
#include "src/app/find/find_bar.h"
#include "src/app/input/input.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/bridge.h"
#include "src/app/settings/change.h"
#include "src/app/settings/themes.h"
#include "src/app/strip/tab_items.h"
#include "src/app/windows/arrange.h"
#include "src/app/windows/host_restart.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/session_file.h"
#include "src/app/windows/status_line.h"
#include "term/session/session.h"

namespace app {

namespace {

using ctl::Answer;
using ctl::Words;

using ctl::done;
using ctl::failed;

// Texts longer than this are fed through a file the program is asked to read.
constexpr size_t feed_inline_max = 16384;

// Indexed by the tag's number: tag_by_word returns the index and `tab colour` answers
// tag_shown[tag]. A new tag needs its name at its own place here, or the words after it would
// stand for the wrong colours.
constexpr std::string_view tag_shown[tag_count] = {"None", "Cherry", "Apricot", "Lemon", "Leaf",
                                                   "Teal", "Sky",    "Lilac",   "Rose"};
// Starts with a blank because it is put straight behind the refused word, or behind the usage
// line. It is written by hand, so it has to be kept in step with tag_shown.
constexpr char colour_list[] = " (cherry, apricot, lemon, leaf, teal, sky, lilac, rose, none)";

// Gives a tag's number, 0 for no colour and -1 for a word that names none, so a caller must test
// for a negative before casting to Tag. Capitals do not matter: "Cherry" is lowered to "cherry"
// before any comparison.
int tag_by_word(std::string_view word) {
    std::string lower;
    for (char c : word) lower += (char)std::tolower((unsigned char)c);
    // An empty word means no colour, so `--colour ""` is taken as none and not refused.
    if (lower.empty()) return 0;
    for (int i = 0; i < tag_count; ++i)
        if (lower == tag_name((Tag)i)) return i;
    // Second pass, over the names people are shown. It runs only when no tag_name matched, so a
    // tag_name wins if the same word stands in both sets.
    for (int i = 0; i < tag_count; ++i) {
        std::string shown(tag_shown[i]);
        for (char& c : shown) c = (char)std::tolower((unsigned char)c);
        if (lower == shown) return i;
    }
    return -1;
}

// ---- tabs ----

constexpr char tab_usage[] =
    "tab list [--json] | new [--dir D] [--title T] [--colour C] [--pin] [--background] [--json] "
    "[-e PROGRAM ARGS...] | close TAB [--force] | select TAB | next | prev | go N | rename TAB "
    "TITLE | move TAB (--to N | left | right | --to-window WINDOW|new [--at N]) | tear begin "
    "[TAB] | to X Y | over WINDOW [--slot N] | drop | cancel | state | pin TAB [--off] | colour "
    "TAB NAME | duplicate TAB | arrange [--undo]";

// The words after the sub-command that are neither options nor their values; -e ends them.
Words positional(const Words& words) {
    // The word after one of these is skipped whatever it is. An option with a value that is
    // missing here would have its value read as a TAB or a title: `tab move t3 --to 2` must give
    // only "t3".
    static constexpr std::string_view with_value[] = {"--dir",       "--title", "--colour",
                                                      "--window",    "--split", "--to",
                                                      "--to-window", "--at",    "--slot"};
    // Options that stand alone. A word in neither list is kept as positional, even when it starts
    // with dashes, so a new option of a tab command has to be entered in one of the two.
    static constexpr std::string_view flags[] = {"--json", "--force",      "--off",
                                                 "--pin",  "--background", "--unheld"};
    Words out;
    // Starts behind "tab" and the sub-command, so in the result index 0 is the first operand.
    for (size_t i = 2; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "-e") break;
        if (std::find(std::begin(with_value), std::end(with_value), w) != std::end(with_value)) {
            // Steps over the value. When the option is the last word this goes past the end, and
            // the loop's own test then stops it.
            ++i;
            continue;
        }
        if (std::find(std::begin(flags), std::end(flags), w) != std::end(flags)) continue;
        out.push_back(w);
    }
    return out;
}

// The tab meant when no TAB is given: that of the split named by --split, else the window's
// current one. A --split that finds nothing falls back too. The result can be null, which callers
// have to test.
Tab* default_tab(App& app, Window& w, const Words& words) {
    if (auto v = ctl::arg_value(words, "--split"))
        if (Pane* p = split_by_word(app, *v)) return p->tab;
    return w.current_tab;
}

// Two kinds of null come out of here. With a TAB word that matched nothing, `refused` holds the
// answer to give; without a word and without a default tab, `refused` stays empty, and ctl_tab
// tells the two apart by that.
Tab* operand(App& app, Window& w, const Words& words, const Words& pos, Answer* refused) {
    if (pos.empty()) return default_tab(app, w, words);
    Tab* t = tab_by_ref(app, w, pos[0]);
    if (!t) *refused = failed("no tab " + pos[0] + " (tab list shows them)");
    return t;
}

// Joins the words from `from` on with single blanks. A `from` at or past the end gives an empty
// string, which is how `tab rename t3` comes to set an empty title.
std::string joined(const Words& words, size_t from) {
    std::string out;
    for (size_t i = from; i < words.size(); ++i) out += (i > from ? " " : "") + words[i];
    return out;
}

// The split a tab shows the keyboard to: the window's focused split for its current tab.
Pane* tab_pane(const Window& w, const Tab* t) {
    // The current tab's focus is kept in the window, the other tabs' in the tab itself, so
    // t->focused is only read for the current tab when the window has none. `t` must not be null;
    // the result may be.
    return t == w.current_tab && w.focused ? w.focused : t->focused;
}

// Reads its own options only from the words before -e, so that an option of the program is not
// taken for the tab's: in `tab new --pin -e prog --title x` the tab is pinned and gets no title.
Answer tab_new(App& app, Window& w, const ctl::Ctl_Request& r) {
    const Words& words = r.words;
    // The index of -e, or words.size() when there is none. Both cases then work below: `opts` is
    // everything before it, and `command` is filled only when e lies inside the words.
    size_t e = std::find(words.begin(), words.end(), "-e") - words.begin();
    Words opts(words.begin(), words.begin() + (ptrdiff_t)e);
    std::string dir = ctl::arg_value(opts, "--dir").value_or("");
    std::string title = ctl::arg_value(opts, "--title").value_or("");
    int tag = 0;
    // The colour is settled before the tab is made, so a refused name leaves no half-made tab
    // behind.
    if (auto c = ctl::arg_value(opts, "--colour")) {
        tag = tag_by_word(*c);
        if (tag < 0) return failed("no colour " + ctl::quoted(*c) + colour_list);
    }
    std::string command = e < words.size() ? run_line(words, e + 1) : std::string();
    Tab* t = tab_make(app, w, dir, title, command, !ctl::args_has(opts, "--background"));
    if (!t) return failed("Could not open a new tab.");
    if (ctl::args_has(opts, "--pin")) tab_set_pinned(app, t, true);
    // Only a real colour is written, since a fresh tab needs no change for none. The window's
    // state is marked as changed because the tag is set directly and not through a tab_ function.
    if (tag > 0) {
        t->tag = (Tag)tag;
        w.state_dirty = true;
    }
    // A tab asked for by another program is announced in the tab itself, with the note as the
    // program's name when the request carries one.
    if (r.caller == "(open)")
        if (Pane* p = tab_pane(w, t))
            flash(app, *p, r.note.empty() ? "Opened by another program" : "Opened by " + r.note);
    // The window is a bare number here, as in `tab list --json`, while `tab move --to-window
    // --json` and `window new --json` give it in the form of window_word, such as "w3". Scripts
    // read these shapes, so they must stay as they are.
    if (ctl::args_has(opts, "--json"))
        return done(base::str_printf("{\"window\":%lld,\"tab\":\"%s\"}", (long long)w.id,
                                     tab_word(t).c_str()));
    return done(tab_word(t));
}

// A split's alarm as the tab list names it: "firing" while it rings, "set" while a kind of it
// is armed, else "off".
const char* alarm_word(const Pane& p) {
    return p.alarm_run.ringing ? "firing" : p.alarm_kinds ? "set" : "off";
}

// True from the first ringing split on. An alarm that is merely armed does not count, though
// alarm_word shows it as "set".
bool alarm_fires_in(App& app, Tab* t) {
    for (Pane* p : panes_of(app, t))
        if (p->alarm_run.ringing) return true;
    return false;
}

// Whether an agent is at work in the tab by its mark (an alarm there goes first), as the strip
// draws it.
bool agent_works_in(App& app, const Window& w, const Tab* t) {
    // Fills a throwaway item with the strip's own routine and reads nothing but its mark, so the
    // lists and the strip follow one rule and cannot drift apart.
    uikit::Tab_Item item;
    tab_item_fill(app, w, t, item, nullptr);
    return item.mark == uikit::Tab_Mark::Agent;
}

// The title the program of the tab's focused split set; empty when none.
std::string program_title_of(App& app, const Window& w, const Tab* t) {
    Pane* p = tab_pane(app, w, t);
    // The snapshot hook may be unset and may give null; both count as no title, as does a tab
    // without a focused split.
    if (!p || !app.wins.view.snapshot) return {};
    const term::Snapshot* snap = app.wins.view.snapshot(app, *p);
    return snap ? snap->title : std::string();
}

// Builds the JSON by hand. Titles, names, folders and programs go through base::json_quote, which
// adds the quotes as well; ids, tag names and fixed words are put in raw, so a new field with free
// text must be quoted the same way.
Answer tab_list_json(App& app, Window& w) {
    std::string out = "[";
    for (size_t i = 0; i < w.tabs.size(); ++i) {
        Tab* t = w.tabs[i];
        if (i) out += ',';
        out +=
            base::str_printf("{\"id\":\"%s\",\"index\":%zu,\"title\":", tab_word(t).c_str(), i + 1);
        out += base::json_quote(tab_title(app, w, t)) + ",\"name\":" + base::json_quote(t->name);
        out += base::str_printf(",\"tag\":\"%s\",\"pinned\":%s,\"active\":%s,\"window\":%lld,"
                                "\"splits\":[",
                                tag_name(t->tag), t->pinned ? "true" : "false",
                                t == w.current_tab ? "true" : "false", (long long)w.id);
        std::vector<Pane*> panes = panes_of(app, t);
        for (size_t j = 0; j < panes.size(); ++j) {
            Pane* p = panes[j];
            // A split counts as running only while it has a session that has not ended. Both are
            // atomics and are read separately, so this is the state at this moment and no more.
            bool running = !p->ended.load() && p->session.load();
            // A split may have no control record, hence the null test before its agent is read.
            // Without an agent both "agent" and "model" are empty strings, so the keys are present
            // in each object.
            const Split_Ctl* sc = split_ctl_find(app.ctl.splits, p->id);
            const bool agent = sc && sc->agent != termagent::Agent::None;
            out += base::str_printf("%s{\"id\":%lld,\"program\":", j ? "," : "", (long long)p->id);
            out +=
                base::json_quote(p->program_name.empty() ? "shell" : p->program_name) +
                ",\"cwd\":" + base::json_quote(p->folder) + ",\"agent\":" +
                base::json_quote(agent ? agent_program(sc->agent) : std::string_view()) +
                ",\"model\":" + base::json_quote(agent ? agent_model_shown(*sc) : std::string()) +
                base::str_printf(",\"alarm\":\"%s\",\"running\":%s}", alarm_word(*p),
                                 running ? "true" : "false");
        }
        // These values bring their own JSON quotes, because null must stand without them; the
        // format below therefore prints them with a plain %s. The current tab reports null
        // whatever mark it holds.
        const char* done_mark = t == w.current_tab                 ? "null"
                                : t->mark == Tab_Mark::Done_Ok     ? "\"ok\""
                                : t->mark == Tab_Mark::Done_Failed ? "\"failed\""
                                                                   : "null";
        out += base::str_printf("],\"marks\":{\"agent_working\":%s,\"alarm\":%s,\"done\":%s},"
                                "\"program_title\":",
                                agent_works_in(app, w, t) ? "true" : "false",
                                alarm_fires_in(app, t) ? "true" : "false", done_mark);
        out += base::json_quote(program_title_of(app, w, t)) + "}";
    }
    return done(out + "]");
}

// One line a tab, its fields parted by tab characters: the tab's word (with * on the current one),
// place from 1, title, number of splits, pinned, colour, marks. Empty values of the last columns
// are written as a word or "-", so the columns keep their places.
Answer tab_list(App& app, Window& w) {
    std::string out;
    for (size_t i = 0; i < w.tabs.size(); ++i) {
        Tab* t = w.tabs[i];
        std::string marks = alarm_fires_in(app, t) ? "alarm" : "";
        if (agent_works_in(app, w, t)) marks += marks.empty() ? "agent" : ",agent";
        // The same rule as in tab_list_json: a finished mark is not reported for the current tab.
        // An empty string here means nothing is added.
        const char* done_mark = t == w.current_tab                 ? ""
                                : t->mark == Tab_Mark::Done_Ok     ? "done-ok"
                                : t->mark == Tab_Mark::Done_Failed ? "done-failed"
                                                                   : "";
        // Marks are joined by commas in the order alarm, agent, done, so a tab with a ringing
        // alarm and a failed command reads "alarm,done-failed".
        if (*done_mark) marks += (marks.empty() ? "" : ",") + std::string(done_mark);
        if (marks.empty()) marks = "-";
        out += base::str_printf("%s%s\t%zu\t%s\t%zu\t%s\t%s\t%s\n", tab_word(t).c_str(),
                                t == w.current_tab ? "*" : "", i + 1, tab_title(app, w, t).c_str(),
                                panes_of(app, t).size(), t->pinned ? "pinned" : "-",
                                tag_name(t->tag), marks.c_str());
    }
    return done(out);
}

// The written form of a window: id 3 gives "w3". Answers that hand a window back to the caller use
// it, so that the word can serve as the WINDOW of a later command.
std::string window_word(const Window* w) { return base::str_printf("w%lld", (long long)w->id); }

// `move TAB --to-window WINDOW|new [--at N]`.
Answer tab_to_window(App& app, const Words& words, Tab* t, const std::string& where) {
    // -1 stands for no --at. It is passed on to tab_move_window as it is, and in the tab's own
    // window it means that the order stays. A given N counts from 1 and is stored from 0.
    int64_t place = -1;
    if (auto at = ctl::arg_value(words, "--at")) {
        auto n = ctl::whole_number(*at);
        if (!n || *n < 1) return failed("move TAB --to-window WINDOW|new --at N (from 1)");
        place = *n - 1;
    }
    Window* target = nullptr;
    // A new window holds just this tab, so `place` plays no part in this branch; a bad --at has
    // been refused above all the same. Success is judged by `target`, as the reason text may be
    // empty.
    if (where == "new") {
        std::string why = tab_to_new_window(app, t, &target);
        if (!target) return failed(why.empty() ? "not moved" : why);
    } else {
        target = window_by_word(app, where);
        if (!target)
            return failed("No window named " + where +
                          ". List the windows with kivoterm ctl window list.");
        // Moving a tab to the window it is already in is no error: it is reordered when --at is
        // given, and otherwise the window is just brought forward below.
        if (target == t->window) {
            if (place >= 0) tab_move_to(app, t, place);
        } else if (!tab_move_window(app, t, *target, place)) {
            return failed("not moved");
        }
    }
    win_focus(app, target);
    if (!ctl::args_has(words, "--json")) return done(window_word(target));
    // The index is looked up after the move, so the answer tells where the tab really landed,
    // which need not be the place asked for.
    return done(base::str_printf("{\"window\":\"%s\",\"tab\":\"%s\",\"index\":%lld}",
                                 window_word(target).c_str(), tab_word(t).c_str(),
                                 (long long)tab_index(*target, t) + 1));
}

// Works out a wanted place from 0 and then fits it to the tab's group. The forms are tried in the
// order --to-window, --to, left, right, and the first one present decides.
Answer tab_move(App& app, Window& w, const Words& words, Tab* t) {
    if (auto where = ctl::arg_value(words, "--to-window"))
        return tab_to_window(app, words, t, std::string(*where));
    int64_t at = tab_index(w, t);
    int64_t place;
    if (auto to = ctl::arg_value(words, "--to")) {
        auto n = ctl::whole_number(*to);
        if (!n || *n < 1) return failed("move TAB --to N (from 1)");
        place = *n - 1;
    } else if (ctl::args_has(words, "left")) {
        place = at - 1;
    } else if (ctl::args_has(words, "right")) {
        place = at + 1;
    } else {
        return failed("move TAB --to N | left | right | --to-window WINDOW|new [--at N]");
    }
    // Counts the pinned tabs at the front. A pinned tab may only move among them, another only
    // behind them. With 5 tabs of which 2 are pinned, `--to 1` on an unpinned tab asks for place
    // 0, gets 2, and the answer is "3".
    int64_t pinned = 0;
    while (pinned < (int64_t)w.tabs.size() && w.tabs[(size_t)pinned]->pinned) ++pinned;
    // std::clamp needs its lower bound not above its upper one. That holds as long as pinned tabs
    // stand in front of the others and `t` is one of the tabs of `w`.
    place = t->pinned ? std::clamp<int64_t>(place, 0, pinned - 1)
                      : std::clamp<int64_t>(place, pinned, (int64_t)w.tabs.size() - 1);
    tab_move_to(app, t, place);
    return done(std::to_string(tab_index(w, t) + 1));
}

constexpr char tear_usage[] =
    "tab tear begin [TAB] [--unheld] | to X Y | over WINDOW [--slot N] | drop | cancel | state "
    "[--json]";

// Not ctl::whole_number, which gives an optional: this one fills a double for the screen point and
// leaves `out` untouched when the text is no number.
bool whole_number(const std::string& text, double* out) {
    int64_t n = 0;
    if (!base::parse_int(text, &n)) return false;
    *out = (double)n;
    return true;
}

// The framebuffer point of a window in screen pixels.
void screen_point(App& app, Window& w, double x, double y, double* sx, double* sy) {
    // The window's place on the screen plus the point divided by the pixel ratio: a window at x
    // 100 with ratio 2 puts its framebuffer x 300 at 250. Without a handle or a place hook the
    // window counts as standing at 0, 0.
    Win_Sys& sys = app.wins.sys;
    int wx = 0, wy = 0;
    if (w.handle && sys.pos) sys.pos(w.handle, &wx, &wy);
    const double ratio = window_pixel_ratio(app, w);
    *sx = wx + x / ratio;
    *sy = wy + y / ratio;
}

// `tab tear ...`: a carry held by the control port (or, with --unheld, left to the pointer).
Answer tab_tear_verb(App& app, Window& w, const Words& words, const Words& pos) {
    // A carry spans several requests: it lives in app.wins.tear, begun by `begin`, steered by `to`
    // and `over`, ended by `drop` or `cancel`. `begin` is refused while one is on, the other steps
    // while none is; `state` is answered in either case.
    const bool json = ctl::args_has(words, "--json");
    const std::string step = pos.empty() ? std::string() : pos[0];
    Tear_State& t = app.wins.tear;
    auto state = [&] { return done(tab_tear_state(app, json)); };
    if (step == "state") return state();
    if (step == "begin") {
        if (t.on) return failed("a tab is carried already (tab tear drop or cancel)");
        // pos[0] is the step itself, so the tab is the word after it. Without one, the window's
        // current tab is taken, with no regard to --split.
        Words rest(pos.begin() + 1, pos.end());
        Tab* tab = rest.empty() ? w.current_tab : tab_by_ref(app, w, rest[0]);
        if (!tab || !tab->window)
            return failed("no tab " + (rest.empty() ? std::string() : rest[0]) +
                          " (tab list shows them)");
        // The tab may stand in another window than the request's, so its own window is the one
        // measured and torn from.
        Window& from = *tab->window;
        const int64_t i = tab_index(from, tab);
        const uikit::Tab_Strip& s = from.ui.strip;
        // The strip's boxes come from its last layout, which may not have the tab yet, and a strip
        // that is not shown has no height. Either way there is no box to start the carry from.
        if (i < 0 || i >= (int64_t)s.tabs.size() || s.bounds.y1 <= s.bounds.y0)
            return failed("the tab strip is not shown in its window");
        const uikit::Box& b = s.tabs[(size_t)i];
        const float cx = (b.x0 + b.x1) / 2;
        double sx = 0, sy = 0;
        // The carry starts under the middle of the tab, 80 scaled pixels below the strip's lower
        // edge (120 at a scale of 1.5), so its first point is already clear of the strip.
        screen_point(app, from, cx, s.bounds.y1 + 80 * from.ui_scale, &sx, &sy);
        if (!tab_tear_begin(app, from, i, sx, sy, cx, !ctl::args_has(words, "--unheld")))
            return failed("not torn off");
        tab_tear_window_make(app);
        // `t` refers to the shared state, and making the window can end the carry, so it is tested
        // again before a success is answered.
        if (!t.on) return failed("no window could be made for it");
        return state();
    }
    // An unknown step is refused before the question whether a tab is carried, so a mistyped word
    // gets the usage line in both cases.
    if (step != "to" && step != "over" && step != "drop" && step != "cancel")
        return failed(tear_usage);
    if (!t.on) return failed("no tab is carried (tab tear begin)");
    if (step == "to") {
        double x = 0, y = 0;
        if (pos.size() < 3 || !whole_number(pos[1], &x) || !whole_number(pos[2], &y))
            return failed(tear_usage);
        // The stacking order is taken anew for each step, because windows can be raised or closed
        // between two requests, and tear_targets has to see the present order.
        t.stack = platform_front_to_back(app);
        tear_targets(app, x, y);
        return state();
    }
    if (step == "over") {
        if (pos.size() < 2) return failed(tear_usage);
        Window* target = window_by_word(app, pos[1]);
        if (!target)
            return failed("No window named " + pos[1] +
                          ". List the windows with kivoterm ctl window list.");
        const uikit::Tab_Strip& s = target->ui.strip;
        if (s.bounds.y1 <= s.bounds.y0 || s.tabs.empty())
            return failed("that window shows no tab strip");
        // Without --slot the tab goes behind the last one. The number of tabs and the number of
        // boxes in the strip can differ, so the slot is limited to the boxes below before one is
        // looked up by it.
        int64_t slot = (int64_t)target->tabs.size();
        if (auto v = ctl::arg_value(words, "--slot")) {
            int64_t n = 0;
            if (!base::parse_int(*v, &n) || n < 1) return failed("over WINDOW --slot N (from 1)");
            // N counts from 1 and anything too large means the end. With 3 boxes, `--slot 2` gives
            // slot 1, the left edge of the second box; `--slot 9` gives 3, which takes the right
            // edge of the last.
            slot = std::min(n - 1, (int64_t)s.tabs.size());
        }
        slot = std::min(slot, (int64_t)s.tabs.size());
        // Two pixels inside the edge of that place, in the middle of the strip.
        const float x =
            slot < (int64_t)s.tabs.size() ? s.tabs[(size_t)slot].x0 + 2 : s.tabs.back().x1 - 2;
        double sx = 0, sy = 0;
        // `over` is turned into a plain screen point and then handled just like `to`, so both find
        // their target by the same rule.
        screen_point(app, *target, x, (s.bounds.y0 + s.bounds.y1) / 2, &sx, &sy);
        t.stack = platform_front_to_back(app);
        tear_targets(app, sx, sy);
        return state();
    }
    // Kept before the carry ends, since that clears the state. The window may be gone after the
    // moves have run, so this pointer is only compared with the living windows and is not followed
    // until one matches.
    Window* carried = t.carried;
    tab_tear_end(app, step == "cancel");
    // Moves that are waiting are carried out here, so the windows searched below are those left
    // after the drop or the cancel.
    tab_moves_run(app);
    for (Window* x : app.wins.windows)
        if (x == carried && !x->close_now) return done(window_word(x));
    // The carried window was merged into another or closed, so the answer names the focused window
    // instead, else the first one, else nothing.
    Window* front = app.wins.focused ? app.wins.focused
                                     : (app.wins.windows.empty() ? nullptr : app.wins.windows[0]);
    return done(front ? window_word(front) : std::string());
}

} // namespace

// Routes on the second word. Most branches answer with the tab's word, so that a caller can go on
// using it. A missing or unknown sub-command falls through to the usage line at the end.
Answer ctl_tab(App& app, Window& w, const ctl::Ctl_Request& r) {
    const Words& words = r.words;
    std::string_view sub = words.size() >= 2 ? std::string_view(words[1]) : std::string_view();
    if (sub == "new") return tab_new(app, w, r);
    if (sub == "list")
        return ctl::args_has(words, "--json") ? tab_list_json(app, w) : tab_list(app, w);
    if (sub == "next" || sub == "prev") {
        tab_index_step(app, w, sub == "next" ? 1 : -1);
        return done(w.current_tab ? tab_word(w.current_tab) : std::string());
    }
    Words pos = positional(words);
    if (sub == "select" || sub == "go") {
        // A TAB is required here, though operand would fall back to the default tab. That also
        // makes sure that `refused` is filled whenever `t` is null.
        if (pos.empty()) return failed("tab select TAB");
        Answer refused;
        Tab* t = operand(app, w, words, pos, &refused);
        if (!t) return refused;
        tab_select(app, t);
        return done(tab_word(t));
    }
    if (sub == "rename") {
        if (pos.empty())
            return failed("tab rename TAB TITLE (an empty title goes back to the automatic one)");
        Tab* t = tab_by_ref(app, w, pos[0]);
        // The first word is tried as a tab; if it names none, it belongs to the title and the
        // default tab is renamed. `tab rename t3 build log` names t3 "build log", and `tab rename
        // build log` gives the default tab that title unless "build" names a tab.
        std::string title = t ? joined(pos, 1) : joined(pos, 0);
        if (!t) t = default_tab(app, w, words);
        if (!t) return failed("no tab to rename");
        tab_set_name(app, t, title);
        // Callers without a name of their own come as "(split)" or "(open)".
        const bool named = !r.caller.empty() && r.caller[0] != '(';
        if (Pane* p = tab_pane(w, t))
            flash(app, *p, (named ? r.caller : std::string("A program")) + " renamed this tab");
        return done(tab_word(t));
    }
    if (sub == "colour" || sub == "color") {
        if (pos.empty()) return failed(std::string("tab colour TAB NAME") + colour_list);
        // One word is a colour for the default tab, two are TAB and NAME. The colour is checked
        // before a missing default tab, so a wrong name is reported first.
        Tab* t = default_tab(app, w, words);
        std::string word = pos[0];
        if (pos.size() >= 2) {
            t = tab_by_ref(app, w, pos[0]);
            if (!t) return failed("no tab " + pos[0] + " (tab list shows them)");
            word = pos[1];
        }
        int tag = tag_by_word(word);
        if (tag < 0) return failed("no colour " + ctl::quoted(word) + colour_list);
        if (!t) return failed("no tab to colour");
        t->tag = (Tag)tag;
        w.state_dirty = w.dirty = true;
        return done(std::string(tag_shown[tag]));
    }
    if (sub == "close" || sub == "move" || sub == "pin" || sub == "duplicate") {
        Answer refused;
        // `move left` and `move right` move the default tab unless a tab bears that name.
        Words given = pos;
        if (sub == "move" && !given.empty() && (given[0] == "left" || given[0] == "right") &&
            !tab_by_ref(app, w, given[0]))
            given.erase(given.begin());
        // After the removal of "left" or "right", `given` may be empty, which makes operand take
        // the default tab. The direction itself is not lost, as tab_move reads it from `words`.
        Tab* t = operand(app, w, words, given, &refused);
        if (!t) return refused.text.empty() ? failed("no tab") : refused;
        if (sub == "move") return tab_move(app, w, words, t);
        if (sub == "pin") {
            tab_set_pinned(app, t, !ctl::args_has(words, "--off"));
            // Answers what the tab is now and not what was asked, so a change that did not take
            // shows in the answer.
            return done(t->pinned ? "pinned" : "unpinned");
        }
        if (sub == "duplicate") {
            Tab* made = tab_duplicate(app, t);
            return made ? done(tab_word(made)) : failed("the tab could not be duplicated");
        }
        // With programs running and no --force the person is asked, and the answer goes out at
        // once without waiting for the decision. A tab that is not busy closes without a question.
        if (!ctl::args_has(words, "--force") && tab_busy(app, t)) {
            tab_close(app, t, false);
            return done("asked the person (this tab has programs running; --force closes it)");
        }
        tab_close(app, t, true);
        // A fixed word on purpose: the tab may no longer exist after a forced close, so nothing
        // may be read from it here.
        return done("closed");
    }
    if (sub == "title") return done(w.title.empty() ? title_for(app, w) : w.title);
    if (sub == "arrange") {
        if (ctl::args_has(words, "--undo"))
            return arrange_tabs_undo(app) ? done("put back") : failed("nothing to put back");
        if (!arrange_tabs_as_splits(app, w))
            return failed("This window has only one tab, so there is nothing to arrange.");
        // Counted after the arrangement, when the splits of all joined tabs stand in the current
        // one.
        return done(base::str_printf("%zu splits in %s", panes_of(app, w.current_tab).size(),
                                     tab_word(w.current_tab).c_str()));
    }
    if (sub == "tear") return tab_tear_verb(app, w, words, pos);
    return failed(tab_usage);
}

// ---- windows ----

namespace {

constexpr char window_usage[] = "window list [--json] | new [--dir D] [--title T] [-e PROGRAM "
                                "ARGS...] [--json] | close WINDOW [--force] | focus WINDOW | size "
                                "WxH | outline [--json]";

// Reads words[2] without a test, so the caller has to make sure there are three words, as
// ctl_window does.
Window* window_named(App& app, const Words& words, Answer* refused) {
    Window* t = window_by_word(app, words[2]);
    if (!t)
        *refused = failed("No window named " + words[2] +
                          ". List the windows with kivoterm ctl window list.");
    return t;
}

// How the window's outline is drawn: its setting, widths, colour and contrast.
std::string window_outline(App& app, const Window& w, bool json) {
    const Setting_Vars& v = app.settings.vars;
    static constexpr const char* outlines[] = {"off", "subtle", "clear"};
    // The setting serves as an index, and values above 2 are held at "clear" so that the table is
    // not overrun.
    const char* outline = outlines[std::min<int>(v.window_outline, 2)];
    bool system_border = v.window_frame == Window_Frame::System;
    bool frameless = v.window_frame == Window_Frame::None;
    bool whole = v.window_outline != 0 && (frameless || system_border);
    double side = 0, top = 0;
    if (v.window_outline != 0) {
        // A width of 1 or less is one pixel and is not scaled; a wider one is scaled and rounded,
        // and never falls below 1. Width 2 at a scale of 1.5 gives 3.
        double base = v.border_width <= 1
                          ? 1
                          : std::max(1.0, std::round((double)v.border_width * w.content_scale));
        // The system's border stands for one pixel of the sides, so 3 becomes 2 and 1 becomes 0,
        // and with it no line is counted at the top.
        side = system_border ? std::max(0.0, base - 1) : base;
        top = system_border ? 0 : base;
    }
    const Theme& t = theme_ui_colours_kept(v.theme);
    Colour c = outline_colour(t, v.window_outline == 2);
    // Turns a share from 0 to 1 into a byte, rounded: 0.5 gives 127.5 + 0.5 = 128, written as 80.
    // The clamp keeps each part at two digits.
    auto hex = [](float x) { return (int)(std::clamp(x, 0.0f, 1.0f) * 255 + 0.5f); };
    std::string colour = base::str_printf("#%02x%02x%02x", hex(c.r), hex(c.g), hex(c.b));
    double contrast = contrast_ratio(c, t.background);
    auto flag = [](bool b) { return b ? "true" : "false"; };
    if (json)
        return base::str_printf(
            "{\"outline\":\"%s\",\"title_bar\":%s,\"title_bar_possible\":%s,\"whole_window\":%s,"
            "\"system_border\":%s,\"side_px\":%.0f,\"top_line_px\":%.0f,\"title_bar_inset_px\":0,"
            "\"colour\":\"%s\",\"system_border_colour\":\"none\",\"contrast_vs_bg\":%.2f}",
            outline, flag(v.window_outline_title_bar), flag(frameless), flag(whole),
            flag(system_border), side, top, colour.c_str(), contrast);
    return base::str_printf("outline=%s title_bar=%s possible=%s whole_window=%s system_border=%s "
                            "side_px=%.0f top_line_px=%.0f inset_px=0 colour=%s "
                            "system_border_colour=none contrast=%.2f",
                            outline, flag(v.window_outline_title_bar), flag(frameless), flag(whole),
                            flag(system_border), side, top, colour.c_str(), contrast);
}

// Where a window stands on the desktop: the window system's place and size, made the frame's
// by the window manager's entry for it (found by its X11 window, else by a place within two
// pixels once the title bar is counted in).
struct Window_Place {
    // `screen` stays 0 when the window manager has no matching entry; the place and size are then
    // those the window system gave.
    int64_t x = 0, y = 0, w = 0, h = 0, screen = 0;
    bool maximized = false;
};

// Each hook of the window system may be missing, and a window may have no handle; the values
// concerned then stay 0 or false.
Window_Place window_place(App& app, const Window& x, const Found_Set& found) {
    const Win_Sys& sys = app.wins.sys;
    Window_Place g;
    int px = 0, py = 0, wd = 0, ht = 0;
    if (x.handle && sys.pos) sys.pos(x.handle, &px, &py);
    if (x.handle && sys.size) sys.size(x.handle, &wd, &ht);
    g.x = px, g.y = py, g.w = wd, g.h = ht;
    g.maximized = x.handle && sys.maximized && sys.maximized(x.handle);
    const unsigned long id = x.handle && sys.x11_id ? sys.x11_id(x.handle) : 0;
    int left = 0, top = 0, right = 0, bottom = 0;
    // The frame's edges are only asked for when there is no X11 id, because they serve only the
    // comparison by place below. Of the four, just the top is used.
    if (!id && x.handle && sys.frame_extents)
        sys.frame_extents(x.handle, &left, &top, &right, &bottom);
    auto near = [](int64_t a, int64_t b) { return std::llabs(a - b) <= 2; };
    // Takes the first entry that matches. Without an id, a window at y 130, 600 high, under a
    // title bar of 30 is sought at y 100 with a height of 630, each within two pixels.
    for (const Found_Window& f : found.windows) {
        const bool match = id ? f.xid == id
                              : near(f.outer.x, g.x) && near(f.outer.y, g.y - top) &&
                                    near(f.outer.w, g.w) && near(f.outer.h, g.h + top);
        if (!match) continue;
        g.x = f.outer.x, g.y = f.outer.y, g.w = f.outer.w, g.h = f.outer.h;
        g.maximized = f.maximized;
        g.screen = f.screen;
        break;
    }
    return g;
}

// `window list --json`: one object a window, with its tabs, splits and place.
std::string window_list_json(App& app) {
    Wins& ws = app.wins;
    // The desktop is searched once for the whole list and the result is shared by all windows, so
    // their places come from one and the same moment.
    const Found_Set found = arrange_find(held_get(app.arrange), false, {});
    auto flag = [](bool b) { return b ? "true" : "false"; };
    std::string out = "[";
    for (size_t i = 0; i < ws.windows.size(); ++i) {
        Window* x = ws.windows[i];
        if (i) out += ',';
        const std::string title = window_name(app, *x);
        out += base::str_printf("{\"id\":\"%s\",\"index\":%zu,\"title\":", window_word(x).c_str(),
                                i + 1);
        out += base::json_quote(title);
        out += base::str_printf(",\"focused\":%s,\"active_tab\":\"%s\",\"tabs\":[",
                                flag(x == ws.focused),
                                x->current_tab ? tab_word(x->current_tab).c_str() : "");
        for (size_t j = 0; j < x->tabs.size(); ++j)
            out += (j ? ",\"" : "\"") + tab_word(x->tabs[j]) + "\"";
        out += "],\"splits\":[";
        bool first = true;
        // All splits of the program are walked and those of other windows passed over. The comma
        // therefore hangs on `first` and not on an index, which would put one in front when the
        // first split belongs elsewhere.
        for (Pane* p : ws.panes) {
            if (!p->tab || p->tab->window != x) continue;
            out += (first ? "" : ",") + std::to_string(p->id);
            first = false;
        }
        const Window_Place g = window_place(app, *x, found);
        out += base::str_printf("],\"x\":%lld,\"y\":%lld,\"w\":%lld,\"h\":%lld,\"maximized\":%s,"
                                "\"screen\":%lld,\"shown\":%s,\"frames\":%lld,\"scale\":%.2f}",
                                (long long)g.x, (long long)g.y, (long long)g.w, (long long)g.h,
                                flag(g.maximized), (long long)g.screen, flag(x->shown),
                                (long long)x->frames, (double)x->content_scale);
    }
    return out + "]";
}

} // namespace

// Lists, opens, closes, focuses, sizes and describes windows. A sub-command with too few words
// fails its condition and falls through to the usage line, as does a size out of range.
Answer ctl_window(App& app, Window& w, const Words& words) {
    std::string_view sub = words.size() >= 2 ? std::string_view(words[1]) : std::string_view();
    Wins& ws = app.wins;
    if (sub == "list" && ctl::args_has(words, "--json")) return done(window_list_json(app));
    if (sub == "list") {
        std::string out;
        for (size_t i = 0; i < ws.windows.size(); ++i) {
            Window* x = ws.windows[i];
            int wd = 0, ht = 0;
            if (x->handle && ws.sys.size) ws.sys.size(x->handle, &wd, &ht);
            const std::string title = window_name(app, *x);
            out += base::str_printf("%s%s\t%zu\t%s\t%zu tabs\t%dx%d\t%s\n", window_word(x).c_str(),
                                    x == ws.focused ? "*" : "", i + 1, title.c_str(),
                                    x->tabs.size(), wd, ht, x->shown ? "shown" : "hidden");
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return done(out);
    }
    if (sub == "new") {
        // Cut at -e as in tab_new, so the program's own options are left alone.
        size_t e = std::find(words.begin(), words.end(), "-e") - words.begin();
        Words opts(words.begin(), words.begin() + (ptrdiff_t)e);
        Win_New a;
        a.folder = ctl::arg_value(opts, "--dir").value_or("");
        a.title = ctl::arg_value(opts, "--title").value_or("");
        if (e < words.size()) a.command = run_line(words, e + 1);
        a.from = &w;
        Window* made = nullptr;
        std::string why = win_new(app, a, &made);
        // `made` alone tells success; `why` may be empty, which is why there is a text to fall
        // back on.
        if (!made) return failed(why.empty() ? "Could not open a new window." : why);
        if (ctl::args_has(opts, "--json"))
            return done("{\"window\":\"" + window_word(made) + "\",\"tab\":\"" +
                        (made->current_tab ? tab_word(made->current_tab) : std::string()) + "\"}");
        return done(window_word(made));
    }
    if ((sub == "close" || sub == "focus") && words.size() >= 3) {
        Answer refused;
        Window* t = window_named(app, words, &refused);
        if (!t) return refused;
        if (sub == "focus") {
            win_focus(app, t);
            return done("focused");
        }
        session_hold(app, *t, ctl::args_has(words, "--force"));
        // "asked" can only be told when the window to close is the request's own and now shows the
        // question; in the other cases the answer is "closing".
        return done(t == &w && t->ui.confirm_open && t->ui.confirm_window ? "asked" : "closing");
    }
    if (sub == "size" && words.size() >= 3) {
        const std::string& s = words[2];
        size_t x = s.find('x');
        // WIDTHxHEIGHT; a missing or unreadable side reads as 0, which no size takes.
        int64_t wd = 0, ht = 0;
        // "800x600" gives 800 and 600; "x600" leaves the width at 0, fails the lower limit and
        // ends in the usage line.
        if (x != std::string::npos && x != 0) wd = ctl::whole_number(s.substr(0, x)).value_or(0);
        if (x != std::string::npos) ht = ctl::whole_number(s.substr(x + 1)).value_or(0);
        // The size goes to the focused window, and to the request's window only when none has the
        // focus.
        Window* f = ws.focused ? ws.focused : &w;
        // The limits are tested while the numbers are still 64 bits wide, so the casts to int
        // below cannot cut anything off.
        if (wd >= 200 && ht >= 120 && wd <= 65535 && ht <= 65535) {
            if (f->handle && ws.sys.set_size) ws.sys.set_size(f->handle, (int)wd, (int)ht);
            return done("ok");
        }
    }
    if (sub == "outline") return done(window_outline(app, w, ctl::args_has(words, "--json")));
    return failed(window_usage);
}

// ---- splits ----

Answer ctl_run(App& app, Window& w, const Words& words) {
    // Options are taken wherever they stand among the words, and the rest is the command. A
    // command that needs a --in or --split of its own must therefore come as one single word,
    // which is not searched.
    arrange::Split dir = arrange::Split::Right;
    Words command;
    Window* target = &w;
    for (size_t i = 1; i < words.size(); ++i) {
        // A "--in" or "--split" with no word after it is passed over.
        if ((words[i] == "--in" || words[i] == "--split") && i + 1 == words.size()) continue;
        if (words[i] == "--in" || words[i] == "--split") {
            const std::string& v = words[++i];
            // `i` has moved on to the value, so the option is the word before it. Any value of
            // --split but "down" leaves the direction at right.
            if (words[i - 1] == "--split") {
                if (v == "down") dir = arrange::Split::Down;
            } else if (Pane* p = split_by_word(app, v); p && window_of(p)) {
                target = window_of(p);
                // The split is focused first because split_focused divides the focused split of
                // the target window.
                split_focus(app, p);
            }
            continue;
        }
        command.push_back(words[i]);
    }
    if (command.empty()) return failed("run [--split right|down] [--in SPLIT] COMMAND ...");
    std::string line;
    // A single word is taken as a whole shell line and passed on as it is, with its pipes and
    // quotes. Several words are separate arguments and are quoted below, so that the shell gets
    // them back unchanged.
    if (command.size() == 1) {
        line = command[0];
    } else {
        for (size_t i = 0; i < command.size(); ++i) {
            const std::string& c = command[i];
            // Only words made of letters, digits and these signs go unquoted. An empty argument is
            // not plain, so it becomes '' and is not lost.
            bool plain = !c.empty() && std::all_of(c.begin(), c.end(), [](char ch) {
                return std::isalnum((unsigned char)ch) || std::strchr("+,-./:=_~@", ch);
            });
            if (i) line += ' ';
            if (plain) {
                line += c;
                continue;
            }
            line += '\'';
            // A single quote cannot stand inside single quotes, so the quoting is closed, an
            // escaped quote added and the quoting opened again: it's becomes 'it'\''s'.
            for (char ch : c) line += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
            line += '\'';
        }
    }
    // The focus moves to a split that was made, so a focus that is unchanged or gone afterwards
    // means that none was.
    Pane* before = target->focused;
    // The command reaches the new split through this shared field and not as an argument. It is
    // cleared right after, or a later split would start with it too.
    app.wins.pending_command = line;
    split_focused(app, *target, dir);
    app.wins.pending_command.clear();
    if (!target->focused || target->focused == before)
        return failed("the split could not be divided");
    return done(std::to_string(target->focused->id));
}

// Sets the split's share of its parent node, the space it divides with its neighbour, and not of
// the whole window.
Answer ctl_resize(App& app, Pane* p, const Words& words) {
    if (words.size() < 3) return failed("resize SPLIT PERCENT (10-90, or +N / -N)");
    Window* w = window_of(p);
    arrange::Layout_Node* leaf = nullptr;
    // The current tab's layout hangs on the window and the others' on their tab, so the wrong root
    // would not find the split.
    if (w) leaf = arrange::find_leaf(p->tab == w->current_tab ? w->root : p->tab->root, p);
    if (!leaf || !leaf->parent)
        return failed("this is the only split, so there is nothing to share");
    arrange::Layout_Node* parent = leaf->parent;
    bool first = parent->first == leaf;
    // The ratio belongs to the parent's first child, so the second child's share is the rest. It
    // is turned back the same way when it is stored.
    double share = first ? parent->ratio : 1 - parent->ratio;
    std::string word = words[2];
    if (!word.empty() && word.back() == '%') word.pop_back();
    std::optional<double> v = ctl::decimal_number(word);
    if (!v) return failed("not a share: " + ctl::quoted(words[2]));
    // A sign makes the number a change of the present share. For a second child at ratio 0.7 the
    // share is 0.3; "+10" makes it 0.4, and a ratio of 0.6 is stored. Without a sign, "40" gives
    // the same.
    double next = *v / 100 + (word[0] == '+' || word[0] == '-' ? share : 0);
    next = std::clamp(next, 0.1, 0.9);
    parent->ratio = (float)(first ? next : 1 - next);
    // The layout is applied and refreshed before the window is marked for saving and drawing, so
    // both see the new sizes.
    layout_apply(app, *w);
    layout_refresh(app, *w);
    w->state_dirty = w->dirty = true;
    return done(base::str_printf("split %lld now has %.0f%%", (long long)p->id, next * 100));
}

Answer ctl_keep(App& app, Pane* p, const Words& words) {
    // Any third word but "off" asks for keeping, and so does none at all.
    bool wish = words.size() < 3 || words[2] != "off";
    if (words.size() < 3 && p->keep_running) return done("kept");
    // There is only a toggle, so it is called just when the state differs. If it still differs
    // afterwards the change did not work, and the reason is answered.
    if (p->keep_running != wish) keep_running_toggle(app, p);
    if (p->keep_running != wish) return failed(host_missed_keep_text(app));
    return done(p->keep_running ? "kept" : "not kept");
}

// ---- agents ----

// ---- settings ----

Answer ctl_options(App& app, const Words& words) {
    Settings_Ctx& s = app.settings;
    settings_bridge_init(s);
    // Brings the registry up to date before it is read, for both the JSON and the plain form.
    values_refresh(s);
    if (ctl::args_has(words, "--json")) return done(settings::list_json(s.registry, "", false, ""));
    std::string out;
    // Held from here to the return, so that the entries do not change while the list is made. The
    // JSON form has returned before the lock is taken.
    settings::Registry_Lock held(s.registry);
    for (const settings::Setting& e : s.registry.entries) {
        // A blink time that follows the desktop shows as the desktop's time.
        std::string value = e.key == "blink_ms" && e.value == "system"
                                ? std::to_string(system_blink_ms(s))
                                : e.value;
        out +=
            base::str_printf("%s\t%s\t%s\tdefault %s\tvalue %s\t%s\n", std::string(e.key).c_str(),
                             std::string(e.page).c_str(), std::string(e.title).c_str(),
                             e.default_.c_str(), value.c_str(), std::string(e.description).c_str());
    }
    return done(out);
}

// Here words[0] is already the verb of the config command and args[1] the key. The caller's name
// goes along with a change as its origin.
Answer ctl_config(App& app, std::string_view caller, const Words& words) {
    Settings_Ctx& s = app.settings;
    if (words.empty())
        return failed("config list | get KEY | describe KEY | set KEY VALUE | reset KEY");
    const std::string& verb = words[0];
    Words args = words;
    // The two older names still read as border_width, but may not be written. The words are copied
    // to `args` so that the key can be replaced before it is looked up.
    if (args.size() >= 2 &&
        (args[1] == "window_outline_width" || args[1] == "split_outline_width")) {
        if (verb == "set" || verb == "reset")
            return failed(args[1] + " is read-only now: it is an alias for border_width. Set "
                                    "border_width instead.");
        args[1] = "border_width";
    }
    settings_bridge_init(s);
    auto no_setting = [](const std::string& key) {
        return failed("no setting " + ctl::quoted(key));
    };
    if (verb == "list") {
        values_refresh(s);
        std::string out, err;
        settings::Config_Output o{&out, &err};
        int code = settings::run_config(s.registry, args, &o);
        // On failure the error text is answered, or the normal output when there is none, so that
        // a failed list still says something.
        std::string& text = code == 0 ? out : (err.empty() ? out : err);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return {text, code == 0};
    }
    if (verb == "get" || verb == "describe") {
        if (args.size() != 2) return failed("config " + verb + " KEY");
        const Setting_Desc* d = setting_find(args[1]);
        if (!d) return no_setting(args[1]);
        return done(verb == "get" ? setting_get(s, *d) : setting_describe(s, *d));
    }
    if (verb == "set" || verb == "reset") {
        bool set = verb == "set";
        // The count must be exact, so a value with blanks has to arrive as one word; otherwise the
        // usage line is answered.
        if (args.size() != (set ? 3u : 2u))
            return failed(set ? "config set KEY VALUE" : "config reset KEY");
        const Setting_Desc* d = setting_find(args[1]);
        if (!d) return no_setting(args[1]);
        // A reset is a set to the default's text. It takes the same way through setting_change,
        // and so the same checks and, where needed, the same question to the person.
        std::string value = set ? args[2] : setting_default_text(s, *d);
        Change_Outcome out = setting_change(s, args[1], value, Change_By::Control_Port,
                                            "key " + std::string(caller));
        if (!out.ok && !set) return failed("could not reset it");
        if (!out.ok)
            return failed(args[1] + " does not take " + ctl::quoted(value) + " (" +
                          setting_describe(s, *d) + ")");
        // The person has yet to decide, so the value is not answered here: reading it back would
        // show the old one as if it were the result.
        if (out.asked) return done("asked the person in KivoTerm's window");
        // Reads the setting back, so the answer shows the value in the form it is kept in, which
        // may differ from the text given.
        return done(args[1] + "=" + setting_get(s, *d));
    }
    return failed("no config command " + ctl::quoted(verb));
}

// ---- input ----

std::optional<Named_Key> key_of_name(std::string_view word) {
    // Lowered as a whole, so "Ctrl+X" and "ctrl+x" are the same key. `rest` below is a view into
    // this string, which must outlive it.
    std::string w;
    for (char c : word) w += (char)std::tolower((unsigned char)c);
    Named_Key k;
    std::string_view rest = w;
    // Goes round until a pass removes nothing, so the modifiers may come in any order.
    // "ctrl+alt+x" sets 4 and 2 and leaves "x". These bits are the terminal's and differ from
    // those in ctl_chord.
    for (bool more = true; more;) {
        more = false;
        for (auto [prefix, bit] :
             {std::pair<std::string_view, uint8_t>{"ctrl+", 4}, {"alt+", 2}, {"shift+", 1}}) {
            if (rest.starts_with(prefix)) {
                k.mods |= bit;
                rest.remove_prefix(prefix.size());
                more = true;
            }
        }
    }
    using term::Key;
    static const struct {
        std::string_view name;
        Key key;
    } names[] = {{"enter", Key::Enter},    {"return", Key::Enter},
                 {"tab", Key::Tab},        {"backspace", Key::Backspace},
                 {"esc", Key::Escape},     {"escape", Key::Escape},
                 {"up", Key::Up},          {"down", Key::Down},
                 {"left", Key::Left},      {"right", Key::Right},
                 {"home", Key::Home},      {"end", Key::End},
                 {"pgup", Key::Page_Up},   {"pageup", Key::Page_Up},
                 {"pgdn", Key::Page_Down}, {"pagedown", Key::Page_Down},
                 {"insert", Key::Insert},  {"delete", Key::Delete},
                 {"del", Key::Delete}};
    for (const auto& n : names)
        if (rest == n.name) {
            k.event.key = n.key;
            return k;
        }
    if (rest == "space") {
        k.event = {Key::Char, ' '};
        return k;
    }
    // Needs a second character, so a plain "f" is left for the single characters below. The
    // function keys must follow one another in term::Key: "f5" is F1 + 4.
    if (rest.size() >= 2 && rest[0] == 'f') {
        auto n = ctl::whole_number(rest.substr(1));
        if (n && *n >= 1 && *n <= 20) {
            k.event.key = (Key)((int)Key::F1 + *n - 1);
            return k;
        }
    }
    // Any other one character, also one of several bytes ("é", "€").
    if (!rest.empty()) {
        base::Utf8_Decoded d = base::utf8_decode(rest, 0);
        // The decoded character must use up the whole rest, so "é" with its two bytes is taken and
        // "ab" is not. A bare "ctrl+" leaves nothing and is refused.
        if (d.valid && d.len == rest.size()) {
            k.event = {Key::Char, (int32_t)d.cp};
            return k;
        }
    }
    return std::nullopt;
}

// Presses a key on the window as the window system would report it, so that the window's shortcuts
// see it; ctl_keys writes to a split's session instead.
Answer ctl_chord(App& app, Window& w, const Words& words) {
    if (words.size() < 2)
        return failed("chord ctrl+shift+l | alt+shift+x | alt+cmd+g ... (letters and digits)");
    // The window system's key codes and modifier bits (shift 1, ctrl 2, alt 4, super 8).
    static const struct {
        std::string_view name;
        int key;
    } named[] = {{"left", 263},  {"right", 262},     {"up", 265},     {"down", 264},
                 {"home", 268},  {"end", 269},       {"pageup", 266}, {"pagedown", 267},
                 {"enter", 257}, {"backspace", 259}, {"tab", 258},    {"escape", 256},
                 {"esc", 256},   {"f10", 299},       {"f2", 291},     {"f6", 295},
                 {"f7", 296},    {"f8", 297},        {"f9", 298},     {"delete", 261},
                 {"space", 32},  {"menu", 348}};
    std::string keys;
    for (char c : words[1]) keys += (char)std::tolower((unsigned char)c);
    int key = 0, mods = 0;
    size_t at = 0;
    // Cuts the text at each plus: modifiers gather in `mods`, and any other part becomes the key.
    // "ctrl+shift+l" gives mods 3 and key 76.
    for (;;) {
        size_t plus = keys.find('+', at);
        std::string part =
            keys.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
        if (part == "ctrl") mods |= 2;
        else if (part == "alt") mods |= 4;
        else if (part == "shift") mods |= 1;
        else if (part == "cmd" || part == "super") mods |= 8;
        else {
            int found = 0;
            for (const auto& n : named)
                if (part == n.name) found = n.key;
            // The window system numbers letters by their capitals, hence the upper case, though
            // the text was lowered for the comparison with the names.
            if (!found && part.size() == 1) found = std::toupper((unsigned char)part[0]);
            if (!found)
                return failed("chord: a letter, digit, symbol or name (left, pageup, enter ...) "
                              "after the modifiers");
            key = found;
        }
        if (plus == std::string::npos) break;
        at = plus + 1;
    }
    if (words.size() == 3 && (words[2] == "--hold" || words[2] == "--let-go")) {
        if (key) return failed("chord MODIFIER --hold | --let-go: only a modifier");
        static const struct { int bit, key; } own[] = {{1, 340}, {2, 341}, {4, 342}, {8, 343}};
        // `mods` must equal one bit exactly, so two modifiers together match no row and are
        // refused.
        for (const auto& m : own)
            if (mods == m.bit) {
                bool hold = words[2] == "--hold";
                // A press carries the modifier's own bit and a release carries 0. Nothing lets the
                // key go by itself, so a --hold has to be followed by its --let-go.
                key_dispatch(app, w, m.key, 0, hold ? glfw_press : glfw_release, hold ? mods : 0);
                return done("ok");
            }
        return failed("chord MODIFIER --hold | --let-go: one modifier");
    }
    // The panels that open in windows of their own take the key in their window.
    Window* panel = nullptr;
    if (words.size() == 4 && words[2] == "--panel") {
        constexpr struct {
            std::string_view name;
            Panel_Kind kind;
        } panels[] = {{"prefs", Panel_Kind::Prefs},
                      {"question", Panel_Kind::Question},
                      {"chat", Panel_Kind::Chat},
                      {"people", Panel_Kind::People}};
        for (const auto& n : panels)
            if (words[3] == n.name && app.hooks.panel_window)
                panel = app.hooks.panel_window(app, n.kind);
        // All hooks are tested before the first is used, as the key and then perhaps a character
        // are sent to the panel below.
        if (!panel || !app.hooks.window_key || !app.hooks.window_char)
            return failed("panel " + ctl::quoted(words[3]) + " is not open");
    }
    if (panel) app.hooks.window_key(app, *panel, key, glfw_press, mods);
    else key_dispatch(app, w, key, 0, glfw_press, mods);
    // A key press is followed by its character, as from a real keyboard, but not with ctrl or alt.
    // The range leaves out the named keys, whose codes start at 256; "space" is 32 and passes.
    if (!(mods & (2 | 4)) && key >= 32 && key <= 126) {
        // Taken from the last character typed, as the key code of a letter is always a capital:
        // "shift+l" sends key 76 and then 'L', and "l" sends 76 and 'l'.
        char last = words[1].back();
        uint32_t ch = key == 32    ? ' '
                      : (mods & 1) ? (uint32_t)std::toupper((unsigned char)last)
                                   : (uint32_t)std::tolower((unsigned char)last);
        if (panel) app.hooks.window_char(app, *panel, ch);
        else char_dispatch(app, w, ch);
    }
    // No release follows the press, so the modifiers are cleared here and do not act on the next
    // key or click.
    w.mods = 0;
    return done("pressed");
}

Answer ctl_keys(Pane* p, const Words& words) {
    term::Session* s = p->session.load();
    if (!s) return failed("the split's shell is not running");
    // The keys follow the command and the split. Each is sent as soon as it is read, so those
    // before an unknown name have already gone out when it is refused.
    for (size_t i = 2; i < words.size(); ++i) {
        std::optional<Named_Key> k = key_of_name(words[i]);
        if (!k)
            return failed("no key " + ctl::quoted(words[i]) +
                          " (enter, tab, esc, backspace, up, down, left, right, home, end, pgup, "
                          "pgdn, f1-f12, ctrl+x, alt+x)");
        term::Key_Mods mods;
        mods.bits = k->mods;
        // When the session makes nothing of a character key, the character is typed as text. Other
        // keys have no text to fall back on.
        if (!term::session_key(*s, k->event, mods) && k->event.key == term::Key::Char) {
            std::string text;
            base::utf8_append(text, (uint32_t)k->event.ch);
            term::session_text(*s, text);
        }
    }
    // The test keeps the unsigned subtraction from wrapping round when there are fewer than two
    // words.
    return done(base::str_printf("%zu keys", words.size() > 2 ? words.size() - 2 : 0));
}

Answer ctl_feed(Pane* p, const ctl::Ctl_Request& r) {
    term::Session* s = p->session.load();
    if (!s) return failed("the split's shell is not running");
    std::string prompt = ctl::arg_value(r.words, "--prompt").value_or("");
    std::string text, mode = "inline";
    // Up to 16384 bytes are pasted directly. Beyond that the text goes to a file and only a line
    // naming it is pasted; the file is left there, as the program reads it later.
    if (r.payload.size() > feed_inline_max) {
        std::string dir = env_set("TMPDIR") ? env_text("TMPDIR") : "/tmp";
        std::string path =
            base::str_printf("%s/kivoterm-feed-%lld.txt", dir.c_str(), (long long)monotonic_ns());
        // A new private file: never one that is already there (or a link put in its place).
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        bool ok = fd >= 0 && base::write_all(fd, r.payload).has_value();
        // The file is closed even after a failed write, since close stands first in the condition.
        // A failing close counts as a failed write, because data may be lost by then.
        if (fd >= 0) ok = ::close(fd) == 0 && ok;
        if (!ok) return failed("could not write the temporary file");
        text = (prompt.empty() ? std::string("Please read") : prompt) +
               " (the text is in the file " + path + ")";
        mode = path;
    } else {
        // A blank line parts the prompt from the text; without a prompt the text goes in as it
        // came.
        text = prompt.empty() ? r.payload : prompt + "\n\n" + r.payload;
    }
    term::session_paste(*s, text);
    // Return is sent as typed text after the paste. As part of it, a program that knows pasted
    // text would take it as a line break and not as the order to go.
    if (ctl::args_has(r.words, "--enter")) term::session_text(*s, "\r");
    return done(base::str_printf("fed %zu bytes (%s)", r.payload.size(), mode.c_str()));
}

Answer ctl_select(App& app, Pane* p, const Words& words) {
    term::Session* s = p->session.load();
    if (!s) return failed("the split is not running");
    constexpr char usage[] =
        "select SPLIT all | clear | ROW COL ROW COL [--block] (from 1; the end cell included)";
    if (words.size() < 3) return failed(usage);
    // "all" and "clear" need no cells and are done before the count of words is checked for the
    // four numbers.
    term::Select_Op op;
    if (words[2] == "all" || words[2] == "clear") {
        op.kind = words[2] == "all" ? term::Select_Op::All : term::Select_Op::Clear;
        term::session_select(*s, op);
        if (Window* w = window_of(p)) w->dirty = true;
        return done(words[2] == "all" ? "selected all" : "cleared");
    }
    if (words.size() < 6) return failed(usage);
    int64_t at[4];
    for (int i = 0; i < 4; ++i) {
        auto n = ctl::whole_number(words[2 + i]);
        if (!n || *n < 1) return failed("select: rows and columns are numbers from 1");
        at[i] = *n;
    }
    int64_t top = view_top_line(*s);
    term::Select_Op start{term::Select_Op::Start, top + at[0] - 1, at[1] - 1,
                          ctl::args_has(words, "--block") ? term::Select_Mode::Block
                                                          : term::Select_Mode::Cell};
    term::Select_Op extend{term::Select_Op::Extend, top + at[2] - 1, at[3] - 1,
                           term::Select_Mode::Cell};
    // The start must come first, since the extension moves the end of the selection that it
    // opened. The block or cell mode is settled by the start.
    term::session_select(*s, start);
    term::session_select(*s, extend);
    if (Window* w = window_of(p)) w->dirty = true;
    return done("selected");
}

Answer ctl_selection(Pane* p) {
    term::Session* s = p->session.load();
    if (!s) return failed("the split is not running");
    return done(term::remote_selection_text(*s));
}

Answer ctl_clipboard(App& app, const Words& words) {
    // Stands before both branches, so outside a test run the person's clipboard is neither read
    // nor changed through the port.
    if (!test_run()) return failed("the clipboard is only shared in a test run");
    // The program's own clipboard, private to it in a test run.
    if (words.size() >= 2 && words[1] == "set") {
        // The words are joined with single blanks before the escapes are resolved, so line feeds
        // or several blanks in a row have to come escaped or within one word.
        clip_set(app, ctl::unescape(joined(words, 2)));
        return done("set");
    }
    return done(clip_get(app));
}

// `find-bar SPLIT [TEXT] [--regex] [--case] [--word] [--next|--prev|--close]`: the split's find
// bar opened, given its text and options, stepped or closed, as the person would.
Answer ctl_find_bar(App& app, Pane& p, const Words& words) {
    // The words after "find-bar SPLIT" go to the bar's own command.
    std::span<const std::string> rest(words);
    // A subspan may not begin behind the end, so the start is held to the number of words there
    // are; with fewer than three the bar's command gets none.
    Find_Bar_Answer a = find_bar_command(app, p, rest.subspan(std::min<size_t>(2, rest.size())));
    return a.ok ? done(a.text) : failed(a.text);
}

} // namespace app
