// The Appearance and Text pages of the setting descriptor table, each page one array in its own
// order. Covered by src/app/settings/test/table_test.cpp.
#include <algorithm>

#include "src/app/settings/rows.h"
#include "src/app/settings/themes.h"

namespace app::rows {

namespace {

constexpr std::string_view appearance_page = page_name(Pref_Page::Appearance);
constexpr std::string_view text_page = page_name(Pref_Page::Text);

// Values and labels pair by position here and in the lists below. The value is the text a setting
// is given as, the label is what a person reads, so a label can be reworded without touching
// settings already stored as text.
constexpr std::string_view cursor_values[] = {"program", "block", "bar", "underline", "hollow"};
constexpr std::string_view cursor_labels[] = {"As the program asks", "Block", "Bar", "Underline",
                                              "Hollow"};

constexpr std::string_view scrollbar_values[] = {"hidden", "auto", "always"};
constexpr std::string_view scrollbar_labels[] = {"Hidden", "When near or scrolled", "Always"};

// The values are bare digits because the row treats them as numbers; the percent sign belongs to
// the label alone. The presets run from 90 to 150, while the row's bounds are 50 and 300.
constexpr std::string_view ui_sizes[] = {"90", "100", "110", "125", "150"};
constexpr std::string_view ui_size_labels[] = {"90 %", "100 %", "110 %", "125 %", "150 %"};

// The field behind this list is a Window_Frame, and the window_outline_title_bar row compares it
// with Window_Frame::None. A change to the frames offered here therefore concerns that row as
// well.
constexpr std::string_view window_frames[] = {"themed", "system", "none"};
constexpr std::string_view window_frame_labels[] = {"In the theme's colours",
                                                    "As the system draws them", "Without"};

constexpr std::string_view window_outline_values[] = {"off", "subtle", "clear"};
constexpr std::string_view window_outline_labels[] = {"Without", "Subtle line",
                                                      "Clear, light line"};

// The two arrays hold ten entries each and must stay in step, since the wording does not always
// give the pair away: "alpine-night" is labelled "Mountains, night". The last value, "custom", is
// the one that goes with the background_file row.
constexpr std::string_view background_values[] = {
    "none",        "forest-night",     "sea-night",   "swamp-night", "alpine-night",
    "hills-night", "water-city-night", "tundra-dawn", "swamp-dawn",  "custom"};
constexpr std::string_view background_labels[] = {
    "None",         "Forest, night",     "Sea, night",   "Swamp, night", "Mountains, night",
    "Hills, night", "Water city, night", "Tundra, dawn", "Swamp, dawn",  "My own picture"};

constexpr std::string_view mark_shadow_values[] = {"off", "faint", "soft", "lifted"};
constexpr std::string_view mark_shadow_labels[] = {"Off", "Faint", "Soft", "Lifted"};

// Answers for the theme in use while there is no list to look in. The theme row repeats the same
// id as a literal default, so the two have to be changed together.
constexpr std::string_view default_theme = "voidlight";

// The built-in themes unless the program offers a list of its own.
std::vector<Theme_Entry> theme_list(const Settings_Ctx& s) {
    // Reads arrive with a const context but the host's callback takes a mutable one, hence the
    // cast. A list from the host replaces the built-in themes entirely; the two are not merged.
    if (s.host.theme_entries) return s.host.theme_entries(const_cast<Settings_Ctx&>(s));
    std::vector<Theme_Entry> out;
    // Order is kept, because the setting is stored as a position: theme_set finds that position in
    // this list and theme_get reads it back.
    for (const Theme_Choice& t : theme_entries()) out.push_back({t.id, t.name});
    return out;
}

// Turns the stored position into an id. Text outside this code therefore names a theme by id, and
// only the number in vars depends on the order of the list.
std::string theme_get(const Registry& r, const Setting_Desc&) {
    // Read for every row whose showing depends on the waiting style: the built-in list is
    // read in place rather than copied.
    if (!ctx(r).host.theme_entries) {
        std::span<const Theme_Choice> built_in = theme_entries();
        // Has to come before the clamp: with an empty list, size() - 1 would wrap round to the
        // largest size_t and the index would no longer be limited.
        if (built_in.empty()) return std::string(default_theme);
        // A position past the end gives the last theme: with 5 themes, a stored 9 becomes 4. The
        // explicit size_t is needed because the stored number and the list size need not have the
        // same type, and std::min wants one type for both.
        return built_in[std::min<size_t>(vars(r).theme, built_in.size() - 1)].id;
    }
    // This path builds a fresh list on each read, which is the cost the built-in path above
    // avoids.
    std::vector<Theme_Entry> list = theme_list(ctx(r));
    // Until the program hands over its theme list, the default stands for the theme in use.
    if (list.empty()) return std::string(default_theme);
    return list.at(vars(r).theme).id;
}

// Looks the id up in the same list theme_get reads, so the position stored here means the same
// theme there. The match is exact, capitals included, and the first of two equal ids wins. An
// unknown id returns false and leaves the current theme alone.
bool theme_set(Registry& r, const Setting_Desc&, std::string_view text) {
    std::vector<Theme_Entry> list = theme_list(ctx(r));
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].id == text) {
            vars(r).theme = (uint32_t)i;
            return true;
        }
    }
    return false;
}

// Copied on first use and kept for the life of the context.
settings::Text_List theme_choices(Registry& r, settings::Text_List* values) {
    Settings_Ctx& s = ctx(r);
    // An empty cache means not filled yet. If the host has no themes to offer at the first call,
    // both vectors stay empty and the next call asks again, so a list that arrives late is still
    // picked up.
    if (s.theme_ids.empty()) {
        for (const Theme_Entry& t : theme_list(s)) {
            // Ids and names are pushed in pairs so that one index fits both vectors; the caller
            // gets the ids through the pointer and the names as the return value.
            s.theme_ids.push_back(t.id);
            s.theme_names.push_back(t.name);
        }
    }
    *values = s.theme_ids;
    return s.theme_names;
}

settings::Swatch theme_swatch_of(Registry& r, int index) {
    Settings_Ctx& s = ctx(r);
    // A host with its own swatch hook answers for every index, and the built-in colours are then
    // not consulted.
    if (s.host.theme_swatch) return s.host.theme_swatch(s, index);
    // The built-in swatch is background, foreground and the first four colours. The 6 at the end
    // is their number and has to follow if a colour is added or dropped.
    Theme_Swatch t = theme_swatch(index);
    return settings::Swatch{
        {t.background, t.foreground, t.colours[0], t.colours[1], t.colours[2], t.colours[3]}, 6};
}

// Removes the given bytes from both ends.
std::string_view trim_bytes(std::string_view text, std::string_view bytes) {
    // Only the ends are touched. With space and both quotes as bytes, the text [ "/a b" ] has its
    // first kept byte at 2 and its last at 5, so 5 - 2 + 1 = 4 bytes remain: [/a b], with the
    // inner space intact.
    size_t first = text.find_first_not_of(bytes);
    // Text that is empty or made up only of the given bytes ends here. Past this point at least
    // one byte is kept, so the search from the back is sure to find one.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(bytes) - first + 1);
}

// Built at compile time, with lambdas called on the spot for rows that need hooks of their own.
// Bounds written into such a lambda appear twice, once in min and max and once in its set, and
// both places must agree.
constexpr Setting_Desc appearance_table[] = {
    [] {
        // Starts from a bare record because the choices are known only at run time: the host may
        // bring its own list. The four functions above supply reading, writing, the list and the
        // colours, and share one numbering of the themes. The 37 in the help is fixed text, not
        // counted from the list.
        Setting_Desc d = record({appearance_page, "Theme", "theme", "Colour theme",
                                 "Picks one of 37 themes for the whole window, the terminal "
                                 "colours included."},
                                Kind::Choice, Control::Choice, "voidlight", effect<Effect::Theme>);
        d.get = theme_get;
        d.set = theme_set;
        d.choices_of = theme_choices;
        d.swatch = theme_swatch_of;
        return d;
    }(),
    index<&V::cursor>({appearance_page, "Cursor", "cursor", "Cursor shape",
                       "Programs may ask for a shape of their own"},
                      cursor_values, cursor_labels, "program"),
    [] {
        // The default is a word, not a number, so set has to know it. Reading gives the number
        // that was stored: if the desktop's blink time is 600, setting "system" makes get answer
        // "600".
        Setting_Desc d = record({appearance_page, "Cursor", "blink_ms", "Cursor blink",
                                 "How often the cursor blinks; 0 keeps it steady."},
                                Kind::Text, Control::Number, "system", effect<Effect::Blink>);
        // The same 0 and 2000 are passed to whole_in in set below.
        d.min = 0, d.max = 2000, d.step = 50, d.unit = "ms";
        d.get = [](const Registry& r, const Setting_Desc&) { return whole_text(vars(r).blink_ms); };
        // "system" stands for the desktop's blink time.
        d.set = [](Registry& r, const Setting_Desc&, std::string_view t) {
            // The word is resolved once, at the moment it is set; what is kept is the number, not
            // the link to the desktop's setting.
            if (t == "system") {
                vars(r).blink_ms = system_blink_ms(ctx(r));
                return true;
            }
            return whole_in(t, 0, 2000, &vars(r).blink_ms);
        };
        d.validate = trial_set;
        return d;
    }(),
    whole<&V::padding>({appearance_page, "Layout", "padding", "Space around the text",
                        "The gap between a split's edge and its text, from 0 to 32 px."},
                       0, 32, 2, "px", "8", effect<Effect::Layout>),
    index<&V::scrollbar>(
        {appearance_page, "Layout", "scrollbar", "Scroll bar",
         "Sets when the bar appears: never, when the pointer is near it or the view is scrolled, or always."},
        scrollbar_values, scrollbar_labels, "auto", effect<Effect::Layout>),
    number_choice<&V::ui_size, 50, 300>({appearance_page, "Layout", "ui_size", "Interface size",
                                         "Scales the text, splits and menus together."},
                                        ui_sizes, ui_size_labels, "100",
                                        effect<Effect::Interface_Size>),
    index<&V::window_frame>(
        {appearance_page, "Window", "window_frame", "Title bar and border",
         "The bar and border in the theme's colours, or none: then the middle button "
         "drags the window, and Alt or right-drag resizes it."},
        window_frames, window_frame_labels, "themed", effect<Effect::Relayout_All>),
    index<&V::window_outline>({appearance_page, "Window", "window_outline", "Window outline",
                               "Keeps a dark window easy to see against a dark desktop."},
                              window_outline_values, window_outline_labels, "subtle",
                              effect<Effect::Relayout_All>),
    whole<&V::border_width>(
        {appearance_page, "Window", "border_width", "Border width",
         "Sets how thick the window outline and the lines round each split are, from "
         "1 to 8 px; the focus ring of the focused split is drawn over them."},
        1, 8, 1, "px", "1", effect<Effect::Relayout_All>),
    // Shows the value in force (the outline can run round the title bar only without a drawn
    // frame) while the file keeps the person's own choice.
    [] {
        // The helper's own set stays in place, so switching the row still writes the person's
        // choice. Only reading is split in two: get for what is in force, saved for what was
        // chosen.
        Setting_Desc d = flag<&V::window_outline_title_bar>(
            {appearance_page, "Window", "window_outline_title_bar", "Outline the title bar",
             "On draws the outline round the whole window, title bar included; off draws it only "
             "round the content below the title bar."},
            "on", effect<Effect::Relayout_All>);
        // With the choice on and the frame "themed", this gives off; once the frame becomes None
        // the same stored choice shows as on, without anyone switching it again.
        d.get = [](const Registry& r, const Setting_Desc&) {
            return on_off(vars(r).window_outline_title_bar &&
                          vars(r).window_frame == Window_Frame::None);
        };
        // Reads the field alone. If the value in force were saved instead, a save made while a
        // frame is drawn would write off and lose the person's choice.
        d.saved = [](const Registry& r, const Setting_Desc&) {
            return on_off(vars(r).window_outline_title_bar);
        };
        // Explains the forced off, so it is empty as soon as the frame is None and the switch
        // shows the stored choice.
        d.note = [](const Registry& r, const Setting_Desc&) {
            if (vars(r).window_frame == Window_Frame::None) return std::string();
            return std::string(
                "On Linux, when the window manager draws the title bar, the outline can only run "
                "round the content below it, so this switch shows off. To have the outline round "
                "the whole window, set Title bar and border to None.");
        };
        return d;
    }(),
    flag<&V::title_mark>(
        {appearance_page, "Title bar", "title_mark", "Show what needs you",
         "Shows Alarm, Working or Running after the window's name when an alarm goes off, an agent is at work or a command is running."},
        "on", effect<Effect::Title_Bars>),
    flag<&V::title_program>(
        {appearance_page, "Title bar", "title_program", "Show the program",
         "Shows the focused split's program, or its agent and model, in the title bar."},
        "on", effect<Effect::Title_Bars>),
    flag<&V::title_folder>({appearance_page, "Title bar", "title_folder", "Show the folder",
                            "Shows the focused split's folder in the title bar."},
                           "on", effect<Effect::Title_Bars>),
    flag<&V::title_git>({appearance_page, "Title bar", "title_git", "Show the repository",
                         "Shows the branch or jj change, with changes, in the title bar."},
                        "on", effect<Effect::Title_Bars>),
    flag<&V::title_counts>(
        {appearance_page, "Title bar", "title_counts", "Show split counts",
         "Shows how many splits the window has, and how many keep running, in the title bar."},
        "on", effect<Effect::Title_Bars>),
    dropdown(
        held<&V::background>({appearance_page, "Background", "background", "Picture",
                              "A picture behind the splits: one of the photographs, or your own."},
                             background_values, background_labels, "none", effect<Effect::Redraw>)),
    [] {
        // Only set is replaced; the rest of the row is as text makes it.
        Setting_Desc d = text<&V::background_file>(
            {appearance_page, "Background", "background_file", "Your picture",
             "The path of a PNG, JPEG, WebP, GIF or BMP file, shown when the picture is your "
             "own."},
            "", effect<Effect::Redraw>);
        // A path pasted in quotes is taken as the bare path.
        d.set = [](Registry& r, const Setting_Desc&, std::string_view t) {
            // The trimmed view still points into the caller's text, so it is put into the field at
            // once. Spaces and both kinds of quotes go from the ends in any mix; text made up only
            // of those clears the path.
            vars(r).background_file.assign(trim_bytes(t, " \"'"));
            // Any text is accepted: whether the file exists or is a picture is not looked at here.
            return true;
        };
        return d;
    }(),
    whole<&V::background_blur>({appearance_page, "Background", "background_blur", "Blur",
                                "How soft the picture is behind the text."},
                               0, 40, 2, "px", "12", effect<Effect::Redraw>),
    whole<&V::background_fade>(
        {appearance_page, "Background", "background_fade", "Fade",
         "How much of the theme's colour lies over the picture; more keeps the text easier to read."},
        20, 95, 5, "%", "80", effect<Effect::Redraw>),
    whole<&V::background_colour>({appearance_page, "Background", "background_colour", "Colour",
                                  "How much of the picture's own colour is kept; less is calmer."},
                                 0, 100, 10, "%", "70", effect<Effect::Redraw>),
    index<&V::mark_shadow>(
        {appearance_page, "Selection", "mark_shadow", "Shadow under what is selected",
         "How much selected tabs, rows and menu items lift off the page, from off to lifted."},
        mark_shadow_values, mark_shadow_labels, "soft"),
};

constexpr Setting_Desc text_table[] = {
    [] {
        // The row is whole-numbered while font_px is a float, so get prints without decimals and
        // set rounds before storing.
        Setting_Desc d = record({text_page, "Size", "font_px", "Text size",
                                 "Size of the text. Ctrl with + or - changes it too."},
                                Kind::Int, Control::Number, "16", effect<Effect::Fonts>);
        d.min = 8, d.max = 48, d.step = 1, d.unit = "px";
        d.get = [](const Registry& r, const Setting_Desc&) {
            return base::str_printf("%.0f", (double)vars(r).font_px);
        };
        // A fraction is rounded to whole pixels.
        d.set = [](Registry& r, const Setting_Desc&, std::string_view t) {
            // Checked in a local first, so refused text leaves the size in use unchanged. Accepted
            // text is rounded with halves going up: 13.4 gives 13 and 13.5 gives 14. Both limits
            // are whole numbers, so rounding cannot leave the range.
            double v;
            if (!fraction_in(t, 8, 48, &v)) return false;
            vars(r).font_px = (float)std::round(v);
            return true;
        };
        return d;
    }(),
    [] {
        // Two decimals are enough to show every 0.05 step exactly, and they hide the small error a
        // float carries for a value such as 1.15.
        Setting_Desc d = record({text_page, "Size", "line_height", "Line height",
                                 "The space between lines; 1 is the font's own."},
                                Kind::Float, Control::Number, "1", effect<Effect::Fonts>);
        // The step of 0.05 is written again in the rounding in set, as are the limits 0.8 and 2,
        // so a new step or range has to be entered in both places.
        d.min = 0.8, d.max = 2, d.step = 0.05, d.unit = "x";
        d.get = [](const Registry& r, const Setting_Desc&) {
            return base::str_printf("%.2f", (double)vars(r).line_height);
        };
        // Taken to the nearest step.
        d.set = [](Registry& r, const Setting_Desc&, std::string_view t) {
            // For 1.23 the division gives 24.6, which rounds to 25 steps and is stored as 1.25.
            // The limits are themselves 16 and 40 steps, so a value that passed the check stays in
            // range after rounding.
            double v;
            if (!fraction_in(t, 0.8, 2, &v)) return false;
            vars(r).line_height = (float)(std::round(v / 0.05) * 0.05);
            return true;
        };
        return d;
    }(),
    flag<&V::bold_bright>({text_page, "Colour", "bold_bright", "Bold text in bright colours",
                           "Bold text uses the bright colours, as most terminals do."},
                          "on", effect<Effect::Theme>),
};

} // namespace

// Like the other pages, each function gives a view of a static array: nothing is copied, and the
// span stays good for the whole run.
std::span<const Setting_Desc> appearance_rows() { return appearance_table; }
std::span<const Setting_Desc> text_rows() { return text_table; }

} // namespace app::rows
