// The option parser: bundling, attached and separate arguments, abbreviations, operands,
// POSIXLY_CORRECT, the numeric form and every usage message; the choice lists.
#include <gtest/gtest.h>

#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/test/capture.h"

namespace {

using kt::Opt_Arg;
using kt::Opt_Spec;

// An option with 0 as its letter has a long name only. "color" and "colour" share the id 'C',
// which lets the prefix "--col" stand for both without being ambiguous.
constexpr Opt_Spec main_specs[] = {
    {'a', "all", Opt_Arg::None, 'a'},
    {'b', "", Opt_Arg::None, 'b'},
    {'c', "", Opt_Arg::None, 'c'},
    {'o', "output", Opt_Arg::Required, 'o'},
    {'p', "pad", Opt_Arg::Optional, 'p'},
    {'s', "suffix", Opt_Arg::Required, 's'},
    {'z', "zero", Opt_Arg::None, 'z'},
    {'n', "", Opt_Arg::None, 'n'},
    {0, "color", Opt_Arg::Optional, 'C'},
    {0, "colour", Opt_Arg::Optional, 'C'},
    {0, "help", Opt_Arg::None, kt::Opt_Help},
    {0, "version", Opt_Arg::None, kt::Opt_Version},
};

// Here "color" and "columns" have different ids, so "--col" is ambiguous. The digit is an ordinary
// option, so "-5" parses without the numeric form.
constexpr Opt_Spec column_specs[] = {
    {0, "color", Opt_Arg::Optional, 'C'},
    {0, "columns", Opt_Arg::Required, 'L'},
    {'5', "", Opt_Arg::None, '5'},
};

// Writes the found options as one line, in order, with an error row as "!(message)". Testing
// has_value and not the text keeps an empty value visible: "--suffix=" dumps with its equals sign,
// "--color" without one.
std::string dump_found(const kt::Opt_Result& r) {
    std::string s;
    for (const kt::Opt_Found& f : r.found) {
        if (!s.empty()) s.push_back(' ');
        if (f.id == kt::Opt_Bad) {
            s.append("!(").append(f.value).append(")");
            continue;
        }
        s.append(f.as_written);
        if (f.has_value) s.append("=").append(f.value);
    }
    return s;
}

// The brackets make an empty operand visible: "" and "-" come out as "<> <->".
std::string dump_operands(const kt::Opt_Result& r) {
    std::string s;
    for (std::string_view o : r.operands) {
        if (!s.empty()) s.push_back(' ');
        s.append("<").append(o).append(">");
    }
    return s;
}

struct Case {
    std::vector<std::string_view> args;
    const char* found;
    const char* operands;
    const char* err; // after "prog: "; the Try line follows when not empty
    // 0 main, 1 columns, 2 main with the numeric form, 3 main in order, 4 main with the errors
    // in order, 5 main in order ending at -o
    int set = 0;
    std::vector<std::string> env = {};
};

// Parses the words of each row with a fresh capture and compares the dumps. The option table and
// the flags are chosen by the row's set number.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        std::string trace;
        for (auto a : c.args) trace.append("[").append(a).append("]");
        SCOPED_TRACE(trace);
        kt_test::Capture cap(c.env, "prog");
        kt::Tool_Ctx& cx = cap.cx;
        kt::Opt_Set set{main_specs};
        if (c.set == 1) set = {column_specs};
        if (c.set == 2) set.number_id = 99;
        if (c.set == 3 || c.set == 5) set.in_order = true;
        if (c.set == 4) set.errors = kt::Opt_Errors::In_Order;
        if (c.set == 5) set.stop_id = 'o';
        kt::Opt_Result r = kt::opts_parse(cx, c.args, set);
        // A row with a message expects the whole error output, including the program name and the
        // Try line; a row without one expects no output at all.
        std::string err =
            *c.err ? std::string("prog: ") + c.err + "\nTry 'prog --help' for more information.\n"
                   : "";
        // A row expects failure exactly when it has a message. Set 4 therefore leaves the message
        // empty: its errors land in found, and the parse still counts as ok.
        EXPECT_EQ(r.ok, !*c.err);
        EXPECT_EQ(cap.rec.err(), err);
        // After a failed parse the found options and operands aren't compared, which is why such
        // rows leave both texts empty.
        if (r.ok) {
            EXPECT_EQ(dump_found(r), c.found);
            EXPECT_EQ(dump_operands(r), c.operands);
        }
    }
}

TEST(Opts, ShortOptions) {
    // In "-abofile" a and b take nothing, so o gets the rest, "file". A required argument takes
    // the next word whatever it looks like, even "--"; an optional one must be attached, so "-p
    // value" leaves "value" as an operand. The lone byte E9 isn't valid UTF-8 and is reported as
    // the two-byte form of that character.
    run_cases({
        {{"-abc"}, "-a -b -c", "", ""},
        {{"-ofile"}, "-o=file", "", ""},
        {{"-o", "file"}, "-o=file", "", ""},
        {{"-o", "-x"}, "-o=-x", "", ""},
        {{"-o", "--"}, "-o=--", "", ""},
        {{"-abofile", "x"}, "-a -b -o=file", "<x>", ""},
        {{"-pvalue"}, "-p=value", "", ""},
        {{"-p", "value"}, "-p", "<value>", ""},
        {{"-x"}, "", "", "invalid option -- 'x'"},
        {{"-ax"}, "", "", "invalid option -- 'x'"},
        {{"-o"}, "", "", "option requires an argument -- 'o'"},
        {{"-\xe9"}, "", "", "invalid option -- '\xc3\xa9'"},
    });
}

TEST(Opts, LongOptions) {
    // An abbreviation is found, and named in messages, under its full name: "--suf=x" gives
    // "--suffix=x". An unknown option is quoted as typed, value included.
    run_cases({
        {{"--suf=x"}, "--suffix=x", "", ""},
        {{"--suf", "x"}, "--suffix=x", "", ""},
        {{"--suffix="}, "--suffix=", "", ""},
        {{"--suffix", "--zero"}, "--suffix=--zero", "", ""},
        {{"--col"}, "--color", "", ""},
        {{"--colo=auto"}, "--color=auto", "", ""},
        {{"--colour", "always"}, "--colour", "<always>", ""},
        {{"--col"}, "", "", "option '--col' is ambiguous; possibilities: '--color' '--columns'", 1},
        {{"--zero=1"}, "", "", "option '--zero' doesn't allow an argument"},
        {{"--ze=1"}, "", "", "option '--zero' doesn't allow an argument"},
        {{"--bogus=3"}, "", "", "unrecognized option '--bogus=3'"},
        {{"--=3"}, "", "", "unrecognized option '--=3'"},
        {{"--suffix"}, "", "", "option '--suffix' requires an argument"},
        {{"--suf"}, "", "", "option '--suffix' requires an argument"},
        {{"--he"}, "--help", "", ""},
    });
}

TEST(Opts, OperandsAndOrder) {
    // Options are normally picked up after operands too. Parsing stops at the first operand when
    // POSIXLY_CORRECT has a value or the set is in order; an empty POSIXLY_CORRECT counts as not
    // set. The first "--" is dropped and a second one is an operand, as is a lone "-".
    run_cases({
        {{"a", "-n", "b"}, "-n", "<a> <b>", ""},
        {{"a", "-n", "b"}, "", "<a> <-n> <b>", "", 0, {"POSIXLY_CORRECT=1"}},
        {{"a", "-n", "b"}, "-n", "<a> <b>", "", 0, {"POSIXLY_CORRECT="}},
        {{"-n", "a", "-n"}, "-n", "<a> <-n>", "", 3},
        {{"--", "-n"}, "", "<-n>", ""},
        {{"-n", "--", "--", "x"}, "-n", "<--> <x>", ""},
        {{"-"}, "", "<->", ""},
        {{"", "-"}, "", "<> <->", ""},
    });
}

// Errors in order are no reports but rows among the found, and parsing goes on after them; the
// stop option ends parsing (env -S).
TEST(Opts, ErrorsInOrderAndTheStopOption) {
    // The bad letter in "-axb" doesn't cost the b after it. The stop option still takes its
    // argument, attached or separate, and all that follows is operands, so "--" is kept as one. In
    // the last row the operand x has ended parsing before -o is reached.
    run_cases({
        {{"-axb", "--bogus=1", "-n"},
         "-a !(invalid option -- 'x') -b !(unrecognized option '--bogus=1') -n",
         "",
         "",
         4},
        {{"--zero=1", "x", "--suffix"},
         "!(option '--zero' doesn't allow an argument) !(option '--suffix' requires an argument)",
         "<x>",
         "",
         4},
        {{"-o"}, "!(option requires an argument -- 'o')", "", "", 4},
        {{"-a", "-ofile", "-n", "--", "x"}, "-a -o=file", "<-n> <--> <x>", "", 5},
        {{"-ao", "file", "-b"}, "-a -o=file", "<-b>", "", 5},
        {{"-a", "x", "-o", "y"}, "-a", "<x> <-o> <y>", "", 5},
    });
}

TEST(Opts, NumericForm) {
    // A run of digits is one option with the number as its value: "-12" gives "12", not two
    // options. The run ends at the first other character, so "-5n" goes on with n.
    run_cases({
        {{"-5"}, "-5=5", "", "", 2},
        {{"-5n"}, "-5=5 -n", "", "", 2},
        {{"-12", "x"}, "-12=12", "<x>", "", 2},
        {{"-5"}, "", "", "invalid option -- '5'", 0},
        {{"-5"}, "-5", "", "", 1},
    });
}

TEST(ArgChoice, WordsAndPrefixes) {
    const std::string_view words[] = {"always", "never", "auto"};
    struct Case {
        std::string_view arg;
        int index;
        const char* err;
    };
    // A prefix is enough when it fits one word: "au" gives 2. "a" fits both "always" and "auto",
    // and the empty text fits all three, so both are ambiguous and give -1.
    const Case cases[] = {
        {"never", 1, ""},
        {"au", 2, ""},
        {"al", 0, ""},
        {"a", -1,
         "prog: ambiguous argument 'a' for '--color'\nValid arguments are:\n  - 'always'\n"
         "  - 'never'\n  - 'auto'\nTry 'prog --help' for more information.\n"},
        {"", -1,
         "prog: ambiguous argument '' for '--color'\nValid arguments are:\n  - 'always'\n"
         "  - 'never'\n  - 'auto'\nTry 'prog --help' for more information.\n"},
        {"x", -1,
         "prog: invalid argument 'x' for '--color'\nValid arguments are:\n  - 'always'\n"
         "  - 'never'\n  - 'auto'\nTry 'prog --help' for more information.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.arg));
        kt_test::Capture cap({}, "prog");
        kt::Tool_Ctx& cx = cap.cx;
        EXPECT_EQ(kt::arg_choice(cx, c.arg, "--color", words), c.index);
        EXPECT_EQ(cap.rec.err(), c.err);
    }
}

TEST(ArgChoice, InvalidListsAlternativesAndNothingWhenAbandoned) {
    // A bar separates spellings of the same choice; the message lists them together on one line.
    const std::string_view words[] = {"yes|force", "no|none"};
    {
        kt_test::Capture cap({}, "prog");
        kt::Tool_Ctx& cx = cap.cx;
        EXPECT_EQ(kt::arg_choice(cx, "x", "--when", words), -1);
        EXPECT_EQ(
            cap.rec.err(),
            "prog: invalid argument 'x' for '--when'\nValid arguments are:\n"
            "  - 'yes', 'force'\n  - 'no', 'none'\nTry 'prog --help' for more information.\n");
    }
    {
        kt_test::Capture cap({}, "prog");
        kt::Tool_Ctx& cx = cap.cx;
        // With no words to choose from, the heading and the Try line are still printed, with
        // nothing between them.
        EXPECT_EQ(kt::arg_choice(cx, "x", "--when", {}), -1);
        EXPECT_EQ(cap.rec.err(), "prog: invalid argument 'x' for '--when'\nValid arguments are:\n"
                                 "Try 'prog --help' for more information.\n");
    }
    {
        kt_test::Capture cap({}, "prog");
        kt::Tool_Ctx& cx = cap.cx;
        // Set before the call: for an abandoned job the result is still -1, but no message is
        // written.
        cap.job.abandoned = true;
        EXPECT_EQ(kt::arg_choice(cx, "x", "--when", words), -1);
        EXPECT_EQ(cap.rec.err(), "");
    }
}

} // namespace
