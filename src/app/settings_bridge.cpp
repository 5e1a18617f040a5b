// The settings bridge between the descriptor table and the registry.
// Entry points: settings_bridge_init, values_refresh, and the bridge_* hooks.
// Covered by src/app/test/settings_bridge_test.cpp.
#include "src/app/settings_bridge.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/text.h"

namespace app {

const char* page_name(Pref_Page page) {
    static const char* const names[pref_page_count] = {"Appearance",
                                                       "Text",
                                                       "Splits",
                                                       "Effects",
                                                       "Shells",
                                                       "Keyboard",
                                                       "Mouse and selection",
                                                       "Scroll-back",
                                                       "Sessions",
                                                       "Our commands",
                                                       "History",
                                                       "AI",
                                                       "Privacy",
                                                       "Performance",
                                                       "Notifications",
                                                       "Account"};
    if ((int)page >= pref_page_count) std::abort(); // a broken table
    return names[(int)page];
}

static bool whole(double x) { return std::floor(x) == x; }

static bool test_run() {
    const char* test = std::getenv("KIVO_TEST");
    const char* home = std::getenv("KIVOTERM_HOME");
    return test && *test && home && *home;
}

static settings::Setting_Info setting_of(const Setting_Desc& d) {
    using settings::Kind;
    settings::Setting_Info s;
    s.key = d.key;
    s.meaning = d.description;
    s.min = d.min;
    s.max = d.max;
    s.step = d.step;
    s.unit = d.unit;
    s.default_source = d.default_;
    s.applies = settings::Applies::Live;
    s.clamp = false;
    s.sensitive = d.needs_consent;
    s.apply = bridge_apply;
    s.page = page_name(d.page);
    s.group = d.group;
    s.label = d.title;
    s.note = d.note ? bridge_note : nullptr;
    s.effective = d.saved ? bridge_effective : nullptr;
    s.overridable = false;
    switch (d.kind) {
    case Desc_Kind::On_Off: s.kind = Kind::Bool; break;
    case Desc_Kind::Choice:
        if (d.key == "theme") {
            s.kind = Kind::Choice;
            s.choices_proc = bridge_theme_choices;
        } else if (d.choices_of) {
            s.kind = Kind::Text;
            s.validate = bridge_validate;
        } else {
            s.kind = Kind::Choice;
            // The record's set decides on values beyond the listed ones (number choices, the
            // renderer's other names).
            s.validate = bridge_validate;
            for (std::string_view c : d.choices) s.choices.emplace_back(c);
            for (std::string_view l : d.labels) s.labels.emplace_back(l);
        }
        break;
    case Desc_Kind::Number:
        if (d.default_ == "system") {
            s.kind = Kind::Text;
            s.validate = bridge_validate;
        } else {
            s.kind = whole(d.step) && whole(d.min) && whole(d.max) ? Kind::Int : Kind::Float;
        }
        break;
    case Desc_Kind::Text: s.kind = Kind::Text; break;
    }
    return s;
}

Settings_Ctx& ctx_of(settings::Registry& r) { return *static_cast<Settings_Ctx*>(r.user); }

void settings_bridge_init(Settings_Ctx& s) {
    if (s.bridge_ready) return;
    s.bridge_ready = true;
    settings::Registry& r = s.registry;
    settings::Registry_Lock held(r);
    settings::init(r, "kivoterm");
    r.user = &s;
    r.flat_keys = true;
    r.system_value = bridge_system_value;
    for (const Setting_Desc& d : setting_table()) {
        if (settings::register_setting(r, setting_of(d))) continue;
        std::fprintf(stderr, "kivoterm: the settings registry refused %.*s\n", (int)d.key.size(),
                     d.key.data());
        if (test_run()) std::_Exit(70);
    }
    for (const char* old_key : {"window_outline_width", "split_outline_width"}) {
        settings::register_alias(
            r, old_key, "border_width", true,
            base::str_printf("%s is read-only now: it is an alias for border_width. Set "
                             "border_width instead.",
                             old_key));
    }
}

void settings_bridge_end(Settings_Ctx& s) {
    settings::Registry& r = s.registry;
    settings::Registry_Lock held(r);
    settings::init(r, "");
    s.bridge_ready = false;
    s.refreshing = false;
}

void bridge_apply(settings::Registry& r, std::string_view key) {
    const Setting_Desc* d = setting_find(key);
    if (!d) return;
    Settings_Ctx& s = ctx_of(r);
    settings::Found_Text v = settings::lookup(r, key);
    (void)d->set(s, v.text);
    if (s.refreshing || !d->apply) return;
    if (s.host.apply_in_owner) s.host.apply_in_owner(s, d->apply);
    else d->apply(s);
}

std::string bridge_note(settings::Registry& r, std::string_view key) {
    const Setting_Desc* d = setting_find(key);
    return d && d->note ? d->note(ctx_of(r)) : std::string();
}

bool bridge_effective(settings::Registry& r, std::string_view key, std::string* out) {
    const Setting_Desc* d = setting_find(key);
    if (!d || !d->saved) {
        out->clear();
        return false;
    }
    *out = d->get(ctx_of(r));
    return true;
}

settings::Text_List bridge_theme_choices(settings::Registry& r) {
    const Setting_Desc* d = setting_find("theme");
    settings::Text_List values;
    if (d && d->choices_of) (void)d->choices_of(ctx_of(r), &values);
    return values;
}

std::string bridge_validate(settings::Registry& r, std::string_view key, std::string_view text,
                            bool* ok) {
    *ok = true;
    const Setting_Desc* d = setting_find(key);
    if (!d) return {};
    Settings_Ctx& s = ctx_of(r);
    std::string kept = d->saved ? d->saved(s) : d->get(s);
    bool accepted = d->set(s, text);
    (void)d->set(s, kept);
    if (accepted) return {};
    *ok = false;
    return std::string(key) + " does not take " + settings::quote(text);
}

std::string bridge_system_value(settings::Registry& r, std::string_view key) {
    return base::str_printf("%d", system_blink_ms(ctx_of(r)));
}

void values_refresh(Settings_Ctx& s) {
    settings::Registry& r = s.registry;
    // Held throughout so that no change from another thread runs while the log is off.
    settings::Registry_Lock held(r);
    bool was_refreshing = s.refreshing;
    s.refreshing = true;
    std::string log_path = std::move(r.log_path);
    r.log_path.clear();
    for (const Setting_Desc& d : setting_table()) {
        std::string text = d.saved ? d.saved(s) : d.get(s);
        settings::Found_Text now = settings::lookup(r, d.key);
        if (!now.found || now.text != text)
            (void)settings::set_text(r, d.key, text, settings::Origin::Code);
    }
    r.log_path = std::move(log_path);
    s.refreshing = was_refreshing;
}

} // namespace app
