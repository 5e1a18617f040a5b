// The registry store: registration, key rules, aliases, lookups and the lock.
// Entry points: init, register_setting, register_alias, lookup, value_text, keys_filtered.
// Covered by settings/test/registry_test.cpp.
#include "settings/casefold.h"
#include "settings/settings.h"

namespace settings {

const char* kind_word(Kind k) {
    switch (k) {
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::Choice: return "choice";
    case Kind::Text: return "text";
    case Kind::Colour: return "colour";
    case Kind::List: return "list";
    }
    return "";
}

const char* applies_word(Applies a) {
    switch (a) {
    case Applies::Live: return "live";
    case Applies::Next_Start: return "next_start";
    case Applies::Restart: return "restart";
    }
    return "";
}

const char* origin_name(Origin o) {
    switch (o) {
    case Origin::Code: return "Code";
    case Origin::Preferences: return "Preferences";
    case Origin::Menu: return "Menu";
    case Origin::Config_Command: return "Config_Command";
    case Origin::Control_Port: return "Control_Port";
    case Origin::Keys: return "Keys";
    case Origin::File: return "File";
    }
    return "";
}

const char* status_word(Change_Status s) {
    switch (s) {
    case Change_Status::Ok: return "";
    case Change_Status::Unknown_Key: return "unknown_key";
    case Change_Status::Bad_Value: return "bad_value";
    case Change_Status::Wrong_Kind: return "wrong_kind";
    case Change_Status::Refused: return "refused";
    case Change_Status::Pending: return "pending";
    }
    return "";
}

void lock(Registry& r) { r.lock.lock(); }
void unlock(Registry& r) { r.lock.unlock(); }

void init(Registry& r, std::string_view app_name) {
    Registry_Lock held(r);
    r.entries.clear();
    r.kept_lines.clear();
    r.app_name.assign(app_name);
    r.path.clear();
    r.saved_text.clear();
    r.user = nullptr;
    r.on_change = nullptr;
    r.allow = nullptr;
    r.ask = nullptr;
    r.aliases.clear();
    r.pending.clear();
    r.trusted = false;
    r.saved_once = false;
    r.log_path.clear();
    r.migrate = nullptr;
    r.before_first_save = nullptr;
    r.system_value = nullptr;
    r.flat_keys = false;
}

static bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool valid_key(const Registry& r, std::string_view key) {
    if (key.empty()) return false;
    if (r.flat_keys) {
        if (!(key[0] >= 'a' && key[0] <= 'z') || key.back() == '_') return false;
        for (char c : key)
            if (!lower_or_digit(c) && c != '_') return false;
        return true;
    }
    size_t dot = key.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == key.size()) return false;
    if (key.back() == '.' || key.find("..") != std::string_view::npos) return false;
    for (char c : key)
        if (!lower_or_digit(c) && c != '_' && c != '.') return false;
    return true;
}

std::string_view section_of(const Registry& r, std::string_view key) {
    if (r.flat_keys) return {};
    size_t dot = key.find('.');
    return dot == std::string_view::npos ? key : key.substr(0, dot);
}

static int index_of(const Registry& r, std::string_view key) {
    for (size_t i = 0; i < r.entries.size(); ++i)
        if (r.entries[i].key == key) return (int)i;
    return -1;
}

bool register_setting(Registry& r, const Setting_Desc& desc) {
    Registry_Lock held(r);
    if (!valid_key(r, desc.key) || index_of(r, desc.key) >= 0) return false;
    Setting s;
    static_cast<Setting_Desc&>(s) = desc;
    Checked d = normalise(s, s.default_source, nullptr);
    if (d.ok) {
        s.default_ = std::move(d.text);
    } else if (s.kind == Kind::List && trim_space(s.default_source).empty()) {
        // A list starts without items; its default is the empty list, not a refused item.
        s.default_.clear();
    } else if (s.default_source == "system" || s.choices_of) {
        s.default_.assign(trim_space(s.default_source));
    } else {
        return false;
    }
    s.value = s.default_;
    r.entries.push_back(std::move(s));
    return true;
}

void register_alias(Registry& r, std::string_view old_key, std::string_view new_key, bool read_only,
                    std::string_view message) {
    Registry_Lock held(r);
    if (!valid_key(r, old_key) || index_of(r, old_key) >= 0 || index_of(r, new_key) < 0) return;
    for (const Alias& a : r.aliases)
        if (a.old_key == old_key) return;
    r.aliases.push_back(
        Alias{std::string(old_key), std::string(new_key), read_only, std::string(message)});
}

Alias_Match alias_find(Registry& r, std::string_view key) {
    for (const Alias& a : r.aliases)
        if (a.old_key == key) return Alias_Match{index_of(r, a.new_key), &a};
    return Alias_Match{index_of(r, key), nullptr};
}

std::string value_text(Registry& r, const Setting& s) {
    if (s.kind == Kind::List) {
        std::string out;
        for (size_t i = 0; i < s.items.size(); ++i) {
            if (i) out += '\n';
            out += s.items[i];
        }
        return out;
    }
    if (s.value == "system" && s.default_ == "system" && r.system_value) {
        std::string now = r.system_value(r, s.key);
        if (!now.empty()) return now;
    }
    return s.value;
}

std::string owner_text(const Registry& r, const Setting_Desc& d) {
    if (d.saved) return d.saved(r, d);
    return d.get ? d.get(r, d) : std::string();
}

bool in_force(const Registry& r, const Setting_Desc& d, std::string* out) {
    if (!d.saved || !d.get) return false;
    *out = d.get(r, d);
    return true;
}

Found_Text lookup(Registry& r, std::string_view key) {
    Registry_Lock held(r);
    Alias_Match m = alias_find(r, key);
    if (m.index < 0) return {};
    return Found_Text{true, value_text(r, r.entries[(size_t)m.index])};
}

bool is_hidden(Registry& r, std::string_view key) {
    Registry_Lock held(r);
    Alias_Match m = alias_find(r, key);
    if (m.index < 0) return false;
    const Setting& s = r.entries[(size_t)m.index];
    return s.hidden && s.hidden(r, s);
}

std::vector<std::string_view> keys_filtered(Registry& r, std::string_view scope, bool all,
                                            std::string_view page) {
    Registry_Lock held(r);
    while (!scope.empty() && scope.back() == '.') scope.remove_suffix(1);
    std::vector<std::string_view> out;
    for (const Setting& s : r.entries) {
        if (!all && s.hidden && s.hidden(r, s)) continue;
        if (!scope.empty() && !fold_equal(section_of(r, s.key), scope)) continue;
        if (!page.empty() && !fold_equal(s.page, page)) continue;
        out.push_back(s.key);
    }
    return out;
}

} // namespace settings
