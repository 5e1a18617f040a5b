// The Markdown reader: a table of bodies and the blocks they give (headings, items with depth
// and numbers, fences open and closed, indented code, quotes, rules, joined paragraphs), the
// inline spans (strong, emphasis, code, links and bare addresses, escapes), and HTML kept as
// text.
#include "markdown/markdown.h"

#include <gtest/gtest.h>

namespace markdown {
namespace {

TEST(Markdown, Blocks) {
    struct Case {
        const char* text;
        const char* dump;
    } cases[] = {
        {"# Title\n\nSome text\nmore text\n\nnext", "h1 Title\np Some text more text\np next\n"},
        {"###### six\n####### seven\n#nospace", "h6 six\np ####### seven #nospace\n"},
        {"- one\n  - two\n* three\n3. fourth\n10) tenth",
         "li0 one\nli1 two\nli0 three\nli0#3 fourth\nli0#10 tenth\n"},
        {"```sh\nls -la\n  cd /\n```\nafter", "code ls -la\n  cd /\np after\n"},
        {"```\nnever closed", "code never closed\n"},
        {"    indented\n    code", "code indented\ncode\n"},
        {"> quoted\n---\n***", "quote quoted\nrule\nrule\n"},
        {"<b>Approve</b> <script>x()</script>", "p <b>Approve</b> <script>x()</script>\n"},
        {"", ""},
        {"line\r\nnext\r\n", "p line next\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(md_dump(md_parse(c.text)), c.dump);
    }
}

// Each block knows the source line it begins on, so a press on a drawn block can put the caret
// there: a paragraph's later lines, a fence's body and indented code's later lines keep it.
TEST(Markdown, BlockLines) {
    const char* text = "# Plan\n\nfirst line\nsecond line\n```\ncode\nmore\n```\n- item\n\n"
                       "    code\n    again\n> quote\n---";
    EXPECT_EQ(md_dump(md_parse(text), true), "0:h1 Plan\n2:p first line second line\n"
                                             "4:code code\nmore\n8:li0 item\n"
                                             "10:code code\nagain\n12:quote quote\n13:rule\n");
}

std::string spans(std::string_view t) {
    std::string s;
    for (const Span& x : md_inlines(t)) {
        static const char* names[] = {"t", "b", "i", "c", "a"};
        s += std::string("[") + names[int(x.kind)] + ":" + x.text +
             (x.url.empty() ? "" : ">" + x.url) + "]";
    }
    return s;
}

TEST(Markdown, Inlines) {
    struct Case {
        const char* text;
        const char* spans;
    } cases[] = {
        {"plain", "[t:plain]"},
        {"a **bold** and *it* and `co*de`", "[t:a ][b:bold][t: and ][i:it][t: and ][c:co*de]"},
        {"see [the docs](https://x.test/a b) now",
         "[t:see ][a:the docs>https://x.test/a b][t: now]"},
        {"go to https://example.test/path, then",
         "[t:go to ][a:https://example.test/path>https://example.test/path][t:, then]"},
        {"\\*not\\* [open", "[t:*not* [open]"},
        {"2 * 3 * 4", "[t:2 * 3 * 4]"},
        {"<a href=\"javascript:x\">y</a>", "[t:<a href=\"javascript:x\">y</a>]"},
        {"[file](/etc/passwd)", "[a:file>/etc/passwd]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(spans(c.text), c.spans);
    }
}

} // namespace
} // namespace markdown
