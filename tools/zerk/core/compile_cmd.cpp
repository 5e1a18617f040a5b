// Commands: a `$ ...` line split by the compiler itself (no shell) into pipeline stages, words
// and redirections, and compiled to one call of the hidden $run built-in with the stage list,
// the options of a `with` clause and the mode. Covered by tools/zerk/core/test/compile_test.cpp.
#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/compiler.h"

namespace zerk_core {

namespace {

struct Piece {
    std::string literal;
    std::string_view expr; // the source between { and }, for an expression piece
    bool is_expr = false;
};

void flush(std::string& buf, std::vector<Piece>& pieces, bool keep_empty) {
    if (!buf.empty() || keep_empty) {
        Piece p;
        p.literal = buf;
        pieces.push_back(std::move(p));
    }
    buf.clear();
}

// Reads { ... } from the brace at start; end is past the closing brace.
bool brace_expression(Compiler& c, std::string_view text, size_t start, std::string_view& src,
                      size_t& end) {
    int depth = 0;
    for (size_t k = start; k < text.size(); ++k) {
        if (text[k] == '{') {
            ++depth;
        } else if (text[k] == '}' && --depth == 0) {
            src = text.substr(start + 1, k - start - 1);
            end = k + 1;
            return true;
        }
    }
    fail(c, "this command has a '{' with no '}'");
    return false;
}

bool is_word_end(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '&' || ch == '<' ||
           ch == '>' || ch == '|';
}

bool command_word(Compiler& c, std::string_view text, size_t start, std::vector<Piece>& pieces,
                  size_t& end) {
    std::string buf;
    bool empty_quotes = false;
    size_t i = start;
    while (i < text.size() && !is_word_end(text[i])) {
        char ch = text[i];
        if (ch == '\\') {
            if (i + 1 >= text.size()) {
                ++i;
            } else if (text[i + 1] == '\n') {
                i += 2;
            } else if (text[i + 1] == '\r') {
                i += 3;
            } else {
                buf += text[i + 1];
                i += 2;
            }
        } else if (ch == '"') {
            size_t k = i + 1;
            bool closed = false;
            if (k < text.size() && text[k] == '"') empty_quotes = true;
            while (k < text.size()) {
                char q = text[k];
                if (q == '"') {
                    closed = true;
                    break;
                }
                if (q == '\\' && k + 1 < text.size()) {
                    ++k;
                    if (!escape(c, text, k, buf)) return false;
                    continue;
                }
                if (q == '{') {
                    std::string_view src;
                    size_t after;
                    if (!brace_expression(c, text, k, src, after)) return false;
                    flush(buf, pieces, false);
                    Piece p;
                    p.expr = src;
                    p.is_expr = true;
                    pieces.push_back(p);
                    flush(buf, pieces, true);
                    k = after;
                    continue;
                }
                buf += q;
                ++k;
            }
            if (!closed) {
                fail(c, "this command has a quote with no end");
                return false;
            }
            i = k + 1;
        } else if (ch == '\'') {
            size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) {
                fail(c, "this command has a quote with no end");
                return false;
            }
            if (close == i + 1) empty_quotes = true;
            buf.append(text.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (ch == '{') {
            std::string_view src;
            size_t after;
            if (!brace_expression(c, text, i, src, after)) return false;
            flush(buf, pieces, false);
            Piece p;
            p.expr = src;
            p.is_expr = true;
            pieces.push_back(p);
            i = after;
        } else {
            buf += ch;
            ++i;
        }
    }
    flush(buf, pieces, empty_quotes && pieces.empty());
    end = i;
    return true;
}

bool command_arg(Compiler& c, const std::vector<Piece>& pieces, int32_t line, int target,
                 bool single) {
    if (pieces.size() == 1 && !pieces[0].is_expr) {
        load_constant(c, target, string_operand(c, pieces[0].literal).k);
        return true;
    }
    if (pieces.size() == 1 && !single) {
        Operand v;
        if (!sub_expr(c, pieces[0].expr, line, false, v)) return false;
        to_reg(c, v, target);
        return true;
    }
    Fn_State* fs = c.fs;
    int p = fs->next_reg;
    int count = 0;
    for (const Piece& piece : pieces) {
        if (!piece.is_expr && piece.literal.empty()) continue;
        int r = p + count;
        fs->next_reg = r;
        if (piece.is_expr) {
            Operand v;
            if (!sub_expr(c, piece.expr, line, false, v)) return false;
            fs->next_reg = r;
            reserve(c);
            to_reg(c, v, r);
        } else {
            reserve(c);
            load_constant(c, r, string_operand(c, piece.literal).k);
        }
        fs->next_reg = r + 1;
        ++count;
    }
    raise_high(c, p + 1);
    emit(c, Op::CALLB, p, k_row_word, count);
    emit(c, Op::MOVE, target, p, 0);
    fs->next_reg = p;
    return true;
}

// The with clause as a map expression: wrapped in braces unless it is already one map.
bool with_is_braced(std::string_view t) {
    if (t.empty() || t[0] != '{') return false;
    int depth = 0;
    for (size_t k = 0; k < t.size(); ++k) {
        char ch = t[k];
        if (ch == '"' || ch == '\'') {
            for (++k; k < t.size() && t[k] != ch; ++k)
                if (t[k] == '\\') ++k;
            continue;
        }
        if (ch == '{') ++depth;
        else if (ch == '}' && --depth == 0) return k == t.size() - 1;
    }
    return false;
}

std::string_view trim_ws(std::string_view s) {
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Compiles the stages from the command text; false after an error.
bool stages(Compiler& c, std::string_view text, int32_t line, int& nstages,
            std::string_view& with_clause, bool& has_with) {
    Fn_State* fs = c.fs;
    size_t i = 0;
    for (;;) {
        // S the stage, then its argv list, stdin, stdout, stderr and flags; words after them.
        int s = reserve(c);
        reserve(c);
        int in = reserve(c), out = reserve(c), err = reserve(c), flags_reg = reserve(c);
        emit(c, Op::LOADNIL, in, 0, 0);
        emit(c, Op::LOADNIL, out, 0, 0);
        emit(c, Op::LOADNIL, err, 0, 0);
        int flags = 0;
        int words = 0;
        bool more = false;
        while (!c.failed) {
            i = skip_blanks(text, i);
            if (i >= text.size()) break;
            char ch = text[i];
            if (ch == '&') {
                fail(c, "& belongs to the language, not a command: use if, or spawn to run it in "
                        "the background");
                return false;
            }
            if (ch == '|') {
                if (i + 1 < text.size() && text[i + 1] == '|') {
                    fail(c, "|| belongs to the language, not a command: use try $ ... and an if");
                    return false;
                }
                ++i;
                more = true;
                break;
            }
            if (ch == '2' && text.substr(i, 4) == "2>&1") {
                flags |= 4;
                i += 4;
                continue;
            }
            bool is_err = ch == '2' && i + 1 < text.size() && text[i + 1] == '>';
            if (ch == '<' && i + 1 < text.size() && text[i + 1] == '<') {
                fail(c, "Zerk has no heredoc or here-string (<< and <<<): put the text in a value "
                        "and give it with `with stdin: text`");
                return false;
            }
            if (ch == '<' || ch == '>' || is_err) {
                int target = ch == '<' ? in : (is_err ? err : out);
                if (is_err) ++i;
                bool input = text[i] == '<';
                ++i;
                if (!input && i < text.size() && text[i] == '>') {
                    flags |= is_err ? 2 : 1;
                    ++i;
                }
                i = skip_blanks(text, i);
                std::vector<Piece> pieces;
                size_t end;
                if (!command_word(c, text, i, pieces, end)) return false;
                if (pieces.empty()) {
                    fail(c, "a file name is expected after this redirection");
                    return false;
                }
                i = end;
                if (!command_arg(c, pieces, line, target, true)) return false;
                continue;
            }
            std::vector<Piece> pieces;
            size_t end;
            if (!command_word(c, text, i, pieces, end)) return false;
            if (pieces.size() == 1 && !pieces[0].is_expr && pieces[0].literal == "with" &&
                text.substr(i, end - i) == "with") {
                with_clause = text.substr(end);
                has_with = true;
                i = text.size();
                break;
            }
            i = end;
            if (pieces.empty()) continue;
            int w = reserve(c);
            if (!command_arg(c, pieces, line, w, false)) return false;
            fs->next_reg = w + 1;
            ++words;
        }
        if (c.failed) return false;
        if (words == 0) {
            fail(c, "this command has nothing to run");
            return false;
        }
        emit(c, Op::NEWLIST, s + 1, flags_reg + 1, words);
        emit_sbx(c, Op::LOADI, flags_reg, flags);
        emit(c, Op::NEWLIST, s, s + 1, 5);
        fs->next_reg = s + 1;
        ++nstages;
        if (!more) return true;
        if (has_with) return true;
    }
}

} // namespace

Operand command(Compiler& c, int mode) {
    const Token tok = cur(c);
    advance(c);
    Fn_State* fs = c.fs;
    int r = reserve(c);
    reserve(c);
    reserve(c);
    if (c.failed) {
        emit(c, Op::NEWLIST, r, r + 3, 0);
        emit(c, Op::LOADNIL, r + 1, 0, 0);
    } else {
        size_t tok_index = c.pos - 1;
        c.cmd_tok = &c.toks[tok_index];
        c.cmd_line = tok.line;
        int nstages = 0;
        std::string_view with_clause;
        bool has_with = false;
        bool ok = stages(c, tok.text, tok.line, nstages, with_clause, has_with);
        if (ok) {
            emit(c, Op::NEWLIST, r, r + 3, nstages);
            if (has_with) {
                std::string_view w = trim_ws(with_clause);
                Operand opts;
                if (sub_expr(c, w, tok.line, !with_is_braced(w), opts)) {
                    fs->next_reg = r + 3;
                    to_reg(c, opts, r + 1);
                }
            } else {
                emit(c, Op::LOADNIL, r + 1, 0, 0);
            }
        }
        c.cmd_tok = nullptr;
        c.cmd_line = 0;
        if (c.failed) return Operand::local(0);
    }
    emit_sbx(c, Op::LOADI, r + 2, mode);
    emit(c, Op::CALLB, r, k_row_run, 3);
    fs->next_reg = r + 1;
    return Operand::temp(r);
}

} // namespace zerk_core
