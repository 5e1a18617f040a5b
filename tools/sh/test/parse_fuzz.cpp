// Fuzz target for the lexer and parser: the first byte picks the rules (POSIX, bash, ksh) and
// whether aliases are substituted, the rest is shell text. Parses it line by line as the text
// runner does, walks every tree (reading every string, so a view into freed or foreign memory
// shows), checks the shapes the executor relies on, and runs the completeness test and the
// expander's scans over it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "tools/sh/parse.h"
#include "tools/sh/run.h"
#include "tools/sh/shell.h"

namespace {

using namespace kivosh;

size_t g_sink = 0;

void touch(std::string_view s) {
    for (char c : s) g_sink += static_cast<unsigned char>(c);
}

void require(bool ok) {
    if (!ok) std::abort();
}

void walk_cond(const Cond_Expr* e, int depth) {
    if (!e) return;
    require(depth < 10000);
    touch(e->op);
    touch(e->word);
    touch(e->right);
    switch (e->kind) {
    case Cond_Kind::Not: require(e->left != nullptr); break;
    case Cond_Kind::And:
    case Cond_Kind::Or: require(e->left && e->right_expr); break;
    default: break;
    }
    walk_cond(e->left, depth + 1);
    walk_cond(e->right_expr, depth + 1);
}

void walk(const Syntax_Node* n, int depth) {
    if (!n) return;
    require(depth < 10000);
    touch(n->source_text);
    require(n->background.size() == (n->kind == Node_Kind::List ? n->children.size() : 0));
    if (n->kind == Node_Kind::And_Or) require(n->and_ops.size() + 1 == n->children.size());
    if (n->kind == Node_Kind::Pipeline) require(!n->children.empty());
    for (const Syntax_Node* c : n->children) {
        require(c != nullptr);
        walk(c, depth + 1);
    }
    for (std::string_view s : n->assignments) touch(s);
    for (std::string_view s : n->words) touch(s);
    for (std::string_view s : n->in_words) touch(s);
    for (const Redir& r : n->redirs) {
        touch(r.target);
        require(r.fd >= -1 && r.fd <= 1048576);
        require((r.heredoc != nullptr) == (r.op == Redir_Op::Here_Doc && !r.herestring));
        if (r.heredoc) {
            touch(r.heredoc->delimiter);
            touch(r.heredoc->body);
        }
    }
    for (const Case_Item& it : n->items) {
        for (std::string_view p : it.patterns) touch(p);
        require(!it.patterns.empty());
        walk(it.body, depth + 1);
    }
    touch(n->name);
    touch(n->subject);
    touch(n->arith_text);
    touch(n->for_init);
    touch(n->for_cond);
    touch(n->for_step);
    walk_cond(n->cond_expr, depth + 1);
    if (n->kind == Node_Kind::Cond) require(n->cond_expr != nullptr);
    if (n->kind == Node_Kind::If || n->kind == Node_Kind::While || n->kind == Node_Kind::Until)
        require(n->cond && n->body);
    walk(n->body, depth + 1);
    walk(n->cond, depth + 1);
    walk(n->else_part, depth + 1);
}

} // namespace

// A shell whose aliases the parser substitutes (bit 2 of the first byte): values that end in a
// blank, that name each other, that hold keywords, operators and unfinished constructs.
Shell* alias_shell() {
    static Shell* sh = [] {
        Shell* s = shell_new();
        const char* aliases[][2] = {
            {"a", "echo "}, {"b", "a b"},       {"c", "if true; then"}, {"d", "$(x"}, {"e", "e e"},
            {"f", "g"},     {"g", "f"},         {"h", "cat <<E"},       {"i", "{ "},  {"j", "x=1 "},
            {"k", ""},      {"l", "a a a | b"},
        };
        for (auto& kv : aliases) s->aliases.put(kv[0], Str(kv[1]));
        return s;
    }();
    return sh;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Dialect mode = Dialect(std::min(data[0] & 3, 2));
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const Shell* aliases = data[0] & 4 ? alias_shell() : nullptr;

    Tree_Ref tree = tree_new(std::string(text));
    {
        auto s = std::make_unique<Parse_Session>();
        parse_start(*s, tree->arena, tree->text, 1, mode, aliases);
        for (int lines = 0;; ++lines) {
            require(lines <= int(size) + 1); // every line consumes input
            bool at_end = false;
            Syntax_Node* n = parse_and_or_list(s->p, &at_end);
            if (!s->lx.err.empty() || at_end || !n) break;
            require(n->kind == Node_Kind::List);
            walk(n, 0);
        }
    }
    g_sink += text_complete(text, mode);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '$') {
            size_t e = dollar_end(text, i, mode);
            require(e > i && e <= text.size());
        } else if (text[i] == '"') {
            require(dquote_end(text, i + 1, mode) <= text.size());
        }
    }
    g_sink += arith_close_find(text, 0, mode);
    return 0;
}
