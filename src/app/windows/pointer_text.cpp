// What the pointer's actions hand on as text: the clipboard (private in test runs) and copying
// a selection, opening links with xdg-open after checking local files, the smart span under a
// cell and the country it is read for, the window title, the text size and the text a drop
// pastes. Entry points: clip_set, clip_get, copy_selection, open_link, safe_to_open,
// smart_pick, smart_country, title_clean, title_for, drop_text.
// Covered by src/app/input/test/mouse_test.cpp and
// src/app/program/test/kivoterm_window_input_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>
#include <utility>

#include "base/utf8.h"
#include "kivopdf/pdf/font.h"
#include "proc/proc.h"
#include "smart/smart.h"
#include "src/app/core/app.h"
#include "src/app/platform/platform.h"
#include "src/app/prompt/repo.h"
#include "src/app/settings/change.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/pointer_text.h"
#include "src/app/windows/status_line.h"
#include "src/app/windows/status_prompt.h"
#include "term/cell.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace app {

namespace {

// Only ASCII letters change and the length stays the same, so a prefix found in the lowered copy
// sits at the same offset in the original; open_link relies on that when it cuts the scheme off
// the address it was given.
std::string lowered(std::string_view t) {
    std::string s(t);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The -1 for anything that is not a hex digit is what lets percent_decoded tell a broken escape
// from a digit of value 0.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX decoded as xdg-open and the file manager will read it; a broken escape stays as it is.
std::string percent_decoded(std::string_view t) {
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        // The bound keeps both digits inside the text, so a "%4" at the end is copied as it
        // stands. The second digit is looked at only when the first was valid.
        int hi = i + 2 < t.size() && t[i] == '%' ? hex_value(t[i + 1]) : -1;
        int lo = hi >= 0 ? hex_value(t[i + 2]) : -1;
        if (hi >= 0 && lo >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, an 'A'. The step of 2 and the loop's own step pass the
            // whole escape, so the result is not decoded again: "%2541" becomes "%41".
            out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += t[i];
        }
    }
    return out;
}

// Extensions of programs, scripts and installers that a click never opens.
constexpr const char* refused_extensions[] = {
    ".exe",
    ".com",
    ".bat",
    ".cmd",
    ".ps1",
    ".psm1",
    ".vbs",
    ".vbe",
    ".js",
    ".jse",
    ".wsf",
    ".wsh",
    ".hta",
    ".msi",
    ".msix",
    ".appx",
    ".msp",
    ".scr",
    ".pif",
    ".cpl",
    ".lnk",
    ".url",
    ".reg",
    ".jar",
    ".app",
    ".command",
    ".tool",
    ".sh",
    ".py",
    ".pl",
    ".rb",
    ".desktop",
    ".appimage",
    ".run",
    ".bin",
    ".scpt",
    ".workflow",
    ".pkg",
    ".dmg",
    ".terminal",
    ".inf",
    ".settingcontent-ms",
    // Shells and interpreters of this system's own kind, its programs, libraries and package
    // files.
    ".bash",
    ".csh",
    ".ksh",
    ".zsh",
    ".fish",
    ".php",
    ".lua",
    ".mjs",
    ".elf",
    ".so",
    ".deb",
    ".rpm",
};

} // namespace

// A test run keeps the desktop's clipboard untouched.
static bool clipboard_private() { return test_run(); }

// In a test run the text goes to a string in app.wins, which clip_get reads back, so a copy and a
// paste still work together there. Otherwise a window system without a clip_set hook makes this do
// nothing.
void clip_set(App& app, const std::string& text) {
    if (clipboard_private()) {
        app.wins.private_clipboard = text;
        return;
    }
    if (app.wins.sys.clip_set) app.wins.sys.clip_set(text);
}

std::string clip_get(App& app) {
    if (clipboard_private()) return app.wins.private_clipboard;
    return app.wins.sys.clip_get ? app.wins.sys.clip_get() : std::string();
}

// The text is taken from the session before the setting is looked at, so under "deny" a request is
// used up and does not come back as a question if the setting changes later.
void clipboard_from(App& app, Pane& p) {
    term::Session* s = p.session.load();
    if (!s) return;
    std::string text = term::session_clipboard_take(*s);
    if (text.empty()) return;
    switch (app.settings.vars.program_clipboard) {
    case 1: clip_set(app, text); return; // allow
    case 2: return;                      // deny
    default: break;                      // ask
    }
    // A newer request replaces the waiting text but still raises the count, and the choice goes
    // back to the first so that one made for the earlier text is not carried over. The count above
    // zero is what makes clip_ask_button_at look for this split's buttons.
    p.pending_clipboard = std::move(text);
    ++p.clip_asks;
    p.prompt_choice = 0;
    if (Window* w = window_of(&p)) w->dirty = true;
}

void clip_answer(App& app, Pane& p, int answer) {
    // The waiting text is moved out first, which leaves the split with none: whatever the answer,
    // the question ends here and the same text can't be set a second time.
    std::string text = std::exchange(p.pending_clipboard, std::string());
    p.clip_asks = 0;
    p.prompt_choice = 0;
    if ((answer == 1 || answer == 2) && !text.empty()) clip_set(app, text);
    // Answers 2 and 3 also write the setting, so clipboard_from settles later requests without
    // asking. Answers 0 and 1 leave the setting alone.
    if (answer == 2 || answer == 3)
        (void)setting_change(app.settings, "program_clipboard", answer == 2 ? "allow" : "deny",
                             Change_By::Preferences, "the clipboard question");
    if (Window* w = window_of(&p)) w->dirty = true;
}

// `split` is written only when a button is hit; on a return of 0 the caller's pointer is untouched
// and must not be read as a result.
int clip_ask_button_at(App& app, Window& w, float x, float y, Pane** split) {
    for (Pane* p : panes_of(app, w.current_tab)) {
        if (p->clip_asks <= 0 || p->rect.empty()) continue;
        if (int i = prompt_button_at(prompt_buttons(app, *p, w.ui_scale), x, y)) {
            *split = p;
            return i;
        }
    }
    return 0;
}

bool copy_selection(App& app, Window& w) {
    term::Session* s = w.focused ? w.focused->session.load() : nullptr;
    if (!s) return false;
    // An empty selection returns before clip_set, so a copy with nothing selected does not wipe
    // what the clipboard held.
    std::string text = term::remote_selection_text(*s);
    if (text.empty()) return false;
    clip_set(app, text);
    return true;
}

// Judges the path in the form it has after decoding, by its start, its extension and its file
// mode. open_link calls it for file addresses, after taking the scheme and a "localhost" host off.
bool safe_to_open(std::string_view path) {
    // What xdg-open will open: the path without its "?query" or "#fragment", decoded.
    path = path.substr(0, path.find_first_of("?#"));
    std::string real = percent_decoded(path);
    // Both forms are tested because decoding can produce the network prefix: "/%2Fhost/x" starts
    // with one slash as written and with two once decoded.
    for (std::string_view p : {path, std::string_view(real)})
        if (p.starts_with("\\\\") || p.starts_with("//")) return false;
    // C functions stop at a zero byte while std::string does not. With "a.sh%00.txt" the extension
    // test would see ".txt" and stat would look at "a.sh", so such a path is refused before either
    // runs.
    if (real.find('\0') != std::string::npos) return false;
    std::string_view name = real;
    // Cut to the last part first, so a dot in a folder's name is not taken for an extension:
    // "/a.py/readme" has none. From the last dot on, "setup.tar.SH" gives ".sh", which matches the
    // lowercase list.
    name = name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string ext = lowered(name.substr(dot));
        for (const char* refused : refused_extensions)
            if (ext == refused) return false;
    }
    // A program by its mode, whatever its name.
    struct stat st;
    // Any of the three execute bits refuses the file. The test is for regular files because
    // folders carry those bits too, as the right to enter them. stat follows links, so a link is
    // judged by its target; when stat fails, the checks on the name alone decide.
    if (::stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) return false;
    return true;
}

void open_link(std::string_view address) {
    std::string low = lowered(address);
    // The address is handed on as it was written; the lowered copy serves only to compare the
    // scheme, as paths and queries may depend on case.
    std::vector<std::string> argv{"xdg-open", std::string(address)};
    if (low.starts_with("https://") || low.starts_with("http://") || low.starts_with("mailto:")) {
        proc::spawn_detached(argv);
        return;
    }
    if (!low.starts_with("file://")) return;
    std::string_view path = address.substr(7);
    if (lowered(path).starts_with("localhost/")) path.remove_prefix(9);
    if (path.empty() || path[0] != '/' || !safe_to_open(path)) return;
    proc::spawn_detached(argv);
}

// Joins the row's cells into one text, asks the span finder about it, picks the best span under
// the column and turns its byte range back into columns. A column outside the row, or an empty row
// from snapshot_row_cells, gives a hit with found false.
Smart_Hit smart_pick(const std::vector<Row_Cell>& row, int64_t column, std::string_view country) {
    Smart_Hit none;
    if (column < 0 || column >= (int64_t)row.size()) return none;
    std::string text;
    // Byte offset in `text` at which each column begins. Columns and bytes differ as soon as a
    // cell holds more than one byte: after an "é" in column 0, column 1 begins at byte 2.
    std::vector<int64_t> offset(row.size());
    for (size_t i = 0; i < row.size(); ++i) {
        offset[i] = (int64_t)text.size();
        if (row[i].spacer) continue;
        // An empty cell must add a space, or words on both sides of a gap would run together and
        // be read as one span.
        text += row[i].text.empty() ? std::string(" ") : row[i].text;
    }
    int64_t h = offset[(size_t)column];
    // A spacer adds no text and so has the offset of whatever follows it; at the end of the row
    // that is the text's length, where no span can cover it.
    if (h >= (int64_t)text.size()) return none;
    // Lower wins when spans overlap: an address or link beats a date inside it, and a date beats
    // an account or card number.
    auto rank = [](smart::Span_Kind k) {
        switch (k) {
        case smart::Span_Kind::Email:
        case smart::Span_Kind::Link: return 0;
        case smart::Span_Kind::Date: return 1;
        case smart::Span_Kind::Iban:
        case smart::Span_Kind::Card: return 2;
        default: return 3;
        }
    };
    const smart::Span* best = nullptr;
    std::vector<smart::Span> spans = smart::spans(text, country);
    for (const smart::Span& s : spans) {
        // The comparison leans on the order of Span_Kind: kinds declared after Card are not
        // offered here. A span covers start up to but not including end, so the byte at `end` is
        // outside it.
        if ((int)s.kind > (int)smart::Span_Kind::Card || s.start > h || h >= s.end) continue;
        // With equal rank the longer span wins; with equal length too, the earlier one in the
        // finder's list stays, as the comparison is strict.
        if (!best || rank(s.kind) < rank(best->kind) ||
            (rank(s.kind) == rank(best->kind) && s.end - s.start > best->end - best->start))
            best = &s;
    }
    if (!best) return none;
    // The -1 marks that no column has been taken yet, so `first` is set once while `last` moves on
    // with each cell that begins inside the span.
    Smart_Hit hit{false, -1, -1};
    for (size_t i = 0; i < row.size(); ++i) {
        if (offset[i] < best->start || offset[i] >= best->end) continue;
        if (hit.first < 0) hit.first = (int64_t)i;
        hit.last = (int64_t)i;
        hit.found = true;
    }
    return hit;
}

std::string smart_country_from(std::string_view kivoterm_country, std::string_view lc_all,
                               std::string_view lc_messages, std::string_view lang) {
    // A value that is not two characters long is ignored and the locale decides; "de" becomes
    // "DE".
    if (kivoterm_country.size() == 2) {
        std::string c(kivoterm_country);
        for (char& ch : c)
            if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
        return c;
    }
    // The order is the one POSIX gives these variables. The first that is neither empty, "C" nor
    // "POSIX" settles it: a later one is not tried even if no country comes out of it.
    for (std::string_view locale : {lc_all, lc_messages, lang}) {
        if (locale.empty() || locale == "C" || locale == "POSIX") continue;
        return smart::country_of_locale(locale);
    }
    return {};
}

std::string smart_country() {
    // Worked out on the first call and kept, so a change of the environment while the program runs
    // has no effect here.
    static const std::string country =
        smart_country_from(env_text("KIVOTERM_COUNTRY"), env_text("LC_ALL"),
                           env_text("LC_MESSAGES"), env_text("LANG"));
    return country;
}

std::vector<Row_Cell> snapshot_row_cells(const term::Snapshot& snap, int64_t row) {
    std::vector<Row_Cell> out;
    // A snapshot with fewer cells than its rows and columns call for gives an empty row instead of
    // a read past its end.
    if (row < 0 || row >= snap.rows || snap.cells.len < snap.rows * snap.cols) return out;
    // One entry for each column, spacers and blanks included, so that an index in the result is a
    // column on the screen, as smart_pick expects.
    out.resize((size_t)snap.cols);
    char buf[8];
    for (int64_t c = 0; c < snap.cols; ++c) {
        const term::Cell& cell = snap.cells[row * snap.cols + c];
        Row_Cell& rc = out[(size_t)c];
        rc.spacer = cell.attrs & term::Wide_Tail;
        if (rc.spacer || cell.cp == 0) continue;
        // A negative cp needs the snapshot's grapheme pool to be turned into text; without a pool
        // a "?" holds the column's place.
        if (cell.cp < 0 && !snap.graphemes) {
            rc.text = "?";
            continue;
        }
        static const term::Grapheme_Pool empty_pool;
        rc.text = std::string(term::cell_text_utf8(
            cell.cp, snap.graphemes ? *snap.graphemes : empty_pool, buf, sizeof buf));
    }
    return out;
}

std::string title_clean(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        base::Utf8_Decoded d = base::utf8_decode(text, i);
        i += d.len;
        uint32_t cp = d.cp;
        // Controls (C0, DEL, C1) would reach the window manager as they are.
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) cp = ' ';
        std::string one;
        base::utf8_append(one, cp);
        // The limit counts bytes, and a character is added whole or not at all: with 255 bytes
        // written, a two-byte "é" would make 257, so the title ends at 255.
        if (out.size() + one.size() > shown_title_max) break;
        out += one;
    }
    return out;
}

// A tab's own name hides the program's title. Cleaning comes after the choice, so a tab name
// passes through it as well, and the fallback covers a title that was empty from the start.
std::string window_name(App& app, const Window& w) {
    std::string title;
    if (w.current_tab && !w.current_tab->name.empty()) {
        title = w.current_tab->name;
    } else if (w.focused && app.wins.view.snapshot) {
        if (const term::Snapshot* snap = app.wins.view.snapshot(app, *w.focused))
            title = snap->title;
    }
    title = title_clean(title);
    return title.empty() ? std::string("KivoTerm") : title;
}

namespace {

// The window's name and its items composed to fit its width.
Title_Compose title_composed(App& app, Window& w, const bool (&on)[title_item_count]) {
    // Without a window handle the width stays 0 and the budget below turns negative, so the title
    // is the name alone and each switched-on item with words counts as dropped.
    const std::string title = window_name(app, w);
    std::string words[title_item_count];
    title_item_words(app, w, words);
    int fw = 0, fh = 0;
    if (w.handle && app.wins.sys.framebuffer_size)
        app.wins.sys.framebuffer_size(w.handle, &fw, &fh);
    float scale = w.content_scale > 0 ? w.content_scale : 1.0f;
    // Measured in the interface face at 14 px; before the view has its face, by the cell's
    // advance there for each character.
    struct Measure {
        App* app;
        float px, advance;
    } m{&app, 14 * scale, pdf::font_metrics(nullptr, 14 * scale, 1.0f).cell_w};
    // Captures nothing, so it can be passed as a plain function pointer; what it needs travels
    // through `user`. That points at `m` on this stack frame, which is enough because
    // title_compose calls it only before returning.
    auto width = [](const void* user, std::string_view t) {
        const Measure& m = *static_cast<const Measure*>(user);
        if (m.app->wins.view.label_width)
            if (float wide = m.app->wins.view.label_width(*m.app, m.px, t); wide > 0) return wide;
        float n = 0;
        // Counts the bytes that are not UTF-8 continuation bytes, which gives characters: "é" is
        // two bytes and adds 1.
        for (char c : t) n += ((unsigned char)c & 0xC0) != 0x80;
        return n * m.advance;
    };
    // 240 units at the window's scale are kept free of title text: a framebuffer 1000 wide at
    // scale 2 leaves 1000 - 480 = 520.
    return title_compose(title, words, on, (float)fw - 240 * scale, width, &m);
}

void title_items_on(App& app, bool (&on)[title_item_count]) {
    const Setting_Vars& v = app.settings.vars;
    // The indexes must follow Title_Item, since title_compose and title_bar_text use the same
    // numbers for words and bits.
    on[0] = v.title_mark, on[1] = v.title_program, on[2] = v.title_folder, on[3] = v.title_git;
    on[4] = v.title_counts;
}

} // namespace

std::string title_for(App& app, Window& w) {
    bool on[title_item_count];
    title_items_on(app, on);
    return title_composed(app, w, on).title;
}

// Composes the title afresh and prints it beside w.title, so the two differ when the window has
// not yet been given the current one.
std::string title_bar_text(App& app, Window& w) {
    static constexpr const char* item_words[title_item_count] = {"mark", "program", "folder", "git",
                                                                 "counts"};
    bool on[title_item_count];
    title_items_on(app, on);
    Title_Compose c = title_composed(app, w, on);
    std::string out = c.title + "\nset\t" + w.title + "\n";
    for (int i = 0; i < title_item_count; ++i) {
        // The order of the tests matters: an item that is off has empty words too and must be
        // caught first. One whose words already stand in the name shows as "empty", because
        // title_compose clears them.
        const char* state = !on[i]                      ? "off"
                            : c.words[i].empty()        ? "empty"
                            : (c.dropped >> i & 1) != 0 ? "dropped"
                                                        : "shown";
        out += std::string(item_words[i]) + "\t" + state + "\t" + c.words[i] + "\n";
    }
    return out;
}

std::string title_counts(int64_t splits, int64_t kept) {
    std::string out;
    if (splits >= 2) out = std::to_string(splits) + " splits";
    if (kept >= 1) out += (out.empty() ? "" : ", ") + std::to_string(kept) + " kept";
    return out;
}

void title_item_words(App& app, Window& w, std::string (&words)[title_item_count]) {
    // Cleared before the return below, so a window with no focused split leaves no words from an
    // earlier call in the caller's array.
    for (std::string& s : words) s.clear();
    Pane* f = w.focused;
    if (!f) return;
    // What needs you: an alarm going off in any split of the window wins, then an agent at work
    // in one of them (its work as the effect pass last judged it), then the focused split's
    // command still running.
    std::string& mark = words[(int)Title_Item::Mark];
    for (const Pane* p : app.wins.panes)
        if (p->tab && p->tab->window == &w && p->alarm_run.ringing) {
            mark = "Alarm";
            break;
        }
    if (mark.empty())
        for (const Pane* p : app.wins.panes)
            if (p->tab && p->tab->window == &w && p->fx.agent_split && !p->ended.load() &&
                p->fx.busy) {
                mark = "Working";
                break;
            }
    const term::Snapshot* snap = app.wins.view.snapshot ? app.wins.view.snapshot(app, *f) : nullptr;
    // The last block has output but no end line yet, which is how a command still running looks in
    // the snapshot.
    if (mark.empty() && snap && !snap->blocks.empty() && snap->blocks.back().output_line >= 0 &&
        snap->blocks.back().end_line < 0)
        mark = "Running";
    // An agent's split names the agent (and its model) rather than its program.
    Status_Facts facts;
    if (app.hooks.status_facts) app.hooks.status_facts(app, *f, facts);
    words[(int)Title_Item::Program] = !facts.agent.empty()      ? facts.agent
                                      : f->program_name.empty() ? "shell"
                                                                : f->program_name;
    words[(int)Title_Item::Folder] = path_last_part(pane_folder(app, f));
    // The repository worker's words for the split's folder, once it has looked there.
    Repo_State repo;
    // A folder with no answer yet, or one without a branch name, leaves the item empty, and
    // title_compose then skips it.
    if (repo_state(f->folder, &repo) && !repo.branch.empty())
        words[(int)Title_Item::Git] = repo_words(repo);
    int64_t splits = 0, kept = 0;
    for (Pane* p : app.wins.panes)
        if (p->tab && p->tab->window == &w) {
            ++splits;
            kept += p->keep_running;
        }
    words[(int)Title_Item::Counts] = title_counts(splits, kept);
}

// Traced with a budget of 100, a name 30 wide and a separator of 10: a mark of 40 makes 80 and
// fits; a program of 25 would make 115, so bit 1 is set; a folder of 5 would make 95 but is
// dropped as well, giving `dropped` the value 6.
Title_Compose title_compose(std::string_view name, const std::string (&words)[title_item_count],
                            const bool (&on)[title_item_count], float budget,
                            float (*width)(const void* user, std::string_view), const void* user) {
    Title_Compose c;
    c.title = std::string(name);
    float used = width(user, name);
    const float separator = width(user, " · ");
    for (int i = 0; i < title_item_count; ++i) {
        if (!on[i]) continue;
        std::string w = words[i];
        bool repeats = i == (int)Title_Item::Program || i == (int)Title_Item::Folder ||
                       i == (int)Title_Item::Git;
        // A plain, case-sensitive search for the words anywhere in the name, so a program "vi"
        // counts as present in "vim notes". The mark and the counts are not tested and stay even
        // if the name holds the same word.
        if (repeats && !w.empty() && name.find(w) != std::string_view::npos) w.clear();
        // Stored before the width is tested, so title_bar_text can still print the words of an
        // item that was dropped.
        c.words[i] = w;
        if (w.empty()) continue;
        float wide = width(user, w);
        if (c.dropped == 0 && used + separator + wide <= budget) {
            c.title += " · " + w;
            used += separator + wide;
        } else {
            c.dropped |= uint8_t(1u << i);
        }
    }
    return c;
}

// Paths are quoted one by one, and the form depends on whether the name holds a control character.
// An empty path adds nothing but its separating space.
std::string drop_text(const std::vector<std::string>& paths) {
    std::string out;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) out += ' ';
        const std::string& p = paths[i];
        if (p.empty()) continue;
        // The cast matters where char is signed: bytes of 0x80 and above would be negative and
        // count as controls, though they are parts of UTF-8 characters.
        bool controls = std::any_of(p.begin(), p.end(),
                                    [](char c) { return (unsigned char)c < 0x20 || c == 0x7F; });
        if (!controls) {
            // In single quotes, each quote written as '\''.
            out += '\'';
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // written and a new one opened: it's becomes 'it'\''s'.
            for (char c : p) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
            out += '\'';
            continue;
        }
        // A newline, return or tab would end the line or complete a word in the shell's
        // editor: such names go in $'...' with every control written as an escape.
        out += "$'";
        for (char c : p) {
            unsigned char u = (unsigned char)c;
            // Unlike in plain single quotes, a backslash has a meaning inside $'...', so it needs
            // escaping along with the quote.
            if (c == '\'' || c == '\\') {
                out += '\\';
                out += c;
            } else if (u < 0x20 || u == 0x7F) {
                char esc[8];
                // Always two digits, the most bash reads after \x, so a hex digit that follows in
                // the name stays separate: a newline and then "a" is written \x0aa. Four
                // characters and the ending zero fit the buffer of 8.
                std::snprintf(esc, sizeof esc, "\\x%02x", u);
                out += esc;
            } else {
                out += c;
            }
        }
        out += '\'';
    }
    return out;
}

} // namespace app
