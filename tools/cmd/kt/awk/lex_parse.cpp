// awk program text to the program model: the lexer (tokens with lines and columns, the slash
// rule, literals and escapes) and the recursive-descent parser of rules, functions, statements
// and expressions, keeping the first error. Entry point: parse_source. Covered by
// tools/cmd/test/awk_test.cpp.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "tools/cmd/kt/awk/awk.h"

namespace kt::awk {

namespace {

// Nesting deeper than this (blocks, statements, parentheses, operators) is refused with a
// message instead of running the parser's recursion off the stack.
constexpr int Max_Parse_Depth = 2000;

// One lexed token. `text` holds a word, or the body of a string or regexp with its escapes already
// handled; `num` holds a number's value, and `builtin` is set along with T_Builtin. Operators
// leave all three at their defaults. `line` counts from 1 and `col` from 0, in bytes, and both are
// taken at the token's first character.
struct Token {
    Tok kind = T_End;
    std::string text;
    double num = 0;
    int64_t line = 1, col = 0;
    Builtin builtin = Builtin::None;
};

struct Keyword {
    const char* name;
    Tok tok;
};
// A word found here can't name a variable, function or parameter, since those places ask for
// T_Name or T_Func_Name. `func` and `function` give the same token.
constexpr Keyword keywords[] = {
    {"BEGIN", T_Begin},
    {"END", T_End_Kw},
    {"BEGINFILE", T_Beginfile},
    {"ENDFILE", T_Endfile},
    {"function", T_Function},
    {"func", T_Function},
    {"if", T_If},
    {"else", T_Else},
    {"while", T_While},
    {"for", T_For},
    {"do", T_Do},
    {"break", T_Break},
    {"continue", T_Continue},
    {"next", T_Next},
    {"nextfile", T_Nextfile},
    {"exit", T_Exit},
    {"return", T_Return},
    {"delete", T_Delete},
    {"in", T_In},
    {"getline", T_Getline},
    {"print", T_Print},
    {"printf", T_Printf},
};

// A word's index in this table is cast straight to Builtin, so the order must follow that enum.
// Entry 0 is a filler that scan skips by starting at 1, which puts `length` at 1 and `substr` at
// 2.
constexpr const char* builtin_names[] = {
    "",         "length",  "substr", "index",    "split",   "sub",    "gsub",     "gensub",
    "match",    "sprintf", "sin",    "cos",      "atan2",   "exp",    "log",      "sqrt",
    "int",      "rand",    "srand",  "tolower",  "toupper", "system", "close",    "fflush",
    "strftime", "systime", "mktime", "asort",    "asorti",  "and",    "or",       "xor",
    "lshift",   "rshift",  "compl",  "strtonum", "isarray", "typeof", "patsplit",
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Call it only on a character that passed is_hex: anything else falls into the last branch and
// gives a meaningless number. `b` gives 11 and `F` gives 15.
int hex_val(char c) {
    return is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

// The operators, each before those that begin it, so the first that matches is the longest.
// "/" is left to the lexer, which tells a division from a regular expression by what came
// before; a lone "&" is no operator.
struct Op_Text {
    char text[4]; // held in the row: no pointers for the loader to rewrite
    Tok tok;
};
constexpr Op_Text op_texts[] = {
    {"{", T_LBrace},      {"}", T_RBrace},      {"(", T_LParen},       {")", T_RParen},
    {"[", T_LBracket},    {"]", T_RBracket},    {";", T_Semi},         {",", T_Comma},
    {"?", T_Quest},       {":", T_Colon},       {"~", T_Match},        {"$", T_Dollar},
    {"++", T_Incr},       {"+=", T_Add_Assign}, {"+", T_Plus},         {"--", T_Decr},
    {"-=", T_Sub_Assign}, {"-", T_Minus},       {"**=", T_Pow_Assign}, {"**", T_Pow},
    {"*=", T_Mul_Assign}, {"*", T_Star},        {"%=", T_Mod_Assign},  {"%", T_Percent},
    {"^=", T_Pow_Assign}, {"^", T_Pow},         {"==", T_Eq},          {"=", T_Assign},
    {"<=", T_Le},         {"<", T_Lt},          {"!=", T_Ne},          {"!~", T_No_Match},
    {"!", T_Not},         {">=", T_Ge},         {">>", T_Append},      {">", T_Gt},
    {"||", T_Or},         {"|&", T_Pipe_Amp},   {"|", T_Pipe},         {"&&", T_And},
};

// Tries the rows in table order. A row longer than the text that is left can't match, so `a**` at
// the very end of the source still gives T_Pow after the `**=` row has failed. Null sends scan on
// to numbers and words.
const Op_Text* op_at(std::string_view src, size_t pos) {
    for (const Op_Text& o : op_texts)
        if (src.substr(pos).starts_with(o.text)) return &o;
    return nullptr;
}

// State of one parse_source call. scan cuts tokens from `src` at `pos`, and advance puts the next
// one in `tok`. A parse method is entered with its first token in `tok` and, when it succeeds,
// leaves there the first token it did not take. The expression methods run from the loosest
// binding, parse_expr, to the tightest, parse_primary_noincr, each calling a tighter one for its
// operands.
struct Parser {
    Program* prog = nullptr;
    std::string_view src;
    std::string name;
    size_t pos = 0;
    int64_t line = 1;
    // Offset of the current line's first byte; columns are `pos` minus this. Each place that steps
    // over a line break has to update it together with `line`.
    size_t line_start = 0;
    // Kind of the last token scanned, which may be the peeked one and not `tok`. It starts as
    // T_Newline so that a "/" opening the program begins a regular expression.
    Tok prev_kind = T_Newline;
    // The lexer's first complaint, kept apart from `err` because scanning goes on after it;
    // parse_source reports it when the parser itself found nothing wrong.
    std::string lex_error;
    int64_t lex_error_line = 0;
    Token tok, peek;
    // True while `peek` holds a token already scanned but not yet made current. `pos`, `line` and
    // `prev_kind` are then past that token, not past `tok`.
    bool has_peek = false;
    // The function whose body is being parsed, or null in a rule. It decides whether a name can be
    // a parameter and whether `return` is allowed.
    Func* cur_func = nullptr;
    Parse_Error err;
    // Above zero inside the unparenthesised arguments or target of a print, where ">" is a
    // redirection. Brackets and parentheses set it to zero for their contents and put it back
    // afterwards, so ">" compares again there.
    int print_depth = 0;
    // Current nesting, raised by deeper and lowered by the method that called it.
    int depth = 0;

    // ---- Lexer -------------------------------------------------------------------------------
    void lex_fail(const char* msg) {
        if (lex_error.empty()) {
            lex_error = msg;
            lex_error_line = line;
        }
    }

    // Reads the rest of a string, entered just after the opening quote, and stores the decoded
    // text. A newline ends it with an error but is left unread, so the next scan still returns it
    // as a token.
    void read_string(Tool_Ctx& cx, Token& t) {
        std::string out;
        for (;;) {
            if (pos >= src.size() || src[pos] == '\n') {
                lex_fail("unterminated string");
                break;
            }
            char c = src[pos];
            if (c == '"') {
                pos++;
                break;
            }
            if (c == '\\') {
                // Zero means aw_escape knows no such escape and has added nothing, so the cases
                // below decide. Otherwise skip the backslash and the `used` characters after it:
                // for `\x41` that is 1 + 3.
                size_t used = aw_escape(src.substr(pos + 1), out);
                if (used) {
                    pos += 1 + used;
                    continue;
                }
                // A backslash at the end of a line joins the two lines: neither character enters
                // the string, but the line count must move on or later errors would name the wrong
                // line.
                if (pos + 1 < src.size() && src[pos + 1] == '\n') {
                    pos += 2;
                    line++;
                    line_start = pos;
                    continue;
                }
                // A backslash as the last character of the source: step past it so the test at the
                // top of the loop reports the string as unterminated.
                if (pos + 1 >= src.size()) {
                    pos++;
                    continue;
                }
                // An unknown escape gets a warning and loses its backslash, so `"\q"` becomes `q`.
                // aw_unescape differs here and keeps both characters.
                char x = src[pos + 1];
                out_flush_warn(cx, x);
                out.push_back(x);
                pos += 2;
                continue;
            }
            out.push_back(c);
            pos++;
        }
        t.text = std::move(out);
    }

    void out_flush_warn(Tool_Ctx& cx, char x);

    // Reads a regular expression, entered just after the opening "/", up to the next "/" outside
    // brackets. The text is stored without the slashes and with its escapes still in place, apart
    // from `\/`.
    void read_regex(Token& t) {
        std::string out;
        bool in_bracket = false;
        for (;;) {
            if (pos >= src.size() || src[pos] == '\n') {
                lex_fail("unterminated regexp");
                break;
            }
            char c = src[pos];
            if (c == '/' && !in_bracket) {
                pos++;
                break;
            }
            // An escaped pair is taken whole, so neither `\/` nor `\[` is seen by the tests below.
            // `a\/b\.c` is stored as `a/b\.c`: the slash needs no escape once the delimiters are
            // gone, while other escapes keep their meaning for the regular expression.
            if (c == '\\' && pos + 1 < src.size() && src[pos + 1] != '\n') {
                if (src[pos + 1] == '/') {
                    out.push_back('/');
                } else {
                    out.push_back('\\');
                    out.push_back(src[pos + 1]);
                }
                pos += 2;
                continue;
            }
            if (c == '[' && !in_bracket) {
                in_bracket = true;
                out.push_back(c);
                pos++;
                // A "]" right after "[" or "[^" is a member and not the end of the brackets.
                // Without this step `/[]/]/` would close its brackets at once and end at the
                // second slash.
                if (pos < src.size() && src[pos] == '^') out.push_back(src[pos++]);
                if (pos < src.size() && src[pos] == ']') out.push_back(src[pos++]);
                continue;
            }
            if (c == '[' && in_bracket && pos + 1 < src.size() &&
                (src[pos + 1] == ':' || src[pos + 1] == '.' || src[pos + 1] == '=')) {
                // A class name and its kin inside the brackets are taken whole: their "]" does
                // not close the brackets, so a "/" after them is still a member.
                size_t close = src.find(std::string{src[pos + 1], ']'}, pos + 2);
                size_t eol = src.find('\n', pos);
                // If the closing mark is missing from this line, the "[" is an ordinary member and
                // is added below like any other character.
                if (close != std::string_view::npos && close < eol) {
                    out.append(src.substr(pos, close + 2 - pos));
                    pos = close + 2;
                    continue;
                }
            }
            if (c == ']' && in_bracket) in_bracket = false;
            out.push_back(c);
            pos++;
        }
        t.text = std::move(out);
    }

    // Reads a number at `pos`, which must be on a digit or on a "." with a digit after it. There
    // are three forms: hexadecimal after 0x, octal when a leading zero is followed by octal digits
    // alone, and decimal for the rest.
    void read_number(Token& t) {
        size_t start = pos;
        if (src[pos] == '0' && pos + 2 < src.size() + 0 &&
            (src[pos + 1] == 'x' || src[pos + 1] == 'X') && pos + 2 < src.size() &&
            is_hex(src[pos + 2])) {
            pos += 2;
            // Summed in a double, so a long constant loses low digits instead of wrapping round.
            // `0x1F` gives 1 * 16 + 15 = 31.
            double v = 0;
            while (pos < src.size() && is_hex(src[pos])) v = v * 16 + hex_val(src[pos++]);
            t.num = v;
            return;
        }
        while (pos < src.size() && is_digit(src[pos])) pos++;
        if (pos < src.size() && src[pos] == '.') {
            pos++;
            while (pos < src.size() && is_digit(src[pos])) pos++;
        }
        if (pos < src.size() && (src[pos] == 'e' || src[pos] == 'E')) {
            // The exponent is tried with a second position and accepted only if it has a digit. In
            // `1e+x` the number therefore stops at `1`, and `e` is read next as a name.
            size_t q = pos + 1;
            if (q < src.size() && (src[q] == '+' || src[q] == '-')) q++;
            if (q < src.size() && is_digit(src[q])) {
                while (q < src.size() && is_digit(src[q])) q++;
                pos = q;
            }
        }
        std::string text(src.substr(start, pos - start));
        // A "." or an "e" fails the digit test as well, so `0.5` stays decimal. `017` gives 1 * 8
        // + 7 = 15, `019` gives 19 because 9 is no octal digit, and a lone `0` is too short to
        // count as octal.
        bool octal = text.size() >= 2 && text[0] == '0';
        for (char c : text)
            if (c < '0' || c > '7') octal = false;
        if (octal) {
            double v = 0;
            for (char c : text) v = v * 8 + (c - '0');
            t.num = v;
        } else {
            t.num = strtod(text.c_str(), nullptr);
        }
    }

    // Produces the next token: skips blanks, comments and joined lines, notes the position, then
    // picks the kind by the first character. Parser code should go through advance or peek_tok,
    // since calling this directly would pass over a token held in `peek`.
    Token scan(Tool_Ctx& cx) {
        Token t;
        for (;;) {
            while (pos < src.size() && (src[pos] == ' ' || src[pos] == '\t' || src[pos] == '\r'))
                pos++;
            // Stops before the newline, which must still come out as a token because it ends the
            // statement in front of the comment.
            if (pos < src.size() && src[pos] == '#') {
                while (pos < src.size() && src[pos] != '\n') pos++;
                continue;
            }
            // A backslash joins lines only when the line break follows at once, with or without a
            // carriage return. Otherwise it stays where it is and is refused as an unknown
            // character below.
            if (pos < src.size() && src[pos] == '\\') {
                if (pos + 1 < src.size() && src[pos + 1] == '\n') {
                    pos += 2;
                    line++;
                    line_start = pos;
                    continue;
                }
                if (pos + 2 < src.size() && src[pos + 1] == '\r' && src[pos + 2] == '\n') {
                    pos += 3;
                    line++;
                    line_start = pos;
                    continue;
                }
            }
            break;
        }
        // Taken before the token is read, so a newline token carries the number of the line it
        // ends, and a string running over joined lines carries the line it starts on.
        t.line = line;
        t.col = int64_t(pos - line_start);
        if (pos >= src.size()) {
            t.kind = T_End;
            prev_kind = T_End;
            return t;
        }
        char c = src[pos];
        char n1 = pos + 1 < src.size() ? src[pos + 1] : 0;
        auto op = [&](Tok k, size_t len) {
            t.kind = k;
            pos += len;
        };
        switch (c) {
        case '\n':
            op(T_Newline, 1);
            line++;
            line_start = pos;
            break;
        case '/':
            // After something that can end an operand, "/" divides; anywhere else it opens a
            // regular expression. So `n / 2` and `length / 2` divide, while `x ~ /2/` and `(/2/)`
            // match. The "/=" operator is looked for only in the first case, which lets `/=/` be a
            // regular expression.
            switch (prev_kind) {
            case T_RParen:
            case T_RBracket:
            case T_Dollar:
            case T_Incr:
            case T_Decr:
            case T_Number:
            case T_String:
            case T_Regex:
            case T_Name:
            case T_Builtin: n1 == '=' ? op(T_Div_Assign, 2) : op(T_Slash, 1); break;
            default:
                pos++;
                t.kind = T_Regex;
                read_regex(t);
            }
            break;
        case '"':
            pos++;
            t.kind = T_String;
            read_string(cx, t);
            break;
        default:
            // Operators are tried before numbers; no operator starts with a digit or ".", so `.5`
            // still reaches the number branch.
            if (const Op_Text* o = op_at(src, pos)) {
                op(o->tok, strlen(o->text));
            } else if (is_digit(c) || (c == '.' && is_digit(n1))) {
                t.kind = T_Number;
                read_number(t);
            } else if (is_alpha(c)) {
                size_t s = pos;
                while (pos < src.size() && (is_alpha(src[pos]) || is_digit(src[pos]))) pos++;
                std::string_view w = src.substr(s, pos - s);
                t.text.assign(w);
                t.kind = T_Name;
                for (const Keyword& k : keywords)
                    if (w == k.name) t.kind = k.tok;
                if (t.kind == T_Name) {
                    for (size_t i = 1; i < std::size(builtin_names); i++)
                        if (w == builtin_names[i]) {
                            t.kind = T_Builtin;
                            t.builtin = Builtin(i);
                        }
                }
                // The "(" must touch the name to make it a user function's call: `f(x)` is a call,
                // and `f (x)` is the variable f joined to x. Keywords and built-ins have their
                // kind already, so a blank before their "(" makes no difference.
                if (t.kind == T_Name && pos < src.size() && src[pos] == '(') t.kind = T_Func_Name;
            } else {
                // `pos` stays on the unknown character, so scanning again gives T_End again and
                // the parser can't run on past it.
                lex_fail("syntax error");
                t.kind = T_End;
            }
        }
        prev_kind = t.kind;
        return t;
    }

    // Makes the next token current, taking the peeked one first. The old token's text is lost, so
    // callers copy a name or a line number they still need before calling this.
    void advance(Tool_Ctx& cx) {
        if (has_peek) {
            tok = std::move(peek);
            has_peek = false;
        } else {
            tok = scan(cx);
        }
    }
    // Looks one token ahead without changing `tok`. The reference is to the `peek` member, so use
    // it before the next advance moves the token out.
    const Token& peek_tok(Tool_Ctx& cx) {
        if (!has_peek) {
            peek = scan(cx);
            has_peek = true;
        }
        return peek;
    }

    // ---- Errors ------------------------------------------------------------------------------
    void fail(const char* msg) {
        if (err.message.empty()) {
            err.message = msg;
            // Relies on the order of the Tok enum: the kinds before T_LBrace get the message about
            // a newline or the end of the text.
            if (!strcmp(msg, "syntax error") && tok.kind < T_LBrace)
                err.message = "unexpected newline or end of string";
            err.line = tok.line;
            err.col = tok.col;
        }
        tok.kind = T_End;
    }
    // Same as fail, but for a message built at run time, which is kept word for word.
    void fail_msg(std::string msg) {
        if (err.message.empty()) {
            err.message = std::move(msg);
            err.line = tok.line;
            err.col = tok.col;
        }
        tok.kind = T_End;
    }
    void expect(Tool_Ctx& cx, Tok k) {
        if (tok.kind == k) advance(cx);
        else fail("syntax error");
    }
    void skip_newlines(Tool_Ctx& cx) {
        while (tok.kind == T_Newline) advance(cx);
    }
    // Counts one more level, or reports an error and returns false. After true the caller must
    // lower `depth` on each way out. One pair of parentheses costs two levels, one in parse_expr
    // and one in parse_primary, so about a thousand nested pairs reach the limit; stack_low can
    // refuse sooner.
    bool deeper(Tool_Ctx& cx) {
        if (++depth > Max_Parse_Depth || stack_low(cx)) {
            fail_msg("program nested too deeply");
            return false;
        }
        return true;
    }

    // ---- Nodes -------------------------------------------------------------------------------
    Node* node(Kind k, int64_t ln = -1) {
        prog->nodes.push_back(std::make_unique<Node>());
        Node* n = prog->nodes.back().get();
        n->kind = k;
        n->line = ln < 0 ? tok.line : ln;
        return n;
    }
    // Stands in for an operand that couldn't be parsed, because callers look at the result's kind
    // and line without testing for null.
    Node* placeholder() { return node(Kind::Num); }

    // Records that a parameter of the current function is used as an array. Null and nodes that
    // are not parameters are ignored. `param_is_array` must already have one entry per parameter,
    // which parse_function sees to before it reads the body.
    void mark_array(Node* n) {
        if (n && n->kind == Kind::Local && cur_func) cur_func->param_is_array[size_t(n->slot)] = 1;
    }

    // Finds or creates the record for a function name. A call may come before the definition: it
    // creates the record, and parse_function later fills in that same one, so the pointer in the
    // call's node needs no patching. `func_order` gets each name once, in order of first mention.
    Func* func_record(const std::string& name, int64_t ln) {
        auto it = prog->funcs.find(name);
        if (it != prog->funcs.end()) return it->second.get();
        auto f = std::make_unique<Func>();
        f->name = name;
        f->line = ln;
        Func* r = f.get();
        prog->funcs.emplace(name, std::move(f));
        prog->func_order.push_back(name);
        return r;
    }

    // Turns a name into a variable node. Parameters are looked up first, so they hide globals and
    // functions of the same name: in `function f(a, b)`, `b` becomes Local with slot 1. Any other
    // name gets a global slot on first mention, unless a function of that name is already on
    // record.
    Node* name_ref(const std::string& nm) {
        if (cur_func) {
            for (size_t i = 0; i < cur_func->params.size(); i++)
                if (cur_func->params[i] == nm) {
                    Node* n = node(Kind::Local);
                    n->slot = int64_t(i);
                    n->text = nm;
                    return n;
                }
        }
        if (prog->funcs.count(nm)) {
            fail_msg("function `" + nm +
                     "' called with space between name and `(',\nor used as a variable or an "
                     "array");
            return placeholder();
        }
        Node* n = node(Kind::Var);
        n->slot = global_slot(*prog, nm);
        n->text = nm;
        return n;
    }

    // ---- Expressions -------------------------------------------------------------------------
    Node* parse_expr(Tool_Ctx& cx) {
        if (!deeper(cx)) return placeholder();
        Node* left = parse_left(cx, &Parser::parse_and, Kind::Or, {T_Or});
        // Needs the assignment operators to be contiguous in Tok, from T_Assign to T_Pow_Assign.
        if (tok.kind >= T_Assign && tok.kind <= T_Pow_Assign) {
            // With nothing to assign to, the operator is left unread, and the caller refuses it
            // because it expects a separator or a closing mark there.
            if (!assignable(left)) {
                depth--;
                return left;
            }
            Node* n = node(Kind::Assign);
            n->op = tok.kind;
            advance(cx);
            skip_newlines(cx);
            n->a = left;
            n->b = parse_expr(cx);
            depth--;
            return n;
        }
        if (tok.kind == T_Quest) {
            advance(cx);
            skip_newlines(cx);
            Node* n = node(Kind::Cond, left->line);
            n->a = left;
            n->b = parse_expr(cx);
            skip_newlines(cx);
            expect(cx, T_Colon);
            skip_newlines(cx);
            n->c = parse_expr(cx);
            depth--;
            return n;
        }
        depth--;
        return left;
    }

    // Terms of the level `below` joined from the left into `kind` nodes by the operators `ops`
    // (the operator kept as the node's op); "||" and "&&" may end a line.
    Node* parse_left(Tool_Ctx& cx, Node* (Parser::*below)(Tool_Ctx&), Kind kind,
                     std::initializer_list<Tok> ops) {
        bool logical = kind == Kind::Or || kind == Kind::And;
        Node* left = (this->*below)(cx);
        while (std::find(ops.begin(), ops.end(), tok.kind) != ops.end()) {
            Node* n = node(kind);
            // The kind alone tells "||" from "&&"; the other levels share a kind among several
            // operators and need `op`.
            if (!logical) n->op = tok.kind;
            advance(cx);
            if (logical) skip_newlines(cx);
            // The tree built so far becomes the left operand of the next operator, so `10 - 4 - 3`
            // is (10 - 4) - 3 = 3.
            n->a = left;
            n->b = (this->*below)(cx);
            left = n;
        }
        return left;
    }

    Node* parse_and(Tool_Ctx& cx) {
        return parse_left(cx, &Parser::parse_match, Kind::And, {T_And});
    }

    // Matching with "~" and "!~", then any number of `in` tests, whose right side must be a bare
    // array name.
    Node* parse_match(Tool_Ctx& cx) {
        Node* left = parse_left(cx, &Parser::parse_compare, Kind::Match, {T_Match, T_No_Match});
        while (tok.kind == T_In) {
            advance(cx);
            if (tok.kind != T_Name) {
                fail("syntax error");
                return left;
            }
            std::string nm = tok.text;
            advance(cx);
            Node* n = node(Kind::In);
            n->a = name_ref(nm);
            mark_array(n->a);
            // `(i, j) in a` passes both subscripts on to the node. A single parenthesised
            // expression also makes a Group, but with one entry, and is used as one subscript.
            if (left->kind == Kind::Group && left->list.size() >= 2) n->list = left->list;
            else n->list = {left};
            left = n;
        }
        return left;
    }

    // Takes at most one comparison, so they don't chain: in `a < b < c` the second "<" stays
    // unread and the caller refuses it. A ">" in print arguments is left for parse_print, which
    // makes `print a > "f"` a redirection.
    Node* parse_compare(Tool_Ctx& cx) {
        Node* left = parse_concat(cx);
        Tok k = tok.kind;
        if (k == T_Lt || k == T_Le || k == T_Eq || k == T_Ne || k == T_Ge ||
            (k == T_Gt && print_depth <= 0)) {
            Node* n = node(Kind::Binary);
            n->op = k;
            advance(cx);
            n->a = left;
            n->b = parse_concat(cx);
            return n;
        }
        return left;
    }

    // Tokens that can begin the right side of a concatenation, which has no operator of its own.
    // Plus and minus are absent because parse_additive has already taken them as binary: `a -1`
    // subtracts.
    bool starts_concat(Tok k) {
        switch (k) {
        case T_LParen:
        case T_Not:
        case T_Dollar:
        case T_Incr:
        case T_Decr:
        case T_Number:
        case T_String:
        case T_Regex:
        case T_Name:
        case T_Func_Name:
        case T_Builtin: return true;
        default: return false;
        }
    }

    // Joins neighbouring operands and handles `cmd | getline`. All that was joined so far is the
    // command, so `"ls " dir | getline x` runs the joined text and reads into x.
    Node* parse_concat(Tool_Ctx& cx) {
        Node* left = parse_additive(cx);
        for (;;) {
            // A "|" with no getline after it belongs to a print. Peeking leaves it in `tok`, so
            // parse_print still finds it.
            if (tok.kind == T_Pipe && peek_tok(cx).kind == T_Getline) {
                int64_t ln = tok.line;
                advance(cx);
                advance(cx);
                Node* n = node(Kind::Getline_Cmd, ln);
                n->b = left;
                if (tok.kind == T_Name || tok.kind == T_Dollar) n->a = parse_lvalue(cx);
                left = n;
            } else if (starts_concat(tok.kind) && !(tok.kind == T_In)) {
                if (!deeper(cx)) return left;
                Node* right = parse_additive(cx);
                depth--;
                Node* n = node(Kind::Concat);
                n->a = left;
                n->b = right;
                left = n;
            } else {
                return left;
            }
        }
    }

    Node* parse_additive(Tool_Ctx& cx) {
        return parse_left(cx, &Parser::parse_mul, Kind::Binary, {T_Plus, T_Minus});
    }

    Node* parse_mul(Tool_Ctx& cx) {
        return parse_left(cx, &Parser::parse_unary, Kind::Binary, {T_Star, T_Slash, T_Percent});
    }

    // Prefix operators stack, as in `!-x`, and their operand includes a power: `-2^2` is -(2^2) =
    // -4.
    Node* parse_unary(Tool_Ctx& cx) {
        if (tok.kind == T_Not || tok.kind == T_Minus || tok.kind == T_Plus) {
            if (!deeper(cx)) return placeholder();
            Kind k = tok.kind == T_Not ? Kind::Not : tok.kind == T_Minus ? Kind::Neg : Kind::Uplus;
            Node* n = node(k);
            advance(cx);
            n->a = parse_unary(cx);
            depth--;
            return n;
        }
        return parse_pow(cx);
    }

    // Power groups from the right: `2^3^2` is 2^(3^2) = 512.
    Node* parse_pow(Tool_Ctx& cx) {
        Node* left = parse_primary(cx);
        if (tok.kind == T_Pow) {
            if (!deeper(cx)) return left;
            Node* n = node(Kind::Binary);
            n->op = T_Pow;
            advance(cx);
            n->a = left;
            // A sign or "!" may open the exponent, as in `2^-3`. parse_pow would not accept it
            // there, as it goes straight to parse_primary.
            if (tok.kind == T_Not || tok.kind == T_Minus || tok.kind == T_Plus)
                n->b = parse_unary(cx);
            else n->b = parse_pow(cx);
            depth--;
            return n;
        }
        return left;
    }

    // Parses a comma-separated list, entered after the opening mark, and takes the closing mark
    // `close` too. An empty list is allowed, newlines may surround the items, and a comma just
    // before the closing mark is accepted. If the closing mark is missing, the items read so far
    // are returned and the error is set.
    std::vector<Node*> parse_expr_list(Tool_Ctx& cx, Tok close) {
        std::vector<Node*> out;
        skip_newlines(cx);
        if (tok.kind == close) {
            advance(cx);
            return out;
        }
        for (;;) {
            int saved = print_depth;
            print_depth = 0;
            out.push_back(parse_expr(cx));
            print_depth = saved;
            skip_newlines(cx);
            if (tok.kind == T_Comma) {
                advance(cx);
                skip_newlines(cx);
                if (tok.kind == close) {
                    advance(cx);
                    return out;
                }
                continue;
            }
            if (tok.kind == close) {
                advance(cx);
                return out;
            }
            fail("syntax error");
            return out;
        }
    }

    // Parses the target of a getline: a field, a variable or an array element. Callers check for
    // T_Name or T_Dollar first, since any other token would be taken as a name.
    Node* parse_lvalue(Tool_Ctx& cx) {
        if (tok.kind == T_Dollar) {
            Node* n = node(Kind::Field);
            advance(cx);
            n->a = parse_primary_noincr(cx);
            return n;
        }
        return parse_variable(cx);
    }

    // A name, or an array's element: the name and its subscripts in brackets.
    Node* parse_variable(Tool_Ctx& cx) {
        std::string nm = tok.text;
        int64_t ln = tok.line;
        advance(cx);
        if (tok.kind == T_LBracket) {
            Node* n = node(Kind::Index, ln);
            n->a = name_ref(nm);
            mark_array(n->a);
            advance(cx);
            n->list = parse_expr_list(cx, T_RBracket);
            return n;
        }
        return name_ref(nm);
    }

    // A primary and an optional "++" or "--" after it. The postfix form needs something assignable
    // in front; otherwise the token is left, and parse_concat can take it as a prefix, so `"n"
    // ++i` joins "n" to the raised i.
    Node* parse_primary(Tool_Ctx& cx) {
        if (!deeper(cx)) return placeholder();
        Node* n = parse_primary_noincr(cx);
        if (assignable(n) && (tok.kind == T_Incr || tok.kind == T_Decr)) {
            Node* p = node(tok.kind == T_Incr ? Kind::Post_Incr : Kind::Post_Decr);
            advance(cx);
            p->a = n;
            n = p;
        }
        depth--;
        return n;
    }

    Node* parse_primary_noincr(Tool_Ctx& cx) {
        switch (tok.kind) {
        case T_Incr:
        case T_Decr: {
            Node* n = node(tok.kind == T_Incr ? Kind::Pre_Incr : Kind::Pre_Decr);
            advance(cx);
            n->a = parse_primary(cx);
            // The operand is checked once parsed: in `++i++` it is already the postfix node, which
            // can't be assigned to.
            if (!assignable(n->a)) fail("syntax error");
            return n;
        }
        case T_LParen: {
            int64_t ln = tok.line;
            int saved = print_depth;
            print_depth = 0;
            advance(cx);
            skip_newlines(cx);
            Node* first = parse_expr(cx);
            skip_newlines(cx);
            // Parentheses leave a Group node in the tree. `a` is the first expression and `list`
            // holds all of them, which is where parse_match finds the subscripts of `(i, j) in a`.
            Node* g = node(Kind::Group, ln);
            g->a = first;
            g->list.push_back(first);
            if (tok.kind == T_Comma) {
                while (tok.kind == T_Comma) {
                    advance(cx);
                    skip_newlines(cx);
                    g->list.push_back(parse_expr(cx));
                    skip_newlines(cx);
                }
                expect(cx, T_RParen);
                print_depth = saved;
                // Several expressions in parentheses have a meaning only before `in`. The argument
                // list of `print (a, b)` is read by parse_print and does not come through here.
                if (tok.kind != T_In) fail("syntax error");
                return g;
            }
            expect(cx, T_RParen);
            print_depth = saved;
            return g;
        }
        case T_Not:
        case T_Minus:
        case T_Plus: return parse_unary(cx);
        case T_Dollar: {
            Node* n = node(Kind::Field);
            advance(cx);
            n->a = parse_primary(cx);
            return n;
        }
        case T_Number: {
            Node* n = node(Kind::Num);
            n->num = tok.num;
            advance(cx);
            return n;
        }
        case T_String: {
            Node* n = node(Kind::Str);
            n->text = std::move(tok.text);
            advance(cx);
            return n;
        }
        case T_Regex: {
            Node* n = node(Kind::Regex);
            n->text = std::move(tok.text);
            advance(cx);
            return n;
        }
        case T_Name: return parse_variable(cx);
        case T_Func_Name: {
            Node* n = node(Kind::Call);
            std::string nm = tok.text;
            n->func = func_record(nm, tok.line);
            advance(cx);
            // The "(" needs no check: scan gives T_Func_Name only when it comes right after the
            // name.
            advance(cx); // (
            n->list = parse_expr_list(cx, T_RParen);
            return n;
        }
        case T_Builtin: {
            Node* n = node(Kind::Builtin);
            n->builtin = tok.builtin;
            advance(cx);
            if (tok.kind == T_LParen) {
                advance(cx);
                n->list = parse_expr_list(cx, T_RParen);
            } else if (n->builtin != Builtin::Length) {
                fail("syntax error");
                return n;
            }
            Builtin b = n->builtin;
            // A parameter handed to a built-in in an array position is itself an array: the second
            // argument of split, asort, asorti and patsplit, the first of asort and asorti, and
            // the third of match.
            if ((b == Builtin::Split || b == Builtin::Asort || b == Builtin::Asorti ||
                 b == Builtin::Patsplit) &&
                n->list.size() >= 2)
                mark_array(n->list[1]);
            if ((b == Builtin::Asort || b == Builtin::Asorti) && n->list.size() >= 1)
                mark_array(n->list[0]);
            if (b == Builtin::Match && n->list.size() >= 3) mark_array(n->list[2]);
            return n;
        }
        case T_Getline: {
            Node* n = node(Kind::Getline);
            advance(cx);
            // The variable and the file are both optional. "<" is taken here, before parse_compare
            // could see it as a comparison, and the file is a single primary: `getline x < "a"
            // ".txt"` reads from "a" and joins the result to ".txt".
            if (tok.kind == T_Name || tok.kind == T_Dollar) n->a = parse_lvalue(cx);
            if (tok.kind == T_Lt) {
                advance(cx);
                n->b = parse_primary(cx);
            }
            return n;
        }
        default: fail("syntax error"); return placeholder();
        }
    }

    // ---- Statements --------------------------------------------------------------------------
    void end_simple(Tool_Ctx& cx) {
        if (tok.kind == T_End || tok.kind == T_RBrace) return;
        if (tok.kind == T_Newline || tok.kind == T_Semi) {
            advance(cx);
            return;
        }
        fail("syntax error");
    }

    // Parses statements up to the matching "}". A Block node is returned on failure too, so a body
    // pointer taken from here is not null.
    Node* parse_block(Tool_Ctx& cx) {
        if (tok.kind != T_LBrace) {
            fail("syntax error");
            return node(Kind::Block);
        }
        Node* b = node(Kind::Block);
        advance(cx);
        for (;;) {
            while (tok.kind == T_Newline || tok.kind == T_Semi) advance(cx);
            if (tok.kind == T_RBrace) {
                advance(cx);
                break;
            }
            if (tok.kind == T_End) {
                fail("unexpected newline or end of string");
                break;
            }
            Node* s = parse_stmt(cx);
            // Null stands for an empty statement, or for one refused as nested too deeply; neither
            // goes into the list.
            if (s) b->list.push_back(s);
        }
        return b;
    }

    // Parses the statement under a header such as `if` or `do`. It returns an empty Block where
    // parse_stmt would give null, so the parent node gets a body either way.
    Node* empty_or_stmt(Tool_Ctx& cx) {
        if (tok.kind == T_Semi) {
            advance(cx);
            return node(Kind::Block);
        }
        Node* s = parse_stmt(cx);
        return s ? s : node(Kind::Block);
    }

    Node* parse_body(Tool_Ctx& cx) {
        skip_newlines(cx);
        return empty_or_stmt(cx);
    }

    // Counts the nesting around parse_stmt_inner, whose many ways out then need not lower `depth`
    // themselves.
    Node* parse_stmt(Tool_Ctx& cx) {
        if (!deeper(cx)) return nullptr;
        Node* r = parse_stmt_inner(cx);
        depth--;
        return r;
    }

    // Why the newlines are handled case by case: in awk a newline ends a statement except where
    // the grammar goes on, so there is no one place to drop them. `if` looks past newlines and
    // semicolons for an `else` only when one follows (peek_tok); otherwise they stay to end the
    // statement. A `while (c);` or `for (...);` with the semicolon right after the header is a
    // loop with an empty body, not a loop over the next statement. `for (k in a)` is told from
    // the three-part for by two tokens, a name and then `in`. A function's parameter used with
    // `in` or `delete` is marked an array, so calls pass that argument by reference. `return`
    // outside a function is refused here, before anything runs.
    Node* parse_stmt_inner(Tool_Ctx& cx) {
        switch (tok.kind) {
        case T_LBrace: return parse_block(cx);
        case T_Semi: advance(cx); return nullptr;
        case T_If: {
            Node* n = node(Kind::If);
            advance(cx);
            expect(cx, T_LParen);
            n->a = parse_expr(cx);
            expect(cx, T_RParen);
            skip_newlines(cx);
            n->b = empty_or_stmt(cx);
            // Drops one separator per turn. With `}`, two newlines and then `x = 1`, the first
            // newline goes because a newline follows it, and the second stays because the token
            // after it is no `else`.
            while (tok.kind == T_Newline || tok.kind == T_Semi) {
                Tok p = peek_tok(cx).kind;
                if (p == T_Newline || p == T_Semi || p == T_Else) advance(cx);
                else break;
            }
            if (tok.kind == T_Else) {
                advance(cx);
                skip_newlines(cx);
                n->c = empty_or_stmt(cx);
            }
            return n;
        }
        case T_While: {
            Node* n = node(Kind::While);
            advance(cx);
            expect(cx, T_LParen);
            n->a = parse_expr(cx);
            expect(cx, T_RParen);
            if (tok.kind == T_Semi) {
                advance(cx);
                n->b = node(Kind::Block);
                return n;
            }
            skip_newlines(cx);
            n->b = empty_or_stmt(cx);
            return n;
        }
        case T_Do: {
            Node* n = node(Kind::Do);
            advance(cx);
            skip_newlines(cx);
            n->b = empty_or_stmt(cx);
            while (tok.kind == T_Newline || tok.kind == T_Semi) advance(cx);
            expect(cx, T_While);
            expect(cx, T_LParen);
            n->a = parse_expr(cx);
            expect(cx, T_RParen);
            end_simple(cx);
            return n;
        }
        case T_For: {
            int64_t ln = tok.line;
            advance(cx);
            expect(cx, T_LParen);
            if (tok.kind == T_Name && peek_tok(cx).kind == T_In) {
                Node* n = node(Kind::For_In, ln);
                n->a = name_ref(tok.text);
                advance(cx);
                advance(cx); // in
                if (tok.kind != T_Name) {
                    fail("syntax error");
                    return n;
                }
                n->b = name_ref(tok.text);
                mark_array(n->b);
                advance(cx);
                expect(cx, T_RParen);
                if (tok.kind == T_Semi) {
                    advance(cx);
                    n->c = node(Kind::Block);
                } else {
                    n->c = parse_body(cx);
                }
                return n;
            }
            Node* n = node(Kind::For, ln);
            // Each of the three parts may be missing, which leaves its pointer null: `for (;;)`
            // sets only the body. The first and last are wrapped as expression statements, while
            // the condition stays a plain expression.
            if (tok.kind != T_Semi) {
                Node* e = node(Kind::Expr_Stmt);
                e->a = parse_expr(cx);
                n->a = e;
            }
            skip_newlines(cx);
            expect(cx, T_Semi);
            skip_newlines(cx);
            if (tok.kind != T_Semi) n->b = parse_expr(cx);
            skip_newlines(cx);
            expect(cx, T_Semi);
            skip_newlines(cx);
            if (tok.kind != T_RParen) {
                Node* e = node(Kind::Expr_Stmt);
                e->a = parse_expr(cx);
                n->c = e;
            }
            expect(cx, T_RParen);
            if (tok.kind == T_Semi) {
                advance(cx);
                n->d = node(Kind::Block);
            } else {
                n->d = parse_body(cx);
            }
            return n;
        }
        case T_Break:
        case T_Continue:
        case T_Next:
        case T_Nextfile: {
            Kind k = tok.kind == T_Break      ? Kind::Break
                     : tok.kind == T_Continue ? Kind::Continue
                     : tok.kind == T_Next     ? Kind::Next
                                              : Kind::Nextfile;
            advance(cx);
            Node* n = node(k);
            end_simple(cx);
            return n;
        }
        case T_Exit:
        case T_Return: {
            bool ret = tok.kind == T_Return;
            Node* n = node(ret ? Kind::Return : Kind::Exit);
            advance(cx);
            if (ret && !cur_func) {
                fail_msg("`return' used outside function context");
                return n;
            }
            // These tokens mean that no value was given, and `a` stays null.
            if (tok.kind != T_End && tok.kind != T_Newline && tok.kind != T_RBrace &&
                tok.kind != T_Semi)
                n->a = parse_expr(cx);
            end_simple(cx);
            return n;
        }
        case T_Delete: {
            Node* n = node(Kind::Delete);
            advance(cx);
            // The target may be in parentheses, as in `delete (a[i])`. Without subscripts `list`
            // stays empty, which is how `delete a` differs from deleting one element.
            bool paren = false;
            if (tok.kind == T_LParen) {
                paren = true;
                advance(cx);
            }
            if (tok.kind != T_Name) {
                fail("syntax error");
                return n;
            }
            n->a = name_ref(tok.text);
            mark_array(n->a);
            advance(cx);
            if (tok.kind == T_LBracket) {
                advance(cx);
                n->list = parse_expr_list(cx, T_RBracket);
            }
            if (paren) expect(cx, T_RParen);
            end_simple(cx);
            return n;
        }
        case T_Print:
        case T_Printf: return parse_print(cx);
        default: {
            Node* n = node(Kind::Expr_Stmt);
            n->a = parse_expr(cx);
            end_simple(cx);
            return n;
        }
        }
    }

    // Arguments without enclosing parentheses. A counter is used, not a flag, so that leaving
    // restores whatever the surrounding code had set.
    std::vector<Node*> parse_print_args(Tool_Ctx& cx) {
        std::vector<Node*> out;
        print_depth++;
        out.push_back(parse_expr(cx));
        while (tok.kind == T_Comma) {
            advance(cx);
            skip_newlines(cx);
            out.push_back(parse_expr(cx));
        }
        print_depth--;
        return out;
    }

    // Tokens that may follow a complete argument list: the end of the statement or a redirection.
    static bool ends_print(Tok k) {
        return k == T_End || k == T_Newline || k == T_RBrace || k == T_Semi || k == T_Gt ||
               k == T_Pipe || k == T_Pipe_Amp || k == T_Append;
    }

    // Parses print or printf with its optional redirection. After "(" it can't yet tell an
    // argument list from the start of an expression, so it tries the list and, if that fails, goes
    // back and parses ordinary arguments.
    Node* parse_print(Tool_Ctx& cx) {
        Node* n = node(tok.kind == T_Print ? Kind::Print : Kind::Printf);
        advance(cx);
        Tok k = tok.kind;
        // The last test relies on the Tok order, taking each kind after T_Append as the start of
        // an argument.
        if (k == T_Number || k == T_String || k == T_Regex || k == T_Name || k == T_Func_Name ||
            k == T_Builtin || k > T_Append) {
            n->list = parse_print_args(cx);
        } else if (ends_print(k)) {
        } else if (k == T_LParen) {
            // Saved lexer state: a parenthesised list is the argument list only when the print
            // ends right after it.
            size_t s_pos = pos, s_ls = line_start;
            int64_t s_line = line;
            Tok s_prev = prev_kind;
            std::string s_lex = lex_error;
            int64_t s_lex_line = lex_error_line;
            // Copies, because parsing moves the text out of the current token. The peeked token is
            // saved with the rest, as `pos` may already be past it.
            Token s_tok = tok, s_peek = peek;
            bool s_has = has_peek;
            size_t s_nodes = prog->nodes.size();
            size_t s_globals = prog->global_names.size();
            // An error from before the attempt must survive; one raised during it is dropped on
            // the way back.
            bool had_err = !err.message.empty();
            advance(cx);
            std::vector<Node*> list;
            int saved = print_depth;
            print_depth = 0;
            skip_newlines(cx);
            list.push_back(parse_expr(cx));
            skip_newlines(cx);
            while (tok.kind == T_Comma) {
                advance(cx);
                skip_newlines(cx);
                list.push_back(parse_expr(cx));
                skip_newlines(cx);
            }
            print_depth = saved;
            bool ok = err.message.empty() && tok.kind == T_RParen;
            if (ok) {
                advance(cx);
                // `print (a, b) > "f"` passes here. `print (a)(b)` and `print (i, j) in t` do not:
                // more of the expression follows the ")", so they are parsed again from the "(".
                ok = ends_print(tok.kind) && err.message.empty();
            }
            if (ok) {
                n->list = std::move(list);
            } else {
                // Names met in the failed attempt keep their global slots and function records, so
                // the second parse finds the same ones.
                if (!had_err) err = Parse_Error{};
                pos = s_pos;
                line_start = s_ls;
                line = s_line;
                prev_kind = s_prev;
                lex_error = s_lex;
                lex_error_line = s_lex_line;
                tok = s_tok;
                peek = s_peek;
                has_peek = s_has;
                (void)s_nodes;
                (void)s_globals;
                n->list = parse_print_args(cx);
            }
        } else {
            n->list = parse_print_args(cx);
        }
        // A bare `print` is allowed with an empty list, but printf needs its format.
        if (n->kind == Kind::Printf && n->list.empty()) {
            fail("syntax error");
            return n;
        }
        if (tok.kind == T_Gt || tok.kind == T_Pipe || tok.kind == T_Pipe_Amp ||
            tok.kind == T_Append) {
            n->op = tok.kind;
            advance(cx);
            print_depth++;
            // The target is read at the level of concatenation, so `print x > "out" n` joins "out"
            // and n into one name, while a comparison or "?" after it is not taken in.
            n->b = parse_concat(cx);
            print_depth--;
        }
        end_simple(cx);
        return n;
    }

    // ---- Top level ---------------------------------------------------------------------------
    void parse_function(Tool_Ctx& cx) {
        advance(cx);
        if (tok.kind != T_Name && tok.kind != T_Func_Name) {
            fail("syntax error");
            return;
        }
        std::string nm = tok.text;
        int64_t ln = tok.line;
        advance(cx);
        expect(cx, T_LParen);
        skip_newlines(cx);
        std::vector<std::string> params;
        while (tok.kind != T_End) {
            if (tok.kind == T_RParen) {
                advance(cx);
                break;
            }
            if (tok.kind != T_Name) {
                fail("syntax error");
                return;
            }
            params.push_back(tok.text);
            advance(cx);
            skip_newlines(cx);
            if (tok.kind == T_RParen) {
                advance(cx);
                break;
            }
            if (tok.kind != T_Comma) {
                fail("syntax error");
                return;
            }
            advance(cx);
            skip_newlines(cx);
        }
        if (tok.kind == T_End) return;
        skip_newlines(cx);
        auto it = prog->funcs.find(nm);
        // A record made by an earlier call has `defined` unset and is filled in below; a second
        // definition of the same name is an error.
        if (it != prog->funcs.end() && it->second->defined) {
            fail_msg("function `" + nm + "' previously defined");
            return;
        }
        Func* f = func_record(nm, ln);
        // The parameters and their array marks must be in place before the body is read: name_ref
        // looks names up in `params`, and mark_array writes to `param_is_array` by slot.
        f->params = std::move(params);
        f->line = ln;
        f->defined = true;
        f->param_is_array.assign(f->params.size(), 0);
        cur_func = f;
        f->body = parse_block(cx);
        // Back to null, or the names in later rules would be looked up as this function's
        // parameters.
        cur_func = nullptr;
    }

    // Parses one top-level item: a separator, a special rule, a function or a pattern rule.
    // parse_source calls it until the token is T_End.
    void parse_item(Tool_Ctx& cx) {
        switch (tok.kind) {
        case T_Newline:
        case T_Semi: advance(cx); return;
        case T_Begin:
        case T_End_Kw:
        case T_Beginfile:
        case T_Endfile: {
            Rule r;
            r.kind = tok.kind == T_Begin       ? Rule_Kind::Begin
                     : tok.kind == T_End_Kw    ? Rule_Kind::End
                     : tok.kind == T_Beginfile ? Rule_Kind::Beginfile
                                               : Rule_Kind::Endfile;
            if (r.kind == Rule_Kind::End) prog->has_end = true;
            if (r.kind == Rule_Kind::Beginfile) prog->has_beginfile = true;
            if (r.kind == Rule_Kind::Endfile) prog->has_endfile = true;
            advance(cx);
            // The "{" must be on the same line as the keyword, as no newlines are skipped before
            // it.
            if (tok.kind != T_LBrace) {
                fail("syntax error");
                return;
            }
            r.action = parse_block(cx);
            prog->rules.push_back(r);
            return;
        }
        case T_Function: parse_function(cx); return;
        default: {
            // Reached by a pattern, an action or both. A missing part leaves its pointer null.
            prog->has_main = true;
            Rule r;
            if (tok.kind != T_LBrace) {
                r.pattern = parse_expr(cx);
                // A comma makes a range such as `/start/, /stop/`; the line may break after the
                // comma.
                if (tok.kind == T_Comma) {
                    advance(cx);
                    skip_newlines(cx);
                    r.kind = Rule_Kind::Range;
                    r.end_pattern = parse_expr(cx);
                }
            }
            if (tok.kind == T_LBrace) {
                r.action = parse_block(cx);
            } else if (tok.kind == T_Newline || tok.kind == T_Semi) {
                advance(cx);
            } else if (tok.kind != T_End) {
                fail("syntax error");
                return;
            }
            if (err.message.empty()) prog->rules.push_back(r);
        }
        }
    }
};

void Parser::out_flush_warn(Tool_Ctx& cx, char x) { warn_escape(cx, name, line, x); }

} // namespace

// Returns the slot of a global, adding the name if it is new. Slots are indexes into
// `global_names`, handed out in order from 0; the map and the vector must grow together for that
// to hold.
int64_t global_slot(Program& p, std::string_view name) {
    auto it = p.globals.find(std::string(name));
    if (it != p.globals.end()) return it->second;
    int64_t slot = int64_t(p.global_names.size());
    p.global_names.emplace_back(name);
    p.globals.emplace(std::string(name), slot);
    return slot;
}

// Gives the built-in variables their slots. On a Program with no globals yet they follow this
// list, NR at 0 and FNR at 1; a name that is already present keeps its slot.
void register_specials(Program& p) {
    static const char* names[] = {
        "NR",       "FNR",    "NF",     "FS",         "OFS",         "ORS",  "RS",
        "FILENAME", "SUBSEP", "RSTART", "RLENGTH",    "CONVFMT",     "OFMT", "ENVIRON",
        "ARGC",     "ARGV",   "RT",     "IGNORECASE", "FIELDWIDTHS", "FPAT", "PROCINFO"};
    for (const char* n : names) global_slot(p, n);
}

// Decodes one escape. `after` starts just past the backslash; the byte goes to `out`, and the
// result is the number of characters used from `after`. Zero means no known escape, with `out`
// untouched, and leaves the choice to the caller.
size_t aw_escape(std::string_view after, std::string& out) {
    if (after.empty()) return 0;
    char c = after[0];
    switch (c) {
    case '"':
    case '/':
    case '\\': out.push_back(c); return 1;
    case 'a': out.push_back('\a'); return 1;
    case 'b': out.push_back('\b'); return 1;
    case 'f': out.push_back('\f'); return 1;
    case 'n': out.push_back('\n'); return 1;
    case 'r': out.push_back('\r'); return 1;
    case 't': out.push_back('\t'); return 1;
    case 'v': out.push_back('\v'); return 1;
    // Takes at most two digits: `\x414` is the byte 0x41 followed by a plain "4". With no digit at
    // all it counts as unknown.
    case 'x': {
        if (after.size() < 2 || !is_hex(after[1])) return 0;
        int v = hex_val(after[1]);
        size_t used = 2;
        if (after.size() > 2 && is_hex(after[2])) {
            v = v * 16 + hex_val(after[2]);
            used = 3;
        }
        out.push_back(char(v));
        return used;
    }
    default:
        if (c >= '0' && c <= '7') {
            int v = 0;
            size_t i = 0;
            // Up to three octal digits: `\101` gives 65. Three digits can exceed a byte, so
            // `\777`, which is 511, is cut to 255.
            while (i < 3 && i < after.size() && after[i] >= '0' && after[i] <= '7')
                v = v * 8 + (after[i++] - '0');
            out.push_back(char(v & 255));
            return i;
        }
        return 0;
    }
}

// Decodes the escapes in a whole text. Unknown escapes and a backslash at the very end are kept as
// they are: `a\tb\q` becomes a, tab, b and then `\q`.
std::string aw_unescape(std::string_view text) {
    if (text.find('\\') == std::string_view::npos) return std::string(text);
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            size_t used = aw_escape(text.substr(i + 1), out);
            if (used) {
                // Moves to the last character of the escape; the loop's own step then goes past
                // it.
                i += used;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Parses one source text into `p` and returns the first error, or an empty message on success.
// Nothing in `p` is cleared, so a further call on the same Program adds its rules and functions,
// and a function defined in both is refused.
Parse_Error parse_source(Tool_Ctx& cx, Program& p, std::string_view name, std::string_view src) {
    Parser ps;
    ps.prog = &p;
    ps.src = src;
    ps.name = std::string(name);
    // Loads the first token. A new Parser starts with `tok` at T_End, so without this the loop
    // would not run.
    ps.advance(cx);
    while (ps.tok.kind != T_End) ps.parse_item(cx);
    // An error from the parser wins; the lexer's is used when the tokens it produced still parsed.
    if (ps.err.message.empty() && !ps.lex_error.empty()) {
        ps.err.message = ps.lex_error;
        ps.err.line = ps.lex_error_line;
        ps.err.col = int64_t(ps.pos - ps.line_start);
    }
    return ps.err;
}

// Formats an error as two lines with the same prefix, the source line and then a caret. The equal
// prefixes make `col` spaces put the caret under the right byte: column 4 points at the fifth.
std::string syntax_report(std::string_view name, std::string_view src, const Parse_Error& e) {
    std::string_view text;
    int64_t ln = 1;
    size_t start = 0;
    // Runs one step past the last byte so that a final line without a newline is found too. For an
    // error after a trailing newline the text shown is empty.
    for (size_t i = 0; i <= src.size(); i++) {
        if (i == src.size() || src[i] == '\n') {
            if (ln == e.line) {
                text = src.substr(start, i - start);
                if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
                break;
            }
            ln++;
            start = i + 1;
        }
    }
    std::string nm(name);
    std::string out = "awk: " + nm + ":" + std::to_string(e.line) + ": " + std::string(text) +
                      "\nawk: " + nm + ":" + std::to_string(e.line) + ": " +
                      std::string(size_t(e.col > 0 ? e.col : 0), ' ') + "^ " + e.message + "\n";
    return out;
}

} // namespace kt::awk
