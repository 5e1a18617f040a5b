// Unicode tables of the text built-ins, generated into text_tables.cpp by scripts/gen-unicode
// (scripts/unicode/zerk.py): grapheme break classes, pictographs and the simple case mappings
// (wide characters and emoji are base's, base/unicode.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/unicode.h"

namespace zerk_core {

enum Break_Class : uint8_t {
    Gcb_Other,
    Gcb_CR,
    Gcb_LF,
    Gcb_Control,
    Gcb_Extend,
    Gcb_ZWJ,
    Gcb_RI,
    Gcb_Prepend,
    Gcb_SpacingMark,
    Gcb_L,
    Gcb_V,
    Gcb_T,
    Gcb_LV,
    Gcb_LVT,
};

struct Break_Range {
    uint32_t lo, hi;
    uint8_t cls;
};

struct Case_Pair {
    uint32_t from, to;
};

extern const Break_Range k_break_classes[];
extern const size_t k_break_classes_size;
extern const base::Unicode_Range k_pictographic[];
extern const size_t k_pictographic_size;
extern const Case_Pair k_upper[];
extern const size_t k_upper_size;
extern const Case_Pair k_lower[];
extern const size_t k_lower_size;

} // namespace zerk_core
