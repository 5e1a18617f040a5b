// A small Markdown reader for message bodies: blocks (headings, paragraphs, bullet and numbered
// list items with their depth, fenced and indented code, quotes, rules) and the inline spans of
// a block's text (plain, strong, emphasis, code, links with their targets). HTML is text like
// any other: no tag is read as markup. Entry points: md_parse, md_inlines, md_dump.
// Covered by markdown/test/markdown_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace markdown {

enum class Block_Kind : uint8_t { Paragraph, Heading, Item, Code, Quote, Rule };

struct Block {
    Block_Kind kind = Block_Kind::Paragraph;
    int level = 0;       // a heading's 1 to 6
    int depth = 0;       // a list item's nesting, from 0
    int64_t number = -1; // a numbered item's number; -1 for a bullet
    std::string text;    // lines of a paragraph joined by spaces; code as it stands
    int64_t line = 0;    // the source line it begins on, from 0 (a fence's own line for code)
};

enum class Span_Kind : uint8_t { Text, Strong, Emphasis, Code, Link };

struct Span {
    Span_Kind kind = Span_Kind::Text;
    std::string text, url;
};

// Bodies longer than this are read up to it.
inline constexpr size_t md_max = 1u << 20;

std::vector<Block> md_parse(std::string_view text);
std::vector<Span> md_inlines(std::string_view text);
// One line per block, for tests: "h2 Title", "li0 text", "li1#3 text", "code ...", ...; with
// lines, each begins with its source line and a colon ("3:p text").
std::string md_dump(const std::vector<Block>& blocks, bool lines = false);

} // namespace markdown
