// ai outline, ai slice and ai around: what a source file declares, by line, from the outline
// scanner (outline/scan.h), and exact numbered lines of a file, a range or the lines around one.
// Entry points ai_outline_main, ai_slice_main, ai_around_main. Covered by
// tools/cmd/test/ai_outline_test.cpp.
#include <cstdio>

#include "tools/cmd/kt/ai/ai.h"
#include "tools/cmd/kt/ai/outline/scan.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"

namespace kt {

namespace {

// Turns source text into numbered output, as aligned text or as JSON. The outline command scans
// each file and prints its items, carrying on past files it cannot read. The slice and around
// commands both reduce their operand to a first line, a last line and an optional marked line,
// then share one excerpt routine. That routine builds the lines in full before printing, so a
// failure leaves no partial output.
int digits(int64_t n) {
    int d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

// Stands for an open end as in FILE:10-; no text reaches this line, so the end of the file stops
// the output instead.
constexpr int64_t To_End = INT64_MAX;

// Splits at the last colon, so the path may contain colons itself: a:b.c:7-9 gives a:b.c, 7 and 9.
// A single number sets both ends, and 7- runs to the end. The order of the numbers and the lower
// bound of 1 are left to the callers, and the outputs count only when it returns true.
bool parse_loc(std::string_view op, std::string_view& path, int64_t& a, int64_t& b) {
    size_t colon = op.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == op.size()) return false;
    path = op.substr(0, colon);
    std::string_view spec = op.substr(colon + 1);
    size_t dash = spec.find('-');
    if (dash == std::string_view::npos) {
        if (!ai_digits(spec, a)) return false;
        b = a;
        return true;
    }
    if (!ai_digits(spec.substr(0, dash), a)) return false;
    if (dash + 1 == spec.size()) {
        b = To_End;
        return true;
    }
    return ai_digits(spec.substr(dash + 1), b);
}

// Appends lines from..to; false when line `from` does not exist.
bool write_lines(std::string& b, std::string_view text, int64_t from, int64_t to, int64_t mark,
                 bool json, int64_t& last, bool& eof) {
    size_t pos = 0;
    int64_t n = 1;
    while (n < from) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) return false;
        pos = nl + 1;
        ++n;
    }
    if (pos == text.size() && !(from == 1 && text.empty())) return false;
    last = 0;
    eof = true;
    if (text.empty()) return true;
    int64_t rest = int64_t(text.size() - pos);
    int64_t e = std::min(to, from + rest / 2 + 1);
    int width = std::max(5, digits(e));
    bool first = true;
    for (int64_t k = from;; ++k) {
        size_t next = 0;
        std::string_view line = ai_next_line(text, pos, next);
        if (json) {
            if (!first) b += ',';
            b += "{\"n\":" + std::to_string(k) + ",\"text\":";
            jstr(b, line);
            b += '}';
        } else {
            ai_write_num(b, k, width);
            // Line numbers start at 1, so a mark of 0 marks nothing.
            b += k == mark ? '>' : ' ';
            b += ' ';
            b += line;
            b += '\n';
        }
        first = false;
        last = k;
        pos = next;
        // Checked before the range's end, so a range that stops exactly at the last line still
        // reports `eof` as true.
        if (pos >= text.size()) {
            eof = true;
            break;
        }
        if (k + 1 > to) {
            eof = false;
            break;
        }
    }
    return true;
}

int excerpt(Tool_Ctx& cx, bool json, std::string_view path, int64_t from, int64_t to,
            int64_t mark) {
    std::string text;
    if (!ai_read(cx, path, text)) return 1;
    std::string lines;
    int64_t last = 0;
    bool eof = false;
    if (!write_lines(lines, text, from, to, mark, json, last, eof)) {
        std::string q(quotef(cx, path));
        fail(cx, "%s has only %lld lines; line %lld does not exist.", q.c_str(),
             static_cast<long long>(count_lines(text)), static_cast<long long>(from));
        return 1;
    }
    if (!json) {
        out_bytes(cx, lines);
        return 0;
    }
    std::string b = "{\"file\":";
    jstr(b, path);
    b += ",\"from\":" + std::to_string(from) + ",\"to\":" + std::to_string(last) + ",\"eof\":";
    jbool(b, eof);
    if (mark) b += ",\"line\":" + std::to_string(mark);
    b += ",\"lines\":[" + lines + "]}\n";
    out_bytes(cx, b);
    return 0;
}

} // namespace

int ai_outline_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Ai_Parsed p;
    if (!ai_parse(cx, "outline", args, {}, false, p)) return 1;
    if (p.help) return 0;
    if (p.operands.empty()) {
        fail_usage(cx, "a file is needed");
        return 1;
    }
    int status = 0;
    bool several = p.operands.size() > 1, written = false;
    std::string b = p.json ? "{\"files\":[" : "";
    for (size_t i = 0; i < p.operands.size(); ++i) {
        std::string_view op = p.operands[i];
        if (!p.json && several && i > 0) b += '\n';
        std::string text;
        // An unreadable file makes the final status 1, but the files after it are still outlined.
        if (!ai_read(cx, op, text)) {
            status = 1;
            continue;
        }
        Outline_Lang lang = lang_of(op, text);
        std::vector<Outline_Item> items;
        items.reserve(64);
        ai_scan(text, lang, is_header_path(op), items);
        int64_t lines = count_lines(text);
        if (p.json) {
            // Goes by what was written and not by the index, since a skipped first file would
            // otherwise leave a leading comma.
            if (written) b += ',';
            written = true;
            b += "{\"file\":";
            jstr(b, op);
            b += ",\"lang\":\"" + std::string(lang_name(lang)) +
                 "\",\"lines\":" + std::to_string(lines) + ",\"entries\":[";
            for (size_t k = 0; k < items.size(); ++k) {
                const Outline_Item& it = items[k];
                if (k) b += ',';
                b += "{\"line\":" + std::to_string(it.line) +
                     ",\"depth\":" + std::to_string(it.depth) + ",\"kind\":";
                jstr(b, it.kind);
                b += ",\"name\":";
                jstr(b, it.name);
                b += ",\"sig\":";
                jstr(b, it.sig);
                b += '}';
            }
            b += "]}";
            continue;
        }
        if (several) {
            char head[64];
            std::snprintf(head, sizeof head, " (%lld lines, ", static_cast<long long>(lines));
            b += std::string(op) + head + std::string(lang_name(lang)) + ")\n";
        }
        // The total line count is at least as large as any line number in the file, so it sets a
        // width that fits them all.
        int width = std::max(5, digits(lines));
        for (const Outline_Item& it : items) {
            ai_write_num(b, it.line, width);
            // Indents by two spaces more than the depth alone calls for: depth 0 gets two spaces,
            // depth 2 gets six.
            for (int64_t d = 0; d <= it.depth; ++d) b += "  ";
            b += it.kind;
            b += "  ";
            b += it.name;
            b += it.sig;
            b += '\n';
        }
        if (!several && items.empty())
            b += "(no structure found in " + std::string(op) + "'s " + std::to_string(lines) +
                 " lines)\n";
        // Passes text on once it exceeds 1 MiB, so many files do not pile up in memory. JSON
        // entries have already continued the loop above and are kept until the end.
        if (b.size() > 1048576) {
            out_bytes(cx, b);
            b.clear();
        }
    }
    if (p.json) b += "]}\n";
    out_bytes(cx, b);
    return status;
}

int ai_slice_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Ai_Parsed p;
    if (!ai_parse(cx, "slice", args, {}, false, p)) return 1;
    if (p.help) return 0;
    if (p.operands.size() != 1) {
        fail_usage(cx, "one FILE:A-B is needed");
        return 1;
    }
    std::string_view path;
    int64_t a = 0, b = 0;
    // An open end passes the order check because it is the largest number there is.
    if (!parse_loc(p.operands[0], path, a, b) || a < 1 || b < a) {
        std::string q(quotef(cx, p.operands[0]));
        fail(cx, "%s is not FILE:A-B with 1 <= A <= B (for example main.odin:10-40).", q.c_str());
        return 1;
    }
    return excerpt(cx, p.json, path, a, b, 0);
}

int ai_around_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    static constexpr Opt_Spec specs[] = {{'C', "context", Opt_Arg::Required, 1}};
    Ai_Parsed p;
    if (!ai_parse(cx, "around", args, specs, false, p)) return 1;
    if (p.help) return 0;
    int64_t n = 10;
    for (const Opt_Found& f : p.found)
        if (!ai_digits(f.value, n)) {
            std::string q(quotef(cx, f.value));
            fail(cx, "the number of lines %s is not a whole number.", q.c_str());
            return 1;
        }
    if (p.operands.size() != 1) {
        fail_usage(cx, "one FILE:LINE is needed");
        return 1;
    }
    std::string_view path;
    int64_t a = 0, b = 0;
    if (!parse_loc(p.operands[0], path, a, b) || a < 1) {
        std::string q(quotef(cx, p.operands[0]));
        fail(cx, "%s is not FILE:LINE with LINE >= 1 (for example main.odin:120).", q.c_str());
        return 1;
    }
    return excerpt(cx, p.json, path, std::max<int64_t>(1, a - n), a + n, a);
}

} // namespace kt
