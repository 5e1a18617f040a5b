// Search speed beside RE2 and PCRE2 (interpreter and JIT), in the same run, on a generated
// English-like text of a few megabytes with some Greek, Cyrillic and accented words: every
// match is counted, as a tool iterating over a file does. Prints MB/s, match counts and the
// ratios against the references. Times are the thread's CPU time, so that other work on a
// shared machine slows the figures less, and each figure is the median of several runs.
// REGEX_BENCH_ROWS=text runs only the rows whose name contains it; REGEX_BENCH_OURS=1 skips the
// references (for comparing two builds of ours).
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "regex/regex.h"

namespace {

std::string make_corpus(size_t size) {
    static const char* const words[] = {
        "the",       "of",        "and",       "to",        "a",        "in",        "that",
        "it",        "was",       "he",        "is",        "for",      "with",      "as",
        "his",       "had",       "you",       "not",       "be",       "at",        "on",
        "by",        "which",     "have",      "from",      "this",     "but",       "were",
        "all",       "one",       "said",      "my",        "there",    "very",      "upon",
        "no",        "been",      "so",        "what",      "an",       "would",     "into",
        "her",       "could",     "man",       "more",      "some",     "when",      "then",
        "little",    "your",      "out",       "our",       "about",    "who",       "only",
        "should",    "over",      "any",       "before",    "room",     "door",      "night",
        "morning",   "window",    "street",    "letter",    "matter",   "singular",  "observed",
        "remarked",  "answered",  "friend",    "case",      "evening",  "London",    "Baker",
        "Street",    "Holmes",    "Watson",    "Sherlock",  "Irene",    "Adler",     "Lestrade",
        "Mycroft",   "Hudson",    "inspector", "detective", "problem",  "nothing",   "hansom",
        "running",   "looking",   "thinking",  "sitting",   "coming",   "something", "everything",
        "between",   "against",   "through",   "without",   "business", "question",  "science",
        "deduction", "examined",  "glanced",   "clearly",   "perhaps",  "certainly", "indeed",
        "innocent",  "gentleman", "pennant",   "linen",     "woman",    "open",      "taken",
        "given",
    };
    static const char* const foreign[] = {
        "\xCE\xBB\xCF\x8C\xCE\xB3\xCE\xBF\xCF\x82",                 // Greek
        "\xCE\xB1\xCE\xBB\xCE\xAE\xCE\xB8\xCE\xB5\xCE\xB9\xCE\xB1", // Greek
        "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",         // Cyrillic
        "caf\xC3\xA9",
        "na\xC3\xAFve",
        "r\xC3\xA9sum\xC3\xA9",
    };
    std::mt19937 rng(1891);
    std::string t;
    t.reserve(size + 200);
    size_t line = 0;
    bool start = true;
    while (t.size() < size) {
        std::string w;
        uint32_t r = rng() % 1000;
        if (r < 6) {
            w = "Sherlock Holmes";
        } else if (r < 8) {
            w = "Irene Adler";
        } else if (r < 10) {
            char buf[16];
            snprintf(buf, sizeof buf, "18%02u-%02u-%02u", unsigned(rng() % 100),
                     unsigned(1 + rng() % 12), unsigned(1 + rng() % 28));
            w = buf;
        } else if (r < 22) {
            w = foreign[rng() % 6];
        } else {
            w = words[rng() % (sizeof words / sizeof *words)];
        }
        if (start && w[0] >= 'a' && w[0] <= 'z') w[0] = char(w[0] - 32);
        start = false;
        t += w;
        line += w.size();
        uint32_t p = rng() % 100;
        if (p < 6) {
            t += ". ";
            start = true;
        } else if (p < 10) {
            t += ", ";
        } else {
            t += ' ';
        }
        if (line > 70) {
            t += '\n';
            line = 0;
        }
    }
    return t;
}

struct Engine_Result {
    double mbps = 0;
    long count = -1; // -1: the engine could not run the pattern
    bool ran = false;
};

double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Runs `count_all` until about a third of a second has gone by and at least five times; MB/s
// over the whole text at the median time of one run, which a few disturbed runs (other work on
// the machine, memory the system is still settling after the first runs grew it) do not move.
Engine_Result measure(size_t bytes, const std::function<long()>& count_all) {
    Engine_Result r;
    r.ran = true;
    r.count = count_all(); // also warms caches and lazily built automata
    if (r.count < 0) return r;
    std::vector<double> times;
    double total = 0;
    do {
        double t0 = cpu_seconds();
        count_all();
        double t = cpu_seconds() - t0;
        times.push_back(t);
        total += t;
    } while (total < 0.3 || times.size() < 5);
    std::sort(times.begin(), times.end());
    double median = times[times.size() / 2];
    r.mbps = median > 0 ? double(bytes) / median / 1e6 : 0;
    return r;
}

long count_ours(regex::Matcher& m, const std::string& text, int64_t nslots) {
    std::vector<int64_t> slots(size_t(nslots), -1);
    long n = 0;
    int64_t pos = 0, len = int64_t(text.size());
    while (pos <= len) {
        regex::Find f = regex::find_at(m, text, pos, slots);
        if (!f.found) break;
        n++;
        pos = f.end > f.start ? f.end : f.end + 1;
    }
    return m.stopped ? -1 : n;
}

long count_re2(const re2::RE2& re, const std::string& text, int nsub) {
    std::vector<re2::StringPiece> sub(static_cast<size_t>(nsub));
    long n = 0;
    size_t pos = 0;
    re2::StringPiece t(text);
    while (pos <= text.size() &&
           re.Match(t, pos, text.size(), re2::RE2::UNANCHORED, sub.data(), nsub)) {
        n++;
        size_t s = size_t(sub[0].data() - text.data()), e = s + sub[0].size();
        pos = e > s ? e : e + 1;
    }
    return n;
}

// `mopts` carries PCRE2_NO_UTF_CHECK on UTF rows once the text has been checked: otherwise every
// call would check the whole text again and the figure would measure the check.
long count_pcre(pcre2_code* code, pcre2_match_data* md, const std::string& text, bool jit,
                uint32_t mopts) {
    long n = 0;
    size_t pos = 0;
    auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    while (pos <= text.size()) {
        int rc =
            jit ? pcre2_jit_match(code, subject, text.size(), pos, 0, md, nullptr)
                : pcre2_match(code, subject, text.size(), pos, mopts | PCRE2_NO_JIT, md, nullptr);
        if (rc == PCRE2_ERROR_NOMATCH) break;
        if (rc < 0) return -1; // a match or depth limit: no answer
        n++;
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        pos = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
    }
    return n;
}

struct Bench {
    const char* name;
    const char* pattern;
    uint16_t flags; // ours
    bool captures;  // ask every engine for the groups
    bool utf;       // PCRE2 in UTF mode (Unicode properties)
    const std::string* text;
};

void print_cell(const Engine_Result& r) {
    if (!r.ran) printf(" %10s", "-");
    else if (r.count < 0) printf(" %10s", "gave up");
    else printf(" %10.1f", r.mbps);
}

void print_ratio(const Engine_Result& ours, const Engine_Result& ref) {
    if (ours.count < 0 || ref.count < 0 || ref.mbps <= 0) printf(" %8s", "-");
    else printf(" %7.2fx", ours.mbps / ref.mbps);
}

} // namespace

int main() {
    const std::string corpus = make_corpus(4u << 20);
    std::string ab;
    {
        std::mt19937 rng(7);
        for (int i = 0; i < (1 << 20); i++) ab += (rng() & 1) ? 'a' : 'b';
    }
    const Bench benches[] = {
        {"literal", "Sherlock Holmes", 0, false, false, &corpus},
        {"several literals", "Sherlock|Holmes|Watson|Irene|Adler|Lestrade|Mycroft", 0, false, false,
         &corpus},
        {"case-insensitive literal", "(?i)sherlock holmes", 0, false, false, &corpus},
        {"literal-led", "Holmes\\s+\\w+", 0, false, false, &corpus},
        {"word boundary", "\\b\\w+nt\\b", 0, false, false, &corpus},
        {"word boundary, ASCII \\w", "\\b\\w+nt\\b", regex::Ascii, false, false, &corpus},
        {"Unicode class", "\\p{Greek}+", 0, false, true, &corpus},
        {"Unicode letters", "\\p{L}{8,}", 0, false, true, &corpus},
        {"captures", "([A-Z][a-z]+)\\s+([A-Z][a-z]+)|(\\d{4})-(\\d\\d)-(\\d\\d)", 0, true, false,
         &corpus},
        {"(a|b)*a(a|b){12}, text", "(a|b)*a(a|b){12}", 0, false, false, &corpus},
        {"(a|b)*a(a|b){12}, 1 MB of a|b", "(a|b)*a(a|b){12}", 0, false, false, &ab},
    };

    const char* only_rows = getenv("REGEX_BENCH_ROWS");
    const bool ours_only = getenv("REGEX_BENCH_OURS") != nullptr;
    printf("Regular-expression search: MB/s of CPU time (higher is better), every match "
           "counted.\n");
    printf("Text: %.1f MB of English-like text with Greek, Cyrillic and accented words.\n\n",
           double(corpus.size()) / 1e6);
    printf("%-32s %10s %10s %10s %10s %8s %8s %8s  %s\n", "benchmark", "ours", "RE2", "PCRE2",
           "PCRE2 JIT", "/RE2", "/PCRE2", "/JIT", "matches (ours RE2 PCRE2 JIT)");
    for (const Bench& b : benches) {
        if (only_rows && !strstr(b.name, only_rows)) continue;
        const std::string& text = *b.text;
        regex::Regex_Options o;
        o.flags = b.flags;
        regex::Compiled c = regex::compile(b.pattern, o);
        if (!c.regex) {
            printf("%-32s compile error: %.*s\n", b.name, int(c.error.msg_len), c.error.msg);
            continue;
        }
        regex::Matcher m;
        regex::matcher_init(m, c.regex);
        int64_t nslots = b.captures ? 2 * (c.regex->ngroups + 1) : 2;
        Engine_Result ours = measure(text.size(), [&] { return count_ours(m, text, nslots); });

        re2::RE2::Options ro;
        ro.set_log_errors(false);
        ro.set_max_mem(int64_t(256) << 20);
        re2::RE2 re2(b.pattern, ro);
        int nsub = b.captures ? 1 + re2.NumberOfCapturingGroups() : 1;
        Engine_Result r2;
        if (re2.ok() && !ours_only)
            r2 = measure(text.size(), [&] { return count_re2(re2, text, nsub); });

        int err;
        PCRE2_SIZE off;
        uint32_t popts = b.utf ? PCRE2_UTF : 0;
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(b.pattern),
                                         PCRE2_ZERO_TERMINATED, popts, &err, &off, nullptr);
        Engine_Result pi, pj;
        if (code && !ours_only) {
            pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
            // One checked call: the text is valid UTF-8 (a bad text gives a negative code below
            // PCRE2_ERROR_NOMATCH), so the timed calls may skip the check.
            uint32_t mopts = 0;
            if (b.utf) {
                int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                     0, PCRE2_NO_JIT, md, nullptr);
                if (rc >= PCRE2_ERROR_NOMATCH) mopts = PCRE2_NO_UTF_CHECK;
            }
            pi = measure(text.size(), [&] { return count_pcre(code, md, text, false, mopts); });
            if (pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0)
                pj = measure(text.size(), [&] { return count_pcre(code, md, text, true, mopts); });
            pcre2_match_data_free(md);
        }
        pcre2_code_free(code);

        printf("%-32s", b.name);
        print_cell(ours);
        print_cell(r2);
        print_cell(pi);
        print_cell(pj);
        print_ratio(ours, r2);
        print_ratio(ours, pi);
        print_ratio(ours, pj);
        printf("  %ld %ld %ld %ld\n", ours.count, r2.count, pi.count, pj.count);
        regex::matcher_destroy(m);
        regex::destroy(c.regex);
    }
    printf(
        "\nRE2, and PCRE2 without its Unicode switch, read \\w and \\b as ASCII, so their counts\n"
        "for the word-boundary row include fewer words than ours; the ASCII row matches theirs.\n");
    return 0;
}
