// The control command `account`: the account's state as text or JSON, the sign-in steps without
// the account page, the notifications listed and acknowledged, and signing out. It keeps no
// state of its own. Covered by src/app/account/test/account_ctl_test.cpp.
#include "base/json.h"
#include "base/text.h"
#include "src/app/account/account.h"
#include "src/app/core/app.h"

namespace app {

namespace {

using ctl::done;
using ctl::failed;
using namespace kivocloud;

// The answer to a wrong number of words, to an unknown verb, and to `choose` with anything but
// `easy`.
constexpr const char* usage = "account status [--json] | email ADDRESS | code CODE | choose easy "
                              "| list [--json] | ack ID|all | signout";

// Gives bare JSON literals, so the JSON answer can take them unquoted; the text answer shares
// them.
const char* tf(bool b) { return b ? "true" : "false"; }

// Until the client is started the account is not read for the answer: step is "Email", note
// "None", unread 0 and every flag false. Only the text form carries trouble, and only the JSON
// form carries busy.
ctl::Answer status(Cloud_State& c, bool json) {
    const Account& a = c.account;
    bool running = c.started;
    // Keys this computer could not write (a full disk) hold only until the program ends: it is
    // not signed in for good, and says why.
    const std::string unsaved = running ? keys_unsaved(c) : std::string();
    // One failed write is enough to turn this false, even with the account online; it turns true
    // again once a retry of that file succeeds and its failed entry is erased.
    bool in = running && a.keys_read && has_account(&a) && unsaved.empty();
    bool online = running && connected(&a);
    std::string_view step = running ? step_name(a.step) : "Email";
    std::string_view note = running ? note_name(a.note) : "None";
    bool busy = running && a.busy;
    long long unread = running ? (long long)a.inbox.items.size() : 0;
    // The service's own trouble wins: the text about unsaved keys is used only when this is empty,
    // so one trouble is told at a time.
    std::string trouble(running ? service_trouble(&a) : std::string_view());
    // A damaged at-rest key is never replaced by itself: room on the disk does not help.
    if (trouble.empty() && !unsaved.empty())
        trouble = "This computer's keys could not be saved (" + unsaved +
                  (rest_key_damaged(c.files.folder)
                       ? "): remove the damaged key file; KivoTerm then makes a new one and "
                         "tries again."
                       : "): free some space; KivoTerm tries again.");
    if (!json)
        return done(base::str_printf("running %s\nsigned in %s\nonline %s\nstep %.*s\nnote "
                                     "%.*s\nunread %lld",
                                     tf(running), tf(in), tf(online), int(step.size()), step.data(),
                                     int(note.size()), note.data(), unread) +
                    (trouble.empty() ? "" : "\ntrouble " + std::string(trouble)));
    // The step and note names go between the quotes unescaped, so they must hold no quote,
    // backslash or control character.
    return done(base::str_printf("{\"running\":%s,\"signed_in\":%s,\"online\":%s,\"step\":\"%.*s\","
                                 "\"busy\":%s,\"note\":\"%.*s\",\"unread\":%lld}",
                                 tf(running), tf(in), tf(online), int(step.size()), step.data(),
                                 tf(busy), int(note.size()), note.data(), unread));
}

// With no client started, or an empty inbox, the answer is empty text or "[]".
ctl::Answer list(Cloud_State& c, bool json) {
    std::string out = json ? "[" : "";
    if (c.started) {
        bool first = true;
        for (const Inbox_Item& it : c.account.inbox.items) {
            if (!json) {
                // The service's words: shown without controls (the data is JSON text, which
                // holds none outside its strings' C1 and DEL).
                out += base::str_printf("%lld\t%s\t%s\n", (long long)it.id, shown(it.kind).c_str(),
                                        shown_json_text(it.data).c_str());
                continue;
            }
            // The comma goes before every object but the first: two items give [{...},{...}].
            if (!first) out += ',';
            first = false;
            out += base::str_printf("{\"id\":%lld,\"kind\":", (long long)it.id);
            out += shown_json(it.kind);
            // The data goes in as a JSON value, not as a quoted string; empty data would leave
            // nothing after the colon, so null takes its place.
            out += base::str_printf(",\"created\":%lld,\"data\":%s}", (long long)it.created,
                                    it.data.empty() ? "null" : shown_json_text(it.data).c_str());
        }
    }
    if (json) out += ']';
    return done(out);
}

} // namespace

// Looking up the state creates it if needed but starts no client; only `email` does that. The
// answer "asked" does not wait for the service: the outcome shows later in the step and note of
// `status`.
ctl::Answer ctl_account(App& app, const std::vector<std::string>& w) {
    Cloud_State& c = cloud_state(app);
    Account& a = c.account;
    std::string_view verb = w.size() > 1 ? std::string_view(w[1]) : "status";
    if (verb == "status") return status(c, w.size() > 2 && w[2] == "--json");
    if (verb == "list") return list(c, w.size() > 2 && w[2] == "--json");
    if (verb == "signout") {
        if (!c.started) return failed("not signed in");
        account_sign_out(&a);
        return done("signed out");
    }
    // Everything below reads w[2], so this check must stay ahead of it. The verbs above come first
    // because their argument is optional or absent.
    if (w.size() != 3) return failed(usage);
    if (verb == "email") {
        // True at once when the client already runs, so a repeated `email` starts no second one.
        if (!account_begin(app)) return failed("no service to sign in to");
        if (!a.keys_read) {
            set_text(&a.queued_address, w[2], false);
            return done("goes out when this computer's keys are read");
        }
        if (a.busy) return failed("still waiting for the service: try again");
        account_ask_code(&a, w[2]);
        return done("asked");
    }
    if (verb == "code") {
        if (!c.started) return failed("not signing in");
        if (a.busy) return failed("still waiting for the service: try again");
        account_check_code(&a, w[2]);
        return done("asked");
    }
    if (verb == "choose" && w[2] == "easy") {
        if (!c.started) return failed("not signing in");
        if (a.step == Step::Choose && a.easy_available) {
            a.choice = 1;
            // The next account_poll takes this flag, marks the windows for redrawing and raises
            // the version, so an open account page follows the command.
            a.changed = true;
        }
        account_keys_check(&a);
        return done("asked");
    }
    if (verb == "ack") {
        if (!c.started) return failed("not signed in");
        if (w[2] == "all") {
            inbox_ack_all(&a);
            return done("ok");
        }
        for (const Inbox_Item& it : a.inbox.items) {
            // Compared as text, so nothing is parsed: "7" finds id 7, while "07" or "x" finds
            // none.
            if (std::to_string(it.id) != w[2]) continue;
            // The loop is left right after this call, so it never steps on through a list the call
            // may have altered.
            inbox_ack(&a, it.id);
            return done("ok");
        }
        return failed("no notification " + w[2]);
    }
    return failed(usage);
}

} // namespace app
