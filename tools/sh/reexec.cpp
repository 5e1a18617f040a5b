// Restart with kept state: the shell writes its folder, variables, aliases and jobs to a
// private file, runs its own program again in the same process, and the new image reads
// the file back. The file holds every variable (secrets included), so it is created new, mode
// 0600, never through a symbolic link, and the new image reads and deletes only a file that
// looks like one of its own: named as the shell names them, owned by the user, mode 0600, not a
// link.
// Entry points: state_escape, state_unescape, reexec_state_write, reexec_state_read, reexec,
// reexec_remember_args.
// Covered by tools/sh/test/reexec_test.cpp and tools/sh/test/jobs_test.py.
#include "tools/sh/reexec.h"

#include "base/clock.h"
#include "base/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/sh/exec.h"
#include "tools/sh/expand.h"
#include "tools/sh/jobs.h"

namespace kivosh {

namespace {

// Turns a live shell into lines of text and back, with an exec in between. reexec takes the text
// from the writer, stores it under a fresh path and starts the program with that path as its first
// argument; the reader checks the opened file, deletes it and applies it line by line to the
// Shell. Writer and reader must agree on columns, field order and escapes. The argument list is
// process-wide, so reexec_remember_args has to run before reexec.
std::vector<std::string> g_args; // the process's arguments after argv[0]
std::string g_argv0 = "kivosh";

constexpr std::string_view kPrefix = "kivosh-state-";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::string_view kRestore = "--restore=";

// Guards the reader, which drops a variable whose name fails here. Letters are ASCII only, and a
// dot passes only under ksh rules, so a.b is kept there and skipped elsewhere.
bool valid_name(std::string_view n, bool ksh) {
    if (n.empty() || (n[0] >= '0' && n[0] <= '9')) return false;
    for (char c : n) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || (ksh && c == '.');
        if (!ok) return false;
    }
    return true;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string state_folder() {
    const char* t = getenv("TMPDIR");
    return t && *t ? std::string(t) : std::string("/tmp");
}

} // namespace

// Keeps each value on one line, since the reader splits at newlines and strips a carriage return
// at a line's end. The backslash is doubled too, or a value holding a backslash and an n would
// come back as a newline.
std::string state_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

std::string state_unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash in last place has no partner and is kept as it is.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

std::string reexec_state_write(Shell& sh) {
    std::string out = "kivosh-state 1\n";
    std::string cwd(sh.dir.pwd.view());
    if (cwd.empty())
        if (const Str* p = var_value(sh, "PWD")) cwd = std::string(p->view());
    out += "cwd " + state_escape(cwd) + "\n";
    // Functions, options, traps and array elements are not kept: the new image starts them
    // afresh (an array comes back as a plain variable holding its scalar text).
    for (const auto& e : sh.vars) {
        const Var& v = e.value;
        // The flags sit at fixed columns, 4 to 6, and the name starts at column 8: "var x-s HOME
        // /root" is exported, not readonly, and set. The reader indexes these columns directly.
        out += "var ";
        out += v.exported ? 'x' : '-';
        out += v.readonly ? 'r' : '-';
        out += v.set ? 's' : '-';
        out += ' ';
        out.append(e.key.view());
        out += ' ';
        out += state_escape(v.value.view());
        out += '\n';
    }
    for (const auto& e : sh.aliases)
        out += "alias " + std::string(e.key.view()) + " " + state_escape(e.value.view()) + "\n";
    for (Shell_Job& j : sh.jobs) {
        if (j.waited) continue;
        // The text goes last because it may hold blanks: "job 120 0 120,121 sleep 5 | cat". A job
        // with no pids leaves an empty field, which the reader still counts.
        std::string pids;
        std::vector<int64_t> ids = j.pids;
        for (size_t k = 0; k < ids.size(); ++k) pids += (k ? "," : "") + int_text(ids[k]);
        out += "job " + int_text(j.pgid) + " " + (j.stopped ? "1" : "0") + " " + pids + " " +
               state_escape(j.text.view()) + "\n";
    }
    return out;
}

bool state_file_acceptable(std::string_view path, int fd) {
    size_t slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The prefix holds no dot, so in a name that passes both tests the two parts cannot overlap
    // and the length below cannot wrap.
    if (!base.starts_with(kPrefix) || !base.ends_with(kSuffix)) return false;
    std::string_view mid =
        base.substr(kPrefix.size(), base.size() - kPrefix.size() - kSuffix.size());
    // kivosh-state-412-98765.tmp leaves 412-98765. The split is at the first dash, so a further
    // dash falls in the right half and fails the digit test.
    size_t dash = mid.find('-');
    if (dash == std::string_view::npos || !all_digits(mid.substr(0, dash)) ||
        !all_digits(mid.substr(dash + 1)))
        return false;
    struct stat st;
    // fstat looks at the open descriptor, so the file judged is the one read later, even if the
    // name is changed meanwhile. The mask makes set-id and sticky bits fail too.
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 07777) == 0600;
}

void reexec_state_read(Shell& sh, std::string_view path) {
    std::string p(path);
    // O_NONBLOCK keeps the open from hanging on a FIFO, as the regular-file test comes only
    // afterwards.
    int fd = open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    if (!state_file_acceptable(path, fd)) {
        close(fd);
        return;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        text.append(buf, size_t(r));
    }
    close(fd);
    unlink(p.c_str());

    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string_view line = std::string_view(text).substr(
            at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() < 4) continue;
        if (line.starts_with("cwd ")) {
            std::string dir = state_unescape(line.substr(4));
            if (!dir.empty() && change_dir(sh, dir)) sh.dir.pwd = Str(dir);
        } else if (line.starts_with("var ")) {
            // Ten bytes is the shortest usable line: eight before the name, a one-letter name and
            // the blank before an empty value.
            if (line.size() < 10) continue;
            size_t blank = line.find(' ', 8);
            if (blank == std::string_view::npos) continue;
            std::string_view name = line.substr(8, blank - 8);
            if (!valid_name(name, ksh_rules(sh))) continue;
            Var v;
            v.exported = line[4] == 'x';
            v.readonly = line[5] == 'r';
            v.set = line[6] == 's';
            v.value = Str(state_unescape(line.substr(blank + 1)));
            if (name == "PWD" && v.set) sh.dir.pwd = v.value;
            var_put(sh.vars, name, std::move(v));
        } else if (line.starts_with("alias ")) {
            size_t blank = line.find(' ', 6);
            if (blank == std::string_view::npos || blank == 6) continue;
            sh.aliases.put(line.substr(6, blank - 6), Str(state_unescape(line.substr(blank + 1))));
        } else if (line.starts_with("job ")) {
            std::vector<std::string_view> f;
            std::string_view rest = line.substr(4);
            for (;;) {
                size_t b = rest.find(' ');
                f.push_back(rest.substr(0, b));
                if (b == std::string_view::npos) break;
                rest.remove_prefix(b + 1);
            }
            if (f.size() < 4) continue;
            Shell_Job j;
            int64_t n = 0;
            j.pgid = arith_parse_int(f[0], &n) ? n : 0;
            j.stopped = f[1] == "1";
            std::string_view ids = f[2];
            while (!ids.empty()) {
                size_t c = ids.find(',');
                j.pids.push_back(arith_parse_int(ids.substr(0, c), &n) ? n : 0);
                if (c == std::string_view::npos) break;
                ids.remove_prefix(c + 1);
            }
            // The split also cut the job text at its blanks. Joining the fields from 3 on restores
            // it, runs of blanks included, because empty fields were kept.
            std::string job_text;
            for (size_t k = 3; k < f.size(); ++k)
                job_text += (k > 3 ? " " : "") + std::string(f[k]);
            j.text = Str(state_unescape(job_text));
            j.processes = true;
            j.gone.assign(j.pids.size(), false);
            sh.jobs.push_back(std::move(j));
        }
    }
    sh.status = 0;
}

// Dropping the --restore= arguments keeps repeated restarts from piling them up and from passing
// on the path of an earlier state file.
void reexec_remember_args(int argc, char** argv) {
    g_argv0 = argc > 0 && argv[0] ? argv[0] : "kivosh";
    g_args.clear();
    for (int i = 1; i < argc; ++i)
        if (!std::string_view(argv[i]).starts_with(kRestore)) g_args.push_back(argv[i]);
}

std::string reexec_state_path() {
    // Unsigned, so the number prints as digits only; a minus sign would fail the name test in
    // state_file_acceptable.
    auto n = uint32_t(uint64_t(base::monotonic_ns()));
    std::string folder = state_folder();
    if (!folder.ends_with('/')) folder += '/';
    return folder + std::string(kPrefix) + int_text(getpid()) + "-" + std::to_string(n) +
           std::string(kSuffix);
}

// Success never returns, as execv replaces the image. The process id stays the same, so the saved
// job processes are still its children.
bool reexec(Shell& sh) {
    std::string text = reexec_state_write(sh);
    std::string path = reexec_state_path();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = bool(base::write_all(fd, text));
    // close can report a write error that write did not, so it counts as a failure as well.
    if (close(fd) != 0) ok = false;
    if (!ok) {
        unlink(path.c_str());
        return false;
    }
    std::vector<std::string> args;
    args.push_back(g_argv0);
    args.push_back(std::string(kRestore) + path);
    for (const std::string& a : g_args) args.push_back(a);
    std::vector<char*> argv;
    // Pointers are taken only once args is complete; a later push_back could move the strings and
    // leave them dangling.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string& self = self_path();
    if (!self.empty()) execv(self.c_str(), argv.data());
    // Reached only when there is no program path or execv failed; the file holds the variables, so
    // it must not stay behind.
    unlink(path.c_str());
    return false;
}

} // namespace kivosh
