// The notepad (notepad.h): the notes folder, sealed notes, editing, rows, outline, search.
// Covered by src/app/notepanel/test/notepad_test.cpp.
#include "src/app/notepanel/notepad.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "base/utf8.h"
#include "history/fuzzy.h"
#include "keymap/keymap.h"
#include "kivocloud/crypto.h"
#include "kivocloud/rest.h"
#include "src/app/notepanel/te_ops.h"
#include "src/app/platform/folders.h"
#include "src/app/settings/key_bindings.h"
#include "src/notecloud/notecloud.h"

namespace app {

namespace {

// A note larger than this is not opened: the editor keeps its whole text in memory.
constexpr size_t note_max = notecloud::note_max;
// The wait runs from the last edit, so steady typing keeps putting the save off.
constexpr int64_t autosave_ns = 500'000'000;
constexpr int64_t relist_ns = 3'000'000'000;

// UTF-8 continuation bytes have the form 10xxxxxx; each other byte starts a character.
bool is_cont(char c) { return (uint8_t(c) & 0xC0) == 0x80; }

// Offsets move by whole characters.
int64_t prev_char(const std::string& t, int64_t at) {
    // Steps back one byte, then over continuation bytes to the character's first. After a two-byte
    // character at the start of the text, offset 2 goes to 1 and then to 0. At or below 0 the
    // answer is 0.
    if (at <= 0) return 0;
    at--;
    while (at > 0 && is_cont(t[size_t(at)])) at--;
    return at;
}
// The mirror of prev_char: past the first byte, then past its continuation bytes, stopping at the
// text's size.
int64_t next_char(const std::string& t, int64_t at) {
    if (at >= int64_t(t.size())) return int64_t(t.size());
    at++;
    while (at < int64_t(t.size()) && is_cont(t[size_t(at)])) at++;
    return at;
}

// A note of the folder is sealed at rest; a file opened by its path is read as it stands.
bool read_note(const std::string& folder, const Note_Entry& e, std::string* text) {
    // Both branches fill text with readable content, so callers need not know which kind of entry
    // they hold.
    if (!e.plain) return notecloud::note_read(folder, e.path, text);
    auto raw = base::read_file(e.path, note_max);
    if (!raw) return false;
    *text = base::utf8_sanitize(*raw);
    return true;
}

// std::hash promises equal results only within one run of the program, so this value is for
// comparing in memory, not for storing.
uint64_t text_hash(std::string_view t) { return std::hash<std::string_view>{}(t); }

// The base is the text that the file and the buffer last had in common. Its length and hash are
// enough for take_others_change to tell whether a text still begins with it, without keeping a
// second copy of the note.
void base_is(Notepad& n, std::string_view text) {
    n.base_len = int64_t(text.size());
    n.base_hash = text_hash(text);
}

// The first of "NAME (conflict).md", "NAME (conflict 2).md", ... that is free.
std::string conflict_path(const Notepad& n, const Note_Entry& e) {
    for (int i = 1;; i++) {
        std::string p = n.folder + "/" + e.title + " (conflict" +
                        (i > 1 ? " " + std::to_string(i) : std::string()) + ").md";
        if (::access(p.c_str(), F_OK) != 0) return p;
    }
}

// Writes a note's text; the caller holds the file's writers' lock.
bool write_note(const Notepad& n, const Note_Entry& e, const std::string& path,
                std::string_view text) {
    base::Atomic_Write how;
    how.lock = false;
    if (e.plain) {
        // Saved as it stands, keeping the file's permissions.
        struct stat st;
        // The mask drops the file type bits of st_mode. When stat fails, as for a file that is not
        // there, 0644 is used.
        how.mode = ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0644;
        return bool(base::write_file_atomic(path, text, how));
    }
    kivocloud::private_folder(n.folder);
    std::string sealed;
    // If sealing fails, the && stops before the write, so the file keeps its former content.
    return kivocloud::rest_seal(n.folder, text, &sealed) &&
           bool(base::write_file_atomic(path, sealed, how));
}

// What another writer did to the open note's file since it was read here. When this side only
// added at the end, the file as it stands comes first and this side's lines after it, so the
// file keeps growing at its end for every writer (`note add` from many programs at once); when
// only the other side added at the end, its lines join the buffer's end; any other pair of
// changes keeps the other side's text as a conflict copy beside the note.
void take_others_change(Notepad& n, const Note_Entry& e) {
    std::string disk;
    // A note whose file does not exist yet has nothing to merge.
    if (::access(e.path.c_str(), F_OK) != 0 || !read_note(n.folder, e, &disk)) return;
    const size_t len = size_t(n.base_len);
    // True when the text's first len bytes are the base. The size test comes first, because a
    // shorter text cannot contain it.
    auto is_base = [&](std::string_view t) {
        return t.size() >= len && text_hash(t.substr(0, len)) == n.base_hash;
    };
    std::string mine = textedit::contents(n.buf);
    // Equal length is needed as well as the prefix; a longer file that begins with the base has
    // been added to.
    const bool unchanged = disk.size() == len && is_base(disk);
    if (unchanged) {
        // Nobody else wrote it since it was read here.
    } else if (is_base(mine)) {
        // Their text replaces the base under this side's additions.
        const int64_t grown = int64_t(disk.size()) - int64_t(len);
        // With base "a\n", this side "a\nmine\n" and the file "a\ntheirs\n", the first 2 bytes
        // give way to the file's 9, which makes "a\ntheirs\nmine\n". Here grown is 7, and a caret
        // at the end moves from 7 to 14. When this side added nothing, the buffer simply becomes
        // the file's text.
        te_delete(n.buf, 0, int64_t(len));
        textedit::insert(n.buf, 0, disk);
        // A caret inside this side's additions moves along with them. One inside the old base
        // keeps its offset, cut to the length of the file's text, which may be shorter than the
        // base.
        if (n.caret >= int64_t(len)) n.caret += grown;
        else n.caret = std::min<int64_t>(n.caret, int64_t(disk.size()));
        if (n.anchor >= int64_t(len)) n.anchor += grown;
        else n.anchor = std::min<int64_t>(n.anchor, int64_t(disk.size()));
    } else if (is_base(disk)) {
        // This is never empty: a file that begins with the base and has its exact length was taken
        // by the first branch. That makes more.front() valid below.
        std::string_view more = std::string_view(disk).substr(len);
        // Keeps their first added line from running on from this side's last one, unless a newline
        // already stands on either side of the join.
        if (n.buf.length > 0 && textedit::text(n.buf, n.buf.length - 1, 1) != "\n" &&
            more.front() != '\n')
            textedit::insert(n.buf, n.buf.length, "\n");
        // Text added at the end leaves the offsets before it alone, so caret and anchor need no
        // change.
        textedit::insert(n.buf, n.buf.length, more);
    } else if (!e.plain) {
        (void)write_note(n, e, conflict_path(n, e), disk);
    }
    // Both strings hold the note's text unsealed, so they are wiped before their memory is given
    // back.
    kivocloud::wipe(mine);
    kivocloud::wipe(disk);
}

// Remembers the open note's file as it is now.
void seen_now(Notepad& n) {
    struct stat st;
    if (n.open < 0 || n.open >= int64_t(n.list.size()) ||
        ::stat(n.list[size_t(n.open)].path.c_str(), &st) != 0) {
        // A size of -1 stands for no file to compare with. notes_tick_pad then leaves the buffer
        // as it is instead of loading.
        n.seen_mtime = 0, n.seen_size = -1;
        return;
    }
    n.seen_mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    n.seen_size = int64_t(st.st_size);
}

// A note has unsaved changes while edits differs from saved; the time restarts the autosave wait.
void edited(Notepad& n, int64_t now) {
    n.edits++;
    n.last_edit_ns = now;
}

// The caret may stand on either side of the anchor. Both end at the lower offset, and an empty
// selection removes nothing.
void delete_selection(Notepad& n) {
    const int64_t lo = std::min(n.caret, n.anchor), hi = std::max(n.caret, n.anchor);
    if (lo != hi) te_delete(n.buf, lo, hi - lo);
    n.caret = n.anchor = lo;
}

// The caret moved a visual row up or down, at the same column where the row allows.
int64_t row_move(const Notepad& n, const std::string& t, int64_t caret, int dir) {
    // Rows are worked out anew with the panel's current width, so the move follows the same
    // wrapping as notes_rows.
    std::vector<Note_Row> rows = notes_rows(n, n.columns);
    for (size_t i = 0; i < rows.size(); i++) {
        const Note_Row& r = rows[i];
        // At a wrap one offset is both the end of a row and the start of the next. With "abcdef"
        // in 3 columns, caret 3 belongs to the second row; a row's end counts as its own only on
        // the last row of a line.
        const bool last_of_line = i + 1 == rows.size() || rows[i + 1].line != r.line;
        if (caret < r.start || caret > r.end || (caret == r.end && !last_of_line)) continue;
        // The column is counted in code points, not bytes, so text with multi-byte characters
        // keeps its column.
        const int64_t col = int64_t(
            base::utf8_count(std::string_view(t).substr(size_t(r.start), size_t(caret - r.start))));
        const int64_t j = int64_t(i) + dir;
        // Up from the first row goes to the start of the text, and down from the last row to its
        // end.
        if (j < 0) return 0;
        if (j >= int64_t(rows.size())) return int64_t(t.size());
        const Note_Row& to = rows[size_t(j)];
        int64_t at = to.start;
        // Walks whole characters and stops at the row's end, so column 5 on a row of two
        // characters lands after the second.
        for (int64_t c = 0; c < col && at < to.end; c++) at = next_char(t, at);
        return at;
    }
    return caret;
}

} // namespace

// Empty when there is no data folder; note_main tests for that before it does anything else.
std::string notes_folder() {
    std::string d = app_dir_parts(App_Dir_Kind::Data);
    return d.empty() ? d : d + "/notes";
}

void notes_list(Notepad& n) {
    // The open note is remembered by path, since its index can change with the rebuild. The copy
    // is taken before the entries are moved out of the list below.
    std::string open_path =
        n.open >= 0 && n.open < int64_t(n.list.size()) ? n.list[size_t(n.open)].path : "";
    std::vector<Note_Entry> files; // opened by path: they stay, after the notes
    for (Note_Entry& e : n.list)
        if (e.plain) files.push_back(std::move(e));
    n.list.clear();
    DIR* d = n.folder.empty() ? nullptr : opendir(n.folder.c_str());
    if (d) {
        while (struct dirent* e = readdir(d)) {
            std::string name = e->d_name;
            // The size test also leaves out a file named just ".md", which would have an empty
            // title.
            if (name.size() <= 3 || name.compare(name.size() - 3, 3, ".md") != 0) continue;
            Note_Entry x;
            x.path = n.folder + "/" + name;
            x.title = name.substr(0, name.size() - 3);
            std::string text;
            // The size is that of the readable text, not of the sealed file, so each listing reads
            // every note. A note that cannot be read is still listed.
            if (read_note(n.folder, x, &text)) x.size = int64_t(text.size());
            kivocloud::wipe(text);
            n.list.push_back(std::move(x));
        }
        closedir(d);
    }
    // The note titled "Notes" comes first and the others follow by title, in byte order.
    std::sort(n.list.begin(), n.list.end(), [](const Note_Entry& a, const Note_Entry& b) {
        if ((a.title == "Notes") != (b.title == "Notes")) return a.title == "Notes";
        return a.title < b.title;
    });
    for (Note_Entry& e : files) n.list.push_back(std::move(e));
    // Stays -1 when the open note's file is no longer in the folder.
    n.open = -1;
    for (size_t i = 0; i < n.list.size(); i++)
        if (n.list[i].path == open_path) n.open = int64_t(i);
}

bool notes_open_file(Notepad& n, int64_t index) {
    if (index < 0 || index >= int64_t(n.list.size())) return false;
    // Comes before the load that replaces the buffer, and before the read, so that opening the
    // same note again reads what was just saved.
    if (n.open >= 0 && n.edits != n.saved) notes_save_now(n);
    std::string text;
    // On failure the function returns before the buffer or n.open is touched, so the note open
    // until now stays open.
    if (!read_note(n.folder, n.list[size_t(index)], &text)) {
        n.error = "That note could not be read";
        return false;
    }
    textedit::load(n.buf, text);
    base_is(n, text);
    kivocloud::wipe(text);
    n.open = index;
    n.caret = n.anchor = 0;
    n.scroll = 0;
    n.last_caret = -1;
    n.edits = n.saved = 0;
    // A version of -1 makes notes_heads_read build the outline again for the new text.
    n.heads_version = -1;
    n.error.clear();
    // Has to follow the change of n.open, because seen_now looks at the entry n.open names.
    seen_now(n);
    return true;
}

bool notes_open_path(Notepad& n, const std::string& path) {
    for (size_t i = 0; i < n.list.size(); i++)
        if (n.list[i].path == path) return notes_open_file(n, int64_t(i));
    const size_t slash = path.rfind('/');
    Note_Entry x;
    x.path = path;
    x.title = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only a file directly in the notes folder is read as sealed. A path with no slash, or one in
    // a subfolder, counts as plain.
    x.plain = slash == std::string::npos || path.substr(0, slash) != n.folder;
    std::string text;
    // The file is read once before it joins the list, so a path that fails leaves no entry behind.
    // notes_open_file then reads it again into the buffer.
    if (path.empty() || !read_note(n.folder, x, &text)) {
        n.error = "That file could not be read";
        return false;
    }
    x.size = int64_t(text.size());
    kivocloud::wipe(text);
    n.list.push_back(std::move(x));
    return notes_open_file(n, int64_t(n.list.size()) - 1);
}

void notes_open_new(Notepad& n) {
    kivocloud::private_folder(n.folder);
    Note_Entry x{n.folder + "/Notes.md", "Notes", 0};
    n.list.insert(n.list.begin(), x);
    textedit::load(n.buf, "");
    // Every text begins with an empty base. If another program creates the file before the first
    // save, take_others_change puts that text first and this side's after it. Nothing is written
    // to the note's file here.
    base_is(n, "");
    n.open = 0;
    n.caret = n.anchor = 0;
    n.edits = n.saved = 0;
}

bool notes_save_now(Notepad& n) {
    if (n.open < 0 || n.open >= int64_t(n.list.size())) return true;
    const Note_Entry e = n.list[size_t(n.open)];
    if (!e.plain) kivocloud::private_folder(n.folder);
    // The lock is held from the merge to the end of the write, so another writer that takes it
    // cannot change the file in between.
    base::File_Lock lock(e.path);
    if (lock.fd < 0) {
        n.error = "The note could not be saved (" + std::string(std::strerror(lock.error)) +
                  "); it stays open here";
        return false;
    }
    // Must come before the buffer is copied, since the merge may change the buffer and the merged
    // text is what gets written.
    take_others_change(n, e);
    std::string text = textedit::contents(n.buf);
    const bool ok = write_note(n, e, e.path, text);
    n.list[size_t(n.open)].size = int64_t(text.size());
    // The base moves only after a successful write, when the file really holds this text.
    if (ok) base_is(n, text);
    kivocloud::wipe(text);
    if (ok) {
        // Marks the buffer as saved. After a failure the counters still differ, so the next
        // notes_tick_pad tries again.
        n.saved = n.edits;
        n.error.clear();
        seen_now(n);
    } else {
        n.error = "The note could not be saved; it stays open here";
    }
    return ok;
}

// Typing, Enter, Tab and `note add` style input all replace the selection, if there is one, and
// leave the caret after the new text. With nothing open, a new note is started first.
void notes_insert(Notepad& n, std::string_view text, int64_t now) {
    if (n.open < 0) notes_open_new(n);
    delete_selection(n);
    textedit::insert(n.buf, n.caret, text);
    n.caret = n.anchor = n.caret + int64_t(text.size());
    edited(n, now);
}

bool notes_key_edit(Notepad& n, int key, int mods, int64_t now) {
    const bool ctrl = mods & glfw_mod_control, shift = mods & glfw_mod_shift;
    const std::string t = textedit::contents(n.buf);
    // With Shift the anchor stays where it is and the selection grows or shrinks; without it the
    // anchor follows and the selection ends.
    auto move = [&](int64_t to) {
        n.caret = std::clamp<int64_t>(to, 0, n.buf.length);
        if (!shift) n.anchor = n.caret;
    };
    switch (key) {
    case keymap::key_left: move(prev_char(t, n.caret)); return true;
    case keymap::key_right: move(next_char(t, n.caret)); return true;
    case keymap::key_up: move(row_move(n, t, n.caret, -1)); return true;
    case keymap::key_down: move(row_move(n, t, n.caret, 1)); return true;
    case keymap::key_home: {
        // Home and End work on the line up to its newline, not on the wrapped row; with Ctrl they
        // go to the ends of the whole text.
        int64_t s = n.caret;
        while (s > 0 && t[size_t(s - 1)] != '\n') s--;
        move(ctrl ? 0 : s);
        return true;
    }
    case keymap::key_end: {
        int64_t e = n.caret;
        while (e < int64_t(t.size()) && t[size_t(e)] != '\n') e++;
        move(ctrl ? int64_t(t.size()) : e);
        return true;
    }
    case keymap::key_enter: notes_insert(n, "\n", now); return true;
    case keymap::key_tab: notes_insert(n, "\t", now); return true;
    case keymap::key_backspace:
        // With nothing selected, the character before the caret is selected first, so both cases
        // share one deletion. A multi-byte character goes as a whole.
        if (n.caret == n.anchor) n.anchor = prev_char(t, n.caret);
        delete_selection(n);
        edited(n, now);
        return true;
    case keymap::key_delete:
        if (n.caret == n.anchor) n.anchor = next_char(t, n.caret);
        delete_selection(n);
        edited(n, now);
        return true;
    default: break;
    }
    if (ctrl && (key == 'Z' || key == 'Y')) {
        // Ctrl+Shift+Z redoes, as Ctrl+Y does.
        bool done = (key == 'Z' && !shift) ? textedit::undo(n.buf) : textedit::redo(n.buf);
        if (done) {
            // The caret keeps its offset and is only cut to the new length. An undo or redo counts
            // as an edit, so it is autosaved too.
            n.caret = n.anchor = std::min(n.caret, n.buf.length);
            edited(n, now);
        }
        return true;
    }
    if (ctrl && key == 'A') {
        n.anchor = 0;
        n.caret = n.buf.length;
        return true;
    }
    // False tells the caller that the key was not used here.
    return false;
}

std::vector<Note_Row> notes_rows(const Notepad& n, int64_t columns) {
    std::vector<Note_Row> rows;
    columns = std::max<int64_t>(columns, 1);
    const std::string t = textedit::contents(n.buf);
    int64_t line = 0, start = 0;
    // The loop runs one step past the last byte to close a final line that has no newline. An
    // empty text therefore still gives one row.
    for (int64_t i = 0; i <= int64_t(t.size()); i++) {
        if (i < int64_t(t.size()) && t[size_t(i)] != '\n') continue;
        // The line [start, i) in rows of `columns` code points.
        int64_t s = start, count = 0;
        for (int64_t k = start; k < i; k = next_char(t, k)) {
            // The break waits for a character that does not fit, so a line of exactly `columns`
            // characters stays one row.
            if (count == columns) {
                rows.push_back({line, s, k});
                s = k;
                count = 0;
            }
            count++;
        }
        rows.push_back({line, s, i});
        line++;
        start = i + 1;
    }
    return rows;
}

void notes_heads_read(Notepad& n) {
    // The outline is built again only when the buffer's version has changed, so repeated calls
    // cost little.
    if (n.heads_version == n.buf.version) return;
    n.heads_version = n.buf.version;
    n.heads.clear();
    if (n.buf.length > int64_t(note_max)) return;
    const std::string t = textedit::contents(n.buf);
    int64_t line = 0;
    size_t i = 0;
    while (i <= t.size()) {
        size_t e = t.find('\n', i);
        if (e == std::string::npos) e = t.size();
        std::string_view l = std::string_view(t).substr(i, e - i);
        size_t hashes = 0;
        while (hashes < l.size() && l[hashes] == '#') hashes++;
        // One to six hashes count, followed by a space or the line's end: "## To do" is level 2
        // with the title "To do", while "#tag" and seven hashes are not headings.
        if (hashes >= 1 && hashes <= 6 && (hashes == l.size() || l[hashes] == ' '))
            n.heads.push_back(
                {line, int(hashes), std::string(base::utf8_trim_white_space(l.substr(hashes)))});
        line++;
        // At the last line e is the text's size, so i passes it and the loop ends.
        i = e + 1;
    }
}

// Gives indices into n.list, best match first; they hold only until the list is rebuilt.
std::vector<int64_t> notes_find(const Notepad& n, std::string_view query) {
    std::vector<std::pair<float, int64_t>> scored;
    fuzzy::Query q = fuzzy::query_parse(query);
    if (q.terms.empty()) return {};
    for (size_t i = 0; i < n.list.size(); i++) {
        std::string text;
        // The open note is searched in the buffer, so edits not yet saved are found too.
        if (int64_t(i) == n.open) text = textedit::contents(n.buf);
        else if (!read_note(n.folder, n.list[i], &text)) continue;
        // The name counts as a line of its own; the best line makes the note's score.
        float best = 0;
        auto consider = [&](std::string_view line) {
            std::string lower(line);
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z') c = char(c + 32);
            float s = 0;
            // The quick test comes first, so lines that fail it are never scored.
            if (fuzzy::quick_match(q, line, lower) && fuzzy::score_term(q, line, lower, nullptr, s))
                best = std::max(best, s);
        };
        consider(n.list[i].title);
        size_t k = 0;
        while (k <= text.size()) {
            size_t e = text.find('\n', k);
            if (e == std::string::npos) e = text.size();
            // Only the first 1000 bytes of a line are searched, which bounds the work on very long
            // lines.
            consider(std::string_view(text).substr(k, std::min<size_t>(e - k, 1000)));
            k = e + 1;
        }
        kivocloud::wipe(text);
        if (best > 0) scored.push_back({best, int64_t(i)});
    }
    // The stable sort leaves notes with equal scores in list order.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<int64_t> out;
    for (const auto& s : scored) out.push_back(s.second);
    return out;
}

void notes_tick_pad(Notepad& n, int64_t now) {
    if (n.open >= 0 && n.edits != n.saved && now - n.last_edit_ns > autosave_ns) notes_save_now(n);
    // The file is checked about once a second, and only with no unsaved edits, so loading it again
    // cannot drop any. Changes made meanwhile by others are merged at the next save instead.
    if (n.open >= 0 && n.edits == n.saved && now - n.last_check_ns >= 1'000'000'000) {
        n.last_check_ns = now;
        // Kept aside because seen_now overwrites both fields.
        const int64_t mtime = n.seen_mtime, size = n.seen_size;
        seen_now(n);
        if ((n.seen_mtime != mtime || n.seen_size != size) && n.seen_size >= 0) {
            std::string text;
            if (read_note(n.folder, n.list[size_t(n.open)], &text)) {
                const int64_t caret = n.caret;
                textedit::load(n.buf, text);
                base_is(n, text);
                kivocloud::wipe(text);
                // The caret stays at its old offset, or at the end if the text is now shorter, and
                // any selection is dropped.
                n.caret = n.anchor = std::min(caret, n.buf.length);
                n.heads_version = -1;
                n.last_caret = -1;
            }
        }
    }
    if (n.last_list_ns == 0 || now - n.last_list_ns > relist_ns) {
        n.last_list_ns = now;
        // A new note with typed text has no file before its first save; listing the folder then
        // would lose its entry and set n.open to -1.
        if (n.edits == n.saved) notes_list(n);
    }
}

int note_main(const std::vector<std::string>& args) {
    Notepad n;
    n.folder = notes_folder();
    if (n.folder.empty()) {
        std::fprintf(stderr, "kivoterm: there is no folder for notes\n");
        return 1;
    }
    notes_list(n);
    // A bare `note` lists, like `note list`. The result of this function is 0 on success and 1 on
    // failure.
    const std::string verb = args.empty() ? "list" : args[0];
    auto find = [&](std::string_view title) -> int64_t {
        for (size_t i = 0; i < n.list.size(); i++)
            if (n.list[i].title == title) return int64_t(i);
        return -1;
    };
    if (verb == "list" && args.size() <= 1) {
        if (n.list.empty()) std::printf("No notes yet\n");
        for (const Note_Entry& e : n.list)
            std::printf("%s\t%lld bytes\n", e.title.c_str(), (long long)e.size);
        return 0;
    }
    if (verb == "show" && args.size() <= 2) {
        const int64_t i = find(args.size() == 2 ? args[1] : "Notes");
        if (i < 0 || !notes_open_file(n, i)) {
            std::fprintf(stderr, "kivoterm: no note %s\n",
                         args.size() == 2 ? args[1].c_str() : "Notes");
            return 1;
        }
        std::string t = textedit::contents(n.buf);
        std::fwrite(t.data(), 1, t.size(), stdout);
        // Ends the output with a newline when the note itself does not.
        if (!t.empty() && t.back() != '\n') std::fputc('\n', stdout);
        kivocloud::wipe(t);
        return 0;
    }
    if (verb == "add" && args.size() >= 2) {
        std::string text;
        // The words are joined by single spaces, so `add buy milk` gives "buy milk".
        for (size_t i = 1; i < args.size(); i++) text += (i > 1 ? " " : "") + args[i];
        const int64_t i = find("Notes");
        if (i >= 0) {
            if (!notes_open_file(n, i)) {
                std::fprintf(stderr, "kivoterm: the note Notes could not be read\n");
                return 1;
            }
        } else {
            notes_open_new(n);
        }
        // Adding at the very end keeps the base as the start of the buffer, so lines that other
        // programs added meanwhile are kept ahead of this one at the save.
        n.caret = n.anchor = n.buf.length;
        if (n.buf.length > 0 && textedit::text(n.buf, n.buf.length - 1, 1) != "\n")
            notes_insert(n, "\n", 0);
        notes_insert(n, text + "\n", 0);
        // Saved directly, since no tick runs here to autosave; that is also why the edit times
        // above can be 0.
        const bool saved = notes_save_now(n);
        // What went wrong with the notes' key file, by name (a full disk, an empty key made
        // anew).
        const std::string trouble = kivocloud::rest_trouble_take();
        // Reported whether or not the save succeeded.
        if (!trouble.empty()) std::fprintf(stderr, "kivoterm: %s\n", trouble.c_str());
        if (!saved) {
            std::fprintf(stderr, "kivoterm: %s\n", n.error.c_str());
            return 1;
        }
        std::printf("Added to Notes\n");
        return 0;
    }
    // Reached by an unknown verb and by a known one with the wrong number of words.
    std::fprintf(stderr, "kivoterm: usage: kivoterm note [list | show [NAME] | add WORDS...]\n");
    return 1;
}

} // namespace app
