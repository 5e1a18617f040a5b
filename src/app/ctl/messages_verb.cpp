// `messages`: the message list and the Messages and Notes panel through the control port: the
// state as plain text lines (counts, cursor, open message, tab, panel mode, KivoMail's state,
// the open note and the boxes the last drawing left), `messages list` (the folder read now) and
// `messages panel` (shows or hides the focused window's panel); `notes open PATH` (a file in the
// notepad) and `notes state`. Entry points ctl_messages, ctl_notes (exec.h); covered by
// src/app/program/test/messages_window_test.py and src/app/ctl/test/exec_test.cpp.
#include <algorithm>
#include <cstdio>

#include "base/clock.h"
#include "ctl/answer.h"
#include "src/app/core/app.h"
#include "src/app/ctl/exec.h"
#include "src/app/notepanel/notepanel.h"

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

ctl::Answer ctl_notes(App& app, const std::vector<std::string>& words) {
    Window* w = app.wins.focused           ? app.wins.focused
                : app.wins.windows.empty() ? nullptr
                                           : app.wins.windows.front();
    const std::string sub = words.size() > 1 ? words[1] : "state";
    if (sub == "state" && words.size() <= 2) {
        // Whether the window shows the notepad, the notes listed, and the open note with its
        // size and whether every edit is saved.
        const Notes_Panel& np = notepanel_state(app);
        const Notepad& pad = np.pad;
        const bool open = pad.open >= 0 && pad.open < int64_t(pad.list.size());
        char buf[96];
        std::snprintf(buf, sizeof buf, "shown %s\nnotes %zu\n",
                      w && notepad_shown(app, *w) ? "true" : "false", pad.list.size());
        std::string out = buf;
        out += "open " + (open ? pad.list[size_t(pad.open)].title : std::string("-")) + "\n";
        std::snprintf(buf, sizeof buf, "bytes %lld\nsaved %s\n",
                      open ? (long long)pad.buf.length : 0LL,
                      pad.edits == pad.saved ? "true" : "false");
        out += buf;
        return ctl::done(out + "error " + pad.error);
    }
    if (sub == "open" && words.size() == 3) {
        if (!w) return ctl::failed("no window");
        std::string error = notes_open_file_in(app, *w, words[2]);
        return error.empty() ? ctl::done("ok") : ctl::failed(error);
    }
    for (const char* later : {"list", "show", "cat", "new", "add", "find", "view", "drawer", "big"})
        if (sub == later)
            return ctl::failed("notes " + sub + " is not built into this KivoTerm yet");
    return ctl::failed("notes open PATH | state");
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
    const bool note_read = !m.tab_messages && np.note_view;
    if (note_read) out += "note-read " + std::to_string(np.note_tops.size()) + " blocks\n";
    if (m.open_index >= 0 || note_read) { // the links' addresses (a box a word of a link)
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
