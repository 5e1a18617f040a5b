// Search speed beside RE2 and PCRE2 (interpreter and JIT), in the same run, on a generated
// English-like text of a few megabytes with some Greek, Cyrillic and accented words, and on real
// text read from Debian's files (the licences and the man pages in English, German, French,
// Spanish and Polish): every match is counted, as a tool iterating over a file does. Prints MB/s,
// match counts and the ratios against the references. Times are the thread's CPU time, so that
// other work on a shared machine slows the figures less, and each figure is the median of several
// runs. REGEX_BENCH_ROWS=text runs only the rows whose name contains it; REGEX_BENCH_OURS=1 skips
// the references (for comparing two builds of ours).
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <dirent.h>
#include <time.h>
#include <zlib.h>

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

// The files of a folder whose names end with `suffix`, sorted, so the corpus is the same each run.
std::vector<std::string> files_in(const std::string& dir, const char* suffix) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > strlen(suffix) && name.ends_with(suffix)) out.push_back(dir + "/" + name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Appends a file, read through zlib (which passes plain files through unchanged).
void append_file(const std::string& path, std::string& out) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return;
    char buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    gzclose(f);
}

// About `size` bytes of real text: the licences, then man pages of each language in turn.
std::string make_real_corpus(size_t size) {
    std::string t;
    for (const std::string& f : files_in("/usr/share/common-licenses", "")) append_file(f, t);
    const char* const langs[] = {"", "/de", "/fr", "/es", "/pl"};
    std::vector<std::vector<std::string>> pages;
    for (const char* l : langs)
        pages.push_back(files_in(std::string("/usr/share/man") + l + "/man1", ".gz"));
    for (size_t i = 0; t.size() < size; i++) {
        bool any = false;
        for (auto& list : pages) {
            if (i >= list.size()) continue;
            any = true;
            append_file(list[i], t);
        }
        if (!any) break;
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

// Searches that once took minutes: one search each, in seconds, beside PCRE2's JIT.
void hostile_searches(bool ours_only) {
    auto repeat = [](const std::string& unit, int n) {
        std::string s;
        for (int i = 0; i < n; i++) s += unit;
        return s;
    };
    const std::string xs = repeat("x", 4000);
    struct Case {
        const char* name;
        std::string pattern;
        uint16_t flags;
        std::string text;
    } cases[] = {
        {"(?:x{1,50}){1,50}y, 4000 x", "(?:x{1,50}){1,50}y", 0, xs},
        {"the same, case-insensitive", "(?:x{1,50}){1,50}y", regex::Icase, xs},
        {"the same, y first", "(?:x{1,50}){1,50}y", 0, "y" + xs},
        {"the same, y last", "(?:x{1,50}){1,50}y", 0, xs + "y"},
        {"(x{1,100}){1,100}y, 1600 x", "(x{1,100}){1,100}y", 0, repeat("x", 1600)},
        {"the same, y last", "(x{1,100}){1,100}y", 0, repeat("x", 1600) + "y"},
        {"100 x (a), b; 1 MB of a", repeat("(a)", 100) + "b", 0, repeat("a", 1 << 20)},
        {"the same, b last", repeat("(a)", 100) + "b", 0, repeat("a", 1 << 20) + "b"},
        {"1000 x (a), b; 30 KB of a", repeat("(a)", 1000) + "b", 0, repeat("a", 30000)},
        {"the same, b last", repeat("(a)", 1000) + "b", 0, repeat("a", 30000) + "b"},
    };
    printf("\nHostile searches: seconds for one search (find_at from 0).\n");
    printf("%-34s %10s %10s  %s\n", "search", "ours", "PCRE2 JIT", "match (ours)");
    for (const Case& c : cases) {
        regex::Regex_Options o;
        o.flags = c.flags;
        regex::Compiled rc = regex::compile(c.pattern, o);
        if (!rc.regex) continue;
        regex::Matcher m;
        regex::matcher_init(m, rc.regex);
        std::vector<int64_t> slots(size_t(2 * (rc.regex->ngroups + 1)), -1);
        double t0 = cpu_seconds();
        regex::Find f = regex::find_at(m, c.text, 0, slots);
        double ours = cpu_seconds() - t0;
        double pj = -1;
        int prc = 0;
        if (!ours_only) {
            int err;
            PCRE2_SIZE off;
            pcre2_code* code =
                pcre2_compile(reinterpret_cast<PCRE2_SPTR>(c.pattern.data()), c.pattern.size(),
                              (c.flags & regex::Icase) ? PCRE2_CASELESS : 0, &err, &off, nullptr);
            if (code && pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0) {
                pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
                t0 = cpu_seconds();
                prc = pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(c.text.data()),
                                      c.text.size(), 0, 0, md, nullptr);
                pj = cpu_seconds() - t0;
                pcre2_match_data_free(md);
            }
            pcre2_code_free(code);
        }
        printf("%-34s %10.3f", c.name, ours);
        if (pj >= 0 && prc >= PCRE2_ERROR_NOMATCH) printf(" %10.3f", pj);
        else printf(" %10s", pj >= 0 ? "gave up" : "-"); // a match or depth limit
        if (f.found) printf("  %lld..%lld\n", (long long)f.start, (long long)f.end);
        else printf("  %s\n", m.stopped ? "gave up" : "none");
        regex::matcher_destroy(m);
        regex::destroy(rc.regex);
    }
}

} // namespace

int main() {
    const std::string corpus = make_corpus(4u << 20);
    const std::string real = make_real_corpus(5u << 20);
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
        // Real text. Rows led by a literal (a literal every match begins with or contains near
        // its start) are the ones a literal search should win.
        {"real: rare literal", "zymurgy", 0, false, false, &real},
        {"real: literal", "General Public License", 0, false, false, &real},
        {"real: case-insensitive literal", "(?i)free software", 0, false, false, &real},
        {"real: several literals", "License|Software|Warranty|Copyright|Foundation", 0, false,
         false, &real},
        {"real: case-insensitive words", "(?i)(?:warranty|copyright|license)", 0, false, false,
         &real},
        {"real: literal-led", "License\\s+\\w+", 0, false, false, &real},
        {"real: literal-led, rare", "Holmes\\s+\\w+", 0, false, false, &real},
        {"real: word suffix", "\\b\\w+ung\\b", regex::Ascii, false, false, &real},
        {"real: Unicode letters", "\\p{L}{8,}", 0, false, true, &real},
        {"real: mail address", "\\w+@\\w+\\.(?:org|com)", regex::Ascii, false, false, &real},
    };

    const char* only_rows = getenv("REGEX_BENCH_ROWS");
    const bool ours_only = getenv("REGEX_BENCH_OURS") != nullptr;
    printf("Regular-expression search: MB/s of CPU time (higher is better), every match "
           "counted.\n");
    printf("Texts: %.1f MB of English-like text with Greek, Cyrillic and accented words; %.1f MB "
           "of real text (rows \"real:\").\n\n",
           double(corpus.size()) / 1e6, double(real.size()) / 1e6);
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
    if (!only_rows || strstr("hostile", only_rows)) hostile_searches(ours_only);
    return 0;
}
