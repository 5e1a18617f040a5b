// The analyzer: main, exact and part terms of the cases the rules single out, the number and
// digit filters, name terms, and the fast path and stem cache against the plain full path over
// a word list.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "kivofind/content/analyze.h"

namespace content {
namespace {

std::string show_term(std::string_view t) {
    std::string out;
    for (unsigned char c : t) {
        if (c == exact_prefix) out += "=";
        else if (c == name_prefix) out += "#";
        else out += char(c);
    }
    return out;
}

// "term@pos" for main terms, "=term" for exact and "+term" for parts, in emission order.
std::string analyzed(std::string_view text, Lang lang, Analyzer* with = nullptr) {
    std::string out;
    Analyzer own;
    Analyzer& a = with ? *with : own;
    analyze(
        a, text, lang,
        [](void* u, std::string_view term, const Token& t, Term_Role role) {
            auto& o = *static_cast<std::string*>(u);
            if (!o.empty()) o += " ";
            if (role == Term_Role::Piece) o += "+";
            o += show_term(term);
            if (role == Term_Role::Main) o += "@" + std::to_string(t.pos);
        },
        &out);
    analyzer_free(own);
    return out;
}

TEST(Analyze, Terms) {
    struct Case {
        const char* text;
        Lang lang;
        const char* want;
    };
    const Case cases[] = {
        {"Running", Lang::English, "run@0"},
        {"Running", Lang::None, "running@0"},
        {"Café cafe", Lang::None, "cafe@0 =café cafe@1"},
        {"HTMLParser", Lang::None, "htmlparser@0 +html +parser"},
        {"getXMLResponse", Lang::None, "getxmlresponse@0 +get +xml +response"},
        {"json_parser.ab2_x", Lang::None, "json_parser.ab2_x@0 +json +parser +ab2 +ab +2 +x"},
        {"abc123 abc", Lang::None, "abc123@0 +abc +123 abc@1"},
        {"fooBar foo_bar", Lang::None, "foobar@0 +foo +bar foo_bar@1 +foo +bar"},
        {"parsingErrors", Lang::English, "parsingerror@0 +pars +error"},
        {"ÉcoleNormale", Lang::None, "ecolenormale@0 =écolenormale +ecole +normale"},
        {"v1.2 don't", Lang::None, "v1.2@0 +v +1.2 dont@1"},
        {"127.0.0.1 1.2.3.4.5 1,234,567 3.14159 3.1415 12345678901234567 1234567890123456",
         Lang::None, "127.0.0.1@0 3.1415@4 1234567890123456@6"},
        {"0123456789abcdef0123456789abcdef abcdefghijklmnopqrstuvwx12345", Lang::None,
         "abcdefghijklmnopqrstuvwx12345@1 +abcdefghijklmnopqrstuvwx +12345"},
        {"东京", Lang::English, "东京@0 京@1"},
        {"Straße", Lang::German, "strass@0 =strasse"},
    };
    for (const Case& c : cases) EXPECT_EQ(analyzed(c.text, c.lang), c.want) << c.text;
}

TEST(Analyze, NameTerms) {
    auto name_terms = [](std::string_view name) {
        std::string out;
        Analyzer a;
        Name_Sink ns;
        ns.user = &out;
        ns.inner = [](void* u, std::string_view term, const Token&, Term_Role) {
            auto& o = *static_cast<std::string*>(u);
            if (!o.empty()) o += " ";
            o += show_term(term);
        };
        analyze_name(a, name, ns);
        return out;
    };
    EXPECT_EQ(name_terms("build_log.txt"), "#build_log.txt #build #log #txt");
    EXPECT_EQ(name_terms("log log Café"), "#log #cafe") << "repeats once, no exact terms";
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "w" + std::string(1, char('a' + i % 26)) + char('a' + i / 26) + " ";
    std::string got = name_terms(many);
    EXPECT_EQ(std::count(got.begin(), got.end(), '#'), 32) << "at most 32 name terms";
}

TEST(Analyze, IdentifierSpans) {
    struct Case {
        const char* word;
        const char* want; // parts joined by "|", whole chunks in brackets
    };
    const Case cases[] = {
        {"fooBar", "foo|Bar"},
        {"HTMLParser", "HTML|Parser"},
        {"HTML", ""},
        {"plain", ""},
        {"a.b", "a|b"},
        {".ab", ""},
        {"x1y", "x|1|y"},
        {"__init__", "init"},
        {"my_HTTPServer", "my|[HTTPServer]|HTTP|Server"},
        {"getHTTPResponseCode", "get|HTTP|Response|Code"},
        {"a_b.c", "a|b|c"},
        {"v1.2", "v|1.2"},
        {"foo__bar", "foo|bar"},
        {"abc123def", "abc|123|def"},
        {"ABCdef", "AB|Cdef"},
        {"a_", "a"},
        {"3.14", ""},
        {"file_name.txt", "file|name|txt"},
        {"it's_ok", "it's|ok"},
        {"aB.cD", "[aB]|a|B|[cD]|c|D"},
        {"straßeKarte", "straße|Karte"},
        {"ÜberAll", "Über|All"},
    };
    std::vector<uint32_t> scratch;
    std::vector<Span> spans;
    for (const Case& c : cases) {
        identifier_spans(c.word, scratch, spans);
        std::string got;
        std::string_view w = c.word;
        for (const Span& s : spans) {
            if (!got.empty()) got += "|";
            std::string part(w.substr(size_t(s.start), size_t(s.end - s.start)));
            got += s.whole ? "[" + part + "]" : part;
        }
        EXPECT_EQ(got, c.want) << c.word;
    }
}

// identifier_spans' shortcuts for ASCII words (the rules as bit masks for words of up to 64
// bytes, on the bytes in place for longer ones or other marks) give the parts the rules give on
// code points: words that single out a rule, lengths about 64, and every token of program text,
// prose and documentation files.
TEST(Analyze, IdentifierSpansShortcutsAgreeWithTheRules) {
    std::vector<std::string> words = {
        "HTMLa",
        "HTMLab",
        "HTMLabC",
        "a.1",
        "1.a",
        "a..b",
        ".a",
        "a.",
        "._a",
        "a._b",
        "1.2.3",
        "v1.2.3b",
        "a,1",
        "1,a",
        "x'1",
        "it's_ok",
        "A_B_C",
        "_",
        "__",
        ".",
        "a.B",
        "A.b",
        "ab.CD.ef",
        "IPv6Addr",
        "x86_64",
        "utf8",
        "GPLv2",
        "libc6-dev",
        "README.Debian",
        "www.debian.org",
        "get_HTTPResponse_code",
        "aB1cD2eF3",
        "ABCDefGH",
    };
    std::string long_id;
    for (int i = 0; i < 20; ++i) long_id += i % 3 ? "_partX" : "Word1";
    for (size_t n :
         {size_t(15), size_t(16), size_t(17), size_t(63), size_t(64), size_t(65), size_t(100)})
        words.push_back(long_id.substr(0, n));
    for (const char* path :
         {KIVO_SOURCE_DIR "/kivofind/content/analyze.cpp", KIVO_SOURCE_DIR "/README.md",
          "/usr/share/common-licenses/GPL-3", "/usr/share/doc/xterm/xterm.log.html",
          "/usr/share/doc/libxslt1-dev/html/html/libxslt-xsltInternals.html",
          "/usr/share/doc/cmake-data/copyright"}) {
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        struct Ctx {
            const std::string* text;
            std::vector<std::string>* words;
        } ctx{&text, &words};
        tokenize(text, &ctx, [](void* u, const Token& t) {
            auto& c = *static_cast<Ctx*>(u);
            c.words->push_back(c.text->substr(size_t(t.start), size_t(t.end - t.start)));
            return true;
        });
    }
    std::vector<uint32_t> scratch;
    std::vector<Span> fast, rules;
    auto show = [](std::string_view w, const std::vector<Span>& spans) {
        std::string out;
        for (const Span& s : spans)
            out += (s.whole ? "[" : "") +
                   std::string(w.substr(size_t(s.start), size_t(s.end - s.start))) +
                   (s.whole ? "]" : "") + "|";
        return out;
    };
    for (const std::string& w : words) {
        identifier_spans(w, scratch, fast);
        decoded_spans(w, scratch, rules);
        ASSERT_EQ(show(w, fast), show(w, rules)) << w;
    }
}

// The fast path and the stem cache give what the plain full path gives, word for word.
TEST(Analyze, FastPathAndCacheAgreeWithTheFullPath) {
    std::ifstream in("/usr/share/dict/american-english");
    if (!in) GTEST_SKIP() << "no word list (wamerican)";
    std::vector<std::string> words;
    for (std::string w; std::getline(in, w);) words.push_back(w);
    Analyzer a, plain;
    for (Lang lang : {Lang::None, Lang::English}) {
        // The later rounds read from the cache; their blanks after the word let the tests of
        // 8 and of 16 bytes at once read past it.
        for (int round = 0; round < 3; ++round) {
            for (const std::string& w : words) {
                std::string main;
                analyze(
                    a, w + std::string(size_t(round * 8), ' '), lang,
                    [](void* u, std::string_view term, const Token&, Term_Role r) {
                        if (r == Term_Role::Main && static_cast<std::string*>(u)->empty())
                            *static_cast<std::string*>(u) = term;
                    },
                    &main);
                std::string want;
                lower_word(plain, w);
                std::string lowered = plain.lowered;
                std::string stemmed;
                std::u32string pts;
                if (lang == Lang::None) stemmed = lowered;
                else stem(lang, lowered, stemmed, pts);
                for (char c : stemmed)
                    if (c != '\'') want += c;
                if (want.size() > max_term_bytes) want.clear();
                // Non-ASCII words go through folding; compare only the plain ASCII ones here.
                if (std::any_of(w.begin(), w.end(), [](char c) { return uint8_t(c) >= 0x80; }))
                    continue;
                ASSERT_EQ(main, want) << w << " in " << lang_name(lang) << " round " << round;
            }
        }
    }
    analyzer_free(a);
    analyzer_free(plain);
}

// A word's terms are the same whether it ends the text (read a byte at a time) or has room
// after it (its bytes classified 16 or 32 at once): case changes, acronyms, digits, apostrophes
// and numbers, at lengths around 8, 16, 25 and 32, and the words of program text and prose.
TEST(Analyze, WordsAtTheTextsEndAgreeWithWordsInside) {
    std::vector<std::string> words = {
        "a",
        "Z",
        "x9",
        "9x",
        "fooBar",
        "FooBar",
        "HTMLParser",
        "parseHTML",
        "ABC",
        "aBC",
        "ABc",
        "IPv6",
        "v2beta",
        "it's",
        "O'Neil",
        "DON'T",
        "1,000",
        "1,000,000",
        "12,5,7,9",
        "3.14",
        "1234567890123456",
        "12345678901234567",
        "0xDEADBEEF",
        "abcdefgh",
        "abcdefghijklmnop",
        "abcdefghijklmnopq",
        "abcdefghIjklmnop",
        "ABCDEFGHIJKLMNOP",
        "aaaaaaaaaaaaaaA",
        "Aaaaaaaaaaaaaaaa",
        "a1b2c3d4e5f6g7h8",
        "running",
        "Running",
        "RUNNING",
        "l'homme",
        "abcdefghijklmnopqrstuvwx",
        "abcdefghijklmnopqrstuvwxy",
        "abcdefghijklmnopqrstuvwxyzabcdef",
        "abcdefghijklmnopqrstuvwxyzabcdefg",
        "abcdefghijklmnopqrstuvwxyzAbcdef",
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaA",
        "abcdefghijklmnopqrst12345",
        "a1234567890123456789012345",
        "abcdefghijklmnopqrstu12345678901",
        "12345678901234567890123456789012",
        "1,234,567,890,123,456,789,012",
        "characteristically's",
        "INTERNATIONALIZATION'S",
        "Internationalization",
        "getHTTPResponseCodeForRequest",
    };
    // Program text and prose cut at blanks: most pieces hold one word, some several.
    for (const char* path :
         {KIVO_SOURCE_DIR "/kivofind/content/analyze.cpp", "/usr/share/common-licenses/GPL-3"}) {
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t i = 0; i < text.size();) {
            size_t j = i;
            while (j < text.size() && !std::isspace(uint8_t(text[j]))) ++j;
            if (j > i) words.push_back(text.substr(i, j - i));
            i = j + 1;
        }
    }
    Analyzer at_end, inside; // each with its own stem cache
    for (Lang lang : {Lang::None, Lang::English})
        for (const std::string& w : words)
            ASSERT_EQ(analyzed(w, lang, &at_end), analyzed(w + std::string(16, ' '), lang, &inside))
                << w << " in " << lang_name(lang);
    analyzer_free(at_end);
    analyzer_free(inside);
}

// A sink that numbers terms as the in-memory segment does and checks every term number the
// analyzer hands it (from the stem cache or the memo of full-path words) against its own.
struct Numbering {
    Analyzer* a;
    uint32_t first; // the number of the first term
    std::map<std::string, uint32_t> numbers;
    std::string terms; // every term with its role, in order
    int wrong = 0, hinted = 0;
};

void numbering_sink(void* u, std::string_view term, const Token& t, Term_Role role) {
    auto& n = *static_cast<Numbering*>(u);
    const auto [it, added] =
        n.numbers.emplace(std::string(term), n.first + uint32_t(n.numbers.size()));
    if (uint32_t* hint = n.a->term_hint) {
        ++n.hinted;
        if (!*hint) *hint = it->second + 1;
        else if (*hint != it->second + 1) ++n.wrong;
    }
    n.terms += std::to_string(int(role)) + show_term(term) + "@" + std::to_string(t.pos) + " ";
}

// Words seen again (their stems from the cache, the terms of full-path words from the memo)
// give the terms the plain path gives, and every term number handed along is the term's own,
// also once the numbers were forgotten and started again: identifiers, dotted names, digits,
// apostrophes, mixed scripts, long words and invalid UTF-8, then the words of real text.
TEST(Analyze, MemoAndCacheAgreeWithThePlainPath) {
    std::string text =
        "fooBar foo_bar x86_64 README.Debian debian.org i386 ExtraLight 2.36 v1.2.3b "
        "getHTTPResponseCode l'homme DON'T it's_ok Straße_Karte ÜberAll naïveCafé "
        "日本語テキスト москва_сити abc\xff_def \xc3( a_b_c_d_e_f_g a_b_c_d_e_f_g_h "
        "a_b_c_d_e_f_g_h_i_j_k_l "
        "thisIsAVeryLongIdentifierNameOfMoreThan32Bytes_withParts "
        "get_the_really_long_name_of_it_all_in_parts 1,000,000 0xDEADBEEF "
        // The same letters as whole words and as parts, in several cases: a token is looked
        // up by its bytes as they stand before it is classified.
        "The the THE tHe Parser HTMLParser parser PARSER foo_Bar Foo_bar foo Foo bar_ BAR "
        "Don't don't DON'T Café café CAFÉ x86 X86 1,000 1,000,000 2,5 ";
    text += text; // seen again at once, from the memo
    for (const char* path :
         {KIVO_SOURCE_DIR "/kivofind/content/analyze.cpp", "/usr/share/common-licenses/GPL-3"}) {
        std::ifstream in(path);
        text.append((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    for (Lang lang : {Lang::None, Lang::English, Lang::German}) {
        Analyzer plain;
        plain.use_cache = false;
        Numbering want{&plain, 0, {}, {}, 0, 0};
        analyze(plain, text, lang, numbering_sink, &want);
        Analyzer warm;
        for (int round = 0; round < 3; ++round) {
            // Numbers of another start each round: one kept from before would show.
            Numbering got{&warm, uint32_t(round) * 100000, {}, {}, 0, 0};
            analyze(warm, text, lang, numbering_sink, &got);
            ASSERT_EQ(got.terms, want.terms) << lang_name(lang) << " round " << round;
            EXPECT_EQ(got.wrong, 0) << lang_name(lang) << " round " << round;
            EXPECT_GT(got.hinted, 0);
            analyzer_forget_terms(warm); // the next round numbers terms from 0 again
        }
        analyzer_free(warm);
        analyzer_free(plain);
    }
}

} // namespace
} // namespace content
