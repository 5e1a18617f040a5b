// Ours and SQLite FTS5 behind the benchmark's engine interface. Benchmarks only.
#include "kivofind/content/bench/engines.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

#include "kivofind/content/lang.h"
#include "kivofind/content/qexec.h"

namespace content_bench {

// The names stand in the order of Query_Kind's enumerators, since the kind's number is the index:
// Prefix is 4 and gives "prefix". A new kind needs its name at the same place.
const char* kind_name(Query_Kind k) {
    static const char* const names[] = {"one word", "two words (AND)", "OR",
                                        "phrase",   "prefix",          "NOT"};
    return names[int(k)];
}

// Word and Prefix use only a. The words go in unquoted: FTS5 takes only upper-case AND, OR and NOT
// as operators, so lower-case words stay plain terms.
std::string boolean_query(Query_Kind k, const std::string& a, const std::string& b) {
    switch (k) {
    case Query_Kind::Word: return a;
    case Query_Kind::And: return a + " AND " + b;
    case Query_Kind::Or: return a + " OR " + b;
    case Query_Kind::Phrase: return "\"" + a + " " + b + "\"";
    case Query_Kind::Prefix: return a + "*";
    case Query_Kind::Not: return a + " NOT " + b;
    }
    return a;
}

namespace {

// Differs from boolean_query in two kinds: for "cat" and "dog", And gives "cat dog" and Not gives
// "cat -dog".
std::string our_syntax(Query_Kind k, const std::string& a, const std::string& b) {
    switch (k) {
    case Query_Kind::Word: return a;
    case Query_Kind::And: return a + " " + b;
    case Query_Kind::Or: return a + " OR " + b;
    case Query_Kind::Phrase: return "\"" + a + " " + b + "\"";
    case Query_Kind::Prefix: return a + "*";
    case Query_Kind::Not: return a + " -" + b;
    }
    return a;
}

// w is open from ours_open to ours_finish, r from ours_finish to ours_close.
struct Ours {
    std::string dir;
    content::Index* w = nullptr;
    content::Index* r = nullptr;
};

void* ours_open(const std::string& dir) {
    auto* o = new Ours;
    o->dir = dir;
    o->w = content::index_open_writer(dir);
    return o;
}

void ours_add(void* e, const std::string& name, const std::string& text) {
    auto* o = static_cast<Ours*>(e);
    // The language is guessed inside the call the benchmark times, so it counts as indexing time.
    content::index_add(*o->w, name, text, text.size(), 0, 0, content::guess_lang(text));
}

// KF_BENCH_DUMP names a file that receives every query's total and hits (names and exact
// scores), so that two builds can be shown to answer alike.
FILE* dump_file() {
    // Opened once, on the first call: "w" empties the file, and later calls go on writing through
    // the same handle. Null when the variable is unset or the file can't be opened, so callers
    // test it.
    static FILE* f = [] {
        const char* p = std::getenv("KF_BENCH_DUMP");
        return p ? std::fopen(p, "w") : nullptr;
    }();
    return f;
}

// Commit, then merge step by step until the policy picks nothing, as a writer does over time.
void ours_finish(void* e) {
    auto* o = static_cast<Ours*>(e);
    content::index_commit(*o->w);
    for (;;) {
        // A step that leaves the generation number unchanged merged nothing, which ends the loop.
        const int64_t gen = o->w->gen;
        content::index_merge_once(*o->w);
        if (o->w->gen == gen) break;
    }
    content::index_close(o->w);
    // Cleared because ours_close hands both pointers to index_close, and a stale one would be
    // closed twice.
    o->w = nullptr;
    auto opened = content::index_open(o->dir);
    o->r = opened.value_or(nullptr);
    if (FILE* f = dump_file()) std::fprintf(f, "segments %zu\n", o->r->segs.size());
}

int64_t ours_query(void* e, Query_Kind k, const std::string& a, const std::string& b) {
    auto* o = static_cast<Ours*>(e);
    content::Search_Result r;
    const std::string q = our_syntax(k, a, b);
    content::search(*o->r, q, {}, &r);
    // Counts the hits returned, not r.total, and is read before search_free releases the result.
    const int64_t n = int64_t(r.hits.size());
    if (FILE* f = dump_file()) {
        std::fprintf(f, "%s\t%lld\n", q.c_str(), (long long)r.total);
        for (const content::Hit& h : r.hits)
            std::fprintf(f, "  %a %s\n", double(h.score), h.name.c_str());
    }
    content::search_free(r);
    return n;
}

void ours_close(void* e) {
    auto* o = static_cast<Ours*>(e);
    // The benchmark's child leaves by _exit, which doesn't flush stdio buffers; without this the
    // end of the dump would be lost.
    if (FILE* f = dump_file()) std::fflush(f);
    content::index_close(o->w);
    content::index_close(o->r);
    delete o;
}

// ins serves from fts_open to fts_finish, sel from there to fts_close.
struct Fts {
    sqlite3* db = nullptr;
    sqlite3_stmt* ins = nullptr;
    sqlite3_stmt* sel = nullptr;
};

void* fts_open(const std::string& dir) {
    auto* f = new Fts;
    sqlite3_open((dir + "/fts5.db").c_str(), &f->db);
    sqlite3_exec(f->db,
                 "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                 "CREATE VIRTUAL TABLE t USING fts5(body, content='', tokenize='unicode61');"
                 "BEGIN",
                 nullptr, nullptr, nullptr);
    // Contentless, as ours and Xapian's indexes hold no copy of the text.
    sqlite3_prepare_v2(f->db, "INSERT INTO t(body) VALUES (?1)", -1, &f->ins, nullptr);
    return f;
}

void fts_add(void* e, const std::string& name, const std::string& text) {
    auto* f = static_cast<Fts*>(e);
    (void)name;
    // SQLITE_STATIC makes no copy: text outlives the step below, and the next call binds anew
    // before it steps.
    sqlite3_bind_text(f->ins, 1, text.data(), int(text.size()), SQLITE_STATIC);
    sqlite3_step(f->ins);
    sqlite3_reset(f->ins);
}

void fts_finish(void* e) {
    auto* f = static_cast<Fts*>(e);
    sqlite3_finalize(f->ins);
    f->ins = nullptr;
    // 'optimize' merges the index's segments into one, within the timed finish, as ours_finish
    // merges its own.
    sqlite3_exec(f->db, "COMMIT; INSERT INTO t(t) VALUES('optimize');", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(f->db, "SELECT rowid FROM t WHERE t MATCH ?1 ORDER BY rank LIMIT 40", -1,
                       &f->sel, nullptr);
}

int64_t fts_query(void* e, Query_Kind k, const std::string& a, const std::string& b) {
    auto* f = static_cast<Fts*>(e);
    const std::string q = boolean_query(k, a, b);
    // SQLITE_TRANSIENT copies q, because the binding outlasts this function's local string.
    sqlite3_bind_text(f->sel, 1, q.c_str(), -1, SQLITE_TRANSIENT);
    int64_t n = 0;
    while (sqlite3_step(f->sel) == SQLITE_ROW) ++n;
    sqlite3_reset(f->sel);
    return n;
}

void fts_close(void* e) {
    auto* f = static_cast<Fts*>(e);
    // Statements go before the connection: sqlite3_close refuses while one is still open.
    sqlite3_finalize(f->sel);
    sqlite3_close(f->db);
    delete f;
}

} // namespace

// Values follow the field order of Engine; query_exact keeps its null default.
const Engine ours_engine = {"ours", ours_open, ours_add, ours_finish, ours_query, ours_close};
const Engine fts5_engine = {"SQLite FTS5", fts_open, fts_add, fts_finish, fts_query, fts_close};

} // namespace content_bench
