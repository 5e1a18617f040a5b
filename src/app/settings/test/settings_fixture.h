// A fresh settings context for the tests of the descriptor table, the bridge and the change
// path: test hooks that record what the settings ask of the program and a scratch
// configuration folder (the readers come with the settings library's test registry).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "settings/test/test_registry.h"
#include "src/app/settings/bridge.h"
#include "src/app/settings/change.h"
#include "src/app/settings/desc.h"

namespace settings_test {

// What the settings asked of the program, as counters and lists, together with the answers a test
// wants to give back: watch, typed_yes, now_ns and config_dir are read by the hooks at the moment
// they are called, so a test can change them midway.
struct Host_Calls {
    std::string config_dir;
    int redraw = 0, relayout_all = 0, layout = 0, fonts = 0, theme = 0, blink = 0, effects = 0,
        scene = 0, scene_view = 0, shell_ini = 0, shell_choice = 0, attention = 0,
        capture_calls = 0, scroll_calls = 0;
    bool capture = false;
    int64_t scroll_limit = 0;
    bool unlimited = false;
    bool watch = false;
    // The clock stands still at one second unless a test moves it, so times based on it repeat
    // exactly.
    int64_t now_ns = 1'000'000'000;
    std::vector<std::pair<int, std::string>> events;
    std::vector<std::string> notes;
    bool typed_yes = false;         // what the person at the config command's terminal says
    std::vector<std::string> asked; // "key=value" asked of them
    // Every change handed to the program's apply hook, in order.
    struct Applied {
        app::Effect effect;
        std::string key, old_text, new_text;
        app::Change_By by;
    };
    std::vector<Applied> changes;
    // Number of apply procedures run, whatever they were.
    int applies() const {
        // Redraw and Scene_View effects are counted elsewhere but not in this sum: a change that
        // only redraws leaves it at 0.
        return relayout_all + layout + fonts + theme + blink + effects + scene + shell_ini +
               capture_calls + scroll_calls + shell_choice;
    }
};

// Works only on a context whose host came from test_host, because the cast trusts user to point to
// a Host_Calls.
inline Host_Calls& calls(app::Settings_Ctx& s) { return *static_cast<Host_Calls*>(s.host.user); }
inline const Host_Calls& calls(const app::Settings_Ctx& s) {
    return *static_cast<const Host_Calls*>(s.host.user);
}

inline app::Settings_Host test_host(Host_Calls* c) {
    using app::Settings_Ctx;
    app::Settings_Host h;
    // The lambdas capture nothing and find the record through the context they are handed, so the
    // record must stay at this address for as long as the context may call them.
    h.user = c;
    h.config_dir = [](Settings_Ctx& s) { return calls(s).config_dir; };
    h.redraw = [](Settings_Ctx& s) { calls(s).redraw++; };
    h.event = [](Settings_Ctx& s, int kind, uint64_t split, std::string_view extra) {
        // A split other than 0 fails the running test, but the event is still recorded, since
        // EXPECT does not return.
        EXPECT_EQ(split, 0u);
        calls(s).events.emplace_back(kind, std::string(extra));
    };
    h.attention = [](Settings_Ctx& s) { calls(s).attention++; };
    h.now_ns = [](Settings_Ctx& s) { return calls(s).now_ns; };
    h.note = [](Settings_Ctx& s, const std::string& line) { calls(s).notes.push_back(line); };
    h.ask_yes = [](Settings_Ctx& s, std::string_view key, std::string_view value) {
        calls(s).asked.push_back(std::string(key) + "=" + std::string(value));
        return calls(s).typed_yes;
    };
    h.theme_entries = [](Settings_Ctx&) {
        // Value and label of the themes the tests can choose; "Void light" is the label the table
        // tests expect for the default.
        return std::vector<app::Theme_Entry>{
            {"voidlight", "Void light"}, {"ember", "Ember"}, {"ponies", "Ponies"}};
    };
    h.shells = [](Settings_Ctx&) { return std::vector<std::string>{"sh", "bash"}; };
    h.shell_paths = [](Settings_Ctx&) { return std::vector<std::string>{"/bin/sh", "/bin/bash"}; };
    // The desktop's blink time. The "system" value of blink_ms reads as 600 in the tests because
    // of this.
    h.system_blink_ms = [](Settings_Ctx&) { return 600; };
    h.watch_available = [](const Settings_Ctx& s) { return calls(s).watch; };
    h.apply = [](Settings_Ctx& s, app::Effect e, const settings::Change& c) {
        using app::Effect;
        Host_Calls& k = calls(s);
        // Recorded before the switch, so an effect without a counter still leaves its entry in
        // order. The texts are copied to outlive the call.
        k.changes.push_back({e, std::string(c.key), std::string(c.old_text),
                             std::string(c.new_text), app::change_by_of(c.by)});
        switch (e) {
        case Effect::Redraw: k.redraw++; break;
        case Effect::Layout: k.layout++; break;
        case Effect::Relayout_All: k.relayout_all++; break;
        case Effect::Fonts:
        case Effect::Interface_Size: k.fonts++; break;
        case Effect::Theme: k.theme++; break;
        case Effect::Blink: k.blink++; break;
        case Effect::Effect_Params: k.effects++; break;
        case Effect::Scene: k.scene++; break;
        case Effect::Scene_View: k.scene_view++; break;
        case Effect::Shell_Ini_Keys: k.shell_ini++; break;
        case Effect::Shell_Choice: k.shell_choice++; break;
        case Effect::Capture:
            k.capture_calls++;
            // Capture needs both variables on: with hist_keep off it is false whatever
            // hist_capture says.
            k.capture = s.vars.hist_keep && s.vars.hist_capture;
            break;
        case Effect::Scrollback:
            k.scroll_calls++;
            k.scroll_limit = s.vars.scrollback;
            // INT64_MAX is how the variable holds "unlimited".
            k.unlimited = s.vars.scrollback == INT64_MAX;
            break;
        default: break;
        }
    };
    return h;
}

class App_Test : public ::testing::Test {
protected:
    void SetUp() override {
        host_calls.config_dir = dir.path();
        ctx.host = test_host(&host_calls);
        app::settings_load(ctx, "", app::Load_Consent::Hold_For_Person);
        // The load may have called hooks, so the record is cleared and tests count from zero. It
        // is assigned in place, which keeps the host's pointer good, but this empties config_dir
        // too, so the folder is set again.
        host_calls = Host_Calls();
        host_calls.config_dir = dir.path();
    }
    // Runs before the members are destroyed, while the hooks, the record and the folder can still
    // be used.
    void TearDown() override { app::settings_bridge_end(ctx); }
    settings::Registry& reg() { return ctx.registry; }
    app::Setting_Vars& vars() { return ctx.vars; }
    const app::Setting_Desc& desc(std::string_view key) {
        const app::Setting_Desc* d = app::setting_find(key);
        // There is no record to return a reference to, so a misspelt key ends the whole test
        // program.
        if (!d) std::abort();
        return *d;
    }
    std::string get(std::string_view key) { return app::setting_get(ctx, desc(key)); }
    // Sets through the descriptor directly. Tests that need the change path, with its Change_By,
    // call setting_change themselves.
    bool set(std::string_view key, std::string_view text) {
        return app::setting_set(ctx, desc(key), text);
    }
    std::string kivorc() { return read_text(dir.file("kivorc")); }
    std::vector<std::string> log() {
        std::vector<std::string> out;
        for (const std::string& l : lines_of(read_text(dir.file("settings.log"))))
            out.push_back(without_time(l));
        return out;
    }

    // Members are destroyed in reverse order: first the context, then the record its host points
    // to, and the folder last.
    Scratch_Dir dir;
    Host_Calls host_calls;
    app::Settings_Ctx ctx;
};

} // namespace settings_test
