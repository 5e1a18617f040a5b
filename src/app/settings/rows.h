// The record makers the descriptor table is written with: one maker per get/set family (flag,
// whole number, index, two values, held text, number choice, text), each giving a whole
// settings::Setting_Desc over one variable of Setting_Vars, and the small pieces the special
// records share. Used only by the settings_page_*.cpp files.
// Covered by src/app/settings/test/table_test.cpp.
#pragma once

#include <cmath>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/text.h"
#include "src/app/settings/desc.h"

namespace app::rows {

using settings::Change;
using settings::Control;
using settings::Kind;
using settings::Registry;
using settings::Setting_Desc;
using Values = std::span<const std::string_view>;
using V = Setting_Vars;
using Apply = void (*)(Registry&, const Change&);
using Shown = bool (*)(const Registry&);

inline Settings_Ctx& ctx(Registry& r) { return *static_cast<Settings_Ctx*>(r.user); }
inline const Settings_Ctx& ctx(const Registry& r) {
    return *static_cast<const Settings_Ctx*>(r.user);
}
inline Setting_Vars& vars(Registry& r) { return ctx(r).vars; }
inline const Setting_Vars& vars(const Registry& r) { return ctx(r).vars; }

// Where a row stands and what it says.
struct Row {
    std::string_view page, group, key, title, description;
};

// The apply of a record: hands the change to the program's apply hook with its effect.
void effect_apply(Registry& r, Effect e, const Change& c);
template <Effect E>
void effect(Registry& r, const Change& c) {
    effect_apply(r, E, c);
}

// The registry's last check of a value that the record's own set decides on (a number choice
// beyond the listed values, other spellings, a shell from the shells list, "system"): the set
// is tried and the variable put back.
std::string trial_set(Registry& r, const Setting_Desc& d, std::string_view text, bool* ok);

std::string on_off(bool flag);
std::string whole_text(int64_t v);
// Exactly one of the values; its position, or -1.
int64_t position_of(Values values, std::string_view text);
// A whole number within lo to hi inclusive, the whole text used.
bool whole_in(std::string_view text, int64_t lo, int64_t hi, int64_t* out);
// A finite number within lo to hi inclusive, the whole text used.
bool fraction_in(std::string_view text, double lo, double hi, double* out);

constexpr Setting_Desc record(const Row& row, Kind kind, Control control, std::string_view default_,
                              Apply apply) {
    Setting_Desc d;
    d.key = row.key;
    d.page = row.page;
    d.group = row.group;
    d.title = row.title;
    d.description = row.description;
    d.kind = kind;
    d.control = control;
    d.default_source = default_;
    d.apply = apply;
    return d;
}

// Flag: the eight words of is_on; "on" or "off".
template <bool V::*Var>
constexpr Setting_Desc flag(const Row& row, std::string_view default_, Apply apply = nullptr) {
    Setting_Desc d = record(row, Kind::Bool, Control::On_Off, default_, apply);
    d.get = [](const Registry& r, const Setting_Desc&) { return on_off(vars(r).*Var); };
    d.set = [](Registry& r, const Setting_Desc&, std::string_view t) {
        return is_on(t, &(vars(r).*Var));
    };
    return d;
}

// Whole number: within the record's min to max inclusive, no rounding to the step.
template <int64_t V::*Var>
constexpr Setting_Desc whole(const Row& row, double min, double max, double step,
                             std::string_view unit, std::string_view default_,
                             Apply apply = nullptr) {
    Setting_Desc d = record(row, Kind::Int, Control::Number, default_, apply);
    d.min = min, d.max = max, d.step = step, d.unit = unit;
    d.get = [](const Registry& r, const Setting_Desc&) { return whole_text(vars(r).*Var); };
    d.set = [](Registry& r, const Setting_Desc& self, std::string_view t) {
        return whole_in(t, (int64_t)self.min, (int64_t)self.max, &(vars(r).*Var));
    };
    return d;
}

// A choice among fixed values: what Preferences shows and the registry's check.
constexpr Setting_Desc choice_record(const Row& row, Values values, Values labels,
                                     std::string_view default_, Apply apply) {
    Setting_Desc d = record(row, Kind::Choice, Control::Choice, default_, apply);
    d.choices = values;
    d.labels = labels;
    d.validate = trial_set;
    return d;
}

// Index: exactly one of the values (case-sensitive), stored as its position in the variable's
// own kind. A stored position outside the list is a broken invariant.
template <auto Var>
constexpr Setting_Desc index(const Row& row, Values values, Values labels,
                             std::string_view default_, Apply apply = nullptr) {
    Setting_Desc d = choice_record(row, values, labels, default_, apply);
    d.get = [](const Registry& r, const Setting_Desc& self) {
        size_t at = (size_t)(vars(r).*Var);
        if (at >= self.choices.size()) std::abort();
        return std::string(self.choices[at]);
    };
    d.set = [](Registry& r, const Setting_Desc& self, std::string_view t) {
        int64_t at = position_of(self.choices, t);
        if (at < 0) return false;
        vars(r).*Var = (std::remove_reference_t<decltype(vars(r).*Var)>)at;
        return true;
    };
    return d;
}

// Two-value flag: the flag is set for the value at `On` and clear for the other one.
template <bool V::*Var, size_t On = 0>
constexpr Setting_Desc two(const Row& row, Values values, Values labels, std::string_view default_,
                           Apply apply = nullptr) {
    Setting_Desc d = choice_record(row, values, labels, default_, apply);
    d.get = [](const Registry& r, const Setting_Desc& self) {
        return std::string(self.choices[vars(r).*Var ? On : 1 - On]);
    };
    d.set = [](Registry& r, const Setting_Desc& self, std::string_view t) {
        if (t != self.choices[0] && t != self.choices[1]) return false;
        vars(r).*Var = t == self.choices[On];
        return true;
    };
    return d;
}

// Held text choice: one of the values, stored as a copy; the default while empty.
template <std::string V::*Var>
constexpr Setting_Desc held(const Row& row, Values values, Values labels, std::string_view default_,
                            Apply apply = nullptr) {
    Setting_Desc d = choice_record(row, values, labels, default_, apply);
    d.get = [](const Registry& r, const Setting_Desc& self) {
        const std::string& v = vars(r).*Var;
        return v.empty() ? std::string(self.default_source) : v;
    };
    d.set = [](Registry& r, const Setting_Desc& self, std::string_view t) {
        if (position_of(self.choices, t) < 0) return false;
        (vars(r).*Var).assign(t);
        return true;
    };
    return d;
}

// Number choice: any whole number within its own bounds, which are wider than the listed
// values.
template <int64_t V::*Var, int64_t Lo, int64_t Hi>
constexpr Setting_Desc number_choice(const Row& row, Values values, Values labels,
                                     std::string_view default_, Apply apply = nullptr) {
    Setting_Desc d = choice_record(row, values, labels, default_, apply);
    d.get = [](const Registry& r, const Setting_Desc&) { return whole_text(vars(r).*Var); };
    d.set = [](Registry& r, const Setting_Desc&, std::string_view t) {
        return whole_in(t, Lo, Hi, &(vars(r).*Var));
    };
    return d;
}

// Text: any one line, stored as given.
template <std::string V::*Var>
constexpr Setting_Desc text(const Row& row, std::string_view default_, Apply apply = nullptr) {
    Setting_Desc d = record(row, Kind::Text, Control::Text, default_, apply);
    d.get = [](const Registry& r, const Setting_Desc&) { return vars(r).*Var; };
    d.set = [](Registry& r, const Setting_Desc&, std::string_view t) {
        (vars(r).*Var).assign(t);
        return true;
    };
    return d;
}

constexpr Setting_Desc shown_when(Setting_Desc d, Shown shown) {
    d.shown = shown;
    return d;
}

constexpr Setting_Desc dropdown(Setting_Desc d) {
    d.dropdown = true;
    return d;
}

// A drop-down whose choices stand under headings.
constexpr Setting_Desc sectioned(Setting_Desc d, std::span<const settings::Choice_Section> s) {
    d.dropdown = true;
    d.sections = s;
    return d;
}

constexpr Setting_Desc noted(Setting_Desc d,
                             std::string (*note)(const Registry&, const Setting_Desc&)) {
    d.note = note;
    return d;
}

// A setting a program may only change with the person's consent.
constexpr Setting_Desc needs_consent(Setting_Desc d, std::string_view consent_free = "off") {
    d.needs_consent = true;
    d.consent_free = consent_free;
    return d;
}

// ---- what several pages' rows are shown by ----

// The stored waiting style with Automatic resolved through the theme.
Waiting_Style resolved_style(const Registry& r);
template <Waiting_Style Which>
bool shown_style(const Registry& r) {
    return resolved_style(r) == Which;
}
template <Scene Which>
bool scene_is(const Registry& r) {
    return vars(r).scene == Which;
}
bool any_scene(const Registry& r);
bool shown_waiting(const Registry& r);
bool shown_waiting_always(const Registry& r);
bool signed_in(const Registry& r);
bool watch_shown(const Registry& r);
bool never_shown(const Registry& r);

// The pages' arrays (settings_page_*.cpp).
std::span<const Setting_Desc> appearance_rows();
std::span<const Setting_Desc> text_rows();
std::span<const Setting_Desc> splits_rows();
std::span<const Setting_Desc> effects_rows();
std::span<const Setting_Desc> shells_rows();
std::span<const Setting_Desc> keyboard_rows();
std::span<const Setting_Desc> mouse_rows();
std::span<const Setting_Desc> scrollback_rows();
std::span<const Setting_Desc> sessions_rows();
std::span<const Setting_Desc> commands_rows();
std::span<const Setting_Desc> history_rows();
std::span<const Setting_Desc> ai_rows();
std::span<const Setting_Desc> privacy_rows();
std::span<const Setting_Desc> performance_rows();
std::span<const Setting_Desc> notifications_rows();

} // namespace app::rows
