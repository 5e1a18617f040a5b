// What the tab strip and the tab list show of each tab: its label and subtitle, its title, the
// mark (a finished or failed command in a hidden tab, a working agent, an alarm) with its
// pulse, the detail line, the search text and the tip; and the strip's tips (which target is
// hovered, the 0.6 s wait, a press dismissing it). Entry points: tab_label_of, tab_mark_of,
// tab_item_fill, tab_tip_text, split_count_words, Strip_Tip, strip_tip_step.
// Covered by src/app/strip/test/tab_items_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "uikit/tabs.h"

namespace app {

struct App;
struct Window;
struct Tab;

// What a tab's representative split tells of itself.
struct Split_Look {
    bool exists = false;
    std::string folder;        // the full path
    std::string program;       // empty: "shell"
    std::string program_title; // what its program set
    bool agent = false;
    std::string agent_label;
};

struct Tab_Label {
    std::string label, subtitle, title;
};
// The label, subtitle (" · …" or empty) and title of a tab named `name` (may be empty).
Tab_Label tab_label_of(std::string_view name, const Split_Look& rep);

// One split as the mark sees it.
struct Split_Mark_In {
    bool alarm = false; // an alarm there needs attention
    double alarm_secs = 0;
    bool agent = false, ended = false, working = false;
    double running_secs = 0;
};
struct Mark_Out {
    uikit::Tab_Mark mark = uikit::Tab_Mark::None;
    float pulse = 0;
    bool animating = false;
};
// The alarm outranks a working agent, which outranks a finished command's stored mark (shown
// only while the tab is hidden). The alarm pulses only on a GPU renderer without reduced motion.
Mark_Out tab_mark_of(std::span<const Split_Mark_In> splits, uikit::Tab_Mark stored, bool current,
                     bool gpu, bool reduced_motion);

// What the tab list finds a tab by: its label, program ("shell" when its split names none;
// nothing without a split), folder, colour name (empty for none) and the agent working in it.
std::string tab_search_text(const Tab_Label& l, const Split_Look& rep, std::string_view colour,
                            std::string_view agent);
// "1 split", "{n} splits".
std::string split_count_words(int64_t n);
// The tab's tip: its title, folder, split count, agent and the mark's sentence, a line each.
std::string tab_tip_text(const Tab_Label& l, const Split_Look& rep, int64_t splits,
                         uikit::Tab_Mark mark);

// The strip item of a tab of the window, with its tip; true when its mark animates.
bool tab_item_fill(App& app, const Window& w, const Tab* t, uikit::Tab_Item& item,
                   std::string* tip);

// The tab title editor opened on the window's tab at index: it holds the title the tab shows
// (its name, or the title it takes from its split), all of it selected, the caret at its end.
void tab_rename_begin(App& app, Window& w, int64_t index);
// The editor's text committed as the tab's name: a text equal to the title the tab shows
// without a name leaves it unnamed (it follows its program and folder again).
void tab_rename_commit(App& app, Window& w, Tab* t, std::string_view text);
// A key of the title editor other than Enter and Escape (uikit::tab_edit_key's code and
// modifier bits): the caret keys and the erasing ones; false for any other key.
bool tab_rename_edit_key(Window& w, int64_t key);
// A typed character at the caret, in place of the text while it is all selected.
void tab_rename_insert(Window& w, uint32_t cp);

// The strip's tip memory (one for the program).
struct Strip_Tip {
    uint64_t key = 0, dismissed = 0;
    double since = 0;
};
Strip_Tip& strip_tip(App& app);
// Given the hovered target's key (0: none), the time, a press now and whether something
// hides tips (a drag, renaming, an open menu or list): whether the tip shows.
bool strip_tip_step(Strip_Tip& st, uint64_t key, double now, bool pressed, bool hidden);

} // namespace app
