// The line as the shell would read it, in colour (operators, reserved words, known and unknown
// commands, options, quoted words, variables, existing paths, comments), and the grey
// suggestion taken from the history list; the index of program names on PATH that tells known
// commands from unknown ones is built on a thread of its own whenever PATH changes.
// Entry points: cmd_index_start, highlight, ed_suggest, rl_accept_suggestion.
// Covered by tools/sh/edit/test/lineedit_test.cpp and tools/sh/edit/test/keys_test.py.
#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "base/text_rows.h"
#include "tools/sh/edit/editor.h"
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"

namespace kivosh {

namespace {

// The program names of one PATH text; `gen` orders the indexes by when they were asked for.
struct Cmd_Index {
    std::string path;
    uint64_t gen = 0;
    std::unordered_set<std::string> names;
};

// Indexes are published once finished and never changed or freed afterwards, so a reader
// needs only the atomic load; replaced ones stay on the retired list.
struct Cmd_Indexes {
    std::atomic<Cmd_Index*> current{nullptr};
    std::mutex retired_lock;
    std::vector<Cmd_Index*> retired;
    std::string last_path; // read and written by the editor's thread only
    uint64_t last_gen = 0; // likewise
};

Cmd_Indexes& indexes() {
    static Cmd_Indexes* all = new Cmd_Indexes;
    return *all;
}

void retire(Cmd_Indexes& all, Cmd_Index* idx) {
    if (!idx) return;
    std::lock_guard<std::mutex> hold(all.retired_lock);
    all.retired.push_back(idx);
}

void index_build(std::string path_text, uint64_t gen, std::vector<std::string> folders) {
    auto* idx = new Cmd_Index;
    idx->path = std::move(path_text);
    idx->gen = gen;
    for (const std::string& folder : folders) {
        int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) continue;
        DIR* d = fdopendir(dfd);
        if (!d) {
            close(dfd);
            continue;
        }
        while (dirent* ent = readdir(d)) {
            if (ent->d_type == DT_DIR) continue;
            struct stat st;
            if (fstatat(dfd, ent->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode) ||
                !(st.st_mode & 0111))
                continue;
            idx->names.emplace(ent->d_name);
        }
        closedir(d);
    }
    // An index of an older PATH that finishes after a newer one is not published over it.
    Cmd_Indexes& all = indexes();
    Cmd_Index* cur = all.current.load();
    do {
        if (cur && cur->gen > idx->gen) return retire(all, idx);
    } while (!all.current.compare_exchange_weak(cur, idx));
    retire(all, cur);
}

constexpr const char* kReserved_source[] = {
    "if",    "then", "else", "elif",     "fi", "for", "in", "do", "done", "while",
    "until", "case", "esac", "function", "{",  "}",   "!",  "[[", "]]",   "time"};
constexpr auto kReserved = base::text_rows<kReserved_source, base::whole_row>();

bool reserved(std::string_view w) {
    for (const char* r : kReserved)
        if (w == r) return true;
    return false;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool word_end(char c) {
    return blank(c) || c == '&' || c == '(' || c == ')' || c == ';' || c == '<' || c == '>' ||
           c == '|';
}

bool name_text(const Shell& sh, std::string_view s) {
    if (s.empty()) return false;
    auto first = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (!first(s[0])) return false;
    for (char c : s.substr(1))
        if (!first(c) && !(c >= '0' && c <= '9') && !(c == '.' && ksh_rules(sh))) return false;
    return true;
}

// The coloured line being built, with where the cursor's byte lands in it.
struct Painter {
    std::string out;
    int64_t cursor = 0;      // byte offset of the cursor in the line
    int64_t cursor_out = -1; // its offset in `out`
    std::string_view line;

    void copy(size_t a, size_t b) {
        if (cursor_out < 0 && int64_t(a) <= cursor && cursor < int64_t(b))
            cursor_out = int64_t(out.size()) + cursor - int64_t(a);
        out.append(line.substr(a, b - a));
    }
    void paint(std::string_view code, size_t a, size_t b) {
        if (a >= b) return;
        if (!code.empty()) out += "\033[" + std::string(code) + "m";
        copy(a, b);
        if (!code.empty()) out += "\033[0m";
    }
};

void word_colours(Editor& e, Painter& p, size_t a, size_t b) {
    std::string_view w = p.line.substr(a, b - a);
    if (w.empty()) return;
    if (w[0] == '"' || w[0] == '\'') return p.paint("33", a, b);
    if (w[0] == '$') return p.paint("36", a, b);
    std::string path = expand_tilde(*e.shell, unquote_simple(w));
    bool exists = path.size() > 1 && file_test("-e", sh_path(*e.shell, path));
    p.paint(exists ? "4" : "", a, b);
}

} // namespace

void cmd_index_start(Shell& sh) {
    Cmd_Indexes& all = indexes();
    std::string path = ed_shell_var(sh, "PATH");
    if (path == all.last_path) return;
    all.last_path = path;
    std::vector<std::string> folders;
    for (size_t i = 0; i <= path.size();) {
        size_t colon = path.find(':', i);
        if (colon == std::string::npos) colon = path.size();
        std::string dir = path.substr(i, colon - i);
        folders.push_back(dir.empty() ? sh_path(sh, ".") : sh_path(sh, dir));
        i = colon + 1;
    }
    try {
        std::thread(index_build, std::move(path), ++all.last_gen, std::move(folders)).detach();
    } catch (const std::system_error&) {
        all.last_path.clear(); // no thread to be had now: the next prompt asks again
    }
}

std::string expand_tilde(Shell& sh, std::string_view word) {
    if (word == "~" || word.substr(0, 2) == "~/")
        return ed_shell_var(sh, "HOME") + std::string(word.substr(1));
    return std::string(word);
}

std::string unquote_simple(std::string_view w) {
    if (w.find_first_of("'\"\\") == std::string_view::npos) return std::string(w);
    std::string out;
    char quote = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        char c = w[i];
        if (quote) {
            if (c == quote) quote = 0;
            else out += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\\' && i + 1 < w.size()) {
            out += w[++i];
        } else {
            out += c;
        }
    }
    return out;
}

bool command_known(Editor& e, std::string_view word) {
    std::string key(word);
    auto hit = e.known_cache.find(key);
    if (hit != e.known_cache.end()) return hit->second;
    Shell& sh = *e.shell;
    bool known = reserved(word) || sh.functions.find(word) || sh.aliases.find(word) ||
                 builtin_find(sh, word).handler || bash_builtin_find(sh, word);
    if (!known && word.find_first_of("/\\") == std::string_view::npos) {
        const Cmd_Index* idx = indexes().current.load();
        known = !idx || idx->path != ed_shell_var(sh, "PATH") || idx->names.count(key) > 0;
    } else if (!known) {
        std::string path = sh_path(sh, expand_tilde(sh, word));
        known = file_test("-x", path) && !file_test("-d", path);
    }
    e.known_cache.emplace(std::move(key), known);
    return known;
}

std::string highlight(Editor& e, int64_t* cursor_out) {
    Painter p;
    p.line = e.line;
    p.cursor = e.cursor;
    std::string_view t = p.line;
    size_t n = t.size(), i = 0;
    bool command = true;
    while (i < n) {
        char c = t[i];
        if (blank(c)) {
            if (c == '\n') command = true;
            p.copy(i, i + 1);
            ++i;
        } else if (c == '#' && (i == 0 || blank(t[i - 1]))) {
            size_t end = t.find('\n', i);
            if (end == std::string_view::npos) end = n;
            p.paint("90", i, end);
            i = end;
        } else if (c == '<' || c == '>') {
            size_t end = i + 1;
            while (end < n && (t[end] == '&' || t[end] == '<' || t[end] == '>')) ++end;
            p.paint("1", i, end);
            i = end;
        } else if (c == '&' || c == '(' || c == ')' || c == ';' || c == '|') {
            size_t end = i + 1;
            if (end < n && (t[end] == '&' || t[end] == '|' || t[end] == ';')) ++end;
            p.paint("1", i, end);
            i = end;
            command = true;
        } else {
            size_t end = i;
            char quote = 0;
            while (end < n) {
                char d = t[end];
                if (quote) {
                    if (d == quote) quote = 0;
                    else if (quote == '"' && d == '\\' && end + 1 < n) ++end;
                } else if (d == '\'' || d == '"') {
                    quote = d;
                } else if (d == '\\' && end + 1 < n) {
                    ++end;
                } else if (word_end(d)) {
                    break;
                }
                ++end;
            }
            end = std::min(end, n);
            std::string_view w = t.substr(i, end - i);
            size_t eq = w.find('=');
            if (command && eq != std::string_view::npos && eq > 0 &&
                name_text(*e.shell, w.substr(0, eq))) {
                p.paint("36", i, i + eq + 1);
                word_colours(e, p, i + eq + 1, end);
            } else if (command && reserved(w)) {
                p.paint("35", i, end);
            } else if (command) {
                bool typing = end == n && e.cursor == int64_t(n);
                bool known = command_known(e, unquote_simple(w));
                p.paint(known ? "32" : typing ? "" : "31", i, end);
                command = false;
            } else if (w[0] == '-') {
                p.paint("34", i, end);
            } else {
                word_colours(e, p, i, end);
            }
            i = end;
        }
    }
    *cursor_out = p.cursor_out < 0 ? int64_t(p.out.size()) : p.cursor_out;
    return std::move(p.out);
}

void ed_suggest(Editor& e) {
    e.suggestion.clear();
    const char* off = getenv("KIVOSH_NO_SUGGEST");
    if ((off && *off) || e.final_draw || e.line.empty() || e.cursor != int64_t(e.line.size()) ||
        e.line.find('\n') != std::string::npos)
        return;
    // The terminal's shared history first; the shell's own list only when it cannot answer.
    if (records_history(*e.shell) && shared_suggest(e.line, &e.suggestion)) return;
    const std::vector<std::string>& h = ed_state(e).hist.list;
    for (size_t k = h.size(); k-- > 0;) {
        const std::string& entry = h[k];
        if (entry.size() > e.line.size() && entry.compare(0, e.line.size(), e.line) == 0 &&
            entry.find('\n') == std::string::npos) {
            e.suggestion = entry.substr(e.line.size());
            return;
        }
    }
}

bool rl_accept_suggestion(Editor& e, bool first_word_only) {
    if (e.cursor != int64_t(e.line.size()) || e.suggestion.empty()) return false;
    std::string take = e.suggestion;
    if (first_word_only) take.resize(size_t(ed_next_word(take, 0)));
    ed_insert(e, take);
    e.suggestion.clear();
    return true;
}

} // namespace kivosh
