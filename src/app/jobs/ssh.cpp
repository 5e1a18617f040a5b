#include "src/app/jobs/ssh.h"

#include <algorithm>

#include "base/clock.h"
#include "base/text.h"
#include "ctl/words.h"
#include "src/app/core/app.h"
#include "src/app/settings/change.h"
#include "src/app/windows/manage.h"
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
    s.remote_marks = s.live = false;
}

// Whether the last non-blank character left of the cursor is a prompt sign.
bool prompt_seen(App& app, Pane& p, term::Session& s, const term::Blocks_Copy& c) {
    if (c.cursor_col <= 0) return false;
    const int64_t rows = split_grid_size(app, p).rows;
    const int64_t row = rows - 1 - (c.bottom_line - c.cursor_line);
    if (row < 0 || row >= rows) return false;
    std::string screen = screen_text(s, rows);
    std::string_view rest = screen;
    for (int64_t i = 0; i < row; ++i) {
        size_t nl = rest.find('\n');
        if (nl == std::string_view::npos) return false;
        rest.remove_prefix(nl + 1);
    }
    std::string_view line = rest.substr(0, rest.find('\n'));
    line = line.substr(0, std::min<size_t>(line.size(), (size_t)c.cursor_col));
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    return !line.empty() && std::string_view("$#%>").find(line.back()) != std::string_view::npos;
}

void type_lines(Ssh_Split& s, const std::vector<std::string_view>& lines) {
    s.typing.clear();
    for (std::string_view l : lines) s.typing.push_back(std::string(l) + "\r");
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

void marks_add(Pane& p, Ssh_Split& s) {
    s.remote_marks = true;
    type_lines(s, ssh_marks_script);
    s.said = "Prompt marks added for this session on " + s.host;
    redraw(p);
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
        if (!s.session.empty() && it->prompt_line + 1 == s.block && !s.remote_marks) {
            if (s.ask != Ssh_Ask::Reconnect) s.ask = Ssh_Ask::None;
            ssh_clear(s);
            s.block = 0;
            redraw(p);
        }
        break;
    }
    if (s.session.empty()) return;
    // The offer, once in the split's life, when the remote prompt shows.
    const int64_t newest = c.blocks.empty() ? 0 : c.blocks.back().prompt_line + 1;
    const bool prompt = prompt_seen(app, p, *session, c);
    if (newest != s.block || (now - s.started_ns > live_after_ns && prompt)) s.live = true;
    if (!s.remote_marks && !s.marks_offered && s.ask == Ssh_Ask::None && newest == s.block &&
        now - s.started_ns > offer_after_ns && prompt) {
        s.marks_offered = true;
        const uint8_t choice = app.settings.vars.ssh_marks; // ask, always, never
        if (choice == 0) s.ask = Ssh_Ask::Marks, redraw(p);
        else if (choice == 1) marks_add(p, s);
    }
    if (newest != s.block) s.remote_marks = true;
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

void ssh_tick(App& app) {
    const int64_t now = base::monotonic_ns();
    for (Pane* p : app.wins.panes) {
        if (!p->session.load()) continue;
        split_tick(app, *p, split_ctl(app.ctl.splits, p->id), now);
    }
}

void ssh_answer(App& app, Pane& p, int answer) {
    Ssh_Split& s = split_ctl(app.ctl.splits, p.id).ssh;
    Ssh_Ask ask = s.ask;
    s.ask = Ssh_Ask::None;
    redraw(p);
    if (ask == Ssh_Ask::Marks) {
        if (answer == 2)
            (void)setting_change(app.settings, "ssh_marks", "always", Change_By::Preferences);
        if (answer == 1 || answer == 2) marks_add(p, s);
    } else if (ask == Ssh_Ask::Reconnect && answer == 1 && !s.session.empty()) {
        if (term::Session* session = p.session.load())
            term::session_text(*session, s.session + "\r");
    }
}

ctl::Answer ctl_ssh(App& app, Pane& p, const ctl::Words& words, bool may_run) {
    Split_Ctl& sc = split_ctl(app.ctl.splits, p.id);
    Ssh_Split& s = sc.ssh;
    if (std::optional<std::string> n = ctl::arg_value(words, "--answer")) {
        if (!may_run) return ctl::failed("--answer needs the run scope");
        std::optional<int64_t> number = ctl::whole_number(*n);
        if (s.ask == Ssh_Ask::None || !number)
            return ctl::failed("no question waiting, or no answer " + *n);
        ssh_answer(app, p, (int)*number);
        return ctl::done("ok");
    }
    std::string host = s.host.empty() ? "the remote computer" : s.host;
    std::string question, answers;
    if (s.ask == Ssh_Ask::Marks) {
        question = "Add KivoTerm's prompt marks to this session on " + host + "?";
        answers = "Add | Always | Not now";
    } else if (s.ask == Ssh_Ask::Reconnect) {
        question = "The connection to " + host + " was lost.";
        answers = "Connect again | Not now";
    }
    return ctl::done(base::str_printf(
        "session %s\ndest %s\nhost %s\nmarks %s\nremote %s:%s\nask %s\nquestion %s\nanswers "
        "%s\nsaid %s\ntyping %zu",
        s.session.empty() ? "off" : "on", s.dest.c_str(), s.host.c_str(),
        s.remote_marks ? "true" : "false", sc.remote_host.c_str(), sc.remote_dir.c_str(),
        ask_name(s.ask), question.c_str(), answers.c_str(), s.said.c_str(), s.typing.size()));
}

} // namespace app
