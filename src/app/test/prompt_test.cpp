// The prompt folder and a split's shell integration: repository keys, files rewritten only when
// changed, the environment and arguments each shell gets, and the built-in scripts.
#include "src/app/prompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/file.h"
#include "src/app/start.h"
#include "src/shellint/scripts.h"
#include "term/session/session.h"
#include "test/support/scratch.h"

namespace {

TEST(Prompt, RepositoryKeys) {
    const struct {
        std::string top, key;
    } cases[] = {
        {"/home/Ann/My Project", "_home_ann_my_project"},
        {"/", "_"},
        {"", "_"},
        {"C:/Work/x", "_c_work_x"},
        {"/srv/caf\xc3\xa9-\xe2\x86\x91", "_srv_caf___"}, // one "_" per character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.top);
        EXPECT_EQ(app::repo_key(c.top), c.key);
    }
}

TEST(Prompt, FilesRewrittenOnlyWhenChanged) {
    kivo_test::Temp_Dir dir;
    app::write_if_changed(dir.path, "a", "one");
    std::string path = dir.path + "/a";
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // An old time shows whether the file was written again.
    struct timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    app::write_if_changed(dir.path, "a", "one");
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000);
    app::write_if_changed(dir.path, "a", "two");
    EXPECT_EQ(base::read_file(path, 100).value_or(""), "two");
}

TEST(Prompt, ShellsAndTheirIntegration) {
    kivo_test::Temp_Dir dir;
    kivo_test::Env_Scope home("KIVOTERM_HOME", dir.path.c_str());
    kivo_test::Env_Scope zdot("ZDOTDIR", nullptr);
    kivo_test::Env_Scope features("fish_features", "qmark-noglob");
    app::App a;
    std::string prompt = app::prompt_dir();
    ASSERT_FALSE(prompt.empty());
    const struct {
        std::string program;
        std::vector<std::string> env, args;
    } cases[] = {
        {"/bin/BASH",
         {"KIVOTERM_PROMPT_DIR=" + prompt,
          "PROMPT_COMMAND=[ -n \"$__kt_loaded\" ] || . \"$KIVOTERM_PROMPT_DIR/kivoterm.bash\""},
         {"-l"}},
        {"/usr/bin/zsh",
         {"KIVOTERM_PROMPT_DIR=" + prompt, "KIVOTERM_REAL_ZDOTDIR=", "ZDOTDIR=" + prompt + "/zsh"},
         {"-l"}},
        {"fish",
         {"KIVOTERM_PROMPT_DIR=" + prompt, "fish_features=qmark-noglob,no-mark-prompt"},
         {"-C", "source \"$KIVOTERM_PROMPT_DIR/kivoterm.fish\"", "-l"}},
        {"/opt/Fish", {}, {"-l"}},
        {"powershell", {}, {"-l"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        term::Session_Config cfg;
        cfg.program = c.program;
        cfg.args = {"-l"};
        app::prompt_integration(a, cfg);
        std::vector<std::string> env(cfg.env.begin(), cfg.env.end());
        ASSERT_FALSE(env.empty());
        EXPECT_EQ(env[0], "ConEmuTask=KivoTerm");
        env.erase(env.begin());
        if (!c.env.empty() && c.program == "/bin/BASH" && ::geteuid() == 0)
            env.erase(std::remove(env.begin(), env.end(), "KIVOTERM_ELEVATED=1"), env.end());
        EXPECT_EQ(env, c.env);
        EXPECT_EQ(cfg.args, c.args);
    }
    // The files are there once a shell was given its integration; "own" gives none.
    for (const shellint::Script& s : shellint::scripts) {
        SCOPED_TRACE(std::string(s.name));
        EXPECT_EQ(base::read_file(prompt + "/" + std::string(s.name), 1 << 20).value_or(""),
                  s.text);
        EXPECT_TRUE(s.text.starts_with("# ")); // one comment line says what it is
    }
    EXPECT_EQ(base::read_file(prompt + "/style", 100).value_or(""), "informative\n");
    a.settings.vars.prompt = 3;
    term::Session_Config own;
    own.program = "bash";
    app::prompt_integration(a, own);
    EXPECT_EQ(own.env, std::vector<std::string>{"ConEmuTask=KivoTerm"});
    EXPECT_EQ(base::read_file(prompt + "/style", 100).value_or(""), "own\n");
}

} // namespace
