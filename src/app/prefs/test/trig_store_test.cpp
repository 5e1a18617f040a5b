// The rule list: field texts, "triggers.json" read back as written, clamped numbers, built-in
// rules on a first start, the save after 300 ms of quiet, and a file that does not parse kept
// aside before anything is saved over it.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/file.h"
#include "src/app/prefs/trig_store.h"

namespace {

namespace fs = std::filesystem;

// Drives the rule list through its whole life: fields set and read as text, JSON written and
// parsed, a folder loaded, and changes saved. Tests that touch the disk get a temporary folder of
// their own, removed when the test ends. Time is passed in as plain nanosecond numbers, so no test
// sleeps. A save has two steps: `trig_save_tick` says whether one is due, and `trig_saves_settle`
// has to run before the file is compared, because writing may still be going on in a thread.
struct Folder {
    std::string path;
    Folder() {
        // `mkdtemp` writes the chosen name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char t[] = "/tmp/trig_store_XXXXXX";
        path = mkdtemp(t);
    }
    ~Folder() { fs::remove_all(path); }
    std::string read(const std::string& name) const {
        return base::read_file(path + "/" + name, 1 << 20).value_or("<none>");
    }
};

// The rows share one rule and run in order, so a refused value reads back what an earlier row
// left: "compact,Commit" is refused and "compact,every" stays. The match "(" differs: it gets a
// message and is stored all the same.
TEST(TrigStore, fields_take_their_words) {
    unsetenv("KIVO_TEST");
    app::Trig_List list;
    app::Trig& r = app::trig_new(list, 1);
    struct Case {
        const char *field, *value, *message, *reads;
    } cases[] = {
        {"kind", "event", "", "event"},
        {"events", "", "", ""},
        {"events", " compact , ,every", "", "compact,every"},
        {"events", "compact,Commit", "compact, commit, rules, finished, question, every",
         "compact,every"},
        {"every", "0", "from 1 to 1440", "30"},
        {"every", "1440", "", "1440"},
        {"context", "96", "from 5 to 95", "75"},
        {"gap", "abc", "from 5 to 3600", "60"},
        {"agent", "Gemini CLI", "", "gemini"},
        {"agent", "cODEx", "", "codex"},
        {"agent", "test", "claude, codex or gemini", "codex"},
        {"listen", "any", "", "any"},
        {"act", "shout", "type, ask, run or notify", "type"},
        {"where", "jobs", "", "jobs"},
        {"on", "yes", "", "on"},
        {"quote", "maybe", "on or off", "off"},
        {"kind", "pattern", "", "pattern"},
        {"match", "(", "Not a valid pattern", "("},
        {"colour", "red", "no such field", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.value);
        // Reset for each row, so the check at the end of the loop shows that a refused value or an
        // unknown field marks the list as changed too.
        list.changed = false;
        EXPECT_EQ(app::trig_set(list, r, c.field, c.value, 2), c.message);
        EXPECT_EQ(app::trig_get(r, c.field), c.reads);
        EXPECT_TRUE(list.changed);
    }
    // The text "(" was kept but has no compiled pattern. A valid text brings one back.
    EXPECT_FALSE(r.pattern);
    EXPECT_EQ(app::trig_set(list, r, "match", "ab+c", 3), "");
    EXPECT_TRUE(r.pattern);
    // A new rule switched to the event kind listens for "commit", while the table's second row
    // shows that an events list emptied on purpose stays empty.
    app::Trig& e = app::trig_new(list, 4);
    EXPECT_EQ(app::trig_set(list, e, "kind", "event", 4), "");
    EXPECT_EQ(app::trig_get(e, "events"), "commit");
}

TEST(TrigStore, the_file_reads_back_what_was_written) {
    app::Trig_List list;
    app::Trig& r = app::trig_new(list, 1);
    (void)app::trig_set(list, r, "name", "say \"hi\"\n\\ é 😀", 1);
    (void)app::trig_set(list, r, "where", "jobs", 1);
    (void)app::trig_set(list, r, "context", "40", 1);
    (void)app::trig_set(list, r, "events", "question,every", 1);
    r.quote = true, r.wait = false;
    std::string json = app::trig_json(list);
    // Some keys in the file end in an underscore that the field names of `trig_set` lack. Files
    // already saved use these spellings, so changing one here would lose that value on the next
    // read.
    EXPECT_NE(json.find("\"where_\": \"jobs\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"context_\": 40"), std::string::npos) << json;
    app::Trig_List back;
    ASSERT_EQ(app::trig_from_json(back, json, 5), app::Trig_Read::Read);
    ASSERT_EQ(back.rules.size(), 1u);
    // Fields are compared by name, so a field added to the rules has to be added here as well, or
    // its loss in the file goes unnoticed.
    for (const char* f :
         {"name", "kind", "match", "events", "every", "context", "listen", "folder", "act", "text",
          "agent", "where", "quote", "per_hour", "gap", "wait", "ask", "on"})
        EXPECT_EQ(app::trig_get(*back.rules[0], f), app::trig_get(r, f)) << f;
    EXPECT_FALSE(back.changed);
    // Numbers out of range are held to it; an empty array is no rules at all.
    app::Trig_List clamped;
    // Reading holds a number to its range where `trig_set` refuses it: `every` 0 becomes 1 here,
    // but set as a field it leaves the old value and gives a message.
    ASSERT_EQ(app::trig_from_json(clamped, R"([{"every": 0, "gap": 99999, "name": "x"}])", 1),
              app::Trig_Read::Read);
    EXPECT_EQ(clamped.rules[0]->every, 1);
    EXPECT_EQ(clamped.rules[0]->gap, 3600);
    // Keys the rules do not have are passed over, whatever they hold.
    app::Trig_List extra;
    ASSERT_EQ(
        app::trig_from_json(
            extra, R"([{"name": "x", "note": [1, {"a": 2}], "weight": 0.5, "gone": null}])", 1),
        app::Trig_Read::Read);
    ASSERT_EQ(extra.rules.size(), 1u);
    EXPECT_EQ(extra.rules[0]->name, "x");
    app::Trig_List none;
    EXPECT_EQ(app::trig_from_json(none, " [ ] ", 1), app::Trig_Read::Read);
    EXPECT_TRUE(none.rules.empty());
    // A known key with the wrong type, an unknown escape or text after the array makes the whole
    // file unreadable. In the row ending in "x" one rule was already complete, and the list must
    // still come out empty.
    for (const char* bad : {"", "[", "[{\"name\": 3}]", "{}", "[{\"name\": \"a\"}] x",
                            "[{\"on\": \"yes\"}]", "[{\"name\": \"\\q\"}]"}) {
        app::Trig_List l;
        EXPECT_EQ(app::trig_from_json(l, bad, 1), app::Trig_Read::Unreadable) << bad;
        EXPECT_TRUE(l.rules.empty());
    }
}

TEST(TrigStore, a_first_start_saves_the_built_in_rules_after_the_quiet) {
    Folder dir;
    app::Trig_List list;
    app::trig_load(list, dir.path, 1'000'000'000);
    ASSERT_EQ(list.rules.size(), 5u);
    EXPECT_EQ(list.rules[0]->name, "Remind the agent of its instructions");
    // Exactly 300 ms after the load is still too early; one nanosecond more is enough.
    EXPECT_FALSE(app::trig_save_tick(list, dir.path, 1'300'000'000));
    EXPECT_TRUE(app::trig_save_tick(list, dir.path, 1'300'000'001));
    app::trig_saves_settle();
    EXPECT_EQ(dir.read("triggers.json"), app::trig_json(list));
    EXPECT_FALSE(fs::exists(dir.path + "/triggers.json.tmp"));
    app::Trig_List again;
    app::trig_load(again, dir.path, 2);
    EXPECT_EQ(again.rules.size(), 5u);
    // The second load finds the saved file, so nothing is left to save.
    EXPECT_FALSE(again.changed);
}

// A first start's rules follow the coach's file (its reminder, switches and watch entries) and
// the settings file's coach_remind and coach_compact.
TEST(TrigStore, built_in_rules_follow_the_coach) {
    using Watch = std::vector<std::pair<std::string, std::string>>;
    const Watch mine = {{"err\\d+", "fix it"}, {"TODO", "say when"}};
    const struct Case {
        const char* what;
        // What the coach and the settings file say.
        std::string reminder;
        // Counts only along with a reminder text: the second row has it false with no text and
        // still gets "commit", while the third has a text and loses it.
        bool after_commit;
        // 0 adds no "every" event and leaves the interval at 30. 20 adds the event, and 5000 is
        // held to 1440.
        int64_t every_minutes;
        // "off" turns the reminder off. For the compact rule "0" turns it off and keeps 75, "x"
        // and "3" fall back to 75, and "120" is held to 95.
        std::string remind_key, compact_key;
        bool watch;
        // The reminder's events, every and on, then the compact rule's on and level.
        std::string events;
        int64_t every;
        bool remind_on, compact_on;
        int64_t context;
    } cases[] = {
        {"defaults", "", true, 0, "", "", false, "compact,commit,rules", 30, true, true, 75},
        {"no reminder text: every event", "", false, 0, "on", "x", false, "compact,commit,rules",
         30, true, true, 75},
        {"the coach's own reminder", "R", false, 20, "off", "0", false, "compact,rules,every", 20,
         false, false, 75},
        {"a long interval and a small level", "R", true, 5000, "", "3", false,
         "compact,commit,rules,every", 1440, true, true, 75},
        {"watch entries replace our patterns", "", true, 0, "", "120", true, "compact,commit,rules",
         30, true, true, 95},
        {"a level in range", "", true, 0, "", "60", false, "compact,commit,rules", 30, true, true,
         60},
    };
    const std::vector<std::string> ours = {"No heredocs", "No attribution lines",
                                           "Check the push target"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app::Trig_Builtins b;
        b.reminder = c.reminder;
        b.after_commit = c.after_commit;
        b.every_minutes = c.every_minutes;
        b.remind_key = c.remind_key, b.compact_key = c.compact_key;
        if (c.watch) b.watch = mine;
        Folder dir;
        app::Trig_List list;
        app::trig_load(list, dir.path, 1, b);
        // Watch entries take the place of our three patterns and are not added to them: 2 + 2
        // rules with them, 2 + 3 without.
        const size_t patterns = c.watch ? mine.size() : ours.size();
        ASSERT_EQ(list.rules.size(), 2 + patterns);
        const app::Trig &remind = *list.rules[0], &compact = *list.rules[1];
        EXPECT_EQ(app::trig_get(remind, "events"), c.events);
        EXPECT_EQ(remind.every, c.every);
        EXPECT_EQ(remind.on, c.remind_on);
        // With no reminder from the coach the rule still needs something to say, so a built-in
        // text has to be there.
        EXPECT_FALSE(remind.text.empty());
        if (!c.reminder.empty()) { EXPECT_EQ(remind.text, c.reminder); }
        EXPECT_EQ(app::trig_get(compact, "kind"), "context");
        EXPECT_EQ(compact.on, c.compact_on);
        EXPECT_EQ(compact.context, c.context);
        for (size_t i = 0; i < patterns; ++i) {
            const app::Trig& r = *list.rules[2 + i];
            EXPECT_EQ(r.name, c.watch ? mine[i].first : ours[i]);
            EXPECT_EQ(r.kind, app::Trig_Kind::Pattern);
            EXPECT_NE(r.pattern, nullptr);
            EXPECT_EQ(r.per_hour, 4);
            EXPECT_EQ(r.gap, 60);
            if (c.watch) {
                EXPECT_EQ(r.match, mine[i].first);
                EXPECT_EQ(r.text, mine[i].second);
            }
        }
    }
    // The watch entries' patterns match what they say.
    app::Trig_Builtins b;
    b.watch = {{"err\\d+", "fix it"}};
    Folder dir;
    app::Trig_List list;
    app::trig_load(list, dir.path, 1, b);
    EXPECT_TRUE(app::trig_matches(*list.rules[2], "build: err42 in main.c"));
    // "err" is followed by "o" here, and the pattern wants a digit.
    EXPECT_FALSE(app::trig_matches(*list.rules[2], "an error"));
}

// A hand-edited file with one typo: no rules this run, and the first change that saves keeps
// the file as it was beside the new one.
TEST(TrigStore, an_unreadable_file_is_kept_aside_before_a_save) {
    Folder dir;
    // The comma before the closing brace is what makes this unreadable.
    std::string typo = "[{\"name\": \"mine\", \"kind\": \"word\",}]";
    ASSERT_TRUE(base::write_file_atomic(dir.path + "/triggers.json", typo, 0644));
    app::Trig_List list;
    app::trig_load(list, dir.path, 1);
    EXPECT_TRUE(list.rules.empty());
    // Even the save at the program's end leaves the file alone while the list is unchanged, so the
    // typo can still be corrected by hand.
    EXPECT_FALSE(app::trig_save_tick(list, dir.path, 1'000'000'000, true)); // nothing changed
    (void)app::trig_set(list, app::trig_new(list, 2), "name", "new", 2);
    ASSERT_TRUE(app::trig_save_tick(list, dir.path, 1'000'000'000));
    app::trig_saves_settle();
    EXPECT_EQ(dir.read("triggers.json.unreadable"), typo);
    EXPECT_EQ(dir.read("triggers.json"), app::trig_json(list));
    // The user is told once, by a note that names the kept copy.
    ASSERT_EQ(list.notes.size(), 1u);
    EXPECT_NE(list.notes[0].find("triggers.json.unreadable"), std::string::npos);
    // Later saves replace the file and keep nothing more.
    (void)app::trig_set(list, *list.rules[0], "name", "newer", 3);
    ASSERT_TRUE(app::trig_save_tick(list, dir.path, 2'000'000'000));
    app::trig_saves_settle();
    // The first save left a readable file, so the second has nothing to put aside.
    EXPECT_FALSE(fs::exists(dir.path + "/triggers.json.unreadable.2"));
}

// Saves follow each other faster than their threads write: the file ends with the newest list,
// also when the program's end writes the last change itself.
TEST(TrigStore, the_newest_save_is_the_one_kept) {
    Folder dir;
    app::Trig_List list;
    // Set by hand because this test never calls `trig_load`.
    list.loaded = true;
    app::Trig& r = app::trig_new(list, 0);
    for (bool at_end : {false, true}) {
        SCOPED_TRACE(at_end ? "at the end" : "on threads");
        for (int n = 1; n <= 30; ++n) {
            (void)app::trig_set(list, r, "name", (at_end ? "last " : "rule ") + std::to_string(n),
                                n);
            // The change is made at n nanoseconds and the tick comes at n seconds, well past the
            // quiet, so each round starts a save. In the second pass the 30th is written with the
            // end flag while threads of earlier rounds may still be busy, and none of them may put
            // an older list over it.
            ASSERT_TRUE(
                app::trig_save_tick(list, dir.path, n * 1'000'000'000LL, at_end && n == 30));
        }
        app::trig_saves_settle();
        EXPECT_EQ(dir.read("triggers.json"), app::trig_json(list));
    }
}

// A rules file of more than a few MiB (here a long name) is read like any other: its rules,
// and nothing saved over it.
TEST(TrigStore, a_large_file_is_read_whole) {
    Folder dir;
    // One byte more than 4 MiB in the name alone.
    const std::string name(4 * 1024 * 1024 + 1, 'n');
    const std::string text = "[{\"name\": \"" + name + "\", \"kind\": \"word\"}]";
    ASSERT_TRUE(base::write_file_atomic(dir.path + "/triggers.json", text, 0644));
    app::Trig_List list;
    app::trig_load(list, dir.path, 1);
    ASSERT_EQ(list.rules.size(), 1u);
    EXPECT_EQ(list.rules[0]->name, name);
    // Loading made no change, so no save is due even long after the quiet.
    EXPECT_FALSE(app::trig_save_tick(list, dir.path, 1'000'000'000));
    // Read directly with a limit of 8 MiB, as `Folder::read` passes only 1 MiB.
    EXPECT_EQ(base::read_file(dir.path + "/triggers.json", 8 << 20).value_or(""), text);
}

} // namespace
