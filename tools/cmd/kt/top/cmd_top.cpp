// top: the front (options over the saved "toprc"), the configuration and session files, and
// batch mode; the live view is top_ui.cpp. Entry point top_main; covered by
// tools/cmd/test/top_test.cpp and tools/cmd/test/top_pty.py.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <unistd.h>

#include "base/number.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/run.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"
#include "tools/cmd/kt/top/top.h"
#include "tools/cmd/kt/top/top_linux.h"

namespace kt {

// Checks the digits itself before base::parse_int sees the text, so "0x10" and "1_000" are refused
// here although that reader knows such forms. One leading sign is set aside for the check, but the
// whole text, sign included, is what gets parsed. An empty text or a lone "-" leaves no digits and
// gives false.
bool top_read_int(std::string_view s, int64_t& out) {
    // The shared reader also takes base prefixes and "_", which these numbers never hold.
    std::string_view digits = s.substr(!s.empty() && (s[0] == '-' || s[0] == '+'));
    // An empty rest has to be tested on its own, because find_first_not_of finds nothing wrong in
    // it and would let "" or "+" through.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    return base::parse_int(s, &out);
}

namespace {

constexpr char top_help[] = "Usage:\n"
                            " top [options]\n"
                            "\n"
                            "Options:\n"
                            " -b, --batch-mode                run in non-interactive batch mode\n"
                            " -c, --cmdline-toggle            reverse last remembered 'c' state\n"
                            " -d, --delay =SECS [.TENTHS]     iterative delay as SECS [.TENTHS]\n"
                            " -E, --scale-summary-mem =SCALE  set mem as: k,m,g,t,p,e for SCALE\n"
                            " -e, --scale-task-mem =SCALE     set mem with: k,m,g,t,p for SCALE\n"
                            " -H, --threads-show              show tasks plus all their threads\n"
                            " -i, --idle-toggle               reverse last remembered 'i' state\n"
                            " -n, --iterations =NUMBER        exit on maximum iterations NUMBER\n"
                            " -O, --list-fields               output all field names, then exit\n"
                            " -o, --sort-override =FIELD      force sorting on this named FIELD\n"
                            " -p, --pid =PIDLIST              monitor only the tasks in PIDLIST\n"
                            " -S, --accum-time-toggle         reverse last remembered 'S' state\n"
                            " -s, --secure-mode               run with secure mode restrictions\n"
                            " -U, --filter-any-user =USER     show only processes owned by USER\n"
                            " -u, --filter-only-euser =USER   show only processes owned by USER\n"
                            " -w, --width [=COLUMNS]          change print width [,use COLUMNS]\n"
                            " -1, --single-cpu-toggle         reverse last remembered '1' state\n"
                            "     --fresh                     ignore the saved session once\n"
                            "\n"
                            " -h, --help                      show this help text, then exit\n"
                            " -V, --version                   show the version and exit\n"
                            "\n"
                            "Inside: h shows the keys, q quits.\n";

// Each id ties a row of top_specs to its case in top_options, which sees only the id and the value
// of an option found.
enum Top_Opt {
    O_Batch = 1,
    O_Cmdline,
    O_Delay,
    O_Sum_Scale,
    O_Task_Scale,
    O_Threads,
    O_Idle,
    O_Iter,
    O_List,
    O_Sort,
    O_Pid,
    O_Accum,
    O_Secure,
    O_User_Any,
    O_User,
    O_Width,
    O_Single,
    O_Fresh,
    O_Help,
    O_Version
};

// A 0 in the first place marks an option without a short letter, such as "batch", which shares its
// id with "batch-mode" and so behaves the same. Width alone has an optional value; top_options
// tells "-w" from "-w" with a value by has_value.
constexpr Opt_Spec top_specs[] = {
    {'b', "batch-mode", Opt_Arg::None, O_Batch},
    {0, "batch", Opt_Arg::None, O_Batch},
    {'c', "cmdline-toggle", Opt_Arg::None, O_Cmdline},
    {'d', "delay", Opt_Arg::Required, O_Delay},
    {'E', "scale-summary-mem", Opt_Arg::Required, O_Sum_Scale},
    {'e', "scale-task-mem", Opt_Arg::Required, O_Task_Scale},
    {'H', "threads-show", Opt_Arg::None, O_Threads},
    {'i', "idle-toggle", Opt_Arg::None, O_Idle},
    {'n', "iterations", Opt_Arg::Required, O_Iter},
    {'O', "list-fields", Opt_Arg::None, O_List},
    {'o', "sort-override", Opt_Arg::Required, O_Sort},
    {'p', "pid", Opt_Arg::Required, O_Pid},
    {'S', "accum-time-toggle", Opt_Arg::None, O_Accum},
    {'s', "secure-mode", Opt_Arg::None, O_Secure},
    {'U', "filter-any-user", Opt_Arg::Required, O_User_Any},
    {'u', "filter-only-euser", Opt_Arg::Required, O_User},
    {'w', "width", Opt_Arg::Optional, O_Width},
    {'1', "single-cpu-toggle", Opt_Arg::None, O_Single},
    {0, "fresh", Opt_Arg::None, O_Fresh},
    {'h', "help", Opt_Arg::None, O_Help},
    {'V', "version", Opt_Arg::None, O_Version},
};

// Accepts the text only when strtod uses all of it: "1.5" gives 1.5, while "1.5s" stops early and
// fails. On failure `out` keeps its old value, which lets top_rc_apply pass over a bad delay.
bool read_double(std::string_view s, double& out) {
    // For an empty text strtod returns 0 with its end at the start, which is also the end of the
    // text, so without this test "" would read as 0.
    if (s.empty()) return false;
    // strtod needs a terminating NUL, which a string_view does not promise, hence the copy.
    std::string z(s);
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so a value left from an earlier call
    // would look like a failure here.
    errno = 0;
    double v = strtod(z.c_str(), &end);
    // v != v holds only for NaN, which would otherwise slip past the callers' "below zero" tests,
    // since each comparison with it is false.
    if (end != z.c_str() + z.size() || errno == ERANGE || v != v) return false;
    out = v;
    return true;
}

// For values from the saved files, where a damaged number should not stop the run: text that is no
// number counts as 0. Options call top_read_int directly, since they must report the error.
int64_t int_or_zero(std::string_view s) {
    int64_t v = 0;
    return top_read_int(s, v) ? v : 0;
}

// Calls f(key, value) for each "key=value" line; blank lines, comments (when asked) and lines
// without "=" are skipped.
template <class F>
void each_setting(std::string_view text, bool comments, F f) {
    // The key and value handed to f are views into `text`, so f has to copy what it keeps. The
    // line is cut at its first "=" only: "search=a=b" gives the key "search" and the value "a=b".
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // The last line may lack its newline; substr(0, npos) has then taken all that was left,
        // and the empty view ends the loop.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.empty() || (comments && line[0] == '#')) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        f(line.substr(0, eq), line.substr(eq + 1));
    }
}

// Gives an empty text when there is no configuration folder or the file cannot be opened. Both
// callers feed the result to each_setting, which does nothing with an empty text, so a first run
// without files keeps its defaults.
std::string read_config_file(Tool_Ctx& cx, std::string_view name) {
    std::string path = top_config_path(cx, name);
    if (path.empty()) return {};
    auto f = fs_open(cx, path, Open_Read, 0);
    if (!f) return {};
    std::string text;
    char buf[16384];
    for (;;) {
        Io_Result r = f.value().stream()->read(*f.value().stream(), buf, sizeof buf);
        // Zero and negative counts both end the loop, and what was read up to then is still used.
        if (r.count <= 0) break;
        text.append(buf, size_t(r.count));
        if (text.size() > (1u << 20)) break; // a settings file is small; never read more
    }
    return text;
}

// `path` is an output, filled in before anything can fail, so that top_rc_write can name the file
// in its message for failure as well as success.
bool write_config_file(Tool_Ctx& cx, std::string_view name, std::string_view text,
                       std::string& path) {
    path = top_config_path(cx, name);
    if (path.empty()) return false;
    std::string dir = path.substr(0, path.rfind('/'));
    // The result is not looked at: if the folder could not be made, the open below fails and
    // reports it through the return value.
    fs_make_dirs(cx, dir);
    auto f = fs_open(cx, path, Open_Write | Open_Create | Open_Truncate, 0666);
    if (!f) return false;
    Stream* s = f.value().stream();
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text, so the loop goes on from `done` until all of it
        // is out. A count of 0 counts as failure, as the loop could otherwise spin without
        // progress.
        Io_Result r = s->write(*s, text.data() + done, text.size() - done);
        if (r.count <= 0) return false;
        done += size_t(r.count);
    }
    return true;
}

// nanosleep stores the time still left back into ts when a signal interrupts it, so each retry
// sleeps only the remainder and the total stays right. Every interruption also gives
// job_check_cancel a chance to act. For 1500000000 ns the split is 1 s and 500000000 ns.
void sleep_ns(Tool_Ctx& cx, int64_t ns) {
    timespec ts{ns / 1000000000, long(ns % 1000000000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) job_check_cancel(cx);
}

// Writes booleans in the form the loaders test for: they take "1" as true and anything else as
// false.
const char* flag(bool b) { return b ? "1" : "0"; }

} // namespace

// XDG_CONFIG_HOME wins over HOME, and a variable set to an empty text counts as not set, since it
// would otherwise yield a path at the root. An empty result means there is no place for the files,
// which callers must test before using it. An empty `file` asks for the folder itself.
std::string top_config_path(Tool_Ctx& cx, std::string_view file) {
    std::string dir;
    auto xdg = run_lookup_env(cx, "XDG_CONFIG_HOME");
    if (xdg && !xdg->empty()) {
        dir = *xdg + "/kivotool";
    } else {
        auto home = run_lookup_env(cx, "HOME");
        if (!home || home->empty()) return {};
        dir = *home + "/.config/kivotool";
    }
    if (file.empty()) return dir;
    return dir + "/" + std::string(file);
}

// Changes only the settings the text names, so `c` must hold usable values beforehand; top_main
// fills it with top_cfg_default. Unknown keys are ignored and a later line overrides an earlier
// one. Numbers are clamped to their range rather than refused: "mem_mode=7" becomes 3 and
// "mem_mode=x" becomes 0.
void top_rc_apply(Top_Cfg& c, std::string_view text) {
    each_setting(text, true, [&](std::string_view key, std::string_view value) {
        int64_t n = int_or_zero(value);
        bool on = value == "1";
        Top_Fld f;
        double d;
        if (key == "delay") {
            // A value that is unreadable or negative leaves the earlier delay in place.
            if (read_double(value, d) && d >= 0) c.delay = d;
        } else if (key == "sort") {
            if (top_fld_by_name(value, f)) c.sort = f;
        } else if (key == "reverse") c.reverse = on;
        else if (key == "cmdline") c.cmdline = on;
        else if (key == "idle") c.idle = on;
        else if (key == "threads") c.threads = on;
        else if (key == "irix") c.irix = on;
        else if (key == "tree") c.tree = on;
        else if (key == "colour") c.colour = on;
        else if (key == "hi_run") c.hi_run = on;
        else if (key == "hi_col") c.hi_col = on;
        else if (key == "per_cpu") c.per_cpu = on;
        else if (key == "show_load") c.show_load = on;
        else if (key == "zero_supp") c.zero_supp = on;
        else if (key == "extra_line") c.extra_line = on;
        else if (key == "mouse") c.mouse = on;
        else if (key == "cpu_mode") c.cpu_mode = std::clamp<int64_t>(n, 0, 3);
        else if (key == "mem_mode") c.mem_mode = std::clamp<int64_t>(n, 0, 3);
        else if (key == "sum_scale") c.sum_scale = std::clamp<int64_t>(n, 0, 5);
        else if (key == "task_scale") c.task_scale = std::clamp<int64_t>(n, 0, 4);
        else if (key == "fields" || key == "hidden") {
            // Both keys hold column names and share the parser below. "fields" starts the column
            // order afresh and marks its names shown; "hidden" adds to that order and marks its
            // names not shown. The "fields" line therefore has to come first: after "hidden" it
            // would wipe what that line had added.
            bool fields = key == "fields";
            if (fields) {
                c.order.clear();
                for (bool& b : c.shown) b = false;
            }
            size_t i = 0;
            while (i < value.size()) {
                // Taking '\r' as a separator keeps it out of the last name when the line ends in
                // "\r\n".
                while (i < value.size() &&
                       (value[i] == ' ' || value[i] == '\t' || value[i] == '\r'))
                    ++i;
                size_t j = i;
                while (j < value.size() && value[j] != ' ' && value[j] != '\t' && value[j] != '\r')
                    ++j;
                // j equals i only at the end of the value, after trailing blanks. Names that match
                // no column are skipped, so one unknown name does not spoil the rest of the list.
                if (j > i && top_fld_by_name(value.substr(i, j - i), f)) {
                    // A column named twice keeps its first place, so `order` gains no duplicate
                    // from these lists; its shown flag follows the last mention.
                    if (std::find(c.order.begin(), c.order.end(), f) == c.order.end())
                        c.order.push_back(f);
                    c.shown[int(f)] = fields;
                }
                i = j;
            }
            // Columns named in neither list go to the end of the order, so after a "hidden" line
            // each column has a place in it. Their shown flags are left alone, which after a
            // "fields" line means hidden.
            if (!fields)
                for (int k = 0; k < Top_Fld_Count; ++k)
                    if (std::find(c.order.begin(), c.order.end(), Top_Fld(k)) == c.order.end())
                        c.order.push_back(Top_Fld(k));
        }
    });
    // A file whose lists are empty or hold only unknown names would leave a display without
    // columns. Order and flags are then both taken from the defaults, because the one is
    // meaningless without the other; the other settings read from the file stay.
    bool any = false;
    for (Top_Fld f : c.order) any = any || c.shown[int(f)];
    if (!any) {
        Top_Cfg d;
        top_cfg_default(d);
        c.order = d.order;
        std::copy(std::begin(d.shown), std::end(d.shown), std::begin(c.shown));
    }
}

// The counterpart of top_rc_apply: each key here must be spelled as it is there, since an unknown
// key is dropped without a word. Settings that belong to one run, such as pids, iterations and
// width, are not written; search and user go to the session file instead.
std::string top_rc_text(const Top_Cfg& c) {
    std::string out = "# kivotool top: written by W\n";
    auto w = [&](std::string_view key, std::string_view value) {
        out += key;
        out += '=';
        out += value;
        out += '\n';
    };
    char b[64];
    // Three decimals, then trailing zeros and a bare point are cut: 3.0 goes from "3.000" through
    // "3." to "3", and 1.5 ends as "1.5". The point stops the zero loop, so 10 stays "10" and does
    // not shrink to "1".
    snprintf(b, sizeof b, "%.3f", c.delay);
    std::string delay = b;
    while (!delay.empty() && delay.back() == '0') delay.pop_back();
    if (!delay.empty() && delay.back() == '.') delay.pop_back();
    w("delay", delay);
    w("sort", top_fld_descs[int(c.sort)].head);
    w("reverse", flag(c.reverse));
    std::string shown, hidden;
    // One walk over the order fills both lists, each keeping its relative order, but how they
    // interleave is lost. With PID shown, NI hidden and USER shown, the lines are "fields=PID
    // USER" and "hidden=NI", which read back as PID, USER, NI.
    for (Top_Fld f : c.order) {
        std::string& s = c.shown[int(f)] ? shown : hidden;
        if (!s.empty()) s += ' ';
        s += top_fld_descs[int(f)].head;
    }
    // Must stay ahead of "hidden", because reading "fields" clears the column order.
    w("fields", shown);
    w("hidden", hidden);
    w("cmdline", flag(c.cmdline));
    w("idle", flag(c.idle));
    w("threads", flag(c.threads));
    w("irix", flag(c.irix));
    w("tree", flag(c.tree));
    w("colour", flag(c.colour));
    w("hi_run", flag(c.hi_run));
    w("hi_col", flag(c.hi_col));
    w("cpu_mode", std::to_string(c.cpu_mode));
    w("mem_mode", std::to_string(c.mem_mode));
    w("per_cpu", flag(c.per_cpu));
    w("show_load", flag(c.show_load));
    w("zero_supp", flag(c.zero_supp));
    w("sum_scale", std::to_string(c.sum_scale));
    w("task_scale", std::to_string(c.task_scale));
    w("extra_line", flag(c.extra_line));
    w("mouse", flag(c.mouse));
    return out;
}

// Returns a message for the user in every case, success included, so a caller cannot tell the
// outcome by testing for an empty text.
std::string top_rc_write(Tool_Ctx& cx, const Top_Cfg& c) {
    std::string path;
    // Tested up front because write_config_file would return false with an empty path, leaving the
    // message below without a file name.
    if (top_config_path(cx, "").empty()) return "no config folder (HOME / APPDATA not set)";
    if (!write_config_file(cx, "toprc", top_rc_text(c), path)) return "cannot write " + path;
    return "Wrote " + path;
}

// Restores where the last live view stood. A missing file gives an empty text and leaves `t` as it
// is. Comment lines are not recognised in this file, so a "#" has no special meaning.
void top_session_load(Tool_Ctx& cx, Top_State& t, bool user_from_args) {
    std::string text = read_config_file(cx, "topstate");
    each_setting(text, false, [&](std::string_view key, std::string_view value) {
        if (key == "sel") t.sel = int32_t(int_or_zero(value));
        else if (key == "top_row") t.scroll_row = std::max<int64_t>(0, int_or_zero(value));
        else if (key == "search") t.cfg.search = std::string(value);
        else if (key == "user") {
            // A selection made on the command line takes precedence over the user saved from the
            // last session.
            if (!user_from_args) t.cfg.user = std::string(value);
        } else if (key == "user_not") {
            if (!t.cfg.user.empty()) t.cfg.user_not = value == "1";
        } else if (key == "detail") t.detail = value == "1";
    });
}

// "user" is written before "user_not" because top_session_load takes the second only once a user
// is set. The result of the write is dropped: losing the session is no reason to fail on the way
// out.
void top_session_save(Tool_Ctx& cx, const Top_State& t) {
    std::string text = "sel=" + std::to_string(t.sel) +
                       "\ntop_row=" + std::to_string(t.scroll_row) + "\nsearch=" + t.cfg.search +
                       "\nuser=" + t.cfg.user + "\nuser_not=" + flag(t.cfg.user_not) +
                       "\ndetail=" + flag(t.detail) + "\n";
    std::string path;
    write_config_file(cx, "topstate", text, path);
}

// Prints frames as plain text until the iteration limit, a failed write or a failed sample. The
// first two give 0, as a reader that closes the pipe early is a normal end; a sample that cannot
// be taken gives 1.
int top_batch(Tool_Ctx& cx, Top_State& t) {
    const Top_Cfg& c = t.cfg;
    int64_t width = 0;
    // A width given as a number wins. A bare -w takes COLUMNS when it holds a positive number,
    // otherwise 512; without -w the terminal decides. The last two are capped at 512 here, while
    // top_options has already capped the first.
    if (c.width > 0) {
        width = c.width;
    } else if (c.width_auto) {
        int64_t v = 0;
        auto cols = run_lookup_env(cx, "COLUMNS");
        width = cols && top_read_int(*cols, v) && v > 0 ? std::min<int64_t>(v, 512) : 512;
    } else {
        width = std::min<int64_t>(term_columns(cx), 512);
    }
    t.cols = width;
    t.rows = 1048576;
    t.styled = false;
    // Rates need two samples, so a first one is taken and followed by a second 0.1 s later; the
    // first frame then shows current activity without waiting a whole delay. With a delay of 0 the
    // pause is left out.
    bool ok = top_take_sample(t);
    if (ok && c.delay > 0) sleep_ns(cx, 100000000);
    if (!ok || !top_take_sample(t)) {
        fail(cx, "cannot read the system's process list");
        return 1;
    }
    std::vector<Top_Fld> cols;
    for (int64_t i = 0;; ++i) {
        // A blank line separates frames, so none comes before the first.
        if (i >= 1) out_byte(cx, '\n');
        top_select_view(t);
        for (const std::string& line : top_summary(t)) {
            out_bytes(cx, line);
            out_byte(cx, '\n');
        }
        out_byte(cx, '\n');
        top_visible_fields(cols, t);
        out_bytes(cx, top_header(cols, t));
        out_byte(cx, '\n');
        // The view holds indexes into cur.procs, not the processes themselves, so it is valid only
        // for the sample it was made from; top_select_view runs again for each frame for that
        // reason.
        for (int64_t k : t.view) {
            out_bytes(cx, top_row(t.cur.procs[size_t(k)], cols, true, false, t));
            out_byte(cx, '\n');
            // Tested after each row so that a long process list stops soon after the output has
            // gone away.
            if (cx.write_failed) return 0;
        }
        // The frame has to leave the buffer before the sleep, or a reader would get it one delay
        // late.
        out_flush(cx);
        if (cx.write_failed) return 0;
        // A limit of 0 means no limit. With -n 2 the frames are i = 0 and i = 1; after the second,
        // 1 + 1 >= 2 returns at once, with no delay after the last frame.
        if (c.iterations > 0 && i + 1 >= c.iterations) return 0;
        sleep_ns(cx, int64_t(c.delay * 1e9));
        if (!top_take_sample(t)) {
            fail(cx, "cannot read the system's process list");
            return 1;
        }
    }
}

namespace {

// The options (over the saved settings, unless --fresh) into `c`; *selected when -p, -u or -U
// chose the processes. -1 to go on, otherwise the exit status. Three passes over the options,
// since what one does depends on the others wherever it stands: --fresh is found first, as it
// decides whether the saved toprc is read at all; then the options that end the run (--version,
// --help, the field list); then, over the saved settings, the rest in order, where the toggles
// flip what the settings said (-c shows command lines unless toprc already did, as top's own
// keys do), one process selection of -p, -u and -U may be given, and -w takes a width either as
// its value or, as top allows, as the next operand.
int top_options(Tool_Ctx& cx, const Opt_Result& r, Top_Cfg& c, bool* selected) {
    for (const Opt_Found& f : r.found) c.fresh = c.fresh || f.id == O_Fresh;
    for (const Opt_Found& f : r.found) {
        // Whichever of these three options comes first is the one that acts. As values are checked
        // only in the third pass, "-d x -h" still prints the help.
        if (f.id == O_Version) {
            print_version(cx);
            return 0;
        }
        if (f.id == O_Help) {
            print_help(cx, top_help);
            return 0;
        }
        if (f.id == O_List) {
            // The names stand here as literals in an order of their own, not that of Top_Fld, so a
            // column added to the enum must be added here by hand.
            for (std::string_view n :
                 {"PID",  "PPID", "UID",     "USER", "PR",   "NI",  "nTH",  "P",
                  "%CPU", "TIME", "TIME+",   "%MEM", "VIRT", "RES", "CODE", "DATA",
                  "SHR",  "S",    "COMMAND", "ioR",  "ioW",  "%GPU"}) {
                out_bytes(cx, n);
                out_byte(cx, '\n');
            }
            return 0;
        }
    }
    // The text read is a temporary that lives until the end of this statement, long enough for the
    // views top_rc_apply makes into it.
    if (!c.fresh) top_rc_apply(c, read_config_file(cx, "toprc"));
    bool user_given = false, pid_given = false;
    int32_t own = int32_t(getpid());
    for (const Opt_Found& f : r.found) {
        std::string_view v = f.value;
        switch (f.id) {
        case O_Batch: c.batch = true; break;
        case O_Cmdline: c.cmdline = !c.cmdline; break;
        case O_Threads: c.threads = !c.threads; break;
        case O_Idle: c.idle = !c.idle; break;
        case O_Single: c.per_cpu = !c.per_cpu; break;
        // Zero is allowed and makes batch mode go from frame to frame without a pause.
        case O_Delay: {
            double d;
            if (!read_double(v, d) || d < 0) {
                fail(cx, "-d requires positive argument");
                return 1;
            }
            c.delay = d;
            break;
        }
        case O_Sum_Scale:
        case O_Task_Scale: {
            std::string_view letters = f.id == O_Sum_Scale ? "kmgtpe" : "kmgtp";
            // Setting bit 0x20 lower-cases an ASCII letter, so "M" and "m" are the same. The place
            // in the string is the scale itself: "g" is at 2. The strings' lengths match the
            // ranges top_rc_apply clamps to, 0 to 5 and 0 to 4.
            size_t at = v.size() == 1 ? letters.find(char(v[0] | 0x20)) : std::string_view::npos;
            if (at == std::string_view::npos) {
                fail(cx, "bad memory scaling '%.*s'", int(v.size()), v.data());
                return 1;
            }
            (f.id == O_Sum_Scale ? c.sum_scale : c.task_scale) = int64_t(at);
            break;
        }
        case O_Iter: {
            int64_t n;
            if (!top_read_int(v, n) || n <= 0) {
                fail(cx, "bad iterations argument '%.*s'", int(v.size()), v.data());
                return 1;
            }
            c.iterations = n;
            break;
        }
        // Takes a name with an optional sign in front. Without a sign, the saved direction stays
        // as toprc left it.
        case O_Sort: {
            std::string_view name = v;
            char sign = 0;
            if (!name.empty() && (name[0] == '+' || name[0] == '-')) {
                sign = name[0];
                name.remove_prefix(1);
            }
            Top_Fld fld;
            if (!top_fld_by_name(name, fld)) {
                fail(cx, "unrecognized field name '%.*s'", int(v.size()), v.data());
                return 1;
            }
            c.sort = fld;
            if (sign) {
                // The sign works the opposite way for text columns. "+%CPU" gives true != true, so
                // reverse is false, and "-%CPU" makes it true; "+USER" gives false != true, so
                // reverse is true, and "-USER" makes it false.
                bool text = fld == Top_Fld::USER || fld == Top_Fld::S || fld == Top_Fld::COMMAND;
                c.reverse = (!text) != (sign == '+');
            }
            break;
        }
        // Several -p options add up into one list. An empty piece, as in "12," or "1,,2", is
        // refused because top_read_int does not accept an empty text.
        case O_Pid: {
            if (user_given) {
                fail(cx, "conflicting process selections (U/p/u)");
                return 1;
            }
            size_t i = 0;
            for (;;) {
                size_t comma = v.find(',', i);
                std::string_view piece =
                    v.substr(i, comma == std::string_view::npos ? v.npos : comma - i);
                int64_t n;
                // The upper bound has to be checked before the cast below, which would turn a
                // larger number into some other pid.
                if (!top_read_int(piece, n) || n < 0 || n > INT32_MAX) {
                    fail(cx, "bad pid '%.*s'", int(piece.size()), piece.data());
                    return 1;
                }
                // A pid of 0 stands for this process itself.
                c.pids.push_back(n == 0 ? own : int32_t(n));
                if (comma == std::string_view::npos) break;
                i = comma + 1;
            }
            pid_given = true;
            break;
        }
        case O_User_Any:
        case O_User: {
            // A -p that succeeded has stored at least one pid, so a non-empty list shows that one
            // came earlier. A second -u or -U is not a conflict; it replaces the first.
            if (!c.pids.empty()) {
                fail(cx, "conflicting process selections (U/p/u)");
                return 1;
            }
            // A leading "!" inverts the filter: "!root" is looked up as "root" and sets user_not.
            bool neg = !v.empty() && v[0] == '!';
            std::string_view name = neg ? v.substr(1) : v;
            if (!top_plat_user_known(name)) {
                fail(cx, "Invalid user");
                return 1;
            }
            c.user = std::string(name);
            c.user_not = neg;
            user_given = true;
            break;
        }
        case O_Width: {
            // The width stays open here, because a number after a bare -w arrives as an operand
            // and is looked at only after all options are done.
            if (!f.has_value) {
                c.width_auto = true;
                break;
            }
            int64_t n;
            if (!top_read_int(v, n) || n <= 0) {
                fail(cx, "bad width '%.*s'", int(v.size()), v.data());
                return 1;
            }
            c.width = std::min<int64_t>(n, 512);
            break;
        }
        default: break;
        }
    }
    // Copied so that a width can be taken off the front; whatever is left after that is an error.
    std::vector<std::string_view> operands(r.operands.begin(), r.operands.end());
    if (c.width_auto && !operands.empty()) {
        int64_t n;
        // With "-w 120" the operand becomes the width and width_auto is cleared. An operand that
        // is no positive number is left in place and reported below.
        if (top_read_int(operands[0], n) && n > 0) {
            c.width = std::min<int64_t>(n, 512);
            c.width_auto = false;
            operands.erase(operands.begin());
        }
    }
    if (!operands.empty()) {
        fail(cx, "unknown option '%.*s'", int(operands[0].size()), operands[0].data());
        return 1;
    }
    *selected = user_given || pid_given;
    return -1;
}

// The settings run: the interactive screen on a terminal, otherwise batch output.
int top_run(Tool_Ctx& cx, Top_Cfg&& c, bool selected) {
    auto t = std::make_unique<Top_State>();
    t->cfg = std::move(c);
    t->own_id = int32_t(getpid());
#ifdef KIVO_TEST_BUILD
    // Test builds can be pointed at a canned process tree, so a terminal test knows every figure.
    if (auto root = run_lookup_env(cx, "KIVOTOOL_TOP_PROC"); root && !root->empty())
        t->proc_root = *root;
#endif
    t->in_fd = cx.in.fd;
    t->out_fd = cx.out.fd;
    // The live view needs a terminal on both sides, one for keys and one for drawing. With either
    // redirected, the run falls back to batch output even without -b.
    if (!t->cfg.batch && stdin_is_tty(cx) && stdout_is_tty(cx)) return top_char(cx, *t, selected);
    return top_batch(cx, *t);
}

// Defaults are set before top_options, which lays toprc and then the command line over them. A
// status of 0 or more from there is final, for help as well as errors; -1 means the settings are
// complete and the run can start.
int top_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    // Comes first so that signal flags left set from before cannot affect this run.
    top_signal_flags_clear();
    Opt_Result r = opts_parse(cx, args, Opt_Set{top_specs, 0, false});
    if (!r.ok) return 1;
    Top_Cfg c;
    top_cfg_default(c);
    bool selected = false;
    int status = top_options(cx, r, c, &selected);
    if (status >= 0) return status;
    return top_run(cx, std::move(c), selected);
}

} // namespace

// Run as a process of its own, never on a thread of the shell: the live view sets the terminal's
// modes, takes SIGINT, SIGWINCH and SIGCONT for the whole process and stops its process on
// Ctrl+Z, which inside the shell would replace the shell's handlers and stop the shell itself.
Tool_Cmd top_cmd() {
    return {"top", top_main, "show processes and the system's load, live", true, top_help};
}

} // namespace kt
