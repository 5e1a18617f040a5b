// term, version and open: drive the KivoTerm split the tool runs in by starting the terminal
// program's command-line client with the right words, ask which KivoTerm is running, and play a
// film or a sound beside the split or hand anything else to the system's opener. Entry points
// term_main, version_main and open_main; rows in tools/cmd/test/term_test.cpp.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/text_rows.h"
#include "tools/cmd/kt/ai/ai.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr char term_help_text[] =
    "kivotool term: drive the KivoTerm split this runs in, no key needed\n"
    "  split right|down            a new split beside or under this one\n"
    "  close                       close this split\n"
    "  focus left|right|up|down|next|prev\n"
    "  zoom                        this split fills the tab, or goes back\n"
    "  keep                        keep it running when KivoTerm closes\n"
    "  larger | smaller | reset    the text size\n"
    "  theme [NAME]                set a theme; with no name, the next one\n"
    "  prefs                       open Preferences\n"
    "  play FILE                   a film or a sound in this split\n"
    "  find TEXT [--regex] [--case] [--word] [--next|--prev|--close]\n"
    "  tab ...                     the tabs (kivotool term tab --help)\n"
    "  arrange ...                 the windows in a grid\n"
    "  send ...                    text to an AI agent\n"
    "  command NAME | list         any of KivoTerm's commands by name\n"
    "  config list|get|set|reset   the settings; a running KivoTerm applies them at once\n"
    "  version                     which KivoTerm is running\n"
    "https://kivoterm.org/";

constexpr char version_help_text[] =
    "version: which KivoTerm is running\n"
    "  version     the version and build of the KivoTerm this runs in, and the one on disk if a "
    "restart would change it\n"
    "https://kivoterm.org/";

// One line on the job's standard output (1) or error (2).
void say(Tool_Ctx& cx, int fd, std::string_view text) {
    std::string line = std::string(text) + "\n";
    if (fd == 1) out_bytes(cx, line);
    else err_write(cx, line);
}

// Follows links, so a link whose target is gone counts as missing.
bool exists_followed(int dir_fd, const std::string& path) {
    return bool(fs_stat_at(dir_fd, path, true));
}

// The full path of the running program, or empty when the link cannot be read or is not absolute.
// Callers treat empty as "unknown" and fall back to plain names.
std::string self_path(Tool_Ctx& cx) {
    std::string self;
    if (!read_link_target(cx, "/proc/self/exe", self) || self.empty() || self[0] != '/') return {};
    return self;
}

// Works on the text alone: "/opt/k/kt" gives "/opt/k", "/kt" gives "/", and "kt" gives ".". "/"
// gives itself, so asking for the parent of the root does no harm.
std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Negative so that it cannot be mistaken for a result of a program that did start: run_argv's
// other results are all zero or above.
constexpr int Start_Failed = -2;

// Starts argv with the job's streams and the process's environment in the job's folder and
// waits.
int run_argv(Tool_Ctx& cx, const std::vector<std::string>& argv) {
    // Text already buffered has to go out before the child writes to the same descriptor, or the
    // two would appear in the wrong order.
    out_flush(cx);
    Process_Desc d;
    d.command = argv;
    d.stdin_fd = cx.in.fd >= 0 ? cx.in.fd : 0;
    d.stdout_fd = cx.out.fd >= 0 ? cx.out.fd : 1;
    d.stderr_fd = cx.err.fd >= 0 ? cx.err.fd : 2;
    auto pid = fs_process_start(cx, d);
    if (!pid) return Start_Failed;
    int st = 0;
    pid_t got;
    // A signal can interrupt the wait while the child still runs, so the wait is taken up again.
    // Giving up would leave the child unreaped and its status lost.
    while ((got = waitpid(*pid, &st, 0)) < 0 && errno == EINTR) {}
    if (got < 0) return 255;
    // The shell's convention: a child ended by SIGTERM, signal 15, gives 143.
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    return 255;
}

int run_client(Tool_Ctx& cx, const std::string& program, const std::vector<std::string>& words) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), words.begin(), words.end());
    return run_argv(cx, argv);
}

enum class Term_Map { Help, Usage, Run };

// Turns the user's words into the words for the client. Run fills out, Usage fills usage and Help
// fills neither, so the caller must look at the result before it reads either one. Nothing is
// started or printed here.
Term_Map term_words(std::span<const std::string_view> a, std::vector<std::string>& out,
                    std::string& usage) {
    // Help is looked for in the first word alone, so "tab --help" still reaches the client and
    // gets the client's own answer.
    if (a.empty() || a[0] == "help" || a[0] == "-h" || a[0] == "--help") return Term_Map::Help;
    std::string_view w = a[0];
    // Short words become command names of the client: "split right" is sent as "command
    // split_right", and "focus prev" as "command focus_previous".
    auto command = [&](std::string_view name) {
        out = {"command", std::string(name)};
        return Term_Map::Run;
    };
    if (w == "split") {
        if (a.size() == 2 && (a[1] == "right" || a[1] == "down"))
            return command("split_" + std::string(a[1]));
        usage = "term split right|down";
        return Term_Map::Usage;
    }
    if (w == "focus") {
        if (a.size() == 2) {
            if (a[1] == "prev") return command("focus_previous");
            for (std::string_view d : {"left", "right", "up", "down", "next"})
                if (a[1] == d) return command("focus_" + std::string(d));
        }
        usage = "term focus left|right|up|down|next|prev";
        return Term_Map::Usage;
    }
    if (w == "close") return command("close_split");
    if (w == "zoom") return command("zoom_split");
    if (w == "keep") return command("keep_running");
    if (w == "larger" || w == "smaller") return command(w);
    if (w == "reset") return command("reset_size");
    if (w == "prefs") return command("preferences");
    if (w == "theme") {
        if (a.size() == 1) return command("toggle_theme");
        if (a.size() == 2) {
            // A named theme is a setting, while a bare "theme" is a command that moves to the next
            // one, so the two forms take different routes to the client.
            out = {"config", "set", "theme", std::string(a[1])};
            return Term_Map::Run;
        }
        usage = "term theme [NAME]";
        return Term_Map::Usage;
    }
    // These words have the same name in the client and go through unchanged with all that follows
    // them. Of these, "play" alone has its number of arguments checked here; the client judges the
    // rest.
    bool pass = w == "play" || w == "find" || w == "send" || w == "tab" || w == "arrange" ||
                w == "command" || w == "config" || w == "version";
    if (w == "play" && a.size() != 2) {
        usage = "term play FILE";
        return Term_Map::Usage;
    }
    if (!pass) {
        usage = "no word \"" + std::string(w) + "\" (kivotool term --help)";
        return Term_Map::Usage;
    }
    out.assign(a.begin(), a.end());
    return Term_Map::Run;
}

// Exit status 2 means the words were wrong and nothing was started, 1 that the program could not
// be started; otherwise the client's own status is passed on, which may be either number too.
int term_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    std::vector<std::string> words;
    std::string usage;
    switch (term_words(args, words, usage)) {
    case Term_Map::Help: say(cx, 1, term_help_text); return 0;
    case Term_Map::Usage: say(cx, 2, "kivotool: " + usage); return 2;
    case Term_Map::Run: break;
    }
    std::string program = term_program(cx);
    int status = run_client(cx, program, words);
    if (status == Start_Failed) {
        say(cx, 2, "kivotool: KivoTerm's program could not be started: " + program);
        return 1;
    }
    return status;
}

// The version is asked of the client and not known here, so any argument other than a leading help
// option is refused before a process is started.
int version_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
        say(cx, 1, version_help_text);
        return 0;
    }
    if (!args.empty()) {
        say(cx, 2, "version takes nothing (version --help)");
        return 2;
    }
    int status = run_client(cx, term_program(cx), {"version"});
    if (status == Start_Failed) {
        say(cx, 2, "could not start KivoTerm");
        return 1;
    }
    return status;
}

// Judges by the name's ending and never opens the file.
bool plays_in_split(std::string_view name) {
    static constexpr std::string_view kinds_source[] = {
        "mp4", "mkv",  "mov", "avi", "m4v", "mpg",  "webm", "mpeg", "ogv",
        "mts", "m2ts", "3gp", "3g2", "mp3", "flac", "ogg",  "oga",  "wav",
        "m4a", "opus", "aac", "ac3", "mka", "aif",  "aiff", "aifc"};
    static constexpr auto kinds = base::text_rows<kinds_source, base::whole_row>();
    size_t slash = name.rfind('/');
    // The dot is sought in the last part of the path, so "clips.mp4/readme" has no ending at all.
    std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string ext(last.substr(dot + 1));
    // Capitals are folded by hand, for A to Z alone, so "FILM.MP4" matches "mp4" in any locale.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    for (std::string_view k : kinds)
        if (ext == k) return true;
    return false;
}

// The system's opener: the first "open" on PATH outside the tool's own folder, else xdg-open. On
// Linux an "open" on PATH is often the console's openvt under another name, which would start the
// file as a program on another virtual console: that one is passed over.
std::string find_opener(Tool_Ctx& cx) {
    const char* path = getenv("PATH");
    std::string self = self_path(cx);
    // An "open" in the tool's own folder may well be this tool, and starting it would lead
    // straight back here.
    std::string own = self.empty() ? "." : folder_of(self);
    std::vector<std::string> dirs;
    for (std::string_view rest = path ? path : ""; !rest.empty();) {
        size_t colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // Empty entries, as between the colons of "/a::/b", are dropped instead of standing for
        // the current folder.
        if (!entry.empty() && entry != own) dirs.emplace_back(entry);
    }
    for (const std::string& d : dirs) {
        std::string c = d + "/open";
        if (!exists_followed(AT_FDCWD, c)) continue;
        char real[4096];
        // The test is made on the resolved path because the name found is "open" itself: a chain
        // of links from it that ends at "/bin/openvt" is caught. If the path cannot be resolved,
        // the candidate is kept.
        if (realpath(c.c_str(), real) && std::string_view(real).ends_with("/openvt")) continue;
        return c;
    }
    return "xdg-open";
}

int open_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    const char* split = getenv("KIVOTERM_SPLIT");
    // The player is tried for exactly one argument that is no option, has a known ending and
    // exists, seen from the job's folder. A web address ending in ".mp4" fails the last test and
    // goes to the opener. The count must be tested before args[0] is read, and emptiness before
    // its first character.
    if (split && *split && args.size() == 1 && (args[0].empty() || args[0][0] != '-') &&
        plays_in_split(args[0]) && exists_followed(fs_dir_fd(cx), std::string(args[0]))) {
        // Any result but 0, a failed start included, falls through to the system's opener, so the
        // file still gets a chance to open.
        if (run_client(cx, term_program(cx), {"play", "--beside", std::string(args[0])}) == 0)
            return 0;
    }
    std::vector<std::string> argv{find_opener(cx)};
    argv.insert(argv.end(), args.begin(), args.end());
    // With KIVO_TEST set, the command line is printed instead of run, for example "forward:
    // xdg-open notes.txt". The player's branch above comes first and is not held back by it.
    const char* test = getenv("KIVO_TEST");
    if (test && *test) {
        std::string line = "forward:";
        for (const std::string& a : argv) line += " " + a;
        say(cx, 1, line);
        return 0;
    }
    int status = run_argv(cx, argv);
    if (status == Start_Failed) {
        say(cx, 2, "open: the system's open could not be started: " + argv[0]);
        return 1;
    }
    return status;
}

} // namespace

// Looks beside the tool, then one folder up, with kivoterm_d before kivoterm in each. For a tool
// in /opt/k/bin the order is /opt/k/bin/kivoterm_d, /opt/k/bin/kivoterm, /opt/k/kivoterm_d,
// /opt/k/kivoterm. If none exists the bare name is returned, with no promise that it can be
// started.
std::string term_program(Tool_Ctx& cx) {
    std::string self = self_path(cx);
    if (self.empty()) return "kivoterm";
    std::string f = folder_of(self);
    std::string p = folder_of(f);
    for (const std::string& dir : {f, p})
        for (const char* name : {"kivoterm_d", "kivoterm"}) {
            // The root already ends in a slash, so it is left out here to avoid "//kivoterm".
            std::string c = (dir == "/" ? std::string() : dir) + "/" + name;
            if (exists_followed(AT_FDCWD, c)) return c;
        }
    return "kivoterm";
}

Tool_Cmd term_cmd() {
    return {"term", term_main,
            "drive the KivoTerm split it runs in: splits, focus, theme, find, tabs", false,
            term_help_text};
}
Tool_Cmd version_cmd() {
    return {"version", version_main,
            "which KivoTerm is running, and whether a restart would change it", false,
            version_help_text};
}
Tool_Cmd open_cmd() {
    return {"open", open_main,
            "a film or a sound in KivoTerm's player; anything else goes to the system's open",
            false, ""};
}

} // namespace kt
