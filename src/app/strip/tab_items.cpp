// Tab strip items, titles, marks and tips. Covered by src/app/strip/test/tab_items_test.cpp.
#include "src/app/strip/tab_items.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "keymap/keymap.h"
#include "reducemotion/reducemotion.h"
#include "render/soft/renderer.h"
#include "src/app/core/app.h"
#include "src/app/jobs/agents.h"
#include "src/app/platform/platform.h"
#include "src/app/strip/window_menu.h"
#include "src/app/windows/manage.h"
#include "term/host/snapshot.h"

namespace app {

namespace {

// Works out the label, mark, tip and search text of each tab, and runs the editing of its title.
// tab_item_fill gathers the state of a tab's splits into a Split_Look and a list of Split_Mark_In,
// then hands them to tab_label_of, tab_mark_of, tab_search_text and tab_tip_text, which work from
// their arguments alone. A rename starts in tab_rename_begin, which loads w.ui.rename; keys and
// characters change it there, and tab_rename_commit stores the text it is given. strip_tip_step
// separately decides when a tip may show.
constexpr std::string_view dot = " \xC2\xB7 ";

// Indexed by the numeric value of uikit::Tab_Mark in tab_tip_text, so the order must match that
// enum, and a new mark needs a sentence here or the lookup runs past the end.
constexpr std::string_view mark_sentences[] = {
    "", "A command finished here while this tab was hidden.",
    "A command failed here while this tab was hidden.", "An agent is working in this tab.",
    "An alarm in this tab needs your attention."};

bool ends_in_exe(std::string_view t) {
    if (t.size() < 4) return false;
    std::string_view e = t.substr(t.size() - 4);
    // Setting bit 0x20 lowers ASCII letters, so ".EXE" and ".Exe" match too.
    return e[0] == '.' && (e[1] | 0x20) == 'e' && (e[2] | 0x20) == 'x' && (e[3] | 0x20) == 'e';
}

// An agent counts as working while its split's screen moved in the last two seconds.
constexpr int64_t agent_busy_ns = 2'000'000'000;

} // namespace

// A given name wins, then the plain "tab" when there is no split, then a label made from program
// and folder.
Tab_Label tab_label_of(std::string_view name, const Split_Look& rep) {
    Tab_Label l;
    const std::string folder = path_last_part(rep.folder);
    const std::string program = rep.program.empty() ? "shell" : rep.program;
    if (!name.empty()) {
        l.label = l.title = tabs_one_line(name);
        std::string own = tabs_one_line(rep.program_title);
        if (rep.exists && !own.empty() && own != l.label && !ends_in_exe(own))
            l.subtitle = std::string(dot) + own;
        return l;
    }
    if (!rep.exists) {
        l.label = l.title = "tab";
        return l;
    }
    l.title = tab_title_of(folder, program, rep.agent);
    if (rep.agent && !folder.empty()) {
        l.label = folder;
    } else if (folder.empty()) {
        l.label = program;
    } else {
        l.label = program;
        l.subtitle = std::string(dot) + folder;
    }
    return l;
}

// An alarm in any split beats a working agent, which beats the stored result of a finished
// command; hence two full passes over the splits.
Mark_Out tab_mark_of(std::span<const Split_Mark_In> splits, uikit::Tab_Mark stored, bool current,
                     bool gpu, bool reduced_motion) {
    Mark_Out m;
    for (const Split_Mark_In& s : splits)
        if (s.alarm) {
            m.mark = uikit::Tab_Mark::Alarm;
            if (gpu && !reduced_motion) {
                // The pulse swings between 1 and 0.25 every 1.2 seconds: 1 at 0 s, 0.25 at 0.6 s,
                // 1 again at 1.2 s.
                m.pulse =
                    (float)((std::cos(2 * M_PI * s.alarm_secs / 1.2) * 0.5 + 0.5) * 0.75 + 0.25);
                m.animating = true;
            } else {
                m.pulse = 1;
            }
            return m;
        }
    for (const Split_Mark_In& s : splits)
        if (s.agent && !s.ended && s.working) {
            m.mark = uikit::Tab_Mark::Agent;
            double q = s.running_secs / 1.2;
            // Only the fraction of the turn is kept: 3 seconds is 2.5 turns, so the pulse is 0.5.
            m.pulse = (float)(q - std::floor(q));
            m.animating = !reduced_motion;
            return m;
        }
    // A stored result shows only while the tab is in the background.
    if ((stored == uikit::Tab_Mark::Done_Ok || stored == uikit::Tab_Mark::Done_Failed) && !current)
        m.mark = stored;
    return m;
}

std::string tab_search_text(const Tab_Label& l, const Split_Look& rep, std::string_view colour,
                            std::string_view agent) {
    // A split without a known program is found as "shell", the word its label uses; a missing
    // split adds no program.
    const std::string program = !rep.exists           ? std::string()
                                : rep.program.empty() ? "shell"
                                                      : rep.program;
    std::string s = l.label + " " + program + " " + rep.folder + " " + std::string(colour);
    if (!agent.empty()) s += " " + std::string(agent);
    return s;
}

std::string split_count_words(int64_t n) {
    return n == 1 ? "1 split" : std::to_string(n) + " splits";
}

std::string tab_tip_text(const Tab_Label& l, const Split_Look& rep, int64_t splits,
                         uikit::Tab_Mark mark) {
    std::string tip = l.title;
    if (!rep.folder.empty()) tip += "\n" + rep.folder;
    tip += "\n" + split_count_words(splits);
    if (rep.agent) tip += "\n" + rep.agent_label;
    if (mark != uikit::Tab_Mark::None) tip += "\n" + std::string(mark_sentences[(int)mark]);
    return tip;
}

void tab_rename_commit(App& app, Window& w, Tab* t, std::string_view text) {
    if (!t) return;
    // The title the tab shows without a name: a text equal to it leaves the tab unnamed, so it
    // keeps following its program and folder.
    std::string name = std::move(t->name);
    // A moved-from string has no guaranteed content, so it is cleared explicitly before the
    // automatic title is asked for.
    t->name.clear();
    const std::string automatic = tab_title(app, w, t);
    // The old name goes back before tab_set_name runs, so that call meets the tab as it was.
    t->name = std::move(name);
    std::string committed = tabs_one_line(text);
    tab_set_name(app, t, committed == automatic ? std::string_view() : std::string_view(committed));
}

void tab_rename_begin(App& app, Window& w, int64_t index) {
    if (index < 0 || index >= (int64_t)w.tabs.size()) return;
    std::string text = tab_title(app, w, w.tabs[(size_t)index]);
    w.ui.rename_index = index;
    // The length is read before the text is moved away on the next line.
    w.ui.rename.cursor = (int64_t)text.size();
    w.ui.rename.text = std::move(text);
    w.ui.rename.all = true;
    w.dirty = true;
}

bool tab_rename_edit_key(Window& w, int64_t key) {
    // A key the editor does not take returns false and leaves the window without a redraw.
    if (!uikit::tab_edit_key(w.ui.rename, key)) return false;
    w.dirty = true;
    return true;
}

void tab_rename_insert(Window& w, uint32_t cp) {
    if (uikit::tab_edit_insert(w.ui.rename, cp)) w.dirty = true;
}

bool tab_item_fill(App& app, const Window& w, const Tab* t, uikit::Tab_Item& item,
                   std::string* tip) {
    const bool current = t == w.current_tab;
    std::vector<Pane*> panes = panes_of(app, t);
    Pane* rep = tab_pane(app, w, t);
    // Output age is measured on the monotonic clock, animation on the frame's time.
    const int64_t now = monotonic_ns(), shown = frame_time_ns(app);
    Split_Look look;
    std::vector<Split_Mark_In> marks;
    Pane* agent_split = nullptr;
    for (Pane* p : panes) {
        Split_Mark_In in;
        const Split_Ctl* sc = split_ctl_find(app.ctl.splits, p->id);
        in.agent = sc && sc->agent != termagent::Agent::None;
        in.ended = p->ended.load();
        // Testing in.agent first also guards against a null sc. Output 1.5 seconds old counts as
        // working, 2 seconds old does not, and a zero time means no output yet.
        in.working =
            in.agent && sc->output_moved_ns != 0 && now - sc->output_moved_ns < agent_busy_ns;
        // Counted from the program's start: every working agent's mark pulses in step.
        in.running_secs = (double)(shown - app.st.start_ns) / 1e9;
        in.alarm = p->alarm_run.ringing;
        // An alarm that began after the frame's time counts as 0 seconds old.
        in.alarm_secs =
            in.alarm ? (double)std::max<int64_t>(shown - p->alarm_run.ring_ns, 0) / 1e9 : 0;
        marks.push_back(in);
        // The first agent split is taken unless the representative split runs one itself, which
        // then wins.
        if (in.agent && (!agent_split || p == rep)) agent_split = p;
    }
    if (rep) {
        look.exists = true;
        look.folder = pane_folder(app, rep);
        look.program = rep->starting.load() ? std::string() : rep->program_name;
        if (app.wins.view.snapshot)
            if (const term::Snapshot* snap = app.wins.view.snapshot(app, *rep))
                look.program_title = snap->title;
        if (agent_split) {
            // agent_split is set only where this lookup succeeded above, so the result is used
            // unchecked; nothing in between may remove the entry.
            const Split_Ctl* sc = split_ctl_find(app.ctl.splits, agent_split->id);
            // The label follows the representative split alone, while the badge can name an agent
            // in another split.
            look.agent = rep == agent_split;
            look.agent_label = agent_label(*sc);
        }
    }
    Tab_Label l = tab_label_of(t->name, look);
    // An alarm pulses only where a GPU draws the frames: the CPU renderer would redraw the
    // whole strip for it every frame.
    const render::Renderer* r = app.wins.gfx.renderer ? app.wins.gfx.renderer(app) : nullptr;
    // Without a renderer this is false, and an alarm's mark stays steady.
    const bool gpu = r && r->backend != renderchoice::Backend::Software;
    Mark_Out m = tab_mark_of(marks, (uikit::Tab_Mark)t->mark, current, gpu,
                             reducemotion::platform_reduced());
    item.title = l.label;
    item.subtitle = l.subtitle;
    item.tag = (uint8_t)t->tag;
    // The menu's colour page previews the colour under the pointer (or the keyboard) on its tab.
    const Menu_State& menu = w.ui.menu;
    if (w.ui.menu_open && (Menu_Page)menu.page == Menu_Page::Tab_Colour && !menu.filtering &&
        menu.tab >= 0 && (size_t)menu.tab < w.tabs.size() && w.tabs[(size_t)menu.tab] == t) {
        // The pointer goes before the keyboard selection. Rows 1 to 9 stand for tags 0 to 8, so
        // row 3 previews tag 2; other rows leave the tab's own tag.
        const int64_t row = menu.hover >= 0 ? menu.hover : menu.selected;
        if (row >= 1 && row <= 9) item.tag = (uint8_t)(row - 1);
    }
    const std::string agent = agent_split ? look.agent_label : std::string();
    item.badge = agent;
    item.detail = look.folder.empty()
                      ? split_count_words((int64_t)panes.size())
                      : look.folder + " \xC2\xB7 " + split_count_words((int64_t)panes.size());
    item.label = tab_search_text(l, look, t->tag == Tag::None ? "" : tag_label((int)t->tag), agent);
    item.pinned = t->pinned;
    item.mark = m.mark;
    item.pulse = m.pulse;
    if (tip) {
        Split_Look tip_look = look;
        // Unlike the label, the tip names an agent in whichever split it runs.
        tip_look.agent = agent_split != nullptr;
        *tip = tab_tip_text(l, tip_look, (int64_t)panes.size(), m.mark);
    }
    return m.animating;
}

Strip_Tip& strip_tip(App& app) { return held_get(app.strip_tip); }

// Key 0 means nothing is hovered. A key first seen at 10.0 may show its tip from 10.6; hiding does
// not restart that wait.
bool strip_tip_step(Strip_Tip& st, uint64_t key, double now, bool pressed, bool hidden) {
    if (key != st.key) {
        st.key = key;
        st.since = now;
        if (st.dismissed != key) st.dismissed = 0;
    }
    if (key == 0) return false;
    // A press silences the tip for this key until the key changes.
    if (pressed) st.dismissed = key;
    return !hidden && st.dismissed != key && now >= st.since + 0.6;
}

} // namespace app
