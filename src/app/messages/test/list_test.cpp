// The message list: merging scans (order, changed and unreadable files, the open message going
// away), delete with its cursor rules and the bin, undo in reverse order, read marks written
// back, the find filter, the schedule of the tick and the source state.
#include "src/app/messages/list.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

#include "base/clock.h"
#include "base/file.h"
#include "src/app/messages/test/temp_folder.h"

namespace app {
namespace {

Msg note(std::string id, int64_t at, std::string title = "T") {
    Msg m;
    m.id = std::move(id);
    m.at = at;
    m.title = std::move(title);
    m.job = "nightly";
    m.project = "web";
    m.markdown = "body";
    return m;
}

struct List : Temp_Folder {
    Messages m;
    List() { messages_init(m, path, nullptr); }
    void add(const Msg& x) { ASSERT_TRUE(msg_add(path, x)); }
    void sync() {
        messages_settle(m);
        msgs_list(m, true, 1);
    }
    std::string ids() const {
        std::string s;
        for (const Msg& x : m.list) s += x.id + " ";
        return s;
    }
};

TEST(MsgList, MergeOrdersNewestFirstThenGreaterId) {
    List l;
    l.add(note("a", 1700000000));
    l.add(note("c", 1700000500));
    l.add(note("b", 1700000500));
    l.sync();
    EXPECT_EQ(l.ids(), "c b a ");
    // A file whose name and id differ is not listed.
    ASSERT_TRUE(
        base::write_file_atomic(l.path + "/x.json", "{\"id\": \"y\", \"at\": 1800000000}", 0644));
    l.sync();
    EXPECT_EQ(l.ids(), "c b a ");
    // Another terminal rewrites a's read mark: the next scan takes it.
    Msg a = l.m.list[2];
    a.read = true;
    std::string text = msg_text(a);
    struct timespec later = {time(nullptr) + 10, 0}, t2[2] = {later, later};
    ASSERT_TRUE(msg_write(msgs_path(l.path, "", "a"), text));
    utimensat(AT_FDCWD, msgs_path(l.path, "", "a").c_str(), t2, 0);
    l.sync();
    EXPECT_TRUE(l.m.list[2].read);
    // Its file turns unreadable: the listed message stays as it was.
    ASSERT_TRUE(msg_write(msgs_path(l.path, "", "a"), "{broken"));
    l.sync();
    EXPECT_EQ(l.ids(), "c b a ");
}

TEST(MsgList, OpenMessageRemovedElsewhereClosesTheReader) {
    List l;
    l.add(note("a", 1700000000));
    l.add(note("b", 1700000100));
    l.sync();
    messages_open(l.m, 1);
    EXPECT_EQ(l.m.open_id, "a");
    EXPECT_TRUE(l.m.list[1].read);
    l.sync(); // the read mark was written back; the list reads the same
    EXPECT_EQ(l.m.open_index, 1);
    EXPECT_TRUE(l.m.list[1].read);
    ASSERT_EQ(unlink(msgs_path(l.path, "", "a").c_str()), 0);
    l.sync();
    EXPECT_EQ(l.m.open_index, -1);
    EXPECT_EQ(l.m.open_id, "");
    messages_open(l.m, 5); // outside: nothing
    EXPECT_EQ(l.m.open_index, -1);
}

TEST(MsgList, DeleteAndUndo) {
    List l;
    for (int i = 0; i < 3; i++) l.add(note(std::string(1, char('a' + i)), 1700000000 + i));
    l.sync(); // c b a
    // Deleting the open message closes the reader; the last row moves the cursor up.
    messages_open(l.m, 0);
    messages_delete(l.m, 0, 100);
    EXPECT_EQ(l.m.open_index, -1);
    EXPECT_EQ(l.m.last_deleted_title, "T");
    EXPECT_EQ(l.m.last_deleted_ns, 100);
    l.m.cursor = 1;
    messages_delete(l.m, 1, 200);
    EXPECT_EQ(l.ids(), "b ");
    EXPECT_EQ(l.m.cursor, 0);
    l.sync();
    EXPECT_EQ(l.ids(), "b ");
    struct stat st;
    EXPECT_EQ(stat(msgs_path(l.path, "bin", "c").c_str(), &st), 0);
    // Undo brings both back, the second deleted first.
    ASSERT_TRUE(messages_undo(l.m));
    EXPECT_EQ(l.m.last_deleted_ns, 0);
    l.sync();
    EXPECT_EQ(l.ids(), "b a ");
    ASSERT_TRUE(messages_undo(l.m));
    l.sync();
    EXPECT_EQ(l.ids(), "c b a ");
    EXPECT_FALSE(messages_undo(l.m));
    // Deleting a row above the open message: the reader stays with that message.
    messages_open(l.m, 2);
    messages_delete(l.m, 0, 300);
    EXPECT_EQ(l.m.open_index, 1);
    EXPECT_EQ(l.m.list[size_t(l.m.open_index)].id, l.m.open_id);
    EXPECT_EQ(l.m.open_id, "a");
    // The only row: cursor 0 and an empty list.
    List one;
    one.add(note("z", 1700000000));
    one.sync();
    messages_delete(one.m, 0, 1);
    EXPECT_TRUE(one.m.list.empty());
    EXPECT_EQ(one.m.cursor, 0);
    messages_delete(one.m, 0, 1); // nothing left: nothing happens
    EXPECT_EQ(one.m.undo.size(), 1u);
}

TEST(MsgList, TrimmedBinCannotBeUndone) {
    List l;
    l.add(note("a", 1700000000));
    l.sync();
    messages_delete(l.m, 0, 1);
    messages_settle(l.m);
    struct timespec old = {time(nullptr) - 40 * 86400, 0}, t2[2] = {old, old};
    utimensat(AT_FDCWD, msgs_path(l.path, "bin", "a").c_str(), t2, 0);
    Msgs_Tick_In in;
    in.kivomail = false;
    in.keep_deleted = 30;
    in.now_ns = 5;
    messages_tick(l.m, in); // the first tick trims
    messages_settle(l.m);
    ASSERT_TRUE(messages_undo(l.m));
    l.sync();
    EXPECT_TRUE(l.m.list.empty());
}

TEST(MsgList, FindFilter) {
    Messages m;
    Msg x = note("a", 1, "Deploy finished");
    x.project = "Website";
    x.job = "nightly-build";
    x.from = "Someone";
    x.markdown = std::string(msgs_find_body_max - 2, ' ') + "\xc3\x89toile late";
    struct Case {
        const char* find;
        bool match;
    } cases[] = {
        {"", true},
        {"DEPLOY", true},
        {"website", true},
        {"NIGHTLY", true},
        {"\xc3\xa9", true}, // a small letter finds the capital in the first 16
                            // KiB
        {"toile", false},   // only after the first 16 KiB
        {"someone", false}, // the sender is not searched
        {"FINISHED", true},
    };
    m.find_active = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.find);
        m.find_text = c.find;
        EXPECT_EQ(msg_matches(m, x), c.match);
    }
    m.find_active = false;
    m.find_text = "zzz";
    EXPECT_TRUE(msg_matches(m, x));
    EXPECT_EQ(lower_text("\xc3\x84"
                         "BC"),
              "\xc3\xa4"
              "bc");
}

TEST(MsgList, TickSchedulesListingAndFetching) {
    List l;
    l.add(note("a", 1700000000));
    setenv("KIVO_TEST", "1", 1);
    unsetenv("KIVOTERM_KIVOMAIL_CTL");
    Msgs_Tick_In in;
    in.now_ns = 1'000'000'000;
    messages_tick(l.m, in); // first tick: list, trim and fetch start
    messages_settle(l.m);
    std::string why;
    // No key: the source stays Setup; off while the setting is off.
    EXPECT_EQ(messages_source(l.m, true, &why), Msg_Source::Setup);
    EXPECT_EQ(messages_source(l.m, false, &why), Msg_Source::Off);
    // Hidden panel: the scan waits for the next listing; shown, every tick takes it.
    in.now_ns += 100'000'000;
    messages_tick(l.m, in);
    EXPECT_EQ(l.ids(), "");
    in.panel_shown = true;
    messages_tick(l.m, in);
    EXPECT_EQ(l.ids(), "a ");
    in.panel_shown = false;
    // Hidden panel: no new listing within 3 s, even with a new file.
    l.add(note("b", 1700000100));
    in.now_ns += 1'000'000'000;
    messages_tick(l.m, in);
    messages_settle(l.m);
    messages_tick(l.m, in);
    EXPECT_EQ(l.ids(), "a ");
    // A change made here brings the listing forward to the next tick; the listing 3 s later
    // takes its scan.
    l.m.changed.store(1);
    messages_tick(l.m, in);
    messages_settle(l.m);
    messages_tick(l.m, in);
    EXPECT_EQ(l.ids(), "a ");
    in.now_ns += 3'100'000'000;
    messages_tick(l.m, in);
    EXPECT_EQ(l.ids(), "b a ");
    EXPECT_EQ(l.m.last_fetch_ns, 1'000'000'000); // the next fetch waits 8 s
}

} // namespace
} // namespace app
