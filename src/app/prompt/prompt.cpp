// The prompt folder and the shells' integration. Covered by src/app/prompt/test/prompt_test.cpp and
// src/app/program/test/shell_marks_test.py.
#include "src/app/prompt/prompt.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "base/text.h"
#include "history/jump.h"
#include "src/app/core/app.h"
#include "src/app/platform/folders.h"
#include "src/app/platform/platform.h"
#include "src/app/port/port.h"
#include "src/app/prompt/repo.h"
#include "src/shellint/scripts.h"
#include "term/session/session.h"

namespace app {

namespace {

constexpr std::string_view style_words[] = {"informative", "classic", "minimal", "own"};
// The scripts are a few KiB; a file larger than this is not the one we wrote.
constexpr size_t script_max = 1u << 20;
// The prompt setting the style file was last written for (main thread); -1 before the first.
int style_written = -1;

std::string last_element(std::string_view path) {
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void make_dirs(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at)
        if (at == path.size() || path[at] == '/') (void)::mkdir(path.substr(0, at).c_str(), 0755);
}

// The style word the prompt setting names.
std::string_view style_of(App& app) {
    uint8_t i = app.settings.vars.prompt;
    return style_words[i < 4 ? i : 0];
}

} // namespace

std::string prompt_dir() {
    static std::mutex lock;
    static std::string kept;
    std::lock_guard<std::mutex> held(lock);
    if (!kept.empty()) return kept;
    std::string cache = app_dir_parts(App_Dir_Kind::Cache);
    if (cache.empty()) return {};
    kept = cache + "/prompt";
    make_dirs(kept + "/git");
    return kept;
}

void write_if_changed(const std::string& dir, std::string_view name, std::string_view text) {
    std::string path = dir + "/" + std::string(name);
    if (auto old = base::read_file(path, script_max); old && *old == text) return;
    // Shells read these files when they start and at each prompt: never half written. Not
    // synced: they are a cache, written again at every start.
    (void)base::write_file_atomic(path, text, {0644, false, false});
}

void prompt_files_write(App& app) {
    std::string dir = prompt_dir();
    if (dir.empty()) return;
    make_dirs(dir + "/zsh");
    for (const shellint::Script& s : shellint::scripts) write_if_changed(dir, s.name, s.text);
    // Written every time: it is how running shells learn the style at their next prompt.
    (void)base::write_file_atomic(dir + "/style", std::string(style_of(app)) + "\n",
                                  {0644, false, false});
    // The folder-jumping functions j, jc and jo, which the scripts read when they are there:
    // they call the multi-call tool of the tools folder. The program records the folders
    // itself.
    const std::string& tools = app.wins.tools_dir;
    const std::string tool = tools + "/kivotool";
    static constexpr struct {
        std::string_view name;
        jump::Jump_Shell kind;
    } jumps[] = {{"jump.sh", jump::Jump_Shell::Posix},
                 {"jump.zsh", jump::Jump_Shell::Zsh},
                 {"jump.fish", jump::Jump_Shell::Fish},
                 {"jump.ps1", jump::Jump_Shell::Powershell}};
    if (!tools.empty())
        for (const auto& j : jumps)
            write_if_changed(dir, j.name, jump::init_script(j.kind, tool, false));
    style_written = app.settings.vars.prompt;
    repo_marks_wanted(style_of(app) == "informative");
}

void prompt_style_tick(App& app) {
    if (style_written != app.settings.vars.prompt) prompt_files_write(app);
}

std::string repo_key(std::string_view top) {
    std::string in(top.empty() ? std::string_view("/") : top);
    if (in.size() >= 2 && in[1] == ':') in = "/" + in.substr(0, 1) + in.substr(2);
    std::string key;
    for (unsigned char c : in) {
        if (c >= 0x80 && c <= 0xBF) continue; // one "_" per character
        if (c >= 'A' && c <= 'Z') key += (char)(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key += (char)c;
        else key += '_';
    }
    return key;
}

void prompt_integration(App& app, term::Session_Config& c) {
    // The family's tools first on the search path. An empty PATH gets no ":" behind the tools
    // folder: that empty element would make the shell search its working folder.
    const std::string& tools = app.wins.tools_dir;
    if (!tools.empty() && app.settings.vars.our_commands) {
        std::string path = env_text("PATH");
        c.env.push_back("PATH=" + tools + (path.empty() ? "" : ":" + path));
        c.env.push_back("KIVOTERM_OUR_COMMANDS=1");
    }
    // The shell sends its command lines and folders and leaves its history to the terminal.
    c.env.push_back("KIVOTERM_RECORDS_JUMP=1");
    c.env.push_back("KIVOTERM_RECORDS_HISTORY=1");
    c.env.push_back("KIVOTERM_SEND_TOKEN=" + ctl_send_token(app.ctl));
    c.env.push_back("KIVOTERM_HELP=kivoterm help --llm");
    c.env.push_back("ConEmuTask=KivoTerm");
    // Claude Code runs its commands in the shell this names: the family's bash beside the
    // program, unless the person chose one (an empty value is a choice too).
    if (!tools.empty() && !std::getenv("CLAUDE_CODE_SHELL")) {
        const std::string bash = tools + "/claude/bash";
        struct stat st;
        if (::stat(bash.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            c.env.push_back("CLAUDE_CODE_SHELL=" + bash);
    }
    prompt_style_tick(app); // the files are there before the first shell reads them
    std::string dir = prompt_dir();
    if (style_of(app) == "own" || dir.empty()) return;
    std::string program = c.program.empty() ? term::default_shell() : c.program;
    std::string lower = program;
    for (char& ch : lower) ch = (char)std::tolower((unsigned char)ch);
    auto ends = [&](std::string_view tail) {
        return lower.size() >= tail.size() && lower.ends_with(tail);
    };
    std::string name = last_element(program);
    const bool wsl = ends("wsl.exe");
    if (lower == "bash" || ends("/bash") || ends("bash.exe") || wsl) {
        c.env.push_back("KIVOTERM_PROMPT_DIR=" + dir);
        if (!wsl && ::geteuid() == 0) c.env.push_back("KIVOTERM_ELEVATED=1");
        c.env.push_back("PROMPT_COMMAND=[ -n \"$__kt_loaded\" ] || . "
                        "\"$KIVOTERM_PROMPT_DIR/kivoterm.bash\"");
        if (wsl) {
            // Both cross into the Linux side, the folder translated; a named distribution
            // starts its bash as a login shell in the home folder.
            c.env.push_back("WSLENV=KIVOTERM_PROMPT_DIR/p:PROMPT_COMMAND");
            auto d = std::find(c.args.begin(), c.args.end(), "-d");
            if (d != c.args.end() && d + 1 != c.args.end()) {
                std::string distribution = *(d + 1);
                c.args = {"-d", distribution, "--cd", "~", "--", "bash", "-li"};
            }
        }
    } else if (name == "zsh") {
        c.env.push_back("KIVOTERM_PROMPT_DIR=" + dir);
        c.env.push_back("KIVOTERM_REAL_ZDOTDIR=" + env_text("ZDOTDIR"));
        c.env.push_back("ZDOTDIR=" + dir + "/zsh");
    } else if (name == "fish") {
        c.env.push_back("KIVOTERM_PROMPT_DIR=" + dir);
        std::string features = env_text("fish_features");
        c.env.push_back("fish_features=" + features + (features.empty() ? "" : ",") +
                        "no-mark-prompt");
        c.args.insert(c.args.begin(), {"-C", "source \"$KIVOTERM_PROMPT_DIR/kivoterm.fish\""});
    } else if (name == "pwsh") {
        c.env.push_back("KIVOTERM_PROMPT_DIR=" + dir);
        struct stat st;
        const bool jump = ::stat((dir + "/jump.ps1").c_str(), &st) == 0;
        c.args.insert(c.args.end(),
                      {"-NoLogo", "-NoExit", "-Command",
                       std::string(jump ? ". \"$env:KIVOTERM_PROMPT_DIR/jump.ps1\"; " : "") +
                           ". \"$env:KIVOTERM_PROMPT_DIR/kivoterm.ps1\""});
    }
}

} // namespace app
