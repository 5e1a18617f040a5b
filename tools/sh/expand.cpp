// Word expansion: one left-to-right pass over a raw word (tilde, quotes, backslashes, `$`
// constructs, command substitution, arithmetic) into an expansion buffer whose flag bytes
// remember what was quoted, then field splitting and pathname expansion for command words.
// Entry points: expand_into, expand_single, expand_pattern, expand_heredoc, split_fields.
// Covered by tools/sh/test/expand_test.cpp.
#include <array>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

#include "tools/sh/exec.h"
#include "tools/sh/expand.h"
#include "tools/sh/parse.h"

namespace kivosh {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }
// Returns -1 for a byte that is no hex digit, so one call serves both as the test (>= 0) and as
// the conversion.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends cp as one to four bytes. Surrogates and values above 0x10FFFF have no valid encoding and
// become U+FFFD first, so the last branch needs no further range check. For example 0x20AC takes
// the three-byte branch and gives E2 82 AC.
void put_utf8(std::string& out, uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

} // namespace

// Decodes the escapes of a $'...' body. Each escape is at least as long as the bytes it yields, so
// the reserve is enough for the whole result. An escape that is not recognised keeps its
// backslash.
std::string ansi_c(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size();) {
        char c = t[i];
        // A backslash in last position has nothing to escape and is copied. This test is also what
        // keeps t[i + 1] below within the text.
        if (c != '\\' || i + 1 == t.size()) {
            out += c;
            ++i;
            continue;
        }
        char e = t[i + 1];
        i += 2;
        switch (e) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'e':
        case 'E': out += '\x1b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case '\\':
        case '\'':
        case '"':
        case '?': out += e; break;
        case 'x':
        case 'u':
        case 'U': {
            // These are upper limits; fewer digits will do. Eight hex digits fill a uint32_t
            // exactly, so v cannot overflow.
            size_t limit = e == 'x' ? 2 : e == 'u' ? 4 : 8;
            uint32_t v = 0;
            size_t n = 0;
            while (n < limit && i < t.size() && hex_value(t[i]) >= 0) {
                v = v * 16 + uint32_t(hex_value(t[i]));
                ++i;
                ++n;
            }
            // With no digit after the letter both bytes stay as written, and i already stands on
            // the byte that ended the scan, so `\xg` comes out unchanged.
            if (n == 0) {
                out += '\\';
                out += e;
            } else if (e == 'x') {
                out += char(v);
            } else {
                put_utf8(out, v);
            }
            break;
        }
        case 'c':
            if (i < t.size()) {
                // Keeping the low five bits maps a letter of either case to its control byte: `A`
                // (0x41) and `a` (0x61) both give 0x01. A `\c` at the end of the text yields
                // nothing.
                out += char(t[i] & 0x1F);
                ++i;
            }
            break;
        default:
            if (e >= '0' && e <= '7') {
                unsigned v = unsigned(e - '0');
                // The first digit is already in v, so at most two more are taken: `\101` is 65,
                // and `\1012` is that byte followed by a literal `2`. Three digits can reach 511,
                // hence the mask to eight bits.
                for (int k = 0; k < 2 && i < t.size() && t[i] >= '0' && t[i] <= '7'; ++k, ++i)
                    v = v * 8 + unsigned(t[i] - '0');
                out += char(v & 0xFF);
            } else {
                out += '\\';
                out += e;
            }
            break;
        }
    }
    return out;
}

namespace {

// The end of a $'...' body: the next single quote not protected by a backslash.
size_t ansi_c_end(std::string_view t, size_t i) {
    while (i < t.size()) {
        if (t[i] == '\\') {
            // May step one past the end when the text stops at a backslash. The loop then ends and
            // t.size() is returned, not i, so callers get an index no greater than the size.
            i += 2;
            continue;
        }
        if (t[i] == '\'') return i;
        ++i;
    }
    return t.size();
}

// An empty result stands for an unknown user, a failed lookup and an entry too big for the buffer
// alike; expand_tilde then leaves the tilde text as it was.
std::string home_of(std::string_view user) {
    std::string name(user);
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwnam_r(name.c_str(), &pw, buf, sizeof buf, &res) != 0 || !res || !res->pw_dir)
        return {};
    // pw_dir points into the local buf, so the conversion to std::string on return has to copy it.
    return res->pw_dir;
}

// On entry i is the index of the `$`; on a true return it has moved past what was consumed, and
// expand_into goes on scanning from there. A false return ends the whole expansion.
bool expand_dollar(Shell& sh, std::string_view t, size_t& i, Exp_Buf& buf, bool quoted,
                   Expand_Mode mode);

// Field splitting must know where an empty quoted part stood.
void mark_empty_part(Exp_Buf& buf, Expand_Mode mode) {
    // The zero byte only carries the flag; split_fields skips it and never copies it into a field.
    // Other modes do no splitting, so there it would end up in the result.
    if (mode == Expand_Mode::Fields) buf.put_byte(0, Exp_Empty_Part);
}

// The bytes of a ${...} that needs no lexer to find its end.
constexpr auto kPlain_Param_Bytes = [] {
    std::array<bool, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (unsigned char c : std::string_view("_#@*!?-:%/.+=,^")) t[c] = true;
    return t;
}();

// ${name} and its operators over plain bytes end at the first `}`, as the lexer would have it:
// the index after that `}`, or 0 for anything else (quotes, nesting, blanks, subscripts),
// which the lexer's scan must take.
size_t plain_brace_end(std::string_view t, size_t j) {
    while (j < t.size() && kPlain_Param_Bytes[(unsigned char)t[j]]) ++j;
    // A match is at least 1, which leaves 0 free to mean no match. For `${a:-b}` the scan starts
    // at 2, stops on the `}` at 6 and returns 7.
    return j < t.size() && t[j] == '}' ? j + 1 : 0;
}

// The `))` closing an arithmetic expansion whose text starts at start (index of its first `)`),
// or 0. Plain expressions are scanned here; texts with quotes or nested constructs go to the
// lexer's scan, which takes them whole.
size_t arith_close(std::string_view t, size_t start, Dialect mode) {
    // Counts only the parentheses opened inside the expression: in `$(((1+2)*3))` the `)` after
    // the 2 brings depth back to 0, and the next one is the candidate for the close.
    int depth = 0;
    for (size_t i = start; i < t.size(); ++i) {
        char c = t[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth > 0) {
                --depth;
                continue;
            }
            // A lone `)` at depth 0 means this is no arithmetic. `$((a);b)` returns 0 here, and
            // expand_dollar then runs `(a);b` as a command substitution.
            return i + 1 < t.size() && t[i + 1] == ')' ? i : 0;
        } else if (c == '$' && i + 1 < t.size() && t[i + 1] == '{') {
            size_t e = plain_brace_end(t, i + 2);
            // The lexer's scan starts over from start rather than from i, since it has to take the
            // expression whole.
            if (e == 0) return arith_close_find(t, start, mode);
            // e - 1 is the closing `}`; the loop's own increment steps past it.
            i = e - 1;
        } else if (c == '\'' || c == '"' || c == '`' || c == '\\' ||
                   (c == '$' && i + 1 < t.size() && (t[i + 1] == '(' || t[i + 1] == '{'))) {
            return arith_close_find(t, start, mode);
        }
    }
    return 0;
}

// `$(<file)` in bash rules: the file's contents.
bool file_subst(Shell& sh, std::string_view word, Exp_Buf& buf, uint8_t flag) {
    std::string path;
    if (!expand_single(sh, word, false, &path)) return false;
    std::string real = sh_path(sh, path);
    FILE* f = fopen(real.c_str(), "rbe");
    if (!f) {
        shell_error(sh, "%s: cannot open", path.c_str());
        // A file that cannot be opened is reported but does not stop the expansion: the construct
        // adds nothing and the rest of the word goes on. Only a failure to expand the file name
        // returns false.
        return true;
    }
    std::string data;
    char chunk[8192];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) data.append(chunk, n);
    fclose(f);
    subst_drop_nuls(sh, data);
    while (!data.empty() && data.back() == '\n') data.pop_back();
    // Trailing newlines are gone by now but inner ones remain, and flag decides whether those may
    // still separate fields.
    buf.put(data, flag);
    return true;
}

bool command_subst_into(Shell& sh, std::string_view cmd, Exp_Buf& buf, uint8_t flag) {
    if (bash_rules(sh)) {
        std::string_view tr = cmd;
        while (!tr.empty() && (tr.front() == ' ' || tr.front() == '\t' || tr.front() == '\n'))
            tr.remove_prefix(1);
        while (!tr.empty() && (tr.back() == ' ' || tr.back() == '\t' || tr.back() == '\n'))
            tr.remove_suffix(1);
        // A second byte of `<`, `&` or `#` begins some other construct, so the text is left to
        // command_subst.
        if (tr.size() >= 2 && tr[0] == '<' && tr[1] != '#' && tr[1] != '&' && tr[1] != '<') {
            std::string_view rest = tr.substr(1);
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
                rest.remove_prefix(1);
            // One shell word only: a blank outside quotes means a command of its own.
            bool one_word = !rest.empty();
            // q holds the open quote character, or 0 outside quotes. A backslash hides the next
            // byte outside quotes and inside double quotes but not inside single ones. Thus `<"a
            // b"` is one word and `<a b` is not.
            char q = 0;
            for (size_t k = 0; k < rest.size() && one_word; ++k) {
                char c = rest[k];
                if (q) {
                    if (c == q) q = 0;
                    else if (c == '\\' && q == '"') ++k;
                } else if (c == '\'' || c == '"') {
                    q = c;
                } else if (c == '\\') {
                    ++k;
                } else if (c == ' ' || c == '\t' || c == '\n' || c == ';') {
                    one_word = false;
                }
            }
            if (one_word) return file_subst(sh, rest, buf, flag);
        }
    }
    std::string out = command_subst(sh, cmd);
    buf.put(out, flag);
    return true;
}

bool expand_dollar(Shell& sh, std::string_view t, size_t& i, Exp_Buf& buf, bool quoted,
                   Expand_Mode mode) {
    // Two flags are in play: qflag for a `$` that turns out to stand for itself, v for the bytes
    // of a result. Results are open to field splitting only when the `$` was unquoted.
    uint8_t qflag = quoted ? uint8_t(Exp_Quoted) : buf.literal_flag;
    uint8_t v = quoted ? Exp_Quoted : Exp_Splittable;
    if (i + 1 >= t.size()) {
        buf.put_byte('$', qflag);
        ++i;
        return true;
    }
    char c = t[i + 1];
    // Inside double quotes neither form is special: control falls through to the end of the
    // function, which keeps the `$` and leaves the quote character to expand_into.
    if (bash_rules(sh) && !quoted) {
        if (c == '"') {
            // Only the `$` is consumed; expand_into meets the `"` next and handles the quoted part
            // itself.
            ++i; // $"..." is an ordinary quoted part
            return true;
        }
        if (c == '\'') {
            size_t e = ansi_c_end(t, i + 2);
            std::string_view body = t.substr(i + 2, e - (i + 2));
            // Most bodies hold no escape: their bytes go in as they stand, without a copy.
            std::string decoded;
            if (body.find('\\') != std::string_view::npos) {
                decoded = ansi_c(body);
                // body now views decoded, which is declared outside this block so that it still
                // exists when buf.put reads it.
                body = decoded;
            }
            buf.put(body, Exp_Quoted);
            if (body.empty()) mark_empty_part(buf, mode);
            buf.had_quote = true;
            i = e < t.size() ? e + 1 : e;
            return true;
        }
    }
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '*':
    case '-':
    case '?':
    // i moves first, so t[i - 1] is the parameter character and i is already past it when
    // param_value runs.
    case '@': i += 2; return param_value(sh, t.substr(i - 1, 1), buf, quoted, mode);
    case '(': {
        // `$((` is tried as arithmetic first. When no matching `))` is found it is a command
        // substitution whose command begins with a parenthesis, and control drops to the code
        // below.
        if (i + 2 < t.size() && t[i + 2] == '(') {
            size_t close = arith_close(t, i + 3, sh.dialect);
            if (close != 0) {
                std::string_view expr = t.substr(i + 3, close - (i + 3));
                // The expression is expanded by the rules of double quotes into a buffer of its
                // own, so with y=2 the evaluator sees `x+2` for `$((x+$y))`. It is never split,
                // hence no flags.
                Exp_Buf eb;
                eb.keep_flags = false;
                if (!expand_into(sh, expr, eb, true, Expand_Mode::Single, false, false))
                    return false;
                if (ksh_rules(sh)) {
                    Ksh_Num n;
                    if (!ksh_arith_eval(sh, eb.text, "", &n)) return false;
                    buf.put(num_text(n), v);
                    // close is the index of the first `)`, so two bytes are skipped: for
                    // `$((1+2))` close is 6 and i becomes 8.
                    i = close + 2;
                    return true;
                }
                int64_t val = 0;
                if (!arith_eval(sh, eb.text, "", &val)) return false;
                buf.put(int_text(val), v);
                i = close + 2;
                return true;
            }
        }
        size_t e = dollar_end(t, i, sh.dialect);
        size_t body_end = e > i + 2 ? e - 1 : i + 2;
        // If the scan ran to the end and the last byte is no `)`, the construct is unclosed and
        // the rest of the text is the command. For `$(ls` the usual e - 1 would cut off the `s`.
        if (e >= t.size() && (t.empty() || t.back() != ')')) body_end = t.size();
        std::string_view cmd = t.substr(i + 2, body_end - (i + 2));
        i = e;
        return command_subst_into(sh, cmd, buf, v);
    }
    case '{': {
        size_t e = plain_brace_end(t, i + 2);
        if (e == 0) e = dollar_end(t, i, sh.dialect);
        size_t body_end = e > i + 2 ? e - 1 : i + 2;
        std::string_view inner = t.substr(i + 2, body_end - (i + 2));
        i = e;
        return expand_brace_param(sh, inner, buf, quoted, mode);
    }
    default: break;
    }
    // One digit only: `$12` is parameter 1 followed by a literal `2`. Higher numbers need braces.
    if (is_digit(c)) {
        i += 2;
        return param_value(sh, t.substr(i - 1, 1), buf, quoted, mode);
    }
    if (is_name_start(c)) {
        size_t s = i + 1, e = s;
        while (e < t.size() && is_name_char(t[e])) ++e;
        std::string_view name = t.substr(s, e - s);
        i = e;
        std::string value;
        // Computed variables are asked for before the table, so their value wins over a stored
        // one. LINENO is computed in every dialect, the others only under bash rules.
        if (bash_rules(sh) || name == "LINENO") {
            if (dynamic_var(sh, name, &value)) {
                buf.put(value, v);
                return true;
            }
        }
        if (bash_rules(sh)) refresh_bash_array(sh, name);
        // A plain variable goes into the buffer straight from the table.
        if (!(ksh_rules(sh) && sh.ksh.disc_defined)) {
            const Var* var = sh.vars.find(name);
            // Unset variables, name references, arrays and compound values all need more than a
            // read of the value, so they go on to var_lookup.
            if (var && var->set && !var->nameref && !var->arr && !var->compound) {
                buf.put(var->value.view(), v);
                return true;
            }
        }
        // Without nounset an unset variable puts nothing in the buffer, not even an empty-part
        // mark. An unquoted one alone therefore yields no field, while in `"$x"` the double-quote
        // case of expand_into adds the mark.
        if (!var_lookup(sh, name, &value)) {
            if (sh.opt.nounset) {
                shell_error(sh,
                            bash_rules(sh) ? "%.*s: unbound variable" : "%.*s: parameter not set",
                            int(name.size()), name.data());
                // The flag outlives this call, and split_fields tests it next to the return value.
                // A shell that is not interactive is also told to exit.
                sh.flow.expand_error = true;
                sh.status = bash_rules(sh) ? 1 : 2;
                if (!sh.interactive) sh.flow.ctl = Ctl_Exit;
                return false;
            }
            return true;
        }
        buf.put(value, v);
        return true;
    }
    // Any other byte after the `$` leaves the `$` literal. Only the `$` is consumed, so the next
    // byte gets its normal treatment from expand_into.
    buf.put_byte('$', qflag);
    ++i;
    return true;
}

// Bytes that need the scanner; a word without any is its own expansion.
bool plain_byte(char c) {
    switch (c) {
    case '\\':
    case '\'':
    case '"':
    case '`':
    case '$':
    // The colon is here because a tilde may follow it in an assignment. `~` itself is not:
    // expand_into looks for it only at fixed places, so callers that use this test to skip
    // expansion must check for `~` themselves.
    case ':': return false;
    default: return true;
    }
}

} // namespace

// Appends to buf and does not clear it, which lets quoted parts recurse into the same buffer.
// quoted means the text follows double-quote rules, as for here-documents and arithmetic too.
// After a false return buf may hold part of the word.
bool expand_into(Shell& sh, std::string_view t, Exp_Buf& buf, bool quoted, Expand_Mode mode,
                 bool tilde, bool assign) {
    uint8_t qflag = quoted ? uint8_t(Exp_Quoted) : buf.literal_flag;
    uint8_t v = quoted ? Exp_Quoted : Exp_Splittable;
    size_t i = 0;
    if (!quoted && tilde) i = expand_tilde(sh, t, 0, buf);
    while (i < t.size()) {
        char c = t[i];
        if (plain_byte(c)) {
            size_t e = i + 1;
            while (e < t.size() && plain_byte(t[e])) ++e;
            buf.put(t.substr(i, e - i), qflag);
            i = e;
            continue;
        }
        switch (c) {
        case '\\': {
            if (i + 1 >= t.size()) {
                buf.put_byte('\\', qflag);
                ++i;
                break;
            }
            char n = t[i + 1];
            // A backslash before a newline joins the lines, both inside and outside double quotes:
            // neither byte is kept.
            if (n == '\n') {
                i += 2;
                break;
            }
            if (!quoted) {
                // The byte stays but is flagged as quoted, so `\*` matches no files.
                buf.put_byte(n, Exp_Quoted);
                i += 2;
                break;
            }
            // Within double quotes a backslash works only before these bytes. In a here-document
            // `"` has no special meaning, so `\"` keeps both bytes there.
            if (n == '$' || n == '`' || n == '\\' || (n == '"' && !buf.heredoc)) {
                buf.put_byte(n, Exp_Quoted);
                i += 2;
                break;
            }
            // Only the backslash is consumed here; the byte after it is scanned on its own in the
            // next round.
            buf.put_byte('\\', Exp_Quoted);
            ++i;
            break;
        }
        case '\'': {
            if (quoted) {
                buf.put_byte('\'', Exp_Quoted);
                ++i;
                break;
            }
            // Nothing is special up to the next single quote. With no closing quote the rest of
            // the text is taken.
            size_t e = t.find('\'', i + 1);
            if (e == std::string_view::npos) e = t.size();
            buf.put(t.substr(i + 1, e - i - 1), Exp_Quoted);
            if (e == i + 1) mark_empty_part(buf, mode);
            buf.had_quote = true;
            i = e < t.size() ? e + 1 : e;
            break;
        }
        case '"': {
            // Inside double quotes a `"` can only be the word of a ${x-word}, where it quotes
            // again; a here-document keeps it.
            if (quoted && !buf.operator_word) {
                buf.put_byte('"', Exp_Quoted);
                ++i;
                break;
            }
            buf.had_quote = true;
            size_t e = dquote_end(t, i + 1, sh.dialect);
            // The size before the recursion shows afterwards whether this quoted part added any
            // bytes.
            size_t before = buf.text.size();
            // empty_at is cleared so that, after the recursion, it speaks for this quoted part
            // alone. The saved value is merged back below; without that, an earlier empty "$@" in
            // the word would be forgotten.
            bool empty_at = buf.empty_at;
            buf.empty_at = false;
            bool outer_word = buf.operator_word;
            // dquote_end has already set the bounds of this part, so any `"` met inside it is
            // literal again. The outer state is restored before the result is tested, on failure
            // as well.
            buf.operator_word = false;
            bool ok = expand_into(sh, t.substr(i + 1, e - i - 1), buf, true, mode, false, false);
            buf.operator_word = outer_word;
            if (!ok) return false;
            // A quoted "$@" without parameters makes no field; any other empty part makes one.
            if (buf.text.size() == before && !buf.empty_at) mark_empty_part(buf, mode);
            buf.empty_at = buf.empty_at || empty_at;
            i = e < t.size() ? e + 1 : e;
            break;
        }
        case '`': {
            size_t j = i + 1;
            while (j < t.size() && t[j] != '`') j += t[j] == '\\' ? 2 : 1;
            // j moves two bytes for each escaped one and can overshoot the end when the text stops
            // at a backslash.
            size_t end = std::min(j, t.size());
            std::string cmd;
            for (size_t k = i + 1; k < end; ++k) {
                if (t[k] == '\\' && k + 1 < end) {
                    char n = t[k + 1];
                    // One level of backslashes is removed before the command is parsed: `\$x`
                    // reaches it as `$x`. Before other bytes the backslash is kept for the
                    // command's own parsing, and `\"` loses it only inside double quotes.
                    if (n == '$' || n == '`' || n == '\\' || (n == '"' && quoted)) {
                        cmd += n;
                        ++k;
                        continue;
                    }
                }
                cmd += t[k];
            }
            i = end < t.size() ? end + 1 : end;
            buf.put(command_subst(sh, cmd), v);
            break;
        }
        case ':':
            buf.put_byte(':', qflag);
            ++i;
            // In an assignment each colon can start a new tilde prefix, so both tildes in
            // `~/a:~/b` are expanded.
            if (!quoted && assign) i = expand_tilde(sh, t, i, buf);
            break;
        case '$':
            if (!expand_dollar(sh, t, i, buf, quoted, mode)) return false;
            break;
        }
    }
    return true;
}

// Returns the index after the tilde prefix, or off unchanged when nothing was expanded; in that
// case the caller copies the `~` as an ordinary byte. The prefix runs to the next `/` or `:`, so
// `~/src` has an empty one and uses HOME.
size_t expand_tilde(Shell& sh, std::string_view t, size_t off, Exp_Buf& buf) {
    if (off >= t.size() || t[off] != '~') return off;
    size_t e = off + 1;
    while (e < t.size() && t[e] != '/' && t[e] != ':') ++e;
    std::string_view prefix = t.substr(off + 1, e - off - 1);
    for (char c : prefix)
        if (c == '"' || c == '\'' || c == '$' || c == '\\' || c == '`') return off;
    std::string result;
    if (prefix.empty()) {
        var_lookup(sh, "HOME", &result);
    } else if (ksh_rules(sh) && (prefix == "+" || prefix == "-")) {
        var_lookup(sh, prefix == "+" ? "PWD" : "OLDPWD", &result);
    } else {
        result = home_of(prefix);
        if (result.empty()) return off;
    }
    // Flagged as quoted so that a blank or `*` in the directory name neither splits the word nor
    // matches files.
    buf.put(result, Exp_Quoted);
    return e;
}

// The result is one string with no field splitting or pathname expansion. A word without special
// bytes is copied directly. On failure out is left untouched.
bool expand_single(Shell& sh, std::string_view word, bool assign, std::string* out) {
    bool plain = true;
    for (char c : word)
        if (!plain_byte(c) || c == '~') {
            plain = false;
            break;
        }
    if (plain) {
        out->assign(word);
        return true;
    }
    Exp_Buf buf;
    buf.keep_flags = false;
    if (!expand_into(sh, word, buf, false, Expand_Mode::Single, true, assign)) return false;
    *out = std::move(buf.text);
    return true;
}

bool expand_single_in(Shell& sh, std::string_view word, bool quoted, std::string* out) {
    Exp_Buf buf;
    buf.keep_flags = false;
    // Lets a `"` inside the already quoted word open a quoted part again instead of standing for
    // itself.
    buf.operator_word = quoted;
    if (!expand_into(sh, word, buf, quoted, Expand_Mode::Single, !quoted, false)) return false;
    *out = std::move(buf.text);
    return true;
}

// Hands out the flag bytes beside the text, one for each byte, so a matcher can tell a quoted `*`
// from an active one.
bool expand_pattern(Shell& sh, std::string_view word, std::string* text, std::string* flags) {
    Exp_Buf buf;
    if (!expand_into(sh, word, buf, false, Expand_Mode::Pattern, true, false)) return false;
    *text = std::move(buf.text);
    *flags = std::move(buf.flags);
    return true;
}

bool expand_heredoc(Shell& sh, std::string_view body, std::string* out) {
    Exp_Buf buf;
    buf.keep_flags = false;
    buf.heredoc = true;
    if (!expand_into(sh, body, buf, true, Expand_Mode::Single, false, false)) return false;
    *out = std::move(buf.text);
    return true;
}

bool expand_arith_text(Shell& sh, std::string_view text, std::string* out) {
    Exp_Buf buf;
    buf.keep_flags = false;
    if (!expand_into(sh, text, buf, true, Expand_Mode::Single, false, false)) return false;
    *out = std::move(buf.text);
    return true;
}

// flags must be at least as long as text, since both are read with the same index. Quoted bytes
// never count as pattern characters.
bool has_glob_chars(std::string_view text, std::string_view flags) {
    auto active = [&](size_t j) { return !(flags[j] & Exp_Quoted); };
    for (size_t i = 0; i < text.size(); ++i) {
        if (!active(i)) continue;
        char c = text[i];
        if (c == '\\' && i + 1 < text.size() && active(i + 1)) {
            ++i; // an escaped byte (the backslash came from an expansion)
            continue;
        }
        if (c == '*' || c == '?') return true;
        // A `[` counts only if an active, unescaped `]` closes it. The search starts at i + 2
        // because a `]` directly after the `[` is a member of the set: `[]` is plain text and
        // `[]a]` is a pattern.
        if (c == '[') {
            for (size_t j = i + 2; j < text.size(); ++j)
                if (text[j] == ']' && active(j) && !(text[j - 1] == '\\' && active(j - 1)))
                    return true;
        }
    }
    return false;
}

namespace {

// A word that is one unquoted `$1` to `$9` or `$name` of a plain variable whose value holds no
// IFS byte and no pattern byte is that value, one field (none when empty): the commonest
// argument of all (`f $1`, `echo $i`) skips the expansion buffer. False for anything else,
// the general path's.
bool lone_parameter(Shell& sh, std::string_view word, std::vector<std::string>& out) {
    if (word.size() < 2 || word[0] != '$') return false;
    std::string_view value;
    if (word.size() == 2 && word[1] >= '1' && word[1] <= '9') {
        size_t k = size_t(word[1] - '1');
        if (k >= sh.params.size()) return false; // unset: nounset may have to say so
        value = sh.params[k].view();
    } else {
        std::string_view name = word.substr(1);
        if (!is_name_start(name[0])) return false;
        for (char c : name)
            if (!is_name_char(c)) return false;
        // LINENO is computed, and with disc_defined set a variable may not be read straight from
        // the table; expand_dollar makes the same two exceptions.
        if (name == "LINENO" || (ksh_rules(sh) && sh.ksh.disc_defined)) return false;
        if (bash_rules(sh)) {
            std::string dynamic;
            if (dynamic_var(sh, name, &dynamic)) return false;
            refresh_bash_array(sh, name);
        }
        const Var* v = sh.vars.find(name);
        if (!v || !v->set || v->nameref || v->arr || v->compound) return false;
        value = v->value.view();
    }
    // The default holds while IFS is unset. An IFS that is set but empty matches no byte below, so
    // a value with blanks stays one field.
    std::string_view ifs = " \t\n";
    if (const Var* v = sh.vars.find("IFS")) {
        if (v->nameref || v->arr) return false;
        if (v->set) ifs = v->value.view();
    }
    if (value.find_first_of(ifs) != std::string_view::npos ||
        value.find_first_of("*?[(") != std::string_view::npos)
        return false;
    // An unquoted empty value gives no field but still counts as handled: with x empty, `f $x`
    // passes no argument.
    if (!value.empty()) out.emplace_back(value);
    return true;
}

} // namespace

bool split_fields(Shell& sh, std::string_view word, std::vector<std::string>& out) {
    if (lone_parameter(sh, word, out)) return true;
    // A word of ordinary bytes is its own field (unless it may be a pattern: `[` counts only
    // with a `]` after it, so the test command's name is plain).
    bool plain = true;
    for (size_t i = 0; i < word.size() && plain; ++i) {
        char c = word[i];
        plain = plain_byte(c) && c != '~' && c != '*' && c != '?' && c != '(' &&
                (c != '[' || word.find(']', i + 1) == std::string_view::npos);
    }
    if (plain) {
        out.emplace_back(word);
        return true;
    }

    Exp_Buf buf;
    if (!expand_into(sh, word, buf, false, Expand_Mode::Fields, true, false) ||
        sh.flow.expand_error)
        return false;

    bool in_ifs[256] = {}, ws[256] = {};
    // Without a splittable byte the tables stay all false, so IFS is not read and nothing below is
    // taken for a delimiter.
    bool any_split = buf.flags.find(char(Exp_Splittable)) != std::string::npos;
    if (any_split) {
        for (unsigned char c : ifs_value(sh)) {
            in_ifs[c] = true;
            ws[c] = c == ' ' || c == '\t' || c == '\n';
        }
    }
    // Each field goes to pathname expansion as soon as it ends; the first failure (a
    // failglob no-match, reported) drops the fields after it.
    struct Field {
        std::string text, flags;
    };
    Field cur;
    // mark is true while no field has begun since the last delimiter. It starts true so that
    // leading blanks make no field; copied bytes or an empty quoted part set it to false.
    bool mark = true, any_field = false, failed = false;
    auto emit = [&] {
        any_field = true;
        if (!failed) failed = !glob_expand_field(sh, std::move(cur.text), cur.flags, out);
        cur.text.clear();
        cur.flags.clear();
    };
    const std::string& t = buf.text;
    const std::string& f = buf.flags;
    size_t n = t.size();
    auto splittable = [&](size_t k) {
        return (f[k] & Exp_Splittable) && in_ifs[(unsigned char)t[k]];
    };
    for (size_t k = 0; k < n;) {
        if (f[k] & Exp_Empty_Part) {
            // The field has begun although its text is empty, so the next delimiter or the end of
            // the word emits it. With x=" a", `""$x` gives an empty field and then `a`.
            mark = false;
            ++k;
            continue;
        }
        if (f[k] & Exp_Param_Break) {
            // Between two parameters of an unquoted $@: like IFS white space.
            if (!cur.text.empty()) emit();
            mark = true;
            ++k;
            continue;
        }
        if (f[k] & Exp_Field_Break) {
            // Unlike a parameter break, this one emits even an empty field. It leaves mark false,
            // so an empty last piece is still emitted at the end when the word had a quote.
            emit();
            mark = false;
            ++k;
            continue;
        }
        // One delimiter is a run of IFS white space with at most one other IFS byte in it. With
        // IFS holding a colon and a space, `a : b` gives two fields, while `a::b` gives three, the
        // middle one empty.
        if (splittable(k)) {
            bool had_delim = false;
            while (k < n && splittable(k) && ws[(unsigned char)t[k]]) ++k;
            if (k < n && splittable(k) && !ws[(unsigned char)t[k]]) {
                had_delim = true;
                ++k;
                while (k < n && splittable(k) && ws[(unsigned char)t[k]]) ++k;
            }
            // White space alone emits only a field that has begun; a delimiter such as `:` emits
            // even an empty one.
            if (!mark || !cur.text.empty() || had_delim) emit();
            mark = true;
            continue;
        }
        // A run of bytes that neither split nor break goes into the field at once.
        size_t e = k + 1;
        constexpr uint8_t kBreaks = Exp_Empty_Part | Exp_Param_Break | Exp_Field_Break;
        while (e < n && !(f[e] & kBreaks) && !splittable(e)) ++e;
        cur.text.append(t, k, e - k);
        cur.flags.append(f, k, e - k);
        mark = false;
        k = e;
    }
    // A delimiter at the end has set mark back to true, so with IFS=: the value `a:` gives just
    // `a` and no empty field after it.
    if (!cur.text.empty() || (!mark && buf.had_quote)) emit();
    // A word with a quote that produced no field still counts as one empty argument, unless
    // empty_at reports a "$@" without parameters.
    if (!any_field && buf.had_quote && !buf.empty_at) out.emplace_back();
    return true;
}

} // namespace kivosh
