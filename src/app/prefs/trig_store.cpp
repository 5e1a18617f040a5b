// The rule list, its field vocabulary and "triggers.json": its one shape (an array of objects
// whose rule keys hold strings, booleans and whole numbers) read through the JSON reader, and
// its writer.
// Covered by src/app/prefs/test/trig_store_test.cpp.

#include "src/app/prefs/trig_store.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/file.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/number.h"
#include "base/text.h"
#include "regex/regex.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/desc.h"

namespace app {

// Keeps an ordered list of rules, edits them by field name and carries them to and from a JSON
// file. Edits mark the list changed with a time; trig_save_tick, called repeatedly, turns a list
// that has been quiet long enough into text and hands it to a thread to write. trig_load fills the
// list once, from the file or with built-in rules. trig_set and trig_get translate between words
// and fields, and the JSON reader and writer go through them for the text fields. The writing
// threads share one record of serial numbers and a running count, on which trig_saves_settle
// waits.
void Regex_Free::operator()(regex::Regex* re) const { regex::destroy(re); }

namespace {

// A word's place in these tables is cast to and from the enum, or used as the event's bit number,
// so each table must keep its enum's order. "event" is 3 in this one.
constexpr std::string_view kind_words[] = {"word", "sentence", "pattern", "event", "context"};
constexpr std::string_view event_words[] = {"compact",  "commit",   "rules",
                                            "finished", "question", "every"};
constexpr std::string_view act_words[] = {"type", "ask", "run", "notify"};
constexpr std::string_view where_words[] = {"folder", "jobs"};
// The saving waits for this much quiet after a change.
constexpr int64_t save_quiet_ns = 300'000'000;

// Compares exactly, with case, and gives -1 for an unknown word.
template <size_t N>
int word_index(const std::string_view (&words)[N], std::string_view w) {
    for (size_t i = 0; i < N; ++i)
        if (words[i] == w) return (int)i;
    return -1;
}

// An empty result means success. On failure the message names the range and *out keeps its old
// value: "0" for 1 to 1440 gives "from 1 to 1440".
std::string int_in(std::string_view text, int64_t lo, int64_t hi, int64_t* out) {
    int64_t v;
    if (!base::parse_int(text, &v) || v < lo || v > hi)
        return base::str_printf("from %lld to %lld", (long long)lo, (long long)hi);
    *out = v;
    return {};
}

void compile(Trig& r) {
    // Dropped first, so that a pattern from an earlier kind or text cannot go on matching. Rules
    // of other kinds, and those with an empty text, hold none.
    r.pattern.reset();
    if (r.kind != Trig_Kind::Pattern || r.match.empty()) return;
    regex::Compiled c = regex::compile(r.match, regex::Regex_Options{});
    r.pattern.reset(c.regex);
}

// The casts matter: isspace is undefined for negative values, which a plain char may hold for
// bytes from 128 up.
std::string trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace((unsigned char)s[a])) ++a;
    while (b > a && std::isspace((unsigned char)s[b - 1])) --b;
    return std::string(s.substr(a, b - a));
}

} // namespace

// Each change restarts the quiet time, since trig_save_tick counts from the last one.
void trig_changed(Trig_List& list, int64_t now_ns) {
    list.changed = true;
    list.changed_ns = now_ns;
}

// The rule lives on the heap and the vector holds only its pointer, so the returned reference
// outlasts later additions and moves, until the rule is removed. The counter only goes up here, so
// the id of a removed rule is not handed out again.
Trig& trig_new(Trig_List& list, int64_t now_ns) {
    auto r = std::make_unique<Trig>();
    r->id = ++list.counter;
    list.rules.push_back(std::move(r));
    trig_changed(list, now_ns);
    return *list.rules.back();
}

void trig_remove(Trig_List& list, size_t index, int64_t now_ns) {
    if (index >= list.rules.size()) return;
    // Read before the erase, which destroys the rule. The forget callback runs once the rule has
    // left the list.
    const int64_t id = list.rules[index]->id;
    list.rules.erase(list.rules.begin() + (ptrdiff_t)index);
    if (list.forget) list.forget(id);
    trig_changed(list, now_ns);
}

// The target is the rule's index in the finished list. Moving 0 to 2 in A B C D first leaves B C
// D, then gives B C A D.
void trig_move(Trig_List& list, size_t from, size_t to, int64_t now_ns) {
    if (from >= list.rules.size() || to >= list.rules.size() || from == to) return;
    auto r = std::move(list.rules[from]);
    list.rules.erase(list.rules.begin() + (ptrdiff_t)from);
    list.rules.insert(list.rules.begin() + (ptrdiff_t)to, std::move(r));
    trig_changed(list, now_ns);
}

// The index must be valid; it is not checked here. The source reference survives the growth of the
// list in trig_new because rules do not move in memory. The kind is copied before the match, as a
// pattern is compiled only for a rule already of that kind. The copy gets its own id and is moved
// from the end to just after its source; for the last rule it is there already and trig_move does
// nothing.
Trig& trig_duplicate(Trig_List& list, size_t index, int64_t now_ns) {
    const Trig& r = *list.rules[index];
    Trig& copy = trig_new(list, now_ns);
    copy.name = r.name + " (copy)";
    copy.on = r.on;
    copy.kind = r.kind;
    copy.events = r.events;
    copy.every = r.every, copy.context = r.context;
    copy.listen = r.listen;
    copy.folder = r.folder;
    copy.act = r.act;
    copy.text = r.text;
    copy.agent = r.agent;
    copy.where = r.where;
    copy.quote = r.quote;
    copy.per_hour = r.per_hour, copy.gap = r.gap;
    copy.wait = r.wait, copy.ask = r.ask;
    (void)trig_set(list, copy, "match", r.match, now_ns); // compiles its own pattern
    trig_move(list, list.rules.size() - 1, index + 1, now_ns);
    return copy;
}

// An unknown name sets *known to false, and the agent returned then is only a filler, so callers
// must look at the flag first.
termagent::Agent agent_from_name(std::string_view word, bool* known) {
    using termagent::Agent;
    std::string w(word);
    for (char& c : w) c = (char)std::tolower((unsigned char)c);
    *known = true;
    if (w == "claude code" || w == "claude") return Agent::Claude;
    if (w == "codex") return Agent::Codex;
    if (w == "gemini cli" || w == "gemini") return Agent::Gemini;
    const char* a = getenv("KIVO_TEST");
    const char* b = getenv("KIVOTERM_HOME");
    // Compared with the word as given, so only lower case counts here, and only while both
    // environment variables are set and not empty.
    if (word == "test" && a && *a && b && *b) return Agent::Test;
    *known = false;
    return Agent::Claude;
}

// Returns an empty text on success and otherwise a message saying what is accepted. The list is
// marked changed before the value is looked at, so a refused value restarts the quiet time as
// well.
std::string trig_set(Trig_List& list, Trig& r, std::string_view f, std::string_view v,
                     int64_t now_ns) {
    trig_changed(list, now_ns);
    auto on_off = [&](bool* flag) { return parse_on_off(v, flag); };
    if (f == "name") return r.name.assign(v), std::string();
    if (f == "folder") return r.folder.assign(v), std::string();
    if (f == "text") return r.text.assign(v), std::string();
    if (f == "on") return on_off(&r.on);
    if (f == "quote") return on_off(&r.quote);
    if (f == "wait") return on_off(&r.wait);
    if (f == "ask") return on_off(&r.ask);
    if (f == "kind" || f == "match") {
        if (f == "kind") {
            int k = word_index(kind_words, v);
            if (k < 0) return "word, sentence, pattern, event or context";
            r.kind = (Trig_Kind)k;
            // An event rule with no event chosen could not be set off by any, so it starts with
            // commit.
            if (r.kind == Trig_Kind::Event && r.events == 0)
                r.events = 1 << (int)Trig_Event::Commit;
        } else {
            r.match.assign(v);
        }
        // Both fields decide whether there is a pattern, so a change to either compiles anew. A
        // text that does not compile stays in the rule for further editing; with a null pattern it
        // matches nothing.
        compile(r);
        if (r.kind == Trig_Kind::Pattern && !r.match.empty() && !r.pattern)
            return "Not a valid pattern";
        return {};
    }
    if (f == "events") {
        // Collected apart, so an unknown word leaves the rule's events as they were. "commit,
        // rules" sets bits 1 and 2, which is 6; blanks and empty pieces are passed over, and an
        // empty value clears all events.
        uint8_t set = 0;
        // The end itself is still a valid start: after "commit," one empty piece is read there,
        // and then at goes past the size and ends the loop.
        for (size_t at = 0; at <= v.size();) {
            size_t comma = v.find(',', at);
            if (comma == std::string_view::npos) comma = v.size();
            std::string piece = trim(v.substr(at, comma - at));
            at = comma + 1;
            if (piece.empty()) continue;
            int e = word_index(event_words, piece);
            if (e < 0) return "compact, commit, rules, finished, question, every";
            set |= (uint8_t)(1 << e);
        }
        r.events = set;
        return {};
    }
    // trig_from_json repeats these four ranges in its own arrays; a changed limit has to be
    // changed in both places.
    if (f == "every") return int_in(v, 1, 1440, &r.every);
    if (f == "context") return int_in(v, 5, 95, &r.context);
    if (f == "per_hour") return int_in(v, 1, 60, &r.per_hour);
    if (f == "gap") return int_in(v, 5, 3600, &r.gap);
    if (f == "listen") {
        if (v != "agents" && v != "any") return "agents or any";
        r.listen = v == "agents";
        return {};
    }
    if (f == "act") {
        int a = word_index(act_words, v);
        if (a < 0) return "type, ask, run or notify";
        r.act = (Trig_Act)a;
        return {};
    }
    if (f == "where") {
        int w = word_index(where_words, v);
        if (w < 0) return "folder or jobs";
        r.where = (Trig_Where)w;
        return {};
    }
    if (f == "agent") {
        bool known;
        termagent::Agent a = agent_from_name(v, &known);
        if (!known) return "claude, codex or gemini";
        r.agent = a;
        return {};
    }
    return "no such field";
}

bool trig_matches(const Trig& r, std::string_view text) {
    // An empty text is found in any other, so without this a word or sentence rule left blank
    // could match.
    if (r.match.empty()) return false;
    // Folds only the ASCII letters. Other bytes stay as they are, so "É" and "é" remain different.
    auto lower = [](std::string_view t) {
        std::string out(t);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        return out;
    };
    switch (r.kind) {
    case Trig_Kind::Word: {
        std::string t = lower(text), m = lower(r.match);
        // Bytes from 128 up count as part of a word, so "cat" is not found as a word in "caté".
        auto word_byte = [](char c) {
            auto u = (unsigned char)c;
            return std::isalnum(u) || c == '_' || u >= 128;
        };
        // A hit inside a longer word is passed over and the search goes on one byte later. For
        // "cat" in "concat cat" the hit at 3 follows an "n" and fails; the one at 7 has a blank
        // before it and the end after it.
        for (size_t at = t.find(m); at != std::string::npos; at = t.find(m, at + 1)) {
            bool before = at > 0 && word_byte(t[at - 1]);
            bool after = at + m.size() < t.size() && word_byte(t[at + m.size()]);
            if (!before && !after) return true;
        }
        return false;
    }
    case Trig_Kind::Sentence: return lower(text).find(lower(r.match)) != std::string::npos;
    // The text is given with its case kept, unlike the two kinds above. The result is held so that
    // the matcher can be destroyed before returning.
    case Trig_Kind::Pattern: {
        if (!r.pattern) return false;
        regex::Matcher m;
        regex::matcher_init(m, r.pattern.get());
        bool found = regex::is_match(m, text);
        regex::matcher_destroy(m);
        return found;
    }
    default: return false;
    }
}

// An unknown field gives an empty text, which looks the same as a field that is empty.
std::string trig_get(const Trig& r, std::string_view f) {
    auto oo = [](bool b) { return std::string(b ? "on" : "off"); };
    auto num = [](int64_t n) { return std::to_string(n); };
    if (f == "name") return r.name;
    if (f == "on") return oo(r.on);
    if (f == "kind") return std::string(kind_words[(int)r.kind]);
    if (f == "match") return r.match;
    if (f == "events") {
        // Words come out in the table's order, not in the order they were set: after
        // "rules,commit" this gives "commit,rules".
        std::string out;
        for (int i = 0; i < 6; ++i)
            if (r.events & (1 << i)) out += (out.empty() ? "" : ",") + std::string(event_words[i]);
        return out;
    }
    if (f == "every") return num(r.every);
    if (f == "context") return num(r.context);
    if (f == "listen") return r.listen ? "agents" : "any";
    if (f == "folder") return r.folder;
    if (f == "act") return std::string(act_words[(int)r.act]);
    if (f == "text") return r.text;
    if (f == "agent") {
        switch (r.agent) {
        case termagent::Agent::Claude: return "claude";
        case termagent::Agent::Codex: return "codex";
        case termagent::Agent::Gemini: return "gemini";
        case termagent::Agent::Test: return "fakellm";
        default: return "";
        }
    }
    if (f == "where") return std::string(where_words[(int)r.where]);
    if (f == "quote") return oo(r.quote);
    if (f == "per_hour") return num(r.per_hour);
    if (f == "gap") return num(r.gap);
    if (f == "wait") return oo(r.wait);
    if (f == "ask") return oo(r.ask);
    return {};
}

namespace {

// Paired by index with text_fields; only the last differs, "where_" in the file for the field
// "where". The reader sets fields in this order, so "kind" comes before "events": the commit that
// an event rule is given at first is then replaced by what the file says.
constexpr std::string_view text_keys[] = {"name",   "kind", "match", "events", "listen",
                                          "folder", "act",  "text",  "agent",  "where_"};
constexpr std::string_view text_fields[] = {"name",   "kind", "match", "events", "listen",
                                            "folder", "act",  "text",  "agent",  "where"};
// The reader and the writer each hold an array of values in this same order, and another for
// number_keys; a new key needs its place in all of them.
constexpr std::string_view flag_keys[] = {"on", "quote", "wait", "ask"};
constexpr std::string_view number_keys[] = {"every", "context_", "per_hour", "gap"};

using Json = base::Json;

// The last member of that name, as an object of the file holds it (a later one wins).
const Json* find_key(const Json& o, std::string_view key) {
    const Json* found = nullptr;
    for (const auto& [k, v] : o.members)
        if (k == key) found = &v;
    return found;
}

// The file's one shape: an array of objects (their rule keys' types are looked at on reading;
// other keys are passed over).
bool file_shape(const Json& v) {
    if (v.kind != Json::Kind::Array) return false;
    for (const Json& o : v.items)
        if (o.kind != Json::Kind::Object) return false;
    return true;
}
} // namespace

// Each rule gets all its keys, with texts first, then flags, then numbers, so only the last number
// goes without a comma. Ids are not written; a loaded rule gets a new one. An empty list gives
// "[]" and a line feed.
std::string trig_json(const Trig_List& list) {
    std::string out = "[";
    for (size_t n = 0; n < list.rules.size(); ++n) {
        const Trig& r = *list.rules[n];
        out += n ? ",\n\t{\n" : "\n\t{\n";
        for (size_t k = 0; k < std::size(text_keys); ++k) {
            out += "\t\t\"" + std::string(text_keys[k]) + "\": ";
            base::json_quote(out, trig_get(r, text_fields[k]));
            out += ",\n";
        }
        const bool flags[] = {r.on, r.quote, r.wait, r.ask};
        for (size_t k = 0; k < 4; ++k)
            out += "\t\t\"" + std::string(flag_keys[k]) + "\": " + (flags[k] ? "true" : "false") +
                   ",\n";
        const int64_t numbers[] = {r.every, r.context, r.per_hour, r.gap};
        for (size_t k = 0; k < 4; ++k)
            out += "\t\t\"" + std::string(number_keys[k]) + "\": " + std::to_string(numbers[k]) +
                   (k < 3 ? ",\n" : "\n");
        out += "\t}";
    }
    out += list.rules.empty() ? "]\n" : "\n]\n";
    return out;
}

Trig_Read trig_from_json(Trig_List& list, std::string_view text, int64_t now_ns) {
    Json file;
    // Everything that can refuse the file is looked at before the first rule is made, so an
    // unreadable text leaves the list untouched.
    if (!base::json_read(text, &file) || !file_shape(file)) return Trig_Read::Unreadable;
    // Values of the wrong type make the whole file unreadable, as a broken file does.
    for (const Json& o : file.items)
        for (const auto& [k, v] : o.members) {
            bool is_text =
                std::find(std::begin(text_keys), std::end(text_keys), k) != std::end(text_keys);
            bool is_flag =
                std::find(std::begin(flag_keys), std::end(flag_keys), k) != std::end(flag_keys);
            bool is_number = std::find(std::begin(number_keys), std::end(number_keys), k) !=
                             std::end(number_keys);
            if ((is_text && v.kind != Json::Kind::String) ||
                (is_flag && v.kind != Json::Kind::Bool) || (is_number && !v.integral))
                return Trig_Read::Unreadable;
        }
    // Rules are added behind those already in the list. Messages from trig_set are dropped: an
    // unknown word for a kind, an act or an agent leaves the new rule's default, and a pattern
    // that does not compile keeps its text.
    for (const Json& o : file.items) {
        Trig& r = trig_new(list, now_ns);
        for (size_t k = 0; k < std::size(text_keys); ++k) {
            const Json* v = find_key(o, text_keys[k]);
            (void)trig_set(list, r, text_fields[k], v ? std::string_view(v->text) : "", now_ns);
        }
        bool* flags[] = {&r.on, &r.quote, &r.wait, &r.ask};
        for (size_t k = 0; k < 4; ++k) {
            // A missing flag counts as false, so a rule without "on" is read as switched off.
            const Json* v = find_key(o, flag_keys[k]);
            *flags[k] = v && v->flag;
        }
        int64_t* numbers[] = {&r.every, &r.context, &r.per_hour, &r.gap};
        const int64_t lo[] = {1, 5, 1, 5}, hi[] = {1440, 95, 60, 3600};
        for (size_t k = 0; k < 4; ++k) {
            // Numbers out of range are moved to the nearest limit, not refused: 5000 for "every"
            // becomes 1440, and a missing one counts as 0 and becomes 1.
            const Json* v = find_key(o, number_keys[k]);
            *numbers[k] = std::clamp<int64_t>(v ? v->integer : 0, lo[k], hi[k]);
        }
    }
    // trig_new and trig_set marked the list while filling it; without this, reading alone would
    // lead to a save.
    list.changed = false;
    return Trig_Read::Read;
}

namespace {

// The push host the built-in push rule allows besides the mirror.
constexpr const char* own_push_host = "your own git server";

// A first start: the reminder and the compact request from the coach's texts and switches,
// then one pattern rule per watch entry of the coach, or three of our own without any.
void builtins_add(Trig_List& list, const Trig_Builtins& b, int64_t now_ns) {
    Trig& remind = trig_new(list, now_ns);
    (void)trig_set(list, remind, "name", "Remind the agent of its instructions", now_ns);
    (void)trig_set(list, remind, "kind", "event", now_ns);
    // Without a reminder text of its own the three event switches are not asked and all three
    // events are set. The timed event depends on every_minutes in either case.
    const bool all = b.reminder.empty();
    // Setting the kind to event has just put commit in; it is cleared so that only the choices
    // below count.
    remind.events = 0;
    if (all || b.after_compact) remind.events |= 1 << (int)Trig_Event::Compact;
    if (all || b.after_commit) remind.events |= 1 << (int)Trig_Event::Commit;
    if (all || b.when_rules_change) remind.events |= 1 << (int)Trig_Event::Rules;
    if (b.every_minutes > 0) {
        remind.events |= 1 << (int)Trig_Event::Every;
        remind.every = std::min<int64_t>(b.every_minutes, 1440);
    }
    remind.per_hour = 6;
    remind.text = all ? "Reread your instructions now: CLAUDE.md (global and this project's) and "
                        "your memory index, and keep following every rule in them."
                      : b.reminder;
    // Only the exact word "off" switches it off; an empty or any other value leaves it on.
    remind.on = b.remind_key != "off";

    Trig& compact = trig_new(list, now_ns);
    (void)trig_set(list, compact, "name", "Compact before the context runs out", now_ns);
    (void)trig_set(list, compact, "kind", "context", now_ns);
    compact.per_hour = 6, compact.gap = 600;
    compact.text = !b.compact.empty()
                       ? b.compact
                       : "/compact Keep: every rule from CLAUDE.md and the memory, the open tasks "
                         "and their state, the files being changed, and what the owner asked for "
                         "last.";
    // An empty value keeps the new rule's defaults. Otherwise text that is no number counts as 75,
    // and zero or less switches the rule off. Values from 1 to 4 leave it on with its default
    // share, being below the lowest one trig_set takes, and "98" gives 95.
    if (!b.compact_key.empty()) {
        int64_t v;
        if (!base::parse_int(b.compact_key, &v)) v = 75;
        compact.on = v > 0;
        if (v > 4) compact.context = std::min<int64_t>(v, 95);
    }

    std::vector<std::pair<std::string, std::string>> patterns = b.watch;
    if (patterns.empty())
        patterns = {
            {"<<\\s*'?[A-Z_]+'?", "A heredoc was used. The rule: never use a heredoc; write the "
                                  "script to a file and run it."},
            {"Co-Authored-By",
             "An attribution line was written. The rule: no attribution lines in commits."},
            {"git push.*(github|origin\\s+main)", std::string("Check the push target: only ") +
                                                      own_push_host +
                                                      " and the Mac mirror, never GitHub."},
        };
    // Read only when the coach has no entries, and then patterns holds exactly the three above. A
    // fourth built-in pattern needs a fourth name, or the index runs past the end.
    const char* names[] = {"No heredocs", "No attribution lines", "Check the push target"};
    for (size_t i = 0; i < patterns.size(); ++i) {
        Trig& r = trig_new(list, now_ns);
        (void)trig_set(list, r, "name", b.watch.empty() ? names[i] : patterns[i].first, now_ns);
        (void)trig_set(list, r, "kind", "pattern", now_ns);
        (void)trig_set(list, r, "match", patterns[i].first, now_ns);
        r.text = patterns[i].second;
    }
}

} // namespace

void trig_load(Trig_List& list, const std::string& config_dir, int64_t now_ns,
               const Trig_Builtins& builtins) {
    if (list.loaded) return;
    // Set before reading, so a second call does nothing, whatever came of the first.
    list.loaded = true;
    std::string path = config_dir.empty() ? std::string() : config_dir + "/triggers.json";
    auto text = base::read_file(path.empty() ? "/nonexistent/triggers.json" : path, SIZE_MAX);
    if (!text) {
        // The rules added here leave the list marked changed, so the next saves write them out as
        // the first file, provided there is a config folder.
        builtins_add(list, builtins, now_ns);
        return;
    }
    if (trig_from_json(list, *text, now_ns) == Trig_Read::Unreadable) {
        list.rules.clear();
        // Nothing is written for an unreadable file by itself. Only a later change leads to a
        // save, and keep_unreadable makes that save copy the old file aside first.
        list.changed = false;
        list.keep_unreadable = true;
    }
}

namespace {

// The saves of the rules files under way, by path. Each write takes its turn on `order` and is
// made only while it is the newest handed out for its path: an earlier save's thread that got
// there late writes nothing over a newer text. Never freed: a thread may still be ending as the
// program exits.
struct Saves {
    // The first is held through a whole write, so writes go one at a time. The second guards the
    // map and the count and is held only briefly, so taking a serial does not wait for the disk.
    // Where both are needed, order is taken first.
    std::mutex order, lock;
    std::condition_variable ended;
    std::unordered_map<std::string, uint64_t> latest;
    int running = 0;
};
Saves& saves() {
    static auto* s = new Saves;
    return *s;
}

// A path's first serial is 1, as the map starts a new entry at 0. Serials must be taken in the
// order the texts were made, since the highest one wins.
uint64_t save_serial(const std::string& path) {
    Saves& s = saves();
    std::lock_guard<std::mutex> l(s.lock);
    return ++s.latest[path];
}

void save_write(const std::string& path, const std::string& text, uint64_t serial) {
    Saves& s = saves();
    std::lock_guard<std::mutex> turn(s.order);
    {
        std::lock_guard<std::mutex> l(s.lock);
        // With saves 1 and 2 under way, if 2 gets its turn first it writes, and 1 then finds 2 as
        // the latest and leaves. A serial handed out during a write does no harm: its own write
        // waits for the turn and comes after.
        if (s.latest[path] != serial) return;
    }
    if (!text.empty()) (void)base::write_file_atomic(path, text, 0644);
}

} // namespace

// True when a save was made or handed to a thread. A change exactly as old as the quiet time still
// waits; with now the wait is skipped, but an unchanged list or an empty folder still saves
// nothing.
bool trig_save_tick(Trig_List& list, const std::string& config_dir, int64_t now_ns, bool now) {
    if (!list.changed || config_dir.empty()) return false;
    if (!now && now_ns - list.changed_ns <= save_quiet_ns) return false;
    list.changed = false;
    std::string path = config_dir + "/triggers.json";
    if (list.keep_unreadable) {
        // The file that did not parse may be someone's work with one typo: it is kept beside
        // the new one, under a name no save reuses.
        auto old = base::read_file(path, SIZE_MAX);
        std::string aside = path + ".unreadable";
        std::error_code ec;
        // The first copy ends in ".unreadable", the next in ".unreadable.2" and so on. The error
        // code keeps exists from throwing.
        for (int n = 2; std::filesystem::exists(aside, ec) && n < 100; ++n)
            aside = path + ".unreadable." + std::to_string(n);
        // When the old file can no longer be read there is nothing to copy, and the save goes
        // ahead without a note.
        if (old && !base::write_file_atomic(aside, *old, 0644)) {
            // keep_unreadable also stays set, so a later call tries the copy again before anything
            // is replaced.
            list.changed = true; // nothing is saved over it until it is kept
            list.notes.push_back("triggers.json could not be copied aside: it was not replaced");
            return false;
        }
        list.keep_unreadable = false;
        if (old)
            list.notes.push_back("triggers.json did not read as rules; it was kept as " + aside);
    }
    // Made on the calling thread, so the writing thread works on its own text and does not touch
    // the list.
    std::string text = trig_json(list);
    const uint64_t serial = save_serial(path);
    // Written before returning, after any write that holds the turn. Threads still waiting with an
    // older serial will then write nothing.
    if (now) {
        save_write(path, text, serial);
        return true;
    }
    auto ended = [] {
        Saves& s = saves();
        std::lock_guard<std::mutex> l(s.lock);
        s.running--;
        s.ended.notify_all();
    };
    {
        std::lock_guard<std::mutex> l(saves().lock);
        // Counted before the thread starts, not inside it; otherwise trig_saves_settle called
        // right after could see 0 and return too early.
        saves().running++;
    }
    try {
        // Captures copies, as the detached thread may outlive this call and its arguments. The
        // count goes down only after the write, so a settled count means the writes are over.
        std::thread([path, text, serial, ended] {
            Thread_Start started("rules save");
            save_write(path, text, serial);
            ended();
        }).detach();
    } catch (const std::system_error&) {
        // std::thread throws this when no thread can be started. The count was already raised, so
        // it has to be lowered here too, or trig_saves_settle would wait for ever.
        save_write(path, text, serial); // no thread to be had: written here instead
        ended();
    }
    return true;
}

// Waits only for saves already handed to a thread. A change still in its quiet time is not written
// by this; trig_save_tick with now set does that and has to come first.
void trig_saves_settle() {
    Saves& s = saves();
    std::unique_lock<std::mutex> l(s.lock);
    s.ended.wait(l, [&] { return s.running == 0; });
}

} // namespace app
