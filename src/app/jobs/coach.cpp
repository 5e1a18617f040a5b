// The agent coach (see coach.h). The reading of an agent's transcript is done off the main
// thread, on a short-lived thread a look, since a transcript can be large and on a slow disk;
// it reads only the bytes added since the last look plus a bounded tail, and the main thread
// applies what it found at its next tick. Covered by src/app/ctl/test/coach_test.cpp and
// src/app/program/test/agent_splits_test.py.
#include "src/app/jobs/coach.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/file.h"
#include "base/text.h"
#include "ctl/words.h"
#include "regex/regex.h"
#include "src/app/core/app.h"
#include "src/app/jobs/triggers.h"
#include "src/app/prefs/prefs.h"
#include "src/app/windows/manage.h"

namespace app {

const std::string_view coach_default_file =
    "# KivoTerm's agent coach (Preferences > AI). Saved changes apply within two seconds; delete "
    "the file to get this one back.\n"
    "# Lines: key = value. A value's \\n is a new line. Patterns are regular expressions.\n"
    "\n"
    "[markers]\n"
    "# What the agent shows while it works (any of them, upper or lower case), and when it has "
    "compacted its conversation.\n"
    "busy = esc to interrupt | esc to cancel\n"
    "compacted = Conversation compacted | Compacted (ctrl+o\n"
    "# The context's size in tokens: 0 works it out (1 000 000 once a turn has used more than "
    "200 000, else 200 000).\n"
    "window_tokens = 0\n"
    "\n"
    "[reminders]\n"
    "# Seconds between two things typed into the agent, and of quiet from you before one is.\n"
    "gap_seconds = 30\n"
    "quiet_seconds = 8\n"
    "# The reminder, the compact request and the patterns are triggers now: Preferences > AI, or "
    "ctl trigger.\n";

namespace {

constexpr int64_t config_look_every_ns = 2'000'000'000;
constexpr int64_t look_every_ns = 3'000'000'000;
constexpr int64_t tail_bytes = 256 * 1024;
constexpr int64_t small_window = 200'000, large_window = 1'000'000;

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace((unsigned char)s.front())) s.remove_prefix(1);
    while (!s.empty() && std::isspace((unsigned char)s.back())) s.remove_suffix(1);
    return s;
}

int64_t number_or(std::string_view v, int64_t fallback) {
    std::optional<int64_t> n = ctl::whole_number(v);
    return n ? *n : fallback;
}

void split_bars(std::string_view v, bool lower, std::vector<std::string>& out) {
    while (true) {
        size_t bar = v.find('|');
        std::string piece(trim(v.substr(0, bar)));
        if (lower)
            for (char& c : piece) c = (char)std::tolower((unsigned char)c);
        if (!piece.empty()) out.push_back(std::move(piece));
        if (bar == std::string_view::npos) break;
        v.remove_prefix(bar + 1);
    }
}

int64_t mtime_of(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return 0;
    return (int64_t)st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::string read_trimmed(const std::string& path) {
    auto got = base::read_file(path, 64 * 1024);
    return got ? std::string(trim(got.value())) : std::string();
}

// The commit the folder's repository is at; empty outside a repository.
std::string git_head_of(std::string folder) {
    for (int i = 0; i < 48 && !folder.empty(); ++i) {
        std::string git = folder + (folder.ends_with('/') ? "" : "/") + ".git";
        struct stat st;
        if (::stat(git.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::string head = read_trimmed(git + "/HEAD");
            if (!head.starts_with("ref: ")) return head;
            std::string ref = head.substr(5);
            std::string named = read_trimmed(git + "/" + ref);
            if (!named.empty()) return named;
            auto packed = base::read_file(git + "/packed-refs", 4 * 1024 * 1024);
            if (!packed) return {};
            std::string_view rest = packed.value();
            while (!rest.empty()) {
                size_t nl = rest.find('\n');
                std::string_view line = trim(rest.substr(0, nl));
                if (line.size() > 41 && line.ends_with(ref)) return std::string(line.substr(0, 40));
                if (nl == std::string_view::npos) break;
                rest.remove_prefix(nl + 1);
            }
            return {};
        }
        size_t slash = folder.find_last_of('/');
        std::string parent = slash == 0                   ? "/"
                             : slash == std::string::npos ? ""
                                                          : folder.substr(0, slash);
        if (parent == folder) return {};
        folder = parent;
    }
    return {};
}

// The members of the usage object that count as context, summed (a member that is not a
// number adds 0); 0 when the object is not there.
int64_t usage_tokens(std::string_view read) {
    size_t at = read.rfind("\"usage\":{");
    if (at == std::string_view::npos) return 0;
    std::string_view obj = read.substr(at + 8);
    size_t end = obj.find('}');
    if (end == std::string_view::npos) return 0;
    obj = obj.substr(0, end + 1);
    int64_t sum = 0;
    for (std::string_view key :
         {"\"input_tokens\"", "\"cache_read_input_tokens\"", "\"cache_creation_input_tokens\""}) {
        size_t k = obj.find(key);
        if (k == std::string_view::npos) continue;
        std::string_view v = trim(obj.substr(k + key.size()));
        if (v.empty() || v.front() != ':') return 0;
        v = trim(v.substr(1));
        double n = 0;
        // A member that is not a number (a text, null, true) adds nothing, as a missing one.
        if (std::sscanf(std::string(v.substr(0, 32)).c_str(), "%lf", &n) != 1) continue;
        sum += (int64_t)n;
    }
    return sum;
}

bool rules_want_coach(const App& app) {
    if (app.settings.vars.triggers_paused || !app.rules.p) return false;
    for (auto& r : app.rules.p->list.rules)
        if (r->on && (r->kind == Trig_Kind::Event || r->kind == Trig_Kind::Context)) return true;
    return false;
}

std::string home_dir() {
    const char* h = std::getenv("HOME");
    return h ? h : "";
}

} // namespace

void coach_parse(Coach_Config& c, std::string_view text) {
    int64_t mtime = c.mtime_ns, looked = c.looked_ns;
    c = Coach_Config{};
    c.mtime_ns = mtime, c.looked_ns = looked, c.loaded = true;
    std::string section;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            std::string_view name = line;
            while (!name.empty() && (name.front() == '[' || name.front() == ' '))
                name.remove_prefix(1);
            while (!name.empty() && (name.back() == ']' || name.back() == ' '))
                name.remove_suffix(1);
            section = name;
            continue;
        }
        size_t eq = line.find(section == "watch" ? " = " : "=");
        if (eq == std::string_view::npos) continue;
        std::string key(trim(line.substr(0, eq)));
        std::string value(trim(line.substr(eq + (section == "watch" ? 3 : 1))));
        for (size_t at; (at = value.find("\\n")) != std::string::npos;) value.replace(at, 2, "\n");
        bool flag = value == "true" || value == "yes" || value == "on";
        if (section == "markers") {
            if (key == "busy") split_bars(value, true, c.busy);
            else if (key == "compacted") split_bars(value, false, c.compacted);
            else if (key == "window_tokens") c.window_tokens = number_or(value, 0);
        } else if (section == "compact" && key == "text") {
            c.compact = value;
        } else if (section == "reminders") {
            if (key == "text") c.reminder = value;
            else if (key == "gap_seconds")
                c.gap_seconds = std::clamp<int64_t>(number_or(value, 30), 1, 3600);
            else if (key == "quiet_seconds")
                c.quiet_seconds = std::clamp<int64_t>(number_or(value, 8), 0, 600);
            else if (key == "after_commit") c.after_commit = flag;
            else if (key == "after_compact") c.after_compact = flag;
            else if (key == "when_rules_change") c.when_rules_change = flag;
            else if (key == "every_minutes") c.every_minutes = number_or(value, 0);
        } else if (section == "watch" && !key.empty()) {
            // A pattern that does not compile is left out; the rest become rules.
            regex::Compiled re = regex::compile(key, regex::Regex_Options{});
            if (!re.regex) continue;
            regex::destroy(re.regex);
            c.watch.push_back({key, value});
        }
    }
    if (c.busy.empty()) c.busy = {"esc to interrupt", "esc to cancel"};
}

void coach_config_tick(App& app) {
    Coach_Config& c = app.ctl.splits.coach;
    const int64_t now = base::monotonic_ns();
    if (c.loaded && now - c.looked_ns < config_look_every_ns) return;
    c.looked_ns = now;
    std::string dir =
        app.settings.host.config_dir ? app.settings.host.config_dir(app.settings) : std::string();
    if (dir.empty()) {
        if (!c.loaded) coach_parse(c, "");
        return;
    }
    const std::string path = dir + "/agent-coach.ini";
    if (::access(path.c_str(), F_OK) != 0)
        (void)base::write_file_atomic(path, coach_default_file, 0644);
    int64_t mtime = mtime_of(path);
    if (mtime == c.mtime_ns && !c.busy.empty()) return;
    auto text = base::read_file(path, 1024 * 1024);
    c.mtime_ns = mtime;
    coach_parse(c, text ? std::string_view(text.value()) : std::string_view());
}

void coach_look(Coach_Look& look) {
    std::string projects = look.home + "/.claude/projects/";
    for (char ch : look.folder) projects += std::isalnum((unsigned char)ch) ? ch : '-';
    std::string newest;
    int64_t newest_t = -1;
    if (DIR* d = ::opendir(projects.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string_view name = e->d_name;
            if (name.size() <= 5 || !name.ends_with(".jsonl")) continue;
            int64_t t = mtime_of(projects + "/" + std::string(name));
            if (t > newest_t) newest_t = t, newest = projects + "/" + std::string(name);
        }
        ::closedir(d);
    }
    const bool same = !newest.empty() && newest == look.transcript && look.size >= 0;
    look.transcript = newest;
    look.tokens = look.compacts = 0;
    look.million = false;
    if (!newest.empty()) {
        struct stat st;
        int64_t size = ::stat(newest.c_str(), &st) == 0 ? (int64_t)st.st_size : 0;
        int64_t from = std::max<int64_t>(0, size - tail_bytes);
        if (same) from = std::min(from, look.size);
        std::string read;
        if (FILE* f = std::fopen(newest.c_str(), "rb")) {
            if (std::fseek(f, (long)from, SEEK_SET) == 0) {
                read.resize((size_t)(size - from));
                read.resize(std::fread(read.data(), 1, read.size(), f));
            }
            std::fclose(f);
        }
        if (same && size >= look.size) {
            std::string_view added =
                std::string_view(read).substr(std::min(read.size(), (size_t)(look.size - from)));
            constexpr std::string_view boundary = "\"subtype\":\"compact_boundary\"";
            for (size_t at = added.find(boundary); at != std::string_view::npos;
                 at = added.find(boundary, at + boundary.size()))
                ++look.compacts;
        }
        look.tokens = usage_tokens(read);
        look.million = read.find("[1m]") != std::string::npos;
        look.size = size;
    } else {
        look.size = -1;
    }
    look.head = git_head_of(look.folder);
    look.rules_time = 0;
    for (const std::string& f : {look.home + "/.claude/CLAUDE.md", look.folder + "/CLAUDE.md",
                                 projects + "/memory/MEMORY.md"})
        look.rules_time = std::max(look.rules_time, mtime_of(f));
}

void coach_apply(App& app, Split_Ctl& sc, const Coach_Look& look) {
    Coach_Split& cs = sc.coach;
    Pane* p = pane_by_id(app, sc.split);
    cs.tokens = look.tokens;
    cs.window = look.tokens <= small_window && !look.million ? small_window : large_window;
    if (look.transcript != cs.transcript) {
        cs.transcript = look.transcript;
        cs.transcript_size = look.size;
    } else {
        cs.transcript_size = look.size;
        if (cs.looked && p && !app.settings.vars.triggers_paused) {
            if (look.compacts > 0) trig_fire_event(app, *p, Trig_Event::Compact, "after a compact");
            if (!look.head.empty() && !cs.head.empty() && look.head != cs.head)
                trig_fire_event(app, *p, Trig_Event::Commit, "after a commit");
            if (cs.rules_time != 0 && cs.rules_time < look.rules_time)
                trig_fire_event(app, *p, Trig_Event::Rules, "when the rules changed");
        }
    }
    cs.compacts += look.compacts;
    if (!look.head.empty()) cs.head = look.head;
    cs.rules_time = std::max(cs.rules_time, look.rules_time);
    cs.looked = true;
    if (Window* w = p ? window_of(p) : nullptr) w->dirty = true;
}

bool coach_works(const App& app) { return app.settings.vars.coach || rules_want_coach(app); }

void coach_tick(App& app) {
    if (!coach_works(app)) return;
    coach_config_tick(app);
    std::vector<std::unique_ptr<Coach_Look>> done;
    {
        Coach_Looks& looks = *app.ctl.splits.coach_looks;
        std::lock_guard<std::mutex> hold(looks.lock);
        done.swap(looks.done);
    }
    for (const std::unique_ptr<Coach_Look>& look : done)
        if (Split_Ctl* sc = pane_by_id(app, look->split)
                                ? split_ctl_find(app.ctl.splits, look->split)
                                : nullptr) {
            sc->coach.looking = false;
            coach_apply(app, *sc, *look);
        }
    const int64_t now = base::monotonic_ns();
    for (Pane* p : app.wins.panes) {
        Split_Ctl* sc = split_ctl_find(app.ctl.splits, p->id);
        if (!sc || sc->agent == termagent::Agent::None || p->ended.load() || p->folder.empty() ||
            sc->coach.looking)
            continue;
        if (sc->coach.last_look_ns != 0 && now - sc->coach.last_look_ns <= look_every_ns) continue;
        sc->coach.last_look_ns = now;
        sc->coach.looking = true;
        auto look = std::make_unique<Coach_Look>();
        look->split = p->id;
        look->home = home_dir();
        look->folder = p->folder;
        look->transcript = sc->coach.transcript;
        look->size = sc->coach.transcript.empty() ? -1 : sc->coach.transcript_size;
        std::thread(
            [](std::shared_ptr<Coach_Looks> looks, std::unique_ptr<Coach_Look> look) {
                coach_look(*look);
                std::lock_guard<std::mutex> hold(looks->lock);
                looks->done.push_back(std::move(look));
            },
            app.ctl.splits.coach_looks, std::move(look))
            .detach();
    }
}

int64_t coach_percent(const Coach_Config& c, const Coach_Split& s) {
    if (s.tokens <= 0) return 0;
    int64_t w = c.window_tokens > 0 ? c.window_tokens : s.window > 0 ? s.window : small_window;
    return std::clamp<int64_t>(s.tokens * 100 / w, 0, 100);
}

ctl::Answer ctl_coach(App& app, const ctl::Words& words) {
    if (words.size() < 2) return ctl::failed("coach SPLIT | coach file");
    coach_config_tick(app);
    const Coach_Config& c = app.ctl.splits.coach;
    if (words[1] == "file") {
        std::string dir = app.settings.host.config_dir ? app.settings.host.config_dir(app.settings)
                                                       : std::string();
        return ctl::done(dir.empty() ? "" : dir + "/agent-coach.ini");
    }
    std::optional<int64_t> n = ctl::whole_number(words[1]);
    Pane* p = n ? pane_by_id(app, *n) : nullptr;
    if (!p) return ctl::failed("no such split");
    Split_Ctl& sc = split_ctl(app.ctl.splits, p->id);
    int64_t patterns = 0;
    for (auto& r : rules_editor(app).list.rules)
        if (r->on && r->kind == Trig_Kind::Pattern) ++patterns;
    std::string busy;
    for (const std::string& b : c.busy) busy += (busy.empty() ? "" : " | ") + b;
    const Coach_Split& cs = sc.coach;
    return ctl::done(base::str_printf(
        "on %s\nctx %lld\npercent %lld\nwindow %lld\ncompacts %lld\nhead %s\nqueued %zu\nsaid "
        "\nsession %s\npatterns %lld\nbusy %s",
        app.settings.vars.coach ? "true" : "false", (long long)cs.tokens,
        (long long)coach_percent(c, cs), (long long)cs.window, (long long)cs.compacts,
        cs.head.c_str(), sc.trig.waiting.size(), cs.transcript.c_str(), (long long)patterns,
        busy.c_str()));
}

} // namespace app
