// Describe lines and JSON forms of settings over the test registry.
#include <gtest/gtest.h>

#include "settings/describe.h"
#include "settings/settings.h"
#include "settings/test/test_registry.h"

using namespace settings;

namespace {

// Each test gets its own filled registry, so it can rewrite entries through at() and leave the
// other tests unaffected. The functions under test are called directly, without the config verbs.
class Describe : public ::testing::Test {
protected:
    void SetUp() override {
        settings_test::fill_test_registry(r);
        // Answers 530 for whatever key is asked. It matters for cursor.blink_ms, whose default is
        // the word system: the expected texts show 530 as the value that word stands for at the
        // moment.
        r.system_value = [](Registry&, std::string_view) { return std::string("530"); };
    }
    // Returns the registry's own entry, not a copy, so a change made through it shows in the next
    // describe or JSON call. The key must be registered, because the index found is used without a
    // check.
    Setting& at(std::string_view key) { return r.entries[(size_t)alias_find(r, key).index]; }
    Registry r;
};

// A line is the key, its type in brackets and what it accepts, then further parts joined by "; ".
// The default and when a change applies are in each row; label, description and "yours to allow"
// appear only for settings that have them.
TEST_F(Describe, OneLinePerKind) {
    struct Case {
        const char* key;
        const char* line;
    };
    // The rows differ where the wording does. An empty text default is shown as a pair of quotes
    // but an empty list as the word empty, a choice shows its labels in brackets only if it has
    // some, and a unit follows the range, as in "1 to 8 px". A default of system also names the
    // current value, here 530.
    static const Case cases[] = {
        {"term.bell", "term.bell (bool): on or off; default on; applies live"},
        {"window.border_width", "window.border_width (int): a whole number, 1 to 8 px, step 1; "
                                "default 1; applies live; Border width; How thick the border is."},
        {"window.count", "window.count (int): a whole number, 0 to 10; default 5; applies live"},
        {"text.line_height",
         "text.line_height (float): a number, 0.8 to 2 x, step 0.05; default 1; "
         "applies live"},
        {"text.ratio", "text.ratio (float): a number, no range; default 0.5; applies live"},
        {"window.scrollbar", "window.scrollbar (choice): hidden (Hidden), auto (When near or "
                             "scrolled), always (Always); default auto; applies live"},
        {"term.title", "term.title (text): a line of text; default \"\"; applies live"},
        {"theme.accent",
         "theme.accent (colour): #rrggbb or #rrggbbaa; default #aabbcc; applies live"},
        {"shell.paths",
         "shell.paths (list): a list of lines (add and remove items); default empty; "
         "applies live"},
        {"cursor.blink_ms", "cursor.blink_ms (int): a whole number, no range; default system (now: "
                            "530); applies live"},
        {"theme.name",
         "theme.name (choice): voidlight, Ember, paper; default voidlight; applies live"},
        {"ai.control", "ai.control (bool): on or off; default off; applies live; yours to allow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Found_Text d = describe(r, c.key);
        EXPECT_TRUE(d.found);
        EXPECT_EQ(d.text, c.line);
    }
    // An unknown key is reported through the found flag.
    EXPECT_FALSE(describe(r, "term.none").found);
}

TEST_F(Describe, OptionalParts) {
    // This is a reference into the registry, so the hooks replaced further down change what the
    // second describe call sees.
    Setting& s = at("term.title");
    s.title = "Title";
    s.description = "The window's title.";
    s.applies = Applies::Next_Start;
    s.overridable = true;
    s.note = [](const Registry&, const Setting_Desc&) { return std::string("A note."); };
    // A setting whose owner keeps another value in force than the stored one.
    s.saved = [](const Registry&, const Setting_Desc&) { return std::string(); };
    // The stored value is empty and the one in force is "forced". Because the two differ, the line
    // gains "in force now: forced".
    s.get = [](const Registry&, const Setting_Desc&) { return std::string("forced"); };
    // Asked for by its alias, the setting is described under the alias's name, and the real key
    // comes last as "alias of term.title".
    register_alias(r, "term.caption", "term.title", false, "");
    EXPECT_EQ(describe(r, "term.caption").text,
              "term.caption (text): a line of text; default \"\"; applies next_start; can differ "
              "per terminal; Title; The window's title.; A note.; in force now: forced; alias of "
              "term.title");
    // A value in force equal to the stored one is not repeated; an empty note is left out.
    s.get = [](const Registry&, const Setting_Desc&) { return std::string(); };
    s.note = [](const Registry&, const Setting_Desc&) { return std::string(); };
    // Asked for by its real key this time, so the alias part is gone too, while title, description
    // and the per-terminal part stay.
    EXPECT_EQ(describe(r, "term.title").text,
              "term.title (text): a line of text; default \"\"; applies next_start; can differ "
              "per terminal; Title; The window's title.");
    // A number with a unit and no range names the unit.
    Setting& f = at("text.ratio");
    // Without a unit the same setting reads "a number, no range"; with one, the unit takes the
    // place of those words.
    f.unit = "s";
    EXPECT_EQ(describe(r, "text.ratio").text,
              "text.ratio (float): a number, s; default 0.5; applies live");
}

TEST_F(Describe, JsonString) {
    std::string out;
    json_string(out, "a\tb\"c\x01\\d\n\r\x7f\xc3\xa9");
    EXPECT_EQ(out, "\"a\\tb\\\"c\\u0001\\\\d\\n\\r\x7f\xc3\xa9\"");
    // Each ill-formed UTF-8 sequence is one replacement character, so the text stays valid
    // JSON (escaping the bytes would name other characters: \u00ff is "ÿ").
    out.clear();
    // Byte ff is never valid, and c3 lacks its second byte, so each gives one replacement while
    // the bracket after c3 is kept. The bytes e2 82 ac are a valid euro sign and stay. The last
    // three, ed a0 80, would encode a surrogate, which UTF-8 forbids, and count as three bad bytes
    // rather than one sequence.
    json_string(out, "x\xff\xc3(\xe2\x82\xac\xed\xa0\x80");
    EXPECT_EQ(out, "\"x\\ufffd\\ufffd(\xe2\x82\xac\\ufffd\\ufffd\\ufffd\"");
}

TEST_F(Describe, JsonValueByKind) {
    struct Case {
        const char* key;
        const char* text;
        const char* json;
    };
    // The setting's kind decides the form, not the look of the text. For a bool only on gives
    // true, so maybe comes out as false. An int is written bare when it is a number, but the word
    // system has to be quoted or the document would not be valid JSON.
    static const Case cases[] = {
        {"term.bell", "on", "true"},
        {"term.bell", "off", "false"},
        {"term.bell", "maybe", "false"},
        {"window.count", "5", "5"},
        {"window.count", "system", "\"system\""},
        {"text.ratio", "0.5", "0.5"},
        {"window.scrollbar", "auto", "\"auto\""},
        {"term.title", "a\"b", "\"a\\\"b\""},
        {"theme.accent", "#aabbcc", "\"#aabbcc\""},
    };
    for (const Case& c : cases) {
        std::string out;
        // The last argument carries list items, so it is empty for these kinds.
        json_value(out, at(c.key), c.text, {});
        EXPECT_EQ(out, c.json) << c.key << " " << c.text;
    }
    std::string list;
    // A list is written from its items alone, and the text beside them must not show up in the
    // result.
    json_value(list, at("shell.paths"), "ignored", {"/bin/sh", "a\"b"});
    EXPECT_EQ(list, "[\"/bin/sh\",\"a\\\"b\"]");
}

TEST_F(Describe, RowJson) {
    // Moves one setting off its default before the table runs, so that the shell.paths row shows
    // changed as true next to an empty default. The other rows are at their defaults.
    ASSERT_EQ(set_list(r, "shell.paths", {"/bin/sh", "/bin/zsh"}, Origin::Code).status,
              Change_Status::Ok);
    struct Case {
        const char* key;
        const char* json;
    };
    // The strings are compared whole, so the order of members is fixed as well. Range, step,
    // choices, label, page and group are left out when a setting has none, whereas unit and
    // meaning are written even when empty. Choices with labels become objects and those without
    // become plain strings. For cursor.blink_ms the value is the number 530 while the default
    // stays "system", and changed is false.
    static const Case cases[] = {
        {"term.bell", "{\"key\":\"term.bell\",\"scope\":\"term\",\"type\":\"bool\",\"value\":true,"
                      "\"changed\":false,\"default\":true,\"unit\":\"\",\"applies\":\"live\","
                      "\"sensitive\":false,\"meaning\":\"\",\"page\":\"Appearance\"}"},
        {"window.border_width",
         "{\"key\":\"window.border_width\",\"scope\":\"window\",\"type\":\"int\",\"value\":1,"
         "\"changed\":false,\"default\":1,\"range\":[1,8],\"step\":1,\"unit\":\"px\","
         "\"applies\":\"live\",\"sensitive\":false,\"meaning\":\"How thick the border is.\","
         "\"label\":\"Border width\",\"page\":\"Appearance\",\"group\":\"Window\"}"},
        {"window.scrollbar",
         "{\"key\":\"window.scrollbar\",\"scope\":\"window\",\"type\":\"choice\",\"value\":\"auto\","
         "\"changed\":false,\"default\":\"auto\",\"choices\":[{\"value\":\"hidden\",\"label\":"
         "\"Hidden\"},{\"value\":\"auto\",\"label\":\"When near or scrolled\"},{\"value\":"
         "\"always\",\"label\":\"Always\"}],\"unit\":\"\",\"applies\":\"live\",\"sensitive\":false,"
         "\"meaning\":\"\"}"},
        {"theme.name",
         "{\"key\":\"theme.name\",\"scope\":\"theme\",\"type\":\"choice\",\"value\":\"voidlight\","
         "\"changed\":false,\"default\":\"voidlight\",\"choices\":[\"voidlight\",\"Ember\",\"paper\"],"
         "\"unit\":\"\",\"applies\":\"live\",\"sensitive\":false,\"meaning\":\"\"}"},
        {"shell.paths",
         "{\"key\":\"shell.paths\",\"scope\":\"shell\",\"type\":\"list\",\"value\":[\"/bin/sh\","
         "\"/bin/zsh\"],\"changed\":true,\"default\":[],\"unit\":\"\",\"applies\":\"live\","
         "\"sensitive\":false,\"meaning\":\"\"}"},
        {"cursor.blink_ms",
         "{\"key\":\"cursor.blink_ms\",\"scope\":\"cursor\",\"type\":\"int\",\"value\":530,"
         "\"changed\":false,\"default\":\"system\",\"unit\":\"\",\"applies\":\"live\","
         "\"sensitive\":false,\"meaning\":\"\"}"},
        {"ai.control", "{\"key\":\"ai.control\",\"scope\":\"ai\",\"type\":\"bool\",\"value\":false,"
                       "\"changed\":false,\"default\":false,\"unit\":\"\",\"applies\":\"live\","
                       "\"sensitive\":true,\"meaning\":\"\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Found_Text d = describe_json(r, c.key);
        EXPECT_TRUE(d.found);
        EXPECT_EQ(d.text, c.json);
    }
}

TEST_F(Describe, RowJsonOptionalMembersAndLabels) {
    Setting& s = at("window.scrollbar");
    static constexpr std::string_view one_label[] = {"Hidden"};
    s.labels = one_label; // fewer labels than choices: the rest are empty
    s.note = [](const Registry&, const Setting_Desc&) { return std::string("Note \"1\"."); };
    s.overridable = true;
    // The saved value is hidden and the one in force is always, so the row carries both, as value
    // and effective. No row in the table above has an effective member.
    s.saved = [](const Registry&, const Setting_Desc&) { return std::string("hidden"); };
    s.get = [](const Registry&, const Setting_Desc&) { return std::string("always"); };
    // The stored text has to leave the default, auto, for changed to be true.
    ASSERT_EQ(set_text(r, "window.scrollbar", "hidden", Origin::Code).status, Change_Status::Ok);
    std::string out;
    row_json(r, out, s, true, "", nullptr);
    EXPECT_EQ(
        out,
        "{\"key\":\"window.scrollbar\",\"scope\":\"window\",\"type\":\"choice\","
        "\"value\":\"hidden\",\"changed\":true,\"effective\":\"always\",\"default\":\"auto\","
        "\"choices\":[{\"value\":\"hidden\",\"label\":\"Hidden\"},{\"value\":\"auto\","
        "\"label\":\"\"},{\"value\":\"always\",\"label\":\"\"}],\"unit\":\"\","
        "\"applies\":\"live\",\"sensitive\":false,\"meaning\":\"\",\"note\":\"Note \\\"1\\\".\","
        "\"overridable\":true}");
    // Without the value, as the help listing writes it.
    out.clear();
    // Leaving out the value also leaves out changed, which would mean nothing without it; the
    // default stays.
    row_json(r, out, at("term.bell"), false, "", nullptr);
    EXPECT_EQ(out, "{\"key\":\"term.bell\",\"scope\":\"term\",\"type\":\"bool\",\"default\":true,"
                   "\"unit\":\"\",\"applies\":\"live\",\"sensitive\":false,\"meaning\":\"\","
                   "\"page\":\"Appearance\"}");
}

TEST_F(Describe, AliasesHiddenAndGetJson) {
    // The alias keeps its own name in the output, with alias_of right after it, while value,
    // default and type come from window.border_width.
    register_alias(r, "window.width", "window.border_width", true, "");
    EXPECT_EQ(get_json(r, "window.width").text,
              "{\"key\":\"window.width\",\"alias_of\":\"window.border_width\",\"value\":1,"
              "\"default\":1,\"source\":\"default\"}");
    // Only the start is compared, since the rest of a row is covered by the RowJson table.
    EXPECT_TRUE(
        describe_json(r, "window.width")
            .text.starts_with("{\"key\":\"window.width\",\"alias_of\":\"window.border_width\","
                              "\"scope\":\"window\",\"type\":\"int\",\"value\":1,"));
    EXPECT_TRUE(describe(r, "window.width").text.ends_with("; alias of window.border_width"));

    ASSERT_EQ(set_text(r, "term.bell", "off", Origin::Code).status, Change_Status::Ok);
    // Hiding is decided by a hook on the entry, so it takes effect at once. Both describe forms
    // then act as if the key did not exist, but get_json still answers, with the off stored just
    // above.
    at("term.bell").hidden = [](Registry&, const Setting_Desc&) { return true; };
    EXPECT_FALSE(describe(r, "term.bell").found);
    EXPECT_FALSE(describe_json(r, "term.bell").found);
    EXPECT_EQ(describe_json(r, "term.bell").text, "");
    EXPECT_EQ(get_json(r, "term.bell").text,
              "{\"key\":\"term.bell\",\"value\":false,\"default\":true,\"source\":\"file\"}");
    // A list never set has an empty array for both value and default, and its source is default
    // rather than file.
    EXPECT_EQ(get_json(r, "shell.paths").text,
              "{\"key\":\"shell.paths\",\"value\":[],\"default\":[],\"source\":\"default\"}");
    EXPECT_FALSE(get_json(r, "term.none").found);

    // The third argument decides whether hidden settings are listed: true includes term.bell and
    // false drops it. The needles hold the whole key member, so another setting that merely
    // mentions the name cannot match.
    std::string all = list_json(r, "", true, "");
    std::string shown = list_json(r, "", false, "");
    EXPECT_NE(all.find("\"key\":\"term.bell\""), std::string::npos);
    EXPECT_EQ(shown.find("\"key\":\"term.bell\""), std::string::npos);
}

TEST_F(Describe, ListJsonFilters) {
    // The scope filter ignores case and accepts a trailing dot, so "Window." selects the three
    // window settings and nothing from term.
    std::string doc = list_json(r, "Window.", false, "");
    EXPECT_TRUE(doc.starts_with("{\"schema\":1,\"settings\":[{\"key\":\"window.border_width\""));
    // The needle starts at the end of the row before, which checks the comma between rows as well
    // as the key.
    EXPECT_NE(doc.find("},{\"key\":\"window.count\""), std::string::npos);
    EXPECT_NE(doc.find("},{\"key\":\"window.scrollbar\""), std::string::npos);
    EXPECT_EQ(doc.find("term."), std::string::npos);
    EXPECT_TRUE(doc.ends_with("}]}"));
    // The page name ignores case too. One setting is on that page, so no "},{" may appear, as it
    // would between two rows.
    std::string page = list_json(r, "", false, "TEXT");
    EXPECT_TRUE(page.starts_with("{\"schema\":1,\"settings\":[{\"key\":\"text.line_height\""));
    EXPECT_EQ(page.find("},{"), std::string::npos);

    Registry empty;
    init(empty, "kivoterm");
    // With nothing registered the document keeps its shape, so a reader still finds a schema
    // number and an empty array.
    EXPECT_EQ(list_json(empty, "", true, ""), "{\"schema\":1,\"settings\":[]}");
    empty.flat_keys = true;
    ASSERT_TRUE(register_setting(empty, settings_test::info("font_px", Kind::Int, "16")));
    // The key font_px begins with "font", but flat keys have no scope, so a scope filter matches
    // nothing rather than falling back to a prefix match.
    EXPECT_EQ(list_json(empty, "font", true, ""), "{\"schema\":1,\"settings\":[]}");
}

} // namespace
