// Lexer and word scanning: cuts shell text into tokens, keeps quotes and `$` constructs inside
// words, counts lines and reads here-document bodies at the end of the line that announced
// them. Entry points: lexer_init, next_token, dollar_end, read_heredocs.
// Covered by tools/sh/test/lex_test.cpp and parse_test.cpp.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "tools/sh/parse.h"
#include "tools/sh/shell.h"

namespace kivosh {

namespace {

// Two families of scans find where shell constructs end. The first moves a Lexer's `pos` and
// `line`: next_token picks an operator or lets scan_word run over a word, handing quotes, `$` and
// backquotes to scans that call one another, while `$(` goes back through the parser with a
// sub-lexer on the same text. The lexer keeps the first error, and an unclosed quote or brace
// leaves `pos` at the end, which stops the loops around it. The second family takes a text and an
// index and returns an index, reporting no error. Here-documents must be in `pending` before the
// newline token is fetched.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Counts nesting through the recursive scans; past the limit the text is refused.
struct Nest {
    Parse_Ctx* ctx;
    // When false, `pos` is already at the end of the text, and the scan holding this object has to
    // return without reading on.
    bool ok;
    explicit Nest(Lexer& lx) : ctx(lx.ctx) {
        // The depth lives in the shared Parse_Ctx, so nesting through sub-lexers counts against
        // the same limit. It goes up even when refused, because the destructor takes one off in
        // either case.
        ok = nesting_allowed(++ctx->depth);
        if (!ok) {
            // This test has to come before lex_error, which fills `err`. If an earlier error
            // stands, the depth is not what is reported, so the flag stays as it was.
            if (lx.err.empty()) lx.too_deep = true;
            lex_error(lx, "Too deeply nested");
            // With nothing left to read, the loops of the enclosing scans end, and their own
            // "unterminated" errors are dropped because one is already set.
            lx.pos = lx.src.size();
        }
    }
    ~Nest() { --ctx->depth; }
};

// Declared ahead because these scans recurse: a double quote may hold `$`, and `${` may hold
// double quotes again.
void scan_dollar(Lexer& lx);
void scan_dquote(Lexer& lx);
void scan_backquote(Lexer& lx);
void scan_squote(Lexer& lx);

// At a single quote: up to the next one, no escapes.
void scan_squote(Lexer& lx) {
    size_t n = lx.src.size();
    ++lx.pos;
    while (lx.pos < n) {
        char c = lx.src[lx.pos++];
        if (c == '\'') return;
        if (c == '\n') ++lx.line;
    }
    // The loop has counted every newline up to the end, so the error carries the last line of the
    // text, not the line of the opening quote.
    lex_error(lx, "Unterminated quoted string", "'");
}

// A backslash and the byte after it; a backslash-newline counts a line.
void scan_escape(Lexer& lx) {
    ++lx.pos;
    if (lx.pos < lx.src.size()) {
        if (lx.src[lx.pos] == '\n') {
            ++lx.line;
            // Set just when the pair is the last thing in the text, as in `echo a\<newline>`: the
            // word is then cut off in the middle of a continuation.
            if (lx.pos + 1 == lx.src.size()) lx.continued_at_end = true;
        }
        ++lx.pos;
    }
}

// At a backquote: up to the next unescaped backquote.
void scan_backquote(Lexer& lx) {
    // The inside is skipped as raw bytes, so quotes in it have no effect here and no recursion,
    // hence no Nest, is needed.
    size_t n = lx.src.size();
    ++lx.pos;
    while (lx.pos < n) {
        char c = lx.src[lx.pos];
        if (c == '\\') {
            scan_escape(lx);
            continue;
        }
        ++lx.pos;
        if (c == '`') return;
        if (c == '\n') ++lx.line;
    }
    lex_error(lx, "EOF in backquote substitution");
}

// Just after an opening double quote: up to the closing one.
void scan_dquote(Lexer& lx) {
    // Each level of quotes inside `$` constructs inside quotes passes here, which bounds the stack
    // used by text such as `"${a:-"${b:-...}"}"`.
    Nest nest(lx);
    if (!nest.ok) return;
    size_t n = lx.src.size();
    while (lx.pos < n) {
        char c = lx.src[lx.pos];
        switch (c) {
        case '"': ++lx.pos; return;
        case '\n':
            ++lx.line;
            ++lx.pos;
            break;
        case '$': scan_dollar(lx); break;
        case '\\': scan_escape(lx); break;
        // Taken whole so that a double quote between the backquotes does not close the string.
        case '`': scan_backquote(lx); break;
        default: ++lx.pos; break;
        }
    }
    lex_error(lx, "Unterminated quoted string");
}

// Just after `${`: up to the matching `}` outside quotes and nested constructs; inner braces
// nest (`${x:-{a}b}`, ksh's `${ cmd;}` command lists, counted pattern groups such as
// `${x/{2}(ab)/y}`).
void scan_brace(Lexer& lx) {
    size_t n = lx.src.size();
    // The opening brace counts as 1. In `${x:-{a}b}` the inner `{` makes it 2, the first `}`
    // brings it back to 1 and the last one to 0, which ends the scan. The depth limit is held by
    // scan_dollar, the caller.
    int depth = 1;
    while (lx.pos < n) {
        char c = lx.src[lx.pos];
        switch (c) {
        case '{':
            ++depth;
            ++lx.pos;
            break;
        case '}':
            ++lx.pos;
            if (--depth == 0) return;
            break;
        case '"':
            ++lx.pos;
            scan_dquote(lx);
            break;
        case '$': scan_dollar(lx); break;
        case '`': scan_backquote(lx); break;
        case '\\': scan_escape(lx); break;
        // Not left to scan_squote: an unclosed quote here runs to the end without an error of its
        // own, so the message is the missing `}`.
        case '\'':
            ++lx.pos;
            while (lx.pos < n && lx.src[lx.pos] != '\'') {
                if (lx.src[lx.pos] == '\n') ++lx.line;
                ++lx.pos;
            }
            if (lx.pos < n) ++lx.pos;
            break;
        case '\n':
            ++lx.line;
            ++lx.pos;
            break;
        default: ++lx.pos; break;
        }
    }
    lex_error(lx, "Missing '}'", "}");
}

// One piece of a word outside quotes: a quoted text, a `$` construct, a backquoted command or
// an escape whole, else one byte (counting lines).
void scan_word_piece(Lexer& lx) {
    switch (lx.src[lx.pos]) {
    case '"':
        ++lx.pos;
        scan_dquote(lx);
        break;
    case '\'': scan_squote(lx); break;
    case '$': scan_dollar(lx); break;
    case '`': scan_backquote(lx); break;
    case '\\': scan_escape(lx); break;
    case '\n':
        ++lx.line;
        ++lx.pos;
        break;
    default: ++lx.pos; break;
    }
}

// Just after `((`: finds the `))` that closes an arithmetic text at depth 0, taking quotes and
// `$` constructs whole. Returns the index of its first `)`, or npos (the text ended, or the
// first `)` at depth 0 is not followed by another). Moves the lexer along.
size_t scan_arith(Lexer& lx) {
    // When the limit is hit the result is npos as well; scan_paren_dollar tells the two cases
    // apart by `too_deep`.
    Nest nest(lx);
    if (!nest.ok) return std::string_view::npos;
    size_t n = lx.src.size();
    int depth = 0;
    while (lx.pos < n) {
        char c = lx.src[lx.pos];
        switch (c) {
        case '(':
            ++depth;
            ++lx.pos;
            break;
        case ')':
            if (depth > 0) {
                --depth;
                ++lx.pos;
                break;
            }
            // `pos` stays on the first `)`, so callers add 2 to get past the pair. In `$((1+(2)))`
            // the scan starts at 3, the `)` at 7 closes the inner group, and 8 is returned because
            // 9 is also a `)`; the construct ends at 10.
            if (lx.pos + 1 < n && lx.src[lx.pos + 1] == ')') return lx.pos;
            return std::string_view::npos;
        default: scan_word_piece(lx); break;
        }
    }
    return std::string_view::npos;
}

// `$(`: parses the command list inside with a sub-lexer, so that a `)` inside a case pattern
// or a quoted part does not end it. The tree is dropped; the executor parses the text again.
void scan_command_subst(Lexer& lx, Dollar_End& out) {
    Parse_Ctx& ctx = *lx.ctx;
    Lexer sub;
    // The sub-lexer sees the whole text, not a slice, so its offsets are those of the outer lexer
    // and the memo entries made inside stay valid.
    sub.src = lx.src;
    sub.pos = lx.pos + 1; // after the `(`
    sub.line = lx.line;
    sub.dialect = lx.dialect;
    sub.ctx = &ctx;
    Parser p;
    p.lx = &sub;

    // Nodes parsed here go to the discard arena, so skipping a substitution leaves nothing behind
    // in the caller's arena.
    Node_Arena* keep = ctx.arena;
    ctx.arena = &ctx.discard;
    ++ctx.discard_depth;
    advance(p);
    parse_list(p, {Token_Kind::Rparen});
    ctx.arena = keep;
    // Only the outermost substitution rewinds. An inner one finishes while the trees of the outer
    // parse are still in the same arena, and rewinding then would pull them away.
    if (--ctx.discard_depth == 0) ctx.discard.rewind({});

    out.line = sub.line;
    if (sub.err.empty() && p.tok.kind == Token_Kind::Rparen) {
        // `after_pos` is the index just past the current token, here the closing `)`.
        out.end = p.after_pos;
        return;
    }
    out.failed = true;
    // A failed construct takes the rest of the text, so the outer scans stop instead of reading
    // its inside as their own.
    out.end = lx.src.size();
    // No lexer error, yet the list did not stop at a `)`: either the text ended or another token
    // stood in the way.
    if (sub.err.empty()) {
        out.err = "Missing ')'";
        out.err_line = sub.line;
    } else {
        out.err = sub.err;
        out.err_line = sub.err_line;
        out.missing_closer = sub.missing_closer;
        out.too_deep = sub.too_deep;
    }
}

// Used for fresh and remembered results alike, so a repeated scan moves the position and line, and
// reports the failure, just as the first one did. An error already in the lexer is kept.
void apply_dollar_end(Lexer& lx, const Dollar_End& d) {
    lx.pos = d.end;
    lx.line = d.line;
    if (d.failed && lx.err.empty()) {
        lx.err = d.err;
        lx.err_line = d.err_line;
        lx.missing_closer = d.missing_closer;
        lx.too_deep = d.too_deep;
    }
}

// At `$(`: arithmetic `$((...))` when its closing `))` is found, else a command substitution.
void scan_paren_dollar(Lexer& lx, size_t dollar_pos) {
    Parse_Ctx& ctx = *lx.ctx;
    Dialect mode = lx.dialect;
    // The end of a substitution can depend on the dialect, so entries found under another one are
    // dropped.
    if (mode != ctx.memo_mode) {
        ctx.memo.clear();
        ctx.memo_mode = mode;
    }
    // Keyed by the offset of the `$`. A failed arithmetic reading is followed by a second pass
    // over the same bytes; without the memo each nested level would double the work, so ten levels
    // could cost about a thousand scans.
    if (auto it = ctx.memo.find(dollar_pos); it != ctx.memo.end()) {
        apply_dollar_end(lx, it->second);
        return;
    }
    Dollar_End d;
    bool done = false;
    if (lx.pos + 1 < lx.src.size() && lx.src[lx.pos + 1] == '(') {
        // Try the arithmetic reading; put the lexer back when it has no `))`.
        size_t save_pos = lx.pos;
        // All the lexer state that scan_arith may change is saved, since a failed attempt can
        // leave an error that does not hold for the command reading.
        int64_t save_line = lx.line;
        std::string save_err = lx.err;
        int64_t save_err_line = lx.err_line;
        std::string_view save_closer = lx.missing_closer;
        bool save_deep = lx.too_deep;
        // From the first `(` past both. For `$((a); b)` the `)` at 4 is followed by `;`, so
        // scan_arith gives npos and the text is read again as a command list from index 2, a
        // subshell first.
        lx.pos += 2;
        size_t close = scan_arith(lx);
        if (close != std::string_view::npos) {
            d.end = close + 2;
            d.line = lx.line;
            // Hitting the depth limit is final: reading the same text as commands would descend
            // again. `save_deep` rules out a flag that was set before this attempt.
            done = true;
        } else if (lx.too_deep && !save_deep) {
            d.failed = true;
            d.too_deep = true;
            d.end = lx.src.size();
            d.line = lx.line;
            d.err = lx.err;
            d.err_line = lx.err_line;
            done = true;
        }
        // Restored on success too; apply_dollar_end then sets position and line from `d`, so there
        // is one place that moves the lexer.
        lx.pos = save_pos;
        lx.line = save_line;
        lx.err = std::move(save_err);
        lx.err_line = save_err_line;
        lx.missing_closer = save_closer;
        lx.too_deep = save_deep;
    }
    if (!done) scan_command_subst(lx, d);
    apply_dollar_end(lx, d);
    // Stored after it has been applied, because the move empties `d`.
    ctx.memo.emplace(dollar_pos, std::move(d));
}

// At `$`: takes the construct that starts there.
void scan_dollar(Lexer& lx) {
    Nest nest(lx);
    if (!nest.ok) return;
    size_t dollar_pos = lx.pos;
    size_t n = lx.src.size();
    ++lx.pos;
    // A lone `$` at the end is a plain byte and no error.
    if (lx.pos >= n) return;
    char c = lx.src[lx.pos];
    if (c == '{') {
        ++lx.pos;
        scan_brace(lx);
    } else if (c == '(') {
        // The offset of the `$`, not of the `(`, is passed on as the memo key.
        scan_paren_dollar(lx, dollar_pos);
    } else if (c == '\'' && bash_rules(lx.dialect)) {
        ++lx.pos;
        while (lx.pos < n) {
            char d = lx.src[lx.pos];
            if (d == '\\') {
                scan_escape(lx);
                continue;
            }
            ++lx.pos;
            if (d == '\'') return;
            if (d == '\n') ++lx.line;
        }
        lex_error(lx, "Unterminated quoted string", "'");
    }
}

// Just after an opening `(` inside a word (array values, pattern groups): up to its `)`.
void scan_paren_group(Lexer& lx) {
    Nest nest(lx);
    if (!nest.ok) return;
    size_t n = lx.src.size();
    // Counts only the parentheses opened inside; the caller has already stepped over the outer
    // one, so a `)` at 0 is the closing one.
    int depth = 0;
    while (lx.pos < n) {
        char c = lx.src[lx.pos];
        switch (c) {
        case '(':
            ++depth;
            ++lx.pos;
            break;
        case ')':
            ++lx.pos;
            if (depth == 0) return;
            --depth;
            break;
        case '"':
            ++lx.pos;
            scan_dquote(lx);
            break;
        case '\'': scan_squote(lx); break;
        case '`': scan_backquote(lx); break;
        case '\\': scan_escape(lx); break;
        case '$': scan_dollar(lx); break;
        case '#': {
            // Index `pos - 1` exists because at least the opening `(` lies before. After a blank
            // the `#` starts a comment, whose quotes and parentheses must not count; in `a#b` it
            // is a plain byte.
            char before = lx.src[lx.pos - 1];
            if (before == ' ' || before == '\t' || before == '\n') {
                while (lx.pos < n && lx.src[lx.pos] != '\n') ++lx.pos;
            } else {
                ++lx.pos;
            }
            break;
        }
        case '\n':
            ++lx.line;
            ++lx.pos;
            break;
        default: ++lx.pos; break;
        }
    }
    lex_error(lx, "Missing ')'");
}

// The word so far (without its final `=`) is an assignment target: NAME, NAME+, NAME[...],
// NAME[...]+ .
bool is_assign_target(std::string_view s, bool ksh) {
    // For `a[1]+=(x)` the caller passes `a[1]+`; without the `+` it ends in `]`, and `a` before
    // the bracket is checked as a name.
    if (!s.empty() && s.back() == '+') s.remove_suffix(1);
    if (is_name(s, ksh)) return true;
    size_t b = s.find('[');
    // `b > 0` turns down a text that starts with `[`, which has no name before the subscript. What
    // is between the brackets is not looked at.
    return b != std::string_view::npos && b > 0 && s.back() == ']' && is_name(s.substr(0, b), ksh);
}

// ksh counted pattern group: `{` digits and commas `}` `(`; gives the index of the `(`.
size_t counted_group(std::string_view s, size_t i) {
    size_t j = i + 1;
    while (j < s.size() && (is_digit(s[j]) || s[j] == ',')) ++j;
    // 0 means no group, which no real result can be, as the `(` is at least three bytes after the
    // `{`. `{2,3}(ab)` at index 0 stops on the `}` at 4 and gives 5; `{}(` has no digit or comma
    // and gives 0.
    if (j == i + 1 || j + 1 >= s.size() || s[j] != '}' || s[j + 1] != '(') return 0;
    return j + 1;
}

// Runs to the first unquoted blank or operator byte, which it leaves for the next token.
// next_token calls it on a byte that is neither, so a word has at least one byte and the lexer
// always advances.
void scan_word(Lexer& lx) {
    size_t n = lx.src.size();
    size_t start = lx.pos;
    while (lx.pos < n) {
        char c = lx.src[lx.pos];
        switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '&':
        case ')':
        case ';':
        case '<':
        case '>':
        case '|': return;
        case '(':
            // `a=(1 2)` stays one word, blanks included. Any other `(` ends the word, so `f()`
            // gives the word `f` and then the parentheses as tokens.
            if (bash_rules(lx.dialect) && lx.pos > start && lx.src[lx.pos - 1] == '=' &&
                is_assign_target(lx.src.substr(start, lx.pos - 1 - start), ksh_rules(lx.dialect))) {
                ++lx.pos;
                scan_paren_group(lx);
                break;
            }
            return;
        case '!':
        case '*':
        case '+':
        case '?':
        case '@':
            // A pattern group such as `@(a|b)` is taken whole; otherwise its `(` and `|` would end
            // the word as operators.
            if (bash_rules(lx.dialect) && lx.pos + 1 < n && lx.src[lx.pos + 1] == '(') {
                lx.pos += 2;
                scan_paren_group(lx);
            } else {
                ++lx.pos;
            }
            break;
        case '{':
            if (ksh_rules(lx.dialect)) {
                if (size_t open = counted_group(lx.src, lx.pos)) {
                    lx.pos = open + 1;
                    scan_paren_group(lx);
                    break;
                }
            }
            ++lx.pos;
            break;
        case '`': scan_backquote(lx); break;
        case '$': scan_dollar(lx); break;
        case '"':
            ++lx.pos;
            scan_dquote(lx);
            break;
        case '\'': scan_squote(lx); break;
        case '\\': scan_escape(lx); break;
        default: ++lx.pos; break;
        }
    }
}

// A word with line continuations: the backslash-newline pairs outside single quotes go before
// anything reads the word, so `$a\<newline>b` names the variable ab.
std::string_view join_continued(Lexer& lx, std::string_view w) {
    std::string out;
    out.reserve(w.size());
    bool single = false, dquote = false;
    for (size_t i = 0; i < w.size(); ++i) {
        char c = w[i];
        if (single) {
            if (c == '\'') single = false;
            out += c;
            continue;
        }
        // A backslash and its byte are handled as a pair, so `\"` does not switch the quote state;
        // the pair is dropped only when the byte is a newline.
        if (c == '\\' && i + 1 < w.size()) {
            if (w[i + 1] != '\n') {
                out += c;
                out += w[i + 1];
            }
            ++i;
            continue;
        }
        // The double-quote state matters only here: in `"it's"` the single quote is plain text,
        // and a continuation after it still has to go.
        if (c == '"') dquote = !dquote;
        else if (c == '\'' && !dquote) single = true;
        out += c;
    }
    std::string_view copy = lx.ctx->arena->copy(out);
    // If the arena gives back a text of another length, the word is returned uncut with its
    // continuations.
    return copy.size() == out.size() ? copy : w;
}

// The text runs from `start` to the current `pos`, so the caller has to move the lexer past the
// token first.
Token make(Token_Kind k, const Lexer& lx, size_t start, int64_t line) {
    return Token{k, lx.src.substr(start, lx.pos - start), line};
}

// `<#((` or `>#((` in ksh mode, at the `<` or `>`: a seek token when its `))` is found.
bool scan_seek(Lexer& lx, Token* out) {
    std::string_view s = lx.src;
    size_t i = lx.pos;
    if (!(i + 3 < s.size() && s[i + 1] == '#' && s[i + 2] == '(' && s[i + 3] == '(')) return false;
    // For `<#((n))` at index 0 the search starts at 4 and finds 5; the token text is `n` and the
    // lexer goes on at 7.
    size_t close = lexer_arith_close(lx, i + 4);
    if (close == std::string_view::npos) return false;
    int64_t line = lx.line;
    // The search ran on a copy of the lexer, so newlines inside the expression have yet to be
    // counted here. The token keeps the line of its `<` or `>`.
    for (size_t k = i; k < close; ++k) lx.line += s[k] == '\n';
    lx.pos = close + 2;
    *out = Token{s[i] == '<' ? Token_Kind::Seek_In : Token_Kind::Seek_Out,
                 s.substr(i + 4, close - (i + 4)), line};
    return true;
}

} // namespace

// Works on a copy, so position, line and error of `lx` stay as they were whether or not a close is
// found. Only the shared context sees the scan, through the `$(` ends it remembers.
size_t lexer_arith_close(Lexer& lx, size_t start) {
    Lexer probe = lx;
    probe.pending.clear();
    probe.err.clear();
    probe.pos = start;
    return scan_arith(probe);
}

// Reads a regex operand by its own rules, because `(` and `|` belong to the pattern here. In `^(a
// | b)$` the blanks and the bar are inside parentheses, so the whole is one word. The result is
// the raw source text, quotes included, and may be empty.
std::string_view lex_cond_regex(Lexer& lx) {
    std::string_view s = lx.src;
    size_t n = s.size();
    // Blanks and line continuations before the pattern, as between any two words.
    for (;;) {
        while (lx.pos < n && (s[lx.pos] == ' ' || s[lx.pos] == '\t')) ++lx.pos;
        if (lx.pos + 1 >= n || s[lx.pos] != '\\' || s[lx.pos + 1] != '\n') break;
        lx.pos += 2;
        ++lx.line;
    }
    size_t start = lx.pos;
    int depth = 0;
    while (lx.pos < n) {
        char c = s[lx.pos];
        if (depth == 0) {
            // A `)` outside a group ends the pattern, so `depth` cannot drop below 0.
            if (c == ' ' || c == '\t' || c == '\n' || c == '&' || c == ';' || c == '<' ||
                c == '>' || c == ')')
                break;
            // `a|b` is an alternation and goes on; `a || b` or `a||b` ends before the operator.
            if (c == '|' && lx.pos + 1 < n && s[lx.pos + 1] == '|') break;
        }
        switch (c) {
        case '(':
            ++depth;
            ++lx.pos;
            break;
        case ')':
            --depth;
            ++lx.pos;
            break;
        default: scan_word_piece(lx); break;
        }
    }
    return s.substr(start, lx.pos - start);
}

void lexer_init(Lexer& lx, Parse_Ctx& ctx, std::string_view text, int64_t line, Dialect mode) {
    // Clears position, errors, pending here-documents and alias frames of any earlier use, so
    // callers that start in the middle set `pos` after this call.
    lx = Lexer{};
    lx.src = text;
    lx.line = line;
    lx.dialect = mode;
    lx.ctx = &ctx;
}

void lex_error(Lexer& lx, std::string_view message, std::string_view missing_closer) {
    // The first error is nearest to the cause; scans that run into the end afterwards would
    // otherwise replace it.
    if (!lx.err.empty()) return;
    lx.err.assign(message);
    lx.err_line = lx.line;
    lx.missing_closer = missing_closer;
}

// Gives 0 past the end, so a caller can look ahead without a bounds check; a zero byte in the text
// looks the same.
char peek_char(const Lexer& lx, size_t n) {
    size_t i = lx.pos + n;
    return i < lx.src.size() ? lx.src[i] : 0;
}

Token next_token(Lexer& lx) {
    std::string_view s = lx.src;
    size_t n = s.size();
    for (;;) {
        while (lx.pos < n && (s[lx.pos] == ' ' || s[lx.pos] == '\t')) ++lx.pos;
        if (lx.pos + 1 < n && s[lx.pos] == '\\' && s[lx.pos + 1] == '\n') {
            lx.pos += 2;
            ++lx.line;
            if (lx.pos == n) lx.continued_at_end = true;
            continue;
        }
        // Done inside the loop so that blanks after the alias word are skipped as usual, and
        // several alias values that end together are left one after another.
        if (lx.pos >= n && !lx.alias_stack.empty()) {
            // The alias value is used up: go on with the text after the alias word.
            Lexer::Alias_Frame f = lx.alias_stack.back();
            lx.alias_stack.pop_back();
            // The local `s` and `n` have to change along with `lx.src`, or the rest of the call
            // would read the used-up text.
            lx.src = s = f.src;
            lx.pos = f.pos;
            n = s.size();
            lx.alias_next = f.trailing_blank;
            lx.ctx->memo.clear(); // its offsets are those of the other text
            continue;
        }
        break;
    }
    // Reached only at the start of a token, so `a#b` remains one word. The comment stops on its
    // newline, which then becomes the token that ends the command.
    if (lx.pos < n && s[lx.pos] == '#') {
        const void* nl = std::memchr(s.data() + lx.pos, '\n', n - lx.pos);
        lx.pos = nl ? size_t(static_cast<const char*>(nl) - s.data()) : n;
    }
    if (lx.pos >= n) return Token{Token_Kind::Eof, {}, lx.line};

    size_t start = lx.pos;
    int64_t line = lx.line;
    char c = s[start];
    // The second and third characters of an operator, past line continuations: `&\<newline>&`
    // is `&&`.
    auto past_continuations = [&](size_t i) {
        while (i + 1 < n && s[i] == '\\' && s[i + 1] == '\n') i += 2;
        return i;
    };
    size_t p1 = past_continuations(start + 1);
    size_t p2 = past_continuations(p1 + 1);
    char c1 = p1 < n ? s[p1] : 0;
    char c2 = p2 < n ? s[p2] : 0;
    auto op = [&](Token_Kind k, size_t len) {
        lx.pos = len == 1 ? start + 1 : len == 2 ? p1 + 1 : p2 + 1;
        Token t = make(k, lx, start, line);
        // The token spans more bytes than the operator has, so continuations lie inside it. For
        // `&\<newline>&` the span is 4 against 2: one line is counted and the text is cut to `&&`,
        // while the token keeps its starting line.
        if (lx.pos - start > len) {
            for (char ch : t.text) lx.line += ch == '\n';
            t.text = join_continued(lx, t.text);
        }
        return t;
    };
    switch (c) {
    case '\n': {
        ++lx.pos;
        ++lx.line;
        Token t = make(Token_Kind::Newline, lx, start, line);
        // The token is made first; read_heredocs moves `pos` past the bodies, which would
        // otherwise become part of the newline's text.
        if (!lx.pending.empty()) read_heredocs(lx);
        return t;
    }
    case '(': return op(Token_Kind::Lparen, 1);
    case ')': return op(Token_Kind::Rparen, 1);
    case '&':
        if (c1 == '>')
            return c2 == '>' ? op(Token_Kind::Amp_Dgreat, 3) : op(Token_Kind::Amp_Great, 2);
        if (c1 == '&') return op(Token_Kind::And_If, 2);
        return op(Token_Kind::Amp, 1);
    case '|':
        if (c1 == '&') return op(Token_Kind::Pipe_Amp, 2);
        if (c1 == '|') return op(Token_Kind::Or_If, 2);
        return op(Token_Kind::Pipe, 1);
    case ';':
        if (c1 == ';') {
            // Where this rule does not apply, `;;&` comes out as `;;` with the `&` left for the
            // next token.
            if (c2 == '&' && bash_rules(lx.dialect) && !ksh_rules(lx.dialect))
                return op(Token_Kind::Dsemi_Amp, 3);
            return op(Token_Kind::Dsemi, 2);
        }
        if (c1 == '&' && bash_rules(lx.dialect)) return op(Token_Kind::Semi_Amp, 2);
        return op(Token_Kind::Semi, 1);
    case '>': {
        Token t;
        if (ksh_rules(lx.dialect) && scan_seek(lx, &t)) return t;
        if (c1 == '&') return op(Token_Kind::Great_Amp, 2);
        if (c1 == '|') return op(Token_Kind::Great_Pipe, 2);
        if (c1 == '>') return op(Token_Kind::Dgreat, 2);
        return op(Token_Kind::Great, 1);
    }
    case '<': {
        Token t;
        // Has to be tried before the plain `<`: after a `<` token the `#` would start the next one
        // and be skipped as a comment.
        if (ksh_rules(lx.dialect) && scan_seek(lx, &t)) return t;
        if (c1 == '&') return op(Token_Kind::Less_Amp, 2);
        if (c1 == '>') return op(Token_Kind::Less_Great, 2);
        if (c1 == '<') {
            if (c2 == '-') return op(Token_Kind::Dless_Dash, 3);
            if (c2 == '<' && bash_rules(lx.dialect)) return op(Token_Kind::Tless, 3);
            return op(Token_Kind::Dless, 2);
        }
        return op(Token_Kind::Less, 1);
    }
    default: break;
    }

    scan_word(lx);
    Token t = make(Token_Kind::Word, lx, start, line);
    // The search spares a copy for ordinary words. A pair inside single quotes is found too, but
    // join_continued keeps it.
    if (t.text.find("\\\n") != std::string_view::npos) t.text = join_continued(lx, t.text);
    // Only a word that touches the redirection counts: `2>f` gives the number 2, `2 >f` an
    // ordinary word. `{fd}>f` gives a name token, braces included.
    if (lx.pos < n && (s[lx.pos] == '<' || s[lx.pos] == '>')) {
        bool digits = true;
        for (char d : t.text) digits = digits && is_digit(d);
        if (digits) t.kind = Token_Kind::Io_Number;
        else if (bash_rules(lx.dialect) && t.text.size() > 2 && t.text.front() == '{' &&
                 t.text.back() == '}' && is_name(t.text.substr(1, t.text.size() - 2), false))
            t.kind = Token_Kind::Io_Name;
    }
    return t;
}

void read_heredocs(Lexer& lx) {
    std::string_view s = lx.src;
    size_t n = s.size();
    Node_Arena& arena = *lx.ctx->arena;
    // Bodies follow each other in the order they were announced, each starting where the last one
    // left `pos`. Delimiter and tab flag must be filled in by then.
    for (Heredoc* hd : lx.pending) {
        // Without <<- the body is a run of the source text and needs no copy.
        bool plain = !hd->strip_tabs;
        size_t body_start = lx.pos;
        size_t body_end = n;
        bool last_without_newline = false;
        bool found = false;
        std::string built;
        while (lx.pos < n) {
            size_t ls = lx.pos;
            const void* nl = std::memchr(s.data() + ls, '\n', n - ls);
            size_t le = nl ? size_t(static_cast<const char*>(nl) - s.data()) : n;
            lx.pos = nl ? le + 1 : n;
            ++lx.line;
            std::string_view text = s.substr(ls, le - ls);
            if (hd->strip_tabs) {
                size_t t = 0;
                while (t < text.size() && text[t] == '\t') ++t;
                text.remove_prefix(t);
            }
            // Compared after the tabs are gone, so with `<<-` an indented delimiter matches too.
            // The test precedes the missing-newline one, so a delimiter that ends the text without
            // a newline still closes the body cleanly.
            if (text == hd->delimiter) {
                // The delimiter line is left out: with `a`, newline, `EOF`, the body ends at 2 and
                // holds the `a` and its newline.
                body_end = ls;
                found = true;
                break;
            }
            if (!nl) last_without_newline = true;
            if (!plain) {
                built.append(text);
                built += '\n';
            }
        }
        if (!plain) {
            hd->body = arena.copy(built);
        } else if (last_without_newline) {
            // An unfinished last line gets its newline, as the other branch gives every line. A
            // view of the source cannot grow, hence the copy.
            std::string copy(s.substr(body_start, body_end - body_start));
            copy += '\n';
            hd->body = arena.copy(copy);
        } else {
            hd->body = s.substr(body_start, body_end - body_start);
        }
        hd->read = 1;
        // The text ended before the delimiter. The body read so far is kept and the flag records
        // that it is incomplete.
        if (!found) lx.heredoc_open = true;
    }
    lx.pending.clear();
}

void advance(Parser& p) {
    // Saved before `after_pos` is overwritten: `prev_end` is the end of the token being left,
    // `after_pos` the end of the new one.
    p.prev_end = p.after_pos;
    p.tok = next_token(*p.lx);
    p.after_pos = p.lx->pos;
}

// ---- scans for the expander ----

namespace {

// Skips a single-quoted part starting at the quote; returns the index after it (or the end).
size_t squote_skip(std::string_view t, size_t i) {
    size_t e = t.find('\'', i + 1);
    return e == std::string_view::npos ? t.size() : e + 1;
}

// Returns the index after the construct at `i`, or the text's length when it is unclosed or too
// deep. Nesting is counted by the `depth` argument, as there is no shared context here.
size_t dollar_end_at(std::string_view text, size_t i, int depth, Dialect mode);

// `start` is just after the opening quote, and the result is the index of the closing quote
// itself, so callers add 1; the text's length means there is none.
size_t dquote_end_at(std::string_view text, size_t start, int depth, Dialect mode) {
    size_t n = text.size();
    size_t i = start;
    while (i < n) {
        char c = text[i];
        if (c == '"') return i;
        if (c == '$') {
            i = dollar_end_at(text, i, depth + 1, mode);
        } else if (c == '`') {
            ++i;
            while (i < n && text[i] != '`') i += text[i] == '\\' ? 2 : 1;
            if (i < n) ++i;
        } else if (c == '\\') {
            // A backslash as the last byte carries `i` one past the end; the loop test stops there
            // and the length is returned.
            i += 2;
        } else {
            ++i;
        }
    }
    return n;
}

// `open` is the index of the `(` itself, which makes the depth 1. For `$((1+2))` it starts at 1,
// reaches depth 2, and the parentheses at 6 and 7 bring it to 0, giving 8.
size_t paren_count_end(std::string_view text, size_t open, Dialect mode) {
    size_t n = text.size();
    int depth = 0;
    for (size_t i = open; i < n;) {
        char c = text[i];
        if (c == '(') {
            ++depth;
            ++i;
        } else if (c == ')') {
            ++i;
            if (--depth == 0) return i;
        } else if (c == '\\') {
            i += 2;
        } else if (c == '\'') {
            i = squote_skip(text, i);
        } else if (c == '"') {
            size_t e = dquote_end_at(text, i + 1, 0, mode);
            i = e < n ? e + 1 : n;
        } else {
            ++i;
        }
    }
    return n;
}

size_t dollar_end_at(std::string_view text, size_t i, int depth, Dialect mode) {
    size_t n = text.size();
    if (i + 1 >= n) return n;
    char c = text[i + 1];
    if (c != '{' && c != '(') {
        // `$x`, `$1`, `$?` take the next byte along; `$"`, `$\` and the like leave it.
        bool param = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' ||
                     c == '@' || c == '*' || c == '#' || c == '?' || c == '-' || c == '$' ||
                     c == '!';
        return param ? i + 2 : i + 1;
    }
    if (!nesting_allowed(depth)) return n;
    if (c == '{') {
        // The matching `}` outside quotes and nested constructs ends it (scan_brace).
        int open = 0;
        for (size_t j = i + 2; j < n;) {
            char d = text[j];
            if (d == '{') {
                ++open;
                ++j;
            } else if (d == '}') {
                ++j;
                // `open` counts inner braces only and is tested before it is lowered, so the first
                // `}` met at 0 is the closing one.
                if (open-- == 0) return j;
            } else if (d == '$') {
                size_t e = dollar_end_at(text, j, depth + 1, mode);
                // Moves on by at least one byte whatever the nested scan returns, so the loop
                // cannot stand still.
                j = e > j ? e : j + 1;
            } else if (d == '`') {
                ++j;
                while (j < n && text[j] != '`') j += text[j] == '\\' ? 2 : 1;
                if (j < n) ++j;
            } else if (d == '"') {
                size_t e = dquote_end_at(text, j + 1, depth + 1, mode);
                j = e < n ? e + 1 : n;
            } else if (d == '\'') {
                j = squote_skip(text, j);
            } else if (d == '\\') {
                j += 2;
            } else {
                ++j;
            }
        }
        return n;
    }
    if (i + 2 < n && text[i + 2] == '(') return std::min(paren_count_end(text, i + 1, mode), n);
    // A context of its own keeps the offsets of this text apart from any other memo, and the
    // parsed tree goes away with the local arena; only the end index is wanted.
    Parse_Ctx ctx;
    Node_Arena arena;
    ctx.arena = &arena;
    Lexer lx;
    lexer_init(lx, ctx, text, 1, mode);
    lx.pos = i + 2;
    Parser p;
    p.lx = &lx;
    advance(p);
    parse_list(p, {Token_Kind::Rparen});
    if (lx.err.empty() && p.tok.kind == Token_Kind::Rparen) return p.after_pos;
    // When the inside does not parse, counting parentheses still gives an end, so the expander
    // gets a range instead of an error.
    return std::min(paren_count_end(text, i + 1, mode), n);
}

} // namespace

// `i` is the index of the `$`; the byte there is taken for granted and not checked.
size_t dollar_end(std::string_view text, size_t i, Dialect mode) {
    return std::min(dollar_end_at(text, i, 0, mode), text.size());
}

size_t dquote_end(std::string_view text, size_t start, Dialect mode) {
    return std::min(dquote_end_at(text, start, 0, mode), text.size());
}

size_t arith_close_find(std::string_view text, size_t start, Dialect mode) {
    Parse_Ctx ctx;
    Node_Arena arena;
    ctx.arena = &arena;
    Lexer lx;
    lexer_init(lx, ctx, text, 1, mode);
    lx.pos = start;
    size_t close = scan_arith(lx);
    // 0 stands for no close here, not npos, so `start` has to be past index 0 for the two to
    // differ.
    return close == std::string_view::npos ? 0 : close;
}

} // namespace kivosh
