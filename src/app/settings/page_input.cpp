// The Shells, Keyboard and Mouse and selection pages of the setting descriptor table, each page one
// array in its own order. Covered by src/app/settings/test/table_test.cpp.
#include "src/app/settings/rows.h"

namespace app::rows {

namespace {

// Taken from the Pref_Page enum at compile time, so page_name has to stay usable in a constant
// expression. The rows below use these constants and do not spell a page name themselves.
constexpr std::string_view shells_page = page_name(Pref_Page::Shells);
constexpr std::string_view keyboard_page = page_name(Pref_Page::Keyboard);
constexpr std::string_view mouse_page = page_name(Pref_Page::Mouse);

// Each pair of arrays here matches by position: "always" is entry 1 and so is its label "Always".
// Add, remove or reorder entries in both arrays together, or a label ends up beside the wrong
// value. The default in a table row is one of these value words, spelled the same way.
constexpr std::string_view ssh_marks_values[] = {"ask", "always", "never"};
constexpr std::string_view ssh_marks_labels[] = {"Ask each time", "Always", "Never"};

constexpr std::string_view prompt_values[] = {"informative", "classic", "minimal", "own"};
constexpr std::string_view prompt_labels[] = {"Informative", "Classic", "Minimal",
                                              "The shell's own"};

// editing_style_get compares prompt_keys with these exact words, and editing_style_set passes them
// to pair. A renamed value has to change in those two functions as well, or the matching style
// reads as "custom".
constexpr std::string_view prompt_keys_values[] = {"own", "emacs", "vi"};
constexpr std::string_view prompt_keys_labels[] = {"Your own", "Emacs", "Vi"};

// The style is spelled "vim" while the matching prompt_keys value is "vi"; the getter and setter
// below translate between the two.
constexpr std::string_view editing_styles[] = {"custom", "standard", "vim", "emacs"};
constexpr std::string_view editing_style_labels[] = {"Custom", "Standard", "Vim", "Emacs"};

constexpr std::string_view right_alt_values[] = {"altgr", "meta"};
constexpr std::string_view right_alt_labels[] = {"Special letters (AltGr)", "Meta"};

constexpr std::string_view multi_click_select_values[] = {"main", "always", "never"};
constexpr std::string_view multi_click_select_labels[] = {
    "In Claude Code and other main-screen programs", "In every program",
    "Never: the program gets them"};

constexpr std::string_view open_files_in_values[] = {"auto", "vscode", "zed",   "sublime",
                                                     "nvim", "editor", "system"};
constexpr std::string_view open_files_in_labels[] = {"Automatic",
                                                     "VS Code",
                                                     "Zed",
                                                     "Sublime Text",
                                                     "Neovim in a new split",
                                                     "$EDITOR in a new split",
                                                     "The system's default"};

constexpr std::string_view ctrl_c_values[] = {"copy", "program"};
constexpr std::string_view ctrl_c_labels[] = {"Copies a selection", "Send to the program"};

constexpr std::string_view ctrl_v_values[] = {"paste", "program"};
constexpr std::string_view ctrl_v_labels[] = {"Pastes", "Send to the program"};

// Three values kept in two bools, which is why the right_click row carries its own get and set.
constexpr std::string_view right_click_values[] = {"menu", "paste", "program"};
constexpr std::string_view right_click_labels[] = {"Opens the menu", "Pastes",
                                                   "Send to the program"};

constexpr std::string_view middle_click_values[] = {"paste", "program"};
constexpr std::string_view middle_click_labels[] = {"Pastes", "Send to the program"};

// The shells hook is optional. Without it the list is empty, which shell_set takes as having
// nothing to check against and shell_choices turns into the default entry alone.
std::vector<std::string> shell_list(Registry& r) {
    Settings_Ctx& s = ctx(r);
    return s.host.shells ? s.host.shells(s) : std::vector<std::string>();
}

// The empty value, or a shell of the list by its name (or by its program's path, as the list
// found it); any value while the program offers none.
bool shell_set(Registry& r, const Setting_Desc&, std::string_view text) {
    // The list is fetched once and serves both the emptiness test and the name comparison.
    std::vector<std::string> list = shell_list(r);
    bool ok = text.empty() || list.empty();
    // The comparison is exact, so case and surrounding spaces count.
    for (const std::string& name : list) ok = ok || name == text;
    Settings_Ctx& s = ctx(r);
    // Paths are asked for only when no name matched, and only if the host has that hook.
    if (!ok && s.host.shell_paths)
        for (const std::string& path : s.host.shell_paths(s)) ok = ok || path == text;
    // The text is kept as given: a shell accepted by its path is stored as that path and not
    // turned into its name. A refused text leaves the earlier shell in place.
    if (ok) vars(r).shell.assign(text);
    return ok;
}

// Returns the labels and overwrites *values, which must not be null. The two lists keep the same
// length and order: for the shells bash and zsh, the values are "", "bash", "zsh" and the labels
// "Default", "bash", "zsh".
settings::Text_List shell_choices(Registry& r, settings::Text_List* values) {
    settings::Text_List labels{"Default"};
    *values = {""};
    // Both lists grow in the same step, which keeps entry i of one matched to entry i of the
    // other.
    for (const std::string& name : shell_list(r)) {
        values->push_back(name);
        labels.push_back(name);
    }
    return labels;
}

// An unset key_style counts as "vim". Comparing the raw field elsewhere would miss that case.
std::string key_style_get(const Setting_Vars& v) {
    return v.key_style.empty() ? std::string("vim") : v.key_style;
}

// Derived from key_style and prompt_keys; the file always keeps "custom".
std::string editing_style_get(const Registry& r, const Setting_Desc&) {
    // Goes through key_style_get so that an empty key_style with prompt_keys "vi" still reads as
    // "vim".
    std::string ks = key_style_get(vars(r));
    const std::string& pk = vars(r).prompt_keys;
    if (ks == "vim" && pk == "vi") return "vim";
    if (ks == "emacs" && pk == "emacs") return "emacs";
    // An empty prompt_keys counts as "own" here. With both fields empty the result is "custom",
    // since key_style then reads as "vim" and prompt_keys is not "vi".
    if (ks == "standard" && (pk == "own" || pk.empty())) return "standard";
    return "custom";
}

// Each named style hands pair the same two words that editing_style_get looks for. "custom" is
// accepted but changes nothing, so choosing it while the fields hold vim and vi still reads back
// as "vim". An unknown word returns false before anything is touched.
bool editing_style_set(Registry& r, const Setting_Desc&, std::string_view text) {
    if (text == "vim") pair(ctx(r), "vim", "vi");
    else if (text == "emacs") pair(ctx(r), "emacs", "emacs");
    else if (text == "standard") pair(ctx(r), "standard", "own");
    else if (text != "custom") return false;
    return true;
}

// The table is constexpr, so a row that needs its own functions is built by a lambda called on the
// spot, and everything inside it has to work at compile time.
constexpr Setting_Desc shells_table[] = {
    [] {
        Setting_Desc d = record({shells_page, "New splits", "shell", "Shell",
                                 "New splits start with it. Running splits keep theirs; choosing "
                                 "one here opens a window with it, in this split's folder."},
                                Kind::Text, Control::Choice, "", effect<Effect::Shell_Choice>);
        // Returns the stored text, where "" stands for the default and matches the first value of
        // shell_choices.
        d.get = [](const Registry& r, const Setting_Desc&) { return vars(r).shell; };
        d.set = shell_set;
        d.choices_of = shell_choices;
        d.validate = trial_set;
        return d;
    }(),
    index<&V::ssh_marks>(
        {shells_page, "SSH", "ssh_marks", "Prompt marks over ssh",
         "Adds KivoTerm's prompt marks to a remote bash or zsh for that session only, so jumping between commands, the folder and links work there too."},
        ssh_marks_values, ssh_marks_labels, "ask"),
    index<&V::prompt>(
        {shells_page, "Prompt", "prompt", "Prompt",
         "For bash: shows the user, the folder, the git branch, a failed command's status, a long command's time, jobs and the Python environment, each only when there is something to say."},
        prompt_values, prompt_labels, "informative", effect<Effect::Prompt_Files>),
    held<&V::prompt_keys>({shells_page, "Typing at the prompt", "prompt_keys", "Keys at the prompt",
                           "How kivosh edits the line you type, from the next prompt. Your own "
                           "means ~/.inputrc or set -o decides."},
                          prompt_keys_values, prompt_keys_labels, "own",
                          effect<Effect::Shell_Ini_Keys>),
};

constexpr Setting_Desc keyboard_table[] = {
    [] {
        Setting_Desc d = choice_record(
            {keyboard_page, "Keys", "editing_style", "Editing style",
             "Vim or Emacs keys at the prompt and when scrolling with the keyboard, set together. "
             "Custom means the two are set on their own."},
            editing_styles, editing_style_labels, "custom", effect<Effect::Shell_Ini_Keys>);
        // The style has no field of its own; these two replace the access to a stored value with
        // one derived from key_style and prompt_keys.
        d.get = editing_style_get;
        d.set = editing_style_set;
        // Since the setter ignores "custom", reading this saved word back cannot override
        // key_style or prompt_keys, whichever is read first.
        d.saved = [](const Registry&, const Setting_Desc&) { return std::string("custom"); };
        return d;
    }(),
    flag<&V::tmux_keys>({keyboard_page, "Keys", "tmux_keys", "tmux keys",
                         "Ctrl+B followed by a key works as it does in tmux."},
                        "off", effect<Effect::Tmux_Keys>),
    two<&V::right_alt_altgr>(
        {keyboard_page, "Keys", "right_alt", "Right Alt",
         "Right Alt types the special letters of the keyboard layout, or acts as Meta "
         "for programs."},
        right_alt_values, right_alt_labels, "altgr"),
};

// Ctrl+C, Ctrl+V and the middle click have two values and fit one bool each; right click has three
// and is built by hand.
constexpr Setting_Desc mouse_table[] = {
    index<&V::multi_click_select>(
        {mouse_page, "Selection", "multi_click_select", "Double and triple clicks select",
         "While a program takes the mouse, a double click selects the word or path and a triple click the whole line, as in the shell. Shift+click always selects."},
        multi_click_select_values, multi_click_select_labels, "main"),
    flag<&V::drag_selects>(
        {mouse_page, "Selection", "drag_selects", "Dragging always selects",
         "A drag selects text even while a program takes the mouse (vim, htop, tmux); a click still goes to the program. When off, the program gets drags too, and Shift+drag selects."},
        "on"),
    dropdown(index<&V::open_files_in>(
        {mouse_page, "Links", "open_files_in", "Open files in",
         "Where a path or a compiler's file and line opens when you Ctrl+click it."},
        open_files_in_values, open_files_in_labels, "auto")),
    flag<&V::copy_on_select>(
        {mouse_page, "Selection", "copy_on_select", "Copy what is selected",
         "Puts the selection on the clipboard as soon as the mouse button is let go."},
        "off"),
    two<&V::ctrl_c_copy>(
        {mouse_page, "Buttons", "ctrl_c", "Ctrl+C",
         "Copies the selection when text is selected, as most Windows programs do; "
         "with nothing selected the program gets Ctrl+C and stops what it is doing. "
         "Send to the program always gives Ctrl+C to the program. Ctrl+Shift+C "
         "always copies."},
        ctrl_c_values, ctrl_c_labels, "copy"),
    two<&V::ctrl_v_paste>({mouse_page, "Buttons", "ctrl_v", "Ctrl+V",
                           "Pastes text, as most Windows programs do; when the clipboard holds a "
                           "picture and no text, the program gets Ctrl+V and can take the picture "
                           "itself. Send to the program keeps Ctrl+V for programs such as Vim. "
                           "Ctrl+Shift+V and Shift+Insert always paste."},
                          ctrl_v_values, ctrl_v_labels, "paste"),
    // Two flags, paste and program; neither opens the menu.
    [] {
        Setting_Desc d = choice_record(
            {mouse_page, "Buttons", "right_click", "Right click",
             "Opens KivoTerm's menu or pastes, in every program. Send to the program gives it to "
             "programs that take the mouse, such as Vim or tmux; Shift and right click then "
             "opens the menu."},
            right_click_values, right_click_labels, "menu", nullptr);
        d.get = [](const Registry& r, const Setting_Desc&) {
            // Program is tested first, so it wins if both flags are ever on.
            if (vars(r).right_click_program) return std::string("program");
            return std::string(vars(r).right_click_paste ? "paste" : "menu");
        };
        d.set = [](Registry& r, const Setting_Desc&, std::string_view t) {
            // Checked before either flag is written, so a refused word leaves the current choice
            // intact.
            if (t != "menu" && t != "paste" && t != "program") return false;
            // Both flags are written every time, which clears the previous choice and leaves at
            // most one on: "paste" gives true and false, "program" false and true, "menu" false
            // and false.
            vars(r).right_click_paste = t == "paste";
            vars(r).right_click_program = t == "program";
            return true;
        };
        return d;
    }(),
    two<&V::middle_click_program, 1>(
        {mouse_page, "Buttons", "middle_click", "Middle click",
         "Pastes, in every program. Send to the program gives it to programs that take the mouse."},
        middle_click_values, middle_click_labels, "paste"),
};

} // namespace

// The tables have static storage, so the spans stay valid for the whole run. Their length comes
// from the array, and a new row needs no count changed here.
std::span<const Setting_Desc> shells_rows() { return shells_table; }
std::span<const Setting_Desc> keyboard_rows() { return keyboard_table; }
std::span<const Setting_Desc> mouse_rows() { return mouse_table; }

} // namespace app::rows
