// Number built-ins: abs, sqrt and the trigonometric functions, exp and the logarithms (exact for
// exact powers), pow, hypot, sign, clamp, pi, round, floor and ceil. Handlers declared in
// handlers.h; covered by tools/zerk/core/test/builtins_test.cpp and the cases under
// tools/zerk/core/test/cases/.
#include <cmath>
#include <cstring>

#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"

namespace zerk_core {

namespace {

// The natural logarithms of 2 and 10 as doubles: the divisors of log2 and log10.
constexpr double k_ln2 = 0.6931471805599453;
constexpr double k_ln10 = 2.302585092994046;
// A quotient this close to a whole number may be an exact power that rounding moved off it.
constexpr double k_power_slack = 1e-9;
// round keeps at most this many digits after the point: 10^16 is past a double's precision.
constexpr uint64_t k_max_round_digits = 15;
// The first doubles outside the 64-bit int range.
constexpr double k_two_63 = 9223372036854775808.0;

double as_double(Value v) { return is_float(v) ? as_float(v) : static_cast<double>(int_of(v)); }

// Reads one number into *d; false with the shared message when it is not one.
bool number(Vm* vm, const char* name, Value v, double* d) {
    if (!need_number(vm, name, v)) return false;
    *d = as_double(v);
    return true;
}

// A float that must become a whole number: refused when it is NaN, infinite or out of range.
Value whole_of(Vm* vm, const char* name, double d) {
    if (d != d || d >= k_two_63 || d < -k_two_63) {
        set_err(vm, "%s: %v is not a whole number that fits in 64 bits", {name, d});
        return k_nil;
    }
    return make_int(vm, static_cast<int64_t>(d));
}

// One number in, one float out.
Value math_unary(Vm* vm, const char* name, Value* args, int n, double (*f)(double)) {
    double x;
    if (!check_count(vm, name, n, 1, 1) || !number(vm, name, args[0], &x)) return k_nil;
    return make_float(f(x));
}

// The exact-power rule: log_b(x), and exactly k when b^k is x for the k it rounds to.
double exact_log(double x, double ln_b, double (*power)(double, double), double b) {
    double q = std::log(x) / ln_b;
    double k = std::round(q);
    if (std::fabs(q - k) < k_power_slack && power(b, k) == x) return k;
    return q;
}

double pow2(double, double k) { return std::exp2(k); }

double asin_clamped(double x) { return std::asin(x < -1 ? -1 : (x > 1 ? 1 : x)); }
double acos_clamped(double x) { return std::acos(x < -1 ? -1 : (x > 1 ? 1 : x)); }
double log2_exact(double x) { return exact_log(x, k_ln2, pow2, 2); }
double log10_exact(double x) { return exact_log(x, k_ln10, std::pow, 10); }

} // namespace

Value b_abs(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "abs", n, 1, 1) || !need_number(vm, "abs", args[0])) return k_nil;
    Value x = args[0];
    if (is_float(x)) return make_float(std::fabs(as_float(x)));
    int64_t i = int_of(x);
    if (i == INT64_MIN) {
        set_err(vm, "this number no longer fits in 64 bits");
        return k_nil;
    }
    return make_int(vm, i < 0 ? -i : i);
}

Value b_sqrt(Vm* vm, Value* args, int n) { return math_unary(vm, "sqrt", args, n, std::sqrt); }
Value b_sin(Vm* vm, Value* args, int n) { return math_unary(vm, "sin", args, n, std::sin); }
Value b_cos(Vm* vm, Value* args, int n) { return math_unary(vm, "cos", args, n, std::cos); }
Value b_exp(Vm* vm, Value* args, int n) { return math_unary(vm, "exp", args, n, std::exp); }

Value b_tan(Vm* vm, Value* args, int n) {
    double x;
    if (!check_count(vm, "tan", n, 1, 1) || !number(vm, "tan", args[0], &x)) return k_nil;
    // Sine over cosine from one joint computation: an odd multiple of pi/2 gives a large
    // finite number, as the two values say.
    double s, c;
    sincos(x, &s, &c);
    return make_float(s / c);
}

Value b_asin(Vm* vm, Value* args, int n) { return math_unary(vm, "asin", args, n, asin_clamped); }
Value b_acos(Vm* vm, Value* args, int n) { return math_unary(vm, "acos", args, n, acos_clamped); }
Value b_log2(Vm* vm, Value* args, int n) { return math_unary(vm, "log2", args, n, log2_exact); }
Value b_log10(Vm* vm, Value* args, int n) { return math_unary(vm, "log10", args, n, log10_exact); }

Value b_atan(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "atan", n, 1, 2)) return k_nil;
    double y, x = 1;
    if (!number(vm, "atan", args[0], &y)) return k_nil;
    if (n == 2 && !number(vm, "atan", args[1], &x)) return k_nil;
    return make_float(std::atan2(y, x));
}

Value b_atan2(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "atan2", n, 2, 2)) return k_nil;
    return b_atan(vm, args, n);
}

Value b_log(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "log", n, 1, 2)) return k_nil;
    double x, base;
    if (!number(vm, "log", args[0], &x)) return k_nil;
    if (n == 1) return make_float(std::log(x));
    if (!number(vm, "log", args[1], &base)) return k_nil;
    return make_float(exact_log(x, std::log(base), std::pow, base));
}

Value b_pow(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "pow", n, 2, 2)) return k_nil;
    // Both values are looked at, so the last one that is not a number is the one named.
    bool ok = need_number(vm, "pow", args[0]);
    ok = need_number(vm, "pow", args[1]) && ok;
    if (!ok) return k_nil;
    return make_float(std::pow(as_double(args[0]), as_double(args[1])));
}

Value b_hypot(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "hypot", n, 2, 3)) return k_nil;
    double v[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i)
        if (!number(vm, "hypot", args[i], &v[i])) return k_nil;
    // Computed directly, without scaling: huge values overflow to infinity.
    double sum = v[0] * v[0] + v[1] * v[1];
    if (n == 3) sum += v[2] * v[2];
    return make_float(std::sqrt(sum));
}

Value b_sign(Vm* vm, Value* args, int n) {
    double x;
    if (!check_count(vm, "sign", n, 1, 1) || !number(vm, "sign", args[0], &x)) return k_nil;
    return make_small_int(x > 0 ? 1 : (x < 0 ? -1 : 0));
}

Value b_clamp(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "clamp", n, 3, 3)) return k_nil;
    bool ok = true;
    for (int i = 0; i < 3; ++i) ok = need_number(vm, "clamp", args[i]) && ok;
    if (!ok) return k_nil;
    double x = as_double(args[0]), lo = as_double(args[1]), hi = as_double(args[2]);
    if (lo > hi) {
        set_err(vm, "clamp's low end %v is above its high end %v", {lo, hi});
        return k_nil;
    }
    if (lo > x) return args[1];
    if (x > hi) return args[2];
    return args[0];
}

Value b_pi(Vm* vm, Value*, int n) {
    if (!check_count(vm, "pi", n, 0, 0)) return k_nil;
    return make_float(M_PI);
}

Value b_round(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "round", n, 1, 2)) return k_nil;
    double x;
    if (!number(vm, "round", args[0], &x)) return k_nil;
    if (n == 1) {
        if (is_int(args[0])) return args[0];
        return whole_of(vm, "round", std::round(x));
    }
    if (!need_whole(vm, "round", args[1])) return k_nil;
    int64_t digits = int_of(args[1]);
    if (static_cast<uint64_t>(digits) > k_max_round_digits) {
        set_err(vm, "round's digits are 0 to 15, not %d", {digits});
        return k_nil;
    }
    double p = std::pow(10.0, static_cast<double>(digits));
    return make_float(std::round(x * p) / p);
}

Value b_floor(Vm* vm, Value* args, int n) {
    double x;
    if (!check_count(vm, "floor", n, 1, 1) || !number(vm, "floor", args[0], &x)) return k_nil;
    if (is_int(args[0])) return args[0];
    return whole_of(vm, "floor", std::floor(x));
}

Value b_ceil(Vm* vm, Value* args, int n) {
    double x;
    if (!check_count(vm, "ceil", n, 1, 1) || !number(vm, "ceil", args[0], &x)) return k_nil;
    if (is_int(args[0])) return args[0];
    return whole_of(vm, "ceil", std::ceil(x));
}

} // namespace zerk_core
