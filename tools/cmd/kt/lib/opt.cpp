// The option parser and the choice lists of option arguments. Covered by
// tools/cmd/test/opt_test.cpp.
#include "tools/cmd/kt/lib/opt.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/arena.h"
#include "base/utf8.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"

namespace kt {

namespace {

// The offending byte as a character; bytes above 127 as the Latin-1 character in UTF-8.
std::string byte_char(unsigned char c) {
    std::string s;
    // The byte value serves as the code point: 0xE9 becomes U+00E9, the two bytes C3 A9.
    base::utf8_append(s, c);
    return s;
}

std::string_view written(std::string_view prefix, std::string_view name) {
    std::string s(prefix);
    s.append(name);
    // Opt_Result holds views, so the joined text must outlive this function's string; it lasts as
    // long as the scratch arena keeps it.
    return base::arena_copy(base::scratch(), s);
}

// substr stops at the end of `s`, so a shorter text simply compares unequal. An empty prefix
// matches everything.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Reports a usage error as the set asks; false when the parse stops at it.
bool usage(Tool_Ctx& cx, const Opt_Set& set, Opt_Result& r, const char* fmt, const char* a,
           const char* b = "") {
    switch (set.errors) {
    case Opt_Errors::Stop: fail_usage(cx, fmt, a, b); return false;
    case Opt_Errors::In_Order: {
        // The first call only measures. The second may write size() + 1 bytes because the final
        // null lands on the string's own terminator.
        int n = std::snprintf(nullptr, 0, fmt, a, b);
        std::string text(size_t(n > 0 ? n : 0), '\0');
        std::snprintf(text.data(), text.size() + 1, fmt, a, b);
        std::string_view kept = base::arena_copy(base::scratch(), text);
        // The message takes its place among the options found, so the caller meets it in
        // command-line order, and parsing goes on.
        r.found.push_back({Opt_Bad, kept, true, {}});
        return true;
    }
    }
    return false;
}

// Works through one argument such as -abc and advances `i` when a value comes from the next
// argument. False means that usage stopped the parse; a recorded error still returns true.
bool parse_short(Tool_Ctx& cx, std::span<const std::string_view> args, size_t& i,
                 const Opt_Set& set, Opt_Result& r) {
    std::string_view group = args[i].substr(1);
    size_t k = 0;
    // Digits form a number only at the start of a group: -12c gives the number 12, then option c.
    // Later digits are looked up like other letters.
    if (set.number_id > 0 && group[0] >= '0' && group[0] <= '9') {
        while (k < group.size() && group[k] >= '0' && group[k] <= '9') k++;
        std::string_view digits = group.substr(0, k);
        r.found.push_back({set.number_id, digits, true, written("-", digits)});
    }
    while (k < group.size()) {
        unsigned char c = (unsigned char)group[k];
        const Opt_Spec* spec = nullptr;
        for (const Opt_Spec& s : set.specs)
            if (s.short_opt != 0 && s.short_opt == c) {
                spec = &s;
                break;
            }
        std::string_view as = written("-", group.substr(k, 1));
        if (!spec) {
            // When errors are recorded, only this one byte is skipped and the rest of the group is
            // still parsed.
            if (!usage(cx, set, r, "invalid option -- '%s'", byte_char(c).c_str())) return false;
            k++;
            continue;
        }
        k++;
        switch (spec->arg) {
        case Opt_Arg::None: r.found.push_back({spec->id, {}, false, as}); break;
        case Opt_Arg::Required:
            // The rest of the group is the value, so -ofile gives o the value "file" and none of
            // those letters is read as an option.
            if (k < group.size()) {
                r.found.push_back({spec->id, group.substr(k), true, as});
                return true;
            }
            if (i + 1 >= args.size())
                return usage(cx, set, r, "option requires an argument -- '%s'",
                             byte_char(c).c_str());
            // The next argument is taken whatever it looks like, even "--" or one that begins with
            // a dash.
            r.found.push_back({spec->id, args[++i], true, as});
            return true;
        case Opt_Arg::Optional:
            // An optional value must be attached: -b5 has one, while in -b 5 the 5 is left for the
            // main loop.
            r.found.push_back({spec->id, group.substr(k), k < group.size(), as});
            return true;
        }
    }
    return true;
}

// Spellings with the same id and argument rule act alike, so a prefix that fits both is not
// ambiguous.
bool same_option(const Opt_Spec& a, const Opt_Spec& b) { return a.id == b.id && a.arg == b.arg; }

bool parse_long(Tool_Ctx& cx, std::span<const std::string_view> args, size_t& i, const Opt_Set& set,
                Opt_Result& r) {
    std::string_view text = args[i].substr(2);
    // The first = splits name from value, so --sep== gives the name sep and the value "=".
    size_t eq = text.find('=');
    std::string_view name = eq == std::string_view::npos ? text : text.substr(0, eq);
    bool attached = eq != std::string_view::npos;
    std::string_view value = attached ? text.substr(eq + 1) : std::string_view{};
    std::string whole(text);

    // An exact name is sought first; otherwise --all could never be chosen beside a longer
    // --all-files.
    const Opt_Spec* spec = nullptr;
    for (const Opt_Spec& s : set.specs)
        if (!s.long_opt.empty() && s.long_opt == name) {
            spec = &s;
            break;
        }
    // An empty name, as in --=x, is a prefix of every long option, so it skips the search and is
    // reported as unrecognized.
    if (!spec && !name.empty()) {
        int candidates = 0;
        for (const Opt_Spec& s : set.specs) {
            if (s.long_opt.empty() || !starts_with(s.long_opt, name)) continue;
            if (!spec) {
                spec = &s;
                candidates = 1;
            } else if (!same_option(*spec, s)) {
                // Counts only entries that differ from the first match; anything above 1 means the
                // prefix leaves a real choice.
                candidates++;
            }
        }
        if (candidates > 1) {
            std::string list;
            std::vector<const Opt_Spec*> listed;
            for (const Opt_Spec& s : set.specs) {
                if (s.long_opt.empty() || !starts_with(s.long_opt, name)) continue;
                // Entries alike in name and effect are listed once, while aliases with different
                // names each appear.
                bool dup = false;
                for (const Opt_Spec* l : listed)
                    if (l->long_opt == s.long_opt && same_option(*l, s)) dup = true;
                if (dup) continue;
                listed.push_back(&s);
                list.append(" '--").append(s.long_opt).append("'");
            }
            return usage(cx, set, r, "option '--%s' is ambiguous; possibilities:%s", whole.c_str(),
                         list.c_str());
        }
    }
    if (!spec) return usage(cx, set, r, "unrecognized option '--%s'", whole.c_str());
    std::string full(spec->long_opt);
    // Records the full name even when an abbreviation was typed: --verb is kept as --verbose.
    std::string_view as = written("--", spec->long_opt);
    switch (spec->arg) {
    case Opt_Arg::None:
        if (attached)
            return usage(cx, set, r, "option '--%s' doesn't allow an argument", full.c_str());
        r.found.push_back({spec->id, {}, false, as});
        return true;
    case Opt_Arg::Required:
        // --sep= counts as a given, empty value, so the next argument is not consumed.
        if (attached) {
            r.found.push_back({spec->id, value, true, as});
            return true;
        }
        if (i + 1 >= args.size())
            return usage(cx, set, r, "option '--%s' requires an argument", full.c_str());
        r.found.push_back({spec->id, args[++i], true, as});
        return true;
    case Opt_Arg::Optional: r.found.push_back({spec->id, value, attached, as}); return true;
    }
    return true;
}

void valid_words_tail(Tool_Ctx& cx, std::string& text) {
    text.append("Try '").append(cx.prog).append(" --help' for more information.\n");
    // Output goes out before the error text, so the two keep their order when they share a
    // terminal.
    out_flush(cx);
    err_write(cx, text);
}

} // namespace

Opt_Result opts_parse(Tool_Ctx& cx, std::span<const std::string_view> args, const Opt_Set& set) {
    Opt_Result r;
    bool stop_at_operand = set.in_order;
    if (!stop_at_operand) {
        auto posix = run_lookup_env(cx, "POSIXLY_CORRECT");
        // A variable that is set but empty does not count.
        stop_at_operand = posix && !posix->empty();
    }
    for (size_t i = 0; i < args.size(); i++) {
        std::string_view a = args[i];
        // A "--" taken as an option's value never gets here, because the parsers have already
        // moved `i` past it.
        if (a == "--") {
            for (size_t j = i + 1; j < args.size(); j++) r.operands.push_back(args[j]);
            break;
        }
        // A lone dash and an empty argument are operands.
        if (a.size() < 2 || a[0] != '-') {
            if (stop_at_operand) {
                for (size_t j = i; j < args.size(); j++) r.operands.push_back(args[j]);
                break;
            }
            r.operands.push_back(a);
            continue;
        }
        bool ok = a[1] == '-' ? parse_long(cx, args, i, set, r) : parse_short(cx, args, i, set, r);
        // The options and operands gathered before the error stay in the result, with ok false.
        if (!ok) {
            r.ok = false;
            return r;
        }
        // Tested after the whole argument is parsed, so a value taken from the next argument is
        // already consumed and does not become an operand. In a group, only the last option found
        // is compared.
        if (set.stop_id != 0 && !r.found.empty() && r.found.back().id == set.stop_id) {
            for (size_t j = i + 1; j < args.size(); j++) r.operands.push_back(args[j]);
            break;
        }
    }
    return r;
}

void bad_argument(Tool_Ctx& cx, std::string_view arg, std::string_view option,
                  std::span<const std::string_view> words) {
    std::string a(quote(arg)), o(quote(option));
    fail(cx, "invalid argument %s for %s", a.c_str(), o.c_str());
    if (job_abandoned(cx)) return;
    std::string text = "Valid arguments are:\n";
    for (std::string_view w : words) {
        text.append("  - ");
        size_t start = 0;
        // A word such as "always|yes" holds alternatives, which are printed on one line, quoted
        // one by one.
        for (;;) {
            size_t bar = w.find('|', start);
            std::string_view alt =
                w.substr(start, bar == std::string_view::npos ? w.npos : bar - start);
            if (start) text.append(", ");
            text.append(quote(alt));
            if (bar == std::string_view::npos) break;
            start = bar + 1;
        }
        text.append("\n");
    }
    valid_words_tail(cx, text);
}

// Returns the index of the chosen word, or -1 once the problem has been reported.
int arg_choice(Tool_Ctx& cx, std::string_view arg, std::string_view option,
               std::span<const std::string_view> words) {
    // A full match wins first, so a word that is also the beginning of another can still be
    // chosen.
    for (size_t i = 0; i < words.size(); i++)
        if (words[i] == arg) return int(i);
    // With the words none and numbered, "nu" has one match and returns 1, while "n" has two and is
    // ambiguous. An empty argument matches every word.
    int match = -1, count = 0;
    for (size_t i = 0; i < words.size(); i++)
        if (starts_with(words[i], arg)) {
            if (match < 0) match = int(i);
            count++;
        }
    if (count == 1) return match;
    if (count == 0) {
        bad_argument(cx, arg, option, words);
        return -1;
    }
    std::string a(quote(arg)), o(quote(option));
    fail(cx, "ambiguous argument %s for %s", a.c_str(), o.c_str());
    if (job_abandoned(cx)) return -1;
    std::string text = "Valid arguments are:\n";
    for (std::string_view w : words) text.append("  - ").append(quote(w)).append("\n");
    valid_words_tail(cx, text);
    return -1;
}

// True for exactly two operands; otherwise the message names the first operand when one is
// missing, or the third as the first one too many.
bool two_operands(Tool_Ctx& cx, std::span<const std::string_view> operands) {
    if (operands.empty()) fail_usage(cx, "missing operand");
    else if (operands.size() == 1)
        fail_usage(cx, "missing operand after %s", quote(operands[0]).data());
    else if (operands.size() > 2) fail_usage(cx, "extra operand %s", quote(operands[2]).data());
    else return true;
    return false;
}

} // namespace kt
