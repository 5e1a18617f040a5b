// Functions in the environment, in bash's form: `export -f f` gives child processes the entry
// BASH_FUNC_f%%=() { body }, and a shell with bash's rules defines such functions at start.
// An entry is only parsed, never run: one whose text is anything but a single definition of
// its function is left out. Entry points: exported_function_value, functions_import.
// Covered by the differential table (tools/sh/test/diff_test.cpp).
#include <cstring>

#include "tools/sh/exec.h"
#include "tools/sh/parse.h"
#include "tools/sh/run.h"

namespace kivosh {

namespace {

constexpr std::string_view kPrefix = "BASH_FUNC_", kSuffix = "%%";

// The definition a parsed line holds when it is exactly one, not in the background.
const Syntax_Node* only_definition(const Syntax_Node* n) {
    while (n) {
        switch (n->kind) {
        case Node_Kind::List:
            if (n->children.size() != 1 || n->background[0]) return nullptr;
            n = n->children[0];
            break;
        case Node_Kind::And_Or:
        case Node_Kind::Pipeline:
            if (n->children.size() != 1 || n->negated) return nullptr;
            n = n->children[0];
            break;
        case Node_Kind::Function_Def: return n;
        default: return nullptr;
        }
    }
    return nullptr;
}

// Defines the function `name` from "NAME () BODY"; false when the text is anything else.
bool define_from_text(Shell& sh, std::string_view name, std::string text) {
    Tree_Ref tree = tree_new(std::move(text));
    auto session = std::make_unique<Parse_Session>();
    Parse_Session& s = *session;
    parse_start(s, tree->arena, tree->text, 1, sh.dialect, nullptr);
    bool at_end = false;
    const Syntax_Node* def = only_definition(parse_and_or_list(s.p, &at_end));
    if (!def || !s.lx.err.empty() || def->name != name) return false;
    parse_and_or_list(s.p, &at_end);
    if (!at_end || !s.lx.err.empty()) return false;
    function_put(sh, def, std::move(tree), Str());
    if (Func_Def* f = sh.functions.find(name)) f->exported = true;
    return true;
}

} // namespace

std::string exported_function_value(const Func_Def& f) {
    if (!f.exported || f.body_text.empty()) return {};
    // bash takes a value that begins "() {"; a body of another kind goes inside braces.
    if (f.body_text.front() == '{') return "() " + std::string(f.body_text);
    return "() { " + std::string(f.body_text) + "\n}";
}

void functions_import(Shell& sh, char** envp) {
    for (char** e = envp; e && *e; ++e) {
        std::string_view entry = *e;
        size_t eq = entry.find('=');
        if (eq == std::string_view::npos || !entry.starts_with(kPrefix)) continue;
        std::string_view key = entry.substr(0, eq), value = entry.substr(eq + 1);
        if (!key.ends_with(kSuffix) || !value.starts_with("() {")) continue;
        std::string_view name = key.substr(kPrefix.size(), key.size() - kPrefix.size() - 2);
        if (!is_function_name(name, ksh_rules(sh)) || sh.functions.find(name)) continue;
        define_from_text(sh, name, std::string(name) + " " + std::string(value));
    }
}

} // namespace kivosh
