// The guide inside the program: every example it shows is run and must print what the guide says
// under it; --llm with topics, JSON and a topic it lacks; the manual page's escapes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the built zerk program as a child process and holds its output against what its own guide
// promises. The fixture gives each test a fresh folder under /tmp, runs commands there through the
// shell, and reads back the exit code and both output streams. One test cuts the examples out of
// the --llm text and runs them as scripts; the other pins the form of the topic list, the JSON,
// the error and the manual page.
const std::string k_zerk = std::string(KIVO_BIN_DIR) + "/zerk";

struct Out {
    int code;
    std::string out, err;
};

class Guide : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this must be a writable array.
        char tmpl[] = "/tmp/zerk-guide-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string slurp(const std::string& name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    Out zerk(const std::string& words) {
        // The cd comes first, so script names, out and err are relative to the test's folder; each
        // run overwrites the last one's out and err.
        std::string cmd = "cd " + dir + " && env ZERK_BUS=off " + k_zerk + " " + words +
                          " < /dev/null > out 2> err";
        int status = std::system(cmd.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp("out"), slurp("err")};
    }
    std::string dir;
};

TEST_F(Guide, EveryExamplePrintsWhatTheGuideSays) {
    Out guide = zerk("--llm");
    ASSERT_EQ(guide.code, 0);
    int examples = 0;
    for (size_t at = guide.out.find("```zerk\n"); at != std::string::npos;
         at = guide.out.find("```zerk\n", at)) {
        // The opening fence with its line end is 8 characters; searching past it finds the closing
        // fence.
        size_t end = guide.out.find("```", at + 8);
        ASSERT_NE(end, std::string::npos);
        std::istringstream block(guide.out.substr(at + 8, end - at - 8));
        std::string line, code, expected;
        while (std::getline(block, line)) {
            // "#=> 42" adds "42" and a line end to the expected output; every other line is
            // script.
            if (line.rfind("#=> ", 0) == 0) expected += line.substr(4) + "\n";
            else code += line + "\n";
        }
        SCOPED_TRACE(code);
        // The temporary stream closes at the end of this statement, so the script is on disk
        // before zerk reads it.
        std::ofstream(dir + "/example.zk") << code;
        Out r = zerk("example.zk");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, expected);
        ++examples;
        at = end + 3;
    }
    // Without a fixed count, a guide whose fences were no longer found would pass with nothing
    // run.
    EXPECT_EQ(examples, 18); // one a topic of prose
}

TEST_F(Guide, TopicsJsonAndTheManualPage) {
    const std::string topics =
        " basics values text patterns lists_and_maps functions closures files commands "
        "environment parallel bus network secrets json errors tools writing_scripts_well "
        "functions_built_in";
    Out all = zerk("--llm");
    EXPECT_EQ(all.out.rfind("Zerk 1.0.2. Generated from the program; every example here is run "
                            "as a test. Topics:" +
                                topics + "\n\n## basics\n",
                            0),
              0u);
    Out bus = zerk("--llm bus");
    EXPECT_EQ(bus.out.rfind("## bus\n", 0), 0u);
    // Starting at 1 skips the topic's own heading; a second one would mean another topic was
    // printed too.
    EXPECT_EQ(bus.out.find("## ", 1), std::string::npos);
    EXPECT_EQ(zerk("--llm json bus").out, bus.out); // the last topic word counts
    for (const char* words : {"--llm bus --json", "--llm --json bus"}) {
        SCOPED_TRACE(words);
        Out j = zerk(words);
        EXPECT_EQ(
            j.out.rfind("{\"version\":\"1.0.2\",\"topics\":[{\"topic\":\"bus\",\"text\":\"", 0),
            0u);
        EXPECT_TRUE(j.out.ends_with("\"}]}\n")) << j.out;
    }
    Out every = zerk("--llm --json");
    EXPECT_TRUE(every.out.ends_with("written x.f(a) or x |> f(a).\"}]}\n"));
    size_t count = 0;
    // Quotes inside a topic's text are escaped in JSON, so this pattern matches only real topic
    // objects.
    for (size_t at = every.out.find("{\"topic\":"); at != std::string::npos;
         at = every.out.find("{\"topic\":", at + 1))
        ++count;
    EXPECT_EQ(count, 19u);
    // Topic names are case-sensitive: "Basics" is refused though "basics" exists.
    Out wrong = zerk("--llm Basics");
    EXPECT_EQ(wrong.code, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, "zerk: no topic \"Basics\". Topics:" + topics + "\n");
    Out man = zerk("--man");
    EXPECT_EQ(man.code, 0);
    EXPECT_EQ(man.out.rfind(".TH ZERK 1 \"\" \"Zerk 1.0.2\" \"User Commands\"\n.SH NAME\n", 0), 0u);
    // The page must hold \-\- here, which roff prints as plain minus signs.
    EXPECT_NE(man.out.find(".B zerk \\-\\-llm [TOPIC] [\\-\\-json]\n.br\n"), std::string::npos);
    EXPECT_NE(man.out.find(".SH DESCRIPTION\nZerk runs scripts"), std::string::npos);
    EXPECT_NE(man.out.find(".SH SEE ALSO\nhttps://"), std::string::npos);
}

} // namespace
