// Helpers of the view's tests: a view over a real monospace font with fixed metrics, a split
// over a real terminal fed by the test, and a rasteriser of a batch's plain triangles into a
// coverage grid (pixel centres inside).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "term/draw/pass.h"
#include "term/draw/view.h"
#include "term/session/session.h"

namespace drawtest {

// DejaVu Sans Mono from Debian's fonts-dejavu-core; nullptr when it is not installed.
pdf::Font* mono_font();
inline constexpr const char* mono_path = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// A view without a worker thread whose cells are 9 x 18 with underline thickness 1.
void view_9x18(termdraw::Term_View& v, pdf::Font* font = nullptr);

// Glyphs of printable ASCII, plain and bold, made once per process, so rows are complete on
// their first build.
termdraw::Glyph_Host* warm_host();
// A host of its own with the same glyphs (for a renderer that takes its pages as textures).
termdraw::Glyph_Host* new_warm_host();

// A session without a program of cols x rows, fed bytes by the test, its latest snapshot, a
// 9 x 18 view over the mono font (glyphs from warm_host when asked) and the batch one pass
// draws into; the split is as large as the text with a padding of 8.
struct Split {
    term::Session* s = nullptr;
    term::Snapshot snap;
    termdraw::Term_View v;
    render::UI_Batch out;
    termdraw::Split_Place place;

    Split(int cols, int rows, int64_t scrollback, bool glyphs);
    ~Split();
    Split(const Split&) = delete;
    Split& operator=(const Split&) = delete;
    void feed(std::string_view bytes);
    // One pass; whether it asks for another (view_draw_split).
    bool draw();
};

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
