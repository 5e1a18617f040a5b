// Library functions a few hosted commands and the history search call, taken from the shared
// library the first time they run: the shell program is linked with --wrap for them (see
// CMakeLists.txt), so starting it neither loads those libraries nor carries their static
// copies, whose pointer tables (380 KB for libcrypto) would all be relocated at every start.
// The test builds link the libraries themselves; these run in the release and bench programs.
#include <cmath>
#include <cstring>
#include <dlfcn.h>

namespace {

void* symbol(const char* library, const char* name) {
    void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    return lib ? dlsym(lib, name) : nullptr;
}

// The math library, opened at its first use. The history search's score tables call powf and
// log; awk's and jq's arithmetic the rest. Without the library a result is NaN, never a crash.
template <class Fn>
Fn math(const char* name) {
    return reinterpret_cast<Fn>(symbol("libm.so.6", name));
}

using Unary = double (*)(double);
using Binary = double (*)(double, double);

double unary(Unary f, double x) { return f ? f(x) : NAN; }
double binary(Binary f, double x, double y) { return f ? f(x, y) : NAN; }

} // namespace

extern "C" float __wrap_powf(float x, float y) {
    static auto f = math<float (*)(float, float)>("powf");
    return f ? f(x, y) : NAN;
}

extern "C" double __wrap_log(double x) {
    static auto f = math<Unary>("log");
    return unary(f, x);
}

extern "C" double __wrap_log10(double x) {
    static auto f = math<Unary>("log10");
    return unary(f, x);
}

extern "C" double __wrap_log2(double x) {
    static auto f = math<Unary>("log2");
    return unary(f, x);
}

extern "C" double __wrap_exp(double x) {
    static auto f = math<Unary>("exp");
    return unary(f, x);
}

extern "C" double __wrap_exp2(double x) {
    static auto f = math<Unary>("exp2");
    return unary(f, x);
}

extern "C" double __wrap_sin(double x) {
    static auto f = math<Unary>("sin");
    return unary(f, x);
}

extern "C" double __wrap_cos(double x) {
    static auto f = math<Unary>("cos");
    return unary(f, x);
}

extern "C" double __wrap_sqrt(double x) {
    static auto f = math<Unary>("sqrt");
    return unary(f, x);
}

extern "C" double __wrap_floor(double x) {
    static auto f = math<Unary>("floor");
    return unary(f, x);
}

extern "C" double __wrap_ceil(double x) {
    static auto f = math<Unary>("ceil");
    return unary(f, x);
}

extern "C" double __wrap_trunc(double x) {
    static auto f = math<Unary>("trunc");
    return unary(f, x);
}

extern "C" double __wrap_round(double x) {
    static auto f = math<Unary>("round");
    return unary(f, x);
}

extern "C" double __wrap_pow(double x, double y) {
    static auto f = math<Binary>("pow");
    return binary(f, x, y);
}

extern "C" double __wrap_atan2(double x, double y) {
    static auto f = math<Binary>("atan2");
    return binary(f, x, y);
}

extern "C" double __wrap_fmod(double x, double y) {
    static auto f = math<Binary>("fmod");
    return binary(f, x, y);
}

// bench's names for its history files. Without the library the digest is all zeros: one name
// for every folder, never a crash.
extern "C" unsigned char* __wrap_SHA256(const unsigned char* data, size_t n, unsigned char* md) {
    using Sha256 = unsigned char* (*)(const unsigned char*, size_t, unsigned char*);
    static auto f = reinterpret_cast<Sha256>(symbol("libcrypto.so.3", "SHA256"));
    if (f) return f(data, n, md);
    std::memset(md, 0, 32);
    return md;
}
