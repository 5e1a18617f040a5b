// Both sides of a consent question carried over the control port.
// Covered by src/app/port/test/port_test.cpp.
#include "src/app/port/consent.h"

#include "settings/settings.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/change.h"

namespace app {

// Carries a consent question from the config command to the terminal and queues it there. The
// asking side names itself in the first line, such as "ask kivoterm config in bash", and sends
// three words; serve_consent checks them and passes the change to setting_change. A second pair of
// functions reports a settings file already written, which the terminal then rereads.
Ask_Elsewhere ask_terminal_consent(std::string_view key, std::string_view value,
                                   std::string* answer, const std::string& path) {
    std::string who = "kivoterm config";
    std::string parent = parent_process_name();
    if (!parent.empty()) who += " in " + parent;
    std::vector<std::string> words = {"consent", std::string(key), std::string(value)};
    Port_Answer a =
        path.empty() ? port_call("ask " + who, words) : port_call_at(path, "ask " + who, words);
    // Tested before ok, so that no terminal is told apart from a refusal; *answer is written only
    // for a refusal.
    if (!a.connected) return Ask_Elsewhere::Not_Running;
    if (a.ok) return Ask_Elsewhere::Asked;
    *answer = a.text;
    return Ask_Elsewhere::Refused;
}

void tell_terminal_settings_written(const std::string& path) {
    std::string who = "kivoterm config";
    std::vector<std::string> words = {"settings-written"};
    (void)(path.empty() ? port_call("ask " + who, words) : port_call_at(path, "ask " + who, words));
}

void serve_settings_written(Settings_Ctx& s, Ctl_Request& r) {
    settings_file_reread(s);
    r.ok = true;
    r.answer = "read";
}

void serve_consent(Settings_Ctx& s, Ctl_Request& r) {
    r.ok = false;
    if (r.words.size() != 3 || r.words[0] != "consent") {
        r.answer = "consent KEY VALUE";
        return;
    }
    const Setting_Desc* d = setting_find(r.words[1]);
    if (!d) {
        r.answer = "no setting " + settings::quote(r.words[1]);
        return;
    }
    // A setting that needs no consent is turned away here, before setting_change, so this request
    // cannot change it.
    if (!d->needs_consent) {
        r.answer = std::string(d->key) + " needs nobody's consent: kivoterm config set changes it";
        return;
    }
    // "ask:kivoterm config in bash" gives "kivoterm config in bash"; a caller without the prefix
    // is kept whole.
    std::string who = r.caller.starts_with("ask:") ? r.caller.substr(4) : r.caller;
    Change_Outcome out = setting_change(s, r.words[1], r.words[2], Change_By::Control_Port, who);
    r.ok = out.ok;
    r.answer = out.ok ? "asked the person in KivoTerm's window" : out.message;
}

} // namespace app
