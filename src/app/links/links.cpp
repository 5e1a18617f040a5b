// Links on the screen. Covered by src/app/links/test/links_test.cpp,
// src/app/links/test/screen_rows_window_test.py and src/app/program/test/shell_marks_test.py.
#include "src/app/links/links.h"
#include "src/app/history/recorder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include "base/text.h"
#include "ctl/words.h"
#include "proc/proc.h"
#include "src/app/core/app.h"
#include "src/app/platform/platform.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/pointer_text.h"
#include "src/app/windows/status_line.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"
#include "term/terminal.h"

namespace app {

namespace {

constexpr std::string_view document_exts[] = {".pdf",  ".docx", ".doc",  ".odt",  ".rtf",
                                              ".epub", ".xps",  ".djvu", ".pptx", ".xlsx"};
constexpr int what_looks = 50;
constexpr auto what_look_every = std::chrono::milliseconds(20);

struct Link_Done {
    int64_t split = 0;
    std::string error, split_command, what;
};

} // namespace

// The App's, shared with the workers: they may outlive the frame loop.
struct Link_Shared {
    std::mutex lock;
    std::vector<Link_Done> done;
    std::atomic<bool> waiting{false};
    std::string last_what;
};

namespace {

Link_Shared& shared(App& app) {
    if (!app.link_answers) app.link_answers = std::make_shared<Link_Shared>();
    return *app.link_answers;
}

bool url_char(unsigned char c) {
    return c > ' ' && c != '"' && c != '\'' && c != '<' && c != '>' && c != '`';
}
bool path_char(unsigned char c) { return c > ' ' && !std::strchr("\"'`()[]{}<>,;|", c); }

bool starts_scheme(std::string_view t, size_t i) {
    for (std::string_view s : {"https://", "http://", "file://", "ftp://"})
        if (t.substr(i, s.size()) == s) return true;
    return false;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = (char)std::tolower((unsigned char)c);
    return out;
}

std::string extension_of(const std::string& path) {
    size_t slash = path.rfind('/'), dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return lower(path.substr(dot));
}

// A trailing ":N" or ":N:M" taken off the token into line and col.
void line_col_split(std::string& token, int64_t* line, int64_t* col) {
    auto number_at_end = [](std::string_view t, int64_t* out) -> size_t {
        size_t i = t.size();
        while (i > 0 && std::isdigit((unsigned char)t[i - 1])) --i;
        if (i == t.size() || i == 0 || t[i - 1] != ':' || t.size() - i > 9) return 0;
        *out = std::stoll(std::string(t.substr(i)));
        return t.size() - i + 1;
    };
    int64_t a = 0, b = 0;
    size_t cut = number_at_end(token, &a);
    if (!cut) return;
    std::string rest = token.substr(0, token.size() - cut);
    size_t cut2 = number_at_end(rest, &b);
    if (cut2) {
        *line = b;
        *col = a;
        token = rest.substr(0, rest.size() - cut2);
    } else {
        *line = a;
        token = rest;
    }
}

void finish(Link_Shared& s, Link_Done d) {
    std::lock_guard<std::mutex> held(s.lock);
    s.last_what = d.what;
    s.done.push_back(std::move(d));
    s.waiting.store(true);
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) out += (i ? " " : "") + words[i];
    return out;
}

struct Link_Job {
    std::string path;
    int64_t line = 0, col = 0;
    uint8_t open_in = 0;
    bool dry = false;
    int64_t split = 0;
    std::shared_ptr<Link_Shared> answers;
};

void link_work(Link_Job job) {
    Link_Done d;
    d.split = job.split;
    const std::string& path = job.path;
    if (path.starts_with("//") || path.starts_with("\\\\")) {
        d.error = "Paths on another computer aren't opened from here";
        return finish(*job.answers, std::move(d));
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        d.error = "No such file: " + path;
        d.what = "missing " + path;
        return finish(*job.answers, std::move(d));
    }
    std::string target = path;
    if (job.line > 0) target += ":" + std::to_string(job.line);
    if (job.line > 0 && job.col > 0) target += ":" + std::to_string(job.col);
    std::string url = "file://" + path;
    auto start = [&](const std::vector<std::string>& argv) {
        if (!job.dry) (void)proc::spawn_detached(argv);
    };
    // A viewer or an editor starts in the file's folder, as a project-minded editor expects.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    auto run = [&](const std::vector<std::string>& argv) {
        if (!job.dry) (void)proc::spawn_detached(argv, folder);
    };
    std::string ext = extension_of(path);
    if (S_ISDIR(st.st_mode)) {
        d.what = "folder " + path;
        start({"xdg-open", url});
        return finish(*job.answers, std::move(d));
    }
    if (std::find(std::begin(document_exts), std::end(document_exts), ext) !=
        std::end(document_exts)) {
        std::string viewer = proc::find_program("kivopdf", nullptr);
        if (!viewer.empty()) {
            d.what = "run " + viewer + " " + path;
            run({viewer, path});
        } else {
            d.what = "system " + path;
            start({"xdg-open", url});
        }
        return finish(*job.answers, std::move(d));
    }
    static constexpr std::string_view choices[] = {"auto", "vscode", "zed",   "sublime",
                                                   "nvim", "editor", "system"};
    std::string_view how = choices[job.open_in < 7 ? job.open_in : 0];
    std::string editor_text = env_text("VISUAL");
    if (editor_text.empty()) editor_text = env_text("EDITOR");
    if (how == "auto") {
        how = !proc::find_program("code", nullptr).empty()   ? "vscode"
              : !proc::find_program("zed", nullptr).empty()  ? "zed"
              : !proc::find_program("subl", nullptr).empty() ? "sublime"
              : !editor_text.empty()                         ? "editor"
                                                             : "system";
    }
    auto gui = [&](const char* program, const char* name, bool goto_flag) {
        std::string found = proc::find_program(program, nullptr);
        if (found.empty()) {
            d.error = std::string(name) + " was not found";
            return;
        }
        std::vector<std::string> argv = {found};
        if (goto_flag) argv.push_back("--goto");
        argv.push_back(target);
        d.what = "run " + joined(argv);
        run(argv);
    };
    auto in_split = [&](const Link_Split& ls) {
        d.error = ls.error;
        d.split_command = ls.command;
        if (!ls.command.empty()) d.what = "split " + ls.command;
    };
    if (how == "vscode") gui("code", "VS Code", true);
    else if (how == "zed") gui("zed", "Zed", false);
    else if (how == "sublime") gui("subl", "Sublime Text", false);
    else if (how == "nvim") {
        std::string nvim = proc::find_program("nvim", nullptr);
        if (nvim.empty()) d.error = "Neovim was not found";
        else {
            std::string lines = job.line > 0 ? " +" + std::to_string(job.line) : "";
            if (job.col > 1) lines += " -c \"normal! " + std::to_string(job.col - 1) + "l\"";
            in_split(link_split_command(nvim, "", lines, path));
        }
    } else if (how == "editor") {
        in_split(link_editor_command(editor_text, path, job.line));
    } else if (safe_to_open(path)) {
        d.what = "system " + path;
        start({"xdg-open", url});
    } else {
        d.error = "Programs and scripts aren't started from a click";
        d.what = "refused " + path;
    }
    if (job.dry) d.split_command.clear();
    finish(*job.answers, std::move(d));
}

} // namespace

std::vector<Link> link_find(std::string_view t) {
    std::vector<Link> out;
    size_t i = 0;
    while (i < t.size()) {
        // A traceback's File "name", line N.
        if (t.substr(i, 6) == "File \"") {
            size_t q = t.find('"', i + 6);
            std::string_view after = q == std::string_view::npos ? "" : t.substr(q + 1);
            if (q != std::string_view::npos && after.starts_with(", line ")) {
                size_t n = q + 8, e = n;
                while (e < t.size() && std::isdigit((unsigned char)t[e])) ++e;
                if (e > n && e - n <= 9) {
                    Link l{Link_Kind::Traceback,
                           i + 6,
                           q,
                           std::string(t.substr(i + 6, q - i - 6)),
                           std::stoll(std::string(t.substr(n, e - n))),
                           0};
                    out.push_back(l);
                    i = e;
                    continue;
                }
            }
        }
        if (starts_scheme(t, i)) {
            size_t e = i;
            while (e < t.size() && url_char((unsigned char)t[e])) ++e;
            std::string_view u = t.substr(i, e - i);
            while (!u.empty() && std::strchr(".,;:!?'\"", u.back())) u.remove_suffix(1);
            while (!u.empty() && std::strchr(")]}", u.back()) &&
                   std::count(u.begin(), u.end(),
                              u.back() == ')'   ? '('
                              : u.back() == ']' ? '['
                                                : '{') < std::count(u.begin(), u.end(), u.back()))
                u.remove_suffix(1);
            out.push_back({Link_Kind::Address, i, i + u.size(), std::string(u), 0, 0});
            i = e;
            continue;
        }
        if (!path_char((unsigned char)t[i]) || (i > 0 && path_char((unsigned char)t[i - 1]))) {
            ++i;
            continue;
        }
        size_t e = i;
        while (e < t.size() && path_char((unsigned char)t[e])) ++e;
        std::string token(t.substr(i, e - i));
        while (!token.empty() && std::strchr(".:,", token.back())) token.pop_back();
        size_t shown = token.size();
        Link l{Link_Kind::Path, i, i + shown, {}, 0, 0};
        line_col_split(token, &l.line, &l.col);
        size_t slash = token.find('/');
        bool named = token.find('.') != std::string::npos && token.size() > 1;
        if (!token.empty() && token != "/" &&
            (slash != std::string::npos || (l.line > 0 && named))) {
            l.text = token;
            out.push_back(l);
        }
        i = e;
    }
    return out;
}

Row_Text row_text(const term::Snapshot& screen, int64_t row) {
    Row_Text out;
    if (row < 0 || row >= screen.rows || screen.cols < 1 ||
        screen.cells.len < screen.rows * screen.cols)
        return out;
    static const term::Grapheme_Pool no_clusters; // code points need no pool
    const term::Cell* cells = screen.cells.data + row * screen.cols;
    char buf[8];
    for (int64_t c = 0; c < screen.cols; ++c) {
        std::string_view piece;
        if (cells[c].cp < 0) piece = "?";
        else if (cells[c].cp > 0) piece = term::cell_text_utf8(cells[c].cp, no_clusters, buf, 8);
        else if (c > 0 && (cells[c - 1].attrs & term::Wide))
            continue; // a wide character's right half
        if (piece.empty()) piece = " ";
        out.text += piece;
        out.cols.insert(out.cols.end(), piece.size(), c);
    }
    return out;
}

std::vector<Row_Text> screen_rows(term::Session& s) {
    term::Snapshot snap;
    view_copy(s, snap);
    std::vector<Row_Text> rows;
    for (int64_t r = 0; r < snap.rows; ++r) rows.push_back(row_text(snap, r));
    term::snapshot_free(snap);
    return rows;
}

std::optional<Link_Hit> link_at(const term::Snapshot& screen, int64_t col, int64_t row) {
    if (row < 0 || row >= screen.rows || col < 0 || col >= screen.cols ||
        screen.row_wrapped.len < screen.rows)
        return std::nullopt;
    int64_t first = row, last = row;
    while (first > 0 && screen.row_wrapped[first - 1]) --first;
    while (last + 1 < screen.rows && screen.row_wrapped[last]) ++last;
    // The logical line's text, every byte with its row and column.
    std::string text;
    std::vector<std::pair<int64_t, int64_t>> at;
    size_t hit = std::string::npos;
    for (int64_t r = first; r <= last; ++r) {
        Row_Text t = row_text(screen, r);
        for (size_t b = 0; b < t.text.size(); ++b) {
            // The byte of the cell, or of the wide character whose right half the cell is.
            if (r == row && t.cols[b] <= col) hit = text.size() + b;
            at.emplace_back(r, t.cols[b]);
        }
        text += t.text;
    }
    if (hit == std::string::npos) return std::nullopt;
    for (Link& l : link_find(text)) {
        if (hit < l.start || hit >= l.end) continue;
        Link_Hit h;
        h.row = at[l.start].first, h.col = at[l.start].second;
        h.end_row = at[l.end - 1].first, h.end_col = at[l.end - 1].second + 1;
        h.link = std::move(l);
        return h;
    }
    return std::nullopt;
}

std::optional<std::string> shell_word(std::string_view text) {
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return std::nullopt;
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

Link_Split link_split_command(const std::string& program, std::string_view extra,
                              std::string_view lines, const std::string& path) {
    Link_Split out;
    auto p = shell_word(program), q = shell_word(path);
    if (!p || !q) {
        out.error = "This file's name has characters a shell would act on, so it isn't "
                    "opened in a split";
        return out;
    }
    out.command =
        *p + (extra.empty() ? "" : " ") + std::string(extra) + std::string(lines) + " " + *q;
    return out;
}

Link_Split link_editor_command(std::string_view editor_text, const std::string& path,
                               int64_t line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < editor_text.size()) {
        size_t e = editor_text.find_first_of(" \t", i);
        if (e == std::string_view::npos) e = editor_text.size();
        if (e > i) words.emplace_back(editor_text.substr(i, e - i));
        i = e + 1;
    }
    // A text of blanks alone names no program.
    if (words.empty()) return {{}, "$EDITOR is not set"};
    std::string program = proc::find_program(words[0], nullptr);
    if (program.empty()) program = words[0];
    words.erase(words.begin());
    return link_split_command(program, joined(words), line > 0 ? " +" + std::to_string(line) : "",
                              path);
}

std::string link_path(const std::string& text, const std::string& home, const std::string& folder) {
    // One slash between the folder and the rest: a folder of "/" would otherwise make "//etc",
    // which reads as a path on another computer.
    auto under = [](const std::string& dir, std::string_view rest) {
        return dir.ends_with('/') ? dir + std::string(rest) : dir + "/" + std::string(rest);
    };
    if (text.starts_with("~/") || text.starts_with("~\\"))
        return under(home, std::string_view(text).substr(2));
    bool absolute =
        text.starts_with("/") || text.starts_with("\\\\") || (text.size() > 2 && text[1] == ':');
    return absolute || folder.empty() ? text : under(folder, text);
}

void link_open(App& app, Pane* p, const Link& link, bool dry) {
    if (link.kind == Link_Kind::Address) {
        if (dry) {
            Link_Shared& sh = shared(app);
            std::lock_guard<std::mutex> held(sh.lock);
            sh.last_what = "browser " + link.text;
        } else {
            open_link(link.text);
        }
        return;
    }
    std::string path = link_path(link.text, env_text("HOME"), p->folder);
    shared(app);
    Link_Job job{path, link.line, link.col,        app.settings.vars.open_files_in,
                 dry,  p->id,     app.link_answers};
    std::thread(link_work, std::move(job)).detach();
}

void links_tick(App& app) {
    Link_Shared& s = shared(app);
    if (!s.waiting.exchange(false)) return;
    std::vector<Link_Done> done;
    {
        std::lock_guard<std::mutex> held(s.lock);
        done.swap(s.done);
    }
    for (Link_Done& d : done) {
        Pane* p = split_by_word(app, std::to_string(d.split));
        Window* w = p ? window_of(p) : nullptr;
        if (!w) continue;
        if (!d.error.empty()) flash(app, *p, d.error);
        if (!d.split_command.empty()) {
            split_focus(app, p);
            app.wins.pending_command = d.split_command;
            split_focused(app, *w, arrange::Split::Right);
            app.wins.pending_command.clear();
        }
        w->dirty = true;
    }
}

ctl::Answer ctl_links(App& app, Pane* p) {
    term::Session* s = p->session.load();
    std::string out;
    if (s) {
        std::vector<Row_Text> rows = screen_rows(*s);
        for (size_t r = 0; r < rows.size(); ++r)
            for (const Link& l : link_find(rows[r].text)) {
                std::string suffix;
                if (l.line > 0) suffix = "\tline " + std::to_string(l.line);
                if (l.col > 0) suffix += " col " + std::to_string(l.col);
                std::string text = ctl_redact(app, l.text);
                out += base::str_printf("row %zu\tcol %lld\t%s\t%s%s\n", r + 1,
                                        (long long)rows[r].cols[l.start] + 1,
                                        l.kind == Link_Kind::Address ? "address" : "path",
                                        text.c_str(), suffix.c_str());
            }
    }
    return ctl::done(out.empty() ? "no links on the screen" : out);
}

ctl::Answer ctl_open_link(App& app, Pane* p, const ctl::Words& words) {
    if (words.size() < 4) return ctl::failed("open-link SPLIT ROW COL [--dry] (from 1)");
    auto row = ctl::whole_number(words[2]), col = ctl::whole_number(words[3]);
    if (!row || !col || *row < 1 || *col < 1)
        return ctl::failed("open-link: the row and column are numbers from 1");
    std::optional<Link_Hit> hit;
    if (term::Session* s = p->session.load()) {
        term::Snapshot snap;
        view_copy(*s, snap);
        hit = link_at(snap, *col - 1, *row - 1);
        term::snapshot_free(snap);
    }
    if (!hit) return ctl::failed("no link there");
    Link_Shared& sh = shared(app);
    {
        std::lock_guard<std::mutex> held(sh.lock);
        sh.last_what.clear();
    }
    link_open(app, p, hit->link, ctl::args_has(words, "--dry"));
    for (int i = 0; i < what_looks; ++i) {
        {
            std::lock_guard<std::mutex> held(sh.lock);
            if (!sh.last_what.empty()) return ctl::done(sh.last_what);
        }
        std::this_thread::sleep_for(what_look_every);
    }
    return ctl::done("opening");
}

} // namespace app
