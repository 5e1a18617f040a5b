// The two math functions the history search's score tables call, taken from the math library
// the first time they run: the shell program is linked with --wrap for them, so starting it
// does not load that library (see CMakeLists.txt). The test builds link the library itself;
// these run in the release and bench programs (suggestions from the shared history).
#include <cmath>
#include <dlfcn.h>

namespace {

void* libm_symbol(const char* name) {
    static void* lib = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    return lib ? dlsym(lib, name) : nullptr;
}

} // namespace

extern "C" float __wrap_powf(float x, float y) {
    static auto f = reinterpret_cast<float (*)(float, float)>(libm_symbol("powf"));
    return f ? f(x, y) : NAN;
}

extern "C" double __wrap_log(double x) {
    static auto f = reinterpret_cast<double (*)(double)>(libm_symbol("log"));
    return f ? f(x) : NAN;
}
