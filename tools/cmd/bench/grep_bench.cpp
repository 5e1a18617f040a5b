// grep's speed beside GNU grep and ripgrep in one run (hyperfine, output through a pipe, all
// under LC_ALL=C): a literal, a case-insensitive literal, a word, an alternation of ten words,
// an address pattern, a pattern led by two literals (also over 100 MB of words where they
// abound), 10,332 words from a file (-f), and every matching line printed with its
// number (-n) or every match alone (-o; these two in processor time) over 1 GiB of mixed text
// in tmpfs, then a recursive search of a copy of /usr/share. Prints MB/s or seconds and the
// ratios. Arguments: [kivotool] [data folder].
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "tools/cmd/bench/hyperfine_run.h"

namespace {

constexpr size_t Data_Size = size_t(1) << 30;

// Lines of words, numbers, punctuation and now and then an address or an upper-case word:
// text like logs, mail and prose.
bool make_data(const std::string& path) {
    static const char* words[] = {
        "the",          "quick",    "brown",  "fox",  "jumps",   "over",    "lazy",   "dog",
        "ERROR",        "warning",  "kivo",   "term", "request", "2026-12", "id=42",  "(ok)",
        "path/to/file", "Sherlock", "holmes", "x",    "and",     "of",      "Watson", "mail"};
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::string buf;
    uint64_t state = 4242, written = 0;
    while (written < Data_Size) {
        buf.clear();
        while (buf.size() < (1 << 20) - 300) {
            int n = 4 + int(state % 12);
            for (int w = 0; w < n; w++) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                if ((state >> 20) % 997 == 0) {
                    buf += "user" + std::to_string((state >> 30) % 1000) + "@example.com";
                } else {
                    buf += words[(state >> 33) % 24];
                }
                buf.push_back(w + 1 == n ? '\n' : ' ');
            }
        }
        size_t n = std::min(buf.size(), Data_Size - written);
        if (std::fwrite(buf.data(), 1, n, f) != n) {
            std::fclose(f);
            return false;
        }
        written += n;
    }
    return std::fclose(f) == 0;
}

// 100 MB of lines of words many of which begin with "foo" or "zz" (food, fooled, zzag, buzz
// beside them) and numbers, so that a pattern led by those literals meets a candidate every
// few words and a match every few lines.
constexpr size_t Lead_Data_Size = 100000000;
bool make_lead_data(const std::string& path) {
    static const char* words[] = {"the",  "quick", "brown",    "fox",   "jumps",  "over",
                                  "lazy", "dog",   "ERROR",    "foo",   "foobar", "fooled",
                                  "zz",   "zzle",  "zzag",     "buzz",  "fizz",   "food",
                                  "42",   "7",     "2026",     "id=42", "(ok)",   "football",
                                  "jazz", "pizza", "Sherlock", "of",    "and",    "mail"};
    constexpr uint64_t n_words = sizeof words / sizeof words[0];
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::string buf;
    uint64_t state = 77, written = 0;
    while (written < Lead_Data_Size) {
        buf.clear();
        while (buf.size() < (1 << 20) - 300) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            int n = 4 + int((state >> 35) % 12);
            for (int w = 0; w < n; w++) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                buf += words[(state >> 33) % n_words];
                buf.push_back(w + 1 == n ? '\n' : ' ');
            }
        }
        size_t n = std::min(buf.size(), Lead_Data_Size - written);
        if (std::fwrite(buf.data(), 1, n, f) != n) {
            std::fclose(f);
            return false;
        }
        written += n;
    }
    return std::fclose(f) == 0;
}

// 10,332 distinct words, one per line: the corpus's own words and made-up ones.
bool make_patterns(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fputs("Watson\nholmes\nrequest\n", f);
    uint64_t state = 99;
    for (int i = 3; i < 10332; i++) {
        std::string w;
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        int len = 5 + int((state >> 40) % 8);
        for (int k = 0; k < len; k++) w.push_back(char('a' + (state >> (k * 3 + 5)) % 26));
        w += std::to_string(i);
        std::fprintf(f, "%s\n", w.c_str());
    }
    return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string tool = argc > 1 ? argv[1] : std::string(KIVO_BIN_DIR) + "/kivotool";
    std::string dir = argc > 2 ? argv[2] : "/dev/shm";
    std::string data = dir + "/kt-grep-bench.txt", tree = dir + "/kt-grep-bench-tree";
    std::string pats = dir + "/kt-grep-bench-words";
    std::string lead_data = dir + "/kt-grep-bench-lead.txt";
    setenv("LC_ALL", "C", 1);
    if (!make_data(data) || !make_patterns(pats) || !make_lead_data(lead_data)) {
        std::fprintf(stderr, "grep_bench: cannot write %s\n", data.c_str());
        return 1;
    }
    if (kt_bench::run({"cp", "-a", "/usr/share", tree}) != 0) {
        std::fprintf(stderr, "grep_bench: cannot copy /usr/share to %s\n", tree.c_str());
        return 1;
    }
    std::string files = "find " + tree + " -type f | wc -l";
    std::printf("1 GiB of mixed text in %s; a copy of /usr/share; mean of hyperfine runs\n",
                dir.c_str());
    std::printf("  %-26s %12s %12s %12s %8s %8s\n", "case", "kivotool", "GNU grep", "ripgrep",
                "vs GNU", "vs rg");
    struct Case {
        std::string label, grep_args, rg_args;
        bool tree = false;
        bool cpu = false;  // compared in processor time
        bool lead = false; // over the 100 MB of words led by foo and zz
    };
    const std::string alt = "alpha|Watson|holmes|quick|zebra|kivo|request|lazy|nothing|brownie";
    const Case cases[] = {
        {"literal", "-c Sherlock", "-c Sherlock"},
        {"-i literal", "-ci sherlock", "-ci sherlock"},
        {"-w word", "-cw fox", "-cw fox"},
        {"10-word alternation", "-cE '" + alt + "'", "-c '" + alt + "'"},
        {"\\w+@\\w+\\.com", "-cE '\\w+@\\w+\\.com'", "-c '\\w+@\\w+\\.com'"},
        // Led by one of two literals: none in the mixed text, a candidate every few words in
        // the 100 MB of foo and zz words.
        {"(foo|zz)[a-m]+ [0-9]+ ", "-cE '(foo|zz)[a-m]+ [0-9]+ '", "-c '(foo|zz)[a-m]+ [0-9]+ '"},
        {"the same (100 MB, dense)", "-cE '(foo|zz)[a-m]+ [0-9]+ '", "-c '(foo|zz)[a-m]+ [0-9]+ '",
         false, false, true},
        {"-f 10,332 words", "-cF -f " + pats, "-cF -f " + pats},
        {"-f 10,332 words (not -F)", "-c -f " + pats, "-c -f " + pats},
        {"-n word (cpu)", "-n fox", "-n fox", false, true},
        {"-o word (cpu)", "-o fox", "-o fox", false, true},
        {"-r literal (tree)", "-r -c copyright", "-uuu -c copyright", true},
        {"-rl regex (tree)", "-rlE 'GNU (General|Lesser)'", "-uuu -l 'GNU (General|Lesser)'", true},
    };
    int status = 0;
    for (const Case& c : cases) {
        std::string target = c.tree ? tree : c.lead ? lead_data : data;
        const double bytes = c.lead ? double(Lead_Data_Size) : double(Data_Size);
        std::vector<std::string> cmds = {tool + " grep " + c.grep_args + " " + target,
                                         "grep " + c.grep_args + " " + target,
                                         "rg " + c.rg_args + " " + target};
        std::vector<double> m = c.cpu ? kt_bench::hyperfine_cpu(cmds, 3)
                                      : kt_bench::hyperfine_means(cmds, c.tree ? 5 : 3);
        if (m.size() < 3) {
            std::printf("  %-26s hyperfine failed\n", c.label.c_str());
            status = 1;
            continue;
        }
        if (c.tree)
            std::printf("  %-26s %10.3f s %10.3f s %10.3f s", c.label.c_str(), m[0], m[1], m[2]);
        else
            std::printf("  %-26s %7.0f MB/s %7.0f MB/s %7.0f MB/s", c.label.c_str(),
                        bytes / 1e6 / m[0], bytes / 1e6 / m[1], bytes / 1e6 / m[2]);
        std::printf(" %7.2fx %7.2fx\n", m[1] / m[0], m[2] / m[0]);
    }
    std::printf("  (ratios: the other program's time over ours; above 1 is faster; ripgrep uses "
                "every core)\n");
    std::fflush(stdout);
    kt_bench::run({"bash", "-c", "echo \"  tree: $(" + files + ") files\" >&2"});
    unlink(data.c_str());
    unlink(pats.c_str());
    unlink(lead_data.c_str());
    kt_bench::run({"rm", "-rf", tree});
    return status;
}
