// Built-ins that touch the folder, input, output and other processes: cd (with the lexical
// path cleaner), pwd, echo (with its escapes), read, umask, kill and wait; and the shell's
// folder model: the process's folder for the main shell, a folder handle for each copy.
// Covered by tools/sh/test/builtins_test.cpp and the differential table.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"
#include "tools/sh/options.h"
#include "tools/sh/parse.h"

namespace kivosh {

namespace {

// The job whose id (`$!`) is pid, or none.
Shell_Job* job_of_id(Shell& sh, int64_t pid) {
    // A job can hold several process ids, and a match on any of them finds it. The pointer
    // returned points into sh.jobs, so it must not be kept once that list changes.
    for (Shell_Job& j : sh.jobs)
        if (std::find(j.pids.begin(), j.pids.end(), pid) != j.pids.end()) return &j;
    return nullptr;
}

// Reports a job name that found nothing, worded for the rules in force; the caller picks the
// status. spec is a view with no NUL at its end to rely on, so its length goes to the format as
// well.
void no_such_job(Shell& sh, const char* who, std::string_view spec) {
    if (bash_rules(sh))
        shell_error(sh, "%s: %.*s: no such job", who, int(spec.size()), spec.data());
    else shell_error(sh, "%s: No such job: %.*s", who, int(spec.size()), spec.data());
}

// Whether `kill` and `wait` take job names (%1): by the bash and ksh rules, and where the
// shell does job control (an interactive shell, set -m), whose `jobs` shows them; a POSIX
// script's operands are process numbers only.
bool job_names_taken(const Shell& sh) { return bash_rules(sh) || sh.opt.monitor; }

// Accepts neither a sign nor an empty string, so a caller that allows a minus takes it off first.
// It checks no range: a long run of digits passes, and callers bound the length or the value
// themselves.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

} // namespace

// ---- folders ----

std::string canonical(std::string_view path) {
    // Works on the text alone and never looks at the disk: "/a/./b/../c" gives "/a/c" even where b
    // is a symbolic link. The result always starts with a slash, so a relative path must be joined
    // to a folder before it comes here. The parts are views into path.
    std::vector<std::string_view> parts;
    size_t i = 0;
    // The test is <= so that an empty last part is visited too; it is skipped like the empty parts
    // that doubled slashes make.
    while (i <= path.size()) {
        size_t e = path.find('/', i);
        if (e == std::string_view::npos) e = path.size();
        std::string_view c = path.substr(i, e - i);
        if (c.empty() || c == ".") {
        } else if (c == "..") {
            // A ".." with nothing left to remove is dropped, so "/../a" gives "/a".
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(c);
        }
        i = e + 1;
    }
    std::string out;
    for (std::string_view p : parts) {
        out += '/';
        out.append(p);
    }
    return out.empty() ? "/" : out;
}

// Asks the system rather than PWD, so symbolic links come out resolved. A copy with its own folder
// handle reads the handle's link under /proc, as getcwd would name the folder of the whole
// process. Returns an empty string when getcwd fails, which bi_pwd reports.
std::string physical_cwd(const Shell& sh) {
    if (sh.copy.is_copy && sh.dir.cwd.open) {
        char buf[PATH_MAX];
        std::string link = "/proc/self/fd/" + std::to_string(sh.dir.cwd.fd);
        // readlink writes no NUL at the end, so the string is built from the count it returns. If
        // it fails, the path recorded by change_dir stands in.
        ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
        if (n > 0) return std::string(buf, size_t(n));
        return sh.dir.cwd.path;
    }
    std::string out;
    if (char* c = getcwd(nullptr, 0)) {
        out = c;
        free(c);
    }
    return out;
}

// The main shell moves the process itself. A copy must not, since the process's folder is shared,
// so it opens a handle on the new folder and records its path as text. On failure nothing in sh
// has changed.
bool change_dir(Shell& sh, std::string_view path_in) {
    std::string path(path_in);
    if (!sh.copy.is_copy) return chdir(path.c_str()) == 0;
    // A relative path starts from the copy's present folder; until its first change of folder that
    // is still the process's.
    int base = sh.dir.cwd.open ? sh.dir.cwd.fd : AT_FDCWD;
    int fd = openat(base, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    if (!path.empty() && path[0] == '/') {
        text = path;
    } else {
        // The text joined here is not cleaned: from "/a", a path of "../b" is recorded as
        // "/a/../b". bi_cd passes a cleaned path unless -P was given.
        std::string old = sh.dir.cwd.open ? sh.dir.cwd.path : physical_cwd(sh);
        text = old + "/" + path;
    }
    // The old handle is closed only now, because openat needed it as the base and a failed open
    // has to leave it in use.
    if (sh.dir.cwd.open) close(sh.dir.cwd.fd);
    sh.dir.cwd.open = true;
    sh.dir.cwd.fd = fd;
    sh.dir.cwd.path = text;
    sh.dir.pwd = Str(text);
    return true;
}

// Chooses a target from the operands, turns it into a path, changes folder, and only then updates
// OLDPWD and PWD. An error before the change leaves both variables as they were.
int64_t bi_cd(Shell& sh, std::vector<std::string>& args) {
    bool physical = false;
    std::optional<size_t> first = option_letters(args, [&](char c, Option_Walk&) {
        if (c != 'L' && c != 'P') {
            shell_error(sh, "cd: Illegal option -%c", c);
            return false;
        }
        // Each letter overrides the one before, so the last of -L and -P wins.
        physical = c == 'P';
        return true;
    });
    if (!first) return 2;
    size_t i = *first;
    std::vector<std::string> ops(args.begin() + std::ptrdiff_t(i), args.end());
    std::string target;
    bool print = false;
    // The two-operand form replaces the first match of the first operand in PWD with the second:
    // in /src/old/lib, `cd old new` goes to /src/new/lib. The new folder is printed, as the user
    // did not type it in full.
    if (ksh_rules(sh) && ops.size() == 2) {
        std::string pwd;
        var_lookup(sh, "PWD", &pwd);
        size_t at = pwd.find(ops[0]);
        if (at == std::string::npos) {
            shell_error(sh, "cd: bad substitution");
            return 1;
        }
        target = pwd.substr(0, at) + ops[1] + pwd.substr(at + ops[0].size());
        print = true;
    } else if (ops.empty()) {
        // With HOME unset or empty, a bare cd does nothing and succeeds.
        if (!var_lookup(sh, "HOME", &target) || target.empty()) return 0;
    } else if (ops[0] == "-") {
        if (!var_lookup(sh, "OLDPWD", &target) || target.empty()) {
            shell_error(sh, "cd: OLDPWD not set");
            return 2;
        }
        print = true;
    } else {
        const std::string& op = ops[0];
        target = op;
        // CDPATH is searched only for operands that start with neither a dot nor a slash. The
        // first entry with a folder of that name wins and the result is printed; with no match,
        // target stays the operand itself and is taken from the current folder.
        if (op.empty() || (op[0] != '.' && op[0] != '/')) {
            std::string cdpath;
            if (var_lookup(sh, "CDPATH", &cdpath)) {
                size_t j = 0;
                for (;;) {
                    size_t e = cdpath.find(':', j);
                    std::string entry =
                        cdpath.substr(j, e == std::string::npos ? std::string::npos : e - j);
                    // An empty entry, as between the colons of "/a::/b", is skipped.
                    if (!entry.empty()) {
                        std::string cand = entry + "/" + op;
                        struct stat st;
                        if (stat(sh_path(sh, cand).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                            target = cand;
                            print = true;
                            break;
                        }
                    }
                    if (e == std::string::npos) break;
                    j = e + 1;
                }
            }
        }
    }
    // Read before the change of folder: it is both the base for a relative target and the next
    // OLDPWD. The system is asked only when PWD gives nothing.
    std::string old;
    if (!var_lookup(sh, "PWD", &old) || old.empty()) old = physical_cwd(sh);
    std::string dest = target;
    // Without -P, ".." is removed from the text before the system sees the path. From a PWD of
    // /home/link, `cd ..` goes to /home wherever link points; with -P the system follows the link
    // and goes to the real parent.
    if (!physical) {
        if (!target.empty() && target[0] == '/') dest = canonical(target);
        else if (!old.empty()) dest = canonical(old + "/" + target);
    }
    if (!change_dir(sh, dest)) {
        shell_error(sh, "cd: can't cd to %s", ops.empty() ? target.c_str() : ops[0].c_str());
        return 2;
    }
    std::string now = physical ? physical_cwd(sh) : dest;
    // A read-only PWD or OLDPWD fails the command: the folder has changed, but PWD (and so
    // `pwd`) would go on naming the old one with status 0.
    bool kept = var_set(sh, "OLDPWD", old, false);
    // var_set stands before kept, so PWD is still set when OLDPWD could not be.
    kept = var_set(sh, "PWD", now, false) && kept;
    if (sh.services.folder_visited) sh.services.folder_visited(sh, now);
    if (print) fd_write(sh, 1, now + "\n");
    return kept ? 0 : bash_rules(sh) ? 1 : 2;
}

// PWD is printed as it stands, links included; the system is asked only for -P or when PWD is
// unset or empty.
int64_t bi_pwd(Shell& sh, std::vector<std::string>& args) {
    std::string pwd;
    if ((args.size() > 1 && args[1] == "-P") || !var_lookup(sh, "PWD", &pwd) || pwd.empty()) {
        // Cleared so that an error left by an earlier call is not reported as the reason here.
        errno = 0;
        pwd = physical_cwd(sh);
        if (pwd.empty()) {
            // A folder removed under the shell has no path to give: say so, not an empty line.
            shell_error(sh, "pwd: cannot read the current folder: %s",
                        strerror(errno ? errno : ENOENT));
            return 1;
        }
    }
    fd_write(sh, 1, pwd + "\n");
    return 0;
}

// ---- echo ----

bool escapes(std::string& out, std::string_view t, bool zero_octal) {
    // Appends t to out with its escapes replaced. False means a \c was met: what came before it is
    // already in out, and the caller must write nothing more. Each handled escape moves i over its
    // letter, and the loop's own step moves over the backslash.
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        // A backslash that ends the text has nothing to escape and stays as it is.
        if (c != '\\' || i + 1 == t.size()) {
            out += c;
            continue;
        }
        char e = t[i + 1];
        switch (e) {
        case '\\':
            out += '\\';
            ++i;
            continue;
        case 'a':
            out += '\a';
            ++i;
            continue;
        case 'b':
            out += '\b';
            ++i;
            continue;
        case 'e':
            out += '\x1b';
            ++i;
            continue;
        case 'f':
            out += '\f';
            ++i;
            continue;
        case 'n':
            out += '\n';
            ++i;
            continue;
        case 'r':
            out += '\r';
            ++i;
            continue;
        case 't':
            out += '\t';
            ++i;
            continue;
        case 'v':
            out += '\v';
            ++i;
            continue;
        case 'c': return false;
        default: break;
        }
        // With zero_octal, a 0 must lead and up to three digits follow it, so \0101 gives "A" and
        // \101 stays as typed. Without it, up to three digits follow the backslash directly, so
        // \101 gives "A".
        if (zero_octal) {
            if (e == '0') {
                unsigned v = 0;
                size_t k = i + 2;
                for (int n = 0; n < 3 && k < t.size() && t[k] >= '0' && t[k] <= '7'; ++n, ++k)
                    v = v * 8 + unsigned(t[k] - '0');
                // Three octal digits reach 511, so only the low eight bits are kept: \0777 gives
                // the byte 255. A \0 with no digit after it gives a NUL byte.
                out += char(v & 0xFF);
                i = k - 1;
                continue;
            }
        } else if (e >= '0' && e <= '7') {
            unsigned v = 0;
            size_t k = i + 1;
            for (int n = 0; n < 3 && k < t.size() && t[k] >= '0' && t[k] <= '7'; ++n, ++k)
                v = v * 8 + unsigned(t[k] - '0');
            out += char(v & 0xFF);
            i = k - 1;
            continue;
        }
        // An unknown escape keeps its backslash, so \q prints as \q.
        out += '\\';
        out += e;
        ++i;
    }
    return true;
}

int64_t bi_echo(Shell& sh, std::vector<std::string>& args) {
    size_t i = 1;
    bool newline = true, interpret = !bash_rules(sh);
    if (bash_rules(sh)) {
        // By the bash rules a word is an option only if each letter after the dash is n, e or E.
        // "-nx" or a lone "-" is therefore text, and so is everything after it. Of e and E, the
        // last one given wins.
        for (; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a.size() < 2 || a[0] != '-' || a.find_first_not_of("neE", 1) != std::string::npos)
                break;
            for (size_t k = 1; k < a.size(); ++k) {
                if (a[k] == 'n') newline = false;
                else interpret = a[k] == 'e';
            }
        }
    } else if (i < args.size() && args[i] == "-n") {
        newline = false;
        ++i;
    }
    std::string out;
    bool stopped = false;
    // A \c ends the whole command's output: the later arguments, their spaces and the final
    // newline are all left out.
    for (size_t k = i; k < args.size() && !stopped; ++k) {
        if (k > i) out += ' ';
        if (interpret) stopped = !escapes(out, args[k], true);
        else out += args[k];
    }
    if (newline && !stopped) out += '\n';
    return fd_write(sh, 1, out) ? 0 : 1;
}

// ---- read ----

Slot_Reader::Slot_Reader(int fd, bool greedy) : fd_(fd) {
    // Reading in blocks is allowed where the surplus can be handed back, which means a regular
    // file, or where the caller asks for it with greedy.
    struct stat st;
    seekable_ = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    blocks_ = seekable_ || greedy;
}

// Moves the file offset back over bytes that were read but not used, so the next reader of this
// descriptor goes on from the right place. With 100 bytes buffered and 20 used, it seeks back 80.
// On a pipe or terminal that is impossible, so there the buffer is kept.
void Slot_Reader::give_back() {
    if (seekable_ && pos_ < len_) lseek(fd_, -off_t(len_ - pos_), SEEK_CUR);
    if (seekable_) pos_ = len_ = 0;
}

bool Slot_Reader::refill(char* c) {
    if (fd_ < 0) return false;
    // Without blocks one byte is read at a time, as a byte taken too many from a pipe would be
    // lost to the next program.
    size_t want = blocks_ ? sizeof buf_ : 1;
    ssize_t r;
    do r = read(fd_, buf_, want);
    while (r < 0 && errno == EINTR);
    // End of input and a read error both give false; callers cannot tell them apart here.
    if (r <= 0) return false;
    len_ = size_t(r);
    pos_ = 1;
    *c = buf_[0];
    return true;
}

// Splits line at the characters of ifs. escaped must be as long as line; a byte whose flag is set
// never separates. With names above 0 exactly that many fields come back, empty ones filling up;
// names of 0 means an array, with as many fields as the text holds.
std::vector<std::string> read_fields(std::string_view line, std::string_view escaped,
                                     std::string_view ifs, size_t names) {
    // The tables are indexed by unsigned char, since a byte above 127 could be a negative index as
    // a plain char. White space counts as such only if ifs contains it.
    bool in_ifs[256] = {}, ws[256] = {};
    for (unsigned char c : ifs) {
        in_ifs[c] = true;
        ws[c] = c == ' ' || c == '\t' || c == '\n';
    }
    auto sep = [&](size_t k) { return !escaped[k] && in_ifs[(unsigned char)line[k]]; };
    auto is_ws = [&](size_t k) { return sep(k) && ws[(unsigned char)line[k]]; };
    auto trim_end = [&](size_t from, size_t end) {
        while (end > from && is_ws(end - 1)) --end;
        return end;
    };
    std::vector<std::string> fields;
    size_t k = 0, n = line.size();
    while (k < n && is_ws(k)) ++k;
    while (names == 0 ? k < n : fields.size() < names) {
        if (fields.size() + 1 == names) {
            // The last name takes the rest, less trailing IFS white space and, when the rest is
            // one field, the delimiter that ends it.
            size_t end = trim_end(k, n);
            // With ifs ":" and two names, "a:b:" gives "a" and "b", as the rest holds one field
            // and its closing delimiter goes. "a:b:c:" gives "a" and "b:c:", because another
            // separator inside the rest keeps it whole.
            if (end > k && sep(end - 1) && !ws[(unsigned char)line[end - 1]]) {
                size_t inner = trim_end(k, end - 1), s = k;
                while (s < inner && !sep(s)) ++s;
                if (s == inner) end = inner;
            }
            fields.emplace_back(line.substr(k, end - k));
            break;
        }
        size_t s = k;
        while (k < n && !sep(k)) ++k;
        fields.emplace_back(line.substr(s, k - s));
        while (k < n && is_ws(k)) ++k;
        // White space around one other delimiter belongs to it, so "a : b" is split once. A second
        // delimiter straight after makes an empty field: "a::b" gives "a", "" and "b".
        if (k < n && sep(k) && !ws[(unsigned char)line[k]]) {
            ++k;
            while (k < n && is_ws(k)) ++k;
            // For an array, a delimiter that ends the text leaves one more, empty, field.
            if (names == 0 && k == n) fields.emplace_back();
        }
    }
    return fields;
}

// Checks options and names, collects one line with a flag for each byte, then lets read_fields
// split it over the names. Options are whole words, so -r and -p cannot be joined.
int64_t bi_read(Shell& sh, std::vector<std::string>& args) {
    bool raw = false;
    size_t i = 1;
    std::string prompt;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-r") raw = true;
        else if (a == "-p" && i + 1 < args.size()) prompt = args[++i];
        else if (a == "--") {
            ++i;
            break;
        } else if (a.size() >= 2 && a[0] == '-') {
            shell_error(sh, "read: Illegal option %s", a.c_str());
            return 2;
        } else {
            break;
        }
    }
    if (i >= args.size()) {
        shell_error(sh, "read: arg count");
        return 2;
    }
    // A name no variable can have ("", "a b", "-x") is refused before anything is read.
    for (size_t k = i; k < args.size(); ++k) {
        if (is_name(args[k], ksh_rules(sh))) continue;
        shell_error(sh, "read: %s: bad variable name", args[k].c_str());
        return 2;
    }
    if (!prompt.empty() && sh.slots.fd[0] > 0 && isatty(slot_fd(sh, 0))) fd_write(sh, 2, prompt);

    // One line from slot 0, never past its newline. A NUL byte is dropped, as dash and bash
    // drop it: no value can carry one into a program's arguments or a file name.
    std::string line, quoted; // quoted: one flag per byte of line
    bool eof = false;
    {
        Slot_Reader in(slot_fd(sh, 0));
        for (;;) {
            char c;
            if (!in.next(&c)) {
                eof = true;
                break;
            }
            if (c == '\n') break;
            if (c == '\0') continue;
            if (!raw && c == '\\') {
                char n;
                do {
                    if (!in.next(&n)) {
                        eof = true;
                        break;
                    }
                } while (n == '\0');
                // This leaves the outer loop; a backslash at the very end of the input is dropped.
                if (eof) break;
                if (n == '\n') continue;
                line += n;
                quoted += '\1';
                continue;
            }
            line += c;
            quoted += '\0';
        }
    }

    size_t names = args.size() - i;
    std::vector<std::string> values = read_fields(line, quoted, ifs_value(sh), names);
    // values has one entry for each name, so names beyond the text are set to empty. Assignment
    // stops at the first variable that refuses; the ones before it keep their new values.
    for (size_t v = 0; v < names; ++v)
        if (!var_set(sh, args[i + v], values[v], false)) return 2;
    // A last line without a newline is still assigned, but the status is 1.
    return eof ? 1 : 0;
}

// ---- umask, kill, wait ----

int64_t bi_umask(Shell& sh, std::vector<std::string>& args) {
    // The mask can only be read by setting it, so it is set to 0 and put back at once.
    mode_t cur = umask(0);
    umask(cur);
    size_t i = 1;
    bool symbolic = false;
    if (i < args.size() && args[i] == "-S") {
        symbolic = true;
        ++i;
    }
    if (i >= args.size()) {
        if (!symbolic) {
            fd_write(sh, 1, base::str_printf("%04o\n", unsigned(cur)));
        } else {
            auto letters = [&](int shift) {
                // The mask lists denied bits and the symbolic form allowed ones, hence the
                // inversion. A mask of 022 prints u=rwx,g=rx,o=rx.
                unsigned allowed = ~unsigned(cur) >> shift & 7;
                std::string s;
                if (allowed & 4) s += 'r';
                if (allowed & 2) s += 'w';
                if (allowed & 1) s += 'x';
                return s;
            };
            fd_write(sh, 1, "u=" + letters(6) + ",g=" + letters(3) + ",o=" + letters(0) + "\n");
        }
        return 0;
    }
    const std::string& a = args[i];
    unsigned v = 0;
    bool ok = !a.empty();
    for (char c : a) {
        if (c < '0' || c > '7') {
            ok = false;
            break;
        }
        v = v * 8 + unsigned(c - '0');
        // Checked at each digit, so v cannot overflow however long the operand is. The largest
        // mask accepted is 0777, which is 511.
        if (v >= 512) {
            ok = false;
            break;
        }
    }
    if (!ok) {
        shell_error(sh, "umask: Illegal number: %s", a.c_str());
        return 2;
    }
    umask(mode_t(v));
    return 0;
}

int64_t bi_kill(Shell& sh, std::vector<std::string>& args) {
    if (args.size() < 2) return 0;
    if (args[1] == "-l") {
        std::string out;
        if (args.size() == 2) {
            for (int s = 1; s < 32; ++s) out += std::string(signal_name(s)) + "\n";
            fd_write(sh, 1, out);
            return 0;
        }
        for (size_t i = 2; i < args.size(); ++i) {
            if (!all_digits(args[i])) {
                fd_write(sh, 1, out);
                shell_error(sh, "kill: Illegal number: %s", args[i].c_str());
                return 2;
            }
            // Past the 64-bit range it is no number (clamped, it printed a made-up one).
            errno = 0;
            int64_t n = std::strtoll(args[i].c_str(), nullptr, 10);
            if (errno == ERANGE) {
                fd_write(sh, 1, out);
                shell_error(sh, "kill: Illegal number: %s", args[i].c_str());
                return 2;
            }
            // A command's exit status is accepted as well as a signal number: above the base, the
            // base is taken off. Whatever is still over 31 is printed as a number.
            if (n > kStatus_Signal_Base) n -= kStatus_Signal_Base;
            out += n <= 31 ? std::string(signal_name(int(n))) + "\n" : int_text(n) + "\n";
        }
        fd_write(sh, 1, out);
        return 0;
    }
    int sig = SIGTERM;
    size_t i = 1;
    if (args[1] == "-s" && args.size() > 3) {
        sig = signal_number(args[2]);
        i = 3;
    } else if (args[1].size() > 1 && args[1][0] == '-' && args[1] != "--") {
        sig = signal_number(std::string_view(args[1]).substr(1));
        i = 2;
    } else if (args[1] == "--") {
        i = 2;
    }
    if (sig < 0) {
        shell_error(sh, "kill: invalid signal number or name");
        return 2;
    }
    int64_t status = 0;
    // A bad operand does not stop the loop; the rest are still signalled, and a later success does
    // not clear the status.
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!a.empty() && a[0] == '%' && job_names_taken(sh)) {
            int64_t k = job_find(sh, a);
            if (k < 0) {
                no_such_job(sh, "kill", a);
                status = bash_rules(sh) ? 1 : 2;
            } else if (!job_signal(sh, sh.jobs[size_t(k)], sig)) {
                shell_error(sh, "kill: %s", strerror(ESRCH));
                status = 1;
            }
            continue;
        }
        std::string_view digits = a;
        // The minus is removed only for the digit check. strtol reads the whole operand, so -123
        // reaches kill as a process group.
        if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
        // A number past a process number's range is none: cut down to one, 4294967297 would
        // be process 1 and 4294967295 every process (-1).
        bool ok = all_digits(digits) && digits.size() <= 10;
        long pid = ok ? std::strtol(a.c_str(), nullptr, 10) : 0;
        if (!ok || pid > INT_MAX || pid < -long(INT_MAX)) {
            shell_error(sh, "kill: %s", "Illegal number");
            status = 1;
            continue;
        }
        // The id `$!` gave for a job stands for the whole job: its first process may be long
        // gone, and its shell code runs on threads no signal can reach.
        if (Shell_Job* j = job_of_id(sh, pid); j && job_signal(sh, *j, sig)) continue;
        // A subshell's `$BASHPID` stands for the subshell.
        if (pid > 0 && copy_signal(pid, sig)) continue;
        if (kill(pid_t(pid), sig) != 0) {
            shell_error(sh, "kill: %s", strerror(errno));
            status = 1;
        }
    }
    return status;
}

// `wait` ends early when a trapped signal comes; the trap runs once it has returned.
int64_t bi_wait(Shell& sh, std::vector<std::string>& args) {
    // With no operands, each job not yet waited for is waited for in turn and the list is then
    // emptied. An interrupted job still has its pjob, so the list is kept and a later wait can
    // take it up again.
    if (args.size() == 1) {
        for (Shell_Job& j : sh.jobs) {
            if (j.waited) continue;
            int64_t st = job_wait(sh, j, !sh.copy.is_copy);
            if (j.pjob) return st; // interrupted
            j.waited = true;
        }
        sh.jobs.clear();
        return 0;
    }
    int64_t status = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        Shell_Job* job = nullptr;
        if (!a.empty() && a[0] == '%' && job_names_taken(sh)) {
            int64_t k = job_find(sh, a);
            if (k < 0) {
                no_such_job(sh, "wait", a);
                status = bash_rules(sh) ? kStatus_Not_Found : 2;
                continue;
            }
            job = &sh.jobs[size_t(k)];
        } else {
            // Text that is no number ends the command at once, while a number that belongs to no
            // job only sets the status and the loop goes on.
            if (!all_digits(a)) {
                shell_error(sh, "wait: Illegal number: %s", a.c_str());
                return 2;
            }
            // Eighteen digits always fit in 64 bits; anything longer is looked up as -1 instead of
            // being converted.
            job = job_of_id(sh, a.size() > 18 ? -1 : std::strtoll(a.c_str(), nullptr, 10));
        }
        if (!job) {
            status = kStatus_Not_Found;
            continue;
        }
        // A finished job stays in the list with its status, so waiting for the same id again gives
        // the same answer. The command's status is that of its last operand.
        status = job->waited ? job->status : job_wait(sh, *job, !sh.copy.is_copy);
        if (job->pjob) return status; // interrupted
        job->waited = true;
    }
    return status;
}

} // namespace kivosh
