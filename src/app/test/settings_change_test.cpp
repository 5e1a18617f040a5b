// The one change path: every origin saved, logged and reported; consent held for the person;
// the start-up load, the settings-file watcher and the config command's prompt.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "src/app/test/settings_fixture.h"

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
        EXPECT_EQ(ctx.change_origin, Change_By::Load);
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
            EXPECT_EQ(mode_of(dir.file("kivorc")), 0600u);
            EXPECT_EQ(ctx.watch.own_writes.back(), kivorc());
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir.file("kivorc")));
        }
        value += 2;
    }
    EXPECT_EQ(mode_of(dir.file("settings.log")), 0600u);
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
    EXPECT_EQ(confirm_front(ctx).who, "key agent1");
    EXPECT_FALSE(ctx.consent.focus_yes);
    EXPECT_EQ(host_calls.attention, 1);

    // The person allows it: the change is made as theirs.
    confirm_answer(ctx, true);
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
    confirm_answer(ctx, false);
    EXPECT_FALSE(confirm_shown(ctx));
    EXPECT_FALSE(vars().hist_ai);
    EXPECT_EQ(log(),
              Lines{"hist_ai:  -> yes (the control port, key agent1, refused by the person)"});
    EXPECT_NE(kivorc().find("\nhist_ai = off\n"), std::string::npos);
    EXPECT_TRUE(host_calls.events.empty());
    // An answer with no card up does nothing.
    confirm_answer(ctx, true);
    EXPECT_FALSE(vars().hist_ai);
    // A second ask replaces an unanswered one.
    ASSERT_TRUE(setting_change(ctx, "share_mask", "off", Change_By::Control_Port, "a").asked);
    ASSERT_TRUE(setting_change(ctx, "share_hold", "off", Change_By::Control_Port, "b").asked);
    confirm_answer(ctx, true);
    EXPECT_TRUE(vars().share_mask);
    EXPECT_FALSE(vars().share_hold);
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
    replace("\nai_control = off\n", "\nai_control = on\n");
    replace("\npadding = 8\n", "\npadding = 6\n");
    replace("\nhist_keep = on\n", "\n"); // a key taken out goes back to its default
    config_watch_tick(ctx, edited, false);
    EXPECT_FALSE(vars().hist_ai);
    EXPECT_TRUE(vars().share_mask);
    EXPECT_FALSE(vars().ai_control);
    EXPECT_EQ(vars().padding, 6);
    ASSERT_TRUE(confirm_shown(ctx));
    EXPECT_EQ(confirm_front(ctx).key, "ai_control");
    EXPECT_EQ(confirm_front(ctx).who, "A change to the settings file");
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
    confirm_answer(ctx, false);
    EXPECT_EQ(
        log().back(),
        "ai_control:  -> on (the settings file, A change to the settings file, refused by the person)");
    EXPECT_NE(kivorc().find("\nai_control = off\n"), std::string::npos);

    // The same text again is ignored.
    host_calls.events.clear();
    config_watch_tick(ctx, edited, false);
    EXPECT_TRUE(host_calls.events.empty());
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
                  "window_frame = NONE\nai_control = on\nmy_plugin_key = 7\nborder_width = 99\n"
                  "window_outline_width = 4\n");
    EXPECT_EQ(vars().padding, 12);
    EXPECT_EQ(vars().font_px, 20);
    EXPECT_EQ(vars().blink_ms, 600);
    EXPECT_EQ(vars().window_frame, Window_Frame::None);
    EXPECT_TRUE(vars().ai_control);     // the person's own file
    EXPECT_EQ(vars().border_width, 1);  // refused: the default stands
    EXPECT_EQ(host_calls.applies(), 0); // nothing put into effect while loading
    EXPECT_FALSE(std::filesystem::exists(dir.file("settings.log")));
    EXPECT_EQ(settings::lookup(reg(), "padding").text, "12");
    EXPECT_EQ(reg().log_path, dir.file("settings.log"));
    // Lines no setting reads are kept and written back.
    settings_save(ctx);
    std::string text = kivorc();
    EXPECT_NE(text.find("\nmy_plugin_key = 7\n"), std::string::npos);
    EXPECT_NE(text.find("\nwindow_outline_width = 4\n"), std::string::npos);
    EXPECT_NE(text.find("\nblink_ms = system\n"), std::string::npos);
}

TEST_F(Change_Path, OriginReachesApplyProcedures) {
    ASSERT_TRUE(setting_change(ctx, "shell", "/bin/bash", Change_By::Control_Port).ok);
    EXPECT_EQ(host_calls.shell_choice, 0);
    ASSERT_TRUE(setting_change(ctx, "shell", "/bin/sh", Change_By::Menu).ok);
    EXPECT_EQ(host_calls.shell_choice, 1);
    ASSERT_TRUE(setting_change(ctx, "shell", "", Change_By::Preferences).ok);
    EXPECT_EQ(host_calls.shell_choice, 2);
    EXPECT_EQ(ctx.change_origin, Change_By::Load);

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
    EXPECT_NE(kivorc().find("\nkey_style = vim\n"), std::string::npos);
    EXPECT_NE(kivorc().find("\nediting_style = custom\n"), std::string::npos);

    ASSERT_TRUE(setting_change(ctx, "blink_ms", "100", Change_By::Keys).ok);
    setting_reset(ctx, "blink_ms");
    EXPECT_EQ(vars().blink_ms, 600);
    setting_reset(ctx, "nope"); // nothing happens
}

TEST_F(Change_Path, JsonQuote) {
    EXPECT_EQ(json_quote("plain"), "\"plain\"");
    EXPECT_EQ(json_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(json_quote("\n\t\x1f"), "\"\\u000a\\u0009\\u001f\"");
    EXPECT_EQ(json_quote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
}

// ---- the config command's prompt ----

struct Pty {
    int master = -1, slave = -1;
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~Pty() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
};

// Runs the prompt on the terminal's slave side; types `answer` once the question shows.
bool ask_at_terminal(Pty& pty, const std::string& answer, std::string* err_text) {
    int err[2];
    if (::pipe(err) != 0) return false;
    const app::Setting_Desc* d = app::setting_find("ai_control");
    settings::Setting_Info snap;
    snap.key = d->key;
    bool result = false;
    std::thread t([&] { result = config_confirm_io(pty.slave, err[1], snap, "on"); });
    std::string seen;
    char buf[256];
    while (seen.find("confirm: ") == std::string::npos) {
        ssize_t n = ::read(err[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, (size_t)n);
    }
    (void)!::write(pty.master, answer.data(), answer.size());
    t.join();
    ::close(err[1]);
    ssize_t n;
    while ((n = ::read(err[0], buf, sizeof buf)) > 0) seen.append(buf, (size_t)n);
    ::close(err[0]);
    *err_text = seen;
    return result;
}

TEST(Config_Confirm, OnlyTheTerminalCanSayYes) {
    Pty pty;
    ASSERT_GE(pty.slave, 0) << "no pseudo-terminal";
    std::string err;
    EXPECT_TRUE(ask_at_terminal(pty, "  yes \n", &err));
    EXPECT_EQ(err, "AI control needs your yes. Set it to on? Type yes to confirm: ");
    EXPECT_FALSE(ask_at_terminal(pty, "no\n", &err));
    EXPECT_EQ(
        err,
        "AI control needs your yes. Set it to on? Type yes to confirm: kivoterm: left as it was\n");
    EXPECT_FALSE(ask_at_terminal(pty, "yes please\n", &err));

    // Text that was waiting before the question does not answer it.
    ASSERT_EQ(::write(pty.master, "yes\n", 4), 4);
    struct pollfd p = {pty.slave, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    EXPECT_FALSE(ask_at_terminal(pty, "no\n", &err));
}

TEST(Config_Confirm, PipedInputNeverConsents) {
    settings::Setting_Info snap;
    snap.key = "hist_ai";
    int in[2], err[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(err), 0);
    ASSERT_EQ(::write(in[1], "yes\n", 4), 4);
    ::close(in[1]);
    EXPECT_FALSE(config_confirm_io(in[0], err[1], snap, "on"));
    ::close(err[1]);
    char buf[256];
    ssize_t n = ::read(err[0], buf, sizeof buf);
    EXPECT_EQ(
        std::string(buf, n > 0 ? (size_t)n : 0),
        "kivoterm: AI splits may read history needs your yes, typed at a terminal: left as it was\n");
    ::close(in[0]);
    ::close(err[0]);
    // /dev/null is no terminal either, and an unknown key is never allowed.
    int null_fd = ::open("/dev/null", O_RDWR);
    EXPECT_FALSE(config_confirm_io(null_fd, null_fd, snap, "on"));
    snap.key = "nope";
    EXPECT_FALSE(config_confirm_io(null_fd, null_fd, snap, "on"));
    ::close(null_fd);
}

TEST_F(Change_Path, ConfigCommandConsentThroughTheRegistryHook) {
    // The config command's process installs the terminal prompt as the registry's allow hook;
    // with standard input piped, the change is refused.
    reg().allow = [](settings::Registry&, const settings::Setting_Info& snap,
                     std::string_view shown) {
        int in[2];
        if (::pipe(in) != 0) return false;
        (void)!::write(in[1], "yes\n", 4);
        ::close(in[1]);
        int null_fd = ::open("/dev/null", O_WRONLY);
        bool ok = config_confirm_io(in[0], null_fd, snap, shown);
        ::close(in[0]);
        ::close(null_fd);
        return ok;
    };
    Change_Outcome out = setting_change(ctx, "hist_ai", "on", Change_By::Config_Command);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.message, "hist_ai is yours to allow: it is left as it was");
    EXPECT_FALSE(vars().hist_ai);
}

} // namespace
