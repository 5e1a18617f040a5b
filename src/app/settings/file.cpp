// The writer of "kivorc": header, the person's top comments, pages and groups in table order,
// one block per visible setting, the hidden settings that differ, the kept lines, the end
// comments and the key section. Covered by src/app/settings/test/file_test.cpp.
#include "src/app/settings/file.h"

#include <algorithm>
#include <cctype>

#include "base/utf8.h"
#include "src/app/settings/bridge.h"
#include "src/app/settings/key_bindings.h"

namespace app {

namespace {

// The generation of built-in defaults this writer's files are written under.
constexpr int defaults_generation = 2;
// A page title line is this many code points after "#: ".
constexpr int page_title_width = 100;
// More choices than this are cut to the first twelve.
constexpr size_t choices_listed_max = 16, choices_listed_cut = 12;

// One entry for each output line: rc_text puts "#: " before it and a line feed after it. That mark
// makes rc_own_comments skip these lines at the next read, so they don't pile up as the person's
// comments.
const char* const header[] = {
    "KivoTerm settings (kivorc)",
    "Every setting of KivoTerm, grouped as in Preferences. A line `key = value` is in force; one "
    "that starts with # is a",
    "setting at its default, to uncomment and change. Save, and a running KivoTerm applies it at "
    "once. Preferences,",
    "kivoterm config and ctl write here too: lines starting with #: are KivoTerm's own and are "
    "written again; your",
    "own # comments stay above the setting they precede. The keys you changed are at the end.",
};

// Exact, case-sensitive comparison with every registered key. It decides whether a commented "#
// key = value" line is a setting at its default or just a remark that contains an equals sign.
bool is_key(settings::Registry& r, std::string_view key) {
    for (const settings::Setting& s : r.entries)
        if (s.key == key) return true;
    return false;
}

// A setting without a `hidden` procedure is visible. The answer is worked out at each call, and
// rc_text uses it to send a setting either to its page or to the list of hidden ones.
bool hidden(settings::Registry& r, const settings::Setting& s) {
    return s.hidden && s.hidden(r, s);
}

// A list has no default value to compare with: it differs as soon as it has one item.
bool differs(const settings::Setting& s) {
    return s.kind == settings::Kind::List ? !s.items.empty() : s.value != s.default_;
}

size_t code_points(std::string_view t) {
    size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. "━━ Text " is 12 bytes
    // but 8 code points.
    for (unsigned char c : t) n += (c & 0xC0) != 0x80;
    return n;
}

// The person's comments of a key, written where the key is first written and then forgotten:
// a key written twice (a setting with a value it refused, a kept key that came twice) would
// otherwise carry them twice, and twice as many at every later write.
void append_lines(std::string& out, Own_Comments& own, const std::string& key) {
    auto it = own.find(key);
    if (it == own.end()) return;
    for (const std::string& l : it->second) out += l + "\n";
    own.erase(it);
}

} // namespace

// Sorts the person's "#" lines by the key they precede. Comments gather in `pending` until a key
// line comes, and attach then files them under that key. Two entries are not settings: the empty
// key holds the file's top block, end_comments_key what follows the last key. For example, "#
// mine" directly above "theme = dark" goes under "theme"; with a blank line between them at the
// top of the file it goes under the empty key.
Own_Comments rc_own_comments(settings::Registry& r, std::string_view previous) {
    Own_Comments map;
    std::vector<std::string> pending;
    bool at_top = true;
    std::string_view rest = previous;
    auto attach = [&](const std::string& key_in) {
        // A copy, because the key is cleared below when the comments turn out to be the file's top
        // block.
        std::string key = key_in;
        if (!pending.empty()) {
            if (at_top) {
                // The top block is the run of comments that a blank line ends.
                size_t at = previous.find(pending[0]);
                std::string_view walk =
                    at == std::string_view::npos ? std::string_view() : previous.substr(at);
                // Reads the original text again from the first pending comment, since the main
                // loop drops blank lines and `pending` no longer shows where they were. Reaching a
                // blank line first means a top block; reaching a "#:" line or a key line first
                // leaves the comments with the key.
                while (!walk.empty()) {
                    size_t nl = walk.find('\n');
                    std::string_view line = settings::trim_space(walk.substr(0, nl));
                    walk = nl == std::string_view::npos ? std::string_view() : walk.substr(nl + 1);
                    if (line.empty()) {
                        key.clear();
                        break;
                    }
                    if (line[0] == '#' && !(line.size() >= 2 && line[1] == ':')) continue;
                    break;
                }
            }
            // The writer puts the comments after the last setting right above the key section's
            // "defaults=" line: there they are still the file's closing comments.
            std::vector<std::string>& list = map[key == "defaults" ? end_comments_key : key];
            // Appends rather than replaces, because a key can occur on several lines, as the items
            // of a list do, each with comments above it.
            list.insert(list.end(), pending.begin(), pending.end());
            pending.clear();
        }
        // The first key line ends the top of the file, even when no comments were waiting. After
        // it a blank line no longer separates comments from the next key.
        at_top = false;
    };
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = settings::trim_space(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.empty()) continue;
        // The writer's own lines are dropped here because rc_text makes them anew.
        if (line.size() >= 2 && line[0] == '#' && line[1] == ':') continue;
        if (line[0] == '#') {
            std::string_view body = settings::trim_space(line.substr(1));
            size_t eq = body.find('=');
            // The equals sign must have something before it. "# theme = dark" then counts as the
            // theme's line if that key is registered, while "# a = b" with an unknown key stays a
            // comment.
            if (eq != std::string_view::npos && eq >= 1) {
                std::string key(settings::trim_space(body.substr(0, eq)));
                if (is_key(r, key)) {
                    attach(key);
                    continue;
                }
            }
            // Stored with its "#" but without surrounding blanks, ready to be written back as a
            // line.
            pending.emplace_back(line);
            continue;
        }
        size_t eq = line.find('=');
        // Here the key need not be registered, so comments above an unknown key stay with it and
        // return when its kept line is written. A line without an equals sign is passed over and
        // leaves `pending` as it is.
        if (eq != std::string_view::npos && eq >= 1)
            attach(std::string(settings::trim_space(line.substr(0, eq))));
    }
    // No key followed these comments, so they close the file.
    if (!pending.empty()) {
        std::vector<std::string>& list = map[end_comments_key];
        list.insert(list.end(), pending.begin(), pending.end());
    }
    return map;
}

// The text after "#: " that tells what a setting accepts and what its default is. A choice with
// the values a and b and the default a gives "a, b (default: a)".
std::string rc_values_line(settings::Registry& r, const settings::Setting& s) {
    using settings::Kind;
    std::string text;
    switch (s.kind) {
    case Kind::Bool: text = "on or off"; break;
    case Kind::Int:
    case Kind::Float: text = settings::range_text(s); break;
    case Kind::Choice: {
        settings::Text_List choices(s.choices.begin(), s.choices.end());
        // Only the values are wanted, as they are what the file holds; the returned labels are
        // discarded.
        if (s.choices_of) (void)s.choices_of(r, &choices);
        // Sixteen choices are listed in full. Seventeen are cut to twelve, followed by ", ... (17
        // in all)".
        size_t shown = choices.size() > choices_listed_max ? choices_listed_cut : choices.size();
        for (size_t i = 0; i < shown; ++i) text += (i ? ", " : "") + choices[i];
        if (shown < choices.size()) text += ", ... (" + std::to_string(choices.size()) + " in all)";
        break;
    }
    case Kind::Text: text = "text"; break;
    case Kind::Colour: text = "a colour, #rrggbb"; break;
    // Returns early because a list has no default to name.
    case Kind::List: return "one line for each, as many as wanted";
    }
    return text + " (default: " + (s.default_.empty() ? "(empty)" : s.default_) + ")";
}

// Builds the whole file anew from the registry; from `previous` it takes only the person's
// comments. Each block of comments is removed from `own` as it is written, so the order of the
// sections decides where a comment lands. `key_lines` goes in unchanged at the end.
std::string rc_text(settings::Registry& r, std::string_view previous, std::string_view key_lines) {
    Own_Comments own = rc_own_comments(r, previous);
    // Held until the function returns, so entries and kept lines are read under one lock.
    settings::Registry_Lock held(r);
    std::string out;
    for (const char* h : header) out += "#: " + std::string(h) + "\n";
    if (own.count("")) {
        out += "\n";
        append_lines(out, own, "");
    }
    // Pages in order of first appearance. The table interleaves some pages' records, so the search
    // is needed to give each page one title and not one for every run of its settings.
    std::vector<std::string_view> pages;
    for (const settings::Setting& s : r.entries)
        if (std::find(pages.begin(), pages.end(), s.page) == pages.end()) pages.push_back(s.page);
    for (std::string_view page : pages) {
        std::string first = "━━ " + (page.empty() ? std::string("Other") : std::string(page)) + " ";
        // Counts code points, not bytes, so that titles end in the same column. "━━ Text " takes 8
        // of the 100, which leaves 92 strokes. A very long name still gets four.
        int rest = page_title_width - (int)code_points(first);
        if (rest < 5) rest = 4;
        out += "\n#: " + first;
        for (int i = 0; i < rest; ++i) out += "━";
        out += "\n";
        std::vector<std::string_view> groups;
        // Only visible settings bring in a group, so a group whose settings are all hidden gets no
        // heading.
        for (const settings::Setting& s : r.entries)
            if (s.page == page && !hidden(r, s) &&
                std::find(groups.begin(), groups.end(), s.group) == groups.end())
                groups.push_back(s.group);
        for (std::string_view group : groups) {
            if (!group.empty()) out += "\n#: ── " + std::string(group) + " ──\n";
            // Goes through all entries again for each group, which brings together settings of one
            // group that are apart in the table and keeps their table order.
            for (const settings::Setting& s : r.entries) {
                if (s.page != page || s.group != group || hidden(r, s)) continue;
                out += "\n";
                // The person's comments go above the "#:" lines. At the next read those are
                // skipped, and the comments reach the key line below them.
                append_lines(out, own, std::string(s.key));
                std::string label = settings::comma_lines(s.title),
                            meaning = settings::comma_lines(s.description);
                if (!label.empty() && !meaning.empty()) {
                    while (!label.empty() && label.back() == '.') label.pop_back();
                    // Full stops at the end of the label were removed, so "Theme." and "Colours"
                    // join as "Theme. Colours" with a single stop.
                    out += "#: " + label + ". " + meaning + "\n";
                } else if (!label.empty() || !meaning.empty()) {
                    // One of the two is empty here, so joining them writes the other alone.
                    out += "#: " + label + meaning + "\n";
                }
                out += "#: " + rc_values_line(r, s) + "\n";
                if (s.applies == settings::Applies::Next_Start)
                    out += "#: (takes effect at the next start)\n";
                std::string key(s.key);
                if (s.kind == settings::Kind::List) {
                    // An empty list still gets a commented line. It shows the key to uncomment,
                    // and rc_own_comments recognises it, so comments above it stay with the
                    // setting.
                    if (s.items.empty()) out += "# " + key + " = \n";
                    for (const std::string& item : s.items) out += key + " = " + item + "\n";
                } else if (s.value == s.default_) {
                    // Commented out, so the file does not pin the default. Only a value that
                    // differs is written as a line in force.
                    out += "# " + key + " = " + s.default_ + "\n";
                } else {
                    out += key + " = " + s.value + "\n";
                }
            }
        }
    }
    bool titled = false;
    // Hidden settings have no block above, so a changed value would be lost from the file without
    // this pass. Those at their default are left out.
    for (const settings::Setting& s : r.entries) {
        if (!hidden(r, s) || !differs(s)) continue;
        if (!titled) out += "\n#: ── Kept, not shown in Preferences now ──\n";
        titled = true;
        if (s.kind == settings::Kind::List) {
            for (const std::string& item : s.items) out += std::string(s.key) + " = " + item + "\n";
        } else {
            out += std::string(s.key) + " = " + s.value + "\n";
        }
    }
    // Lines of keys no setting has, then lines whose value a setting refused.
    for (bool of_setting : {false, true}) {
        titled = false;
        for (const settings::Kept_Line& k : r.kept_lines) {
            // These belong to the key section, which is written below from `key_lines`. Keeping
            // them here as well would put them in the file twice.
            if (k.key.size() >= 4 && (k.key.starts_with("key.") || k.key.starts_with("defaults")))
                continue;
            bool known = std::any_of(r.entries.begin(), r.entries.end(),
                                     [&](const settings::Setting& s) { return s.key == k.key; });
            if (known != of_setting) continue;
            if (!titled)
                out += of_setting ? "\n#: ── Values not taken, kept as written ──\n"
                                  : "\n#: ── Not known to this version, kept as they are ──\n";
            titled = true;
            append_lines(out, own, k.key);
            out += k.key + " = " + k.value + "\n";
        }
    }
    // Must stand directly before the key section: the next read meets "defaults" as the following
    // key and files them as closing comments again.
    if (own.count(end_comments_key)) {
        out += "\n";
        append_lines(out, own, end_comments_key);
    }
    out += "\n#: ── Keys you changed (Preferences > Keyboard) ──\ndefaults=" +
           std::to_string(defaults_generation) + "\n";
    out += key_lines;
    return out;
}

// Takes the bindings from the file as last read or written and formats them again. Both steps get
// the same tmux_keys flag, so they work from the same setting.
std::string file_key_lines(const Settings_Ctx& s) {
    return key_lines_text(keymaps_read(s.watch.previous_text, s.vars.tmux_keys), s.vars.tmux_keys);
}

// Gives the text only and writes no file. rc_text reads the values stored in the registry's
// entries, not Setting_Vars, so the two calls that prepare the registry come first.
std::string settings_bridge_text(Settings_Ctx& s) {
    settings_bridge_init(s);
    values_refresh(s);
    std::string keys = s.host.key_lines ? s.host.key_lines(s) : file_key_lines(s);
    return rc_text(s.registry, s.watch.previous_text, keys);
}

} // namespace app

namespace app {

// Returns shell.ini's text with the [shell] section's keys line set to `value` and everything else
// kept. "[Shell]", "keys = vim", "keys = own" with the value "vim" becomes "[Shell]", "keys =
// vim". An empty text gives a new section holding just that line.
std::string shell_ini_keys_text(std::string_view old_text, std::string_view value) {
    const std::string line = "keys = " + std::string(value) + "\n";
    std::string out;
    bool in_shell = false, seen_shell = false, written = false;
    // Only `a` is lowered, so `b` must already be lower case. The cast to unsigned char is needed
    // because std::tolower is undefined for other negative values than EOF.
    auto lower_is = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::tolower((unsigned char)a[i]) != (unsigned char)b[i]) return false;
        return true;
    };
    std::string_view rest = old_text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view l = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        std::string_view t = settings::trim_space(l);
        if (t.size() >= 2 && t[0] == '[') {
            // The next section starts and no keys line was found: it is put in before this header
            // is copied, while the output is still inside [shell].
            if (in_shell && !written) {
                out += line;
                written = true;
            }
            in_shell = lower_is(t, "[shell]");
            // Stays true once the section was met, unlike in_shell, so a section that ended is not
            // added a second time below.
            seen_shell = seen_shell || in_shell;
        } else if (in_shell && t.find('=') != std::string_view::npos &&
                   settings::trim_space(t.substr(0, t.find('='))) == "keys") {
            // The shell takes the last keys line of its section: the first is replaced and any
            // later one dropped, so the mode written is the mode in force. A line of another
            // key that only begins with "keys" is not this one.
            if (!written) out += line;
            written = true;
            continue;
        }
        out.append(l); // other lines as they were, their line ends too
        // A last line without a line feed gets one, so text added after the loop starts on a line
        // of its own.
        out += '\n';
    }
    // Leaving [shell] writes the line in the loop, so this case means the section ran to the end
    // of the text and the line can simply follow.
    if (!written && seen_shell) out += line;
    if (!seen_shell) out += "[shell]\n" + line;
    return out;
}

} // namespace app
