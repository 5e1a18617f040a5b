// Parser for compound commands: groups, subshells, `(( ))`, if, while, until, for (both
// forms), select, case, `function` definitions and the `[[ ]]` expression tree.
// Entry points: parse_group, parse_paren, parse_if, parse_while, parse_for, parse_case,
// parse_function, parse_cond. Covered by tools/sh/test/parse_test.cpp.
#include <algorithm>

#include "base/text_rows.h"
#include "tools/sh/parse.h"
#include "tools/sh/parse_build.h"

namespace kivosh {

namespace {

// The arena owned by the current parse context. While a `$( )` inside a word is only being
// scanned, that context may point at a throwaway arena, so nodes are asked for here and not kept
// from elsewhere.
Node_Arena& arena_of(Parser& p) { return *p.lx->ctx->arena; }

// Used where the parser jumps the lexer over raw arithmetic text: the lexer does not walk those
// bytes, so their newlines have to be added to its line count by hand.
size_t count_newlines(std::string_view s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

// An operator found here is still treated as a plain word by cond_primary when no operand follows
// it.
bool is_unary_test(std::string_view w) {
    static constexpr std::string_view ops_source[] = {
        "-a", "-b", "-c", "-d", "-e", "-f", "-g", "-h", "-k", "-p", "-r", "-s", "-t",
        "-u", "-w", "-x", "-G", "-L", "-N", "-O", "-S", "-z", "-n", "-o", "-v", "-R"};
    static constexpr auto ops = base::text_rows<ops_source, base::whole_row>();
    return std::find(std::begin(ops), std::end(ops), w) != std::end(ops);
}

// `<` and `>` are missing because the lexer delivers them as tokens of their own, which
// cond_primary tests separately. `-a` and `-o` are not binary here, so `[[ a -a b ]]` is a syntax
// error at `-a`.
bool is_binary_test(std::string_view w) {
    static constexpr std::string_view ops_source[] = {
        "=", "==", "!=", "=~", "-eq", "-ne", "-lt", "-le", "-gt", "-ge", "-nt", "-ot", "-ef"};
    static constexpr auto ops = base::text_rows<ops_source, base::whole_row>();
    return std::find(std::begin(ops), std::end(ops), w) != std::end(ops);
}

// A list that must not be empty; an empty one is reported at its first token.
Syntax_Node* nonempty_list(Parser& p, std::string_view expected_at_eof) {
    Syntax_Node* l = parse_list(p);
    // The error test comes before the list is looked at: after a failed parse the result must not
    // be used.
    if (has_error(p)) return nullptr;
    if (l->children.empty()) {
        // The expected word is named only when the text ran out. `if` at the very end reports the
        // end with "then" expected, while a stray token in the middle is reported by itself.
        unexpected(p, p.tok.kind == Token_Kind::Eof ? expected_at_eof : std::string_view());
        return nullptr;
    }
    return l;
}

// Checks without consuming: on success the word is still the current token, and the caller
// advances past it.
bool require_word(Parser& p, std::string_view w) {
    if (word_is(p, w)) return true;
    unexpected(p, w);
    return false;
}

} // namespace

// Here `expected` is the closing word of the construct, such as `}` or `done`, named in the error
// if the text ends before any command.
Syntax_Node* parse_body(Parser& p, std::string_view expected) { return nonempty_list(p, expected); }

Syntax_Node* parse_group(Parser& p) {
    // Taken before advancing, so the node carries the line of its opening `{` and not that of its
    // end.
    int64_t line = p.tok.line;
    advance(p);
    Syntax_Node* body = parse_body(p, "}");
    if (!body || !require_word(p, "}")) return nullptr;
    advance(p);
    Syntax_Node* n = new_node(arena_of(p), Node_Kind::Group, line);
    n->body = body;
    parse_redirs_after(p, n);
    return n;
}

Syntax_Node* parse_paren(Parser& p) {
    Lexer& lx = *p.lx;
    int64_t line = p.tok.line;
    // The current token is the first `(`, so after_pos is the byte right behind it. Only a second
    // `(` with nothing between them can open an arithmetic command; `( (a) )` goes straight to the
    // subshell path.
    if (bash_rules(lx.dialect) && p.after_pos < lx.src.size() && lx.src[p.after_pos] == '(') {
        size_t start = p.after_pos + 1;
        // The search leaves the lexer in place, so when no `))` matches, as in `((a); (b))`, the
        // code below can still read the same text as nested subshells.
        size_t close = lexer_arith_close(lx, start);
        if (close != std::string_view::npos) {
            Syntax_Node* n = new_node(arena_of(p), Node_Kind::Arith, line);
            // With `((a+1))` at offset 0, start is 2 and close is 5, which gives `a+1`, and the
            // lexer resumes at 7. The text is a view into the source, not a copy, so the source
            // must outlive the tree.
            n->arith_text = lx.src.substr(start, close - start);
            // The line count has to be right before advance reads the next token, because that
            // token records it.
            lx.line += int64_t(count_newlines(n->arith_text));
            lx.pos = close + 2;
            advance(p);
            parse_redirs_after(p, n);
            return n;
        }
    }
    advance(p);
    // Stops at the `)` without consuming it. An empty list, as in `()`, is refused below before
    // the closer is checked.
    Syntax_Node* body = parse_list(p, {Token_Kind::Rparen});
    if (has_error(p)) return nullptr;
    if (body->children.empty()) {
        unexpected(p);
        return nullptr;
    }
    if (p.tok.kind != Token_Kind::Rparen) {
        unexpected(p, ")");
        return nullptr;
    }
    advance(p);
    Syntax_Node* n = new_node(arena_of(p), Node_Kind::Subshell, line);
    n->body = body;
    parse_redirs_after(p, n);
    return n;
}

Syntax_Node* parse_if(Parser& p) {
    // `elif` chains are built in a loop, so a long chain needs no deep recursion.
    Syntax_Node* head = nullptr;
    // Points at the slot the next If node goes into: first head, then the else_part of the node
    // before. `if a; then b; elif c; then d; fi` thus becomes an If whose else_part is a second
    // If.
    Syntax_Node** link = &head;
    for (;;) {
        int64_t line = p.tok.line;
        advance(p); // past `if` or `elif`
        Syntax_Node* cond = nonempty_list(p, "then");
        if (!cond) return nullptr;
        skip_newlines(p);
        if (!require_word(p, "then")) return nullptr;
        advance(p);
        Syntax_Node* then_part = nonempty_list(p, {});
        if (!then_part) return nullptr;
        skip_newlines(p);
        Syntax_Node* n = new_node(arena_of(p), Node_Kind::If, line);
        n->cond = cond;
        n->body = then_part;
        *link = n;
        // An `elif` stays the current token here; the top of the loop takes its line and steps
        // past it just as it does for `if`.
        if (word_is(p, "elif")) {
            link = &n->else_part;
            continue;
        }
        if (word_is(p, "else")) {
            advance(p);
            Syntax_Node* else_part = nonempty_list(p, {});
            if (!else_part) return nullptr;
            skip_newlines(p);
            n->else_part = else_part;
        }
        break;
    }
    // One `fi` closes the whole chain, and redirections after it are attached to the first If, so
    // they cover all its branches.
    if (!require_word(p, "fi")) return nullptr;
    advance(p);
    parse_redirs_after(p, head);
    return head;
}

Syntax_Node* parse_while(Parser& p) {
    // The keyword must be read before advance replaces it. Anything other than `while` is taken as
    // `until`, so callers come here with one of those two words.
    Node_Kind kind = word_is(p, "while") ? Node_Kind::While : Node_Kind::Until;
    int64_t line = p.tok.line;
    advance(p);
    Syntax_Node* cond = nonempty_list(p, "do");
    if (!cond) return nullptr;
    skip_newlines(p);
    if (!require_word(p, "do")) return nullptr;
    advance(p);
    Syntax_Node* body = nonempty_list(p, {});
    if (!body) return nullptr;
    skip_newlines(p);
    if (!require_word(p, "done")) return nullptr;
    advance(p);
    Syntax_Node* n = new_node(arena_of(p), kind, line);
    n->cond = cond;
    n->body = body;
    parse_redirs_after(p, n);
    return n;
}

namespace {

// `for (( init; cond; step ))`, at the `(` after the keyword.
Syntax_Node* parse_arith_for(Parser& p, Syntax_Node* n) {
    Lexer& lx = *p.lx;
    std::string_view s = lx.src;
    // after_pos is at the second `(`, so the header text starts one byte later.
    size_t start = p.after_pos + 1;
    size_t i = start;
    int depth = 0;
    for (; i < s.size(); ++i) {
        if (s[i] == '(') {
            ++depth;
        } else if (s[i] == ')') {
            // An unnested `)` ends the header; parentheses inside the expressions are balanced by
            // depth. In `((i=(1);i<3;i++))` the `)` after the 1 only brings depth back to 0.
            if (depth == 0) break;
            --depth;
        }
    }
    // The `)` that ended the scan must be followed directly by another. The bound is tested first,
    // so a text that stops at or before the first `)` is not read past its end.
    if (i + 1 >= s.size() || s[i + 1] != ')') {
        lex_error(lx, "Missing '))'");
        // Text that ends inside the parentheses is still open: more lines may close it.
        if (i + 1 >= s.size()) lx.pos = s.size();
        return nullptr;
    }
    n->kind = Node_Kind::Arith_For;
    std::string_view text = s.substr(start, i - start);
    // Done before the lexer jumps past the header, so that tokens of the loop body get correct
    // line numbers.
    lx.line += int64_t(count_newlines(text));
    if (text.empty()) {
        lex_error(lx, "Syntax error in for (( ))");
        return nullptr;
    }
    // Offsets of the first two semicolons outside parentheses. The search stops after two, so a
    // further `;` stays in the step text.
    size_t semi[2];
    int found = 0;
    depth = 0;
    for (size_t k = 0; k < text.size() && found < 2; ++k) {
        if (text[k] == '(') ++depth;
        else if (text[k] == ')') --depth;
        else if (text[k] == ';' && depth == 0) semi[found++] = k;
    }
    if (found < 2) {
        lex_error(lx, "Syntax error in for (( ))");
        return nullptr;
    }
    // For `i=0;i<3;i++` the semicolons are at 3 and 7, giving `i=0`, then three bytes from 4,
    // `i<3`, then `i++` from 8. Any part may be empty: `;;` has them at 0 and 1 and yields three
    // empty views.
    n->for_init = text.substr(0, semi[0]);
    n->for_cond = text.substr(semi[0] + 1, semi[1] - semi[0] - 1);
    n->for_step = text.substr(semi[1] + 1);
    // i is the first `)` of the closing pair, so the next token starts just behind the second.
    lx.pos = i + 2;
    advance(p);
    if (p.tok.kind == Token_Kind::Semi) advance(p);
    skip_newlines(p);
    // A brace group may stand in for `do ... done`. parse_command reads it whole, with its
    // redirections, so none are looked for on the loop itself.
    if (word_is(p, "{")) {
        n->body = parse_command(p);
        return n->body ? n : nullptr;
    }
    if (!expect_word(p, "do")) return nullptr;
    n->body = parse_body(p, "done");
    if (!n->body || !expect_word(p, "done")) return nullptr;
    parse_redirs_after(p, n);
    return n;
}

} // namespace

Syntax_Node* parse_for(Parser& p, std::string_view keyword) {
    Lexer& lx = *p.lx;
    // The kind is provisional: the arithmetic form changes it to Arith_For, and the keyword
    // `select` changes it to Select at the end.
    Syntax_Node* n = new_node(arena_of(p), Node_Kind::For, p.tok.line);
    advance(p);
    if (bash_rules(lx.dialect) && p.tok.kind == Token_Kind::Lparen && p.after_pos < lx.src.size() &&
        lx.src[p.after_pos] == '(')
        return parse_arith_for(p, n);
    // The loop variable must be a plain name; ksh rules also admit dots in it.
    if (p.tok.kind != Token_Kind::Word || p.tok.text.empty() ||
        !is_name(p.tok.text, ksh_rules(lx.dialect))) {
        unexpected(p);
        return nullptr;
    }
    n->name = p.tok.text;
    advance(p);
    skip_newlines(p);
    if (word_is(p, "in")) {
        // Keeps `for x in; do`, whose word list is empty, distinct from `for x; do`, which has no
        // list at all.
        n->has_in = 1;
        advance(p);
        Build<std::string_view> words(lx.ctx->text_stack);
        // Reserved words are ordinary words in this list, so a separator must end it. `for x in a
        // do echo; done` takes `a`, `do` and `echo` as words and then fails at `done`, where `do`
        // is expected.
        while (p.tok.kind == Token_Kind::Word) {
            words.push(p.tok.text);
            advance(p);
        }
        n->in_words = words.take(arena_of(p));
        if (p.tok.kind != Token_Kind::Newline && p.tok.kind != Token_Kind::Semi) {
            unexpected(p);
            return nullptr;
        }
        advance(p);
    } else if (p.tok.kind == Token_Kind::Semi) {
        advance(p);
    }
    skip_newlines(p);
    if (!require_word(p, "do")) return nullptr;
    advance(p);
    Syntax_Node* body = nonempty_list(p, {});
    if (!body) return nullptr;
    skip_newlines(p);
    if (!require_word(p, "done")) return nullptr;
    advance(p);
    n->body = body;
    if (keyword == "select") n->kind = Node_Kind::Select;
    parse_redirs_after(p, n);
    return n;
}

Syntax_Node* parse_case(Parser& p) {
    Parse_Ctx& ctx = *p.lx->ctx;
    Syntax_Node* n = new_node(arena_of(p), Node_Kind::Case, p.tok.line);
    advance(p);
    if (p.tok.kind != Token_Kind::Word) {
        unexpected(p);
        return nullptr;
    }
    n->subject = p.tok.text;
    advance(p);
    skip_newlines(p);
    if (!require_word(p, "in")) return nullptr;
    advance(p);
    // Stays open while clause bodies are parsed. A nested `case` pushes its items above these and
    // gives them back before this builder grows again; an early return releases them through the
    // destructor.
    Build<Case_Item> items(ctx.item_stack);
    for (;;) {
        skip_newlines(p);
        // Tested before the optional `(`, so a bare `esac` ends the command while `(esac)` is read
        // as a pattern.
        if (word_is(p, "esac")) break;
        if (p.tok.kind == Token_Kind::Lparen) advance(p);
        Case_Item item;
        {
            // Scoped to the pattern list, so the shared text stack is given back before the body
            // is parsed, which may build lists on it too.
            Build<std::string_view> pats(ctx.text_stack);
            if (p.tok.kind != Token_Kind::Word) {
                unexpected(p);
                return nullptr;
            }
            pats.push(p.tok.text);
            advance(p);
            while (p.tok.kind == Token_Kind::Pipe) {
                advance(p);
                if (p.tok.kind != Token_Kind::Word) {
                    unexpected(p);
                    return nullptr;
                }
                pats.push(p.tok.text);
                advance(p);
            }
            item.patterns = pats.take(arena_of(p));
        }
        if (p.tok.kind != Token_Kind::Rparen) {
            unexpected(p, ")");
            return nullptr;
        }
        advance(p);
        Syntax_Node* body =
            parse_list(p, {Token_Kind::Dsemi, Token_Kind::Semi_Amp, Token_Kind::Dsemi_Amp});
        if (has_error(p)) return nullptr;
        // A clause with no commands is valid, as in `a) ;;`, and is stored with a null body, which
        // users of the tree must expect.
        item.body = body->children.empty() ? nullptr : body;
        item.end = p.tok.kind == Token_Kind::Semi_Amp    ? Case_End::Fall_Through
                   : p.tok.kind == Token_Kind::Dsemi_Amp ? Case_End::Test_Next
                                                         : Case_End::Break;
        skip_newlines(p);
        if (p.tok.kind == Token_Kind::Dsemi || p.tok.kind == Token_Kind::Semi_Amp ||
            p.tok.kind == Token_Kind::Dsemi_Amp) {
            advance(p);
            items.push(item);
            continue;
        }
        // The last clause may leave out its terminator; it is pushed here with the end kind Break,
        // the same as after `;;`.
        if (word_is(p, "esac")) {
            items.push(item);
            break;
        }
        unexpected(p);
        return nullptr;
    }
    advance(p); // past `esac`
    n->items = items.take(arena_of(p));
    parse_redirs_after(p, n);
    return n;
}

Syntax_Node* parse_function(Parser& p) {
    Lexer& lx = *p.lx;
    // Kept from before the first advance, because alias substitution swaps the lexer's text and
    // the offsets below must all refer to this one.
    std::string_view src = lx.src;
    size_t start = size_t(p.tok.text.data() - src.data());
    int64_t line = p.tok.line;
    advance(p);
    if (p.tok.kind != Token_Kind::Word || !is_function_name(p.tok.text, ksh_rules(lx.dialect))) {
        unexpected(p);
        return nullptr;
    }
    std::string_view name = p.tok.text;
    advance(p);
    bool parens = false;
    // The parentheses are optional after the `function` keyword, but once `(` is read, `)` must be
    // the next token.
    if (p.tok.kind == Token_Kind::Lparen) {
        advance(p);
        if (p.tok.kind != Token_Kind::Rparen) {
            unexpected(p, ")");
            return nullptr;
        }
        advance(p);
        parens = true;
    }
    skip_newlines(p);
    size_t body_start = text_offset(p, src);
    Syntax_Node* body = parse_command(p);
    if (!body) {
        // Has no effect when parse_command has already recorded an error; otherwise it makes sure
        // a missing body is reported.
        unexpected(p);
        return nullptr;
    }
    // Under ksh rules `function f { ...; }` gets 1 and `function f() { ...; }` gets 0; in other
    // dialects the field is left alone.
    if (ksh_rules(lx.dialect)) body->ksh_function_form = parens ? 0 : 1;
    body->source_text = definition_text(p, src, start);
    Syntax_Node* n = new_node(arena_of(p), Node_Kind::Function_Def, line);
    n->name = name;
    n->body = body;
    n->source_text = definition_text(p, src, body_start);
    return n;
}

Syntax_Node* parse_cond(Parser& p) {
    int64_t line = p.tok.line;
    advance(p);
    // cond_or stops at the first token that cannot continue the expression, so leftover words, as
    // in `[[ a b ]]`, are caught by the `]]` check.
    Cond_Expr* e = cond_or(p);
    if (!e) return nullptr;
    if (!require_word(p, "]]")) return nullptr;
    advance(p);
    Syntax_Node* n = new_node(arena_of(p), Node_Kind::Cond, line);
    n->cond_expr = e;
    parse_redirs_after(p, n);
    return n;
}

Cond_Expr* cond_or(Parser& p) {
    Cond_Expr* left = cond_and(p);
    if (!left) return nullptr;
    // Operands come from cond_and, so `&&` binds tighter: `a || b && c` becomes Or(a, And(b, c)).
    // The loop groups to the left, `a || b || c` as Or(Or(a, b), c), and a long chain adds no
    // recursion.
    while (p.tok.kind == Token_Kind::Or_If) {
        advance(p);
        skip_newlines(p);
        Cond_Expr* right = cond_and(p);
        if (!right) return nullptr;
        Cond_Expr* e = cond_new(arena_of(p), Cond_Kind::Or);
        e->left = left;
        e->right_expr = right;
        left = e;
    }
    return left;
}

Cond_Expr* cond_and(Parser& p) {
    Cond_Expr* left = cond_primary(p);
    if (!left) return nullptr;
    // Folds to the left like cond_or, with primaries as operands, so `! a && b` negates just `a`.
    while (p.tok.kind == Token_Kind::And_If) {
        advance(p);
        skip_newlines(p);
        Cond_Expr* right = cond_primary(p);
        if (!right) return nullptr;
        Cond_Expr* e = cond_new(arena_of(p), Cond_Kind::And);
        e->left = left;
        e->right_expr = right;
        left = e;
    }
    return left;
}

Cond_Expr* cond_primary(Parser& p) {
    // `!` and parentheses both recurse through this function, so guarding it here bounds the depth
    // of the whole expression. The guard records the error itself.
    Parse_Nest nest(p);
    if (!nest.ok) return nullptr;
    skip_newlines(p);
    Node_Arena& arena = arena_of(p);
    if (word_is(p, "!")) {
        advance(p);
        Cond_Expr* operand = cond_primary(p);
        if (!operand) return nullptr;
        Cond_Expr* e = cond_new(arena, Cond_Kind::Not);
        e->left = operand;
        return e;
    }
    if (word_is(p, "]]")) {
        unexpected(p);
        return nullptr;
    }
    if (p.tok.kind == Token_Kind::Word && is_unary_test(p.tok.text)) {
        std::string_view op = p.tok.text;
        advance(p);
        // An operator with no operand is a word: `[[ -f ]]` yields a Word term holding `-f`, not a
        // file test.
        if (p.tok.kind == Token_Kind::Word && p.tok.text != "]]") {
            Cond_Expr* e = cond_new(arena, Cond_Kind::Unary);
            e->op = op;
            e->word = p.tok.text;
            advance(p);
            return e;
        }
        Cond_Expr* e = cond_new(arena, Cond_Kind::Word);
        e->word = op;
        return e;
    }
    if (p.tok.kind == Token_Kind::Word) {
        std::string_view left = p.tok.text;
        advance(p);
        bool is_op = p.tok.kind == Token_Kind::Less || p.tok.kind == Token_Kind::Great ||
                     (p.tok.kind == Token_Kind::Word && is_binary_test(p.tok.text));
        // A lone word is a complete term. The token after it is left current for the callers,
        // which look for `&&`, `||`, `)` or `]]`.
        if (!is_op) {
            Cond_Expr* e = cond_new(arena, Cond_Kind::Word);
            e->word = left;
            return e;
        }
        Cond_Expr* e = cond_new(arena, Cond_Kind::Compare);
        e->op = p.tok.text;
        e->word = left;
        if (e->op == "=~") {
            // Called while `=~` is still the current token, so the lexer stands right behind it.
            // Advancing first would split the pattern into shell tokens at characters such as `(`
            // and `|`.
            std::string_view re = lex_cond_regex(*p.lx);
            if (re.empty()) {
                // Loads the token that stands where the pattern should be, so the error names it
                // and not `=~`.
                advance(p);
                unexpected(p);
                return nullptr;
            }
            e->right = re;
            advance(p);
            return e;
        }
        advance(p);
        // `]]` arrives as an ordinary word and has to be excluded by its text, or `[[ a == ]]`
        // would take it as the right operand.
        if (p.tok.kind != Token_Kind::Word || p.tok.text == "]]") {
            unexpected(p);
            return nullptr;
        }
        e->right = p.tok.text;
        advance(p);
        return e;
    }
    if (p.tok.kind == Token_Kind::Lparen) {
        advance(p);
        // Starts again at the lowest precedence, so `( a || b ) && c` groups as written.
        // Parentheses leave no node of their own: the inner expression is returned as it is.
        Cond_Expr* e = cond_or(p);
        if (!e) return nullptr;
        skip_newlines(p);
        if (p.tok.kind != Token_Kind::Rparen) {
            unexpected(p, ")");
            return nullptr;
        }
        advance(p);
        return e;
    }
    unexpected(p);
    return nullptr;
}

} // namespace kivosh
