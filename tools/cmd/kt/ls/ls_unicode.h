// Code-point tables of the name widths: what shows as non-printable (generated into
// ls_unicode.cpp by gen_ls_unicode.py), what takes no column and what takes two.
// Covered by tools/cmd/test/ls_test.cpp.
#pragma once

#include <cstddef>

#include "base/unicode.h"

namespace kt {

extern const base::Unicode_Range ls_unprintable[];
extern const size_t ls_unprintable_count;

} // namespace kt
