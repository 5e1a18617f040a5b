// Chords, their tokens and the keymap operations. Covered by keymap/test/keymap_test.cpp.
#include "keymap/keymap.h"

#include "settings/settings.h"

namespace keymap {

namespace {

struct Key_Name {
    int32_t key;
    std::string_view token, label;
};

// The named keys, in the order they are looked up. The Menu key is named too, so that a
// binding holding it can be written to the settings file and read back.
constexpr Key_Name named_keys[] = {
    {key_space, "Space", "Space"},
    {key_apostrophe, "Apostrophe", "'"},
    {key_comma, "Comma", ","},
    {key_minus, "Minus", "\u2212"},
    {key_period, "Period", "."},
    {key_slash, "Slash", "/"},
    {key_semicolon, "Semicolon", ";"},
    {key_equal, "Equal", "+"},
    {key_left_bracket, "LeftBracket", "["},
    {key_backslash, "Backslash", "\\"},
    {key_right_bracket, "RightBracket", "]"},
    {key_grave, "Grave", "`"},
    {key_escape, "Escape", "Esc"},
    {key_enter, "Enter", "Enter"},
    {key_tab, "Tab", "Tab"},
    {key_backspace, "Backspace", "Backspace"},
    {key_insert, "Insert", "Insert"},
    {key_delete, "Delete", "Delete"},
    {key_right, "Right", "Right"},
    {key_left, "Left", "Left"},
    {key_down, "Down", "Down"},
    {key_up, "Up", "Up"},
    {key_page_up, "PageUp", "Page Up"},
    {key_page_down, "PageDown", "Page Down"},
    {key_home, "Home", "Home"},
    {key_end, "End", "End"},
    {key_kp_decimal, "NumDecimal", "Num ."},
    {key_kp_divide, "NumDivide", "Num /"},
    {key_kp_multiply, "NumMultiply", "Num *"},
    {key_kp_subtract, "NumSubtract", "Num \u2212"},
    {key_kp_add, "NumAdd", "Num +"},
    {key_kp_enter, "NumEnter", "Num Enter"},
    {key_menu, "Menu", "Menu"},
};

std::string modifier_words(const Chord& c) {
    std::string out;
    if (c.ctrl) out += "Ctrl+";
    if (c.alt) out += "Alt+";
    if (c.shift) out += "Shift+";
    return out;
}

bool chords_equal(const Chords& a, const Chords& b) { return a == b; }

// Moves the filled chords to the front, keeping their order.
void compact(Chords& c) {
    Chords out{};
    int n = 0;
    for (const Chord& x : c)
        if (x.key != 0) out[(size_t)n++] = x;
    c = out;
}

} // namespace

std::string key_token(int32_t key) {
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) return std::string(1, (char)key);
    if (key >= key_f1 && key <= key_f25) return "F" + std::to_string(key - key_f1 + 1);
    if (key >= key_kp_0 && key <= key_kp_9) return "Num" + std::to_string(key - key_kp_0);
    for (const Key_Name& n : named_keys)
        if (n.key == key) return std::string(n.token);
    return {};
}

std::string key_label(int32_t key) {
    if (key >= key_kp_0 && key <= key_kp_9) return "Num " + std::to_string(key - key_kp_0);
    for (const Key_Name& n : named_keys)
        if (n.key == key) return std::string(n.label);
    return key_token(key);
}

std::string token(const Chord& c) {
    std::string key = key_token(c.key);
    return key.empty() ? std::string() : modifier_words(c) + key;
}

std::string label(const Chord& c) {
    std::string key = key_label(c.key);
    return key.empty() ? std::string() : modifier_words(c) + key;
}

Parsed parse(std::string_view text) {
    Parsed p;
    std::string_view t = settings::trim_space(text);
    for (;;) {
        if (t.size() > 4 && t.starts_with("Ctrl+")) p.chord.ctrl = true;
        else if (t.size() >= 4 && t.starts_with("Alt+")) p.chord.alt = true;
        else if (t.size() >= 6 && t.starts_with("Shift+")) p.chord.shift = true;
        else break;
        t.remove_prefix(t.find('+') + 1);
    }
    if (t.size() == 1 && ((t[0] >= 'A' && t[0] <= 'Z') || (t[0] >= '0' && t[0] <= '9'))) {
        p.chord.key = t[0];
        p.ok = true;
        return p;
    }
    for (int32_t k = key_f1; k <= key_f25; ++k)
        if (t == key_token(k)) p.chord.key = k;
    for (int32_t k = key_kp_0; k <= key_kp_9; ++k)
        if (t == key_token(k)) p.chord.key = k;
    for (const Key_Name& n : named_keys)
        if (p.chord.key == 0 && t == n.token) p.chord.key = n.key;
    p.ok = p.chord.key != 0;
    return p;
}

Keymap keymap_init(std::vector<std::string> names, std::vector<Chords> defaults) {
    Keymap k;
    k.names = std::move(names);
    k.defaults = std::move(defaults);
    k.defaults.resize(k.names.size());
    k.current = k.defaults;
    return k;
}

std::string key_lines_parse(Keymap& k, std::string_view key, std::string_view value) {
    if (key.size() <= 4 || !key.starts_with("key.")) return {};
    std::string_view name = key.substr(4);
    size_t action = 0;
    for (size_t i = 1; i < k.names.size() && action == 0; ++i)
        if (!k.names[i].empty() && k.names[i] == name) action = i;
    if (action == 0) return {};
    Chords c{};
    int stored = 0;
    std::string unread;
    // "none" says it as plainly as an empty value: no chord at all.
    if (settings::trim_space(value) == "none") value = {};
    for (std::string_view rest = value; stored < 4;) {
        size_t comma = rest.find(',');
        std::string_view part = settings::trim_space(rest.substr(0, comma));
        Parsed p = parse(part);
        bool seen = false;
        for (int i = 0; i < stored; ++i) seen = seen || c[(size_t)i] == p.chord;
        if (p.ok && !key_token(p.chord.key).empty()) {
            if (!seen) c[(size_t)stored++] = p.chord;
        } else if (!part.empty()) {
            unread += (unread.empty() ? "" : ", ") + settings::quote(part);
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    std::string line = std::string(key) + " = " + std::string(settings::trim_space(value));
    if (stored == 0 && !unread.empty())
        return line + ": " + unread + " is no key; " + std::string(name) + " keeps its keys";
    k.current[action] = c;
    if (!unread.empty()) return line + ": " + unread + " is no key and was left out";
    return {};
}

void chords_settle(Keymap& k) {
    size_t n = k.names.size();
    for (size_t j = 1; j < n; ++j) {
        if (chords_equal(k.current[j], k.defaults[j])) continue;
        for (const Chord& c : k.current[j]) {
            if (c.key == 0) continue;
            for (size_t other = 1; other < n; ++other) {
                if (other == j || !chords_equal(k.current[other], k.defaults[other])) continue;
                bool hit = false;
                for (Chord& slot : k.current[other])
                    if (slot == c) slot = Chord{}, hit = true;
                if (hit) compact(k.current[other]);
            }
        }
    }
}

int actions_of_chord(const Keymap& k, const Chord& c, int out[4]) {
    if (c.key == 0) return 0;
    int n = 0;
    for (size_t i = 1; i < k.current.size() && n < 4; ++i)
        for (const Chord& slot : k.current[i])
            if (slot == c) {
                out[n++] = (int)i;
                break;
            }
    return n;
}

} // namespace keymap
