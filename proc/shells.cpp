// Building the list of shells and reading their versions.
// Covered by proc/test/proc_test.cpp.
#include "proc/shells.h"

#include <cstdlib>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "base/utf8.h"
#include "proc/hidden.h"
#include "proc/proc.h"

namespace proc {

namespace {

// Builds the list of shells in a fixed order of preference and asks some of them for their
// version. shells_find_sources gathers the system's inputs, and shells_find works only from that
// record, the file system and the files it names, so a list can be built from other sources.
// Candidates pass through List, which drops unusable paths and repeated names; the agent and
// kivosh are placed around the finished list. shell_version runs one chosen shell and leaves the
// reading of its output to shell_version_text.
constexpr const char* kKnown_Shells[] = {"zsh",    "bash",  "fish", "pwsh", "nu",
                                         "elvish", "xonsh", "ksh",  "tcsh", "dash"};
constexpr const char* kVersioned[] = {"zsh", "ksh", "bash", "fish", "tcsh"};
constexpr std::string_view kAgent_Name = "Claude Code";
constexpr const char* kAgent_Test_Model = "claude-haiku-5-5";
// An /etc/shells larger than this is not one.
constexpr size_t kMax_Shells_File = size_t(1) << 20;

// Keeps the order of arrival and the names already seen, so the order of the add calls decides
// which path a name gets. The transparent comparison lets a string_view be looked up without
// building a string.
struct List {
    std::vector<Shell_Choice> items;
    std::set<std::string, std::less<>> taken;

    void add(std::string_view path) {
        if (path.empty()) return;
        struct stat st;
        std::string p(path);
        // Folders usually carry execute bits and would pass the access check below, so they are
        // turned away first.
        if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
        if (access(p.c_str(), X_OK) != 0) return;
        size_t slash = path.rfind('/');
        std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
        // A path that ends in "/" has no name. A known name is dropped even when its path differs.
        if (name.empty() || taken.count(name)) return;
        // Accounts with no shell.
        if (name == "false" || name == "nologin" || name == "true") return;
        taken.emplace(name);
        items.push_back(Shell_Choice{std::string(name), p, {}});
    }
};

std::string trim(std::string_view s) { return std::string(base::utf8_trim_white_space(s)); }

} // namespace

std::string login_shell() {
    struct passwd* pw = getpwuid(geteuid());
    return pw && pw->pw_shell ? std::string(pw->pw_shell) : std::string();
}

Shells_Sources shells_find_sources(std::string_view tools_dir, std::string_view agent_path) {
    Shells_Sources s;
    s.login_shell = login_shell();
    const char* path = std::getenv("PATH");
    // With PATH unset this is a bare "PATH=" entry, for which find_program falls back to its
    // default search path.
    s.search_env = {std::string("PATH=") + (path ? path : "")};
    s.shells_file = "/etc/shells";
    s.agent_path = std::string(agent_path);
    const char* test = std::getenv("KIVO_TEST");
    const char* home = std::getenv("KIVOTERM_HOME");
    s.agent_test_model = test && *test && home && *home;
    s.tools_dir = std::string(tools_dir);
    return s;
}

std::vector<Shell_Choice> shells_find(const Shells_Sources& src) {
    List list;
    list.add(src.login_shell);
    // find_program gives an empty path for a shell that is not installed, and add ignores it.
    for (const char* name : kKnown_Shells) list.add(find_program(name, &src.search_env));
    if (auto file = base::read_file(src.shells_file, kMax_Shells_File)) {
        const std::string& text = *file;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string_view line(text.data() + at, end - at);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            std::string t = trim(line);
            if (!t.empty() && t[0] != '#') list.add(t);
            at = end + 1;
        }
    }
    // This comes before the agent and kivosh are added, so having just those two still brings in
    // /bin/sh.
    if (list.items.empty()) list.add("/bin/sh");
    std::vector<Shell_Choice> out = std::move(list.items);
    if (!src.agent_path.empty()) {
        Shell_Choice agent{std::string(kAgent_Name), src.agent_path, {}};
        if (src.agent_test_model) agent.args = {"--model", kAgent_Test_Model};
        out.push_back(std::move(agent));
    }
    if (!src.tools_dir.empty()) {
        std::string own = src.tools_dir + "/kivosh";
        struct stat st;
        if (stat(own.c_str(), &st) == 0) out.insert(out.begin(), Shell_Choice{"kivosh", own, {}});
    }
    return out;
}

// Only the ends of a word are stripped, so inner brackets stay: in "GNU bash, version
// 5.2.21(1)-release" the first three words begin with letters and the fourth is returned whole.
std::string shell_version_text(std::string_view output) {
    std::string_view line = output.substr(0, output.find('\n'));
    size_t at = 0;
    // Stepping past the last word sets at to the line's size plus one, which ends the loop; an
    // empty line gets one harmless pass.
    while (at <= line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string_view::npos) end = line.size();
        std::string_view w = line.substr(at, end - at);
        auto strip = [](char c) { return c == ',' || c == '(' || c == ')'; };
        while (!w.empty() && strip(w.front())) w.remove_prefix(1);
        while (!w.empty() && strip(w.back())) w.remove_suffix(1);
        if (!w.empty() && w[0] >= '0' && w[0] <= '9') return std::string(w);
        at = end + 1;
    }
    return {};
}

std::string shell_version(const Shell_Choice& shell) {
    bool asked = false;
    for (const char* n : kVersioned) asked = asked || shell.name == n;
    if (!asked) return {};
    Hidden_Run run{{shell.path, "--version"}, "", true, true};
    int64_t code = 0;
    std::string out;
    // A shell that exits with an error gives no version, even if it printed one.
    if (!spawn_hidden(run, &code, &out) || code != 0) return {};
    return shell_version_text(out);
}

} // namespace proc
