// A fresh settings context for the tests of the descriptor table, the bridge and the change
// path: test hooks that record what the settings ask of the program, a scratch configuration
// folder and the small readers the tests share.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "src/app/settings_bridge.h"
#include "src/app/settings_change.h"
#include "src/app/settings_desc.h"

namespace settings_test {

// A fresh folder under the system's temporary folder, removed at the end of the test.
class Scratch_Dir {
public:
    Scratch_Dir() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "app-settings-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
    }
    ~Scratch_Dir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

inline std::string read_text(const std::string& path) {
    auto t = base::read_file(path, 1 << 24);
    return t ? *t : std::string();
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

// Drops the leading "YYYY-MM-DDTHH:MM:SSZ " of a log line after checking its form.
inline std::string without_time(const std::string& line) {
    if (line.size() < 21 || line[4] != '-' || line[7] != '-' || line[10] != 'T' ||
        line[13] != ':' || line[16] != ':' || line[19] != 'Z' || line[20] != ' ')
        return "bad time: " + line;
    return line.substr(21);
}

struct Host_Calls {
    std::string config_dir;
    int redraw = 0, relayout_all = 0, layout = 0, fonts = 0, theme = 0, blink = 0, effects = 0,
        scene = 0, scene_view = 0, shell_ini = 0, shell_choice = 0, attention = 0,
        capture_calls = 0, scroll_calls = 0;
    bool capture = false;
    int64_t scroll_limit = 0;
    bool unlimited = false;
    bool watch = false;
    int64_t now_ns = 1'000'000'000;
    std::vector<std::pair<int, std::string>> events;
    std::vector<std::string> notes;
    app::Ask_Elsewhere elsewhere = app::Ask_Elsewhere::Not_Running;
    std::vector<std::string> asked_elsewhere; // "key=value" handed to a running terminal
    // Number of apply procedures run, whatever they were.
    int applies() const {
        return relayout_all + layout + fonts + theme + blink + effects + scene + shell_ini +
               capture_calls + scroll_calls + shell_choice;
    }
};

inline Host_Calls& calls(app::Settings_Ctx& s) { return *static_cast<Host_Calls*>(s.host.user); }
inline const Host_Calls& calls(const app::Settings_Ctx& s) {
    return *static_cast<const Host_Calls*>(s.host.user);
}

inline app::Settings_Host test_host(Host_Calls* c) {
    using app::Settings_Ctx;
    app::Settings_Host h;
    h.user = c;
    h.config_dir = [](Settings_Ctx& s) { return calls(s).config_dir; };
    h.redraw = [](Settings_Ctx& s) { calls(s).redraw++; };
    h.event = [](Settings_Ctx& s, int kind, uint64_t split, std::string_view extra) {
        EXPECT_EQ(split, 0u);
        calls(s).events.emplace_back(kind, std::string(extra));
    };
    h.attention = [](Settings_Ctx& s) { calls(s).attention++; };
    h.now_ns = [](Settings_Ctx& s) { return calls(s).now_ns; };
    h.note = [](Settings_Ctx& s, const std::string& line) { calls(s).notes.push_back(line); };
    h.ask_running_terminal = [](Settings_Ctx& s, std::string_view key, std::string_view value) {
        calls(s).asked_elsewhere.push_back(std::string(key) + "=" + std::string(value));
        return calls(s).elsewhere;
    };
    h.theme_entries = [](Settings_Ctx&) {
        return std::vector<app::Theme_Entry>{
            {"voidlight", "Void light"}, {"ember", "Ember"}, {"ponies", "Ponies"}};
    };
    h.shells = [](Settings_Ctx&) { return std::vector<std::string>{"/bin/sh", "/bin/bash"}; };
    h.system_blink_ms = [](Settings_Ctx&) { return 600; };
    h.watch_available = [](const Settings_Ctx& s) { return calls(s).watch; };
    h.layout_refresh = [](Settings_Ctx& s) { calls(s).layout++; };
    h.relayout_all = [](Settings_Ctx& s) { calls(s).relayout_all++; };
    h.view_fonts_reset = [](Settings_Ctx& s) { calls(s).fonts++; };
    h.theme_apply = [](Settings_Ctx& s) { calls(s).theme++; };
    h.blink_restart = [](Settings_Ctx& s) { calls(s).blink++; };
    h.effect_uniforms_push = [](Settings_Ctx& s) { calls(s).effects++; };
    h.scene_apply = [](Settings_Ctx& s) { calls(s).scene++; };
    h.scene_view_changed = [](Settings_Ctx& s) { calls(s).scene_view++; };
    h.shell_ini_keys = [](Settings_Ctx& s) { calls(s).shell_ini++; };
    h.shell_choice_apply = [](Settings_Ctx& s) { calls(s).shell_choice++; };
    h.sessions_scrollback = [](Settings_Ctx& s, int64_t limit, bool unlimited) {
        calls(s).scroll_calls++;
        calls(s).scroll_limit = limit;
        calls(s).unlimited = unlimited;
    };
    h.sessions_capture = [](Settings_Ctx& s, bool capture) {
        calls(s).capture_calls++;
        calls(s).capture = capture;
    };
    return h;
}

class App_Test : public ::testing::Test {
protected:
    void SetUp() override {
        host_calls.config_dir = dir.path();
        ctx.host = test_host(&host_calls);
        app::settings_load(ctx, "", app::Load_Consent::Hold_For_Person);
        host_calls = Host_Calls();
        host_calls.config_dir = dir.path();
    }
    void TearDown() override { app::settings_bridge_end(ctx); }
    settings::Registry& reg() { return ctx.registry; }
    app::Setting_Vars& vars() { return ctx.vars; }
    const app::Setting_Desc& desc(std::string_view key) {
        const app::Setting_Desc* d = app::setting_find(key);
        if (!d) std::abort();
        return *d;
    }
    std::string get(std::string_view key) { return desc(key).get(ctx); }
    bool set(std::string_view key, std::string_view text) { return desc(key).set(ctx, text); }
    std::string kivorc() { return read_text(dir.file("kivorc")); }
    std::vector<std::string> log() {
        std::vector<std::string> out;
        for (const std::string& l : lines_of(read_text(dir.file("settings.log"))))
            out.push_back(without_time(l));
        return out;
    }

    Scratch_Dir dir;
    Host_Calls host_calls;
    app::Settings_Ctx ctx;
};

inline const settings::Setting& setting(settings::Registry& r, std::string_view key) {
    settings::Alias_Match m = settings::alias_find(r, key);
    if (m.index < 0) std::abort();
    return r.entries[(size_t)m.index];
}

} // namespace settings_test
