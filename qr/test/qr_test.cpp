// The QR encoder against a reader made by others: symbols of every version and level, and of
// every mask, are written as pictures and decoded by zbarimg (zbar-tools), which must give the
// text back byte for byte; beside that the version choice at the capacity edges.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "qr/qr.h"

namespace {

constexpr qr::Ecc levels[] = {qr::Ecc::L, qr::Ecc::M, qr::Ecc::Q, qr::Ecc::H};

// An invite-like text of n bytes: a link, then letters, digits and marks a link may carry.
std::string text_of(size_t n, unsigned seed) {
    static const char head[] = "https://kivo.example/add/";
    static const char tail[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz0123456789-_.~";
    std::string t;
    for (size_t i = 0; i < n; i++)
        t += i < sizeof head - 1 ? head[i] : tail[(i * 7 + seed * 13 + i / 5) % (sizeof tail - 1)];
    return t;
}

struct Tmp {
    std::string dir;
    Tmp() {
        char tmpl[] = "/tmp/qr_test_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~Tmp() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

// A grey picture with a quiet zone of four modules, three pixels a module.
void write_pgm(const qr::Code& c, const std::string& path) {
    const int64_t scale = 3, side = (c.size + 8) * scale;
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "P5\n%lld %lld\n255\n", (long long)side, (long long)side);
    std::vector<unsigned char> row((size_t)side);
    for (int64_t y = 0; y < side; y++) {
        for (int64_t x = 0; x < side; x++) {
            int64_t r = y / scale - 4, col = x / scale - 4;
            bool dark = r >= 0 && col >= 0 && r < c.size && col < c.size && c.dark(r, col);
            row[(size_t)x] = dark ? 0 : 255;
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
}

// zbarimg's reading of the pictures, one line per symbol found, in order (the texts are ASCII
// without line breaks, so its text output is the bytes).
std::vector<std::string> decode_all(const std::vector<std::string>& paths) {
    std::string cmd = "zbarimg -q --raw -Sdisable -Sqrcode.enable";
    for (const std::string& p : paths) cmd += " '" + p + "'";
    cmd += " 2>/dev/null";
    std::vector<std::string> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
    pclose(p);
    size_t at = 0;
    while (at < all.size()) {
        size_t nl = all.find('\n', at);
        if (nl == std::string::npos) nl = all.size();
        out.push_back(all.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

bool have_zbarimg() { return std::system("zbarimg --version >/dev/null 2>&1") == 0; }

struct Case {
    std::string text;
    qr::Ecc level;
    int64_t version;
    int mask; // -1: chosen by the encoder
};

void check_decodes(const std::vector<Case>& cases) {
    Tmp tmp;
    std::vector<std::string> paths;
    for (size_t i = 0; i < cases.size(); i++) {
        const Case& k = cases[i];
        qr::Code c = k.mask < 0 ? qr::encode(k.text, k.level)
                                : qr::encode_with_mask(k.text, k.level, k.mask);
        SCOPED_TRACE("case " + std::to_string(i) + " bytes " + std::to_string(k.text.size()));
        ASSERT_EQ(c.version, k.version);
        ASSERT_EQ(c.size, 4 * k.version + 17);
        if (k.mask >= 0) { ASSERT_EQ(c.mask, k.mask); }
        paths.push_back(tmp.dir + "/" + std::to_string(i) + ".pgm");
        write_pgm(c, paths.back());
    }
    std::vector<std::string> got = decode_all(paths);
    if (got.size() != cases.size()) {
        // Some picture gave nothing: read them one by one to name it.
        got.clear();
        for (const std::string& p : paths) {
            std::vector<std::string> one = decode_all({p});
            got.push_back(one.empty() ? std::string("(nothing read)") : one[0]);
        }
    }
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE("case " + std::to_string(i) + " level " + std::to_string((int)cases[i].level) +
                     " version " + std::to_string(cases[i].version));
        EXPECT_EQ(got[i], cases[i].text);
    }
}

// For every level and version, the fullest text that version holds (from 1 to 2,000 bytes):
// the encoder must pick that version and the reader must give the text back.
TEST(Qr, EveryVersionAndLevelDecodes) {
    if (!have_zbarimg()) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    std::vector<Case> cases;
    unsigned seed = 0;
    for (qr::Ecc e : levels) {
        cases.push_back({text_of(1, seed++), e, 1, -1});
        for (int64_t v = 1; v <= 40; v++) {
            int64_t cap = qr::byte_capacity(v, e);
            if (cap > 2000) break;
            cases.push_back({text_of((size_t)cap, seed++), e, v, -1});
        }
    }
    check_decodes(cases);
}

// Every mask, forced, in symbols with and without version information and alignment patterns.
TEST(Qr, EveryMaskDecodes) {
    if (!have_zbarimg()) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    std::vector<Case> cases;
    const int64_t versions[] = {1, 7, 20};
    for (int64_t v : versions)
        for (int m = 0; m < 8; m++)
            cases.push_back(
                {text_of((size_t)qr::byte_capacity(v, qr::Ecc::Q), (unsigned)m), qr::Ecc::Q, v, m});
    check_decodes(cases);
}

// The version chosen at the edges of the capacities, the count field growing at version 10.
TEST(Qr, VersionChoice) {
    struct Row {
        size_t bytes;
        qr::Ecc level;
        int64_t version; // 0: no code
    } rows[] = {
        {0, qr::Ecc::M, 1},     {14, qr::Ecc::M, 1},    {15, qr::Ecc::M, 2},
        {17, qr::Ecc::L, 1},    {18, qr::Ecc::L, 2},    {7, qr::Ecc::H, 1},
        {8, qr::Ecc::H, 2},     {180, qr::Ecc::M, 9},   {181, qr::Ecc::M, 10},
        {213, qr::Ecc::M, 10},  {214, qr::Ecc::M, 11},  {2331, qr::Ecc::M, 40},
        {2332, qr::Ecc::M, 0},  {2953, qr::Ecc::L, 40}, {2954, qr::Ecc::L, 0},
        {1273, qr::Ecc::H, 40}, {1274, qr::Ecc::H, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.bytes) + " bytes");
        qr::Code c = qr::encode(std::string(r.bytes, 'a'), r.level);
        EXPECT_EQ(c.version, r.version);
        EXPECT_EQ(c.size, r.version ? 4 * r.version + 17 : 0);
        EXPECT_EQ(c.modules.size(), (size_t)(c.size * c.size));
    }
}

// Same text, same symbol; a mask applied twice leaves the symbol as it was and never touches
// the function modules.
TEST(Qr, MaskIsItsOwnInverse) {
    qr::Code a = qr::encode("https://kivo.example/add/Qx7", qr::Ecc::M);
    qr::Code b = qr::encode("https://kivo.example/add/Qx7", qr::Ecc::M);
    EXPECT_EQ(a.modules, b.modules);
    EXPECT_EQ(a.mask, b.mask);
    std::vector<uint8_t> fn(a.modules.size(), 0);
    for (int64_t i = 0; i < 9; i++)
        for (int64_t j = 0; j < 9; j++) fn[(size_t)(i * a.size + j)] = 1; // the top-left finder
    for (int m = 0; m < 8; m++) {
        qr::Code c = a;
        qr::apply_mask(c, fn, m);
        EXPECT_NE(c.modules, a.modules) << m;
        for (int64_t i = 0; i < 9; i++)
            for (int64_t j = 0; j < 9; j++) EXPECT_EQ(c.dark(i, j), a.dark(i, j));
        qr::apply_mask(c, fn, m);
        EXPECT_EQ(c.modules, a.modules) << m;
    }
    qr::destroy(a);
    EXPECT_EQ(a.version, 0);
    EXPECT_TRUE(a.modules.empty());
}

} // namespace
