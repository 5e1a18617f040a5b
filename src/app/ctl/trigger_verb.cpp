// The control word `trigger` (see trigger_verb.h): each second word a branch over the rules
// editor's own list, changed through the same trig_* procedures the Preferences page uses, so a
// rule made through the port and one made on the page are one record, saved the same way. The
// `spot` words find a control on the page for the window tests to click. Covered by
// src/app/ctl/test/trigger_test.cpp and src/app/program/test/ctl_window_test.py.
#include "src/app/ctl/trigger_verb.h"

#include <algorithm>

#include "base/clock.h"
#include "base/json.h"
#include "base/text.h"
#include "ctl/words.h"
#include "src/app/jobs/triggers.h"
#include "src/app/prefs/prefs.h"
#include "src/app/prefs/window.h"
#include "src/app/settings/change.h"
#include "src/app/windows/manage.h"

namespace app {

namespace {

using ctl::Answer;
using ctl::done;
using ctl::failed;
using ctl::Words;

constexpr std::string_view usage =
    "trigger [list] [--json] | open N | show N | add --FIELD VALUE... | set N FIELD VALUE | "
    "remove N | move N TO | duplicate N | on N | off N | fire N [SPLIT] | test N TEXT | pause | "
    "resume | state | log [--json] | clear-log";

constexpr std::string_view show_fields[] = {
    "name", "on",   "kind",  "match", "events", "every",    "context", "listen", "folder",
    "act",  "text", "agent", "where", "quote",  "per_hour", "gap",     "wait",   "ask"};

Answer fail_usage() { return failed(std::string(usage)); }

// The rule numbered by the third word (1-based); none for anything else.
Trig* by_number(Trig_List& list, const Words& words, size_t* index) {
    if (words.size() < 3) return nullptr;
    std::optional<int64_t> n = ctl::whole_number(words[2]);
    if (!n || *n < 1 || *n > (int64_t)list.rules.size()) return nullptr;
    *index = (size_t)(*n - 1);
    return list.rules[*index].get();
}

std::string summary(const Trig& r) {
    switch (r.kind) {
    case Trig_Kind::Pattern: return "pattern " + r.match;
    case Trig_Kind::Event: return trig_get(r, "events");
    case Trig_Kind::Context: return base::str_printf("context %lld %% full", (long long)r.context);
    default: return r.match;
    }
}

std::string list_text(const Trig_List& list) {
    std::string out;
    for (size_t i = 0; i < list.rules.size(); ++i) {
        const Trig& r = *list.rules[i];
        out += base::str_printf("%zu\t%s\t%s\t%s\t%s\t%lld\n", i + 1, r.on ? "on" : "off",
                                r.name.c_str(), summary(r).c_str(), trig_get(r, "act").c_str(),
                                (long long)r.fired);
    }
    return out;
}

std::string log_json(const std::vector<Trig_Out>& log) {
    std::string out = "[";
    for (size_t i = 0; i < log.size(); ++i) {
        const Trig_Out& o = log[i];
        if (i) out += ',';
        out += base::str_printf("{\"at\":%lld,\"rule\":", (long long)(o.at / 1'000'000'000));
        out += base::json_quote(o.rule) + ",\"reason\":" + base::json_quote(o.reason) +
               ",\"where_\":" + base::json_quote(o.where_) +
               ",\"outcome\":" + base::json_quote(o.outcome) +
               ",\"held\":" + (o.held ? "true" : "false") + "}";
    }
    return out + "]";
}

bool paused_now(App& app) { return app.settings.vars.triggers_paused; }

void set_paused(App& app, bool on) {
    (void)setting_change(app.settings, "triggers_paused", on ? "on" : "off",
                         Change_By::Control_Port);
}

Answer spot(App& app, const Words& words) {
    if (words.size() < 4) return fail_usage();
    int64_t n = ctl::whole_number(words[3]).value_or(0);
    bool field = words[2] == "field";
    for (const Pref_Hit& h : prefs_state(app).hits) {
        bool hit = field ? h.kind == Pref_Hit_Kind::Trigger_Field && h.index == n
                         : h.kind == Pref_Hit_Kind::Trigger && h.key == words[2] && h.index == n;
        if (hit)
            return done(
                base::str_printf("%d %d", (int)((h.x0 + h.x1) / 2), (int)((h.y0 + h.y1) / 2)));
    }
    return failed("not on the page");
}

} // namespace

Answer ctl_trigger(App& app, Window& w, const Words& words) {
    Rules_Editor& ed = rules_editor(app);
    Trig_List& list = ed.list;
    if (!list.loaded) trig_tick(app);
    const int64_t now = base::monotonic_ns();
    const std::string sub = words.size() > 1 ? words[1] : "list";
    const bool json = std::find(words.begin(), words.end(), "--json") != words.end();
    if (sub == "list") return done(json ? trig_json(list) : list_text(list));
    if (sub == "add") {
        Trig& r = trig_new(list, now);
        size_t index = list.rules.size() - 1;
        for (size_t i = 2; i + 1 < words.size(); i += 2) {
            if (!words[i].starts_with("--")) {
                trig_remove(list, index, now);
                return fail_usage();
            }
            std::string field = words[i].substr(2);
            std::replace(field.begin(), field.end(), '-', '_');
            std::string refused = trig_set(list, r, field, words[i + 1], now);
            if (!refused.empty()) {
                trig_remove(list, index, now);
                return failed(field + ": " + refused);
            }
        }
        return done(std::to_string(list.rules.size()));
    }
    if (sub == "pause" || sub == "resume") {
        set_paused(app, sub == "pause");
        return done("ok");
    }
    if (sub == "state") {
        int64_t open = 0;
        for (size_t i = 0; i < list.rules.size(); ++i)
            if (list.rules[i]->id == ed.open_id) open = (int64_t)i + 1;
        return done(base::str_printf("paused %s\ncount %zu\nlog %zu\nopen %lld\narmed %d\n"
                                     "field_scroll %d",
                                     paused_now(app) ? "true" : "false", list.rules.size(),
                                     ed.log.size(), (long long)open, ed.delete_armed ? 1 : 0,
                                     (int)ed.edit.scroll));
    }
    if (sub == "log") {
        if (json) return done(log_json(ed.log));
        std::string out;
        for (const Trig_Out& o : ed.log)
            out += o.rule + "\t" + o.reason + "\t" + o.where_ + "\t" + o.outcome + "\n";
        return done(out);
    }
    if (sub == "clear-log") {
        ed.log.clear();
        return done("ok");
    }
    if (sub == "spot") return spot(app, words);
    if (sub == "open") {
        size_t index = 0;
        Trig* r = by_number(list, words, &index);
        ed.open_id = r ? r->id : 0;
        const Pref_Page page = Pref_Page::AI;
        prefs_open_page(app, &page);
        return done("ok");
    }
    static constexpr std::string_view numbered[] = {"show", "set", "remove", "move", "duplicate",
                                                    "on",   "off", "fire",   "test"};
    if (std::find(std::begin(numbered), std::end(numbered), sub) == std::end(numbered))
        return fail_usage();
    size_t index = 0;
    Trig* r = by_number(list, words, &index);
    if (!r) return failed("no such trigger");
    if (sub == "show") {
        std::string out;
        for (std::string_view f : show_fields)
            out += std::string(f) + "\t" + trig_get(*r, f) + "\n";
        out += base::str_printf("fired\t%lld\nheld\t%s\n", (long long)r->fired,
                                r->held ? "true" : "false");
        return done(out);
    }
    if (sub == "set") {
        if (words.size() < 5) return fail_usage();
        std::string refused = trig_set(list, *r, words[3], words[4], now);
        if (!refused.empty()) return failed(words[3] + ": " + refused);
        return done("ok");
    }
    if (sub == "remove") {
        int64_t id = r->id;
        trig_remove(list, index, now);
        if (ed.open_id == id) ed.open_id = 0;
        if (ed.delete_armed == id) ed.delete_armed = 0;
        return done("ok");
    }
    if (sub == "move") {
        if (words.size() < 4) return fail_usage();
        int64_t to = ctl::whole_number(words[3]).value_or(1) - 1;
        to = std::clamp<int64_t>(to, 0, (int64_t)list.rules.size() - 1);
        trig_move(list, index, (size_t)to, now);
        return done("ok");
    }
    if (sub == "duplicate") {
        (void)trig_duplicate(list, index, now);
        return done("ok");
    }
    if (sub == "on" || sub == "off") {
        (void)trig_set(list, *r, "on", sub, now);
        return done("ok");
    }
    if (sub == "fire") {
        Pane* p = words.size() > 3 ? split_by_word(app, words[3]) : w.focused;
        if (!p) return failed("no such split");
        (void)trig_fire(app, *r, *p, "fired by hand", "", true);
        return done("ok");
    }
    // test
    if (words.size() < 4) return fail_usage();
    std::string text = words[3];
    for (size_t i = 4; i < words.size(); ++i) text += " " + words[i];
    return done(trig_matches(*r, text) ? "fires" : "no match");
}

} // namespace app
