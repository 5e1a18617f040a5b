// Helpers shared by the SVG tests: render a document into owned pixels and read pixels back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "svg/svg.h"

namespace svg::testing {

struct Picture {
    bool ok = false;
    int64_t width = 0, height = 0;
    std::vector<uint8_t> rgba; // premultiplied
    uint32_t at(int64_t x, int64_t y) const {
        const uint8_t* p = rgba.data() + (y * width + x) * 4;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    std::string rgb_at(int64_t x, int64_t y) const;
};

Picture render_with(const std::string& bytes, const Render_Options& options);
Picture render_bytes(const std::string& bytes, int64_t width = 0, int64_t height = 0,
                     double scale = 0);

} // namespace svg::testing
