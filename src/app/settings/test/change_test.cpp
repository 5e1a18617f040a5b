// The one change path: every origin saved, logged and reported; consent held for the person;
// the start-up load, the settings-file watcher and the config command's way of asking.
#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

#include "src/app/settings/test/settings_fixture.h"

using namespace app;
using settings::Change_Status;
using Lines = std::vector<std::string>;

namespace {

class Change_Path : public settings_test::App_Test {
protected:
    mode_t mode_of(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    static mode_t umask_now() {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }
    // The card drawn and looked at long enough for an answer to count.
    bool answer(bool allow) {
        confirm_drawn(ctx);
        host_calls.now_ns += 500'000'000;
        return confirm_answer(ctx, allow, Answer_Via::Key);
    }
    std::string event_of(const char* key, const char* value, const char* by) {
        return std::string("\"key\":\"") + key + "\",\"value\":\"" + value + "\",\"by\":\"" + by +
               "\"";
    }
};

TEST_F(Change_Path, EveryOriginIsSavedLoggedAndReported) {
    struct Case {
        Change_By by;
        const char* log_name;
        bool saved;
    };
    static const Case cases[] = {
        {Change_By::Load, "Code", true},
        {Change_By::Preferences, "Preferences", true},
        {Change_By::Menu, "Menu", true},
        {Change_By::Keys, "Keys", true},
        {Change_By::Config_Command, "Config_Command", true},
        {Change_By::Control_Port, "Control_Port", true},
        {Change_By::File, "File", false},
    };
    Lines want_log;
    int value = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(change_by_name(c.by));
        std::filesystem::remove(dir.file("kivorc"));
        host_calls.events.clear();
        int redraws = host_calls.redraw;
        std::string next = std::to_string(value + 2);
        Change_Outcome out = setting_change(ctx, "padding", next, c.by);
        EXPECT_TRUE(out.ok);
        EXPECT_FALSE(out.asked);
        EXPECT_EQ(out.message, "");
        EXPECT_EQ(vars().padding, value + 2);
        want_log.push_back("padding: " + std::to_string(value) + " -> " + next + " (by " +
                           c.log_name + ")");
        EXPECT_EQ(log(), want_log);
        ASSERT_EQ(host_calls.events.size(), 1u);
        EXPECT_EQ(host_calls.events[0].first, 1);
        EXPECT_EQ(host_calls.events[0].second,
                  event_of("padding", next.c_str(), change_by_name(c.by)));
        EXPECT_GT(host_calls.redraw, redraws);
        if (c.saved) {
            EXPECT_NE(kivorc().find("\npadding = " + next + "\n"), std::string::npos);
            EXPECT_EQ(mode_of(dir.file("kivorc")), 0644u);
            EXPECT_EQ(ctx.watch.own_writes.back(), kivorc());
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir.file("kivorc")));
        }
        value += 2;
    }
    EXPECT_EQ(mode_of(dir.file("settings.log")), 0777u & ~umask_now());
    EXPECT_EQ(host_calls.layout, (int)std::size(cases));
}

TEST_F(Change_Path, RefusalsAndEqualValues) {
    struct Case {
        const char* key;
        const char* value;
        Change_Status status;
        const char* message;
    };
    static const Case cases[] = {
        {"padding", "33", Change_Status::Bad_Value, "padding takes 0 to 32 px, not \"33\""},
        {"nope", "1", Change_Status::Unknown_Key, "no setting \"nope\""},
        {"window_outline_width", "2", Change_Status::Refused,
         "window_outline_width is read-only now: it is an alias for border_width. Set border_width "
         "instead."},
        {"ai_control", "maybe", Change_Status::Bad_Value, "ai_control does not take \"maybe\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Change_Outcome out = setting_change(ctx, c.key, c.value, Change_By::Control_Port);
        EXPECT_FALSE(out.ok);
        EXPECT_FALSE(out.asked);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.message, c.message);
    }
    // The theme it already has: ok, but nothing written, logged or sent.
    Change_Outcome same = setting_change(ctx, "theme", "voidlight", Change_By::Menu);
    EXPECT_TRUE(same.ok);
    EXPECT_FALSE(confirm_shown(ctx));
    EXPECT_TRUE(host_calls.events.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("kivorc")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("settings.log")));
    EXPECT_EQ(vars().padding, 8);
}

TEST_F(Change_Path, ControlPortWaitsForConsent) {
    Change_Outcome out =
        setting_change(ctx, "ai_control", "on", Change_By::Control_Port, "key agent1");
    EXPECT_TRUE(out.ok);
    EXPECT_TRUE(out.asked);
    EXPECT_EQ(out.status, Change_Status::Pending);
    // Nothing changed yet: not the variable, not the registry, no file, no line, no event.
    EXPECT_FALSE(vars().ai_control);
    EXPECT_EQ(settings::lookup(reg(), "ai_control").text, "off");
    EXPECT_FALSE(std::filesystem::exists(dir.file("kivorc")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("settings.log")));
    EXPECT_TRUE(host_calls.events.empty());
    ASSERT_TRUE(confirm_shown(ctx));
    EXPECT_EQ(confirm_front(ctx).key, "ai_control");
    EXPECT_EQ(confirm_front(ctx).value, "on");
    EXPECT_EQ(confirm_front(ctx).who, "\"key agent1\"");
    EXPECT_FALSE(ctx.consent.focus_yes);
    EXPECT_EQ(host_calls.attention, 1);

    // The person allows it: the change is made as theirs.
    EXPECT_TRUE(answer(true));
    EXPECT_FALSE(confirm_shown(ctx));
    EXPECT_TRUE(vars().ai_control);
    EXPECT_EQ(log(), Lines{"ai_control: off -> on (by Preferences)"});
    ASSERT_EQ(host_calls.events.size(), 1u);
    EXPECT_EQ(host_calls.events[0].second, event_of("ai_control", "on", "Preferences"));
    EXPECT_NE(kivorc().find("\nai_control = on\n"), std::string::npos);

    // Turning it off from the port asks too; a program without a reason is "A program".
    EXPECT_TRUE(setting_change(ctx, "ai_control", "off", Change_By::Control_Port).asked);
    EXPECT_EQ(confirm_front(ctx).who, "A program");
    EXPECT_TRUE(vars().ai_control);
}

TEST_F(Change_Path, RefusedConsentIsLoggedAndChangesNothing) {
    ASSERT_TRUE(setting_change(ctx, "hist_ai", "yes", Change_By::Control_Port, "key agent1").asked);
    EXPECT_TRUE(answer(false));
    EXPECT_FALSE(confirm_shown(ctx));
    EXPECT_FALSE(vars().hist_ai);
    EXPECT_EQ(log(),
              Lines{"hist_ai:  -> yes (the control port, \"key agent1\", refused by the person)"});
    // A refusal line has its own time form, without the "T" and the zone.
    const std::string raw = settings_test::read_text(dir.file("settings.log"));
    EXPECT_TRUE(std::regex_match(raw, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:"
                                                 "[0-9]{2} hist_ai:  -> yes \\(.*\\)\n")))
        << raw;
    EXPECT_NE(kivorc().find("\n# hist_ai = off\n"), std::string::npos);
    EXPECT_TRUE(host_calls.events.empty());
    // An answer with no card up does nothing.
    EXPECT_FALSE(answer(true));
    EXPECT_FALSE(vars().hist_ai);
}

// Enter answers the card once the person turned to it or paused a second; keys typed into the
// split meanwhile (a line being typed as the card came up) push the pause on.
TEST_F(Change_Path, EnterWaitsForThePersonToTurnToTheCard) {
    struct Case {
        const char* what;
        int64_t typed_at_ms; // a key went on to the split then (-1: none)
        bool attended;       // Tab, an arrow or a press on the card
        int64_t asked_at_ms; // when Enter comes, from the card's first draw
        bool takes;
    };
    static const Case cases[] = {
        {"before it settled", -1, false, 400, false},
        {"settled, no pause yet", -1, false, 800, false},
        {"a second with nothing typed", -1, false, 1000, true},
        {"typed 600 ms in, Enter 1.2 s in", 600, false, 1200, false},
        {"typed 600 ms in, Enter 1.6 s in", 600, false, 1600, true},
        {"turned to it at once", 300, true, 600, true},
        {"turned to it, not settled", -1, true, 300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(setting_change(ctx, "hist_ai", "on", Change_By::Control_Port).asked);
        const int64_t drawn = host_calls.now_ns;
        confirm_drawn(ctx);
        if (c.typed_at_ms >= 0) {
            host_calls.now_ns = drawn + c.typed_at_ms * 1'000'000;
            confirm_typed_past(ctx);
        }
        ctx.consent.attended = c.attended;
        host_calls.now_ns = drawn + c.asked_at_ms * 1'000'000;
        EXPECT_EQ(confirm_takes_enter(ctx), c.takes);
        host_calls.now_ns = drawn + 10'000'000'000;
        ASSERT_TRUE(confirm_answer(ctx, false, Answer_Via::Key));
    }
}

TEST_F(Change_Path, AsksWaitInTurnAndNeverReplaceTheCardOnScreen) {
    ASSERT_TRUE(setting_change(ctx, "share_mask", "off", Change_By::Control_Port, "a").asked);
    int attention = host_calls.attention;
    ASSERT_TRUE(setting_change(ctx, "share_hold", "off", Change_By::Control_Port, "b").asked);
    ASSERT_TRUE(setting_change(ctx, "share_hold", "off", Change_By::Control_Port, "c").asked);
    EXPECT_EQ(ctx.consent.asks.size(), 2u); // the same change is asked once
    EXPECT_EQ(host_calls.attention, attention);
    // The card still shows the first ask: allowing it changes share_mask, not share_hold.
    EXPECT_EQ(confirm_front(ctx).key, "share_mask");
    ASSERT_TRUE(answer(true));
    EXPECT_FALSE(vars().share_mask);
    EXPECT_TRUE(vars().share_hold);
    // Then the next one comes up, with the focus back on "Don't allow".
    ASSERT_TRUE(confirm_shown(ctx));
    EXPECT_EQ(confirm_front(ctx).key, "share_hold");
    EXPECT_EQ(confirm_front(ctx).who, "\"b\"");
    EXPECT_FALSE(ctx.consent.focus_yes);
    EXPECT_EQ(host_calls.attention, attention + 1);
    ASSERT_TRUE(answer(false));
    EXPECT_TRUE(vars().share_hold);
    EXPECT_FALSE(confirm_shown(ctx));

    // A program cannot pile questions up without end.
    int taken = 0;
    for (int i = 0; i < 100; ++i)
        taken += setting_change(ctx, "ai_control", i % 2 ? "on" : "off", Change_By::Control_Port,
                                std::to_string(i))
                     .asked;
    EXPECT_EQ(taken, 100); // all answered "asked", but each change waits once
    EXPECT_EQ(ctx.consent.asks.size(), 2u);
    for (int i = 0; i < 40; ++i) {
        ctx.consent.asks.push_back(ctx.consent.asks.front());
        ctx.consent.asks.back().value = std::to_string(i);
    }
    Change_Outcome full = setting_change(ctx, "hist_ai", "on", Change_By::Control_Port);
    EXPECT_FALSE(full.ok);
    EXPECT_EQ(full.status, Change_Status::Refused);
}

TEST_F(Change_Path, AnswersBeforeTheCardWasSeenAreIgnored) {
    ASSERT_TRUE(setting_change(ctx, "hist_ai", "on", Change_By::Control_Port, "first").asked);
    ASSERT_TRUE(setting_change(ctx, "ai_control", "on", Change_By::Control_Port, "second").asked);
    // A key typed before the card was ever drawn was meant for the split, however long ago.
    host_calls.now_ns += 5'000'000'000;
    EXPECT_FALSE(confirm_answer(ctx, false, Answer_Via::Key));
    EXPECT_EQ(confirm_front(ctx).key, "hist_ai");
    // Drawn: a click 0.3 s later is not an answer; at 0.5 s it is.
    confirm_drawn(ctx);
    host_calls.now_ns += 300'000'000;
    EXPECT_FALSE(confirm_answer(ctx, true, Answer_Via::Click));
    confirm_drawn(ctx); // drawn again: the half second still counts from the first time
    EXPECT_FALSE(confirm_answer(ctx, true, Answer_Via::Key));
    EXPECT_FALSE(vars().hist_ai);
    host_calls.now_ns += 200'000'000;
    EXPECT_TRUE(confirm_answer(ctx, false, Answer_Via::Click));
    EXPECT_FALSE(vars().hist_ai);
    // The next ask just took the card: a key or click at once does not allow it.
    EXPECT_EQ(confirm_front(ctx).key, "ai_control");
    confirm_drawn(ctx);
    EXPECT_FALSE(confirm_answer(ctx, true, Answer_Via::Click));
    EXPECT_FALSE(confirm_answer(ctx, true, Answer_Via::Key));
    EXPECT_FALSE(vars().ai_control);
    host_calls.now_ns += 499'000'000;
    EXPECT_FALSE(confirm_answer(ctx, true, Answer_Via::Key));
    host_calls.now_ns += 1'000'000;
    EXPECT_TRUE(confirm_answer(ctx, true, Answer_Via::Key));
    EXPECT_TRUE(vars().ai_control);
}

TEST_F(Change_Path, AskerTextIsQuotedAndEscaped) {
    // An asker that tries to pass itself off as the person, or to forge a log line.
    const char* who =
        "the person\n2026-01-05T09:30:00Z ai_control: off -> on (by Preferences)\x1b[2K";
    ASSERT_TRUE(setting_change(ctx, "ai_control", "on", Change_By::Control_Port, who).asked);
    EXPECT_EQ(
        confirm_front(ctx).who,
        "\"the person\\n2026-01-05T09:30:00Z ai_control: off -> on (by Preferences)\\x1b[2K\"");
    ASSERT_TRUE(answer(false));
    Lines lines = log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ai_control:  -> on (the control port, \"the person\\n2026-01-05T09:30:00Z "
                        "ai_control: off -> on (by Preferences)\\x1b[2K\", refused by the person)");
}

TEST_F(Change_Path, ConsentAtTheRegistryInTheTerminal) {
    // The terminal installs no consent hook: a program's change that reaches the gate is refused.
    Change_Outcome out = setting_change(ctx, "ai_control", "on", Change_By::Config_Command);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.status, Change_Status::Refused);
    EXPECT_EQ(out.message, "ai_control is yours to allow: it is left as it was");
    EXPECT_FALSE(vars().ai_control);
    // Settings that need no consent are changed by the config command like any other.
    EXPECT_TRUE(setting_change(ctx, "padding", "4", Change_By::Config_Command).ok);
}

TEST_F(Change_Path, FileEditsThroughTheWatcher) {
    ASSERT_TRUE(setting_change(ctx, "hist_ai", "on", Change_By::Preferences).ok);
    ASSERT_TRUE(setting_change(ctx, "share_mask", "off", Change_By::Preferences).ok);
    std::string saved = kivorc();
    std::filesystem::remove(dir.file("kivorc"));
    host_calls.events.clear();

    // The program's own write is recognised and ignored.
    config_watch_tick(ctx, saved, false);
    EXPECT_TRUE(host_calls.events.empty());

    // Turning a consent setting off is applied at once; turning it on is asked about.
    std::string edited = saved;
    auto replace = [&](const std::string& from, const std::string& to) {
        size_t at = edited.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        edited.replace(at, from.size(), to);
    };
    replace("\nhist_ai = on\n", "\nhist_ai = off\n");
    replace("\nshare_mask = off\n", "\nshare_mask = on\n");
    replace("\n# ai_control = off\n", "\nai_control = on\n");
    replace("\n# padding = 8\n", "\npadding = 6\n");
    config_watch_tick(ctx, edited, false);
    EXPECT_FALSE(vars().hist_ai);
    EXPECT_TRUE(vars().share_mask);
    EXPECT_FALSE(vars().ai_control);
    EXPECT_EQ(vars().padding, 6);
    ASSERT_TRUE(confirm_shown(ctx));
    EXPECT_EQ(confirm_front(ctx).key, "ai_control");
    EXPECT_EQ(confirm_front(ctx).who, "A change to the settings file");
    EXPECT_EQ(ctx.consent.asks.size(), 1u);
    // Applied with the origin File: logged and reported, not written back.
    EXPECT_FALSE(std::filesystem::exists(dir.file("kivorc")));
    Lines lines = log();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "padding: 8 -> 6 (by File)");
    EXPECT_EQ(lines[lines.size() - 2], "share_mask: off -> on (by File)");
    EXPECT_EQ(lines[lines.size() - 1], "hist_ai: on -> off (by File)");
    ASSERT_EQ(host_calls.events.size(), 3u);
    EXPECT_EQ(host_calls.events[2].second, event_of("hist_ai", "off", "File"));

    // Refusing the card writes the file back as the program has it.
    ASSERT_TRUE(answer(false));
    EXPECT_EQ(
        log().back(),
        "ai_control:  -> on (the control port, A change to the settings file, refused by the person)");
    EXPECT_NE(kivorc().find("\n# ai_control = off\n"), std::string::npos);

    // The same text again is ignored.
    host_calls.events.clear();
    config_watch_tick(ctx, edited, false);
    EXPECT_TRUE(host_calls.events.empty());
}

// A text read while an editor was still writing it lacks keys: they stay as they are. An edit
// is compared with what the file keeps: window_outline_title_bar shows off under a drawn
// frame while its stored flag is on, and an edit to off must still reach the flag.
TEST_F(Change_Path, WatcherTakesOnlyWhatTheTextSays) {
    ASSERT_TRUE(setting_change(ctx, "padding", "20", Change_By::Preferences).ok);
    ASSERT_TRUE(vars().window_outline_title_bar);
    ASSERT_EQ(get("window_outline_title_bar"), "off");
    config_watch_tick(ctx, "font_px = 18\nwindow_outline_title_bar = off\n", false);
    EXPECT_EQ(vars().padding, 20);
    EXPECT_EQ(vars().font_px, 18);
    EXPECT_FALSE(vars().window_outline_title_bar);
    Lines lines = log();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "window_outline_title_bar: on -> off (by File)");
}

// Files of older versions: the border width under its former names, and the outline that
// older defaults left off, unless the change log shows the person chose it.
TEST_F(Change_Path, OlderFilesMigrate) {
    struct Case {
        const char* text;
        const char* log; // settings.log before the load
        const char* border_width;
        const char* window_outline;
    };
    const Case cases[] = {
        {"window_outline_width = 3\nsplit_outline_width = 5\n", "", "5", "subtle"},
        {"window_outline_width = 9\nborder_width = 2\n", "", "2", "subtle"},
        {"window_outline = off\n", "", "1", "subtle"},
        {"window_outline = off\n",
         "2026-01-02T03:04:05Z window_outline: subtle -> off (by Preferences)\n", "1", "off"},
        {"window_outline = off\ndefaults=2\n", "", "1", "off"},
        {"window_outline = off\nsplit_outline_width = 0x4\ndefaults=1\n", "", "4", "subtle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        settings_bridge_end(ctx);
        vars() = Setting_Vars();
        std::filesystem::remove(dir.file("settings.log"));
        if (*c.log) { ASSERT_TRUE(base::write_file_atomic(dir.file("settings.log"), c.log, 0600)); }
        settings_load(ctx, c.text, Load_Consent::Hold_For_Person);
        EXPECT_EQ(settings::lookup(reg(), "border_width").text, c.border_width);
        EXPECT_EQ(get("border_width"), c.border_width);
        EXPECT_EQ(settings::lookup(reg(), "window_outline").text, c.window_outline);
        // Migrating writes no log line.
        EXPECT_EQ(settings_test::read_text(dir.file("settings.log")), c.log);
    }
}

TEST_F(Change_Path, ImportAppliesPresentKeysAndSavesOnce) {
    config_watch_tick(ctx, "padding = 12\nbogus line\n# comment = 1\nai_control = on\n", true);
    EXPECT_EQ(vars().padding, 12);
    EXPECT_TRUE(vars().hist_keep);   // absent keys are left alone
    EXPECT_TRUE(confirm_shown(ctx)); // ai_control still asks
    EXPECT_NE(kivorc().find("\npadding = 12\n"), std::string::npos);
    EXPECT_EQ(ctx.watch.own_writes.size(), 1u);
}

TEST_F(Change_Path, StartUpLoad) {
    settings_bridge_end(ctx);
    vars() = Setting_Vars();
    settings_load(ctx,
                  "# my settings\r\npadding = 0x0c\r\nfont_px=20\nblink_ms = system\n"
                  "window_frame = NONE\nmy_plugin_key = 7\nborder_width = 99\n"
                  "window_outline_width = 4\n",
                  Load_Consent::Hold_For_Person);
    EXPECT_EQ(vars().padding, 12);
    EXPECT_EQ(vars().font_px, 20);
    EXPECT_EQ(vars().blink_ms, 600);
    EXPECT_EQ(vars().window_frame, Window_Frame::None);
    EXPECT_EQ(vars().border_width, 1);  // refused: the default stands
    EXPECT_EQ(host_calls.applies(), 0); // nothing put into effect while loading
    EXPECT_FALSE(std::filesystem::exists(dir.file("settings.log")));
    EXPECT_EQ(settings::lookup(reg(), "padding").text, "12");
    EXPECT_EQ(reg().log_path, dir.file("settings.log"));
    EXPECT_FALSE(confirm_shown(ctx));
    // Lines no setting reads are kept and written back.
    settings_save(ctx);
    std::string text = kivorc();
    EXPECT_NE(text.find("\nmy_plugin_key = 7\n"), std::string::npos);
    EXPECT_NE(text.find("\nwindow_outline_width = 4\n"), std::string::npos);
    EXPECT_NE(text.find("\n# blink_ms = system\n"), std::string::npos);
}

TEST_F(Change_Path, ConsentValuesInTheFileWaitForThePersonAtStart) {
    // Any program can write the file: what needs consent is asked for, not applied.
    const char* text = "ai_control = on\nhist_ai = yes\nshare_mask = on\nshare_hold = off\n";
    settings_bridge_end(ctx);
    vars() = Setting_Vars();
    settings_load(ctx, text, Load_Consent::Hold_For_Person);
    EXPECT_FALSE(vars().ai_control);
    EXPECT_FALSE(vars().hist_ai);
    EXPECT_TRUE(vars().share_mask);
    EXPECT_TRUE(vars().share_hold);
    EXPECT_EQ(settings::lookup(reg(), "ai_control").text, "off");
    ASSERT_EQ(ctx.consent.asks.size(), 3u); // in table order
    EXPECT_EQ(confirm_front(ctx).key, "share_hold");
    EXPECT_EQ(confirm_front(ctx).who, "The settings file");
    EXPECT_EQ(ctx.consent.asks[1].key, "hist_ai");
    EXPECT_EQ(ctx.consent.asks[2].key, "ai_control");
    EXPECT_FALSE(std::filesystem::exists(dir.file("settings.log")));
    // The person allows the first and refuses the second; the third still waits.
    ASSERT_TRUE(answer(true));
    ASSERT_TRUE(answer(false));
    EXPECT_FALSE(vars().share_hold);
    EXPECT_FALSE(vars().hist_ai);
    EXPECT_FALSE(vars().ai_control);
    EXPECT_EQ(confirm_front(ctx).key, "ai_control");
    EXPECT_EQ(log(), (Lines{"share_hold: on -> off (by Preferences)",
                            "hist_ai:  -> on (the control port, The settings file, refused by "
                            "the person)"}));
    EXPECT_NE(kivorc().find("\n# ai_control = off\n"), std::string::npos);

    // What the person allowed is theirs at the next start: the log says they made it so. A
    // change the log does not have as theirs (a program's edit of the file) is asked again.
    settings_bridge_end(ctx);
    vars() = Setting_Vars();
    ctx.consent.asks.clear();
    settings_load(ctx, "share_hold = off\nhist_ai = on\n", Load_Consent::Hold_For_Person);
    EXPECT_FALSE(vars().share_hold) << "allowed on the card before";
    EXPECT_FALSE(vars().hist_ai) << "refused before";
    ASSERT_EQ(ctx.consent.asks.size(), 1u);
    EXPECT_EQ(confirm_front(ctx).key, "hist_ai");
    for (const char* by : {"Preferences", "Menu", "Keys", "Control_Port", "Config_Command"}) {
        SCOPED_TRACE(by);
        ASSERT_TRUE(settings::log_append(dir.file("settings.log"),
                                         std::string("2026-01-01T00:00:00Z ai_control: off -> on "
                                                     "(by ") +
                                             by + ")\n"));
        settings_bridge_end(ctx);
        vars() = Setting_Vars();
        ctx.consent.asks.clear();
        settings_load(ctx, "ai_control = on\n", Load_Consent::Hold_For_Person);
        bool person = std::string_view(by) == "Preferences" || std::string_view(by) == "Menu" ||
                      std::string_view(by) == "Keys";
        EXPECT_EQ(vars().ai_control, person);
        EXPECT_EQ(ctx.consent.asks.empty(), person);
    }
    ctx.consent.asks.clear();

    // The config command edits the file as it stands: nothing is held or asked there.
    Settings_Ctx config;
    config.host = settings_test::test_host(&host_calls);
    settings_load(config, text, Load_Consent::As_Written);
    EXPECT_TRUE(config.vars.ai_control);
    EXPECT_FALSE(config.vars.share_hold);
    EXPECT_TRUE(config.consent.asks.empty());
    settings_bridge_end(config);
}

// The program's apply hook gets each change with its effect, the value before and after and
// who made it (a window with the chosen shell opens only for a person's choice).
TEST_F(Change_Path, ChangesReachTheProgramWithOldNewAndOrigin) {
    ASSERT_TRUE(setting_change(ctx, "shell", "/bin/bash", Change_By::Control_Port).ok);
    ASSERT_TRUE(setting_change(ctx, "shell", "/bin/sh", Change_By::Menu).ok);
    ASSERT_TRUE(setting_change(ctx, "shell", "", Change_By::Preferences).ok);
    ASSERT_TRUE(setting_change(ctx, "line_height", "1.5", Change_By::File).ok);
    ASSERT_TRUE(setting_change(ctx, "line_height", "1.50", Change_By::File).ok); // unchanged
    struct Want {
        Effect effect;
        const char *key, *old_text, *new_text;
        Change_By by;
    };
    const Want want[] = {
        {Effect::Shell_Choice, "shell", "", "/bin/bash", Change_By::Control_Port},
        {Effect::Shell_Choice, "shell", "/bin/bash", "/bin/sh", Change_By::Menu},
        {Effect::Shell_Choice, "shell", "/bin/sh", "", Change_By::Preferences},
        {Effect::Fonts, "line_height", "1", "1.5", Change_By::File},
    };
    ASSERT_EQ(host_calls.changes.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        const auto& c = host_calls.changes[i];
        EXPECT_EQ(c.effect, want[i].effect);
        EXPECT_EQ(c.key, want[i].key);
        EXPECT_EQ(c.old_text, want[i].old_text);
        EXPECT_EQ(c.new_text, want[i].new_text);
        EXPECT_EQ(c.by, want[i].by);
    }

    ASSERT_TRUE(setting_change(ctx, "hist_capture", "on", Change_By::Menu).ok);
    EXPECT_TRUE(host_calls.capture);
    ASSERT_TRUE(setting_change(ctx, "scrollback", "100000", Change_By::Menu).ok);
    EXPECT_EQ(host_calls.scroll_limit, 100000);
    EXPECT_FALSE(host_calls.unlimited);
}

TEST_F(Change_Path, SpecialRecordsThroughTheChangePath) {
    ASSERT_TRUE(setting_change(ctx, "planetarium", "on", Change_By::Menu).ok);
    ASSERT_TRUE(setting_change(ctx, "deep_sea", "off", Change_By::Menu).ok);
    EXPECT_EQ(get("planetarium"), "on");
    ASSERT_TRUE(setting_change(ctx, "deep_sea", "on", Change_By::Menu).ok);
    EXPECT_EQ(get("planetarium"), "off");

    ASSERT_TRUE(setting_change(ctx, "key_style", "emacs", Change_By::Preferences).ok);
    EXPECT_EQ(get("editing_style"), "custom");
    ASSERT_TRUE(setting_change(ctx, "editing_style", "vim", Change_By::Preferences).ok);
    EXPECT_EQ(get("key_style"), "vim");
    EXPECT_EQ(get("prompt_keys"), "vi");
    EXPECT_NE(kivorc().find("\n# key_style = vim\n"), std::string::npos);
    EXPECT_NE(kivorc().find("\n# editing_style = custom\n"), std::string::npos);
    EXPECT_NE(kivorc().find("\nprompt_keys = vi\n"), std::string::npos);

    ASSERT_TRUE(setting_change(ctx, "blink_ms", "100", Change_By::Keys).ok);
    setting_reset(ctx, "blink_ms");
    EXPECT_EQ(vars().blink_ms, 600);
    setting_reset(ctx, "nope"); // nothing happens
}

TEST_F(Change_Path, JsonQuote) {
    EXPECT_EQ(json_quote("plain"), "\"plain\"");
    EXPECT_EQ(json_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(json_quote("\n\t\x1f"), "\"\\n\\t\\u001f\"");
    EXPECT_EQ(json_quote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
}

// ---- the config command's consent ----

TEST_F(Change_Path, ConfigCommandAsksThePersonAtTheTerminal) {
    reg().ask = config_consent;
    struct Case {
        bool yes;
        Change_Status status;
    };
    static const Case cases[] = {{false, Change_Status::Refused}, {true, Change_Status::Ok}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.yes);
        host_calls.typed_yes = c.yes;
        host_calls.asked.clear();
        settings::Change_Result r =
            settings::set_text(reg(), "hist_ai", "yes", settings::Origin::Config_Command);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(host_calls.asked, Lines{"hist_ai=on"});
        EXPECT_EQ(vars().hist_ai, c.yes);
        if (c.status == Change_Status::Refused) {
            EXPECT_EQ(r.message, "hist_ai is yours to allow: it is left as it was");
        }
    }
    // A reset asks about "the default", as the gate shows it.
    host_calls.typed_yes = false;
    host_calls.asked.clear();
    EXPECT_EQ(settings::reset(reg(), "share_mask").status, Change_Status::Refused);
    EXPECT_EQ(host_calls.asked, Lines{"share_mask=the default"});
    // Without a way to ask, nothing is allowed.
    ctx.host.ask_yes = nullptr;
    EXPECT_EQ(
        settings::set_text(reg(), "ai_control", "on", settings::Origin::Config_Command).status,
        Change_Status::Refused);
}

} // namespace

namespace {

// Start-up's read: "kivorc", else an older "settings.ini" moved to "kivorc" once.
class Start_Read : public settings_test::App_Test {};

TEST_F(Start_Read, OlderFileIsMovedOnlyWhenAlone) {
    struct Case {
        const char* kivorc;  // null: no such file
        const char* older;   // "settings.ini"; null: none
        int padding;         // after the load
        bool older_stays;    // "settings.ini" still there
        const char* written; // a line the new "kivorc" holds; null: kivorc as it was
    };
    static const Case cases[] = {
        {nullptr, "padding = 12\n# mine\nmy_key = 3\n", 12, false, "\npadding = 12\n"},
        {"padding = 6\n", "padding = 12\n", 6, true, nullptr},
        {nullptr, nullptr, 8, false, nullptr},
        {nullptr, "", 8, false, "\n# padding = 8\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.older ? c.older : "(no settings.ini)");
        std::filesystem::remove(dir.file("kivorc"));
        std::filesystem::remove(dir.file("settings.ini"));
        if (c.kivorc) { ASSERT_TRUE(base::write_file_atomic(dir.file("kivorc"), c.kivorc, 0600)); }
        if (c.older) {
            ASSERT_TRUE(base::write_file_atomic(dir.file("settings.ini"), c.older, 0600));
        }
        settings_bridge_end(ctx);
        vars() = Setting_Vars();
        settings_load_start(ctx, Load_Consent::Hold_For_Person);
        EXPECT_EQ(vars().padding, c.padding);
        EXPECT_EQ(std::filesystem::exists(dir.file("settings.ini")), c.older_stays);
        if (c.written) {
            std::string text = kivorc();
            EXPECT_NE(text.find(c.written), std::string::npos) << text;
            // What was moved is the program's own text now: the watcher's sight of it is no edit.
            EXPECT_EQ(text, ctx.watch.previous_text);
        } else if (c.kivorc) {
            EXPECT_EQ(kivorc(), c.kivorc);
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir.file("kivorc")));
        }
    }
    // The unknown line of the moved file is kept.
    std::filesystem::remove(dir.file("kivorc"));
    ASSERT_TRUE(base::write_file_atomic(dir.file("settings.ini"), "my_key = 3\n", 0600));
    settings_load_start(ctx, Load_Consent::Hold_For_Person);
    EXPECT_NE(kivorc().find("\nmy_key = 3\n"), std::string::npos) << kivorc();
}

// A save keeps the person's comments and the lines no setting reads; one made while the file
// was edited on disk (before the watcher brought the edit in) keeps the edit too.
TEST_F(Start_Read, SavesKeepCommentsAndMergeAnEditOnDisk) {
    ASSERT_TRUE(base::write_file_atomic(
        dir.file("kivorc"), "# my own note\npadding = 12\nfont_px = 14\nmy_key = 3\n", 0600));
    settings_bridge_end(ctx);
    vars() = Setting_Vars();
    settings_load_start(ctx, Load_Consent::Hold_For_Person);
    ASSERT_TRUE(setting_change(ctx, "line_height", "1.3", Change_By::Preferences).ok);
    std::string saved = kivorc();
    for (const char* line : {"# my own note\n", "\nmy_key = 3\n", "\npadding = 12\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << " in " << saved;

    // The person edits the file; the program changes another setting before the watcher sees it.
    std::string edited = "# my own note\n# and a new one\npadding = 20\nfont_px = 14\n"
                         "my_key = 3\nother_key = 9\n";
    ASSERT_TRUE(base::write_file_atomic(dir.file("kivorc"), edited, 0600));
    ASSERT_TRUE(setting_change(ctx, "font_px", "18", Change_By::Preferences).ok);
    EXPECT_EQ(vars().padding, 20); // the edit was taken
    EXPECT_EQ(vars().font_px, 18); // the program's change stands over the unchanged line
    std::string merged = kivorc();
    for (const char* line : {"# and a new one\n", "\npadding = 20\n", "\nfont_px = 18\n",
                             "\nother_key = 9\n", "\nmy_key = 3\n"})
        EXPECT_NE(merged.find(line), std::string::npos) << line << " in " << merged;
    // When the watcher hands the edited text over at last, it undoes nothing.
    config_watch_tick(ctx, edited, false);
    EXPECT_EQ(vars().font_px, 18);
    EXPECT_EQ(vars().padding, 20);
}

} // namespace
