// Parser for command lines, lists, and-or lists, pipelines, simple commands, `name ()`
// function definitions and redirections, with the one procedure that words syntax errors.
// Entry points: parse_and_or_list, parse_list, parse_redir, unexpected.
// Covered by tools/sh/test/parse_test.cpp and parse_error_test.cpp.
#include <algorithm>
#include <memory>

#include "base/text_rows.h"
#include "tools/sh/parse.h"
#include "tools/sh/parse_build.h"
#include "tools/sh/shell.h"
#include "tools/sh/stack.h"

namespace kivosh {

// Sets up a parse, on a fresh or a used session. The context is filled before the lexer is given
// it, and the parser is reset before its first token is read: every parse function expects the
// current token to be in `p.tok` already.
void parse_start(Parse_Session& s, Node_Arena& arena, std::string_view text, int64_t line,
                 Dialect mode, const Shell* shell) {
    s.ctx.arena = &arena;
    s.ctx.shell = shell;
    lexer_init(s.lx, s.ctx, text, line, mode);
    s.p = Parser{};
    s.p.lx = &s.lx;
    advance(s.p);
}

// Takes effect with the next token read; the one waiting in `p.tok` was scanned under the old
// dialect.
void parse_set_mode(Parse_Session& s, Dialect mode) { s.lx.dialect = mode; }

// ---- names and assignment words ----

bool is_name(std::string_view s, bool dots) {
    // Empty text and a leading digit are refused; with `dots`, a '.' may stand anywhere, first
    // place included.
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || (dots && c == '.');
        if (!ok) return false;
    }
    return true;
}

// Reserved words are valid names for variables but not for functions, so they are refused after
// the spelling test.
bool is_function_name(std::string_view s, bool ksh) {
    static constexpr std::string_view reserved_source[] = {
        "if",   "then",  "else",  "elif", "fi", "do", "done", "case",
        "esac", "while", "until", "for",  "{",  "}",  "!",    "in"};
    static constexpr auto reserved = base::text_rows<reserved_source, base::whole_row>();
    if (!is_name(s, ksh)) return false;
    return std::find(std::begin(reserved), std::end(reserved), s) == std::end(reserved);
}

// Accepts `a=1` but neither `=x`, which has no name, nor `a+=1`, whose left side `a+` is not a
// name. The wider forms are is_assignment's.
bool is_posix_assignment(std::string_view word, bool ksh) {
    size_t eq = word.find('=');
    return eq != std::string_view::npos && eq > 0 && is_name(word.substr(0, eq), ksh);
}

// Adds `name+=value` and `name[subscript]=value` to the POSIX form. The first '=' divides the
// word, so `a=b=c` assigns "b=c" to a.
bool is_assignment(std::string_view word, bool ksh) {
    size_t eq = word.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    std::string_view lhs = word.substr(0, eq);
    if (lhs.back() == '+') lhs.remove_suffix(1);
    if (is_name(lhs, ksh)) return true;
    size_t b = lhs.find('[');
    return b != std::string_view::npos && b > 0 && lhs.size() > b + 1 && lhs.back() == ']' &&
           is_name(lhs.substr(0, b), ksh);
}

// Splits without checking names; callers decide with is_assignment or is_posix_assignment whether
// the word is an assignment. `a[2]+=x` gives value "x", append set, name "a", and as subscript the
// 4 - 1 - 2 = 1 byte "2". A word with no '=' is all name.
Assign_Parts assign_split(std::string_view word) {
    Assign_Parts a;
    size_t eq = word.find('=');
    if (eq == std::string_view::npos) {
        a.name = word;
        return a;
    }
    a.value = word.substr(eq + 1);
    std::string_view lhs = word.substr(0, eq);
    if (!lhs.empty() && lhs.back() == '+') {
        a.append = true;
        lhs.remove_suffix(1);
    }
    size_t b = lhs.find('[');
    if (b != std::string_view::npos && b > 0 && lhs.size() > b + 1 && lhs.back() == ']') {
        a.name = lhs.substr(0, b);
        a.subscript = lhs.substr(b + 1, lhs.size() - b - 2);
        a.has_subscript = true;
    } else {
        a.name = lhs;
    }
    return a;
}

// ---- tokens and errors ----

bool has_error(const Parser& p) { return !p.lx->err.empty(); }

// End of file and newline have no printable text of their own, so they are named in words without
// quotes.
std::string tok_name(const Token& t) {
    if (t.kind == Token_Kind::Eof) return "end of file";
    if (t.kind == Token_Kind::Newline) return "newline";
    std::string s = "\"";
    s.append(t.text);
    s += '"';
    return s;
}

// Words a syntax error at the current token, such as `"fi" unexpected (expecting "then")`. The
// first error stands: those that follow while the parser unwinds are mere consequences.
void unexpected(Parser& p, std::string_view expected) {
    Lexer& lx = *p.lx;
    if (!lx.err.empty()) return;
    // At the end of the text with a construct still open, missing_closer already says what is
    // wrong, so no error is set here.
    if (!lx.missing_closer.empty() && p.tok.kind == Token_Kind::Eof) return;
    std::string msg = tok_name(p.tok) + " unexpected";
    if (!expected.empty()) {
        msg += " (expecting \"";
        msg.append(expected);
        msg += "\")";
    }
    lex_error(lx, msg);
}

void skip_newlines(Parser& p) {
    while (p.tok.kind == Token_Kind::Newline) advance(p);
}

// Compares the raw text of the token, quotes included, so a quoted `"if"` is not taken for the
// reserved word.
bool word_is(const Parser& p, std::string_view text) {
    return p.tok.kind == Token_Kind::Word && p.tok.text == text;
}

// Newlines may stand before the expected word, as with `then` on a line of its own. On failure the
// wrong token stays current, so the error names it.
bool expect_word(Parser& p, std::string_view text) {
    skip_newlines(p);
    if (word_is(p, text)) {
        advance(p);
        return true;
    }
    unexpected(p, text);
    return false;
}

// While an alias is being read the token lies outside `src`. The result is then one past the
// largest valid offset, which definition_text answers with empty text.
size_t text_offset(const Parser& p, std::string_view src) {
    const char* at = p.tok.text.data();
    return at >= src.data() && at <= src.data() + src.size() ? size_t(at - src.data())
                                                             : src.size() + 1;
}

std::string_view definition_text(const Parser& p, std::string_view src, size_t start) {
    // The lexer may have ended in another text, an alias value, and then prev_end does not count
    // in `src`.
    if (p.lx->src.data() != src.data()) return {};
    size_t end = std::min(p.prev_end, src.size());
    if (start >= end) return {};
    while (end > start && (src[end - 1] == ' ' || src[end - 1] == '\t' || src[end - 1] == '\n'))
        --end;
    return src.substr(start, end - start);
}

// The depth limit is tested on each call; the look at the real stack is made only at every
// kNest_Stack_Check-th level.
bool nesting_allowed(int depth) {
    return depth <= kMax_Nesting && (depth % kNest_Stack_Check != 0 || !stack_nearly_full());
}

// Counts one more level of nesting; the creator must test `ok` and return at once if it is false.
Parse_Nest::Parse_Nest(Parser& p) : ctx(p.lx->ctx) {
    ok = nesting_allowed(++ctx->depth);
    if (!ok) {
        Lexer& lx = *p.lx;
        if (lx.err.empty()) lx.too_deep = true;
        lex_error(lx, "Too deeply nested");
        // With the reader at the end of the text, the callers further up find nothing more to
        // parse and unwind.
        lx.pos = lx.src.size();
    }
}

// ---- lists ----

namespace {

// Asked where a command could begin, so `fi` as an argument of echo is not affected. The closing
// words end any list, not just the one they belong to: a stray `done` stops the list and is left
// for the enclosing construct to report.
bool ends_list(const Parser& p, std::initializer_list<Token_Kind> terminators) {
    Token_Kind k = p.tok.kind;
    for (Token_Kind t : terminators)
        if (k == t) return true;
    switch (k) {
    case Token_Kind::Eof:
    case Token_Kind::Dsemi:
    case Token_Kind::Semi_Amp:
    case Token_Kind::Dsemi_Amp:
    case Token_Kind::Rparen: return true;
    case Token_Kind::Word: {
        static constexpr std::string_view closers_source[] = {"}",    "fi",   "do",   "then",
                                                              "else", "elif", "done", "esac"};
        static constexpr auto closers = base::text_rows<closers_source, base::whole_row>();
        return std::find(std::begin(closers), std::end(closers), p.tok.text) != std::end(closers);
    }
    default: return false;
    }
}

bool is_redir_start(const Parser& p) {
    Token_Kind k = p.tok.kind;
    if (k == Token_Kind::Io_Number || k == Token_Kind::Io_Name) return true;
    // Relies on the order of Token_Kind: the redirection operators must stay together between Less
    // and Tless, with nothing else among them.
    if (k >= Token_Kind::Less && k <= Token_Kind::Tless) return true;
    return ksh_rules(p.lx->dialect) && (k == Token_Kind::Seek_In || k == Token_Kind::Seek_Out);
}

// The extra `2>&1` that `&>`, `&>>` and bash `|&` stand for.
Redir stderr_to_stdout(int64_t line) {
    Redir r;
    r.fd = 2;
    r.op = Redir_Op::Dup_Out;
    r.target = "1";
    r.line = line;
    return r;
}

Syntax_Node* parse_function_def(Parser& p, const Token& name) {
    // The current token is the `(` after the name.
    std::string_view src = p.lx->src;
    // A name that came out of an alias value has no place in `src`; the start is then out of range
    // and the definition gets empty text.
    bool named_in_text =
        name.text.data() >= src.data() && name.text.data() < src.data() + src.size();
    size_t start = named_in_text ? size_t(name.text.data() - src.data()) : src.size() + 1;
    advance(p);
    if (p.tok.kind != Token_Kind::Rparen) {
        unexpected(p);
        return nullptr;
    }
    // Checked after the `)`, so that `a-b (x` complains of the x and not of the name.
    if (!is_function_name(name.text, ksh_rules(p.lx->dialect))) {
        lex_error(*p.lx, "Bad function name");
        return nullptr;
    }
    advance(p);
    // The body may begin on a later line.
    skip_newlines(p);
    size_t body_start = text_offset(p, src);
    Syntax_Node* body = parse_command(p);
    if (!body) {
        unexpected(p);
        return nullptr;
    }
    // The two texts differ on purpose: the body's node carries the whole definition from the name
    // on, the definition's node the body alone. Code that prints a function must pick the right
    // one.
    body->source_text = definition_text(p, src, start);
    Syntax_Node* n = new_node(*p.lx->ctx->arena, Node_Kind::Function_Def, name.line);
    n->name = name.text;
    n->body = body;
    n->source_text = definition_text(p, src, body_start);
    return n;
}

} // namespace

// Reads one line's worth of commands. Null with `at_end` set means nothing but newlines was left;
// null without it, that memory ran out. After a syntax error a list still comes back, so callers
// must check for an error before running it.
Syntax_Node* parse_and_or_list(Parser& p, bool* at_end) {
    *at_end = false;
    // Constructs of earlier lines are never scanned again.
    if (!p.lx->ctx->memo.empty()) p.lx->ctx->memo.clear();
    skip_newlines(p);
    if (p.tok.kind == Token_Kind::Eof) {
        *at_end = true;
        return nullptr;
    }
    Parse_Ctx& ctx = *p.lx->ctx;
    Syntax_Node* list = new_node(*ctx.arena, Node_Kind::List, p.tok.line);
    Build<Syntax_Node*> items(ctx.node_stack);
    Build<uint8_t> bg(ctx.flag_stack);
    while (!has_error(p)) {
        Syntax_Node* item = parse_and_or(p);
        if (!item) break;
        uint8_t back = 0;
        switch (p.tok.kind) {
        case Token_Kind::Semi: advance(p); break;
        case Token_Kind::Amp:
            advance(p);
            back = 1;
            break;
        // In ksh rules `|&` starts a coprocess, which also runs in the background. In bash rules
        // parse_pipeline has consumed it as a pipe before this point.
        case Token_Kind::Pipe_Amp:
            item->coprocess = 1;
            advance(p);
            back = 1;
            break;
        default: break;
        }
        // One flag goes with each item, so background[i] belongs to children[i].
        items.push(item);
        bg.push(back);
        // The newline stays the current token and nothing beyond it is scanned, so an alias
        // defined by this line can already apply to the next.
        if (p.tok.kind == Token_Kind::Newline || p.tok.kind == Token_Kind::Eof) break;
    }
    // Something ended the loop that cannot follow a command here, such as a `)` or `fi` with no
    // opener.
    if (!has_error(p) && p.tok.kind != Token_Kind::Eof && p.tok.kind != Token_Kind::Newline)
        unexpected(p);
    list->children = items.take(*ctx.arena);
    list->background = bg.take(*ctx.arena);
    if (ctx.arena->failed() || ctx.discard.failed()) {
        // Whatever was parsed since memory ran out holds stand-ins (whose errors say nothing
        // of the text): never run it.
        p.lx->err = "out of memory";
        // The half-read construct no longer matters, so missing_closer is cleared and running out
        // of memory stands as the one error.
        p.lx->err_line = p.lx->line;
        p.lx->missing_closer = {};
        return nullptr;
    }
    return list;
}

// The list inside a compound command. Newlines separate commands here rather than end the list,
// and the token that ends it stays current for the caller to check. The list may be empty, which
// is for the caller to judge.
Syntax_Node* parse_list(Parser& p, std::initializer_list<Token_Kind> terminators) {
    Parse_Ctx& ctx = *p.lx->ctx;
    Syntax_Node* list = new_node(*ctx.arena, Node_Kind::List, p.tok.line);
    Build<Syntax_Node*> items(ctx.node_stack);
    Build<uint8_t> bg(ctx.flag_stack);
    while (!has_error(p)) {
        skip_newlines(p);
        if (ends_list(p, terminators)) break;
        Syntax_Node* item = parse_and_or(p);
        if (!item || has_error(p)) break;
        uint8_t back = 0;
        bool stop = false;
        switch (p.tok.kind) {
        case Token_Kind::Newline: break;
        case Token_Kind::Semi: advance(p); break;
        case Token_Kind::Amp:
            advance(p);
            back = 1;
            break;
        case Token_Kind::Pipe_Amp:
            item->coprocess = 1;
            advance(p);
            back = 1;
            break;
        // With no separator after it the command is still kept, but it is the last: in `(a)` the
        // `)` stops the list after a.
        default: stop = true; break;
        }
        items.push(item);
        bg.push(back);
        if (stop) break;
    }
    list->children = items.take(*ctx.arena);
    list->background = bg.take(*ctx.arena);
    return list;
}

// Null without an error means no command starts here, and callers use that to end their loops. A
// single pipeline is returned as it is, without an And_Or node around it.
Syntax_Node* parse_and_or(Parser& p) {
    Syntax_Node* first = parse_pipeline(p);
    if (!first) return nullptr;
    if (p.tok.kind != Token_Kind::And_If && p.tok.kind != Token_Kind::Or_If) return first;
    Parse_Ctx& ctx = *p.lx->ctx;
    Build<Syntax_Node*> parts(ctx.node_stack);
    Build<uint8_t> ops(ctx.flag_stack);
    parts.push(first);
    while (p.tok.kind == Token_Kind::And_If || p.tok.kind == Token_Kind::Or_If) {
        // and_ops[i] joins child i to child i + 1, 1 for `&&` and 0 for `||`: `a && b || c` has
        // the children a, b, c and the operators 1, 0. The flat form suits shell rules, where both
        // have equal rank and group from the left.
        ops.push(p.tok.kind == Token_Kind::And_If ? 1 : 0);
        advance(p);
        skip_newlines(p);
        Syntax_Node* next = parse_pipeline(p);
        // After an operator a command is required, so here its absence is an error, unlike at the
        // start.
        if (!next) {
            unexpected(p);
            return nullptr;
        }
        parts.push(next);
    }
    Syntax_Node* n = new_node(*ctx.arena, Node_Kind::And_Or, first->line);
    n->children = parts.take(*ctx.arena);
    n->and_ops = ops.take(*ctx.arena);
    return n;
}

Syntax_Node* parse_pipeline(Parser& p) {
    Parse_Ctx& ctx = *p.lx->ctx;
    if (bash_rules(p.lx->dialect) && word_is(p, "time")) {
        Parse_Nest nest(p); // `time time ...` recurses here
        if (!nest.ok) return nullptr;
        Syntax_Node* t = new_node(*ctx.arena, Node_Kind::Time, p.tok.line);
        advance(p);
        if (word_is(p, "-p")) advance(p);
        // `time` may stand alone; its node then has no body.
        switch (p.tok.kind) {
        case Token_Kind::Eof:
        case Token_Kind::Newline:
        case Token_Kind::Semi:
        case Token_Kind::Amp:
        case Token_Kind::Rparen: break;
        default: t->body = parse_pipeline(p); break;
        }
        return t;
    }
    int64_t line = p.tok.line;
    bool negated = false;
    Syntax_Node* cmd;
    if (word_is(p, "!")) {
        advance(p);
        cmd = parse_command(p);
        // `!` must be followed by a command, while without it a missing command is simply reported
        // to the caller as null.
        if (!cmd) {
            unexpected(p);
            return nullptr;
        }
        negated = true;
    } else {
        cmd = parse_command(p);
        if (!cmd) return nullptr;
    }
    Build<Syntax_Node*> cmds(ctx.node_stack);
    cmds.push(cmd);
    // In ksh rules `|&` ends the pipeline here and is left to the list functions, which make a
    // coprocess of it.
    while (p.tok.kind == Token_Kind::Pipe ||
           (p.tok.kind == Token_Kind::Pipe_Amp && !ksh_rules(p.lx->dialect))) {
        if (p.tok.kind == Token_Kind::Pipe_Amp && cmd->kind != Node_Kind::Function_Def) {
            // bash `|&`: the command before it also sends standard error down the pipe.
            Seq<Redir> more;
            // The finished redirections are copied into an array one longer, with `2>&1` last:
            // applied in order, it then copies standard output as the command's own redirections
            // left it.
            more.count = cmd->redirs.count + 1;
            more.items = ctx.arena->array<Redir>(more.count);
            // If the arena has no memory the redirections stay as they were; parse_and_or_list
            // sees the arena's failure and discards the whole line.
            if (more.items) {
                std::uninitialized_copy(cmd->redirs.begin(), cmd->redirs.end(), more.items);
                new (&more.items[more.count - 1]) Redir(stderr_to_stdout(p.tok.line));
                cmd->redirs = more;
            }
        }
        advance(p);
        skip_newlines(p);
        cmd = parse_command(p);
        if (!cmd) {
            unexpected(p);
            return nullptr;
        }
        cmds.push(cmd);
    }
    // A Pipeline node therefore has several commands or is negated; a lone command is returned
    // bare.
    if (cmds.size() == 1 && !negated) return cmd;
    Syntax_Node* n = new_node(*ctx.arena, Node_Kind::Pipeline, line);
    n->children = cmds.take(*ctx.arena);
    n->negated = negated;
    return n;
}

namespace {

// Reserved words are never alias names in command position.
bool is_reserved(std::string_view t) {
    static constexpr std::string_view words_source[] = {
        "if",   "then",  "else",  "elif", "fi", "do", "done", "case",
        "esac", "while", "until", "for",  "{",  "}",  "!",    "in"};
    static constexpr auto words = base::text_rows<words_source, base::whole_row>();
    return std::find(std::begin(words), std::end(words), t) != std::end(words);
}

// Aliases are substituted in POSIX and ksh rules, and in bash rules when the shell is
// interactive or expand_aliases is on.
bool aliases_active(const Shell* sh) {
    // With no shell behind the parser there are no aliases. ksh is asked about separately so that
    // the bash condition on interactive use does not apply to it.
    if (!sh || sh->aliases.empty()) return false;
    return !bash_rules(*sh) || ksh_rules(*sh) || sh->interactive ||
           shopt_on(*sh, Shopt::Expand_Aliases);
}

// Nesting of alias values read in place of words; deeper values are left as they are.
constexpr size_t kMax_Alias_Depth = 100;

} // namespace

// Replaces the current word by its alias: the lexer's place is pushed on a stack, the alias value
// becomes its source, and the first token of the value is read. Callers repeat it until it returns
// false, as the value may itself begin with an alias.
bool alias_substitute(Parser& p) {
    Lexer& lx = *p.lx;
    if (p.tok.kind != Token_Kind::Word || has_error(p)) return false;
    const Shell* sh = lx.ctx->shell;
    if (!aliases_active(sh)) return false;
    std::string_view w = p.tok.text;
    if (is_reserved(w) || lx.alias_stack.size() >= kMax_Alias_Depth) return false;
    // A word with any quoting or expansion in it is not an alias name, which is how `\ls` reaches
    // the command behind an alias ls.
    for (char c : w)
        if (c == '\'' || c == '"' || c == '\\' || c == '$' || c == '`' || c == '=' || c == '/')
            return false;
    const Str* value = sh->aliases.find(w);
    if (!value) return false;
    // A name being read is not replaced again: with ls='ls -l', the ls within the value stays as
    // it is instead of looping.
    for (const Lexer::Alias_Frame& f : lx.alias_stack)
        if (f.name == w) return false;
    Lexer::Alias_Frame f;
    f.src = lx.src;
    f.pos = lx.pos;
    f.name = lx.ctx->arena->copy(w);
    std::string_view v = value->view();
    // A value that ends in a blank lets the next word be an alias too; parse_simple acts on it
    // through alias_next.
    f.trailing_blank = !v.empty() && (v.back() == ' ' || v.back() == '\t');
    lx.alias_stack.push_back(f);
    // A copy in the arena, because tokens point into this text and the alias may be redefined or
    // removed while they are in use.
    lx.src = lx.ctx->arena->copy(v);
    lx.pos = 0;
    lx.ctx->memo.clear();
    // A permission left over from an earlier alias must not reach the words of this one.
    lx.alias_next = false;
    advance(p);
    return true;
}

// Null with no error set means that no command begins at this token, which stays unread; whether
// that is a mistake depends on the caller. The nesting count comes first because bodies of
// compound commands recurse into this function.
Syntax_Node* parse_command(Parser& p) {
    Parse_Nest nest(p);
    if (!nest.ok) return nullptr;
    p.lx->alias_next = false;
    while (alias_substitute(p)) {}
    switch (p.tok.kind) {
    case Token_Kind::Eof:
    case Token_Kind::Newline:
    case Token_Kind::Semi:
    case Token_Kind::Amp:
    case Token_Kind::Pipe:
    case Token_Kind::And_If:
    case Token_Kind::Or_If:
    case Token_Kind::Dsemi:
    case Token_Kind::Semi_Amp:
    case Token_Kind::Dsemi_Amp:
    case Token_Kind::Rparen:
    case Token_Kind::Pipe_Amp: return nullptr;
    case Token_Kind::Lparen: return parse_paren(p);
    case Token_Kind::Word: break;
    // What remains are the tokens that begin a redirection: `>f` alone is a command.
    default: return parse_simple(p);
    }
    // Read after the alias loop, so an alias may stand for a reserved word such as `if`.
    std::string_view t = p.tok.text;
    bool bash = bash_rules(p.lx->dialect);
    if (t == "if") return parse_if(p);
    if (t == "while" || t == "until") return parse_while(p);
    if (t == "for") return parse_for(p, "for");
    if (t == "case") return parse_case(p);
    // Outside bash rules `[[`, `function` and `select` fall through and are ordinary command
    // names.
    if (t == "[[" && bash) return parse_cond(p);
    if (t == "function" && bash) return parse_function(p);
    if (t == "select" && bash) return parse_for(p, "select");
    if (t == "{") return parse_group(p);
    // These words belong to an enclosing construct, so they are left unread for it to find.
    if (t == "then" || t == "else" || t == "elif" || t == "fi" || t == "do" || t == "done" ||
        t == "esac" || t == "}" || t == "in")
        return nullptr;
    return parse_simple(p);
}

// Assignments count only before the command word: in `a=1 cmd b=2` the last word is an argument.
// Redirections may stand anywhere among the words and are collected in the order read.
Syntax_Node* parse_simple(Parser& p) {
    Parse_Ctx& ctx = *p.lx->ctx;
    bool ksh = ksh_rules(p.lx->dialect), bash = bash_rules(p.lx->dialect);
    Syntax_Node* n = new_node(*ctx.arena, Node_Kind::Simple, p.tok.line);
    Build<std::string_view> texts(ctx.text_stack); // assignments, then words
    Build<Redir> redirs(ctx.redir_stack);
    bool have_word = false;
    size_t assigns = 0;
    while (!has_error(p)) {
        if (is_redir_start(p)) {
            Redir r;
            if (!parse_redir(p, &r)) break;
            redirs.push(r);
            // Added right after the file's redirection: were it first, standard error would copy
            // the old standard output.
            if (r.both) redirs.push(stderr_to_stdout(r.line));
            continue;
        }
        if (p.tok.kind != Token_Kind::Word) break;
        if (p.lx->alias_next) {
            // The previous alias value ended in a blank: this word may be an alias too.
            p.lx->alias_next = false;
            // The token is now the first of the alias value, so the loop starts again, since it
            // may be a redirection or an assignment.
            if (alias_substitute(p)) {
                while (alias_substitute(p)) {}
                continue;
            }
        }
        if (have_word) {
            texts.push(p.tok.text);
            advance(p);
            continue;
        }
        std::string_view w = p.tok.text;
        // `a[1]=x` and `a+=x` are assignments in bash rules only; elsewhere they are taken as the
        // command word.
        if (is_posix_assignment(w, ksh) || (bash && is_assignment(w, ksh))) {
            texts.push(w);
            ++assigns;
            advance(p);
            continue;
        }
        // A command name after assignments or redirections may be an alias.
        if ((assigns > 0 || redirs.size() > 0) && alias_substitute(p)) {
            // A word that opens the command was already tried in parse_command, so only later
            // positions need this.
            while (alias_substitute(p)) {}
            continue;
        }
        // The first word: the assignments before it are complete.
        n->assignments = texts.take(*ctx.arena);
        have_word = true;
        // Only a name that opens the command can begin `name ()`. The token is copied because the
        // next one overwrites `p.tok`, and if a `(` follows, the Simple node is dropped for the
        // definition.
        if (assigns == 0 && redirs.size() == 0) {
            Token name = p.tok;
            advance(p);
            if (p.tok.kind == Token_Kind::Lparen) return parse_function_def(p, name);
            texts.push(name.text);
            continue;
        }
        texts.push(w);
        advance(p);
    }
    if (have_word) n->words = texts.take(*ctx.arena);
    else n->assignments = texts.take(*ctx.arena);
    n->redirs = redirs.take(*ctx.arena);
    // Nothing was read, so the caller is told there is no command here.
    if (n->assignments.empty() && n->words.empty() && n->redirs.empty()) return nullptr;
    return n;
}

// ---- redirections ----

std::string_view heredoc_delim(Node_Arena& arena, std::string_view w, bool* quoted) {
    *quoted = false;
    // Removes the quoting from a here-document's delimiter: `E"O"F` gives EOF with `quoted` set.
    // In shell rules a quoted delimiter means that the body is taken literally.
    std::string out;
    out.reserve(w.size());
    for (size_t i = 0; i < w.size();) {
        char c = w[i];
        if (c == '"' || c == '\'') {
            *quoted = true;
            size_t e = w.find(c, i + 1);
            // A quote that is not closed runs to the end of the word.
            if (e == std::string_view::npos) e = w.size();
            out.append(w.substr(i + 1, e - i - 1));
            i = e < w.size() ? e + 1 : e;
        } else if (c == '\\') {
            *quoted = true;
            if (i + 1 < w.size()) out += w[i + 1];
            i += 2;
        } else {
            out += c;
            ++i;
        }
    }
    // Without quoting the word itself serves and no copy is made; `out` is local, so its text must
    // move to the arena to outlive the call.
    if (!*quoted) return w;
    return arena.copy(out);
}

// False means either that no redirection starts here or that an error was reported; has_error
// tells which. `out` is written only on success.
bool parse_redir(Parser& p, Redir* out) {
    Lexer& lx = *p.lx;
    Redir r;
    bool have_fd = false;
    if (p.tok.kind == Token_Kind::Io_Number) {
        int64_t fd = 0;
        // Capped at every digit, so a long number stops at the maximum instead of overflowing.
        for (char c : p.tok.text) fd = std::min<int64_t>(fd * 10 + (c - '0'), kMax_Fd_Number);
        r.fd = fd;
        have_fd = true;
        advance(p);
    } else if (p.tok.kind == Token_Kind::Io_Name) {
        // Drops the first and the last character: `{fd}` gives the name fd.
        r.fd_name = p.tok.text.substr(1, p.tok.text.size() - 2);
        have_fd = true;
        advance(p);
    }
    if (ksh_rules(lx.dialect) &&
        (p.tok.kind == Token_Kind::Seek_In || p.tok.kind == Token_Kind::Seek_Out)) {
        // Without a number, seeking applies to standard input or standard output by the direction
        // of the operator. The token is kept whole as the target, so no word is read after it.
        if (!have_fd) r.fd = p.tok.kind == Token_Kind::Seek_In ? 0 : 1;
        r.op = Redir_Op::Seek;
        r.target = p.tok.text;
        r.line = p.tok.line;
        advance(p);
        *out = r;
        return true;
    }
    switch (p.tok.kind) {
    case Token_Kind::Less: r.op = Redir_Op::In; break;
    case Token_Kind::Great: r.op = Redir_Op::Out; break;
    case Token_Kind::Dgreat: r.op = Redir_Op::Append; break;
    case Token_Kind::Great_Pipe: r.op = Redir_Op::Clobber; break;
    case Token_Kind::Less_Amp: r.op = Redir_Op::Dup_In; break;
    case Token_Kind::Great_Amp: r.op = Redir_Op::Dup_Out; break;
    case Token_Kind::Less_Great: r.op = Redir_Op::Read_Write; break;
    case Token_Kind::Amp_Great:
        r.op = Redir_Op::Out;
        // One operator, two redirections: the caller must add the `2>&1` that goes with this flag.
        r.both = 1;
        break;
    case Token_Kind::Amp_Dgreat:
        r.op = Redir_Op::Append;
        r.both = 1;
        break;
    case Token_Kind::Dless:
    case Token_Kind::Dless_Dash: r.op = Redir_Op::Here_Doc; break;
    case Token_Kind::Tless:
        r.op = Redir_Op::Here_Doc;
        r.herestring = 1;
        break;
    default:
        // A descriptor with no operator after it is a mistake; without one, this is simply not a
        // redirection.
        if (have_fd) unexpected(p);
        return false;
    }
    // Kept because the advance overwrites the token, and the here-document test below still needs
    // the operator.
    Token_Kind op_kind = p.tok.kind;
    r.line = p.tok.line;
    advance(p);
    if (p.tok.kind != Token_Kind::Word) {
        unexpected(p);
        return false;
    }
    if (op_kind == Token_Kind::Dless || op_kind == Token_Kind::Dless_Dash) {
        Node_Arena& arena = *lx.ctx->arena;
        Heredoc* hd = heredoc_new(arena);
        hd->strip_tabs = op_kind == Token_Kind::Dless_Dash;
        bool quoted = false;
        hd->delimiter = heredoc_delim(arena, p.tok.text, &quoted);
        hd->quoted = quoted;
        // The body comes after the line and has not been read yet. The record waits in `pending`,
        // in the order of the operators, which is the order of the bodies in the text.
        lx.pending.push_back(hd);
        r.heredoc = hd;
    }
    r.target = p.tok.text;
    advance(p);
    *out = r;
    return true;
}

// Collects the redirections that follow a compound command. It replaces the node's list, so it is
// to be called once, after the body has been parsed.
void parse_redirs_after(Parser& p, Syntax_Node* node) {
    Parse_Ctx& ctx = *p.lx->ctx;
    Build<Redir> redirs(ctx.redir_stack);
    while (!has_error(p)) {
        Redir r;
        if (!parse_redir(p, &r)) break;
        redirs.push(r);
        if (r.both) redirs.push(stderr_to_stdout(r.line));
    }
    node->redirs = redirs.take(*ctx.arena);
}

} // namespace kivosh
