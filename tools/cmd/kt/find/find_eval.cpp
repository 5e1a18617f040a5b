// find's walk, tests and actions: the depth-first visit of every file below a starting point
// (links followed as -P, -H or -L say, loops reported, -xdev, -prune, -quit, depth limits), the
// status lookups that tests share (made once, on first need, relative to the open parent
// folder), every test, the print actions with -ls and -printf, -delete, and the command runs of
// -exec, -execdir, -ok and -okdir. See cmd_find.h; rows in tools/cmd/test/find_test.cpp.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/cmd/kt/find/cmd_find.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"

namespace kt {

namespace find {

namespace {

// A file target writes once its buffer holds this much.
constexpr size_t Fout_Flush = 65536;
// Arguments of one plus-mode command run, in bytes (each name and its NUL).
constexpr int64_t Batch_Max = 98304;
// -ls shows the year instead of the time for files older than six months.
constexpr int64_t Half_Year = 15778476;

// Keeps the text in one string per thread, so the view is good only until the next call on that
// thread. Two calls in the arguments of one message would both show the later error.
std::string_view err_str(Error e) {
    thread_local std::string t;
    t = err_text(e);
    return t;
}

} // namespace

// Returns a view into the caller's text, not a copy; leading_folders and execdir_place subtract
// the two data pointers to find where the folder part ends. Trailing slashes are dropped first, so
// "a/b//" gives "b", while the size check keeps a lone "/" whole.
std::string_view base_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return path;
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// ---- Lookups -------------------------------------------------------------------------------

bool stat_entry(Tool_Ctx& cx, State& s, Entry& e) {
    // Looking the name up in the open parent folder spares the system from resolving the whole
    // path again. Starting points, and children whose parent could not be opened, have parent_fd
    // -1 and go by the path.
    auto st = e.parent_fd >= 0 ? fs_stat_at(e.parent_fd, e.name, false)
                               : fs_stat_at(fs_dir_fd(cx), e.path, false);
    // Set before the result is known, so that callers testing looked_up do not repeat a lookup
    // that has already failed; e.error then holds the reason.
    e.looked_up = true;
    if (!st) {
        e.error = st.error();
        return false;
    }
    // The new status replaces the whole record, so a cloud_only mark that was already on the entry
    // is carried over by hand. empty_test and descend_into rely on it.
    const bool cloud_only = e.status.cloud_only;
    e.status = *st;
    e.status.cloud_only = e.status.cloud_only || cloud_only;
    // A kind given by the folder listing is kept; only an unknown one is filled in. On failure the
    // kind stays Unknown, which descend_into reads together with looked_up as "tried and failed".
    if (e.kind == File_Kind::Unknown) e.kind = st->kind;
    return true;
}

// Gives the status that tests should see: the target's for a followed link, the entry's own
// otherwise. Each is fetched at most once and kept in the entry, so a long expression costs no
// further lookups. It reports nothing itself; need_info adds the message.
bool entry_info(Tool_Ctx& cx, State& s, Entry& e, Stat_Info* out) {
    if (e.kind == File_Kind::Unknown && !e.looked_up) stat_entry(cx, s, e);
    if (e.follow && e.kind == File_Kind::Symlink) {
        if (!e.link_looked_up) {
            e.link_looked_up = true;
            auto st = e.parent_fd >= 0 ? fs_stat_at(e.parent_fd, e.name, true)
                                       : fs_stat_at(fs_dir_fd(cx), e.path, true);
            if (st) {
                e.link_status = *st;
                // Clears what an earlier lookup of the link itself may have left, since the return
                // value is read from e.error.
                e.error = {};
            } else {
                // A dangling link or a loop counts as the link itself.
                if (!e.looked_up) stat_entry(cx, s, e);
                e.link_status = e.status;
                e.error = {};
            }
        }
        *out = e.link_status;
        return !e.error;
    }
    if (!e.looked_up) stat_entry(cx, s, e);
    *out = e.status;
    return !e.error;
}

// The kind of file the entry is as find shows it: a symbolic link that is followed (-L, and
// -H on the command line) is the file it points to; a dangling one stays a link.
File_Kind seen_kind(Tool_Ctx& cx, State& s, Entry& e) {
    if (e.kind == File_Kind::Unknown) stat_entry(cx, s, e);
    Stat_Info st;
    if (e.kind == File_Kind::Symlink && e.follow && entry_info(cx, s, e, &st)) return st.kind;
    return e.kind;
}

// The entry's own kind, settled by a lookup when the listing gave none (Unknown when it fails).
File_Kind own_kind(Tool_Ctx& cx, State& s, Entry& e) {
    if (e.kind == File_Kind::Unknown && !e.looked_up) stat_entry(cx, s, e);
    return e.kind;
}

// Expects e.error to hold the failed lookup's reason. Raises the exit status to 1 but lets the
// walk go on.
void report_stat_error(Tool_Ctx& cx, State& s, Entry& e) {
    fail(cx, "%s: %s", quote(e.path).data(), err_str(e.error).data());
    s.status = 1;
}

// The status a test needs; a failed lookup is reported and the test is false.
bool need_info(Tool_Ctx& cx, State& s, Entry& e, Stat_Info* out) {
    if (entry_info(cx, s, e, out)) return true;
    report_stat_error(cx, s, e);
    return false;
}

// The reference points into the run's state, so it lasts as long as the state does. Runs that show
// no times never load a zone.
const Time_Zone& zone(Tool_Ctx& cx, State& s) {
    if (!s.tz_loaded) {
        s.tz.load(cx);
        s.tz_loaded = true;
    }
    return s.tz;
}

// ---- Output --------------------------------------------------------------------------------

void write_all(int fd, std::string_view b) {
    // One write may take only part of the bytes, so the loop goes on from where it stopped; an
    // interrupted call is simply tried again.
    while (!b.empty()) {
        ssize_t n = write(fd, b.data(), b.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        b.remove_prefix(size_t(n));
    }
}

void fout_write(Tool_Ctx& cx, State& s, Fout* out, std::string_view bytes) {
    switch (out->kind) {
    case 0: out_bytes(cx, bytes); break;
    case 1:
        // What is already waiting for standard output goes out first, so the two streams keep
        // their order when they lead to the same place.
        out_flush(cx);
        write_all(cx.err.fd >= 0 ? cx.err.fd : 2, bytes);
        break;
    default:
        // Bytes collect here and reach the file only when the buffer holds 65536 or more. A
        // smaller remainder stays in the buffer, so whoever ends the run must write it before
        // closing the file.
        out->buffer.append(bytes);
        if (out->buffer.size() >= Fout_Flush) {
            write_all(out->fd, out->buffer);
            out->buffer.clear();
        }
    }
}

namespace {

// Width counts bytes, not characters, and is a minimum: longer text is never cut. With width 8,
// "root" gets four spaces, after it when left is set and before it otherwise.
void put_padded(std::string& out, std::string_view text, size_t width, bool left) {
    size_t pad = text.size() < width ? width - text.size() : 0;
    // A field of a tebibyte or more is memory that cannot be had, and is reported so.
    if (pad >= size_t(1) << 40) throw std::bad_alloc();
    if (!left) out.append(pad, ' ');
    out.append(text);
    if (left) out.append(pad, ' ');
}

// Keeps a listed name on one line and free of bare spaces: a space becomes a backslash and a
// space, a newline becomes \012. Bytes from 128 up pass unchanged only in a UTF-8 run.
void ls_name(State& s, std::string& out, std::string_view t) {
    for (unsigned char c : t) {
        if (c == '\\') out += "\\\\";
        else if (c == ' ') out += "\\ ";
        else if (c < 32 || c == 127 || (c >= 128 && !s.utf8)) {
            // Holds exactly a backslash, three octal digits and the closing NUL; the largest byte,
            // 255, prints as 377.
            char b[5];
            snprintf(b, sizeof b, "\\%03o", c);
            out += b;
        } else out += char(c);
    }
}

// Appends to s.scratch without clearing it, so the caller empties it first. The status passed in
// may be the target's when links are followed; the arrow part is then left out, because it depends
// on st.kind.
void ls_entry(Tool_Ctx& cx, State& s, Entry& e, const Stat_Info& st) {
    std::string& o = s.scratch;
    char b[64];
    // Blocks are counted in 512 bytes and shown in units of 1024, rounded up: 9 blocks show as 5.
    snprintf(b, sizeof b, "%9llu %6lld ", (unsigned long long)st.ino,
             (long long)((st.blocks + 1) / 2));
    o += b;
    o += mode_string(st);
    snprintf(b, sizeof b, " %3lld ", (long long)st.nlink);
    o += b;
    put_padded(o, s.names.user(st.uid), 8, true);
    o += ' ';
    put_padded(o, s.names.group(st.gid), 8, true);
    o += ' ';
    // Device files have no useful size, so their major and minor numbers take that column.
    if (st.kind == File_Kind::Char_Device || st.kind == File_Kind::Block_Device)
        snprintf(b, sizeof b, "%u, %u", major(st.rdev), minor(st.rdev));
    else snprintf(b, sizeof b, "%lld", (long long)st.size);
    put_padded(o, b, 8, false);
    o += ' ';
    // Rounds down for times before 1970 as well, where plain division would round toward zero: -1
    // nanosecond becomes second -1, not 0.
    int64_t t = st.mtime >= 0 ? st.mtime / 1000000000 : -((-st.mtime + 999999999) / 1000000000);
    int64_t now = s.now / 1000000000;
    Time_Fields f = time_fields(t, 0, zone(cx, s));
    // The hour and minute are shown only for times within the last half year and up to an hour
    // ahead of now, which leaves room for slightly differing clocks. Anything else shows the year.
    ls_strftime(o, now - Half_Year < t && t <= now + 3600 ? "%b %e %H:%M" : "%b %e  %Y", f);
    o += ' ';
    ls_name(s, o, e.path);
    if (st.kind == File_Kind::Symlink) {
        std::string target;
        if (read_link_target(cx, e.path, target)) {
            o += " -> ";
            ls_name(s, o, target);
        }
    }
    o += '\n';
}

// ---- -printf -------------------------------------------------------------------------------

char kind_char(File_Kind k) {
    switch (k) {
    case File_Kind::Regular: return 'f';
    case File_Kind::Directory: return 'd';
    case File_Kind::Symlink: return 'l';
    case File_Kind::Fifo: return 'p';
    case File_Kind::Socket: return 's';
    case File_Kind::Char_Device: return 'c';
    case File_Kind::Block_Device: return 'b';
    default: return 'U';
    }
}

// Splits nanoseconds into whole seconds, rounded down, and a remainder that is never negative: -1
// gives second -1 and 999999999 nanoseconds.
Time_Fields local_time(Tool_Ctx& cx, State& s, int64_t ns) {
    int64_t secs = ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
    return time_fields(secs, ns - secs * 1000000000, zone(cx, s));
}

// Adds one more zero after what %N writes, so the fraction is a digit longer than the nanoseconds
// alone.
void frac(std::string& out, const Time_Fields& f) {
    out += '.';
    ls_strftime(out, "%N", f);
    out += '0';
}

// %A, %B, %C, %T with the selector k; false for a selector that shows nothing.
void time_field(std::string& out, char k, const Time_Fields& f) {
    switch (k) {
    case '+':
        ls_strftime(out, "%Y-%m-%d+%H:%M:%S", f);
        frac(out, f);
        return;
    case '@': {
        char b[32];
        snprintf(b, sizeof b, "%lld", (long long)f.epoch);
        out += b;
        frac(out, f);
        return;
    }
    case 'S':
        ls_strftime(out, "%S", f);
        frac(out, f);
        return;
    case 'T':
    case 'X':
        ls_strftime(out, "%H:%M:%S", f);
        frac(out, f);
        return;
    }
    // strchr also finds the closing NUL of its list, so the test of k itself keeps a NUL selector
    // out. A letter that is not listed adds nothing to the output.
    if (std::strchr("ABCDFGHIMRUVWYZabcdeghjklmprsuwxyz", k) && k) {
        char fmt[3] = {'%', k, 0};
        ls_strftime(out, fmt, f);
    }
}

// The part of the path before its last name, without the slashes between: "a//b" gives "a", "b"
// gives ".", "/b" gives "/", and "/" alone gives nothing.
std::string leading_folders(std::string_view path) {
    std::string_view b = base_name(path);
    size_t at = size_t(b.data() - path.data());
    if (path == "/") return "";
    while (at > 0 && path[at - 1] == '/') at--;
    if (b.data() == path.data()) return ".";
    if (at == 0) return "/";
    return std::string(path.substr(0, at));
}

// Shortest decimal text that reads back as the same double.
std::string shortest(double v) {
    char b[64];
    // to_chars writes no closing NUL, so the end of the text is taken from the pointer it returns.
    auto r = std::to_chars(b, b + sizeof b, v);
    return std::string(b, r.ptr);
}

// -printf's format for one entry into s.scratch: the escapes as GNU find reads them (\c ends
// the output there), then each directive with its flags, width and precision, one case a
// directive. The entry's status is taken only when a directive needs it (need_info), since most
// formats (%p, %f, %h, %d) need only the walk's own knowledge of the entry, and a walk of a
// million names should not cost a million looks for them; a status that cannot be had leaves its
// directive out, after find has reported why. Times go through ls's strftime in the command's
// time zone, %S's sparseness is the shortest decimal that reads back, and an unknown directive
// is copied as written. Numbers take the + and space flags; text is cut to the precision; both
// are padded to the width (on the right with -). The warnings for unknown escapes and
// directives were given once, by check_format, when the expression was read.
void printf_entry(Tool_Ctx& cx, State& s, std::string_view f, Entry& e) {
    // Output is appended to the shared scratch string; eval clears it before the call and writes
    // it out afterwards, also when \c ends the format early.
    std::string& out = s.scratch;
    size_t i = 0;
    while (i < f.size()) {
        char c = f[i];
        if (c == '\\') {
            // A lone backslash at the end of the format has nothing to escape and stands for
            // itself.
            if (i + 1 >= f.size()) {
                out += c;
                break;
            }
            char n = f[i + 1];
            i += 2;
            if (n == '\\') out += '\\';
            else if (const char* p = std::strchr("abfnrtv", n); p && n)
                out += "\a\b\f\n\r\t\v"[p - "abfnrtv"];
            else if (n == 'c') return;
            else if (n >= '0' && n <= '7') {
                unsigned v = unsigned(n - '0');
                // Takes up to three octal digits in all, so \101 is 1, then 8, then 65, the letter
                // A, and a fourth digit is ordinary text. Values past 255 keep their low eight
                // bits: \777 gives byte 255.
                for (int k = 0; k < 2 && i < f.size() && f[i] >= '0' && f[i] <= '7'; k++)
                    v = v * 8 + unsigned(f[i++] - '0');
                out += char(v & 0xFF);
            } else {
                out += '\\';
                out += n;
            }
            continue;
        }
        if (c != '%') {
            out += c;
            i++;
            continue;
        }
        if (i + 1 >= f.size()) {
            out += '%';
            break;
        }
        size_t j = i + 1;
        std::string_view flags;
        // strchr would match a NUL byte in the format against the end of its list, so the loop
        // also tests f[j] itself.
        size_t f0 = j;
        while (j < f.size() && std::strchr(" #+-0", f[j]) && f[j]) j++;
        flags = f.substr(f0, j - f0);
        int64_t width = 0, precision = -1;
        while (j < f.size() && f[j] >= '0' && f[j] <= '9') {
            int d = f[j++] - '0';
            // Sticks at the largest value instead of overflowing. put_padded then refuses such a
            // width as memory that cannot be had.
            width = width > (INT64_MAX - d) / 10 ? INT64_MAX : width * 10 + d;
        }
        if (j < f.size() && f[j] == '.') {
            j++;
            // A dot with no digits after it means precision 0, which cuts text to nothing; -1
            // means no precision was given. The cap of 1048576 keeps the multiplication far from
            // overflow.
            precision = 0;
            while (j < f.size() && f[j] >= '0' && f[j] <= '9')
                precision = std::min<int64_t>(precision * 10 + (f[j++] - '0'), 1 << 20);
        }
        if (j >= f.size()) {
            out += '%';
            return;
        }
        char d = f[j++];
        // The position moves past the directive before it is worked out, so each "continue" below
        // drops just this directive and goes on with the text after it.
        i = j;
        std::string text;
        bool number = false;
        Stat_Info st;
        // Fills st and reports a failure. A format with several status directives reports once for
        // each, because every one asks again, though the lookup itself is not repeated.
        auto status = [&]() { return need_info(cx, s, e, &st); };
        auto num = [&](auto v) {
            text = std::to_string(v);
            number = true;
        };
        switch (d) {
        case '%': text = "%"; break;
        case 'p': text = e.path; break;
        case 'f': text = base_name(e.path); break;
        case 'h': text = leading_folders(e.path); break;
        case 'H': text = e.start; break;
        // The path below the starting point: from "dir", the file "dir/a/b" shows "a/b" and "dir"
        // itself shows nothing. The min keeps substr within the path, and the loop removes the
        // joining slashes.
        case 'P': {
            std::string_view rest =
                std::string_view(e.path).substr(std::min(e.start.size(), e.path.size()));
            while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
            text = rest;
            break;
        }
        case 'd': num(e.depth); break;
        // %l, %y and %Y show the entry's own kind, a link also when -L follows it.
        case 'l':
            if (own_kind(cx, s, e) == File_Kind::Symlink) read_link_target(cx, e.path, text);
            break;
        case 'y': text = std::string(1, kind_char(own_kind(cx, s, e))); break;
        // For a link this looks at the target whatever the link mode is. A loop shows as L,
        // recognised by its message text, and every other failure, such as a missing target, as N.
        case 'Y': {
            if (own_kind(cx, s, e) != File_Kind::Symlink) {
                text = std::string(1, kind_char(own_kind(cx, s, e)));
                break;
            }
            auto t = fs_stat_at(fs_dir_fd(cx), e.path, true);
            text = t ? std::string(1, kind_char(t->kind))
                   : err_text(t.error()) == "Too many levels of symbolic links" ? "L"
                                                                                : "N";
            break;
        }
        case 'Z': text = "?"; break;
        case 's':
            if (!status()) continue;
            num(st.size);
            break;
        case 'b':
            if (!status()) continue;
            num(st.blocks);
            break;
        case 'k':
            if (!status()) continue;
            num((st.blocks + 1) / 2);
            break;
        case 'S':
            if (!status()) continue;
            // Space used divided by size: 8 blocks for 10000 bytes is 4096 / 10000, shown as
            // 0.4096. An empty file shows 1, which avoids dividing by zero.
            text = st.size == 0 ? "1" : shortest(double(st.blocks * 512) / double(st.size));
            break;
        case 'm': {
            if (!status()) continue;
            char b[16];
            snprintf(b, sizeof b, "%o", st.perm);
            text = b;
            // With the # flag 644 becomes 0644; a mode of 0 already reads as octal and gets no
            // second zero.
            if (flags.find('#') != std::string_view::npos && text != "0") text.insert(0, "0");
            number = true;
            break;
        }
        case 'M':
            if (!status()) continue;
            text = mode_string(st);
            break;
        case 'n':
            if (!status()) continue;
            num(uint64_t(st.nlink));
            break;
        case 'i':
            if (!status()) continue;
            num(st.ino);
            break;
        case 'D':
            if (!status()) continue;
            num(st.dev);
            break;
        case 'U':
            if (!status()) continue;
            num(st.uid);
            break;
        case 'G':
            if (!status()) continue;
            num(st.gid);
            break;
        case 'u':
            if (!status()) continue;
            text = s.names.user(st.uid);
            break;
        case 'g':
            if (!status()) continue;
            text = s.names.group(st.gid);
            break;
        case 'F':
            if (!status()) continue;
            text = find_fstype(s, st);
            break;
        case 'a':
        case 'c':
        case 't': {
            if (!status()) continue;
            Time_Fields tf = local_time(cx, s,
                                        d == 'a'   ? st.atime
                                        : d == 'c' ? st.ctime
                                                   : st.mtime);
            ls_strftime(text, "%a %b %e %H:%M:%S", tf);
            frac(text, tf);
            ls_strftime(text, " %Y", tf);
            break;
        }
        case 'A':
        case 'B':
        case 'C':
        case 'T': {
            // A time directive at the very end of the format has no selector and shows nothing.
            if (i >= f.size()) continue;
            // The selector is consumed before the status is asked for; otherwise a failed lookup
            // would leave the letter behind to be printed as plain text.
            char k = f[i++];
            if (!status()) continue;
            Time_Fields tf = local_time(cx, s,
                                        d == 'A'   ? st.atime
                                        : d == 'B' ? st.btime
                                        : d == 'C' ? st.ctime
                                                   : st.mtime);
            time_field(text, k, tf);
            break;
        }
        default:
            text = "%";
            text += d;
            break;
        }
        // Precision cuts text only, and by bytes; numbers keep all their digits.
        if (!number && precision >= 0 && int64_t(text.size()) > precision)
            text.resize(size_t(precision));
        // Plus wins when both flags are given, and negative numbers already carry their sign. This
        // comes before padding, so the sign counts toward the width.
        if (number && !text.empty() && text[0] != '-') {
            if (flags.find('+') != std::string_view::npos) text.insert(0, "+");
            else if (flags.find(' ') != std::string_view::npos) text.insert(0, " ");
        }
        put_padded(out, text, size_t(width), flags.find('-') != std::string_view::npos);
    }
}

} // namespace

// Only warns; the format itself is not changed. It steps through escapes and directives much as
// printf_entry does, so a directive added there must be added to the letter list here too, or it
// will draw a warning.
void check_format(Tool_Ctx& cx, State& s, std::string_view f) {
    for (size_t i = 0; i < f.size(); i++) {
        if (f[i] == '\\' && i + 1 < f.size()) {
            char c = f[++i];
            if (!std::strchr("abcfnrtv\\01234567", c) || !c)
                fail(cx, "warning: unrecognized escape `\\%c'", c);
        } else if (f[i] == '%' && i + 1 < f.size()) {
            size_t j = i + 1;
            while (j < f.size() && std::strchr("0123456789 #+-.", f[j]) && f[j]) j++;
            if (j >= f.size()) break;
            char d = f[j];
            if (!std::strchr("%pfhHPdyYlskbmMnDFGSUZacgituABCT", d) || !d)
                fail(cx, "warning: unrecognized format directive `%%%c'", d);
            // The letter after a time directive is its selector, so it is skipped as well;
            // otherwise it would be read as the start of ordinary text.
            if (std::strchr("ABCT", d) && d) j++;
            i = j;
        }
    }
}

// ---- Commands ------------------------------------------------------------------------------

namespace {

// Runs one command and waits for it. The result is its exit code, 128 plus the signal number when
// a signal ended it (137 for signal 9), or -1 when it could not be started or waited for. The
// first word is named in the message, so the list must not be empty.
int64_t exec_run(Tool_Ctx& cx, State& s, const std::vector<std::string>& words,
                 const std::string& folder) {
    // Output found so far is pushed out before the command starts, so it comes ahead of what the
    // command prints.
    out_flush(cx);
    Process_Desc d;
    d.command = words;
    d.working_dir = folder;
    d.env = run_environ(cx); // the job's, hosted or not
    d.stdin_fd = cx.in.fd >= 0 ? cx.in.fd : 0;
    d.stdout_fd = cx.out.fd >= 0 ? cx.out.fd : 1;
    d.stderr_fd = cx.err.fd >= 0 ? cx.err.fd : 2;
    auto pid = fs_process_start(cx, d);
    if (!pid) {
        fail(cx, "%s: %s", quote(words[0]).data(), err_str(pid.error()).data());
        return -1;
    }
    int status = 0;
    for (;;) {
        if (waitpid(*pid, &status, 0) >= 0) break;
        // A signal that reaches find during the wait must not make it abandon the running command,
        // so the wait is taken up again.
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Replaces every {} in the word, not just a word that is {} alone: "x{}y{}" with "a" gives "xaya".
// The inserted name is not scanned again, so a file name that contains {} is left as it is.
std::string replace_braces(std::string_view word, std::string_view arg) {
    std::string out;
    for (size_t i = 0; i < word.size();) {
        if (word.compare(i, 2, "{}") == 0) {
            out += arg;
            i += 2;
        } else {
            out += word[i++];
        }
    }
    return out;
}

// The folder an -execdir command runs in, and the argument it gets.
void execdir_place(const Entry& e, std::string* folder, std::string* arg) {
    std::string_view b = base_name(e.path);
    *arg = b == "/" ? "/" : "./" + std::string(b);
    // A starting point given as a bare name lies in the current folder. For "a/b" the code below
    // gives folder "a" and argument "./b" instead.
    if (e.depth == 0 && b.size() == e.path.size()) {
        *folder = ".";
        return;
    }
    size_t at = size_t(b.data() - e.path.data());
    while (at > 0 && e.path[at - 1] == '/') at--;
    // Only slashes stood before the name, as in "/etc", so the command runs in the root folder.
    if (at == 0)
        *folder = !e.path.empty() && e.path[0] == '/' && e.path.size() > b.size() ? "/" : ".";
    else *folder = e.path.substr(0, at);
}

// Reads the answer to the end of its line even though only the first letter counts, so the rest of
// the line cannot answer the next question. An empty line or the end of input means no.
bool ask(Tool_Ctx& cx, State& s, const Exec_Rec& r, const Entry& e) {
    out_flush(cx);
    std::string q = "< " + r.tmpl[0] + " ... " + e.path + " > ? ";
    write_all(cx.err.fd >= 0 ? cx.err.fd : 2, q);
    std::string answer;
    for (;;) {
        char c;
        Io_Result got = in_read(cx, &cx.in, &c, 1);
        if (got.err || got.count <= 0 || c == '\n') break;
        answer += c;
    }
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// In plus mode the name only joins the batch and the result is true at once, since the command has
// not run yet; its failure shows later, through exec_flush, in the exit status. Otherwise the
// command runs now and the test is true when it exits with 0.
bool exec_entry(Tool_Ctx& cx, State& s, Exec_Rec& r, Entry& e) {
    std::string arg = e.path, folder;
    if (r.dir) execdir_place(e, &folder, &arg);
    if (r.plus) {
        // One run has one working folder, so a name from another folder first sends off the names
        // gathered so far.
        if (r.dir && !r.batch.empty() && folder != r.batch_folder) exec_flush(cx, s, r);
        if (r.batch.empty()) r.batch_folder = folder;
        r.batch_size += int64_t(arg.size()) + 1;
        r.batch.push_back(std::move(arg));
        // Checked after the name is added, so a run can pass the limit by its last name. Names of
        // 99 bytes count 100 each: 983 make 98300 and wait, the 984th makes 98400 and starts the
        // run.
        if (r.batch_size > Batch_Max) exec_flush(cx, s, r);
        return true;
    }
    std::vector<std::string> words;
    for (const std::string& w : r.tmpl) words.push_back(replace_braces(w, arg));
    // A refused question makes the action false without running anything and leaves the exit
    // status alone.
    if (r.ok && !ask(cx, s, r, e)) return false;
    return exec_run(cx, s, words, folder) == 0;
}

} // namespace

// Runs the gathered names and empties the batch; with no names it does nothing, so it may be
// called freely. Names below the size limit stay in the batch, so a last call is needed once the
// walk is over.
void exec_flush(Tool_Ctx& cx, State& s, Exec_Rec& r) {
    if (r.batch.empty()) return;
    // The last word of the template is left out and the gathered names take its place, so the
    // template must hold at least one word.
    std::vector<std::string> words(r.tmpl.begin(), r.tmpl.end() - 1);
    for (std::string& b : r.batch) words.push_back(std::move(b));
    if (exec_run(cx, s, words, r.batch_folder) != 0) s.status = 1;
    r.batch.clear();
    r.batch_folder.clear();
    r.batch_size = 0;
}

// ---- Tests ---------------------------------------------------------------------------------

namespace {

// Changes only A to Z; other bytes, including those of UTF-8 letters, stay as they are, so folding
// never breaks a character apart.
std::string ascii_lower(std::string_view t) {
    std::string l(t);
    for (char& c : l)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return l;
}

bool glob_fold(State& s, std::string_view pattern, std::string_view text, bool fold) {
    if (!fold) return glob_match(pattern, text, s.utf8);
    return glob_match(ascii_lower(pattern), ascii_lower(text), s.utf8);
}

bool compare(uint8_t cmp, int64_t value, int64_t n) {
    return cmp == 0 ? value == n : cmp == 1 ? value < n : value > n;
}

// Ages and limits are in seconds. Days round down: "exactly 1" holds from 86400 up to but not
// including 172800, and "more than 1" starts at 172800. Minutes round up: "exactly 5" holds for
// ages above 240 and up to 300, and "more than 5" starts just above 300.
bool age_test(uint8_t cmp, bool minutes, double age, double limit) {
    if (cmp == 1) return age < limit;
    if (cmp == 2) return minutes ? age > limit : age >= limit + 86400;
    return minutes ? (limit - 60 < age && age <= limit) : (limit <= age && age < limit + 86400);
}

bool empty_test(Tool_Ctx& cx, State& s, Entry& e) {
    File_Kind k = e.kind;
    Stat_Info st;
    if (k == File_Kind::Unknown || k == File_Kind::Symlink) {
        // A link that is not followed is neither a regular file nor a folder, so it is never
        // empty.
        if (k == File_Kind::Symlink && !e.follow) return false;
        if (!entry_info(cx, s, e, &st)) return false;
        k = st.kind;
    }
    if (k == File_Kind::Regular) {
        if (!need_info(cx, s, e, &st)) return false;
        return st.size == 0;
    }
    // A folder whose files are only in the cloud is not read; it counts as not empty, since a
    // local listing would say nothing about what it holds.
    if (k != File_Kind::Directory || (e.looked_up && e.status.cloud_only)) return false;
    auto list = ls_read_dir(cx, e.path);
    if (!list) {
        fail(cx, "%s: %s", quote(e.path).data(), err_str(list.error()).data());
        s.status = 1;
        return false;
    }
    // One real name is enough to decide; the folder's entries for itself and its parent do not
    // count.
    for (const Dir_Entry& d : *list)
        if (d.name != "." && d.name != "..") return false;
    return true;
}

bool type_bit(uint8_t types, File_Kind k) {
    return k != File_Kind::Unknown && (types >> int(k)) & 1;
}

} // namespace

// Walks the expression tree for one entry, calling itself for the operands. Actions take effect as
// they are reached, so the order of evaluation is the order of output. Print, -printf, -ls, -prune
// and -quit are true whatever happens, which lets tests after them go on.
bool eval(Tool_Ctx& cx, State& s, Node* n, Entry& e) {
    Stat_Info st;
    switch (n->kind) {
    // The check of s.quit between the operands stops anything to the right of a -quit from
    // running, although -quit itself is true.
    case Kind::And: return eval(cx, s, n->left, e) && !s.quit && eval(cx, s, n->right, e);
    case Kind::Or: return eval(cx, s, n->left, e) || (!s.quit && eval(cx, s, n->right, e));
    case Kind::Not: return !eval(cx, s, n->left, e);
    // The left result is thrown away; the left side runs only for its actions.
    case Kind::Comma: eval(cx, s, n->left, e); return !s.quit && eval(cx, s, n->right, e);
    case Kind::True: return true;
    case Kind::False: return false;
    case Kind::Name: return glob_fold(s, n->text, base_name(e.path), n->fold);
    case Kind::Path: return glob_fold(s, n->text, e.path, n->fold);
    case Kind::Regex: return rx::is_match(*n->regex, e.path);
    case Kind::Lname: {
        // The entry's own kind: under -L a link still has its target text to match.
        if (e.kind == File_Kind::Unknown && !stat_entry(cx, s, e)) return false;
        std::string target;
        return e.kind == File_Kind::Symlink && read_link_target(cx, e.path, target) &&
               glob_fold(s, n->text, target, n->fold);
    }
    case Kind::Type: {
        if (e.kind == File_Kind::Unknown && !stat_entry(cx, s, e)) return false;
        return type_bit(n->types, seen_kind(cx, s, e));
    }
    case Kind::Xtype: {
        if (e.kind == File_Kind::Unknown && !stat_entry(cx, s, e)) return false;
        File_Kind k = e.kind;
        // Looks at whichever side of the link -type does not: the target when links are not
        // followed, the link itself when they are. A target that cannot be looked up leaves the
        // entry a link.
        if (k == File_Kind::Symlink && !e.follow) {
            auto t = fs_stat_at(fs_dir_fd(cx), e.path, true);
            if (t) k = t->kind;
        }
        return type_bit(n->types, k);
    }
    case Kind::Size: {
        if (!need_info(cx, s, e, &st)) return false;
        // Rounds up to whole units: with a unit of 512, 1 byte is 1 unit and 513 bytes are 2. So
        // "less than 1" unit matches only files of size 0.
        int64_t units = n->unit == 1 ? st.size : (st.size + n->unit - 1) / n->unit;
        return compare(n->cmp, units, n->number);
    }
    case Kind::Empty: return empty_test(cx, s, e);
    case Kind::Perm: {
        if (!need_info(cx, s, e, &st)) return false;
        uint32_t m = st.perm & 07777, p = n->mode;
        // With / one shared bit is enough, and a mode of 0 matches every file; with - all the
        // wanted bits must be set. For a file of mode 0640, -600 matches and /022 does not.
        if (n->mode_prefix == '/') return p == 0 || (m & p);
        if (n->mode_prefix == '-') return (m & p) == p;
        return m == p;
    }
    case Kind::Links:
        if (!need_info(cx, s, e, &st)) return false;
        return compare(n->cmp, st.nlink, n->number);
    case Kind::Inum:
        if (!need_info(cx, s, e, &st)) return false;
        return compare(n->cmp, int64_t(st.ino), n->number);
    case Kind::Samefile:
        if (!need_info(cx, s, e, &st)) return false;
        return st.dev == n->same_dev && st.ino == n->same_ino;
    case Kind::Uid:
    case Kind::Gid:
        if (!need_info(cx, s, e, &st)) return false;
        return compare(n->cmp, n->kind == Kind::Uid ? st.uid : st.gid, n->number);
    case Kind::User:
    case Kind::Group:
        if (!need_info(cx, s, e, &st)) return false;
        return (n->kind == Kind::User ? st.uid : st.gid) == uint32_t(n->number);
    case Kind::Nouser:
    case Kind::Nogroup:
        if (!need_info(cx, s, e, &st)) return false;
        return n->kind == Kind::Nouser ? !account_exists(st.uid, false)
                                       : !account_exists(st.gid, true);
    case Kind::Age: {
        if (!need_info(cx, s, e, &st)) return false;
        int64_t t = n->letter == 'a' ? st.atime : n->letter == 'c' ? st.ctime : st.mtime;
        // Day counts are measured from s.reference, minute counts from the present moment unless
        // day_start asks for the reference too.
        int64_t base = s.day_start || !n->minutes ? s.reference : s.now;
        double unit = n->minutes ? 60 : 86400;
        return age_test(n->cmp, n->minutes, double(base - t) / 1e9, n->amount * unit);
    }
    case Kind::Newer: {
        if (!need_info(cx, s, e, &st)) return false;
        switch (n->letter) {
        // A birth time of 0 stands for one that is not known and never counts as newer. All these
        // comparisons are strict, so equal times are not newer.
        case 'B': return st.btime != 0 && st.btime > n->ref_time;
        case 'a': return st.atime > n->ref_time;
        case 'c': return st.ctime > n->ref_time;
        default: return st.mtime > n->ref_time;
        }
    }
    case Kind::Used: {
        if (!need_info(cx, s, e, &st)) return false;
        // Days between the last status change and the last access. For an amount of 2, "exactly"
        // holds from 172800 up to but not including 259200 seconds, and "more than" from 259200
        // on.
        double d = double(st.atime - st.ctime) / 1e9, c = n->amount * 86400;
        if (n->cmp == 0) return c <= d && d < c + 86400;
        return n->cmp == 2 ? d >= c + 86400 : d < c;
    }
    case Kind::Access:
        if (!entry_info(cx, s, e, &st)) return false;
        return fs_access(cx, e.path, n->letter == 'r' ? R_OK : n->letter == 'w' ? W_OK : X_OK);
    case Kind::Fstype:
        if (!need_info(cx, s, e, &st)) return false;
        return find_fstype(s, st) == n->text;
    case Kind::Print:
        fout_write(cx, s, n->out, e.path);
        // The view is given its length of one, so a NUL terminator is written like any other byte.
        fout_write(cx, s, n->out, std::string_view(&n->terminator, 1));
        return true;
    case Kind::Printf:
        s.scratch.clear();
        printf_entry(cx, s, n->text, e);
        fout_write(cx, s, n->out, s.scratch);
        return true;
    case Kind::Ls:
        s.scratch.clear();
        // After a failed lookup the scratch string is still empty, so nothing is listed, yet the
        // action counts as true.
        if (entry_info(cx, s, e, &st)) ls_entry(cx, s, e, st);
        else report_stat_error(cx, s, e);
        fout_write(cx, s, n->out, s.scratch);
        return true;
    case Kind::Prune:
        // In a depth-first walk the folder's contents have been visited before the folder itself,
        // so there is nothing left to skip.
        if (!s.depth_first) s.prune = true;
        return true;
    case Kind::Quit: s.quit = true; return true;
    case Kind::Delete: {
        // The current folder is left in place and counted as a success, so a run started from "."
        // can end without an error.
        if (e.path == ".") return true;
        if (e.kind == File_Kind::Unknown) stat_entry(cx, s, e);
        // Uses the entry's own kind, not the target's, so a link to a folder is removed as a link
        // even when links are followed.
        Error err = fs_unlink_at(cx, e.path, e.kind == File_Kind::Directory);
        if (err) {
            fail(cx, "cannot delete %s: %s", quote(e.path).data(), err_str(err).data());
            s.status = 1;
            return false;
        }
        return true;
    }
    case Kind::Exec: return exec_entry(cx, s, *n->exec, e);
    }
    return false;
}

// ---- The walk ------------------------------------------------------------------------------

namespace {

// Cuts n names off the end of the path, but never down to nothing.
std::string trim_units(std::string path, size_t n) {
    for (; n > 0; n--) {
        if (path.size() <= 1) break;
        size_t at = path.find_last_of("/\\");
        if (at == std::string::npos || at == 0) break;
        path.resize(at);
    }
    return path;
}

} // namespace

// Handles one entry and everything below it. It settles whether the entry is a folder to enter,
// evaluates the expression before the contents or, in depth-first mode, after them, and calls
// itself for each child. The flags quit and prune in the shared state are how actions deep in eval
// steer it.
void descend_into(Tool_Ctx& cx, State& s, Entry& e) {
    job_check_cancel(cx);
    File_Kind k = e.kind;
    bool inside = true;
    if (k == File_Kind::Unknown) {
        // Still unknown after a lookup means that the lookup failed, so it is not tried again; the
        // entry is evaluated but not entered.
        if (e.looked_up) inside = false;
        else if (stat_entry(cx, s, e)) k = e.kind;
        else inside = false;
    }
    if (inside && k == File_Kind::Symlink) {
        Stat_Info st;
        if (e.follow && entry_info(cx, s, e, &st)) k = st.kind;
        else inside = false;
    }
    // The depth limit stops the descent, not the evaluation: with a limit of 1, entries at depth 1
    // are tested but not opened. A negative limit means none.
    inside = inside && k == File_Kind::Directory && (s.max_depth < 0 || e.depth < s.max_depth);
    if (!s.depth_first && e.depth >= s.min_depth) {
        // The flag is shared by the whole walk, so it is cleared for each entry; a -prune met
        // earlier would otherwise close this folder as well.
        s.prune = false;
        eval(cx, s, s.root, e);
        if (s.prune) inside = false;
    }
    if (inside && !s.quit) {
        bool tracked = false;
        // The loop body runs once; it lets every "break" on a problem land at the clean-up of the
        // ancestor list below. The folder itself is still evaluated afterwards in depth-first
        // mode.
        do {
            if (e.looked_up && !e.error && e.status.cloud_only && e.kind == File_Kind::Directory) {
                fail(cx, "%s: not searched: its files are in the cloud, not on this computer",
                     quote(e.path).data());
                break;
            }
            // Only link following and the one-device rule need the folder's device and inode. A
            // plain walk skips this and saves a lookup for each folder.
            if (s.symlink_mode != 0 || s.same_device) {
                Stat_Info st;
                bool ok;
                if (e.follow && e.kind == File_Kind::Symlink) {
                    ok = entry_info(cx, s, e, &st);
                } else {
                    if (!e.looked_up) stat_entry(cx, s, e);
                    st = e.status;
                    ok = !e.error;
                }
                if (!ok) {
                    report_stat_error(cx, s, e);
                    break;
                }
                // A folder on another device is not entered, though in the usual order it has
                // already been evaluated. Starting points are exempt, and s.root_device must hold
                // the device of the current one.
                if (s.same_device && e.depth > 0 && st.dev != s.root_device) break;
                if (s.symlink_mode != 0 && st.ino != 0) {
                    bool loop = false;
                    // The list holds the folders now open above this one, outermost first. Meeting
                    // the same device and inode again means that a link led back up, and going on
                    // would never end.
                    for (size_t a = 0; a < s.ancestors.size(); a++) {
                        if (s.ancestors[a].first == st.dev && s.ancestors[a].second == st.ino) {
                            std::string q(quote(e.path));
                            // The distance from the end of the list is the number of names to cut.
                            // With a, a/b and a/b/c above "a/b/c/d" and a match at index 1, 3 - 1
                            // = 2 names go, leaving "a/b".
                            std::string anc = trim_units(e.path, s.ancestors.size() - a);
                            fail(cx,
                                 "File system loop detected; %s is part of the same file system "
                                 "loop as %s.",
                                 q.c_str(), quote(anc).data());
                            s.status = 1;
                            loop = true;
                            break;
                        }
                    }
                    if (loop) break;
                }
                // Added only after the loop search, or the folder would match itself. The tracked
                // flag makes sure that just the folders added here are taken off again.
                s.ancestors.push_back({st.dev, st.ino});
                tracked = true;
            }
            std::vector<Dir_Entry> list;
            Error err;
            bool have = false;
            if (s.parallel && s.ahead && s.ahead->started)
                have = listing_take(s, e.path, &list, &err);
            // The folder is read here when no listing could be taken from the read-ahead. A
            // read-ahead that failed may instead hand over its error, which is handled just below.
            if (!have) {
                auto r = ls_read_dir(cx, e.path);
                if (r) list = std::move(*r);
                else err = r.error();
            }
            if (err) {
                fail(cx, "%s: %s", quote(e.path).data(), err_str(err).data());
                s.status = 1;
                break;
            }
            // The children are worth reading ahead only if they may be opened themselves. With a
            // limit of 2, a folder at depth 0 queues its children at depth 1, and one at depth 1
            // queues nothing.
            if (s.parallel && (s.max_depth < 0 || e.depth + 1 < s.max_depth))
                listing_queue(cx, s, e.path, list);
            // The folder, for looking its children up by name rather than by the whole path.
            int dir_fd = openat(fs_dir_fd(cx), e.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // A path that already ends in a slash gets no second one: "/" and "etc" give "/etc".
            bool slash = !e.path.empty() && e.path.back() == '/';
            for (const Dir_Entry& d : list) {
                // Seen here after a child sets quit, so each level of the walk stops in turn on
                // the way back up.
                if (s.quit) break;
                if (d.name == "." || d.name == "..") continue;
                Entry c;
                c.path.reserve(e.path.size() + 1 + d.name.size());
                c.path = e.path;
                if (!slash) c.path += '/';
                c.path += d.name;
                c.start = e.start;
                c.depth = e.depth + 1;
                c.kind = d.kind;
                // Below the starting points only -L follows links; -H concerns just the names on
                // the command line.
                c.follow = s.symlink_mode == 2;
                // Borrows the name from the list, as start borrows from the parent entry, so the
                // list must stay unchanged until the child's call returns.
                c.name = d.name;
                // If the folder could not be opened this is -1, and the lookups fall back to the
                // child's full path.
                c.parent_fd = dir_fd;
                descend_into(cx, s, c);
            }
            // Closed only after all children are done, because they look themselves up through it.
            // The walk therefore holds one open descriptor for each level it is deep.
            if (dir_fd >= 0) close(dir_fd);
        } while (false);
        if (tracked && !s.ancestors.empty()) s.ancestors.pop_back();
    }
    // After a -quit inside the folder the folder itself is not evaluated, so no action runs once
    // the walk has been told to stop.
    if (s.depth_first && !s.quit && e.depth >= s.min_depth) eval(cx, s, s.root, e);
}

} // namespace find

} // namespace kt
