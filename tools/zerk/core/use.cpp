// use "path": every use statement at a file's top level is replaced, in place, by the tokens of
// the file it names, each file taken once; the used files are kept in the machine, and their
// tokens carry the file's number in the top 8 bits of their lines. Also the reading of a script's
// whole text for the run, `zerk check` and `zerk fmt` (read_script, in compile.h).
// Covered by tools/zerk/core/test/use_test.cpp and tools/zerk/test/zerk_test.cpp.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "tools/zerk/core/compiler.h"

namespace zerk_core {

namespace {

// At most this many files may be used by one script.
constexpr size_t k_max_used_files = 100;
// A used file is read whole; this keeps a mistaken path from swallowing memory.
constexpr size_t k_max_used_file_bytes = size_t(1) << 30;
// A script larger than this is refused as unreadable rather than filling memory with tokens.
constexpr size_t k_max_script_bytes = size_t(256) << 20;

std::string folder_of(std::string_view path) {
    if (path.empty()) return ".";
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return "";
    return std::string(path.substr(0, slash));
}

// Empty and "." parts dropped, ".." removing the part before it.
std::string clean_path(std::string_view p) {
    bool absolute = !p.empty() && p[0] == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i <= p.size()) {
        size_t slash = p.find('/', i);
        if (slash == std::string_view::npos) slash = p.size();
        std::string_view part = p.substr(i, slash - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = slash + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    return out;
}

// The absolute path the system reports for the opened file, or empty.
std::string opened_path(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[PATH_MAX];
    ssize_t n = readlink(link, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return "";
    return std::string(buf, static_cast<size_t>(n));
}

struct Expander {
    Vm* vm;
    std::vector<Token>& out;
    std::set<std::string> taken;
    int32_t err_line = 0;
    std::string err;

    bool expand_into(std::vector<Token>& toks, std::string_view path);
};

bool Expander::expand_into(std::vector<Token>& toks, std::string_view path) {
    int depth = 0;
    size_t n = toks.size();
    for (size_t k = 0; k < n; ++k) {
        const Token& t = toks[k];
        bool is_use = depth == 0 && t.kind == Tok::Ident && t.text == "use" &&
                      (t.line_start || k == 0) && k + 1 < n && toks[k + 1].kind == Tok::Str &&
                      (k + 2 >= n || toks[k + 2].line_start || toks[k + 2].kind == Tok::Semi ||
                       toks[k + 2].kind == Tok::Eof);
        if (!is_use) {
            if (t.kind == Tok::LParen || t.kind == Tok::LBrack || t.kind == Tok::LBrace) ++depth;
            else if (t.kind == Tok::RParen || t.kind == Tok::RBrack || t.kind == Tok::RBrace)
                --depth;
            if (t.kind != Tok::Eof) out.push_back(t);
            continue;
        }
        std::string_view written = toks[k + 1].text;
        size_t next = k + 2;
        if (next < n && toks[next].kind == Tok::Semi) ++next;
        // The statement after the use starts a line of its own.
        auto mark_next = [&] {
            if (next < n && toks[next].kind != Tok::Eof) toks[next].line_start = 1;
        };
        err_line = t.line;
        if (written.find('{') != std::string_view::npos) {
            err = "use takes a plain path, not a {...}";
            return false;
        }
        std::string resolved;
        if (!written.empty() && written[0] == '/') {
            resolved = std::string(written);
        } else {
            std::string folder = folder_of(path);
            resolved = clean_path(folder.empty() ? std::string(written)
                                                 : folder + "/" + std::string(written));
        }
        std::string key = opened_path(resolved);
        if (key.empty()) key = resolved;
        if (taken.count(key)) {
            mark_next();
            k = next - 1;
            continue;
        }
        taken.insert(key);
        if (vm->files.size() >= k_max_used_files) {
            err = "more than 100 files used: a loop of uses?";
            return false;
        }
        auto text = base::read_file(resolved, k_max_used_file_bytes);
        if (!text) {
            err = "can't read " + std::string(written) + " (looked for it as " + resolved + ")";
            return false;
        }
        auto rec = std::make_unique<File_Rec>();
        rec->path = resolved;
        rec->text = std::move(*text);
        vm->files.push_back(std::move(rec));
        int number = static_cast<int>(vm->files.size());
        const File_Rec& file = *vm->files.back();
        Lex_Error le;
        std::vector<Token> used = lex(file.text, 1, le);
        if (!le.message.empty()) {
            err = resolved + ": " + le.message;
            return false;
        }
        for (Token& u : used) u.line = pack_line(line_of(static_cast<uint32_t>(u.line)), number);
        if (!used.empty()) used.front().line_start = 1;
        if (!used.empty() && used.back().kind == Tok::Eof) used.pop_back();
        if (!expand_into(used, resolved)) return false;
        mark_next();
        k = next - 1;
    }
    return true;
}

} // namespace

bool expand_uses(Vm* vm, std::vector<Token>& tokens, std::string_view path, Use_Error& err) {
    bool any = false;
    for (const Token& t : tokens)
        if (t.kind == Tok::Ident && t.text == "use") any = true;
    if (!any) return true;
    std::vector<Token> out;
    out.reserve(tokens.size());
    Expander ex{vm, out, {}, 0, {}};
    std::string self = opened_path(std::string(path));
    ex.taken.insert(self.empty() ? std::string(path) : self);
    if (!ex.expand_into(tokens, path)) {
        err.line = ex.err_line;
        err.message = ex.err;
        return false;
    }
    out.push_back(tokens.back()); // the script's Eof
    tokens = std::move(out);
    return true;
}

bool read_script_fd(int fd, std::string& text) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) break;
        if (got < 0 || out.size() + static_cast<size_t>(got) > k_max_script_bytes) return false;
        out.append(buf, static_cast<size_t>(got));
    }
    text = std::move(out);
    return true;
}

bool read_script(const std::string& path, std::string& text) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    if (S_ISREG(st.st_mode)) {
        auto r = base::read_file(path, k_max_script_bytes);
        if (!r) return false;
        text = std::move(*r);
        return true;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = read_script_fd(fd, text);
    ::close(fd);
    return ok;
}

} // namespace zerk_core
