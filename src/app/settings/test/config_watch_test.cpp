// The settings-file watcher: edits of kivorc (by modification time, content or not), an old
// settings.ini dropped in, and stopping.
#include "src/app/settings/config_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

#include "base/file.h"
#include "test/support/scratch.h"

namespace {

void set_mtime(const std::string& path, time_t sec) {
    struct timespec t[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

// The next hand-over, waiting up to 3 s for it.
bool next_text(app::Config_Watch& w, std::string* text, bool* legacy) {
    for (int i = 0; i < 300; ++i) {
        if (app::config_watch_take(w, text, legacy)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Config_Watch, HandsOverEditsAndOldSettingsFiles) {
    kivo_test::Temp_Dir d;
    std::string kivorc = d.path + "/kivorc";
    ASSERT_TRUE(base::write_file_atomic(kivorc, "padding = 8\n", 0600));
    set_mtime(kivorc, 1000);
    std::atomic<int> wakes{0};
    static std::atomic<int>* wake_count = &wakes;
    app::Config_Watch w;
    w.tick_ms = 20;
    app::config_watch_start(w, d.path, app::file_mtime_ns(kivorc), [] { (*wake_count)++; });
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    std::string text;
    bool legacy = true;
    EXPECT_FALSE(app::config_watch_take(w, &text, &legacy)); // nothing changed yet

    ASSERT_TRUE(base::write_file_atomic(kivorc, "padding = 12\n", 0600));
    set_mtime(kivorc, 2000);
    ASSERT_TRUE(next_text(w, &text, &legacy));
    EXPECT_EQ(text, "padding = 12\n");
    EXPECT_FALSE(legacy);
    EXPECT_GE(wakes.load(), 1);

    // A touch without a change of content is handed over too; so is a time going backward.
    set_mtime(kivorc, 500);
    ASSERT_TRUE(next_text(w, &text, &legacy));
    EXPECT_EQ(text, "padding = 12\n");

    // An old settings file dropped into the folder is taken and removed.
    ASSERT_TRUE(base::write_file_atomic(d.path + "/settings.ini", "theme = ember\n", 0600));
    ASSERT_TRUE(next_text(w, &text, &legacy));
    EXPECT_EQ(text, "theme = ember\n");
    EXPECT_TRUE(legacy);
    EXPECT_NE(::access((d.path + "/settings.ini").c_str(), F_OK), 0);

    // Deleted: handed over as gone, without a text; made again, it is handed over again.
    ASSERT_EQ(::unlink(kivorc.c_str()), 0);
    bool gone = false;
    for (int i = 0; i < 300 && !app::config_watch_take(w, &text, &legacy, &gone); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone);
    EXPECT_EQ(text, "");
    ASSERT_TRUE(base::write_file_atomic(kivorc, "padding = 4\n", 0600));
    for (int i = 0; i < 300 && !app::config_watch_take(w, &text, &legacy, &gone); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(gone);
    EXPECT_EQ(text, "padding = 4\n");

    auto t0 = std::chrono::steady_clock::now();
    app::config_watch_stop(w);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

// An edit made after the program read the file and before the watcher started is handed over:
// the watcher starts from the time of the text that was loaded.
TEST(Config_Watch, EditBeforeTheWatcherStarts) {
    kivo_test::Temp_Dir d;
    std::string kivorc = d.path + "/kivorc";
    struct Case {
        const char* what;
        bool file_at_load;
    };
    const Case cases[] = {{"edited", true}, {"made after the load", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(kivorc.c_str());
        if (c.file_at_load) {
            ASSERT_TRUE(base::write_file_atomic(kivorc, "line_height = 1\n", 0600));
            set_mtime(kivorc, 1000);
        }
        int64_t loaded = app::file_mtime_ns(kivorc); // the program reads the file here
        ASSERT_TRUE(base::write_file_atomic(kivorc, "line_height = 2\n", 0600));
        set_mtime(kivorc, 1001);
        app::Config_Watch w;
        w.tick_ms = 20;
        app::config_watch_start(w, d.path, loaded, nullptr);
        std::string text;
        bool legacy = true;
        ASSERT_TRUE(next_text(w, &text, &legacy));
        EXPECT_EQ(text, "line_height = 2\n");
        EXPECT_FALSE(legacy);
        app::config_watch_stop(w);
    }
}

TEST(Config_Watch, WithoutAConfigurationFolder) {
    app::Config_Watch w;
    w.tick_ms = 10;
    app::config_watch_start(w, "", 0, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    std::string text;
    bool legacy;
    EXPECT_FALSE(app::config_watch_take(w, &text, &legacy));
    app::config_watch_stop(w);
}

} // namespace
