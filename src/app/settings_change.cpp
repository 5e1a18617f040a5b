// The program's change path: setting_change and what it leans on (saving, the consent card,
// the start-up load, the watcher's apply step, the config command's prompt).
// Covered by src/app/test/settings_change_test.cpp.
#include "src/app/settings_change.h"

#include <cerrno>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

#include "base/file.h"
#include "base/text.h"
#include "src/app/settings_bridge.h"

namespace app {

// The most recent own writes the watcher recognises and ignores.
static constexpr size_t own_writes_kept = 8;
// Event kind 1 of the control port's event stream is "setting".
static constexpr int event_setting = 1;

bool confirm_shown(const Settings_Ctx& s) { return !s.consent.asks.empty(); }

const Consent_Ask& confirm_front(const Settings_Ctx& s) { return s.consent.asks.front(); }

std::string json_quote(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        unsigned char c = (unsigned char)ch;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

static std::string config_dir(Settings_Ctx& s) {
    return s.host.config_dir ? s.host.config_dir(s) : std::string();
}

std::string settings_file_path(Settings_Ctx& s) {
    std::string dir = config_dir(s);
    return dir.empty() ? dir : dir + "/kivorc";
}

std::string settings_log_path(Settings_Ctx& s) {
    std::string dir = config_dir(s);
    return dir.empty() ? dir : dir + "/settings.log";
}

static void redraw(Settings_Ctx& s) {
    if (s.host.redraw) s.host.redraw(s);
}

// ---- saving ----

// The plain text of the settings until the program installs its file writer: one
// "key = value" line per setting, then the lines whose key no setting has.
static std::string plain_file_text(Settings_Ctx& s) {
    settings_bridge_init(s);
    values_refresh(s);
    settings::Registry& r = s.registry;
    settings::Registry_Lock held(r);
    std::string out;
    for (const settings::Setting& e : r.entries) {
        out += e.key;
        out += " = ";
        out += e.value;
        out += '\n';
    }
    for (const settings::Kept_Line& k : r.kept_lines) out += k.key + " = " + k.value + "\n";
    return out;
}

void settings_save(Settings_Ctx& s) {
    std::string text = s.host.file_text ? s.host.file_text(s) : plain_file_text(s);
    s.watch.previous_text = text;
    s.watch.own_writes.push_back(text);
    while (s.watch.own_writes.size() > own_writes_kept) s.watch.own_writes.pop_front();
    std::string path = settings_file_path(s);
    if (path.empty()) return;
    if (s.host.write_later) s.host.write_later(s, path, text);
    else (void)base::write_file_atomic(path, text, 0600);
}

// ---- the change procedure ----

static Change_Outcome refused(settings::Change_Status status, std::string message) {
    return Change_Outcome{false, false, status, std::move(message)};
}

Change_Outcome setting_change(Settings_Ctx& s, std::string_view key, std::string_view value,
                              Change_By by, std::string_view why) {
    const Setting_Desc* d = setting_find(key);
    if (!d) {
        settings_bridge_init(s);
        settings::Resolved_Key rk = settings::resolve_alias(s.registry, key);
        if (rk.status != settings::Change_Status::Ok) return refused(rk.status, rk.message);
        return refused(settings::Change_Status::Unknown_Key, "no setting " + settings::quote(key));
    }
    std::string old = d->get(s);
    if (d->needs_consent && by == Change_By::Control_Port) {
        // Try the value, put the variable back at once, and leave the change to the person.
        std::string kept = d->saved ? d->saved(s) : old;
        if (!d->set(s, value))
            return refused(settings::Change_Status::Bad_Value,
                           std::string(key) + " does not take " + settings::quote(value));
        (void)d->set(s, kept);
        prefs_confirm_ask(s, *d, value, why, by);
        return Change_Outcome{true, true, settings::Change_Status::Pending, "asked the person"};
    }
    settings_bridge_init(s);
    values_refresh(s);
    Change_By outer = s.change_origin;
    s.change_origin = by;
    settings::Change_Result r = settings::set_text(s.registry, key, value, (settings::Origin)by);
    s.change_origin = outer;
    if (r.status != settings::Change_Status::Ok) return refused(r.status, std::move(r.message));
    std::string now = d->get(s);
    if (now != old) {
        if (by != Change_By::File) settings_save(s);
        redraw(s);
        if (s.host.event) {
            std::string extra = "\"key\":" + json_quote(key) + ",\"value\":" + json_quote(now) +
                                ",\"by\":\"" + change_by_name(by) + "\"";
            s.host.event(s, event_setting, 0, extra);
        }
    }
    return Change_Outcome{true, false, settings::Change_Status::Ok, {}};
}

void setting_reset(Settings_Ctx& s, std::string_view key) {
    const Setting_Desc* d = setting_find(key);
    if (d) (void)setting_change(s, key, setting_default_text(s, *d), Change_By::Preferences);
}

// ---- the consent card ----

void prefs_confirm_ask(Settings_Ctx& s, const Setting_Desc& d, std::string_view value,
                       std::string_view who, Change_By by) {
    Consent_Card& c = s.consent;
    c.asks.clear();
    c.asks.push_back(Consent_Ask{std::string(d.key), std::string(value),
                                 who.empty() ? std::string("A program") : std::string(who), by});
    c.focus_yes = false;
    redraw(s);
    if (s.host.attention) s.host.attention(s);
}

void confirm_answer(Settings_Ctx& s, bool allow) {
    Consent_Card& c = s.consent;
    if (c.asks.empty()) return; // nothing is being asked
    Consent_Ask a = std::move(c.asks.front());
    c.asks.pop_front();
    c.focus_yes = false;
    if (allow) {
        (void)setting_change(s, a.key, a.value, Change_By::Preferences, "asked by " + a.who);
    } else {
        const char* from = a.by == Change_By::File ? "the settings file" : "the control port";
        std::string line = settings::log_time_now() + " " + a.key + ":  -> " + a.value + " (" +
                           from + ", " + a.who + ", refused by the person)\n";
        std::string path = settings_log_path(s);
        if (!path.empty()) (void)settings::log_append(path, line);
        settings_save(s);
    }
    redraw(s);
}

// ---- the config command's prompt ----

static void write_text(int fd, const std::string& text) { (void)base::write_all(fd, text); }

bool config_confirm_io(int in_fd, int err_fd, const settings::Setting_Info& snapshot,
                       std::string_view shown) {
    const Setting_Desc* d = setting_find(snapshot.key);
    if (!d) return false;
    const std::string title(d->title);
    // A program can pipe "yes" into the command; only a person at a terminal may answer.
    if (!isatty(in_fd)) {
        write_text(err_fd,
                   "kivoterm: " + title + " needs your yes, typed at a terminal: left as it was\n");
        return false;
    }
    // Whatever was typed or pushed into the terminal before the question does not answer it.
    (void)tcflush(in_fd, TCIFLUSH);
    write_text(err_fd, title + " needs your yes. Set it to " + std::string(shown) +
                           "? Type yes to confirm: ");
    char buf[64];
    size_t got = 0;
    while (got < sizeof buf) {
        ssize_t n = ::read(in_fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
        if (buf[got - 1] == '\n') break;
    }
    if (settings::trim_space(std::string_view(buf, got)) == "yes") return true;
    write_text(err_fd, "kivoterm: left as it was\n");
    return false;
}

bool config_confirm(settings::Registry& r, const settings::Setting_Info& snapshot,
                    std::string_view shown) {
    return config_confirm_io(STDIN_FILENO, STDERR_FILENO, snapshot, shown);
}

// ---- start-up and the watcher ----

std::vector<settings::Kept_Line> ini_read(std::string_view text) {
    std::vector<settings::Kept_Line> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view body = settings::trim_space(line);
        if (body.empty() || body[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        std::string key(settings::trim_space(line.substr(0, eq)));
        if (key.empty()) continue; // " = x" names nothing either
        std::string value(settings::trim_space(line.substr(eq + 1)));
        bool replaced = false;
        for (settings::Kept_Line& k : out) {
            if (k.key == key) {
                k.value = value;
                replaced = true;
            }
        }
        if (!replaced) out.push_back(settings::Kept_Line{std::move(key), std::move(value)});
    }
    return out;
}

void settings_load(Settings_Ctx& s, std::string_view text) {
    settings_bridge_init(s);
    settings::Registry& r = s.registry;
    settings::Registry_Lock held(r);
    s.watch.previous_text.assign(text);
    r.log_path.clear();
    r.kept_lines.clear();
    bool was_refreshing = s.refreshing;
    s.refreshing = true;
    for (const settings::Kept_Line& pair : ini_read(text)) {
        if (settings::alias_find(r, pair.key).index < 0) {
            r.kept_lines.push_back(pair);
            continue;
        }
        // A value the checks refuse leaves the default. A read-only old key is kept as it
        // stands, so saving does not drop it.
        settings::Change_Result c =
            settings::set_text(r, pair.key, pair.value, settings::Origin::Code);
        if (c.status == settings::Change_Status::Refused) r.kept_lines.push_back(pair);
    }
    for (const Setting_Desc& d : setting_table()) {
        settings::Found_Text v = settings::lookup(r, d.key);
        if (v.found) (void)d.set(s, v.text);
    }
    s.refreshing = was_refreshing;
    r.log_path = settings_log_path(s);
}

void config_watch_tick(Settings_Ctx& s, std::string_view text, bool import) {
    if (!import) {
        if (text == s.watch.previous_text) return;
        for (const std::string& own : s.watch.own_writes)
            if (text == own) return;
        s.watch.previous_text.assign(text);
    }
    std::vector<settings::Kept_Line> pairs = ini_read(text);
    for (const Setting_Desc& d : setting_table()) {
        const settings::Kept_Line* found = nullptr;
        for (const settings::Kept_Line& p : pairs)
            if (p.key == d.key) found = &p;
        if (!found && import) continue;
        std::string value = found ? found->value : setting_default_text(s, d);
        if (value == d.get(s)) continue;
        if (d.needs_consent && value != consent_free_value(d)) {
            prefs_confirm_ask(s, d, value, "A change to the settings file", Change_By::File);
            continue;
        }
        (void)setting_change(s, d.key, value, Change_By::File);
    }
    if (import) settings_save(s);
}

} // namespace app
