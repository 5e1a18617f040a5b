// The bus's wire and broker without a socket folder: the socket's path from the environment,
// JSON strings of frames, event-name patterns, the seconds of the options, the member reader of
// client frames, and a broker fed good, damaged and oversized frames by one peer while another
// keeps being served.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/zerk/core/bus.h"
#include "tools/zerk/core/bus_broker.h"
#include "tools/zerk/core/test/support.h"

namespace zerk_core {
namespace {

// Frames as a peer writes them: length, then body.
std::string frames(std::initializer_list<std::string_view> bodies) {
    std::string out;
    for (std::string_view b : bodies) {
        uint32_t n = static_cast<uint32_t>(b.size());
        // The length goes low byte first, whatever the machine's own order, and counts the body
        // alone: a body of 5 bytes starts with 05 00 00 00, and an empty body is just four zero
        // bytes.
        for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
        out.append(b);
    }
    return out;
}

TEST(BusWire, SocketPathFromTheEnvironment) {
    char tmpl[] = "/tmp/zerk-bus-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string uid = std::to_string(getuid());
    struct Case {
        std::string xdg;
        const char* tmpdir; // nullptr: unset
        const char* name;   // nullptr: unset
        std::string path;
    };
    std::string slash = dir + "/";
    std::string long_tmp = "/tmp/" + std::string(56, 'x');
    // XDG_RUNTIME_DIR is used when it names an existing folder, then TMPDIR, then /tmp. An empty
    // XDG_RUNTIME_DIR or ZERK_BUS_NAME counts as unset, and a slash at the end isn't doubled.
    // Under the temporary folders the user's number is part of the name, so two users get
    // different folders. The 61-character TMPDIR, which the test doesn't create, gives way to
    // /tmp.
    const Case cases[] = {
        {slash, nullptr, nullptr, dir + "/zerk/bus.sock"},
        {slash, nullptr, "", dir + "/zerk/bus.sock"},
        {dir, nullptr, "ci", dir + "/zerk/ci.sock"},
        {"/no/such/folder", nullptr, nullptr, "/tmp/zerk-" + uid + "/bus.sock"},
        {"", slash.c_str(), nullptr, dir + "/zerk-" + uid + "/bus.sock"},
        {"", long_tmp.c_str(), nullptr, "/tmp/zerk-" + uid + "/bus.sock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The environment belongs to the whole process, so each case sets or removes all three
        // variables; a value left from the case before could choose the path.
        setenv("XDG_RUNTIME_DIR", c.xdg.c_str(), 1);
        if (c.tmpdir) setenv("TMPDIR", c.tmpdir, 1);
        else unsetenv("TMPDIR");
        if (c.name) setenv("ZERK_BUS_NAME", c.name, 1);
        else unsetenv("ZERK_BUS_NAME");
        EXPECT_EQ(bus_path(), c.path);
    }
    // The folder is made private to us on the way.
    chmod((dir + "/zerk").c_str(), 0755);
    // The last case left XDG_RUNTIME_DIR empty, so it must point at the folder again for bus_path
    // to reach the zerk folder just opened to 0755.
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    unsetenv("ZERK_BUS_NAME");
    bus_path();
    struct stat st;
    ASSERT_EQ(stat((dir + "/zerk").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("TMPDIR");
    std::filesystem::remove_all(dir);
}

TEST(BusWire, StringsPatternsAndSeconds) {
    EXPECT_EQ(json_str("a\t\"\x01\xc3\xa9"), "\"a\\t\\\"\\u0001\xc3\xa9\"");
    EXPECT_EQ(json_str(""), "\"\"");
    EXPECT_EQ(json_str("\x08\x0c\x1b/\\\n\r\x7f"), "\"\\u0008\\u000c\\u001b/\\\\\\n\\r\x7f\"");
    struct Fit {
        const char* pattern;
        const char* name;
        bool fits;
    };
    // A * stands for any run of characters, also an empty one, so zerk.* fits "zerk." but not
    // "zerk", which lacks the dot. ? and [ ] are plain characters, case counts, and the whole name
    // must fit. In xaxbxab the pattern *a*b must not settle for the first b, since more text
    // follows it; the last b is the one that ends the name.
    const Fit fits[] = {
        {"zerk.*", "zerk.done", true},
        {"zerk.*", "zerk.", true},
        {"zerk.*", "zerk", false},
        {"*.done", "a.b.done", true},
        {"a*b*c", "abc", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "acb", false},
        {"", "", true},
        {"", "x", false},
        {"*", "", true},
        {"*", "anything", true},
        {"a?c", "abc", false},
        {"a?c", "a?c", true},
        {"[ab]", "a", false},
        {"**x", "yyx", true},
        {"a*", "A", false},
        {"*a*b", "xaxbxab", true},
        {"b*", "ab", false},
    };
    for (const Fit& f : fits)
        EXPECT_EQ(name_fits(f.pattern, f.name), f.fits) << f.pattern << " " << f.name;
    struct Secs {
        const char* text;
        bool ok;
        double value;
    };
    // Digits with at most one dot and at least one digit are accepted: .5 and 10. pass, a lone dot
    // doesn't. Signs, exponents and blanks are refused.
    const Secs secs[] = {{".5", true, 0.5},   {"10.", true, 10},    {"0", true, 0},
                         {"2", true, 2},      {"1.25", true, 1.25}, {".", false, 0},
                         {"1.2.3", false, 0}, {"-1", false, 0},     {"1e3", false, 0},
                         {"abc", false, 0},   {"", false, 0},       {" 1", false, 0}};
    for (const Secs& s : secs) {
        double v = -1;
        EXPECT_EQ(parse_secs(s.text, &v), s.ok) << s.text;
        if (s.ok) { EXPECT_DOUBLE_EQ(v, s.value) << s.text; }
    }
}

TEST(BusWire, MembersOfClientFrames) {
    std::vector<Frame_Member> ms;
    ASSERT_TRUE(read_frame_object(
        " {\"op\" : \"pub\", \"name\":\"a\\u00e9\", \"data\" : { \"x\" : 1.50 , \"y\":[1, \"}\"] } } ",
        &ms));
    ASSERT_EQ(ms.size(), 3u);
    EXPECT_EQ(ms[0].key, "op");
    EXPECT_EQ(ms[0].text, "pub");
    EXPECT_EQ(ms[1].text, "a\xc3\xa9");
    EXPECT_TRUE(ms[2].raw_data);
    EXPECT_EQ(ms[2].raw, "{ \"x\" : 1.50 , \"y\":[1, \"}\"] }"); // as the publisher wrote it
    ASSERT_TRUE(read_frame_object("{\"id\":7,\"since\":-3.9,\"d\\u0061ta\":1}", &ms));
    EXPECT_TRUE(ms[0].is_number);
    EXPECT_EQ(ms[0].number, 7);
    EXPECT_FALSE(ms[2].raw_data); // only a key written exactly as data is the data
    for (const char* bad : {"", "[]", "{", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{} x", "nul",
                            "{\"a\":[1,]}", "{\"a\":\"\\x\"}", "{\"a\":01}"})
        EXPECT_FALSE(read_frame_object(bad, &ms)) << bad;
    // The brackets match, so the depth of 600 is the one reason to refuse this.
    std::string deep = "{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}";
    EXPECT_FALSE(read_frame_object(deep, &ms));
}

// Values are checked before the bus is, so a wrong type or name is told even with the bus off. The
// size limit is on the JSON text: 524286 letters and two quotes make 524288 and pass, one letter
// more makes 524289. The reserved prefix is zerk. in small letters with its dot, so zerk and
// Zerk.done go through. With the bus off emit, job_summary and job_issue give nil, where
// subscribe, lock and jobs fail.
TEST(BusBuiltins, ChecksBeforeTheBusAndWithTheBusOff) {
    // These machines never joined a bus: what needs the broker says the bus is off.
    testing::expect_script_cases({
        {"emit(\"zerk.done\")", "",
         "emit: a name of the script's own, not \"zerk.done\" (names starting zerk. are Zerk's own)"},
        {"emit(\"\")", "",
         "emit: a name of the script's own, not \"\" (names starting zerk. are Zerk's own)"},
        {"print(emit(\"zerk\"), emit(\"Zerk.done\", {a: 1}), emit(\"x\", \"a\".repeat(524286)))",
         "nil nil nil\n", ""},
        {"emit(\"x\", \"a\".repeat(524287))", "", "emit: the data is 524289 bytes, at most 524288"},
        {"emit(\"x\", x => x)", "", "to_json: a function has no JSON form"},
        {"emit(1)", "", "emit needs a text here, not an int"},
        {"subscribe(\"x\")", "", "subscribe: the bus is off here (ZERK_BUS=off)"},
        {"wait_event(\"x\", 1)", "", "wait_event: the bus is off here (ZERK_BUS=off)"},
        {"wait_event(\"x\", nil)", "", "wait_event needs a number here, not nil"},
        {"next_event({sub: 1.0})", "", "next_event takes what subscribe gave"},
        {"unsubscribe(5)", "", "unsubscribe takes what subscribe gave"},
        {"jobs()", "", "jobs: the bus is off here (ZERK_BUS=off)"},
        {"print(job_id() == \"\", job_summary(\"x\"), job_issue(\"y\"))", "true nil nil\n", ""},
        {"job_summary(1)", "", "job_summary needs a text here, not an int"},
        {"lock(1)", "", "lock needs a text here, not an int"},
        {"lock(\"x\", \"1\")", "", "lock needs a number here, not a text"},
        {"lock(\"x\")", "", "lock: the bus is off here (ZERK_BUS=off)"},
        {"unlock(\"x\")", "", "unlock: the bus is off here (ZERK_BUS=off)"},
        {"on \"x\" as e { print(e) }", "", "on: the bus is off here (ZERK_BUS=off)"},
        {"let e = wait for \"x\" within 1", "", "wait for: the bus is off here (ZERK_BUS=off)"},
        {"let e = wait for 5", "", "wait for needs a text here, not an int"},
        {"let e = wait for \"x\" within \"2\"", "", "wait for needs a number here, not a text"},
    });
}

TEST(Broker, OnePeersBadFramesHurtNoOtherPeer) {
    // Strings with zero bytes are built with an explicit length, as a plain literal would end at
    // the first zero. Lengths are low byte first, so 01 00 10 00 is 0x100001, one more than 1 MiB.
    // In the last case the length promises 9 bytes and 5 follow.
    const std::string cases[] = {
        "",
        frames({"{\"op\":\"hello\",\"job\":\"j1\",\"data\":{\"script\":\"x\"}}",
                "{\"op\":\"pub\",\"name\":\"build.step\",\"data\":[1,2]}",
                "{\"op\":\"lock\",\"name\":\"l\"}", "{\"op\":\"jobs\"}",
                "{\"op\":\"sub\",\"id\":3,\"pattern\":\"*\",\"since\":0}"}),
        frames({"not json", "{\"op\":7}", "{\"op\":\"nope\"}", "", "{\"op\":\"pub\",\"data\":"}),
        frames({"{\"op\":\"hello\",\"job\":\"j2\"}"}) + std::string("\x01\x00\x10\x00", 4) + "x",
        std::string("\x00\x00\x10\x00", 4) + std::string(1 << 20, '{'), // exactly 1 MiB: read
        std::string("\x01\x00\x10\x00", 4),                             // 1 MiB + 1: refused
        std::string("\x05\x00\x00", 3),                                 // cut in its length
        frames({"{\"op\":\"hello\",\"job\":\"j3\"}"}) + std::string("\x09\x00\x00\x00{\"op\"", 9),
    };
    // The message is cut to 40 characters because one case is over 1 MiB long.
    for (const std::string& c : cases) EXPECT_TRUE(broker_feed_for_test(c)) << c.substr(0, 40);
}

} // namespace
} // namespace zerk_core
