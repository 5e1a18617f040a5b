// Text analysis speed over real English, German and Russian text (manual pages), 1 GB by
// default (KF_BENCH_MB sets megabytes): our tokenizer and analyzer beside SQLite FTS5's
// unicode61 tokenizer, and our stemmers beside Snowball's (libstemmer) on the same words, in
// the same run. The text is a pool of pages analysed again and again until the total is met.
#include <libstemmer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kivofind/content/analyze.h"
#include "kivofind/content/bench/corpus.h"
#include "kivofind/content/bench/fts5_driver.h"
#include "kivofind/content/lang.h"

namespace {

using namespace content;
using content_bench::Doc;

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Tagged {
    const Doc* doc;
    Lang lang; // the folder's language
};

void count_term(void* u, std::string_view, const Token&, Term_Role) { ++*static_cast<int64_t*>(u); }

// Runs f over the pool until `target` bytes went through it; MB/s.
template <class F>
double pass(const std::vector<Tagged>& pool, int64_t target, F f) {
    int64_t done = 0;
    const double t0 = now_s();
    while (done < target)
        for (const Tagged& t : pool) {
            f(t);
            done += int64_t(t.doc->text.size());
            if (done >= target) break;
        }
    return double(done) / 1e6 / (now_s() - t0);
}

void row(const char* what, double ours, const char* ref_name, double ref) {
    std::printf("%-44s ours %7.1f MB/s   %-26s %7.1f MB/s   ratio %.2f\n", what, ours, ref_name,
                ref, ours / ref);
}

} // namespace

int main() {
    const char* mb = std::getenv("KF_BENCH_MB");
    const int64_t target = (mb ? std::atoll(mb) : 1000) * 1000000;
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
    int64_t fts_tokens = 0, our_tokens = 0, terms = 0;
    const double fts_mbs = pass(pool, target, [&](const Tagged& t) {
        fts_tokens += fts5_tok_count(fts, t.doc->text.data(), int(t.doc->text.size()));
    });
    fts5_tok_free(fts);

    const double tok_mbs = pass(pool, target, [&](const Tagged& t) {
        tokenize(t.doc->text, &our_tokens, [](void* u, const Token&) {
            ++*static_cast<int64_t*>(u);
            return true;
        });
    });
    Analyzer a;
    const double plain_mbs = pass(pool, target, [&](const Tagged& t) {
        analyze(a, t.doc->text, Lang::None, count_term, &terms);
    });
    int64_t guessed_right = 0, guessed = 0;
    const double full_mbs = pass(pool, target, [&](const Tagged& t) {
        const Lang l = guess_lang(t.doc->text);
        guessed_right += l == t.lang;
        ++guessed;
        analyze(a, t.doc->text, l, count_term, &terms);
    });
    row("tokenize", tok_mbs, "FTS5 unicode61 tokenizer", fts_mbs);
    row("tokenize + analyze, no stemming", plain_mbs, "FTS5 unicode61 tokenizer", fts_mbs);
    row("guess language + tokenize + analyze + stem", full_mbs, "FTS5 unicode61 tokenizer",
        fts_mbs);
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
    auto stem_pass = [&](auto f) {
        int64_t done = 0;
        const double t0 = now_s();
        while (done < target / 4)
            for (const Words& w : words) {
                for (const std::string& s : w.list) f(w.lang, s);
                done += w.bytes;
            }
        return double(done) / 1e6 / (now_s() - t0);
    };
    std::string out;
    std::u32string pts;
    int64_t sink = 0;
    const double ours_stem = stem_pass([&](Lang l, const std::string& s) {
        out.clear();
        stem(l, s, out, pts);
        sink += int64_t(out.size());
    });
    sb_stemmer* sb[3] = {sb_stemmer_new("english", "UTF_8"), sb_stemmer_new("german", "UTF_8"),
                         sb_stemmer_new("russian", "UTF_8")};
    const double sb_stem = stem_pass([&](Lang l, const std::string& s) {
        sb_stemmer* st = sb[l == Lang::English ? 0 : l == Lang::German ? 1 : 2];
        sb_stemmer_stem(st, reinterpret_cast<const sb_symbol*>(s.data()), int(s.size()));
        sink += sb_stemmer_length(st);
    });
    for (sb_stemmer* s : sb) sb_stemmer_delete(s);
    row("stem every word (bytes of words)", ours_stem, "Snowball (libstemmer)", sb_stem);
    analyzer_free(a);
    return sink == 0 && terms == 0;
}
