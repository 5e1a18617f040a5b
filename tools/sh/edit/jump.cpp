// The j, jc and jo built-ins: go to a remembered folder (j), to one below the current folder
// (jc), or open it in the desktop's file manager (jo); the folders and their ranking are the
// terminal's jump database, read with its own code. Also the folder completion after them and
// the visits cd records.
// Entry points: bi_jump, jump_record_visit, jump_completions, jump_num. Covered by
// tools/sh/edit/test/jump_test.cpp and the completion rows of test/keys_test.py.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "history/jump.h"
#include "tools/sh/edit/lineedit.h"
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"

namespace kivosh {

namespace {

int64_t now_seconds() { return int64_t(time(nullptr)); }

std::string current_folder(Shell& sh) {
    std::string pwd;
    // An unset PWD and an empty one are treated alike: both fall back to the directory the process
    // is really in.
    if (!var_lookup(sh, "PWD", &pwd) || pwd.empty()) pwd = physical_cwd(sh);
    return pwd;
}

bool is_folder(const std::string& path) {
    // stat follows symbolic links, so a link to a folder counts as a folder; a path that cannot be
    // examined counts as none.
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Goes through the cd built-in, with the command name as its first word, so "-" and relative paths
// mean what they mean to cd, and cd's status becomes the jump's.
int64_t run_cd(Shell& sh, const std::string& target) {
    std::vector<std::string> args = {"cd", target};
    return bi_cd(sh, args);
}

// Starts the file manager on the folder; a thread of its own waits for it, so it leaves no
// zombie behind. The program is found through the shell's PATH and gets its environment.
bool jo_open(Shell& sh, const std::string& folder) {
    std::string program = command_path(sh, "xdg-open");
    if (program.empty()) return false;
    program = sh_path(sh, program);
    Env_List env = env_block(sh.vars, nullptr, 0);
    // No shell sits between, so a folder name with blanks or quotes arrives as one argument.
    const char* argv[] = {"xdg-open", folder.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawn does not search PATH, which is why the full path was looked up first. It returns
    // the error number itself, so anything but 0 is a failure to start.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv),
                    const_cast<char**>(env.items)) != 0)
        return false;
    // The pid is captured by value because this function returns while the child may still be
    // running. The child's exit status is dropped: jo reports success once the program has
    // started.
    std::thread([pid] {
        int st;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    }).detach();
    return true;
}

// Scores are aged to `now` for display only; nothing is written back to the database.
void stat_lines(Shell& sh, int64_t now) {
    jump::Jump_DB db = jump::load(terminal_data_dir());
    std::string out;
    for (const jump::Jump_Entry& e : db.entries)
        out.append(jump_num(true, e.score * jump::age_factor(e.last_visit, now)))
            .append(":\t")
            .append(e.path)
            .append("\n");
    if (!out.empty()) fd_write(sh, 1, out);
}

void purge(Shell& sh) {
    jump::Jump_DB db = jump::load(terminal_data_dir());
    size_t n = jump::purge(db);
    // The file is rewritten only when something was removed; the message is printed either way, as
    // "Purged 0 entries." for none.
    if (n > 0) jump::save(db);
    fd_write(sh, 1,
             "Purged " + jump_num(false, double(n)) + (n == 1 ? " entry.\n" : " entries.\n"));
}

std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (size_t i = 0; i < words.size(); ++i) s.append(i ? " " : "").append(words[i]);
    return s;
}

} // namespace

std::string jump_num(bool fraction, double value) {
    if (!fraction) {
        // Converting NaN or an out-of-range double to int64_t is undefined, so these cases are
        // settled before the cast. The bound is 2^63, since a double cannot hold INT64_MAX
        // exactly.
        if (std::isnan(value)) return "0";
        if (value >= 9.2233720368547758e18) return std::to_string(INT64_MAX);
        if (value <= -9.2233720368547758e18) return std::to_string(INT64_MIN);
        return std::to_string(int64_t(value));
    }
    // The largest double has 309 digits before the point; with sign, point, 16 decimals and the
    // final null that is 328 bytes.
    char buf[400];
    // Sixteen decimals are printed and then cut, because "%.1f" would round: 2.97 becomes
    // "2.97..." and then "2.9", not "3.0". Infinity and NaN have no point and stay as printed.
    snprintf(buf, sizeof buf, "%.16f", value);
    std::string s = buf[0] == '+' ? buf + 1 : buf;
    size_t point = s.find('.');
    if (point != std::string::npos && point + 2 < s.size()) s.resize(point + 2);
    return s;
}

int64_t bi_jump(Shell& sh, std::vector<std::string>& args) {
    const std::string name = args[0];
    const bool child = name == "jc", open = name == "jo";
    const int64_t now = now_seconds();
    size_t first = 1;
    // Must come before the option check, which would refuse "-" as an unknown option.
    if (name == "j" && args.size() == 2 && args[1] == "-") return run_cd(sh, "-");
    if (args.size() > 1 && args[1].starts_with("-")) {
        const std::string& a = args[1];
        // For jc and jo a word with a leading dash is a search word; only a first "--" is dropped.
        if (name != "j") {
            if (a == "--") first = 2;
        } else if (a == "--stat" || a == "-s") {
            stat_lines(sh, now);
            return 0;
        } else if (a == "--purge") {
            purge(sh);
            return 0;
        } else if (a == "--") {
            first = 2;
        } else {
            shell_error(sh, "%s: unknown option %s (kivotool jump --help)", name.c_str(),
                        a.c_str());
            return 2;
        }
    }
    std::vector<std::string> words(args.begin() + std::ptrdiff_t(first), args.end());
    const std::string current = current_folder(sh);
    std::string target;
    bool found = false;
    // Bare j and jo mean the home folder, while bare jc still asks the database, with no words.
    if (words.empty() && !child) {
        var_lookup(sh, "HOME", &target);
        found = true;
    } else if (words.size() == 1 && !child &&
               (words[0] == "." || words[0] == ".." || words[0].find('/') != std::string::npos)) {
        // A path-like word is tried as a real folder first. If there is none, `found` stays false
        // and the same word is looked up in the database.
        std::string abs = sh_path(sh, words[0]);
        // A path still relative is joined to the shell's folder for the check: "../x" in /home/u
        // is tested as "/home/u/../x".
        if (abs.empty() || abs[0] != '/') abs = sh_path(sh, current + "/" + words[0]);
        if (is_folder(abs)) {
            // The word is kept as typed, so cd gets "..", not the joined path.
            target = words[0];
            found = true;
        }
    }
    if (!found) {
        jump::Jump_DB db = jump::load(terminal_data_dir());
        std::vector<std::string> best =
            jump::resolve(db, words, sh_path(sh, current), child, 1, now, nullptr);
        if (best.empty()) {
            shell_error(sh, "%s: no folder matches '%s'", name.c_str(), joined(words).c_str());
            return 1;
        }
        target = best[0];
    }
    // Reached with an empty target when HOME is empty; it fails without a message.
    if (target.empty()) return 1;
    if (!open) return run_cd(sh, target);
    if (jo_open(sh, sh_path(sh, target))) return 0;
    shell_error(sh, "jo: cannot open %s", target.c_str());
    return 1;
}

void jump_record_visit(Shell& sh, const std::string& folder) {
    std::string records;
    // When the variable is set but empty, the shell still records the visit itself.
    if (!sh.interactive || (var_lookup(sh, "KIVOTERM_RECORDS_JUMP", &records) && !records.empty()))
        return;
    jump::Jump_DB db = jump::load(terminal_data_dir());
    if (jump::add(db, sh_path(sh, folder), now_seconds())) jump::save(db);
}

std::vector<std::string> jump_completions(Shell& sh, std::string_view word) {
    jump::Jump_DB db = jump::load(terminal_data_dir());
    std::vector<std::string> words;
    // An empty word gives an empty list, not a list holding one empty word.
    if (!word.empty()) words.emplace_back(word);
    std::string pwd;
    var_lookup(sh, "PWD", &pwd);
    std::vector<std::string> out;
    for (const jump::Jump_Entry& e : jump::query(db, words, pwd, now_seconds(), 30, true))
        out.push_back(e.path);
    return out;
}

} // namespace kivosh
