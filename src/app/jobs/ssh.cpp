// ssh splits (see ssh.h): each split's ssh session as a small state machine ticked by the
// frame: noticed from the command block, waiting for the remote prompt, offering, typing its
// script a line every type_every_ns (a remote shell reads it as typed) and wiping it from the
// screen, then watching for the end or a lost connection. The scp copies of dropped files run
// on a thread of their own and report back at a tick.
// Covered by src/app/ctl/test/ssh_test.cpp, src/app/program/test/agent_splits_test.py and
// src/app/links/test/screen_rows_window_test.py (the screen's rows near the cursor).
#include "src/app/jobs/ssh.h"

#include <algorithm>
#include <thread>

#include "base/base64.h"
#include "base/clock.h"
#include "base/text.h"
#include "ctl/words.h"
#include "proc/hidden.h"
#include "src/app/core/app.h"
#include "src/app/links/links.h"
#include "src/app/settings/change.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/pointer_text.h"
#include "src/app/windows/status_line.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace app {

const std::vector<std::string_view> ssh_marks_script = {
    " __ktp(){ local s=$?",
    "printf '\\033]133;D;%s\\a' $s",
    "printf '\\033]7;file://%s%s\\a' \\",
    " \"${HOSTNAME:-$HOST}\" \"$PWD\"",
    "printf '\\033]133;A\\a'; __ktc=1; return $s; }",
    " __ktx(){ printf '\\033]133;C\\a'; }",
    " if [ -n \"$ZSH_VERSION\" ]; then",
    "precmd_functions+=(__ktp)",
    "preexec_functions+=(__ktx)",
    "PS1=\"$PS1\"$'%{\\033]133;B\\a%}'",
    "else PROMPT_COMMAND=\"__ktp;$PROMPT_COMMAND\"",
    "PS1=\"$PS1\"'\\[\\033]133;B\\a\\]'",
    "if ((BASH_VERSINFO*100+BASH_VERSINFO[1]<404))",
    "then trap '[ \"$__ktc\" ] && __ktc= && __ktx' DEBUG",
    "else PS0='\\033]133;C\\a'\"$PS0\"; fi; fi"};

const std::vector<std::string_view> ssh_unknown_terminal = {
    "'kivoterm': unknown terminal", "unknown terminal type kivoterm", "kivoterm: unknown terminal",
    "terminal type 'kivoterm'"};
const std::vector<std::string_view> ssh_connection_lost = {
    "closed by remote host", "Broken pipe",         "Connection reset", "timed out",
    "not responding",        "Connection closed by"};

bool ssh_phrase_in(std::string_view text, const std::vector<std::string_view>& phrases) {
    for (std::string_view ph : phrases)
        if (text.find(ph) != std::string_view::npos) return true;
    return false;
}

std::vector<std::string> ssh_terminfo_lines(std::string_view source) {
    std::string kept;
    while (!source.empty()) {
        size_t nl = source.find('\n');
        std::string_view line = source.substr(0, nl);
        source = nl == std::string_view::npos ? std::string_view() : source.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '#') continue;
        kept.append(line).push_back('\n');
    }
    std::string b64 = base::base64_encode(kept);
    std::vector<std::string> out = {" __ktf=$(mktemp)"};
    for (size_t i = 0; i < b64.size(); i += 40)
        out.push_back(" printf %s " + b64.substr(i, 40) + " >>\"$__ktf\"");
    out.insert(out.end(),
               {" base64 -d <\"$__ktf\" >\"$__ktf.ti\" &&", "mkdir -p ~/.terminfo &&",
                "tic -x -o ~/.terminfo \"$__ktf.ti\" &&", "echo KivoTerm terminfo installed",
                " rm -f \"$__ktf\" \"$__ktf.ti\"; unset __ktf"});
    return out;
}

namespace {

constexpr int64_t live_after_ns = 1'000'000'000, offer_after_ns = 2'000'000'000;
constexpr int64_t type_every_ns = 150'000'000;
constexpr std::string_view valued_letters = "BbcDEeFIiJLlmOoPpQRSWw";

void redraw(Pane& p) {
    if (Window* w = window_of(&p)) w->dirty = true;
}

void ssh_clear(Ssh_Split& s) {
    s.session.clear();
    s.dest.clear();
    s.host.clear();
    s.scp_args.clear();
    s.remote_marks = s.live = s.terminfo_asked = false;
}

// The split's screen as it shows now, taken once a tick and only when something reads it.
struct Screen_Copy {
    term::Session& session;
    term::Snapshot snap;
    bool taken = false;
    explicit Screen_Copy(term::Session& s) : session(s) {}
    ~Screen_Copy() { term::snapshot_free(snap); }
    Screen_Copy(const Screen_Copy&) = delete;
    Screen_Copy& operator=(const Screen_Copy&) = delete;
    const term::Snapshot& get() {
        if (!taken) view_copy(session, snap);
        taken = true;
        return snap;
    }
};

// Whether the last non-blank cell left of the cursor on its row is a prompt sign.
bool prompt_seen(Screen_Copy& screen) {
    const term::Snapshot& v = screen.get();
    const int64_t row = v.cursor_row, col = std::min(v.cursor_col, v.cols);
    if (row < 0 || row >= v.rows || col <= 0 || v.cells.len < v.rows * v.cols) return false;
    const term::Cell* cells = v.cells.data + row * v.cols;
    for (int64_t c = col - 1; c >= 0; --c) {
        const int32_t cp = cells[c].cp;
        if (cp == 0 || cp == ' ') continue;
        return cp == '$' || cp == '#' || cp == '%' || cp == '>';
    }
    return false;
}

// Whether a phrase shows on the cursor's row or one of the `above` rows over it, each row
// read alone.
bool screen_has(Screen_Copy& screen, const std::vector<std::string_view>& phrases, int64_t above) {
    const term::Snapshot& v = screen.get();
    if (v.rows < 1 || v.cols < 1) return false;
    std::string text;
    for (int64_t r = std::max<int64_t>(v.cursor_row - above, 0);
         r <= std::min(v.cursor_row, v.rows - 1); ++r)
        text += row_text(v, r).text + "\n";
    return ssh_phrase_in(text, phrases);
}

template <class Line>
void type_lines(Ssh_Split& s, const std::vector<Line>& lines) {
    s.typing.clear();
    for (const Line& l : lines) s.typing.push_back(std::string(l) + "\r");
    s.typing.push_back(base::str_printf(" printf '\\033[%%dA\\r\\033[J' %zu\r", lines.size() + 1));
    s.typed_ns = 0;
}

void typing_tick(Pane& p, Ssh_Split& s, int64_t now) {
    if (s.typing.empty()) return;
    redraw(p);
    if (s.typed_ns != 0 && now - s.typed_ns < type_every_ns) return;
    term::Session* session = p.ended.load() ? nullptr : p.session.load();
    if (!session) {
        s.typing.clear();
        return;
    }
    term::session_text(*session, s.typing.front());
    s.typing.pop_front();
    s.typed_ns = now;
}

void say(Pane& p, Ssh_Split& s, std::string text) {
    s.said = std::move(text);
    s.said_ns = base::monotonic_ns();
    redraw(p);
}

// The script is typed into the remote shell; the split says so for a moment, and whoever
// follows the event stream is told.
void marks_add(App& app, Pane& p, Ssh_Split& s) {
    s.remote_marks = true;
    type_lines(s, ssh_marks_script);
    flash(app, p, "Prompt marks added for this session on " + s.host);
}

void ask(Pane& p, Ssh_Split& s, Ssh_Ask a) {
    s.ask = a;
    redraw(p);
}

// The session is over: the questions about it go with it.
void session_end(Pane& p, Split_Ctl& sc) {
    Ssh_Split& s = sc.ssh;
    if (s.ask != Ssh_Ask::Reconnect) s.ask = Ssh_Ask::None;
    ssh_clear(s);
    sc.remote_host.clear(), sc.remote_dir.clear();
    s.block = 0;
    redraw(p);
}

void connection_lost(Pane& p, Split_Ctl& sc) {
    ask(p, sc.ssh, Ssh_Ask::Reconnect);
    sc.remote_host.clear(), sc.remote_dir.clear();
}

std::string plural(size_t n) { return n == 1 ? "" : "s"; }

// Runs scp for a copy and hands its message back; the worker owns its arguments.
void copy_run(std::shared_ptr<Ssh_Copies> copies, int64_t split, std::vector<std::string> argv,
              size_t count, std::string label) {
    proc::Hidden_Run run;
    run.argv = std::move(argv);
    run.wait = true;
    int64_t status = 0;
    std::string output, message;
    if (!proc::spawn_hidden(run, &status, &output))
        message = "scp could not be started: is OpenSSH installed?";
    else if (status != 0)
        message = base::str_printf("scp ended with status %lld (it never asks for a password "
                                   "here: use a key or an agent)",
                                   (long long)status);
    else
        message =
            base::str_printf("Sent %zu file%s to %s", count, plural(count).c_str(), label.c_str());
    std::lock_guard<std::mutex> hold(copies->lock);
    copies->done.emplace_back(split, std::move(message));
}

void send_files(App& app, Pane& p, Split_Ctl& sc) {
    Ssh_Split& s = sc.ssh;
    std::vector<std::string> argv = {"scp", "-q", "-o", "BatchMode=yes"};
    argv.insert(argv.end(), s.scp_args.begin(), s.scp_args.end());
    argv.push_back("--");
    argv.insert(argv.end(), s.files.begin(), s.files.end());
    std::string folder = sc.remote_dir;
    if (!folder.ends_with('/')) folder += '/';
    argv.push_back(s.dest + ":" + folder);
    std::string label = s.host + ":" + sc.remote_dir;
    s.copying = true;
    say(p, s,
        base::str_printf("Sending %zu file%s to %s\u2026", s.files.size(),
                         plural(s.files.size()).c_str(), label.c_str()));
    std::thread(copy_run, app.ctl.splits.ssh_copies, p.id, std::move(argv), s.files.size(),
                std::move(label))
        .detach();
}

const char* ask_name(Ssh_Ask a) {
    switch (a) {
    case Ssh_Ask::Marks: return "Marks";
    case Ssh_Ask::Reconnect: return "Reconnect";
    case Ssh_Ask::Terminfo: return "Terminfo";
    case Ssh_Ask::Send_Files: return "Send_Files";
    default: return "None";
    }
}

void split_tick(App& app, Pane& p, Split_Ctl& sc, int64_t now) {
    Ssh_Split& s = sc.ssh;
    typing_tick(p, s, now);
    term::Session* session = p.session.load();
    if (!session) return;
    term::Blocks_Copy c = term::session_blocks(*session);
    Screen_Copy screen(*session);
    // Detection: the newest block, running, not the one already recorded.
    if (!c.blocks.empty()) {
        const term::Command_Block& b = c.blocks.back();
        if (b.output_line >= 0 && b.end_line < 0 && b.prompt_line + 1 != s.block) {
            Ssh_Words w = ssh_words(b.command);
            if (!w.host.empty()) {
                ssh_clear(s);
                s.session = std::string(b.command);
                s.dest = w.dest, s.host = w.host, s.scp_args = w.scp_args;
                s.block = b.prompt_line + 1;
                s.started_ns = now;
                s.last_end = 0;
                for (const auto& e : c.blocks)
                    if (e.end_line >= 0) s.last_end = std::max(s.last_end, e.ended_ns);
                if (s.ask == Ssh_Ask::Reconnect) s.ask = Ssh_Ask::None;
                redraw(p);
            }
        }
    }
    // The end: the newest ended block not handled yet.
    for (auto it = c.blocks.rbegin(); it != c.blocks.rend(); ++it) {
        if (it->end_line < 0) continue;
        if (it->ended_ns <= s.last_end) break;
        s.last_end = it->ended_ns;
        if (s.session.empty()) break;
        const bool own = it->prompt_line + 1 == s.block;
        if (it->exit_code == 255 && s.live) {
            if (own || screen_has(screen, ssh_connection_lost, 4)) connection_lost(p, sc);
        } else if (own && !s.remote_marks) {
            session_end(p, sc);
        }
        break;
    }
    // Back on this computer: the shell reported a local folder.
    if (s.back_local) {
        s.back_local = false;
        if (s.ask != Ssh_Ask::Reconnect) {
            // The status the shell reported last: a command cut off by a lost connection
            // never opened a block of its own for it to end. It is read from the session's
            // screen, as the phrase is, since the window's copy may not have taken it yet.
            const int64_t status = screen.get().last_exit;
            if (s.live && status == 255 && screen_has(screen, ssh_connection_lost, 4))
                connection_lost(p, sc);
            else if (!s.session.empty()) session_end(p, sc);
        }
    }
    if (s.session.empty()) return;
    // The offer, once in the split's life, when the remote prompt shows.
    const int64_t newest = c.blocks.empty() ? 0 : c.blocks.back().prompt_line + 1;
    const bool prompt = prompt_seen(screen);
    if (newest != s.block || (now - s.started_ns > live_after_ns && prompt)) s.live = true;
    if (!s.remote_marks && !s.marks_offered && s.ask == Ssh_Ask::None && newest == s.block &&
        now - s.started_ns > offer_after_ns && prompt) {
        s.marks_offered = true;
        const uint8_t choice = app.settings.vars.ssh_marks; // ask, always, never
        if (choice == 0) s.ask = Ssh_Ask::Marks, redraw(p);
        else if (choice == 1) marks_add(app, p, s);
    }
    if (newest != s.block) s.remote_marks = true;
    if (!s.terminfo_asked && s.ask == Ssh_Ask::None &&
        screen_has(screen, ssh_unknown_terminal, 6)) {
        s.terminfo_asked = true;
        ask(p, s, Ssh_Ask::Terminfo);
    }
}

} // namespace

Ssh_Words ssh_words(std::string_view command) {
    Ssh_Words none, out;
    ctl::Words w = ctl::split_args(command);
    if (w.size() < 2) return none;
    std::string first = w[0];
    size_t slash = first.find_last_of('/');
    if (slash != std::string::npos) first = first.substr(slash + 1);
    if (first.empty()) first = ".";
    for (char& ch : first) ch = (char)std::tolower((unsigned char)ch);
    if (first.ends_with(".exe")) first.resize(first.size() - 4);
    if (first != "ssh") return none;
    std::string login, dest;
    bool found = false;
    for (size_t i = 1; i < w.size() && !found; ++i) {
        const std::string& word = w[i];
        if (word == "--") {
            if (i + 1 >= w.size()) return none;
            dest = w[i + 1];
            found = true;
            break;
        }
        if (word.empty()) return none;
        if (word.size() == 1 || word[0] != '-') {
            dest = word;
            found = true;
            break;
        }
        for (size_t k = 1; k < word.size(); ++k) {
            char letter = word[k];
            if (valued_letters.find(letter) == std::string_view::npos) continue;
            std::string value;
            if (k + 1 < word.size()) {
                value = word.substr(k + 1);
            } else {
                if (i + 1 >= w.size()) return none;
                value = w[++i];
            }
            if (letter == 'l') login = value;
            else if (letter == 'p') out.scp_args.insert(out.scp_args.end(), {"-P", value});
            else if (std::string_view("FJio").find(letter) != std::string_view::npos)
                out.scp_args.insert(out.scp_args.end(), {std::string("-") + letter, value});
            break;
        }
    }
    if (!found) return none;
    size_t at = dest.rfind('@');
    std::string host = at == std::string::npos ? dest : dest.substr(at + 1);
    if (host.size() >= 6 && host.starts_with("ssh://")) host = host.substr(6);
    if (!login.empty() && at == std::string::npos) dest = login + "@" + dest;
    if (host.empty()) return none;
    out.dest = dest, out.host = host;
    return out;
}

void ssh_split_tick(App& app, Pane& p) {
    if (p.session.load()) split_tick(app, p, split_ctl(app.ctl.splits, p.id), base::monotonic_ns());
}

void ssh_tick(App& app) {
    for (Pane* p : app.wins.panes) ssh_split_tick(app, *p);
}

void ssh_answer(App& app, Pane& p, int answer) {
    Ssh_Split& s = split_ctl(app.ctl.splits, p.id).ssh;
    Ssh_Ask ask = s.ask;
    s.ask = Ssh_Ask::None;
    redraw(p);
    if (ask == Ssh_Ask::Marks) {
        if (answer == 2)
            (void)setting_change(app.settings, "ssh_marks", "always", Change_By::Preferences);
        if (answer == 1 || answer == 2) marks_add(app, p, s);
    } else if (ask == Ssh_Ask::Reconnect && answer == 1 && !s.session.empty()) {
        if (term::Session* session = p.ended.load() ? nullptr : p.session.load())
            term::session_text(*session, s.session + "\r");
    } else if (ask == Ssh_Ask::Terminfo && answer == 1) {
        if (app.hooks.terminfo_entry) type_lines(s, ssh_terminfo_lines(app.hooks.terminfo_entry));
    } else if (ask == Ssh_Ask::Send_Files) {
        if (answer == 1) send_files(app, p, split_ctl(app.ctl.splits, p.id));
        else if (term::Session* session = p.session.load())
            term::session_paste(*session, drop_text(s.files));
        s.files.clear();
    }
}

bool ssh_marks_command(App& app, Pane& p) {
    Ssh_Split& s = split_ctl(app.ctl.splits, p.id).ssh;
    if (s.session.empty()) return false;
    marks_add(app, p, s);
    return true;
}

bool ssh_terminfo_command(App& app, Pane& p) {
    Ssh_Split& s = split_ctl(app.ctl.splits, p.id).ssh;
    if (s.session.empty() || !app.hooks.terminfo_entry) return false;
    type_lines(s, ssh_terminfo_lines(app.hooks.terminfo_entry));
    redraw(p);
    return true;
}

bool ssh_drop(App& app, Pane& p, const std::vector<std::string>& paths) {
    Split_Ctl& sc = split_ctl(app.ctl.splits, p.id);
    Ssh_Split& s = sc.ssh;
    if (s.session.empty() || sc.remote_host.empty() || sc.remote_dir.empty() || paths.empty() ||
        s.copying)
        return false;
    s.files = paths;
    ask(p, s, Ssh_Ask::Send_Files);
    return true;
}

void ssh_copies_tick(App& app) {
    std::vector<std::pair<int64_t, std::string>> done;
    {
        Ssh_Copies& copies = *app.ctl.splits.ssh_copies;
        std::lock_guard<std::mutex> hold(copies.lock);
        done.swap(copies.done);
    }
    for (auto& [split, message] : done) {
        Pane* p = pane_by_id(app, split);
        Split_Ctl* sc = p ? split_ctl_find(app.ctl.splits, split) : nullptr;
        if (!sc) continue;
        sc->ssh.copying = false;
        say(*p, sc->ssh, std::move(message));
    }
}

Ssh_Question ssh_question(App& app, Pane& p) {
    Split_Ctl& sc = split_ctl(app.ctl.splits, p.id);
    const Ssh_Split& s = sc.ssh;
    const std::string host = s.host.empty() ? "the remote computer" : s.host;
    switch (s.ask) {
    case Ssh_Ask::Marks:
        return {"Add KivoTerm's prompt marks to this session on " + host + "?",
                {"Add", "Always", "Not now"}};
    case Ssh_Ask::Reconnect:
        return {"The connection to " + host + " was lost.", {"Connect again", "Not now"}};
    case Ssh_Ask::Terminfo:
        return {host + " doesn't know KivoTerm's terminal type.", {"Install it there", "Not now"}};
    case Ssh_Ask::Send_Files:
        return {base::str_printf("Send %zu file%s to %s:%s?", s.files.size(),
                                 plural(s.files.size()).c_str(), sc.remote_host.c_str(),
                                 sc.remote_dir.c_str()),
                {"Send", "Paste paths"}};
    default: return {};
    }
}

namespace {

constexpr float band_h = 24, band_text = 12, button_pad = 8, button_gap = 4, button_radius = 6;

float label_width(App& app, float px, std::string_view text) {
    return app.wins.view.label_width ? app.wins.view.label_width(app, px, text)
                                     : 0.6f * px * (float)text.size();
}

} // namespace

std::vector<Ssh_Button> ssh_answer_rects(App& app, const Window& w, Pane& p) {
    Ssh_Question q = ssh_question(app, p);
    if (q.answers.empty() || p.rect.empty()) return {};
    const float s = w.ui_scale, px = std::round(band_text * s);
    const float y0 = p.rect.y1 - std::round(band_h * s), inset = std::round(2 * s);
    std::vector<Ssh_Button> out(q.answers.size());
    float right = p.rect.x1 - std::round(button_gap * s);
    for (size_t i = q.answers.size(); i-- > 0;) {
        const float wide = std::round(label_width(app, px, q.answers[i]) + 2 * button_pad * s);
        out[i] = {right - wide, y0 + inset, right, p.rect.y1 - inset};
        right -= wide + std::round(button_gap * s);
    }
    return out;
}

void ssh_asks_draw(App& app, Window& w) {
    if (!w.current_tab || !app.wins.view.label) return;
    const Theme& t = theme_ui_colours_kept(app.settings.vars.theme);
    auto ui = [](Colour c) { return render::UI_Color{c.r, c.g, c.b, c.a}; };
    const float s = w.ui_scale, px = std::round(band_text * s);
    for (Pane* p : panes_of(app, w.current_tab)) {
        std::vector<Ssh_Button> buttons = ssh_answer_rects(app, w, *p);
        if (buttons.empty()) continue;
        Ssh_Question q = ssh_question(app, *p);
        const float y0 = p->rect.y1 - std::round(band_h * s);
        Colour band = colour_mix(t.background, t.foreground, t.dark ? 0.10f : 0.06f);
        render::ui_rect(w.batch, p->rect.x0, y0, p->rect.x1, p->rect.y1, ui(band));
        const float baseline = std::round((y0 + p->rect.y1) / 2 + 0.36f * px);
        app.wins.view.label(app, w.batch, p->rect.x0 + std::round(8 * s), baseline, px, q.text,
                            ui(contrast_fix(t.foreground, band, 4.5f)));
        for (size_t i = 0; i < buttons.size(); ++i) {
            const Ssh_Button& b = buttons[i];
            const bool hover = w.pointer_x >= b.x0 && w.pointer_x < b.x1 && w.pointer_y >= b.y0 &&
                               w.pointer_y < b.y1;
            Colour fill = hover ? t.accent : colour_mix(t.accent, band, 0.5f);
            render::ui_round_rect(w.batch, b.x0, b.y0, b.x1, b.y1, std::round(button_radius * s),
                                  ui(fill));
            app.wins.view.label(app, w.batch, b.x0 + std::round(button_pad * s), baseline, px,
                                q.answers[i], ui(contrast_fix(t.foreground, fill, 4.5f)));
        }
    }
}

int ssh_answer_at(App& app, Window& w, float x, float y, int64_t* split) {
    if (!w.current_tab) return 0;
    for (Pane* p : panes_of(app, w.current_tab)) {
        Split_Ctl* sc = split_ctl_find(app.ctl.splits, p->id);
        if (!sc || sc->ssh.ask == Ssh_Ask::None || sc->ask) continue;
        std::vector<Ssh_Button> buttons = ssh_answer_rects(app, w, *p);
        for (size_t i = 0; i < buttons.size(); ++i) {
            const Ssh_Button& b = buttons[i];
            if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1) {
                *split = p->id;
                return (int)i + 1;
            }
        }
    }
    return 0;
}

ctl::Answer ctl_ssh(App& app, Pane& p, const ctl::Words& words, bool may_run) {
    Split_Ctl& sc = split_ctl(app.ctl.splits, p.id);
    Ssh_Split& s = sc.ssh;
    // Only the word after the split answers: "--answer" further on is no answer.
    if (words.size() >= 4 && words[2] == "--answer") {
        if (!may_run) return ctl::failed("--answer needs the run scope");
        std::optional<int64_t> number = ctl::whole_number(words[3]);
        if (s.ask == Ssh_Ask::None || !number)
            return ctl::failed("no question waiting, or no answer N");
        ssh_answer(app, p, (int)*number);
        return ctl::done("ok");
    }
    Ssh_Question q = ssh_question(app, p);
    std::string answers;
    for (const std::string& a : q.answers) answers += (answers.empty() ? "" : " | ") + a;
    return ctl::done(base::str_printf(
        "session %s\ndest %s\nhost %s\nmarks %s\nremote %s:%s\nask %s\nquestion %s\nanswers "
        "%s\nsaid %s\ntyping %zu",
        s.session.empty() ? "off" : "on", s.dest.c_str(), s.host.c_str(),
        s.remote_marks ? "true" : "false", sc.remote_host.c_str(), sc.remote_dir.c_str(),
        ask_name(s.ask), q.text.c_str(), answers.c_str(), s.said.c_str(), s.typing.size()));
}

} // namespace app
