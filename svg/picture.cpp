// Embedded pictures: an image element's data: URI decoded once per render (PNG, JPEG, GIF,
// WebP and BMP through the picture decoders, SVG by a nested render), placed by
// preserveAspectRatio, clipped to its viewport and painted through an image shader. Nothing
// outside the document is ever read. Entry point draw_image. Covered by svg/test/svg_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/base64.h"
#include "image/image.h"
#include "svg/internal.h"

namespace svg {
namespace {

// SVG pictures nest at most this deep below the top document.
constexpr int64_t k_max_picture_depth = 2;

Picture_Entry make_entry(Document& doc, int32_t el) {
    Picture_Entry e;
    std::string_view href = trim(attr(doc.xml, el, prop::href));
    if (href.size() < 6 || !iequals(href.substr(0, 5), "data:")) return e;
    size_t comma = href.find(',');
    if (comma == std::string_view::npos) return e;
    std::string_view header = href.substr(0, comma), payload = href.substr(comma + 1);
    std::string bytes;
    if (header.size() >= 12 && iequals(header.substr(header.size() - 7), ";base64")) {
        std::string clean;
        for (char c : payload)
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') clean += c;
        if (!base::base64_decode(bytes, clean, base::Base64_Mode::Strict)) return e;
    } else {
        bytes.assign(payload);
    }
    std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (image::sniff(data) != image::Picture_Format::Unknown) {
        auto decoded = image::decode(data, base::heap_allocator());
        if (!decoded) return e;
        image::Decoded_Image d = *decoded;
        int64_t n = d.width * d.height;
        if (doc.byte_budget >= 4 * n) {
            doc.byte_budget -= 4 * n;
            e.pixels.resize(size_t(n));
            std::memcpy(e.pixels.data(), d.pixels.data, size_t(n) * 4);
            e.width = int32_t(d.width);
            e.height = int32_t(d.height);
        }
        base::array_free(d.pixels);
        return e;
    }
    if (doc.options.depth > k_max_picture_depth || !sniff(data)) return e;
    double iw, ih;
    if (!info(data, &iw, &ih) || !(iw > 0) || !(ih > 0)) return e;
    Render_Options o = doc.options;
    // Capped only so that the conversion stays defined: any side that large is refused anyway.
    o.width = int64_t(std::round(std::min(iw, 1e18)));
    o.height = int64_t(std::round(std::min(ih, 1e18)));
    o.scale = 0;
    o.depth = doc.options.depth + 1;
    // Paid from the byte budget as a decoded picture is, before and after it is drawn, so the
    // pictures of one drawing keep to the budget together.
    if (4 * std::max(std::round(iw), 1.0) * std::max(std::round(ih), 1.0) > double(doc.byte_budget))
        return e;
    Render_Result r;
    base::Allocator heap = base::heap_allocator();
    if (!render(data, o, heap, &r)) return e;
    size_t n = size_t(r.width * r.height);
    if (doc.byte_budget < 4 * int64_t(n)) {
        base::mem_free(heap, r.pixels, n * 4);
        return e;
    }
    doc.byte_budget -= 4 * int64_t(n);
    e.pixels.resize(n);
    std::memcpy(e.pixels.data(), r.pixels, n * 4);
    e.width = int32_t(r.width);
    e.height = int32_t(r.height);
    base::mem_free(heap, r.pixels, n * 4);
    return e;
}

} // namespace

void draw_image(Document& doc, int32_t el, const Style& st) {
    if (st.hidden) return;
    double x = 0, y = 0;
    parse_length(doc, attr(doc.xml, el, prop::x), &x, doc.vw, st.font_size);
    parse_length(doc, attr(doc.xml, el, prop::y), &y, doc.vh, st.font_size);
    auto it = doc.pictures.find(el);
    if (it == doc.pictures.end()) it = doc.pictures.emplace(el, make_entry(doc, el)).first;
    const Picture_Entry& pic = it->second;
    if (pic.pixels.empty()) return;
    double pw = pic.width, ph = pic.height, w, h;
    bool has_w = parse_length(doc, attr(doc.xml, el, prop::width), &w, doc.vw, st.font_size);
    bool has_h = parse_length(doc, attr(doc.xml, el, prop::height), &h, doc.vh, st.font_size);
    if (!has_w && !has_h) {
        w = pw, h = ph;
    } else if (!has_w) {
        w = h * pw / ph;
    } else if (!has_h) {
        h = w * ph / pw;
    }
    if (!(w > 0) || !(h > 0)) return;
    double vb[4] = {0, 0, pw, ph};
    Matrix D = mul(doc.ctm,
                   view_box_matrix(vb, attr(doc.xml, el, prop::preserve_aspect_ratio), x, y, w, h));
    Matrix I;
    if (!matrix_invert(D, &I) || !matrix_finite(I)) return;
    Shader sh;
    sh.kind = 2;
    sh.nearest = st.pixelated ? 1 : 0;
    sh.alpha = int32_t(std::clamp(doc.opacity_factor, 0.f, 1.f) * 255 + 0.5f);
    sh.matrix = I;
    sh.pixels = pic.pixels.data();
    sh.width = pic.width;
    sh.height = pic.height;
    Path outline;
    rect_path(outline, 0, 0, pw, ph, 0, 0);
    Clip_State saved = clip_save(doc);
    clip_rect(doc, x, y, w, h);
    if (!clip_empty(doc)) {
        add_path(doc.raster, outline.data(), outline.size(), D);
        Fill_Target t;
        t.pixels = doc.target;
        t.stride = doc.width;
        t.shader = &sh;
        t.mask = doc.clip_mask;
        t.dirty = doc.target_box;
        t.work = &doc.work;
        raster_fill(doc.raster, t, false);
    }
    clip_restore(doc, saved);
}

} // namespace svg
