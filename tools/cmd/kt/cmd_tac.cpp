// tac: each input with its records in reverse order, the last first. A record ends with its
// separator (a newline unless -s names another, a pattern with -r), or with -b the separator
// starts the record that follows it. Regular files with a one-byte separator are read backwards
// in pieces so they never have to fit in memory; other inputs are read whole first.
// Rows in tools/cmd/test/tac_nl_test.cpp.
#include <cstring>
#include <string>
#include <vector>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/filters.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/rx/rx.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr Opt_Spec tac_opts[] = {
    {'b', "before", Opt_Arg::None, 1},          {'r', "regex", Opt_Arg::None, 2},
    {'s', "separator", Opt_Arg::Required, 3},   {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char tac_help[] =
    "Usage: tac [OPTION]... [FILE]...\n"
    "Write each FILE to standard output, last line first.\n"
    "\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "  -b, --before             the separator starts the record after it\n"
    "  -r, --regex              the separator is a basic regular expression\n"
    "  -s, --separator=STRING   records end with STRING instead of a newline\n"
    "      --help               show this help\n"
    "      --version            show the version\n";

// Pieces of a regular file read backwards.
constexpr int64_t Piece = 1 << 20;

struct Tac {
    std::string sep = "\n";
    bool before = false;
    rx::Rx_Owner rx;
    // The pattern's non-empty matches over the current input, left to right, and the one the
    // backward search has reached.
    std::vector<std::pair<int64_t, int64_t>> matches;
    size_t match_at = 0;
};

bool has_special(std::string_view s) {
    for (char c : s)
        if (std::string_view("\\[].*+?^$()|").find(c) != std::string_view::npos) return true;
    return false;
}

// The separator as a basic pattern: "\?", "\+", "\{" and "\}" are operators, a plain "+" or
// "?" is a literal, bracket expressions are copied whole.
std::string tac_basic_pattern(std::string_view s) {
    std::string p;
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            if (n == '?' || n == '+' || n == '{' || n == '}') {
                p += n;
            } else {
                p += '\\';
                p += n;
            }
        } else if (c == '+' || c == '?') {
            p += '\\';
            p += c;
        } else if (c == '[') {
            size_t j = i + 1;
            if (j < s.size() && s[j] == '^') j++;
            if (j < s.size() && s[j] == ']') j++;
            size_t close = s.find(']', j);
            if (close == std::string_view::npos) {
                p += '[';
            } else {
                p.append(s.substr(i, close + 1 - i));
                i = close;
            }
        } else {
            p += c;
        }
    }
    return p;
}

std::string_view tac_error_text(uint8_t code) {
    if (code == 1) return "Invalid regular expression";
    return rx::error_text(code);
}

// The last separator wholly before `lim`: its [start, end).
bool tac_last(Tac& t, std::string_view text, int64_t lim, int64_t* s, int64_t* e) {
    if (!t.rx) {
        int64_t n = int64_t(t.sep.size());
        if (lim < n) return false;
        size_t at = std::string_view(text.data(), size_t(lim)).rfind(t.sep);
        if (at == std::string_view::npos) return false;
        *s = int64_t(at);
        *e = int64_t(at) + n;
        return true;
    }
    // Walk the kept matches back from the latest that starts before lim, trying start positions
    // from its end down, with the text cut at lim.
    std::string_view cut(text.data(), size_t(lim));
    int64_t slots[2];
    while (t.match_at > 0) {
        auto [ms, me] = t.matches[t.match_at - 1];
        if (ms >= lim) {
            t.match_at--;
            continue;
        }
        for (int64_t p = std::min(me, lim) - 1; p >= ms; p--) {
            if (rx::find_caps(*t.rx, cut, p, slots) && slots[0] == p && slots[1] > p) {
                *s = p;
                *e = slots[1];
                return true;
            }
        }
        t.match_at--;
    }
    return false;
}

void collect_matches(Tac& t, std::string_view text) {
    t.matches.clear();
    int64_t slots[2];
    int64_t from = 0, n = int64_t(text.size());
    while (from <= n && rx::find_caps(*t.rx, text, from, slots)) {
        if (slots[1] > slots[0]) {
            t.matches.push_back({slots[0], slots[1]});
            from = slots[1];
        } else {
            from = slots[0] + 1;
        }
    }
    t.match_at = t.matches.size();
}

void put(Tool_Ctx& cx, std::string_view text, int64_t a, int64_t b) {
    if (b > a) out_bytes(cx, text.substr(size_t(a), size_t(b - a)));
}

// An input held whole in memory.
void tac_text(Tool_Ctx& cx, Tac& t, std::string_view text) {
    int64_t total = int64_t(text.size());
    if (total == 0) return;
    if (!t.rx && t.sep.size() == 1) {
        char c = t.sep[0];
        std::vector<int64_t> at;
        at.reserve(65536);
        for (const char* p = text.data();
             (p = (const char*)memchr(p, c, size_t(text.data() + total - p))) != nullptr; p++)
            at.push_back(p - text.data());
        if (at.empty()) return out_bytes(cx, text);
        if (!t.before) {
            put(cx, text, at.back() + 1, total);
            for (size_t i = at.size() - 1; i > 0 && !cx.write_failed; i--)
                put(cx, text, at[i - 1] + 1, at[i] + 1);
            if (!cx.write_failed) put(cx, text, 0, at[0] + 1);
        } else {
            int64_t end = total;
            for (size_t i = at.size(); i > 0 && !cx.write_failed; i--) {
                put(cx, text, at[i - 1], end);
                end = at[i - 1];
            }
            if (!cx.write_failed) put(cx, text, 0, end);
        }
        return;
    }
    if (t.rx) collect_matches(t, text);
    int64_t lim = total, end = total, s = 0, e = 0;
    while (!cx.write_failed) {
        if (!tac_last(t, text, lim, &s, &e)) {
            put(cx, text, 0, end);
            return;
        }
        put(cx, text, t.before ? s : e, end);
        lim = s;
        end = t.before ? s : e;
    }
}

// Writes the file's bytes [from, to) that lie past the piece in memory, read forward in pieces:
// a record longer than a piece is never held whole.
bool put_from_file(Tool_Ctx& cx, Stream* s, int64_t from, int64_t to, std::string& spare) {
    spare.resize(size_t(std::min<int64_t>(Piece, std::max<int64_t>(to - from, 0))));
    while (from < to && !cx.write_failed) {
        Io_Result r =
            stream_pread(s, spare.data(), size_t(std::min<int64_t>(Piece, to - from)), from);
        if (r.err || r.count <= 0) return false; // cut short under us
        out_bytes(cx, std::string_view(spare.data(), size_t(r.count)));
        from += r.count;
    }
    return true;
}

// A named regular file with a one-byte separator, read from its end in pieces.
// Records are written as their starts are found; the part of a record past the piece in memory
// is read again from the file, so memory stays at two pieces whatever the records' length.
void tac_backward(Tool_Ctx& cx, Tac& t, Stream* s, int64_t size) {
    char c = t.sep[0];
    std::string buf, spare;
    std::vector<int64_t> at;
    int64_t piece_end = size;
    int64_t rec_end = size; // the end of the records not yet written
    // Writes [from, rec_end): from the piece in memory [start, piece_end), the rest from the file.
    auto put_record = [&](int64_t start, int64_t from) {
        int64_t in_mem = std::min(rec_end, piece_end);
        if (in_mem > from)
            out_bytes(cx,
                      std::string_view(buf).substr(size_t(from - start), size_t(in_mem - from)));
        bool ok = rec_end <= piece_end || put_from_file(cx, s, piece_end, rec_end, spare);
        rec_end = from;
        return ok;
    };
    while (!cx.write_failed) {
        job_check_cancel(cx);
        int64_t start = std::max<int64_t>(0, piece_end - Piece);
        int64_t len = piece_end - start;
        buf.resize(size_t(len));
        int64_t got = 0;
        while (got < len) {
            Io_Result r = stream_pread(s, buf.data() + got, size_t(len - got), start + got);
            if (r.err || r.count <= 0) return; // cut short under us: end this file quietly
            got += r.count;
        }
        at.clear();
        for (const char* p = buf.data();
             (p = (const char*)memchr(p, c, size_t(buf.data() + len - p))); p++)
            at.push_back(start + (p - buf.data()) + (t.before ? 0 : 1));
        for (size_t i = at.size(); i > 0 && !cx.write_failed; i--) {
            // A separator that ends the file (or begins it, with -b) starts no record of its own.
            if (at[i - 1] >= rec_end) continue;
            if (!put_record(start, at[i - 1])) return;
        }
        if (start == 0) {
            if (!cx.write_failed && rec_end > 0) put_record(0, 0);
            return;
        }
        piece_end = start;
    }
}

// Reads a whole stream from where it stands; false after reporting a read error.
bool read_all_of(Tool_Ctx& cx, Stream* s, std::string_view name, std::string& text) {
    text.clear();
    size_t cap = 1 << 20;
    text.resize(cap);
    size_t len = 0;
    for (;;) {
        if (cap - len <= 65535) {
            cap *= 2;
            text.resize(cap);
        }
        Io_Result r = in_read(cx, s, text.data() + len, cap - len);
        if (r.err) {
            fail(cx, "%s: read error: %s", std::string(name).c_str(),
                 std::string(err_text(r.err)).c_str());
            return false;
        }
        if (r.count == 0) break;
        len += size_t(r.count);
    }
    text.resize(len);
    return true;
}

int tac_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result r = opts_parse(cx, args, {tac_opts});
    if (!r.ok) return 1;
    Tac t;
    bool regex = false;
    for (const Opt_Found& f : r.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, tac_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case 1: t.before = true; break;
        case 2: regex = true; break;
        case 3: t.sep = f.value.empty() ? std::string(1, '\0') : std::string(f.value); break;
        }
    }
    if (regex && has_special(t.sep)) {
        rx::Compiled c = rx::compile(tac_basic_pattern(t.sep), rx::Syntax::Basic, false,
                                     locale_is_utf8(cx), rx::Whole::Any, 0, cx.alloc);
        if (!c.rx) {
            fail(cx, "%s", std::string(tac_error_text(c.error)).c_str());
            return 1;
        }
        t.rx = rx::Rx_Owner(c.rx);
    }
    std::vector<std::string_view> names(r.operands.begin(), r.operands.end());
    if (names.empty()) names.push_back("-");
    int status = 0;
    std::string text;
    bool one_byte = !t.rx && t.sep.size() == 1;
    for (std::string_view name : names) {
        if (name == "-") {
            if (read_all_of(cx, &cx.in, "standard input", text)) tac_text(cx, t, text);
            else status = 1;
        } else {
            auto f = fs_open(cx, name, Open_Read, 0);
            if (!f) {
                fail(cx, "failed to open %s for reading: %s", quote(name).data(),
                     std::string(err_text(f.error())).c_str());
                status = 1;
                continue;
            }
            auto st = stream_stat(f->stream());
            if (one_byte && st && st->kind == File_Kind::Regular && st->size > 0) {
                tac_backward(cx, t, f->stream(), st->size);
            } else {
                bool ok = read_all_of(cx, f->stream(), name, text);
                f->close();
                if (ok) tac_text(cx, t, text);
                else status = 1;
            }
        }
        if (cx.write_failed) break;
    }
    return status;
}

} // namespace

Tool_Cmd tac_cmd() { return {"tac", tac_main, "print files last line first", false, tac_help}; }

} // namespace kt
