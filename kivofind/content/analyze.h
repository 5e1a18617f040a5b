// The analyzer: turns a document's text, or its name, into index terms. For every token of the
// tokenizer it emits the main term (folded, stemmed when the text has a language), an exact
// term keeping diacritics when the token has any, and the parts of identifiers (camelCase,
// snake_case, dotted, letter-digit), and drops the noise of terminal output (long numbers,
// digit-heavy strings). The query side uses base_term_into and exact_term_into so that query
// words become exactly the terms indexing made.
// Entry points: analyze, analyze_name, base_term_into, exact_term_into, identifier_spans,
// decoded_spans, lower_word, term_hash, analyzer_free. Covered by
// kivofind/content/test/analyze_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kivofind/content/stem.h"
#include "kivofind/content/tokenize.h"

namespace content {

inline constexpr size_t max_term_bytes = 64;
inline constexpr uint8_t exact_prefix = 0x01; // exact terms: 0x01 + the word with its marks
inline constexpr uint8_t name_prefix = 0x02;  // name terms: 0x02 + a term of the name
inline constexpr int max_parts = 16;          // identifier parts emitted per token
inline constexpr int max_name_terms = 32;

enum class Term_Role : uint8_t { Main = 0, Exact = 1, Piece = 2 };

using Term_Sink = void (*)(void* user, std::string_view term, const Token& tok, Term_Role role);

// One identifier part of a token, offsets relative to the token.
struct Span {
    int64_t start = 0;
    int64_t end = 0;
    bool whole = false; // a whole chunk sent besides its parts
};

// Cache of stems of short words (two-way set-associative): repeated words skip the stemmer,
// and, while indexing, the in-memory segment's dictionary look-up of the stem as well. Keyed
// by the word lowered, and for a short token seen before also by its bytes as they stand, so
// that it needs neither classifying nor lowering again.
inline constexpr int stem_cache_bits = 15; // 2 MiB
struct alignas(64) Stem_Entry {
    uint32_t hash;
    uint8_t lang;
    uint8_t word_len; // 0: empty entry
    uint8_t stem_len;
    uint8_t stem_plain; // bit 0: the stem has no byte from 0x80 on and no apostrophe, it is its
                        // term; bits 1 and 2: the cache's own (which of a set was used last;
                        // the word, as a whole token's bytes, has the stem as its one term)
    char word[24];
    char stem[28];
    // The stem's term number + 1 in the in-memory segment that owns the analyzer, 0 when not
    // known; reset whenever the entry changes word or the segment is cleared.
    uint32_t term;
};
static_assert(sizeof(Stem_Entry) == 64, "one cache line per entry");

// Memo of the terms of words that take the full path (identifiers, dotted names, words with
// digits, words with marks): the terms the word gave last time, in order, each with its term
// number in the in-memory segment once known. Direct-mapped by the word's hash; a word of more
// than 32 bytes, or whose terms do not fit, is not kept.
inline constexpr int parts_memo_bits = 11;
inline constexpr int parts_memo_terms = 8;
struct alignas(64) Parts_Entry {
    uint32_t hash;
    uint8_t lang;
    uint8_t word_len; // 0: empty entry
    uint8_t count;    // terms
    uint8_t pool_used;
    char word[32];
    uint8_t role[parts_memo_terms];
    uint8_t len[parts_memo_terms];
    uint32_t term[parts_memo_terms]; // term number + 1 per term, 0 when not known
    char pool[104];                  // the terms, one after the other
};
static_assert(sizeof(Parts_Entry) == 192, "three cache lines per entry");

// Frees a table that has pages mapped for it alone (zero until touched, so that a short text
// pays only for the entries it uses rather than for clearing the whole table).
struct Unmap_Table {
    size_t bytes = 0;
    void operator()(void* p) const;
};

// One writer's (or one query's) analysis scratch; one thread at a time.
struct Analyzer {
    std::string stem_out;
    std::string lowered;
    std::u32string stem_points;
    std::vector<uint32_t> ident_scratch;
    std::unique_ptr<Stem_Entry[], Unmap_Table> cache;  // made on first use
    std::unique_ptr<Parts_Entry[], Unmap_Table> parts; // made on first use, with the cache
    bool use_cache = true;                             // off for the few words of a query
    // The cache in huge pages, for a writer's analyzer that goes through text without end; a
    // snippet's, made for one text, touches few of its pages.
    bool huge_cache = false;
    std::string term; // the term being built
    std::vector<Span> spans;
    // While a term is being sent that is exactly a cache entry's stem: that entry's term
    // number, read by the in-memory segment's sink of document terms alone; null otherwise.
    uint32_t* term_hint = nullptr;
};

// The term hash shared by the in-memory segment's dictionary and the stem cache.
uint32_t term_hash(std::string_view s);

void analyze(Analyzer& a, std::string_view text, Lang lang, Term_Sink sink, void* user);

// Wraps the sink for a document name: exact terms are left out, every other term gets the
// 0x02 prefix and is sent once, at most 32 of them.
struct Name_Sink {
    Term_Sink inner = nullptr;
    void* user = nullptr;
    std::string buf;
    char seen[max_name_terms][max_term_bytes + 1];
    uint8_t seen_len[max_name_terms];
    int count = 0;
};
void analyze_name(Analyzer& a, std::string_view name, Name_Sink& ns);

void analyzer_free(Analyzer& a);
// Forgets every term number held in the stem cache (the in-memory segment was cleared).
void analyzer_forget_terms(Analyzer& a);

// The word in lower case as the stemmers take it (into a.lowered).
void lower_word(Analyzer& a, std::string_view word);
// Appends the main term of a word: folded, stemmed for lang.
void base_term_into(Analyzer& a, std::string& out, std::string_view word, Lang lang);
// Appends 0x01 and the word folded with its marks kept, apostrophes left out.
void exact_term_into(std::string& out, std::string_view word);
// The identifier parts of a word; empty when it has no part boundary. `scratch` is reused.
void identifier_spans(std::string_view word, std::vector<uint32_t>& scratch,
                      std::vector<Span>& spans);
// The same parts found on the word's code points, without the shortcuts identifier_spans takes
// for ASCII words: the rules as written, to check those shortcuts against.
void decoded_spans(std::string_view word, std::vector<uint32_t>& scratch, std::vector<Span>& spans);

} // namespace content
