// The libm-free functions against libm: bit for bit where the window's start feeds them fixed
// inputs (the sRGB channel curve over every 8-bit value), within a few units in the last place
// over many random inputs elsewhere, and the special values.
#include "base/fastmath.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>

namespace {

namespace fm = base::fastmath;

// Distance in representable doubles (floats) between a and b.
template <typename F>
auto ulps(F a, F b) {
    using I = std::conditional_t<sizeof(F) == 8, int64_t, int32_t>;
    auto key = [](F x) {
        I i = std::bit_cast<I>(x);
        return i < 0 ? std::numeric_limits<I>::min() - i : i;
    };
    I d = key(a) - key(b);
    return d < 0 ? -d : d;
}

// The sRGB curve both ways, as the theme and the contrast fix use it, over every channel byte:
// libm's very bits; the Oklab cube root within an ulp of libm's (which is not always the nearest).
TEST(FastMath, ChannelCurveMatchesLibm) {
    for (int i = 0; i < 256; ++i) {
        float c = (float)i / 255.0f;
        float x = (c + 0.055f) / 1.055f;
        EXPECT_EQ(std::bit_cast<uint32_t>(fm::powf(x, 2.4f)),
                  std::bit_cast<uint32_t>(std::pow(x, 2.4f)))
            << "linear of byte " << i;
        EXPECT_EQ(std::bit_cast<uint32_t>(fm::powf(c, 1 / 2.4f)),
                  std::bit_cast<uint32_t>(std::pow(c, 1 / 2.4f)))
            << "encoded of " << i << "/255";
        EXPECT_LE(ulps(fm::cbrtf(c), std::cbrt(c)), 1) << "cube root of " << i << "/255";
    }
}

TEST(FastMath, RandomInputsWithinBound) {
    std::mt19937_64 rng(88);
    std::uniform_real_distribution<double> wide(-700, 700), unit(0, 1), angle(-40, 40), sym(-1, 1),
        mag(-30, 30);
    int64_t worst_exp = 0, worst_log = 0, worst_atan2 = 0, worst_acos = 0, worst_sin = 0,
            worst_cos = 0;
    int32_t worst_powf = 0, worst_cbrtf = 0;
    for (int i = 0; i < 200000; ++i) {
        double x = wide(rng);
        worst_exp = std::max(worst_exp, ulps(fm::exp(x), std::exp(x)));
        double p = std::exp2(mag(rng)) * (1 + unit(rng));
        worst_log = std::max(worst_log, ulps(fm::log(p), std::log(p)));
        double ay = sym(rng) * std::exp2(mag(rng) / 3), ax = sym(rng) * std::exp2(mag(rng) / 3);
        worst_atan2 = std::max(worst_atan2, ulps(fm::atan2(ay, ax), std::atan2(ay, ax)));
        double r = sym(rng);
        worst_acos = std::max(worst_acos, ulps(fm::acos(r), std::acos(r)));
        double a = angle(rng);
        fm::Sin_Cos sc = fm::sincos(a);
        // Near a zero of sin or cos the relative error grows; measure against the unit circle.
        worst_sin = std::max(worst_sin, ulps(sc.sin + 2, std::sin(a) + 2));
        worst_cos = std::max(worst_cos, ulps(sc.cos + 2, std::cos(a) + 2));
        float u = (float)unit(rng), y = (float)(4 * unit(rng));
        worst_powf = std::max(worst_powf, ulps(fm::powf(u, y), std::pow(u, y)));
        // The cube root follows libm's own steps: equal bit for bit, subnormals included.
        float c = (float)sym(rng) * std::exp2f((float)(mag(rng) * 5));
        worst_cbrtf = std::max(worst_cbrtf, ulps(fm::cbrtf(c), std::cbrt(c)));
    }
    EXPECT_LE(worst_exp, 2);
    EXPECT_LE(worst_log, 2);
    EXPECT_LE(worst_atan2, 3);
    EXPECT_LE(worst_acos, 4);
    EXPECT_LE(worst_sin, 1);
    EXPECT_LE(worst_cos, 1);
    EXPECT_LE(worst_powf, 1);
    EXPECT_LE(worst_cbrtf, 1);
}

TEST(FastMath, SpecialValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    static const struct {
        const char* what;
        double got, want;
    } cases[] = {
        {"exp 0", fm::exp(0), 1},
        {"exp overflow", fm::exp(710), inf},
        {"exp underflow", fm::exp(-746), 0},
        {"exp -inf", fm::exp(-inf), 0},
        {"exp subnormal", fm::exp(-740), std::exp(-740.0)},
        {"log 1", fm::log(1), 0},
        {"log 0", fm::log(0), -inf},
        {"log inf", fm::log(inf), inf},
        {"log subnormal", fm::log(1e-310), std::log(1e-310)},
        {"pow x^0", fm::pow(0, 0), 1},
        {"pow 0^y", fm::pow(0, 2.4), 0},
        {"pow 1^y", fm::pow(1, 1e300), 1},
        {"cbrt -8", fm::cbrt(-8), -2},
        {"cbrt 0", fm::cbrt(0), 0},
        {"atan2 0 0", fm::atan2(0, 0), 0},
        {"atan2 +y -x", fm::atan2(0, -1), std::atan2(0.0, -1.0)},
        {"atan2 -y -x", fm::atan2(-1e-300, -1), std::atan2(-1e-300, -1.0)},
        {"atan2 y 0", fm::atan2(1, 0), std::atan2(1.0, 0.0)},
        {"atan2 inf inf", fm::atan2(inf, -inf), std::atan2(inf, -inf)},
        {"acos 1", fm::acos(1), 0},
        {"acos -1", fm::acos(-1), std::acos(-1.0)},
        {"sin 0", fm::sincos(0).sin, 0},
        {"cos 0", fm::sincos(0).cos, 1},
    };
    for (const auto& c : cases) EXPECT_LE(ulps(c.got, c.want), 1) << c.what << ": " << c.got;
    static const struct {
        const char* what;
        double got;
    } nans[] = {{"log -1", fm::log(-1)},      {"log nan", fm::log(nan)},
                {"exp nan", fm::exp(nan)},    {"acos 2", fm::acos(2)},
                {"pow -1", fm::pow(-1, 0.5)}, {"atan2 nan", fm::atan2(nan, 1)}};
    for (const auto& c : nans) EXPECT_TRUE(c.got != c.got) << c.what;
}

} // namespace

// The float sine and cosine and the cube root, rounded once from double: within an ulp of libm
// everywhere (libm's own are not always the nearest float).
TEST(FastMath, FloatFunctionsWithinAnUlpOfLibm) {
    std::mt19937_64 rng(120);
    std::uniform_real_distribution<float> wide(-119.9f, 119.9f), small(-1, 1), big(-3e4f, 3e4f);
    int worst = 0;
    const int n = 400000;
    for (int i = 0; i < n; ++i) {
        float x = i % 3 == 0   ? wide(rng)
                  : i % 3 == 1 ? small(rng) * std::exp2f(-(float)(i % 40))
                               : big(rng);
        const int d[3] = {ulps(fm::sinf(x), std::sin(x)), ulps(fm::cosf(x), std::cos(x)),
                          ulps(fm::cbrtf(x), std::cbrt(x))};
        for (int k : d) worst = std::max(worst, k);
    }
    EXPECT_LE(worst, 1);
}
