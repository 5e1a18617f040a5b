// See cpu.h.
#include "base/cpu.h"

#include <sched.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace base {

bool cpu_has_avx2() {
#if defined(__x86_64__)
    static const bool yes = [] {
        unsigned a, b, c, d;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
        unsigned lo, hi;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        if ((lo & 6) != 6) return false; // the system saves the vector registers
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
    }();
    return yes;
#else
    return false;
#endif
}

bool cpu_has_bmi2() {
#if defined(__x86_64__)
    static const bool yes = [] {
        unsigned a, b, c, d;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & bit_BMI2)) return false;
        return __get_cpuid(0x80000001, &a, &b, &c, &d) && (c & bit_LZCNT);
    }();
    return yes;
#else
    return false;
#endif
}

int cpus_allowed() {
    constexpr int most = 8192;
    cpu_set_t* set = CPU_ALLOC(most);
    if (!set) return 0;
    const size_t size = CPU_ALLOC_SIZE(most);
    const int n = sched_getaffinity(0, size, set) == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    return n;
}

} // namespace base
