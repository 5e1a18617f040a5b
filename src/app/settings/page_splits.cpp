// The Splits page of the setting descriptor table, each page one array in its own order.
// Covered by src/app/settings/test/table_test.cpp.
#include "src/app/settings/rows.h"

namespace app::rows {

namespace {

// Each record in the table passes this one constant as its page, and record() puts it in d.page,
// so the rows cannot drift apart in how they spell the page. It has to be a constant expression
// because the table built from it is constexpr.
constexpr std::string_view splits_page = page_name(Pref_Page::Splits);

// The media_layout row uses the index maker, so the variable holds a position in this list and not
// the word: "above" is stored as 3. Reordering the list or inserting in the middle changes what a
// stored position means, and get aborts on a position past the end. Matching is exact, so "Above"
// is refused.
constexpr std::string_view media_layout_values[] = {"auto", "right", "left", "above", "below"};
// Labels pair with the values by position, so the two arrays must keep the same length and order.
// The same holds for each values and labels pair below.
constexpr std::string_view media_layout_labels[] = {"Automatic", "Right", "Left", "Above", "Below"};

// Whole minutes written as text. The row is a number_choice with bounds 0 to 480, so this list is
// what gets offered and not all that is accepted: "45" is stored as 45 and reads back as "45",
// while "481" is refused. A longer entry here would also need the upper bound in the row raised,
// or its own set would refuse it.
constexpr std::string_view share_minutes_values[] = {"0", "15", "60", "240", "480"};
// The default "60" is the third value, shown as "1 hour"; "0" is the entry for a share without a
// time limit.
constexpr std::string_view share_minutes_labels[] = {"Never", "15 minutes", "1 hour", "4 hours",
                                                     "8 hours"};

// Stored by position like media_layout, but without an "auto" entry, so the same word has another
// number: "right" is 0 here and 1 there. A position from one variable must not be used for the
// other.
constexpr std::string_view watch_side_values[] = {"right", "left", "above", "below"};
constexpr std::string_view watch_side_labels[] = {"Right", "Left", "Above", "Below"};

// The key_style row uses the held maker, which stores the word itself, so the order here affects
// only how the choices are listed. Renaming an entry is the risky change: a variable that still
// holds the old word would be returned by get as it is, though set no longer takes it. An empty
// variable reads as the row's default, "vim", which is not the first entry.
constexpr std::string_view key_styles[] = {"standard", "vim", "emacs"};
constexpr std::string_view key_style_labels[] = {"Standard", "Vim", "Emacs"};

// Held as text. "auto" is a real value that can be stored, and an empty variable reads as "auto"
// too, because that is the row's default.
constexpr std::string_view calendar_date_order_values[] = {"auto", "dmy", "mdy", "ymd"};
constexpr std::string_view calendar_date_order_labels[] = {"Automatic", "Day/month/year",
                                                           "Month/day/year", "Year/month/day"};

// Held as text, so a new column can go anywhere in the list as long as its label goes to the same
// place in the array below.
constexpr std::string_view activity_sort_values[] = {"cpu", "memory",  "gpu",     "name",
                                                     "pid", "threads", "priority"};
// Seven labels for seven values, wrapped at the same entry as the values so that the pairs can be
// checked by eye.
constexpr std::string_view activity_sort_labels[] = {"CPU", "Memory",  "GPU",     "Name",
                                                     "PID", "Threads", "Priority"};

// Stored by position: "off" is 0, "agents" 1 and "always" 2. The row's effect is Layout and not
// Redraw, as the times take a column of their own at the left of the split.
constexpr std::string_view timestamps_values[] = {"off", "agents", "always"};
constexpr std::string_view timestamps_labels[] = {"Off", "In AI agents' splits", "In every split"};

// Stored by position, with "off" at 0. Only these lower-case words are matched by set; the label
// "Without" is not accepted as a value.
constexpr std::string_view split_outline_values[] = {"off", "subtle", "clear"};
constexpr std::string_view split_outline_labels[] = {"Without", "Subtle line", "Clear, light line"};

// The first word is "automatic" here and in the double-click list, but "auto" in media_layout and
// calendar_date_order. Since set compares whole words, "auto" is refused for this row.
constexpr std::string_view tab_strip_values[] = {"automatic", "always", "never"};
constexpr std::string_view tab_strip_labels[] = {"Automatic", "Always", "Never"};

// Stored by position. The row gives no effect, so its apply stays null: a change has no apply hook
// to run, and the new value counts when the variable is next read.
constexpr std::string_view tab_double_click_values[] = {"automatic", "new_tab", "maximise",
                                                        "nothing"};
constexpr std::string_view tab_double_click_labels[] = {"Automatic", "Open a new tab",
                                                        "Maximise the window", "Do nothing"};

// The order is part of the contract with setting_table, which takes the first 33 records, up to
// command_marks, then three Mouse records, then the last four, from split_outline on. A record
// added or removed here needs its run count and the table's capacity changed as well, or
// setting_table aborts when it is first built. In the whole-number rows the step does not limit
// what is stored: media_split takes "53" despite its step of 5, and refuses "85" because its
// maximum is 80. The share_mask and share_hold rows pass "on" as consent_free in place of the
// maker's default "off".
constexpr Setting_Desc splits_table[] = {
    flag<&V::status_line>(
        {splits_page, "Each split", "status_line", "Status line",
         "Shows the shell, the folder and whether it keeps running, under each split."},
        "on", effect<Effect::Layout>),
    flag<&V::split_memory>(
        {splits_page, "Each split", "split_memory", "Memory of the split's programs",
         "Shows how much memory the programs in the focused split hold, with its last minute."},
        "off", effect<Effect::Redraw>),
    whole<&V::media_split>(
        {splits_page, "Player", "media_split", "Player's share",
         "How much of a split the player takes when a film opens beside the terminal."},
        20, 80, 5, "%", "50", effect<Effect::Redraw>),
    index<&V::media_layout>(
        {splits_page, "Player", "media_layout", "Where the player opens",
         "Which side a film opens on. Automatic: beside a wide terminal, on top of a tall one."},
        media_layout_values, media_layout_labels, "auto", effect<Effect::Redraw>),
    whole<&V::media_brightness>({splits_page, "Player", "media_brightness", "Brightness",
                                 "How light a film is shown; 0 leaves it as it is."},
                                -50, 50, 5, "", "0", effect<Effect::Redraw>),
    whole<&V::media_contrast>(
        {splits_page, "Player", "media_contrast", "Contrast",
         "How far a film's lights and darks are pushed apart; 0 leaves it as it is."},
        -50, 50, 5, "", "0", effect<Effect::Redraw>),
    whole<&V::media_gamma>({splits_page, "Player", "media_gamma", "Gamma",
                            "How light a film's middle tones are; 100 leaves it as it is."},
                           50, 200, 5, "%", "100", effect<Effect::Redraw>),
    whole<&V::media_saturation>(
        {splits_page, "Player", "media_saturation", "Saturation",
         "How strong a film's colours are; 100 leaves it as it is, 0 is black and white."},
        0, 200, 10, "%", "100", effect<Effect::Redraw>),
    whole<&V::media_vignette>({splits_page, "Player", "media_vignette", "Vignette",
                               "Darkens a film towards its corners."},
                              0, 100, 10, "%", "0", effect<Effect::Redraw>),
    whole<&V::media_grain>(
        {splits_page, "Player", "media_grain", "Film grain", "Lays a moving grain over a film."}, 0,
        100, 10, "%", "0", effect<Effect::Redraw>),
    whole<&V::media_ambient>({splits_page, "Player", "media_ambient", "Ambient light",
                              "Lets a film's colours glow into the bars beside it."},
                             0, 100, 10, "%", "0", effect<Effect::Redraw>),
    flag<&V::job_close_done>(
        {splits_page, "Jobs", "job_close_done", "Close finished job tabs",
         "When a job is done, its tab in the Jobs window closes on its own after a few seconds."},
        "off"),
    needs_consent(
        shown_when(flag<&V::share_mask>(
                       {splits_page, "Watching", "share_mask", "Hide secrets when sharing",
                        "A share starts with lines that look like keys or passwords masked on this "
                        "computer."},
                       "on"),
                   watch_shown),
        "on"),
    needs_consent(
        shown_when(flag<&V::share_hold>(
                       {splits_page, "Watching", "share_hold", "Pause at password prompts",
                        "A share starts with the screen held while a program asks for a password."},
                       "on"),
                   watch_shown),
        "on"),
    shown_when(
        flag<&V::share_earlier>(
            {splits_page, "Watching", "share_earlier", "Include what is on screen",
             "A share also shows what was already on the screen, not only what comes after."},
            "off"),
        watch_shown),
    shown_when(number_choice<&V::share_minutes, 0, 480>(
                   {splits_page, "Watching", "share_minutes", "Stop a share after",
                    "A share ends by itself after this long."},
                   share_minutes_values, share_minutes_labels, "60"),
               watch_shown),
    shown_when(
        index<&V::watch_side>({splits_page, "Watching", "watch_side", "A friend's terminal opens",
                               "Which side of your split it opens on."},
                              watch_side_values, watch_side_labels, "right"),
        watch_shown),
    whole<&V::media_dim>({splits_page, "Player", "media_dim", "Dimming",
                          "How much a film steps back while you work in another split."},
                         0, 100, 10, "%", "0", effect<Effect::Redraw>),
    dropdown(held<&V::key_style>({splits_page, "Each split", "key_style", "Key style for scrolling",
                                  "The keys of Scroll with the keyboard (Ctrl+Shift+Space): plain "
                                  "arrows, or Vim's or Emacs's."},
                                 key_styles, key_style_labels, "vim", effect<Effect::Redraw>)),
    [] {
        // Built in a lambda called on the spot, because one member of the record has to be
        // replaced after the text maker has filled it in, and an array element has no room for
        // statements. The lambda is still evaluated at compile time with the rest of the table.
        // The default is empty, so no key is set until one is given.
        Setting_Desc d =
            text<&V::quick_key>({splits_page, "Each split", "quick_key", "Quick terminal key",
                                 "A key that works from any program, like "
                                 "Ctrl+Alt+T: it drops KivoTerm down from the top "
                                 "of the screen and hides it again."},
                                "", effect<Effect::Redraw>);
        // Replaces the text maker's set, which would store the spaces around the key as well.
        // Given "  Ctrl+Alt+T ", it stores "Ctrl+Alt+T", and a text of spaces alone becomes empty,
        // the same as the default. It returns true for any text. The lambda captures nothing and
        // reaches the variable through the registry it is handed.
        d.set = [](Registry& r, const Setting_Desc&, std::string_view t) {
            vars(r).quick_key.assign(settings::trim_space(t));
            return true;
        };
        // The get and apply that the text maker set up go out unchanged, so reading the setting
        // gives the trimmed text.
        return d;
    }(),
    flag<&V::notes_sync>(
        {splits_page, "Each split", "notes_sync", "Sync notes between my computers",
         "Sends each change to your other computers through your account, encrypted here first, so only they can read it."},
        "off", effect<Effect::Redraw>),
    flag<&V::messages_kivomail>(
        {splits_page, "Each split", "messages_kivomail", "Messages from KivoMail's jobs",
         "KivoTerm asks KivoMail every few seconds for the notes its jobs send you, and shows them in the notepad's Messages. Connect once with kivoterm messages connect."},
        "on", effect<Effect::Messages_Poll>),
    whole<&V::messages_keep_deleted>(
        {splits_page, "Each split", "messages_keep_deleted", "Keep deleted messages",
         "How many days a deleted message can still be brought back before it is gone."},
        1, 365, 1, "days", "30", effect<Effect::Messages_Trim>),
    shown_when(
        flag<&V::notepad_cloud>(
            {splits_page, "Each split", "notepad_cloud",
             "Keep notes and messages on cloud.kivoterm.net",
             "Keeps your notes and messages the same on all your computers, encrypted here with your account's key so only you can read them. Off keeps them on this computer only."},
            "on", effect<Effect::Redraw>),
        signed_in),
    dropdown(held<&V::calendar_date_order>(
        {splits_page, "Each split", "calendar_date_order", "Dates are written",
         "The order of day and month in dates you type; automatic follows your country."},
        calendar_date_order_values, calendar_date_order_labels, "auto", effect<Effect::Redraw>)),
    flag<&V::calendar_chip>(
        {splits_page, "Each split", "calendar_chip", "Show what's next",
         "Shows the next thing in your calendar in the status line, within the hour before it starts."},
        "on", effect<Effect::Redraw>),
    dropdown(held<&V::activity_sort>(
        {splits_page, "Each split", "activity_sort", "Activity sorted by",
         "The column the Activity card's table is sorted by."},
        activity_sort_values, activity_sort_labels, "cpu", effect<Effect::Activity>)),
    flag<&V::activity_group>(
        {splits_page, "Each split", "activity_group", "One row per program in Activity",
         "Folds a program's processes into one row in the Activity card's table."},
        "on", effect<Effect::Activity>),
    flag<&V::system_meters>(
        {splits_page, "Each split", "system_meters", "Computer load",
         "Shows CPU, memory, GPU and disk I/O in the focused split's status line; a click shows the busiest programs."},
        "on", effect<Effect::Redraw>),
    flag<&V::meters_colour>(
        {splits_page, "Each split", "meters_colour", "Colour the load",
         "Shows the CPU, memory, GPU and I/O numbers in green, amber or red by how busy they are."},
        "on", effect<Effect::Redraw>),
    flag<&V::meters_io>(
        {splits_page, "Each split", "meters_io", "Disk I/O",
         "Adds the disks' reads and writes a second beside the load; its bar and colour show how busy the disks are."},
        "on", effect<Effect::Redraw>),
    index<&V::timestamps>(
        {splits_page, "Each split", "timestamps", "Timestamps",
         "Shows when each line came, in a narrow column at the left. Nothing is added to what the program prints or reads."},
        timestamps_values, timestamps_labels, "off", effect<Effect::Layout>),
    flag<&V::command_marks>(
        {splits_page, "Each split", "command_marks", "Command marks",
         "Shows each command's exit status and how long it took beside its prompt."},
        "on", effect<Effect::Redraw>),
    index<&V::split_outline>({splits_page, "Split borders", "split_outline", "Split outline",
                              "Draws a line around each split so they are easy to tell apart."},
                             split_outline_values, split_outline_labels, "off",
                             effect<Effect::Layout>),
    flag<&V::split_focus_ring>(
        {splits_page, "Split borders", "split_focus_ring", "Stronger focus ring",
         "Draws a stronger ring around the split that has the keyboard focus."},
        "off", effect<Effect::Layout>),
    index<&V::tab_strip>({splits_page, "Tabs", "tab_strip", "Show the tab strip",
                          "Automatic shows the strip when there are two or more tabs."},
                         tab_strip_values, tab_strip_labels, "automatic", effect<Effect::Redraw>),
    index<&V::tab_double_click>({splits_page, "Tabs", "tab_double_click",
                                 "Double-click on the empty strip",
                                 "Automatic opens a tab, or maximises when the title bar is off."},
                                tab_double_click_values, tab_double_click_labels, "automatic"),
};

} // namespace

// The span looks into the one static array, so each call gives the same records. That matters
// because setting_table keeps the addresses of these elements for the rest of the run, and
// page_table hands out the same span; a table built anew on each call would leave those pointers
// dangling.
std::span<const Setting_Desc> splits_rows() { return splits_table; }

} // namespace app::rows
