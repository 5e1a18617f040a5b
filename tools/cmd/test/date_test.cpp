// date: the reader's table against a fixed reference time in four zones (UTC, Europe/Paris,
// Asia/Kolkata, America/St_Johns), command rows against coreutils 9.1 date under those zones
// (rows marked ours_only are where 9.1 differs), the default output read back, -f with bad
// lines, -r, and setting the clock only through its replaceable call (and refused as nobody).
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/cmd/kt/cmd_date.h"
#include "tools/cmd/kt/lib/datespec.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/ls/ls_text.h"
#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::Diff_Row;

// 2026-01-15 10:30:00.123456789 UTC, a Thursday.
constexpr int64_t Ref = 1768473000;
constexpr int64_t Ref_Ns = 123456789;

kt::Time_Zone zone(kt::Tool_Ctx& cx, const char* tz) {
    setenv("TZ", tz, 1);
    kt::Time_Zone z;
    z.load(cx);
    unsetenv("TZ");
    return z;
}

struct Parse_Row {
    const char* tz;
    const char* text;
    int64_t seconds; // expected, when ok
    int64_t ns;
    bool ok = true;
};

TEST(Datespec, Table) {
    kt::Tool_Ctx cx;
    static const Parse_Row rows[] = {
        // Blank texts are midnight today; "now" and "today" the reference itself.
        {"UTC", "", 1768435200, 0},
        {"UTC", "  (a comment) ", 1768435200, 0},
        {"UTC", "(open comment", 1768435200, 0},
        {"UTC", "now", Ref, Ref_Ns},
        {"Europe/Paris", "today", Ref, Ref_Ns},
        {"Europe/Paris", "", 1768431600, 0},
        // Dates, times and zones.
        {"UTC", "2026-01-15", 1768435200, 0},
        {"Europe/Paris", "2026-01-15", 1768431600, 0},
        {"UTC", "2026-01-15 10:30:00.5 +0100", 1768469400, 500000000},
        {"Asia/Kolkata", "2026-01-15T10:30:00Z", 1768473000, 0},
        {"UTC", "20260115", 1768435200, 0},
        {"UTC", "1530", 1768491000, 0},
        {"UTC", "5", 1768453200, 0},
        {"UTC", "123456", 0, 0, false},
        {"UTC", "Dec 15 10:30 2026", 1797330600, 0},
        {"UTC", "Tue Dec 15 10:30:00 UTC 2026", 1797330600, 0},
        {"America/St_Johns", "Tue Dec 15 10:30:00 UTC 2026", 1797330600, 0},
        {"UTC", "Dec 15", 1797292800, 0},
        {"UTC", "December", 0, 0, false},
        {"UTC", "15 December 2026", 1797292800, 0},
        {"UTC", "15 Dec, 2026", 1797292800, 0},
        {"UTC", "Dec. 15, 2026", 1797292800, 0},
        {"UTC", "Dec 15, 10:30", 1797330600, 0},
        {"UTC", "15-dec-2026", 1797292800, 0},
        {"UTC", "12/15/2026", 1797292800, 0},
        {"UTC", "12/15/26", 1797292800, 0},
        {"UTC", "12 pm", 1768478400, 0},
        {"UTC", "12 am", 1768435200, 0},
        {"UTC", "13 pm", 0, 0, false},
        {"UTC", "12:30 a.m.", 1768437000, 0},
        {"UTC", "1:05:09 P.M", 1768482309, 0},
        {"UTC", "10:00 +2 hours", 1768467600, 0},
        {"UTC", "+2 hours 10:00", 1768478400, 0},
        {"UTC", "10:00 +05:30", 1768435200 + 16200, 0},
        {"UTC", "10:00 -0330", 1768435200 + 48600, 0},
        // A signed number after any time of day is its zone, "5pm" and "1000" too, taken as
        // written, with no range check; "mins" alone is then one minute.
        {"UTC", "5pm -15 mins", 1768464060, 0},
        {"UTC", "5pm +0100", 1768492800, 0},
        {"UTC", "1000 -05", 1768489200, 0},
        {"UTC", "10 -05", 1768489200, 0},
        {"UTC", "2038-09-06 09:46:38 -37 day", 2167598798, 0},
        {"UTC", "10:00 +25", 1768467600, 0},
        {"UTC", "10:00 -2460", 1768474800, 0},
        {"UTC", "10:00 -05:60", 1768492800, 0},
        {"UTC", "10:00 EST", 1768489200, 0},
        {"UTC", "10:00 sst", 1768428000, 0},
        {"UTC", "j", 0, 0, false},
        {"UTC", "t", Ref, Ref_Ns},
        {"UTC", "2026-01-15 10:00 a", 1768467600, 0},
        {"UTC", "2026-01-15 10:00 n", 1768474800, 0},
        // Relative items.
        {"UTC", "3 days ago", Ref - 3 * 86400, Ref_Ns},
        {"UTC", "ago", 0, 0, false},
        {"UTC", "tomorrow ago", Ref - 86400, Ref_Ns},
        {"UTC", "1 week 2 days ago", Ref + 5 * 86400, Ref_Ns},
        {"UTC", "last month", 1765794600, Ref_Ns},
        {"UTC", "this year", Ref, Ref_Ns},
        {"UTC", "2 fortnights", Ref + 28 * 86400, Ref_Ns},
        {"UTC", "-3 weeks", Ref - 21 * 86400, Ref_Ns},
        {"UTC", "2024-02-29 +1 year", 1740787200, 0},
        {"UTC", "Jan 31 2026 +1 month", 1772496000, 0},
        {"UTC", "Jan 31 2024 +1 month", 1709337600, 0},
        {"Europe/Paris", "+24 hours 2026-03-28 12:00", 1774782000, 0},
        {"Europe/Paris", "+1 day 2026-03-28 12:00", 1774778400, 0},
        // Weekdays (the reference is a Thursday).
        {"UTC", "thursday", 1768435200, 0},
        {"UTC", "friday", 1768521600, 0},
        {"UTC", "next thursday", 1768435200 + 7 * 86400, 0},
        {"UTC", "next friday", 1768521600, 0},
        {"UTC", "last thursday", 1768435200 - 7 * 86400, 0},
        {"UTC", "last friday", 1768521600 - 7 * 86400, 0},
        {"UTC", "2 friday", 1768521600 + 7 * 86400, 0},
        {"UTC", "third wed", 1768435200 + 20 * 86400, 0},
        {"UTC", "tues, 10:00", 1768903200, 0},
        {"UTC", "monday tuesday", 0, 0, false},
        // Leap days and two-digit years.
        {"UTC", "2025-02-29", 0, 0, false},
        {"UTC", "1900-02-29", 0, 0, false},
        {"UTC", "2000-02-29", 951782400, 0},
        {"UTC", "99-01-01", 915148800, 0},
        {"UTC", "68-01-01", 3092601600, 0},
        {"UTC", "100-01-01", -59011459200, 0},
        {"UTC", "0005-01-01", -62009366400, 0},
        // Epoch seconds.
        {"Europe/Paris", "@0", 0, 0},
        {"UTC", "@-0.25", -1, 750000000},
        {"UTC", "@-1.5", -2, 500000000},
        {"UTC", "@1700000000.5", 1700000000, 500000000},
        {"UTC", "@5 UTC", 0, 0, false},
        // Daylight-saving gaps: no such local time, unless the zone is given.
        {"Europe/Paris", "2026-03-29 02:30", 0, 0, false},
        {"Europe/Paris", "2026-03-29 02:30 UTC", 1774751400, 0},
        {"America/St_Johns", "2026-03-08 02:30", 0, 0, false},
        {"Asia/Kolkata", "2026-03-08 02:30", 1772917200, 0},
        // A time that happens twice takes the offset the reader's conversion finds first
        // (coreutils takes the later one here).
        {"America/St_Johns", "2026-11-01 01:30", 1793505600, 0},
        // Bad input and overflow.
        {"UTC", "2026-13-01", 0, 0, false},
        {"UTC", "24:00", 0, 0, false},
        {"UTC", "10:00:60", 0, 0, false},
        {"UTC", "10:00 10:00", 0, 0, false},
        {"UTC", "+5", 0, 0, false},
        {"UTC", "1 2", 0, 0, false},
        {"UTC", "é", 0, 0, false},
        {"UTC", "10:00 +", 0, 0, false},
        {"UTC", "10:00 + 1", 1768467600, 0},
        {"UTC", "99999999999999999999", 0, 0, false},
        {"UTC", "@99999999999999999", 0, 0, false},
        {"UTC", "100000000000000000 years", 0, 0, false},
        {"UTC", "-100000000000000000 years", 0, 0, false},
        {"UTC", "100000000000000000 fortnights", 0, 0, false},
        {"UTC", "100000000000000000 hours", 0, 0, false},
        {"UTC", "100000000000000000 months 100000000000000000 months", 0, 0, false},
        {"UTC", "100000000000000000 friday", 0, 0, false},
    };
    for (const Parse_Row& r : rows) {
        SCOPED_TRACE(std::string(r.tz) + ": '" + r.text + "'");
        kt::Time_Zone z = zone(cx, r.tz);
        kt::Date_Point p = kt::datespec_parse(r.text, Ref, Ref_Ns, z);
        EXPECT_EQ(p.ok, r.ok);
        if (!r.ok) continue;
        EXPECT_EQ(p.seconds, r.seconds);
        EXPECT_EQ(p.nanoseconds, r.ns);
    }
}

// Every prefix of a text must read without fault, whole or cut anywhere.
TEST(Datespec, CutTexts) {
    kt::Tool_Ctx cx;
    kt::Time_Zone z = zone(cx, "Europe/Paris");
    const std::string texts[] = {"Tue Dec 15 10:30:00.25 UTC 2026 (x) +1 month ago",
                                 "2026-01-15T10:30:00,5+05:30", "@-12.5", "next fri 3 p.m."};
    for (const std::string& t : texts)
        for (size_t n = 0; n <= t.size(); n++) (void)kt::datespec_parse(t.substr(0, n), 0, 0, z);
}

const std::string D = "2026-01-05 07:08:09.012345678";
const std::string Try = "Try 'date --help' for more information.\n";

std::vector<Diff_Row> date_rows() {
    std::vector<Diff_Row> r = {
        // Formats and flags.
        {{"-d", D, "+%Y-%m-%d %H:%M:%S.%N"}, "", "2026-01-05 07:08:09.012345678\n", "", 0},
        {{"-d", D, "+%-d/%-m %_H %e %3N %j %u %w"}, "", "5/1  7  5 012 005 1 1\n", "", 0},
        {{"-d", D, "+%^a %#A %#p %P %p %10B %010B"},
         "",
         "MON MONDAY am am AM    January 000January\n",
         "",
         0},
        {{"-d", D, "+%c|%D|%x|%F|%r|%R|%T|%X|%^c"},
         "",
         "Mon Jan  5 07:08:09 2026|01/05/26|01/05/26|2026-01-05|07:08:09 AM|07:08|07:08:09|"
         "07:08:09|MON JAN  5 07:08:09 2026\n",
         "",
         0},
        {{"-d", D, "+%g %G %V %U %W %C %y %q %k %l %I %#Z %^Z %s %015s"},
         "",
         "26 2026 02 01 01 20 26 1  7  7 07 utc UTC 1767596889 000001767596889\n",
         "",
         0},
        {{"-d", D, "+%z %:z %::z %:::z"}, "", "+0000 +00:00 +00:00:00 +00\n", "", 0},
        {{"-d", D, "+%Q %:a %"}, "", "%Q %:a %\n", "", 0},
        // Ours: a width of any length pads, as far as memory goes; an unknown directive is
        // copied whatever its width.
        {{"-d", D, "+%99999999999999Y"}, "", "", "date: memory exhausted\n", 1, true},
        {{"-d", D, "+%99999999999999Q"}, "", "%99999999999999Q\n", "", 0, true},
        {{"-d", D, "+"}, "", "\n", "", 0},
        // Ours: the Parts' rules for these directives.
        {{"-d", D, "+%12N|%-10B|%5Q|%15s|%26c"},
         "",
         "012345678|   January|%5Q|     1767596889|  Mon Jan  5 07:08:09 2026\n",
         "",
         0,
         true},
        // -I, -R and --rfc-3339 at every precision.
        // A year is written as it is, with no padding of its own (GNU date pads it to four
        // digits); a width pads it.
        {{"-d", "0001-01-01", "+%Y|%F|%G|%-Y|%_Y|%y|%4Y|%_4Y"},
         "",
         "1|1-01-01|1|1|1|01|0001|   1\n",
         "",
         0,
         true},
        {{"-u", "-d", "0099-01-01", "+%Y %G %F"}, "", "99 99 99-01-01\n", "", 0, true},
        {{"-d", "0100-01-01", "+%Y"}, "", "100\n", "", 0, true},
        {{"-d", "1000-01-01", "+%Y %G"}, "", "1000 1000\n", "", 0},
        // Ours: a signed number after a time of day is its zone (GNU date takes the one after
        // "5pm" as a count, and refuses offsets past a day).
        {{"-d", "5pm -15 mins", "+%T"}, "", "08:01:00\n", "", 0, true},
        {{"-d", "2038-09-06 09:46:38 -37 day"}, "", "Wed Sep  8 22:46:38 UTC 2038\n", "", 0, true},
        {{"-d", D, "-I"}, "", "2026-01-05\n", "", 0},
        {{"-d", D, "-Ih"}, "", "2026-01-05T07+00:00\n", "", 0},
        {{"-d", D, "-Iminutes"}, "", "2026-01-05T07:08+00:00\n", "", 0},
        {{"-d", D, "-Is"}, "", "2026-01-05T07:08:09+00:00\n", "", 0},
        {{"-d", D, "--iso-8601=ns"}, "", "2026-01-05T07:08:09,012345678+00:00\n", "", 0},
        {{"-d", D, "-R"}, "", "Mon, 05 Jan 2026 07:08:09 +0000\n", "", 0},
        {{"-d", D, "--rfc-3339=date"}, "", "2026-01-05\n", "", 0},
        {{"-d", D, "--rfc-3339=s"}, "", "2026-01-05 07:08:09+00:00\n", "", 0},
        {{"-d", D, "--rfc-3339=ns"}, "", "2026-01-05 07:08:09.012345678+00:00\n", "", 0},
        {{"-Ix"},
         "",
         "",
         "date: invalid argument 'x' for '--iso-8601'\nValid arguments are:\n  - 'hours'\n  - "
         "'minutes'\n  - 'date'\n  - 'seconds'\n  - 'ns'\n" +
             Try,
         1},
        {{"--rfc-3339=x"},
         "",
         "",
         "date: invalid argument 'x' for '--rfc-3339'\nValid arguments are:\n  - 'date'\n  - "
         "'seconds'\n  - 'ns'\n" +
             Try,
         1},
        // Zones of the reader under -u.
        {{"-u", "-d", "2026-01-05 10:00", "+%T"}, "", "10:00:00\n", "", 0},
        {{"-u", "-d", "2026-01-05 10:00 EST", "+%T %Z"}, "", "15:00:00 UTC\n", "", 0},
        {{"-u", "-d", "@0"}, "", "Thu Jan  1 00:00:00 UTC 1970\n", "", 0},
        // A numeric zone, also after a fraction of a second, in each form that takes one.
        {{"-u", "-d", "2026-01-05 10:00 +0100"}, "", "Mon Jan  5 09:00:00 UTC 2026\n", "", 0},
        {{"-u", "-d", "25 Dec 2029 17:00:00.5 +0100", "+%s.%N"},
         "",
         "1892908800.500000000\n",
         "",
         0},
        {{"-u", "-d", "2029-12-25T17:00:00,25-05:30", "+%s.%N"},
         "",
         "1892932200.250000000\n",
         "",
         0},
        {{"-u", "-f", "-", "+%s.%N"},
         "Tue, 25 Dec 2029 17:00:00.125 +0100\n12/25/2029 17:00:00.5 -01\n",
         "1892908800.125000000\n1892916000.500000000\n",
         "",
         0},
        {{"-d", "2024-02-29 +1 year", "+%F"}, "", "2025-03-01\n", "", 0},
        {{"-d", "2025-02-29"}, "", "", "date: invalid date '2025-02-29'\n", 1},
        // Ours: the reader's rules where 9.1 reads otherwise.
        {{"-d", "2026-01-01 tomorrow ago", "+%F"}, "", "2025-12-31\n", "", 0, true},
        {{"-d", "5-01-01", "+%F"}, "", "2005-01-01\n", "", 0, true},
        // Messages and statuses.
        {{"-R", "+%s"}, "", "", "date: multiple output formats specified\n", 1},
        {{"-d", "now", "0101000026"},
         "",
         "",
         "date: the argument '0101000026' lacks a leading '+';\nwhen using an option to specify "
         "date(s), any non-option\nargument must be a format string beginning with '+'\n" +
             Try,
         1},
        {{""}, "", "", "date: invalid date ''\n", 1},
        {{"0230000026"}, "", "", "date: invalid date '0230000026'\n", 1},
        {{"011510301"}, "", "", "date: invalid date '011510301'\n", 1},
        {{"-d", "x", "-r", "/etc/passwd"},
         "",
         "",
         "date: the options to specify dates for printing are mutually exclusive\n" + Try,
         1},
        {{"-s", "now", "-d", "now"},
         "",
         "",
         "date: the options to print and set the time may not be used together\n" + Try,
         1},
        {{"+%s", "x"}, "", "", "date: extra operand 'x'\n" + Try, 1},
        {{"--resolution"}, "", "0.000000001\n", "", 0},
        {{"--resolution", "+%N"}, "", "000000001\n", "", 0},
        {{"-r", "/kt/no/such"}, "", "", "date: /kt/no/such: No such file or directory\n", 1},
        {{"-f", "-", "+%F %T"},
         "2026-01-05\nbad\n1999-12-31 23:59:59\r\n",
         "2026-01-05 00:00:00\n1999-12-31 23:59:59\n",
         "date: invalid date 'bad'\n",
         1},
        {{"-f", "-"}, "", "", "", 0},
        {{"-d", D, "--debug"},
         "",
         "Mon Jan  5 07:08:09 UTC 2026\n",
         "date: final: 1767596889.012345678 (epoch-seconds)\n",
         0,
         true},
    };
    return r;
}

// A width of eight digits fills the field like a shorter one.
TEST(Date, WideFieldsAreFilled) {
    auto r = kt_test::run_program(
        {"/bin/sh", "-c", kt_test::tool_path() + " date -u -d @0 +%10000000Y%-20000000d | wc -c"},
        "");
    EXPECT_EQ(r.out, "10000002\n");
    EXPECT_EQ(r.status, 0);
}

// The same rows in each zone: the texts that name no zone are read in the row's zone, so the
// expectations are those of UTC with TZ=UTC only; other zones run the ones that name theirs.
TEST(Date, Rows) {
    std::vector<Diff_Row> rows = date_rows();
    for (Diff_Row& r : rows) r.env = {"TZ=UTC"};
    kt_test::check_rows("date", rows);
}

TEST(Reference, DateRows) {
    std::vector<Diff_Row> rows = date_rows();
    for (Diff_Row& r : rows) r.env = {"TZ=UTC"};
    kt_test::check_rows_reference("/usr/bin/date", rows);
}

TEST(Date, ZonesAgreeWithCoreutils) {
    const char* zones[] = {"UTC", "Europe/Paris", "Asia/Kolkata", "America/St_Johns"};
    // One text per line of -f, each zone and format in one run of each program.
    const std::string texts = "2026-01-15 10:30:00.5 +0100\n2026-07-01 12:00\nDec 15 10:30 2026\n"
                              "2026-03-29 02:30\n2026-03-08 02:30\n2026-11-01 03:30\n"
                              "2026-01-31 +1 month\n+24 hours 2026-03-28 12:00\n@1700000000.5\n"
                              "2026-01-15 10:00 a\n2026-01-15 next week\n1970-01-01 00:00\n"
                              "2026-10-25 02:30 CEST\nmonday 2026-06-01 1 fortnight ago\n"
                              "25 Dec 2029 17:00:00.5 +0100\nTue, 25 Dec 2029 17:00:00,25 -0230\n";
    for (const char* tz : zones)
        for (const char* fmt : {"+%F %T.%N %z %Z %:::z", "-R", "--rfc-3339=ns", "-Is"}) {
            SCOPED_TRACE(std::string(tz) + " " + fmt);
            std::vector<std::string> env = {std::string("TZ=") + tz};
            auto ours =
                kt_test::run_program({kt_test::tool_path(), "date", "-f", "-", fmt}, texts, env);
            auto gnu = kt_test::run_program({"date", "-f", "-", fmt}, texts, env, {}, 1 << 20,
                                            "/usr/bin/date");
            EXPECT_EQ(ours.out, gnu.out);
            EXPECT_EQ(ours.err, gnu.err);
            EXPECT_EQ(ours.status, gnu.status);
        }
}

// The default output, the -R and the ISO output read back to the same second (the default one
// where the zone's abbreviation is a zone word).
TEST(Date, OutputReadsBack) {
    for (const char* tz : {"UTC", "Europe/Paris", "Asia/Kolkata", "America/St_Johns"}) {
        std::vector<std::string> env = {std::string("TZ=") + tz};
        bool named = tz[0] == 'U' || tz[0] == 'E';
        for (const char* fmt : {"+%a %b %e %H:%M:%S %Z %Y", "-R", "-Is", "--rfc-3339=s"}) {
            if (!named && fmt[0] == '+') continue;
            auto shown = kt_test::run_program(
                {kt_test::tool_path(), "date", "-d", "@1767596889", fmt}, "", env);
            shown.out.pop_back();
            auto back = kt_test::run_program({kt_test::tool_path(), "date", "-d", shown.out, "+%s"},
                                             "", env);
            EXPECT_EQ(back.out, "1767596889\n") << tz << " " << fmt << " " << shown.out;
        }
    }
}

TEST(Date, ReferenceFile) {
    char tmpl[] = "/tmp/kt-date-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string f = std::string(tmpl) + "/f";
    std::ofstream(f) << "x";
    timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 250000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    auto r = kt_test::run_program({kt_test::tool_path(), "date", "-r", f, "+%s.%N %Z"}, "",
                                  {"TZ=Asia/Kolkata"});
    EXPECT_EQ(r.out, "1700000000.250000000 IST\n");
    std::filesystem::remove_all(tmpl);
}

// Setting the clock: hosted with the clock call replaced, so that nothing sets the real one.
TEST(Hosted, DateSetsTheClockThroughItsCall) {
    static int64_t set_to = -1;
    static int fail_with = 0;
    auto saved = kt::date_set_clock;
    kt::date_set_clock = [](const timeval* tv) {
        set_to = tv->tv_sec;
        if (fail_with) {
            errno = fail_with;
            return -1;
        }
        return 0;
    };
    kt_test::Hosted_Options opt;
    opt.env_set = true;
    opt.env = {"TZ=Europe/Paris"};
    auto r = kt_test::run_hosted("date", {"-s", "2026-01-15 10:30:00.75", "+%s %N"}, opt);
    EXPECT_EQ(r.out, "1768469400 000000000\n");
    EXPECT_EQ(set_to, 1768469400);
    r = kt_test::run_hosted("date", {"-u", "0115103026.07"}, opt);
    EXPECT_EQ(r.out, "Thu Jan 15 10:30:07 UTC 2026\n");
    EXPECT_EQ(set_to, 1768473007);
    r = kt_test::run_hosted("date", {"0115103026"}, opt);
    EXPECT_EQ(r.out, "Thu Jan 15 10:30:00 CET 2026\n");
    EXPECT_EQ(set_to, 1768469400);
    fail_with = EPERM;
    r = kt_test::run_hosted("date", {"-s", "@5", "+%s"}, opt);
    EXPECT_EQ(r.err, "date: cannot set date: Operation not permitted\n");
    EXPECT_EQ(r.out, "5\n");
    EXPECT_EQ(r.status, 1);
    fail_with = 0;
    r = kt_test::run_hosted("date", {"-s", "bad"}, opt);
    EXPECT_EQ(r.err, "date: invalid date 'bad'\n");
    EXPECT_EQ(r.status, 1);
    kt::date_set_clock = saved;
}

// As nobody the real call is refused; the time that was to be set is still printed.
TEST(Date, SetRefusedAsNobody) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv";
    // The time asked for is the present, in case the call were not refused.
    std::string now = std::to_string(time(nullptr));
    auto r = kt_test::run_program({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                   "--clear-groups", kt_test::tool_path(), "date", "-s", "@" + now,
                                   "+%s"},
                                  "");
    EXPECT_EQ(r.err, "date: cannot set date: Operation not permitted\n");
    EXPECT_EQ(r.out, now + "\n");
    EXPECT_EQ(r.status, 1);
}

} // namespace
