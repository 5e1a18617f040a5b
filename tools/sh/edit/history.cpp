// The history list, the history file and the `history` built-in. The file holds one entry a
// line (newlines and backslashes escaped); it is written only under an exclusive lock on the
// file itself, appended one line per command, and rewritten through a temporary file and a
// rename, private to the user (0600), so a failed write never truncates it and shells
// exiting together lose no line. Covered by tools/sh/edit/test/lineedit_test.cpp and
// tools/sh/edit/test/interactive_test.py.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "base/text_rows.h"
#include "tools/cmd/kt/table.h"
#include "tools/sh/edit/editor.h"
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"
#include "tools/sh/hosted.h"
#include "tools/sh/run.h"

namespace kivosh {

namespace {

constexpr int64_t kDefault_Hist_Size = 10000;

// Opens the history file (created 0600) and holds an exclusive lock on it. A rewrite by
// another shell replaces the file while we wait, so the lock counts only when it is on the
// file the path names now.
int lock_file(const std::string& path) {
    for (int tries = 0; tries < 100; ++tries) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
        while (flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(fd);
                return -1;
            }
        }
        struct stat a, b;
        if (fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino &&
            a.st_dev == b.st_dev)
            return fd;
        close(fd);
    }
    return -1;
}

bool write_all(int fd, std::string_view s) { return bool(base::write_all(fd, s)); }

// Replaces the file by `bytes` through a temporary file and a rename; the caller holds the lock.
// On any failure the file keeps its old content.
bool rewrite_locked(const std::string& path, std::string_view bytes) {
    return bool(base::write_file_atomic(path, bytes, {0600, false, true}));
}

std::string read_fd(int fd) {
    std::string text;
    char buf[65536];
    off_t off = 0;
    for (;;) {
        ssize_t r = pread(fd, buf, sizeof buf, off);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        text.append(buf, size_t(r));
        off += r;
    }
    return text;
}

int64_t hist_limit(Shell& sh) {
    std::string v;
    int64_t n = 0;
    if (!var_lookup(sh, "HISTSIZE", &v) || !arith_parse_int(v, &n) || n <= 0)
        return kDefault_Hist_Size;
    return n;
}

} // namespace

bool records_history(Shell& sh) {
    std::string v;
    return var_lookup(sh, "KIVOTERM_RECORDS_HISTORY", &v) && !v.empty();
}

std::string terminal_data_dir() {
    std::string dir;
    if (const char* k = env_nonempty("KIVOTERM_HOME")) dir = std::string(k) + "/data";
    else if (const char* x = env_nonempty("XDG_DATA_HOME"); x && x[0] == '/')
        dir = std::string(x) + "/kivoterm";
    else if (const char* h = env_nonempty("HOME")) dir = std::string(h) + "/.local/share/kivoterm";
    if (!dir.empty()) make_private_dirs(dir);
    return dir;
}

const std::vector<std::string>& hist_list(Shell& sh) { return edit_view(sh).hist.list; }
std::vector<std::string>& hist_list_own(Shell& sh) { return edit_own(sh).hist.list; }
int64_t hist_start_mark(Shell& sh) { return edit_view(sh).hist.start_mark; }
std::string history_file(Shell& sh) { return edit_view(sh).hist.file; }

std::string history_encode(std::string_view entry) {
    if (entry.find_first_of("\n\\") == std::string_view::npos) return std::string(entry);
    std::string out;
    for (char c : entry) {
        if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

std::string history_decode(std::string_view l) {
    if (l.find('\\') == std::string_view::npos) return std::string(l);
    std::string out;
    for (size_t i = 0; i < l.size(); ++i) {
        if (l[i] == '\\' && i + 1 < l.size()) {
            ++i;
            out += l[i] == 'n' ? '\n' : l[i];
        } else {
            out += l[i];
        }
    }
    return out;
}

void history_load(Shell& sh) {
    if (edit_view(sh).hist.loaded) return;
    // Variables first: a ksh discipline function may run while one is read, and no shell code
    // may run while the reference to the state below is held.
    int64_t limit = hist_limit(sh);
    std::string named;
    bool has_name = var_lookup(sh, "HISTFILE", &named) && !named.empty();
    History& h = edit_own(sh).hist;
    h.loaded = true;
    h.list.clear();
    if (has_name) {
        h.file = named;
    } else {
        std::string dir = terminal_data_dir();
        h.file = dir.empty() ? "" : dir + "/kivosh_history";
    }
    if (h.file.empty()) return;
    if (access(h.file.c_str(), F_OK) != 0) return; // nothing to load, nothing to create yet
    int fd = lock_file(h.file);
    if (fd < 0) return;
    std::string text = read_fd(fd);
    std::vector<std::string_view> pieces;
    for (size_t pos = 0;;) {
        size_t nl = text.find('\n', pos);
        std::string_view p = std::string_view(text).substr(
            pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!p.empty() && p.back() == '\r') p.remove_suffix(1);
        pieces.push_back(p);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    int64_t total = int64_t(pieces.size());
    for (int64_t i = std::max<int64_t>(0, total - limit - 1); i < total; ++i)
        if (!pieces[size_t(i)].empty()) h.list.push_back(history_decode(pieces[size_t(i)]));
    if (int64_t(h.list.size()) > limit) h.list.erase(h.list.begin(), h.list.end() - limit);
    h.start_mark = int64_t(h.list.size());
    if (total > 2 * limit) {
        std::string out;
        for (const std::string& e : h.list) out += history_encode(e) + "\n";
        rewrite_locked(h.file, out);
    }
    close(fd);
}

void history_add(Shell& sh, std::string_view line) {
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    bool blank_only = true;
    for (size_t i = 0; i < line.size() && blank_only;) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ') {
            ++i;
            continue;
        }
        // The non-ASCII spaces: U+0085, U+00A0, U+1680, U+2000-200A, U+2028, U+2029, U+202F,
        // U+205F, U+3000.
        std::string_view rest = line.substr(i);
        static constexpr const char* kSpaces_source[] = {
            "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\xa8",
            "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
        static constexpr auto kSpaces = base::text_rows<kSpaces_source, base::whole_row>();
        size_t took = 0;
        for (const char* s : kSpaces)
            if (rest.substr(0, strlen(s)) == s) took = strlen(s);
        if (!took && rest.size() >= 3 && rest.substr(0, 2) == "\xe2\x80" &&
            static_cast<unsigned char>(rest[2]) >= 0x80 &&
            static_cast<unsigned char>(rest[2]) <= 0x8a)
            took = 3;
        if (!took) blank_only = false;
        i += took;
    }
    if (blank_only) return;
    if (line[0] == ' ' || line[0] == '\t') return;
    bool records = records_history(sh);
    History& h = edit_own(sh).hist;
    if (!h.list.empty() && h.list.back() == line) return;
    h.list.emplace_back(line);
    if (h.file.empty() || records) return;
    int fd = lock_file(h.file);
    if (fd < 0) return;
    write_all(fd, history_encode(line) + "\n");
    close(fd);
}

void history_clear(Shell& sh) {
    History& h = edit_own(sh).hist;
    h.list.clear();
    h.start_mark = 0;
}

void history_forget_text(Shell& sh, std::string_view pattern) {
    History& h = edit_own(sh).hist;
    std::vector<std::string> kept;
    for (std::string& e : h.list)
        if (e.find(pattern) == std::string::npos) kept.push_back(std::move(e));
    h.list = std::move(kept);
    h.start_mark = std::min<int64_t>(h.start_mark, int64_t(h.list.size()));
}

int64_t bi_history(Shell& sh, std::vector<std::string>& args) {
    bool forward = records_history(sh);
    for (size_t i = 1; i < args.size(); ++i)
        for (const char* o :
             {"-h", "--help", "--version", "--stats", "--import", "--forget", "--export"})
            if (args[i] == o) forward = true;
    // The terminal's records are kept by the tool's own `history` command, run in the shell;
    // where it cannot run so (a shell built without it, tool commands off after a crash, a run
    // that could not be prepared) the shell answers from its own list.
    std::vector<std::string> words = args;
    int64_t status = 0;
    if (forward && kt::tool_find_hosted("history") && !tools_off() &&
        hosted_call(sh, words, &status)) {
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--forget") {
                std::string pat;
                for (size_t k = i + 1; k < args.size(); ++k)
                    pat += (k > i + 1 ? " " : "") + args[k];
                if (status == 0 && !pat.empty()) history_forget_text(sh, pat);
            } else if (args[i] == "-c") {
                history_clear(sh);
            }
        }
        return status;
    }
    auto list_last = [&](int64_t n) {
        const std::vector<std::string>& list = hist_list(sh);
        std::string out;
        int64_t total = int64_t(list.size());
        for (int64_t i = std::max<int64_t>(0, total - n); i < total; ++i) {
            char num[32];
            snprintf(num, sizeof num, "%5lld  ", static_cast<long long>(i + 1));
            out += num;
            out += list[size_t(i)];
            out += '\n';
        }
        if (!out.empty()) fd_write(sh, 1, out);
        return int64_t(0);
    };
    if (args.size() < 2) return list_last(INT64_MAX);
    const std::string& a = args[1];
    if (a == "-p") {
        for (size_t i = 2; i < args.size(); ++i) {
            Hist_Expansion x = hist_expand(sh, args[i]);
            if (!x.error.empty()) {
                shell_error(sh, "history: %s: history expansion failed", args[i].c_str());
                return 1;
            }
            fd_write(sh, 1, x.text + "\n");
        }
        return 0;
    }
    if (a == "-s" && args.size() > 2) {
        std::string entry;
        for (size_t i = 2; i < args.size(); ++i) entry += (i > 2 ? " " : "") + args[i];
        if (!entry.empty()) hist_list_own(sh).push_back(entry);
        return 0;
    }
    if (a == "-c") {
        history_clear(sh);
        std::string file = history_file(sh);
        if (!file.empty()) {
            int fd = lock_file(file);
            if (fd >= 0) {
                rewrite_locked(file, "");
                close(fd);
            }
        }
        return 0;
    }
    int64_t n = 0;
    if (arith_parse_int(a, &n)) return n < 0 ? 0 : list_last(n);
    return list_last(INT64_MAX);
}

} // namespace kivosh
