// The rules (triggers): the rule record, the ordered list, the text vocabulary of every field,
// and the file "triggers.json" in the configuration folder, read once and written through a
// temporary file by a short thread 300 ms after the last change. A file that does not parse
// leaves the list empty, and is copied aside before the first change saves over it. Matching
// and firing are not here. Entry points: trig_new, trig_set, trig_get, trig_json, trig_load,
// trig_save_tick, trig_saves_settle. Covered by src/app/prefs/test/trig_store_test.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "term/agent/agent.h"

namespace regex {
struct Regex;
}

namespace app {

enum class Trig_Kind : uint8_t { Word, Sentence, Pattern, Event, Context };
enum class Trig_Event : uint8_t { Compact, Commit, Rules, Finished, Question, Every };
enum class Trig_Act : uint8_t { Type, Ask, Run, Notify };
enum class Trig_Where : uint8_t { Folder, Jobs };

struct Regex_Free {
    void operator()(regex::Regex* re) const;
};

struct Trig {
    int64_t id = 0;
    std::string name;
    bool on = true;
    Trig_Kind kind = Trig_Kind::Word;
    std::string match;
    std::unique_ptr<regex::Regex, Regex_Free> pattern; // a Pattern rule's compiled match
    uint8_t events = 0;                                // bits of Trig_Event
    int64_t every = 30, context = 75;
    bool listen = true; // agents only
    std::string folder;
    Trig_Act act = Trig_Act::Type;
    std::string text;
    termagent::Agent agent = termagent::Agent::Claude;
    Trig_Where where = Trig_Where::Folder;
    bool quote = false;
    int64_t per_hour = 4, gap = 60;
    bool wait = true, ask = false;
    int64_t fired = 0, fired_at = 0;
    bool held = false;
    int64_t held_at = 0;
};

struct Trig_List {
    std::vector<std::unique_ptr<Trig>> rules; // in the order they are tried
    bool loaded = false;
    int64_t counter = 0;
    bool changed = false;
    int64_t changed_ns = 0;
    // The file did not parse: it is copied aside before anything is saved over it.
    bool keep_unreadable = false;
    std::vector<std::string> notes; // messages for the person (the copy made aside)
    // Lets go of what others keep of a removed rule by its id (each split's fires and every
    // timers); none: nothing else keeps any.
    std::function<void(int64_t rule_id)> forget;
};

Trig& trig_new(Trig_List& list, int64_t now_ns);
// The rule leaves the list, and what is kept of it elsewhere goes with it (`forget`).
void trig_remove(Trig_List& list, size_t index, int64_t now_ns);
void trig_move(Trig_List& list, size_t from, size_t to, int64_t now_ns);
void trig_changed(Trig_List& list, int64_t now_ns);
// A copy of the rule at the index, "NAME (copy)", put right after it; its fires start at 0.
Trig& trig_duplicate(Trig_List& list, size_t index, int64_t now_ns);
// One field from text; the refusal's message, empty when taken. The list is marked changed
// either way.
std::string trig_set(Trig_List& list, Trig& rule, std::string_view field, std::string_view value,
                     int64_t now_ns);
std::string trig_get(const Trig& rule, std::string_view field);
// Whether a line rule's words, sentence or compiled pattern match the text.
bool trig_matches(const Trig& rule, std::string_view text);
termagent::Agent agent_from_name(std::string_view word, bool* known);
// The whole list as the text of "triggers.json".
std::string trig_json(const Trig_List& list);

enum class Trig_Read : uint8_t { Read, Missing, Unreadable };
// Fills an empty list from the file's text; Unreadable leaves it empty.
Trig_Read trig_from_json(Trig_List& list, std::string_view text, int64_t now_ns);
// What a first start's built-in rules are made of: the agent coach's texts, switches and watch
// entries, and the settings file's values of `coach_remind` and `coach_compact` (empty when the
// file has none).
struct Trig_Builtins {
    std::string reminder, compact;
    bool after_compact = true, after_commit = true, when_rules_change = true;
    int64_t every_minutes = 0;
    std::vector<std::pair<std::string, std::string>> watch; // pattern, message
    std::string remind_key, compact_key;
};
// Reads "triggers.json" from the folder once; a missing file gives the built-in rules.
void trig_load(Trig_List& list, const std::string& config_dir, int64_t now_ns,
               const Trig_Builtins& builtins = {});
// Saves when 300 ms passed since the last change, on a thread of its own that nobody waits
// for, or at once on this thread with `now` (the program's end); true when a save was made or
// started. A failed write is not told.
bool trig_save_tick(Trig_List& list, const std::string& config_dir, int64_t now_ns,
                    bool now = false);
// Returns once every save started so far has ended (the program's end, after its last save).
void trig_saves_settle();

} // namespace app
