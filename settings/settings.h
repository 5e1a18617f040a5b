// settings/ is the settings registry, its value checks, consent gate and the kivorc reader and
// writer; the program's change path, settings file, themes and key bindings are in
// src/app/settings/.
// The settings registry: every setting as canonical text with its kind, range or choices,
// default and hooks; value checks, the consent gate, the change log and the change operations.
// Pipeline: registry.cpp (store, keys, aliases) -> values.cpp (normalise, check) ->
// consent.cpp (gate, settings.log) -> change.cpp (set_text, set_list, add, remove, reset).
// Covered by settings/test/registry_test.cpp, values_test.cpp and change_test.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// How values are written and checked.
enum class Kind : uint8_t { Bool, Int, Float, Choice, Text, Colour, List };
// When a change takes effect.
enum class Applies : uint8_t { Live, Next_Start, Restart };
// Who made a change; the change log prints these names as they stand.
enum class Origin : uint8_t { Code, Preferences, Menu, Config_Command, Control_Port, Keys, File };
// The answer of the `ask` consent hook.
enum class Confirm : uint8_t { Yes, No, Pending };
// The result of every change operation.
enum class Change_Status : uint8_t { Ok, Unknown_Key, Bad_Value, Wrong_Kind, Refused, Pending };
// Which operation a consent request is about.
enum class Change_Op : uint8_t { Set, Set_List, Add, Remove, Reset };

const char* kind_word(Kind k);            // "bool", "int", ... ("" outside the enum)
const char* applies_word(Applies a);      // "live", "next_start", "restart"
const char* origin_name(Origin o);        // "Code", "Preferences", ... "File"
const char* status_word(Change_Status s); // "", "unknown_key", "bad_value", ... "pending"

struct Registry;
using Text_List = std::vector<std::string>;
using Texts = std::span<const std::string_view>;

// How Preferences shows a setting.
enum class Control : uint8_t { On_Off, Choice, Number, Text };

// A heading over the next `count` choices of a drop-down list (empty title: no heading).
struct Choice_Section {
    std::string_view title;
    int count = 0;
};

// Colours that preview one choice (packed 0xRRGGBB).
struct Swatch {
    uint32_t colours[6] = {};
    int count = 0;
};

// One stored change as the setting's apply procedure receives it: the setting's canonical text
// before and after, and who made it.
struct Change {
    std::string_view key;
    std::string_view old_text, new_text;
    Origin by = Origin::Code;
};

// One setting as its owner's table describes it: the registry registers it as it stands, and
// the owner's program reads the same record for Preferences and its change path. Texts and
// lists are not copied: they point at static data that lives as long as the program.
//
// The procedures reach the owner's state through the registry's `user`. An owner that keeps
// the live value in a variable of its own gives `get` and `set`; without them the registry's
// text is the value.
struct Setting_Desc {
    std::string_view key;
    Kind kind = Kind::Text;          // how values are written and checked
    Control control = Control::Text; // how Preferences shows it
    std::string_view page, group, title, description;
    Texts choices; // allowed values of a Choice, in display order
    Texts labels;  // one per entry of choices
    std::span<const Choice_Section> sections;
    double min = 0, max = 0, step = 0; // a range is in force only when min < max
    std::string_view unit;
    std::string_view default_source; // the default as the table writes it
    Applies applies = Applies::Live;
    bool clamp = false;            // out-of-range numbers are clamped, not refused
    bool needs_consent = false;    // a program's change needs the person's consent
    std::string_view consent_free; // the one value a watched file may set unasked ("off")
    bool next_start = false;
    bool dropdown = false; // Preferences lists the choices in a drop-down
    bool overridable = false;

    // The value in force, as text.
    std::string (*get)(const Registry& r, const Setting_Desc& d) = nullptr;
    // Reads the text into the owner's variable; false leaves it as it was.
    bool (*set)(Registry& r, const Setting_Desc& d, std::string_view text) = nullptr;
    // What the file keeps when `get` shows another value (`get` is then the value in force).
    std::string (*saved)(const Registry& r, const Setting_Desc& d) = nullptr;
    // Puts a stored change into effect; runs after `set`, never while the registry refreshes.
    void (*apply)(Registry& r, const Change& c) = nullptr;
    // Choices made at run time: writes the values and answers their labels.
    Text_List (*choices_of)(Registry& r, Text_List* values) = nullptr;
    Swatch (*swatch)(Registry& r, int index) = nullptr;
    // An explanatory note, empty when there is none.
    std::string (*note)(const Registry& r, const Setting_Desc& d) = nullptr;
    // Preferences lists the row only while this answers true (always without it).
    bool (*shown)(const Registry& r) = nullptr;
    // The setting is not offered at this moment (list, describe).
    bool (*hidden)(Registry& r, const Setting_Desc& d) = nullptr;
    // A last acceptance test; sets *ok and answers a message (may be empty) when refusing.
    std::string (*validate)(Registry& r, const Setting_Desc& d, std::string_view text,
                            bool* ok) = nullptr;
};

struct Setting : Setting_Desc {
    std::string default_; // canonical default
    std::string value;    // canonical current value (every kind but List)
    Text_List items;      // current items of a List
};

struct Alias {
    std::string old_key, new_key;
    bool read_only = false;
    std::string message;
};

struct Kept_Line {
    std::string key, value;
};

// A change held for the person's answer.
struct Pending_Change {
    std::string key;
    Change_Op op = Change_Op::Set;
    std::string text;
    Text_List items;
    Origin origin = Origin::Code;
};

struct Registry {
    std::vector<Setting> entries;      // registration order, searched linearly
    std::vector<Kept_Line> kept_lines; // file pairs whose key no setting has
    std::recursive_mutex lock;         // guards every field; hooks run under it
    std::string app_name;
    std::string path;
    std::string saved_text;
    void* user = nullptr;
    void (*on_change)(Registry& r, std::string_view key, void* user) = nullptr;
    // Consent hooks; they find their caller's context through r.user.
    bool (*allow)(Registry& r, const Setting_Desc& snapshot, std::string_view shown) = nullptr;
    Confirm (*ask)(Registry& r, const Setting_Desc& snapshot, std::string_view shown) = nullptr;
    std::vector<Alias> aliases;
    std::vector<Pending_Change> pending;
    bool trusted = false;
    // While set, a stored change reaches the owner's variable (`set`) but no `apply` runs.
    bool refreshing = false;
    bool saved_once = false;
    std::string log_path; // "settings.log"; empty: nothing is logged
    // Before a read applies its values: may add, change or remove entries of the text's
    // key -> value map (a later line of a key wins there).
    void (*migrate)(Registry& r, std::map<std::string, std::string>& values) = nullptr;
    void (*before_first_save)(Registry& r) = nullptr;
    std::string (*system_value)(Registry& r, std::string_view key) = nullptr;
    bool flat_keys = false;
};

// A text with a flag saying whether it was found.
struct Found_Text {
    bool found = false;
    std::string text;
};

// ---- registry.cpp ----

// Clears every field and keeps a copy of the program's name.
void init(Registry& r, std::string_view app_name);
// Adds a setting from its descriptor. False when the key is invalid or taken, or the default is
// refused.
bool register_setting(Registry& r, const Setting_Desc& d);
// Adds an alias, or silently does nothing when it would break the registry's invariants.
void register_alias(Registry& r, std::string_view old_key, std::string_view new_key, bool read_only,
                    std::string_view message);
bool valid_key(const Registry& r, std::string_view key);
std::string_view section_of(const Registry& r, std::string_view key);

struct Alias_Match {
    int index = -1; // the setting the key names, -1 for none
    const Alias* alias = nullptr;
};
// The setting a key names, through the aliases. Callers hold the lock.
Alias_Match alias_find(Registry& r, std::string_view key);

// The current value of a key as one text (through aliases).
Found_Text lookup(Registry& r, std::string_view key);
// A List's items joined with "\n"; otherwise the value, with "system" resolved when both value
// and default are "system" and the registry has a system_value hook.
std::string value_text(Registry& r, const Setting& s);
bool is_hidden(Registry& r, std::string_view key);
// The owner's own text for a setting: `saved` where it has one, else `get`; empty without both.
std::string owner_text(const Registry& r, const Setting_Desc& d);
// The value in force where it can differ from the stored one (the setting has `saved`): true
// with *out set; false otherwise.
bool in_force(const Registry& r, const Setting_Desc& d, std::string* out);
// Keys in registration order, filtered by section (trailing dots ignored), hidden state and
// page; section and page compare ignoring case.
std::vector<std::string_view> keys_filtered(Registry& r, std::string_view scope, bool all,
                                            std::string_view page);
void lock(Registry& r);
void unlock(Registry& r);

// ---- values.cpp ----

struct Checked {
    std::string text; // canonical text when ok
    bool ok = false;
    std::string message; // whole sentence when refused
};

// Canonical text for the setting's kind; r (may be null) is handed to choices_proc.
Checked normalise(const Setting_Desc& s, std::string_view text, Registry* r);
// normalise, then the setting's validate hook.
Checked check(Registry& r, const Setting_Desc& s, std::string_view text);
// "1 to 8 px", "a number", "a number ms".
std::string range_text(const Setting_Desc& s);
// Shortest decimal text that reads back as x, never in exponent form.
std::string fmt_f64(double x);
// The text in double quotes with quotes, backslashes and control characters escaped.
std::string quote(std::string_view text);
// The text as it stands when quote would change nothing in it, else quote(text): what a log
// line may hold of outside text without a reader taking it for the log's own.
std::string log_text(std::string_view text);
// A list's stored text (one item a line) as one line: the items joined with ", ".
std::string comma_lines(std::string_view text);
// The text without Unicode white space at either end.
std::string_view trim_space(std::string_view text);

// ---- consent.cpp ----

struct Gate_Answer {
    Change_Status status = Change_Status::Ok;
    std::string message;
};

// Asks the registry's consent hooks about a change of a sensitive setting. Called with the
// lock held.
Gate_Answer gate(Registry& r, const Setting& s, Origin origin, Change_Op op, std::string_view text,
                 const Text_List& items);
void free_pending(Pending_Change& p);
// Appends "<time> <key>: <old> -> <new> (by <origin>)" to the change log when it has a path;
// list items are joined with ", " and each value is written as log_text gives it.
void log_change(Registry& r, std::string_view key, std::string_view old_text, Origin origin,
                std::string_view new_text);
// The current UTC time as YYYY-MM-DDTHH:MM:SSZ, or in the plain form YYYY-MM-DD HH:MM:SS of
// the consent card's refusal lines (empty when it cannot be written so).
enum class Log_Time : uint8_t { Rfc3339, Plain };
std::string log_time_now(Log_Time form = Log_Time::Rfc3339);
// Appends one line to a log file with one write (a new file gets 0777 less the umask), so
// concurrent writers in other processes lose no line and never interleave. False when the line
// could not be written.
bool log_append(const std::string& path, std::string_view line);

// ---- change.cpp ----

struct Change_Result {
    Change_Status status = Change_Status::Ok;
    std::string message; // empty when Ok
};

struct Resolved_Key {
    std::string_view key;
    Change_Status status = Change_Status::Ok;
    std::string message;
};

Resolved_Key resolve_alias(Registry& r, std::string_view key);
Change_Result set_text(Registry& r, std::string_view key, std::string_view text, Origin origin);
Change_Result set_list(Registry& r, std::string_view key, const Text_List& items, Origin origin);
// List operations and reset of the config command; origin Config_Command.
Change_Result add(Registry& r, std::string_view key, std::string_view item);
Change_Result remove(Registry& r, std::string_view key, std::string_view item);
Change_Result reset(Registry& r, std::string_view key);
// Store a canonical value or item list; true when it changed (then logged and hooks run).
bool assign_scalar(Registry& r, Setting& s, std::string_view text, Origin origin);
bool assign_items(Registry& r, Setting& s, const Text_List& items, Origin origin);

// The registry's lock for one scope.
class Registry_Lock {
public:
    explicit Registry_Lock(Registry& r) : r_(r) { lock(r_); }
    ~Registry_Lock() { unlock(r_); }
    Registry_Lock(const Registry_Lock&) = delete;
    Registry_Lock& operator=(const Registry_Lock&) = delete;

private:
    Registry& r_;
};

} // namespace settings
