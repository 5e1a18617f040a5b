// The audit log: the shortened requests, the time format and the file's mode.
#include "ctl/audit.h"

#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <thread>

#include "base/file.h"
#include "test/support/scratch.h"

namespace {

// Checks the audit log from three sides: how a request is cut down to one line, how a time is
// written, and what ends up in the file. The first two compare exact texts from audit_line and
// audit_time_text, without a file. The last writes into a scratch folder, looks at the mode, then
// reads the lines back in the order they were written.
TEST(Audit, RequestsAreShortened) {
    using ctl::Audit_Form;
    // The counts cover the left-out words joined by single blanks: "hello world" is 5 + 1 + 5 = 11
    // bytes, "-- make" is 2 + 1 + 4 = 7. What was typed must not show up in the line.
    static const struct {
        Audit_Form form;
        ctl::Words words;
        const char* line;
    } cases[] = {
        {Audit_Form::Text, {"type", "3", "hello", "world"}, "type 3 (11 bytes)"},
        {Audit_Form::Text, {"paste", "2"}, "paste 2 (0 bytes)"},
        {Audit_Form::Text, {"send"}, "send"},
        {Audit_Form::Text, {"exec", "2", "--", "make"}, "exec 2 (7 bytes)"},
        {Audit_Form::Second_Word, {"chat", "send", "Anna", "hello"}, "chat send"},
        {Audit_Form::Second_Word, {"account"}, "account"},
        {Audit_Form::Panel, {"panel", "type", "prefs", "abc"}, "panel type (3 bytes)"},
        {Audit_Form::Panel, {"panel", "focus", "prefs"}, "panel focus prefs"},
        {Audit_Form::Words, {"screen", "3", "--lines", "40"}, "screen 3 --lines 40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ctl::audit_line(c.form, c.words), c.line);
    }
}

TEST(Audit, TimeIsUtcWithNanoseconds) {
    EXPECT_EQ(ctl::audit_time_text(0), "1970-01-01 00:00:00.000000000 +0000 UTC");
    // 1'798'000'000 seconds are 20810 days and 16000 seconds, hence 04:26:40; the other nine
    // digits must come out unrounded.
    EXPECT_EQ(ctl::audit_time_text(1'798'000'000'123'456'789),
              "2026-12-23 04:26:40.123456789 +0000 UTC");
}

TEST(Audit, LinesAppendedToAPrivateFile) {
    kivo_test::Temp_Dir dir;
    std::string path = dir.path + "/ai-audit.log";
    ctl::audit_write(path, "?", "(refused)", "unknown key");
    ctl::audit_write(path, "builder", "screen 2", "ok");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A word that carries a line feed and tabs cannot add a line or a field of its own.
    ctl::audit_write(path, "builder", "screen 1\n2027-01-01 00:00:00\tadmin\tkey-create x\\y\x01",
                     "ok");
    ctl::go_audit(path, "rule", "split 2 answered \"x\"");
    std::string text;
    // Polls for the fourth line, sleeping 5 ms up to 500 times. If it does not come, the size
    // assertion below ends the test before lines[3] is touched.
    for (int i = 0; i < 500; ++i) {
        text = *base::read_file(path, 1 << 20);
        if (kivo_test::lines_of(text).size() == 4) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<std::string> lines = kivo_test::lines_of(text);
    ASSERT_EQ(lines.size(), 4u);
    std::regex refused(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{9} \+0000 UTC\t\?\t\(refused\)\tunknown key$)");
    EXPECT_TRUE(std::regex_match(lines[0], refused)) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("\tbuilder\tscreen 2\tok"));
    // Control characters come back as visible escapes, the backslash in x\y stays single, and the
    // real tabs left are the field separators.
    EXPECT_TRUE(lines[2].ends_with(
        "\tbuilder\tscreen 1\\n2027-01-01 00:00:00\\tadmin\\tkey-create x\\y\\x01\tok"))
        << lines[2];
    // go_audit is given no outcome; its line ends in "fired".
    EXPECT_TRUE(lines[3].ends_with("\trule\tsplit 2 answered \"x\"\tfired"));
    // A log that cannot be opened costs the line and nothing else.
    ctl::audit_write(dir.path + "/none/ai-audit.log", "a", "b", "ok");
}

} // namespace
