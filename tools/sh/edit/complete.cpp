// Completion of the word before the cursor: `gather` finds the word and its candidates (command
// names, files and folders, variables, users, hosts, options learnt from "--help", history
// words), and the editing commands insert the one match or the common prefix, list the
// matches in columns, cycle through them, insert them all, put them in braces or print them for
// the terminal; three more complete by globbing. Nothing here runs code found in the line.
// Covered by tools/sh/edit/test/keys_test.py.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <unordered_set>

#include "base/clock.h"
#include "base/file.h"
#include "base/text_rows.h"
#include "tools/sh/edit/editor.h"
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"

namespace kivosh {

namespace {

// A program asked for its options gets this long to answer, and this much of its answer is
// read: the editor must not wait without end on a program that never finishes.
constexpr int kHelp_Time_Ms = 2000;
// The cap is tested between reads of up to 4096 bytes, so the kept text can end up to 4095 bytes
// above it.
constexpr size_t kHelp_Max_Bytes = size_t(1) << 20;
// Folders are listed in runs of this many entries between looks at the keyboard, so that
// Ctrl+C can stop the listing of a huge or slow folder.
constexpr size_t kKeys_Every = 2048;

// Auto picks the kind of candidate from where the word stands in the line. The others force one
// kind, and also use the simpler backward scan in `gather` to find the word.
enum class Complete_Kind : uint8_t {
    Auto,
    Files,
    Users,
    Variables,
    Hosts,
    Commands,
    History_Words
};

// What one gathering found. `word` is the raw text from byte `start` to the cursor, quotes and
// backslashes included, and a match replaces that whole stretch. `matches` and `no_space` run in
// parallel, so add to them through `add_match`, which also keeps `seen` in step. Matches made from
// file, folder and command names are already escaped, ready to be put in the line.
struct Completion {
    int64_t start = 0;
    std::string word;
    std::vector<std::string> matches;
    std::vector<bool> no_space;
    std::unordered_set<std::string> seen;
    bool interrupted = false; // Ctrl+C stopped the gathering
};

constexpr std::string_view kKeywords_Source[] = {"if",   "then", "else",    "elif",  "fi",
                                                 "for",  "do",   "done",    "while", "until",
                                                 "case", "esac", "function"};
constexpr auto kKeywords = base::text_rows<kKeywords_Source, base::whole_row>();
// Kept apart from the keywords because `complete_command` filters these by their first letter,
// while it offers keywords as they are.
constexpr std::string_view kBuiltins_Source[] = {
    ":",        ".",       "[",        "alias",   "bg",    "bind",   "break", "cd",    "command",
    "continue", "echo",    "eval",     "exec",    "exit",  "export", "false", "fg",    "getopts",
    "hash",     "history", "j",        "jc",      "jo",    "jobs",   "kill",  "local", "printf",
    "pwd",      "read",    "readonly", "return",  "set",   "shift",  "test",  "times", "trap",
    "true",     "type",    "umask",    "unalias", "unset", "wait"};
constexpr auto kBuiltins = base::text_rows<kBuiltins_Source, base::whole_row>();

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

void add_match(Completion& c, std::string text, bool no_space) {
    // The same name can come from several sources, such as a builtin that is also a program in two
    // PATH folders. The first one wins, and its `no_space` flag is the one kept.
    if (!c.seen.insert(text).second) return;
    c.matches.push_back(std::move(text));
    // True for text that the user is likely to go on typing after, such as a folder:
    // `completion_apply` then leaves out the closing space.
    c.no_space.push_back(no_space);
}

// Ctrl+C typed while the editor gathers: true, and the byte is used up. Any other byte waits
// in the queue for the next key.
bool interrupt_typed(Editor& e) {
    // Bytes already taken from the terminal sit in `typeahead`, where poll cannot see them, so the
    // terminal is polled only when that queue is empty. The zero timeout makes this a look, not a
    // wait, and a poll error counts as nothing typed.
    struct pollfd p = {ed_state(e).tty.in, POLLIN, 0};
    if (ed_state(e).typeahead.empty() && poll(&p, 1, 0) <= 0) return false;
    Rl_Byte b = rl_byte(e, 0);
    if (!b.ok || b.timed_out) return false;
    if (b.byte == 3) return true;
    // The byte was taken out in order to look at it, so it must be given back, or typing ahead
    // during a slow listing would lose keys.
    rl_push(e, std::string(1, char(b.byte)));
    return false;
}

// What a shell name needs so that the shell reads it back as the same bytes: a backslash before
// each special byte, or, for a name holding control bytes (a newline cannot be escaped, and an
// escape byte shown raw would drive the terminal), quotes: $'...' with visible escapes by the
// bash rules, '...' by the POSIX ones.
std::string escape_word(const Shell& sh, std::string_view name) {
    // The loop variable is an unsigned char so that UTF-8 bytes from 0x80 up are not taken for
    // negative values below 0x20. A tab alone does not call for quotes, since a backslash before
    // it is enough.
    bool control = false;
    for (unsigned char c : name) control = control || ((c < 0x20 && c != '\t') || c == 0x7f);
    std::string out;
    if (control && bash_rules(sh)) {
        out = "$'";
        // For a name made of "a", a newline and "b" this gives $'a\x0ab'. Once the quotes are in
        // use a tab is written as \x09 too. Two hex digits are printed each time, so a following
        // digit in the name is not read as part of the escape.
        for (unsigned char c : name) {
            if (c == '\'' || c == '\\') {
                out += '\\';
                out += char(c);
            } else if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
        return out + "'";
    }
    if (control) {
        out = "'";
        // A single quote cannot stand inside '...', so each one closes the quotes, adds an escaped
        // quote and opens them again: the name's control bytes stay raw between the quotes.
        for (char c : name) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }
    // Newline is missing from this set because a name holding one has already returned above.
    static constexpr std::string_view kSpecial = " \t'\"\\$`&|;<>()*?!#[]{}";
    for (char c : name) {
        if (kSpecial.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// An entry of a folder being listed, with its type as the listing gave it (DT_UNKNOWN when the
// file system does not say).
struct Folder_Entry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

// The entries of a folder that start with `prefix`, in the order read (dot entries left out when
// `skip_hidden`); false when it cannot be listed, or when Ctrl+C stopped the listing
// (`*interrupted` set). Only the matching names are kept, so a huge folder costs one pass.
bool list_folder(Editor& e, const std::string& folder, std::string_view prefix, bool skip_hidden,
                 std::vector<Folder_Entry>* out, bool* interrupted) {
    // Gives false without touching `*interrupted` when the folder cannot be opened, so the caller
    // can tell that from Ctrl+C by the flag.
    DIR* d = opendir(folder.c_str());
    if (!d) return false;
    size_t n = 0;
    while (dirent* ent = readdir(d)) {
        // Counts the entries read, not those that match, so a huge folder with no matching name
        // still looks at the keyboard. With runs of 2048, a smaller folder never looks.
        if (++n % kKeys_Every == 0 && interrupt_typed(e)) {
            *interrupted = true;
            break;
        }
        std::string_view name = ent->d_name;
        if (name == "." || name == ".." || !starts_with(name, prefix)) continue;
        // `name[0]` exists here: a folder entry's name is not empty.
        if (skip_hidden && name[0] == '.') continue;
        out->push_back({std::string(name), ent->d_type});
    }
    closedir(d);
    // Relies on the caller handing in a flag that is false. A flag left set from before would turn
    // a full listing into a failure.
    return !*interrupted;
}

// Splits the word at its last slash, lists the folder before it and matches the names against the
// rest. "src/ma" lists "src/" for names starting with "ma", while "ma" lists the current folder.
// Matches carry the folder part as well, because they replace the whole word.
void complete_path(Editor& e, Completion& c, std::string_view word, bool dirs_only) {
    Shell& sh = *e.shell;
    size_t slash = word.rfind('/');
    std::string folder_part(slash == std::string_view::npos ? "" : word.substr(0, slash + 1));
    std::string base(slash == std::string_view::npos ? word : word.substr(slash + 1));
    std::string folder;
    if (folder_part.empty()) folder = ".";
    else if (starts_with(folder_part, "~/"))
        folder = ed_shell_var(sh, "HOME") + folder_part.substr(1);
    else folder = folder_part;
    folder = sh_path(sh, folder);
    std::vector<Folder_Entry> entries;
    // Dot entries are left out only when nothing has been typed after the slash, so typing "." is
    // enough to bring them in. When the listing fails or is stopped, no match is added.
    if (!list_folder(e, folder, base, base.empty(), &entries, &c.interrupted)) return;
    // Entries come in whatever order the file system keeps, so they are sorted by bytes to give
    // the lists and the menu a steady order.
    std::sort(entries.begin(), entries.end(),
              [](const Folder_Entry& a, const Folder_Entry& b) { return a.name < b.name; });
    std::string shown_folder =
        starts_with(folder_part, "~") ? folder_part : escape_word(sh, folder_part);
    // Trailing slashes are cut so that exactly one is added below: "/usr/" becomes "/usr" and then
    // "/usr/lib". The root alone keeps its slash, and the loop adds none to it.
    std::string dir_prefix = folder;
    while (dir_prefix.size() > 1 && dir_prefix.back() == '/') dir_prefix.pop_back();
    for (const Folder_Entry& ent : entries) {
        std::string path = dir_prefix + (dir_prefix == "/" ? "" : "/") + ent.name;
        // The type given by the listing spares a stat for each entry. Only an entry of unknown
        // type is looked at here, and a link needs one more test to see whether it leads to a
        // folder. If lstat fails, the entry is treated as not being a folder.
        unsigned char type = ent.type;
        struct stat st;
        if (type == DT_UNKNOWN && lstat(path.c_str(), &st) == 0)
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        bool is_dir = type == DT_DIR || (type == DT_LNK && file_test("-d", path));
        if (dirs_only && !is_dir) continue;
        // A folder gets a "/" and no space, so the next completion can go on inside it.
        add_match(c, shown_folder + escape_word(sh, ent.name) + (is_dir ? "/" : ""), is_dir);
    }
}

// Collects names from keywords, builtins, functions, aliases and the PATH folders, then sorts them
// together before adding them, so the source does not show in the order. Names found in more than
// one place are merged by `add_match`.
void complete_command(Editor& e, Completion& c, std::string_view word) {
    Shell& sh = *e.shell;
    std::vector<std::string> names;
    for (std::string_view k : kKeywords)
        if (starts_with(k, word)) names.emplace_back(k);
    // The letter test leaves out ":", "." and "[", which would otherwise appear in the list when
    // the word is empty.
    for (std::string_view b : kBuiltins)
        if (b[0] >= 'a' && b[0] <= 'z' && starts_with(b, word)) names.emplace_back(b);
    for (const auto& f : sh.functions)
        if (starts_with(f.key.view(), word)) names.emplace_back(f.key.view());
    for (const auto& a : sh.aliases)
        if (starts_with(a.key.view(), word)) names.emplace_back(a.key.view());
    std::string path = ed_shell_var(sh, "PATH");
    // The bound is `<=` so that an empty PATH still makes one harmless pass. For "a:b" the index
    // goes 0, 2, 4 and stops, as 4 is past the size of 3.
    for (size_t i = 0; i <= path.size();) {
        size_t colon = path.find(':', i);
        if (colon == std::string::npos) colon = path.size();
        std::string folder = path.substr(i, colon - i);
        i = colon + 1;
        if (folder.empty()) continue;
        // The resolved path is also the cache key below, so entries belong to the folder itself
        // and not to the way PATH spells it.
        folder = sh_path(sh, folder);
        auto& cache = edit_own(sh).program_cache;
        auto it = cache.find(folder);
        if (it == cache.end()) {
            Program_Folder found;
            bool stopped = false;
            std::vector<Folder_Entry> entries;
            // Listed with no prefix and with the dot entries, because the cached names must serve
            // later words too. The result is not tested: a folder that cannot be opened is kept as
            // an empty list, and `stopped` tells the one case that must not be cached.
            list_folder(e, folder, "", false, &entries, &stopped);
            for (Folder_Entry& ent : entries) found.names.push_back(std::move(ent.name));
            if (stopped) {
                c.interrupted = true; // nothing is cached from a listing cut short
                // The names found so far are dropped with the rest, so no partial list reaches the
                // matches.
                return;
            }
            // -1 stands for not looked at yet. It becomes 0 or 1 when the name first matches, and
            // the answer stays in the cache with the name.
            found.executable.assign(found.names.size(), -1);
            it = edit_own(sh).program_cache.emplace(folder, std::move(found)).first;
        }
        // Whether an entry is a program is learnt the first time its name matches: a folder of
        // thousands of programs costs one listing, not a look at each of them.
        Program_Folder& pf = it->second;
        for (size_t k = 0; k < pf.names.size(); ++k) {
            if (!starts_with(pf.names[k], word)) continue;
            if (pf.executable[k] < 0) {
                struct stat st;
                std::string p = folder + "/" + pf.names[k];
                // stat follows links, so a link to a program counts. An execute bit for owner,
                // group or others is enough, and folders are ruled out because they carry those
                // bits too.
                pf.executable[k] =
                    stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111);
            }
            if (pf.executable[k]) names.push_back(pf.names[k]);
        }
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) add_match(c, escape_word(sh, n), false);
}

// Whether the child ends within ms milliseconds (it is not reaped here); false also when the
// system cannot tell.
bool ends_within(pid_t pid, int64_t ms) {
    // A pidfd becomes readable when its process ends, which lets poll wait with a limit, something
    // waitpid cannot do. The caller has not reaped the child yet, so the pid cannot have passed to
    // another process.
    int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return false;
    const int64_t until = base::monotonic_ns() + ms * base::ns_per_ms;
    struct pollfd pf = {fd, POLLIN, 0};
    int r;
    do {
        // The time left is worked out again after each signal, so interruptions do not stretch the
        // wait. A limit already past becomes 0, a single look without waiting.
        int64_t left = (until - base::monotonic_ns()) / base::ns_per_ms;
        r = poll(&pf, 1, int(std::max<int64_t>(left, 0)));
    } while (r < 0 && errno == EINTR);
    close(fd);
    return r > 0;
}

// Runs the program with "--help" and gives what it printed on its standard output, within
// kHelp_Time_Ms and kHelp_Max_Bytes; false when it could not be run.
bool help_text(Shell& sh, const std::string& path, std::string* out) {
    int p[2];
    // Close-on-exec keeps both pipe ends from the started program. Only the copy made on
    // descriptor 1 stays open there.
    if (pipe2(p, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // With /dev/null as its input, a program that ignores "--help" and reads sees the end of input
    // at once and takes no keys from the terminal. Its error output is thrown away so that it
    // cannot write over the line being edited.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group: a program that must be stopped is stopped with its children.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose number is the child's own pid, which is why the kills below
    // can aim at `-pid`.
    posix_spawnattr_setpgroup(&attr, 0);
    Env_List env = env_block(sh.vars, nullptr, 0);
    const char* argv[] = {path.c_str(), "--help", nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so `rc` is tested against 0.
    int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, const_cast<char**>(argv),
                         const_cast<char**>(env.items));
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // The parent must drop its write end before reading. While it stayed open, read would never
    // report the end of the output and each run would last until the time limit.
    close(p[1]);
    if (rc != 0) {
        close(p[0]);
        return false;
    }
    const int64_t start = base::monotonic_ns();
    char buf[4096];
    bool stopped = false;
    for (;;) {
        // Time and size are tested on each turn, so a program that writes slowly but without end
        // is stopped as surely as a silent one. What it wrote before that is kept and used.
        int64_t spent = (base::monotonic_ns() - start) / base::ns_per_ms;
        if (spent >= kHelp_Time_Ms || out->size() >= kHelp_Max_Bytes) {
            kill(-pid, SIGKILL);
            stopped = true;
            break;
        }
        struct pollfd pf = {p[0], POLLIN, 0};
        int r = poll(&pf, 1, int(kHelp_Time_Ms - spent));
        if (r < 0 && errno == EINTR) continue;
        // A timeout comes here too. The next turn then finds the time spent and does the kill, so
        // stopping happens in one place.
        if (r <= 0) continue;
        ssize_t got = read(p[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out->append(buf, size_t(got));
    }
    close(p[0]);
    // A program that closes its output and goes on running gets what is left of the time, then
    // is stopped like one that never stops writing.
    int64_t left = kHelp_Time_Ms - (base::monotonic_ns() - start) / base::ns_per_ms;
    if (!stopped && !ends_within(pid, left)) kill(-pid, SIGKILL);
    // The child is reaped on both paths, after any kill, so no zombie is left and the pid stays
    // valid until then.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    return true;
}

// Offers the options a command names in its own help. The program is asked once and the options
// found are cached under the command as typed, even when there are none. A command that cannot be
// found or started is not cached and is tried again next time.
void complete_option(Editor& e, Completion& c, const std::string& command, std::string_view word) {
    Shell& sh = *e.shell;
    auto& cache = edit_own(sh).option_cache;
    auto it = cache.find(command);
    if (it == cache.end()) {
        std::string path = command_path(sh, command);
        std::string text;
        if (path.empty() || !help_text(sh, sh_path(sh, path), &text)) return;
        std::vector<std::string> options;
        // Help texts often name an option several times. The set drops the repeats while the
        // vector keeps the order of first mention.
        std::unordered_set<std::string> kept;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t nl = text.find('\n', pos);
            if (nl == std::string::npos) nl = text.size();
            std::string_view line(text.data() + pos, nl - pos);
            pos = nl + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            size_t i = 0;
            while (i < line.size()) {
                while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
                size_t j = i;
                while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
                // The rules below cut a field down to the bare option. "--color[=WHEN]," loses the
                // comma and the bracket, is cut at "=" to "--color[", and then at "[" to
                // "--color".
                std::string f(line.substr(i, j - i));
                i = j;
                // A usage line's "[-v | --version]" leaves "--version]": the bracket that
                // closes the group is not part of the option, any more than a list's comma.
                while (!f.empty() && (f.back() == ',' || f.back() == ']')) f.pop_back();
                size_t eq = f.find('=');
                if (eq != std::string::npos && eq >= 1) f.resize(eq);
                size_t br = f.find('[');
                if (br != std::string::npos && br >= 1) f.resize(br);
                // Keeps long options with at least one character after "--", and single-letter
                // ones such as "-v". A bare "--", a bare "-" and plain words fall out here.
                bool ok = (f.size() >= 3 && starts_with(f, "--")) ||
                          (f.size() == 2 && f[0] == '-' && f[1] != '-');
                if (ok && kept.insert(f).second) options.push_back(f);
            }
        }
        it = edit_own(sh).option_cache.emplace(command, std::move(options)).first;
    }
    for (const std::string& o : it->second)
        if (starts_with(o, word)) add_match(c, o, false);
}

// The word as the shell would read it: backslashes and quotes taken off.
std::string unquote(std::string_view w) {
    std::string out;
    // A quote that is still open at the end is fine, since the user is often in the middle of a
    // quoted name: 'my fi gives "my fi". Inside quotes a backslash is kept as it is, and so is a
    // lone one at the end of the word.
    char q = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        char ch = w[i];
        if (q) {
            if (ch == q) q = 0;
            else out += ch;
        } else if (ch == '\\' && i + 1 < w.size()) {
            out += w[++i];
        } else if (ch == '\'' || ch == '"') {
            q = ch;
        } else {
            out += ch;
        }
    }
    return out;
}

bool ends_with_word(std::string_view t, std::string_view w) {
    return t.size() >= w.size() && t.substr(t.size() - w.size()) == w;
}

// Completion by context. It finds the word, then the command it belongs to, and tries the cases in
// a fixed order: variable, command position, jump commands, options, files. The first case that
// fits returns, so moving one changes what the later ones see.
void gather_auto(Editor& e, Completion& c) {
    Shell& sh = *e.shell;
    std::string_view line(e.line);
    size_t cursor = size_t(e.cursor);
    // The word's start: after the last separator outside quotes.
    size_t start = 0;
    char q = 0;
    for (size_t i = 0; i < cursor; ++i) {
        char ch = line[i];
        if (q) {
            if (ch == q) q = 0;
        } else if (ch == '\\') {
            ++i;
        } else if (ch == '\'' || ch == '"') {
            q = ch;
        } else if (std::strchr("\t\n &(;<>|", ch)) {
            start = i + 1;
        }
    }
    start = std::min(start, cursor);
    c.start = int64_t(start);
    c.word.assign(line.substr(start, cursor - start));
    std::string_view before = line.substr(0, start);
    while (!before.empty() && (before.back() == ' ' || before.back() == '\t'))
        before.remove_suffix(1);
    // Decides whether a command name is expected: at the start of the line, after a character that
    // opens a new command, or after a keyword that a command follows. Blanks were trimmed first so
    // that the last character is the meaningful one.
    bool command_position = before.empty() || std::strchr("&(;|", before.back()) ||
                            (before.size() >= 4 && ends_with_word(before, "then")) ||
                            (before.size() >= 2 && ends_with_word(before, "do")) ||
                            (before.size() >= 4 && ends_with_word(before, "else"));
    std::string command;
    // Finds the command whose argument is being completed: the first field after the last separate
    // "&&", "||", ";" or "|". Fields with "=" inside are skipped as assignments, so "A=1 make -"
    // gives "make".
    for (size_t i = 0; i < before.size();) {
        while (i < before.size() && std::strchr(" \t\n", before[i])) ++i;
        size_t j = i;
        while (j < before.size() && !std::strchr(" \t\n", before[j])) ++j;
        std::string_view f = before.substr(i, j - i);
        i = j;
        if (f.empty()) continue;
        if (f == "&&" || f == "||" || f == ";" || f == "|") command.clear();
        else if (command.empty()) {
            size_t eq = f.find('=');
            if (eq == std::string_view::npos || eq == 0) command.assign(f);
        }
    }
    std::string word = unquote(c.word);
    // A "$" word without a slash names a variable. With a slash it is a path that begins with a
    // variable, and goes on to the cases below.
    if (starts_with(word, "$") && word.find('/') == std::string::npos) {
        for (const std::string& n : sorted_names(sh))
            if (starts_with(n, std::string_view(word).substr(1))) add_match(c, "$" + n, false);
        return;
    }
    bool dirs_only = command == "cd";
    if (command_position) {
        // A word with a slash, a backslash, or a leading "." or "~" is a path to a program, not a
        // name to look up in PATH.
        if (word.find('/') != std::string::npos || c.word.find('\\') != std::string::npos ||
            starts_with(word, ".") || starts_with(word, "~"))
            complete_path(e, c, word, dirs_only);
        else complete_command(e, c, word);
        return;
    }
    if ((command == "j" || command == "jc" || command == "jo") && !starts_with(word, "-")) {
        // The match is a whole folder that takes the place of the typed word, which need not be
        // the start of it. When the jump list has nothing, plain folders are offered.
        for (const std::string& folder : jump_completions(sh, word))
            add_match(c, escape_word(sh, folder), true);
        if (c.matches.empty()) complete_path(e, c, word, true);
        return;
    }
    if (starts_with(word, "-")) {
        // With no command known, as after "A=1 ", there is no program to ask for options, so the
        // dash is taken as the start of a file name.
        if (!command.empty()) complete_option(e, c, command, word);
        else complete_path(e, c, word, false);
        return;
    }
    complete_path(e, c, word, dirs_only);
}

// Reads either of two formats. Without `hosts`, it takes the text before the first colon of each
// line and skips lines that have none or begin with one. With `hosts`, it drops what follows "#"
// and takes the fields after the first, which is the address. A file that cannot be read adds
// nothing.
void read_names(const char* path, std::vector<std::string>* out, bool hosts) {
    auto text = base::read_file(path, SIZE_MAX); // read whole, however long
    if (!text) return;
    size_t pos = 0;
    while (pos < text->size()) {
        size_t nl = text->find('\n', pos);
        if (nl == std::string::npos) nl = text->size();
        std::string line = text->substr(pos, nl - pos);
        pos = nl + 1;
        if (!hosts) {
            size_t colon = line.find(':');
            if (colon != std::string::npos && colon >= 1) out->push_back(line.substr(0, colon));
            continue;
        }
        line = line.substr(0, line.find('#'));
        size_t i = 0;
        bool first = true;
        while (i < line.size()) {
            while (i < line.size() && std::strchr(" \t\r", line[i])) ++i;
            size_t j = i;
            while (j < line.size() && !std::strchr(" \t\r", line[j])) ++j;
            if (j > i && !first) out->push_back(line.substr(i, j - i));
            if (j > i) first = false;
            i = j;
        }
    }
}

// The one entry point for gathering. It changes nothing in the line, so callers can list, insert
// or cycle from the same result. They should look at `interrupted` as well as at `matches`.
Completion gather(Editor& e, Complete_Kind kind) {
    Completion c;
    if (kind == Complete_Kind::Auto) {
        gather_auto(e, c);
        return c;
    }
    size_t cursor = size_t(e.cursor);
    size_t start = cursor;
    while (start > 0 && !std::strchr("\t\n &;|", e.line[start - 1])) --start;
    c.start = int64_t(start);
    c.word = e.line.substr(start, cursor - start);
    Shell& sh = *e.shell;
    // Lets the user type the kind's leading character or not. "$HO" matches HOME and gives
    // "$HOME", while "HO" gives "HOME". The character is taken off for the comparison and put back
    // only if it was typed.
    auto with_prefix = [&](char p, const std::vector<std::string>& names) {
        bool has = !c.word.empty() && c.word[0] == p;
        std::string_view w = std::string_view(c.word).substr(has ? 1 : 0);
        for (const std::string& n : names)
            if (starts_with(n, w)) add_match(c, has ? std::string(1, p) + n : n, false);
    };
    switch (kind) {
    case Complete_Kind::Files: complete_path(e, c, c.word, false); break;
    case Complete_Kind::Commands: complete_command(e, c, c.word); break;
    case Complete_Kind::Users: {
        std::vector<std::string> names;
        read_names("/etc/passwd", &names, false);
        with_prefix('~', names);
        break;
    }
    case Complete_Kind::Hosts: {
        std::vector<std::string> names;
        // Read from the process environment and not from the shell's variable table. Unset and
        // empty both fall back to the system file.
        const char* hf = getenv("HOSTFILE");
        read_names(hf && *hf ? hf : "/etc/hosts", &names, true);
        with_prefix('@', names);
        break;
    }
    case Complete_Kind::Variables: {
        std::vector<std::string> names;
        for (const auto& v : sh.vars) names.emplace_back(v.key.view());
        with_prefix('$', names);
        break;
    }
    case Complete_Kind::History_Words: {
        const auto& h = ed_state(e).hist.list;
        std::string word = c.word;
        // Walks from the end of the history list to its start. As `add_match` keeps the first
        // copy, a repeated word takes the place of its use nearest the end.
        for (size_t i = h.size(); i-- > 0;)
            for (std::string_view w : hist_words(h[i]))
                if (starts_with(w, word)) add_match(c, std::string(w), false);
        break;
    }
    // Auto has returned above. The case is here so that the switch names each kind.
    case Complete_Kind::Auto: break;
    }
    return c;
}

// Replaces the line from `start` to the cursor by the text; the cursor ends after it.
void ed_replace(Editor& e, int64_t start, std::string_view text) {
    // Clamping keeps the length below from going negative when a remembered start lies past the
    // cursor. No undo step is saved here, so a caller that needs one saves it first.
    start = std::clamp<int64_t>(start, 0, e.cursor);
    e.line.replace(size_t(start), size_t(e.cursor - start), text);
    e.cursor = start + int64_t(text.size());
    // A long list of matches can pass the line limit. The line is cut at the limit and the cursor
    // pulled back so that it still lies inside.
    if (e.line.size() > kMax_Line) {
        e.line.resize(kMax_Line);
        e.cursor = std::min<int64_t>(e.cursor, int64_t(kMax_Line));
    }
}

std::string common_prefix(const std::vector<std::string>& items) {
    if (items.empty()) return {};
    std::string_view p = items[0];
    // The view only ever shrinks, so "make", "mask" and "main" go from "make" to "ma" and stay
    // there. An empty list gives an empty prefix.
    for (const std::string& s : items) {
        size_t k = 0;
        while (k < p.size() && k < s.size() && p[k] == s[k]) ++k;
        p = p.substr(0, k);
    }
    return std::string(p);
}

// A list in columns below the line, then the prompt and line drawn afresh below it.
void ed_list(Editor& e, const std::vector<std::string>& items) {
    int64_t w = term_width(e);
    size_t longest = 0;
    for (const std::string& s : items) longest = std::max(longest, s.size());
    // Two blanks separate the columns. With a width of 80 and a longest item of 18, a cell is 20
    // wide and there are 4 columns. An item wider than the terminal still gets one column.
    int64_t cw = int64_t(longest) + 2;
    int64_t cols = std::max<int64_t>(w / cw, 1);
    int64_t rows = (int64_t(items.size()) + cols - 1) / cols;
    std::string out = "\r\n";
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t col = 0; col < cols; ++col) {
            // Items run down the columns, not across. Seven items in 3 columns make 3 rows, and
            // the first row shows items 0, 3 and 6.
            size_t k = size_t(col * rows + r);
            if (k >= items.size()) break;
            out += items[k];
            // The last column is not padded, so a full row does not run past the edge of the
            // terminal.
            if (col < cols - 1) out.append(size_t(cw) - items[k].size(), ' ');
        }
        out += "\r\n";
    }
    ed_finish(e);
    ed_write(e, out);
    ed_fresh_row(e);
}

// Shows only the last part of each path, as the folder is already in the line: "src/edit/" is
// listed as "edit/". The trailing slash is taken off before looking for the last one, then put
// back to mark a folder. The matches themselves are not changed.
void completion_list(Editor& e, const Completion& c) {
    std::vector<std::string> shown;
    for (const std::string& m : c.matches) {
        std::string_view s = m;
        bool dir = !s.empty() && s.back() == '/';
        while (!s.empty() && s.back() == '/') s.remove_suffix(1);
        size_t slash = s.rfind('/');
        if (slash != std::string_view::npos) s = s.substr(slash + 1);
        shown.push_back(std::string(s) + (dir ? "/" : ""));
    }
    ed_list(e, shown);
}

// Goes through the outcomes in order: nothing found rings the bell, one match is inserted, and
// several insert what they share if that is longer than the word. Only when there is nothing more
// to insert are the matches listed, on a repeated completion or if the setting asks for it.
void completion_apply(Editor& e, Complete_Kind kind) {
    Completion c = gather(e, kind);
    // Set before the outcome is known, so that a completion that only rang the bell still counts
    // as one.
    e.completed = true;
    if (c.interrupted || c.matches.empty()) {
        bell(e);
        return;
    }
    if (c.matches.size() == 1) {
        std::string text = c.matches[0];
        // A space closes the finished word, unless the match is marked `no_space` or ends in "/".
        if (!c.no_space[0] && (text.empty() || text.back() != '/')) text += ' ';
        ed_replace(e, c.start, text);
        return;
    }
    std::string prefix = common_prefix(c.matches);
    if (prefix.size() > c.word.size()) {
        ed_replace(e, c.start, prefix);
        return;
    }
    std::string all = rl_var(ed_state(e), "show-all-if-ambiguous");
    for (char& ch : all) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    // `show-all-if-ambiguous` was put in lower case above, so "On" and "ON" work as well.
    if (e.prev_completed || all == "on") completion_list(e, c);
    else bell(e);
}

void possible(Editor& e, Complete_Kind kind) {
    Completion c = gather(e, kind);
    if (c.interrupted || c.matches.empty()) bell(e);
    else completion_list(e, c);
}

// Cycles through the matches, putting each in place of the last. The first call gathers and keeps
// the list in the editor, and later calls in a row reuse it. Gathering again would complete the
// match just inserted and not the word the user typed.
void menu(Editor& e, int64_t direction) {
    if (!e.prev_menu_completed) {
        Completion c = gather(e, Complete_Kind::Auto);
        if (c.interrupted || c.matches.empty()) {
            bell(e);
            return;
        }
        e.menu_start = c.start;
        e.menu_word = c.word;
        e.menu_items = std::move(c.matches);
        // Starts just outside the list so that the step below lands on the first item going
        // forward, or on the last going backward.
        e.menu_index = direction < 1 ? int64_t(e.menu_items.size()) : -1;
    }
    e.menu_completed = true;
    int64_t n = int64_t(e.menu_items.size());
    // The cycle has n + 1 places, and place n is the word as it was typed. With 3 items, going
    // forward from 2 gives 3, the typed word, and then 0. Going back from 0 gives -1, and adding n
    // + 1 before the second remainder turns that into 3, as C++ remainders keep the sign.
    e.menu_index = ((e.menu_index + direction) % (n + 1) + (n + 1)) % (n + 1);
    ed_save_undo(e);
    ed_replace(e, e.menu_start,
               e.menu_index == n ? std::string_view(e.menu_word)
                                 : std::string_view(e.menu_items[size_t(e.menu_index)]));
}

// The word with each "$" and "`" outside single quotes escaped, so that globbing it finds
// names holding them and never runs a substitution or expands a parameter.
std::string literal_dollars(std::string_view word) {
    std::string out;
    char q = 0;
    for (size_t i = 0; i < word.size(); ++i) {
        char ch = word[i];
        // "$HOME" becomes "\$HOME", while '$HOME' in single quotes is left alone because a
        // backslash there would be part of the name.
        if (q != '\'' && (ch == '$' || ch == '`')) out += '\\';
        out += ch;
        if (q == '\'') {
            if (ch == q) q = 0;
        } else if (ch == '\\' && i + 1 < word.size()) {
            // An escape already typed is copied as a pair, so "\$x" stays as it is. Handling the
            // "$" on its own turn would add a second backslash and make the dollar live again.
            out += word[++i];
        } else if (ch == '"') {
            q = q ? 0 : ch;
        } else if (ch == '\'' && !q) {
            // A single quote inside double quotes is an ordinary character, so it opens a quoted
            // part only when none is open.
            q = ch;
        }
    }
    return out;
}

// The word before the cursor (the backward rule) globbed; empty when nothing matched.
std::vector<std::string> glob_of(Editor& e, bool add_star, int64_t* start_out) {
    size_t cursor = size_t(e.cursor), start = cursor;
    while (start > 0 && !std::strchr("\t\n &;|", e.line[start - 1])) --start;
    *start_out = int64_t(start);
    std::string pattern = e.line.substr(start, cursor - start);
    // The star makes a plain word match the names it begins. A word that already holds a glob
    // character is used as the user wrote it.
    if (add_star && pattern.find_first_of("*?[") == std::string::npos) pattern += '*';
    std::vector<std::string> out;
    Shell& sh = *e.shell;
    // A failed expansion (failglob) leaves the shell as it was: only the list matters here.
    const Flow_State flow = sh.flow;
    const int64_t status = sh.status;
    if (!brace_expand(sh, literal_dollars(pattern), out)) out.clear();
    // Put back on success as well as on failure, so `$?` and the control flow of the shell do not
    // change because a key was pressed.
    sh.flow = flow;
    sh.status = status;
    // A pattern without a match comes back as itself, which here means that nothing was found.
    if (out.size() == 1 && out[0] == pattern) out.clear();
    return out;
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? std::string(sep) : "") + items[i];
    return out;
}

// ---- the commands ----

Rl_End f_complete(Editor& e, int64_t, unsigned char) {
    completion_apply(e, Complete_Kind::Auto);
    return Rl_End::Go;
}
Rl_End f_complete_filename(Editor& e, int64_t, unsigned char) {
    completion_apply(e, Complete_Kind::Files);
    return Rl_End::Go;
}
Rl_End f_complete_username(Editor& e, int64_t, unsigned char) {
    completion_apply(e, Complete_Kind::Users);
    return Rl_End::Go;
}
Rl_End f_complete_variable(Editor& e, int64_t, unsigned char) {
    completion_apply(e, Complete_Kind::Variables);
    return Rl_End::Go;
}
Rl_End f_complete_hostname(Editor& e, int64_t, unsigned char) {
    completion_apply(e, Complete_Kind::Hosts);
    return Rl_End::Go;
}
Rl_End f_complete_command(Editor& e, int64_t, unsigned char) {
    completion_apply(e, Complete_Kind::Commands);
    return Rl_End::Go;
}
Rl_End f_complete_history(Editor& e, int64_t, unsigned char) {
    completion_apply(e, Complete_Kind::History_Words);
    return Rl_End::Go;
}
Rl_End f_possible(Editor& e, int64_t, unsigned char) {
    possible(e, Complete_Kind::Auto);
    return Rl_End::Go;
}
Rl_End f_possible_filename(Editor& e, int64_t, unsigned char) {
    possible(e, Complete_Kind::Files);
    return Rl_End::Go;
}
Rl_End f_possible_username(Editor& e, int64_t, unsigned char) {
    possible(e, Complete_Kind::Users);
    return Rl_End::Go;
}
Rl_End f_possible_variable(Editor& e, int64_t, unsigned char) {
    possible(e, Complete_Kind::Variables);
    return Rl_End::Go;
}
Rl_End f_possible_hostname(Editor& e, int64_t, unsigned char) {
    possible(e, Complete_Kind::Hosts);
    return Rl_End::Go;
}
Rl_End f_possible_command(Editor& e, int64_t, unsigned char) {
    possible(e, Complete_Kind::Commands);
    return Rl_End::Go;
}

// Lists completions only with the cursor at the end of a line that has text. On an empty line the
// key goes to delete-char, which gets the count and key unchanged.
Rl_End f_delete_char_or_list(Editor& e, int64_t count, unsigned char key) {
    if (!e.line.empty() && e.cursor >= int64_t(e.line.size())) return f_possible(e, count, key);
    // Looked up by name, so the call follows the function table. The index is used directly, and
    // the name must therefore stay in that table.
    int64_t f = rl_function_index("delete-char");
    return rl_functions()[size_t(f)].proc(e, count, key);
}

Rl_End f_insert_completions(Editor& e, int64_t, unsigned char) {
    Completion c = gather(e, Complete_Kind::Auto);
    if (c.matches.empty()) return Rl_End::Go;
    ed_save_undo(e);
    ed_replace(e, c.start, joined(c.matches, " ") + " ");
    return Rl_End::Go;
}

Rl_End f_menu_complete(Editor& e, int64_t count, unsigned char) {
    // Only the sign of the count matters: a count of 5 still moves one match forward.
    menu(e, count < 0 ? -1 : 1);
    return Rl_End::Go;
}
Rl_End f_menu_complete_backward(Editor& e, int64_t, unsigned char) {
    menu(e, -1);
    return Rl_End::Go;
}

Rl_End f_into_braces(Editor& e, int64_t, unsigned char) {
    Completion c = gather(e, Complete_Kind::Auto);
    if (c.matches.empty()) return Rl_End::Go;
    ed_save_undo(e);
    // Each match keeps its folder part, so "src/a" and "src/b" give "{src/a,src/b}". No space is
    // added after the closing brace.
    ed_replace(e, c.start, "{" + joined(c.matches, ",") + "}");
    return Rl_End::Go;
}

Rl_End f_export(Editor& e, int64_t, unsigned char) {
    Completion c = gather(e, Complete_Kind::Auto);
    ed_finish(e);
    char head[96];
    // Output meant for a program that reads the terminal: an empty line, the number of matches,
    // the word's start and end as byte offsets in the line, then one match per line. The count is
    // written even when it is 0. The buffer holds the longest numbers these types can print.
    std::snprintf(head, sizeof head, "\r\n%zu\r\n%lld:%lld\r\n", c.matches.size(),
                  static_cast<long long>(c.start), static_cast<long long>(e.cursor));
    std::string out = head;
    for (const std::string& m : c.matches) out += m + "\r\n";
    ed_write(e, out);
    ed_fresh_row(e);
    return Rl_End::Go;
}

Rl_End f_bash_vi_complete(Editor& e, int64_t count, unsigned char key) {
    // In vi command mode the cursor stands on a character and not after it. Stepping over that
    // character makes it part of the word to complete.
    if (e.cursor < int64_t(e.line.size())) e.cursor = ed_next_char(e.line, e.cursor);
    // One function serves three keys: "=" lists the matches and returns before the mode change
    // below, "*" inserts them all, and other keys complete.
    if (key == '=') return f_possible(e, count, key);
    if (key == '*') f_insert_completions(e, count, key);
    else f_complete(e, count, key);
    if (e.map != Rl_Map_Id::Vi_Insert) {
        // The undo step is saved while the old mode is still in force, and the mode change is
        // announced only after the map has been set.
        ed_save_undo(e);
        e.map = Rl_Map_Id::Vi_Insert;
        ed_mode_changed(e);
    }
    return Rl_End::Go;
}

Rl_End f_glob_expand(Editor& e, int64_t, unsigned char) {
    int64_t start = 0;
    std::vector<std::string> out = glob_of(e, false, &start);
    if (out.empty()) {
        bell(e);
        return Rl_End::Go;
    }
    ed_save_undo(e);
    // The names replace the pattern as one run of words separated by spaces, with none after the
    // last.
    ed_replace(e, start, joined(out, " "));
    return Rl_End::Go;
}

Rl_End f_glob_complete(Editor& e, int64_t, unsigned char) {
    int64_t start = 0;
    std::vector<std::string> out = glob_of(e, true, &start);
    if (out.empty()) {
        bell(e);
        return Rl_End::Go;
    }
    ed_save_undo(e);
    // One name goes in whole, several give what they have in common. If they share nothing the
    // line is left as it is, since an empty text would delete the pattern.
    std::string text = out.size() == 1 ? out[0] : common_prefix(out);
    if (!text.empty()) ed_replace(e, start, text);
    return Rl_End::Go;
}

Rl_End f_glob_list(Editor& e, int64_t, unsigned char) {
    int64_t start = 0;
    std::vector<std::string> out = glob_of(e, false, &start);
    if (out.empty()) bell(e);
    else ed_list(e, out);
    return Rl_End::Go;
}

struct Named {
    const char* name;
    Rl_Command proc;
};

// Pairs each command name that can be bound with its function. Several names may share one, as
// "dabbrev-expand" and "dynamic-complete-history" do. The rows stand in byte order of their names.
constexpr Named kCommands[] = {
    {"bash-vi-complete", f_bash_vi_complete},
    {"complete", f_complete},
    {"complete-command", f_complete_command},
    {"complete-filename", f_complete_filename},
    {"complete-hostname", f_complete_hostname},
    {"complete-into-braces", f_into_braces},
    {"complete-username", f_complete_username},
    {"complete-variable", f_complete_variable},
    {"dabbrev-expand", f_complete_history},
    {"delete-char-or-list", f_delete_char_or_list},
    {"dynamic-complete-history", f_complete_history},
    {"export-completions", f_export},
    {"glob-complete-word", f_glob_complete},
    {"glob-expand-word", f_glob_expand},
    {"glob-list-expansions", f_glob_list},
    {"insert-completions", f_insert_completions},
    {"menu-complete", f_menu_complete},
    {"menu-complete-backward", f_menu_complete_backward},
    {"old-menu-complete", f_menu_complete},
    {"possible-command-completions", f_possible_command},
    {"possible-completions", f_possible},
    {"possible-filename-completions", f_possible_filename},
    {"possible-hostname-completions", f_possible_hostname},
    {"possible-username-completions", f_possible_username},
    {"possible-variable-completions", f_possible_variable},
    {"vi-complete", f_bash_vi_complete},
};

} // namespace

// The only name this code gives to the rest of the program: the commands are reached through it by
// name.
Rl_Command rl_complete_command(std::string_view name) { return rl_find_named<kCommands>(name); }

} // namespace kivosh
