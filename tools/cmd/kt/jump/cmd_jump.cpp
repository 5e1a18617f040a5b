// jump: the folder for some words (what the shell functions j, jc and jo ask for), the list of
// matches, opening the best one in the file manager, and editing "jump.db" (visits, forgetting,
// purging), its statistics and the shell functions themselves. Arguments are examined in order
// without the option parser. Entry point: jump_cmd. Covered by tools/cmd/test/jump_cmd_test.cpp.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "history/jump.h"
#include "history/jump_index.h"
#include "history/store.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/run.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

// Turns the arguments into one lookup in the folder list or one piece of upkeep on it. jump_main
// peels off the leading mode flags, then either hands the remaining words to jump_go or runs a
// single option such as --stat, --purge or --add. jump_go settles on a folder, be it a path typed
// as such, the home folder or the best ranked match, and go_to delivers it, printed as one line or
// passed to xdg-open. The list is loaded afresh by each action that needs it, and those that
// change it write it back through save_or_fail.
constexpr char jump_help[] =
    "Usage: j PART...          go to the best folder whose path holds the parts\n"
    "  or:  jc PART...         the same, among the folders below this one\n"
    "  or:  jo PART...         open that folder in the file manager\n"
    "  or:  jump OPTION\n"
    "\n"
    "Folders are ranked by how often and how recently you were in them; one never\n"
    "visited is found in the file index. The last part matches the folder's own name;\n"
    "a part with no capital letters ignores case.\n"
    "\n"
    "  -s, --stat          list the folders known, with their weights, and the totals\n"
    "  -l, --list PART...  list the folders that match, the best first\n"
    "      --purge         forget the folders that are no longer there\n"
    "  -a, --add DIR       record a visit to DIR\n"
    "      --remove DIR    forget DIR\n"
    "      --init SHELL    print the j, jc and jo functions for SHELL (bash, zsh, sh,\n"
    "                      fish, pwsh, cmd), to load from a shell started elsewhere\n"
    "      --cd PART...    print the best folder (what j uses)\n"
    "      --child         with --cd or --list: only folders below this one\n"
    "      --open PART...  open the best folder in the file manager (what jo uses)\n"
    "      --help          show this help and exit\n"
    "      --version       show the version and exit\n"
    "\n"
    "The list is kept in KivoTerm's data folder (jump.db).\n";

// Cd and Open want one folder and part ways only in go_to. List prints its matches inside jump_go
// and is the one mode that also ranks with no words.
enum class Mode { Cd, List, Open };

// The most folders --list prints.
constexpr size_t List_Rows = 20;

// stat follows links, so a link to a folder counts as one. A failing call, whatever the cause,
// reads as "not a folder".
bool is_folder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The socket the folder query asks; a test points it at its own service.
std::string index_socket_path() {
    // KIVOFIND_SOCKET counts only while KIVO_TEST is set too. Both come from the process
    // environment, not from the job's, and an unset or empty value falls back to the built-in
    // socket.
    const char* p = std::getenv("KIVO_TEST") ? std::getenv("KIVOFIND_SOCKET") : nullptr;
    return p && *p ? p : std::string(jump::index_socket);
}

// The service's folders, ranked with the job's HOME.
jump::Index_Ask ask_index(Tool_Ctx& cx) {
    std::string home = run_lookup_env(cx, "HOME").value_or("");
    // The closure owns its copy of HOME and holds no reference to the context.
    return [home](std::span<const std::string> words, size_t want, const std::string& under,
                  std::vector<std::string>& answer) {
        return jump::index_ask_at(index_socket_path(), jump::index_wait_ms, words, want, under,
                                  answer, home);
    };
}

// Gives the exit status. For Open, 0 means that the opener was started, not that it managed to
// show the folder.
int go_to(Tool_Ctx& cx, Mode mode, const std::string& folder) {
    if (mode != Mode::Open) {
        out_bytes(cx, folder);
        out_byte(cx, '\n');
        return 0;
    }
    // The opener gets the command's streams: hosted, the job's, not the shell's.
    pid_t pid = -1;
    if (!proc_spawn({"xdg-open", folder}, run_environ(cx), {}, cx.in.fd, cx.out.fd, cx.err.fd,
                    &pid)) {
        fail(cx, "cannot open %s in the file manager", quote(folder).data());
        return 1;
    }
    // The opener may run longer than this command, so a detached thread collects it; unreaped, it
    // would stay a zombie for as long as a hosting program lives. The pid is captured by value
    // because go_to returns before the wait ends.
    std::thread([pid] {
        int st;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    }).detach();
    return 0;
}

int jump_go(Tool_Ctx& cx, Mode mode, std::vector<std::string> words, bool child, int64_t now) {
    auto cwd = fs_getcwd(cx);
    // An unknown current folder becomes an empty string instead of an error, so the lookup still
    // runs.
    std::string current = cwd ? *cwd : std::string();
    // A single word that looks like a path is tried literally first: from /home/u, "src/lib" goes
    // to /home/u/src/lib if that is a folder. If it is not, the same word falls through to the
    // ranking. A plain "src" is not tried as a path here.
    if (words.size() == 1 && mode != Mode::List) {
        const std::string& w = words[0];
        if (w == "." || w == ".." || w.find('/') != std::string::npos) {
            auto abs = fs_lexabs(cx, w);
            std::string p(jump::trim(abs ? *abs : w));
            if (is_folder(p)) return go_to(cx, mode, p);
        }
    }
    // No words means home. `child` plays no part in this, so jc alone goes home as j does. An
    // unset or empty HOME ends with status 1 and no message.
    if (words.empty() && mode != Mode::List) {
        std::optional<std::string> home = run_lookup_env(cx, "HOME");
        if (!home || home->empty()) return 1;
        return go_to(cx, mode, *home);
    }
    size_t want = mode == Mode::List ? List_Rows : 1;
    jump::Jump_DB db = jump::load(history::data_folder(run_env_text(cx)));
    std::vector<std::string> found =
        jump::resolve(db, words, current, child, want, now, ask_index(cx));
    // An empty list prints nothing and is told by status 1 alone, whereas the other modes report
    // an error.
    if (mode == Mode::List) {
        std::string text;
        for (const std::string& f : found) text += f + "\n";
        out_bytes(cx, text);
        return found.empty() ? 1 : 0;
    }
    if (found.empty()) {
        std::string all;
        for (size_t i = 0; i < words.size(); i++) all += (i ? " " : "") + words[i];
        fail(cx, "no folder matches %s", quote(all).data());
        return 1;
    }
    return go_to(cx, mode, found[0]);
}

void jump_stat(Tool_Ctx& cx, int64_t now) {
    jump::Jump_DB db = jump::load(history::data_folder(run_env_text(cx)));
    struct Row {
        double weight;
        // Points into db.entries, so the list must stay alive and unchanged until the rows are
        // printed.
        const std::string* path;
    };
    std::vector<Row> rows;
    double total = 0;
    for (const jump::Jump_Entry& e : db.entries) {
        // The stored score is scaled by the age of the last visit at `now`. The result is used for
        // display and is not written back.
        double w = e.score * jump::age_factor(e.last_visit, now);
        total += w;
        rows.push_back({w, &e.path});
    }
    // Lightest first, which puts the heaviest folders right above the totals. Equal weights go by
    // path in descending order: /b is printed before /a.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.weight != b.weight ? a.weight < b.weight : *a.path > *b.path;
    });
    for (const Row& r : rows) out_printf(cx, "%.1f:\t%s\n", r.weight, r.path->c_str());
    out_bytes(cx, "________________________________________\n\n");
    // The total is summed from unrounded weights and then rounded to a whole number: two folders
    // of 0.4 show as 0.4 each and a total of 1.
    out_printf(cx, "%.0f:\t total weight\n%d:\t number of entries\n", total,
               int(db.entries.size()));
    out_printf(cx, "data:\t %s\n", db.file_path.c_str());
}

// The program the shell functions call: this one when the command is the kivotool process; run
// inside another program (hosted in the shell), the kivotool beside that program, else the one
// on PATH.
std::string tool_program(Tool_Ctx& cx) {
    std::string self;
    if (!read_link_target(cx, "/proc/self/exe", self)) self.clear();
    if (cx.own_process || self.empty()) return self;
    // Keeps everything up to the last slash: /opt/x/app gives /opt/x/kivotool.
    std::string beside = self.substr(0, self.rfind('/') + 1) + "kivotool";
    auto st = fs_stat(cx, beside, true);
    return st && st->kind == File_Kind::Regular ? beside : "kivotool";
}

// Returns an exit status, so a caller that tests it as a condition sees true on failure.
int save_or_fail(Tool_Ctx& cx, const jump::Jump_DB& db) {
    if (jump::save(db)) return 0;
    fail(cx, "cannot write %s", quote(db.file_path).data());
    return 1;
}

int jump_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    if (args.empty()) {
        print_help(cx, jump_help);
        return 0;
    }
    int64_t now = base::wall_ns() / 1000000000;
    Mode mode = Mode::Cd;
    bool child = false, mode_given = false;
    size_t i = 0;
    // Stops at the first argument that is not one of these flags, so "--cd src --child" looks for
    // the two words "src" and "--child". Of several modes the last one wins.
    for (; i < args.size(); i++) {
        std::string_view a = args[i];
        if (a == "--cd") mode = Mode::Cd;
        else if (a == "--open") mode = Mode::Open;
        else if (a == "-l" || a == "--list") mode = Mode::List;
        else if (a == "--child") child = true;
        else break;
        // --child alone selects no mode, which lets the options further down still be recognised
        // after it.
        if (a != "--child") mode_given = true;
    }
    auto words_from = [&](size_t from) {
        return std::vector<std::string>(args.begin() + std::ptrdiff_t(from), args.end());
    };
    if (mode_given) {
        // After a mode flag all the rest are words, even ones that look like options: "--cd
        // --stat" searches for "--stat". One leading "--" is dropped.
        if (i < args.size() && args[i] == "--") i++;
        return jump_go(cx, mode, words_from(i), child, now);
    }
    // Only --child flags: the words are empty, as jc without arguments.
    if (i == args.size()) return jump_go(cx, Mode::Cd, {}, child, now);
    std::string_view a = args[i];
    // Counts the option itself, so 2 means the option with exactly one operand.
    size_t rest = args.size() - i;
    if (a == "--help") {
        print_help(cx, jump_help);
        return 0;
    }
    if (a == "-s" || a == "--stat" || a == "--stats") {
        jump_stat(cx, now);
        return 0;
    }
    if (a == "--version") {
        print_version(cx);
        return 0;
    }
    if (a == "--purge") {
        jump::Jump_DB db = jump::load(history::data_folder(run_env_text(cx)));
        size_t n = jump::purge(db);
        // With nothing purged the file is not rewritten. After a failed write the count is not
        // printed, as the entries are still on disk.
        if (n > 0 && save_or_fail(cx, db)) return 1;
        out_printf(cx, "Purged %zu %s.\n", n, n == 1 ? "entry" : "entries");
        return 0;
    }
    if (a == "-a" || a == "--add" || a == "--remove") {
        if (rest != 2) {
            fail_usage(cx, "%.*s needs one folder", int(a.size()), a.data());
            return 1;
        }
        auto abs = fs_lexabs(cx, args[i + 1]);
        // The folder need not exist: --purge forgets the ones that are gone.
        std::string folder(jump::trim(abs ? *abs : std::string(args[i + 1])));
        jump::Jump_DB db = jump::load(history::data_folder(run_env_text(cx)));
        bool changed = a == "--remove"
                           ? jump::remove(db, folder)
                           : jump::add(db, folder, now, run_lookup_env(cx, "HOME").value_or(""));
        // When the list reports no change, the write is skipped and the command still succeeds.
        return changed ? save_or_fail(cx, db) : 0;
    }
    if (a == "--init") {
        if (rest != 2) {
            fail_usage(cx, "--init needs a shell's name");
            return 1;
        }
        jump::Jump_Shell kind;
        // `kind` has no value until this call succeeds, so it may be read only after the check.
        if (!jump::jump_shell_kind(args[i + 1], kind)) {
            fail(cx, "unknown shell %s (bash, zsh, sh, fish, pwsh, cmd)",
                 quote(args[i + 1]).data());
            return 1;
        }
        out_bytes(cx, jump::init_script(kind, tool_program(cx), true));
        out_byte(cx, '\n');
        return 0;
    }
    // A lone "-" is let through as a word, and "--" is dealt with below.
    if (a.size() > 1 && a[0] == '-' && a != "--") {
        fail_usage(cx, "unrecognized option %s", quote(a).data());
        return 1;
    }
    // Bare words act as --cd. The "--" allows a part that starts with a dash: "-- -x" looks for
    // "-x".
    if (a == "--") i++;
    return jump_go(cx, Mode::Cd, words_from(i), child, now);
}

} // namespace

Tool_Cmd jump_cmd() {
    return {"jump", jump_main, "go to folders by parts of their names (j, jc, jo)", false,
            jump_help};
}

} // namespace kt
