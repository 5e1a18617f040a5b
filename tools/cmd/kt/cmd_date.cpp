// date: prints the current time, a time read from text (-d), one per line of a file (-f), a
// file's modification time (-r) or the timestamp resolution, in the default, ISO 8601, RFC 5322,
// RFC 3339 or a given format; sets the clock (-s, MMDDhhmm[[CC]YY][.ss]). Entry point date_main;
// rows in tools/cmd/test/date_test.cpp.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/time.h>
#include <vector>

#include "base/clock.h"
#include "base/text_rows.h"
#include "tools/cmd/kt/cmd_date.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/datespec.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/ls/ls_text.h"
#include "tools/cmd/kt/table.h"

namespace kt {

// Turns the command line into one settings record, then works out an instant and either prints it
// or hands it to the system clock. date_main parses the options, date_options checks them against
// each other and picks a format, and date_run reads the clock once and follows the first request
// that applies. Dates given as text are parsed with that one reading, and results go out through
// date_print, which fills a line buffer owned by date_run. The clock is set through the function
// pointer defined here, so a replacement has to be in place before date_main runs.
int (*date_set_clock)(const timeval* tv) = [](const timeval* tv) {
    return settimeofday(tv, nullptr);
};

namespace {

constexpr char date_help[] =
    "Usage: date [OPTION]... [+FORMAT]\n"
    "  or:  date [OPTION]... MMDDhhmm[[CC]YY][.ss]\n"
    "Display date and time in the given FORMAT.\n"
    "With -s, or with MMDDhhmm[[CC]YY][.ss], set the date and time first.\n"
    "\n"
    "Mandatory arguments to long options are mandatory for short options too.\n"
    "  -d, --date=STRING          display time described by STRING, not 'now'\n"
    "      --debug                annotate the parsed date,\n"
    "                              and warn about questionable usage to standard error\n"
    "  -f, --file=DATEFILE        like --date; once for each line of DATEFILE;\n"
    "                              if DATEFILE is -, read names from standard input\n"
    "  -I[FMT], --iso-8601[=FMT]  output date/time in ISO 8601 format.\n"
    "                               FMT='date' (default), 'hours', 'minutes', 'seconds', or "
    "'ns'\n"
    "                               for date and time to the indicated precision.\n"
    "      --resolution           output the available resolution of timestamps\n"
    "  -R, --rfc-email            output date and time in RFC 5322 format.\n"
    "      --rfc-3339=FMT         output date/time in RFC 3339 format.\n"
    "                               FMT='date', 'seconds', or 'ns'\n"
    "  -r, --reference=FILE       display the last modification time of FILE\n"
    "  -s, --set=STRING           set time described by STRING\n"
    "  -u, --utc, --universal     print or set Coordinated Universal Time (UTC)\n"
    "      --help        display this help and exit\n"
    "      --version     output version information and exit\n"
    "\n"
    "All options that specify the date to display are mutually exclusive.\n"
    "I.e.: --date, --file, --reference, --resolution.\n"
    "\n"
    "FORMAT is as for strftime: %a %A %b %B %c %C %d %D %e %F %g %G %h %H %I %j %k %l %m %M %n "
    "%N %p %P %q %r %R\n"
    "%s %S %t %T %u %U %V %w %W %x %X %y %Y %z %:z %::z %:::z %Z %%, with the flags - _ 0 ^ # "
    "and a width.\n";

// date_options matches these in one switch with Opt_Help and Opt_Version, so the values used there
// must differ from those two; a clash is a duplicate case label and does not compile.
enum Date_Id : int {
    Id_None = 0,
    Id_Date,
    Id_Debug,
    Id_File,
    Id_Iso,
    Id_Resolution,
    Id_Rfc_Email,
    Id_Rfc_3339,
    Id_Reference,
    Id_Set,
    Id_Utc,
};

// Several spellings share an id: rfc-822 and rfc-2822 act as --rfc-email, universal and uct as
// --utc. A new alias needs a row here and no new case in date_options. A 0 in the first place
// marks an option without a short letter.
constexpr Opt_Spec date_opts[] = {
    {'d', "date", Opt_Arg::Required, Id_Date},
    {0, "debug", Opt_Arg::None, Id_Debug},
    {'f', "file", Opt_Arg::Required, Id_File},
    {'I', "iso-8601", Opt_Arg::Optional, Id_Iso},
    {0, "resolution", Opt_Arg::None, Id_Resolution},
    {'R', "rfc-email", Opt_Arg::None, Id_Rfc_Email},
    {0, "rfc-822", Opt_Arg::None, Id_Rfc_Email},
    {0, "rfc-2822", Opt_Arg::None, Id_Rfc_Email},
    {0, "rfc-3339", Opt_Arg::Required, Id_Rfc_3339},
    {'r', "reference", Opt_Arg::Required, Id_Reference},
    {'s', "set", Opt_Arg::Required, Id_Set},
    {'u', "utc", Opt_Arg::None, Id_Utc},
    {0, "universal", Opt_Arg::None, Id_Utc},
    {0, "uct", Opt_Arg::None, Id_Utc},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr std::string_view Default_Format = "%a %b %e %H:%M:%S %Z %Y";

// Pairs a word an option accepts with the format it selects; pick_format goes through the rows in
// order.
struct Format_Word {
    std::string_view word;
    std::string_view format;
};
// No two words here begin with the same letter, so one letter is enough to choose: 'm' selects
// minutes. A new word sharing its start with another would make the order of the rows matter.
constexpr Format_Word iso_words_source[] = {
    {"date", "%Y-%m-%d"},
    {"hours", "%Y-%m-%dT%H%:z"},
    {"minutes", "%Y-%m-%dT%H:%M%:z"},
    {"seconds", "%Y-%m-%dT%H:%M:%S%:z"},
    {"ns", "%Y-%m-%dT%H:%M:%S,%N%:z"},
};
constexpr auto iso_words =
    base::text_rows<iso_words_source, &Format_Word::word, &Format_Word::format>();
// Differs from the ISO table in its separators: a space instead of 'T' before the time, and a
// point instead of a comma before the nanoseconds.
constexpr Format_Word rfc3339_words_source[] = {
    {"date", "%Y-%m-%d"},
    {"seconds", "%Y-%m-%d %H:%M:%S%:z"},
    {"ns", "%Y-%m-%d %H:%M:%S.%N%:z"},
};
constexpr auto rfc3339_words =
    base::text_rows<rfc3339_words_source, &Format_Word::word, &Format_Word::format>();

// Callers pass c_str() of the result straight to fail. The temporary string lives until that call
// ends, so the pointer must not be kept beyond it.
std::string date_quote(std::string_view s) { return "'" + std::string(s) + "'"; }

void date_try_help(Tool_Ctx& cx) {
    err_write(cx, "Try '" + std::string(cx.prog) + " --help' for more information.\n");
}

// The run's zones: the job's local time, and UTC.
struct Zones {
    Time_Zone local, utc;
};

// A date text read in the run's zone, or in UTC under -u; a zone the text names (a word or a
// numeric offset) wins over either.
Date_Point date_parse_text(std::string_view text, int64_t now_s, int64_t now_ns, bool utc,
                           const Zones& z) {
    return datespec_parse(text, now_s, now_ns, utc ? z.utc : z.local);
}

// MMDDhhmm[[CC]YY][.ss]
bool date_parse_mmdd(std::string_view text, int64_t now, bool utc, const Zones& z, int64_t* out) {
    int64_t seconds = 0;
    // The seconds are cut off first, so the length of what remains tells how the year was given: 8
    // digits have none, 10 have two and 12 have four.
    size_t dot = text.find('.');
    if (dot != std::string_view::npos) {
        std::string_view ss = text.substr(dot + 1);
        if (ss.size() != 2) return false;
        bool neg = ss[0] == '-';
        if (ss[0] == '+' || ss[0] == '-') ss.remove_prefix(1);
        for (char c : ss)
            if (c < '0' || c > '9') return false;
        for (char c : ss) seconds = seconds * 10 + (c - '0');
        if (neg) seconds = -seconds;
        text = text.substr(0, dot);
    }
    if (text.size() != 8 && text.size() != 10 && text.size() != 12) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    // Reads n digits starting at `at` and checks nothing itself; it relies on the length and digit
    // tests above. In 0314092630, num(4, 2) gives hour 9 and num(8, 2) gives 30.
    auto num = [&](size_t at, size_t n) {
        int64_t v = 0;
        for (size_t k = 0; k < n; k++) v = v * 10 + (text[at + k] - '0');
        return v;
    };
    int64_t month = num(0, 2), day = num(2, 2), hour = num(4, 2), minute = num(6, 2), year;
    if (text.size() == 12) {
        year = num(8, 4);
    } else if (text.size() == 10) {
        year = num(8, 2);
        // Two-digit years split at 69: 68 becomes 2068 and 69 becomes 1969.
        year += year < 69 ? 2000 : 1900;
    } else {
        // The current year is taken in the zone the text is read in, because around New Year local
        // time and UTC can be in different years.
        year = time_fields(now, 0, utc ? z.utc : z.local).year;
    }
    // The month has to be in range before the next check, which uses it as an index. A second of
    // 60 is accepted and simply added, so 23:59:60 becomes midnight of the following day.
    if (month < 1 || month > 12 || day < 1 || hour >= 24 || minute >= 60 || seconds > 60)
        return false;
    static constexpr int64_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // This needs the final year: 022900002024 passes, while 022900002023 is refused.
    if (day > (month == 2 && leap_year(year) ? 29 : lengths[month - 1])) return false;
    int64_t wall = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + seconds;
    if (utc) {
        *out = wall;
    } else {
        // The offset depends on the instant, which is not known yet. Taking the wall time as if it
        // were UTC gives a first offset, and the offset at the instant that yields is the one
        // subtracted. In a zone two hours ahead, a wall time of 7200 gives t1 = 7200, then
        // offset(0) = 7200 and a result of 0. With a single lookup, a time close to a clock change
        // could get the offset from the wrong side of it.
        int64_t t1 = z.local.offset(wall, nullptr);
        *out = wall - z.local.offset(wall - t1, nullptr);
    }
    return true;
}

// Breaks the instant into fields in the chosen zone, formats them and writes one line. `line` is
// emptied first, so its old content does not matter and its storage can be reused across a long
// file of dates.
void date_print(Tool_Ctx& cx, std::string& line, std::string_view format, int64_t seconds,
                int64_t ns, bool utc, const Zones& z) {
    Time_Fields f = time_fields(seconds, ns, utc ? z.utc : z.local);
    // A zone without a name is labelled UTC, so the zone name is not left blank.
    if (utc || f.zone.empty()) f.zone = "UTC";
    line.clear();
    ls_strftime(line, format, f);
    line.push_back('\n');
    out_bytes(cx, line);
}

// The buffer fits the longest case: two numbers of 20 characters, the fixed text and the
// terminator take 72 bytes.
void date_debug_final(Tool_Ctx& cx, int64_t seconds, int64_t ns) {
    char text[96];
    snprintf(text, sizeof text, "date: final: %lld.%09lld (epoch-seconds)\n", (long long)seconds,
             (long long)ns);
    err_write(cx, text);
}

// The format a word names (the first whose prefix it is), or none after the messages.
template <class Words>
bool pick_format(Tool_Ctx& cx, std::string_view arg, std::string_view option, const Words& words,
                 std::string_view valid, std::string* format) {
    // A prefix is enough: 'sec' selects seconds. An empty argument would be a prefix of the first
    // word, so it is kept out of the search and reported as invalid.
    if (!arg.empty())
        for (const Format_Word& w : words)
            if (w.word.substr(0, arg.size()) == arg) {
                *format = std::string(w.format);
                return true;
            }
    fail(cx, "invalid argument %s for %s", date_quote(arg).c_str(), date_quote(option).c_str());
    err_write(cx, valid);
    date_try_help(cx);
    return false;
}

// What the options ask for: the date to show (text, a file of them, a file's time, the clock's
// resolution, or now), a time to set, and the format.
struct Date_Settings {
    std::string date_text, file_name, ref_name, set_text, format;
    // These flags, and not the texts, tell whether an option was given, so an empty value still
    // counts.
    bool has_date = false, has_file = false, has_ref = false, has_set = false;
    // format_option records that an option chose the format. date_run then leaves the default out
    // and refuses a '+' operand.
    bool debug = false, resolution = false, utc = false, format_option = false;
    int sources = 0; // how many of the date's sources were given
};

// The options into `d`, with their checks against each other; -1 to go on, otherwise the exit
// status.
int date_options(Tool_Ctx& cx, const Opt_Result& parsed, Date_Settings& d) {
    // Repeated options overwrite, so the last one found decides. -I, -R and --rfc-3339 all write
    // the same format field and replace each other this way.
    for (const Opt_Found& f : parsed.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, date_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case Id_Date:
            d.date_text = std::string(f.value);
            d.has_date = true;
            break;
        case Id_File:
            d.file_name = std::string(f.value);
            d.has_file = true;
            break;
        case Id_Reference:
            d.ref_name = std::string(f.value);
            d.has_ref = true;
            break;
        case Id_Set:
            d.set_text = std::string(f.value);
            d.has_set = true;
            break;
        case Id_Debug: d.debug = true; break;
        case Id_Resolution: d.resolution = true; break;
        case Id_Utc: d.utc = true; break;
        case Id_Iso:
            if (!pick_format(cx, f.has_value ? f.value : "date", "--iso-8601", iso_words,
                             "Valid arguments are:\n  - 'hours'\n  - 'minutes'\n  - 'date'\n  - "
                             "'seconds'\n  - 'ns'\n",
                             &d.format))
                return 1;
            d.format_option = true;
            break;
        case Id_Rfc_Email:
            d.format = "%a, %d %b %Y %H:%M:%S %z";
            d.format_option = true;
            break;
        case Id_Rfc_3339:
            if (!pick_format(cx, f.value, "--rfc-3339", rfc3339_words,
                             "Valid arguments are:\n  - 'date'\n  - 'seconds'\n  - 'ns'\n",
                             &d.format))
                return 1;
            d.format_option = true;
            break;
        }
    }
    // Flags are added up, not occurrences: -d given twice is one source with the later text, while
    // -d with -r makes 2 and is refused.
    d.sources = int(d.has_date) + int(d.has_file) + int(d.has_ref) + int(d.resolution);
    if (d.sources >= 2) {
        fail_usage(cx, "the options to specify dates for printing are mutually exclusive");
        return 1;
    }
    if (d.sources == 1 && d.has_set) {
        fail_usage(cx, "the options to print and set the time may not be used together");
        return 1;
    }
    // date_run relies on this limit, since it looks at an operand only when there is exactly one.
    if (parsed.operands.size() >= 2) {
        fail_usage(cx, "extra operand %s", date_quote(parsed.operands[1]).c_str());
        return 1;
    }

    return -1;
}

// The settings carried out against the time now: the operand (a format, or a time to set),
// then the date asked for printed, or the clock set.
int date_run(Tool_Ctx& cx, Date_Settings& d, std::span<const std::string_view> operands) {
    // The clock is read once, so all lines of a -f file are worked out from the same moment even
    // if the run takes a while.
    int64_t now_ns = base::wall_ns();
    timespec now{time_t(now_ns / base::ns_per_s), long(now_ns % base::ns_per_s)};
    Zones z;
    z.local.load(cx);
    z.utc.load_utc();
    if (!d.format_option) d.format = std::string(Default_Format);
    std::string line;

    // Both ways of setting the clock end here. It is set to a whole second, and the date asked for
    // is printed even when the call fails; the failure shows in the message and in a status of 1.
    // errno is read right after the call, before other calls can change it.
    auto set_clock = [&](int64_t seconds) {
        timeval tv{time_t(seconds), 0};
        int status = 0;
        if (date_set_clock(&tv) != 0) {
            fail(cx, "cannot set date: %s", std::strerror(errno));
            status = 1;
        }
        date_print(cx, line, d.format, seconds, 0, d.utc, z);
        return status;
    };

    if (operands.size() == 1) {
        std::string_view op = operands[0];
        // Only a leading '+' makes the operand a format. Other text, the empty string included,
        // counts as a time to set, and an empty one is then refused by date_parse_mmdd for its
        // length.
        if (op.empty() || op[0] != '+') {
            if (d.sources > 0 || d.has_set) {
                fail(cx,
                     "the argument %s lacks a leading '+';\nwhen using an option to specify "
                     "date(s), any non-option\nargument must be a format string beginning with "
                     "'+'",
                     date_quote(op).c_str());
                date_try_help(cx);
                return 1;
            }
            int64_t when = 0;
            if (!date_parse_mmdd(op, now.tv_sec, d.utc, z, &when)) {
                fail(cx, "invalid date %s", date_quote(op).c_str());
                return 1;
            }
            return set_clock(when);
        }
        if (d.format_option) {
            fail(cx, "multiple output formats specified");
            return 1;
        }
        d.format = std::string(op.substr(1));
    }

    // Comes after the operand is handled, so a '+' format also applies to the line printed once
    // the clock is set. A fraction of a second in the text is dropped.
    if (d.has_set) {
        Date_Point p = date_parse_text(d.set_text, now.tv_sec, now.tv_nsec, d.utc, z);
        if (!p.ok) {
            fail(cx, "invalid date %s", date_quote(d.set_text).c_str());
            return 1;
        }
        return set_clock(p.seconds);
    }
    if (d.resolution) {
        // The resolution is printed as a time of 0 seconds and 1 nanosecond. This format applies
        // only when neither an option nor an operand chose one.
        if (!d.format_option && operands.empty()) d.format = "%s.%N";
        date_print(cx, line, d.format, 0, 1, true, z);
        return 0;
    }
    if (d.has_ref) {
        auto st = fs_stat(cx, d.ref_name, true);
        if (!st) {
            fail(cx, "%s: %s", d.ref_name.c_str(), err_text(st.error()).data());
            return 1;
        }
        int64_t sec = st->mtime / Nanos_Per_Sec, ns = st->mtime % Nanos_Per_Sec;
        // Division truncates toward zero, so a time before 1970 can leave a negative remainder. An
        // mtime of -1 ns gives 0 and -1, which becomes second -1 with 999999999 ns.
        if (ns < 0) {
            sec--;
            ns += Nanos_Per_Sec;
        }
        date_print(cx, line, d.format, sec, ns, d.utc, z);
        return 0;
    }
    if (d.has_file) {
        std::string content;
        if (d.file_name == "-") {
            auto r = read_whole(cx, &cx.in, cx.alloc);
            if (!r) {
                fail(cx, "%s: %s", d.file_name.c_str(), err_text(r.error()).data());
                return 1;
            }
            content.assign(*r);
            // The buffer came from cx.alloc and goes back to it with its own size; the copy into
            // content has to be made first.
            base::mem_free(cx.alloc, const_cast<char*>(r->data()), r->size());
        } else {
            auto r = read_file_all(cx, d.file_name);
            if (!r) {
                fail(cx, "%s: %s", d.file_name.c_str(), err_text(r.error()).data());
                return 1;
            }
            content = std::move(*r);
        }
        // An empty file has no lines and succeeds without output. The return must stay ahead of
        // back(), which is undefined on an empty string.
        if (content.empty()) return 0;
        // Just one newline is removed: a file ending in a single newline gets no extra line, while
        // a blank line at the end is still parsed as a date.
        if (content.back() == '\n') content.pop_back();
        int status = 0;
        std::string_view rest = content;
        for (;;) {
            size_t nl = rest.find('\n');
            std::string_view l = rest.substr(0, nl);
            if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
            Date_Point p = date_parse_text(l, now.tv_sec, now.tv_nsec, d.utc, z);
            if (p.ok) {
                date_print(cx, line, d.format, p.seconds, p.nanoseconds, d.utc, z);
            } else {
                // A bad line does not stop the loop; the lines after it are still printed and the
                // status remembers the failure.
                fail(cx, "invalid date %s", date_quote(l).c_str());
                status = 1;
            }
            // The last line must leave the loop here: npos + 1 wraps to 0, so remove_prefix would
            // drop nothing and the same line would repeat forever.
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
        }
        return status;
    }
    if (d.has_date) {
        Date_Point p = date_parse_text(d.date_text, now.tv_sec, now.tv_nsec, d.utc, z);
        if (!p.ok) {
            fail(cx, "invalid date %s", date_quote(d.date_text).c_str());
            return 1;
        }
        if (d.debug) date_debug_final(cx, p.seconds, p.nanoseconds);
        date_print(cx, line, d.format, p.seconds, p.nanoseconds, d.utc, z);
        return 0;
    }
    if (d.debug) date_debug_final(cx, now.tv_sec, now.tv_nsec);
    date_print(cx, line, d.format, now.tv_sec, now.tv_nsec, d.utc, z);
    return 0;
}

int date_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Set set{date_opts, 0, false};
    Opt_Result parsed = opts_parse(cx, args, set);
    if (!parsed.ok) return 1;
    Date_Settings d;
    int status = date_options(cx, parsed, d);
    if (status >= 0) return status;
    return date_run(cx, d, parsed.operands);
}

} // namespace

// The row carries the same help text that --help prints in date_options.
Tool_Cmd date_cmd() {
    return {"date", date_main, "print or set the date and time", false, date_help};
}

} // namespace kt
