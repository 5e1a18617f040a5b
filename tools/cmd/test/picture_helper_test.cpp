// The picture helper mode as the terminal's pool drives it: request frames written into
// `kivotool --picture-helper`, its handshake and answers read back byte for byte; kinds, size
// limits (also one refused from the header alone), damaged data, pictures of every format made
// by ImageMagick and cwebp, and frames whose length breaks the rules.
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tools/cmd/test/run_program.h"
#include "tools/cmd/test/scenario.h"

namespace {

void put16(std::string& s, uint32_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

std::string request(uint16_t kind, uint32_t limit, const std::string& data) {
    std::string s;
    put32(s, uint32_t(26 + data.size()));
    put16(s, kind);
    put16(s, 0);    // source
    put32(s, 5000); // timeout
    put32(s, uint32_t(data.size()));
    put32(s, limit);
    put16(s, 0); // name
    put32(s, 0); // metadata
    put32(s, uint32_t(data.size()));
    return s + data;
}

std::string unhex(std::string_view h) {
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        s.push_back(char(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return s;
}

// The leak check at exit cannot run inside the sandbox (it needs to trace the process).
const std::vector<std::string> helper_env = {"ASAN_OPTIONS=detect_leaks=0"};

struct Answer {
    int status = -1;
    std::string data, text;
};

uint32_t le32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
           uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

// The answers after the two handshake records; false when the output does not parse.
bool answers(const std::string& out, std::vector<Answer>* got) {
    size_t at = 16;
    while (at < out.size()) {
        if (out.size() - at < 16 || out[at + 4] != 'A') return false;
        Answer a;
        a.status = int(uint8_t(out[at + 5])) | int(uint8_t(out[at + 6])) << 8;
        uint32_t n = le32(out, at + 8);
        a.data = out.substr(at + 12, n);
        uint32_t t = le32(out, at + 12 + n);
        a.text = out.substr(at + 16 + n, t);
        at += 16 + n + t;
        got->push_back(a);
    }
    return at == out.size();
}

// Whether this machine lets a process install a system-call filter: a child tries one that
// allows everything.
bool seccomp_works() {
    pid_t pid = fork();
    if (pid == 0) {
        sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
        sock_fprog prog{1, &allow};
        bool ok = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                  syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0;
        _exit(ok ? 0 : 1);
    }
    int st = 0;
    return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// The level the handshake must report here: Full takes the filter and every resource limit, and
// a sanitized build sets no address-space ceiling (its shadow memory cannot live under one).
int expected_level() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const bool all_limits = false;
#else
    const bool all_limits = true;
#endif
    if (seccomp_works()) return all_limits ? 2 : 1;
    return -1; // landlock alone gives Partial, nothing gives None: either may be right
}

// A 1x1 PNG of the pixel 10 20 30 ff, and one whose header declares 30000x30000: past what
// the decoder takes, so damaged, whatever the size limit of the request.
constexpr std::string_view one_png =
    "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d49444154789c6310"
    "5030f80f00020401608dbcbb710000000049454e44ae426082";
constexpr std::string_view huge_png =
    "89504e470d0a1a0a0000000d49484452000075300000753008060000006627f8ba0000000b49444154789c63"
    "60800100000a00017f80745e0000000049454e44ae426082";

TEST(PictureHelper, AnswersFrames) {
    std::string dir = kt_test::scratch_root() + "/picture";
    auto made = kt_test::run_program(
        {"/bin/sh", "-c",
         "mkdir -p " + dir + " && cd " + dir +
             " && convert -size 100x100 xc:red p100.png && convert -size 3x2 xc:blue p.gif &&"
             " convert -size 5x4 xc:green p.jpg && convert -size 6x7 xc:white p.bmp &&"
             " cwebp -quiet p100.png -o p.webp"},
        "");
    ASSERT_EQ(made.status, 0) << made.err;
    std::string in = request(1, 0, unhex(one_png)) + request(2, 0, "x") +
                     request(1, 39999, kt_test::read_file(dir + "/p100.png")) +
                     request(1, 40000, kt_test::read_file(dir + "/p100.png")) +
                     request(1, 0, kt_test::read_file(dir + "/p100.png")) +
                     request(1, 0, "\x17\x91\x3c\xe2 random \x01\x02 bytes") +
                     request(1, 1000000, unhex(huge_png)) +
                     request(1, 0, kt_test::read_file(dir + "/p.gif")) +
                     request(1, 0, kt_test::read_file(dir + "/p.jpg")) +
                     request(1, 0, kt_test::read_file(dir + "/p.bmp")) +
                     request(1, 0, kt_test::read_file(dir + "/p.webp"));
    auto r = kt_test::run_program({"kivotool", "--picture-helper"}, in, helper_env, {}, 1 << 20,
                                  kt_test::tool_path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_GE(r.out.size(), 16u);
    EXPECT_EQ(r.out.substr(0, 5), std::string("KLSB\x01", 5));
    int level = expected_level();
    if (level >= 0) EXPECT_EQ(int(uint8_t(r.out[5])), level);
    else EXPECT_LE(int(uint8_t(r.out[5])), 1);
    EXPECT_EQ(r.out.substr(6, 2), std::string("\0\0", 2));
    EXPECT_EQ(r.out.substr(8, 8), std::string("KLPV\x01\0\0\0", 8));
    // The first answer byte for byte.
    EXPECT_EQ(r.out.substr(16, 27), unhex("170000004100000004000000102030ff07000000") + "w=1\nh=1");
    std::vector<Answer> got;
    ASSERT_TRUE(answers(r.out, &got));
    struct Want {
        int status;
        std::string text;
    };
    std::vector<Want> want = {{0, "w=1\nh=1"},
                              {1, ""},
                              {4, ""},
                              {0, "w=100\nh=100"},
                              {0, "w=100\nh=100"},
                              {3, ""},
                              {3, ""},
                              {0, "w=3\nh=2"},
                              {0, "w=5\nh=4"},
                              {0, "w=6\nh=7"},
                              {0, "w=100\nh=100"}};
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].status, want[i].status);
        EXPECT_EQ(got[i].text, want[i].text);
    }
    EXPECT_EQ(got[0].data, unhex("102030ff"));
    EXPECT_EQ(got[3].data.size(), 40000u);
}

// Output sent to a regular file, as a redirect by hand sends it, is written whole: the answers
// are the same as through a pipe, and the helper's status is the program's.
TEST(PictureHelper, WritesIntoARegularFile) {
    std::string dir = kt_test::scratch_root() + "/picture-file";
    std::string in = request(1, 0, unhex(one_png)) + request(2, 0, "x");
    auto piped = kt_test::run_program({"kivotool", "--picture-helper"}, in, helper_env, {}, 1 << 20,
                                      kt_test::tool_path());
    ASSERT_EQ(piped.status, 0);
    const std::string tool = kt_test::tool_path();
    struct Case {
        const char* what;
        std::string line;
    };
    const Case cases[] = {
        {"output to a file", "'" + tool + "' --picture-helper < in > out; echo $?"},
        {"both to files", "'" + tool + "' --picture-helper < in > out 2> err; echo $?"},
        {"appended", ": > out; '" + tool + "' --picture-helper < in >> out; echo $?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kt_test::run_program({"/bin/sh", "-c", "rm -rf " + dir + " && mkdir -p " + dir}, "");
        { std::ofstream(dir + "/in", std::ios::binary) << in; }
        auto r = kt_test::run_program({"/bin/sh", "-c", c.line}, "", helper_env, dir);
        EXPECT_EQ(r.out, "0\n");
        EXPECT_EQ(kt_test::read_file(dir + "/out"), piped.out);
    }
}

TEST(PictureHelper, BadFramesEndItSilently) {
    std::string over_one = request(1, 0, "ab") + "z";
    over_one[0] = char(uint8_t(over_one[0]) + 1); // the frame holds one byte past its data
    std::string n19, huge;
    put32(n19, 19);
    n19 += std::string(19, '\0');
    put32(huge, 1074790689u);
    for (const std::string& in : {n19, huge, over_one, std::string("\x01\x02", 2)}) {
        auto r = kt_test::run_program({"kivotool", "--picture-helper"}, in + request(2, 0, "x"),
                                      helper_env, {}, 1 << 20, kt_test::tool_path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.size(), 16u) << "no answer";
    }
    // With another argument the program is the tool, not the helper.
    auto r = kt_test::run_program({"kivotool", "--picture-helper", "x"}, request(2, 0, "x"), {}, {},
                                  1 << 20, kt_test::tool_path());
    EXPECT_FALSE(r.out.starts_with("KLSB"));
    EXPECT_NE(r.status, 0);
}

} // namespace
