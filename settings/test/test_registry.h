// A registry with a setting of every kind under section keys, and a scratch folder, shared by
// the registry tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "settings/settings.h"
#include "test/support/scratch.h"

namespace settings_test {

inline settings::Setting_Desc info(std::string_view key, settings::Kind kind,
                                   std::string_view default_source) {
    settings::Setting_Desc s;
    s.key = key;
    s.kind = kind;
    s.default_source = default_source;
    return s;
}

inline settings::Text_List theme_names(settings::Registry&, settings::Text_List* values) {
    *values = {"voidlight", "Ember", "paper"};
    return *values;
}

// Fills r (section keys) with one setting of every kind and the odd cases the checks meet.
inline void fill_test_registry(settings::Registry& r) {
    using settings::Kind;
    settings::init(r, "kivoterm");
    auto add = [&](settings::Setting_Desc s) {
        ASSERT_TRUE(settings::register_setting(r, s)) << s.key;
    };
    auto bell = info("term.bell", Kind::Bool, "on");
    bell.page = "Appearance";
    add(bell);
    auto width = info("window.border_width", Kind::Int, "1");
    width.min = 1, width.max = 8, width.unit = "px", width.step = 1;
    width.page = "Appearance", width.group = "Window", width.title = "Border width";
    width.description = "How thick the border is.";
    add(width);
    auto count = info("window.count", Kind::Int, "5");
    count.min = 0, count.max = 10, count.clamp = true;
    add(count);
    auto height = info("text.line_height", Kind::Float, "1");
    height.min = 0.8, height.max = 2, height.unit = "x", height.step = 0.05;
    height.page = "Text";
    add(height);
    add(info("text.ratio", Kind::Float, "0.5"));
    auto bar = info("window.scrollbar", Kind::Choice, "auto");
    static constexpr std::string_view bar_values[] = {"hidden", "auto", "always"};
    static constexpr std::string_view bar_labels[] = {"Hidden", "When near or scrolled", "Always"};
    bar.choices = bar_values;
    bar.labels = bar_labels;
    add(bar);
    add(info("term.title", Kind::Text, ""));
    add(info("theme.accent", Kind::Colour, "#ABC"));
    add(info("shell.paths", Kind::List, ""));
    add(info("cursor.blink_ms", Kind::Int, "system"));
    auto theme = info("theme.name", Kind::Choice, "voidlight");
    theme.choices_of = theme_names;
    add(theme);
    auto control = info("ai.control", Kind::Bool, "off");
    control.needs_consent = true;
    add(control);
    auto hosts = info("ai.hosts", Kind::List, "");
    hosts.needs_consent = true;
    add(hosts);
}

inline const settings::Setting& setting(settings::Registry& r, std::string_view key) {
    settings::Alias_Match m = settings::alias_find(r, key);
    if (m.index < 0) std::abort();
    return r.entries[(size_t)m.index];
}

// A fresh folder under the system's temporary folder, removed at the end of the test.
class Scratch_Dir {
public:
    Scratch_Dir() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "settings-test-XXXXXX").string();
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

using kivo_test::lines_of;

// Drops the leading "YYYY-MM-DDTHH:MM:SSZ " (or, on a refusal line, "YYYY-MM-DD HH:MM:SS ") of
// a log line after checking its form.
inline std::string without_time(const std::string& line) {
    const bool plain = line.size() > 10 && line[10] == ' ';
    const size_t end = plain ? 19 : 20;
    if (line.size() <= end || line[4] != '-' || line[7] != '-' || line[10] != (plain ? ' ' : 'T') ||
        line[13] != ':' || line[16] != ':' || (!plain && line[19] != 'Z') || line[end] != ' ')
        return "bad time: " + line;
    return line.substr(end + 1);
}

} // namespace settings_test
