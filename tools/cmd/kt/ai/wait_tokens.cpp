// ai wait-for and ai tokens: waiting, by polling, until a line holding a text or matching a
// pattern is written to a file (surviving truncation and replacement, giving up at a time
// limit), and a one-pass estimate of what a text costs an agent in tokens for three model
// families. Entry points ai_wait_for_main, ai_tokens_main (estimate_tokens for the tests).
// Covered by tools/cmd/test/ai_wait_tokens_test.cpp.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "base/clock.h"
#include "base/utf8.h"
#include "tools/cmd/kt/ai/ai.h"
#include "tools/cmd/kt/ai/outline/scan.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/rx/rx.h"

namespace kt {

namespace {

void sleep_ms(int64_t ms) {
    struct timespec t {
        time_t(ms / 1000), long(ms % 1000) * 1000000L
    }, rest;
    while (nanosleep(&t, &rest) != 0) t = rest;
}

// The pending part of a line is kept whole up to this size; past it the line's middle is dropped
// and only the piece before its line feed is added, so a writer that never ends its line cannot
// grow the wait's memory.
constexpr size_t Pending_Max = 1048576;

} // namespace

// What wait-for is asked: the file to follow, the pattern (a regular expression under
// --regex), only lines written after the start (--new), how long to wait.
struct Wait_For {
    std::string_view file, pattern;
    double timeout = 30;
    bool regex = false, fresh = false, json = false;
};

// The options and the pattern into `w`; -1 to go on, otherwise the exit status.
int wait_for_options(Tool_Ctx& cx, const Ai_Parsed& p, Wait_For& w) {
    for (const Opt_Found& f : p.found) {
        if (f.id == 1) w.file = f.value;
        else if (f.id == 3) w.regex = true;
        else if (f.id == 4) w.fresh = true;
        else if (f.id == 2) {
            std::string v(f.value);
            char* end = nullptr;
            double t = v.empty() ? -1 : std::strtod(v.c_str(), &end);
            // "inf" waits as long as the clock counts (the limit is clamped below); "nan" is
            // refused: it names no length of time.
            if (v.empty() || *end != '\0' || !(t >= 0)) {
                std::string q(quotef(cx, f.value));
                fail(cx, "the timeout %s is not a number of seconds.", q.c_str());
                return 1;
            }
            w.timeout = t;
        }
    }
    if (p.operands.size() != 1) {
        fail_usage(cx, "one PATTERN is needed");
        return 1;
    }
    if (w.file.empty()) {
        fail(cx, "a file to follow is needed: --file F (following a terminal split comes later).");
        return 1;
    }
    w.pattern = p.operands[0];
    w.json = p.json;
    return -1;
}

using Line_Match = std::function<bool(std::string_view line)>;

// The followed file: how far it was read, its lines so far, the piece of a line after the
// last line feed, and the line found.
struct Follow {
    std::optional<File_Handle> fh;
    int64_t offset = 0, lines = 0, threshold = -1, pending_at = 0, interval = 5;
    std::string pending, found_line;
    int64_t found_no = 0;
    bool found = false;
    std::vector<char> buf = std::vector<char>(65536);
};

// The whole lines of a chunk read at `f.offset` looked at, the first one before them being
// the pending piece and what the chunk adds to it; where the chunk's last whole line ends.
size_t follow_lines(Follow& f, std::string_view chunk, const Line_Match& matches) {
    size_t at = 0;
    while (!f.found) {
        size_t nl = chunk.find('\n', at);
        if (nl == std::string_view::npos) break;
        std::string_view line;
        int64_t line_start;
        if (f.pending.empty()) {
            line = chunk.substr(at, nl - at);
            line_start = f.offset + int64_t(at);
        } else {
            f.pending.append(chunk.substr(at, nl - at));
            line = f.pending;
            line_start = f.pending_at;
        }
        ++f.lines;
        if ((f.threshold < 0 || line_start >= f.threshold) && matches(line)) {
            f.found = true;
            f.found_no = f.lines;
            f.found_line = std::string(line);
        }
        f.pending.clear();
        at = nl + 1;
    }
    return at;
}

enum class Pass { Found, Again, Wait };

// One look at the file: opened when it is there, read to its end, its last piece without a
// line feed looked at too; Again when it was cut shorter (read from its start at once), Wait
// when the line is not there yet.
Pass follow_pass(Tool_Ctx& cx, const Wait_For& w, Follow& f, const Line_Match& matches) {
    if (!f.fh) {
        auto opened = fs_open(cx, w.file, Open_Read, 0);
        if (opened) {
            f.fh.emplace(std::move(*opened));
            if (w.fresh) {
                auto st = fs_stat_at(fs_dir_fd(cx), w.file, true);
                f.threshold = st ? st->size : 0;
            }
        }
    }
    if (!f.fh) return Pass::Wait;
    for (;;) {
        Io_Result r = in_read(cx, f.fh->stream(), f.buf.data(), f.buf.size());
        if (r.err || r.count <= 0) break;
        std::string_view chunk(f.buf.data(), size_t(r.count));
        size_t at = follow_lines(f, chunk, matches);
        if (f.found) return Pass::Found;
        if (at < chunk.size()) {
            if (f.pending.empty()) f.pending_at = f.offset + int64_t(at);
            if (f.pending.size() < Pending_Max) f.pending.append(chunk.substr(at));
        }
        f.offset += r.count;
        f.interval = 5;
    }
    if (!f.pending.empty() && (f.threshold < 0 || f.pending_at >= f.threshold) &&
        matches(f.pending)) {
        f.found = true;
        f.found_no = f.lines + 1;
        f.found_line = f.pending;
        return Pass::Found;
    }
    auto st = fs_stat_at(fs_dir_fd(cx), w.file, true);
    if (st && st->size < f.offset) {
        f.fh.reset();
        f.pending.clear();
        f.lines = f.offset = 0;
        return Pass::Again;
    }
    return Pass::Wait;
}

// The file followed until a line matches or the time is up (looks 5 ms apart after new
// bytes, growing to 50 ms); 0 when found.
int wait_for_run(Tool_Ctx& cx, const Wait_For& w) {
    rx::Rx_Owner re;
    if (w.regex) {
        rx::Compiled c =
            rx::compile(w.pattern, rx::Syntax::Extended, false, true, rx::Whole::Any, 0, cx.alloc);
        if (!c.rx) {
            std::string t(rx::error_text(c.error));
            fail(cx, "%s", t.c_str());
            return 1;
        }
        re = rx::Rx_Owner(c.rx);
    }
    const Line_Match matches = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return w.regex ? rx::is_match(*re.rx, line)
                       : line.find(w.pattern) != std::string_view::npos;
    };
    int64_t limit = w.timeout >= 9.2e9 ? INT64_MAX : int64_t(w.timeout * 1e9);
    int64_t start = base::monotonic_ns();
    Follow f;
    for (;;) {
        Pass pass = follow_pass(cx, w, f, matches);
        if (pass == Pass::Found) break;
        if (pass == Pass::Again) continue;
        if (base::monotonic_ns() - start >= limit) break;
        sleep_ms(f.interval);
        f.interval = f.interval * 2 >= 50 ? 50 : f.interval * 2;
    }
    f.fh.reset();
    int64_t waited = (base::monotonic_ns() - start) / 1000000;
    std::string b;
    if (w.json) {
        b += "{\"found\":";
        jbool(b, f.found);
        if (f.found) {
            b += ",\"line\":";
            jstr(b, f.found_line);
            b += ",\"line_number\":" + std::to_string(f.found_no);
        }
        b += ",\"waited_ms\":" + std::to_string(waited) + "}\n";
    } else if (f.found) {
        b += "found at line " + std::to_string(f.found_no) + " after " + std::to_string(waited) +
             " ms: " + ai_short(f.found_line, 300) + "\n";
    } else {
        b += "not found in " + std::string(w.file) + " after " + std::to_string(waited) +
             " ms (timeout)\n";
    }
    out_bytes(cx, b);
    return f.found ? 0 : 1;
}

int ai_wait_for_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    static constexpr Opt_Spec specs[] = {
        {0, "file", Opt_Arg::Required, 1},
        {0, "timeout", Opt_Arg::Required, 2},
        {0, "regex", Opt_Arg::None, 3},
        {0, "new", Opt_Arg::None, 4},
    };
    Ai_Parsed p;
    if (!ai_parse(cx, "wait-for", args, specs, false, p)) return 1;
    if (p.help) return 0;
    Wait_For w;
    int status = wait_for_options(cx, p, w);
    if (status >= 0) return status;
    return wait_for_run(cx, w);
}

// ---- tokens ----

namespace {

struct Family {
    std::string_view name;
    double ratio;
    int digits;
};

constexpr Family families[] = {{"claude", 1.12, 3}, {"gpt", 1.0, 3}, {"gemini", 0.97, 1}};

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

double word_cost(std::string_view w) {
    if (w.size() == 1) return 1;
    double cost = 0;
    size_t piece = 0;
    auto close = [&](size_t end) {
        size_t len = end - piece;
        cost += len < 10 ? 1 : double(len / 5);
        piece = end;
    };
    for (size_t i = 0; i + 1 < w.size(); ++i) {
        unsigned char a = w[i], b = w[i + 1];
        bool cut = (is_lower(a) && is_upper(b)) ||
                   (i + 2 < w.size() && is_upper(a) && is_upper(b) && is_lower(w[i + 2]));
        if (cut) close(i + 1);
    }
    close(w.size());
    return cost;
}

bool pair_of(unsigned char c, unsigned char d) {
    if (std::string_view("!&*+-/:<>|").find(char(c)) != std::string_view::npos && d == '=')
        return true;
    static constexpr std::string_view pairs[] = {
        "->", "/*",  "//", "*/", "&&", "++", "--", "..", "::", "<<", "||", ">>", "</", "''", "\"\"",
        ",'", ",\"", "{}", "},", "};", "==", "=>", "))", "),", "):", ");", "){", "()", "[]"};
    for (std::string_view p : pairs)
        if (p[0] == char(c) && p[1] == char(d)) return true;
    return false;
}

} // namespace

Token_Estimate estimate_tokens(std::string_view t, std::string_view family) {
    const Family* fam = &families[0];
    for (const Family& f : families)
        if (f.name == family) fam = &f;
    double cost = 0;
    int64_t non_ascii = 0, feeds = 0;
    // Letters of words of three and more, and the vowels among them: about two in five in
    // prose and code of any language written in Latin letters, under one in four in random
    // letters (keys, base64), which tokenizers cut into pieces of two or three letters.
    int64_t word_letters = 0, vowels = 0;
    size_t n = t.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = t[i];
        if (is_letter(c)) {
            size_t j = i;
            while (j < n && is_letter(t[j])) ++j;
            cost += word_cost(t.substr(i, j - i));
            if (j - i >= 3) {
                word_letters += int64_t(j - i);
                for (size_t k = i; k < j; ++k)
                    vowels += std::string_view("aeiouyAEIOUY").find(t[k]) != std::string_view::npos;
            }
            i = j;
        } else if (is_digit(c)) {
            size_t j = i;
            while (j < n && is_digit(t[j])) ++j;
            cost += double((j - i + size_t(fam->digits) - 1) / size_t(fam->digits));
            i = j;
        } else if (c == '\t') {
            while (i < n && t[i] == '\t') ++i;
            cost += 1;
        } else if (c == '\r' || c == '\n') {
            int64_t lf = 0;
            while (i < n && (t[i] == '\r' || t[i] == '\n')) lf += t[i++] == '\n';
            size_t indent = 0;
            while (i < n && (t[i] == ' ' || t[i] == '\t')) ++i, ++indent;
            feeds += lf;
            cost += 1 + double(lf / 4) + (indent >= 17 ? double(indent / 16) : 0);
        } else if (c == ' ') {
            size_t j = i;
            while (j < n && t[j] == ' ') ++j;
            size_t s = j - i;
            bool before_word = j < n && (is_letter(t[j]) || is_digit(t[j]) || t[j] == '_');
            size_t m = before_word ? s - 1 : s;
            if (m) cost += double((m + 15) / 16);
            i = j;
        } else if (c == '_') {
            if (!(i + 1 < n && is_letter(t[i + 1]))) cost += 1;
            ++i;
        } else if (c >= 0x80) {
            base::Utf8_Decoded d = base::utf8_decode(t, i);
            if (!d.valid) {
                cost += 1;
                ++non_ascii;
                ++i;
                continue;
            }
            uint32_t cp = d.cp;
            if (cp > 0x1EFFF) cost += 2.0;
            else if ((cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) ||
                     (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFF00 && cp <= 0xFFEF))
                cost += 1.1;
            else cost += double(d.len) / 2.5;
            non_ascii += d.len;
            i += d.len;
        } else {
            if (i + 1 >= n || c < '!' || c > '}') {
                cost += 1;
                ++i;
                continue;
            }
            unsigned char d = t[i + 1];
            if (pair_of(c, d)) {
                cost += 1;
                i += 2;
            } else if (std::string_view("\"#$'(-./<@[").find(char(c)) != std::string_view::npos) {
                cost += is_letter(d) ? 0.5 : 1;
                ++i;
            } else {
                cost += 1;
                ++i;
            }
        }
    }
    Token_Estimate e;
    e.bytes = int64_t(n);
    e.lines = feeds + (n > 0 && t.back() != '\n');
    e.tokens = n == 0 ? 0 : std::max<int64_t>(1, int64_t(cost * fam->ratio + 0.5));
    if (word_letters >= 200 && 100 * vowels < 27 * word_letters) e.error = 60;
    else if (n > 0 && 4 * non_ascii > int64_t(n)) e.error = 30;
    else if (e.lines > 0 && e.bytes / e.lines >= 301) e.error = 30;
    else e.error = 15;
    return e;
}

int ai_tokens_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    static constexpr Opt_Spec specs[] = {{0, "model", Opt_Arg::Required, 1}};
    Ai_Parsed p;
    if (!ai_parse(cx, "tokens", args, specs, false, p)) return 1;
    if (p.help) return 0;
    std::string_view family = "claude";
    for (const Opt_Found& f : p.found) {
        bool known = false;
        for (const Family& fam : families) known = known || fam.name == f.value;
        if (!known) {
            std::string q(quotef(cx, f.value));
            fail(cx, "the model family %s is not claude, gpt or gemini.", q.c_str());
            return 1;
        }
        family = f.value;
    }
    if (p.operands.empty()) {
        fail_usage(cx, "a file, or - for standard input, is needed");
        return 1;
    }
    int status = 0;
    int64_t tokens = 0, bytes = 0, lines = 0, error = 15, read = 0;
    std::string b, files;
    for (std::string_view op : p.operands) {
        std::string text;
        if (op == "-") {
            Error e{};
            char chunk[65536];
            for (;;) {
                Io_Result r = in_read(cx, &cx.in, chunk, sizeof chunk);
                if (r.err) e = r.err;
                if (r.err || r.count <= 0) break;
                text.append(chunk, size_t(r.count));
            }
            if (e) {
                std::string t(err_text(e));
                fail(cx, "cannot read standard input: %s", t.c_str());
                status = 1;
                continue;
            }
        } else if (!ai_read(cx, op, text)) {
            status = 1;
            continue;
        }
        Token_Estimate e = estimate_tokens(text, family);
        tokens += e.tokens;
        bytes += e.bytes;
        lines += e.lines;
        error = std::max(error, e.error);
        if (read++) files += ',';
        files += "{\"file\":";
        jstr(files, op);
        files += ",\"tokens\":" + std::to_string(e.tokens) +
                 ",\"bytes\":" + std::to_string(e.bytes) + ",\"lines\":" + std::to_string(e.lines) +
                 "}";
        if (!p.json && p.operands.size() > 1)
            b += "~" + std::to_string(e.tokens) + "  " + std::string(op) + "\n";
    }
    if (p.json) {
        b = "{\"files\":[" + files + "],\"tokens\":" + std::to_string(tokens) +
            ",\"bytes\":" + std::to_string(bytes) + ",\"lines\":" + std::to_string(lines) +
            ",\"model\":\"" + std::string(family) + "\",\"error\":" + std::to_string(error) + "}\n";
    } else if (read > 0) {
        auto word = [](int64_t v, const char* one, const char* many) {
            return std::to_string(v) + " " + (v == 1 ? one : many);
        };
        b += "~" + word(tokens, "token", "tokens") + "  " + word(bytes, "byte", "bytes") + "  " +
             word(lines, "line", "lines") + "  (" + std::string(family) +
             " estimate, typically within " + std::to_string(error) + "%)\n";
    }
    out_bytes(cx, b);
    return status;
}

} // namespace kt
