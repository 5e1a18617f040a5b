// The program's folders by environment: KIVOTERM_HOME, the XDG variables, HOME unset, and
// folders that cannot be made.
#include "src/app/platform/folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test/support/scratch.h"

namespace {

using kivo_test::Env_Scope;
using kivo_test::Temp_Dir;

bool is_dir(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(Folders, ByEnvironment) {
    Temp_Dir t;
    const std::string T = t.path;
    struct Case {
        const char* what;
        const char *home, *kivoterm_home, *xdg_config, *xdg_data, *xdg_cache;
        std::string config, data, cache, history; // "" means no folder
    };
    const Case cases[] = {
        {"KIVOTERM_HOME moves everything", "/nonexistent", "@/h", "@/x", "@/x", "@/x", "@/h/config",
         "@/h/state", "@/h/cache", "@/h/data"},
        {"empty KIVOTERM_HOME is unset", "@/u", "", nullptr, nullptr, nullptr,
         "@/u/.config/kivoterm", "@/u/.local/share/kivoterm", "@/u/.cache/kivoterm",
         "@/u/.local/share/kivoterm"},
        {"XDG folders", "@/u", nullptr, "@/c", "@/d", "@/k", "@/c/kivoterm", "@/d/kivoterm",
         "@/k/kivoterm", "@/d/kivoterm"},
        {"a relative data folder is ignored, a relative configuration folder is used", "@/u",
         nullptr, "rel/dir", "rel/dir", nullptr, "rel/dir/kivoterm", "@/u/.local/share/kivoterm",
         "@/u/.cache/kivoterm", "@/u/.local/share/kivoterm"},
        {"HOME unset, configuration named", nullptr, nullptr, "@/c", nullptr, nullptr,
         "@/c/kivoterm", "", "", ""},
        {"HOME unset, absolute data folder", nullptr, nullptr, nullptr, "@/d", nullptr, "",
         "@/d/kivoterm", "", "@/d/kivoterm"},
        {"nothing names a folder", nullptr, nullptr, nullptr, nullptr, nullptr, "", "", "", ""},
    };
    auto fill = [&](const char* v) -> std::string {
        if (!v) return {};
        std::string s = v;
        return s.rfind("@", 0) == 0 ? T + s.substr(1) : s;
    };
    char old_cwd[4096];
    ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(::chdir(T.c_str()), 0); // relative folders are made here
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string vals[5] = {fill(c.home), fill(c.kivoterm_home), fill(c.xdg_config),
                               fill(c.xdg_data), fill(c.xdg_cache)};
        const char* raw[5] = {c.home, c.kivoterm_home, c.xdg_config, c.xdg_data, c.xdg_cache};
        auto value = [&](int i) { return raw[i] ? vals[i].c_str() : nullptr; };
        Env_Scope e0("HOME", value(0)), e1("KIVOTERM_HOME", value(1)),
            e2("XDG_CONFIG_HOME", value(2)), e3("XDG_DATA_HOME", value(3)),
            e4("XDG_CACHE_HOME", value(4));
        std::string got[4] = {app::app_dir_parts(app::App_Dir_Kind::Config),
                              app::app_dir_parts(app::App_Dir_Kind::Data),
                              app::app_dir_parts(app::App_Dir_Kind::Cache), app::data_dir()};
        const std::string want[4] = {c.config, c.data, c.cache, c.history};
        for (int i = 0; i < 4; ++i) {
            std::string w = fill(want[i].c_str());
            EXPECT_EQ(got[i], w) << i;
            if (!w.empty()) { EXPECT_TRUE(is_dir(got[i])) << got[i]; }
        }
        // A second call names the same folder.
        EXPECT_EQ(app::app_dir_parts(app::App_Dir_Kind::Config), got[0]);
    }
    ASSERT_EQ(::chdir(old_cwd), 0);
}

TEST(Folders, FoldersThatCannotBeMadeAreStillNamed) {
    Temp_Dir t;
    // Under a file nothing can be made, not even by root; a read-only folder stops others.
    std::string file = t.path + "/file";
    ASSERT_EQ(::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    std::string locked = t.path + "/locked";
    ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
    for (const std::string& base : {file, locked}) {
        if (base == locked && ::geteuid() == 0) continue; // root writes everywhere
        SCOPED_TRACE(base);
        Env_Scope home("KIVOTERM_HOME", (base + "/home").c_str());
        // The path is given; the caller's own file operation meets the failure.
        EXPECT_EQ(app::app_dir_parts(app::App_Dir_Kind::Config), base + "/home/config");
        EXPECT_EQ(app::data_dir(), base + "/home/data");
        EXPECT_FALSE(is_dir(base + "/home/config"));
        EXPECT_FALSE(app::make_folders(base + "/home/config"));
    }
    ::chmod(locked.c_str(), 0700);
}

// The tools folder is "tools" beside the executable only when that is a folder; one named from
// outside is taken only when it is a folder, and then nothing beside the executable is tried.
TEST(Folders, ToolsFolder) {
    Temp_Dir t;
    ASSERT_EQ(::mkdir((t.path + "/with").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((t.path + "/with/tools").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((t.path + "/file").c_str(), 0700), 0);
    ASSERT_EQ(::close(::open((t.path + "/file/tools").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    EXPECT_EQ(app::tools_dir_beside(t.path + "/with/kivoterm"), t.path + "/with/tools");
    EXPECT_EQ(app::tools_dir_beside(t.path + "/file/kivoterm"), "");
    EXPECT_EQ(app::tools_dir_beside(t.path + "/none/kivoterm"), "");
    EXPECT_EQ(app::tools_dir_given(t.path + "/with/tools"), t.path + "/with/tools");
    EXPECT_EQ(app::tools_dir_given(t.path + "/file/tools"), "");
    EXPECT_EQ(app::tools_dir_given(""), "");
}

} // namespace
