// The config sub-command's front: help, load, the verbs, printing and writing "kivorc".
// Covered by src/app/program/test/kivoterm_test.cpp.
#include "src/app/program/config_cmd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/file.h"
#include "base/utf8.h"
#include "proc/shells.h"
#include "settings/config.h"
#include "src/app/platform/build_info.h"
#include "src/app/platform/folders.h"
#include "src/app/port/consent.h"
#include "src/app/settings/bridge.h"
#include "src/app/settings/change.h"
#include "src/app/settings/file.h"
#include "term/agent/agent.h"

namespace app {

namespace {

constexpr size_t settings_file_max = 4u << 20;
// The consent question's answer is read in one read of at most this many bytes.
constexpr size_t answer_max = 64;

const char* const help_lines[] = {
    "kivoterm config: KivoTerm's settings from a terminal.",
    "A running KivoTerm applies them at once.",
    "  kivoterm config list              every setting as key=value, marked when changed",
    "  kivoterm config list --page PAGE  one page of Preferences (Effects, Splits, ...)",
    "  kivoterm config list --json       every setting as JSON: its type, choices or",
    "                                    range, unit, default, value and meaning",
    "  kivoterm config get KEY [--json]  the value",
    "  kivoterm config set KEY VALUE     checked first; sensitive ones ask you to",
    "                                    type yes",
    "  kivoterm config reset KEY|--all   back to the default (--all: every setting)",
    "  kivoterm config describe KEY [--json]   its values or range",
};

// An exclusive flock on a folder for the scope (none for an empty path or a folder that
// cannot be opened: the write itself still takes the file's own lock).
struct Folder_Lock {
    int fd = -1;
    explicit Folder_Lock(const std::string& folder) {
        if (folder.empty()) return;
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        int rc;
        do rc = ::flock(fd, LOCK_EX);
        while (rc != 0 && errno == EINTR);
    }
    ~Folder_Lock() {
        if (fd >= 0) ::close(fd);
    }
    Folder_Lock(const Folder_Lock&) = delete;
    Folder_Lock& operator=(const Folder_Lock&) = delete;
};

std::string trimmed_end(std::string t) {
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
}

// The shells a window of this program would offer: the shell setting takes their names.
const std::vector<proc::Shell_Choice>& shells_here() {
    static const std::vector<proc::Shell_Choice> list = [] {
        char buf[4096];
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        std::string exe = n > 0 ? std::string(buf, (size_t)n) : std::string();
        std::string tools = exe.empty() ? std::string() : exe.substr(0, exe.rfind('/'));
        return proc::shells_find(
            proc::shells_find_sources(tools, termagent::program_find("claude")));
    }();
    return list;
}

Settings_Host config_host() {
    Settings_Host h;
    h.config_dir = [](Settings_Ctx&) { return app_dir_parts(App_Dir_Kind::Config); };
    h.shells = [](Settings_Ctx&) {
        std::vector<std::string> out;
        for (const proc::Shell_Choice& c : shells_here()) out.push_back(c.name);
        return out;
    };
    h.shell_paths = [](Settings_Ctx&) {
        std::vector<std::string> out;
        for (const proc::Shell_Choice& c : shells_here()) out.push_back(c.path);
        return out;
    };
    h.ask_yes = [](Settings_Ctx&, std::string_view key, std::string_view value) {
        return config_ask_yes(key, value);
    };
    return h;
}

} // namespace

bool config_ask_yes(std::string_view key, std::string_view value) {
    const Setting_Desc* d = setting_find(key);
    if (!d) return false;
    std::printf("%s needs your yes. Set it to %.*s? Type yes to confirm: ",
                std::string(d->title).c_str(), (int)value.size(), value.data());
    std::fflush(stdout);
    char buf[answer_max];
    ssize_t n = 0;
    // Nothing is read without a standard input.
    if (::fcntl(0, F_GETFD) != -1) {
        do n = ::read(0, buf, sizeof buf);
        while (n < 0 && errno == EINTR);
    }
    std::string_view answer = n > 0 ? std::string_view(buf, (size_t)n) : std::string_view();
    if (base::utf8_trim_white_space(answer) == "yes") return true;
    std::fputs("kivoterm: left as it was\n", stderr);
    return false;
}

void settings_file_read(Settings_Ctx& s) {
    s.host = config_host();
    std::string text, path = settings_file_path(s);
    if (!path.empty())
        if (auto t = base::read_file(path, settings_file_max)) text = std::move(*t);
    settings_load(s, text, Load_Consent::As_Written);
}

int settings_config_run(const std::vector<std::string>& words) {
    if (words.empty() || words[0] == "--help" || words[0] == "help") {
        for (const char* l : help_lines) std::printf("%s\n", l);
        std::printf("  %s\n", build_web_page);
        return 0;
    }
    Settings_Ctx s;
    s.host = config_host();
    std::string path = settings_file_path(s);
    std::string verb;
    for (const std::string& w : words)
        if (w != "--json") {
            verb = w;
            break;
        }
    bool changes = verb == "set" || verb == "add" || verb == "reset" || verb == "remove";
    // From the read to the rename, another config command waits: each one's change lands on
    // the file the other wrote, and none is lost.
    Folder_Lock editing(changes ? s.host.config_dir(s) : std::string());
    // The config command edits the file as it stands: consent values are the terminal's affair.
    // An older "settings.ini" standing alone is moved to "kivorc" first, as a start moves it, so
    // its values are read and the next start does not bring it back over this change.
    settings_load_start(s, Load_Consent::As_Written);
    s.registry.ask = config_consent;

    std::string out, err;
    settings::Config_Output output{&out, &err};
    int code = settings::run_config(s.registry, words, &output);
    out = trimmed_end(out);
    err = trimmed_end(err);
    if (!out.empty()) std::printf("%s\n", out.c_str());
    if (!err.empty()) std::fprintf(stderr, "kivoterm: %s\n", err.c_str());
    std::fflush(stdout);
    if (code != 0) return code;

    if (!changes) return 0;
    // Through a temporary file and a rename, so a running terminal never reads half a file.
    if (path.empty() || !base::write_file_atomic(path, settings_bridge_text(s), 0644)) {
        std::fprintf(stderr, "kivoterm: could not write the settings file\n");
        return 1;
    }
    // A running terminal reads it now.
    tell_terminal_settings_written();
    return 0;
}

} // namespace app
