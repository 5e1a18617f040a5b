// What a tile drawn in bands leaves for the X11 presenter (tile_band_out in soft_frame.cpp): for
// tiles of one value, of a border or a mark on the background, of a panel with a mark, of many
// values and of an edge of the window, the fill and the piece packed in the band together give
// back the tile's pixels exactly, the pieces of one band do not overlap, and a tile mostly of
// the background puts only the parts that differ (a box, or strips of rows alike).
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

#include "render/soft/soft.h"
#include "render/soft/soft_ui.h"

using namespace render;

namespace {

constexpr uint32_t clear = 0xFF101018u, panel = 0xFF3050A0u, ink = 0xFFE0E0E0u;

struct Tile {
    int64_t w = tile_size, h = tile_size;
    std::vector<uint32_t> px = std::vector<uint32_t>(tile_size * tile_size, clear);
    void set(int64_t x, int64_t y, uint32_t v) { px[(size_t)(y * tile_size + x)] = v; }
    void rect(int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t v) {
        for (int64_t y = y0; y < y1; ++y)
            for (int64_t x = x0; x < x1; ++x) set(x, y, v);
    }
};

struct Case {
    const char* name;
    Tile tile;
    bool filled;
    int64_t put_area; // pixels put from the band
};

std::vector<Case> cases() {
    std::vector<Case> out;
    auto add = [&](const char* name, Tile t, bool filled, int64_t area) {
        out.push_back(Case{name, std::move(t), filled, area});
    };
    add("background", Tile{}, true, 0);
    Tile p;
    p.rect(0, 0, 64, 64, panel);
    add("one panel colour", p, true, 0);
    Tile top;
    top.rect(0, 0, 64, 1, ink);
    add("top border", top, true, 64);
    Tile left;
    left.rect(0, 0, 1, 64, ink);
    add("left border", left, true, 64);
    Tile corner = top;
    corner.rect(0, 1, 1, 64, ink); // a strip of the top row and one of the left column
    add("corner of the border", corner, true, 64 + 63);
    Tile mark = p;
    mark.rect(10, 12, 15, 15, ink); // on the panel: its middle pixel is the background
    add("mark on a panel", mark, true, 15);
    Tile corners;
    corners.set(0, 0, ink);
    corners.set(63, 63, ink);
    add("marks far apart", corners, true, 2); // two strips of a pixel
    Tile diagonal;
    for (int64_t i = 0; i < 64; ++i) diagonal.set(i, i, ink);
    add("a diagonal", diagonal, false, 64 * 64); // a strip a row: too many
    Tile many;
    for (int64_t i = 0; i < 64 * 64; ++i)
        many.px[(size_t)i] = 0xFF000000u | (uint32_t)(i * 2654435761u >> 8);
    add("many values", many, false, 64 * 64);
    Tile edge;
    edge.w = 40, edge.h = 24;
    edge.rect(30, 20, 40, 24, ink);
    edge.rect(40, 0, 64, 64, 0xFF00FF00u); // beyond the window: never read
    add("edge of the window", edge, true, 10 * 4);
    Tile odd;
    odd.w = 37, odd.h = 9;
    odd.rect(36, 2, 37, 5, ink); // the window's last column
    odd.rect(0, 7, 1, 8, ink);
    odd.rect(37, 0, 64, 64, 0xFF00FF00u);
    add("edge of the window at an odd width", odd, true, 3 + 1);
    return out;
}

// The tiles of one band row given back from the fills and the pieces.
void check_band(bool fills) {
    const std::vector<Case> all = cases();
    const int64_t columns = (int64_t)all.size();
    std::vector<uint32_t> band((size_t)(columns * tile_size * tile_size), 0xDEADBEEFu);
    uint32_t* row_pixels[1] = {band.data()};
    std::atomic<int64_t> used[1];
    used[0] = 0;
    std::vector<Band_Piece> pieces((size_t)columns);
    Soft_Frame frame;
    frame.clear = clear;
    Tile_Context c{};
    c.frame = &frame;
    c.columns = columns;
    c.row_pixels = row_pixels;
    c.pieces = pieces.data();
    c.band_used = used;
    c.band_fills = fills;
    for (int64_t t = 0; t < columns; ++t)
        tile_band_out(c, t, t * tile_size, 0, all[t].tile.w, all[t].tile.h, all[t].tile.px.data());
    int64_t area_sum = 0;
    for (int64_t t = 0; t < columns; ++t) {
        const Case& k = all[(size_t)t];
        SCOPED_TRACE(k.name);
        const Band_Piece& q = pieces[(size_t)t];
        EXPECT_EQ(q.filled, fills && k.filled);
        // Given back: the fill, then the parts over it, packed one after another.
        std::vector<uint32_t> back((size_t)(tile_size * tile_size), 0x12345678u);
        if (q.filled)
            for (int64_t y = 0; y < k.tile.h; ++y)
                for (int64_t x = 0; x < k.tile.w; ++x) back[(size_t)(y * tile_size + x)] = q.fill;
        int64_t area = 0, at = q.at;
        ASSERT_LE(q.parts, band_parts_max);
        for (int i = 0; i < q.parts; ++i) {
            const uint8_t* e = q.part[i];
            ASSERT_LE(e[2], k.tile.w);
            ASSERT_LE(e[3], k.tile.h);
            for (int64_t y = e[1]; y < e[3]; ++y)
                for (int64_t x = e[0]; x < e[2]; ++x)
                    back[(size_t)(y * tile_size + x)] = band[(size_t)at++];
            area += (e[2] - e[0]) * (e[3] - e[1]);
        }
        EXPECT_EQ(area, fills ? k.put_area : k.tile.w * k.tile.h);
        area_sum += area;
        int64_t wrong = 0;
        for (int64_t y = 0; y < k.tile.h; ++y)
            for (int64_t x = 0; x < k.tile.w; ++x)
                wrong +=
                    back[(size_t)(y * tile_size + x)] != k.tile.px[(size_t)(y * tile_size + x)];
        EXPECT_EQ(wrong, 0);
    }
    // Packed one after another from the band's start: what was taken is what was put, so no
    // piece was written over another (each tile above was given back after all were written).
    EXPECT_EQ(used[0].load(), area_sum);
}

} // namespace

TEST(SoftBands, FillsAndPiecesGiveTheTileBack) {
    SCOPED_TRACE("with fills");
    check_band(true);
}

// A capture's tiles are put whole: its picture is the reference a screenshot is compared with.
TEST(SoftBands, WithoutFillsEveryTileIsPutWhole) { check_band(false); }
