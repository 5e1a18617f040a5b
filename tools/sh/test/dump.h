// Test-only printers of syntax trees: one line per top-level command line, so that golden
// dumps compare as text and a failure reads like a diff.
#pragma once

#include <string>
#include <string_view>

#include "tools/sh/parse.h"

namespace kivosh::test {

struct Dump_Options {
    bool lines = false; // print the line of every node and redirection as @N
};

std::string dump_node(const Syntax_Node* n, Dump_Options o = {});
std::string dump_cond(const Cond_Expr* e);

// Parses the whole text in the given mode, one top-level line at a time as the text runner
// does: the dump of each line on its own line, or "error: <line>: <message>" for the error
// that stops the parse.
std::string dump_text(std::string_view text, Dialect mode, Dump_Options o = {},
                      int64_t first_line = 1);

// The same text fed the way standard input is read: line by line, each chunk parsed once the
// completeness test accepts it. Line numbers continue across chunks.
std::string dump_text_by_lines(std::string_view text, Dialect mode, Dump_Options o = {});

constexpr Dialect kPosix = Dialect::Posix;
constexpr Dialect kBash = Dialect::Bash;
constexpr Dialect kKsh = Dialect::Ksh;

} // namespace kivosh::test
