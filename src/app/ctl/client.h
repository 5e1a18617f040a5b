// The sub-commands that talk to a running terminal's control port: `kivoterm ctl` (control
// keys made, listed and revoked by a person; AI control switched in the settings file; every
// other request sent under a key, events followed), `kivoterm version`, `kivoterm tab`,
// `send`, `send-tail`, `find`, `agents`, and `kivoterm last` and `errors`. Each returns its
// exit status. Entry points: ctl_main, version_main, tab_main, send_main, send_tail_main,
// find_main, agents_main, split_read_main, play_main, ask_yes_at_terminal.
// Covered by src/app/program/test/ctl_client_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

// The socket path the clients use; empty: the path of the port named "ctl".
struct Client_Env {
    std::string socket_path;
    std::string config_dir; // the keys, the audit log and the settings file
    // Asks a person; the program's own asks at its terminal.
    bool (*ask_yes)(std::string_view question) = nullptr;
};
Client_Env client_env();

int ctl_main(const std::vector<std::string>& args, const Client_Env& env);
// kivoterm ctl's own words, done here without the port (the rows of the word table name
// them): the keys listed, made and revoked, AI control switched on and off.
int key_list_main(const std::vector<std::string>& args, const Client_Env& env);
int key_create_main(const std::vector<std::string>& args, const Client_Env& env);
int key_revoke_main(const std::vector<std::string>& args, const Client_Env& env);
int ai_control_on_main(const std::vector<std::string>& args, const Client_Env& env);
int ai_control_off_main(const std::vector<std::string>& args, const Client_Env& env);
int version_main(const Client_Env& env);
// `kivoterm tab ...`: the tabs of the window of the split it runs in.
int tab_main(const std::vector<std::string>& args, const Client_Env& env);
// `kivoterm send ...` and `kivoterm send-tail ...`: text to an agent's split, and what it
// shows.
int send_main(const std::vector<std::string>& args, const Client_Env& env);
int send_tail_main(const std::vector<std::string>& args, const Client_Env& env);
// `kivoterm find ...`: the find card of the split it runs in.
int find_main(const std::vector<std::string>& args, const Client_Env& env);
// `kivoterm agents [--json]`: the splits running AI agents.
int agents_main(const std::vector<std::string>& args, const Client_Env& env);
// `kivoterm last ...` and `kivoterm errors ...` (verb "last" or "errors") of the split it runs
// in, with that split's own token, or with a key.
int split_read_main(const std::string& verb, const std::vector<std::string>& args,
                    const Client_Env& env);

// `kivoterm play [--beside] FILE`: a film or a sound in the split it runs in.
int play_main(const std::vector<std::string>& args, const Client_Env& env);

// True only when standard input and standard error are terminals and a person typed "yes".
bool ask_yes_at_terminal(std::string_view question);

} // namespace app
