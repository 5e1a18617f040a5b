// The `test` and `[` built-ins: the rules by operand count, the -a/-o grammar for longer
// expressions, string, integer and file tests. Entry points: bi_test, file_test, file_compare.
// Covered by tools/sh/test/builtins_test.cpp.
#include <sys/stat.h>
#include <unistd.h>

#include "base/text_rows.h"
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"

namespace kivosh {

namespace {

// Evaluates a condition in two ways: short operand lists are read by position, and what those
// rules leave open goes to a recursive descent parser over the same list. Both routes end in the
// shared unary and binary helpers, which pass file operators on to the file functions further
// down. A helper that fails still returns a bool and records the failure in Test_State, so that
// flag has to be checked before the result is used.
constexpr std::string_view kUnary_source[] = {"-b", "-c", "-d", "-e", "-f", "-g", "-h",
                                              "-L", "-n", "-p", "-r", "-s", "-S", "-t",
                                              "-u", "-w", "-x", "-z", "-k", "-O", "-G"};
constexpr auto kUnary = base::text_rows<kUnary_source, base::whole_row>();
constexpr std::string_view kCompare_source[] = {"=",   "==",  "!=",  "<",   ">",   "-eq", "-ne",
                                                "-gt", "-ge", "-lt", "-le", "-nt", "-ot", "-ef"};
constexpr auto kCompare = base::text_rows<kCompare_source, base::whole_row>();

bool is_unary(std::string_view s) {
    for (std::string_view u : kUnary)
        if (u == s) return true;
    return false;
}
bool is_compare(std::string_view s) {
    for (std::string_view c : kCompare)
        if (c == s) return true;
    return false;
}

// Borrows the operand list and the name, so both must outlive it. Only the grammar functions move
// pos; the rules by count index ops directly.
struct Test_State {
    Shell& sh;
    std::string_view name;
    std::vector<std::string>& ops;
    size_t pos = 0;
    bool error = false;
};

// Evaluation goes on after a failure, so only the first message is printed.
void test_error(Test_State& st, const std::string& msg) {
    if (st.error) return;
    st.error = true;
    shell_error(st.sh, "%s", msg.c_str());
}

bool to_int(Test_State& st, const std::string& text, int64_t* out) {
    std::string_view t = trim_space(text);
    size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    // The largest magnitude a 64-bit integer of that sign holds; a longer number is refused
    // rather than wrapped.
    const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    // Unsigned, so that the magnitude of INT64_MIN, one more than INT64_MAX, fits before the sign
    // is applied.
    uint64_t v = 0;
    bool any = false, ok = i < t.size();
    for (; i < t.size() && ok; ++i) {
        char c = t[i];
        // Underscores are skipped wherever they stand among the digits: "1_000" reads as 1000, but
        // "_" alone leaves any false and is refused.
        if (c == '_') continue;
        unsigned d = unsigned(c - '0');
        // Tests for overflow before multiplying. With the positive limit 9223372036854775807, v =
        // 922337203685477580 may still take a 7, but for an 8 the quotient drops to
        // 922337203685477579 and the number is refused.
        ok = c >= '0' && c <= '9' && v <= (limit - d) / 10;
        v = v * 10 + d;
        any = true;
    }
    if (!ok || !any) {
        test_error(st, std::string(st.name) + ": Illegal number: " + text);
        *out = 0;
        return false;
    }
    *out = int64_t(neg ? 0 - v : v);
    return true;
}

bool unary_test(Test_State& st, std::string_view op, const std::string& arg) {
    if (op == "-n") return !arg.empty();
    if (op == "-z") return arg.empty();
    if (op == "-t") {
        // Three digits at most keep std::stoi from throwing; other text is plain false, not an
        // error.
        if (arg.empty() || arg.size() > 3) return false;
        for (char c : arg)
            if (c < '0' || c > '9') return false;
        int n = std::stoi(arg);
        // The bound comes first because it guards the index into the slot table.
        return n < kSlot_Table && st.sh.slots.fd[n] > 0 && isatty(slot_fd(st.sh, n));
    }
    return file_test(op, sh_path(st.sh, arg));
}

bool compare(Test_State& st, const std::string& a, std::string_view op, const std::string& b) {
    if (op == "=" || op == "==") return a == b;
    if (op == "!=") return a != b;
    if (op == "<") return std::string_view(a) < std::string_view(b);
    if (op == ">") return std::string_view(a) > std::string_view(b);
    if (op == "-nt" || op == "-ot" || op == "-ef")
        return file_compare(op, sh_path(st.sh, a), sh_path(st.sh, b));
    int64_t x = 0, y = 0;
    // Both sides are converted before either result is checked; if both are bad, only the left one
    // is reported.
    bool okx = to_int(st, a, &x);
    bool oky = to_int(st, b, &y);
    if (!okx || !oky) return false;
    if (op == "-eq") return x == y;
    if (op == "-ne") return x != y;
    if (op == "-gt") return x > y;
    if (op == "-ge") return x >= y;
    if (op == "-lt") return x < y;
    // Callers pass only operators that is_compare accepts, so -le is the one left here.
    return x <= y;
}

bool or_expr(Test_State& st);

bool primary(Test_State& st) {
    std::vector<std::string>& o = st.ops;
    bool negate = false;
    for (;;) {
        if (st.pos >= o.size()) {
            test_error(st, std::string(st.name) + ": argument expected");
            return false;
        }
        if (o[st.pos] == "!") {
            negate = !negate;
            ++st.pos;
            continue;
        }
        break;
    }
    bool r;
    // Tested before the comparison, so inside the grammar "(" opens a group even when an operator
    // follows it.
    if (o[st.pos] == "(") {
        ++st.pos;
        r = or_expr(st);
        if (st.pos < o.size() && o[st.pos] == ")") ++st.pos;
        else test_error(st, std::string(st.name) + ": closing paren expected");
    } else if (o.size() - st.pos >= 3 && is_compare(o[st.pos + 1])) {
        r = compare(st, o[st.pos], o[st.pos + 1], o[st.pos + 2]);
        st.pos += 3;
    } else if (is_unary(o[st.pos]) && st.pos + 1 < o.size()) {
        r = unary_test(st, o[st.pos], o[st.pos + 1]);
        st.pos += 2;
    } else {
        // A unary operator with no word after it also lands here as ordinary text: `x -a -n` is
        // true because "-n" is not empty.
        r = !o[st.pos].empty();
        ++st.pos;
    }
    return r != negate;
}

bool and_expr(Test_State& st) {
    bool r = primary(st);
    while (st.pos < st.ops.size() && st.ops[st.pos] == "-a") {
        ++st.pos;
        // Parsed even when the left side is already false, since primary must move pos past these
        // words; an error in them still counts.
        bool right = primary(st);
        r = r && right;
    }
    return r;
}

// Takes whole and_expr results as its sides, so -a binds tighter: `x -o "" -a ""` is true.
bool or_expr(Test_State& st) {
    bool r = and_expr(st);
    while (st.pos < st.ops.size() && st.ops[st.pos] == "-o") {
        ++st.pos;
        bool right = and_expr(st);
        r = r || right;
    }
    return r;
}

// Operands left over are an error: `a b c` stops after "a" and reports "b".
bool grammar(Test_State& st) {
    bool r = or_expr(st);
    if (!st.error && st.pos < st.ops.size())
        test_error(st, std::string(st.name) + ": " + st.ops[st.pos] + ": unexpected operator");
    return r;
}

// Judges the pair at `at` and `at + 1`, both of which must exist.
bool two(Test_State& st, size_t at) {
    const std::vector<std::string>& o = st.ops;
    if (o[at] == "!") return o[at + 1].empty();
    if (is_unary(o[at])) return unary_test(st, o[at], o[at + 1]);
    test_error(st, std::string(st.name) + ": " + o[at] + ": unexpected operator");
    return false;
}

} // namespace

bool file_test(std::string_view op, const std::string& path) {
    struct stat st;
    // Must precede stat, which follows links and so would not report the link itself.
    if (op == "-h" || op == "-L") return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    // access checks the real user and group IDs, whereas -O and -G below compare the effective
    // ones.
    if (op == "-r") return access(path.c_str(), R_OK) == 0;
    if (op == "-w") return access(path.c_str(), W_OK) == 0;
    if (op == "-x") return access(path.c_str(), X_OK) == 0;
    if (stat(path.c_str(), &st) != 0) return false;
    if (op == "-e" || op == "-a") return true;
    if (op == "-f") return S_ISREG(st.st_mode);
    if (op == "-d") return S_ISDIR(st.st_mode);
    if (op == "-b") return S_ISBLK(st.st_mode);
    if (op == "-c") return S_ISCHR(st.st_mode);
    if (op == "-p") return S_ISFIFO(st.st_mode);
    if (op == "-S") return S_ISSOCK(st.st_mode);
    if (op == "-s") return st.st_size > 0;
    if (op == "-g") return st.st_mode & S_ISGID;
    if (op == "-u") return st.st_mode & S_ISUID;
    if (op == "-k") return st.st_mode & S_ISVTX;
    if (op == "-O") return st.st_uid == geteuid();
    if (op == "-G") return st.st_gid == getegid();
    return false;
}

bool file_compare(std::string_view op, const std::string& a, const std::string& b) {
    struct stat sa, sb;
    bool ha = stat(a.c_str(), &sa) == 0, hb = stat(b.c_str(), &sb) == 0;
    // Equal times, down to the nanosecond, make neither file newer.
    auto newer = [](const struct stat& x, const struct stat& y) {
        if (x.st_mtim.tv_sec != y.st_mtim.tv_sec) return x.st_mtim.tv_sec > y.st_mtim.tv_sec;
        return x.st_mtim.tv_nsec > y.st_mtim.tv_nsec;
    };
    // An existing file counts as newer than one that can't be read by stat; -ot mirrors this.
    if (op == "-nt") return ha && (!hb || newer(sa, sb));
    if (op == "-ot") return hb && (!ha || newer(sb, sa));
    // Inode numbers are unique only within one device, so both must match.
    if (op == "-ef") return ha && hb && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return false;
}

int64_t bi_test(Shell& sh, std::vector<std::string>& args) {
    std::string_view name = args[0];
    // A copy, so dropping the closing "]" leaves the caller's arguments alone.
    std::vector<std::string> ops(args.begin() + 1, args.end());
    if (name == "[") {
        if (ops.empty() || ops.back() != "]") {
            shell_error(sh, "[: missing ]");
            return 2;
        }
        ops.pop_back();
    }
    Test_State st{sh, name, ops};
    bool r = false;
    size_t n = ops.size();
    if (n == 0) {
        r = false;
    } else if (n == 1) {
        r = !ops[0].empty();
    } else if (n == 2) {
        r = two(st, 0);
    } else if (n == 3) {
        // Comparison wins over "!" and parentheses, so `! = !` compares two strings and is true.
        if (is_compare(ops[1])) r = compare(st, ops[0], ops[1], ops[2]);
        else if (ops[0] == "!") r = !two(st, 1);
        else if (ops[0] == "(" && ops[2] == ")") r = !ops[1].empty();
        else r = grammar(st);
    } else if (n == 4 && ops[0].size() == 1 && ops[0] == "!") {
        // Same order as with three operands, one place along and negated. In `! ! -n x` the two
        // negations cancel, leaving `-n x`.
        if (is_compare(ops[2])) r = !compare(st, ops[1], ops[2], ops[3]);
        else if (ops[1] == "(" && ops[3] == ")") r = ops[2].empty();
        else if (ops[1] == "!") r = two(st, 2);
        else test_error(st, std::string(name) + ": " + ops[1] + ": unexpected operator");
    } else if (n == 4 && ops[0] == "(" && ops[3] == ")") {
        r = two(st, 1);
    } else {
        r = grammar(st);
    }
    // An error outranks whatever truth value was computed, so a negated failure can't pass as
    // success.
    if (st.error) return 2;
    return r ? 0 : 1;
}

} // namespace kivosh
