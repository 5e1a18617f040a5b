// jq program text to the syntax tree: the lexer (tokens with their names for messages) and the
// recursive-descent parser over the token list (precedence levels, terms, suffixes, patterns,
// definitions, string literals with interpolations). Entry point: jq_parse. Covered by
// tools/cmd/test/jq_test.cpp.
#include <cstring>

#include "base/utf8.h"
#include "tools/cmd/kt/jq/jq.h"

namespace kt::jq {

namespace {

// Programs nested deeper than this are refused with a message rather than overflowing the stack.
constexpr int Max_Parse_Depth = 3000;

// The lexer's token classes. `break`, `module`, `null`, `true` and `false` come out as Ident, and
// the parser tells them apart by their text.
enum class Tok : uint8_t { Eof, Ident, Field, Number, String, Format, Variable, Keyword, Op };

// `text` is a view into the source, which must therefore outlive the parser. It leaves out the
// quotes of a string, the "." of a field and the "$" of a variable, but keeps the "@" of a format.
struct Token {
    Tok kind = Tok::Eof;
    std::string_view text;
    int64_t pos = 0;
    int64_t line = 1;
};

const char* const keywords[] = {"def",    "if",      "then",    "elif", "else",   "end",
                                "as",     "reduce",  "foreach", "try",  "catch",  "label",
                                "import", "include", "and",     "or",   "__loc__"};
// Tried in this order, so a longer operator has to stand before one it begins with: with "//"
// ahead of "//=", the text "//=" would become "//" and "=".
const char* const ops[] = {
    "?//", "//=", "..", "==", "!=", "<=", ">=", "|=", "+=", "-=", "*=", "/=", "%=", "//"};

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool alnum(char c) { return alpha(c) || digit(c); }

// One pass over one piece of source: lex fills `toks`, then the parse functions walk it with `pos`
// and build nodes inside `prog`. A null or false result means failure, and `message` holds the
// first error met.
struct Parser {
    Program* prog = nullptr;
    std::string_view src;
    std::vector<Token> toks;
    size_t pos = 0;
    std::string message;
    int depth = 0;

    // Takes in module prefixes: "m::f" is one name. A "::" is passed over only when a letter or
    // underscore follows, so in "a:b" the name ends after "a".
    size_t name_end(size_t i) {
        while (i < src.size() && alnum(src[i])) i++;
        while (i + 2 < src.size() && src[i] == ':' && src[i + 1] == ':' && alpha(src[i + 2])) {
            i += 2;
            while (i < src.size() && alnum(src[i])) i++;
        }
        return i;
    }

    // Splits the whole source before any parsing, so a bad character late in the program is
    // reported ahead of a syntax error before it.
    bool lex() {
        size_t i = 0;
        int64_t line = 1;
        while (i < src.size()) {
            char c = src[i];
            if (c == ' ' || c == '\t' || c == '\r') {
                i++;
                continue;
            }
            if (c == '\n') {
                line++;
                i++;
                continue;
            }
            if (c == '#') {
                while (i < src.size() && src[i] != '\n') i++;
                continue;
            }
            Token t;
            t.pos = int64_t(i);
            t.line = line;
            // The token keeps the raw text between the quotes; string_node decodes it later. `dep`
            // counts the open parentheses of interpolations, because a quote inside one does not
            // end the literal. In "a\("b")c" the count is 1 at the quotes around b, they are
            // skipped as an inner string, and the quote after c ends the token.
            if (c == '"') {
                size_t j = i + 1;
                int dep = 0;
                for (;;) {
                    if (j >= src.size()) {
                        message = "unterminated string literal";
                        return false;
                    }
                    char d = src[j];
                    // An escape is passed over as a pair, so an escaped quote or backslash cannot
                    // end the literal.
                    if (d == '\\') {
                        if (j + 1 >= src.size()) {
                            message = "unterminated string literal";
                            return false;
                        }
                        if (src[j + 1] == '(') dep++;
                        j += 2;
                        continue;
                    }
                    if (dep == 0) {
                        if (d == '"') break;
                        j++;
                        continue;
                    }
                    if (d == '(') dep++;
                    else if (d == ')') dep--;
                    else if (d == '"') {
                        // Skips an inner string whole, so parentheses in it do not change the
                        // count. A trailing backslash may carry `j` past the end, which the test
                        // below catches as well.
                        j++;
                        while (j < src.size() && src[j] != '"') j += src[j] == '\\' ? 2 : 1;
                        if (j >= src.size()) {
                            message = "unterminated string literal";
                            return false;
                        }
                    }
                    j++;
                }
                t.kind = Tok::String;
                t.text = src.substr(i + 1, j - i - 1);
                toks.push_back(t);
                i = j + 1;
                continue;
            }
            // Comes before the keyword test, so ".if" and ".end" are plain fields.
            if (c == '.' && i + 1 < src.size() && alpha(src[i + 1])) {
                size_t j = i + 1;
                while (j < src.size() && alnum(src[j])) j++;
                t.kind = Tok::Field;
                t.text = src.substr(i + 1, j - i - 1);
                toks.push_back(t);
                i = j;
                continue;
            }
            // Takes digits and dots without checking them: "1.2.3" is one token, and parse_term
            // refuses it.
            if (digit(c) || (c == '.' && i + 1 < src.size() && digit(src[i + 1]))) {
                size_t j = i;
                while (j < src.size() && (digit(src[j]) || src[j] == '.')) j++;
                // The exponent belongs to the number only when a digit follows: "1e5" is one
                // token, while "1e" is the number "1" and the name "e".
                if (j < src.size() && (src[j] == 'e' || src[j] == 'E')) {
                    size_t k = j + 1;
                    if (k < src.size() && (src[k] == '+' || src[k] == '-')) k++;
                    if (k < src.size() && digit(src[k])) {
                        while (k < src.size() && digit(src[k])) k++;
                        j = k;
                    }
                }
                t.kind = Tok::Number;
                t.text = src.substr(i, j - i);
                toks.push_back(t);
                i = j;
                continue;
            }
            if (alpha(c)) {
                size_t j = name_end(i);
                t.text = src.substr(i, j - i);
                // Starts as a plain name and becomes a keyword on an exact match, so "iff" or
                // "m::end" stays a name.
                t.kind = Tok::Ident;
                for (const char* k : keywords)
                    if (t.text == k) t.kind = Tok::Keyword;
                toks.push_back(t);
                i = j;
                continue;
            }
            // The name must follow the "$" directly. A digit may start it here, unlike in a plain
            // name.
            if (c == '$') {
                if (i + 1 >= src.size() || !alnum(src[i + 1])) {
                    message =
                        "syntax error, unexpected INVALID_CHARACTER (Unix shell quoting issues?)";
                    return false;
                }
                size_t j = name_end(i + 1);
                t.kind = Tok::Variable;
                t.text = src.substr(i + 1, j - i - 1);
                toks.push_back(t);
                i = j;
                continue;
            }
            if (c == '@') {
                size_t j = i + 1;
                while (j < src.size() && alnum(src[j])) j++;
                t.kind = Tok::Format;
                t.text = src.substr(i, j - i);
                toks.push_back(t);
                i = j;
                continue;
            }
            // The operators of two and three characters are tried before the single ones, or "=="
            // would become two "=" tokens.
            bool found = false;
            for (const char* op : ops) {
                size_t n = strlen(op);
                if (src.substr(i, n) == op) {
                    t.kind = Tok::Op;
                    t.text = src.substr(i, n);
                    toks.push_back(t);
                    i += n;
                    found = true;
                    break;
                }
            }
            if (found) continue;
            // strchr also finds the terminating zero of its string, so a zero byte in the source
            // would pass as an operator without the test of `c`.
            if (strchr(".[]{}()|,:;=<>+-?/*%", c) && c) {
                t.kind = Tok::Op;
                t.text = src.substr(i, 1);
                toks.push_back(t);
                i++;
                continue;
            }
            message = "syntax error, unexpected INVALID_CHARACTER (Unix shell quoting issues?)";
            return false;
        }
        // The list ends in an Eof token, so cur() has something to return even for an empty
        // source, and an error at the end has a token to name.
        Token e;
        e.pos = int64_t(src.size());
        e.line = line;
        toks.push_back(e);
        return true;
    }

    // ---- Token helpers -----------------------------------------------------------------------
    const Token& cur() const { return toks[pos]; }
    // Past the end this gives the Eof token, so callers can look ahead without checking the
    // length.
    const Token& ahead(size_t k) const { return toks[std::min(pos + k, toks.size() - 1)]; }
    // Stays on the Eof token once there, so cur() remains valid however often this is called.
    void next() {
        if (pos + 1 < toks.size()) pos++;
    }
    bool is_op(std::string_view op) const { return cur().kind == Tok::Op && cur().text == op; }
    bool is_kw(std::string_view k) const { return cur().kind == Tok::Keyword && cur().text == k; }

    // The names jq's own grammar prints in its messages. A keyword is shown bare and an operator
    // in quotes.
    std::string tok_name(const Token& t) {
        switch (t.kind) {
        case Tok::Eof: return "end of file";
        case Tok::Ident: return "IDENT";
        case Tok::Field: return "FIELD";
        case Tok::Number: return "LITERAL";
        case Tok::String: return "QQSTRING_START";
        case Tok::Format: return "FORMAT";
        case Tok::Variable: return "'$'";
        case Tok::Keyword: return std::string(t.text);
        case Tok::Op: return "'" + std::string(t.text) + "'";
        }
        return "";
    }
    // Keeps an earlier message, so the innermost failure is the one reported while its callers
    // unwind. It returns null, which callers returning bool can hand on as false.
    Node* fail() {
        if (message.empty())
            message =
                "syntax error, unexpected " + tok_name(cur()) + " (Unix shell quoting issues?)";
        return nullptr;
    }
    // Passes over the token when it is there; a syntax error otherwise.
    bool expect(bool there) {
        if (there) next();
        else fail();
        return there;
    }
    bool expect_op(std::string_view op) { return expect(is_op(op)); }
    bool expect_kw(std::string_view k) { return expect(is_kw(k)); }
    // Nodes belong to the program, and the tree links them with plain pointers. Each is allocated
    // by itself, so those pointers stay good while `nodes` grows. After a failed parse the nodes
    // made so far remain there.
    Node* node(Node_Kind k) {
        prog->nodes.push_back(std::make_unique<Node>());
        Node* n = prog->nodes.back().get();
        n->kind = k;
        return n;
    }
    // `name` carries the operator's text for the kinds that cover several operators, Binop and
    // Update, and stays empty otherwise.
    Node* bin(Node_Kind k, Node* a, Node* b, std::string_view name = {}) {
        Node* n = node(k);
        n->a = a;
        n->b = b;
        n->name = std::string(name);
        return n;
    }

    // Counts one level for as long as it lives. It counts down even when the limit was hit, so the
    // count stays balanced, and the caller must return null at once when `ok` is false. A pair of
    // parentheses costs four levels (pipe, alt, postfix, term), so a term can stand inside 749
    // pairs and the next one is refused.
    struct Depth {
        Parser& p;
        bool ok;
        explicit Depth(Parser& pp) : p(pp), ok(++pp.depth <= Max_Parse_Depth) {
            if (!ok && p.message.empty()) p.message = "program nested too deeply";
        }
        ~Depth() { p.depth--; }
    };

    // ---- Levels ------------------------------------------------------------------------------
    Node* parse_pipe(bool top) {
        Depth g(*this);
        if (!g.ok) return nullptr;
        if (is_kw("def")) {
            Node* d = parse_def();
            if (!d) return nullptr;
            // A program of definitions alone is allowed and passes its input through.
            if (top && cur().kind == Tok::Eof) {
                d->b = node(Node_Kind::Identity);
                return d;
            }
            // `top` is handed on, so several definitions in a row may end the program too. The
            // definition's `b` is the whole rest of the pipe, the part that can see the name.
            d->b = parse_pipe(top);
            return d->b ? d : nullptr;
        }
        if (is_kw("label")) {
            next();
            if (cur().kind != Tok::Variable) return fail();
            Node* l = node(Node_Kind::Label);
            l->name = std::string(cur().text);
            next();
            if (!expect_op("|")) return nullptr;
            // The label's scope is the rest of the pipe after its "|", so that "|" gives no Pipe
            // node.
            l->a = parse_pipe(false);
            return l->a ? l : nullptr;
        }
        Node* left = parse_alt();
        if (!left) return nullptr;
        while (is_op(",")) {
            next();
            Node* r = parse_alt();
            if (!r) return nullptr;
            left = bin(Node_Kind::Comma, left, r);
        }
        if (is_op("|")) {
            next();
            Node* r = parse_pipe(false);
            if (!r) return nullptr;
            return bin(Node_Kind::Pipe, left, r);
        }
        return left;
    }

    // The assignments bind tighter than "//": ".a = 1 // 2" is Alt(Update(.a, 1), 2). "//" itself
    // groups to the right, so "a // b // c" is Alt(a, Alt(b, c)).
    Node* parse_alt() {
        Depth g(*this);
        if (!g.ok) return nullptr;
        Node* left = parse_binary(0);
        if (!left) return nullptr;
        static const char* const assigns[] = {"=", "|=", "+=", "-=", "*=", "/=", "%=", "//="};
        for (const char* op : assigns)
            if (is_op(op)) {
                next();
                Node* r = parse_binary(0);
                if (!r) return nullptr;
                left = bin(Node_Kind::Update, left, r, op);
                // Assignments do not chain. In ".a = .b = 1" the second "=" is left standing, and
                // the caller meets it as a syntax error.
                break;
            }
        if (is_op("//")) {
            next();
            Node* r = parse_alt();
            if (!r) return nullptr;
            return bin(Node_Kind::Alt, left, r);
        }
        return left;
    }

    // The binary levels from "or" down to "*", loosest first. Each joins terms of the level below
    // with its operators, from the left; a comparison joins two terms only.
    struct Bin_Level {
        Node_Kind kind;
        bool words;     // keywords ("or", "and"), and nodes without an operator name
        bool chains;    // a op b op c
        char ops[6][4]; // held in the row: no pointers for the loader to rewrite
    };
    static constexpr Bin_Level bin_levels[] = {
        {Node_Kind::Or, true, true, {"or"}},
        {Node_Kind::And, true, true, {"and"}},
        {Node_Kind::Binop, false, false, {"==", "!=", "<", "<=", ">", ">="}},
        {Node_Kind::Binop, false, true, {"+", "-"}},
        {Node_Kind::Binop, false, true, {"*", "/", "%"}},
    };

    // Climbs through the rows by recursion: each row reads its operands from the next one, so
    // tighter operators end up deeper. "1 + 2 * 3" gives Binop(1, Binop(2, 3)), as the "+" row
    // gets its right side from the "*" row. Past the last row comes parse_unary.
    Node* parse_binary(size_t level) {
        if (level == std::size(bin_levels)) return parse_unary();
        const Bin_Level& l = bin_levels[level];
        Node* left = parse_binary(level + 1);
        if (!left) return nullptr;
        for (;;) {
            // Rows with fewer than six operators are padded with empty strings, hence the test of
            // the first character. `op` points into the static table, so it outlives the move to
            // the next token.
            std::string_view op;
            for (const char* o : l.ops)
                if (*o && (l.words ? is_kw(o) : is_op(o))) op = o;
            if (op.empty()) return left;
            next();
            Node* r = parse_binary(level + 1);
            if (!r) return nullptr;
            left = bin(l.kind, left, r, l.words ? std::string_view() : op);
            // After one comparison the row is done: in "1 < 2 < 3" the second "<" stays unread and
            // is refused further up.
            if (!l.chains) return left;
        }
    }

    // Minus takes the following unary expression only, so "-1 + 2" is Neg(1) + 2. The depth is
    // counted in this branch because each further "-" recurses here; without a minus,
    // parse_postfix does the counting.
    Node* parse_unary() {
        if (is_op("-")) {
            Depth g(*this);
            if (!g.ok) return nullptr;
            next();
            Node* n = node(Node_Kind::Neg);
            n->a = parse_unary();
            return n->a ? n : nullptr;
        }
        return parse_postfix(true);
    }

    // Wraps the term in its suffixes from left to right: ".a[0]?" becomes Try(Index(Field a, 0)).
    // With `allow_as` false an "as" is left unread, which reduce and foreach need in order to read
    // it themselves.
    Node* parse_postfix(bool allow_as) {
        Depth g(*this);
        if (!g.ok) return nullptr;
        Node* t = parse_term();
        if (!t) return nullptr;
        for (;;) {
            if (cur().kind == Tok::Field) {
                Node* f = node(Node_Kind::Field);
                f->a = t;
                f->name = std::string(cur().text);
                next();
                t = f;
            } else if (is_op(".") && ahead(1).kind == Tok::String) {
                next();
                Node* ix = node(Node_Kind::Index);
                ix->a = t;
                // Decoded before moving on, so a bad escape is reported at the string token
                // itself.
                ix->b = string_node(cur(), "");
                next();
                if (!ix->b) return nullptr;
                t = ix;
            } else if (is_op(".") && ahead(1).kind == Tok::Op && ahead(1).text == "[") {
                // In ".a.[0]" the dot adds nothing: it is dropped, and the next turn handles the
                // bracket.
                next();
            } else if (is_op("[")) {
                next();
                t = parse_suffix(t);
                if (!t) return nullptr;
            } else if (is_op("?")) {
                next();
                Node* tr = node(Node_Kind::Try);
                tr->a = t;
                t = tr;
            } else if (allow_as && is_kw("as")) {
                // No suffix can follow, since the body of `as` takes in the rest of the pipe.
                return parse_as(t);
            } else {
                return t;
            }
        }
    }

    // Called with the "[" already passed. `base` is null when the bracket follows a bare ".", and
    // then stands for the input itself. A slice keeps its lower bound in `b` and its upper one in
    // `c`: "[2:]" leaves `c` null and "[:5]" leaves `b` null.
    Node* parse_suffix(Node* base) {
        if (is_op("]")) {
            next();
            Node* n = node(Node_Kind::Iterate);
            n->a = base;
            return n;
        }
        if (is_op(":")) {
            next();
            // "[:]" has neither bound and is refused here.
            if (is_op("]")) return fail();
            Node* to = parse_pipe(false);
            if (!to || !expect_op("]")) return nullptr;
            Node* n = node(Node_Kind::Slice);
            n->a = base;
            n->c = to;
            return n;
        }
        Node* e = parse_pipe(false);
        if (!e) return nullptr;
        if (is_op("]")) {
            next();
            Node* n = node(Node_Kind::Index);
            n->a = base;
            n->b = e;
            return n;
        }
        if (!expect_op(":")) return nullptr;
        Node* n = node(Node_Kind::Slice);
        n->a = base;
        n->b = e;
        if (is_op("]")) {
            next();
            return n;
        }
        n->c = parse_pipe(false);
        if (!n->c || !expect_op("]")) return nullptr;
        return n;
    }

    // Appends the alternatives to `n->list` in the order written: "[$a] ?// $a" gives two entries.
    // Shared by `as`, reduce and foreach.
    bool parse_patterns(Node* n) {
        for (;;) {
            Node* p = parse_pattern();
            if (!p) return false;
            n->list.push_back(p);
            if (!is_op("?//")) return true;
            next();
        }
    }

    Node* parse_as(Node* source) {
        next(); // as
        Node* n = node(Node_Kind::As);
        n->a = source;
        if (!parse_patterns(n) || !expect_op("|")) return nullptr;
        // The body runs to the end of the pipe: in ". as $x | f | g" both f and g can see $x.
        n->b = parse_pipe(false);
        return n->b ? n : nullptr;
    }

    Node* parse_pattern() {
        Depth g(*this);
        if (!g.ok) return nullptr;
        if (cur().kind == Tok::Variable) {
            Node* n = node(Node_Kind::Pat_Var);
            n->name = std::string(cur().text);
            next();
            return n;
        }
        if (is_op("[")) {
            next();
            Node* n = node(Node_Kind::Pat_Array);
            // At least one element is needed, as "]" does not start a pattern; "[]" and a comma
            // before the "]" are therefore refused.
            for (;;) {
                Node* p = parse_pattern();
                if (!p) return nullptr;
                n->list.push_back(p);
                if (is_op(",")) {
                    next();
                    continue;
                }
                if (!expect_op("]")) return nullptr;
                return n;
            }
        }
        if (is_op("{")) {
            next();
            Node* n = node(Node_Kind::Pat_Object);
            // `list` holds the keys and `list2` the pattern for each, at the same index. "{a: $x,
            // $b}" gives the keys "a" and Pat_Var b, and the patterns Pat_Var x and null.
            for (;;) {
                Node* key = nullptr;
                // The reference stays valid after next(), because `toks` does not change once lex
                // is done.
                const Token& t = cur();
                if (t.kind == Tok::Ident || t.kind == Tok::Keyword) {
                    key = node(Node_Kind::Literal);
                    key->value = jv_str(std::string(t.text));
                    next();
                } else if (t.kind == Tok::String) {
                    key = string_node(t, "");
                    next();
                    if (!key) return nullptr;
                } else if (t.kind == Tok::Variable) {
                    key = node(Node_Kind::Pat_Var);
                    key->name = std::string(t.text);
                    next();
                } else if (is_op("(")) {
                    next();
                    key = parse_pipe(false);
                    if (!key || !expect_op(")")) return nullptr;
                } else {
                    return fail();
                }
                Node* val = nullptr;
                if (is_op(":")) {
                    next();
                    val = parse_pattern();
                    if (!val) return nullptr;
                } else if (key->kind != Node_Kind::Pat_Var) {
                    return fail();
                }
                n->list.push_back(key);
                n->list2.push_back(val);
                if (is_op(",")) {
                    next();
                    continue;
                }
                if (!expect_op("}")) return nullptr;
                return n;
            }
        }
        return fail();
    }

    // Reads one definition up to its ";" and leaves `b` for the caller, who knows what follows:
    // the pipe parsers store the rest there, while jq_parse_library collects the bare definitions.
    Node* parse_def() {
        next(); // def
        if (cur().kind != Tok::Ident && cur().kind != Tok::Keyword) return fail();
        Node* d = node(Node_Kind::Def);
        d->name = std::string(cur().text);
        next();
        if (is_op("(")) {
            next();
            for (;;) {
                const Token& t = cur();
                // A parameter written with "$" keeps that sign in its stored name, which tells the
                // two kinds apart: "def f(a; $b):" stores "a" and "$b".
                if (t.kind == Tok::Ident || t.kind == Tok::Keyword) d->params.emplace_back(t.text);
                else if (t.kind == Tok::Variable) d->params.push_back("$" + std::string(t.text));
                else return fail();
                next();
                if (is_op(";")) {
                    next();
                    continue;
                }
                if (!expect_op(")")) return nullptr;
                break;
            }
        }
        if (!expect_op(":")) return nullptr;
        d->a = parse_pipe(false);
        if (!d->a || !expect_op(";")) return nullptr;
        // Needs the finished body, as it depends on what stands before each call.
        mark_tail(d->a);
        return d;
    }

    bool directives(Tool_Ctx& cx);
    // Where the offending import path starts in the source; it stays -1 for the other errors.
    int64_t err_pos = -1;

    // Flags the calls after which the body has nothing left to do. In "def f: if . > 9 then . else
    // . + 1 | f end;" the condition and ". + 1" give one value each, so the inner f is flagged. In
    // "def f: .[] | f;" it is not, since .[] may still have values to give.
    void mark_tail(Node* n) {
        while (n) {
            switch (n->kind) {
            case Node_Kind::Pipe:
                if (!jq_single_valued(n->a)) return;
                n = n->b;
                break;
            // Of a comma only the right side comes last; the left one still has the right to run
            // after it.
            case Node_Kind::Comma:
            case Node_Kind::Def: n = n->b; break;
            case Node_Kind::If:
                if (!jq_single_valued(n->a)) return;
                // Both branches can end the body. One is handled by recursion and the other by the
                // loop, which also follows a chain of elif; a missing else is null and ends it.
                mark_tail(n->b);
                n = n->c;
                break;
            case Node_Kind::Call: n->tail = true; return;
            default: return;
            }
        }
    }

    // An elif is parsed as a nested If in the else place, and the innermost call takes the one
    // "end" for all of them. That is why the elif branch returns without expecting "end" itself.
    // Without an else, `c` stays null.
    Node* parse_if() {
        next(); // if or elif
        Node* n = node(Node_Kind::If);
        n->a = parse_pipe(false);
        if (!n->a || !expect_kw("then")) return nullptr;
        n->b = parse_pipe(false);
        if (!n->b) return nullptr;
        if (is_kw("elif")) {
            n->c = parse_if();
            return n->c ? n : nullptr;
        }
        if (is_kw("else")) {
            next();
            n->c = parse_pipe(false);
            if (!n->c) return nullptr;
        }
        if (!expect_kw("end")) return nullptr;
        return n;
    }

    // The value of an object entry: pipes are allowed but no bare comma, as that separates the
    // entries. "{a: 1 | f, b: 2}" has two entries, the first with Pipe(1, f).
    Node* parse_value() {
        Node* left = parse_alt();
        if (!left) return nullptr;
        if (is_op("|")) {
            next();
            Node* r = parse_value();
            if (!r) return nullptr;
            return bin(Node_Kind::Pipe, left, r);
        }
        return left;
    }

    // `list` holds the keys and `list2` the values, at the same index. An entry may leave out its
    // value: "{a}" takes the input's own "a", and "{$x}" has the key "x" and the variable's value.
    Node* parse_object() {
        next(); // {
        Node* n = node(Node_Kind::Object);
        if (is_op("}")) {
            next();
            return n;
        }
        for (;;) {
            const Token& t = cur();
            Node* key = nullptr;
            Node* val = nullptr;
            // Keywords and numbers may be keys as they stand, and a number keeps its spelling as
            // text: "{1: 2}" has the key "1".
            if (t.kind == Tok::Ident || t.kind == Tok::Keyword || t.kind == Tok::Number) {
                key = node(Node_Kind::Literal);
                key->value = jv_str(std::string(t.text));
                next();
            } else if (t.kind == Tok::String) {
                key = string_node(t, "");
                next();
                if (!key) return nullptr;
            } else if (t.kind == Tok::Format) {
                std::string fmt(t.text);
                next();
                // A format can start a key only in front of a string, whose interpolations it then
                // applies to.
                if (cur().kind != Tok::String) return fail();
                key = string_node(cur(), fmt);
                next();
                if (!key) return nullptr;
            } else if (t.kind == Tok::Variable) {
                key = node(Node_Kind::Literal);
                key->value = jv_str(std::string(t.text));
                if (t.text == "__loc__") {
                    val = node(Node_Kind::Loc);
                    // The line comes from the token, as nodes are made without one.
                    val->line = t.line;
                } else {
                    val = node(Node_Kind::Var);
                    val->name = std::string(t.text);
                    val->pos = t.pos;
                }
                next();
            } else if (is_op("(")) {
                next();
                key = parse_pipe(false);
                if (!key || !expect_op(")")) return nullptr;
            } else {
                return fail();
            }
            if (is_op(":")) {
                next();
                val = parse_value();
                if (!val) return nullptr;
            } else if (!val) {
                // The short form needs a key that is itself a string or literal, so "{(.a)}"
                // without a value is refused.
                if (key->kind != Node_Kind::Literal && key->kind != Node_Kind::Str) return fail();
                val = node(Node_Kind::Index);
                // One key node serves both as the key and as the index to look up, with `a` left
                // null for the input. Code that changes a key node changes both uses.
                val->b = key;
            }
            n->list.push_back(key);
            n->list2.push_back(val);
            if (is_op(",")) {
                next();
                // A comma before the closing brace is accepted.
                if (is_op("}")) {
                    next();
                    return n;
                }
                continue;
            }
            if (!expect_op("}")) return nullptr;
            return n;
        }
    }

    // Why one switch over the token's kind: a term is where the grammar is least regular. A name
    // is a call, a literal (null, true and false only without an argument list) or
    // `break $label`; a call's arguments are whole pipes separated by ";", so a "," in them is
    // the comma operator. `try`, `reduce` and `foreach` take a postfix term where a pipe might
    // be expected, so `try error catch .` ends where jq ends it; `def` takes the rest of the pipe
    // as its body and `label` is handed to the pipe parser, which is why both are terms. A "."
    // before "[" or a string is a suffix of the identity, and unary minus takes only a postfix
    // term. The Depth guard bounds the nesting, so a deep program fails with a message.
    Node* parse_term() {
        Depth g(*this);
        if (!g.ok) return nullptr;
        const Token t = cur();
        switch (t.kind) {
        case Tok::Number: {
            // The lexer takes any run of digits and dots; one that is no number (1.2.3) is
            // refused in the reader's words, as tonumber would refuse its text.
            Reader rd;
            rd.text = t.text;
            Jv v;
            bool end;
            if (!jv_parse_next(rd, v, &end)) {
                if (message.empty())
                    message =
                        jv_parse_error_text(rd) + " (while parsing '" + std::string(t.text) + "')";
                return nullptr;
            }
            next();
            Node* n = node(Node_Kind::Literal);
            // Holds the literal in two forms, the parsed double and the text jv_canonical_literal
            // gives for it.
            n->value = jv_num_lit(jv_parse_f64(t.text), jv_canonical_literal(t.text));
            return n;
        }
        case Tok::String: {
            next();
            // The token has been passed by now, which decides the name an escape error shows; `t`
            // is a copy and still holds the string.
            return string_node_after(t, "");
        }
        case Tok::Format: {
            next();
            // In front of a string the format applies to its interpolations; alone it is a filter.
            if (cur().kind == Tok::String) {
                Token s = cur();
                next();
                return string_node_after(s, std::string(t.text));
            }
            Node* n = node(Node_Kind::Format);
            n->name = std::string(t.text);
            return n;
        }
        case Tok::Field: {
            next();
            Node* n = node(Node_Kind::Field);
            n->name = std::string(t.text);
            return n;
        }
        case Tok::Variable: {
            next();
            if (t.text == "__loc__") {
                Node* n = node(Node_Kind::Loc);
                n->line = t.line;
                return n;
            }
            Node* n = node(Node_Kind::Var);
            n->name = std::string(t.text);
            n->pos = t.pos;
            return n;
        }
        case Tok::Ident: {
            next();
            bool paren = is_op("(");
            // With an argument list even "null(1)" is a call. For null itself the node's value is
            // left as constructed.
            if (!paren && (t.text == "null" || t.text == "true" || t.text == "false")) {
                Node* n = node(Node_Kind::Literal);
                if (t.text == "true") n->value = jv_bool(true);
                else if (t.text == "false") n->value = jv_bool(false);
                return n;
            }
            // Without a variable behind it, "break" is an ordinary call.
            if (t.text == "break" && cur().kind == Tok::Variable) {
                Node* n = node(Node_Kind::Break);
                n->name = std::string(cur().text);
                next();
                return n;
            }
            Node* n = node(Node_Kind::Call);
            n->name = std::string(t.text);
            n->pos = t.pos;
            if (paren) {
                next();
                for (;;) {
                    Node* arg = parse_pipe(false);
                    if (!arg) return nullptr;
                    n->list.push_back(arg);
                    if (is_op(";")) {
                        next();
                        continue;
                    }
                    if (!expect_op(")")) return nullptr;
                    break;
                }
            }
            // Name and number of arguments together, so functions can share a name: "f" gives
            // "f/0" and "f(1; 2)" gives "f/2".
            n->key = n->name + "/" + std::to_string(n->list.size());
            return n;
        }
        case Tok::Keyword: {
            if (t.text == "if") return parse_if();
            if (t.text == "try") {
                next();
                Node* n = node(Node_Kind::Try);
                // Body and handler are postfix terms, so "try f | g" is Pipe(Try(f), g) and errors
                // of g are outside the try.
                n->a = parse_postfix(false);
                if (!n->a) return nullptr;
                if (is_kw("catch")) {
                    next();
                    n->b = parse_postfix(false);
                    if (!n->b) return nullptr;
                }
                return n;
            }
            if (t.text == "reduce" || t.text == "foreach") {
                // Both forms fill the same fields: `a` the source, `list` the patterns, `b` the
                // start value, `c` the update. Only foreach may have a third part, in `d`, which
                // stays null when it is left out.
                bool fe = t.text == "foreach";
                next();
                Node* n = node(fe ? Node_Kind::Foreach : Node_Kind::Reduce);
                n->a = parse_postfix(false);
                if (!n->a || !expect_kw("as") || !parse_patterns(n) || !expect_op("("))
                    return nullptr;
                n->b = parse_pipe(false);
                if (!n->b || !expect_op(";")) return nullptr;
                n->c = parse_pipe(false);
                if (!n->c) return nullptr;
                if (fe && is_op(";")) {
                    next();
                    n->d = parse_pipe(false);
                    if (!n->d) return nullptr;
                }
                if (!expect_op(")")) return nullptr;
                return n;
            }
            if (t.text == "def") {
                Node* d = parse_def();
                if (!d) return nullptr;
                d->b = parse_pipe(false);
                return d->b ? d : nullptr;
            }
            // The keyword has not been passed, so parse_pipe finds it again and handles it.
            if (t.text == "label") return parse_pipe(false);
            return fail();
        }
        case Tok::Op: {
            if (t.text == "..") {
                next();
                return node(Node_Kind::Recurse);
            }
            if (t.text == "(") {
                next();
                Node* e = parse_pipe(false);
                if (!e || !expect_op(")")) return nullptr;
                // Parentheses leave no node; the grouping is in the shape of the tree.
                return e;
            }
            if (t.text == "[") {
                next();
                Node* n = node(Node_Kind::Array);
                if (is_op("]")) {
                    next();
                    return n;
                }
                // The whole pipe between the brackets, commas included, is one expression: "[1,
                // 2]" holds a single Comma node. For "[]" `a` stays null.
                n->a = parse_pipe(false);
                if (!n->a || !expect_op("]")) return nullptr;
                return n;
            }
            if (t.text == ".") {
                next();
                if (is_op("[")) {
                    next();
                    // Reads this first bracket only; parse_postfix adds the suffixes behind it.
                    return parse_suffix(nullptr);
                }
                if (cur().kind == Tok::String) {
                    Token s = cur();
                    next();
                    Node* ix = node(Node_Kind::Index);
                    ix->b = string_node_after(s, "");
                    return ix->b ? ix : nullptr;
                }
                return node(Node_Kind::Identity);
            }
            if (t.text == "{") return parse_object();
            // parse_unary takes a minus before it would get here. This branch serves callers that
            // start below it, such as the body of `try` or the source of `reduce`.
            if (t.text == "-") {
                next();
                Node* n = node(Node_Kind::Neg);
                n->a = parse_postfix(true);
                return n->a ? n : nullptr;
            }
            return fail();
        }
        case Tok::Eof: return fail();
        }
        return fail();
    }

    // A string literal whose token has already been consumed: escape errors name the token
    // after it, which is now current.
    Node* string_node_after(const Token& t, const std::string& fmt) { return string_node(t, fmt); }

    // Turns raw token text into a node. Text without interpolations becomes one Literal, and then
    // `fmt` has nothing to act on and is dropped. Otherwise a Str lists the text pieces and the
    // expressions in order.
    Node* string_node(const Token& t, const std::string& fmt) {
        std::string_view s = t.text;
        std::string buf;
        std::vector<Node*> parts;
        auto flush = [&] {
            // No empty pieces are made: "\(1)" has the expression as its only part.
            if (buf.empty()) return;
            Node* lit = node(Node_Kind::Literal);
            lit->value = jv_str(buf);
            // Marks a piece of plain text, to tell it from a literal that was interpolated.
            lit->cache = 1;
            parts.push_back(lit);
            buf.clear();
        };
        for (size_t i = 0; i < s.size(); i++) {
            char c = s[i];
            if (c != '\\') {
                buf.push_back(c);
                continue;
            }
            if (i + 1 >= s.size()) return fail();
            char e = s[++i];
            switch (e) {
            case '"': buf.push_back('"'); break;
            case '\\': buf.push_back('\\'); break;
            case '/': buf.push_back('/'); break;
            case 'b': buf.push_back('\b'); break;
            case 'f': buf.push_back('\f'); break;
            case 'n': buf.push_back('\n'); break;
            case 'r': buf.push_back('\r'); break;
            case 't': buf.push_back('\t'); break;
            case 'u': {
                auto hex = [&](size_t at, uint32_t* v) {
                    if (at + 4 > s.size()) return false;
                    uint32_t x = 0;
                    for (size_t k = 0; k < 4; k++) {
                        char h = s[at + k];
                        int d = h >= '0' && h <= '9'   ? h - '0'
                                : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                       : -1;
                        if (d < 0) return false;
                        x = x * 16 + uint32_t(d);
                    }
                    *v = x;
                    return true;
                };
                uint32_t cp;
                if (!hex(i + 1, &cp)) return fail();
                // Leaves `i` on the last digit, and the loop's own step goes past it.
                i += 4;
                // Characters above U+FFFF are written as two escapes. With `i` on the last digit
                // of the first, the second fills `i` + 1 to `i` + 6. D83D and DE00 give 0x10000 +
                // 0x3D * 0x400 + 0x200 = 0x1F600. If the second is no low half, `i` stays put and
                // it is read as an escape of its own.
                if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 < s.size() + 0 && s[i + 1] == '\\' &&
                    s[i + 2] == 'u') {
                    uint32_t lo;
                    if (hex(i + 3, &lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
                        cp = 0x10000 + (cp - 0xD800) * 0x400 + (lo - 0xDC00);
                        i += 6;
                    }
                }
                // A half without its partner is no character, so U+FFFD takes its place.
                if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
                base::utf8_append(buf, cp);
                break;
            }
            case '(': {
                // Looks for the parenthesis closing the interpolation. In "\(f(1))" the count goes
                // 1, 2, 1, 0, and `j` stops on the last one. Strings inside are skipped, so a ")"
                // in quotes does not count.
                size_t j = i + 1;
                int dep = 1;
                while (j < s.size() && dep > 0) {
                    char d = s[j];
                    if (d == '(') dep++;
                    else if (d == ')') dep--;
                    else if (d == '"') {
                        j++;
                        while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
                    }
                    if (dep > 0) j++;
                }
                if (dep > 0 || j >= s.size()) return fail();
                // The inner text gets a parser of its own, which puts its nodes into the same
                // program and starts at the current depth, so nested interpolations share one
                // limit.
                Parser inner;
                inner.prog = prog;
                inner.src = s.substr(i + 1, j - i - 1);
                inner.depth = depth;
                if (!inner.lex()) {
                    message = inner.message;
                    return nullptr;
                }
                Node* e2 = inner.parse_pipe(false);
                // The inner text must be one complete pipe; anything after it, as in "\(1 2)", is
                // an error.
                if (e2 && inner.cur().kind != Tok::Eof) e2 = inner.fail();
                if (!e2) {
                    message = inner.message;
                    return nullptr;
                }
                // The text before the interpolation has to enter the list ahead of the expression.
                flush();
                parts.push_back(e2);
                i = j;
                break;
            }
            default: return fail();
            }
        }
        flush();
        if (parts.empty()) {
            Node* n = node(Node_Kind::Literal);
            n->value = jv_str("");
            return n;
        }
        // Only a single piece of plain text may stand for the whole string. "\(1)" also has one
        // Literal part, but without the mark; it must remain a Str, or the result would be the
        // number.
        if (parts.size() == 1 && parts[0]->kind == Node_Kind::Literal && parts[0]->cache == 1) {
            parts[0]->value = jv_str(jv_valid_utf8(*parts[0]->value.text));
            // The mark is removed from a finished string, so that when it is itself interpolated,
            // as in "a\("b")", the outer string does not take it for its own text.
            parts[0]->cache = 0;
            return parts[0];
        }
        Node* n = node(Node_Kind::Str);
        n->list = std::move(parts);
        n->name = fmt;
        return n;
    }
};

// The module directive and the import and include directives at the head of a unit.
bool Parser::directives(Tool_Ctx& cx) {
    // Reads one term and runs it at parse time in an empty environment, so module metadata is
    // known before the program starts. The last output counts, and it must be an object.
    auto constant = [&](Jv* v) {
        Node* n = parse_term();
        if (!n) return false;
        Jv last;
        auto each = [&](const Jv& x, const Path&) {
            last = x;
            return true;
        };
        bool ok = jq_eval(cx, n, Env{}, Jv{}, Path{}, out_of(each)) && last.kind == Kind::Object;
        // An error raised by this evaluation must not be left over for the real run; the parser
        // reports it with its own message.
        rs(cx).has_error = false;
        rs(cx).error = Jv{};
        if (!ok) {
            if (message.empty()) message = "Module metadata must be an object";
            return false;
        }
        *v = last;
        return true;
    };
    // "module" is no keyword, so what follows decides: "module {...};" is the directive, while
    // "module" alone or "module | f" is a call to a function of that name.
    if (cur().kind == Tok::Ident && cur().text == "module" && ahead(1).kind != Tok::Eof &&
        !(ahead(1).kind == Tok::Op && ahead(1).text != "{" && ahead(1).text != "[")) {
        next();
        if (!constant(&prog->meta)) return false;
        prog->has_meta = true;
        if (!expect_op(";")) return false;
    }
    while (is_kw("import") || is_kw("include")) {
        Import im;
        im.kind = is_kw("import") ? Import_Kind::Module : Import_Kind::Include;
        next();
        // Remembered before the term is parsed, so the error can point at where the path starts.
        int64_t at = cur().pos;
        Node* p = parse_term();
        if (!p) return false;
        if (p->kind == Node_Kind::Literal && p->value.kind == Kind::String) {
            im.path = *p->value.text;
        } else if (p->kind == Node_Kind::Str) {
            for (Node* part : p->list) {
                // Only text pieces: an interpolation, even of a literal, is no constant path.
                if (part->kind != Node_Kind::Literal || part->cache != 1) {
                    message = "Import path must be constant";
                    err_pos = at;
                    return false;
                }
                im.path += *part->value.text;
            }
        } else {
            message = "Import path must be constant";
            err_pos = at;
            return false;
        }
        if (im.kind == Import_Kind::Module) {
            if (!expect_kw("as")) return false;
            // A "$" name after "as" makes it a data import. The alias is stored without the "$"
            // either way, so `kind` is what keeps the two apart.
            if (cur().kind == Tok::Variable) im.kind = Import_Kind::Data;
            else if (cur().kind != Tok::Ident && cur().kind != Tok::Keyword) return fail();
            im.alias = std::string(cur().text);
            next();
        }
        // The metadata is optional: anything but ";" here is read as its start.
        if (!is_op(";")) {
            if (!constant(&im.meta)) return false;
            im.has_meta = true;
        }
        if (!expect_op(";")) return false;
        prog->imports.push_back(std::move(im));
    }
    return true;
}

} // namespace

// Tells whether an expression is known to give no more than one output for an input, judged from
// the tree alone. Kinds not listed, calls among them, count as possibly more, so a new node kind
// is treated with caution until added. Null is a part left out, such as the base of ".[0]" or a
// missing else, and counts as one value.
bool jq_single_valued(const Node* n) {
    if (!n) return true;
    switch (n->kind) {
    case Node_Kind::Identity:
    case Node_Kind::Literal:
    case Node_Kind::Var:
    case Node_Kind::Array:
    case Node_Kind::Loc: return true;
    case Node_Kind::Str:
        for (const Node* p : n->list)
            if (p->kind != Node_Kind::Literal && !jq_single_valued(p)) return false;
        return true;
    case Node_Kind::Field:
    case Node_Kind::Neg: return jq_single_valued(n->a);
    case Node_Kind::Index:
    case Node_Kind::Pipe:
    case Node_Kind::Binop:
    case Node_Kind::And:
    case Node_Kind::Or: return jq_single_valued(n->a) && jq_single_valued(n->b);
    case Node_Kind::If:
        return jq_single_valued(n->a) && jq_single_valued(n->b) && jq_single_valued(n->c);
    default: return false;
    }
}

// Returns an empty string on success and the message otherwise. The order is fixed: tokens first,
// then the directives at the head, then the program itself.
std::string jq_parse(Tool_Ctx& cx, Program& p, std::string_view src, int64_t* err_pos) {
    *err_pos = -1;
    Parser ps;
    ps.prog = &p;
    ps.src = src;
    if (!ps.lex()) return ps.message;
    if (!ps.directives(cx)) {
        *err_pos = ps.err_pos;
        return ps.message;
    }
    // A source with nothing but directives, blanks or comments is no error; its main program is a
    // node in its default state.
    if (ps.cur().kind == Tok::Eof) {
        ps.prog->nodes.push_back(std::make_unique<Node>());
        p.main = ps.prog->nodes.back().get();
        return "";
    }
    Node* m = ps.parse_pipe(true);
    // parse_pipe stops at the first token it cannot use, so leftovers have to be refused here: "1
    // 2" fails at the second number.
    if (m && ps.cur().kind != Tok::Eof) m = ps.fail();
    if (!m) return ps.message.empty() ? "syntax error" : ps.message;
    p.main = m;
    return "";
}

// Reads a module: directives, then definitions, gathered in `defs` in source order without a body
// to run.
std::string jq_parse_library(Tool_Ctx& cx, Program& p, std::string_view src) {
    Parser ps;
    ps.prog = &p;
    ps.src = src;
    if (!ps.lex() || !ps.directives(cx)) return ps.message;
    while (ps.is_kw("def")) {
        Node* d = ps.parse_def();
        if (!d) return ps.message.empty() ? "syntax error" : ps.message;
        p.defs.push_back(d);
    }
    // Text after the last definition is not parsed, just noted for the caller to judge.
    p.lib_has_main = ps.cur().kind != Tok::Eof;
    return "";
}

} // namespace kt::jq
