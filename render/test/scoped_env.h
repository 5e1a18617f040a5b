// An environment variable set (or, given null, unset) for the life of a test's scope, and
// unset after it.
#pragma once

#include <cstdlib>
#include <string>

namespace render_test {

struct Env {
    std::string name;
    Env(const char* n, const char* v) : name(n) {
        if (v) setenv(n, v, 1);
        else unsetenv(n);
    }
    ~Env() { unsetenv(name.c_str()); }
};

} // namespace render_test
