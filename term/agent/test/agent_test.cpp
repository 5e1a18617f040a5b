// Agents in the splits: a fake agent (a script named fakellm) found below a split's program
// with its model from the command line or its own environment; classification of runtimes by
// their command lines; models from settings files (JSON and TOML) and from screen output; the
// display names; the program lookup; long text fed through a private file; the scan's own
// process trees beside the whole process table.
#include "term/agent/agent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/file.h"
#include "test/support/scratch.h"

namespace {

using termagent::Agent;
using termagent::Model_Source;

// A shell that runs `command` (with `env` added) in the folder; killed with its children.
struct Split_Program {
    pid_t pid = -1;
    Split_Program(const std::string& folder, const std::string& command,
                  const std::string& env = {}) {
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            if (!env.empty()) putenv(const_cast<char*>(env.c_str()));
            std::string path = folder + ":" + std::getenv("PATH");
            setenv("PATH", path.c_str(), 1);
            execl("/bin/sh", "sh", "-c", (command + "; true").c_str(), (char*)nullptr);
            _exit(127);
        }
        // The parent sets the group too: the kill below may come before the child's own call.
        setpgid(pid, pid);
    }
    ~Split_Program() {
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

termagent::Agent_Found found_below(pid_t root) {
    for (int i = 0; i < 300; i++) {
        int64_t roots[] = {root};
        termagent::Agent_Found f = termagent::agents_found(roots)[0];
        if (f.agent != Agent::None) return f;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

} // namespace

TEST(Agent, FakeAgentAndItsModel) {
    kivo_test::Temp_Dir dir;
    ASSERT_TRUE(base::write_file_atomic(dir.path + "/fakellm", "#!/bin/sh\nsleep 30\n", 0755));
    static const struct {
        const char* command;
        const char* env;
        const char* model;
        Model_Source source;
    } cases[] = {
        {"fakellm --model opus", "", "opus", Model_Source::Command_Line},
        {"fakellm --model='sonnet'", "", "sonnet", Model_Source::Command_Line},
        {"fakellm", "FAKELLM_MODEL=claude-haiku-4-5", "claude-haiku-4-5",
         Model_Source::Environment},
        {"fakellm", "", "", Model_Source::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Split_Program split(dir.path, c.command, c.env);
        termagent::Agent_Found f = found_below(split.pid);
        EXPECT_EQ(f.agent, Agent::Test);
        EXPECT_GT(f.pid, 0);
        termagent::Model m = termagent::model_resolve(f, dir.path);
        EXPECT_EQ(m.name, c.model);
        EXPECT_EQ(m.source, c.source);
    }
    // A split without an agent, and no split at all.
    Split_Program plain(dir.path, "sleep 30");
    int64_t roots[] = {plain.pid, 0};
    for (const termagent::Agent_Found& f : termagent::agents_found(roots))
        EXPECT_EQ(f.agent, Agent::None);
}

// The scan reads only the splits' own trees: it must hold the same processes as the whole
// table's descendants of the roots, children started by any thread included.
TEST(Agent, SubtreesHoldWhatTheWholeTableHasBelowTheRoots) {
    kivo_test::Temp_Dir dir;
    ASSERT_TRUE(base::write_file_atomic(dir.path + "/fakellm", "#!/bin/sh\nsleep 30\n", 0755));
    // Two levels below a shell, and a child of a thread that is not the process's first.
    Split_Program deep(dir.path, "sh -c 'sleep 30; true' & sh -c 'fakellm; true' & wait");
    // The thread lives on while the tree is read: a child of a thread that ended moves to
    // another thread of the process.
    std::atomic<pid_t> from_thread{0};
    std::atomic<bool> done{false};
    std::thread starter([&] {
        pid_t child = fork();
        if (child == 0) {
            execl("/bin/sleep", "sleep", "30", (char*)nullptr);
            _exit(127);
        }
        from_thread.store(child);
        while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (from_thread.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(from_thread.load(), 0);
    auto below = [](const std::vector<termagent::Proc_Entry>& table, int64_t root) {
        std::vector<int64_t> out = {root};
        for (size_t q = 0; q < out.size(); ++q)
            for (const termagent::Proc_Entry& e : table)
                if (e.ppid == out[q] && e.pid != out[q]) out.push_back(e.pid);
        std::sort(out.begin(), out.end());
        return out;
    };
    const int64_t roots[] = {(int64_t)getpid(), (int64_t)deep.pid};
    std::vector<int64_t> whole, sub;
    for (int i = 0; i < 300; i++) {
        auto table = termagent::proc_subtrees(roots);
        if (!table) GTEST_SKIP() << "this system does not list a process's children";
        sub.clear();
        for (const termagent::Proc_Entry& e : *table) sub.push_back(e.pid);
        whole = below(termagent::proc_table(), roots[0]);
        if (sub == whole && whole.size() >= 6) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    done.store(true);
    starter.join();
    EXPECT_EQ(sub, whole);
    EXPECT_NE(std::find(sub.begin(), sub.end(), (int64_t)from_thread.load()), sub.end());
    termagent::Agent_Found f = found_below(deep.pid);
    EXPECT_EQ(f.agent, Agent::Test);
    // A root that is gone gives no entries; a root given twice is listed once.
    const int64_t odd[] = {from_thread.load(), from_thread.load(), 0, -5};
    kill(from_thread.load(), SIGKILL);
    waitpid(from_thread.load(), nullptr, 0);
    auto none = termagent::proc_subtrees(odd);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    const int64_t twice[] = {deep.pid, deep.pid};
    auto once = termagent::proc_subtrees(twice);
    ASSERT_TRUE(once.has_value());
    EXPECT_EQ(std::count_if(once->begin(), once->end(),
                            [&](const termagent::Proc_Entry& e) { return e.pid == deep.pid; }),
              1);
}

TEST(Agent, ClassifiesByNameAndRuntimeCommandLine) {
    static const struct {
        const char* name;
        Agent agent;
    } names[] = {
        {"claude", Agent::Claude},   {"codex", Agent::Codex},  {"gemini", Agent::Gemini},
        {"CODEX.EXE", Agent::Codex}, {"fakellm", Agent::Test}, {"bash", Agent::None},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(termagent::agent_of({0, 0, n.name}), n.agent);
    }
    // A runtime is classified by its own command line: a process whose arguments name the
    // agent's package stands in for node running it.
    // In a group of its own, ended whole: the shell's sleep must not outlive the test (it kept
    // the test's output open, and ctest waiting, for 30 s).
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", "sleep 30", "/x/node_modules/@anthropic-ai/claude-code/cli.js",
              (char*)nullptr);
        _exit(127);
    }
    setpgid(pid, pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(termagent::agent_of({pid, 0, "node"}), Agent::Claude);
    EXPECT_EQ(termagent::agent_of({pid, 0, "Node"}), Agent::None); // no command line read
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST(Agent, ModelsFromSettingsFiles) {
    kivo_test::Temp_Dir dir;
    static const struct {
        const char* name;
        const char* text;
        const char* model;
    } files[] = {
        {"a.json", R"({"model": "opus"})", "opus"},
        {"b.json", R"({"x": [1, {"y": null}], "model": {"name": "sonnet"}})", "sonnet"},
        {"c.json", R"({"model": 3})", ""},
        {"d.json", R"({"model": "opus")", ""}, // not JSON
        {"e.json", R"(["model", "opus"])", ""},
        {"a.toml", "model = m1 # the one\n[profiles]\nmodel = m2\n", "m1"},
        {"b.toml", "model = \"m1\" # quoted\n", "m1"},
        {"c.toml", "[profiles]\nmodel = m2\n", ""},
        {"d.toml", "models = m3\nmodel_x = m4\n", ""},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        std::string path = dir.path + "/" + f.name;
        ASSERT_TRUE(base::write_file_atomic(path, f.text, 0644));
        std::string got = std::string(f.name).ends_with(".json") ? termagent::json_model(path)
                                                                 : termagent::toml_model(path);
        EXPECT_EQ(got, f.model);
    }
    // Claude's folder settings come before the home's.
    kivo_test::Env_Scope home("HOME", dir.path.c_str());
    mkdir((dir.path + "/.claude").c_str(), 0700);
    ASSERT_TRUE(base::write_file_atomic(dir.path + "/.claude/settings.json",
                                        R"({"model": "claude-opus-4-1"})", 0644));
    termagent::Agent_Found claude{Agent::Claude, 0, "claude"};
    termagent::Model m = termagent::model_resolve(claude, "/nonexistent");
    EXPECT_EQ(m.name, "claude-opus-4-1");
    EXPECT_EQ(m.source, Model_Source::Settings);
}

TEST(Agent, ModelFromOutputAndPrettyNames) {
    std::vector<std::string> lines = {"  Welcome", "Set model to Sonnet 4.5 (claude-sonnet-4-5)"};
    EXPECT_EQ(termagent::model_from_output(lines), "Sonnet 4.5");
    lines.push_back("Kept model as Opus 4.1 for this session");
    EXPECT_EQ(termagent::model_from_output(lines), "Opus 4.1");
    std::vector<std::string> banner = {"  Opus 4.1 with high effort"};
    EXPECT_EQ(termagent::model_from_output(banner), "Opus 4.1");

    static const struct {
        const char* id;
        const char* pretty;
    } names[] = {
        {"claude-sonnet-4-5-20250929", "Sonnet 4.5"},
        {"claude-3-5-haiku-20241022", "Haiku 3.5"},
        {"CLAUDE-HAIKU-3", "Haiku 3"},
        {"claude-sonnet", "claude-sonnet"},
        {"claude-opus-4-1-latest", "Opus 4.1"},
        {"claude-opus-1-2-3", "claude-opus-1-2-3"},
        {" opus ", "Opus"},
        {"opusplan", "Opusplan"},
        {"gpt-5-codex", "gpt-5-codex"},
    };
    for (const auto& n : names) EXPECT_EQ(termagent::model_pretty(n.id), n.pretty) << n.id;
}

TEST(Agent, ProgramLookupAndFeeds) {
    kivo_test::Temp_Dir dir;
    mkdir((dir.path + "/sub").c_str(), 0700);
    ASSERT_TRUE(base::write_file_atomic(dir.path + "/tool", "", 0644));
    kivo_test::Env_Scope path("PATH", (":" + dir.path + "/sub:" + dir.path).c_str());
    EXPECT_EQ(termagent::program_find("tool"), dir.path + "/tool");
    EXPECT_EQ(termagent::program_find("sub"), ""); // a folder is not a program
    EXPECT_EQ(termagent::program_find(""), "");

    kivo_test::Env_Scope tmp("TMPDIR", dir.path.c_str());
    std::string exact(termagent::feed_inline_max, 'x');
    termagent::Feed inline_feed = termagent::feed_prepare(exact, "");
    EXPECT_EQ(inline_feed.place, "inline");
    EXPECT_EQ(inline_feed.typed, exact);
    termagent::Feed file_feed = termagent::feed_prepare(exact + "y", "Look:");
    ASSERT_NE(file_feed.place, "inline");
    EXPECT_TRUE(file_feed.place.starts_with(dir.path + "/kivoterm-feed-"));
    EXPECT_EQ(file_feed.typed, "Look:\n\nRead the file " + file_feed.place + ".");
    EXPECT_EQ(base::read_file(file_feed.place, 1 << 20).value_or(""), exact + "y");
    struct stat st {};
    ASSERT_EQ(stat(file_feed.place.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    kivo_test::Env_Scope none("TMPDIR", (dir.path + "/missing").c_str());
    EXPECT_EQ(termagent::feed_prepare(exact + "y", "").error, "could not write the temporary file");
}
