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
#include <unordered_map>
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

// Searches that once took minutes, and patterns that need no backtracking but are hard for a
// backtracker: one search each (or the mean of one search over each of several short texts), in
// seconds, beside RE2 and PCRE2's JIT. Rows marked "with compile" include compiling the pattern.
void hostile_searches(bool ours_only) {
    auto repeat = [](const std::string& unit, int n) {
        std::string s;
        for (int i = 0; i < n; i++) s += unit;
        return s;
    };
    const std::string xs = repeat("x", 4000);
    const std::string mb_a = repeat("a", 1 << 20);
    std::vector<std::string> short_texts;
    for (int k = 20; k <= 100; k += 20) short_texts.push_back(repeat("a", k - 2) + "!b");
    struct Case {
        const char* name;
        std::string pattern;
        uint16_t flags;
        std::vector<std::string> texts;
        bool with_compile = false;
    } cases[] = {
        {"(?:x{1,50}){1,50}y, 4000 x", "(?:x{1,50}){1,50}y", 0, {xs}},
        {"the same, case-insensitive", "(?:x{1,50}){1,50}y", regex::Icase, {xs}},
        {"the same, y first", "(?:x{1,50}){1,50}y", 0, {"y" + xs}},
        {"the same, y last", "(?:x{1,50}){1,50}y", 0, {xs + "y"}},
        {"(x{1,100}){1,100}y, 1600 x", "(x{1,100}){1,100}y", 0, {repeat("x", 1600)}},
        {"the same, y last", "(x{1,100}){1,100}y", 0, {repeat("x", 1600) + "y"}},
        {"100 x (a), b; 1 MB of a", repeat("(a)", 100) + "b", 0, {mb_a}},
        {"the same, b last", repeat("(a)", 100) + "b", 0, {mb_a + "b"}},
        {"1000 x (a), b; 30 KB of a", repeat("(a)", 1000) + "b", 0, {repeat("a", 30000)}},
        {"the same, b last", repeat("(a)", 1000) + "b", 0, {repeat("a", 30000) + "b"}},
        {"(a*)*b, 1 MB of a then !b", "(a*)*b", 0, {mb_a + "!b"}},
        {"(x+x+)+y, 1 MB of x then !y", "(x+x+)+y", 0, {repeat("x", 1 << 20) + "!y"}},
        {"(a+)+b, 20-100 B of a then !b", "(a+)+b", 0, short_texts},
        {"^(a+)\\1*$, 1 MB of a then b", "^(a+)\\1*$", 0, {mb_a + "b"}},
        {"a{32767} on 4 KB, with compile", "a{32767}", 0, {repeat("a", 4096)}, true},
    };
    printf("\nHostile searches: seconds for one search (find_at from 0), the mean over the texts "
           "where there are several.\n");
    printf("%-34s %10s %10s %10s %8s %8s  %s\n", "search", "ours", "RE2", "PCRE2 JIT", "/RE2",
           "/JIT", "match (ours)");
    auto print_time = [](double t, const char* why) {
        if (t >= 0) printf(" %10.5f", t);
        else printf(" %10s", why);
    };
    auto print_ratio_t = [](double ours, double ref) {
        if (ours > 0 && ref > 0) printf(" %7.2fx", ref / ours);
        else printf(" %8s", "-");
    };
    for (const Case& c : cases) {
        const double runs = double(c.texts.size());
        double ours = 0;
        regex::Find f;
        bool stopped = false, compiled = true;
        {
            double t0 = cpu_seconds();
            regex::Regex_Options o;
            o.flags = c.flags;
            regex::Compiled rc = regex::compile(c.pattern, o);
            if (!rc.regex) compiled = false;
            double compile_time = cpu_seconds() - t0;
            if (rc.regex) {
                // One matcher for the texts, as RE2 keeps its automata in its RE2.
                regex::Matcher m;
                regex::matcher_init(m, rc.regex);
                for (const std::string& text : c.texts) {
                    std::vector<int64_t> slots(size_t(2 * (rc.regex->ngroups + 1)), -1);
                    t0 = cpu_seconds();
                    f = regex::find_at(m, text, 0, slots);
                    ours += cpu_seconds() - t0;
                    stopped = stopped || m.stopped;
                }
                regex::matcher_destroy(m);
                ours /= runs;
                if (c.with_compile) ours += compile_time;
            }
            regex::destroy(rc.regex);
        }
        double r2 = -1, pj = -1;
        const char* r2_why = "-";
        const char* pj_why = "-";
        if (!ours_only) {
            double t0 = cpu_seconds();
            re2::RE2::Options ro;
            ro.set_log_errors(false);
            ro.set_max_mem(int64_t(256) << 20);
            ro.set_case_sensitive(!(c.flags & regex::Icase));
            re2::RE2 re(c.pattern, ro);
            double compile_time = cpu_seconds() - t0;
            if (re.ok()) {
                r2 = 0;
                for (const std::string& text : c.texts) {
                    re2::StringPiece sub;
                    t0 = cpu_seconds();
                    re.Match(text, 0, text.size(), re2::RE2::UNANCHORED, &sub, 1);
                    r2 += cpu_seconds() - t0;
                }
                r2 /= runs;
                if (c.with_compile) r2 += compile_time;
            } else {
                r2_why = "no";
            }
            int err;
            PCRE2_SIZE off;
            t0 = cpu_seconds();
            pcre2_code* code =
                pcre2_compile(reinterpret_cast<PCRE2_SPTR>(c.pattern.data()), c.pattern.size(),
                              (c.flags & regex::Icase) ? PCRE2_CASELESS : 0, &err, &off, nullptr);
            if (code && pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0) {
                double compile_time = cpu_seconds() - t0;
                pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
                pj = 0;
                for (const std::string& text : c.texts) {
                    t0 = cpu_seconds();
                    int prc = pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()),
                                              text.size(), 0, 0, md, nullptr);
                    pj += cpu_seconds() - t0;
                    if (prc < PCRE2_ERROR_NOMATCH) pj_why = "gave up"; // a match or depth limit
                }
                pj = pj_why[0] == 'g' ? -1 : pj / runs + (c.with_compile ? compile_time : 0);
                pcre2_match_data_free(md);
            }
            pcre2_code_free(code);
        }
        printf("%-34s", c.name);
        print_time(compiled ? ours : -1, "error");
        print_time(r2, r2_why);
        print_time(pj, pj_why);
        print_ratio_t(ours, r2);
        print_ratio_t(ours, pj);
        if (f.found) printf("  %lld..%lld\n", (long long)f.start, (long long)f.end);
        else printf("  %s\n", stopped ? "gave up" : "none");
    }
}

// The n most frequent words (runs of ASCII letters) of a text, most frequent first; ties in
// the order of the words' bytes, so the list is the same each run.
std::vector<std::string> frequent_words(const std::string& text, size_t n, size_t min_len) {
    std::unordered_map<std::string, long> counts;
    size_t i = 0;
    while (i < text.size()) {
        auto letter = [&](size_t k) {
            char ch = text[k];
            return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
        };
        if (!letter(i)) {
            i++;
            continue;
        }
        size_t j = i;
        while (j < text.size() && letter(j)) j++;
        if (j - i >= min_len) counts[text.substr(i, j - i)]++;
        i = j;
    }
    std::vector<std::pair<std::string, long>> v(counts.begin(), counts.end());
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    std::vector<std::string> out;
    for (size_t k = 0; k < v.size() && k < n; k++) out.push_back(v[k].first);
    return out;
}

double wall_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The median wall time of a command line run through the shell five times, and the number
// it printed (grep -c's count).
struct Run_Time {
    double seconds = -1;
    long printed = -1;
};
Run_Time time_command(const std::string& command) {
    Run_Time r;
    std::vector<double> times;
    for (int k = 0; k < 5; k++) {
        double t0 = wall_seconds();
        FILE* p = popen(command.c_str(), "r");
        if (!p) return r;
        char buf[64] = {};
        size_t got = fread(buf, 1, sizeof buf - 1, p);
        buf[got] = 0;
        if (pclose(p) != 0) return r;
        times.push_back(wall_seconds() - t0);
        r.printed = atol(buf);
    }
    std::sort(times.begin(), times.end());
    r.seconds = times[times.size() / 2];
    return r;
}

// A pattern of the 1,000 most frequent words (of min_len letters or more) of 2 MB of real text,
// as users write word lists
// (grep -E 'w1|w2|...', grep -f words): every match counted over growing prefixes of the text,
// then the lines holding a match counted as grep -c does, beside GNU grep and ripgrep run on
// the same file (wall time of the whole program, start-up included) and, when it is built,
// kivotool grep.
void word_lists(const std::string& real, size_t min_len, bool whole_words, bool ours_only) {
    const std::string text = real.substr(0, std::min<size_t>(real.size(), 2u << 20));
    std::vector<std::string> words = frequent_words(text, 1000, min_len);
    std::string pattern;
    for (const std::string& w : words) pattern += (pattern.empty() ? "" : "|") + w;
    if (whole_words) pattern = "\\b(?:" + pattern + ")\\b";
    regex::Regex_Options wo;
    wo.flags = whole_words ? regex::Ascii : 0; // \b as the references read it
    regex::Compiled c = regex::compile(pattern, wo);
    if (!c.regex) return;
    printf("\nWord list: the %zu most frequent words of %zu letters or more of %.1f MB of real "
           "text as one alternation%s; MB/s of CPU time, every match counted.\n",
           words.size(), min_len, double(text.size()) / 1e6,
           whole_words ? ", whole words (\\b...\\b, grep -w)" : "");
    printf("%-32s %10s %10s %10s %8s %8s  %s\n", "text", "ours", "RE2", "PCRE2 JIT", "/RE2", "/JIT",
           "matches (ours RE2 JIT)");
    re2::RE2::Options ro;
    ro.set_log_errors(false);
    ro.set_max_mem(int64_t(256) << 20);
    re2::RE2 re2(pattern, ro);
    int err;
    PCRE2_SIZE off;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     0, &err, &off, nullptr);
    bool jit = code && pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    pcre2_match_data* md = code ? pcre2_match_data_create_from_pattern(code, nullptr) : nullptr;
    for (size_t size : {size_t(256) << 10, size_t(512) << 10, size_t(1) << 20, size_t(2) << 20}) {
        const std::string part = text.substr(0, size);
        regex::Matcher m;
        regex::matcher_init(m, c.regex);
        Engine_Result ours = measure(part.size(), [&] { return count_ours(m, part, 2); });
        regex::matcher_destroy(m);
        Engine_Result r2, pj;
        if (!ours_only && re2.ok())
            r2 = measure(part.size(), [&] { return count_re2(re2, part, 1); });
        if (!ours_only && jit)
            pj = measure(part.size(), [&] { return count_pcre(code, md, part, true, 0); });
        char name[64];
        snprintf(name, sizeof name, "%zu KB", size >> 10);
        printf("%-32s", name);
        print_cell(ours);
        print_cell(r2);
        print_cell(pj);
        print_ratio(ours, r2);
        print_ratio(ours, pj);
        printf("  %ld %ld %ld\n", ours.count, r2.count, pj.count);
    }
    if (md) pcre2_match_data_free(md);
    pcre2_code_free(code);

    // Matching lines, as grep -c counts them.
    regex::Matcher m;
    regex::matcher_init(m, c.regex);
    auto count_lines = [&] {
        long lines = 0;
        int64_t at = 0;
        while (at < int64_t(text.size())) {
            regex::Line l = regex::find_line(m, text, at);
            if (!l.found) break;
            lines++;
            at = l.end + 1;
        }
        return m.stopped ? -1 : lines;
    };
    double t0 = cpu_seconds();
    long lines = count_lines();
    std::vector<double> times;
    do {
        t0 = cpu_seconds();
        count_lines();
        times.push_back(cpu_seconds() - t0);
    } while (times.size() < 5);
    std::sort(times.begin(), times.end());
    const double ours_lines = times[times.size() / 2];
    regex::matcher_destroy(m);
    regex::destroy(c.regex);

    char dir[] = "/tmp/regex-bench-XXXXXX";
    if (!mkdtemp(dir)) return;
    const std::string text_file = std::string(dir) + "/text",
                      words_file = std::string(dir) + "/words";
    {
        FILE* f = fopen(text_file.c_str(), "wb");
        if (f) fwrite(text.data(), 1, text.size(), f), fclose(f);
        f = fopen(words_file.c_str(), "wb");
        if (f) {
            for (const std::string& w : words) fprintf(f, "%s\n", w.c_str());
            fclose(f);
        }
    }
    printf("\nThe same words, matching lines counted (grep -c) in the %.1f MB file: seconds.\n",
           double(text.size()) / 1e6);
    printf("%-32s %10s %8s  %s\n", "engine", "seconds", "ours is", "lines");
    printf("%-32s %10.4f %8s  %ld\n", "ours (find_line, in-process)", ours_lines, "", lines);
    const std::string w = whole_words ? "w" : "";
    struct Peer {
        std::string name;
        std::string command;
    } peers[] = {
        {"GNU grep -c" + w + "E -f",
         "LC_ALL=C grep -c" + w + "E -f " + words_file + " " + text_file},
        {"GNU grep -cE (one alternation)", "LC_ALL=C grep -cE '" + pattern + "' " + text_file},
        {"ripgrep -c" + w + " -f", "rg -c" + w + " -f " + words_file + " " + text_file},
        {"kivotool grep -c" + w + "E -f", std::string(KIVO_BIN_DIR) + "/kivotool grep -c" + w +
                                              "E -f " + words_file + " " + text_file},
    };
    for (const Peer& p : peers) {
        if (ours_only) break;
        Run_Time rt = time_command(p.command + " 2>/dev/null");
        if (rt.seconds < 0) {
            printf("%-32s %10s\n", p.name.c_str(), "-");
            continue;
        }
        printf("%-32s %10.4f %7.2fx  %ld\n", p.name.c_str(), rt.seconds, rt.seconds / ours_lines,
               rt.printed);
    }
    std::string rm = std::string("rm -rf ") + dir;
    if (system(rm.c_str()) != 0) {}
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
    if (!only_rows || strstr("words", only_rows)) {
        word_lists(real, 1, false, ours_only);
        word_lists(real, 5, false, ours_only);
        word_lists(real, 5, true, ours_only);
    }
    return 0;
}
