// Numbers against Python as the reference, in one run each: the shortest decimal text of
// 100,000 random doubles against format(Decimal(repr(x)), 'f'), and whole numbers with base
// prefixes and underscores against int(s, 0), within and beyond 64 bits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "base/file.h"
#include "base/number.h"
#include "settings/numbers.h"
#include "settings/settings.h"
#include "settings/test/test_registry.h"

namespace {

// Runs a Python script over an input file and answers its output lines.
std::vector<std::string> python_lines(const std::string& script, const std::string& input) {
    settings_test::Scratch_Dir dir;
    std::string in = dir.file("in"), py = dir.file("run.py");
    EXPECT_TRUE(base::write_file_atomic(in, input, 0600));
    EXPECT_TRUE(base::write_file_atomic(py, script, 0600));
    FILE* p = popen(("/usr/bin/python3 " + py + " < " + in).c_str(), "r");
    std::string out;
    char buf[65536];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) { EXPECT_EQ(pclose(p), 0); }
    return settings_test::lines_of(out);
}

TEST(Numbers_Reference, ShortestDecimalsAgainstPython) {
    std::mt19937_64 rng(20260105);
    std::vector<double> xs;
    std::string input;
    while (xs.size() < 100000) {
        uint64_t bits = rng();
        double x;
        std::memcpy(&x, &bits, 8);
        // Half from every exponent, half of ordinary sizes, as settings hold them.
        if (xs.size() % 2)
            x = std::ldexp((double)(rng() >> 11), -(int)(rng() % 80)) * (rng() % 2 ? 1 : -1);
        if (!std::isfinite(x)) continue;
        xs.push_back(x);
        char hex[64];
        std::snprintf(hex, sizeof hex, "%a\n", x);
        input += hex;
    }
    std::vector<std::string> want = python_lines("import sys\nfrom decimal import Decimal\n"
                                                 "for line in sys.stdin:\n"
                                                 "    x = float.fromhex(line.strip())\n"
                                                 "    t = format(Decimal(repr(x)), 'f')\n"
                                                 "    if '.' in t: t = t.rstrip('0').rstrip('.')\n"
                                                 "    if t in ('-0', ''): t = '0'\n"
                                                 "    print(t)\n",
                                                 input);
    ASSERT_EQ(want.size(), xs.size());
    int differ = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
        std::string got = settings::fmt_f64(xs[i]);
        if (got != want[i] && differ++ < 5)
            ADD_FAILURE() << xs[i] << ": " << got << " vs " << want[i];
    }
    EXPECT_EQ(differ, 0);
}

TEST(Numbers_Reference, WholeNumbersAgainstPython) {
    std::mt19937_64 rng(7);
    // Our prefixes are lower case only; "0d" and "0z" have no Python counterpart.
    const char* prefixes[] = {"", "0x", "0x", "0o", "0b"};
    const int bases[] = {10, 16, 16, 8, 2};
    std::vector<std::string> texts;
    std::string input;
    for (int i = 0; i < 20000; ++i) {
        int p = (int)(rng() % 5);
        std::string t = rng() % 3 == 0 ? "-" : rng() % 5 == 0 ? "+" : "";
        t += prefixes[p];
        int digits = 1 + (int)(rng() % (p == 4 ? 70 : 22));
        for (int d = 0; d < digits; ++d) {
            if (d > 0 && rng() % 7 == 0) t += '_';
            int v = (int)(rng() % (unsigned)bases[p]);
            if (p == 0 && d == 0 && digits > 1 && v == 0) v = 1; // Python refuses 007
            t += "0123456789abcdef"[v];
        }
        texts.push_back(t);
        input += t + "\n";
    }
    std::vector<std::string> want = python_lines("import sys\n"
                                                 "for line in sys.stdin:\n"
                                                 "    v = int(line.strip(), 0)\n"
                                                 "    print(v if -2**63 <= v < 2**63 else 'out')\n",
                                                 input);
    ASSERT_EQ(want.size(), texts.size());
    int differ = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        int64_t v = 0;
        bool ok = base::parse_int(texts[i], &v);
        std::string got = ok ? std::to_string(v) : "out";
        if (got != want[i] && differ++ < 5)
            ADD_FAILURE() << texts[i] << ": " << got << " vs " << want[i];
    }
    EXPECT_EQ(differ, 0);
}

} // namespace
