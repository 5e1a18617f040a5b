// ls and stat: tables for the text helpers (quoting in every style, sizes, version order against
// sort -V, time text and zones against the C library), then a differential run against GNU ls
// and stat on a tree this test makes (every kind of file, odd names, set-id bits, hard and
// dangling links, times in the past and the future) under LC_ALL=C and TZ=UTC, the cases where
// we differ on purpose, and the limits: huge widths, deep trees, link loops, hosted runs with
// the job's own zone.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/ls/ls_color.h"
#include "tools/cmd/kt/ls/ls_text.h"
#include "tools/cmd/test/capture.h"
#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"

namespace {

// ---- Text helpers ----------------------------------------------------------------------------

std::string quoted(std::string_view name, kt::Ls_Quote style, bool utf8 = false,
                   bool hide = false) {
    std::string out;
    kt::quote_name(out, name, {style, hide, utf8});
    return out;
}

TEST(LsText, QuotingStyles) {
    using Q = kt::Ls_Quote;
    struct Case {
        std::string name;
        Q style;
        std::string want;
    };
    const Case cases[] = {
        {"plain.txt", Q::Shell, "plain.txt"},
        {"plain.txt", Q::Shell_Always, "'plain.txt'"},
        {"plain.txt", Q::Shell_Escape_Always, "'plain.txt'"},
        {"plain.txt", Q::C, "\"plain.txt\""},
        {"plain.txt", Q::C_Maybe, "plain.txt"},
        {"plain.txt", Q::Escape, "plain.txt"},
        {"plain.txt", Q::Locale, "'plain.txt'"},
        {"plain.txt", Q::Clocale, "\"plain.txt\""},
        {"a b", Q::Shell, "'a b'"},
        {"a b", Q::Escape, "a\\ b"},
        {"a b", Q::C_Maybe, "a b"},
        {"it's", Q::Shell, "\"it's\""},
        {"it's", Q::Shell_Escape, "\"it's\""},
        {"it's {x}", Q::Shell, "'it'\\''s {x}'"},
        {"it's", Q::Locale, "'it\\'s'"},
        {"~x", Q::Shell, "'~x'"},
        {"x~", Q::Shell, "x~"},
        {"#x", Q::Shell, "'#x'"},
        {"x#", Q::Shell, "x#"},
        {"a{b}", Q::Shell, "a{b}"},
        {"", Q::Shell, ""},
        {"", Q::Shell_Always, "''"},
        {"a\nb", Q::Shell_Escape, "'a'$'\\n''b'"},
        {"a\nb", Q::Shell, "'a\nb'"},
        {"\n", Q::Shell_Escape, "''$'\\n'"},
        {"'\n", Q::Shell_Escape, "''\\'''$'\\n'"},
        {"a'\n", Q::Shell_Escape, "'a'\\'''$'\\n'"},
        {"\x01'a", Q::Shell_Escape, "''$'\\001'\\''a'"},
        {"a\tb", Q::C, "\"a\\tb\""},
        {"a\x1b", Q::C, "\"a\\033\""},
        {"q\"", Q::C, "\"q\\\"\""},
        {"q\"", Q::C_Maybe, "\"q\\\"\""},
        {"a\\b", Q::C_Maybe, "a\\b"},
        {"a\\b", Q::C, "\"a\\\\b\""},
        {"\xc3\xa9", Q::Shell_Escape, "''$'\\303\\251'"},
        {"\xc3\xa9", Q::C, "\"\\303\\251\""},
        {"\xff", Q::Shell_Escape_Always, "''$'\\377'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quoted(c.name, c.style), c.want) << c.name << " style " << int(c.style);
    // In a UTF-8 locale a valid character is printable; a lone 0xFF is not.
    EXPECT_EQ(quoted("\xc3\xa9", Q::Shell_Escape, true), "\xc3\xa9");
    EXPECT_EQ(quoted("a\xff", Q::Shell_Escape, true), "'a'$'\\377'");
    EXPECT_EQ(quoted("it\xe2\x80\x99s", Q::Locale, true),
              "\xe2\x80\x98it\\\xe2\x80\x99s\xe2\x80\x99");
    // Hidden controls: a tab forces quotes in the shell style, a byte 1 does not.
    EXPECT_EQ(quoted("a\tb", Q::Shell, false, true), "'a?b'");
    EXPECT_EQ(quoted("a\x01z", Q::Shell, false, true), "a?z");
    EXPECT_EQ(quoted("a\x01z", Q::Shell, false, false), "a\x01z");
}

TEST(LsText, Widths) {
    EXPECT_EQ(kt::name_width("abc", false), 3);
    EXPECT_EQ(kt::name_width("\xe6\x97\xa5\xe6\x9c\xac", true), 4); // two ideographs
    EXPECT_EQ(kt::name_width("e\xcc\x81", true), 1);                // e and a combining accent
    EXPECT_EQ(kt::name_width("\xc3\xa9", false), 0);                // two unprintable bytes
    EXPECT_FALSE(kt::char_info("\xef\xbf\xbe", 0, true).printable); // U+FFFE
    EXPECT_FALSE(kt::char_info("\xe2\x80\xa8", 0, true).printable); // U+2028
    EXPECT_TRUE(kt::char_info("\xef\xbf\xbd", 0, true).printable);  // a real U+FFFD
    EXPECT_TRUE(kt::char_info("\xee\x80\x80", 0, true).printable);  // private use
    EXPECT_FALSE(kt::char_info("\xc2\x85", 0, true).printable);     // a C1 control
}

TEST(LsText, Sizes) {
    using M = kt::Size_Mode;
    struct Case {
        uint64_t bytes;
        kt::Size_Spec spec;
        std::string want;
    };
    const Case cases[] = {
        {0, {M::Block, 1024, ""}, "0"},         {1, {M::Block, 1024, ""}, "1"},
        {1025, {M::Block, 1024, ""}, "2"},      {4096, {M::Block, 1024, "K"}, "4K"},
        {1023, {M::Human, 1, ""}, "1023"},      {1024, {M::Human, 1, ""}, "1.0K"},
        {1536, {M::Human, 1, ""}, "1.5K"},      {10240, {M::Human, 1, ""}, "10K"},
        {10137, {M::Human, 1, ""}, "9.9K"},     {10138, {M::Human, 1, ""}, "10K"},
        {1048575, {M::Human, 1, ""}, "1.0M"},   {5000000, {M::Si, 1, ""}, "5.0M"},
        {1500, {M::Si, 1, ""}, "1.5k"},         {0, {M::Human, 1, ""}, "0"},
        {UINT64_MAX, {M::Human, 1, ""}, "16E"},
    };
    for (const Case& c : cases) {
        std::string out;
        kt::format_size(out, c.bytes, c.spec);
        EXPECT_EQ(out, c.want) << c.bytes;
    }
    struct Spec_Case {
        const char* text;
        kt::Spec_Error err;
        uint64_t block;
        const char* suffix;
    };
    using E = kt::Spec_Error;
    const Spec_Case specs[] = {
        {"1K", E::Ok, 1024, ""},
        {"K", E::Ok, 1024, "K"},
        {"KiB", E::Ok, 1024, "KiB"},
        {"kB", E::Ok, 1000, "kB"},
        {"KB", E::Ok, 1000, "kB"},
        {"MB", E::Ok, 1000000, "MB"},
        {"1MiB", E::Ok, 1048576, ""},
        {"'1K", E::Ok, 1024, ""},
        {"+4k", E::Ok, 4096, ""},
        {"0x10", E::Ok, 16, ""},
        {"010", E::Ok, 8, ""},
        {"08", E::Ok, 8, ""},
        {"0", E::Invalid, 0, ""},
        {"0K", E::Invalid, 0, ""},
        {"", E::Invalid, 0, ""},
        {"-1", E::Invalid, 0, ""},
        {"x", E::Invalid, 0, ""},
        {"1X", E::Invalid_Suffix, 0, ""},
        {"1KB2", E::Invalid_Suffix, 0, ""},
        {"abcd", E::Invalid_Suffix, 0, ""},
        {"1Z", E::Too_Large, 0, ""},
        {"1Y", E::Too_Large, 0, ""},
        {"1234567890123456789012345", E::Too_Large, 0, ""},
        {"si", E::Invalid_Suffix, 0, ""},
    };
    for (const Spec_Case& c : specs) {
        kt::Size_Spec s;
        EXPECT_EQ(kt::parse_size_spec(c.text, false, &s), c.err) << c.text;
        EXPECT_EQ(s.block, c.block) << c.text;
        EXPECT_EQ(s.suffix, c.suffix) << c.text;
    }
    kt::Size_Spec s;
    EXPECT_EQ(kt::parse_size_spec("si", true, &s), E::Ok);
    EXPECT_EQ(s.mode, M::Si);
    struct Int_Case {
        const char* text;
        int64_t value;
        bool ok, too_large;
    };
    const Int_Case ints[] = {
        {" 12", 12, true, false},
        {"12 ", 0, false, false},
        {"0x1F", 31, true, false},
        {"017", 15, true, false},
        {"08", 0, false, false},
        {"-9223372036854775808", INT64_MIN, true, false},
        {"9223372036854775808", INT64_MAX, true, true},
        {"", 0, false, false},
    };
    for (const Int_Case& c : ints) {
        kt::Int_Value v = kt::parse_int(c.text);
        EXPECT_EQ(v.value, c.value) << c.text;
        EXPECT_EQ(v.ok, c.ok) << c.text;
        EXPECT_EQ(v.too_large, c.too_large) << c.text;
    }
}

// Names in version order as GNU sort -V puts them.
TEST(LsText, VersionOrderAgainstSortV) {
    std::vector<std::string> names = {
        "a10",
        "a2",
        "a1~rc1",
        "a1",
        "file10.txt",
        "file1.txt",
        "file2.txt",
        "foo.tar.gz",
        "foo-1.tar.gz",
        ".bashrc",
        "b",
        "a01",
        "a001b",
        "1.10",
        "1.9",
        "1.09",
        "v2.0.1",
        "v2.0.10",
        "v2.0.2~beta",
        "x.y.z",
        "~tilde",
        "README",
        "readme",
        "a.b~",
        "..",
        ".",
        "_x",
        "-dash",
        "z9999999999999999999999",
        "z10000000000000000000000",
        "abc123def",
        "abc12def",
    };
    std::string input;
    for (const std::string& n : names) input += n + "\n";
    auto gnu = kt_test::run_program({"sort", "-V"}, input, {}, {}, 1 << 20, "/usr/bin/sort");
    if (gnu.status != 0) GTEST_SKIP() << "GNU sort is not here";
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        int d = kt::filevercmp(a, b);
        return d != 0 ? d < 0 : a < b;
    });
    std::string ours;
    for (const std::string& n : names) ours += n + "\n";
    EXPECT_EQ(ours, gnu.out);
}

TEST(LsText, TimeText) {
    // 2024-03-05 07:08:09.123456789 UTC, a Tuesday.
    kt::Time_Fields t{2024, 3, 5, 7, 8, 9, 2, 64, 123456789, 0, "UTC", 1709622489};
    struct Case {
        const char* format;
        const char* want;
    };
    const Case cases[] = {
        {"%Y-%m-%d %H:%M", "2024-03-05 07:08"},
        {"%e|%-d|%_m|%5Y|%_5Y", " 5|5| 3|02024| 2024"},
        {"%3N|%N", "123|123456789"},
        {"%^a|%#p|%10B|%010B", "TUE|am|     March|00000March"},
        {"%b %e %H:%M|%b %e  %Y", "Mar  5 07:08|Mar  5  2024"},
        {"%F %T|%D|%R|%r", "2024-03-05 07:08:09|03/05/24|07:08|07:08:09 AM"},
        {"%j|%u|%w|%U|%W|%C|%y|%q|%s", "065|2|2|09|10|20|24|1|1709622489"},
        {"%Q|%f|%::::z|%:d|%", "%Q|%f|%::::z|%:d|%"},
        {"%-", "%-"},
        {"%z|%:z|%::z|%:::z", "+0000|+00:00|+00:00:00|+00"},
    };
    for (const Case& c : cases) {
        std::string out;
        kt::ls_strftime(out, c.format, t);
        EXPECT_EQ(out, c.want) << c.format;
    }
    t.utc_offset = 19800;
    std::string z;
    kt::ls_strftime(z, "%:::z", t);
    EXPECT_EQ(z, "+05:30");
    t.utc_offset = -3600;
    z.clear();
    kt::ls_strftime(z, "%:::z|%z", t);
    EXPECT_EQ(z, "-01|-0100");
    // ISO weeks at the turn of the year.
    kt::Time_Zone utc;
    {
        kt_test::Capture cap({"TZ=UTC"});
        kt::Tool_Ctx& cx = cap.cx;
        utc.load(cx);
    }
    for (auto [epoch, want] :
         {std::pair<int64_t, const char*>{1609632000, "2020-W53"}, // 2021-01-03
          {1735516800, "2025-W01"}}) {                             // 2024-12-30
        std::string w;
        kt::ls_strftime(w, "%G-W%V", kt::time_fields(epoch, 0, utc));
        EXPECT_EQ(w, want);
    }
    // Years under 1000 are written as they are, without padding of their own (ls, find, du and
    // date share this formatter): 0099-01-01, a Thursday, and 0999-12-31, in week 1 of 1000.
    for (auto [epoch, want] :
         {std::pair<int64_t, const char*>{-59042995200, "99 99 99-01-01 00099"},
          {-30610310400, "999 1000 999-12-31 00999"}}) {
        std::string y;
        kt::ls_strftime(y, "%Y %G %F %5Y", kt::time_fields(epoch, 0, utc));
        EXPECT_EQ(y, want);
    }
}

// The zone of the job, from zone files and rule texts, against the C library's localtime.
TEST(LsText, TimeZonesAgreeWithTheCLibrary) {
    const char* zones[] = {"UTC",
                           "Europe/Paris",
                           "America/New_York",
                           "Asia/Kolkata",
                           "Australia/Lord_Howe",
                           "EST5EDT",
                           "<+0330>-3:30",
                           "CET-1CEST,M3.5.0,M10.5.0/3",
                           "Pacific/Chatham",
                           ":Europe/London",
                           ""};
    const int64_t times[] = {-1000000000, 0,          700000000,  1711846800, 1711850400,
                             1730000000,  2000000000, 4102444800, 5000000000};
    for (const char* zone : zones) {
        if (zone[0] && zone[0] != '<' && !std::strchr(zone, ',') &&
            std::string(zone) != "EST5EDT" &&
            access(("/usr/share/zoneinfo/" + std::string(zone[0] == ':' ? zone + 1 : zone)).c_str(),
                   R_OK) != 0)
            continue;
        kt::Time_Zone tz;
        {
            kt_test::Capture cap({std::string("TZ=") + zone});
            kt::Tool_Ctx& cx = cap.cx;
            tz.load(cx);
        }
        bool rule = zone[0] == '<' || std::strchr(zone, ',') || std::string(zone) == "EST5EDT";
        for (int64_t t : times) {
            if (rule && t < 0) continue; // the C library applies rules from 1970 on
            auto r =
                kt_test::run_program({"date", "-d", "@" + std::to_string(t), "+%z %Z"}, "",
                                     {std::string("TZ=") + zone}, {}, 1 << 20, "/usr/bin/date");
            std::string abbrev;
            int64_t off = tz.offset(t, &abbrev);
            char sign = off < 0 ? '-' : '+';
            int64_t a = off < 0 ? -off : off;
            char want[64];
            std::snprintf(want, sizeof want, "%c%02lld%02lld %s\n", sign, (long long)(a / 3600),
                          (long long)(a / 60 % 60), abbrev.c_str());
            EXPECT_EQ(r.out, want) << zone << " at " << t;
        }
    }
}

// The colour of one entry: the mode bits first, then the extension patterns, exact before
// folded, the last given first; a folded match counts only for a pattern that no other one
// folds to, and folding is by character (non-ASCII letters too), not by byte.
TEST(LsColours, EntryColour) {
    kt::Ls_Colours t = kt::default_colours();
    t.fi = "fi";
    t.ext = {{".jpg", "jpg"}, {".png", "png1"}, {".png", "png2"}, {".tar", "tar"},  {".TAR", "TAR"},
             {".ÄRZ", "arz"}, {".ǅx", "dz"},    {".gz", "gz"},    {"\xff.b", "bad"}};
    kt::fold_patterns(t);
    struct Case {
        const char* name;
        uint32_t mode;
        kt::File_Kind kind;
        const char* want;
    };
    using K = kt::File_Kind;
    const Case cases[] = {
        {"a.jpg", 0644, K::Regular, "jpg"},
        {"A.JPG", 0644, K::Regular, "jpg"},
        {"a.png", 0644, K::Regular, "png2"}, // a copy of the same text is no rival
        {"a.PNG", 0644, K::Regular, "png2"},
        {"a.tar", 0644, K::Regular, "tar"}, // exact
        {"a.Tar", 0644, K::Regular, "fi"},  // two patterns fold alike: neither by case
        {"x.ärz", 0644, K::Regular, "arz"}, // folded beyond ASCII
        {"x.ÄRZ", 0644, K::Regular, "arz"},
        {"x.ǆX", 0644, K::Regular, "dz"}, // titlecase and lower case fold alike
        {"x.GZ", 0644, K::Regular, "gz"},
        {"\xff.B", 0644, K::Regular, "bad"}, // a lone byte stands for itself
        {"x.gzz", 0644, K::Regular, "fi"},
        {"s.jpg", 04755, K::Regular, "37;41"}, // su before everything
        {"e.jpg", 0755, K::Regular, "01;32"},  // ex before the patterns
        {"d", 01777, K::Directory, "30;42"},
        {"d", 0777, K::Directory, "34;42"},
        {"d", 01755, K::Directory, "37;44"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kt::entry_colour(t, c.name, c.kind, c.mode, 1, true), c.want) << c.name;
    t.su.clear();
    t.tw.clear();
    EXPECT_EQ(kt::entry_colour(t, "s", K::Regular, 04755, 1, true), "01;32");
    EXPECT_EQ(kt::entry_colour(t, "d", K::Directory, 01777, 1, true), "34;42");
}

TEST(LsText, ShellPatterns) {
    struct Case {
        const char* pattern;
        const char* name;
        bool utf8, want;
    };
    const Case cases[] = {
        {"*.c", ".hidden.c", false, true},
        {"[!a-c]x", "dx", false, true},
        {"[!a-c]x", "bx", false, false},
        {"[]a]", "]", false, true},
        {"[[:digit:]]*", "9lives", false, true},
        {"a\\*", "a*", false, true},
        {"a\\*", "ab", false, false},
        {"[abc", "[abc", false, true},
        {"?", "\xc3\xa9", true, true},
        {"?", "\xc3\xa9", false, false},
        {"*", "", false, true},
        {"a*b*c", "aXbYbZc", false, true},
        {"a*b*c", "aXbYbZ", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kt::glob_match(c.pattern, c.name, c.utf8), c.want) << c.pattern << " " << c.name;
}

// ---- Against GNU on a tree of every kind of file ----------------------------------------------

struct Tree {
    std::string top, dir;
    bool devices = false;
    Tree() {
        char tmpl[] = "/tmp/kt-ls-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        // One level down, so that ".." (shown by -a) is ours and not /tmp, which others change.
        top = tmpl;
        dir = top + "/t";
        namespace fs = std::filesystem;
        fs::create_directory(dir);
        auto put = [&](const std::string& name, const std::string& text) {
            std::ofstream(dir + "/" + name, std::ios::binary) << text;
        };
        auto at = [&](const std::string& name, time_t t) {
            timespec ts[2] = {{t, 0}, {t, 0}};
            utimensat(AT_FDCWD, (dir + "/" + name).c_str(), ts, AT_SYMLINK_NOFOLLOW);
        };
        fs::create_directories(dir + "/d/sub/deep");
        fs::create_directory(dir + "/empty");
        put("f", "hello\n");
        put("d/a", "x\n");
        put("d/sub/b", "abc");
        put("big", std::string(1536000, 'z'));
        for (const char* n :
             {"old",       "future",    "recent", "suid",    "sgid",   "exe",
              "new\nline", "tab\there", "quo'te", "dq\"te",  "sp ace", "bad\xff",
              "x.tar.gz",  "a10",       "a2",     ".hidden", "back~",  "\xc3\xa9t\xc3\xa9",
              "star*",     "semi;colon"})
            put(n, "");
        put(std::string(120, 'L'), "long");
        chmod((dir + "/suid").c_str(), 04755);
        chmod((dir + "/sgid").c_str(), 02755);
        chmod((dir + "/exe").c_str(), 0755);
        fs::create_directory(dir + "/sticky");
        chmod((dir + "/sticky").c_str(), 01777);
        fs::create_directory(dir + "/ow");
        chmod((dir + "/ow").c_str(), 0777);
        link((dir + "/f").c_str(), (dir + "/hard").c_str());
        symlink("f", (dir + "/link").c_str());
        symlink("missing", (dir + "/dangling").c_str());
        symlink("d", (dir + "/dlink").c_str());
        mkfifo((dir + "/pipe").c_str(), 0644);
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/sock", dir.c_str());
        bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        close(s);
        devices = mknod((dir + "/cdev").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0 &&
                  mknod((dir + "/bdev").c_str(), S_IFBLK | 0644, makedev(259, 70000)) == 0;
        at("old", 981173106);     // 2001-02-03
        at("future", 4070908800); // 2099-01-01
        at("recent", time(nullptr) - 7200);
        at("dangling", 981173106);
        // With relatime a read of a link moves its access time while that time is not past its
        // change time, which could fall between the two programs a test compares: the links'
        // access times are set an hour ahead.
        for (const char* l : {"link", "dangling", "dlink"}) {
            timespec ts[2] = {{time(nullptr) + 3600, 0}, {0, UTIME_OMIT}};
            utimensat(AT_FDCWD, (dir + "/" + l).c_str(), ts, AT_SYMLINK_NOFOLLOW);
        }
    }
    ~Tree() {
        std::error_code ec;
        std::filesystem::remove_all(top, ec);
    }
};

const Tree& tree() {
    static Tree t;
    return t;
}

// Runs each command line with kivotool's command and GNU's, four at a time, and compares all.
void against_gnu(const std::string& cmd, const std::vector<std::string>& lines,
                 std::vector<std::string> env = {}) {
    env.push_back("TZ=UTC");
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<std::string> all;
    for (const std::string& l : lines) {
        all.push_back("T='" + kt_test::tool_path() + " " + cmd + "'; " + l);
        all.push_back("T=" + cmd + "; " + l);
    }
    std::vector<kt_test::Run_Output> out(all.size());
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < all.size();)
            out[i] =
                kt_test::run_program({"/bin/bash", "-c", all[i]}, "", env, tree().dir, 1 << 22);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(out[2 * i].out, out[2 * i + 1].out);
        EXPECT_EQ(out[2 * i].err, out[2 * i + 1].err);
        EXPECT_EQ(out[2 * i].status, out[2 * i + 1].status);
    }
}

TEST(Ls, SameAsGnuOnATreeOfEveryKind) {
    (void)tree();
    std::vector<std::string> lines;
    const char* sets[] = {
        "",
        "-la",
        "-lAi",
        "-R",
        "-lR",
        "-lt",
        "-S",
        "-lS",
        "-X",
        "-v",
        "-ltr",
        "-1",
        "-x",
        "-m",
        "-Q",
        "-b",
        "-N",
        "-lh",
        "-ls --si",
        "-i",
        "-s",
        "-lsk",
        "-n",
        "-g",
        "-o",
        "-d",
        "-ld d dlink link",
        "-F",
        "-lF",
        "-p",
        "--file-type -l",
        "-lc",
        "-lu",
        "-c",
        "-u",
        "-U",
        "-f",
        "-fl",
        "-lf",
        "-L",
        "-lL",
        "-H -l dlink link",
        "-l dangling missing f",
        "-q",
        "--show-control-chars -C",
        "-l --full-time",
        "-A -I '*e*'",
        "--hide='*e*'",
        "-a --hide='.*'",
        "-B",
        "-lZ",
        "-l --author",
        "--sort=width",
        "--sort=extension",
        "-l --block-size=K",
        "-s --block-size=1M",
        "-ls --block-size=KB",
        "--zero | tr '\\0' '|'",
        "-l --zero | tr '\\0' '|'",
        "-lR --dired",
        "--dired",
        "-l --dired -R d d",
        "--format=commas",
        "--format=across",
        "--format=vertical",
        "--format=single-column",
        "-l --time=birth d/a",
        "--group-directories-first",
        "-l --group-directories-first",
        "-a --group-directories-first -F",
        "--indicator-style=classify",
        "-w 1 -C",
        "-w 0",
        "-w 40 -m",
        "-m -s",
        "-T 0 -C -w 50",
        "-T 3 -x -w 50",
        "-C -w 200 -i",
        "f d missing",
        "-R d empty",
        "d f",
        "-l --hyperlink=always f d empty",
        "--hyperlink=always -R d",
    };
    for (const char* s : sets) lines.push_back("$T " + std::string(s));
    for (int i = 0; i < kt::Quoting_Styles; i++) {
        const std::string_view q = kt::quoting_style_name(i);
        if (q == "c-maybe") continue; // aligned otherwise: WhereWeDifferOnPurpose
        lines.push_back("$T -l --quoting-style=" + std::string(q));
        lines.push_back("$T -C -w 72 --quoting-style=" + std::string(q));
    }
    for (const char* ts :
         {"full-iso", "long-iso", "iso", "+%s", "$'+%Y\\n%H:%M'", "posix-iso", "bad", "''"})
        lines.push_back("$T -l --time-style=" + std::string(ts));
    for (const char* env :
         {"TIME_STYLE=long-iso $T -l", "COLUMNS=50 $T -C", "COLUMNS=abc $T -C", "COLUMNS=0 $T -x",
          "TABSIZE=-1 $T -C", "QUOTING_STYLE=cl $T", "QUOTING_STYLE=sh $T", "BLOCK_SIZE=bad $T -s",
          "POSIXLY_CORRECT=1 $T -s", "LS_BLOCK_SIZE=human-readable $T -ls"})
        lines.push_back(env);
    for (const char* c : {"-l --color=always", "-F --color=always -R d"}) {
        lines.push_back("TERM=xterm $T " + std::string(c));
        lines.push_back("LS_COLORS='di=01;31:*.gz=01;35:ln=target:or=31:mi=05:ex=32:ec=\\e[m' $T " +
                        std::string(c));
        lines.push_back("LS_COLORS='di' $T " + std::string(c));
    }
    lines.push_back("TERM=vt220 $T --color=always");
    lines.push_back("TERM=dumb LS_COLORS= $T --color=always");
    for (const char* bad : {"--sort=x", "--sort=s", "--color=", "--format=x", "-w -1", "-T x",
                            "--block-size=x", "--block-size=1Z", "--block-size=1X",
                            "-l --dired --zero", "--classify=x", "--quoting-style=x", "-y"})
        lines.push_back("$T " + std::string(bad));
    against_gnu("ls", lines, {"LC_ALL=C"});
}

TEST(Stat, SameAsGnuOnATreeOfEveryKind) {
    const Tree& t = tree();
    std::vector<std::string> lines;
    // Names that need no quotes: GNU's release shows odd names unquoted in the fixed layouts.
    std::string files = "f d link dangling pipe sock suid sticky old future";
    if (t.devices) files += " cdev bdev";
    lines.push_back("$T " + files);
    lines.push_back("$T -L link f");
    lines.push_back("$T -t " + files);
    lines.push_back(
        "$T -c '%n %s %a %A %b %B %d %D %Hd %Ld %f %F %g %G %h %i %o %s %r %R %Hr %Lr %t %T %u %U %X %Y %Z' " +
        files);
    lines.push_back("$T --printf '%n\\t%5s|%-5s.|%05s|%.3s|%#a|%#D|%.3n|%5i\\n' f d");
    lines.push_back("$T --printf 'a\\qb\\x\\' f");
    lines.push_back("$T -c '%q %% %' f");
    lines.push_back("$T -c %m f d");
    lines.push_back("$T --cached=never -c %n f");
    lines.push_back("$T --cached=x f");
    lines.push_back("$T missing f");
    lines.push_back("$T -f missing");
    lines.push_back("$T -f -");
    lines.push_back("$T");
    lines.push_back("$T -c '%x|%y|%z|%W' old future");
    lines.push_back("$T -f -c '%n %l %t %T %s' .");
    against_gnu("stat", lines, {"LC_ALL=C"});
}

// The cases the design settles differently from GNU's release, each checked against our
// expectation: a file system's name is not quoted in the -f layout, %N and the terse layout quote
// names when they need it (and only then, -c %N of a link too), "mtime" is a --time word, %Hs
// writes only "?" (so does a major or minor asked of the quoted name, %HQn) and a directive cut
// off by the end writes "%"; c-maybe names are not aligned and a link's hyperlink names the link
// itself.
TEST(LsStat, WhereWeDifferOnPurpose) {
    const Tree& t = tree();
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    const std::string url =
        "file://" + std::string(host) + std::filesystem::canonical(t.dir).string();
    std::vector<kt_test::Diff_Row> ls_rows = {
        {{"--time=mtime", "-d", "f"}, "", "f\n", "", 0},
        // c-maybe quotes only the names that need it and gives the others no space to line up
        // with them (only the shell styles do).
        {{"-x", "--quoting-style=c-maybe", "-w", "60", "f", "dq\"te", "sp ace"},
         "",
         "\"dq\\\"te\"  f  sp ace\n",
         "",
         0},
        // A link's hyperlink names the link, in the folder it is listed from; the text it
        // points to is not a hyperlink.
        {{"-go", "--time-style=+", "--hyperlink=always", "link"},
         "",
         "lrwxrwxrwx 1 1  \x1b]8;;" + url + "/link\alink\x1b]8;;\a -> f\n",
         "",
         0},
        {{"--hyperlink=always", "link", "d/../link"},
         "",
         "\x1b]8;;" + url + "/link\ad/../link\x1b]8;;\a\n\x1b]8;;" + url +
             "/link\alink\x1b]8;;\a\n",
         "",
         0},
        {{"--time=c", "-d", "f"},
         "",
         "",
         "ls: ambiguous argument 'c' for '--time'\nValid arguments are:\n  - 'atime', 'access', "
         "'use'\n  - 'ctime', 'status'\n  - 'mtime', 'modification'\n  - 'birth', 'creation'\nTry "
         "'ls --help' for more information.\n",
         1},
    };
    kt_test::check_rows("ls", ls_rows, t.dir);
    std::vector<kt_test::Diff_Row> stat_rows = {
        {{"-c", "%N", "link"}, "", "link -> f\n", "", 0},
        {{"-c", "%N|%n|%Qn", "sp ace"}, "", "'sp ace'|sp ace|'sp ace'\n", "", 0},
        {{"-t", "-c", "%Qn", "new\nline"}, "", "'new'$'\\n''line'\n", "", 0},
        {{"-c", "%Hs|%Lq|%HQn|%LQn", "f"}, "", "?|?|?|?\n", "", 0},
        {{"-c", "%-5", "f"}, "", "%\n", "", 0},
    };
    kt_test::check_rows("stat", stat_rows, t.dir);
    auto fs = kt_test::run_program({kt_test::tool_path(), "stat", "-f", "/"}, "");
    EXPECT_EQ(fs.out.rfind("  File: /\n", 0), 0u) << fs.out;
}

// ---- Must-show cases and limits --------------------------------------------------------------

TEST(Ls, NamedCases) {
    std::string base = tree().dir + "/cases";
    std::filesystem::create_directories(base + "/q");
    std::ofstream(base + "/q/a b");
    std::ofstream(base + "/q/c");
    std::filesystem::create_directories(base + "/L/s");
    symlink("..", (base + "/L/s/up").c_str());
    std::vector<std::string> env = {"TZ=UTC", "ASAN_OPTIONS=detect_leaks=0"};
    auto run = [&](std::vector<std::string> args, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {kt_test::tool_path(), "ls"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> e = env;
        e.insert(e.end(), extra.begin(), extra.end());
        return kt_test::run_program(argv, "", e, base);
    };
    auto shell = run({"-C", "--quoting-style=shell-escape", "-w", "80", "q"});
    EXPECT_EQ(shell.out, "'a b'   c\n");
    auto loop = run({"-RL", "L"});
    EXPECT_EQ(loop.out, "L:\ns\n\nL/s:\nup\n");
    EXPECT_EQ(loop.err, "ls: L/s/up: not listing already-listed directory\n");
    EXPECT_EQ(loop.status, 2);
    auto colours = run({"--color=always", "q"}, {"LS_COLORS=xx=1"});
    EXPECT_EQ(colours.out, "a b\nc\n");
    EXPECT_EQ(
        colours.err,
        "ls: unrecognized prefix: 'xx'\nls: unparsable value for LS_COLORS environment variable\n");
    auto dired = run({"-l", "--dired", "q"});
    EXPECT_EQ(dired.out.substr(dired.out.rfind('\n', dired.out.size() - 2) + 1),
              "//DIRED-OPTIONS// --quoting-style=literal\n");
}

// A huge width costs bounded memory (fitting every possible column count would need terabytes);
// a tree deeper than a thread's stack would hold by recursion is listed; hosted, ls shows times
// in the job's own zone.
TEST(Ls, Limits) {
    std::string base = tree().dir + "/limits";
    std::filesystem::create_directories(base + "/many");
    for (int i = 0; i < 3000; i++) std::ofstream(base + "/many/n" + std::to_string(i));
    auto wide =
        kt_test::run_program({kt_test::tool_path(), "ls", "-C", "-w", "1099511627776", "many"}, "",
                             {"ASAN_OPTIONS=detect_leaks=0"}, base);
    auto env_wide =
        kt_test::run_program({kt_test::tool_path(), "ls", "-x", "many"}, "",
                             {"COLUMNS=999999999999", "ASAN_OPTIONS=detect_leaks=0"}, base);
    EXPECT_EQ(wide.status, 0);
    EXPECT_EQ(env_wide.status, 0);
    EXPECT_EQ(std::count(wide.out.begin(), wide.out.end(), '\n'), 1); // everything fits one line

    // 1000 nested folders, listed hosted on a thread.
    std::filesystem::create_directory(base + "/deep");
    int fd = open((base + "/deep").c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 1000 && fd >= 0; i++) {
        mkdirat(fd, "d", 0755);
        int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    if (fd >= 0) close(fd);
    kt_test::Hosted_Options opt;
    opt.folder = base;
    opt.out_cap = 16 << 20;
    auto r = kt_test::run_hosted("ls", {"-R", "deep"}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), ':'), 1001);

    // The job's zone, not the process's.
    opt.env_set = true;
    opt.env = {"TZ=Asia/Tokyo", "LC_ALL=C"};
    std::ofstream(base + "/stamp");
    timespec ts[2] = {{981173106, 0}, {981173106, 0}}; // 2001-02-03 04:05:06 UTC
    utimensat(AT_FDCWD, (base + "/stamp").c_str(), ts, 0);
    auto tokyo = kt_test::run_hosted("ls", {"-l", "--time-style=+%H:%M %Z", "stamp"}, opt);
    EXPECT_NE(tokyo.out.find(" 13:05 JST stamp\n"), std::string::npos) << tokyo.out;
}

} // namespace
