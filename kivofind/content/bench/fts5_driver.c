/* A small driver over SQLite's FTS5 tokenizer API: runs the built-in "unicode61" tokenizer over a
 * text and counts its tokens, so the benchmarks can time it beside ours. */
#include "fts5_driver.h"

#include <sqlite3.h>
#include <stddef.h>

/* tok is made and deleted through the functions in api, and db stays open as long as tok lives. */
struct Fts5_Tok {
    sqlite3* db;
    fts5_tokenizer api;
    Fts5Tokenizer* tok;
};

/* FTS5 hands out its API through SQL: the SELECT writes the pointer into the bound address, and
   only if the type string matches. NULL when the statement can't be prepared, as in an SQLite
   built without FTS5. */
static fts5_api* fts5_of(sqlite3* db) {
    fts5_api* api = NULL;
    sqlite3_stmt* st = NULL;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, NULL) != SQLITE_OK) return NULL;
    sqlite3_bind_pointer(st, 1, (void*)&api, "fts5_api_ptr", NULL);
    sqlite3_step(st);
    sqlite3_finalize(st);
    return api;
}

Fts5_Tok* fts5_tok_new(void) {
    struct Fts5_Tok* t = sqlite3_malloc(sizeof *t);
    if (!t) return NULL;
    if (sqlite3_open(":memory:", &t->db) != SQLITE_OK) goto fail;
    fts5_api* api = fts5_of(t->db);
    void* user = NULL;
    if (!api || api->xFindTokenizer(api, "unicode61", &user, &t->api) != SQLITE_OK) goto fail;
    if (t->api.xCreate(user, NULL, 0, &t->tok) != SQLITE_OK) goto fail;
    return t;
fail:
    /* Reached after a failed open too, since sqlite3_open usually leaves a handle that must be
       closed. */
    sqlite3_close(t->db);
    sqlite3_free(t);
    return NULL;
}

static int count_token(void* ctx, int flags, const char* tok, int n, int start, int end) {
    (void)flags, (void)tok, (void)n, (void)start, (void)end;
    ++*(long long*)ctx;
    /* Any other value would stop the tokenizer early. */
    return SQLITE_OK;
}

long long fts5_tok_count(Fts5_Tok* t, const char* text, int n) {
    long long count = 0;
    /* &count comes back as ctx in count_token, once per token. */
    t->api.xTokenize(t->tok, &count, FTS5_TOKENIZE_DOCUMENT, text, n, count_token);
    return count;
}

void fts5_tok_free(Fts5_Tok* t) {
    if (!t) return;
    /* The tokenizer is deleted before its connection closes. */
    t->api.xDelete(t->tok);
    sqlite3_close(t->db);
    sqlite3_free(t);
}
