// The Scroll-back, Sessions, Our commands and History pages of the setting descriptor table, each
// page one array in its own order. Covered by src/app/settings/test/table_test.cpp.
#include "src/app/settings/rows.h"

namespace app::rows {

namespace {

// The tables below are constexpr, so page_name has to give its result at compile time as well.
// Rows take their page from these names rather than from a literal, which keeps every row of a
// table on the same page.
constexpr std::string_view scrollback_page = page_name(Pref_Page::Scrollback);
constexpr std::string_view sessions_page = page_name(Pref_Page::Sessions);
constexpr std::string_view commands_page = page_name(Pref_Page::Commands);
constexpr std::string_view history_page = page_name(Pref_Page::History);

// Values and labels pair by position, so an entry added to one array needs its partner at the same
// place in the other: "100000" goes with "100 000". The word "unlimited" is also written out in
// the row's default, its get and its set, and all of them have to change together.
constexpr std::string_view scrollback_values[] = {"10000", "100000", "1000000", "unlimited"};
constexpr std::string_view scrollback_labels[] = {"10 000", "100 000", "1 000 000", "Unlimited"};

constexpr std::string_view host_update_values[] = {"auto", "off"};
constexpr std::string_view host_update_labels[] = {"Automatically", "Off"};

// The order counts: the colors row passes 1 to two, which is the position of "always" here.
// Swapping the entries means looking at that argument too.
constexpr std::string_view colors_values[] = {"auto", "always"};
constexpr std::string_view colors_labels[] = {"Automatic", "Always"};

// These are presets, not the limits. The row gives number_choice the bounds 1000 and 100000000,
// well outside the smallest and largest entry, and its default "1000000" is the third one.
constexpr std::string_view hist_size_values[] = {"100000", "500000", "1000000", "2000000",
                                                 "5000000"};
constexpr std::string_view hist_size_labels[] = {"100 000 runs", "500 000 runs", "1 000 000 runs",
                                                 "2 000 000 runs", "5 000 000 runs"};

constexpr std::string_view hist_cap_mb_values[] = {"100", "250", "500", "1000", "2000"};
constexpr std::string_view hist_cap_mb_labels[] = {"100 MB", "250 MB", "500 MB", "1 GB", "2 GB"};

// Both presets are also the bounds handed to number_choice, so a choice below 8 or above 10 needs
// those bounds widened as well.
constexpr std::string_view hist_rows_values[] = {"8", "10"};
constexpr std::string_view hist_rows_labels[] = {"8", "10"};

// Built at compile time. A row that needs more than its helper offers comes from a lambda called
// on the spot, which makes a record, replaces some of its hooks and returns it. The hooks capture
// nothing and reach the live settings through the Registry they are handed.
constexpr Setting_Desc scrollback_table[] = {
    // "unlimited" stands for the largest number of lines.
    [] {
        // The field is a plain int64_t, while one of the choices is a word. That is why both get
        // and set are replaced: they have to agree on INT64_MAX as the number behind "unlimited",
        // or a value read out would not go back in as the same setting.
        Setting_Desc d = choice_record(
            {scrollback_page, "Kept lines", "scrollback", "Lines kept",
             "How many lines to keep for scrolling back; Unlimited keeps older lines compressed "
             "on disk."},
            scrollback_values, scrollback_labels, "unlimited", effect<Effect::Scrollback>);
        d.get = [](const Registry& r, const Setting_Desc&) {
            int64_t v = vars(r).scrollback;
            // Without this case the largest number would be read out as 19 digits, which match no
            // entry of the list. A stored 100000 takes the other branch and comes out as digits.
            return v == INT64_MAX ? std::string("unlimited") : whole_text(v);
        };
        d.set = [](Registry& r, const Setting_Desc&, std::string_view t) {
            // Tested before the number check, because the word is not a number.
            if (t == "unlimited") {
                vars(r).scrollback = INT64_MAX;
                return true;
            }
            // Numbers that are not presets come through here too, with 100 as the lower limit. The
            // result of the check is passed on as the row's own answer.
            return whole_in(t, 100, INT64_MAX, &vars(r).scrollback);
        };
        return d;
    }(),
    flag<&V::smooth_scroll>({scrollback_page, "Scrolling", "smooth_scroll", "Smooth scrolling",
                             "Mouse wheel steps glide; touchpads follow your fingers."},
                            "on"),
    flag<&V::scroll_snap>({scrollback_page, "Scrolling", "scroll_snap", "Snap to whole lines",
                           "A scroll ends on a whole line instead of where it stopped."},
                          "off"),
    whole<&V::wheel_lines>({scrollback_page, "Scrolling", "wheel_lines", "Lines per wheel step",
                            "How far one notch of the mouse wheel scrolls, from 1 to 20 lines."},
                           1, 20, 1, "", "3"),
};

// Neither row names an effect, unlike the scrollback row, which passes one explicitly.
constexpr Setting_Desc sessions_table[] = {
    flag<&V::sessions_host>(
        {sessions_page, "Keeping sessions", "sessions_host", "Sessions can outlive the window",
         "New splits run in the session host, so they can keep running after the window closes."},
        "on"),
    two<&V::host_update_auto>(
        {sessions_page, "Keeping sessions", "host_update", "Move running sessions to a new version",
         "After an update, the session host moves to the new KivoTerm and takes every running split with it, without stopping them."},
        host_update_values, host_update_labels, "auto"),
};

constexpr Setting_Desc commands_table[] = {
    flag<&V::our_commands>(
        {commands_page, "In new splits", "our_commands", "Our own commands first",
         "Uses our ls, cat, grep, top and the others before the system's own commands."},
        "on"),
    // Its row says what a change reaches once one was made in this run.
    [] {
        // Instead of a ready-made effect this row passes a lambda that only records that a change
        // took place. The 1 is the position of "always" in colors_values, the choice colors_always
        // is named for; host_update, whose "auto" comes first, leaves that argument out.
        Setting_Desc d = two<&V::colors_always, 1>(
            {commands_page, "In new splits", "colors", "Colour output",
             "Lets programs in the terminal draw in colour, even when NO_COLOR is set."},
            colors_values, colors_labels, "always",
            [](Registry& r, const Change&) { vars(r).colors_changed = true; });
        // Empty until colors_changed is set. Nothing in this table clears the flag again, so going
        // from "always" to "auto" and back still leaves the note showing.
        d.note = [](const Registry& r, const Setting_Desc&) {
            return std::string(
                vars(r).colors_changed
                    ? "New splits and tabs use it now; running shells need a restart."
                    : "");
        };
        return d;
    }(),
    flag<&V::jump_list>(
        {commands_page, "Jumping to folders", "jump_list", "Folders under the cursor",
         "While you type j and part of a folder's name, the best folders show under the cursor; Up, Down or Tab chooses, Enter goes, Esc closes."},
        "on"),
};

// The outer calls wrap a finished row: shown_when adds a condition, noted adds a text function,
// and the key, field and default stay with the inner call. hist_keep and hist_capture share the
// Capture effect, so a change to that effect touches both.
constexpr Setting_Desc history_table[] = {
    shown_when(
        flag<&V::hist_share>(
            {history_page, "History", "hist_share", "On all my computers",
             "Commands you run here also show up in the history on your other computers, encrypted first. Anything that looks like a secret stays on this computer."},
            "off", effect<Effect::Redraw>),
        signed_in),
    noted(flag<&V::hist_keep>({history_page, "History", "hist_keep", "Keep history",
                               "Save the commands you run in terminals."},
                              "on", effect<Effect::Capture>),
          [](const Registry&, const Setting_Desc&) {
              // Both parameters are ignored, so the text is the same whether history is kept or
              // not.
              return std::string("Commands that start with a space are never kept.");
          }),
    dropdown(number_choice<&V::hist_size, 1000, 100000000>(
        {history_page, "History", "hist_size", "Size limit",
         "Oldest runs are removed past this many."},
        hist_size_values, hist_size_labels, "1000000")),
    flag<&V::hist_capture>({history_page, "History", "hist_capture", "Capture output",
                            "Keep the text each command prints."},
                           "off", effect<Effect::Capture>),
    dropdown(number_choice<&V::hist_cap_mb, 10, 100000>(
        {history_page, "History", "hist_cap_mb", "Output cap", "Most output kept per command."},
        hist_cap_mb_values, hist_cap_mb_labels, "500")),
    noted(text<&V::hist_patterns>({history_page, "History", "hist_patterns", "Secret patterns",
                                   "Extra patterns that mark a command as secret."},
                                  "", effect<Effect::History_Patterns>),
          [](const Registry&, const Setting_Desc&) {
              // Also fixed text: it does not depend on the patterns entered, and is the same for
              // the empty default.
              return std::string("Likely secrets are removed before saving.");
          }),
    needs_consent(
        flag<&V::hist_ai>({history_page, "History", "hist_ai", "AI splits may read history",
                           "Let AI tools in a split read its history. Off by default."},
                          "off")),
    dropdown(number_choice<&V::hist_rows, 8, 10>(
        {history_page, "History", "hist_rows", "Panel rows", "Rows shown in the history panel."},
        hist_rows_values, hist_rows_labels, "10")),
    flag<&V::hist_ctrl_r>({history_page, "History", "hist_ctrl_r", "Ctrl+R opens the panel",
                           "Off leaves Ctrl+R to the shell."},
                          "on"),
};

} // namespace

// The spans point at arrays with static storage, so they stay valid for the whole run. The tables
// have internal linkage, which makes these functions the way other code reaches the rows, in array
// order.
std::span<const Setting_Desc> scrollback_rows() { return scrollback_table; }
std::span<const Setting_Desc> sessions_rows() { return sessions_table; }
std::span<const Setting_Desc> commands_rows() { return commands_table; }
std::span<const Setting_Desc> history_rows() { return history_table; }

} // namespace app::rows
