// jq's chunked input on worker threads: every thread and chunk setting gives the bytes and the
// status of the run on one thread (a parse error in the middle of a big file, a missing file,
// pretty-printed values cut into chunks, programs that must stay on one thread, messages in
// order); output to a closed pipe ends the run; hosted runs with workers.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"

namespace {

namespace fs = std::filesystem;

constexpr int Lines = 200000;
constexpr int Bad_Line = 100000;

struct Par_Fixture {
    std::string dir;
    Par_Fixture() {
        char tmpl[] = "/tmp/kt-jq-par-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        std::ofstream big(dir + "/big.json");
        for (int i = 0; i < Lines; i++) {
            if (i == Bad_Line) big << "{\"i\": " << i << ", \"bad\": tru}\n";
            else
                big << "{\"i\":" << i << ",\"s\":\"v" << i % 97 << "\\n\",\"a\":[" << i % 7
                    << ",{\"b\":" << (i % 5 == 0 ? "\"x\"" : "1") << "}]}\n";
        }
        std::ofstream(dir + "/small.json") << "{\"i\":1000,\"s\":\"after\"}\n[1,\n2]\n";
        // Pretty-printed objects: line feeds inside brackets and strings are no boundaries.
        std::ofstream pretty(dir + "/pretty.json");
        for (int i = 0; i < 300; i++)
            pretty << "{\n  \"k\": " << i << ",\n  \"t\": \"a\\n{[\\\"\",\n  \"l\": [\n    " << i
                   << "\n  ]\n}\n";
    }
    ~Par_Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const Par_Fixture& fixture() {
    static Par_Fixture f;
    return f;
}

struct Setting {
    const char* threads;
    const char* chunk; // nullptr: the default size
};

// One thread without a chunk size given is the plain sequential run; the others start workers
// (100 threads are capped at 64), cut the input at every line (1) or in small pieces.
constexpr Setting Settings[] = {
    {"2", "1"}, {"3", "4096"}, {"4", nullptr}, {"8", "65536"}, {"100", "1000"}, {"1", "777"},
};

kt_test::Run_Output run_with(const Setting& s, const std::vector<std::string>& args,
                             const std::string& in = {}) {
    std::vector<std::string> env = {std::string("KIVOTOOL_JQ_THREADS=") + s.threads};
    if (s.chunk) env.push_back(std::string("KIVOTOOL_JQ_CHUNK=") + s.chunk);
    std::vector<std::string> argv = {"jq"};
    argv.insert(argv.end(), args.begin(), args.end());
    return kt_test::run_program(argv, in, env, fixture().dir, 1 << 24, kt_test::tool_path());
}

struct Par_Case {
    std::vector<std::string> args;
    std::string in;
};

// Each case run on one thread first (checked against what it must say), then under every
// setting for the same bytes and status.
TEST(JqParallel, SameResultsForEverySetting) {
    const Par_Case cases[] = {
        // The bad line in the middle drops the rest of its file; the missing file is reported
        // at its place; the file after it is read.
        {{"-c", "select(.i % 1000 == 0) | {i, s}", "big.json", "missing.json", "small.json"}, {}},
        // The status of a parse error; messages with line numbers from later chunks.
        {{"-c", "select(.i % 5000 == 0) | .a[1].b + 1", "big.json"}, {}},
        {{".k + 1", "pretty.json"}, {}},
        {{"-c", "[., input_line_number]", "pretty.json"}, {}},
        // Programs that need the one input sequence or end the run stay on one thread.
        {{"-c", "[., input]"}, "1\n2\n3\n4\n5\n6\n"},
        {{"if . == 3 then halt_error(\"stop\\n\") else . end"}, "1\n2\n3\n4\n"},
        // -e takes the last value's truth; debug messages keep their order.
        {{"-e", "."}, "1\nnull\n{\"a\":\n 2}\nfalse\n"},
        {{"-c", "debug | empty"}, "1\n\"two\"\n[3]\n{\"f\":4}\n5\n"},
    };
    for (const Par_Case& c : cases) {
        std::string label;
        for (const std::string& a : c.args) label += a + " ";
        SCOPED_TRACE(label);
        auto ref = run_with({"1", nullptr}, c.args, c.in);
        for (const Setting& s : Settings) {
            SCOPED_TRACE(std::string(s.threads) + " threads, chunk " + (s.chunk ? s.chunk : "-"));
            auto got = run_with(s, c.args, c.in);
            EXPECT_EQ(got.out, ref.out);
            EXPECT_EQ(got.err, ref.err);
            EXPECT_EQ(got.status, ref.status);
        }
    }
    // The one-thread runs themselves: what the first two cases must give.
    auto first = run_with({"1", nullptr}, cases[0].args);
    std::string want;
    for (int i = 0; i < Bad_Line; i += 1000)
        want += "{\"i\":" + std::to_string(i) + ",\"s\":\"v" + std::to_string(i % 97) + "\\n\"}\n";
    want += "{\"i\":1000,\"s\":\"after\"}\n";
    EXPECT_EQ(first.out, want);
    EXPECT_EQ(first.err, "jq: parse error: Invalid literal at line 100001, column 25\n"
                         "jq: error: Could not open file missing.json: No such file or directory\n"
                         "jq: error (at small.json:3): Cannot index array with string \"i\"\n");
    EXPECT_EQ(first.status, 2);
    auto second = run_with({"1", nullptr}, cases[1].args);
    EXPECT_EQ(second.status, 5);
    EXPECT_NE(second.err.find("jq: error (at big.json:95001): string (\"x\") and number (1) "
                              "cannot be added\n"),
              std::string::npos);
    EXPECT_TRUE(
        second.err.ends_with("jq: parse error: Invalid literal at line 100001, column 25\n"));
}

// Threads besides the run's own: none for an input of one chunk (262,144 bytes), else a reader
// and one worker per processor.
TEST(JqParallel, ThreadsStarted) {
    std::string dir = fixture().dir;
    std::string line;
    for (int i = 0; i < 1000; i++) line += "{\"a\":" + std::to_string(i) + ",\"b\":\"xxxx\"}\n";
    {
        std::ofstream one(dir + "/one-chunk.json"), three(dir + "/three-chunks.json");
        while (one.tellp() + std::streamoff(line.size()) < 262144) one << line;
        while (three.tellp() < 3 * 262144) three << line;
    }
    const int cpus = int(sysconf(_SC_NPROCESSORS_ONLN));
    struct Row {
        std::string cpus, file;
        int threads;
    };
    std::vector<Row> rows = {{"0", "one-chunk.json", 1}, {"0", "three-chunks.json", 1}};
    if (cpus >= 3) {
        rows.push_back({"0-2", "one-chunk.json", 1});
        rows.push_back({"0-2", "three-chunks.json", 1 + 1 + 3});
    }
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cpus + " " + r.file);
        int n = kt_test::tool_threads(r.cpus, {"jq", "-c", ".a", r.file}, dir);
        if (n < 0) GTEST_SKIP() << "needs strace and taskset";
        EXPECT_EQ(n, r.threads);
    }
}

// Output to a closed pipe ends the run, with workers busy and the input endless.
TEST(JqParallel, ClosedPipeEndsTheRun) {
    std::string cmd = "yes '{\"a\":[1,2,3]}' | KIVOTOOL_JQ_THREADS=4 timeout 120 '" +
                      kt_test::tool_path() + "' jq -c .a | head -c1; echo \" ${PIPESTATUS[1]}\"";
    auto r = kt_test::run_program({"bash", "-c", cmd}, "", {}, {}, 1 << 20, "/bin/bash");
    // timeout's 124 would mean the run did not notice.
    EXPECT_EQ(r.out.substr(0, 2), "[ ");
    EXPECT_NE(r.out, "[ 124\n");
}

// Hosted in the shell: workers run on task threads of the job and are joined before the run
// ends; a stop request while the reader thread waits ends the run with 130.
TEST(JqParallel, Hosted) {
    kt_test::Hosted_Options opt;
    for (int i = 0; i < 2000; i++) opt.in += "{\"n\":" + std::to_string(i) + "}\n";
    opt.env_set = true;
    opt.env = {"KIVOTOOL_JQ_THREADS=4", "KIVOTOOL_JQ_CHUNK=500"};
    auto r = kt_test::run_hosted("jq", {"-c", "select(.n % 500 == 0) | .n"}, opt);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.out, "0\n500\n1000\n1500\n");
    EXPECT_EQ(r.status, 0);

    kt_test::Hosted_Options wait;
    for (int i = 0; i < 50; i++) wait.in += "{\"n\":" + std::to_string(i) + "}\n";
    wait.keep_stdin_open = true;
    wait.cancel_after_ms = 300;
    wait.env_set = true;
    wait.env = {"KIVOTOOL_JQ_THREADS=4", "KIVOTOOL_JQ_CHUNK=64"};
    auto w = kt_test::run_hosted("jq", {"-c", ".n"}, wait);
    EXPECT_FALSE(w.crashed);
    EXPECT_EQ(w.status, 130);
}

} // namespace
