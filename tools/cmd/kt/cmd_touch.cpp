// touch: sets the access and modification times of each operand to now, a -d date, a -r file's
// times or a -t stamp, creating missing operands as empty files. Entry point touch_main; rows in
// tools/cmd/test/touch_test.cpp.
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/clock.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/datespec.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/ls/ls_text.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr char touch_help[] =
    "Usage: touch [OPTION]... FILE...\n"
    "Update the access and modification times of each FILE to the current time.\n"
    "\n"
    "A FILE argument that does not exist is created empty, unless -c or -h\n"
    "is supplied.\n"
    "\n"
    "A FILE argument string of - is handled specially and causes touch to\n"
    "change the times of the file associated with standard output.\n"
    "\n"
    "Mandatory arguments to long options are mandatory for short options too.\n"
    "  -a\n"
    "         change only the access time\n"
    "  -c, --no-create\n"
    "         do not create any files\n"
    "  -d, --date=STRING\n"
    "         parse STRING and use it instead of current time\n"
    "  -f\n"
    "         (ignored)\n"
    "  -h, --no-dereference\n"
    "         affect each symbolic link instead of any referenced file;\n"
    "         useful only on systems that can change the timestamps of a symlink\n"
    "  -m\n"
    "         change only the modification time\n"
    "  -r, --reference=FILE\n"
    "         use this file's times instead of current time\n"
    "  -t STAMP\n"
    "         use specified time instead of current time,\n"
    "         with a date-time format that differs from -d's\n"
    "         STAMP is [[CC]YY]MMDDhhmm[.ss]\n"
    "  --time=WORD\n"
    "         specify which time to change:\n"
    "         access time (-a): 'access', 'atime', 'use';\n"
    "         modification time (-m): 'modify', 'mtime'\n";

enum Touch_Opt : int { T_A = 1, T_C, T_D, T_F, T_H, T_M, T_R, T_T, T_Time };

constexpr Opt_Spec touch_opts[] = {
    {'a', "", Opt_Arg::None, T_A},
    {'c', "no-create", Opt_Arg::None, T_C},
    {'d', "date", Opt_Arg::Required, T_D},
    {'f', "", Opt_Arg::None, T_F},
    {'h', "no-dereference", Opt_Arg::None, T_H},
    {'m', "", Opt_Arg::None, T_M},
    {'r', "reference", Opt_Arg::Required, T_R},
    {'t', "", Opt_Arg::Required, T_T},
    {0, "time", Opt_Arg::Required, T_Time},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

Time_Spec at_ns(int64_t ns) {
    Time_Spec t;
    t.tag = Time_Spec::Tag::At;
    t.sec = ns / Nanos_Per_Sec;
    t.nsec = ns % Nanos_Per_Sec;
    if (t.nsec < 0) {
        t.sec--;
        t.nsec += Nanos_Per_Sec;
    }
    return t;
}

// [[CC]YY]MMDDhhmm[.ss] in local time; false when it breaks a rule.
bool stamp_time(std::string_view stamp, const Time_Zone& tz, int64_t* out) {
    int64_t ss = 0;
    size_t dot = stamp.find('.');
    if (dot != std::string_view::npos) {
        std::string_view s = stamp.substr(dot + 1);
        if (s.size() != 2 || s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return false;
        ss = (s[0] - '0') * 10 + (s[1] - '0');
        if (ss > 60) return false;
        stamp = stamp.substr(0, dot);
    }
    if (stamp.size() != 8 && stamp.size() != 10 && stamp.size() != 12) return false;
    for (char c : stamp)
        if (c < '0' || c > '9') return false;
    auto num = [&](size_t at) { return int64_t((stamp[at] - '0') * 10 + (stamp[at + 1] - '0')); };
    int64_t year;
    size_t at = 0;
    if (stamp.size() == 12) {
        year = num(0) * 100 + num(2);
        at = 4;
    } else if (stamp.size() == 10) {
        year = num(0);
        year += year >= 69 ? 1900 : 2000;
        at = 2;
    } else {
        year = time_fields(base::wall_ns() / base::ns_per_s, 0, tz).year;
    }
    int64_t month = num(at), day = num(at + 2), hour = num(at + 4), minute = num(at + 6);
    static constexpr int64_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 ||
        day > (month == 2 && leap_year(year) ? 29 : lengths[month - 1]) || hour > 23 || minute > 59)
        return false;
    int64_t t = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + ss;
    int64_t o1 = tz.offset(t, nullptr);
    *out = t - tz.offset(t - o1, nullptr);
    return true;
}

int touch_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result parsed = opts_parse(cx, args, Opt_Set{touch_opts, 0, false});
    if (!parsed.ok) return 1;
    bool change_a = false, change_m = false, no_create = false, no_deref = false;
    bool has_d = false, has_r = false, has_t = false;
    std::string date, ref, stamp;
    for (const Opt_Found& f : parsed.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, touch_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case T_A: change_a = true; break;
        case T_M: change_m = true; break;
        case T_C: no_create = true; break;
        case T_H: no_deref = true; break;
        case T_F: break;
        case T_D:
            date = std::string(f.value);
            has_d = true;
            break;
        case T_R:
            ref = std::string(f.value);
            has_r = true;
            break;
        case T_T:
            stamp = std::string(f.value);
            has_t = true;
            break;
        case T_Time: {
            const std::string_view words[] = {"atime", "access", "use", "mtime", "modify"};
            int pick = -1;
            bool access_group = false, modify_group = false;
            for (int k = 0; k < 5; k++)
                if (words[k] == f.value) pick = k;
            if (pick < 0)
                for (int k = 0; k < 5; k++)
                    if (words[k].starts_with(f.value)) {
                        (k < 3 ? access_group : modify_group) = true;
                        if (pick < 0) pick = k;
                    }
            bool ambiguous = pick >= 0 && access_group && modify_group;
            if (pick < 0 || ambiguous) {
                fail(cx, "%s argument %s for %s", ambiguous ? "ambiguous" : "invalid",
                     std::string(quote(f.value)).c_str(), quote("--time").data());
                err_write(cx, "Valid arguments are:\n  - 'atime', 'access', 'use'\n  - 'mtime', "
                              "'modify'\nTry 'touch --help' for more information.\n");
                return 1;
            }
            (pick < 3 ? change_a : change_m) = true;
            break;
        }
        }
    }
    if (has_t && (has_d || has_r)) {
        fail_usage(cx, "cannot specify times from more than one source");
        return 1;
    }
    Time_Spec atime, mtime;
    atime.tag = mtime.tag = Time_Spec::Tag::Now;
    int64_t ref_a = 0, ref_m = 0;
    if (has_r) {
        auto st = fs_stat_at(fs_dir_fd(cx), ref, !no_deref);
        if (!st) {
            fail(cx, "failed to get attributes of %s: %s", quote(ref).data(),
                 err_text(st.error()).data());
            return 1;
        }
        ref_a = st->atime;
        ref_m = st->mtime;
        atime = at_ns(ref_a);
        mtime = at_ns(ref_m);
    }
    Time_Zone tz;
    tz.load(cx);
    if (has_d) {
        auto base = [&](int64_t ref_ns) {
            if (has_r) return at_ns(ref_ns);
            return at_ns(base::wall_ns());
        };
        Time_Spec ba = base(ref_a);
        Date_Point pa = datespec_parse(date, ba.sec, ba.nsec, tz);
        Time_Spec bm = base(ref_m);
        Date_Point pm = datespec_parse(date, bm.sec, bm.nsec, tz);
        if (!pa.ok || !pm.ok) {
            fail(cx, "invalid date format %s", quote(date).data());
            return 1;
        }
        atime = {Time_Spec::Tag::At, pa.seconds, pa.nanoseconds};
        mtime = {Time_Spec::Tag::At, pm.seconds, pm.nanoseconds};
    }
    if (has_t) {
        int64_t when = 0;
        if (!stamp_time(stamp, tz, &when)) {
            fail(cx, "invalid date format %s", quote(stamp).data());
            return 1;
        }
        atime = mtime = {Time_Spec::Tag::At, when, 0};
    }
    if (change_m && !change_a) atime.tag = Time_Spec::Tag::Omit;
    if (change_a && !change_m) mtime.tag = Time_Spec::Tag::Omit;
    if (parsed.operands.empty()) {
        fail_usage(cx, "missing file operand");
        return 1;
    }
    int status = 0;
    for (std::string_view op : parsed.operands) {
        std::string name(op);
        if (name == "-") {
            int fd = fcntl(cx.out.fd >= 0 ? cx.out.fd : 1, F_DUPFD_CLOEXEC, 0);
            File_Handle h(fd);
            Error e = fd < 0 ? sys_err(errno) : fs_set_times(cx, {}, atime, mtime, false, &h);
            if (e) {
                fail(cx, "setting times of %s: %s", quote("standard output").data(),
                     err_text(e).data());
                status = 1;
            }
            continue;
        }
        auto st = fs_stat_at(fs_dir_fd(cx), name, !no_deref);
        if (!st && is_not_found(st.error())) {
            if (no_create) continue;
            if (no_deref) {
                fail(cx, "setting times of %s: %s", quote(name).data(),
                     err_text(st.error()).data());
                status = 1;
                continue;
            }
            auto f = fs_open(cx, name, Open_Write | Open_Create, 0666);
            if (!f) {
                fail(cx, "cannot touch %s: %s", quote(name).data(), err_text(f.error()).data());
                status = 1;
                continue;
            }
        }
        Error e = fs_set_times(cx, name, atime, mtime, no_deref);
        if (e) {
            if (no_create && is_not_found(e)) continue;
            fail(cx, "setting times of %s: %s", quote(name).data(), err_text(e).data());
            status = 1;
        }
    }
    return status;
}

} // namespace

Tool_Cmd touch_cmd() { return {"touch", touch_main, "change file times", false, touch_help}; }

} // namespace kt
