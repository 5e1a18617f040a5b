// test and [: a condition given as separate arguments, answered by the exit status (0 true, 1
// false, 2 error). The POSIX rules by the number of arguments, then the general grammar of "!",
// "(" ")", "-a" and "-o"; integers of any length; files relative to the job's folder. Rows in
// tools/cmd/test/test_expr_test.cpp.
#include <string>
#include <unistd.h>

#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr char bracket_help[] = "Usage: test EXPRESSION\n"
                                "  or:  test\n"
                                "  or:  [ EXPRESSION ]\n"
                                "  or:  [ ]\n"
                                "  or:  [ OPTION\n"
                                "Exit with the status determined by EXPRESSION.\n"
                                "\n"
                                "      --help        show this help and exit\n"
                                "      --version     show the version and exit\n";

// The letters t_unary can answer. t_two and t_term check a letter against this list before they
// call it, so a new operator needs both an entry here and a case there.
constexpr std::string_view unary_ops = "abcdefgGhkLnNOprsStuwxz";

// A cursor over the arguments, shared by all the parsing functions. Each consumes what it
// understood by moving pos, and the next one starts there. Once error is set the truth values
// returned mean nothing, and t_run answers 2.
struct Test_State {
    std::span<const std::string_view> args;
    size_t pos = 0;
    bool error = false;

    size_t left() const { return args.size() - pos; }
    // Counts from pos and checks no bounds, so callers must know from left() or from the argument
    // count that the word exists.
    std::string_view at(size_t k) const { return args[pos + k]; }
};

// Prints the first error alone, since later ones would follow from it, and returns false so that
// callers can return its result directly. A default b has a null data pointer, which tells "not
// given" from an empty argument.
bool failed(Tool_Ctx& cx, Test_State& t, const char* fmt, std::string_view a,
            std::string_view b = {}) {
    if (!t.error) {
        std::string qa(quote(a)), qb(b.data() ? std::string(quote(b)) : std::string());
        fail(cx, fmt, qa.c_str(), qb.c_str());
    }
    t.error = true;
    return false;
}

// The missing-argument message names the last argument of the whole list.
bool missing_after(Tool_Ctx& cx, Test_State& t) {
    return failed(cx, t, "missing argument after %s", t.args.empty() ? "" : t.args.back());
}

// Steps over one word. With need set, running out of words is an error: what was stepped over
// needs something after it.
bool advance(Tool_Ctx& cx, Test_State& t, bool need) {
    t.pos++;
    if (need && t.pos >= t.args.size()) return missing_after(cx, t);
    return true;
}

bool is_binop(std::string_view a) {
    for (std::string_view op :
         {"=", "==", "!=", "-eq", "-ne", "-lt", "-le", "-gt", "-ge", "-nt", "-ot", "-ef"})
        if (a == op) return true;
    return false;
}

bool is_operator_word(std::string_view a) { return a.size() == 2 && a[0] == '-'; }

// An integer: blanks, a sign, digits, blanks. The value as decimal text without leading zeros.
bool t_int(std::string_view s, std::string& out) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    size_t d0 = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
    if (i == d0) return false;
    size_t d1 = i;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
    if (i != s.size()) return false;
    while (d0 + 1 < d1 && s[d0] == '0') d0++;
    out.assign(s.substr(d0, d1 - d0));
    if (neg && out != "0") out.insert(0, "-");
    return true;
}

// Expects text made by t_int. Without leading zeros the longer number is the greater, and at equal
// length the order of the text is the order of the numbers, so no size overflows. For -12 and -5
// the signs are removed, 12 is found greater than 5, and the result is turned round to -1.
int t_cmp_int(std::string_view a, std::string_view b) {
    bool na = a[0] == '-', nb = b[0] == '-';
    if (na != nb) return na ? -1 : 1;
    if (na) {
        a.remove_prefix(1);
        b.remove_prefix(1);
    }
    int c = a.size() != b.size() ? (a.size() < b.size() ? -1 : 1)
            : a.compare(b) < 0   ? -1
                                 : a.compare(b) > 0;
    return na ? -c : c;
}

// Whether a descriptor is a terminal: 0, 1 and 2 are the job's streams.
bool fd_is_tty(Tool_Ctx& cx, int64_t fd) {
    int real = fd == 0 ? cx.in.fd : fd == 1 ? cx.out.fd : fd == 2 ? cx.err.fd : int(fd);
    return real >= 0 && isatty(real);
}

// Expects a checked two-character operator at pos and consumes it together with its operand. A
// file that cannot be examined makes the answer false, not an error.
bool t_unary(Tool_Ctx& cx, Test_State& t) {
    char op = t.at(0)[1];
    if (!advance(cx, t, true)) return false;
    std::string_view arg = t.at(0);
    t.pos++;
    switch (op) {
    case 'n': return !arg.empty();
    case 'z': return arg.empty();
    case 't': {
        std::string n;
        if (!t_int(arg, n)) return failed(cx, t, "invalid integer %s", arg);
        // At most nine digits get through, so the value fits an int; a longer or negative number
        // cannot name a descriptor and is simply false.
        if (n[0] == '-' || n.size() > 9) return false;
        return fd_is_tty(cx, std::stoll(n));
    }
    default: break;
    }
    // -h and -L ask about the link itself; followed, it would show its target's kind instead.
    bool follow = op != 'h' && op != 'L';
    auto st = fs_stat_at(fs_dir_fd(cx), arg, follow);
    if (!st) return false;
    switch (op) {
    case 'h':
    case 'L': return st->kind == File_Kind::Symlink;
    case 'a':
    case 'e': return true;
    case 'f': return st->kind == File_Kind::Regular;
    case 'd': return st->kind == File_Kind::Directory;
    case 'b': return st->kind == File_Kind::Block_Device;
    case 'c': return st->kind == File_Kind::Char_Device;
    case 'p': return st->kind == File_Kind::Fifo;
    case 'S': return st->kind == File_Kind::Socket;
    case 's': return st->size > 0;
    case 'u': return st->perm & 04000;
    case 'g': return st->perm & 02000;
    case 'k': return st->perm & 01000;
    case 'O': return st->uid == geteuid();
    case 'G': return st->gid == getegid();
    case 'N': return st->atime < st->mtime;
    case 'r': return fs_access(cx, arg, R_OK);
    case 'w': return fs_access(cx, arg, W_OK);
    case 'x': return fs_access(cx, arg, X_OK);
    }
    return false;
}

// LEFT OP RIGHT, with "-l" before either side taking its length.
bool t_binary(Tool_Ctx& cx, Test_State& t, bool left_len) {
    if (left_len) t.pos++;
    std::string_view left = t.at(0), op = t.at(1);
    bool right_len = false;
    // The count shows that a word follows "-l": in "5 -gt -l abc" it asks for the length 3, but in
    // "5 -gt -l" it is the right side itself. With "=" or "!=" it is always plain text.
    if (t.left() > 3 && t.at(2) == "-l" && op[0] == '-' && op != "-nt" && op != "-ot" &&
        op != "-ef") {
        right_len = true;
        t.pos++; // the "-l" comes out between the operator and the right side
    }
    std::string_view right = t.at(2);
    if (right_len) right = t.args[t.pos + 2];
    t.pos += 3;
    if (op == "=" || op == "==") return left == right;
    if (op == "!=") return left != right;
    if (op == "-nt" || op == "-ot" || op == "-ef") {
        if (left_len) {
            if (!t.error) fail(cx, "%s does not accept -l", std::string(op).c_str());
            t.error = true;
            return false;
        }
        auto a = fs_stat_at(fs_dir_fd(cx), left, true), b = fs_stat_at(fs_dir_fd(cx), right, true);
        // An existing file is newer than a missing one, and -ot mirrors that. With both missing,
        // either answer is false.
        if (op == "-nt") return a && (!b || a->mtime > b->mtime);
        if (op == "-ot") return b && (!a || a->mtime < b->mtime);
        return a && b && a->dev == b->dev && a->ino == b->ino;
    }
    std::string l, r;
    std::string ls = left_len ? std::to_string(left.size()) : std::string(left);
    std::string rs = right_len ? std::to_string(right.size()) : std::string(right);
    // The message shows the argument as the user wrote it, not the converted text.
    if (!t_int(ls, l)) return failed(cx, t, "invalid integer %s", left);
    if (!t_int(rs, r)) return failed(cx, t, "invalid integer %s", right);
    int c = t_cmp_int(l, r);
    if (op == "-eq") return c == 0;
    if (op == "-ne") return c != 0;
    if (op == "-lt") return c < 0;
    if (op == "-le") return c <= 0;
    if (op == "-gt") return c > 0;
    return c >= 0;
}

bool t_eval(Tool_Ctx& cx, Test_State& t, size_t count);

bool t_two(Tool_Ctx& cx, Test_State& t) {
    if (t.at(0) == "!") {
        // "! X" with two arguments is true when X is empty, whatever X looks like: "! -f" is
        // false, because "-f" is just text here.
        bool r = t.at(1).empty();
        t.pos += 2;
        return r;
    }
    if (is_operator_word(t.at(0))) {
        if (unary_ops.find(t.at(0)[1]) != std::string_view::npos) return t_unary(cx, t);
        return failed(cx, t, "%s: unary operator expected", t.at(0));
    }
    return missing_after(cx, t);
}

bool t_or(Tool_Ctx& cx, Test_State& t);

bool t_three(Tool_Ctx& cx, Test_State& t) {
    // The operator in the middle is tried first, so "! = x" compares "!" with "x", and "( = )"
    // compares the two brackets.
    if (is_binop(t.at(1))) return t_binary(cx, t, false);
    if (t.at(0) == "!") {
        t.pos++;
        return !t_two(cx, t);
    }
    if (t.at(0) == "(" && t.at(2) == ")") {
        bool r = !t.at(1).empty();
        t.pos += 3;
        return r;
    }
    if (t.at(1) == "-a" || t.at(1) == "-o") return t_or(cx, t);
    return failed(cx, t, "%s: binary operator expected", t.at(1));
}

bool t_term(Tool_Ctx& cx, Test_State& t) {
    bool negate = false;
    // Each "!" flips the answer, so "! ! x" is the same as "x".
    while (t.pos < t.args.size() && t.at(0) == "!") {
        negate = !negate;
        if (!advance(cx, t, true)) return false;
    }
    if (t.pos >= t.args.size()) return missing_after(cx, t);
    bool r;
    if (t.at(0) == "(") {
        if (!advance(cx, t, true)) return false;
        size_t inside = t.left();
        // A closing bracket within the next three words sets the count for t_eval, so a short
        // group follows the rules by number of arguments: in "( -f ) -a y" the group is one word,
        // true because it is not empty. Otherwise all the words left are counted, and the parsing
        // stops by itself at the bracket.
        for (size_t k = 1; k <= 3 && k < t.left(); k++)
            if (t.at(k) == ")") {
                inside = k;
                break;
            }
        r = t_eval(cx, t, inside);
        // After an error pos may stand anywhere, so the closing bracket is not looked for.
        if (t.error) return false;
        if (t.pos >= t.args.size()) return failed(cx, t, "%s expected", ")");
        if (t.at(0) != ")") return failed(cx, t, "%s expected, found %s", ")", t.at(0));
        t.pos++;
    } else if (t.at(0) == "-l" && t.left() > 3 && is_binop(t.at(2))) {
        r = t_binary(cx, t, true);
    } else if (t.left() > 2 && is_binop(t.at(1))) {
        r = t_binary(cx, t, false);
    } else if (is_operator_word(t.at(0))) {
        if (unary_ops.find(t.at(0)[1]) == std::string_view::npos)
            return failed(cx, t, "%s: unary operator expected", t.at(0));
        r = t_unary(cx, t);
    } else {
        r = !t.at(0).empty();
        t.pos++;
    }
    return negate ? !r : r;
}

bool t_and(Tool_Ctx& cx, Test_State& t) {
    bool r = t_term(cx, t);
    while (!t.error && t.pos < t.args.size() && t.at(0) == "-a") {
        if (!advance(cx, t, true)) return false;
        // The right side is parsed even when r is already false, because its words have to be
        // consumed. Writing the call after && would leave them behind as extra arguments.
        bool s = t_term(cx, t);
        r = r && s;
    }
    return r;
}

// Takes whole t_and groups, which makes "-a" bind tighter than "-o": "x -o y -a z" is x or (y and
// z).
bool t_or(Tool_Ctx& cx, Test_State& t) {
    bool r = t_and(cx, t);
    while (!t.error && t.pos < t.args.size() && t.at(0) == "-o") {
        if (!advance(cx, t, true)) return false;
        bool s = t_and(cx, t);
        r = r || s;
    }
    return r;
}

// Picks the rule by count, the number of words in this expression, which inside brackets may be
// fewer than are left. One word is true if not empty, so "test -f" is true.
bool t_eval(Tool_Ctx& cx, Test_State& t, size_t count) {
    switch (count) {
    case 0: return false;
    case 1: {
        bool r = !t.at(0).empty();
        t.pos++;
        return r;
    }
    case 2: return t_two(cx, t);
    case 3: return t_three(cx, t);
    case 4:
        if (t.at(0) == "!") {
            t.pos++;
            // After an error this turns false into true, which does no harm because t_run looks at
            // error before the answer.
            return !t_three(cx, t);
        }
        if (t.at(0) == "(" && t.at(3) == ")") {
            t.pos++;
            bool r = t_two(cx, t);
            if (!t.error) t.pos++;
            return r;
        }
        return t_or(cx, t);
    default: return t_or(cx, t);
    }
}

int t_run(Tool_Ctx& cx, std::span<const std::string_view> args) {
    if (args.empty()) return 1;
    Test_State t;
    t.args = args;
    bool r = t_eval(cx, t, args.size());
    if (t.error) return 2;
    // A complete expression may end before the words do: "a = b c" is parsed as far as "b", and
    // "c" is reported.
    if (t.pos < args.size()) {
        fail(cx, "extra argument %s", quote(args[t.pos]).data());
        return 2;
    }
    return r ? 0 : 1;
}

// No options are looked for here: "test --help" is one non-empty word and so true.
int test_main(Tool_Ctx& cx, std::span<const std::string_view> args) { return t_run(cx, args); }

int bracket_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    // Options count only without the closing bracket: "[ --help" prints the help, while "[ --help
    // ]" tests a non-empty word and is true.
    if (args.size() == 1 && args[0] == "--version") {
        print_version(cx);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--help") {
        print_help(cx, bracket_help);
        return 0;
    }
    if (args.empty() || args.back() != "]") {
        fail(cx, "missing %s", quote("]").data());
        return 2;
    }
    return t_run(cx, args.first(args.size() - 1));
}

} // namespace

Tool_Cmd test_cmd() { return {"test", test_main, "check a condition", false, bracket_help}; }
Tool_Cmd bracket_cmd() {
    return {"[", bracket_main, "check a condition (as test)", false, bracket_help};
}

} // namespace kt
