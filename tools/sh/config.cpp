// shell.ini, the interactive shell's settings file: exported variables, aliases, prompts, the
// in-process commands switch, the editing mode and start-up lines. Applied at start and again
// whenever the file's modification time changes; a broken line is passed over quietly and the
// others still apply. The file is never written.
// Entry points: config_path, config_sections, config_apply, config_run_startup,
// config_tool_commands, config_keys, config_gave_ps1.
// Covered by tools/sh/test/config_test.py.
#include "tools/sh/config.h"

#include "base/file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/sh/expand.h"
#include "tools/sh/run.h"

namespace kivosh {

namespace {

// A settings file larger than this is not one.
constexpr size_t kMax_File = size_t(1) << 20;

// Remembered between applications (process-wide).
struct Config_State {
    bool applied = false;
    // 0 also stands for a file that could not be examined, see mtime_of.
    int64_t mtime_ns = 0;
    // Kept so that the next application can remove names that have gone from the file.
    std::vector<std::string> aliases; // defined by the last application
    bool tool_commands = false;
    std::string keys;
    // Only ever set, never cleared by a later application.
    bool gave_ps1 = false;
};
// Made when first asked for: a static object would be filled in at every start.
Config_State& config_state() {
    static Config_State state;
    return state;
}

// Takes '\r' as a blank too, so lines ending in CR LF read the same. '\n' needs no test because
// config_sections splits there.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Changes ASCII letters only and leaves other bytes, such as those of UTF-8 text, alone whatever
// the locale.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Letters, digits and '_', not starting with a digit; with `ksh` a dot is allowed too, so "a.b"
// passes only there.
bool valid_name(std::string_view n, bool ksh) {
    if (n.empty() || (n[0] >= '0' && n[0] <= '9')) return false;
    for (char c : n)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || (ksh && c == '.')))
            return false;
    return true;
}

// A value of two or more bytes in matching single or double quotes loses them.
std::string_view unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// Anything outside these four words, the empty value included, counts as false.
bool is_true(std::string_view v) {
    std::string l = lower(trim(v));
    return l == "1" || l == "yes" || l == "on" || l == "true";
}

// Nanoseconds since the epoch, so that two saves within one second can be told apart where the
// file system records it. A file that cannot be examined gives 0, and its later appearance then
// looks like a change.
int64_t mtime_of(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Applies one [env] line: `-NAME` unsets, `NAME=v` sets, `NAME+=v` appends and `NAME^=v` puts in
// front. The line must not be empty, since its first byte is read at once; config_sections stores
// no empty ones. Each line takes effect before the next is read, so a value can refer to a
// variable set above it.
void apply_env(Shell& sh, std::string_view line) {
    if (line[0] == '-') {
        std::string_view name = trim(line.substr(1));
        if (valid_name(name, ksh_rules(sh))) var_unset(sh, name);
        return;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) return;
    std::string_view name = trim(line.substr(0, eq));
    char op = 0;
    // The operator is the last byte before '=': "PATH+=/x" splits into "PATH+" and "/x", and the
    // '+' is then cut off the name.
    if (!name.empty() && (name.back() == '+' || name.back() == '^')) {
        op = name.back();
        name = trim(name.substr(0, name.size() - 1));
    }
    std::string value;
    // The name is checked first, so the value of a line with a bad name is not expanded at all.
    if (!valid_name(name, ksh_rules(sh)) || !expand_heredoc(sh, line.substr(eq + 1), &value))
        return;
    std::string old;
    // An empty old value counts as none; joining with it would leave a stray ':' at one end.
    bool has_old = var_lookup(sh, name, &old) && !old.empty();
    // With PATH at /bin, `PATH+=/x` gives /bin:/x and `PATH^=/x` gives /x:/bin.
    if (op == '+' && has_old) value = old + ":" + value;
    else if (op == '^' && has_old) value = value + ":" + old;
    var_set(sh, name, value, true);
}

} // namespace

// A variable that is set but empty counts as not set and the next choice is tried.
std::string config_path() {
    const char* home = getenv("KIVOTERM_HOME");
    if (home && *home) return std::string(home) + "/config/shell.ini";
    const char* xdg = getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && *xdg) base = xdg;
    else if (const char* h = getenv("HOME"); h && *h) base = std::string(h) + "/.config";
    else return {};
    return base + "/kivoterm/shell.ini";
}

bool config_sections(const std::string& path, Config_Sections* out) {
    // Emptied before the read, so a caller that gets false holds no sections of an earlier file.
    out->clear();
    auto read = base::read_file(path, kMax_File);
    if (!read) return false;
    const std::string& text = read.value();
    std::string section; // the unnamed one before the first header is never used
    bool ignored = true;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string_view raw = std::string_view(text).substr(
            at, nl == std::string::npos ? std::string::npos : nl - at);
        // A last line without a line feed is still taken; `at` then moves to the end and stops the
        // loop.
        at = nl == std::string::npos ? text.size() : nl + 1;
        std::string_view line = trim(raw);
        // '#' and ';' start a comment only at the beginning of a line; further on they belong to
        // the value.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            std::string name = lower(trim(line.substr(1, line.size() - 2)));
            ignored = false;
            size_t colon = name.find(':');
            if (colon != std::string::npos) {
                // "[Env: kivosh]" is lowered to "env: kivosh" and kept as "env", while
                // "[env:other]" is left out up to the next header. A section that appears twice
                // gathers the lines of both.
                if (trim(std::string_view(name).substr(colon + 1)) != "kivosh") ignored = true;
                name = std::string(trim(std::string_view(name).substr(0, colon)));
            }
            // A section named "-" is skipped whole, which turns off its lines without marking each
            // one.
            if (name == "-") ignored = true;
            section = ignored ? std::string() : name;
            continue;
        }
        if (ignored) continue;
        (*out)[section].emplace_back(line);
    }
    return true;
}

void config_apply(Shell& sh, bool force) {
    std::string path = config_path();
    if (path.empty()) return;
    int64_t mtime = mtime_of(path);
    if (!force && config_state().applied && mtime == config_state().mtime_ns) return;
    config_state().applied = true;
    // Recorded before the file is read. A write after the time was taken shows as a new time at
    // the next call, and a file that cannot be read is not tried again until its time changes or
    // the call is forced.
    config_state().mtime_ns = mtime;
    Config_Sections sections;
    if (!config_sections(path, &sections)) return;
    // The environment goes first, so variables are in place before the other sections take effect.
    if (auto it = sections.find("env"); it != sections.end())
        for (const std::string& l : it->second) apply_env(sh, l);
    if (auto it = sections.find("shell"); it != sections.end()) {
        for (const std::string& l : it->second) {
            size_t eq = l.find('=');
            if (eq == std::string::npos || eq == 0) continue;
            std::string_view key = trim(std::string_view(l).substr(0, eq));
            std::string_view value = trim(std::string_view(l).substr(eq + 1));
            if (key == "builtins") {
                config_state().tool_commands = is_true(value);
            } else if (key == "keys") {
                // Any value is kept for config_keys, but only the exact words "emacs" and "vi"
                // change the editing mode.
                config_state().keys = std::string(value);
                if (value == "emacs") sh.opt.vi = false;
                else if (value == "vi") sh.opt.vi = true;
            }
        }
    }
    if (auto it = sections.find("alias"); it != sections.end()) {
        // All names from last time go before the new ones are put in, so an alias deleted from the
        // section disappears from the running shell too.
        for (const std::string& name : config_state().aliases) sh.aliases.erase(name);
        config_state().aliases.clear();
        for (const std::string& l : it->second) {
            size_t eq = l.find('=');
            std::string_view name = eq == std::string::npos
                                        ? std::string_view()
                                        : trim(std::string_view(l).substr(0, eq));
            if (name.empty()) continue;
            // A name that is not empty means '=' was found, so `eq + 1` is a valid position here.
            std::string_view value = unquote(trim(std::string_view(l).substr(eq + 1)));
            sh.aliases.put(name, Str(value));
            config_state().aliases.emplace_back(name);
        }
    }
    if (auto it = sections.find("prompt"); it != sections.end()) {
        for (const std::string& l : it->second) {
            size_t eq = l.find('=');
            if (eq == std::string::npos || eq == 0) continue;
            std::string_view name = trim(std::string_view(l).substr(0, eq));
            // Trimmed first and unquoted after, so quotes can protect a blank at the end: `PS1 =
            // "$ "` keeps the space after the dollar sign.
            std::string_view value = unquote(trim(std::string_view(l).substr(eq + 1)));
            if (name != "PS1" && name != "PS2" && name != "PS4") continue;
            var_set(sh, name, value, false);
            if (name == "PS1") config_state().gave_ps1 = true;
        }
    }
}

// Reads the file anew and does not depend on config_apply. The path is checked first because it is
// empty when no location can be told.
void config_run_startup(Shell& sh) {
    std::string path = config_path();
    Config_Sections sections;
    if (path.empty() || !config_sections(path, &sections)) return;
    auto it = sections.find("startup");
    if (it == sections.end()) return;
    for (const std::string& l : it->second) {
        run_text(sh, l + "\n", 1, "");
        // An exit is left set for the caller and the remaining lines are not run. Any other
        // control left by a line is cleared, so it cannot affect the next one.
        if (sh.flow.ctl == Ctl_Exit) return;
        sh.flow.ctl = Ctl_None;
    }
}

bool config_tool_commands() { return config_state().tool_commands; }

std::string config_keys() { return config_state().keys; }

bool config_gave_ps1() { return config_state().gave_ps1; }

} // namespace kivosh
