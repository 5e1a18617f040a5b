// The working-tree walk shared by the ai sub-commands that look at a whole tree: the tree of
// entries with sums, the .gitignore rules and glob matching, and the listing plan. Implemented
// in walk.cpp; covered by tools/cmd/test/ai_test.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cmd/kt/lib/io.h"

namespace kt {

struct Tool_Ctx;

struct Ignore_Rule {
    std::string pattern;
    bool negate = false;   // the line began with "!"
    bool dir_only = false; // the line ended with "/"
    bool anchored = false; // matched against the path below the file's folder, not the name
};

struct Ignore_Scope {
    std::string base; // the folder's relative path and "/", empty for the walk's root
    std::vector<Ignore_Rule> rules;
};

struct Walk_State {
    int64_t count = 0; // entries examined, ignored ones included
    int64_t limit = 2000000;
    bool truncated = false;
    std::vector<Ignore_Scope> scopes; // those of the folders on the current path
    bool use_ignores = true;
};

struct Tree_Node {
    std::string name;
    bool is_dir = false;
    bool folded = false; // a folder listed but not entered
    std::string note;    // "ignored" for a folder an ignore rule excludes
    bool cloud = false;
    bool is_link = false; // a symbolic link (listed as a file with the link's own size)
    uint32_t mode = 0;    // a file's permission bits
    int64_t size = 0;     // a file's bytes; a folder's sum over the files walked below it
    int64_t mtime = 0;    // nanoseconds since the epoch; 0 for folders
    int64_t files = 0;    // a folder's count of non-folders below it
    std::vector<std::unique_ptr<Tree_Node>> children; // sorted by ai_node_less
    // Set by plan.
    bool expanded = false;
    std::vector<Tree_Node*> shown;
    int64_t hidden_files = 0, hidden_dirs = 0, hidden_size = 0;
};

// Walks folder (prefix: its relative path and "/", empty for the root) into parent.
Error ai_walk(Tool_Ctx& cx, Walk_State& st, const std::string& folder, const std::string& prefix,
              Tree_Node& parent);
std::vector<Ignore_Rule> ai_parse_ignore(std::string_view text);
bool ai_glob_match(std::string_view pattern, std::string_view text);
// Folders first, then names byte by byte.
bool ai_node_less(const Tree_Node& a, const Tree_Node& b);
// Chooses the entries a listing of `budget` lines shows, breadth first from the root.
void plan(Tree_Node& root, int64_t budget);

} // namespace kt
