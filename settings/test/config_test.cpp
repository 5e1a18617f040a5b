// The config verbs over a registry with a setting of every kind: a table of words to exit code,
// output and error text, the JSON forms, list values, consent answers and a file that cannot
// be written.
#include "settings/config.h"

#include <gtest/gtest.h>

#include "settings/rcfile.h"
#include "settings/test/test_registry.h"

namespace {

using namespace settings;
using Words = std::vector<std::string>;

// What one run left behind: its exit code and the text written to each stream. The streams are
// kept apart because the cases depend on which one was used: a plain error goes to err, while
// under --json the error object goes to out and err stays empty.
struct Ran {
    int code;
    std::string out, err;
};

// Googletest builds a new fixture for each test, so the tests share neither settings nor files.
// Within one test, each call of run works on the same registry and sees what earlier calls
// changed.
class Config : public ::testing::Test {
protected:
    void SetUp() override {
        settings_test::fill_test_registry(r);
        r.path = dir.file("settings.conf");
    }
    Ran run(const Words& words) {
        Ran got;
        // The output object holds pointers into got, so run_config fills the two strings directly.
        // As got is new on each call, no text carries over from an earlier run.
        Config_Output o{&got.out, &got.err};
        got.code = run_config(r, words, &o);
        return got;
    }
    settings_test::Scratch_Dir dir;
    Registry r;
};

// The rows run from top to bottom against one registry, and later ones rely on earlier ones.
// Setting 0x3 stores 3, so the JSON set after it reports old 3, new 3 and changed false, and the
// window listing shows 3 as changed. Moving, adding or dropping a row that sets a value can break
// rows below it.
TEST_F(Config, VerbsWordsAndCodes) {
    struct Case {
        Words words;
        int code;
        const char* out; // nullptr: not compared
        const char* err;
    };
    // Code 0 is success, 1 an unknown key, and 2 wrong usage, a value that does not fit or a
    // refused change. The shell.paths rows trace list handling: /a, /b, /a is stored as /a, /b
    // because the repeat is dropped, removing /c then fails, and adding /c puts it at the end.
    const Case cases[] = {
        {{"get", "window.border_width"}, 0, "1\n", ""},
        {{"get", "nope"}, 1, "", "no setting \"nope\" (config list shows them)\n"},
        {{"--json", "get", "nope"},
         1,
         "{\"error\":\"unknown_key\",\"key\":\"nope\",\"message\":\"no setting \\\"nope\\\" "
         "(config list shows them)\"}\n",
         ""},
        {{"get"}, 2, "", "usage: kivoterm config get KEY\n"},
        {{"get", "a", "b"}, 2, "", "usage: kivoterm config get KEY\n"},
        {{"set", "window.border_width"}, 2, "", "usage: kivoterm config set KEY VALUE\n"},
        {{"set", "window.border_width", "2", "3"}, 2, "", "usage: kivoterm config set KEY VALUE\n"},
        {{"set", "window.border_width", "0x3"}, 0, "window.border_width = 3\n", ""},
        {{"--json", "set", "window.border_width", "3"},
         0,
         "{\"key\":\"window.border_width\",\"old\":\"3\",\"new\":\"3\",\"changed\":false,"
         "\"applied\":\"live\"}\n",
         ""},
        {{"set", "window.border_width", "9"},
         2,
         "",
         "window.border_width takes 1 to 8 px, not \"9\"\n"},
        {{"add", "window.border_width", "3"}, 2, "", "window.border_width is not a list\n"},
        {{"--json", "add", "term.bell", "x"},
         2,
         "{\"error\":\"wrong_kind\",\"key\":\"term.bell\",\"message\":\"term.bell is not a list\"}\n",
         ""},
        {{"set", "shell.paths", "[\"/bin/sh\",\"/bin/ba\\u0073h\"]"},
         0,
         "shell.paths = /bin/sh, /bin/bash\n",
         ""},
        {{"get", "shell.paths"}, 0, "/bin/sh\n/bin/bash\n", ""},
        {{"set", "shell.paths", "[1]"}, 2, "", "shell.paths takes a JSON array of strings\n"},
        {{"set", "shell.paths", "/a", "/b", "/a"}, 0, "shell.paths = /a, /b\n", ""},
        {{"remove", "shell.paths", "/c"}, 2, "", "\"/c\" is not in shell.paths\n"},
        {{"add", "shell.paths", "/c"}, 0, "shell.paths = /a, /b, /c\n", ""},
        {{"set", "shell.paths", "[]"}, 0, "shell.paths = \n", ""},
        {{"list", "window"},
         0,
         "window.border_width=3  (changed)\nwindow.count=5\nwindow.scrollbar=auto\n",
         ""},
        {{"list", "--page", "text"}, 0, "text.line_height=1\n", ""},
        {{"list", "--page=Nowhere"}, 2, "", "no page \"Nowhere\"\n"},
        {{"list", "--page"}, 2, "", "usage: kivoterm config list --page PAGE\n"},
        {{"list", "a", "b"}, 2, "", "usage: kivoterm config list [SCOPE] [--page PAGE] [--all]\n"},
        {{"describe", "nope"}, 1, "", "no setting \"nope\" (config list shows them)\n"},
        {{"reset"}, 2, "", "usage: kivoterm config reset KEY|--all\n"},
        {{"reset", "window.border_width"}, 0, "window.border_width = 1\n", ""},
        {{"frob"},
         2,
         "",
         "usage: kivoterm config list | get KEY | set KEY VALUE | add KEY ITEM | remove KEY ITEM "
         "| reset KEY|--all | describe KEY\n"},
        // Consent without a hook: refused.
        {{"set", "ai.control", "on"},
         2,
         "",
         "ai.control is yours to allow: it is left as it was\n"},
    };
    for (const Case& c : cases) {
        std::string words;
        for (const std::string& w : c.words) words += w + " ";
        // Names the failing row by its words, since the loop gives the same source line for each
        // case.
        SCOPED_TRACE(words);
        Ran got = run(c.words);
        EXPECT_EQ(got.code, c.code);
        if (c.out) { EXPECT_EQ(got.out, c.out); }
        EXPECT_EQ(got.err, c.err);
    }
}

TEST_F(Config, HelpAndFlatKeys) {
    // No words at all, a lone --json, help, and --help with a word after it must all end in the
    // same help text with code 0.
    for (const Words& w : {Words{}, Words{"--json"}, Words{"help"}, Words{"--help", "x"}}) {
        Ran got = run(w);
        EXPECT_EQ(got.code, 0);
        EXPECT_TRUE(got.out.starts_with("kivoterm config: the settings of kivoterm, for people"));
        EXPECT_NE(got.out.find("  kivoterm config list [SCOPE] [--page PAGE]   every setting"),
                  std::string::npos);
        EXPECT_TRUE(got.out.ends_with("4 waits for the person's answer.\n"));
    }
    // With flat keys there is no scope to filter by, so the help drops [SCOPE] and "list window",
    // accepted in the table above, becomes a usage error.
    r.flat_keys = true;
    EXPECT_NE(run({}).out.find("  kivoterm config list [--page PAGE]   every"), std::string::npos);
    Ran list = run({"list", "window"});
    EXPECT_EQ(list.code, 2);
    EXPECT_EQ(list.err, "usage: kivoterm config list [--page PAGE] [--all]\n");
}

TEST_F(Config, ResetAllKeepsChangedSensitiveSettings) {
    // Without this hook the set of ai.control below is refused, as the last row of the table
    // shows, and there would be no sensitive change to keep.
    r.allow = [](Registry&, const Setting_Desc&, std::string_view) { return true; };
    ASSERT_EQ(run({"set", "ai.control", "on"}).code, 0);
    // The default is on, so off gives the reset an ordinary change to undo.
    ASSERT_EQ(run({"set", "term.bell", "off"}).code, 0);
    Ran all = run({"reset", "--all"});
    EXPECT_EQ(all.code, 0);
    EXPECT_EQ(all.out, "all settings back to their defaults\n");
    EXPECT_EQ(lookup(r, "ai.control").text, "on");
    EXPECT_EQ(lookup(r, "term.bell").text, "on");
    // A second reset still succeeds while ai.control stays changed, and the file check after it
    // covers both runs. term.bell has no line there because it is back at its default.
    EXPECT_EQ(run({"--json", "reset", "--all"}).out, "{\"reset\":\"all\"}\n");
    // The file holds what was kept.
    EXPECT_EQ(settings_test::read_text(r.path), "ai.control = on\n");
}

TEST_F(Config, ConsentAnswers) {
    // A pending answer has its own code, 4, so a caller can tell "not decided yet" from the
    // refusal below, which gives 2.
    r.ask = [](Registry&, const Setting_Desc&, std::string_view) { return Confirm::Pending; };
    Ran p = run({"--json", "set", "ai.control", "on"});
    EXPECT_EQ(p.code, 4);
    EXPECT_EQ(p.out,
              "{\"error\":\"pending\",\"key\":\"ai.control\",\"message\":\"asked the person\"}\n");
    r.ask = [](Registry&, const Setting_Desc&, std::string_view) { return Confirm::No; };
    EXPECT_EQ(run({"set", "ai.control", "on"}).code, 2);
    // Neither the pending nor the refused request may have touched the value, so it is still the
    // default.
    EXPECT_EQ(lookup(r, "ai.control").text, "off");
}

TEST_F(Config, FileThatCannotBeWritten) {
    std::string file = dir.file("plain");
    ASSERT_TRUE(base::write_file_atomic(file, "", 0600));
    // A regular file stands where a folder is needed, so the write fails whatever the permission
    // bits say, even when the tests run as root.
    r.path = file + "/settings.conf"; // under a file
    Ran got = run({"set", "term.bell", "off"});
    EXPECT_EQ(got.code, 3);
    EXPECT_EQ(got.err, "could not write " + r.path + "\n");
    // A reset of everything concerns no single setting, so the key member is present but empty.
    EXPECT_EQ(run({"--json", "reset", "--all"}).out,
              "{\"error\":\"write_failed\",\"key\":\"\",\"message\":\"could not write " + r.path +
                  "\"}\n");
}

TEST(Config_Json, ArraysOfStrings) {
    struct Case {
        const char* text;
        bool ok;
        Text_List items;
    };
    const Case cases[] = {
        {"[]", true, {}},
        {" [ \"a\" , \"b\\\"c\" ] ", true, {"a", "b\"c"}},
        {"[\"\\u00e9\\ud83d\\ude00\\n\"]", true, {"\xc3\xa9\xf0\x9f\x98\x80\n"}},
        {"[\"a\",]", false, {}},
        {"[\"a\"] x", false, {}},
        {"[1]", false, {}},
        {"[\"\\ud800\"]", false, {}},
        {"[\"a\tb\"]", false, {}},
        {"{}", false, {}},
        {"[\"unterminated", false, {}},
    };
    for (const Case& c : cases) {
        Text_List got;
        EXPECT_EQ(json_strings(c.text, &got), c.ok) << c.text;
        // The items are compared only on success; what a failed parse leaves in the list is not
        // checked.
        if (c.ok) { EXPECT_EQ(got, c.items) << c.text; }
    }
}

} // namespace
