// The Unicode bidirectional algorithm for one paragraph: explicit embeddings, overrides and
// isolates, weak and neutral types, paired brackets, implicit levels, then the levels of one
// line and its visual order. Works on arrays of bidi classes, one per character (or per piece
// the caller groups characters into), with the code points when brackets are to pair.
// Entry points: class_of, mirror_of, first_strong, resolve_paragraph, line_levels,
// visual_order. Covered by shape/test/bidi_test.cpp and the bidicheck conformance program.
#pragma once

#include <cstdint>
#include <span>

#include "base/mem.h"

namespace bidi {

enum class Class : uint8_t {
    L,
    R,
    AL,
    EN,
    ES,
    ET,
    AN,
    CS,
    NSM,
    BN,
    B,
    S,
    WS,
    ON,
    LRE,
    LRO,
    RLE,
    RLO,
    PDF,
    LRI,
    RLI,
    FSI,
    PDI
};
inline constexpr int class_count = 23;

// Auto: the paragraph's level from its first strong character; LTR: level 0; RTL: level 1.
enum class Direction : uint8_t { Auto, LTR, RTL };

// The level of a character the algorithm removes (embedding and override controls, boundary
// neutrals): it has none of its own.
inline constexpr uint8_t removed_level = 255;
// The deepest explicit level, and the most brackets open at once in one run sequence.
inline constexpr uint8_t max_depth = 125;
inline constexpr int max_open_brackets = 63;

// The bidi class of a code point (L past U+10FFFF).
Class class_of(uint32_t cp);
// Whether text holding the code point needs reordering: a letter written right to left, an Arabic
// digit or a directional control (of class R, AL, AN or LRE to PDI), at U+0590 or above.
bool reorders(uint32_t cp);
// The code point whose glyph mirrors this one's, or cp itself.
uint32_t mirror_of(uint32_t cp);

// The first strong class of classes[from, to): 1 for R or AL, 0 for L, -1 when there is none
// before `to`, a paragraph separator comes first, or an isolate without its closing PDI does.
// Isolated text (an initiator to its matching PDI, given by matching_pdi) is passed over.
int first_strong(std::span<const Class> classes, std::span<const int32_t> matching_pdi,
                 int64_t from, int64_t to);

// Resolves the levels of one paragraph into levels[0, n) (n = classes.size()) and returns the
// paragraph's level; removed characters get removed_level. code_points may be empty (brackets
// are then not paired), else it holds at least n code points; levels holds at least n.
// default_level is the level of an Auto paragraph without a strong character. Temporary
// arrays come from `a`; when it fails, every character gets the paragraph's level.
uint8_t resolve_paragraph(std::span<const Class> classes, std::span<const uint32_t> code_points,
                          Direction direction, uint8_t default_level, std::span<uint8_t> levels,
                          base::Allocator a = base::heap_allocator());

// The levels of one line (the paragraph's, or a part of it): copied to `out`, with white space
// and isolate controls before a segment or paragraph separator and at the line's end returned
// to the paragraph's level.
void line_levels(std::span<const Class> classes, std::span<const uint8_t> levels,
                 uint8_t para_level, std::span<uint8_t> out);

// order[k] = the logical index shown at visual position k, from the line's levels (no
// removed_level among them: callers give a removed character the level before it). False only
// when the allocator fails (order then keeps the logical order).
bool visual_order(std::span<const uint8_t> levels, std::span<int32_t> order,
                  base::Allocator a = base::heap_allocator());

} // namespace bidi
