// The control port of the program: its path, the client call and the server started with the
// program's files and settings. Covered by src/app/port/test/port_test.cpp.
#include "src/app/port/port.h"

#include <cstdio>
#include <cstdlib>

#include "base/file.h"
#include "base/text.h"
#include "ctl/words.h"
#include "src/app/platform/build_info.h"
#include "src/app/platform/folders.h"
#include "src/app/platform/platform.h"

namespace app {

namespace {

// FNV-1a over the home folder's name, folded to 32 bits: terminals with different homes have
// different ports, and a client with the same home finds its terminal's.
uint32_t home_hash(std::string_view home) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : home) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return (uint32_t)((h >> 32) ^ h);
}

// The settings are single bytes that the main thread writes.
bool read_flag(const bool* flag) { return flag && __atomic_load_n(flag, __ATOMIC_RELAXED); }

struct Port_User {
    Ctl_Port* port;
    Ctl_Start how;
};

} // namespace

std::string ctl_socket_path(std::string_view name) {
    std::string dir = localchan::user_dir(localchan::word_terminal);
    (void)localchan::dir_ready(dir);
    std::string suffix;
    const char* home = std::getenv("KIVOTERM_HOME");
    if (home && *home) suffix = base::str_printf("-%08x", home_hash(home));
    return dir + "/" + std::string(name) + suffix + ".sock";
}

Port_Answer port_call(std::string_view first_line, const std::vector<std::string>& words,
                      int64_t timeout_ms) {
    return ctl::port_call_at(ctl_socket_path("ctl"), first_line, words, nullptr, timeout_ms);
}

std::string version_text() {
    if (test_run() && env_set("KIVOTERM_VERSION_AS")) return env_text("KIVOTERM_VERSION_AS");
    return base::str_printf("KivoTerm %s (%s, kivolib %s)", build_version, build_revision,
                            build_lib_revision);
}

std::string ctl_send_token(Ctl_Port& port) {
    // Splits made before the port starts need it too: the data folder is found then.
    return ctl::send_token(port.token, port.data_dir.empty() ? app_dir_parts(App_Dir_Kind::Data)
                                                             : port.data_dir);
}

bool ctl_start(Ctl_Port& port, const std::string& path, const Ctl_Start& how) {
    ctl::Server& s = port.server;
    if (s.started.load()) return true;
    s.hub = &port.hub;
    if (!how.data_dir.empty()) port.data_dir = how.data_dir;
    port.config_dir = how.config_dir;
    // The hooks' record lives as long as the port: the port is started once per process.
    static Port_User* user = nullptr;
    delete user;
    user = new Port_User{&port, how};
    s.hooks.user = user;
    s.hooks.ai_control = [](void* u) {
        return read_flag(static_cast<Port_User*>(u)->how.ai_control);
    };
    s.hooks.hist_ai = [](void* u) { return read_flag(static_cast<Port_User*>(u)->how.hist_ai); };
    s.hooks.send_token = [](void* u) { return ctl_send_token(*static_cast<Port_User*>(u)->port); };
    s.hooks.wake = how.wake;
    s.hooks.words = how.words;
    s.hooks.send_text_of = [](void*, const ctl::Words& words, std::string* text) {
        if (auto file = ctl::arg_value(words, "--file")) {
            auto bytes = base::read_file(*file, ctl::frame_max);
            *text = bytes ? std::move(*bytes) : "could not read " + *file;
            return bytes.has_value();
        }
        if (auto given = ctl::arg_value(words, "--text")) {
            *text = ctl::unescape(*given);
            return true;
        }
        *text = "send needs text: --file PATH, --text TEXT, or text on its standard input";
        return false;
    };
    std::string dir = how.config_dir.empty() ? std::string() : how.config_dir + "/";
    s.hooks.keys_path = dir.empty() ? std::string() : dir + "ai-keys";
    s.hooks.audit_path = dir.empty() ? std::string() : dir + "ai-audit.log";
    s.hooks.version_text = version_text();
    s.hooks.usage_text = how.usage_text;
    if (!ctl::server_start(s, path)) {
        std::fprintf(stderr,
                     "kivoterm: the control port is in use (another KivoTerm window has it) %s\n",
                     path.c_str());
        return false;
    }
    return true;
}

ctl::Answer port_history(ctl::Port_Call& call) {
    const Ctl_Start& how = static_cast<Port_User*>(call.s.hooks.user)->how;
    if (!how.history) return ctl::failed("history is not built into this KivoTerm yet");
    if (!read_flag(how.hist_ai))
        return ctl::failed("AI cannot read the history yet. Turn on Preferences > History > AI "
                           "splits may read history.");
    return how.history(how.history_user, call.words);
}

void ctl_tick(Ctl_Port& port, ctl::Serve_Proc serve, void* user) {
    ctl::server_tick(port.server, serve, user);
}

void ctl_stop(Ctl_Port& port) {
    ctl_splits_end(port);
    ctl::server_stop(port.server);
}

} // namespace app
