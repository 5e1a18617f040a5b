// Change operations, the consent gate and the change log lines they write.
#include <gtest/gtest.h>

#include "settings/settings.h"
#include "settings/test/test_registry.h"

using namespace settings;
using settings_test::lines_of;
using settings_test::read_text;
using settings_test::without_time;

namespace {

struct Calls {
    int apply = 0, on_change = 0, allow = 0, ask = 0;
    std::string shown;
    std::string last_key;
    bool allow_answer = false;
    Confirm ask_answer = Confirm::No;
};
Calls calls;

class Change : public ::testing::Test {
protected:
    void SetUp() override {
        calls = Calls();
        settings_test::fill_test_registry(r);
        for (Setting& s : r.entries)
            s.apply = [](Registry&, const settings::Change& c) {
                calls.apply++;
                calls.last_key = std::string(c.key);
            };
        r.on_change = [](Registry&, std::string_view, void* user) {
            EXPECT_EQ(user, &calls);
            calls.on_change++;
        };
        r.user = &calls;
        r.log_path = dir.file("settings.log");
    }
    std::vector<std::string> log() {
        std::vector<std::string> out;
        for (const std::string& l : lines_of(read_text(r.log_path))) out.push_back(without_time(l));
        return out;
    }
    const Setting& get(std::string_view key) { return settings_test::setting(r, key); }
    void use_allow(bool answer) {
        calls.allow_answer = answer;
        r.allow = [](Registry&, const Setting_Desc& snap, std::string_view shown) {
            calls.allow++;
            calls.shown = std::string(shown);
            calls.last_key = std::string(snap.key);
            return calls.allow_answer;
        };
    }
    void use_ask(Confirm answer) {
        calls.ask_answer = answer;
        r.ask = [](Registry&, const Setting_Desc&, std::string_view shown) {
            calls.ask++;
            calls.shown = std::string(shown);
            return calls.ask_answer;
        };
    }

    settings_test::Scratch_Dir dir;
    Registry r;
};

using Lines = std::vector<std::string>;

TEST_F(Change, SetTextStoresLogsAndRunsHooks) {
    Change_Result c = set_text(r, "window.border_width", " 3 ", Origin::Control_Port);
    EXPECT_EQ(c.status, Change_Status::Ok);
    EXPECT_EQ(c.message, "");
    EXPECT_EQ(get("window.border_width").value, "3");
    EXPECT_EQ(calls.apply, 1);
    EXPECT_EQ(calls.on_change, 1);
    EXPECT_EQ(calls.last_key, "window.border_width");

    // The same value again: nothing stored, logged or run.
    EXPECT_EQ(set_text(r, "window.border_width", "0x3", Origin::Menu).status, Change_Status::Ok);
    EXPECT_EQ(calls.apply, 1);
    EXPECT_EQ(calls.on_change, 1);
    EXPECT_EQ(log(), Lines{"window.border_width: 1 -> 3 (by Control_Port)"});
}

TEST_F(Change, Refusals) {
    struct Case {
        const char* key;
        const char* text;
        Change_Status status;
        const char* message;
    };
    register_alias(r, "window.width", "window.border_width", true, "");
    register_alias(r, "window.outline_width", "window.border_width", true,
                   "window.outline_width is read-only now.");
    static const Case cases[] = {
        {"window.none", "1", Change_Status::Unknown_Key, "no setting \"window.none\""},
        {"window.border_width", "9", Change_Status::Bad_Value,
         "window.border_width takes 1 to 8 px, not \"9\""},
        {"window.width", "2", Change_Status::Refused,
         "window.width is now window.border_width: use the new key"},
        {"window.outline_width", "2", Change_Status::Refused,
         "window.outline_width is read-only now."},
        {"shell.paths", "", Change_Status::Bad_Value,
         "shell.paths takes one non-empty line per item"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Change_Result got = set_text(r, c.key, c.text, Origin::Preferences);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.message, c.message);
    }
    EXPECT_EQ(get("window.border_width").value, "1");
    EXPECT_EQ(calls.apply, 0);
    EXPECT_EQ(read_text(r.log_path), "");
}

TEST_F(Change, AliasesLeadToTheirSetting) {
    register_alias(r, "term.beep", "term.bell", false, "");
    EXPECT_EQ(set_text(r, "term.beep", "off", Origin::File).status, Change_Status::Ok);
    EXPECT_EQ(get("term.bell").value, "off");
    EXPECT_EQ(log(), Lines{"term.bell: on -> off (by File)"});
    // Messages quote the key as the caller wrote it.
    register_alias(r, "term.old_title", "term.title", false, "");
    EXPECT_EQ(add(r, "term.old_title", "x").message, "term.old_title is not a list");
}

TEST_F(Change, SystemDefaultAcceptsSystem) {
    EXPECT_EQ(set_text(r, "cursor.blink_ms", "600", Origin::Code).status, Change_Status::Ok);
    EXPECT_EQ(set_text(r, "cursor.blink_ms", " system ", Origin::Code).status, Change_Status::Ok);
    EXPECT_EQ(get("cursor.blink_ms").value, "system");
    EXPECT_EQ(set_text(r, "cursor.blink_ms", "systems", Origin::Code).status,
              Change_Status::Bad_Value);
    // A setting whose default is not "system" gets no such pass.
    EXPECT_EQ(set_text(r, "window.count", "system", Origin::Code).status, Change_Status::Bad_Value);
}

TEST_F(Change, ListOperations) {
    EXPECT_EQ(set_list(r, "shell.paths", {" /bin/sh", "/bin/sh ", "/bin/zsh"}, Origin::Preferences)
                  .status,
              Change_Status::Ok);
    EXPECT_EQ(get("shell.paths").items, (Text_List{"/bin/sh", "/bin/zsh"}));
    // One refused item stores nothing.
    Change_Result bad = set_list(r, "shell.paths", {"/bin/ksh", "a\nb"}, Origin::Preferences);
    EXPECT_EQ(bad.status, Change_Status::Bad_Value);
    EXPECT_EQ(get("shell.paths").items, (Text_List{"/bin/sh", "/bin/zsh"}));

    EXPECT_EQ(add(r, "shell.paths", " /bin/zsh ").status, Change_Status::Ok); // already there
    EXPECT_EQ(calls.apply, 1);
    EXPECT_EQ(add(r, "shell.paths", "/bin/sh").status, Change_Status::Ok);
    EXPECT_EQ(get("shell.paths").items, (Text_List{"/bin/sh", "/bin/zsh"}));
    EXPECT_EQ(add(r, "shell.paths", "/bin/fish").status, Change_Status::Ok);
    EXPECT_EQ(calls.apply, 2);

    Setting& paths = r.entries[(size_t)alias_find(r, "shell.paths").index];
    paths.items.push_back("/bin/sh"); // a duplicate, as an older file may hold
    Change_Result absent = remove(r, "shell.paths", " /bin/ksh");
    EXPECT_EQ(absent.status, Change_Status::Bad_Value);
    EXPECT_EQ(absent.message, "\" /bin/ksh\" is not in shell.paths");
    EXPECT_EQ(remove(r, "shell.paths", " /bin/sh ").status, Change_Status::Ok); // both copies
    EXPECT_EQ(get("shell.paths").items, (Text_List{"/bin/zsh", "/bin/fish"}));

    EXPECT_EQ(set_text(r, "shell.paths", "/bin/dash", Origin::Menu).status, Change_Status::Ok);
    EXPECT_EQ(get("shell.paths").items, Text_List{"/bin/dash"});
    EXPECT_EQ(reset(r, "shell.paths").status, Change_Status::Ok);
    EXPECT_TRUE(get("shell.paths").items.empty());

    EXPECT_EQ(
        log(),
        (Lines{
            "shell.paths:  -> /bin/sh, /bin/zsh (by Preferences)",
            "shell.paths: /bin/sh, /bin/zsh -> /bin/sh, /bin/zsh, /bin/fish (by Config_Command)",
            "shell.paths: /bin/sh, /bin/zsh, /bin/fish, /bin/sh -> /bin/zsh, /bin/fish (by Config_Command)",
            "shell.paths: /bin/zsh, /bin/fish -> /bin/dash (by Menu)",
            "shell.paths: /bin/dash ->  (by Config_Command)",
        }));
}

TEST_F(Change, ListOperationsOnScalarsAreWrongKind) {
    for (auto op : {0, 1, 2}) {
        Change_Result c = op == 0   ? set_list(r, "term.title", {"x"}, Origin::Code)
                          : op == 1 ? add(r, "term.title", "x")
                                    : remove(r, "term.title", "x");
        EXPECT_EQ(c.status, Change_Status::Wrong_Kind);
        EXPECT_EQ(c.message, "term.title is not a list");
    }
}

TEST_F(Change, ResetScalar) {
    EXPECT_EQ(reset(r, "term.bell").status, Change_Status::Ok); // already at its default
    EXPECT_EQ(calls.apply, 0);
    ASSERT_EQ(set_text(r, "theme.accent", "#123", Origin::Keys).status, Change_Status::Ok);
    EXPECT_EQ(reset(r, "theme.accent").status, Change_Status::Ok);
    EXPECT_EQ(get("theme.accent").value, "#aabbcc");
    EXPECT_EQ(log(), (Lines{"theme.accent: #aabbcc -> #112233 (by Keys)",
                            "theme.accent: #112233 -> #aabbcc (by Config_Command)"}));
}

TEST_F(Change, GateByOrigin) {
    use_allow(false);
    // The person's own changes never meet the gate.
    for (Origin o : {Origin::Code, Origin::Preferences, Origin::Menu, Origin::Keys, Origin::File}) {
        SCOPED_TRACE(origin_name(o));
        std::string want = get("ai.control").value == "on" ? "off" : "on";
        EXPECT_EQ(set_text(r, "ai.control", want, o).status, Change_Status::Ok);
        EXPECT_EQ(get("ai.control").value, want);
        EXPECT_EQ(set_list(r, "ai.hosts", {want}, o).status, Change_Status::Ok);
    }
    EXPECT_EQ(calls.allow, 0);
    // A program's changes do, and a refusal leaves the setting as it was.
    std::string before = get("ai.control").value;
    for (Origin o : {Origin::Config_Command, Origin::Control_Port}) {
        Change_Result c = set_text(r, "ai.control", before == "on" ? "off" : "on", o);
        EXPECT_EQ(c.status, Change_Status::Refused);
        EXPECT_EQ(c.message, "ai.control is yours to allow: it is left as it was");
    }
    EXPECT_EQ(calls.allow, 2);
    EXPECT_EQ(get("ai.control").value, before);
    // add, remove and reset always ask, unless the registry is trusted.
    EXPECT_EQ(add(r, "ai.hosts", "x").status, Change_Status::Refused);
    EXPECT_EQ(remove(r, "ai.hosts", "on").status, Change_Status::Refused);
    EXPECT_EQ(reset(r, "ai.hosts").status, Change_Status::Refused);
    EXPECT_EQ(calls.shown, "the default");
    EXPECT_EQ(get("ai.hosts").items, Text_List{"on"});
    r.trusted = true;
    EXPECT_EQ(reset(r, "ai.hosts").status, Change_Status::Ok);
    EXPECT_EQ(calls.allow, 5);
}

TEST_F(Change, GateWithoutHooksRefuses) {
    Change_Result c = set_text(r, "ai.control", "on", Origin::Control_Port);
    EXPECT_EQ(c.status, Change_Status::Refused);
    EXPECT_EQ(c.message, "ai.control is yours to allow: it is left as it was");
    EXPECT_EQ(get("ai.control").value, "off");
    EXPECT_EQ(read_text(r.log_path), "");
}

TEST_F(Change, GateAllowShowsCanonicalText) {
    use_allow(true);
    EXPECT_EQ(set_text(r, "ai.control", "YES", Origin::Control_Port).status, Change_Status::Ok);
    EXPECT_EQ(calls.shown, "on");
    EXPECT_EQ(calls.last_key, "ai.control");
    EXPECT_EQ(set_list(r, "ai.hosts", {"a", "b"}, Origin::Config_Command).status,
              Change_Status::Ok);
    EXPECT_EQ(calls.shown, "a, b");
    EXPECT_EQ(remove(r, "ai.hosts", "b").status, Change_Status::Ok);
    EXPECT_EQ(calls.shown, "b");
    EXPECT_EQ(log(), (Lines{"ai.control: off -> on (by Control_Port)",
                            "ai.hosts:  -> a, b (by Config_Command)",
                            "ai.hosts: a, b -> a (by Config_Command)"}));
}

TEST_F(Change, AskHookAnswers) {
    use_allow(true); // ask comes first when both are installed
    use_ask(Confirm::No);
    EXPECT_EQ(set_text(r, "ai.control", "on", Origin::Control_Port).message,
              "ai.control is yours to allow: it is left as it was");
    EXPECT_EQ(calls.allow, 0);
    use_ask(Confirm::Yes);
    EXPECT_EQ(set_text(r, "ai.control", "on", Origin::Control_Port).status, Change_Status::Ok);
    use_ask((Confirm)7);
    Change_Result odd = set_text(r, "ai.control", "off", Origin::Control_Port);
    EXPECT_EQ(odd.status, Change_Status::Refused);
    EXPECT_EQ(odd.message, "");
    EXPECT_EQ(get("ai.control").value, "on");
}

TEST_F(Change, PendingChangesAreHeldOnePerKey) {
    use_ask(Confirm::Pending);
    Change_Result c = set_text(r, "ai.control", "off", Origin::Control_Port);
    EXPECT_EQ(c.status, Change_Status::Pending);
    EXPECT_EQ(c.message, "asked the person");
    EXPECT_EQ(set_list(r, "ai.hosts", {"a", "b"}, Origin::Control_Port).status,
              Change_Status::Pending);
    EXPECT_EQ(reset(r, "ai.control").status, Change_Status::Pending);
    EXPECT_EQ(calls.shown, "the default");
    ASSERT_EQ(r.pending.size(), 2u);
    // The newer request for ai.control replaced the older one and went to the end.
    EXPECT_EQ(r.pending[0].key, "ai.hosts");
    EXPECT_EQ(r.pending[0].op, Change_Op::Set_List);
    EXPECT_EQ(r.pending[0].text, "a, b");
    EXPECT_EQ(r.pending[0].items, (Text_List{"a", "b"}));
    EXPECT_EQ(r.pending[0].origin, Origin::Control_Port);
    EXPECT_EQ(r.pending[1].key, "ai.control");
    EXPECT_EQ(r.pending[1].op, Change_Op::Reset);
    EXPECT_EQ(r.pending[1].text, "");
    EXPECT_EQ(r.pending[1].origin, Origin::Config_Command);
    EXPECT_EQ(get("ai.control").value, "off");
    EXPECT_TRUE(get("ai.hosts").items.empty());
    EXPECT_EQ(read_text(r.log_path), "");
}

TEST_F(Change, LogPathProblemsLeaveTheChangeStanding) {
    r.log_path.clear();
    EXPECT_EQ(set_text(r, "term.bell", "off", Origin::Menu).status, Change_Status::Ok);
    EXPECT_FALSE(std::filesystem::exists(dir.file("settings.log")));
    r.log_path = dir.file("missing/settings.log");
    EXPECT_EQ(set_text(r, "term.bell", "on", Origin::Menu).status, Change_Status::Ok);
    EXPECT_EQ(get("term.bell").value, "on");
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST_F(Change, HooksMayCallBackIntoTheRegistry) {
    // The lock is recursive: an apply hook reading the registry does not block.
    r.entries[0].apply = [](Registry& reg, const settings::Change& c) {
        calls.last_key = lookup(reg, c.key).text;
    };
    EXPECT_EQ(set_text(r, "term.bell", "off", Origin::Code).status, Change_Status::Ok);
    EXPECT_EQ(calls.last_key, "off");
}

} // namespace
