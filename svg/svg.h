// SVG pictures: bytes of a drawing (UTF-8, UTF-16 with a byte order mark, or gzip) in,
// premultiplied RGBA pixels out. Entry points render, source_text, info, sniff, root_length.
// Covered by svg/test/svg_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/mem.h"

namespace svg {

// One run of text for a provider of glyph outlines: the run after white space is collapsed,
// the font asked for, and the pen on the baseline (user units).
struct Text_Request {
    std::string_view text;
    std::string_view family;
    int weight = 400;
    bool italic = false;
    double size = 16;
    double letter_spacing = 0, word_spacing = 0;
    double x = 0, y = 0;
};

// One piece of an outline: 'M' and 'L' use p0; 'C' has the controls p0 and p1 and ends at p2;
// 'Z' closes the sub-path.
struct Segment {
    double p0[2] = {0, 0};
    double p1[2] = {0, 0};
    double p2[2] = {0, 0};
    char kind = 'Z';
};

// Appends the run's outlines (user units, y down, the first glyph's origin at the pen) and
// returns the advance along x.
struct Text_Outliner {
    double (*outline)(void* user, const Text_Request& request,
                      std::vector<Segment>& segments) = nullptr;
    void* user = nullptr;
};

struct Render_Options {
    int64_t width = 0;  // requested width in pixels; 0 or less: derived
    int64_t height = 0; // requested height in pixels; 0 or less: derived
    double scale = 0;   // factor on the intrinsic size when neither is given; 0 or less: 1
    // The initial `color` of the root (0..1); all zero is opaque black, an alpha of 0 or less 1.
    float colour[4] = {0, 0, 0, 0};
    std::string_view extra_css;  // read before the document's own style sheets
    bool dark = false;           // prefers-color-scheme: dark
    Text_Outliner text_outliner; // none: text is not drawn
    int64_t depth = 0;           // nesting: 0 at the top, +1 for a picture inside a picture
};

// Pixels of width x height x 4 bytes, rows top to bottom, red, green, blue, alpha, premultiplied;
// allocated with the caller's allocator and theirs to free (width * height * 4 bytes).
struct Render_Result {
    uint8_t* pixels = nullptr;
    int64_t width = 0;
    int64_t height = 0;
};

// Largest picture side and area; larger requests are refused before anything is allocated.
inline constexpr int64_t k_max_side = 16384;
inline constexpr int64_t k_max_pixels = 67108864;
// Largest document text, compressed or not.
inline constexpr int64_t k_max_text = 67108864;

// True when a picture was made (also when drawing stopped early on a budget or the root is not
// displayed). On failure the result is all zero and nothing is allocated.
bool render(std::span<const uint8_t> bytes, const Render_Options& options,
            const base::Allocator& alloc, Render_Result* result);

// The document as UTF-8 text: the input itself, or inflated / converted into storage.
bool source_text(std::span<const uint8_t> bytes, std::string& storage, std::string_view& text);

// An absolute length as the root's width and height accept it, in px.
bool root_length(std::string_view text, double* px);

// Whether the bytes hold an SVG document (by its first element).
bool sniff(std::span<const uint8_t> bytes);

// The intrinsic size of the root without drawing; true when both are above 0.
bool info(std::span<const uint8_t> bytes, double* width, double* height);

// The proportions of the root, for a missing height: its view box's width and height, else its
// width and height attributes in px when both are above 0; false when neither is there.
bool root_units(std::span<const uint8_t> bytes, double* width, double* height);

} // namespace svg
