// `messages`: the message list and the Messages and Notes panel through the control port: the
// state as plain text lines (counts, cursor, open message, tab, panel mode, KivoMail's state,
// the open note and the boxes the last drawing left), `messages list` (the folder read now) and
// `messages panel` (shows or hides the focused window's panel); `notes`: the notepad's notes
// listed, shown in the panel, read, made, added to and searched, the panel's views, a file
// opened in it, its state. Entry points ctl_messages, ctl_notes (exec.h); covered by
// src/app/program/test/messages_window_test.py and src/app/ctl/test/exec_test.cpp.
#include <algorithm>
#include <cstdio>

#include "base/clock.h"
#include "ctl/answer.h"
#include "src/app/core/app.h"
#include "src/app/ctl/exec.h"
#include "src/app/notepanel/notepanel.h"
#include "src/app/windows/manage.h"

namespace app {

namespace {

std::string box_line(const char* name, const Np_Box& b) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s %.0f %.0f %.0f %.0f\n", name, b.x0, b.y0, b.x1, b.y1);
    return buf;
}

const char* source_name(Msg_Source s) {
    switch (s) {
    case Msg_Source::Setup: return "setup";
    case Msg_Source::Ok: return "ok";
    case Msg_Source::Away: return "away";
    default: return "off";
    }
}

} // namespace

namespace {

constexpr char notes_usage[] =
    "notes [list|show N|cat [N]|new N|add N TEXT|find TEXT|view off|drawer|big|open PATH|state]";

// A note's name names a file of the notes folder: a word without slashes, not a hidden name.
bool note_name_ok(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.size() > 200) return false;
    for (char c : name)
        if (c == '/' || c == '\\' || (unsigned char)c < 0x20 || c == 0x7F) return false;
    return true;
}

// A note of the notes folder by its name, else by its number in `notes list` (from 1); -1 when
// none.
int64_t note_index(const Notepad& n, const std::string& word) {
    std::vector<int64_t> notes;
    for (size_t i = 0; i < n.list.size(); i++)
        if (!n.list[i].plain) {
            if (n.list[i].title == word) return int64_t(i);
            notes.push_back(int64_t(i));
        }
    if (word.empty() || word.size() > 9 ||
        word.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const size_t k = std::stoul(word);
    return k >= 1 && k <= notes.size() ? notes[k - 1] : -1;
}

std::string joined(const std::vector<std::string>& words, size_t from) {
    std::string out;
    for (size_t i = from; i < words.size(); i++) out += (i > from ? " " : "") + words[i];
    return out;
}

// A line added at the end of the note open in n, saved; the caret stays where it was.
bool line_add(Notepad& n, std::string_view line) {
    const int64_t caret = n.caret, anchor = n.anchor, now = base::monotonic_raw_ns();
    n.caret = n.anchor = n.buf.length;
    if (n.buf.length > 0 && textedit::text(n.buf, n.buf.length - 1, 1) != "\n")
        notes_insert(n, "\n", now);
    notes_insert(n, std::string(line) + "\n", now);
    n.caret = caret, n.anchor = anchor;
    return notes_save_now(n);
}

// A note of that name made empty in the folder and opened in n.
bool note_make(Notepad& n, const std::string& name) {
    n.list.push_back({n.folder + "/" + name + ".md", name, 0});
    n.open = int64_t(n.list.size()) - 1;
    textedit::load(n.buf, "");
    n.caret = n.anchor = 0;
    n.edits = 1, n.saved = 0;
    return notes_save_now(n);
}

ctl::Answer notes_state(App& app, Window* w) {
    // Whether the window shows the notepad, the notes listed, and the open note with its size
    // and whether every edit is saved.
    const Notes_Panel& np = notepanel_state(app);
    const Notepad& pad = np.pad;
    const bool open = pad.open >= 0 && pad.open < int64_t(pad.list.size());
    char buf[96];
    std::snprintf(buf, sizeof buf, "shown %s\nnotes %zu\n",
                  w && notepad_shown(app, *w) ? "true" : "false", pad.list.size());
    std::string out = buf;
    out += "open " + (open ? pad.list[size_t(pad.open)].title : std::string("-")) + "\n";
    std::snprintf(buf, sizeof buf, "bytes %lld\nsaved %s\n", open ? (long long)pad.buf.length : 0LL,
                  pad.edits == pad.saved ? "true" : "false");
    out += buf;
    return ctl::done(out + "error " + pad.error);
}

// The window's notepad shown beside the splits (1) or over the whole window (2), or hidden (0).
void notes_view(App& app, Window& w, uint8_t mode) {
    Panel_Win& pw = panel_win(app, w);
    if ((pw.mode != 0) != (mode != 0)) notes_open(app, w);
    if (mode == 0 || pw.mode == mode) return;
    pw.mode = mode;
    layout_refresh(app, w);
    w.dirty = true;
}

} // namespace

ctl::Answer ctl_notes(App& app, const std::vector<std::string>& words) {
    using ctl::done;
    using ctl::failed;
    Window* w = app.wins.focused           ? app.wins.focused
                : app.wins.windows.empty() ? nullptr
                                           : app.wins.windows.front();
    const std::string sub = words.size() > 1 ? words[1] : "state";
    const size_t n = words.size();
    if (sub == "state" && n <= 2) return notes_state(app, w);
    Notepad& pad = notepanel_state(app).pad;
    if (pad.folder.empty()) return failed("there is no folder for notes");
    const std::string no_note = "no note " + (n > 2 ? ctl::quoted(words[2]) : "\"Notes\"");
    if (sub == "list" && n == 2) {
        notes_list(pad);
        std::string out;
        for (const Note_Entry& e : pad.list)
            if (!e.plain) out += e.title + "\t" + std::to_string((long long)e.size) + " bytes\n";
        return done(out.empty() ? "No notes yet\n" : out);
    }
    if (sub == "find" && n >= 3) {
        notes_list(pad);
        std::string out;
        for (int64_t i : notes_find(pad, joined(words, 2)))
            if (!pad.list[size_t(i)].plain) out += pad.list[size_t(i)].title + "\n";
        return done(out);
    }
    if (sub == "cat" && (n == 2 || n == 3)) {
        notes_list(pad);
        const bool open = pad.open >= 0 && pad.open < int64_t(pad.list.size());
        // The open note as it stands in the editor, saved or not.
        const int64_t i = n == 3 ? note_index(pad, words[2])
                          : open ? pad.open
                                 : note_index(pad, "Notes");
        if (i < 0) return failed(no_note);
        if (i == pad.open) return done(textedit::contents(pad.buf));
        Notepad other;
        other.folder = pad.folder;
        other.list = pad.list;
        if (!notes_open_file(other, i)) return failed(other.error);
        return done(textedit::contents(other.buf));
    }
    if (sub == "show" && n == 3) {
        notes_list(pad);
        const int64_t i = note_index(pad, words[2]);
        if (i < 0) return failed(no_note);
        if (!w) return failed("no window");
        std::string error = notes_open_file_in(app, *w, pad.list[size_t(i)].path);
        return error.empty() ? done("ok") : failed(error);
    }
    if (sub == "new" && n == 3) {
        const std::string& name = words[2];
        if (!note_name_ok(name)) return failed("a note's name is a word without slashes");
        notes_list(pad);
        for (const Note_Entry& e : pad.list)
            if (!e.plain && e.title == name)
                return failed("there is a note " + ctl::quoted(name) + " already");
        Notepad made;
        made.folder = pad.folder;
        if (!note_make(made, name)) return failed(made.error);
        notes_list(pad);
        if (w) {
            std::string error = notes_open_file_in(app, *w, made.list.back().path);
            if (!error.empty()) return failed(error);
        }
        return done("Made " + name);
    }
    if (sub == "add" && n >= 4) {
        const std::string& name = words[2];
        const std::string line = joined(words, 3);
        notes_list(pad);
        const int64_t i = note_index(pad, name);
        if (i >= 0 && i == pad.open) {
            if (!line_add(pad, line)) return failed(pad.error);
            if (w) w->dirty = true;
            return done("Added to " + pad.list[size_t(i)].title);
        }
        // Another note, or one made for the line: through a notepad of its own, so that the
        // note the panel shows stays open there.
        if (i < 0 && !note_name_ok(name)) return failed("a note's name is a word without slashes");
        Notepad other;
        other.folder = pad.folder;
        other.list = pad.list;
        if (i >= 0 ? !notes_open_file(other, i) : !note_make(other, name))
            return failed(other.error);
        if (!line_add(other, line)) return failed(other.error);
        notes_list(pad);
        return done("Added to " + other.list[size_t(other.open)].title);
    }
    if (sub == "view" && n == 3 && words[2] == "off") {
        if (w) notes_view(app, *w, 0);
        return done("ok");
    }
    if ((sub == "drawer" || sub == "big") && n == 2) {
        if (!w) return failed("no window");
        notes_view(app, *w, sub == "drawer" ? 1 : 2);
        return done("ok");
    }
    if (sub == "open" && n == 3) {
        if (!w) return failed("no window");
        std::string error = notes_open_file_in(app, *w, words[2]);
        return error.empty() ? done("ok") : failed(error);
    }
    return failed(notes_usage);
}

ctl::Answer ctl_messages(App& app, const std::vector<std::string>& words) {
    Notes_Panel& np = notepanel_state(app);
    Messages& m = np.msgs;
    Window* w = app.wins.focused           ? app.wins.focused
                : app.wins.windows.empty() ? nullptr
                                           : app.wins.windows.front();
    const std::string sub = words.size() > 1 ? words[1] : "";
    if (sub == "list") msgs_list(m, true, base::monotonic_raw_ns());
    else if (sub == "panel" && w) notes_open(app, *w);
    else if (!sub.empty()) return ctl::failed("messages [list|panel]");
    int64_t unread = 0;
    for (const Msg& x : m.list) unread += !x.read;
    std::string note;
    const Msg_Source src = messages_source(m, app.settings.vars.messages_kivomail, &note);
    std::string out;
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "count %zu\nunread %lld\ncursor %lld\nopen %lld\ntab %s\nfind %s\nsource %s\n",
                  m.list.size(), (long long)unread, (long long)m.cursor, (long long)m.open_index,
                  m.tab_messages ? "messages" : "notes", m.find_active ? m.find_text.c_str() : "-",
                  source_name(src));
    out += buf;
    if (!note.empty()) out += "kivomail " + note + "\n";
    const Notepad& pad = np.pad;
    if (pad.open >= 0 && pad.open < int64_t(pad.list.size()))
        out += "note " + pad.list[size_t(pad.open)].title + " " + std::to_string(pad.buf.length) +
               (pad.edits == pad.saved ? " saved\n" : " unsaved\n");
    if (w) {
        const Panel_Win& pw = panel_win(app, *w);
        std::snprintf(buf, sizeof buf, "mode %d\nfocus %s\n", int(pw.mode),
                      pw.focus ? "true" : "false");
        out += buf;
        if (pw.mode != 0) out += box_line("panel", notes_panel_rect(app, *w));
    }
    out += box_line("tab-notes", np.tabs[0]);
    out += box_line("tab-messages", np.tabs[1]);
    if (!np.undo_button.empty()) out += box_line("undo", np.undo_button);
    if (m.open_index >= 0) { // the links' addresses (a box a word of a link)
        std::vector<std::string> urls;
        for (const Notes_Panel::Link_Box& l : np.links)
            if (std::find(urls.begin(), urls.end(), l.url) == urls.end()) urls.push_back(l.url);
        out += "links " + std::to_string(urls.size()) + "\n";
    }
    for (const Row_Hit& h : np.hits) {
        if (h.index < 0 || h.box.y0 < np.list_view.y0 || h.box.y1 > np.list_view.y1) continue;
        std::string name = "row-" + std::to_string(h.index);
        out += box_line(name.c_str(), h.box);
    }
    return ctl::done(out);
}

} // namespace app
