// iTerm2 inline files (OSC 1337 File=, and the MultipartFile= / FilePart= / FileEnd form):
// decoded by the picture decoder, sized from width, height and aspect options, placed below
// the cursor. Nothing is ever answered. Tests: term/test/pictures_test.cpp.
#include <algorithm>
#include <charconv>

#include "term/ops.h"

namespace term {

namespace {

// Shows a file sent inside the terminal stream as a picture, and swallows sequences of its own
// form that cannot be shown. The dispatcher takes the payload whole from one sequence or gathers
// it over several in the terminal's multipart fields; both ways end in one display step, which
// reads the options, decodes the bytes, settles a size in pixels and rounds it up to cells. Parts
// and an end need a start sequence before them, or they have no effect. A size option that is
// absent, auto or unreadable counts as not given, which leaves that side to the picture or its
// shape.
struct Size_Text {
    bool given = false;
    int64_t pixels = 0;
};

// A width or height option: "auto", N (cells), Npx or N%.
Size_Text iterm_size(std::string_view text, int64_t cell, int64_t cells) {
    Size_Text r;
    if (text.empty() || text == "auto") return r;
    int64_t n;
    // Parsing stops at the first character that is not part of the number, so "50%" gives 50 and
    // leaves "%" as the unit.
    auto res = std::from_chars(text.data(), text.data() + text.size(), n);
    if (res.ec != std::errc() || res.ptr == text.data()) return r;
    std::string_view unit(res.ptr, (size_t)(text.data() + text.size() - res.ptr));
    // With cells 10 pixels wide and 80 columns, "50%" gives 10 * 80 * 50 / 100 = 400 pixels, while
    // "0px" is raised to 1.
    if (unit == "px") r.pixels = std::clamp<int64_t>(n, 1, 100000);
    else if (unit == "%") r.pixels = cell * cells * std::clamp<int64_t>(n, 1, 100) / 100;
    else if (unit.empty()) r.pixels = cell * std::clamp<int64_t>(n, 1, 10000);
    else return r;
    r.given = true;
    r.pixels = std::max<int64_t>(r.pixels, 1);
    return r;
}

void iterm_show(Terminal& t, std::string_view args, std::span<const uint8_t> bytes) {
    std::string_view width = "auto", height = "auto";
    bool inline_file = false, keep_aspect = true;
    size_t start = 0;
    for (;;) {
        size_t semi = args.find(';', start);
        std::string_view kv = args.substr(
            start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
        size_t eq = kv.find('=');
        if (eq != std::string_view::npos) {
            std::string_view k = kv.substr(0, eq), v = kv.substr(eq + 1);
            if (k == "inline") inline_file = v == "1";
            else if (k == "width") width = v;
            else if (k == "height") height = v;
            else if (k == "preserveAspectRatio") keep_aspect = v != "0";
        }
        if (semi == std::string_view::npos) break;
        start = semi + 1;
    }
    if (!inline_file) return; // files are never saved
    uint8_t* pixels;
    int64_t pw, ph;
    if (!decode_file(t, bytes, &pixels, &pw, &ph)) return;
    pics_make_room(t, std::min(pw, stored_side_max) * std::min(ph, stored_side_max) * 4);
    Picture* p = picture_make(pixels, pw, ph, t.alloc);
    if (!p) return;
    int64_t cw = std::max<int64_t>(t.cell_px.w, 1), ch = std::max<int64_t>(t.cell_px.h, 1);
    Size_Text ws = iterm_size(width, cw, t.cols), hs = iterm_size(height, ch, t.rows);
    int64_t sw = p->source_width, sh = p->source_height;
    int64_t w = ws.given ? ws.pixels : sw, h = hs.given ? hs.pixels : sh;
    // One side given: 200 by 100 at width 50 gets height 100 * 50 / 200 = 25. Both given: the
    // picture fits inside the box, so 200 by 100 in 100 by 100 becomes 100 by 50.
    if (keep_aspect) {
        if (ws.given && !hs.given) {
            h = sh * w / std::max<int64_t>(sw, 1);
        } else if (hs.given && !ws.given) {
            w = h * sw / std::max<int64_t>(sh, 1);
        } else if (ws.given && hs.given) {
            // The smaller of the two scales, compared and applied in whole numbers: the side
            // it comes from keeps its size exactly (a scale in floating point can fall one short).
            if (w * sh <= h * sw) h = sh * w / sw;
            else w = sw * h / sh;
        }
    }
    // The height is scaled first because it needs the old width: on a screen 800 pixels wide, 1600
    // by 400 becomes 800 by 200.
    if (w > t.cols * cw) {
        h = h * (t.cols * cw) / w;
        w = t.cols * cw;
    }
    // Whole-number division can bring a thin side to 0, as for a 1000 by 1 picture shown 100 wide.
    w = std::max<int64_t>(w, 1);
    h = std::max<int64_t>(h, 1);
    Placement pl;
    pl.picture = p;
    pl.kind = Placement_Kind::Iterm;
    pl.columns = (w + cw - 1) / cw;
    pl.rows = (h + ch - 1) / ch;
    pl.source_w = sw, pl.source_h = sh;
    pl.display_w = w, pl.display_h = h;
    pl.cell_w = cw, pl.cell_h = ch;
    place_at_cursor(t, pl, 2);
    picture_release(p); // the placement holds it now
}

} // namespace

// True means the sequence was recognised, even when it was malformed or showed nothing.
bool iterm_dispatch(Terminal& t, std::string_view a) {
    Pictures& ps = t.pictures;
    if (a.size() > 4 && a.starts_with("File=")) {
        size_t colon = a.find(':');
        if (colon == std::string_view::npos) return true;
        base::Array<uint8_t> bytes;
        bytes.alloc = t.alloc;
        if (b64_append(bytes, a.substr(colon + 1)))
            iterm_show(t, a.substr(5, colon - 5),
                       std::span<const uint8_t>(bytes.data, (size_t)bytes.len));
        base::array_free(bytes);
        return true;
    }
    if (a.starts_with("MultipartFile=")) {
        ps.multipart_data.len = 0;
        ps.multipart_args.assign(a.substr(14));
        ps.multipart_active = true;
        return true;
    }
    if (a.starts_with("FilePart=")) {
        // A part that fails to decode ends the transfer, so later parts and the end are ignored
        // and a broken file is not shown.
        if (ps.multipart_active && !b64_append(ps.multipart_data, a.substr(9))) {
            ps.multipart_active = false;
            base::array_free(ps.multipart_data);
        }
        return true;
    }
    if (a == "FileEnd") {
        if (ps.multipart_active) {
            iterm_show(
                t, ps.multipart_args,
                std::span<const uint8_t>(ps.multipart_data.data, (size_t)ps.multipart_data.len));
            ps.multipart_active = false;
            base::array_free(ps.multipart_data);
            // Swapping with a new string gives the memory back, which clearing need not do.
            std::string().swap(ps.multipart_args);
        }
        return true;
    }
    return false;
}

} // namespace term
