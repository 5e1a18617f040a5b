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

} // namespace

extern "C" float __wrap_powf(float x, float y) {
    static auto f = reinterpret_cast<float (*)(float, float)>(symbol("libm.so.6", "powf"));
    return f ? f(x, y) : NAN;
}

extern "C" double __wrap_log(double x) {
    static auto f = reinterpret_cast<double (*)(double)>(symbol("libm.so.6", "log"));
    return f ? f(x) : NAN;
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
