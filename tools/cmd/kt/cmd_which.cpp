// which: shows where a command's program is along PATH, or the alias or shell function of that
// name (from standard input or shell.ini's [alias] section), or, hosted in the shell, that the
// shell runs the name itself. PATH, HOME and KIVOTERM_HOME come from the job's environment.
// Entry point which_main; rows in tools/cmd/test/which_test.cpp.
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/run.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr char which_help[] =
    "Usage: which [options] [--] COMMAND [...]\n"
    "Write the full path of COMMAND(s) to standard output.\n"
    "\n"
    "  --version, -[vV] Print version and exit successfully.\n"
    "  --help,          Print this help and exit successfully.\n"
    "  --skip-dot       Skip directories in PATH that start with a dot.\n"
    "  --skip-tilde     Skip directories in PATH that start with a tilde.\n"
    "  --show-dot       Don't expand a dot to current directory in output.\n"
    "  --show-tilde     Output a tilde for HOME directory for non-root.\n"
    "  --tty-only       Stop processing options on the right if not on tty.\n"
    "  --all, -a        Print all matches in PATH, not just the first\n"
    "  --read-alias, -i Read list of aliases from stdin.\n"
    "  --skip-alias     Ignore option --read-alias; don't read stdin.\n"
    "  --read-functions Read shell functions from stdin.\n"
    "  --skip-functions Ignore option --read-functions; don't read stdin.\n"
    "\n"
    "Recommended use is to write the output of (alias; declare -f) to standard\n"
    "input, so that which can show aliases and shell functions. See which(1) for\n"
    "examples.\n"
    "\n"
    "If the options --read-alias and/or --read-functions are specified then the\n"
    "output can be a full alias or function definition, optionally followed by\n"
    "the full path of each command used inside of those.\n";

enum {
    Skip_Dot = 1,
    Skip_Tilde,
    Show_Dot,
    Show_Tilde,
    Tty_Only,
    All,
    Read_Alias,
    Skip_Alias,
    Read_Functions,
    Skip_Functions
};

// --tty-only is taken and does nothing: the output is the same on a terminal or not.
constexpr Opt_Spec which_opts[] = {
    {'v', "version", Opt_Arg::None, Opt_Version},
    {'V', {}, Opt_Arg::None, Opt_Version},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "skip-dot", Opt_Arg::None, Skip_Dot},
    {0, "skip-tilde", Opt_Arg::None, Skip_Tilde},
    {0, "show-dot", Opt_Arg::None, Show_Dot},
    {0, "show-tilde", Opt_Arg::None, Show_Tilde},
    {0, "tty-only", Opt_Arg::None, Tty_Only},
    {'a', "all", Opt_Arg::None, All},
    {'i', "read-alias", Opt_Arg::None, Read_Alias},
    {0, "skip-alias", Opt_Arg::None, Skip_Alias},
    {0, "read-functions", Opt_Arg::None, Read_Functions},
    {0, "skip-functions", Opt_Arg::None, Skip_Functions},
};

struct Which_Def {
    std::string name, text, value;
    bool newline = false;
};

struct Which_Opts {
    bool all = false, skip_dot = false, skip_tilde = false, show_dot = false, show_tilde = false;
    bool read_alias = false, read_functions = false, skip_alias = false, skip_functions = false;
    std::string path, home, cwd;
    bool root = false;
    std::vector<Which_Def> aliases, functions;
};

void error_line(Tool_Ctx& cx, const std::string& text) {
    out_flush(cx);
    err_write(cx, text);
}

std::string trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || (s[a] >= '\t' && s[a] <= '\r'))) a++;
    while (b > a && (s[b - 1] == ' ' || (s[b - 1] >= '\t' && s[b - 1] <= '\r'))) b--;
    return std::string(s.substr(a, b - a));
}

// "." and ".." parts and doubled "/" resolved as text.
std::string clean_path(const std::string& p) {
    bool abs = !p.empty() && p[0] == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string part = p.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!abs) parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out = abs ? "/" : "";
    for (size_t k = 0; k < parts.size(); k++) {
        if (k) out += '/';
        out += parts[k];
    }
    return out.empty() ? "." : out;
}

bool which_exec_in(Tool_Ctx& cx, const std::string& folder, std::string_view name,
                   std::string* path) {
    *path = clean_path(folder + "/" + std::string(name));
    auto st = fs_stat_at(fs_dir_fd(cx), *path, true);
    return st && st->kind == File_Kind::Regular && fs_access(cx, *path, X_OK);
}

void split_dir(std::string_view p, std::string* folder, std::string* base) {
    size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) {
        folder->clear();
        *base = std::string(p);
        return;
    }
    *folder = slash == 0 ? "/" : std::string(p.substr(0, slash));
    *base = std::string(p.substr(slash + 1));
}

std::string which_show(const Which_Opts& o, const std::string& path, bool dotted) {
    const std::string& c = o.cwd;
    if (o.show_dot && dotted && !c.empty() && c.size() < path.size() && path.starts_with(c) &&
        path[c.size()] == '/')
        return "." + path.substr(c.size());
    if (o.show_tilde && !o.root && o.home.size() > 1) {
        std::string h = o.home;
        while (!h.empty() && h.back() == '/') h.pop_back();
        if (path.size() > h.size() && path.starts_with(h) && path[h.size()] == '/')
            return "~" + path.substr(h.size());
    }
    return path;
}

std::string norm_folder(std::string f) {
    for (char& c : f)
        if (c == '\\') c = '/';
    while (!f.empty() && f.back() == '/') f.pop_back();
    return f;
}

bool which_is_ours(const std::string& folder) {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return false;
    std::string self(buf, size_t(n));
    size_t slash = self.rfind('/');
    std::string own = slash == std::string::npos ? "." : self.substr(0, slash);
    if (own.empty()) own = ".";
    return norm_folder(own) == norm_folder(folder);
}

std::string joined_to_cwd(const Which_Opts& o, const std::string& folder) {
    return folder.starts_with("/") ? folder : o.cwd + "/" + folder;
}

bool which_path(Tool_Ctx& cx, const Which_Opts& o, std::string_view name, bool all,
                std::string_view prefix) {
    if (o.path.empty()) return false;
    bool found = false;
    size_t i = 0;
    while (i <= o.path.size()) {
        size_t j = o.path.find(':', i);
        if (j == std::string::npos) j = o.path.size();
        std::string el = o.path.substr(i, j - i);
        i = j + 1;
        if (o.skip_tilde && (el.starts_with("~") || (!o.home.empty() && el.starts_with(o.home))))
            continue;
        if (o.skip_dot && (el.empty() || !(el.starts_with("/") || el.starts_with("~")))) continue;
        bool dotted = el.empty() || el[0] == '.';
        if (el.empty()) el = ".";
        if (el == "~" || el.starts_with("~/")) el = o.home + el.substr(1);
        std::string folder = joined_to_cwd(o, el);
        std::string path;
        if (!which_exec_in(cx, folder, name, &path)) continue;
        std::string line(prefix);
        line += which_show(o, path, dotted);
        if (stdout_is_tty(cx) && which_is_ours(folder)) line += "  (part of KivoTerm)";
        line.push_back('\n');
        out_bytes(cx, line);
        found = true;
        if (!all) break;
    }
    return found;
}

bool which_first(Tool_Ctx& cx, const Which_Opts& o, std::string_view name, std::string* path) {
    size_t i = 0;
    while (i <= o.path.size() && !o.path.empty()) {
        size_t j = o.path.find(':', i);
        if (j == std::string::npos) j = o.path.size();
        std::string el = o.path.substr(i, j - i);
        i = j + 1;
        if (el.empty()) el = ".";
        if (which_exec_in(cx, joined_to_cwd(o, el), name, path)) return true;
    }
    return false;
}

bool which_direct(Tool_Ctx& cx, const Which_Opts& o, std::string_view name, std::string* shown) {
    std::string folder, base;
    split_dir(name, &folder, &base);
    if (folder.empty()) folder = "/";
    folder = joined_to_cwd(o, folder);
    std::string path;
    if (!which_exec_in(cx, folder, base, &path)) return false;
    *shown = which_show(o, path, name.starts_with("."));
    return true;
}

// The command word of an alias: the value trimmed, cut at the first blank, ";", "|" or "&".
std::string command_word(std::string_view value) {
    std::string v = trim(value);
    size_t cut = v.find_first_of(" \t;|&");
    return cut == std::string::npos ? v : v.substr(0, cut);
}

const Which_Def* find_def(const std::vector<Which_Def>& list, std::string_view name) {
    for (const Which_Def& d : list)
        if (d.name == name) return &d;
    return nullptr;
}

void which_read_stdin(Tool_Ctx& cx, Which_Opts& o) {
    auto text = read_whole(cx, &cx.in, cx.alloc);
    if (!text) return;
    std::string all(*text);
    base::mem_free(cx.alloc, const_cast<char*>(text->data()), text->size());
    std::vector<std::string> lines;
    for (size_t i = 0; i < all.size();) {
        size_t nl = all.find('\n', i);
        size_t end = nl == std::string::npos ? all.size() : nl + 1;
        lines.push_back(all.substr(i, end - i));
        i = end;
    }
    for (size_t k = 0; k < lines.size(); k++) {
        const std::string& line = lines[k];
        bool newline = !line.empty() && line.back() == '\n';
        std::string l = newline ? line.substr(0, line.size() - 1) : line;
        std::string head = l;
        while (!head.empty() && head.back() == ' ') head.pop_back();
        if (o.read_functions && head.size() >= 3 && head.ends_with(" ()")) {
            Which_Def f;
            f.name = trim(head.substr(0, head.size() - 3));
            f.text = f.name + " ()\n";
            while (k + 1 < lines.size()) {
                const std::string& body = lines[++k];
                f.text += body;
                std::string bare = body;
                while (!bare.empty() && (bare.back() == '\r' || bare.back() == '\n'))
                    bare.pop_back();
                if (bare == "}") break;
            }
            if (!f.name.empty()) o.functions.push_back(std::move(f));
            continue;
        }
        if (!o.read_alias) continue;
        std::string_view rest = l;
        if (rest.size() > 5 && rest.starts_with("alias ")) rest.remove_prefix(6);
        size_t eq = rest.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        std::string name(rest.substr(0, eq));
        if (name.find_first_of(" \t") != std::string::npos || find_def(o.aliases, name)) continue;
        std::string value(rest.substr(eq + 1));
        while (!value.empty() &&
               (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        if (value.size() > 1 && (value[0] == '\'' || value[0] == '"') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        o.aliases.push_back({name, l, value, newline});
    }
}

void which_config_aliases(Tool_Ctx& cx, Which_Opts& o) {
    std::string folder;
    std::optional<std::string> kh = run_lookup_env(cx, "KIVOTERM_HOME");
    if (kh && !kh->empty()) {
        folder = *kh + "/config";
    } else {
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        const char* home = std::getenv("HOME");
        if (xdg && *xdg) folder = std::string(xdg) + "/kivoterm";
        else if (home && *home) folder = std::string(home) + "/.config/kivoterm";
        else return;
    }
    auto f = fs_open(cx, folder + "/shell.ini", Open_Read, 0);
    if (!f) return;
    auto text = read_whole(cx, f->stream(), cx.alloc);
    if (!text) return;
    std::string all(*text);
    base::mem_free(cx.alloc, const_cast<char*>(text->data()), text->size());
    bool inside = false;
    for (size_t i = 0; i < all.size();) {
        size_t nl = all.find('\n', i);
        if (nl == std::string::npos) nl = all.size();
        std::string line = all.substr(i, nl - i);
        i = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            size_t a = 0, b = line.size();
            while (a < b && line[a] == '[') a++;
            while (b > a && line[b - 1] == ']') b--;
            inside = line.substr(a, b - a) == "alias";
            continue;
        }
        size_t eq = line.find('=');
        if (!inside || eq == std::string::npos || eq == 0) continue;
        std::string name = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        if (find_def(o.aliases, name)) continue;
        std::string text_q = "alias " + name + "='";
        for (char c : value) {
            if (c == '\'') text_q += "'\\''";
            else text_q.push_back(c);
        }
        text_q += "'";
        o.aliases.push_back({name, text_q, value, true});
    }
}

// The not-found line of a name with a folder part.
void not_found_direct(Tool_Ctx& cx, std::string_view name) {
    std::string folder, base;
    split_dir(name, &folder, &base);
    if (folder.empty()) folder = "/";
    else if (!(folder.starts_with(".") || folder.starts_with("/"))) folder = "./" + folder;
    error_line(cx, std::string(cx.prog) + ": no " + base + " in (" + folder + ")\n");
}

bool which_one(Tool_Ctx& cx, Which_Opts& o, std::string_view name) {
    bool has_slash = name.find('/') != std::string_view::npos;
    if (cx.hosted && !has_slash) {
        std::optional<Tool_Cmd> row = tool_find(name);
        if (row && !row->process_only) {
            std::string path;
            if (which_first(cx, o, name, &path))
                out_bytes(cx, std::string(name) + ": kivosh built-in, program at " + path + "\n");
            else out_bytes(cx, std::string(name) + ": kivosh built-in, no separate program\n");
            if (o.all) which_path(cx, o, name, true, "");
            return true;
        }
    }
    if (const Which_Def* a = find_def(o.aliases, name)) {
        out_bytes(cx, a->text);
        if (a->newline) out_byte(cx, '\n');
        std::string word = command_word(a->value);
        bool look = !word.empty() && word[0] != '\\' && word.find('=') == std::string::npos &&
                    (word == name || !find_def(o.aliases, word));
        if (look) {
            if (word.find('/') != std::string::npos) {
                std::string shown;
                if (which_direct(cx, o, word, &shown)) out_bytes(cx, "\t" + shown + "\n");
            } else {
                which_path(cx, o, word, o.all, "\t");
            }
        }
        if (!o.all || word == name) return true;
    }
    bool function = false;
    if (const Which_Def* f = find_def(o.functions, name)) {
        out_bytes(cx, f->text);
        function = true;
        if (!o.all) return true;
    }
    if (has_slash) {
        std::string shown;
        if (which_direct(cx, o, name, &shown)) {
            out_bytes(cx, shown + "\n");
            return true;
        }
        if (!function) not_found_direct(cx, name);
        return function;
    }
    if (which_path(cx, o, name, o.all, "")) return true;
    if (!function)
        error_line(cx,
                   std::string(cx.prog) + ": no " + std::string(name) + " in (" + o.path + ")\n");
    return function;
}

void which_usage(Tool_Ctx& cx) {
    std::string text(which_help);
    text.replace(0, std::string_view("Usage: which").size(), "Usage: " + std::string(cx.prog));
    text += "\n" + std::string(Product_Url) + "\n";
    error_line(cx, text);
}

int which_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    // A bad option is reported when its turn comes and the rest are read all the same.
    Opt_Result r = opts_parse(cx, args, {which_opts, 0, false, Opt_Errors::In_Order});
    Which_Opts o;
    const std::string prog(cx.prog);
    for (const Opt_Found& f : r.found) {
        switch (f.id) {
        case Opt_Bad: error_line(cx, prog + ": " + std::string(f.value) + "\n"); break;
        case Opt_Help: print_help(cx, which_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case Skip_Dot: o.skip_dot = true; break;
        case Skip_Tilde: o.skip_tilde = true; break;
        case Show_Dot: o.show_dot = true; break;
        case Show_Tilde: o.show_tilde = true; break;
        case All: o.all = true; break;
        case Read_Alias: o.read_alias = true; break;
        case Skip_Alias: o.skip_alias = true; break;
        case Read_Functions: o.read_functions = true; break;
        case Skip_Functions: o.skip_functions = true; break;
        default: break;
        }
    }
    const std::vector<std::string_view>& names = r.operands;
    if (names.empty()) {
        which_usage(cx);
        return 255;
    }
    if (o.skip_alias) o.read_alias = false;
    if (o.skip_functions) o.read_functions = false;
    o.path = run_lookup_env(cx, "PATH").value_or("");
    o.home = run_lookup_env(cx, "HOME").value_or("");
    auto cwd = fs_getcwd(cx);
    if (cwd) o.cwd = *cwd;
    o.root = geteuid() == 0;
    if (o.read_alias || o.read_functions) which_read_stdin(cx, o);
    if (!o.skip_alias) which_config_aliases(cx, o);
    int status = 0;
    for (std::string_view n : names)
        if (!which_one(cx, o, n)) status = 1;
    return status;
}

} // namespace

Tool_Cmd which_cmd() {
    return {"which", which_main, "show where a command's program is", false, which_help};
}

} // namespace kt
