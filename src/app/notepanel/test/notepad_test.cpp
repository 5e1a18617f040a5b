// The notepad: notes kept sealed and read back, a note put there by hand, the list's order,
// visual rows and the caret's moves over them, the outline's headings, the fuzzy search over
// names and lines, and typing, autosave and search through the panel's keys.
#include "src/app/notepanel/notepad.h"

#include <cstdlib>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/file.h"
#include "keymap/keymap.h"
#include "src/app/notepanel/notepanel.h"
#include "src/app/notepanel/te_ops.h"
#include "src/textedit/textedit.h"

namespace app {
namespace {

struct Pad : Notepad {
    Pad() {
        char t[] = "/tmp/kivo-notes-XXXXXX";
        folder = mkdtemp(t);
    }
    ~Pad() { (void)std::system(("rm -rf '" + folder + "'").c_str()); }
    std::string raw(const std::string& name) {
        auto r = base::read_file(folder + "/" + name, 1 << 20);
        return r ? *r : "<missing>";
    }
    void put_note(const std::string& name, const std::string& text) {
        notes_list(*this);
        notes_open_new(*this);
        list[0].path = folder + "/" + name;
        list[0].title = name.substr(0, name.size() - 3);
        notes_insert(*this, text, 1);
        ASSERT_TRUE(notes_save_now(*this));
    }
};

TEST(Notepad, SealedAtRestAndReadBack) {
    Pad n;
    n.put_note("Notes.md", "# Plan\nbuy milk\n");
    EXPECT_EQ(n.raw("Notes.md").find("milk"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat((n.folder + "/Notes.md").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(base::write_file_atomic(n.folder + "/hand.md", "written by hand", 0644));
    notes_list(n);
    ASSERT_EQ(n.list.size(), 2u);
    EXPECT_EQ(n.list[0].title, "Notes"); // first, whatever the order of the names
    EXPECT_EQ(n.list[1].title, "hand");
    EXPECT_EQ(n.list[0].size, 16);
    ASSERT_TRUE(notes_open_file(n, 0));
    EXPECT_EQ(textedit::contents(n.buf), "# Plan\nbuy milk\n");
    ASSERT_TRUE(notes_open_file(n, 1));
    EXPECT_EQ(textedit::contents(n.buf), "written by hand");
    notes_insert(n, "!", 1);
    ASSERT_TRUE(notes_save_now(n));
    EXPECT_EQ(n.raw("hand.md").find("written"), std::string::npos); // sealed from now on
    EXPECT_FALSE(notes_open_file(n, 7));
}

// A settings file opened by its path is edited as the plain text it is: saved unsealed with
// its own permissions, and still open after the notes folder is listed again. A note of the
// folder opened by path is the sealed note it always was.
TEST(Notepad, FileOpenedByPathStaysPlain) {
    Pad n;
    n.put_note("Notes.md", "sealed\n");
    char t[] = "/tmp/kivo-settings-XXXXXX";
    const std::string dir = mkdtemp(t), ini = dir + "/agent-coach.ini";
    ASSERT_TRUE(base::write_file_atomic(ini, "[markers]\nbusy = x\n", 0640));
    notes_list(n);
    ASSERT_TRUE(notes_open_path(n, ini));
    EXPECT_EQ(textedit::contents(n.buf), "[markers]\nbusy = x\n");
    EXPECT_EQ(n.list[size_t(n.open)].title, "agent-coach.ini");
    n.caret = n.anchor = n.buf.length;
    notes_insert(n, "compacted = y\n", 1);
    ASSERT_TRUE(notes_save_now(n));
    EXPECT_EQ(base::read_file(ini, 1 << 10).value_or(""), "[markers]\nbusy = x\ncompacted = y\n");
    struct stat st;
    ASSERT_EQ(stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    notes_list(n);
    ASSERT_GE(n.open, 0);
    EXPECT_EQ(n.list[size_t(n.open)].path, ini);
    EXPECT_EQ(n.list.size(), 2u);
    ASSERT_TRUE(notes_open_path(n, ini)); // not listed twice
    EXPECT_EQ(n.list.size(), 2u);
    ASSERT_TRUE(notes_open_path(n, n.folder + "/Notes.md"));
    EXPECT_EQ(textedit::contents(n.buf), "sealed\n");
    EXPECT_FALSE(n.list[size_t(n.open)].plain);
    for (const std::string& bad : {std::string(), dir + "/missing.ini"}) {
        EXPECT_FALSE(notes_open_path(n, bad)) << bad;
        EXPECT_EQ(n.error, "That file could not be read");
    }
    EXPECT_EQ(n.list.size(), 2u);
    (void)std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(Notepad, RowsAndCaretMoves) {
    Pad n;
    notes_open_new(n);
    notes_insert(n, "abcdefghij\n\nxy\xc3\xa5z", 1);
    struct Row {
        int64_t line, start, end;
    };
    std::vector<Note_Row> rows = notes_rows(n, 4);
    const Row want[] = {{0, 0, 4}, {0, 4, 8}, {0, 8, 10}, {1, 11, 11}, {2, 12, 17}};
    ASSERT_EQ(rows.size(), 5u);
    for (size_t i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].line, want[i].line);
        EXPECT_EQ(rows[i].start, want[i].start);
        EXPECT_EQ(rows[i].end, want[i].end);
    }
    n.columns = 4;
    n.caret = n.anchor = 5; // row 1, column 1
    notes_key_edit(n, keymap::key_up, 0, 2);
    EXPECT_EQ(n.caret, 1);
    notes_key_edit(n, keymap::key_down, 0, 2);
    notes_key_edit(n, keymap::key_down, 0, 2);
    EXPECT_EQ(n.caret, 9);
    notes_key_edit(n, keymap::key_end, 1, 2); // Shift+End selects to the line's end
    EXPECT_EQ(n.caret, 10);
    EXPECT_EQ(n.anchor, 9);
    notes_key_edit(n, keymap::key_backspace, 0, 2); // removes the selection
    EXPECT_EQ(textedit::contents(n.buf), "abcdefghi\n\nxy\xc3\xa5z");
    n.caret = n.anchor = n.buf.length - 1; // after the å
    notes_key_edit(n, keymap::key_backspace, 0, 2);
    EXPECT_EQ(textedit::contents(n.buf), "abcdefghi\n\nxyz");
    notes_key_edit(n, 'Z', 2, 3); // Ctrl+Z
    EXPECT_EQ(textedit::contents(n.buf), "abcdefghi\n\nxy\xc3\xa5z");
}

TEST(Notepad, OutlineAndFuzzySearch) {
    Pad n;
    n.put_note("Notes.md", "# One\n#Not a heading\n###### Six\n####### Seven\n## Two  \n");
    notes_heads_read(n);
    ASSERT_EQ(n.heads.size(), 3u);
    EXPECT_EQ(n.heads[0].text, "One");
    EXPECT_EQ(n.heads[1].level, 6);
    EXPECT_EQ(n.heads[2].line, 4);
    EXPECT_EQ(n.heads[2].text, "Two");
    n.put_note("Groceries.md", "milk\neggs\n");
    n.put_note("Work.md", "deploy the grocery app\n");
    notes_list(n);
    std::vector<int64_t> found = notes_find(n, "grcr");
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(n.list[size_t(found[0])].title, "Groceries");
    found = notes_find(n, "eggs");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(n.list[size_t(found[0])].title, "Groceries");
    EXPECT_TRUE(notes_find(n, "zzzz").empty());
}

// `kivoterm note add` appends a line to Notes, kept sealed; show and list find it.
TEST(Notepad, NoteCommand) {
    Pad home;
    setenv("KIVOTERM_HOME", home.folder.c_str(), 1);
    EXPECT_EQ(note_main({"add", "call", "the", "bank"}), 0);
    EXPECT_EQ(note_main({"add", "milk"}), 0);
    EXPECT_EQ(note_main({"show"}), 0);
    EXPECT_EQ(note_main({"show", "Nope"}), 1);
    EXPECT_EQ(note_main({"list"}), 0);
    EXPECT_EQ(note_main({"add"}), 1);
    Notepad n;
    n.folder = notes_folder();
    notes_list(n);
    ASSERT_EQ(n.list.size(), 1u);
    ASSERT_TRUE(notes_open_file(n, 0));
    EXPECT_EQ(textedit::contents(n.buf), "call the bank\nmilk\n");
    auto raw = base::read_file(n.list[0].path, 1 << 16);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->find("bank"), std::string::npos);
    // Another program adds to the open note: the next check reads it again.
    n.caret = 4;
    EXPECT_EQ(note_main({"add", "eggs"}), 0);
    notes_tick_pad(n, 5'000'000'000);
    EXPECT_EQ(textedit::contents(n.buf), "call the bank\nmilk\neggs\n");
    EXPECT_EQ(n.caret, 4);
    unsetenv("KIVOTERM_HOME");
}

// Two writers of one note at once: the panel with unsaved typing and `note add` (or a second
// panel). Lines added at the file's end since the panel read it join the panel's text; another
// change to the file is kept as a conflict copy; nothing typed on either side is lost.
TEST(Notepad, TwoWritersLoseNothing) {
    Pad home;
    home.put_note("Notes.md", "one\n");
    Notepad& panel = home;
    Notepad other;
    other.folder = home.folder;
    notes_list(other);
    ASSERT_TRUE(notes_open_file(other, 0));
    // The panel types; meanwhile the other adds a line and saves first.
    panel.caret = panel.anchor = 0;
    notes_insert(panel, "typed ", 2);
    other.caret = other.anchor = other.buf.length;
    notes_insert(other, "added\n", 2);
    ASSERT_TRUE(notes_save_now(other));
    ASSERT_TRUE(notes_save_now(panel));
    Notepad read;
    read.folder = home.folder;
    notes_list(read);
    ASSERT_TRUE(notes_open_file(read, 0));
    EXPECT_EQ(textedit::contents(read.buf), "typed one\nadded\n");
    EXPECT_EQ(textedit::contents(panel.buf), "typed one\nadded\n"); // shown where it is typed
    // Now the other rewrites the first line while the panel types again: the panel's text is
    // saved and the other's kept beside it.
    ASSERT_TRUE(notes_open_file(other, 0));
    te_delete(other.buf, 0, 5);
    other.edits++;
    ASSERT_TRUE(notes_save_now(other));
    notes_insert(panel, "more ", 3);
    ASSERT_TRUE(notes_save_now(panel));
    notes_list(read);
    ASSERT_EQ(read.list.size(), 2u);
    EXPECT_EQ(read.list[1].title, "Notes (conflict)");
    ASSERT_TRUE(notes_open_file(read, 1));
    EXPECT_EQ(textedit::contents(read.buf), " one\nadded\n");
    ASSERT_TRUE(notes_open_file(read, 0));
    EXPECT_EQ(textedit::contents(read.buf), "typed more one\nadded\n");
    // Both add at the end, as `note add` does: the file as it stood comes first, so a third
    // writer that read it before either still finds its text at the start.
    Notepad third;
    third.folder = home.folder;
    notes_list(third);
    ASSERT_TRUE(notes_open_file(third, 0));
    ASSERT_TRUE(notes_open_file(other, 0));
    for (Notepad* pad : {&panel, &other, &third}) pad->caret = pad->anchor = pad->buf.length;
    notes_insert(panel, "mine\n", 4);
    notes_insert(other, "theirs\n", 4);
    notes_insert(third, "third\n", 4);
    ASSERT_TRUE(notes_save_now(other));
    ASSERT_TRUE(notes_save_now(panel));
    ASSERT_TRUE(notes_save_now(third));
    ASSERT_TRUE(notes_open_file(read, 0));
    EXPECT_EQ(textedit::contents(read.buf), "typed more one\nadded\ntheirs\nmine\nthird\n");
    notes_list(read);
    EXPECT_EQ(read.list.size(), 2u) << "no further conflict copy";
}

} // namespace
} // namespace app
