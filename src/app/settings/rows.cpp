// The record makers' shared procedures, what the rows of several pages are shown by, and the
// whole table put together from the pages' runs. Entry points: setting_table, page_table.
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

// Each page's own array of records.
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

// The table's order, which registration, `config list`, the file watcher and the start-up load
// follow, as runs of a page's next records: some pages' records stand in more than one run. The
// file and Preferences group them by page all the same.
constexpr std::pair<Pref_Page, size_t> runs[] = {
    {Pref_Page::Appearance, 21}, {Pref_Page::Text, 3},           {Pref_Page::Splits, 33},
    {Pref_Page::Mouse, 3},       {Pref_Page::Splits, 4},         {Pref_Page::Shells, 1},
    {Pref_Page::AI, 2},          {Pref_Page::Shells, 2},         {Pref_Page::Keyboard, 1},
    {Pref_Page::Shells, 1},      {Pref_Page::Keyboard, 2},       {Pref_Page::Effects, 53},
    {Pref_Page::Privacy, 1},     {Pref_Page::Notifications, 10}, {Pref_Page::Effects, 13},
    {Pref_Page::Mouse, 5},       {Pref_Page::Scrollback, 4},     {Pref_Page::Performance, 2},
    {Pref_Page::Sessions, 2},    {Pref_Page::Commands, 3},       {Pref_Page::History, 9},
    {Pref_Page::AI, 5},          {Pref_Page::Privacy, 3},        {Pref_Page::Performance, 2},
};

} // namespace

const Setting_Table& setting_table() {
    static const Setting_Table all = [] {
        Setting_Table out;
        size_t taken[std::size(pages)] = {};
        for (const auto& [page, n] : runs) {
            size_t p = 0;
            while (p < std::size(pages) && pages[p].first != page) ++p;
            if (p == std::size(pages)) std::abort(); // a broken table
            std::span<const Setting_Desc> own = pages[p].second();
            if (taken[p] + n > own.size() || out.count + n > Setting_Table::capacity) std::abort();
            for (size_t i = 0; i < n; ++i) out.rows[out.count++] = &own[taken[p]++];
        }
        for (size_t p = 0; p < std::size(pages); ++p)
            if (taken[p] != pages[p].second().size()) std::abort(); // a record left out
        if (out.count != Setting_Table::capacity) std::abort();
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
