// Describe and JSON forms of settings. Entry points: describe, describe_json, get_json,
// list_json, row_json, json_value, json_string. Covered by settings/test/describe_test.cpp.
#include "settings/describe.h"

#include <cstdio>

#include "base/utf8.h"
#include "settings/casefold.h"

namespace settings {

void json_value(std::string& out, const Setting& s, std::string_view text, const Text_List& items) {
    switch (s.kind) {
    case Kind::Bool: out += text == "on" ? "true" : "false"; return;
    case Kind::Int:
    case Kind::Float:
        if (text == "system") json_string(out, text);
        else out += text;
        return;
    case Kind::List:
        out += '[';
        for (size_t i = 0; i < items.size(); ++i) {
            if (i) out += ',';
            json_string(out, items[i]);
        }
        out += ']';
        return;
    case Kind::Choice:
    case Kind::Text:
    case Kind::Colour: break;
    }
    json_string(out, text);
}

static Text_List choices_of(Registry& r, const Setting& s) {
    Text_List values;
    if (s.choices_of) (void)s.choices_of(r, &values);
    else values.assign(s.choices.begin(), s.choices.end());
    return values;
}

static void member_text(std::string& out, const char* name, std::string_view text) {
    out += ",\"";
    out += name;
    out += "\":";
    json_string(out, text);
}

void row_json(Registry& r, std::string& out, const Setting& s, bool with_value,
              std::string_view asked_key, const Alias* alias) {
    out += "{\"key\":";
    json_string(out, asked_key.empty() ? s.key : asked_key);
    if (alias) member_text(out, "alias_of", alias->new_key);
    out += ",\"scope\":";
    json_string(out, section_of(r, s.key));
    out += ",\"type\":\"";
    out += kind_word(s.kind);
    out += '"';
    if (with_value) {
        out += ",\"value\":";
        json_value(out, s, value_text(r, s), s.items);
        bool changed = s.kind == Kind::List ? !s.items.empty() : s.value != s.default_;
        out += changed ? ",\"changed\":true" : ",\"changed\":false";
        std::string now;
        if (s.kind != Kind::List && in_force(r, s, &now)) {
            out += ",\"effective\":";
            json_value(out, s, now, {});
        }
    }
    out += ",\"default\":";
    json_value(out, s, s.default_, {});
    if (s.kind == Kind::Int || s.kind == Kind::Float) {
        if (s.min < s.max) out += ",\"range\":[" + fmt_f64(s.min) + "," + fmt_f64(s.max) + "]";
        if (s.step > 0) out += ",\"step\":" + fmt_f64(s.step);
    }
    if (s.kind == Kind::Choice) {
        out += ",\"choices\":[";
        Text_List choices = choices_of(r, s);
        bool labelled = !s.choices_of && !s.labels.empty();
        for (size_t i = 0; i < choices.size(); ++i) {
            if (i) out += ',';
            if (labelled) {
                out += "{\"value\":";
                json_string(out, choices[i]);
                out += ",\"label\":";
                json_string(out, i < s.labels.size() ? std::string_view(s.labels[i])
                                                     : std::string_view());
                out += '}';
            } else {
                json_string(out, choices[i]);
            }
        }
        out += ']';
    }
    member_text(out, "unit", s.unit);
    out += ",\"applies\":\"";
    out += applies_word(s.applies);
    out += s.needs_consent ? "\",\"sensitive\":true" : "\",\"sensitive\":false";
    member_text(out, "meaning", s.description);
    if (!s.title.empty()) member_text(out, "label", s.title);
    if (!s.page.empty()) member_text(out, "page", s.page);
    if (!s.group.empty()) member_text(out, "group", s.group);
    if (s.note) {
        std::string note = s.note(r, s);
        if (!note.empty()) member_text(out, "note", note);
    }
    if (s.overridable) out += ",\"overridable\":true";
    out += '}';
}

std::string list_json(Registry& r, std::string_view section, bool include_hidden,
                      std::string_view page) {
    Registry_Lock held(r);
    while (!section.empty() && section.back() == '.') section.remove_suffix(1);
    std::string out = "{\"schema\":1,\"settings\":[";
    bool first = true;
    for (const Setting& s : r.entries) {
        if (!include_hidden && s.hidden && s.hidden(r, s)) continue;
        if (!section.empty() && !fold_equal(section_of(r, s.key), section)) continue;
        if (!page.empty() && !fold_equal(s.page, page)) continue;
        if (!first) out += ',';
        first = false;
        row_json(r, out, s, true, {}, nullptr);
    }
    out += "]}";
    return out;
}

Found_Text describe_json(Registry& r, std::string_view key) {
    Registry_Lock held(r);
    Alias_Match m = alias_find(r, key);
    if (m.index < 0) return {};
    const Setting& s = r.entries[(size_t)m.index];
    if (s.hidden && s.hidden(r, s)) return {};
    Found_Text out{true, {}};
    row_json(r, out.text, s, true, key, m.alias);
    return out;
}

Found_Text get_json(Registry& r, std::string_view key) {
    Registry_Lock held(r);
    Alias_Match m = alias_find(r, key);
    if (m.index < 0) return {};
    const Setting& s = r.entries[(size_t)m.index];
    Found_Text out{true, "{\"key\":"};
    json_string(out.text, key);
    if (m.alias) member_text(out.text, "alias_of", m.alias->new_key);
    out.text += ",\"value\":";
    json_value(out.text, s, value_text(r, s), s.items);
    out.text += ",\"default\":";
    json_value(out.text, s, s.default_, {});
    bool at_default = s.kind == Kind::List ? s.items.empty() : s.value == s.default_;
    out.text += at_default ? ",\"source\":\"default\"}" : ",\"source\":\"file\"}";
    return out;
}

Found_Text describe(Registry& r, std::string_view key) {
    Registry_Lock held(r);
    Alias_Match m = alias_find(r, key);
    if (m.index < 0) return {};
    const Setting& s = r.entries[(size_t)m.index];
    if (s.hidden && s.hidden(r, s)) return {};
    std::string out(key);
    out += " (";
    out += kind_word(s.kind);
    out += "): ";
    switch (s.kind) {
    case Kind::Bool: out += "on or off"; break;
    case Kind::Text: out += "a line of text"; break;
    case Kind::Colour: out += "#rrggbb or #rrggbbaa"; break;
    case Kind::List: out += "a list of lines (add and remove items)"; break;
    case Kind::Int:
    case Kind::Float:
        out += s.kind == Kind::Int ? "a whole number, " : "a number, ";
        if (s.max > s.min) out += range_text(s);
        else if (!s.unit.empty()) out += s.unit;
        else out += "no range";
        if (s.step > 0) out += ", step " + fmt_f64(s.step);
        break;
    case Kind::Choice: {
        Text_List choices = choices_of(r, s);
        for (size_t i = 0; i < choices.size(); ++i) {
            if (i) out += ", ";
            out += choices[i];
            if (!s.choices_of && i < s.labels.size() && !s.labels[i].empty())
                out += " (" + std::string(s.labels[i]) + ")";
        }
        break;
    }
    }
    if (s.kind == Kind::List) {
        out += "; default empty";
    } else if (s.default_ == "system" && r.system_value) {
        out += "; default system (now: " + r.system_value(r, s.key) + ")";
    } else {
        out += "; default ";
        out += s.default_.empty() ? std::string("\"\"") : s.default_;
    }
    out += "; applies ";
    out += applies_word(s.applies);
    if (s.needs_consent) out += "; yours to allow";
    if (s.overridable) out += "; can differ per terminal";
    if (!s.title.empty()) out += "; " + std::string(s.title);
    if (!s.description.empty()) out += "; " + std::string(s.description);
    if (s.note) {
        std::string note = s.note(r, s);
        if (!note.empty()) out += "; " + note;
    }
    std::string now;
    if (in_force(r, s, &now) && now != value_text(r, s)) out += "; in force now: " + now;
    if (m.alias) out += "; alias of " + m.alias->new_key;
    return Found_Text{true, std::move(out)};
}

} // namespace settings
