// str_printf around its stack buffer's size: what fits takes one vsnprintf, what does not a
// second one into a string of the exact length; both must give the whole text.
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Str_Printf, Lengths_Round_The_First_Buffer) {
    // The buffer holds 255 characters and the NUL: 255 is the last that fits, 256 the first
    // that takes the second call.
    for (size_t n : {size_t(0), size_t(1), size_t(255), size_t(256), size_t(257), size_t(5000)}) {
        SCOPED_TRACE(n);
        const std::string want(n, 'x');
        EXPECT_EQ(base::str_printf("%s", want.c_str()), want);
        // A conversion after the long argument, so the second call must read every argument
        // again from its own copy of the list.
        EXPECT_EQ(base::str_printf("%s|%d", want.c_str(), 42), want + "|42");
    }
}

} // namespace
