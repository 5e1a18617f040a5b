// The record makers' shared procedures, what the rows of several pages are shown by, and the
// whole table put together page by page. Entry points: setting_table, page_table.
// Covered by src/app/settings/test/table_test.cpp.
#include "src/app/settings/rows.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <iterator>

#include "base/number.h"

namespace app {

namespace rows {

void effect_apply(Registry& r, Effect e, const Change& c) {
    Settings_Ctx& s = ctx(r);
    if (s.host.apply) s.host.apply(s, e, c);
}

std::string trial_set(Registry& r, const Setting_Desc& d, std::string_view text, bool* ok) {
    std::string kept = settings::owner_text(r, d);
    *ok = d.set(r, d, text);
    (void)d.set(r, d, kept);
    if (*ok) return {};
    return std::string(d.key) + " does not take " + settings::quote(text);
}

std::string on_off(bool flag) { return flag ? "on" : "off"; }

std::string whole_text(int64_t v) {
    char buf[24];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

int64_t position_of(Values values, std::string_view text) {
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] == text) return (int64_t)i;
    return -1;
}

bool whole_in(std::string_view text, int64_t lo, int64_t hi, int64_t* out) {
    int64_t v;
    if (!base::parse_int(text, &v) || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool fraction_in(std::string_view text, double lo, double hi, double* out) {
    double v;
    if (!parse_fraction(text, &v) || v < lo || v > hi) return false;
    *out = v;
    return true;
}

Waiting_Style resolved_style(const Registry& r) {
    return waiting_style_resolve(vars(r).waiting_effect,
                                 setting_get(ctx(r), *setting_find("theme")));
}

bool any_scene(const Registry& r) { return vars(r).scene != Scene::None; }

// The strength and speed rows belong to every style drawn by the shared waiting effect.
bool shown_waiting(const Registry& r) {
    Waiting_Style w = resolved_style(r);
    return w >= Waiting_Style::Lighthouse && w <= Waiting_Style::Rainbow;
}

// The calm styles, as stored: never under Automatic.
bool shown_waiting_always(const Registry& r) {
    switch (vars(r).waiting_effect) {
    case Waiting_Style::Aurora:
    case Waiting_Style::Breath:
    case Waiting_Style::Sunlight:
    case Waiting_Style::Fireflies:
    case Waiting_Style::Constellation:
    case Waiting_Style::Embers: return true;
    default: return false;
    }
}

bool signed_in(const Registry& r) {
    const Settings_Ctx& s = ctx(r);
    return s.host.signed_in && s.host.signed_in(s);
}

bool watch_shown(const Registry& r) {
    const Settings_Ctx& s = ctx(r);
    return s.host.watch_available && s.host.watch_available(s);
}

bool never_shown(const Registry&) { return false; }

} // namespace rows

namespace {

// The pages in the order the file and Preferences list them.
using Page_Rows = std::span<const Setting_Desc> (*)();
constexpr std::pair<Pref_Page, Page_Rows> pages[] = {
    {Pref_Page::Appearance, rows::appearance_rows},
    {Pref_Page::Text, rows::text_rows},
    {Pref_Page::Splits, rows::splits_rows},
    {Pref_Page::Mouse, rows::mouse_rows},
    {Pref_Page::Shells, rows::shells_rows},
    {Pref_Page::AI, rows::ai_rows},
    {Pref_Page::Keyboard, rows::keyboard_rows},
    {Pref_Page::Effects, rows::effects_rows},
    {Pref_Page::Privacy, rows::privacy_rows},
    {Pref_Page::Notifications, rows::notifications_rows},
    {Pref_Page::Scrollback, rows::scrollback_rows},
    {Pref_Page::Performance, rows::performance_rows},
    {Pref_Page::Sessions, rows::sessions_rows},
    {Pref_Page::Commands, rows::commands_rows},
    {Pref_Page::History, rows::history_rows},
};

constexpr size_t settings_count = 185;

} // namespace

const Setting_Table& setting_table() {
    static_assert(std::size(pages) == Setting_Table::page_count);
    static const Setting_Table all = [] {
        Setting_Table out;
        for (size_t i = 0; i < Setting_Table::page_count; ++i) {
            out.pages[i] = pages[i].second();
            out.count += out.pages[i].size();
        }
        if (out.count != settings_count) std::abort(); // a broken table
        return out;
    }();
    return all;
}

std::span<const Setting_Desc> page_table(Pref_Page page) {
    for (const auto& [p, rows_of] : pages)
        if (p == page) return rows_of();
    return {};
}

} // namespace app
