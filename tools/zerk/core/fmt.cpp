// The formatter: lays a script out in the house style from its tokens and the white space and
// comments between them (tab indentation by open brackets, one space or none between tokens by
// a table of rules, at most one blank line), never changing a token, and refuses any result that
// would lex differently. Entry points in fmt.h; covered by tools/zerk/core/test/fmt_test.cpp.
#include "tools/zerk/core/fmt.h"

#include <cstdio>

#include "tools/zerk/core/compile.h"
#include "tools/zerk/core/files.h"
#include "tools/zerk/core/lex.h"

namespace zerk_core {

namespace {

constexpr const char* k_changes_meaning =
    "zerk fmt would change what this line means, so nothing was changed: please report it";

struct Open_Bracket {
    int line;     // the output line the opener stands on
    bool broken;  // a line end came right after the opener
    bool compact; // a { written without inner spaces, as a map is
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_opener(Tok t) { return t == Tok::LParen || t == Tok::LBrack || t == Tok::LBrace; }
bool is_closer(Tok t) { return t == Tok::RParen || t == Tok::RBrack || t == Tok::RBrace; }

// The operators and assignments, without ! and ~.
bool is_operator(Tok t) {
    // Relies on the order of the enumerators in Tok: a kind added inside either range counts as an
    // operator here, and one added outside does not.
    return (t >= Tok::Assign && t <= Tok::OrOr) || (t >= Tok::Amp && t <= Tok::PipeGt);
}

// true, false and nil are left out because they are values: the minus in "true - 1" must stay a
// binary one, while the minus in "return -1" is a sign.
bool is_plain_keyword(Tok t) {
    return is_keyword(t) && t != Tok::KTrue && t != Tok::KFalse && t != Tok::KNil;
}

bool ends_value(Tok t) {
    return t == Tok::Ident || t == Tok::Str || t == Tok::SqStr || t == Tok::RawStr ||
           t == Tok::RParen || t == Tok::RBrack;
}

// The source bytes a token covers.
std::string_view token_span(std::string_view src, const Token& t) {
    // The end token gets an empty span at the end of the source, so the gap before it takes in
    // everything after the last real token, comments included.
    if (t.kind == Tok::Eof) return src.substr(src.size());
    size_t b = static_cast<size_t>(t.text.data() - src.data()), e = b + t.text.size();
    switch (t.kind) {
    case Tok::Str:
    // The text of a string leaves out its quotes, so the span grows by one byte on each side: text
    // at 5 to 8 gives the 5 bytes from 4.
    case Tok::SqStr: return src.substr(b - 1, e - b + 2);
    case Tok::RawStr: {
        // The hashes are counted backwards from the opening quote. For r##"ab"## at offset 0, the
        // text starts at 4, q is 3, hashes is 2 and start is 0, and the length is 6 + 1 + 2 - 0 =
        // 9.
        size_t hashes = 0;
        size_t q = b - 1; // the opening quote
        while (q - hashes > 0 && src[q - hashes - 1] == '#') ++hashes;
        size_t start = q - hashes - 1; // the r
        return src.substr(start, e + 1 + hashes - start);
    }
    case Tok::Cmd: {
        // Trailing blanks are cut from the command and so fall into the next gap, where run()
        // drops them. One blank after a final backslash stays, since it is escaped.
        size_t end = e;
        while (end > b && is_blank(src[end - 1])) --end;
        if (end < e && end > b && src[end - 1] == '\\') ++end; // a blank the backslash keeps
        return src.substr(b - 1, end - b + 1);
    }
    default: return t.text;
    }
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view cmd_text(const Token& t) {
    std::string_view s = t.text;
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool same_token(const Token& a, const Token& b) {
    if (a.kind != b.kind) return false;
    // Commands are compared without trailing blanks because token_span cuts them; comparing the
    // whole texts would refuse a script merely for blanks after a command.
    return a.kind == Tok::Cmd ? cmd_text(a) == cmd_text(b) : a.text == b.text;
}

// Whether the text lexes into tokens other than these (kinds and texts).
bool reads_apart(std::string_view text, const std::vector<Token>& want) {
    Lex_Error err;
    std::vector<Token> got = lex(text, 1, err);
    // The lexer adds an end token that want does not hold, hence the + 1. A text that no longer
    // lexes counts as reading apart too.
    if (!err.message.empty() || got.size() != want.size() + 1) return true;
    for (size_t i = 0; i < want.size(); ++i)
        if (!same_token(got[i], want[i])) return true;
    return false;
}

// Whether the : before token i (scanning back from token `from`) answers a ?.
bool ternary_colon(const std::vector<Token>& t, size_t from) {
    int depth = 0, pending = 0;
    // The test runs before the decrement, so the unsigned k reaches index 0 and stops there
    // without wrapping.
    for (size_t k = from + 1; k-- > 0;) {
        Tok kind = t[k].kind;
        if (is_closer(kind)) ++depth;
        else if (is_opener(kind)) {
            if (depth == 0) return false;
            --depth;
        } else if (depth == 0) {
            // A colon met on the way back claims the next ? for itself. For the last colon of "a ?
            // b ? c : d : e", the colon before d takes the second ?, and the first ? is left over,
            // so the answer is true.
            if (kind == Tok::Colon) ++pending;
            else if (kind == Tok::Question) {
                if (pending == 0) return true;
                --pending;
            } else if (kind == Tok::Comma || kind == Tok::Semi) return false;
        }
    }
    return false;
}

struct Formatter {
    // Must be the very buffer that was lexed into t: token_span finds a token's offset by
    // subtracting src.data() from the token's text pointer. Both have to outlive the Formatter.
    std::string_view src;
    const std::vector<Token>& t;
    std::string out;
    // Line ends in out so far. Whatever adds a line end must count it here, since the brackets'
    // line numbers, and with them the indentation, are compared against it.
    int out_lines = 0;
    std::vector<size_t> starts; // output offset of each token
    std::vector<Open_Bracket> stack;

    void new_line() {
        out += '\n';
        ++out_lines;
    }
    void tabs(int n) { out.append(static_cast<size_t>(std::max(n, 0)), '\t'); }

    // Distinct opener lines among the first n open brackets.
    int opener_lines(size_t n) const {
        // Brackets opened on one output line share one tab: after "f({" the stack holds two
        // entries with the same line, and the contents move in by one level, not two. Equal lines
        // are always neighbours, as brackets are pushed in output order.
        int count = 0;
        for (size_t k = 0; k < n && k < stack.size(); ++k)
            if (k == 0 || stack[k].line != stack[k - 1].line) ++count;
        return count;
    }

    // Counts the closers that stand together from token i on, so that a line beginning with them
    // is indented as if they had already been popped.
    size_t closer_run(size_t i) const {
        size_t run = 0;
        for (size_t k = i; k < t.size() && run < stack.size(); ++k) {
            if (k > i && t[k].line_start) break;
            if (!is_closer(t[k].kind)) break;
            const Open_Bracket& b = stack[stack.size() - 1 - run];
            // run() puts such a brace on a line of its own, so it can't lower the indentation of
            // this one.
            if (k > i && t[k].kind == Tok::RBrace && b.broken) break;
            ++run;
        }
        return run;
    }

    // With "f({" open on one line, a line that starts with "})" has a run of 2 and gets
    // opener_lines(0) = 0 tabs; a comment line between them gets 1.
    int indent_at(size_t i) const { return opener_lines(stack.size() - closer_run(i)); }

    // Tells a sign from a subtraction by what comes before: at the start of a line, or after an
    // opener, a separator, an operator or a plain keyword, no left operand can stand there.
    bool prefix_minus(size_t k) const {
        if (k == 0 || t[k].line_start) return true;
        Tok b = t[k - 1].kind;
        return b == Tok::LParen || b == Tok::LBrace || b == Tok::LBrack || b == Tok::Comma ||
               b == Tok::Colon || b == Tok::Semi || b == Tok::QQ || b == Tok::Arrow ||
               b == Tok::Question || is_operator(b) || is_plain_keyword(b);
    }

    // One space (true) or none between token i-1 and token i on one line.
    bool space_before(size_t i) const {
        // The first rule that fits decides, so the order of the lines below matters; a new rule
        // has to go above the more general ones it makes an exception to.
        Tok p = t[i - 1].kind, c = t[i].kind;
        bool tight = token_span(src, t[i - 1]).data() + token_span(src, t[i - 1]).size() ==
                     token_span(src, t[i]).data();
        bool compact = !stack.empty() && stack.back().compact;
        if (p == Tok::LBrace) return !(c == Tok::RBrace || compact);
        if (c == Tok::RBrace) return !compact;
        if (p == Tok::KTry && c == Tok::Question) return false;
        // Has to come before the rule that sets a colon tight against what precedes it, which is
        // right for a map key but would turn "a ? b : c" into "a ? b: c".
        if (c == Tok::Colon && ternary_colon(t, i - 1)) return true;
        if (p == Tok::Bang || p == Tok::Tilde) return false;
        // Comes before the operator rule further down, which would put a space after the sign and
        // make "-1" into "- 1".
        if (p == Tok::Minus && prefix_minus(i - 1)) return false;
        if (p == Tok::Colon && i >= 2 && ternary_colon(t, i - 2)) return true;
        if (c == Tok::RBrack || c == Tok::Comma || c == Tok::Colon || c == Tok::Semi ||
            c == Tok::Dot || c == Tok::DotDot || c == Tok::RParen)
            return false;
        if (p == Tok::LParen || p == Tok::LBrack || p == Tok::Dot || p == Tok::DotDot) return false;
        if (p == Tok::Comma || p == Tok::Colon || p == Tok::Semi) return true;
        // After a } the bracket may be a call or index or may start something separate, so the
        // source decides: "}(x)" stays tight and "} (x)" keeps its space.
        if (p == Tok::RBrace && (c == Tok::LParen || c == Tok::LBrack)) return !tight;
        // A keyword after a dot or after fn serves as a name, so its parenthesis sits tight as
        // after an identifier.
        if (c == Tok::LParen && is_plain_keyword(p) && i >= 2 &&
            (t[i - 2].kind == Tok::Dot || t[i - 2].kind == Tok::KFn))
            return false;
        if (c == Tok::LParen || c == Tok::LBrack) return !ends_value(p);
        if (c == Tok::QQ || c == Tok::Arrow || c == Tok::Question || is_operator(c)) return true;
        if (p == Tok::QQ || p == Tok::Arrow || p == Tok::Question || is_operator(p)) return true;
        if (c == Tok::LBrace) return true;
        if (is_plain_keyword(p) || is_plain_keyword(c)) return true;
        // Pairs without a rule keep what the source had, with a gap of any width reduced to one
        // space.
        return !tight;
    }

    // After a rule said "nothing": a space after all when the two tokens before this one and
    // this one, written together, would lex as something else.
    bool glued_reads_apart(size_t i) const {
        // Reaches back two tokens because a new character can change how more than its direct
        // neighbour lexes. It reads the laid-out text from starts, so the spaces already chosen
        // are part of the test.
        size_t from = i >= 2 ? starts[i - 2] : starts[i - 1];
        std::string window = out.substr(from) + std::string(token_span(src, t[i]));
        std::vector<Token> want;
        if (i >= 2) want.push_back(t[i - 2]);
        want.push_back(t[i - 1]);
        want.push_back(t[i]);
        return reads_apart(window, want);
    }

    bool compact_brace(size_t i) const {
        // An empty brace, or one followed by a name or string and a colon, is taken as a map
        // wherever it stands: "{a: 1}" stays without inner spaces.
        if (i + 1 < t.size()) {
            Tok n = t[i + 1].kind;
            if (n == Tok::RBrace) return true;
            if ((n == Tok::Ident || n == Tok::Str || n == Tok::SqStr) && i + 2 < t.size() &&
                t[i + 2].kind == Tok::Colon)
                return true;
        }
        // With no key to go by, the token before decides: after "=" or "(" a value is due, so it
        // is a map; after a name or ")" it is a block, written "{ x }".
        if (i == 0 || t[i].line_start) return false;
        Tok b = t[i - 1].kind;
        return b == Tok::LParen || b == Tok::LBrack || b == Tok::Comma || b == Tok::Colon ||
               b == Tok::KReturn || b == Tok::QQ || b == Tok::Question || is_operator(b);
    }

    // Each token is written after its gap, the source bytes since the previous token. A gap within
    // a line becomes one space or none; a gap with a line end is rebuilt from its comments and at
    // most one blank line.
    void run() {
        size_t prev_end = 0;
        starts.assign(t.size(), 0);
        for (size_t i = 0; i < t.size(); ++i) {
            std::string_view span = token_span(src, t[i]);
            size_t span_start = static_cast<size_t>(span.data() - src.data());
            std::string_view gap = src.substr(prev_end, span_start - prev_end);
            bool eof = t[i].kind == Tok::Eof;
            bool has_line_end = gap.find('\n') != std::string_view::npos;
            if (i > 0 && !eof && !has_line_end) {
                // When the opener ended its line, its closing brace gets a line of its own too,
                // even if the source had it after the last statement. The line test leaves it
                // alone while the output is still on the opener's line.
                if (t[i].kind == Tok::RBrace && !stack.empty() && stack.back().broken &&
                    stack.back().line < out_lines) {
                    new_line();
                    tabs(indent_at(i));
                } else if (space_before(i)) {
                    out += ' ';
                } else if (glued_reads_apart(i)) {
                    out += ' ';
                }
            } else {
                if (i > 0 && is_opener(t[i - 1].kind) && !stack.empty()) stack.back().broken = true;
                std::string_view rest = gap;
                if (i > 0) {
                    size_t nl = gap.find('\n');
                    // Up to the first line end, the gap can only hold a comment that trails the
                    // previous token, so it stays on that token's line. Before the first token
                    // there is no such piece.
                    std::string_view comment =
                        trimmed(gap.substr(0, nl == std::string_view::npos ? gap.size() : nl));
                    if (!comment.empty()) {
                        out += ' ';
                        out += comment;
                    }
                    if (has_line_end) new_line();
                    rest = nl == std::string_view::npos ? std::string_view() : gap.substr(nl + 1);
                }
                // A blank line is held back until something follows it. That folds several into
                // one and drops those before a closer or at the end of the file.
                bool pending = false, wrote_comment = false;
                bool after_opener = i > 0 && is_opener(t[i - 1].kind);
                // The gap's lines; the last piece is the white space before the token.
                while (true) {
                    size_t nl = rest.find('\n');
                    if (nl == std::string_view::npos) break;
                    std::string_view line = trimmed(rest.substr(0, nl));
                    rest.remove_prefix(nl + 1);
                    if (line.empty()) {
                        // No blank line at the top of the file or right after an opener.
                        if (!((i == 0 || after_opener) && !wrote_comment)) pending = true;
                        continue;
                    }
                    if (pending) new_line();
                    pending = false;
                    tabs(opener_lines(stack.size()));
                    out += line;
                    new_line();
                    wrote_comment = true;
                }
                // A comment on the last line of a file without a final line end is kept too.
                std::string_view last = trimmed(rest);
                if (!last.empty() && eof) {
                    if (pending) new_line();
                    tabs(opener_lines(stack.size()));
                    out += last;
                    new_line();
                }
                if (eof) break;
                if (pending && closer_run(i) == 0) new_line();
                // A line that carries on a chain with a dot or |> sits one tab deeper than its
                // surroundings.
                int extra = t[i].kind == Tok::Dot || t[i].kind == Tok::PipeGt ? 1 : 0;
                tabs(indent_at(i) + extra);
            }
            // Set after the white space is written, as glued_reads_apart cuts its window out of
            // the output at these offsets.
            starts[i] = out.size();
            out += span;
            // A token such as a string may contain line ends, which have to be counted before a
            // later bracket records its line.
            for (char ch : span)
                if (ch == '\n') ++out_lines;
            prev_end = span_start + span.size();
            // The stack changes only after the token is written: an opener's own line is indented
            // by the brackets outside it, and a closer still finds its opener for the spacing
            // rules.
            if (t[i].kind == Tok::LParen || t[i].kind == Tok::LBrack)
                stack.push_back({out_lines, false, false});
            else if (t[i].kind == Tok::LBrace)
                stack.push_back({out_lines, false, compact_brace(i)});
            else if (is_closer(t[i].kind) && !stack.empty()) stack.pop_back();
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        // A script with nothing but white space becomes empty; any other ends in exactly one line
        // end.
        if (!out.empty()) out += '\n';
    }
};

} // namespace

Fmt_Result format_text(std::string_view text) {
    Fmt_Result r;
    Lex_Error err;
    std::vector<Token> tokens = lex(text, 1, err);
    if (!err.message.empty()) {
        r.error_line = line_of(static_cast<uint32_t>(err.line));
        r.error = err.message;
        return r;
    }
    Formatter f{text, tokens, {}, 0, {}, {}};
    f.run();
    // These tokens point into f.out, so the text is moved into the result only after the
    // comparison is done.
    std::vector<Token> again = lex(f.out, 1, err);
    size_t n = std::min(tokens.size(), again.size());
    // The counts are compared only once all common tokens agree, so a difference earlier on is
    // reported with its own line and a mere count mismatch with that of the last token.
    for (size_t i = 0; i <= n; ++i) {
        if (i == n) {
            if (tokens.size() == again.size() && err.message.empty()) break;
            r.error_line = tokens.empty() ? 1 : line_of(static_cast<uint32_t>(tokens.back().line));
            r.error = k_changes_meaning;
            return r;
        }
        // Where a line starts can matter to the meaning, so it has to survive as well. A closing
        // brace is exempt because run() may move it to a new line.
        if (!same_token(tokens[i], again[i]) ||
            (tokens[i].kind != Tok::RBrace && tokens[i].line_start != again[i].line_start)) {
            r.error_line = line_of(static_cast<uint32_t>(tokens[i].line));
            r.error = k_changes_meaning;
            return r;
        }
    }
    r.ok = true;
    r.text = std::move(f.out);
    return r;
}

// Files are handled one by one, and a failed one doesn't stop the rest: it sets the status to 2
// and the loop goes on.
int format_files(const std::vector<std::string>& args) {
    bool check = false;
    std::vector<std::string> paths;
    for (const std::string& a : args) {
        if (a == "--check") check = true;
        else paths.push_back(a);
    }
    if (paths.empty()) {
        std::fputs("usage: zerk fmt [--check] FILE...   or   zerk fmt -   (standard input to "
                   "standard output)\n",
                   stderr);
        return 2;
    }
    int status = 0;
    for (const std::string& path : paths) {
        std::string text;
        const bool read_ok = path == "-" ? read_script_fd(0, text) : read_script(path, text);
        if (!read_ok) {
            std::fprintf(stderr, "zerk: can't read %s\n", path.c_str());
            status = 2;
            continue;
        }
        Fmt_Result r = format_text(text);
        if (!r.ok) {
            std::fprintf(stderr, "%s:%d: %s\n", path.c_str(), r.error_line, r.error.c_str());
            status = 2;
            continue;
        }
        if (path == "-") {
            // Standard output that takes less than the whole text (a full disk) fails as a
            // file's write back does, not with the status of a formatted text.
            if (std::fflush(stdout) != 0 || !base::write_all(1, r.text)) {
                std::fprintf(stderr, "zerk: can't write %s\n", path.c_str());
                status = 2;
            }
            continue;
        }
        // A file already in style is not rewritten, so its modification time stays as it was.
        if (r.text == text) continue;
        if (check) {
            std::printf("%s\n", path.c_str());
            // Raises only a 0, so that a failure in an earlier file keeps its 2; a later failure
            // replaces the 1.
            if (status == 0) status = 1;
        } else if (!base::write_file_atomic(path, r.text, script_write(path, false))) {
            std::fprintf(stderr, "zerk: can't write %s\n", path.c_str());
            status = 2;
        }
    }
    std::fflush(stdout);
    return status;
}

} // namespace zerk_core
