// Registry store: registration, key rules, aliases, lookups, value text and key filters.
#include <gtest/gtest.h>

#include "settings/settings.h"
#include "settings/test/test_registry.h"

using namespace settings;
using settings_test::info;

namespace {

TEST(Registry, KeyRules) {
    struct Case {
        const char* key;
        bool flat, section;
    };
    static const Case cases[] = {
        {"border_width", true, false}, {"x", true, false},        {"x2", true, false},
        {"font_px", true, false},      {"2x", false, false},      {"_x", false, false},
        {"x_", false, false},          {"Border", false, false},  {"", false, false},
        {"a-b", false, false},         {"ui.font", false, true},  {"ui.font_px.small", false, true},
        {"ui", true, false},           {".ui", false, false},     {"ui.", false, false},
        {"ui..font", false, false},    {"UI.font", false, false}, {"ui.Font", false, false},
        {"2ui.font", false, true},
    };
    Registry flat, sections;
    init(flat, "kivoterm");
    flat.flat_keys = true;
    init(sections, "kivoterm");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(valid_key(flat, c.key), c.flat);
        EXPECT_EQ(valid_key(sections, c.key), c.section);
    }
    EXPECT_EQ(section_of(sections, "ui.font_px.small"), "ui");
    EXPECT_EQ(section_of(sections, "ui"), "ui");
    EXPECT_EQ(section_of(flat, "font_px"), "");
}

TEST(Registry, RegistrationRefusesDuplicatesAndBadDefaults) {
    Registry r;
    settings_test::fill_test_registry(r);
    size_t n = r.entries.size();

    auto dup = info("term.bell", Kind::Int, "3");
    EXPECT_FALSE(register_setting(r, dup));
    EXPECT_EQ(r.entries.size(), n);
    EXPECT_EQ(settings_test::setting(r, "term.bell").kind, Kind::Bool);
    EXPECT_EQ(settings_test::setting(r, "term.bell").value, "on");

    EXPECT_FALSE(register_setting(r, info("Term.bad", Kind::Bool, "on")));
    EXPECT_FALSE(register_setting(r, info("term.bad", Kind::Bool, "maybe")));
    auto out_of_range = info("term.bad", Kind::Int, "9");
    out_of_range.min = 1, out_of_range.max = 8;
    EXPECT_FALSE(register_setting(r, out_of_range));
    EXPECT_EQ(r.entries.size(), n);

    // Defaults are stored canonical; "system" and run-time choices are stored as written.
    EXPECT_EQ(settings_test::setting(r, "theme.accent").default_, "#aabbcc");
    EXPECT_EQ(settings_test::setting(r, "theme.accent").value, "#aabbcc");
    EXPECT_EQ(settings_test::setting(r, "cursor.blink_ms").default_, "system");
    EXPECT_EQ(settings_test::setting(r, "theme.name").default_, "voidlight");
    auto spaced = info("theme.other", Kind::Choice, "  Nowhere ");
    spaced.choices_of = settings_test::theme_names;
    EXPECT_TRUE(register_setting(r, spaced));
    EXPECT_EQ(settings_test::setting(r, "theme.other").default_, "Nowhere");
    // A list starts empty: its empty default is no refused item.
    EXPECT_EQ(settings_test::setting(r, "shell.paths").default_, "");
    EXPECT_TRUE(settings_test::setting(r, "shell.paths").items.empty());
}

TEST(Registry, Aliases) {
    Registry r;
    settings_test::fill_test_registry(r);
    register_alias(r, "term.bell", "window.count", false, ""); // old key is a setting
    register_alias(r, "term.old", "term.nothing", false, "");  // new key is none
    register_alias(r, "Term.old", "term.bell", false, "");     // invalid old key
    EXPECT_TRUE(r.aliases.empty());
    register_alias(r, "term.beep", "term.bell", false, "first");
    register_alias(r, "term.beep", "window.count", true, "second"); // same old key: ignored
    ASSERT_EQ(r.aliases.size(), 1u);
    EXPECT_EQ(r.aliases[0].new_key, "term.bell");
    EXPECT_EQ(r.aliases[0].message, "first");

    Found_Text v = lookup(r, "term.beep");
    EXPECT_TRUE(v.found);
    EXPECT_EQ(v.text, "on");
    EXPECT_FALSE(lookup(r, "term.none").found);
    EXPECT_EQ(lookup(r, "term.none").text, "");
}

TEST(Registry, ValueText) {
    Registry r;
    settings_test::fill_test_registry(r);
    Setting& paths = r.entries[(size_t)alias_find(r, "shell.paths").index];
    EXPECT_EQ(value_text(r, paths), "");
    paths.items = {"/bin/sh", "/bin/bash"};
    EXPECT_EQ(lookup(r, "shell.paths").text, "/bin/sh\n/bin/bash");

    // "system" reads as what the hook says it stands for now, else as itself.
    EXPECT_EQ(lookup(r, "cursor.blink_ms").text, "system");
    r.system_value = [](Registry&, std::string_view key) {
        return std::string(key == "cursor.blink_ms" ? "600" : "");
    };
    EXPECT_EQ(lookup(r, "cursor.blink_ms").text, "600");
    r.system_value = [](Registry&, std::string_view) { return std::string(); };
    EXPECT_EQ(lookup(r, "cursor.blink_ms").text, "system");
}

TEST(Registry, KeysFiltered) {
    Registry r;
    settings_test::fill_test_registry(r);
    r.entries[0].hidden = [](Registry&, const Setting_Desc&) { return true; }; // term.bell

    using Keys = std::vector<std::string_view>;
    EXPECT_EQ(keys_filtered(r, "", false, "appearance"), Keys{"window.border_width"});
    EXPECT_EQ(keys_filtered(r, "", true, "APPEARANCE"), (Keys{"term.bell", "window.border_width"}));
    EXPECT_EQ(keys_filtered(r, "window..", true, ""),
              (Keys{"window.border_width", "window.count", "window.scrollbar"}));
    EXPECT_EQ(keys_filtered(r, "TERM", true, ""), (Keys{"term.bell", "term.title"}));
    EXPECT_EQ(keys_filtered(r, "TERM", false, ""), Keys{"term.title"});
    EXPECT_EQ(keys_filtered(r, "", true, "").size(), r.entries.size());
    EXPECT_TRUE(is_hidden(r, "term.bell"));
    EXPECT_FALSE(is_hidden(r, "term.title"));
    EXPECT_FALSE(is_hidden(r, "term.none"));

    // With flat keys every section is empty, so a scope keeps nothing.
    Registry flat;
    init(flat, "kivoterm");
    flat.flat_keys = true;
    ASSERT_TRUE(register_setting(flat, info("font_px", Kind::Int, "16")));
    EXPECT_TRUE(keys_filtered(flat, "font", true, "").empty());
    EXPECT_EQ(keys_filtered(flat, "", true, "").size(), 1u);
}

TEST(Registry, InitClearsEverything) {
    Registry r;
    settings_test::fill_test_registry(r);
    register_alias(r, "term.beep", "term.bell", false, "");
    r.log_path = "/tmp/x";
    r.trusted = true;
    init(r, "other");
    EXPECT_TRUE(r.entries.empty());
    EXPECT_TRUE(r.aliases.empty());
    EXPECT_TRUE(r.log_path.empty());
    EXPECT_FALSE(r.trusted);
    EXPECT_EQ(r.app_name, "other");
}

} // namespace
