// One fetch from KivoMail's control program and the `messages` sub-command (fetch.h).
// Covered by src/app/messages/test/fetch_test.cpp.
#include "src/app/messages/fetch.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/file.h"
#include "base/json_read.h"
#include "base/number.h"
#include "base/utf8.h"
#include "kivocloud/crypto.h"
#include "kivocloud/rest.h"
#include "proc/hidden.h"
#include "src/app/messages/msg_file.h"
#include "src/app/platform/folders.h"
#include "src/app/platform/platform.h"
#include "term/session/session.h"

namespace app {

namespace {

std::string trimmed(std::string_view s) { return std::string(base::utf8_trim_white_space(s)); }

bool test_mode() { return env_set("KIVO_TEST"); }

// The maker folder of KivoMail's own files; empty when nothing names one.
std::string maker_folder() {
    std::string d = env_text("DUNMARROW_HOME");
    if (!d.empty()) return d;
    std::string x = env_text("XDG_CONFIG_HOME");
    if (!x.empty()) return x + "/dunmarrow";
    std::string h = env_text("HOME");
    if (!h.empty()) return h + "/.config/dunmarrow";
    return {};
}

bool key_plain_ok(std::string_view k) {
    if (k.empty() || k.size() > 511) return false;
    for (char c : k)
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return false;
    return true;
}

// A JSON number as a whole number, a float cut toward zero; false for anything else.
bool number_of(const base::Json* v, double* out) {
    if (!v || v->kind != base::Json::Kind::Number) return false;
    *out = v->integral ? double(v->integer) : std::strtod(v->text.c_str(), nullptr);
    return std::isfinite(*out);
}

std::string member_text(const base::Json* o, std::string_view name) {
    if (!o) return {};
    const base::Json* v = o->member(name);
    return v && v->kind == base::Json::Kind::String ? v->text : std::string();
}

} // namespace

bool msgs_key(const std::string& folder, std::string* key) {
    if (!(test_mode() && !env_set("DUNMARROW_HOME"))) {
        std::string m = maker_folder();
        if (!m.empty() && m != ".") {
            if (auto b = base::read_file(m + "/kivomail/notes.key", 4096)) {
                std::string k = trimmed(*b);
                kivocloud::wipe(*b);
                if (key_plain_ok(k)) {
                    *key = std::move(k);
                    return true;
                }
                kivocloud::wipe(k);
            }
        }
    }
    if (auto b = base::read_file(folder + "/kivomail.key", 4096)) {
        std::string plain;
        bool ok = kivocloud::rest_open(folder, *b, &plain);
        if (ok) {
            *key = trimmed(plain);
            kivocloud::wipe(plain);
            return true;
        }
    }
    return false;
}

std::string msgs_ctl_path() {
    std::string p = env_text("KIVOTERM_KIVOMAIL_CTL");
    if (!p.empty()) return p;
    if (test_mode()) return {};
    std::string found = term::path_search("kivomail-ctl");
    return !found.empty() && found[0] == '/' ? found : std::string();
}

std::vector<std::string> msgs_ctl_argv(const std::vector<std::string>& args) {
    std::vector<std::string> v;
    v.push_back(msgs_ctl_path());
    std::string script = env_text("KIVOTERM_KIVOMAIL_CTL_SCRIPT");
    if (!script.empty()) v.push_back(script);
    v.insert(v.end(), args.begin(), args.end());
    return v;
}

std::string msgs_fetch_once(const std::string& folder, int64_t* count, Msg_Source* source) {
    *count = 0;
    std::string key;
    if (!msgs_key(folder, &key)) {
        *source = Msg_Source::Setup;
        return {};
    }
    if (msgs_ctl_path().empty()) {
        kivocloud::wipe(key);
        *source = Msg_Source::Away;
        return "KivoMail is not installed here (or this is a test run)";
    }
    make_folders(folder);
    std::string cursor_path = folder + "/kivomail.cursor";
    std::string since = "0";
    int64_t c = 0;
    if (auto b = base::read_file(cursor_path, 4096)) {
        std::string t = trimmed(*b);
        char* end = nullptr;
        errno = 0;
        long long v = t.empty() ? 0 : std::strtoll(t.c_str(), &end, 10);
        if (!t.empty() && errno == 0 && end && *end == 0) {
            since = t;
            c = v;
        }
    }
    proc::Hidden_Run run;
    run.argv = msgs_ctl_argv({"--json", "watch", "--since", since, "--kind", "job.note", "--once"});
    run.capture = true;
    run.wait = true;
    run.timeout = msgs_fetch_timeout_s;
    run.max_output = msgs_output_max;
    run.env_extra.push_back("KM_AI_KEY=" + key);
    kivocloud::wipe(key);
    int64_t status = 0;
    std::string out;
    bool started = proc::spawn_hidden(run, &status, &out);
    kivocloud::wipe(run.env_extra[0]);
    if (!started) {
        *source = Msg_Source::Away;
        return "KivoMail isn't installed here";
    }
    if (status != 0) {
        *source = Msg_Source::Away;
        std::string t = trimmed(out);
        size_t nl = t.find('\n');
        return nl == std::string::npos ? t : trimmed(std::string_view(t).substr(0, nl));
    }
    const int64_t c0 = c;
    bool lost = false; // a new note that could not be stored: ask for it again next time
    std::string_view rest = out;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        line = base::utf8_trim_white_space(line);
        if (line.empty() || line[0] != '{') continue;
        base::Json j;
        if (!base::json_read(line, &j) || j.kind != base::Json::Kind::Object) continue;
        double cur;
        if (number_of(j.member("cursor"), &cur) && cur > double(c) && cur < 9.2e18)
            c = int64_t(cur);
        const base::Json* kind = j.member("kind");
        if (!kind || kind->kind != base::Json::Kind::String || kind->text != "job.note") continue;
        const base::Json* ev = j.member("event");
        if (ev && ev->kind != base::Json::Kind::Object) ev = nullptr;
        Msg m;
        if (ev) {
            if (const base::Json* at = ev->member("at");
                at && at->kind == base::Json::Kind::Number) {
                double f = 0;
                if (at->integral) m.at = at->integer;
                else if (number_of(at, &f) && f > 0 && f < 1e10) m.at = int64_t(f);
            }
        }
        m.id = member_text(ev, "id");
        m.job = member_text(ev, "job");
        m.project = member_text(ev, "project");
        m.title = member_text(ev, "title");
        m.markdown = member_text(ev, "markdown");
        if (!msg_id_valid(m.id) || m.markdown.size() > msgs_body_max) continue;
        if (base::utf8_trim_white_space(m.title).empty()) m.title = m.job;
        m.from = "KivoMail";
        Msg_Add r = msg_add_why(folder, m);
        if (r == Msg_Add::Written) (*count)++;
        else if (r == Msg_Add::Failed) lost = true;
    }
    // The cursor moves past what was read, but never past a note that could not be kept: the
    // next fetch asks for it again (what is already stored is not stored twice).
    if (lost) c = c0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld\n", (long long)c);
    msg_write(cursor_path, buf);
    *source = Msg_Source::Ok;
    return {};
}

int messages_main(const std::vector<std::string>& args) {
    std::string verb = args.empty() ? "" : args[0];
    if (verb != "connect" && verb != "fetch") {
        std::fprintf(stderr, "kivoterm: usage: kivoterm messages connect|fetch\n");
        return 1;
    }
    std::string folder = messages_folder();
    if (folder.empty() || !make_folders(folder)) {
        std::fprintf(stderr, "kivoterm: there is no folder to keep messages in\n");
        return 1;
    }
    if (verb == "connect") {
        proc::Hidden_Run run;
        run.argv =
            msgs_ctl_argv({"key", "request", "--name", "KivoTerm-notepad", "--scopes", "watch"});
        run.capture = true;
        run.wait = true;
        int64_t status = 0;
        std::string out;
        std::string key;
        if (proc::spawn_hidden(run, &status, &out) && status == 0) {
            std::string_view rest = out, last;
            while (!rest.empty()) {
                size_t nl = rest.find('\n');
                std::string_view line = base::utf8_trim_white_space(rest.substr(0, nl));
                if (!line.empty()) last = line;
                rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
            }
            if (!last.empty() && last.find_first_of(" \t") == std::string_view::npos)
                key = std::string(last);
        }
        kivocloud::wipe(out);
        if (key.empty()) {
            std::fprintf(stderr, "kivoterm: KivoMail gave no key (it was refused, or KivoMail "
                                 "isn't running)\n");
            return 1;
        }
        std::string sealed;
        bool ok = kivocloud::rest_seal(folder, key, &sealed);
        kivocloud::wipe(key);
        if (!ok || !msg_write(folder + "/kivomail.key", sealed)) {
            std::fprintf(stderr, "kivoterm: the key could not be kept\n");
            return 1;
        }
    }
    int64_t count = 0;
    Msg_Source source = Msg_Source::Setup;
    std::string note = msgs_fetch_once(folder, &count, &source);
    if (source == Msg_Source::Ok) {
        if (verb == "connect")
            std::printf("Connected. %lld message%s from KivoMail so far.\n", (long long)count,
                        count == 1 ? "" : "s");
        else
            std::printf("%lld new message%s from KivoMail.\n", (long long)count,
                        count == 1 ? "" : "s");
        return 0;
    }
    if (note.empty()) note = source == Msg_Source::Setup ? "there is no key yet" : "no answer";
    if (verb == "connect")
        std::fprintf(stderr, "kivoterm: connected, but KivoMail didn't answer yet: %s\n",
                     note.c_str());
    else std::fprintf(stderr, "kivoterm: KivoMail didn't answer: %s\n", note.c_str());
    return 1;
}

} // namespace app
