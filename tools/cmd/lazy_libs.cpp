// Library functions a few commands and the shell's history search call, taken from the shared
// library the first time they run: kivotool and kivoterm are linked with --wrap for them (see
// tools/cmd/CMakeLists.txt and src/app/program/CMakeLists.txt), so starting one neither loads those
// libraries nor carries their static copies (libcrypto's would add its processor probe and 380 KB
// of pointer tables to every start). The test builds link the libraries themselves; these run in
// the release and bench programs, which also leave out the C++ runtime's demangler (see the end).
// kivosh's release and bench programs carry every library inside them and take what they need
// of these from tools/sh/static_libc.cpp instead.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <dlfcn.h>
#include <openssl/evp.h>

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

// A function's name as a template argument, so each one-number function below keeps its own
// looked-up address.
template <size_t N>
struct Name {
    char text[N];
    constexpr Name(const char (&s)[N]) {
        for (size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};

template <Name F>
double unary_of(double x) {
    static auto f = math<Unary>(F.text);
    return unary(f, x);
}

template <Name F>
double int_and_double(int n, double x) {
    static auto f = math<double (*)(int, double)>(F.text);
    return f ? f(n, x) : NAN;
}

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

// jq's math natives.
extern "C" double __wrap_acos(double x) { return unary_of<"acos">(x); }
extern "C" double __wrap_acosh(double x) { return unary_of<"acosh">(x); }
extern "C" double __wrap_asin(double x) { return unary_of<"asin">(x); }
extern "C" double __wrap_asinh(double x) { return unary_of<"asinh">(x); }
extern "C" double __wrap_atan(double x) { return unary_of<"atan">(x); }
extern "C" double __wrap_atanh(double x) { return unary_of<"atanh">(x); }
extern "C" double __wrap_cbrt(double x) { return unary_of<"cbrt">(x); }
extern "C" double __wrap_cosh(double x) { return unary_of<"cosh">(x); }
extern "C" double __wrap_erf(double x) { return unary_of<"erf">(x); }
extern "C" double __wrap_erfc(double x) { return unary_of<"erfc">(x); }
extern "C" double __wrap_expm1(double x) { return unary_of<"expm1">(x); }
extern "C" double __wrap_j0(double x) { return unary_of<"j0">(x); }
extern "C" double __wrap_j1(double x) { return unary_of<"j1">(x); }
extern "C" double __wrap_lgamma(double x) { return unary_of<"lgamma">(x); }
extern "C" double __wrap_log1p(double x) { return unary_of<"log1p">(x); }
extern "C" double __wrap_nearbyint(double x) { return unary_of<"nearbyint">(x); }
extern "C" double __wrap_sinh(double x) { return unary_of<"sinh">(x); }
extern "C" double __wrap_tan(double x) { return unary_of<"tan">(x); }
extern "C" double __wrap_tanh(double x) { return unary_of<"tanh">(x); }
extern "C" double __wrap_tgamma(double x) { return unary_of<"tgamma">(x); }
extern "C" double __wrap_y0(double x) { return unary_of<"y0">(x); }
extern "C" double __wrap_y1(double x) { return unary_of<"y1">(x); }
extern "C" double __wrap_jn(int n, double x) { return int_and_double<"jn">(n, x); }
extern "C" double __wrap_yn(int n, double x) { return int_and_double<"yn">(n, x); }

extern "C" double __wrap_fma(double x, double y, double z) {
    static auto f = math<double (*)(double, double, double)>("fma");
    return f ? f(x, y, z) : NAN;
}

// bench's names for its history files, crash reports' signatures. Without the library the digest is
// all zeros: one name for every folder, never a crash.
extern "C" unsigned char* __wrap_SHA256(const unsigned char* data, size_t n, unsigned char* md) {
    using Sha256 = unsigned char* (*)(const unsigned char*, size_t, unsigned char*);
    static auto f = reinterpret_cast<Sha256>(symbol("libcrypto.so.3", "SHA256"));
    if (f) return f(data, n, md);
    std::memset(md, 0, 32);
    return md;
}

// The crash report's proof of work (kivosh's reporter sends it): SHA-256 through libcrypto's
// digest calls. Without the library a context is never made, which the sender takes as a
// failed proof, never a crash.
namespace {
void* crypto(const char* name) { return symbol("libcrypto.so.3", name); }
} // namespace

// The control port's key digests. Without the library the digest fails, which its caller
// treats as fatal: a key is never compared against a made-up digest.
extern "C" int __wrap_EVP_Digest(const void* data, size_t n, unsigned char* md, unsigned int* size,
                                 const EVP_MD* type, ENGINE* e) {
    using Fn = int (*)(const void*, size_t, unsigned char*, unsigned int*, const EVP_MD*, ENGINE*);
    static auto f = reinterpret_cast<Fn>(crypto("EVP_Digest"));
    return f ? f(data, n, md, size, type, e) : 0;
}

extern "C" EVP_MD_CTX* __wrap_EVP_MD_CTX_new() {
    static auto f = reinterpret_cast<EVP_MD_CTX* (*)()>(crypto("EVP_MD_CTX_new"));
    return f ? f() : nullptr;
}

extern "C" void __wrap_EVP_MD_CTX_free(EVP_MD_CTX* c) {
    static auto f = reinterpret_cast<void (*)(EVP_MD_CTX*)>(crypto("EVP_MD_CTX_free"));
    if (f) f(c);
}

extern "C" const EVP_MD* __wrap_EVP_sha256() {
    static auto f = reinterpret_cast<const EVP_MD* (*)()>(crypto("EVP_sha256"));
    return f ? f() : nullptr;
}

extern "C" int __wrap_EVP_DigestInit_ex(EVP_MD_CTX* c, const EVP_MD* t, ENGINE* e) {
    using Fn = int (*)(EVP_MD_CTX*, const EVP_MD*, ENGINE*);
    static auto f = reinterpret_cast<Fn>(crypto("EVP_DigestInit_ex"));
    return f ? f(c, t, e) : 0;
}

extern "C" int __wrap_EVP_DigestUpdate(EVP_MD_CTX* c, const void* d, size_t n) {
    using Fn = int (*)(EVP_MD_CTX*, const void*, size_t);
    static auto f = reinterpret_cast<Fn>(crypto("EVP_DigestUpdate"));
    return f ? f(c, d, n) : 0;
}

extern "C" int __wrap_EVP_MD_CTX_copy_ex(EVP_MD_CTX* out, const EVP_MD_CTX* in) {
    using Fn = int (*)(EVP_MD_CTX*, const EVP_MD_CTX*);
    static auto f = reinterpret_cast<Fn>(crypto("EVP_MD_CTX_copy_ex"));
    return f ? f(out, in) : 0;
}

extern "C" int __wrap_EVP_DigestFinal_ex(EVP_MD_CTX* c, unsigned char* md, unsigned int* n) {
    using Fn = int (*)(EVP_MD_CTX*, unsigned char*, unsigned int*);
    static auto f = reinterpret_cast<Fn>(crypto("EVP_DigestFinal_ex"));
    return f ? f(c, md, n) : 0;
}

// The C++ runtime's last words on an exception nobody caught print the type's name as the
// compiler wrote it: the program carries no demangler.
extern "C" char* __wrap___cxa_demangle(const char*, char*, size_t*, int* status) {
    if (status) *status = -2;
    return nullptr;
}
