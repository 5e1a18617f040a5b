// Inverse transforms: each 1-D transform against the cosine or sine basis it approximates
// (random inputs, so a wrong constant, sign or permutation shows at once), and the 2-D
// process's shortcuts and limits: DC only, lossless, row groups skipped, clipping, clearing.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "media/vp9/internal.h"

namespace vp9 {
namespace {

double basis(int n, bool adst, int i, int k) {
    if (!adst) return (k ? 1.0 : 1 / std::sqrt(2.0)) * std::cos(M_PI * (2 * i + 1) * k / (2.0 * n));
    if (n == 4) return 2 * std::sqrt(2.0) / 3 * std::sin(M_PI * (i + 1) * (2 * k + 1) / 9.0);
    return std::sin(M_PI * (2 * i + 1) * (2 * k + 1) / (4.0 * n));
}

TEST(Transform, OneDimensionalTransformsFollowTheirBases) {
    std::mt19937 rng(5);
    for (int tx = 0; tx < 4; ++tx) {
        for (int adst = 0; adst < (tx < 3 ? 2 : 1); ++adst) {
            SCOPED_TRACE(std::to_string(4 << tx) + (adst ? " ADST" : " DCT"));
            const int n = 4 << tx;
            double worst = 0;
            for (int round = 0; round < 200; ++round) {
                int32_t in[32] = {}, out[32];
                int used = round < n ? 1 : n; // impulses first, then every coefficient
                for (int k = 0; k < n; ++k)
                    if (used == n || k == round) in[k] = int32_t(rng() % 4001) - 2000;
                inverse_transform_1d(tx, adst, in, out);
                for (int i = 0; i < n; ++i) {
                    double ref = 0;
                    for (int k = 0; k < n; ++k) ref += in[k] * basis(n, adst, i, k);
                    worst = std::fmax(worst, std::fabs(out[i] - ref));
                }
            }
            EXPECT_LT(worst, 1.0 + 0.25 * n) << "largest error " << worst;
        }
    }
}

TEST(Transform, CosineTable) {
    // The constants are cos(kπ/64) in 14 bits: the 4-point DCT of a lone DC shows 11585.
    int32_t in[4] = {16384, 0, 0, 0}, out[4];
    inverse_transform_1d(0, 0, in, out);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], 11585);
}

struct Block {
    std::vector<int32_t> coef = std::vector<int32_t>(1024, 0);
    std::vector<uint8_t> pixels;
    std::vector<int16_t> scan; // raster order, transposed: a stand-in for the scan tables
    int n;
    explicit Block(int tx, uint8_t fill = 100) : pixels(size_t(64 * 64), fill), n(4 << tx) {
        for (int i = 0; i < n * n; ++i) scan.push_back(int16_t((i % n) * n + i / n));
    }
    void run(int tx, int type, int64_t eob, int64_t rows, bool lossless = false) {
        inverse_transform_add(coef.data(), pixels.data(), 64, tx, type, eob, rows, lossless,
                              scan.data());
    }
    int at(int r, int c) const { return pixels[size_t(r * 64 + c)]; }
    bool coefficients_clear() const {
        for (int32_t c : coef)
            if (c) return false;
        return true;
    }
};

TEST(Transform, DcOnlyShortcut) {
    struct Case {
        int32_t dc;
        int want[4]; // added value per transform size
    };
    const Case cases[] = {
        {8, {0, 0, 0, 0}}, {64, {2, 1, 1, 1}}, {-64, {-2, -1, 0, 0}}, {1000, {31, 16, 8, 8}}};
    for (const Case& c : cases) {
        for (int tx = 0; tx < 4; ++tx) {
            SCOPED_TRACE(std::to_string(c.dc) + " at size " + std::to_string(4 << tx));
            Block b(tx);
            b.coef[0] = c.dc;
            b.run(tx, 0, 1, 1);
            EXPECT_EQ(b.at(0, 0), 100 + c.want[tx]);
            EXPECT_EQ(b.at(b.n - 1, b.n - 1), 100 + c.want[tx]);
            EXPECT_TRUE(b.coefficients_clear());
            // The full transform of the same block gives the same pixels.
            Block full(tx);
            full.coef[0] = c.dc;
            full.run(tx, 0, 2, 1);
            EXPECT_EQ(full.pixels, b.pixels);
        }
    }
    // With another type the full transform runs; a large value saturates.
    Block sat(3, 10);
    sat.coef[0] = 300 * 64 * 8;
    sat.run(3, 0, 1, 1);
    EXPECT_EQ(sat.at(31, 31), 255);
    Block low(3, 200);
    low.coef[0] = -300 * 64 * 8;
    low.run(3, 0, 1, 1);
    EXPECT_EQ(low.at(0, 0), 0);
}

TEST(Transform, LosslessAddsWithoutRounding) {
    Block b(0);
    b.coef[0] = 16;
    b.run(0, 0, 1, 1, true);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(b.at(r, c), 101);
    EXPECT_TRUE(b.coefficients_clear());
}

TEST(Transform, SkippedRowGroupsChangeNothing) {
    std::mt19937 rng(9);
    for (int tx : {2, 3}) {
        for (int type : {0, 1, 2, 3}) {
            if (tx == 3 && type) continue;
            const int n = 4 << tx;
            for (int64_t rows : {1, 8, 9}) {
                SCOPED_TRACE(std::to_string(n) + " type " + std::to_string(type) + " rows " +
                             std::to_string(rows));
                Block fast(tx), slow(tx);
                for (int r = 0; r < rows; ++r)
                    for (int c = 0; c < n; ++c)
                        fast.coef[size_t(c * n + r)] = slow.coef[size_t(c * n + r)] =
                            int32_t(rng() % 201) - 100;
                fast.run(tx, type, n * n, rows);
                slow.run(tx, type, n * n, n);
                EXPECT_EQ(fast.pixels, slow.pixels);
                EXPECT_TRUE(fast.coefficients_clear());
            }
        }
    }
}

TEST(Transform, HugeCoefficientsStayDefined) {
    // Values far outside a conforming stream's range wrap in 32 bits and the pixels clip.
    for (int tx = 0; tx < 4; ++tx) {
        Block b(tx);
        for (int i = 0; i < b.n * b.n; ++i) b.coef[size_t(i)] = (i & 1) ? INT32_MAX : INT32_MIN;
        b.run(tx, tx == 3 ? 0 : 3, b.n * b.n, b.n);
        EXPECT_TRUE(b.coefficients_clear());
    }
}

} // namespace
} // namespace vp9

namespace vp9 {
namespace {

// The 256-bit build gives the baseline's pixels for every size and type, from small and from
// huge (wrapping) coefficients, full blocks and blocks with only their first rows coded, and
// clears the same coefficients.
TEST(Transform, VectorBuildEqualsTheBaseline) {
    if (!use_avx2) GTEST_SKIP() << "this processor has no AVX2";
    std::mt19937 rng(11);
    for (int tx = 0; tx < 4; ++tx)
        for (int type = 0; type < 4; ++type)
            for (int round = 0; round < 60; ++round) {
                SCOPED_TRACE(std::to_string(tx) + " " + std::to_string(type) + " " +
                             std::to_string(round));
                const int n = 4 << tx;
                const int rows = round % 3 == 0 ? 1 + int(rng() % uint32_t(n)) : n;
                const int32_t range = round % 5 == 4 ? 1 << 30 : round % 2 ? 2000 : 60;
                std::vector<int32_t> a(1024, 0), b(1024, 0);
                std::vector<int16_t> all(size_t(n * n));
                for (int i = 0; i < n * n; ++i) all[size_t(i)] = int16_t(i);
                for (int c = 0; c < n; ++c)
                    for (int r = 0; r < rows; ++r)
                        if (rng() % 3 == 0)
                            a[size_t(c * n + r)] =
                                int32_t(int64_t(rng() % (2 * uint32_t(range) + 1)) - range);
                a[0] = a[0] ? a[0] : 7;
                b = a;
                std::vector<uint8_t> pa(64 * 32), pb;
                for (uint8_t& p : pa) p = uint8_t(rng());
                pb = pa;
                inverse_transform_add(a.data(), pa.data(), 64, tx, type, n * n, rows, false,
                                      all.data());
                inverse_transform_add_avx2(b.data(), pb.data(), 64, tx, type, n * n, rows, false,
                                           all.data());
                ASSERT_TRUE(pa == pb);
                ASSERT_TRUE(a == b);
            }
}

} // namespace
} // namespace vp9
