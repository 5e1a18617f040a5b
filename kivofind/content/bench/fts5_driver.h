/* SQLite FTS5's unicode61 tokenizer, driven directly (see fts5_driver.c). */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Fts5_Tok Fts5_Tok;
Fts5_Tok* fts5_tok_new(void);
long long fts5_tok_count(Fts5_Tok* t, const char* text, int n);
void fts5_tok_free(Fts5_Tok* t);

#ifdef __cplusplus
}
#endif
