// A fresh program state for the tests of the descriptor table, the bridge and the change
// path: every process-wide variable reset, test hooks that record what the settings ask of
// the program, and a scratch configuration folder.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "settings/bridge.h"
#include "settings/change_path.h"
#include "settings/desc.h"
#include "settings/test/test_registry.h"

namespace settings_test {

struct Host_Calls {
    std::string config_dir;
    int redraw = 0, relayout_all = 0, layout = 0, fonts = 0, theme = 0, blink = 0, effects = 0,
        scene = 0, scene_view = 0, shell_ini = 0, shell_choice = 0, attention = 0,
        capture_calls = 0, scroll_calls = 0;
    bool capture = false;
    int64_t scroll_limit = 0;
    bool unlimited = false;
    bool watch = false;
    std::vector<std::pair<int, std::string>> events;
    // Number of apply procedures run, whatever they were.
    int applies() const {
        return relayout_all + layout + fonts + theme + blink + effects + scene + shell_ini +
               capture_calls + scroll_calls + shell_choice;
    }
};
inline Host_Calls host_calls;

inline app::Settings_Host test_host() {
    app::Settings_Host h;
    h.config_dir = [] { return host_calls.config_dir; };
    h.redraw = [] { host_calls.redraw++; };
    h.event = [](int kind, uint64_t split, std::string_view extra) {
        EXPECT_EQ(split, 0u);
        host_calls.events.emplace_back(kind, std::string(extra));
    };
    h.attention = [] { host_calls.attention++; };
    h.theme_entries = [] {
        return std::vector<app::Theme_Entry>{
            {"voidlight", "Void light"}, {"ember", "Ember"}, {"ponies", "Ponies"}};
    };
    h.shells = [] { return std::vector<std::string>{"/bin/sh", "/bin/bash"}; };
    h.system_blink_ms = [] { return 600; };
    h.watch_available = [] { return host_calls.watch; };
    h.layout_refresh = [] { host_calls.layout++; };
    h.relayout_all = [] { host_calls.relayout_all++; };
    h.view_fonts_reset = [] { host_calls.fonts++; };
    h.theme_apply = [] { host_calls.theme++; };
    h.blink_restart = [] { host_calls.blink++; };
    h.effect_uniforms_push = [] { host_calls.effects++; };
    h.scene_apply = [] { host_calls.scene++; };
    h.scene_view_changed = [] { host_calls.scene_view++; };
    h.shell_ini_keys = [] { host_calls.shell_ini++; };
    h.shell_choice_apply = [] { host_calls.shell_choice++; };
    h.sessions_scrollback = [](int64_t limit, bool unlimited) {
        host_calls.scroll_calls++;
        host_calls.scroll_limit = limit;
        host_calls.unlimited = unlimited;
    };
    h.sessions_capture = [](bool capture) {
        host_calls.capture_calls++;
        host_calls.capture = capture;
    };
    return h;
}

class App_Test : public ::testing::Test {
protected:
    void SetUp() override {
        host_calls = Host_Calls();
        host_calls.config_dir = dir.path();
        app::settings_host = test_host();
        app::setting_vars = app::Setting_Vars();
        app::settings_watch = app::Settings_Watch();
        app::consent_card = app::Consent_Card();
        app::change_origin = app::Change_By::Load;
        app::settings_bridge_end();
        app::settings_load("");
        std::string dir_path = host_calls.config_dir;
        host_calls = Host_Calls();
        host_calls.config_dir = dir_path;
    }
    void TearDown() override {
        app::settings_bridge_end();
        app::settings_host = app::Settings_Host();
    }
    settings::Registry& reg() { return app::settings_registry; }
    const app::Setting_Desc& desc(std::string_view key) {
        const app::Setting_Desc* d = app::setting_find(key);
        if (!d) std::abort();
        return *d;
    }
    std::string get(std::string_view key) { return desc(key).get(); }
    std::string kivorc() { return read_text(dir.file("kivorc")); }
    std::vector<std::string> log() {
        std::vector<std::string> out;
        for (const std::string& l : lines_of(read_text(dir.file("settings.log"))))
            out.push_back(without_time(l));
        return out;
    }

    Scratch_Dir dir;
};

} // namespace settings_test
