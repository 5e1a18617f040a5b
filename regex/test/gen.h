// Random patterns and texts for the agreement and differential tests: a small tree of
// constructs printed in Perl-style, POSIX extended or POSIX basic syntax, with a fixed seed.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace regex_test {

struct Gen_Features {
    bool lazy = false;         // *? +? ?? {m,n}?
    bool possessive = false;   // *+ ++ ?+ and (?>...)
    bool look = false;         // (?=...) (?!...) (?<=...) (?<!...)
    bool backref = false;      // \1 .. to groups already closed
    bool keep = false;         // \K
    bool anchors = true;       // ^ $ and \b \B
    bool perl_anchors = false; // \A \z \Z \G
    bool unicode = false;      // non-ASCII literals and \p{Greek}
    bool inline_flags = false; // (?i) (?-i) (?s) (?m) inside sequences, (?i:...) groups
    bool octal = false;        // octal escapes in brackets, as members and range ends
};

enum class Gen_Syntax { Perl, Ere, Bre };

// One generated pattern with what the tests need to know about it.
struct Gen_Pattern {
    std::string text;
    int groups = 0;
};

class Pattern_Gen {
public:
    Pattern_Gen(uint32_t seed, Gen_Syntax syntax, Gen_Features f)
        : rng_(seed), syntax_(syntax), f_(f) {}

    Gen_Pattern make(int size = 6) {
        Gen_Pattern p;
        groups_ = 0;
        closed_.clear();
        bool nullable = false;
        p.text = alt(size, nullable);
        p.groups = groups_;
        return p;
    }

private:
    int pick(int n) { return int(rng_() % uint32_t(n)); }
    bool chance(int percent) { return pick(100) < percent; }

    std::string open_group() { return syntax_ == Gen_Syntax::Bre ? "\\(" : "("; }
    std::string close_group() { return syntax_ == Gen_Syntax::Bre ? "\\)" : ")"; }
    std::string bar() { return syntax_ == Gen_Syntax::Bre ? "\\|" : "|"; }

    std::string alt(int size, bool& nullable) {
        int n = size > 2 && chance(30) ? 2 + pick(2) : 1;
        std::string out;
        nullable = false;
        for (int i = 0; i < n; i++) {
            bool nb = false;
            if (i) out += bar();
            out += cat(size / n + 1, nb);
            nullable = nullable || nb;
        }
        return out;
    }

    std::string cat(int size, bool& nullable) {
        int n = 1 + pick(size > 3 ? 3 : 2);
        std::string out;
        nullable = true;
        for (int i = 0; i < n; i++) {
            bool nb = false;
            if (f_.inline_flags && chance(12)) {
                // No (?x): a literal space would vanish, leaving a repeat without a target.
                static const char* const flags[] = {"(?i)", "(?-i)", "(?s)", "(?m)", "(?i-s)"};
                out += flags[pick(5)];
            }
            out += repeated(size - 1, nb);
            nullable = nullable && nb;
        }
        return out;
    }

    std::string repeated(int size, bool& nullable) {
        bool nb = false;
        std::string a = atom(size, nb);
        nullable = nb;
        if (a.empty() || !chance(35)) return a;
        if (a[0] == '^' || a[0] == '$' ||
            (a[0] == '\\' && a.size() == 2 && strchr("bBAzZGK", a[1]))) {
            return a; // anchors take no repeat in every syntax
        }
        std::string op;
        switch (pick(5)) {
        case 0:
            op = "*";
            nullable = true;
            break;
        case 1: op = syntax_ == Gen_Syntax::Bre ? "\\+" : "+"; break;
        case 2:
            op = syntax_ == Gen_Syntax::Bre ? "\\?" : "?";
            nullable = true;
            break;
        case 3: {
            int lo = pick(3), hi = lo + pick(3);
            op = std::to_string(lo) + "," + std::to_string(hi);
            op = syntax_ == Gen_Syntax::Bre ? "\\{" + op + "\\}" : "{" + op + "}";
            nullable = nullable || lo == 0;
            break;
        }
        default: {
            int lo = pick(2);
            op = syntax_ == Gen_Syntax::Bre ? "\\{" + std::to_string(lo) + ",\\}"
                                            : "{" + std::to_string(lo) + ",}";
            nullable = nullable || lo == 0;
        }
        }
        if (syntax_ == Gen_Syntax::Perl) {
            if (f_.lazy && chance(30)) op += "?";
            else if (f_.possessive && chance(20) && op.back() != '}') op += "+";
        }
        // A repeat operator after a repeat would stack; keep the atom simple to read.
        if (a.back() == '*' || a.back() == '+' || a.back() == '?' || a.back() == '}') {
            a = syntax_ == Gen_Syntax::Perl ? "(?:" + a + ")" : open_group() + a + close_group(),
            groups_ += syntax_ != Gen_Syntax::Perl;
        }
        return a + op;
    }

    std::string literal() {
        static const char* const ascii[] = {"a", "b", "c", "a", "b", " "};
        static const char* const wide[] = {"\xC3\xA9", "\xCE\xB1", "\xE2\x82\xAC"};
        if (f_.unicode && chance(15)) return wide[pick(3)];
        return ascii[pick(6)];
    }

    std::string atom(int size, bool& nullable) {
        nullable = false;
        int r = pick(100);
        if (size <= 0 || r < 40) return literal();
        if (r < 50) {
            static const char* const perl[] = {"[ab]", "[^a]", ".",     "[a-c]",
                                               "\\w",  "\\s",  "[^b ]", "\\d"};
            static const char* const posix[] = {
                "[ab]", "[^a]", ".", "[a-c]", "[[:alpha:]]", "[[:space:]]", "[^b ]", "[[:digit:]]"};
            if (f_.unicode && syntax_ == Gen_Syntax::Perl && chance(20)) return "\\p{Greek}";
            if (f_.octal && syntax_ == Gen_Syntax::Perl && chance(40)) {
                // 040 is a space, 060 to 071 the digits, 061 "1"; \0 and \01 are controls.
                // Only \0 starts an octal escape in brackets (\1 is the digit 1).
                static const char* const octal[] = {"[\\060-\\071]", "[\\040\\061]",  "[^\\061]",
                                                    "[\\0-\\040]",   "[\\01-\\061]",  "[\\061-b]",
                                                    "[a-c\\077]",    "[\\000-\\037 ]"};
                return octal[pick(8)];
            }
            return syntax_ == Gen_Syntax::Perl ? perl[pick(8)] : posix[pick(8)];
        }
        if (r < 58 && f_.anchors) {
            nullable = true;
            if (syntax_ == Gen_Syntax::Perl) {
                if (f_.perl_anchors && chance(40)) {
                    static const char* const more[] = {"\\A", "\\z", "\\Z", "\\G"};
                    return more[pick(4)];
                }
                static const char* const a[] = {"^", "$", "\\b", "\\B"};
                return a[pick(4)];
            }
            return chance(50) ? "^" : "$";
        }
        if (r < 62 && f_.keep) {
            nullable = true;
            return "\\K";
        }
        if (r < 68 && f_.backref && !closed_.empty()) {
            nullable = true; // the group may be empty
            return "\\" + std::to_string(closed_[size_t(pick(int(closed_.size())))]);
        }
        if (r < 74 && f_.look) {
            nullable = true;
            static const char* const bodies[] = {"a",   "b",     "ab",  "[ab]c",
                                                 "a|b", "ab|ba", "\\w", " "};
            static const char* const kinds[] = {"(?=", "(?!", "(?<=", "(?<!"};
            return std::string(kinds[pick(4)]) + bodies[pick(8)] + ")";
        }
        if (r < 78 && f_.possessive) {
            bool nb = false;
            std::string body = alt(size - 2, nb);
            nullable = nb;
            return "(?>" + body + ")";
        }
        // A group.
        if (f_.inline_flags && syntax_ == Gen_Syntax::Perl && chance(15)) {
            bool nb = false;
            std::string body = alt(size - 2, nb);
            nullable = nb;
            return (chance(50) ? "(?i:" : "(?-i:") + body + ")";
        }
        bool capture = syntax_ != Gen_Syntax::Perl || chance(60);
        int num = 0;
        if (capture) num = ++groups_;
        bool nb = false;
        std::string body = alt(size - 2, nb);
        nullable = nb;
        if (capture) closed_.push_back(num);
        if (syntax_ == Gen_Syntax::Perl) return (capture ? "(" : "(?:") + body + ")";
        return open_group() + body + close_group();
    }

    std::mt19937 rng_;
    Gen_Syntax syntax_;
    Gen_Features f_;
    int groups_ = 0;
    std::vector<int> closed_;
};

// Texts over the same small alphabet, some long enough for the pre-scan automaton; with
// `invalid`, now and then bytes that are not UTF-8 (stray, overlong, surrogate, cut short).
inline std::string gen_text(std::mt19937& rng, bool unicode, bool newlines, bool invalid = false) {
    static const char* const parts[] = {"a", "b", "c", "a", "b", " ", "ab", "ba", "1"};
    static const char* const wide[] = {"\xC3\xA9", "\xCE\xB1", "\xE2\x82\xAC"};
    static const char* const bad[] = {"\x80", "\xC0\x80", "\xED\xA0\x80",
                                      "\xFF", "\xE2\x82", "\xC3"};
    size_t n = rng() % 8 == 0 ? 130 + rng() % 200 : rng() % 24;
    std::string t;
    while (t.size() < n) {
        if (newlines && rng() % 8 == 0) t += '\n';
        else if (unicode && rng() % 10 == 0) t += wide[rng() % 3];
        else if (invalid && rng() % 12 == 0) t += bad[rng() % 6];
        else t += parts[rng() % 9];
    }
    return t;
}

} // namespace regex_test
