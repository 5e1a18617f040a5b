// The render entry: document bytes to UTF-8 text (gzip, byte order marks, UTF-16), the root's
// intrinsic size, the picture size and its limits, the render state, and the drawing of the
// root. Entry points render, source_text, root_length, sniff, info. Covered by
// svg/test/svg_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "flate/inflate.h"
#include "svg/internal.h"

namespace svg {
namespace {

// Elements a render may draw at most, and per byte of text.
constexpr int64_t k_max_ops = 3000000;
// Raster cells a thread keeps for its next render.
constexpr size_t k_keep_cells = 64u << 20;

// The document's root: the first svg child of the document node, or -1.
int32_t root_of(const Xml& xml) {
    for (int32_t c = xml.elements[0].first_child; c >= 0; c = xml.elements[c].next_sibling)
        if (xml.elements[c].tag == Tag::Svg) return c;
    return -1;
}

// Works out the root's intrinsic size in px. A length that is unreadable or negative counts as
// absent, and a side that is missing follows the view box: width 200 with a view box 100 x 50
// gives height 200 * 50 / 100 = 100. A length of 0 counts as given, so callers deal with it
// themselves: render clamps it, info returns false.
void attr_number(const Document& doc, int32_t el, double* w, double* h) {
    double width = 0, height = 0;
    bool has_w = root_length(attr(doc.xml, el, prop::width), &width) && width >= 0;
    bool has_h = root_length(attr(doc.xml, el, prop::height), &height) && height >= 0;
    double vb[4];
    bool has_vb = parse_numbers(attr(doc.xml, el, prop::view_box), vb);
    if (has_w && has_h) {
    } else if (has_w && has_vb) {
        height = width * vb[3] / vb[2];
    } else if (has_h && has_vb) {
        width = height * vb[2] / vb[3];
    } else {
        // Without a view box each missing side takes its own default, so a lone width of 80 gives
        // 80 x 150.
        if (!has_w) width = 300;
        if (!has_h) height = 150;
        // With only a view box, the size is the largest of its shape that fits 300 x 150: a ratio
        // of 4 gives 300 x 75, a ratio of 1 gives 150 x 150.
        if (!has_w && !has_h && has_vb) {
            double r = vb[2] / vb[3];
            if (r >= 2) {
                width = 300;
                height = 300 / r;
            } else {
                width = 150 * r;
                height = 150;
            }
        }
    }
    *w = width;
    *h = height;
}

// The storage is the caller's because the text given to the parser may be a view into it.
bool parse_root(std::span<const uint8_t> bytes, std::string& storage, Document& doc,
                int32_t* root) {
    std::string_view text;
    if (!source_text(bytes, storage, text)) return false;
    if (!xml_parse(text, true, doc.xml)) return false;
    *root = root_of(doc.xml);
    return *root >= 0;
}

} // namespace

// The steps run in a fixed order: gzip first, then byte order marks, so a compressed UTF-16
// document works too. The text returned views either the input bytes or storage, and is good only
// while both stay unchanged.
bool source_text(std::span<const uint8_t> bytes, std::string& storage, std::string_view& text) {
    text = {};
    std::span<const uint8_t> b = bytes;
    if (b.size() >= 4 && b[0] == 0x1f && b[1] == 0x8b && b[2] == 0x08) {
        // A gzip member has a 10-byte header and an 8-byte trailer, so 18 is the least size; this
        // also keeps the reads of b[10] and b[11] in range.
        if (b.size() < 18) return false;
        uint8_t flags = b[3];
        size_t p = 10;
        // The optional extra field starts with its length in two bytes, low byte first, and its
        // data begins at 12.
        if (flags & 0x04) p = 12 + size_t(b[10] | b[11] << 8);
        // Steps over a zero-terminated header string. With no terminator p ends past the data,
        // which the check after the optional fields catches before subspan is called.
        auto skip_zero = [&] {
            while (p < b.size() && b[p] != 0) ++p;
            ++p;
        };
        if (flags & 0x08) skip_zero();
        if (flags & 0x10) skip_zero();
        if (flags & 0x02) p += 2;
        if (p >= b.size()) return false;
        base::Array<uint8_t> out;
        bool ok = bool(flate::inflate_raw_into(b.subspan(p), out, k_max_text));
        // The inflated bytes are copied only on success, but the array is freed on both paths
        // before the return.
        if (ok) storage.assign(reinterpret_cast<const char*>(out.data), size_t(out.len));
        base::array_free(out);
        if (!ok) return false;
        b = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(storage.data()),
                                     storage.size());
    }
    // Inflating was already given this limit; the test here is what bounds plain input.
    if (int64_t(b.size()) > k_max_text) return false;
    if (b.size() >= 3 && b[0] == 0xef && b[1] == 0xbb && b[2] == 0xbf) b = b.subspan(3);
    if (b.size() >= 2 && ((b[0] == 0xfe && b[1] == 0xff) || (b[0] == 0xff && b[1] == 0xfe))) {
        bool be = b[0] == 0xfe;
        // An odd byte at the end is dropped: 7 bytes, mark included, hold 2 units.
        size_t units = (b.size() - 2) / 2;
        std::string out;
        // A unit becomes at most 3 bytes, and a surrogate pair 4 for its two units, so the string
        // need not grow in the loop.
        out.reserve(3 * units + 4);
        auto unit = [&](size_t i) {
            uint8_t x = b[2 + 2 * i], y = b[3 + 2 * i];
            return uint32_t(be ? (x << 8 | y) : (y << 8 | x));
        };
        for (size_t i = 0; i < units; ++i) {
            uint32_t u = unit(i);
            // A high surrogate joins with the low one after it: D83D DE00 gives 0x10000 + 0xF400 +
            // 0x200 = 0x1F600. A surrogate without its partner becomes U+FFFD.
            if (u >= 0xd800 && u <= 0xdbff && i + 1 < units && unit(i + 1) >= 0xdc00 &&
                unit(i + 1) <= 0xdfff) {
                put_utf8(out, 0x10000 + ((u - 0xd800) << 10) + (unit(i + 1) - 0xdc00));
                ++i;
            } else if (u >= 0xd800 && u <= 0xdfff) {
                put_utf8(out, 0xfffd);
            } else {
                put_utf8(out, u);
            }
        }
        // Assigned only after the loop, since b may still be reading inflated bytes out of
        // storage.
        storage = std::move(out);
        text = storage;
        return true;
    }
    text = std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
    return true;
}

bool root_length(std::string_view t, double* px) {
    *px = 0;
    t = trim(t);
    if (t.empty()) return false;
    size_t p = 0;
    double n;
    // Leaves p just past the number, so the rest is the unit: "2em" gives n = 2 and "em", which is
    // 32 px.
    if (!parse_number(t, &p, &n)) return false;
    // The root's lengths are absolute: em and ex count a 16 px font; percentages are refused.
    return unit_length(trim(t.substr(p)), n, 16, px);
}

bool sniff(std::span<const uint8_t> bytes) {
    // Gzip is accepted on its header alone; nothing is inflated to look inside.
    if (bytes.size() >= 4 && bytes[0] == 0x1f && bytes[1] == 0x8b && bytes[2] == 0x08) return true;
    // Only the first 4096 bytes are examined, so a root element that starts later is not found.
    std::span<const uint8_t> b = bytes.subspan(0, std::min<size_t>(bytes.size(), 4096));
    if (b.size() >= 3 && b[0] == 0xef && b[1] == 0xbb && b[2] == 0xbf) b = b.subspan(3);
    std::string low;
    if (b.size() >= 2 && ((b[0] == 0xfe && b[1] == 0xff) || (b[0] == 0xff && b[1] == 0xfe))) {
        bool be = b[0] == 0xfe;
        for (size_t i = 2; i + 1 < b.size(); i += 2) low += char(be ? b[i + 1] : b[i]);
    } else {
        low.assign(reinterpret_cast<const char*>(b.data()), b.size());
    }
    std::string_view t = low;
    // Each turn removes one item that may stand before the root (processing instruction, comment
    // or declaration); the first other tag decides.
    for (;;) {
        t = trim(t);
        if (t.empty() || t[0] != '<') return false;
        if (t.substr(0, 2) == "<?") {
            size_t q = t.find("?>");
            if (q == std::string_view::npos) return false;
            t = t.substr(q + 2);
        } else if (t.substr(0, 4) == "<!--") {
            size_t q = t.find("-->");
            if (q == std::string_view::npos) return false;
            t = t.substr(q + 3);
        } else if (t.substr(0, 2) == "<!") {
            // A '>' inside the bracketed part of a DOCTYPE does not end it: in <!DOCTYPE svg
            // [<!ENTITY a "b">]> the first one is met at depth 1 and passed over.
            int depth = 0;
            size_t q = 2;
            for (; q < t.size(); ++q) {
                if (t[q] == '[') ++depth;
                else if (t[q] == ']') --depth;
                else if (t[q] == '>' && depth <= 0) break;
            }
            if (q >= t.size()) return false;
            t = t.substr(q + 1);
        } else {
            std::string_view name = t.substr(1);
            if (name.size() >= 7 && name.substr(0, 7) == "svg:svg") name = name.substr(4);
            if (name.substr(0, 3) != "svg") return false;
            if (name.size() == 3) return true;
            char c = name[3];
            // The name must end here, so that "svgfoo" does not count as svg.
            return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '>';
        }
    }
}

bool info(std::span<const uint8_t> bytes, double* width, double* height) {
    *width = *height = 0;
    std::string storage;
    Document doc;
    int32_t root;
    if (!parse_root(bytes, storage, doc, &root)) return false;
    attr_number(doc, root, width, height);
    // On false one output may still be set: width 100 with height 0 leaves 100 and 0.
    return *width > 0 && *height > 0;
}

bool root_units(std::span<const uint8_t> bytes, double* width, double* height) {
    *width = *height = 0;
    std::string storage;
    Document doc;
    int32_t root;
    if (!parse_root(bytes, storage, doc, &root)) return false;
    double vb[4];
    // The view box wins here even when width and height are given, the reverse of attr_number.
    if (parse_numbers(attr(doc.xml, root, prop::view_box), vb)) {
        *width = vb[2];
        *height = vb[3];
        return true;
    }
    double w, h;
    if (root_length(attr(doc.xml, root, prop::width), &w) &&
        root_length(attr(doc.xml, root, prop::height), &h) && w > 0 && h > 0) {
        *width = w;
        *height = h;
        return true;
    }
    return false;
}

bool render(std::span<const uint8_t> bytes, const Render_Options& options,
            const base::Allocator& alloc, Render_Result* result) {
    *result = Render_Result{};
    // Bounds pictures nested in pictures: depths 0 to 3 are drawn, deeper ones refused.
    if (options.depth > 3) return false;
    Document doc;
    std::string storage;
    std::string_view text;
    if (!source_text(bytes, storage, text)) return false;
    if (!xml_parse(text, false, doc.xml)) return false;
    int32_t root = root_of(doc.xml);
    if (root < 0) return false;
    doc.options = options;
    double iw, ih;
    attr_number(doc, root, &iw, &ih);
    // The lower bound keeps the divisions by iw and ih below away from zero.
    iw = std::clamp(iw, 0.01, 1000000.0);
    ih = std::clamp(ih, 0.01, 1000000.0);
    // Sizes are worked out in doubles and checked against the limits before they become integers.
    double w = 0, h = 0;
    if (options.width > 0 || options.height > 0) {
        w = double(options.width);
        h = double(options.height);
        // One given side fixes the other by the intrinsic proportions: 300 x 150 at width 100
        // gives height 50.
        if (options.width <= 0) w = std::ceil(h * iw / ih);
        else if (options.height <= 0) h = std::ceil(w * ih / iw);
    } else {
        double s = options.scale > 0 ? options.scale : 1;
        w = std::ceil(iw * s);
        h = std::ceil(ih * s);
    }
    // The negated comparisons also refuse NaN. 8192 x 8192 is exactly the largest area, while
    // 16384 x 16384 passes the side limit and fails on area.
    if (!(w <= double(k_max_side)) || !(h <= double(k_max_side)) ||
        std::max(w, 1.0) * std::max(h, 1.0) > double(k_max_pixels))
        return false;
    int64_t W = int64_t(w), H = int64_t(h);
    W = std::max<int64_t>(W, 1);
    H = std::max<int64_t>(H, 1);
    // The budget grows with the text, so a small document cannot ask for endless drawing: 1000
    // bytes allow 28096, and the cap takes over at about 125 KB.
    doc.op_budget = std::min<int64_t>(k_max_ops, 24 * int64_t(text.size()) + 4096);
    for (int32_t i = 0; i < int32_t(doc.xml.elements.size()); ++i) {
        std::string_view id = attr(doc.xml, i, prop::id);
        if (has_attr(doc.xml, i, prop::id)) doc.ids.emplace(id, i);
    }
    // Set before sheets_read, because media conditions are tested against this viewport.
    doc.vw = iw;
    doc.vh = ih;
    const float* c = options.colour;
    if (c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 0) {
        float black[4] = {0, 0, 0, 1};
        std::memcpy(doc.root_style.color, black, sizeof black);
    } else {
        std::memcpy(doc.root_style.color, c, 4 * sizeof(float));
        if (!(doc.root_style.color[3] > 0)) doc.root_style.color[3] = 1;
    }
    sheets_read(doc);
    // Allocated after every other refusal, so no later path has to give the pixels back.
    auto* pixels = static_cast<uint8_t*>(base::mem_alloc(alloc, size_t(W * H * 4)));
    if (!pixels) return false;
    std::memset(pixels, 0, size_t(W * H * 4));
    doc.width = int32_t(W);
    doc.height = int32_t(H);
    // A top-level render reuses the cells of the thread's last one (at most 64 MiB of them),
    // sparing a fresh zeroed allocation per picture.
    thread_local Raster spare;
    // Nested renders run on the same thread while the outer one is drawing, so they leave spare
    // alone and use a raster of their own.
    if (options.depth == 0) doc.raster = std::move(spare);
    raster_make(doc.raster, doc.width, doc.height);
    // The canvas is the result buffer itself; pixels are u32 with red in the low byte, which is
    // the RGBA byte order on this little-endian machine.
    doc.target = reinterpret_cast<uint32_t*>(pixels);
    Style root_style;
    style_make(root_style, doc, root, doc.root_style);
    doc.styles.push_back(root_style);
    // The cache keeps a pointer into styles, so that container must not move its elements when it
    // grows.
    doc.style_cache[root] = &doc.styles.back();
    // A root that is not displayed skips the drawing and yields a fully transparent picture, still
    // a success.
    if (!root_style.display_none) {
        double vb[4];
        // Without a view box the intrinsic size stands in for it, so the drawing still scales to
        // the requested pixels.
        if (!parse_numbers(attr(doc.xml, root, prop::view_box), vb)) {
            vb[0] = vb[1] = 0;
            vb[2] = iw;
            vb[3] = ih;
        }
        doc.ctm = view_box_matrix(vb, attr(doc.xml, root, prop::preserve_aspect_ratio), 0, 0,
                                  double(W), double(H));
        // From here the viewport is measured in the root's user units, no longer in its intrinsic
        // size.
        doc.vw = vb[2];
        doc.vh = vb[3];
        draw_content(doc, root, Tag::Svg, root_style, true, -1, -1);
    }
    *result = {pixels, W, H};
    // The test uses capacity, the memory really held; a larger raster goes away with doc. Cells
    // are cleared before they are parked, so the next render does not start with this picture's
    // coverage.
    if (options.depth == 0 && doc.raster.cells.capacity() * sizeof(float) <= k_keep_cells) {
        raster_clear(doc.raster);
        spare = std::move(doc.raster);
    }
    return true;
}

} // namespace svg
