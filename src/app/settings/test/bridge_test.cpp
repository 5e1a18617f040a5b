// The bridge between the descriptor table and the registry.
#include <gtest/gtest.h>

#include "settings/describe.h"
#include "src/app/settings/test/settings_fixture.h"

using namespace app;
using settings::Change_Status;
using settings::Origin;

namespace {

// GoogleTest builds a new fixture object for each TEST_F, so the registry, the variables and the
// counts in host_calls start afresh and the tests do not depend on their order.
class Bridge : public settings_test::App_Test {
protected:
    // Gives the registry's own entry, whose value is the text the registry keeps. That can differ
    // from settings::lookup, which gives the value in force, as the blink_ms test shows.
    const settings::Setting& setting(std::string_view key) {
        return settings_test::setting(reg(), key);
    }
};

// The fixture has already run the bridge once, which the bridge_ready check confirms before the
// second call.
TEST_F(Bridge, FillsTheRegistryOnce) {
    size_t n = reg().entries.size();
    EXPECT_EQ(n, setting_table().size());
    EXPECT_TRUE(ctx.bridge_ready);
    // A second call must add nothing; otherwise each key would stand in the registry twice.
    settings_bridge_init(ctx);
    EXPECT_EQ(reg().entries.size(), n);
    // The two aliases are the old border keys that the next test reads and tries to write.
    EXPECT_EQ(reg().aliases.size(), 2u);
    EXPECT_TRUE(reg().flat_keys);
    EXPECT_EQ(reg().app_name, "kivoterm");
    // Registration has to keep the order of setting_table, so entries are compared by position and
    // not just looked up by key.
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(reg().entries[i].key, setting_table()[i].key);
}

// The old keys still read the value of border_width but can no longer be written.
TEST_F(Bridge, OldKeysOfBorderWidth) {
    ASSERT_EQ(settings::set_text(reg(), "border_width", "3", Origin::Preferences).status,
              Change_Status::Ok);
    EXPECT_EQ(settings::lookup(reg(), "window_outline_width").text, "3");
    EXPECT_EQ(settings::lookup(reg(), "split_outline_width").text, "3");
    for (const char* old_key : {"window_outline_width", "split_outline_width"}) {
        settings::Change_Result c = settings::set_text(reg(), old_key, "5", Origin::Preferences);
        EXPECT_EQ(c.status, Change_Status::Refused);
        EXPECT_EQ(c.message, std::string(old_key) +
                                 " is read-only now: it is an alias for border_width. Set "
                                 "border_width instead.");
    }
    // Still the 3 written through border_width: neither refused write of 5 got through.
    EXPECT_EQ(vars().border_width, 3);
}

TEST_F(Bridge, BlinkSystemAndShellValidation) {
    EXPECT_EQ(setting("blink_ms").default_, "system");
    EXPECT_EQ(setting("blink_ms").value, "system");
    // The registry keeps the word "system" as the value, while lookup resolves it to the 600 ms in
    // force.
    EXPECT_EQ(settings::lookup(reg(), "blink_ms").text, "600");
    EXPECT_EQ(settings::describe(reg(), "blink_ms").text,
              "blink_ms (text): a line of text; default system (now: 600); applies live; Cursor "
              "blink; How often the cursor blinks; 0 keeps it steady.");

    ASSERT_EQ(settings::set_text(reg(), "blink_ms", "250", Origin::Menu).status, Change_Status::Ok);
    EXPECT_EQ(vars().blink_ms, 250);
    // 2500 is out of range. The check finds this by running the record's own set, so the 250 from
    // before has to be restored afterwards.
    settings::Change_Result bad = settings::set_text(reg(), "blink_ms", "2500", Origin::Menu);
    EXPECT_EQ(bad.message, "blink_ms does not take \"2500\"");
    EXPECT_EQ(vars().blink_ms, 250); // the trial set put the variable back
    // Spaces around the word are accepted, and the variable gets the resolved 600 and not a marker
    // for "system".
    ASSERT_EQ(settings::set_text(reg(), "blink_ms", " system ", Origin::Menu).status,
              Change_Status::Ok);
    EXPECT_EQ(vars().blink_ms, 600);

    settings::Change_Result shell = settings::set_text(reg(), "shell", "/bin/zsh", Origin::Menu);
    EXPECT_EQ(shell.status, Change_Status::Bad_Value);
    // Refused in the same words as every other bridged setting.
    EXPECT_EQ(shell.message, "shell does not take \"/bin/zsh\"");
    EXPECT_EQ(vars().shell, "");
    // A shell is named as the list names it, or by its program's path.
    for (const char* taken : {"bash", "/bin/bash", ""}) {
        // The empty text is taken too. The variable keeps the spelling it was given, so "bash" and
        // "/bin/bash" stay different texts.
        EXPECT_EQ(settings::set_text(reg(), "shell", taken, Origin::Menu).status, Change_Status::Ok)
            << taken;
        EXPECT_EQ(vars().shell, taken);
    }
}

TEST_F(Bridge, ThemeChoicesComeFromTheThemeList) {
    // Theme names match in any case, but the registry stores the list's own spelling. The variable
    // holds the position in the list voidlight, ember, ponies, hence 1.
    ASSERT_EQ(settings::set_text(reg(), "theme", "EMBER", Origin::Menu).status, Change_Status::Ok);
    EXPECT_EQ(setting("theme").value, "ember");
    EXPECT_EQ(vars().theme, 1u);
    EXPECT_EQ(host_calls.theme, 1);
    EXPECT_EQ(settings::set_text(reg(), "theme", "dark", Origin::Menu).message,
              "theme takes one of voidlight, ember, ponies, not \"dark\"");
    // The choices must be in the host's list order, since the whole array is searched for as one
    // string.
    std::string json = settings::describe_json(reg(), "theme").text;
    EXPECT_NE(json.find(",\"choices\":[\"voidlight\",\"ember\",\"ponies\"],"), std::string::npos);
}

TEST_F(Bridge, ThemeDefaultIsNotCheckedAgainstTheList) {
    settings_bridge_end(ctx);
    // The hook is cleared between end and init so that registration runs with no theme list at
    // all. The default must still be registered and readable then.
    ctx.host.theme_entries = nullptr;
    settings_bridge_init(ctx);
    EXPECT_EQ(setting("theme").default_, "voidlight");
    EXPECT_EQ(settings::lookup(reg(), "theme").text, "voidlight");
}

TEST_F(Bridge, ApplyWritesTheVariableAndPutsItIntoEffect) {
    ASSERT_EQ(settings::set_text(reg(), "padding", "12", Origin::Menu).status, Change_Status::Ok);
    EXPECT_EQ(vars().padding, 12);
    EXPECT_EQ(host_calls.layout, 1);
    // The change reaches the apply hook with the value before and after and who made it.
    ASSERT_EQ(host_calls.changes.size(), 1u);
    // Indexing is fine here because the ASSERT on the size ends the test first if no change was
    // recorded.
    EXPECT_EQ(host_calls.changes[0].effect, Effect::Layout);
    EXPECT_EQ(host_calls.changes[0].key, "padding");
    EXPECT_EQ(host_calls.changes[0].old_text, "8");
    EXPECT_EQ(host_calls.changes[0].new_text, "12");
    EXPECT_EQ(host_calls.changes[0].by, Change_By::Menu);
    // While refreshing, the variable is written but nothing is put into effect.
    reg().refreshing = true;
    ASSERT_EQ(settings::set_text(reg(), "padding", "14", Origin::Menu).status, Change_Status::Ok);
    reg().refreshing = false;
    EXPECT_EQ(vars().padding, 14);
    // The count is still 1 from the first write: setting 14 changed the variable but did not reach
    // the hook.
    EXPECT_EQ(host_calls.layout, 1);
}

TEST_F(Bridge, ValuesRefreshCopiesVariablesWithoutLogging) {
    // These three are written straight to the variables, past the registry, so its entries are out
    // of date until values_refresh copies them over.
    vars().padding = 20;
    vars().hist_capture = true;
    vars().window_frame = Window_Frame::None;
    ASSERT_TRUE(set("key_style", "emacs"));
    ASSERT_TRUE(set("prompt_keys", "emacs"));
    values_refresh(ctx);
    EXPECT_EQ(setting("padding").value, "20");
    EXPECT_EQ(setting("hist_capture").value, "on");
    EXPECT_EQ(setting("window_frame").value, "none");
    EXPECT_EQ(setting("key_style").value, "emacs");
    // The registry keeps what the person chose; the record's get gives what is in force.
    EXPECT_EQ(setting("editing_style").value, "custom");
    // With key_style and prompt_keys both on "emacs", the style in force works out as "emacs",
    // though the stored choice remains "custom".
    std::string in_force;
    EXPECT_TRUE(settings::in_force(reg(), setting("editing_style"), &in_force));
    EXPECT_EQ(in_force, "emacs");
    // The count covers the whole test, so neither the two set calls nor the refresh put anything
    // into effect.
    EXPECT_EQ(host_calls.applies(), 0);
    EXPECT_FALSE(reg().refreshing);
    // The log path must be the same after the refresh, yet no file may have been created there.
    EXPECT_EQ(reg().log_path, dir.file("settings.log"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("settings.log")));
}

TEST_F(Bridge, DescribePaddingAtItsDefault) {
    // The JSON is compared as a whole string, so the order of the fields counts, and so does the
    // form of the values: 8 stands as a bare number because the type is int.
    settings::Found_Text d = settings::describe_json(reg(), "padding");
    EXPECT_TRUE(d.found);
    EXPECT_EQ(d.text,
              "{\"key\":\"padding\",\"scope\":\"\",\"type\":\"int\",\"value\":8,\"changed\":false,"
              "\"default\":8,\"range\":[0,32],\"step\":2,\"unit\":\"px\",\"applies\":\"live\","
              "\"sensitive\":false,\"meaning\":\"The gap between a split's edge and its text, from "
              "0 to 32 px.\",\"label\":\"Space around the text\",\"page\":\"Appearance\","
              "\"group\":\"Layout\"}");
    EXPECT_EQ(settings::describe(reg(), "padding").text,
              "padding (int): a whole number, 0 to 32 px, step 2; default 8; applies live; Space "
              "around the text; The gap between a split's edge and its text, from 0 to 32 px.");
    // Read through an alias, the answer keeps the name that was asked for and adds alias_of, while
    // the value and default are those of border_width.
    EXPECT_EQ(settings::get_json(reg(), "window_outline_width").text,
              "{\"key\":\"window_outline_width\",\"alias_of\":\"border_width\",\"value\":1,"
              "\"default\":1,\"source\":\"default\"}");
    EXPECT_TRUE(
        settings::describe_json(reg(), "window_outline_width")
            .text.starts_with("{\"key\":\"window_outline_width\",\"alias_of\":\"border_width\","
                              "\"scope\":\"\",\"type\":\"int\","));
    EXPECT_TRUE(settings::describe(reg(), "window_outline_width")
                    .text.ends_with("; alias of border_width"));
}

TEST_F(Bridge, EffectiveValueInTheJsonForm) {
    // The file keeps "on" while the outline cannot run round a drawn title bar.
    std::string json = settings::describe_json(reg(), "window_outline_title_bar").text;
    // "changed" is false because the stored value equals the default; "effective" alone carries
    // the difference from what is in force.
    EXPECT_NE(json.find("\"value\":true,\"changed\":false,\"effective\":false,\"default\":true"),
              std::string::npos);
    EXPECT_NE(json.find(",\"note\":\"On Linux, when the window manager draws the title bar,"),
              std::string::npos);
    EXPECT_TRUE(settings::describe(reg(), "window_outline_title_bar")
                    .text.ends_with("; in force now: off"));
}

} // namespace
