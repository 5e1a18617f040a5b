// Helpers of the view's tests: a view over a real monospace font with fixed metrics, and a
// rasteriser of a batch's plain triangles into a coverage grid (pixel centres inside).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "term/draw/view.h"

namespace drawtest {

// DejaVu Sans Mono from Debian's fonts-dejavu-core; nullptr when it is not installed.
pdf::Font* mono_font();
inline constexpr const char* mono_path = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// A view without a worker thread whose cells are 9 x 18 with underline thickness 1.
void view_9x18(termdraw::Term_View& v, pdf::Font* font = nullptr);

struct Coverage {
    int width = 0, height = 0;
    std::vector<float> alpha; // summed alpha of the triangles covering each pixel centre
    bool at(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height && alpha[size_t(y * width + x)] > 0;
    }
};
Coverage rasterise(const render::UI_Batch& b, int width, int height);

struct Box {
    float x0, y0, x1, y1;
};
// The bounding box of every plain vertex of the batch.
Box mesh_bounds(const render::UI_Batch& b);

} // namespace drawtest
