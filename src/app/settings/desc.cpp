// Helper procedures over the descriptor table, the number readers of its set procedures and
// the desktop's cursor blink time. Covered by src/app/settings/test/table_test.cpp.
#include "src/app/settings/desc.h"

#include <cmath>

#include "base/number.h"
#include "base/text.h"
#include "proc/platform.h"
#include "settings/describe.h"
#include "settings/numbers.h"

namespace app {

const char* change_by_name(Change_By by) {
    switch (by) {
    case Change_By::Load: return "Load";
    case Change_By::Preferences: return "Preferences";
    case Change_By::Menu: return "Menu";
    case Change_By::Config_Command: return "Config_Command";
    case Change_By::Control_Port: return "Control_Port";
    case Change_By::Keys: return "Keys";
    case Change_By::File: return "File";
    }
    // Reached only by a value outside the enumerators, which change_by_of's unchecked cast would
    // let through. The result is then an empty string, never null.
    return "";
}

// Walks the table from the front, so the cost grows with its length. The pointer leads to the
// record in its page's array, not to a copy, and is null when no key matches.
const Setting_Desc* setting_find(std::string_view key) {
    for (const Setting_Desc& d : setting_table())
        if (d.key == key) return &d;
    return nullptr;
}

// The record is handed to its own procedure, so one get function can serve many records and tell
// them apart by `d`.
std::string setting_get(const Settings_Ctx& s, const Setting_Desc& d) {
    return d.get(s.registry, d);
}

bool setting_set(Settings_Ctx& s, const Setting_Desc& d, std::string_view text) {
    return d.set(s.registry, d, text);
}

std::string setting_default_text(Settings_Ctx& s, const Setting_Desc& d) {
    // This default is not a fixed text: it is worked out at run time, through the host's hook when
    // there is one. The other records give default_source as it stands.
    if (d.key == "blink_ms") return base::str_printf("%d", system_blink_ms(s));
    return std::string(d.default_source);
}

std::string_view consent_free_value(const Setting_Desc& d) {
    return d.consent_free.empty() ? std::string_view("off") : d.consent_free;
}

// Reads the live value as text through setting_get, then dresses it by control kind. A value that
// has no label is shown raw, so the result still tells what is stored.
std::string value_label(Settings_Ctx& s, const Setting_Desc& d) {
    using settings::Control;
    std::string text = setting_get(s, d);
    switch (d.control) {
    // Anything other than exactly "on" shows as Off, also words that is_on would accept, such as
    // "yes".
    case Control::On_Off: return text == "on" ? "On" : "Off";
    case Control::Choice: {
        // A list made at run time takes precedence over the record's static one. choices_of
        // returns the labels and fills `values`; the two are matched by index.
        if (d.choices_of) {
            std::vector<std::string> values;
            std::vector<std::string> labels = d.choices_of(s.registry, &values);
            // Both lengths bound the loop, so a label list shorter than the value list is never
            // read past its end.
            for (size_t i = 0; i < values.size() && i < labels.size(); ++i)
                if (values[i] == text) return labels[i];
            return text;
        }
        for (size_t i = 0; i < d.choices.size() && i < d.labels.size(); ++i)
            if (d.choices[i] == text) return std::string(d.labels[i]);
        return text;
    }
    // With the unit "ms" the value "530" becomes "530 ms"; without a unit the number stands alone.
    case Control::Number: return d.unit.empty() ? text : text + " " + std::string(d.unit);
    case Control::Text: break;
    }
    return text;
}

std::string number_text(const Setting_Desc& d, double value) {
    // std::round takes halves away from zero, so 2.5 gives "3". With a step of 0.5 the value 3
    // gives "3.00" instead. The cast needs a finite value within the range of long long.
    if (d.step >= 1) return base::str_printf("%lld", (long long)std::round(value));
    return base::str_printf("%.2f", value);
}

bool is_on(std::string_view text, bool* flag) {
    if (text == "on" || text == "yes" || text == "true" || text == "1") {
        *flag = true;
        return true;
    }
    if (text == "off" || text == "no" || text == "false" || text == "0") {
        *flag = false;
        return true;
    }
    return false;
}

std::string parse_on_off(std::string_view text, bool* flag) {
    // The returned text is the error: empty means accepted and *flag set, otherwise it names what
    // was expected and *flag keeps its old value.
    return is_on(text, flag) ? std::string() : std::string("on or off");
}

void pair(Settings_Ctx& s, std::string_view key_style, std::string_view prompt_keys) {
    // The two assigns run in turn, so `prompt_keys` must not be a view into s.vars.key_style: its
    // text would be replaced before it is read.
    s.vars.key_style.assign(key_style);
    s.vars.prompt_keys.assign(prompt_keys);
}

bool parse_fraction(std::string_view text, double* out) {
    return settings::parse_finite(text, out);
}

// ---- one-line descriptions ----

std::string setting_describe(Settings_Ctx& s, const Setting_Desc& d) {
    std::string out =
        std::string(d.key) + " (" + std::string(d.page) + " > " + std::string(d.group) + "): ";
    switch (d.control) {
    case settings::Control::On_Off: out += "on or off"; break;
    case settings::Control::Choice: {
        settings::Text_List values, labels;
        if (d.choices_of) {
            labels = d.choices_of(s.registry, &values);
        } else {
            // The static lists are copied into the same two containers, so one loop below serves
            // both kinds of choice.
            values.assign(d.choices.begin(), d.choices.end());
            labels.assign(d.labels.begin(), d.labels.end());
        }
        for (size_t i = 0; i < values.size(); ++i) {
            if (i) out += ", ";
            settings::json_string(out, values[i]);
            // A label is added only where it tells more than the value: a missing, empty or
            // identical one is left out.
            if (i < labels.size() && !labels[i].empty() && labels[i] != values[i])
                out += " (" + labels[i] + ")";
        }
        break;
    }
    case settings::Control::Number:
        out += settings::fmt_f64(d.min) + " to " + settings::fmt_f64(d.max) + " in steps of " +
               settings::fmt_f64(d.step);
        if (!d.unit.empty()) out += " " + std::string(d.unit);
        break;
    case settings::Control::Text: out += "a line of text"; break;
    }
    out += "; default " + setting_default_text(s, d);
    if (d.applies != settings::Applies::Live) out += "; from the next start";
    if (d.needs_consent) out += "; yours to allow";
    return out;
}

// ---- the desktop's cursor blink time ----

int system_blink_ms(Settings_Ctx& s) {
    // The hook is asked at each call, so its answer may change during a run.
    if (s.host.system_blink_ms) return s.host.system_blink_ms(s);
    return proc::system_blink_ms();
}

Waiting_Style waiting_style_resolve(Waiting_Style stored, std::string_view theme_id) {
    // The result is never Automatic: that value is always replaced by a concrete style below.
    if (stored != Waiting_Style::Automatic) return stored;
    return theme_id == "ponies" ? Waiting_Style::Rainbow : Waiting_Style::Sweep;
}

} // namespace app
