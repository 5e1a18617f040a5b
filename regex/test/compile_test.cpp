// Programs and prefilters made by compile, limits, and the ownership rules: everything comes
// from the caller's allocator and nothing is left behind, whatever allocation fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "regex/regex.h"
#include "regex/test/helpers.h"

using namespace regex;
using regex_test::Compiled_Rx;
using regex_test::opts;

namespace {

// One row of the program table. The dumps are compared as whole text, so instruction numbers, jump
// targets and line ends all have to agree. auto_prog is tested as a pointer: only a null skips the
// comparison, while an empty string is still compared with the dump.
struct Prog_Case {
    uint16_t flags;
    const char* pattern;
    const char* prog;
    const char* auto_prog; // nullptr: not checked
};

// How to read the rows: the first target of a split is the preferred one, so greedy x* gives
// "split 1 3" and lazy x*? gives "split 3 1". Group n saves into slots 2n and 2n+1, so group 1
// shows as save 2 and save 3. x{2,4} is two plain copies followed by two optional ones whose
// splits both leave for 6. In the Bytes row the automaton's operand for 0xE9 (233) is -1 - 233 =
// -234.
TEST(Compile, Programs) {
    const Prog_Case cases[] = {
        {0, "abc", "0 lit \"abc\"\n1 match\n", "0 char 'a'\n1 char 'b'\n2 char 'c'\n3 match\n"},
        {0, "a|b|c",
         "0 split 1 3\n1 lit \"a\"\n2 jmp 7\n3 split 4 6\n4 lit \"b\"\n5 jmp 7\n6 lit \"c\"\n7 match\n",
         nullptr},
        {0, "(a|b*)*",
         "0 split 1 12\n1 loop_mark 0\n2 save 2\n3 split 4 6\n4 lit \"a\"\n5 jmp 9\n"
         "6 split 7 9\n7 lit \"b\"\n8 jmp 6\n9 save 3\n10 loop_check 0 12\n11 jmp 0\n12 match\n",
         "0 split 1 12\n1 loop_mark 0\n2 save 2\n3 split 4 6\n4 char 'a'\n5 jmp 9\n"
         "6 split 7 9\n7 char 'b'\n8 jmp 6\n9 save 3\n10 loop_check 0 12\n11 jmp 0\n12 match\n"},
        // The required pass of a repeat whose body can match nothing is a plain copy; only the
        // optional passes are checked.
        {0, "(?:a|)+",
         "0 split 1 3\n1 lit \"a\"\n2 jmp 3\n3 split 4 10\n4 loop_mark 0\n5 split 6 8\n"
         "6 lit \"a\"\n7 jmp 8\n8 loop_check 0 10\n9 jmp 3\n10 match\n",
         nullptr},
        // Repeats of repeats of one character become one repeat with the same groups.
        {0, "(a*)*",
         "0 split 1 3\n1 lit \"a\"\n2 jmp 0\n3 save 2\n4 split 5 7\n5 lit \"a\"\n6 jmp 4\n"
         "7 save 3\n8 match\n",
         nullptr},
        {0, "(x+x+)+y",
         "0 save 2\n1 lit \"x\"\n2 lit \"x\"\n3 split 4 6\n4 lit \"x\"\n5 jmp 3\n6 save 3\n"
         "7 lit \"y\"\n8 match\n",
         nullptr},
        {0, "(?:a+)*(?:b{2,})+",
         "0 split 1 3\n1 lit \"a\"\n2 jmp 0\n3 lit \"b\"\n4 lit \"b\"\n"
         "5 split 6 8\n6 lit \"b\"\n7 jmp 5\n8 match\n",
         nullptr},
        {0, "x*?", "0 split 3 1\n1 lit \"x\"\n2 jmp 0\n3 match\n", nullptr},
        {0, "x{0}", "0 match\n", nullptr},
        {0, "x{0,0}y", "0 lit \"y\"\n1 match\n", nullptr},
        {0, "x*+", "0 atomic 5\n1 split 2 4\n2 lit \"x\"\n3 jmp 1\n4 sub_end\n5 match\n", nullptr},
        {0, "x{2,4}",
         "0 lit \"x\"\n1 lit \"x\"\n2 split 3 6\n3 lit \"x\"\n4 split 5 6\n5 lit \"x\"\n6 match\n",
         nullptr},
        {0, "x{1,3}?", "0 lit \"x\"\n1 split 5 2\n2 lit \"x\"\n3 split 5 4\n4 lit \"x\"\n5 match\n",
         nullptr},
        {Bytes, "\\xE9", "0 lit \"\\xE9\"\n1 match\n", "0 char -234\n1 match\n"},
        {Icase, "aB1", "0 char_fold 'a'\n1 char_fold 'b'\n2 lit \"1\"\n3 match\n", nullptr},
        {0, "(?<=ab)c", "0 look 3 behind 2 2\n1 lit \"ab\"\n2 sub_end\n3 lit \"c\"\n4 match\n", ""},
        {0, "(a)\\1", "0 save 2\n1 lit \"a\"\n2 save 3\n3 backref 1 1\n4 match\n", ""},
        {0, "(?<n>a)(b)(?<n>c)\\k<n>",
         "0 save 2\n1 lit \"a\"\n2 save 3\n3 save 4\n4 lit \"b\"\n5 save 5\n6 save 6\n"
         "7 lit \"c\"\n8 save 7\n9 backref 1 3\n10 match\n",
         ""},
        {0, "ab\\Kc", "0 lit \"ab\"\n1 keep\n2 lit \"c\"\n3 match\n", ""},
    };
    for (const Prog_Case& pc : cases) {
        SCOPED_TRACE(pc.pattern);
        Compiled_Rx rx(pc.pattern, opts(0, pc.flags));
        // An ASSERT leaves the whole test, so the rows after a failed compile are not run; going
        // on would dereference a regex that was not made.
        ASSERT_TRUE(rx.ok()) << rx.error();
        EXPECT_EQ(dump_prog(*rx.c.regex), pc.prog);
        if (pc.auto_prog) { EXPECT_EQ(dump_prog(*rx.c.regex, true), pc.auto_prog); }
    }
}

// One row of the prefilter table. An empty needle text means that the needle must have length
// zero, so each row also states which prefilters must not be set.
struct Filter_Case {
    uint16_t flags;
    const char* pattern;
    const char* lead;
    const char* exact;
    const char* folded;
    Lit_Kind pure;
    bool anchored;
};

// Builds the string from the needle's length rather than up to a terminator, so a zero byte inside
// a needle would show up in the comparison.
std::string needle_text(const Needle& n) {
    return std::string(reinterpret_cast<const char*>(n.bytes), size_t(n.len));
}

// With Icase, s and k also match non-ASCII characters (the long s and the Kelvin sign), so a
// folded needle cannot contain them: "sk" yields nothing, "kx" only "x", and Holmes(?i)watson
// stops at "holmeswat". Not_Empty keeps the needles of "abc" but takes away its pure kind. A
// pattern is anchored only if every branch is: "\Aa|^b" is, "(?:^a|b)" is not.
TEST(Compile, Prefilters) {
    const Filter_Case cases[] = {
        {0, "abc", "abc", "abc", "", Lit_Kind::Exact, false},
        {Icase, "abc", "", "", "abc", Lit_Kind::Fold, false},
        {Icase, "a1-b", "", "", "a1-b", Lit_Kind::Fold, false},
        {Icase, "sk", "", "", "", Lit_Kind::None, false},
        {Icase, "kx", "", "", "x", Lit_Kind::None, false},
        {Not_Empty, "abc", "abc", "", "abc", Lit_Kind::None, false},
        {0, "(abc)d", "abc", "abcd", "", Lit_Kind::None, false},
        {0, "a(bc)d", "a", "abcd", "", Lit_Kind::None, false},
        {0, "(?i)abc", "", "", "abc", Lit_Kind::Fold, false},
        {0, "[0-9]+foo[a-z]barbaz", "", "barbaz", "", Lit_Kind::None, false},
        {0, "(foo|bar)qux", "", "qux", "", Lit_Kind::None, false},
        {0, "^abc", "", "abc", "", Lit_Kind::None, true},
        {0, "\\Aa|^b", "", "", "", Lit_Kind::None, true},
        {0, "(?:^a|b)", "", "", "", Lit_Kind::None, false},
        {0, "x+e", "", "x", "", Lit_Kind::None, false},
        {0, "\\d+z", "", "z", "", Lit_Kind::None, false},
        {0, "\\d+e", "", "", "", Lit_Kind::None, false},
        {0, "Holmes\\w+", "Holmes", "", "holmes", Lit_Kind::None, false},
        {0, "\\w+Holmes\\d", "", "Holmes", "", Lit_Kind::None, false},
        {0, "\\w+Holmes(?i)xy", "", "", "holmesxy", Lit_Kind::None, false},
        {0, "\\w+Holmes(?i)watson", "", "", "holmeswat", Lit_Kind::None, false},
    };
    for (const Filter_Case& fc : cases) {
        SCOPED_TRACE(fc.pattern);
        Compiled_Rx rx(fc.pattern, opts(0, fc.flags));
        ASSERT_TRUE(rx.ok()) << rx.error();
        const Regex& re = *rx.c.regex;
        EXPECT_EQ(needle_text(re.lead), fc.lead);
        EXPECT_EQ(needle_text(re.lit_exact), fc.exact);
        EXPECT_EQ(needle_text(re.lit_fold), fc.folded);
        EXPECT_EQ(re.pure, fc.pure);
        EXPECT_EQ(re.anchored, fc.anchored);
    }
}

TEST(Compile, FirstBytes) {
    Compiled_Rx star("x*");
    // x* can match the empty string, so no byte is required at the start of a match and the table
    // cannot be used to skip text.
    EXPECT_FALSE(star.c.regex->first_ok);
    Compiled_Rx cls("[ab]c");
    ASSERT_TRUE(cls.c.regex->first_ok);
    std::string set;
    // Bytes are visited in rising order, so the collected string is sorted and one comparison with
    // "ab" also rules out every other byte.
    for (int b = 0; b < 256; b++)
        if (cls.c.regex->first_bytes[b]) set += char(b);
    EXPECT_EQ(set, "ab");
    Compiled_Rx fold("(?i)[k]x");
    EXPECT_TRUE(fold.c.regex->first_bytes['K']);
    EXPECT_TRUE(fold.c.regex->first_bytes[0xE2]); // the Kelvin sign's first byte
    // Ascii does not narrow case folding here: k still matches the Kelvin sign, so 0xE2 stays a
    // possible first byte.
    Compiled_Rx ascii("[k]x", opts(0, Icase | Ascii));
    EXPECT_TRUE(ascii.c.regex->first_bytes[0xE2]);
    // With Bytes a character is a single byte, so the three-byte Kelvin sign cannot match and 0xE2
    // drops out.
    Compiled_Rx bytes("[k]x", opts(0, Icase | Bytes));
    EXPECT_FALSE(bytes.c.regex->first_bytes[0xE2]);
}

struct Auto_Case {
    uint16_t flags;
    const char* pattern;
    bool has_auto;
    bool ascii;
};

// Look-around, atomic and possessive parts, backreferences, \K, \G and Not_Empty leave a pattern
// without an automaton program. The ascii column is true when all non-ASCII characters can be
// treated alike: "[^a]" and "." accept every one of them, but \w and \b must tell letters from
// other characters, and (?i)[a-z] must recognise the long s and the Kelvin sign.
TEST(Compile, AutomatonProgram) {
    const Auto_Case cases[] = {
        {0, "a(?=b)", false, false},       {0, "(?<!b)a", false, false},
        {0, "(?>a)", false, false},        {0, "a*+", false, false},
        {0, "(a)\\1", false, false},       {0, "a\\Kb", false, false},
        {0, "\\Ga", false, false},         {Not_Empty, "a", false, false},
        {No_Automaton, "a", false, false}, {0, "\\bfoo\\b", true, false},
        {Ascii, "\\bfoo\\b", true, true},  {0, "\xC3\xA9", true, false},
        {0, "[^a]", true, true},           {0, "(?i)k", true, false},
        {Bytes | Icase, "k", true, true},  {0, "\\w", true, false},
        {Ascii, "\\w", true, true},        {0, "[a-z]+", true, true},
        {0, "(?i)[a-z]", true, false},     {0, ".", true, true},
    };
    for (const Auto_Case& ac : cases) {
        SCOPED_TRACE(ac.pattern);
        Compiled_Rx rx(ac.pattern, opts(0, ac.flags));
        ASSERT_TRUE(rx.ok()) << rx.error();
        EXPECT_EQ(rx.c.regex->auto_prog != nullptr, ac.has_auto);
        // Without an automaton program the flag is not compared, so the ascii column of those rows
        // carries no meaning.
        if (ac.has_auto) { EXPECT_EQ(rx.c.regex->auto_ascii, ac.ascii); }
    }
    // $ may also hold just before a final newline, which \z never does; end_nl records that
    // difference.
    Compiled_Rx end("a$");
    EXPECT_TRUE(end.c.regex->end_nl);
    Compiled_Rx z("a\\z");
    EXPECT_FALSE(z.c.regex->end_nl);
}

TEST(Compile, InstructionLimit) {
    // Each pass of (a) takes three instructions, save, lit and save, so 70000 passes need 210,000
    // and exceed the default limit of 200,000 but fit into the 300,000 set below.
    Compiled_Rx big("(a){70000}");
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error(), "too big number for repeat range");
    EXPECT_EQ(int(big.c.error.kind), int(Error_Kind::Too_Big));
    Regex_Options o;
    o.max_insts = 300000;
    Compiled_Rx raised("(a){70000}", o);
    EXPECT_TRUE(raised.ok());
    // A repeat of one character that the backtracker counts weighs what it would written out.
    static const struct {
        // Weights follow the written-out form: one instruction for a required pass, two (split and
        // lit) for an optional one. a{1,100000} is 1 + 2 * 99999 = 199,999, plus the match makes
        // exactly 200,000; a following b is one too many.
        const char* pattern;
        bool ok;
    } counted[] = {
        // 200,000 instructions with the Match: at the limit.
        {"a{100000}", true},     {"a{100000}{3}", false},        {"a{1,100000}", true},
        {"a{1,100000}b", false}, {"[ab]{100000}b{99999}", true}, {"[ab]{100000}b{100000}", false},
    };
    for (const auto& k : counted) {
        SCOPED_TRACE(k.pattern);
        Compiled_Rx rx(k.pattern);
        EXPECT_EQ(rx.ok(), k.ok) << rx.error();
        if (!k.ok) { EXPECT_EQ(rx.error(), "too big number for repeat range"); }
    }
    // Over the limit only in the automaton form: compiled without an automaton program.
    Regex_Options small;
    // The main program is one lit and a match, 2 instructions, but the automaton form needs a char
    // for each letter and a match, 7 in all, which is over 6.
    small.max_insts = 6;
    Compiled_Rx auto_dropped("abcdef", small);
    ASSERT_TRUE(auto_dropped.ok());
    EXPECT_EQ(auto_dropped.c.regex->auto_prog, nullptr);
    // Losing the automaton program must not change answers. The result reads as start and end
    // offsets, the end exclusive: two x, then six letters.
    EXPECT_EQ(auto_dropped.find("xxabcdef"), "2-8");
}

TEST(Compile, WholeWordAndText) {
    Regex_Options word;
    word.whole = Whole::Word;
    Compiled_Rx w("cat", word);
    EXPECT_EQ(w.find("a cat"), "2-5");
    EXPECT_EQ(w.find("concat"), "none");
    EXPECT_EQ(w.find("cats"), "none");
    Regex_Options text;
    text.whole = Whole::Text;
    // The condition takes part in matching and is not a check on the finished result: the
    // preferred branch a ends at 1, short of the end of "ab", so the search has to go on to the
    // branch ab.
    Compiled_Rx t("a|ab", text);
    EXPECT_EQ(t.find("ab"), "0-2");
    EXPECT_EQ(t.find("abc"), "none");
}

// The literal that comes last, kept when another literal was chosen as the required one, so
// that searches refuse texts without it at once.
TEST(Compile, LastRequiredLiteral) {
    const struct {
        uint16_t flags;
        const char* pattern;
        const char* last;
        bool fold;
    } cases[] = {
        {0, "(?:x{1,50}){1,50}y", "y", false},
        {Icase, "(?:x{1,50}){1,50}y", "y", true},
        {0, "ab\\d+cd\\s+ef", "ef", false},
        {0, "Holmes\\s+\\w+", "", false}, // the lead already
        {0, "abc", "", false},
        {0, "x+(?:y|z)", "", false}, // only the one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        Compiled_Rx rx(c.pattern, opts(0, c.flags));
        ASSERT_TRUE(rx.ok());
        EXPECT_EQ(needle_text(rx.c.regex->lit_last), c.last);
        // The fold flag is compared only where a last literal is expected.
        if (*c.last) { EXPECT_EQ(rx.c.regex->last_fold, c.fold); }
    }
}

// A set of literals one of which begins every match, for the line search to look for first.
TEST(Compile, LeadingLiteralSet) {
    const struct {
        uint16_t flags;
        const char* pattern;
        bool set;
    } cases[] = {
        {0, "(foo|zz)[a-m]+ [0-9]+ ", true},
        {0, "(ab|cd)(ef|gh)x*", true},
        {0, "(?:foo|bar)+\\d", true},
        {0, "\\b(foo|zz)\\b", true},
        {0, "(a|bc)x", true},     // "ax" and "bcx"
        {0, "(a|b)x*", false},    // one byte each: the automaton is as quick
        {0, "(foo|zz)?x", false}, // a match may begin with x
        {0, "(foo|\\w)x", false},
        {Icase, "(foo|zz)x", false},
        {0, "foo[a-z]", false},  // one literal: the lead needle
        {0, "foo|zz|qq", false}, // the whole pattern a set of literals
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        Compiled_Rx rx(c.pattern, opts(0, c.flags));
        ASSERT_TRUE(rx.ok());
        // Only the presence of the set is checked, not its contents. A set survives a leading \b,
        // which consumes nothing, and a group repeated with +, which runs at least once; an
        // optional group loses it.
        EXPECT_EQ(rx.c.regex->lead_set != nullptr, c.set);
    }
}

TEST(Compile, DestroyNull) { destroy(nullptr); }

// An allocator that counts what is outstanding and can fail the Nth request.
struct Counting {
    // Counts blocks, not bytes: a new block adds one, a release takes one off, and a resize
    // changes nothing.
    int64_t outstanding = 0;
    // Counts new blocks and resizes, refused ones included, but not releases.
    int64_t calls = 0;
    // Zero-based number of the request to refuse. Only that one fails and later ones go through;
    // -1 is never reached, so by default nothing is refused.
    int64_t fail_at = -1;
    // The callback finds its counters through the stored this pointer, so a Counting must stay
    // where it was made: a copy would go on counting in the original. A size of zero means
    // release.
    base::Allocator alloc{[](void* state, void* old, size_t, size_t size, size_t) -> void* {
                              auto* c = static_cast<Counting*>(state);
                              if (size == 0) {
                                  c->outstanding--;
                                  std::free(old);
                                  return nullptr;
                              }
                              // The refusal comes before realloc, so the old block is untouched
                              // and still belongs to the caller, who has to release it for the
                              // count to reach zero.
                              if (c->calls++ == c->fail_at) return nullptr;
                              void* p = std::realloc(old, size);
                              if (p && !old) c->outstanding++;
                              return p;
                          },
                          this};
};

// Some patterns are meant to fail, such as "a)" and the oversized repeat, because a compile that
// gives up halfway must release its partial work too.
TEST(Compile, OwnsEverythingItAllocates) {
    const char* patterns[] = {
        "(?<y>a)(b)[[:alpha:]\\d]+\\p{Greek}|x",
        "abc",
        "(?i)hello\\s+world",
        "a)",
        "(a)\\k<zz>",
        "[]",
        "(a){70000}",
    };
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        Counting c;
        Compiled r = compile(pattern, opts(), c.alloc);
        if (r.regex) {
            Matcher m;
            matcher_init(m, r.regex);
            (void)find_at(m, "xxx abc hello  world a\xCE\xB1", 0);
            (void)is_match(m, std::string(600, 'z') + "abc");
            matcher_destroy(m);
            // The slots of the result belong to the caller and go back to the heap allocator, not
            // to the counting one.
            Captures cap = captures_m(r.regex, "ab", 0);
            base::mem_free_array(base::heap_allocator(), cap.slots, size_t(cap.len));
            // The matcher was set up on this regex, so it is destroyed first; the count is read
            // only after both are gone.
            destroy(r.regex);
        }
        EXPECT_EQ(c.outstanding, 0);
    }
}

// Every allocation of a compile may fail: the compile reports an error and leaves nothing.
TEST(Compile, AllocationFailures) {
    const char* pattern = "(?<y>a)(b)[[:alpha:]\\d]+\\p{Greek}|x(?i:abc)";
    // A first run without failures learns how many requests this compile makes, so that the loop
    // can refuse each of them in turn.
    Counting probe;
    Compiled ok = compile(pattern, opts(), probe.alloc);
    ASSERT_NE(ok.regex, nullptr);
    destroy(ok.regex);
    // Releases are not counted as calls, so reading the total after destroy does not inflate it.
    int64_t total = probe.calls;
    ASSERT_GT(total, 5);
    for (int64_t n = 0; n < total; n++) {
        SCOPED_TRACE(n);
        Counting c;
        c.fail_at = n;
        Compiled r = compile(pattern, opts(), c.alloc);
        // Getting a regex in spite of the refused request is accepted; what counts is that
        // destroying it leaves nothing outstanding.
        if (r.regex) {
            destroy(r.regex);
        } else {
            EXPECT_NE(int(r.error.kind), int(Error_Kind::None));
        }
        EXPECT_EQ(c.outstanding, 0);
    }
}

// Searches whose matcher allocations fail give no answer (stopped) but never crash or leak.
TEST(Compile, MatcherAllocationFailures) {
    const char* patterns[] = {"(a|b)*c", "[a-z]+\\d", "(x)(?=y)"};
    // All three patterns match here: the first finds the c at 302, the second runs from 0 to 302,
    // and the third finds the x at 304. A search that finds nothing must therefore have been
    // stopped.
    std::string text = std::string(300, 'a') + "b1c xy";
    for (const char* pattern : patterns) {
        Compiled_Rx ref(pattern);
        std::string want = ref.find(text);
        // The bound is fixed, not measured: where a search makes fewer than n + 1 requests, none
        // is refused and it simply has to give the normal answer.
        for (int64_t n = 0; n < 40; n++) {
            SCOPED_TRACE(std::string(pattern) + " failing " + std::to_string(n));
            // The regex does not use the counting allocator, so n numbers the requests of the
            // matcher alone and the compile cannot fail because of it.
            Compiled r = compile(pattern, opts());
            Counting c;
            c.fail_at = n;
            Matcher m;
            matcher_init(m, r.regex, c.alloc);
            // Two slots for the whole match and two for each group, so (a|b)*c needs 2 * (1 + 1) =
            // 4.
            std::vector<int64_t> s(size_t(2 * (r.regex->ngroups + 1)), -1);
            Find f = find_at(m, text, 0, s);
            if (f.found) {
                // A match reported in spite of a refused request must be the right one, groups
                // included; only giving no answer is tolerated.
                EXPECT_EQ(regex_test::slots_text(s.data(), int64_t(s.size())), want);
            } else {
                EXPECT_TRUE(m.stopped || want == "none");
            }
            matcher_destroy(m);
            destroy(r.regex);
            EXPECT_EQ(c.outstanding, 0);
        }
    }
}

} // namespace
