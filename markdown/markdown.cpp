// The Markdown reader (markdown.h): lines into blocks, then a block's text into spans.
// Covered by markdown/test/markdown_test.cpp.
#include "markdown/markdown.h"

#include <algorithm>

namespace markdown {

namespace {

// Strips blanks from both ends and a carriage return from the end only. The result is a view into
// the caller's text, so it lives no longer than that text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Width of the leading blanks. A tab adds a flat 4 instead of advancing to a tab stop, so a space
// and a tab give 5.
int indent_of(std::string_view l) {
    int n = 0;
    for (char c : l) {
        if (c == ' ') n++;
        else if (c == '\t') n += 4;
        else break;
    }
    return n;
}

// Expects a trimmed line. At least three of one marker with only spaces between them count: "- -
// -" is a rule, while "--", "-*-" and "***x" are not.
bool is_rule(std::string_view t) {
    if (t.size() < 3) return false;
    char c = t[0];
    if (c != '-' && c != '*' && c != '_') return false;
    int n = 0;
    for (char x : t) {
        if (x == c) n++;
        else if (x != ' ') return false;
    }
    return n >= 3;
}

} // namespace

// Reads the text in one pass, a line at a time. The order of the branches settles lines that fit
// several forms: an open fence takes everything, then come fence, blank, heading, rule, items,
// quote and indented code, and what is left is a paragraph.
std::vector<Block> md_parse(std::string_view text) {
    if (text.size() > md_max) text = text.substr(0, md_max);
    std::vector<Block> out;
    // para_open tells whether the next plain line may join the last paragraph; a blank line or any
    // other block clears it.
    bool in_code = false, para_open = false;
    std::string fence;
    Block code;
    size_t i = 0;
    int64_t line = -1;
    // Every block pushed while reading a line begins on it, but a paragraph's later lines and a
    // closed fence's body keep the line they began on.
    auto begins_here = [&](size_t before) {
        for (size_t k = before; k < out.size(); k++) out[k].line = line;
    };
    // The bound includes text.size(), so an empty text is still read as one empty line, as is what
    // follows a final newline. The `last` flag ends the loop there.
    while (i <= text.size()) {
        line++;
        const size_t before = out.size();
        size_t e = text.find('\n', i);
        if (e == std::string_view::npos) e = text.size();
        std::string_view raw = text.substr(i, e - i);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        const bool last = e >= text.size();
        i = e + 1;
        std::string_view t = trim(raw);
        if (in_code) {
            // A closing fence is the same three characters with nothing but blanks after them. The
            // first comparison fails on a shorter line, which keeps the second substr from
            // starting past its end.
            if (t.substr(0, fence.size()) == fence && trim(t.substr(fence.size())).empty()) {
                in_code = false;
                out.push_back(std::move(code)); // code.line was set at its fence
            } else {
                if (!code.text.empty()) code.text += '\n';
                // Appends raw, not t, so the indentation inside a fence is kept.
                code.text += raw;
            }
            if (last) break;
            continue;
        }
        // Whatever follows the three characters, such as the "sh" of "```sh", is dropped. As t is
        // trimmed, a fence may be indented by any amount.
        if (t.substr(0, 3) == "```" || t.substr(0, 3) == "~~~") {
            in_code = true;
            fence = std::string(t.substr(0, 3));
            code = Block{Block_Kind::Code};
            code.line = line;
            para_open = false;
        } else if (t.empty()) {
            para_open = false;
        } else if (t[0] == '#') {
            size_t h = 0;
            while (h < t.size() && t[h] == '#') h++;
            // More than six marks, or no space after them, makes the line plain text: "#######
            // seven" and "#nospace" jump straight to the paragraph code.
            if (h <= 6 && (h == t.size() || t[h] == ' ')) {
                out.push_back({Block_Kind::Heading, int(h), 0, -1, std::string(trim(t.substr(h)))});
                para_open = false;
            } else goto paragraph;
        } else if (is_rule(t)) {
            out.push_back({Block_Kind::Rule});
            para_open = false;
        } else if ((t[0] == '-' || t[0] == '*' || t[0] == '+') && t.size() > 1 && t[1] == ' ') {
            // Two columns of indent make one level: "  - two" has depth 1, and a leading tab gives
            // depth 2. A lone "-" never gets here, since trimming leaves no space after it.
            out.push_back(
                {Block_Kind::Item, 0, indent_of(raw) / 2, -1, std::string(trim(t.substr(2)))});
            para_open = false;
        } else if (t[0] >= '0' && t[0] <= '9' && t.find_first_of(".)") != std::string_view::npos &&
                   t.find_first_of(".)") <= 9 &&
                   std::all_of(t.begin(), t.begin() + int64_t(t.find_first_of(".)")),
                               [](char c) { return c >= '0' && c <= '9'; }) &&
                   t.size() > t.find_first_of(".)") + 1 && t[t.find_first_of(".)") + 1] == ' ') {
            // The condition above allows at most nine digits before the mark, so stoll can't
            // overflow or meet a non-digit. For "10) tenth" d is 2, the number is 10 and the text
            // starts at index 4.
            const size_t d = t.find_first_of(".)");
            out.push_back({Block_Kind::Item, 0, indent_of(raw) / 2,
                           std::stoll(std::string(t.substr(0, d))),
                           std::string(trim(t.substr(d + 2)))});
            para_open = false;
        } else if (t[0] == '>') {
            // Quoted lines aren't joined: each gives its own block, with one '>' removed.
            out.push_back({Block_Kind::Quote, 0, 0, -1, std::string(trim(t.substr(1)))});
            para_open = false;
        } else if (indent_of(raw) >= 4 && !para_open) {
            // Only code that came from indentation is continued. After a fenced block `fence`
            // still holds its marks, so an indented line starts a new block, and clearing `fence`
            // there lets the following lines join it.
            if (!out.empty() && out.back().kind == Block_Kind::Code && !out.back().text.empty() &&
                fence.empty()) {
                out.back().text += '\n';
                out.back().text += raw.substr(std::min<size_t>(4, raw.size()));
            } else {
                out.push_back({Block_Kind::Code, 0, 0, -1,
                               std::string(raw.substr(std::min<size_t>(4, raw.size())))});
                fence.clear();
            }
        } else {
        paragraph:
            // Joining adds no block, so begins_here finds nothing new and the paragraph keeps its
            // first line's number.
            if (para_open && !out.empty() && out.back().kind == Block_Kind::Paragraph) {
                out.back().text += ' ';
                out.back().text += t;
            } else {
                out.push_back({Block_Kind::Paragraph, 0, 0, -1, std::string(t)});
                para_open = true;
            }
        }
        begins_here(before);
        if (last) break;
    }
    if (in_code) out.push_back(std::move(code)); // a fence never closed runs to the end
    return out;
}

// Scans left to right and yields flat spans: text inside a span isn't scanned again for markers. A
// marker with no valid partner falls through every case and ends up in `plain`.
std::vector<Span> md_inlines(std::string_view t) {
    std::vector<Span> out;
    std::string plain;
    // Has to run before any other span is pushed, or the text gathered so far would land after it.
    auto flush = [&] {
        if (!plain.empty()) out.push_back({Span_Kind::Text, std::move(plain), {}});
        plain.clear();
    };
    size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        // A backslash before a character outside this list stays as text.
        if (c == '\\' && i + 1 < t.size() &&
            std::string_view("\\`*_[]()#+-.!<>").find(t[i + 1]) != std::string_view::npos) {
            plain += t[i + 1];
            i += 2;
            continue;
        }
        if (c == '`') {
            // Tested ahead of the emphasis marks, so the star in `co*de` is plain code.
            size_t e = t.find('`', i + 1);
            if (e != std::string_view::npos) {
                flush();
                out.push_back({Span_Kind::Code, std::string(t.substr(i + 1, e - i - 1)), {}});
                i = e + 1;
                continue;
            }
        }
        // The doubled marker is tried before the single one. Requiring e > i + 2 refuses an empty
        // pair, so "****" stays text.
        if ((c == '*' || c == '_') && i + 1 < t.size() && t[i + 1] == c) {
            const char pair[3] = {c, c, 0};
            size_t e = t.find(pair, i + 2);
            if (e != std::string_view::npos && e > i + 2) {
                flush();
                out.push_back({Span_Kind::Strong, std::string(t.substr(i + 2, e - i - 2)), {}});
                i = e + 2;
                continue;
            }
        }
        // A blank just inside either marker rules out emphasis, which keeps "2 * 3 * 4" as plain
        // text.
        if ((c == '*' || c == '_') && i + 1 < t.size() && t[i + 1] != ' ') {
            size_t e = t.find(c, i + 1);
            if (e != std::string_view::npos && e > i + 1 && t[e - 1] != ' ') {
                flush();
                out.push_back({Span_Kind::Emphasis, std::string(t.substr(i + 1, e - i - 1)), {}});
                i = e + 1;
                continue;
            }
        }
        if (c == '[') {
            // A missing "](" passes npos on to `close`, so mid + 2 is never computed from it. Link
            // text holding another '[' is refused, so in "[a [b](u)" the outer bracket stays text
            // and the inner link is found later.
            size_t mid = t.find("](", i + 1),
                   close = mid == std::string_view::npos ? mid : t.find(')', mid + 2);
            if (mid != std::string_view::npos && close != std::string_view::npos &&
                t.substr(i + 1, mid - i - 1).find('[') == std::string_view::npos) {
                flush();
                out.push_back({Span_Kind::Link, std::string(t.substr(i + 1, mid - i - 1)),
                               std::string(trim(t.substr(mid + 2, close - mid - 2)))});
                i = close + 1;
                continue;
            }
        }
        // A bare web address is a link too.
        if ((t.substr(i, 8) == "https://" || t.substr(i, 7) == "http://") &&
            (i == 0 || t[i - 1] == ' ' || t[i - 1] == '(')) {
            size_t e = t.find_first_of(" \t)", i);
            if (e == std::string_view::npos) e = t.size();
            while (e > i && std::string_view(".,;:!?").find(t[e - 1]) != std::string_view::npos)
                e--;
            flush();
            std::string url(t.substr(i, e - i));
            out.push_back({Span_Kind::Link, url, url});
            i = e;
            continue;
        }
        plain += c;
        i++;
    }
    flush();
    return out;
}

// Text isn't escaped, so a code block of several lines takes several lines of the dump.
std::string md_dump(const std::vector<Block>& blocks, bool lines) {
    std::string s;
    for (const Block& b : blocks) {
        if (lines) s += std::to_string(b.line) + ":";
        switch (b.kind) {
        case Block_Kind::Heading: s += "h" + std::to_string(b.level) + " " + b.text; break;
        case Block_Kind::Item:
            s += "li" + std::to_string(b.depth) +
                 (b.number >= 0 ? "#" + std::to_string(b.number) : "") + " " + b.text;
            break;
        case Block_Kind::Code: s += "code " + b.text; break;
        case Block_Kind::Quote: s += "quote " + b.text; break;
        case Block_Kind::Rule: s += "rule"; break;
        default: s += "p " + b.text; break;
        }
        s += "\n";
    }
    return s;
}

} // namespace markdown
