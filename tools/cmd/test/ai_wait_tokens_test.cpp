// ai tokens on the estimate's rules and its command lines; ai wait-for while another process
// appends, truncates or never writes the line; ai outline, slice and around as commands:
// rows {args, stdin, stdout, stderr, status} in a folder of small files.
#include <unistd.h>

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "test/support/scratch.h"
#include "tools/cmd/kt/ai/ai.h"
#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::run_program;
using kt_test::tool_path;

std::string temp_dir() { return kivo_test::run_temp_dir("kt-ai2"); }

// The stream is a temporary that closes at the end of the statement, so the file is complete when
// put returns and a command started next sees all of it. An existing file is emptied first, which
// the truncation test relies on.
void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// args starts at the subcommand, since run_rows adds the tool and "ai"; input is the command's
// standard input, and out and err are compared whole.
struct Row {
    std::vector<std::string> args;
    std::string input, out, err;
    int status;
};

void run_rows(const std::string& dir, const Row* rows, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const Row& r = rows[i];
        std::vector<std::string> argv{tool_path(), "ai"};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        std::string shown;
        for (const std::string& a : r.args) shown += a + " ";
        SCOPED_TRACE(shown);
        kt_test::Run_Output o = run_program(argv, r.input, {}, dir);
        EXPECT_EQ(o.out, r.out);
        EXPECT_EQ(o.err, r.err);
        EXPECT_EQ(o.status, r.status);
    }
}

// Fifty five-letter words of random lower-case letters, as a key or a hash looks.
std::string random_letters() {
    std::string s;
    // The fixed seed gives the same text on each run, which the exact count of 51 tokens needs.
    uint32_t x = 12345;
    for (int w = 0; w < 50; w++) {
        for (int i = 0; i < 5; i++) {
            x = x * 1103515245u + 12345u;
            // The letter comes from the upper 16 bits, since the low bits of such a generator
            // repeat with short periods. For the first letter 12345 becomes 3554416254 (the
            // arithmetic wraps at 2^32); shifted right by 16 that is 54236, and 54236 % 26 is 0,
            // so 'a'.
            s += char('a' + (x >> 16) % 26);
        }
        s += w == 49 ? '\n' : ' ';
    }
    return s;
}

TEST(AiTokens, Estimates) {
    struct Case {
        std::string text;
        const char* family;
        int64_t tokens, lines, error;
    };
    // The same five digits are 2 tokens for gpt and 5 for gemini. An unterminated last line
    // counts, so "12345" has 1 line and the text with five line feeds before y has 6, while empty
    // text has 0. error is a percentage: 15 for words and code, 30 for the Cyrillic word and for
    // the lone byte \xff, which is not valid UTF-8, and 60 for the long run of one letter and the
    // random letters.
    const Case cases[] = {
        {"hello world\n", "claude", 3, 1, 15},
        {"hello world\n", "gemini", 3, 1, 15},
        {"12345", "gpt", 2, 1, 15},
        {"12345", "gemini", 5, 1, 15},
        {"parseJSONValue", "claude", 3, 1, 15},
        {"internationalization", "gpt", 4, 1, 15},
        {"", "claude", 0, 0, 15},
        {"a", "claude", 1, 1, 15},
        {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "gpt", 5, 1, 30},
        {std::string(1000, 'x'), "gpt", 200, 1, 60},
        {"a->b != c;", "gpt", 7, 1, 15},
        {"x\n\n\n\n\n                    y", "gpt", 5, 6, 15},
        {"\xff", "gpt", 1, 1, 30},
        {"_a __ b_", "gpt", 5, 1, 15},
        {random_letters(), "gpt", 51, 1, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        kt::Token_Estimate e = kt::estimate_tokens(c.text, c.family);
        EXPECT_EQ(e.tokens, c.tokens);
        EXPECT_EQ(e.lines, c.lines);
        EXPECT_EQ(e.error, c.error);
        EXPECT_EQ(e.bytes, int64_t(c.text.size()));
    }
    // Text other programs made: a licence in prose, and base64 of its compressed bytes.
    const std::string licence = "/usr/share/common-licenses/GPL-3";
    EXPECT_EQ(kt::estimate_tokens(kt_test::read_file(licence), "claude").error, 15);
    kt_test::Run_Output b64 =
        run_program({"/bin/sh", "-c", "gzip -9nc " + licence + " | base64"}, "");
    // If the licence could not be read, next to nothing would come out of the pipe; the size check
    // shows that the 60 below was measured on real base64.
    EXPECT_GT(b64.out.size(), 10000u);
    EXPECT_EQ(kt::estimate_tokens(b64.out, "claude").error, 60);
}

TEST(AiTokens, CommandLines) {
    std::string dir = temp_dir();
    put(dir + "/hw.txt", "hello world\n");
    const std::string pre = "kivotool ai tokens: ";
    // One named file gives only the total line; with two names a file that was read also gets its
    // own line, even if the other could not be read. An unreadable file makes the status 1 but
    // does not stop the totals, and the JSON form still prints a whole object with an empty list.
    // Family names are matched with case, so Claude is refused.
    const Row rows[] = {
        {{"tokens", "hw.txt"},
         "",
         "~3 tokens  12 bytes  1 line  (claude estimate, typically within 15%)\n",
         "",
         0},
        {{"tokens", "--json", "--model", "gpt", "-"},
         "12345",
         "{\"files\":[{\"file\":\"-\",\"tokens\":2,\"bytes\":5,\"lines\":1}],\"tokens\":2,"
         "\"bytes\":5,\"lines\":1,\"model\":\"gpt\",\"error\":15}\n",
         "",
         0},
        {{"tokens", "hw.txt", "missing"},
         "",
         "~3  hw.txt\n~3 tokens  12 bytes  1 line  (claude estimate, typically within 15%)\n",
         pre + "cannot read missing: No such file or directory\n",
         1},
        {{"tokens", "--model", "Claude", "hw.txt"},
         "",
         "",
         pre + "the model family Claude is not claude, gpt or gemini.\n",
         1},
        // Standard input only when asked for with "-".
        {{"tokens"},
         "hello world\n",
         "",
         pre + "a file, or - for standard input, is needed\nTry 'kivotool ai tokens --help' for "
               "more information.\n",
         1},
        {{"tokens", "--json", "missing"},
         "",
         "{\"files\":[],\"tokens\":0,\"bytes\":0,\"lines\":0,\"model\":\"claude\",\"error\":15}\n",
         pre + "cannot read missing: No such file or directory\n",
         1},
        {{"tokens", "."}, "", "", pre + ". is a folder, not a file.\n", 1},
    };
    run_rows(dir, rows, std::size(rows));
}

TEST(AiWaitFor, FindsTimesOutAndFollows) {
    std::string dir = temp_dir();
    put(dir + "/log", "one\r\nready\r\nlast");
    const std::string pre = "kivotool ai wait-for: ";
    const Row rows[] = {
        {{"wait-for", "--json", "--regex", "--file", "log", "ready$"},
         "",
         "{\"found\":true,\"line\":\"ready\\r\",\"line_number\":2,\"waited_ms\":0}\n",
         "",
         0},
        {{"wait-for", "--json", "--file", "log", "las"},
         "",
         "{\"found\":true,\"line\":\"last\",\"line_number\":3,\"waited_ms\":0}\n",
         "",
         0},
        // A timeout of "inf" is a number of seconds (the wait has no end); "nan" is none.
        {{"wait-for", "--timeout", "inf", "--file", "log", "ready"},
         "",
         "found at line 2 after 0 ms: ready\r\n",
         "",
         0},
        {{"wait-for", "--timeout", "nan", "--file", "log", "ready"},
         "",
         "",
         pre + "the timeout nan is not a number of seconds.\n",
         1},
        {{"wait-for", "--json", "--new", "--timeout", "0", "--file", "log", "ready"},
         "",
         "{\"found\":false,\"waited_ms\":0}\n",
         "",
         1},
        {{"wait-for", "--timeout", "0", "--file", "nowhere", "x"},
         "",
         "not found in nowhere after 0 ms (timeout)\n",
         "",
         1},
        {{"wait-for", "--timeout", "-1", "--file", "log", "x"},
         "",
         "",
         pre + "the timeout -1 is not a number of seconds.\n",
         1},
        {{"wait-for", "--file", "log"},
         "",
         "",
         pre + "one PATTERN is needed\nTry 'kivotool ai wait-for --help' for more information.\n",
         1},
        {{"wait-for", "x"},
         "",
         "",
         pre + "a file to follow is needed: --file F (following a terminal split comes later).\n",
         1},
        {{"wait-for", "--regex", "--file", "nowhere", "a("},
         "",
         "",
         pre + "Unmatched ( or \\(\n",
         1},
        {{"wait-for", "--timeout", "0", "--file", "nowhere", "a("},
         "",
         "not found in nowhere after 0 ms (timeout)\n",
         "",
         1},
    };
    // The times are cut to 0 for the rows: only a wait of under a millisecond gives them.
    for (const Row& r : rows) {
        // run_rows compares the output as it is, so these rows need a loop of their own that
        // replaces the time first.
        std::vector<std::string> argv{tool_path(), "ai"};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        kt_test::Run_Output o = run_program(argv, "", {}, dir);
        std::string out = o.out;
        // The JSON form has the first key, the text form the second, and the error rows neither.
        // In "after 7 ms" num stands at the 7 and end at the space behind it, so the text becomes
        // "after 0 ms".
        for (const char* key : {"\"waited_ms\":", "after "}) {
            size_t at = out.find(key);
            if (at == std::string::npos) continue;
            size_t num = at + std::string(key).size(), end = num;
            while (end < out.size() && isdigit(static_cast<unsigned char>(out[end]))) ++end;
            out.replace(num, end - num, "0");
        }
        EXPECT_EQ(out, r.out) << r.args.back();
        EXPECT_EQ(o.err, r.err) << r.args.back();
        EXPECT_EQ(o.status, r.status) << r.args.back();
    }

    // A line of over 2 MiB read in 64 KiB pieces: its first MiB is kept and the piece before its
    // line feed, the middle between them is dropped (the last whole piece before the line feed
    // too), so a word there is not seen.
    struct Long_Case {
        const char* where;
        size_t at;
        bool found;
    };
    const size_t mib = 1048576;
    // 2 MiB is exactly 32 pieces of 64 KiB, so piece 33 starts at 2 * mib and holds the last 100
    // bytes and the line feed. Offset 2 * mib + 50 is in that piece and is seen; 2 * mib - 1000 is
    // in piece 32 and is not. mib - 100 leaves room for the whole word inside the first MiB.
    const Long_Case long_cases[] = {
        {"at the start", 100, true},
        {"just inside the first MiB", mib - 100, true},
        {"just past the first MiB", mib + 100, false},
        {"in the last whole piece before the line feed", 2 * mib - 1000, false},
        {"in the piece that holds the line feed", 2 * mib + 50, true},
    };
    for (const Long_Case& c : long_cases) {
        std::string line(2 * mib + 100, 'x');
        // Six bytes replace six, so the line keeps its length and the line feed stays in the same
        // piece.
        line.replace(c.at, 6, "NEEDLE");
        put(dir + "/long", line + "\n");
        kt_test::Run_Output o = run_program(
            {tool_path(), "ai", "wait-for", "--timeout", "0", "--file", "long", "NEEDLE"}, "", {},
            dir);
        EXPECT_EQ(o.status, c.found ? 0 : 1) << c.where;
        // rfind with position 0 can match only at the very start, so this tests how the output
        // begins and leaves the time open.
        EXPECT_EQ(o.out.rfind(c.found ? "found at line 1 after " : "not found in long after ", 0),
                  0u)
            << c.where << ": " << o.out.substr(0, 60);
    }

    // Another process appends the line; later truncates the log and writes it again; a long
    // matching line is shown cut.
    std::string log = dir + "/grow";
    // The file does not exist until the thread appends to it after 0.2 seconds; the command, given
    // 10 seconds, is normally waiting by then. The thread uses log by reference, so it must be
    // joined before log is gone.
    std::thread writer([&] {
        usleep(200000);
        std::ofstream(log, std::ios::app) << "starting\nserver ready on 8080\n";
    });
    kt_test::Run_Output o = run_program(
        {tool_path(), "ai", "wait-for", "--timeout", "10", "--file", "grow", "ready"}, "", {}, dir);
    writer.join();
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("found at line 2 after "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("ms: server ready on 8080\n"), std::string::npos) << o.out;

    put(log, std::string(5000, 'x') + "\n");
    std::thread rewriter([&] {
        usleep(200000);
        put(log, "ok " + std::string(400, 'y') + "\n");
    });
    o = run_program({tool_path(), "ai", "wait-for", "--timeout", "10", "--file", "grow", "ok"}, "",
                    {}, dir);
    rewriter.join();
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("found at line 1 after "), std::string::npos) << o.out.substr(0, 80);
    // "ok " and 297 y's make 300 characters, followed by the dots. The uncut line has no dots, so
    // it would not match.
    EXPECT_NE(o.out.find(std::string(297, 'y') + "...\n"), std::string::npos);
}

TEST(AiOutlineCommands, Rows) {
    std::string dir = temp_dir();
    put(dir + "/m.c", "#include <x.h>\nint main(void) {\n  return 0;\n}\n");
    put(dir + "/empty.c", "");
    put(dir + "/f.txt", "a\nb\r\nc\nd\ne");
    const std::string slice = "kivotool ai slice: ", around = "kivotool ai around: ";
    const Row rows[] = {
        {{"outline", "m.c"}, "", "    2  func  main(void)\n", "", 0},
        {{"outline", "empty.c"}, "", "(no structure found in empty.c's 0 lines)\n", "", 0},
        {{"outline", "missing", "m.c"},
         "",
         "\nm.c (4 lines, c)\n    2  func  main(void)\n",
         "kivotool ai outline: cannot read missing: No such file or directory\n",
         1},
        {{"outline", "--json", "empty.c", "m.c"},
         "",
         "{\"files\":[{\"file\":\"empty.c\",\"lang\":\"c\",\"lines\":0,\"entries\":[]},{\"file\":"
         "\"m.c\",\"lang\":\"c\",\"lines\":4,\"entries\":[{\"line\":2,\"depth\":0,\"kind\":"
         "\"func\",\"name\":\"main\",\"sig\":\"(void)\"}]}]}\n",
         "",
         0},
        {{"outline"},
         "",
         "",
         "kivotool ai outline: a file is needed\nTry 'kivotool ai outline --help' for more "
         "information.\n",
         1},
        {{"slice", "f.txt:2-3"}, "", "    2  b\n    3  c\n", "", 0},
        {{"slice", "f.txt:4-"}, "", "    4  d\n    5  e\n", "", 0},
        {{"slice", "--json", "f.txt:5-9"},
         "",
         "{\"file\":\"f.txt\",\"from\":5,\"to\":5,\"eof\":true,\"lines\":[{\"n\":5,\"text\":\"e\"}]}\n",
         "",
         0},
        {{"slice", "--json", "f.txt:1-2"},
         "",
         "{\"file\":\"f.txt\",\"from\":1,\"to\":2,\"eof\":false,\"lines\":[{\"n\":1,\"text\":\"a\"},"
         "{\"n\":2,\"text\":\"b\"}]}\n",
         "",
         0},
        {{"slice", "empty.c:1"}, "", "", "", 0},
        {{"slice", "f.txt:6"},
         "",
         "",
         slice + "f.txt has only 5 lines; line 6 does not exist.\n",
         1},
        {{"slice", "f.txt:3-2"},
         "",
         "",
         slice + "'f.txt:3-2' is not FILE:A-B with 1 <= A <= B (for example main.odin:10-40).\n",
         1},
        {{"slice", "f.txt"},
         "",
         "",
         slice + "f.txt is not FILE:A-B with 1 <= A <= B (for example main.odin:10-40).\n",
         1},
        {{"slice"},
         "",
         "",
         slice + "one FILE:A-B is needed\nTry 'kivotool ai slice --help' for more information.\n",
         1},
        {{"around", "-C", "1", "f.txt:3"}, "", "    2  b\n    3> c\n    4  d\n", "", 0},
        {{"around", "--json", "-C1", "f.txt:1"},
         "",
         "{\"file\":\"f.txt\",\"from\":1,\"to\":2,\"eof\":false,\"line\":1,\"lines\":[{\"n\":1,"
         "\"text\":\"a\"},{\"n\":2,\"text\":\"b\"}]}\n",
         "",
         0},
        {{"around", "-C", "x", "f.txt:1"},
         "",
         "",
         around + "the number of lines x is not a whole number.\n",
         1},
        {{"around", "f.txt:0"},
         "",
         "",
         around + "'f.txt:0' is not FILE:LINE with LINE >= 1 (for example main.odin:120).\n",
         1},
    };
    run_rows(dir, rows, std::size(rows));
    // Line numbers widen past 99999 lines.
    std::string big;
    for (int i = 0; i < 100000; ++i) big += "x\n";
    put(dir + "/big.txt", big);
    kt_test::Run_Output o =
        run_program({tool_path(), "ai", "slice", "big.txt:99999-100000"}, "", {}, dir);
    // The number column is five wide in the rows above and six here, so 99999 gets one leading
    // space and the text stays aligned.
    EXPECT_EQ(o.out, " 99999  x\n100000  x\n");
}

} // namespace
