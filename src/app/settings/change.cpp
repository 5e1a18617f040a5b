// The program's change path: setting_change and what it leans on (saving, the consent card,
// the start-up load, the watcher's apply step, the config command's prompt).
// Covered by src/app/settings/test/change_test.cpp.
#include "src/app/settings/change.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "base/clock.h"
#include "base/file.h"
#include "base/number.h"
#include "base/text.h"
#include "settings/rcfile.h"
#include "src/app/settings/bridge.h"
#include "src/app/settings/file.h"

namespace app {

// The most recent own writes the watcher recognises and ignores.
static constexpr size_t own_writes_kept = 8;
// Event kind 1 of the control port's event stream is "setting".
static constexpr int event_setting = 1;

bool confirm_shown(const Settings_Ctx& s) { return !s.consent.asks.empty(); }

const Consent_Ask& confirm_front(const Settings_Ctx& s) { return s.consent.asks.front(); }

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

// More asks than this waiting for the person are refused: a program cannot pile them up.
static constexpr size_t consent_asks_max = 32;
static constexpr char too_many_asks[] =
    "too many changes wait for the person's answer already: ask again later";
// A key or click this soon after the card was first drawn is not taken as an answer to it.
static constexpr int64_t consent_answer_delay_ns = 500'000'000;
// Enter and Escape answer the card only once the person turned to it, or after this long
// without typing: a line typed into the split as the card came up ends in the split.
static constexpr int64_t consent_pause_ns = 1'000'000'000;

// ---- saving ----

// Settings files are small: a larger one is not read as one.
static constexpr size_t kivorc_max = 4u << 20;

static void apply_pairs(Settings_Ctx& s, const std::vector<settings::Kept_Line>& pairs, bool whole);
static void kept_lines_from(Settings_Ctx& s, std::string_view text, bool add);

// The file changed on disk since the program last read or wrote it, and the watcher has not
// brought the edit in yet: the keys the edit changed are taken first, so the save that follows
// keeps them (and the person's comments) instead of writing over them. Keys the program changed
// meanwhile keep the program's value unless the edit changed them too.
static void merge_disk_edit(Settings_Ctx& s, const std::string& path) {
    auto disk = base::read_file(path, kivorc_max);
    if (!disk || *disk == s.watch.previous_text) return;
    for (const std::string& own : s.watch.own_writes)
        if (*disk == own) return;
    std::vector<settings::Kept_Line> before = ini_read(s.watch.previous_text), edited;
    std::vector<settings::Kept_Line> now = ini_read(*disk);
    // A text written whole leaves out what stands at its default: a line it dropped is a
    // setting set back to its default.
    if (settings_text_whole(*disk))
        for (const settings::Kept_Line& b : before) {
            const Setting_Desc* d = setting_find(b.key);
            bool named = std::any_of(now.begin(), now.end(),
                                     [&](const settings::Kept_Line& p) { return p.key == b.key; });
            if (d && !named && d->kind != settings::Kind::List)
                now.push_back({b.key, setting_default_text(s, *d)});
        }
    for (settings::Kept_Line& p : now) {
        // A setting the text before did not name stood at its default (written as a comment).
        const Setting_Desc* d = setting_find(p.key);
        std::string was = d ? setting_default_text(s, *d) : std::string();
        for (const settings::Kept_Line& b : before)
            if (b.key == p.key) was = b.value;
        if (p.value != was) edited.push_back(std::move(p));
    }
    s.watch.previous_text = *disk;
    kept_lines_from(s, *disk, false);
    apply_pairs(s, edited, false);
    // The watcher will hand this text over too: it is known now and must not undo what the
    // program changed since.
    s.watch.own_writes.push_back(std::move(*disk));
    while (s.watch.own_writes.size() > own_writes_kept) s.watch.own_writes.pop_front();
}

void settings_save(Settings_Ctx& s) {
    std::string path = settings_file_path(s);
    if (!path.empty()) merge_disk_edit(s, path);
    std::string text = settings_bridge_text(s);
    s.watch.previous_text = text;
    s.watch.own_writes.push_back(text);
    while (s.watch.own_writes.size() > own_writes_kept) s.watch.own_writes.pop_front();
    if (path.empty()) return;
    if (s.host.write_later) {
        s.host.write_later(s, path, text);
        return;
    }
    struct stat st;
    if (base::write_file_atomic(path, text, 0644) && ::stat(path.c_str(), &st) == 0) {
        s.watch.own_inode = st.st_ino;
        s.watch.own_mtime_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    }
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
    settings_bridge_init(s); // the records read and write through it
    std::string old = setting_get(s, *d);
    if (d->needs_consent && by == Change_By::Control_Port) {
        // Try the value, put the variable back at once, and leave the change to the person.
        std::string kept = settings::owner_text(s.registry, *d);
        if (!setting_set(s, *d, value))
            return refused(settings::Change_Status::Bad_Value,
                           std::string(key) + " does not take " + settings::quote(value));
        (void)setting_set(s, *d, kept);
        if (!prefs_confirm_ask(s, *d, value, asker_shown(why)))
            return refused(settings::Change_Status::Refused, too_many_asks);
        return Change_Outcome{true, true, settings::Change_Status::Pending, "asked the person"};
    }
    values_refresh(s);
    settings::Change_Result r = settings::set_text(s.registry, key, value, (settings::Origin)by);
    if (r.status != settings::Change_Status::Ok) return refused(r.status, std::move(r.message));
    std::string now = setting_get(s, *d);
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

std::string asker_shown(std::string_view who) {
    return who.empty() ? std::string("A program") : settings::quote(who);
}

static int64_t now_ns(Settings_Ctx& s) {
    if (s.host.now_ns) return s.host.now_ns(s);
    return base::monotonic_ns();
}

// The card on screen now shows another ask (or none): answers wait until it has been drawn, the
// focus starts again on "Don't allow", and the person's eye is drawn to it.
static void card_changed(Settings_Ctx& s) {
    s.consent.shown_ns = 0;
    s.consent.focus_yes = false;
    s.consent.attended = false;
    s.consent.typed_ns = 0;
    redraw(s);
    if (!s.consent.asks.empty() && s.host.attention) s.host.attention(s);
}

bool prefs_confirm_ask(Settings_Ctx& s, const Setting_Desc& d, std::string_view value,
                       std::string who_shown) {
    Consent_Card& c = s.consent;
    for (const Consent_Ask& a : c.asks)
        if (a.key == d.key && a.value == value) return true; // asked already
    if (c.asks.size() >= consent_asks_max) return false;
    c.asks.push_back(Consent_Ask{std::string(d.key), std::string(value), std::move(who_shown)});
    if (c.asks.size() == 1) card_changed(s);
    return true;
}

void confirm_drawn(Settings_Ctx& s) {
    if (s.consent.shown_ns == 0 && !s.consent.asks.empty()) s.consent.shown_ns = now_ns(s);
}

bool confirm_settled(Settings_Ctx& s) {
    const Consent_Card& c = s.consent;
    return !c.asks.empty() && c.shown_ns != 0 && now_ns(s) - c.shown_ns >= consent_answer_delay_ns;
}

bool confirm_takes_enter(Settings_Ctx& s) {
    const Consent_Card& c = s.consent;
    if (!confirm_settled(s)) return false;
    if (c.attended) return true;
    int64_t since = std::max(c.shown_ns, c.typed_ns);
    return now_ns(s) - since >= consent_pause_ns;
}

void confirm_typed_past(Settings_Ctx& s) {
    if (!s.consent.asks.empty()) s.consent.typed_ns = now_ns(s);
}

bool confirm_answer(Settings_Ctx& s, bool allow, Answer_Via) {
    Consent_Card& c = s.consent;
    if (c.asks.empty()) return false; // nothing is being asked
    // A key or click that comes before the card has been seen for a moment was meant for what
    // stood there before (a space typed into the shell, a click on the split).
    if (!confirm_settled(s)) return false;
    Consent_Ask a = std::move(c.asks.front());
    c.asks.pop_front();
    if (allow) {
        (void)setting_change(s, a.key, a.value, Change_By::Preferences, "asked by " + a.who);
    } else {
        // The reason as the card showed it: a program's own words stay quoted and escaped, so
        // they cannot pass for the log's words or another line.
        std::string line = settings::log_time_now(settings::Log_Time::Plain) + " " + a.key +
                           ":  -> " + settings::log_text(a.value) + " (the control port, " + a.who +
                           ", refused by the person)\n";
        std::string path = settings_log_path(s);
        if (!path.empty()) (void)settings::log_append(path, line);
        settings_save(s);
    }
    card_changed(s);
    return true;
}

settings::Confirm config_consent(settings::Registry& r, const settings::Setting_Desc& snapshot,
                                 std::string_view shown) {
    Settings_Ctx& s = ctx_of(r);
    const Setting_Desc* d = setting_find(snapshot.key);
    if (!d) return settings::Confirm::No;
    // The question names the value as the gate shows it ("the default" for a reset). The
    // person's yes puts the value in the file; a running terminal, and the next start, still ask
    // at the window before the setting takes it from there.
    return s.host.ask_yes && s.host.ask_yes(s, d->key, shown) ? settings::Confirm::Yes
                                                              : settings::Confirm::No;
}

// ---- start-up and the watcher ----

std::vector<settings::Kept_Line> ini_read(std::string_view text) {
    std::vector<settings::Kept_Line> out;
    std::unordered_map<std::string, size_t> index; // a key's place in out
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
        auto [at, fresh] = index.try_emplace(key, out.size());
        if (fresh) out.push_back(settings::Kept_Line{std::move(key), std::move(value)});
        else out[at->second].value = std::move(value);
    }
    return out;
}

// Files written by older versions: the border width under its former names, and the window
// outline that older defaults left off unless the person chose that (the change log says so).
static void migrate_older(Settings_Ctx& s, std::string_view text) {
    std::vector<settings::Kept_Line> pairs = ini_read(text);
    auto value_of = [&](std::string_view key) -> const std::string* {
        for (const settings::Kept_Line& p : pairs)
            if (p.key == key) return &p.value;
        return nullptr;
    };
    auto store = [&](std::string_view key, const std::string& value) {
        if (settings::set_text(s.registry, key, value, settings::Origin::Code).status !=
            settings::Change_Status::Ok)
            return;
        if (const Setting_Desc* d = setting_find(key)) (void)setting_set(s, *d, value);
    };
    if (!value_of("border_width")) {
        int64_t widest = 0, n;
        for (const char* old_key : {"window_outline_width", "split_outline_width"})
            if (const std::string* v = value_of(old_key))
                if (base::parse_int(*v, &n) && n >= 1 && n <= 8) widest = std::max(widest, n);
        if (widest > 0) store("border_width", std::to_string(widest));
    }
    int64_t marker = 0;
    const std::string* defaults = value_of("defaults");
    bool older =
        !pairs.empty() && !(defaults && base::parse_int(*defaults, &marker) && marker >= 2);
    if (older && settings::lookup(s.registry, "window_outline").text == "off") {
        std::string log_path = settings_log_path(s);
        std::string log =
            log_path.empty() ? std::string() : base::read_file(log_path, 64u << 20).value_or("");
        if (log.find(" window_outline: ") == std::string::npos) store("window_outline", "subtle");
    }
}

// Whether the person gave the setting this value: the last change the log has of it set it so
// from Preferences (where the consent card's Allow goes), a menu or a key. An edit of the file
// by anything else leaves no such line.
static bool person_set(Settings_Ctx& s, std::string_view key, std::string_view value) {
    std::string path = settings_log_path(s);
    if (path.empty()) return false;
    std::string log = base::read_file(path, 64u << 20).value_or("");
    const std::string mark = " " + std::string(key) + ": ";
    const std::string set_to = " -> " + settings::log_text(value) + " (by ";
    for (size_t end = log.size(); end > 0;) {
        size_t nl = log.rfind('\n', end - 1);
        size_t start = nl == std::string::npos ? 0 : nl + 1;
        std::string_view line(log.data() + start, end - start);
        end = start == 0 ? 0 : start - 1;
        if (line.ends_with('\n')) line.remove_suffix(1);
        size_t sp = line.find(' ');
        if (sp == std::string_view::npos || line.compare(sp, mark.size(), mark) != 0) continue;
        for (const char* by : {"Preferences)", "Menu)", "Keys)"})
            if (line.ends_with(set_to + by)) return true;
        return false; // the last change of the setting was not the person's
    }
    return false;
}

void settings_load(Settings_Ctx& s, std::string_view text, Load_Consent consent) {
    settings_bridge_init(s);
    settings::Registry& r = s.registry;
    settings::Registry_Lock held(r);
    s.watch.previous_text.assign(text);
    r.log_path.clear();
    r.kept_lines.clear();
    bool was_refreshing = r.refreshing;
    r.refreshing = true;
    (void)settings::load_text(r, text, settings::Origin::Code);
    for (const Setting_Desc& d : setting_table()) {
        settings::Found_Text v = settings::lookup(r, d.key);
        if (!v.found) continue;
        // Anything that can write the file could have written this value: unless the person
        // chose it (the log remembers their answer), it waits for them, and until then the
        // setting keeps the value that needs nobody's consent.
        if (consent == Load_Consent::Hold_For_Person && d.needs_consent &&
            v.text != consent_free_value(d) && !person_set(s, d.key, v.text) &&
            setting_set(s, d, v.text)) {
            (void)prefs_confirm_ask(s, d, v.text, "The settings file");
            v.text = consent_free_value(d);
            (void)settings::set_text(r, d.key, v.text, settings::Origin::Code);
        }
        (void)setting_set(s, d, v.text);
    }
    migrate_older(s, text);
    r.refreshing = was_refreshing;
    r.log_path = settings_log_path(s);
}

bool settings_text_whole(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        std::string_view line = text.substr(at, nl == std::string_view::npos ? nl : nl - at);
        if (line.starts_with("defaults=")) return true;
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    return false;
}

void settings_file_reread(Settings_Ctx& s) {
    std::string path = settings_file_path(s);
    if (path.empty()) return;
    auto text = base::read_file(path, kivorc_max);
    if (!text || *text == s.watch.previous_text) return;
    s.watch.previous_text = *text;
    apply_pairs(s, ini_read(*text), settings_text_whole(*text));
    kept_lines_from(s, *text, false);
}

void config_watch_tick(Settings_Ctx& s, std::string_view text, bool import) {
    if (!import) {
        // A text this program wrote is its own, seen late, while the file still is its last
        // write; once another program wrote the file after it, the same text is that program's
        // (`ctl on` after `ctl off` writes what the card's Allow wrote before).
        bool own = false;
        for (const std::string& o : s.watch.own_writes) own = own || text == o;
        struct stat st;
        const std::string path = settings_file_path(s);
        if (own && s.watch.own_inode != 0 && ::stat(path.c_str(), &st) == 0 &&
            (st.st_ino != s.watch.own_inode ||
             int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec !=
                 s.watch.own_mtime_ns))
            own = false;
        if (own) return;
        if (text == s.watch.previous_text) return;
        s.watch.previous_text.assign(text);
    }
    apply_pairs(s, ini_read(text), !import && settings_text_whole(text));
    kept_lines_from(s, text, import);
    if (import) settings_save(s);
}

// Each setting the pairs name takes its value from them, as an edit of the file.
static void apply_pairs(Settings_Ctx& s, const std::vector<settings::Kept_Line>& pairs,
                        bool whole) {
    if (whole) values_refresh(s); // the registry's values as the variables hold them now
    for (const Setting_Desc& d : setting_table()) {
        const settings::Kept_Line* found = nullptr;
        for (const settings::Kept_Line& p : pairs)
            if (p.key == d.key) found = &p;
        // A key the text lacks changes nothing: an editor part-way through writing the file
        // must not reset what it has not written yet. A file put in place whole (the config
        // command's, which leaves out what is at its default) means the default.
        if (!found && !whole) continue;
        std::string value;
        if (found) {
            value = found->value;
        } else {
            settings::Registry_Lock held(s.registry);
            const settings::Setting* e = nullptr;
            for (const settings::Setting& r : s.registry.entries)
                if (r.key == d.key) e = &r;
            if (!e || e->kind == settings::Kind::List || e->value == e->default_) continue;
            value = e->default_;
        }
        // Compared with what the file keeps, not with the value shown: an edit of a setting
        // whose shown value differs from its stored one is not missed (and later overwritten).
        if (value == settings::owner_text(s.registry, d)) continue;
        if (d.needs_consent && value != consent_free_value(d)) {
            (void)prefs_confirm_ask(s, d, value, "A change to the settings file");
            continue;
        }
        (void)setting_change(s, d.key, value, Change_By::File);
    }
}

// Lines no setting reads, and refused values, stay in the file (`add`: an import adds its own
// to those kept).
static void kept_lines_from(Settings_Ctx& s, std::string_view text, bool add) {
    settings::Registry_Lock held(s.registry);
    if (!add) s.registry.kept_lines.clear();
    std::vector<settings::Kept_Line> pairs = settings::text_pairs(text);
    for (const settings::Kept_Line& p : settings::lines_to_keep(s.registry, pairs)) {
        // An alias of a setting is read through it and kept only when it cannot be.
        const settings::Alias_Match m = settings::alias_find(s.registry, p.key);
        bool alias =
            m.alias && m.index >= 0 &&
            settings::resolve_alias(s.registry, p.key).status == settings::Change_Status::Ok;
        if (!alias) s.registry.kept_lines.push_back(p);
    }
}

void settings_load_start(Settings_Ctx& s, Load_Consent consent) {
    std::string path = settings_file_path(s);
    if (path.empty()) {
        settings_load(s, "", consent);
        return;
    }
    std::string older = path.substr(0, path.size() - 6) + "settings.ini";
    bool move = ::access(path.c_str(), F_OK) != 0 && ::access(older.c_str(), F_OK) == 0;
    std::string text = base::read_file(move ? older : path, kivorc_max).value_or("");
    settings_load(s, text, consent);
    if (!move) return;
    std::string now = settings_bridge_text(s);
    s.watch.previous_text = now;
    // Written in place, as the older file was: the move is done once "kivorc" holds it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    bool written = (bool)base::write_all(fd, now);
    written = ::close(fd) == 0 && written;
    if (written) ::unlink(older.c_str());
}

} // namespace app
