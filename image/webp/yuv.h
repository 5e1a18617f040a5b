// VP8 colour output over whole rows: the two halves of the 9-3-3-1 chroma upsampling and the
// fixed-point YUV to RGB conversion. Defined in image/webp/yuv.cpp; used by image/webp/decode.cpp.
#pragma once

#include <cstdint>

namespace image::vp8 {

// One pixel's conversion, the definition the row form follows.
void yuv_pixel(int y, int u, int v, uint8_t* rgb);

// The vertical half of the upsampling for one output row: t[1 + c] = 3 × near[c] + far[c] over
// the chroma width cw, the edge values repeated at t[0] and t[cw + 1] (t holds cw + 2 values).
void chroma_rows(const uint8_t* near, const uint8_t* far, int64_t cw, uint16_t* t);

// The horizontal half: w upsampled chroma values for the row from t.
void chroma_columns(const uint16_t* t, int64_t w, uint8_t* out);

// w pixels of RGBA from Y and upsampled U and V rows; alpha from a row, or 255 when null.
void yuv_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* alpha, int64_t w,
             uint8_t* out);

} // namespace image::vp8
