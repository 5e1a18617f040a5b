/* An EGL vendor library that crashes the process as soon as libglvnd's EGL loads it: what a
   broken GL driver does to a start, for the crash guard's test. */
#include <signal.h>

__attribute__((visibility("default"))) int __egl_Main(unsigned version, const void* exports,
                                                      void* vendor, void* imports) {
    (void)version;
    (void)exports;
    (void)vendor;
    (void)imports;
    raise(SIGSEGV);
    return 0;
}
