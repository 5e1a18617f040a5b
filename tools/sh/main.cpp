// The shell's life: start-up (environment, defaults, options, identity and mode), then one
// runner (command string, script, standard input or the interactive loop), then the exit.
// Entry points: main, run_stdin, memtrack_exit. Covered by tools/sh/test/main_test.cpp.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <malloc.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/arena.h"
#include "memtrack/memtrack.h"
#include "tools/sh/exec.h"
#include "tools/sh/jobs.h"
#include "tools/sh/parse.h"
#include "tools/sh/reexec.h"
#include "tools/sh/run.h"

namespace kivosh {

namespace {

constexpr const char* kWeb_Address = "https://kivoterm.dev";
constexpr const char* kVersion = "1.0.1";

// Free memory at the heap's top kept before any is given back, and the extra taken each time
// the heap grows.
constexpr size_t kKeep_Free_Heap = size_t(64) << 20;
constexpr size_t kHeap_Pad = size_t(1) << 20;

std::atomic<bool> g_heap_kept{false};
bool g_env_has_ps1 = false; // the process environment held PS1 (even empty)
char** g_envp = nullptr;    // the environment the shell started with

// By bash's rules the functions a parent shell exported are defined at start (once).
void import_functions(Shell& sh) {
    if (!bash_rules(sh) || !g_envp) return;
    functions_import(sh, g_envp);
    g_envp = nullptr;
}
bool g_ps1_given = false;

void write_fd(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t w = write(fd, s.data(), s.size());
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s.remove_prefix(size_t(w));
    }
}

// The bytes of a variable's name: ASCII letters, digits and '_'. A table, as every byte of
// every name in the environment is looked at on each start.
constexpr auto kName_Byte = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[size_t(c)] =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    return t;
}();

} // namespace

void heap_keep_for_loops() {
    if (g_heap_kept.load(std::memory_order_relaxed) || g_heap_kept.exchange(true)) return;
    mallopt(M_TRIM_THRESHOLD, int(kKeep_Free_Heap));
    mallopt(M_TOP_PAD, int(kHeap_Pad));
}

const char* env_nonempty(const char* name) {
    const char* v = getenv(name);
    return v && *v ? v : nullptr;
}

void make_private_dirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (access(part.c_str(), F_OK) != 0) mkdir(part.c_str(), 0700);
        }
    }
}

// Room the variable table is made with beside the environment's variables: those a start
// sets (IFS, PS1, PS2, PS4, OPTIND, PPID, PWD) and a script's first few.
constexpr size_t kStart_Vars = 16;

void import_environment(Shell& sh, char** envp) {
    // Sized once for the whole environment: growing step by step would copy the table each
    // time and leave the smaller ones behind in memory the process has touched.
    // The names and values come from one block rather than two allocations each.
    size_t count = 0, bytes = 0;
    for (char** e = envp; e && *e; ++e) {
        ++count;
        size_t len = std::strlen(*e);
        const void* eq = std::memchr(*e, '=', len);
        size_t name = eq ? size_t(static_cast<const char*>(eq) - *e) : len;
        bytes += Str::pool_bytes(name) + Str::pool_bytes(len - std::min(name + 1, len));
    }
    sh.vars.reserve(sh.vars.size() + count + kStart_Vars);
    Str::Pool pool(bytes);
    for (char** e = envp; e && *e; ++e) {
        // One look at each byte of the name: checked and hashed together, up to the '='.
        const char* entry = *e;
        const char* p = entry;
        uint64_t h = kName_Hash_Seed;
        bool ok = !(*p >= '0' && *p <= '9');
        unsigned char c;
        while ((c = static_cast<unsigned char>(*p)) != '=' && c != 0) {
            ok &= kName_Byte[c];
            h = name_hash_step(h, c);
            ++p;
        }
        if (c != '=' || p == entry || !ok) continue;
        std::string_view name(entry, size_t(p - entry));
        if (name == "PS1") g_env_has_ps1 = true;
        // Made in place: a name given twice keeps the last value, as a fresh variable.
        bool inserted = false;
        Var& v = sh.vars.slot_key_hashed(pool.make(name), name_hash_mix(h), &inserted);
        if (!inserted) v = Var();
        v.value = pool.make(std::string_view(p + 1));
        v.exported = true;
        v.set = true;
    }
}

namespace {

bool same_dir(const char* a, const char* b) {
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

void set_defaults(Shell& sh) {
    // No variable has a type or an attribute yet, so the defaults are stored straight into
    // the table (as var_set would store them), their strings from one block.
    std::string ppid = std::to_string(getppid());
    struct Default {
        const char* name;
        std::string_view value;
        bool always; // also over a value from the environment
    };
    const Default defaults[] = {{"IFS", " \t\n", false}, {"PS1", "$ ", false},
                                {"PS2", "> ", false},    {"PS4", "+ ", false},
                                {"OPTIND", "1", true},   {"PPID", ppid, true}};
    auto unset = [&](const char* n) {
        const Var* v = sh.vars.find(n);
        return !v || !v->set;
    };
    bool want[std::size(defaults)];
    size_t bytes = 0;
    for (size_t i = 0; i < std::size(defaults); ++i) {
        want[i] = defaults[i].always || unset(defaults[i].name);
        if (want[i])
            bytes += Str::pool_bytes(std::strlen(defaults[i].name)) +
                     Str::pool_bytes(defaults[i].value.size());
    }
    Str::Pool pool(bytes);
    for (size_t i = 0; i < std::size(defaults); ++i) {
        if (!want[i]) continue;
        std::string_view name = defaults[i].name;
        bool inserted = false;
        Var& v = sh.vars.slot_key_hashed(pool.make(name), name_hash(name), &inserted);
        v.value = pool.make(defaults[i].value);
        v.set = true;
    }

    // A PWD from the environment that names the current folder (the two are one file) is
    // kept as it is, without asking the system for the folder's path.
    const Str* pwd = var_value(sh, "PWD");
    bool keep = pwd && pwd->view().starts_with("/") && same_dir(pwd->c_str(), ".");
    if (!keep) {
        // Most folders fit the buffer; a deeper one is asked for again at its length (getcwd
        // with no buffer takes a page of the heap, one more page a start touches).
        std::string cwd;
        char buf[512];
        if (getcwd(buf, sizeof buf)) {
            cwd = buf;
        } else if (char* c = errno == ERANGE ? getcwd(nullptr, 0) : nullptr) {
            cwd = c;
            free(c);
        }
        if (!cwd.empty()) var_set(sh, "PWD", cwd, false);
    }
    if (Var* v = sh.vars.find("PWD")) {
        v->exported = true;
        sh.dir.pwd = v->value;
    }
}

namespace {

[[noreturn]] void illegal_option(char sign, char letter) {
    std::string msg = std::string("sh: Illegal option ") + sign + letter + "\n";
    write_fd(2, msg);
    _exit(2);
}

[[noreturn]] void print_and_exit(const std::string& text) {
    write_fd(1, text);
    _exit(0);
}

std::string help_text() {
    std::string t;
    t += "Usage: kivosh [-abCefilmnuvx] [-o option] [script [arg...]]\n";
    t += "       kivosh -c commands [name [arg...]]\n";
    t += "       kivosh -s [arg...]\n";
    t += "\n";
    t +=
        "-l starts a login shell. kivosh reads its settings from KivoTerm, never from profile files.\n";
    t += "\n";
    t += kWeb_Address;
    t += "\n";
    return t;
}

std::string version_text() {
    return std::string("kivosh (KivoTerm) ") + kVersion + "\n" + kWeb_Address +
           "\nBuilt with untagged\n";
}

struct Options {
    bool command = false;    // -c
    bool stdin_mode = false; // -s
    bool login = false;
    std::vector<std::string_view> operands;
};

Options read_options(Shell& sh, int argc, char** argv, int first) {
    Options o;
    int i = first;
    for (; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--help") print_and_exit(help_text());
        if (a == "--version") print_and_exit(version_text());
        if (a == "-o" || a == "+o") {
            bool on = a[0] == '-';
            if (i + 1 < argc) {
                Option_Flag f = set_option_flag(sh, argv[i + 1]);
                option_flag_store(f, on);
                ++i;
            }
            continue;
        }
        if (a.size() < 2 || (a[0] != '-' && a[0] != '+')) break;
        bool on = a[0] == '-';
        for (char letter : a.substr(1)) {
            switch (letter) {
            case 'c': o.command = true; break;
            case 's': o.stdin_mode = true; break;
            case 'i': sh.interactive = on; break;
            case 'l': o.login = on; break;
            default: {
                bool* flag = opt_flag_ptr(sh, letter);
                if (!flag) illegal_option(a[0], letter);
                *flag = on;
            }
            }
        }
    }
    for (; i < argc; ++i) o.operands.emplace_back(argv[i]);
    return o;
}

// Lower-cases a program name for the identity checks: ASCII letters, and the Kelvin sign,
// whose simple lower case is the letter k.
std::string lower_name(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, 3, "\xE2\x84\xAA") == 0) {
            out += 'k';
            i += 3;
            continue;
        }
        char c = s[i++];
        out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return out;
}

bool is_bash_name(std::string_view name) {
    std::string l = lower_name(name);
    return l == "bash" || l == "bash.exe";
}

// The word of a "#!" line that names the interpreter (after env and its options).
std::string_view shebang_program(std::string_view text) {
    if (!text.starts_with("#!")) return {};
    std::string_view line =
        text.substr(2, text.find('\n') == std::string_view::npos ? std::string_view::npos
                                                                 : text.find('\n') - 2);
    std::vector<std::string_view> words;
    size_t i = 0;
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (i < line.size()) {
        while (i < line.size() && ws(line[i])) ++i;
        size_t s = i;
        while (i < line.size() && !ws(line[i])) ++i;
        if (i > s) words.push_back(line.substr(s, i - s));
    }
    if (words.empty()) return {};
    if (base_name(words[0]) != "env") return words[0];
    for (size_t k = 1; k < words.size(); ++k)
        if (words[k].empty() || words[k][0] != '-') return words[k];
    return {};
}

[[noreturn]] void run_script(Shell& sh, const char* argv0, const Options& o) {
    sh.script_file = true;
    std::string path(o.operands[0]);
    Tree_Ref tree = tree_from_file(path);
    if (!tree) {
        struct stat st;
        bool is_dir = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        std::string msg =
            std::string(base_name(argv0)) + ": " + path + ": No such file or directory\n";
        write_fd(2, msg);
        _exit(is_dir ? kStatus_Cannot_Run : kStatus_Not_Found);
    }
    sh.dollar0 = Str(path);
    sh.err_name = Str(path);
    sh.script_name = Str(path);
    sh.params.assign(o.operands.begin() + 1, o.operands.end());
    if (shebang_is_bash(tree->text)) bash_mode_on(sh);
    if (shebang_is_ksh(tree->text)) ksh_mode_on(sh);
    import_functions(sh);
    if (bash_rules(sh)) bash_script_args(sh);
    run_tree(sh, std::move(tree), 1, "");
    memtrack_exit(sh);
}

bool is_terminal(const Shell& sh, int slot) {
    return sh.slots.fd[slot] > 0 && isatty(sh.slots.fd[slot] - 1);
}

} // namespace

std::string_view base_name(std::string_view path) {
    size_t i = path.find_last_of("/\\");
    return i == std::string_view::npos ? path : path.substr(i + 1);
}

bool is_ksh_name(std::string_view name) {
    std::string l = lower_name(name);
    return l == "ksh" || l == "ksh.exe" || l == "ksh93" || l == "ksh93.exe";
}

bool shebang_is_bash(std::string_view text) {
    std::string_view prog = shebang_program(text);
    return !prog.empty() && base_name(prog) == "bash";
}

bool shebang_is_ksh(std::string_view text) {
    std::string_view prog = shebang_program(text);
    return !prog.empty() && is_ksh_name(base_name(prog));
}

bool ps1_given() { return g_ps1_given; }

void our_commands_first(Shell& sh) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return;
    std::string self(buf, size_t(n));
    size_t cut = self.find_last_of("/\\");
    std::string tool = (cut == std::string::npos ? self : self.substr(0, cut)) + "/kivotool";
    if (access(tool.c_str(), F_OK) != 0) return;
    std::string folder = tool; // the tool folder: the shell's folder joined with "/kivotool"
    const Str* path = var_value(sh, "PATH");
    std::string_view old = path ? path->view() : std::string_view();
    if (old.substr(0, old.find(':')) == folder) return;
    std::string now = old.empty() ? folder : folder + ":" + std::string(old);
    var_set(sh, "PATH", now, true);
}

namespace {

// Appends one line of standard input (through its newline) to buf; true at end of input.
// A regular file is read in blocks and its offset put back past the newline, which leaves the
// same bytes for the commands as reading one byte at a time.
bool read_line(int fd, bool seekable, std::string& buf) {
    if (fd < 0) return true;
    if (seekable) {
        char chunk[4096];
        for (;;) {
            ssize_t r = read(fd, chunk, sizeof chunk);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return true;
            const void* nl = memchr(chunk, '\n', size_t(r));
            size_t take = nl ? size_t(static_cast<const char*>(nl) - chunk) + 1 : size_t(r);
            buf.append(chunk, take);
            if (take < size_t(r)) lseek(fd, -off_t(size_t(r) - take), SEEK_CUR);
            if (nl) return false;
        }
    }
    for (;;) {
        char c;
        ssize_t r = read(fd, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return true;
        buf += c;
        if (c == '\n') return false;
    }
}

} // namespace

void run_stdin(Shell& sh) {
    std::string buf;
    int64_t line = 1;
    int fd0 = sh.slots.fd[0] - 1;
    struct stat st;
    bool seekable =
        fd0 >= 0 && fstat(fd0, &st) == 0 && S_ISREG(st.st_mode) && lseek(fd0, 0, SEEK_CUR) >= 0;
    for (;;) {
        if (sh.flow.ctl != Ctl_None) return;
        if (sh.interactive) {
            const Str* prompt = var_value(sh, buf.empty() ? "PS1" : "PS2");
            if (prompt) fd_write(sh, 2, prompt->view());
        }
        bool eof = read_line(sh.slots.fd[0] - 1, seekable, buf);
        if (eof && buf.empty()) return;
        if (!eof && !text_complete(buf, sh.dialect)) continue;
        int64_t lines = 0;
        for (char c : buf) lines += c == '\n';
        std::string text;
        text.swap(buf);
        if (sh.interactive) jc_set_command_text(text);
        run_tree(sh, tree_new(std::move(text)), line, "");
        base::arena_reset(base::scratch());
        line += lines;
        if (eof) return;
    }
}

void memtrack_exit(Shell& sh) {
    sh.status = shell_end_status(sh);
    fflush(nullptr);
    sh.status = memtrack::process_exit("kivosh", int(sh.status & kStatus_Mask));
    _exit(int(sh.status & kStatus_Mask));
}

namespace {

// `-c text [name [args]]`. Each way of running lies out of main, so a start reads only the
// code of the one it takes.
[[noreturn, gnu::noinline]] void run_command_text(Shell& sh, const Options& o, const char* argv0) {
    if (o.operands.empty()) {
        write_fd(2, std::string(argv0) + ": -c requires an argument\n");
        _exit(2);
    }
    if (o.operands.size() >= 2) {
        sh.dollar0 = Str(o.operands[1]);
        sh.params.assign(o.operands.begin() + 2, o.operands.end());
    }
    sh.err_name = sh.dollar0;
    run_text(sh, o.operands[0], 1, "");
    memtrack_exit(sh);
}

// Commands read from standard input: `-s`, or no operands (interactive on a terminal).
[[noreturn, gnu::noinline]] void run_input(Shell& sh, const Options& o) {
    sh.params.assign(o.operands.begin(), o.operands.end());
    sh.err_name = Str(base_name(sh.dollar0.view()));
    if (!sh.interactive && !o.stdin_mode && o.operands.empty() && is_terminal(sh, 0))
        sh.interactive = true;
    if (sh.interactive) heap_keep_for_loops();
    if (sh.interactive && sh.services.interactive_loop && is_terminal(sh, 0) &&
        is_terminal(sh, 1)) {
        g_ps1_given = g_env_has_ps1;
        our_commands_first(sh);
        sh.services.interactive_loop(sh);
    } else {
        run_stdin(sh);
    }
    memtrack_exit(sh);
}

} // namespace

void main(int argc, char** argv, char** envp, const Shell_Services& services) {
    memtrack::process_start(getenv("KIVOSH_MEMTRACK"));

    Shell* shp = shell_new(services);
    Shell& sh = *shp;
    current_shell() = shp;
    sh.pid = getpid();
    note_pipe_ignored(signal(SIGPIPE, SIG_IGN) == SIG_IGN);

    import_environment(sh, envp);
    set_defaults(sh);
    sh.utf8_locale = locale_is_utf8(sh);
    sh.err_name = Str("sh");

    int first = 1;
    reexec_remember_args(argc, argv);
    if (argc > 1 && std::strlen(argv[1]) >= 10 && std::strncmp(argv[1], "--restore=", 10) == 0) {
        // The kept state of a restart comes before the options and the identity: bash and ksh
        // mode then put their own arrays (BASH_VERSINFO, GROUPS, ...) over the scalars the
        // state file keeps of them.
        reexec_state_read(sh, argv[1] + 10);
        first = 2;
    }
    Options o = read_options(sh, argc, argv, first);
    const char* argv0 = argc > 0 ? argv[0] : "kivosh";
    sh.dollar0 = Str(argc > 0 ? argv[0] : "kivosh");
    if (o.login || argv0[0] == '-') sh.opt.login_shell = true;
    if (is_bash_name(base_name(argv0))) bash_mode_on(sh);
    if (is_ksh_name(base_name(argv0))) ksh_mode_on(sh);
    g_envp = envp;
    import_functions(sh);

    if (o.command) run_command_text(sh, o, argv0);
    if (o.stdin_mode || o.operands.empty()) run_input(sh, o);
    run_script(sh, argv0, o);
}

} // namespace kivosh
