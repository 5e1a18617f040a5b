// Stemmers: the cases the rules single out, and every word of the system's word lists against
// the Snowball stemmers (Debian's libstemmer 2.2; for Dutch, Snowball 3.1.1 through
// snowball3.mjs), where every difference must be one of our deliberate deviations, named with
// its reason.
#include <gtest/gtest.h>
#include <libstemmer.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "kivofind/content/stem.h"
#include "kivofind/content/stem_util.h"
#include "kivofind/content/text.h"
#include "test/support/scratch.h"

namespace content {
namespace {

// Stops at the first malformed sequence, so a failed decode's length is not used here. An empty
// string passes; the word list loop drops empty words with a test of its own.
bool utf8_ok(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        Decoded d = decode_utf8(s, i);
        if (!d.ok) return false;
        i += d.len;
    }
    return true;
}

// Gives each call fresh buffers, so a result cannot depend on the word stemmed before it.
// RuleCases uses that as the reference when it shares one scratch buffer between words.
std::string stem_of(Lang l, std::string_view w) {
    std::string out;
    std::u32string pts;
    stem(l, w, out, pts);
    return out;
}

// Lower case as the analyzer hands words to the stemmer.
std::string lowered(std::string_view w) {
    // The loop advances by the decoder's length without looking at ok, so it ends only if
    // decode_utf8 reports a nonzero length for malformed bytes too.
    std::string out;
    for (size_t i = 0; i < w.size();) {
        Decoded d = decode_utf8(w, i);
        i += d.len;
        // The dotted capital I (U+0130) is mapped to a plain i by hand and does not go through
        // case_fold. The typographic apostrophe (U+2019) becomes the ASCII one, because the
        // elision and apostrophe tests below look for '\'' alone.
        uint32_t c = d.cp == 0x130 ? 'i' : d.cp == 0x2019 ? '\'' : case_fold(d.cp);
        // Sharp s turns into two letters, which the single code point c cannot hold, so it is
        // written directly: "Straße" gives "strasse". The test comes after folding, so any letter
        // that folds to sharp s is caught as well.
        if (c == 0xDF) {
            out += "ss";
            continue;
        }
        append_utf8(out, c);
    }
    return out;
}

// The expected stems are fixed here, so this test needs neither a word list nor a Snowball stemmer
// on the machine.
TEST(Stem, RuleCases) {
    struct Case {
        Lang lang;
        const char* word;
        const char* stem;
    };
    // Many rows are near pairs that pin both sides of a rule. "hopped" gives "hop" but "hoped"
    // gives "hope"; "müller" and "mueller" must meet at "mull"; "peter" loses its er while
    // "peter's" loses just the 's. "l'" stays whole, since cutting the article would leave
    // nothing. The Lang::None row keeps its capital and turns the stray byte into U+FFFD, whose
    // UTF-8 form is EF BF BD.
    const Case cases[] = {
        {Lang::English, "running", "run"},
        {Lang::English, "dying", "die"},
        {Lang::English, "lying", "lie"},
        {Lang::English, "evening", "evening"},
        {Lang::English, "inning", "inning"},
        {Lang::English, "exceed", "exceed"},
        {Lang::English, "proceed", "proceed"},
        {Lang::English, "succeed", "succeed"},
        {Lang::English, "agreed", "agre"},
        {Lang::English, "added", "add"},
        {Lang::English, "hopped", "hop"},
        {Lang::English, "hoped", "hope"},
        {Lang::English, "pasted", "paste"},
        {Lang::English, "generously", "generous"},
        {Lang::English, "\xe2\x80\x99tis", "tis"},
        {Lang::English, "at", "at"},
        {Lang::English, "news", "news"},
        {Lang::English, "atlas", "atlas"},
        {Lang::English, "andes", "andes"},
        {Lang::English, "skies", "sky"},
        {Lang::English, "biologist", "biolog"},
        {Lang::German, "system", "system"},
        {Lang::German, "müller", "mull"},
        {Lang::German, "mueller", "mull"},
        {Lang::German, "quelle", "quell"},
        {Lang::German, "kenntnisse", "kenntnis"},
        {Lang::German, "lehrerin", "lehr"},
        {Lang::German, "lehrerinnen", "lehr"},
        {Lang::German, "peter's", "peter"},
        {Lang::German, "peter", "pet"},
        {Lang::Dutch, "maken", "maak"},
        {Lang::Dutch, "gemaakt", "maak"},
        {Lang::Dutch, "gevallen", "geval"},
        {Lang::Dutch, "gevaar", "gevaar"},
        {Lang::Dutch, "schilderij", "schilder"},
        {Lang::Dutch, "innig", "innig"},
        {Lang::Dutch, "innen", "inn"},
        {Lang::Dutch, "aalstenaar", "aalsten"},
        {Lang::Dutch, "printertje", "printer"},
        {Lang::Dutch, "geïnd", "inn"},
        {Lang::Swedish, "upplöst", "upplös"},
        {Lang::Swedish, "höst", "höst"},
        {Lang::Norwegian, "leverte", "lever"},
        {Lang::French, "l'homme", "homm"},
        {Lang::French, "qu'il", "il"},
        {Lang::French, "l'", "l'"},
        {Lang::French, "genoux", "genou"},
        {Lang::French, "rapidement", "rapid"},
        {Lang::French, "mauvais", "mauvais"},
        {Lang::French, "mauvaise", "mauvais"},
        {Lang::French, "palais", "palais"},
        {Lang::French, "noël", "noël"},
        {Lang::Spanish, "nacion", "nacion"},
        {Lang::Italian, "dell'acqua", "acqua"},
        {Lang::Italian, "l'amico", "amic"},
        {Lang::Italian, "l'", "l'"},
        {Lang::Italian, "divano", "divan"},
        {Lang::Russian, "ёлка", "елк"},
        {Lang::Russian, "елка", "елк"},
        {Lang::None, "Running\xff", "Running\xef\xbf\xbd"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stem_of(c.lang, c.word), c.stem) << lang_name(c.lang) << " " << c.word;
    // An empty word must give an empty stem for each of the language values 0 to 13. The bound is
    // written by hand, so a language added after 13 is not covered until it is raised.
    for (int l = 0; l < 14; ++l) EXPECT_EQ(stem_of(Lang(l), ""), "") << l;
    // The same scratch reused across words gives what fresh scratch gives.
    std::u32string pts;
    // The order matters: a long word, then one letter, then a long word again. Letters of
    // "generalizations" left behind in pts would show up in the stem of "a". The output string is
    // new each time, so pts is the one thing carried over.
    for (const char* w : {"generalizations", "a", "nationally"}) {
        std::string reused;
        stem(Lang::English, w, reused, pts);
        EXPECT_EQ(reused, stem_of(Lang::English, w));
    }
}

// A deliberate difference from the Snowball stemmers: it explains a word when it returns
// true for (word, ours, snowball's).
struct Deviation {
    const char* reason;
    // Gets the lowered word and both stems in UTF-8. It is called only when the two stems differ,
    // so a predicate may be as simple as a test on the word's spelling. The wider it is, the more
    // real regressions it would accept as deliberate.
    std::function<bool(const std::string& w, const std::string& ours, const std::string& theirs)>
        explains;
};

// These three helpers compare bytes, not letters. That works for parts such as "öst" as long as
// the word and the literal spell the accented letter with the same code points.
bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }
bool ends(const std::string& s, const char* e) { return s.ends_with(e); }
bool starts(const std::string& s, const char* e) { return s.starts_with(e); }

// Built once on the first call and returned by reference, so looking it up for each word costs
// little. A language without an entry, such as Spanish, Portuguese or Russian, must agree with
// Snowball on every word.
const std::map<Lang, std::vector<Deviation>>& deviations() {
    static const std::map<Lang, std::vector<Deviation>> d = {
        {Lang::English,
         {{"R1 also starts after the prefixes past, univers, later, emerg, organ and inter",
           [](auto& w, auto&, auto&) {
               // Tests the start of the word and ignores both stems, so any difference in a word
               // beginning with, say, "inter" counts as explained.
               for (const char* p : {"past", "univers", "later", "emerg", "organ", "inter"})
                   if (starts(w, p)) return true;
               return false;
           }},
          {"ogist becomes og like ogi", [](auto&, auto&, auto& t) { return has(t, "ogist"); }},
          {"a double letter stays in a three-letter stem starting with a, e or o (added: add)",
           [](auto&, auto& o, auto&) {
               // The size test comes first and keeps the indexing in bounds. For "added" our stem
               // is "add": three bytes, a first letter among a, e and o, and two equal letters
               // after it.
               return o.size() == 3 && has("aeo", std::string(1, o[0]).c_str()) && o[1] == o[2];
           }},
          {"a consonant, y and ing give ie (dying, hying) beyond the three listed words",
           [](auto& w, auto& o, auto&) { return has(w, "ying") && ends(o, "ie"); }},
          {"inning, outing, canning, herring, earring and evening keep ing in every form",
           [](auto& w, auto&, auto&) {
               // Matching the prefix and not the whole word lets inflected forms such as "innings"
               // and "outings" through as well.
               for (const char* p :
                    {"inning", "outing", "canning", "herring", "earring", "evening"})
                   if (starts(w, p)) return true;
               return false;
           }}}},
        {Lang::German,
         {{"ae, oe and ue are read as umlauts",
           [](auto& w, auto&, auto&) { return has(w, "ae") || has(w, "oe") || has(w, "ue"); }},
          {"erin and erinnen are endings", [](auto& w, auto&, auto&) { return has(w, "erin"); }},
          {"ln and lns become l", [](auto& w, auto&, auto&) { return has(w, "ln"); }},
          {"et is an ending after the et-ending letters",
           [](auto&, auto& o, auto& t) { return ends(t, "et") || ends(o + "et", t.c_str()); }},
          {"em is an ending except after syst",
           [](auto& w, auto&, auto&) { return has(w, "em"); }}}},
        {Lang::French,
         {{"elided articles and pronouns are cut off the front",
           [](auto& w, auto&, auto&) {
               // One-letter elisions such as l' and d' have the apostrophe at index 1, which the
               // size test makes safe to read. "qu'" has it at index 2 and needs its own test.
               return w.size() > 1 && (w[1] == '\'' || starts(w, "qu'"));
           }},
          {"RV starts at 3 after ni and a vowel",
           [](auto& w, auto&, auto&) { return starts(w, "ni"); }},
          {"ais, aise, aises and eais are verb endings",
           [](auto& w, auto&, auto&) { return has(w, "ais"); }},
          {"oux becomes ou after b, h, j, l, n or p",
           [](auto& w, auto&, auto&) { return ends(w, "oux"); }}}},
        {Lang::Italian,
         {{"elided articles are cut off the front",
           [](auto& w, auto&, auto&) { return has(w, "'"); }},
          {"divan is kept whole", [](auto& w, auto&, auto&) { return starts(w, "divan"); }}}},
        {Lang::Swedish,
         {{"et and ets are removed after a vowel and a consonant unless a listed ending precedes",
           [](auto&, auto& o, auto& t) {
               return ends(t, "et") || ends(t, "ets") || t.starts_with(o);
           }},
          {"öst becomes ös after i, k, l, n, p, r, t, u or v",
           [](auto& w, auto&, auto&) { return has(w, "öst"); }}}},
        {Lang::Norwegian,
         {{"ers is kept after amm, ast, ind, kap, kk, lt, nk, omm, pp, v or øst",
           [](auto& w, auto&, auto&) { return ends(w, "ers") || ends(w, "erts"); }},
          {"s after k or r is removed only after a non-vowel or a letter other than e",
           [](auto& w, auto&, auto&) { return ends(w, "ks") || ends(w, "rs"); }},
          {"R1 starts after an apostrophe, and a final apostrophe goes",
           [](auto& w, auto&, auto&) { return has(w, "'"); }}}},
        {Lang::Danish,
         {{"R1 starts after an apostrophe, and a final apostrophe goes",
           [](auto& w, auto&, auto&) { return has(w, "'"); }},
          {"undoubling only of b d f g k l m n p r s t in R1",
           [](auto&, auto& o, auto& t) {
               // Undoubling changes a stem by one letter, and the letters concerned are ASCII, so
               // a difference of one byte in either direction is accepted.
               return t.size() == o.size() + 1 || o.size() == t.size() + 1;
           }}}},
        {Lang::Finnish,
         {{"a case ending whose condition fails gives way to a shorter one (Snowball keeps the "
           "longest and removes nothing), so han, hin, hon ... after another letter lose their n",
           [](auto&, auto& o, auto& t) {
               // Accepts the case where Snowball kept the whole ending and ours is a prefix of its
               // stem, for instance the same stem less its final n. The prefix test keeps
               // unrelated stems from passing.
               for (const char* e : {"han", "hän", "hen", "hin", "hon", "hun", "hön"})
                   if (ends(t, e) && t.starts_with(o)) return true;
               return false;
           }}}},
        {Lang::Dutch,
         {{"y is a vowel, so a vowel after it is not lengthened and it counts in the e rules "
           "(loyaliteit: loyal, babyafdeling: babyafdeel)",
           [](auto& w, auto&, auto&) { return has(w, "y"); }}}},
    };
    return d;
}

// One word list and the reference stemmer to hold it against. The algorithm name goes to
// libstemmer or to the node script, depending on snowball3, and also labels the printed lines.
struct List {
    Lang lang;
    const char* algorithm; // the Snowball stemmer's name
    const char* file;
    // The default lets the other rows leave this out; the Dutch row alone sets it.
    bool snowball3 = false; // compared with Snowball 3.1.1 instead of Debian's 2.2
};

// Snowball's stems of the words, one for one, or nothing when the stemmer cannot be had.
std::optional<std::vector<std::string>> snowball_stems(const List& l,
                                                       const std::vector<std::string>& words) {
    std::vector<std::string> out;
    if (!l.snowball3) {
        sb_stemmer* sb = sb_stemmer_new(l.algorithm, "UTF_8");
        // libstemmer returns null for an algorithm or encoding it does not know. The caller then
        // skips the language.
        if (!sb) return std::nullopt;
        for (const std::string& w : words) {
            // The returned buffer belongs to the stemmer and is overwritten by the next call, so
            // each stem is copied into out at once. Its length is asked for separately, and is
            // valid only after the stemming call.
            const sb_symbol* s =
                sb_stemmer_stem(sb, reinterpret_cast<const sb_symbol*>(w.data()), int(w.size()));
            out.emplace_back(reinterpret_cast<const char*>(s), size_t(sb_stemmer_length(sb)));
        }
        sb_stemmer_delete(sb);
        return out;
    }
    kivo_test::Temp_Dir dir;
    const std::string in = dir.path + "/words", got = dir.path + "/stems";
    {
        // The inner block closes the stream, and so flushes the words to disk, before the node
        // process reads the file. Without it the script could see a truncated list.
        std::ofstream f(in);
        for (const std::string& w : words) f << w << "\n";
    }
    const std::string cmd = std::string("node ") + KIVO_SOURCE_DIR +
                            "/kivofind/content/test/snowball3.mjs " + l.algorithm + " <" + in +
                            " >" + got;
    // std::system returns a wait status, not an exit code, hence the macros. When node is not
    // installed the shell exits with 127, which ends up as nullopt like any other failure of the
    // script.
    const int rc = std::system(cmd.c_str());
    if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0) return std::nullopt;
    std::ifstream f(got);
    for (std::string line; std::getline(f, line);) out.push_back(line);
    // The caller pairs words and stems by index, so one line too many or too few would shift the
    // comparisons after it. An empty stem still counts, as an empty line.
    if (out.size() != words.size()) return std::nullopt;
    return out;
}

// Each language is independent: a missing list or stemmer prints a line and moves on to the next
// one. The output therefore has to be read to know which languages were really compared.
TEST(Stem, WordListsAgreeWithSnowball) {
    const List lists[] = {
        {Lang::English, "english", "/usr/share/dict/american-english"},
        {Lang::German, "german", "/usr/share/dict/ngerman"},
        {Lang::French, "french", "/usr/share/dict/french"},
        {Lang::Spanish, "spanish", "/usr/share/dict/spanish"},
        {Lang::Italian, "italian", "/usr/share/dict/italian"},
        {Lang::Portuguese, "portuguese", "/usr/share/dict/portuguese"},
        {Lang::Swedish, "swedish", "/usr/share/dict/swedish"},
        {Lang::Norwegian, "norwegian", "/usr/share/dict/bokmaal"},
        {Lang::Danish, "danish", "/usr/share/dict/danish"},
        {Lang::Dutch, "dutch", "/usr/share/dict/dutch", true},
        // No Russian or Finnish word list is packaged: the Russian spelling dictionary's words
        // (less their flags) and the Finnish headwords of a Finnish-English dictionary.
        {Lang::Russian, "russian", "/usr/share/hunspell/ru_RU.dic"},
        {Lang::Finnish, "finnish", "/usr/share/dictd/freedict-fin-eng.index"},
    };
    for (const List& l : lists) {
        std::ifstream f(l.file);
        if (!f) {
            std::printf("skipping %s: %s is missing (scripts/deps test)\n", l.algorithm, l.file);
            continue;
        }
        std::vector<std::string> words;
        for (std::string line; std::getline(f, line);) {
            // Cuts at whichever comes first, the slash before a dictionary's flags or the tab
            // after an index headword: "word/AB" gives "word". find returns npos when there is
            // none, the largest size_t, so min picks the one present, and with neither the whole
            // line is kept.
            line = line.substr(0, std::min(line.find('/'), line.find('\t')));
            // Skips headwords of several words, since the stemmers take one word at a time, and
            // the dictionary index's entries about the database itself.
            if (line.find(' ') != std::string::npos || line.starts_with("00database")) continue;
            // Both stemmers get this same lowered word, so a difference comes from the stemming
            // and not from the treatment of case, apostrophes or sharp s.
            std::string w = lowered(line);
            if (!w.empty() && utf8_ok(w)) words.push_back(w);
        }
        // The whole list goes over in one call, so the node script is started once per language
        // and not once per word.
        const auto theirs = snowball_stems(l, words);
        if (!theirs) {
            std::printf("skipping %s: the Snowball stemmer cannot be had here\n", l.algorithm);
            continue;
        }
        const auto it = deviations().find(l.lang);
        long explained = 0;
        std::vector<std::string> unexplained;
        for (size_t i = 0; i < words.size(); ++i) {
            const std::string& w = words[i];
            const std::string ours = stem_of(l.lang, w);
            if (ours == (*theirs)[i]) continue;
            bool ok = false;
            // One matching deviation is enough, and the break keeps a word that fits several from
            // being counted more than once in explained.
            if (it != deviations().end())
                for (const Deviation& d : it->second)
                    if (d.explains(w, ours, (*theirs)[i])) {
                        ok = true;
                        break;
                    }
            if (ok) ++explained;
            else unexplained.push_back(w + ": ours " + ours + ", snowball " + (*theirs)[i]);
        }
        // Printed on success too: a jump in the count of explained words shows that a change is
        // hiding behind a broad deviation.
        std::printf("%-10s %7zu words, %6ld differ by a listed deviation\n", l.algorithm,
                    words.size(), explained);
        // Reports the full number of unexplained words, while the loop below lists no more than 30
        // of them, so that one broken rule does not flood the log.
        EXPECT_TRUE(unexplained.empty()) << l.algorithm << ": " << unexplained.size();
        for (size_t i = 0; i < unexplained.size() && i < 30; ++i)
            ADD_FAILURE() << lang_name(l.lang) << " " << unexplained[i];
    }
}

// The suffix index gives the plain searches' matches (longest and first) over lists of every shape:
// suffixes that share their last letters or end one another, ties of length, and lists it must
// search whole (an empty suffix, one ending past ASCII); words of the system's text and made-up
// ones, at several limits.
TEST(Stem, SuffixIndexAgreesWithThePlainSearch) {
    // The order within a list is part of the test. "rational" ends in both "tional" (index 0) and
    // "ational" (index 7), so the first match and the longest match differ. "dogs'" does the same
    // with "'" and "s'" in the last list.
    const std::vector<std::vector<W>> lists = {
        {U"tional", U"enci", U"anci", U"abli", U"entli", U"izer", U"ization", U"ational", U"ation",
         U"ator", U"alism", U"aliti", U"alli", U"fulness", U"ousli", U"li", U"ogist"},
        {U"al", U"ance", U"ence", U"er", U"ic", U"able", U"ible", U"ant", U"ement", U"ment", U"ent",
         U"ism", U"ate", U"iti", U"ous", U"ive", U"ize", U"ion"},
        {U"ab", U"cb", U"b", U"xy", U"y", U"zy"}, // ties of length, one letter
        {U"s", U"", U"es"},                       // an empty suffix
        {U"en", U"\u00e4n", U"n", U"\u00e4"},     // a suffix ending past ASCII
        {U"'s", U"'", U"s'"},
    };
    // Includes the empty word, words shorter than many suffixes and words that are themselves a
    // suffix, where a search could run past the front of the word.
    std::vector<Word> words = {U"",
                               U"b",
                               U"ab",
                               U"national",
                               U"rational",
                               U"conditional",
                               U"vietnamization",
                               U"formalism",
                               U"hopefulness",
                               U"logist",
                               U"s",
                               U"\u00e4",
                               U"p\u00e4\u00e4n",
                               U"cat's",
                               U"dogs'",
                               U"zy",
                               U"xxy"};
    // The license text supplies ordinary words in quantity. Where it is not installed, the test
    // still runs on the words above.
    if (std::ifstream f("/usr/share/common-licenses/GPL-3"); f)
        for (std::string line; std::getline(f, line);) {
            // Splits the line into runs of ASCII letters and apostrophes: "it's 3 cats" gives
            // "it's" and "cats". The cast to uint8_t is needed because isalpha is undefined for
            // negative char values.
            size_t i = 0;
            while (i < line.size()) {
                while (i < line.size() && !std::isalpha(uint8_t(line[i])) && line[i] != '\'') ++i;
                size_t j = i;
                while (j < line.size() && (std::isalpha(uint8_t(line[j])) || line[j] == '\'')) ++j;
                // j equals i only when the line ran out while skipping separators, so nothing is
                // added then and the outer loop ends.
                if (j > i) words.push_back(u32(lowered(line.substr(i, j - i))));
                i = j;
            }
        }
    for (const std::vector<W>& list : lists) {
        // One index serves all words and limits of a list, so the test also shows that searching
        // does not disturb it.
        const Suffix_Index ix = suffix_index(list);
        for (const Word& w : words)
            for (int limit : {0, 1, 3}) {
                // The explicit span selects the plain search, and passing ix selects the indexed
                // one. Both the suffix's index and its start must agree. ASSERT ends the test at
                // the first mismatch, as one fault in the index would repeat over thousands of
                // words.
                const Match a = match_longest(w, std::span<const W>(list), limit);
                const Match b = match_longest(w, ix, limit);
                ASSERT_TRUE(a.index == b.index && a.start == b.start)
                    << "list of " << list.size() << ", word of " << w.size() << " letters, limit "
                    << limit << ": " << a.index << " " << b.index;
            }
        // The first match depends on list order and not on length, so an index that sorts or
        // groups the suffixes must still recover their original positions. This search takes no
        // limit.
        for (const Word& w : words) {
            const Match a = match_first(w, std::span<const W>(list)), b = match_first(w, ix);
            ASSERT_TRUE(a.index == b.index && a.start == b.start)
                << "first of a list of " << list.size() << ", word of " << w.size() << " letters";
        }
    }
}

} // namespace
} // namespace content
