// The command table: rows in the tool's listing order, exact lookups, process-only rows.
#include <gtest/gtest.h>

#include "tools/cmd/kt/table.h"

namespace {

// The listing order of every command the tool will have; built rows must follow it.
constexpr std::string_view listing_order[] = {
    "[",      "ai",      "awk",      "basename", "bench", "cat",      "chgrp",    "chmod", "chown",
    "clear",  "check",   "cmp",      "column",   "comm",  "cp",       "cut",      "date",  "df",
    "du",     "diff",    "dirname",  "echo",     "env",   "expand",   "expr",     "false", "find",
    "fold",   "grep",    "head",     "history",  "join",  "jq",       "jump",     "link",  "ln",
    "locks",  "ls",      "mkdir",    "mktemp",   "mv",    "nl",       "open",     "paste", "port",
    "printf", "ps",      "readlink", "realpath", "rev",   "rm",       "rmdir",    "sed",   "seq",
    "shuf",   "sort",    "split",    "stat",     "sync",  "tac",      "tail",     "tee",   "term",
    "test",   "top",     "touch",    "tr",       "true",  "truncate", "unexpand", "uniq",  "unlink",
    "wc",     "version", "which",    "whoami",   "xargs", "yes",
};
static_assert(std::size(listing_order) == 78);

TEST(Table, RowsFollowTheListingOrder) {
    size_t at = 0;
    for (const kt::Tool_Cmd* c : kt::tool_table()) {
        while (at < std::size(listing_order) && listing_order[at] != c->name) at++;
        ASSERT_LT(at, std::size(listing_order)) << c->name << " is out of order or unknown";
        EXPECT_FALSE(c->summary.empty()) << c->name;
        EXPECT_FALSE(c->help.empty()) << c->name;
        EXPECT_NE(c->handler, nullptr) << c->name;
        EXPECT_EQ(c->process_only, c->name == "env" || c->name == "top") << c->name;
    }
}

TEST(Table, LookupIsExact) {
    EXPECT_NE(kt::tool_find("basename"), nullptr);
    EXPECT_NE(kt::tool_find_hosted("yes"), nullptr);
    for (std::string_view n : {"base", "basenamex", "Basename", "", "."})
        EXPECT_EQ(kt::tool_find(n), nullptr) << n;
}

} // namespace
