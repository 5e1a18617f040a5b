// A home of the test's own holding the report a crash left, with KIVO_TEST set and no automatic
// answer to the crash card; the process's own home comes back and the folder goes at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/file.h"

namespace kivo_test {

struct Crash_Home {
    std::string home, kept;
    bool had_home = false;
    Crash_Home() {
        char t[] = "/tmp/kivo-crash-home-XXXXXX";
        home = mkdtemp(t);
        const char* kept_home = std::getenv("KIVOTERM_HOME");
        had_home = kept_home != nullptr;
        kept = kept_home ? kept_home : "";
        setenv("KIVOTERM_HOME", home.c_str(), 1);
        setenv("KIVO_TEST", "1", 1);
        unsetenv("KIVOTERM_CRASH_AUTO");
        EXPECT_EQ(std::system(("mkdir -p '" + home + "/state/crashes'").c_str()), 0);
        EXPECT_TRUE(base::write_file_atomic(home + "/state/crashes/crash-20261219-000000-1.raw",
                                            "crashreport-raw 1\nproduct: KivoTerm\nversion: 1.0.1\n"
                                            "program: kivoterm\nkind: crash\ncode: signal 11\n",
                                            0600));
    }
    ~Crash_Home() {
        (void)std::system(("rm -rf '" + home + "'").c_str());
        if (had_home) setenv("KIVOTERM_HOME", kept.c_str(), 1);
        else unsetenv("KIVOTERM_HOME");
    }
};

} // namespace kivo_test
