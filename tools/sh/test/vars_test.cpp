// Variables: assignment and its side effects, attributes, read-only refusals, name
// references, removal, ksh justification, the integer literal reader and the mode switches.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "tools/sh/shell.h"

namespace kivosh {
namespace {

// A fresh Shell for each test, with its error output sent to an in-memory file so that messages
// can be compared as text. The tests give a variable its attributes through declare or directly on
// the entry, then assign through var_set, so that the attributes act on the assignment.
class Vars : public ::testing::Test {
protected:
    void SetUp() override {
        err_fd = memfd_create("err", 0);
        // The slot holds the descriptor number plus one, so a descriptor 5 is entered as 6.
        sh.slots.fd[2] = err_fd + 1;
    }
    void TearDown() override { close(err_fd); }
    // Returns what was written since the previous call and empties the file, so each expectation
    // sees only the messages of the steps just before it.
    std::string errors() {
        std::string out;
        char buf[1024];
        lseek(err_fd, 0, SEEK_SET);
        ssize_t r;
        while ((r = read(err_fd, buf, sizeof buf)) > 0) out.append(buf, size_t(r));
        ftruncate(err_fd, 0);
        // Truncating does not move the offset; without this the next message would land where the
        // reads ended, behind a run of zero bytes.
        lseek(err_fd, 0, SEEK_SET);
        return out;
    }
    std::string value(const char* name) {
        const Var* v = sh.vars.find(name);
        return v ? std::string(v->value.view()) : "<none>";
    }
    // Gives direct access to the entry, past the read-only check and the side effects of var_set.
    Var& declare(const char* name) { return sh.vars.slot(name); }

    Shell sh;
    int err_fd = -1;
};

TEST_F(Vars, PlainAssignment) {
    EXPECT_TRUE(var_set(sh, "x", "1", false));
    const Var* v = sh.vars.find("x");
    EXPECT_TRUE(v->set);
    EXPECT_FALSE(v->exported);
    EXPECT_TRUE(var_set(sh, "x", "2", true));
    EXPECT_TRUE(sh.vars.find("x")->exported);
    sh.opt.allexport = true; // allexport
    var_set(sh, "y", "3", false);
    EXPECT_TRUE(sh.vars.find("y")->exported);
    // PWD is stored like any plain variable, and its value is then copied to the shell's own idea
    // of the current directory.
    var_set(sh, "PWD", "/somewhere", false);
    EXPECT_EQ(sh.dir.pwd.view(), "/somewhere");
}

TEST_F(Vars, LocaleFollowsTheLocaleVariables) {
    var_set(sh, "LANG", "en_US.UTF-8", false);
    EXPECT_TRUE(sh.utf8_locale);
    // LC_ALL is looked up before LANG, so "C" wins although LANG still names a UTF-8 locale.
    var_set(sh, "LC_ALL", "C", false);
    EXPECT_FALSE(sh.utf8_locale);
    // An empty value counts as absent, which lets LC_CTYPE decide after the next line. Its
    // spelling "utf8", without the hyphen, is accepted too.
    var_set(sh, "LC_ALL", "", false);
    var_set(sh, "LC_CTYPE", "de_DE.utf8", false);
    EXPECT_TRUE(sh.utf8_locale);
    // LANG is still en_US.UTF-8 here, but the search stops at the first variable that is not
    // empty.
    var_set(sh, "LC_CTYPE", "POSIX", false);
    EXPECT_FALSE(sh.utf8_locale);
}

TEST_F(Vars, ReadOnlyIsRefusedWithTheModesMessage) {
    var_set(sh, "x", "old", false);
    // var_set has no parameter for this attribute, so the test sets it on the entry.
    sh.vars.find("x")->readonly = true;
    EXPECT_FALSE(var_set(sh, "x", "5", false));
    EXPECT_EQ(errors(), "sh: 0: x: is read only\n");
    sh.dialect = Dialect::Bash;
    EXPECT_FALSE(var_set(sh, "x", "5", false));
    EXPECT_EQ(errors(), "sh: line 0: x: readonly variable\n");
    // Checked after a refusal in both dialects: the message differs, but the old value stays in
    // each.
    EXPECT_EQ(value("x"), "old");
    EXPECT_FALSE(var_unset(sh, "x"));
    EXPECT_EQ(errors(), "sh: line 0: unset: x: cannot unset: readonly variable\n");
    sh.dialect = Dialect::Posix;
    EXPECT_FALSE(var_unset(sh, "x"));
    EXPECT_EQ(errors(), "sh: 0: unset: x: is read only\n");
    EXPECT_EQ(value("x"), "old");
}

TEST_F(Vars, CaseConversionAndIntegers) {
    declare("lo").case_conv = Case_Conv::Lower;
    var_set(sh, "lo", "MiXeD", false);
    EXPECT_EQ(value("lo"), "mixed");
    declare("up").case_conv = Case_Conv::Upper;
    var_set(sh, "up", "MiXeD", false);
    EXPECT_EQ(value("up"), "MIXED");

    // The integer attribute goes through the arithmetic evaluator.
    sh.services.arith_int = [](Shell&, std::string_view e, int64_t* out) {
        if (e == "3+4") *out = 7;
        else if (e == "bad") return false;
        else *out = 0;
        return true;
    };
    declare("n").integer = true;
    EXPECT_TRUE(var_set(sh, "n", "3+4", false));
    EXPECT_EQ(value("n"), "7");
    EXPECT_FALSE(var_set(sh, "n", "bad", false));
    // The evaluator failed before anything was stored, so the 7 of the earlier assignment is still
    // there.
    EXPECT_EQ(value("n"), "7");
}

TEST_F(Vars, KshNumbersInBasesAndFloats) {
    sh.dialect = Dialect::Ksh;
    sh.services.arith_ksh = [](Shell&, std::string_view e, int64_t* i, double* f, bool* fl) {
        std::string s(e);
        *fl = s.find('.') != std::string::npos || s == "nan";
        // A text with a dot, or "nan", comes back as a float and the rest as an integer, so the
        // rows choose which result ksh_numeric has to convert.
        if (*fl) *f = s == "nan" ? NAN : std::stod(s);
        else *i = std::stoll(s);
        return true;
    };
    struct Case {
        uint8_t base, float_kind;
        int32_t precision;
        const char* in;
        const char* want;
    };
    // Bases 0 and 10 print without a prefix. Blank text gives 0 without reaching the evaluator,
    // whose stoll would throw on it. For kind 'F' a precision of -1 means six decimals; for kind
    // 'E' a precision of 0 means ten significant digits, hence 3.141592654.
    static const Case cases[] = {
        {16, 0, 0, "255", "16#ff"}, {16, 0, 0, "-255", "-16#ff"},
        {16, 0, 0, "0", "16#0"},    {2, 0, 0, "5", "2#101"},
        {64, 0, 0, "63", "64#_"},   {0, 0, 0, "  ", "0"},
        {10, 0, 0, "-7.9", "-7"},   {0, 0, 0, "nan", "0"},
        {0, 'F', 2, "2.5", "2.50"}, {0, 'F', -1, "1", "1.000000"},
        {0, 'E', 0, "2.5", "2.5"},  {0, 'E', 0, "3.14159265358979", "3.141592654"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // The entry is dropped between rows so that no attribute of the previous one carries over.
        sh.vars.erase("n");
        Var& v = declare("n");
        v.integer = c.float_kind == 0;
        v.base = c.base;
        v.float_kind = Float_Kind(c.float_kind);
        v.precision = c.precision;
        EXPECT_TRUE(var_set(sh, "n", c.in, false));
        EXPECT_EQ(value("n"), c.want);
    }
}

TEST_F(Vars, KshJustification) {
    struct Case {
        uint8_t justify;
        int32_t width;
        const char* in;
        const char* want;
    };
    // Zero filling needs a leading digit: "42" becomes "00042", but "abc" gets blanks. Kind 'l'
    // strips leading zeros but keeps the last one, so "000" gives "0". Width 0 takes the length
    // left after stripping, which is 2 for "  xy".
    static const Case cases[] = {
        {'Z', 5, "42", "00042"}, {'Z', 5, "abc", "  abc"}, {'L', 3, "  abcdef", "abc"},
        {'l', 0, "000", "0"},    {'l', 4, " 007", "7   "}, {'R', 4, "ab  ", "  ab"},
        {'R', 2, "abcd", "cd"},  {'z', 4, "7", "   7"},    {'L', 0, "  xy", "xy"},
    };
    sh.dialect = Dialect::Ksh;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        sh.vars.erase("j");
        Var& v = declare("j");
        v.justify = Justify(c.justify);
        v.width = c.width;
        var_set(sh, "j", c.in, false);
        EXPECT_EQ(value("j"), c.want);
    }
    // A zero width takes the length of the first value.
    sh.vars.erase("w");
    declare("w").justify = Justify::Left;
    var_set(sh, "w", "abc", false);
    var_set(sh, "w", "abcdef", false);
    EXPECT_EQ(value("w"), "abc");
    EXPECT_EQ(sh.vars.find("w")->width, 3);
    // Characters, not bytes, in a UTF-8 locale.
    Var u;
    u.justify = Justify::Left;
    u.width = 2;
    // The text is three characters of two bytes each. Width 2 keeps four bytes when characters are
    // counted, and two bytes, a single character, when bytes are.
    EXPECT_EQ(ksh_justify(u, "\xc3\xa9\xc3\xa9\xc3\xa9", true), "\xc3\xa9\xc3\xa9");
    EXPECT_EQ(ksh_justify(u, "\xc3\xa9\xc3\xa9\xc3\xa9", false), "\xc3\xa9");
}

TEST_F(Vars, ArraysTakeScalarAssignmentsInElementZero) {
    Var& a = declare("a");
    a.kind = Var_Kind::Indexed;
    var_set(sh, "a", "x", false);
    const Var* v = sh.vars.find("a");
    ASSERT_TRUE(v->arr);
    EXPECT_EQ(v->arr->values[0].view(), "x");
    Var& h = declare("h");
    h.kind = Var_Kind::Assoc;
    var_set(sh, "h", "y", false);
    v = sh.vars.find("h");
    ASSERT_TRUE(v->arr);
    // The index maps the key, here the text "0", to a position in values; the position must not be
    // assumed from the key.
    EXPECT_EQ(v->arr->values[size_t(*v->arr->index.find("0"))].view(), "y");
}

TEST_F(Vars, NameReferences) {
    // Builds the reference directly in the table, because var_set on an existing reference would
    // assign to its target instead.
    auto ref = [&](const char* name, const char* target) {
        Var& v = declare(name);
        v.nameref = true;
        v.set = true;
        v.value = Str(target);
    };
    ref("r", "t");
    var_set(sh, "r", "1", false);
    EXPECT_EQ(value("t"), "1");
    // The reference still holds the name of its target; only t received the value.
    EXPECT_EQ(value("r"), "t");

    // A reference to itself assigns to itself; one without a target takes the name.
    ref("self", "self");
    var_set(sh, "self", "v", false);
    EXPECT_EQ(value("self"), "v");
    Var& fresh = declare("fresh");
    fresh.nameref = true;
    var_set(sh, "fresh", "goal", false);
    EXPECT_EQ(value("fresh"), "goal");

    // Chains: at most ten references are followed.
    for (int i = 0; i < 12; ++i)
        ref(("c" + std::to_string(i)).c_str(), ("c" + std::to_string(i + 1)).c_str());
    // The first reference gives c1 and nine more steps reach c10, which is returned although it is
    // itself a reference to c11.
    EXPECT_EQ(nameref_target(sh.vars, "c0").name, "c10");
    EXPECT_TRUE(nameref_target(sh.vars, "c0").followed);
    EXPECT_FALSE(nameref_target(sh.vars, "plain").followed);

    // A cycle of three names ends instead of recursing without end.
    ref("p", "q");
    ref("q", "s");
    ref("s", "p");
    // Each jump moves one name along, since nine further steps round a ring of three come back to
    // the same place. The tenth jump lands on q, where the hop limit stores "z" in the reference
    // itself.
    EXPECT_TRUE(var_set(sh, "p", "z", false));
    // The chain now runs from p through q to z, which has no entry, and removing a missing name
    // counts as success.
    EXPECT_TRUE(var_unset(sh, "p"));

    // Removing a reference removes what it refers to.
    var_set(sh, "t", "1", false);
    EXPECT_TRUE(var_unset(sh, "r"));
    EXPECT_EQ(sh.vars.find("t"), nullptr);
    EXPECT_NE(sh.vars.find("r"), nullptr);
}

TEST_F(Vars, UnsetAndCompounds) {
    EXPECT_TRUE(var_unset(sh, "missing"));
    var_set(sh, "c", "", false);
    sh.vars.find("c")->compound = true;
    var_set(sh, "c.a", "1", false);
    var_set(sh, "c.b", "2", false);
    // Shares the leading letter but has no dot after it, so it is no member of c and must survive.
    var_set(sh, "cx", "3", false);
    EXPECT_TRUE(var_unset(sh, "c"));
    EXPECT_EQ(sh.vars.find("c.a"), nullptr);
    EXPECT_EQ(sh.vars.find("c.b"), nullptr);
    EXPECT_EQ(value("cx"), "3");
}

TEST_F(Vars, KshSecondsAndRandomAreNotStored) {
    var_set(sh, "RANDOM", "7", false);
    EXPECT_EQ(value("RANDOM"), "7"); // an ordinary variable outside ksh mode
    sh.vars.erase("RANDOM");
    sh.dialect = Dialect::Ksh;
    EXPECT_TRUE(var_set(sh, "RANDOM", "7", false));
    uint64_t first = sh.dyn.random_state;
    var_set(sh, "RANDOM", "7", false);
    EXPECT_EQ(sh.dyn.random_state, first);
    // The state is computed from the seed alone, which is why assigning 7 again repeats it.
    EXPECT_EQ(first, 7 * 11400714819323198485ull + 1);
    EXPECT_EQ(sh.vars.find("RANDOM"), nullptr);
    // Text that is no integer is ignored, yet the assignment still reports success.
    EXPECT_TRUE(var_set(sh, "SECONDS", "junk", false));
    EXPECT_EQ(sh.vars.find("SECONDS"), nullptr);
}

TEST(IntegerLiteral, Forms) {
    struct Case {
        const char* text;
        bool ok;
        int64_t value;
    };
    // A leading 0 means octal, so "010" is 8 and "08" fails on its second digit. Underscores are
    // skipped and blanks are refused. The last number is 2^64 + 1, which wraps round to 1.
    static const Case cases[] = {
        {"0", true, 0},      {"42", true, 42},      {"-42", true, -42},
        {"+5", true, 5},     {"010", true, 8},      {"0x10", true, 16},
        {"0XfF", true, 255}, {"1_000", true, 1000}, {"08", false, 0},
        {"0x", false, 0},    {"", false, 0},        {"-", false, 0},
        {"1a", false, 0},    {" 1", false, 0},      {"18446744073709551617", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int64_t v = -999;
        EXPECT_EQ(arith_parse_int(c.text, &v), c.ok);
        // The value is compared only on success, because a refused text leaves the output
        // unwritten.
        if (c.ok) { EXPECT_EQ(v, c.value); }
    }
}

TEST_F(Vars, ModesSetTheirVariables) {
    sh.pid = 100;
    sh.dollar0 = Str("/bin/bash");
    bash_mode_on(sh);
    EXPECT_TRUE(bash_rules(sh));
    EXPECT_EQ(value("BASH_VERSION"), "5.2.0(1)-kivosh");
    EXPECT_EQ(value("BASH"), "/bin/bash");
    const Var* info = sh.vars.find("BASH_VERSINFO");
    ASSERT_TRUE(info && info->arr);
    EXPECT_EQ(info->arr->count, 6);
    EXPECT_EQ(info->arr->values[4].view(), "release");

    // Put in place before the mode is switched on, to show that the mode's own aliases do not
    // replace it.
    sh.aliases.put("r", Str("mine"));
    ksh_mode_on(sh);
    EXPECT_TRUE(ksh_rules(sh));
    EXPECT_TRUE(shopt_on(sh, Shopt::Extglob));
    EXPECT_EQ(value("KSH_VERSION"), "Version AJM 93u+ 2012-08-01 kivosh");
    EXPECT_EQ(sh.aliases.find("r")->view(), "mine"); // an existing alias is kept
    EXPECT_EQ(sh.aliases.find("times")->view(), "{ { time;} 2>&1;}");
    // The total includes the r defined above.
    EXPECT_EQ(sh.aliases.size(), 17u);
}

} // namespace
} // namespace kivosh
