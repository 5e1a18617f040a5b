// Text analysis speed over real English, German and Russian text (manual pages), 1 GB by
// default (KF_BENCH_MB sets megabytes): our tokenizer and analyzer beside SQLite FTS5's
// unicode61 tokenizer, and our stemmers beside Snowball's (libstemmer) on the same words, in
// the same run, timed page by page in turn in processor time. The text is a pool of pages analysed
// again and again until the total is met. First, the text the index bench indexes: files of the
// documentation folders, each in the language guessed for it, beside FTS5's tokenizer
// (KF_BENCH_DOCS_ONLY stops after that row, for profiling).
#include <libstemmer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "kivofind/content/analyze.h"
#include "kivofind/content/bench/corpus.h"
#include "kivofind/content/bench/fts5_driver.h"
#include "kivofind/content/lang.h"

namespace {

using namespace content;
using content_bench::Doc;

// The thread's processor time: on a shared machine the wall clock also counts the time other
// programs held the processor.
double now_s() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Tagged {
    const Doc* doc;
    Lang lang; // the folder's language
};

void count_term(void* u, std::string_view, const Token&, Term_Role) { ++*static_cast<int64_t*>(u); }

void row(const char* what, double ours, const char* ref_name, double ref) {
    std::printf("%-44s ours %7.1f MB/s   %-26s %7.1f MB/s   ratio %.2f\n", what, ours, ref_name,
                ref, ours / ref);
}

// A pool of about 40 MB (less when less is analysed) from every part of the documentation folders
// (every fourth file in name order, so that every package's kind of text is in it), analysed as the
// index does.
void docs_row(int64_t target) {
    std::vector<Doc> docs;
    int64_t bytes = 0, k = 0;
    for (const std::string& p : content_bench::files_under("/usr/share/doc")) {
        if (bytes >= std::min<int64_t>(target, 40000000)) break;
        if (k++ % 4) continue;
        std::string text = content_bench::load_text(p, false);
        if (text.empty()) continue;
        bytes += int64_t(text.size());
        docs.push_back({p, std::move(text)});
    }
    Fts5_Tok* fts = fts5_tok_new();
    if (docs.empty() || !fts) {
        std::fprintf(stderr, "analyze_bench: no documentation text or no FTS5 tokenizer\n");
        if (fts) fts5_tok_free(fts);
        return;
    }
    Analyzer a;
    int64_t done = 0, terms = 0, fts_tokens = 0;
    double t_fts = 0, t_ours = 0;
    while (done < target)
        for (const Doc& d : docs) {
            const double t0 = now_s();
            fts_tokens += fts5_tok_count(fts, d.text.data(), int(d.text.size()));
            const double t1 = now_s();
            analyze(a, d.text, guess_lang(d.text), count_term, &terms);
            t_fts += t1 - t0;
            t_ours += now_s() - t1;
            done += int64_t(d.text.size());
            if (done >= target) break;
        }
    fts5_tok_free(fts);
    analyzer_free(a);
    std::printf("documentation pool: %.1f MB in %zu files\n", bytes / 1e6, docs.size());
    row("docs: guess language + analyze + stem", done / 1e6 / t_ours, "FTS5 unicode61 tokenizer",
        done / 1e6 / t_fts);
    if (terms == 0) std::printf("(no terms)\n");
}

} // namespace

int main() {
    const char* mb = std::getenv("KF_BENCH_MB");
    const int64_t target = (mb ? std::atoll(mb) : 1000) * 1000000;
    docs_row(target);
    if (std::getenv("KF_BENCH_DOCS_ONLY")) return 0;
    std::vector<Doc> en = content_bench::man_pages("/usr/share/man/man1", 10000000);
    std::vector<Doc> de = content_bench::man_pages("/usr/share/man/de", 24000000);
    std::vector<Doc> ru = content_bench::man_pages("/usr/share/man/ru", 24000000);
    if (en.empty() || de.empty() || ru.empty()) {
        std::fprintf(stderr, "analyze_bench: needs English, German and Russian manual pages "
                             "(manpages, manpages-de, manpages-ru)\n");
        return 1;
    }
    // Interleaved by language, so each stretch of the pool mixes the three.
    std::vector<Tagged> pool;
    int64_t bytes[3] = {};
    for (size_t i = 0; i < en.size() || i < de.size() || i < ru.size(); ++i) {
        if (i < en.size()) pool.push_back({&en[i], Lang::English}), bytes[0] += en[i].text.size();
        if (i < de.size()) pool.push_back({&de[i], Lang::German}), bytes[1] += de[i].text.size();
        if (i < ru.size()) pool.push_back({&ru[i], Lang::Russian}), bytes[2] += ru[i].text.size();
    }
    std::printf(
        "pool: %.1f MB English, %.1f MB German, %.1f MB Russian; %.0f MB analysed per row\n",
        bytes[0] / 1e6, bytes[1] / 1e6, bytes[2] / 1e6, target / 1e6);

    Fts5_Tok* fts = fts5_tok_new();
    if (!fts) {
        std::fprintf(stderr, "analyze_bench: SQLite has no FTS5 unicode61 tokenizer\n");
        return 1;
    }
    // The four are timed page by page in turn, so that a change in the machine's load falls on
    // all of them alike.
    int64_t fts_tokens = 0, our_tokens = 0, terms = 0, done = 0, guessed_right = 0, guessed = 0;
    double t_fts = 0, t_tok = 0, t_plain = 0, t_full = 0;
    Analyzer a;
    while (done < target)
        for (const Tagged& t : pool) {
            const std::string& text = t.doc->text;
            double t0 = now_s();
            fts_tokens += fts5_tok_count(fts, text.data(), int(text.size()));
            double t1 = now_s();
            tokenize(text, &our_tokens, [](void* u, const Token&) {
                ++*static_cast<int64_t*>(u);
                return true;
            });
            double t2 = now_s();
            analyze(a, text, Lang::None, count_term, &terms);
            double t3 = now_s();
            const Lang l = guess_lang(text);
            analyze(a, text, l, count_term, &terms);
            double t4 = now_s();
            t_fts += t1 - t0;
            t_tok += t2 - t1;
            t_plain += t3 - t2;
            t_full += t4 - t3;
            guessed_right += l == t.lang;
            ++guessed;
            done += int64_t(text.size());
            if (done >= target) break;
        }
    fts5_tok_free(fts);
    const double megabytes = double(done) / 1e6;
    row("tokenize", megabytes / t_tok, "FTS5 unicode61 tokenizer", megabytes / t_fts);
    row("tokenize + analyze, no stemming", megabytes / t_plain, "FTS5 unicode61 tokenizer",
        megabytes / t_fts);
    row("guess language + tokenize + analyze + stem", megabytes / t_full,
        "FTS5 unicode61 tokenizer", megabytes / t_fts);
    std::printf("(tokens per pass: ours %lld, FTS5 %lld; language guessed as the folder's for "
                "%.0f%% of pages)\n",
                (long long)(our_tokens / std::max<int64_t>(1, target / 1000000)),
                (long long)(fts_tokens / std::max<int64_t>(1, target / 1000000)),
                100.0 * guessed_right / std::max<int64_t>(1, guessed));

    // Stemmers alone: every word of the pool, lowered as the analyzer lowers it, stemmed in its
    // page's language by ours and by Snowball.
    struct Words {
        Lang lang;
        std::vector<std::string> list;
        int64_t bytes = 0;
    };
    std::vector<Words> words;
    for (const Tagged& t : pool) {
        Words w{t.lang, {}, 0};
        struct Ctx {
            const std::string* text;
            Words* w;
            Analyzer* a;
        } ctx{&t.doc->text, &w, &a};
        tokenize(t.doc->text, &ctx, [](void* u, const Token& tk) {
            auto& c = *static_cast<Ctx*>(u);
            if (tk.kind != Token_Kind::Word) return true;
            lower_word(*c.a, std::string_view(*c.text).substr(size_t(tk.start),
                                                              size_t(tk.end - tk.start)));
            c.w->list.push_back(c.a->lowered);
            c.w->bytes += int64_t(c.a->lowered.size());
            return true;
        });
        words.push_back(std::move(w));
    }
    std::string out;
    std::u32string pts;
    int64_t sink = 0, stemmed = 0;
    double t_ours = 0, t_sb = 0;
    sb_stemmer* sb[3] = {sb_stemmer_new("english", "UTF_8"), sb_stemmer_new("german", "UTF_8"),
                         sb_stemmer_new("russian", "UTF_8")};
    while (stemmed < target / 4)
        for (const Words& w : words) {
            sb_stemmer* st = sb[w.lang == Lang::English ? 0 : w.lang == Lang::German ? 1 : 2];
            double t0 = now_s();
            for (const std::string& s : w.list) {
                out.clear();
                stem(w.lang, s, out, pts);
                sink += int64_t(out.size());
            }
            double t1 = now_s();
            for (const std::string& s : w.list) {
                sb_stemmer_stem(st, reinterpret_cast<const sb_symbol*>(s.data()), int(s.size()));
                sink += sb_stemmer_length(st);
            }
            t_ours += t1 - t0;
            t_sb += now_s() - t1;
            stemmed += w.bytes;
        }
    for (sb_stemmer* s : sb) sb_stemmer_delete(s);
    const double ours_stem = double(stemmed) / 1e6 / t_ours, sb_stem = double(stemmed) / 1e6 / t_sb;
    row("stem every word (bytes of words)", ours_stem, "Snowball (libstemmer)", sb_stem);
    analyzer_free(a);
    return sink == 0 && terms == 0;
}
