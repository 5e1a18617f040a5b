// The AI, Privacy, Performance and Notifications pages of the setting descriptor table, each page
// one array in its own order. Covered by src/app/settings/test/table_test.cpp.
#include "render/choice/choice.h"
#include "src/app/settings/rows.h"

namespace app::rows {

namespace {

constexpr std::string_view ai_page = page_name(Pref_Page::AI);
constexpr std::string_view privacy_page = page_name(Pref_Page::Privacy);
constexpr std::string_view performance_page = page_name(Pref_Page::Performance);
constexpr std::string_view notifications_page = page_name(Pref_Page::Notifications);

// The problem_reports row passes 1 to two, the position of "always" in this list, so the order
// here and that argument belong together.
constexpr std::string_view problem_reports_values[] = {"ask", "always"};
constexpr std::string_view problem_reports_labels[] = {"Ask each time", "Always"};

// The text value and the shown word differ on purpose of use: a setting holds "deny" while the
// person reads "Never". Code that compares the setting has to use the values, not the labels.
constexpr std::string_view program_clipboard_values[] = {"ask", "allow", "deny"};
constexpr std::string_view program_clipboard_labels[] = {"Ask", "Allow", "Never"};

// "report" comes first, and the watchdog row gives two no position, unlike problem_reports, whose
// matching word is second.
constexpr std::string_view watchdog_values[] = {"report", "off"};
constexpr std::string_view watchdog_labels[] = {"Report it", "Off"};

// These are the spellings offered in the list, not all that can be set: the row's own set asks
// backend_parse instead of searching this array.
constexpr std::string_view renderer_values[] = {"auto", "vulkan", "opengl", "software"};
constexpr std::string_view renderer_labels[] = {"Automatic", "Vulkan", "OpenGL", "Software"};

// No row here names an effect. Two defaults lean on each other: the message asks the agent to say
// DONE on a line of its own, and the pattern matches just that. A line holding DONE with spaces
// around it fits, while "DONE now" does not, because of the anchors at both ends. Whoever rewords
// one default has to look at the other. The doubled backslashes are C++ escaping; the pattern
// itself has single ones.
constexpr Setting_Desc ai_table[] = {
    flag<&V::coach>(
        {ai_page, "Coach", "coach", "Agent coach",
         "Shows how full an agent's context is. The reminder and the compact request are the first two triggers in the list."},
        "on"),
    shown_when(
        flag<&V::triggers_paused>({ai_page, "Coach", "triggers_paused", "Pause all triggers",
                                   "While paused, no trigger fires. The rules stay in the list."},
                                  "off"),
        never_shown),
    // The control server and the menu read the flag themselves: nothing to put into effect.
    needs_consent(flag<&V::ai_control>(
        {ai_page, "Control", "ai_control", "AI control",
         "Lets kivoterm ctl and AI agents control KivoTerm, each with a key you made."},
        "off")),
    text<&V::continue_message>(
        {ai_page, "Keep going until done", "continue_message", "Message when the agent stops",
         "Sent to Claude, Codex or Gemini each time it stops before it is done in a split that keeps going."},
        "Continue until the whole task is done. When everything is done and checked, say DONE on a line of its own."),
    text<&V::continue_done>({ai_page, "Keep going until done", "continue_done",
                             "Done when a line matches",
                             "A pattern that marks the agent as done when it shows on its screen."},
                            "^\\s*DONE\\s*$"),
    whole<&V::continue_idle>(
        {ai_page, "Keep going until done", "continue_idle", "Quiet for",
         "How long the agent must show nothing new before the message is sent."},
        5, 600, 5, "s", "30"),
    whole<&V::continue_rounds>(
        {ai_page, "Keep going until done", "continue_rounds", "At most",
         "How many messages are sent before it stops by itself; 0 means no limit."},
        0, 200, 1, "times", "20"),
};

// Rows whose change has to be carried out elsewhere name an effect: the icon's menu, the problem
// reports and the redraw that masks or unmasks lines. The clipboard row names none. For
// problem_reports, the 1 handed to two points at "always", while the default stays "ask", so
// nothing is sent unasked until the person chooses it.
constexpr Setting_Desc privacy_table[] = {
    flag<&V::icon_recent_folders>(
        {privacy_page, "The icon's menu", "icon_recent_folders",
         "Recent folders on KivoTerm's icon",
         "Right-clicking the icon in the taskbar offers the folders you use most. Off: only the commands."},
        "on", effect<Effect::Icon_Menu>),
    two<&V::problem_reports_always, 1>(
        {privacy_page, "Problem reports", "problem_reports", "Send problem reports",
         "When KivoTerm crashes, hangs or finds a part of itself stuck, it offers a report the next time it starts. With Always, reports are sent without asking, with nothing personal in them."},
        problem_reports_values, problem_reports_labels, "ask", effect<Effect::Problem_Reports>),
    flag<&V::hide_secrets>(
        {privacy_page, "Secrets", "hide_secrets", "Hide secrets on the screen",
         "Masks lines that look like a key, a token or a password. Click one to see it for a moment."},
        "off", effect<Effect::Redraw>),
    index<&V::program_clipboard>({privacy_page, "Clipboard", "program_clipboard",
                                  "Programs and the clipboard",
                                  "What happens when a program asks to set the clipboard."},
                                 program_clipboard_values, program_clipboard_labels, "ask"),
};

// Of these rows only the renderer names an effect. The watchdog's limits are in seconds: 30 to
// 3600 in steps of 30, with the default of 120 lying on a step.
constexpr Setting_Desc performance_table[] = {
    two<&V::watchdog_report>(
        {performance_page, "Watchdog", "watchdog", "Watch for stuck work",
         "When a part of KivoTerm keeps a processor core busy for a long time, it is written up as a report you can send at the next start."},
        watchdog_values, watchdog_labels, "report"),
    whole<&V::watchdog_seconds>(
        {performance_page, "Watchdog", "watchdog_seconds", "Busy for",
         "How long a part of KivoTerm may keep a core busy before the watchdog writes it up, from 30 s to an hour."},
        30, 3600, 30, "s", "120"),
    // Takes every name the renderer choice takes; the list shows the first of each spelling.
    [] {
        // The helper supplies the list, the default and the effect; set and note are then
        // replaced. The help text promises that a change applies at once, which is what the
        // Renderer effect is passed for.
        Setting_Desc d = held<&V::renderer>(
            {performance_page, "Drawing", "renderer", "Renderer",
             "Applies at once. Automatic tries Vulkan, then OpenGL, then the software renderer."},
            renderer_values, renderer_labels, "auto", effect<Effect::Renderer>);
        d.set = [](Registry& r, const Setting_Desc&, std::string_view t) {
            // The parse is used only for its verdict and the parsed result is dropped. A name it
            // does not know returns false before the field is touched, so the renderer chosen
            // earlier stays.
            if (!renderchoice::backend_parse(t).ok) return false;
            // Keeps the text as it was given, not a tidied spelling. A name that backend_parse
            // accepts but the list does not show is therefore stored as typed, and code reading
            // the field has to parse it again rather than compare it with the four listed values.
            vars(r).renderer.assign(t);
            return true;
        };
        // Asked of the host rather than worked out from the setting, since "auto" alone does not
        // tell which renderer was picked.
        d.note = [](const Registry& r, const Setting_Desc&) {
            const Settings_Ctx& s = ctx(r);
            // The hook is optional: a host that sets none gives an empty note. The test has to
            // come before the call, as there would be nothing to call.
            return s.host.renderer_status ? s.host.renderer_status(s) : std::string();
        };
        return d;
    }(),
    flag<&V::frame_times>({performance_page, "Measuring", "frame_times", "Frame times",
                           "Shows a card with the frame and key-to-screen times."},
                          "off"),
};

// The array's order is not the order of the groups: the alarm row belongs to "Tell me when" but
// stands after the Beacon rows, so the group name in each record has to be spelled the same to tie
// it to the others. The notice switches use the Notices effect, the beacon rows Redraw, and the
// length of a long command names none. Nothing in the table links notify_all to the single
// switches; they are separate fields, so turning it off leaves the others as they were set.
constexpr Setting_Desc notifications_table[] = {
    flag<&V::notify_all>(
        {notifications_page, "Notifications", "notify_all", "System notifications",
         "Notices from your system when something happens in a split you cannot see. Off: none at all."},
        "on", effect<Effect::Notices>),
    flag<&V::notify_commands>({notifications_page, "Tell me when", "notify_commands",
                               "A long command ends",
                               "With how it ended, when its split is out of sight."},
                              "on", effect<Effect::Notices>),
    whole<&V::notify_long_secs>({notifications_page, "Tell me when", "notify_long_secs",
                                 "Long means",
                                 "How long a command has to run before its end is worth a notice."},
                                1, 600, 1, "s", "10"),
    flag<&V::notify_agents>({notifications_page, "Tell me when", "notify_agents",
                             "An agent finishes or waits",
                             "An AI agent in a split you cannot see has stopped working."},
                            "on", effect<Effect::Notices>),
    flag<&V::notify_rules>({notifications_page, "Tell me when", "notify_rules", "A rule tells me",
                            "A rule set to notify has matched."},
                           "on", effect<Effect::Notices>),
    flag<&V::notify_account>(
        {notifications_page, "Tell me when", "notify_account", "Something happens on my account",
         "A new computer signed in, or someone asks to be your contact. Only if you have an account."},
        "on", effect<Effect::Notices>),
    flag<&V::beacon>(
        {notifications_page, "Beacon", "beacon", "Beacon",
         "When something needs you, the split's edge flashes like a warning light and a lamp turns in its status line."},
        "on", effect<Effect::Redraw>),
    flag<&V::beacon_sound>({notifications_page, "Beacon", "beacon_sound", "Strobe sound",
                            "Plays a short strobe sound with the beacon."},
                           "on", effect<Effect::Redraw>),
    whole<&V::beacon_volume>(
        {notifications_page, "Beacon", "beacon_volume", "Volume", "How loud the strobe sound is."},
        0, 100, 10, "%", "50", effect<Effect::Redraw>),
    flag<&V::notify_alarms>({notifications_page, "Tell me when", "notify_alarms",
                             "An alarm goes off", "An alarm on a split you cannot see."},
                            "on", effect<Effect::Notices>),
};

} // namespace

// Each span covers a whole static array and takes its length from it, so a row added to a table
// shows up here without further change. The views are of const rows: callers change settings
// through a row's hooks and the Registry, not by editing the row.
std::span<const Setting_Desc> ai_rows() { return ai_table; }
std::span<const Setting_Desc> privacy_rows() { return privacy_table; }
std::span<const Setting_Desc> performance_rows() { return performance_table; }
std::span<const Setting_Desc> notifications_rows() { return notifications_table; }

} // namespace app::rows
