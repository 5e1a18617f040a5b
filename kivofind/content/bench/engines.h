// The three engines of the index benchmark behind one small interface: ours, SQLite FTS5
// (unicode61 tokenizer, bm25 ranking) and Xapian (English stemming, BM25 weighting). Each
// indexes documents into a folder and answers queries of our syntax, translated into its own.
// Benchmarks only.
#pragma once

#include <cstdint>
#include <string>

namespace content_bench {

enum class Query_Kind { Word, And, Or, Phrase, Prefix, Not };
inline constexpr int query_kinds = 6;
const char* kind_name(Query_Kind k);
// The query in the syntax FTS5 and Xapian share: AND, OR, NOT, "phrase", prefix*.
std::string boolean_query(Query_Kind k, const std::string& a, const std::string& b);

struct Engine {
    const char* name;
    void* (*open)(const std::string& dir);
    void (*add)(void* e, const std::string& name, const std::string& text);
    void (*finish)(void* e); // commit (and merge) everything added
    // Our query text and the words it was made of; gives the number of hits returned.
    int64_t (*query)(void* e, Query_Kind k, const std::string& a, const std::string& b);
    void (*close)(void* e);
    // The same query asked for an exact total, where the engine's default is an estimate
    // (null where it always counts every match, as ours and FTS5 do).
    int64_t (*query_exact)(void* e, Query_Kind k, const std::string& a,
                           const std::string& b) = nullptr;
};

extern const Engine ours_engine, fts5_engine, xapian_engine;

} // namespace content_bench
