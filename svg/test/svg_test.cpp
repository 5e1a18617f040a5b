// The render entry (sizes, limits, encodings), coverage and compositing, paints and gradients,
// groups and blend modes, use and nested viewports; and a differential run against
// rsvg-convert over hand-made pictures and the icons on the machine.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator counts what is in use (their interface header is not installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "base/base64.h"
#include "image/image.h"
#include "svg/internal.h"
#include "svg/test/support.h"

namespace svg::testing {

std::string Picture::rgb_at(int64_t x, int64_t y) const {
    uint32_t p = at(x, y);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%u,%u,%u,%u", p & 255, (p >> 8) & 255, (p >> 16) & 255,
                  p >> 24);
    return buf;
}

Picture render_bytes(const std::string& bytes, int64_t width, int64_t height, double scale) {
    Render_Options o;
    o.width = width;
    o.height = height;
    o.scale = scale;
    return render_with(bytes, o);
}

Picture render_with(const std::string& bytes, const Render_Options& o) {
    Render_Result r;
    base::Allocator heap = base::heap_allocator();
    Picture p;
    p.ok = render({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, o, heap, &r);
    p.width = r.width;
    p.height = r.height;
    if (r.pixels) {
        size_t n = size_t(r.width * r.height * 4);
        p.rgba.assign(r.pixels, r.pixels + n);
        base::mem_free(heap, r.pixels, n);
    }
    return p;
}

namespace {

std::string svg_doc(const std::string& attrs, const std::string& body) {
    return "<svg xmlns='http://www.w3.org/2000/svg' " + attrs + ">" + body + "</svg>";
}

std::string gzip(const std::string& text, uint8_t flags) {
    std::string out = {'\x1f', '\x8b', '\x08', char(flags), 0, 0, 0, 0, 0, 3};
    if (flags & 0x08) out += std::string("a.svg") + '\0';
    if (flags & 0x10) out += std::string("made by hand") + '\0';
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string buf(text.size() + 1024, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = uInt(buf.size());
    deflate(&z, Z_FINISH);
    buf.resize(z.total_out);
    deflateEnd(&z);
    out += buf;
    out += std::string(8, '\0'); // the trailer is not read
    return out;
}

std::string utf16(const std::string& ascii, bool big_endian) {
    std::string out = big_endian ? "\xfe\xff" : "\xff\xfe";
    for (char c : ascii) {
        if (big_endian) out += '\0';
        out += c;
        if (!big_endian) out += '\0';
    }
    return out;
}

TEST(Render, SizesAndRefusals) {
    struct Case {
        std::string doc;
        int64_t width, height;
        double scale;
        bool ok;
        int64_t want_w, want_h;
    };
    const std::string empty_root = "<svg/>";
    const Case cases[] = {
        {svg_doc("width='300' height='150'", ""), 800, 0, 0, true, 800, 400},
        {svg_doc("width='10.1' height='10'", ""), 0, 0, 2.5, true, 26, 25},
        {svg_doc("width='50%' viewBox='0 0 400 100'", ""), 0, 0, 0, true, 300, 75},
        {svg_doc("width='50%'", ""), 0, 0, 0, true, 300, 150},
        {svg_doc("viewBox='0 0 100 25'", ""), 0, 0, 0, true, 300, 75},
        {svg_doc("width='1in' height='2cm'", ""), 0, 0, 0, true, 96, 76},
        // A length in mm or cm is multiplied by 96 before the division: 254mm is 960 exactly
        // (not a hair above, which would round the picture up to 961), and 76.2cm a hair above
        // 2880.
        {svg_doc("width='254mm' height='76.2cm'", ""), 0, 0, 0, true, 960, 2881},
        {empty_root, 16384, 4096, 0, true, 16384, 4096},
        {empty_root, 16385, 1, 0, false, 0, 0},
        {empty_root, 8193, 8193, 0, false, 0, 0},
        {svg_doc("width='10' height='1e300'", ""), 0, 0, 0, false, 0, 0},
        {svg_doc("width='1' height='1'", ""), 0, 0, 1e300, false, 0, 0},
        {empty_root, 0, int64_t(1) << 62, 0, false, 0, 0},
        {"", 10, 10, 0, false, 0, 0},
        {"<html><svg/></html>", 10, 10, 0, false, 0, 0},
        {"<!--x-->", 10, 10, 0, false, 0, 0},
        {"   ", 10, 10, 0, false, 0, 0},
        {"<svg width='10' height='10'><rect", 10, 10, 0, false, 0, 0},
        {"<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY a 'b'>]><svg/>", 4, 4, 0, true, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doc.substr(0, 80));
        Picture p = render_bytes(c.doc, c.width, c.height, c.scale);
        EXPECT_EQ(p.ok, c.ok);
        EXPECT_EQ(p.width, c.want_w);
        EXPECT_EQ(p.height, c.want_h);
        if (!c.ok) { EXPECT_TRUE(p.rgba.empty()); }
    }
}

TEST(Render, EncodingsGiveTheSamePixels) {
    const std::string doc =
        svg_doc("width='8' height='8'", "<rect x='1' y='1' width='5.5' height='3' fill='red'/>");
    Picture want = render_bytes(doc);
    ASSERT_TRUE(want.ok);
    EXPECT_EQ(want.rgb_at(2, 2), "255,0,0,255");
    const std::string forms[] = {"\xef\xbb\xbf" + doc, utf16(doc, false), utf16(doc, true),
                                 gzip(doc, 0x18), gzip(doc, 0)};
    for (const std::string& f : forms) {
        Picture p = render_bytes(f);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.rgba, want.rgba);
    }
    std::string g = gzip(doc, 0);
    EXPECT_FALSE(render_bytes(g.substr(0, 17)).ok);            // shorter than a gzip member can be
    EXPECT_FALSE(render_bytes(g.substr(0, g.size() - 20)).ok); // cut inside the deflate data
}

TEST(Render, DocumentEdges) {
    // Root display none: a picture, all transparent.
    Picture p = render_bytes(
        svg_doc("width='4' height='4' style='display:none'", "<rect width='4' height='4'/>"));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.rgba, std::vector<uint8_t>(64, 0));
    // A duplicate id resolves to the first element.
    p = render_bytes(
        svg_doc("width='4' height='4'",
                "<defs><rect id='a' width='4' height='4' fill='lime'/><rect id='a' width='4' "
                "height='4' fill='red'/></defs><use href='#a'/>"));
    EXPECT_EQ(p.rgb_at(1, 1), "0,255,0,255");
    // Entities are single-pass: nothing expands into more markup, so nested entity bombs
    // are plain text.
    p = render_bytes("<!DOCTYPE svg [<!ENTITY a '&#60;rect width=\"4\" height=\"4\"/>'>]>" +
                     svg_doc("width='4' height='4'", "&a;&a;"));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.rgb_at(1, 1), "0,0,0,0");
    // Element and reference nesting far past the limits: bounded, no crash.
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<g>";
    deep += "<rect width='4' height='4'/>";
    p = render_bytes(svg_doc("width='4' height='4'", deep));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.rgb_at(1, 1), "0,0,0,0");
    std::string uses = "<g id='g0'><rect width='1' height='1'/></g>";
    for (int i = 1; i < 40; ++i) {
        std::string a = "g" + std::to_string(i - 1);
        uses += "<g id='g" + std::to_string(i) + "'><use href='#" + a + "'/><use href='#" + a +
                "'/></g>";
    }
    p = render_bytes(svg_doc("width='4' height='4'", uses));
    EXPECT_TRUE(p.ok); // 2^39 uses: the operation budget stops the walk
    // A use of its own ancestor draws nothing; of a sibling, once, moved.
    p = render_bytes(svg_doc("width='8' height='4'",
                             "<g id='s'><rect width='2' height='4'/></g>"
                             "<use href='#s' x='4'/><g id='p'><use href='#p'/></g>"));
    EXPECT_EQ(p.rgb_at(5, 1), "0,0,0,255");
    EXPECT_EQ(p.rgb_at(3, 1), "0,0,0,0");
}

// A '<' in character data that begins no element name is a broken document, not a tag that
// swallows the rest of the drawing; real names of every kind still draw.
TEST(Render, RawLessThanInTextIsBroken) {
    const std::string rect = "<rect width='4' height='4' fill='lime'/>";
    struct Case {
        std::string body;
        bool ok;
    };
    const Case cases[] = {
        {"<style>rect { fill: red } a < b { fill: blue }</style>" + rect, false},
        {"<style>a<b{fill:red}</style>" + rect, false},
        {"<style>a<b {fill:red}</style>" + rect, false},
        {"<style>x<y</style>" + rect, false},
        {"<script>for (i = 0; i<n; i++) {}</script>" + rect, false},
        {"<script>if (a < b) f()</script>" + rect, false},
        {"<script>if (i<n/2) f()</script>" + rect, false},
        {"<g><3/>" + rect + "</g>", false},
        {"<style><![CDATA[a < b { fill: red }]]></style>" + rect, true},
        {"<style>a &lt; b { fill: red }</style>" + rect, true},
        {"<g><_x.y-2:z/><\xc3\xa9l/><svg:g>" + rect + "</svg:g></g>", true},
        {"<rect width='4' height='4' x=2 fill='lime'/>", true}, // the unquoted value is dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Picture p = render_bytes(svg_doc("width='4' height='4'", c.body));
        EXPECT_EQ(p.ok, c.ok);
        if (c.ok) { EXPECT_EQ(p.rgb_at(1, 1), "0,255,0,255"); }
    }
}

// Exact coverage and premultiplied compositing, pixel by pixel.
TEST(Render, CoverageAndCompositing) {
    Picture p =
        render_bytes(svg_doc("width='4' height='4'", "<rect x='.5' y='.5' width='1' height='1'/>"));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(p.at(x, y) >> 24, (x < 2 && y < 2) ? 64u : 0u) << x << "," << y;
    const std::string two = "M0 0H3V3H0Z M1 1H4V4H1Z";
    p = render_bytes(svg_doc("width='4' height='4'", "<path d='" + two + "'/>"));
    EXPECT_EQ(p.at(2, 2) >> 24, 255u);
    p = render_bytes(
        svg_doc("width='4' height='4'", "<path fill-rule='evenodd' d='" + two + "'/>"));
    EXPECT_EQ(p.at(2, 2) >> 24, 0u);
    EXPECT_EQ(p.at(0, 0) >> 24, 255u);
    struct Case {
        std::string body;
        int x, y;
        const char* want;
    };
    const std::string white = "<rect width='100%' height='100%' fill='white'/>";
    const Case cases[] = {
        {white + "<rect width='4' height='4' fill-opacity='.5'/>", 1, 1, "127,127,127,255"},
        {"<rect width='4' height='4' fill='red' fill-opacity='.5'/>", 1, 1, "128,0,0,128"},
        // Fill and stroke under one opacity: through a layer, so the overlap is not darker.
        {white +
             "<rect x='1' y='1' width='2' height='2' fill='blue' stroke='blue' stroke-width='1' opacity='.5'/>",
         1, 1, "127,127,255,255"},
        // The stroke's ring covers three quarters of pixel (1, 1), the hole the rest (as
        // rsvg-convert draws it too); its pieces overlapping there once added up to all of it.
        {white +
             "<rect x='1' y='1' width='2' height='2' fill='none' stroke='red' stroke-width='1' opacity='.5'/>",
         1, 1, "255,159,159,255"},
        {white +
             "<g opacity='.5'><rect width='3' height='3' fill='blue'/><rect x='1' y='1' width='3' height='3' "
             "fill='blue'/></g>",
         2, 2, "127,127,255,255"},
        {white +
             "<rect width='3' height='3' fill='blue' opacity='.5'/><rect x='1' y='1' width='3' height='3' "
             "fill='blue' opacity='.5'/>",
         2, 2, "63,63,255,255"},
        {white + "<g opacity='.001'><rect width='4' height='4'/></g>", 1, 1, "255,255,255,255"},
        {white +
             "<rect width='4' height='4' fill='rgb(200,100,50)' style='mix-blend-mode:multiply'/>",
         1, 1, "200,100,50,255"},
        {"<rect width='4' height='4' fill='rgb(200,100,50)'/><rect width='4' height='4' fill='white' "
         "style='mix-blend-mode:difference'/>",
         1, 1, "55,155,205,255"},
        {"<rect width='4' height='4' fill='url(#missing) red'/>", 1, 1, "255,0,0,255"},
        {"<rect width='4' height='4' fill='url(#missing)'/>", 1, 1, "0,0,0,0"},
        {"<g fill='red'><rect width='4' height='4' fill='url(#missing) junk'/></g>", 1, 1,
         "0,0,0,0"},
        {"<g color='lime'><rect width='4' height='4' fill='currentColor'/></g>", 1, 1,
         "0,255,0,255"},
        {"<rect width='4' height='4' style='--c: blue; fill: var(--c)'/>", 1, 1, "0,0,255,255"},
        {"<rect width='4' height='4' fill='red' style='fill: var(--missing, lime)'/>", 1, 1,
         "0,255,0,255"},
        {"<rect width='4' height='4' fill='red' visibility='hidden'/>", 1, 1, "0,0,0,0"},
        {"<rect width='4' height='4' fill='red' transform='scale(0)'/>", 1, 1, "0,0,0,0"},
        {"<switch><rect systemLanguage='fr' width='4' height='4' fill='red'/><rect width='4' height='4' "
         "fill='lime'/></switch>",
         1, 1, "0,255,0,255"},
        {"<symbol id='s'><rect width='4' height='4' fill='red'/></symbol>", 1, 1, "0,0,0,0"},
        {"<symbol id='s'><rect width='4' height='4' fill='lime'/></symbol><use href='#s'/>", 1, 1,
         "0,255,0,255"},
        // A nested viewport clips its content unless its overflow is visible.
        {"<svg x='0' y='0' width='2' height='4'><rect width='4' height='4' fill='red'/></svg>", 3,
         1, "0,0,0,0"},
        {"<svg width='2' height='4' overflow='visible'><rect width='4' height='4' fill='red'/></svg>",
         3, 1, "255,0,0,255"},
        // var() is a lower-case function name; a custom property naming itself stops, and the
        // declaration does nothing.
        {"<rect width='4' height='4' fill='lime' style='--c: red; fill: VAR(--c)'/>", 1, 1,
         "0,255,0,255"},
        {"<rect width='4' height='4' fill='lime' style='--a: var(--a); fill: var(--a)'/>", 1, 1,
         "0,255,0,255"},
        // Blend mode names in any case; one not in the table is normal.
        {"<rect width='4' height='4' fill='rgb(128,128,128)'/><rect width='4' height='4' "
         "fill='red' style='mix-blend-mode: MULTIPLY'/>",
         1, 1, "128,0,0,255"},
        {"<rect width='4' height='4' fill='rgb(128,128,128)'/><rect width='4' height='4' "
         "fill='red' style='mix-blend-mode: plus-lighter'/>",
         1, 1, "255,0,0,255"},
        // Turned about the centre of its own box: the band from y 1 to 3 stands up from x 1 to 3.
        {"<rect y='1' width='4' height='2' fill='lime' style='transform: rotate(90deg); "
         "transform-origin: center; transform-box: fill-box'/>",
         1, 0, "0,255,0,255"},
        // A word that names no alignment aligns at the left and top.
        {"<svg width='4' height='4' viewBox='0 0 1 2' preserveAspectRatio='foo'><rect width='1' "
         "height='2' fill='lime'/></svg>",
         0, 1, "0,255,0,255"},
        // A stop colour given after the stop opacity replaces its alpha.
        {"<linearGradient id='g'><stop style='stop-opacity: .5; stop-color: red'/><stop "
         "offset='1' style='stop-opacity: .5; stop-color: red'/></linearGradient><rect width='4' "
         "height='4' fill='url(#g)'/>",
         1, 1, "255,0,0,255"},
        // References are decoded once: "&amp;lt;" is the text "&lt;", no colour.
        {"<rect width='4' height='4' fill='&#x6c;ime'/>", 1, 1, "0,255,0,255"},
        {"<rect width='4' height='4' fill='&amp;lt;'/>", 1, 1, "0,0,0,255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        p = render_bytes(svg_doc("width='4' height='4'", c.body));
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.rgb_at(c.x, c.y), c.want);
    }
}

// Filters: the region, the inputs, colour spaces and the primitives' edge cases.
TEST(Render, Filters) {
    struct Case {
        std::string body;
        int x, y;
        const char* want;
    };
    const std::string red = "<rect x='1' y='1' width='2' height='2' fill='red' filter='url(#f)'/>";
    const std::string brown =
        "<rect x='1' y='1' width='2' height='2' fill='rgb(200,100,50)' filter='url(#f)'/>";
    const Case cases[] = {
        {"<filter id='f'>text</filter>" + red, 1, 1, "0,0,0,0"},
        {"<filter id='f' width='0'><feOffset/></filter>" + red, 1, 1, "0,0,0,0"},
        {"<filter id='f'><feOffset in='SourceAlpha'/></filter>" + red, 1, 1, "0,0,0,255"},
        {"<filter id='f'><feOffset dx='0'/></filter>" + brown, 1, 1, "200,100,50,255"},
        {"<filter id='f' color-interpolation-filters='sRGB'><feOffset dx='0'/></filter>" + brown, 1,
         1, "200,100,50,255"},
        {"<filter id='f'><feOffset dx='1'/></filter>" + red, 1, 1, "0,0,0,0"},
        {"<filter id='f'><feOffset dx='1'/></filter>" + red, 3, 1, "255,0,0,255"},
        {"<filter id='f'><feFlood flood-color='lime' flood-opacity='.5'/></filter>" + red, 1, 1,
         "0,128,0,128"},
        {"<filter id='f'><feFlood flood-color='lime' result='a'/><feOffset in='nope'/></filter>" +
             red,
         1, 1, "0,255,0,255"},
        {"<filter id='f'><feColorMatrix type='luminanceToAlpha'/></filter>" + red, 1, 1,
         "0,0,0,54"},
        {"<filter id='f'><feMorphology operator='dilate' radius='1'/></filter>" + red, 3, 1,
         "255,0,0,255"},
        {"<filter id='f'><feMorphology radius='1'/></filter>" + red, 1, 1, "0,0,0,0"},
        // A box fraction written empty is 0, not the filter region's x.
        {"<filter id='f' primitiveUnits='objectBoundingBox'><feFlood flood-color='lime' x='' "
         "width='.5'/></filter>" +
             red,
         0, 1, "0,255,0,255"},
        // Blanks are a value written, not an empty one: a filter x of ' ' is no length (0,
        // where an empty one is the default -10 %), and a subregion x of ' ' is a box
        // fraction that is no number (0), which clips the flood at two pixels.
        {"<filter id='f' filterUnits='userSpaceOnUse' x=' ' width='1.2'><feFlood "
         "flood-color='lime'/></filter>" +
             red,
         1, 1, "0,255,0,255"},
        {"<filter id='f' primitiveUnits='objectBoundingBox'><feFlood flood-color='lime' x=' '/>"
         "</filter>" +
             red,
         2, 1, "0,0,0,0"},
        // k1 is infinite in single precision: 0 times it is no colour, not white.
        {"<filter id='f'><feComposite operator='arithmetic' k1='1e39'/></filter>" + red, 1, 1,
         "255,0,0,255"},
        {"<filter id='f'><feColorMatrix values='1 0 0 0 0 0 1e39 0 0 0 0 0 1e39 0 0 0 0 0 1 "
         "0'/></filter>" +
             red,
         1, 1, "255,0,0,255"},
        // Under an infinite scale a shift of 0 is still 0 pixels.
        {"<filter id='f' filterUnits='userSpaceOnUse'><feOffset dx='0'/></filter><g "
         "transform='scale(1e200)'><rect width='1' height='1' fill='red' filter='url(#f)'/></g>",
         1, 1, "255,0,0,255"},
        {"<filter id='f'><feTurbulence/></filter>" + red, 1, 1,
         "255,0,0,255"}, // passes its input on
        // A huge deviation is capped before anything is allocated: the picture still comes.
        {"<filter id='f'><feGaussianBlur stdDeviation='1e9'/></filter>" + red, 1, 1, "0,0,0,0"},
        {"<filter id='f'><feGaussianBlur stdDeviation='1e300 1e92'/></filter>" + red, 1, 1,
         "0,0,0,0"},
        {"<filter id='f'><feGaussianBlur stdDeviation='-1'/></filter>" + red, 1, 1, "255,0,0,255"},
        {"<rect width='4' height='4' fill='red' filter='url(#missing)'/>", 1, 1, "255,0,0,255"},
        // Operator and mode keywords are exact after trimming: "in " is In, "IN" and
        // "Multiply" are Over.
        {"<filter id='f' color-interpolation-filters='sRGB'><feFlood flood-color='lime' "
         "result='l'/><feComposite in='l' in2='SourceGraphic' operator='in '/></filter>" +
             red,
         0, 0, "0,0,0,0"},
        {"<filter id='f' color-interpolation-filters='sRGB'><feFlood flood-color='lime' "
         "result='l'/><feComposite in='l' in2='SourceGraphic' operator='IN'/></filter>" +
             red,
         0, 0, "0,255,0,255"},
        {"<filter id='f' color-interpolation-filters='sRGB'><feFlood flood-color='rgb(128,128,128)' "
         "result='g'/><feBlend in='g' in2='SourceGraphic' mode='Multiply'/></filter>" +
             red,
         1, 1, "128,128,128,255"},
        // A matrix of 19 numbers is the identity; saturate 0 is grey by the luminance weights.
        {"<filter id='f'><feColorMatrix values='0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0'/></filter>" +
             red,
         1, 1, "255,0,0,255"},
        {"<filter id='f' color-interpolation-filters='sRGB'><feColorMatrix type='saturate' "
         "values='0'/></filter>" +
             red,
         1, 1, "54,54,54,255"},
        // A radius under half a pixel rounds to 0 and passes the input on.
        {"<filter id='f'><feMorphology radius='.3'/></filter>" + red, 1, 1, "255,0,0,255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Picture p = render_bytes(svg_doc("width='4' height='4'", c.body));
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.rgb_at(c.x, c.y), c.want);
    }
}

// A filter chain's buffers give their bytes back to the budget when it ends: with room for one
// chain (the source and the shift, 25 pixels of 16 bytes each), the same filter runs twice.
TEST(Render, FilterChainsGiveTheirBytesBack) {
    std::string text = svg_doc("width='8' height='8'", "<filter id='f'><feOffset dx='1'/></filter>"
                                                       "<rect id='r' width='4' height='4'/>");
    Document doc;
    ASSERT_TRUE(xml_parse(text, false, doc.xml));
    int32_t filter = 2, rect = 4;
    ASSERT_EQ(doc.xml.elements[size_t(filter)].tag, Tag::Filter);
    ASSERT_EQ(doc.xml.elements[size_t(rect)].tag, Tag::Rect);
    doc.width = doc.height = 8;
    doc.vw = doc.vh = 8;
    raster_make(doc.raster, 8, 8);
    doc.op_budget = 100; // the filter region measures the element
    doc.byte_budget = 1000;
    for (int run = 0; run < 2; ++run) {
        std::vector<uint32_t> layer(64, 0);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) layer[size_t(y * 8 + x)] = 0xff0000ffu;
        Box box{0, 0, 4, 4};
        apply_filter(doc, filter, rect, *style_for(doc, rect), layer.data(), box);
        EXPECT_EQ(layer[0], 0u) << run; // shifted one pixel right
        EXPECT_EQ(layer[4], 0xff0000ffu) << run;
    }
    EXPECT_EQ(doc.byte_budget, 1000);
}

std::string png_uri(const std::vector<uint8_t>& rgba, int w, int h, bool line_breaks) {
    auto png = image::png_encode_rgba(rgba, w, h, base::heap_allocator());
    std::string text;
    base::base64_encode(
        text, std::string_view(reinterpret_cast<const char*>(png->data), size_t(png->len)));
    base::Array<uint8_t> bytes = *png;
    base::array_free(bytes);
    if (line_breaks) text.insert(text.size() / 2, "\n ");
    return "data:image/png;BASE64," + text;
}

std::string svg_uri(const std::string& doc) {
    std::string text;
    base::base64_encode(text, doc);
    return "data:image/svg+xml;base64," + text;
}

// Embedded pictures: data: URIs only, placed by preserveAspectRatio and clipped to their box;
// SVG pictures nest three levels below the document at most.
TEST(Render, EmbeddedPictures) {
    const std::string red_blue = png_uri({255, 0, 0, 255, 0, 0, 255, 255}, 2, 1, true);
    struct Case {
        std::string body;
        int x, y;
        const char* want;
    };
    const Case cases[] = {
        {"<image href='" + red_blue + "' width='4' height='2' image-rendering='pixelated'/>", 0, 0,
         "255,0,0,255"},
        {"<image href='" + red_blue + "' width='4' height='2' image-rendering='pixelated'/>", 3, 1,
         "0,0,255,255"},
        {"<image href='" + red_blue + "' width='4' height='2'/>", 1, 0, "192,0,63,255"}, // bilinear
        {"<image href='" + red_blue + "' width='4'/>", 3, 1, "0,0,255,255"}, // height in proportion
        {"<image href='" + red_blue + "' width='4'/>", 3, 2, "0,0,0,0"},
        // slice on a square box cuts the wide picture at the box's sides.
        {"<image href='" + red_blue +
             "' width='2' height='2' preserveAspectRatio='xMidYMid slice' "
             "image-rendering='pixelated'/>",
         2, 1, "0,0,0,0"},
        {"<image href='" + red_blue +
             "' width='4' height='2' opacity='.5' image-rendering='pixelated'/>",
         0, 0, "128,0,0,128"},
        {"<image href='picture.png' width='4' height='4'/>", 1, 1, "0,0,0,0"},
        {"<image href='http://example.com/a.png' width='4' height='4'/>", 1, 1, "0,0,0,0"},
        {"<image href='data:image/png;base64,!!!!' width='4' height='4'/>", 1, 1, "0,0,0,0"},
        {"<image href='" +
             svg_uri("<svg xmlns='http://www.w3.org/2000/svg' width='2' height='2'><rect width='2' "
                     "height='2' fill='lime'/></svg>") +
             "' width='4' height='4'/>",
         1, 1, "0,255,0,255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 120));
        Picture p = render_bytes(svg_doc("width='4' height='4'", c.body));
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.rgb_at(c.x, c.y), c.want);
    }
    // Pictures within pictures: levels 1 to 3 are drawn, the fourth is not.
    std::string inner =
        "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'><rect width='4' height='4' "
        "fill='lime'/></svg>";
    for (int level = 1; level <= 4; ++level) {
        inner = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'><image href='" +
                svg_uri(inner) + "' width='4' height='4'/></svg>";
        Picture p = render_bytes(inner);
        EXPECT_EQ(p.rgb_at(1, 1), level <= 3 ? "0,255,0,255" : "0,0,0,0") << level;
    }
}

// Embedded pictures of either kind are paid from the drawing's byte budget: with 1,000 bytes
// left a 16 x 16 picture (1,024 bytes) is not drawn, a 15 x 15 one is.
TEST(Render, EmbeddedPicturesPayFromTheByteBudget) {
    auto svg_of = [](int side) {
        std::string s = std::to_string(side);
        return svg_uri(svg_doc("width='" + s + "' height='" + s + "'",
                               "<rect width='100%' height='100%' fill='red'/>"));
    };
    auto png_of = [](int side) {
        std::vector<uint8_t> rgba;
        for (int i = 0; i < side * side; ++i) rgba.insert(rgba.end(), {255, 0, 0, 255});
        return png_uri(rgba, side, side, false);
    };
    struct Case {
        std::string href;
        const char* want;
    };
    const Case cases[] = {
        {svg_of(16), "0,0,0,0"},
        {svg_of(15), "255,0,0,255"},
        {png_of(16), "0,0,0,0"},
        {png_of(15), "255,0,0,255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.href.substr(0, 40));
        std::string text = svg_doc("width='16' height='16'",
                                   "<image id='t' width='16' height='16' href='" + c.href + "'/>");
        Document doc;
        ASSERT_TRUE(xml_parse(text, false, doc.xml));
        int32_t image = int32_t(doc.xml.elements.size()) - 1;
        doc.width = doc.height = 16;
        doc.vw = doc.vh = 16;
        raster_make(doc.raster, 16, 16);
        std::vector<uint32_t> pixels(256, 0);
        doc.target = pixels.data();
        doc.byte_budget = 1000;
        draw_image(doc, image, *style_for(doc, image));
        Picture p;
        p.width = p.height = 16;
        p.rgba.assign(reinterpret_cast<const uint8_t*>(pixels.data()),
                      reinterpret_cast<const uint8_t*>(pixels.data() + pixels.size()));
        EXPECT_EQ(p.rgb_at(8, 8), c.want);
    }
}

// Clips within clips, each needing coverage (its edge off the pixel grid): past the pool's 32
// buffers each is fresh, so the inner ones never write over an outer one's coverage.
TEST(Render, DeepClipsKeepTheirCoverage) {
    std::string open, close;
    for (int i = 0; i < 35; ++i) open += "<g clip-path='url(#c)'>", close += "</g>";
    Picture p = render_bytes(svg_doc(
        "width='4' height='4'", "<clipPath id='c'><rect x='.5' width='3' height='4'/></clipPath>" +
                                    open + "<rect width='4' height='4' fill='red'/>" + close));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.rgb_at(2, 2), "255,0,0,255");
}

size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// The heap in use when the drawing reaches its text element, drawn last.
size_t heap_at_text(const std::string& doc, int64_t width) {
    static size_t seen;
    Render_Options o;
    o.width = width;
    o.text_outliner.outline = [](void*, const Text_Request&, std::vector<Segment>&) {
        seen = heap_in_use();
        return 0.0;
    };
    seen = 0;
    Picture p = render_with(doc, o);
    EXPECT_TRUE(p.ok);
    EXPECT_GT(seen, 0u);
    return seen;
}

// `siblings` clipped rectangles below 33 nested clips: the pool's 32 coverage buffers are
// taken, so every clip deeper down makes a buffer of its own.
std::string clipped_siblings(int siblings) {
    std::string open, close, body;
    for (int i = 0; i < 33; ++i) open += "<g clip-path='url(#c)'>", close += "</g>";
    for (int i = 0; i < siblings; ++i) body += "<rect width='64' height='64' clip-path='url(#c)'/>";
    return svg_doc("width='64' height='64'",
                   "<clipPath id='c'><circle cx='32' cy='32' r='31.5'/></clipPath>" + open + body +
                       "<text>a</text>" + close);
}

// A rectangle whose stroke substitutes a custom property of 4,000 bytes, drawn 10^levels
// times through uses of uses.
std::string substituted_uses(int levels) {
    std::string defs =
        "<g id='g0'><rect width='4' height='4' style='--a: " + std::string(4000, 'x') +
        "; stroke: var(--a)'/></g>";
    for (int i = 1; i <= 3; ++i) {
        defs += "<g id='g" + std::to_string(i) + "'>";
        for (int k = 0; k < 10; ++k) defs += "<use href='#g" + std::to_string(i - 1) + "'/>";
        defs += "</g>";
    }
    return svg_doc("width='4' height='4'", "<defs>" + defs + "</defs><use href='#g" +
                                               std::to_string(levels) + "'/><text>a</text>");
}

// What drawing one element makes for it goes when the element is done, so the heap does not
// grow with the elements drawn: a clip past the pool's buffers (64 of them kept a 512 x 512
// buffer each, 16 MiB in all, to the end) and a var() substitution (1,000 of them kept 4 MB).
TEST(Render, DrawnElementsReleaseWhatTheyMade) {
    size_t one = heap_at_text(clipped_siblings(1), 512);
    EXPECT_LT(heap_at_text(clipped_siblings(64), 512), one + 4 * 512 * 512);
    one = heap_at_text(substituted_uses(0), 4);
    EXPECT_LT(heap_at_text(substituted_uses(3), 4), one + 1000000);
}

// The object bounding box, seen through a clip of objectBoundingBox units around a group: the
// group's thick stroked line (its geometry a level line at y 2) shows only inside the box of the
// line and the element beside it. Column 1's alpha in rows 0 to 3.
TEST(Render, ObjectBoundingBoxes) {
    struct Case {
        const char* beside;
        const char* want;
    };
    const Case cases[] = {
        // An image counts by its attributes, with or without a picture.
        {"<image y='1' width='1' height='2'/>", "0,255,255,0"},
        // A nested viewport's children count in its coordinate system.
        {"<svg x='1' width='2' height='4' viewBox='0 0 1 1' preserveAspectRatio='none'><rect "
         "y='.25' width='1' height='.25' fill='none'/></svg>",
         "0,255,0,0"},
        // A switch counts its first child with geometry only.
        {"<switch><rect y='1' width='1' height='1' fill='none'/><rect y='3' width='1' height='1' "
         "fill='none'/></switch>",
         "0,255,0,0"},
        // Symbols beside, and a use of an element not displayed, add nothing: the box is the
        // line's, which has no height, so nothing shows.
        {"<symbol><rect width='4' height='1'/></symbol>", "0,0,0,0"},
        {"<defs><rect id='hid' width='1' height='1' display='none'/></defs><use href='#hid'/>",
         "0,0,0,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.beside);
        Picture p = render_bytes(svg_doc(
            "width='4' height='4'",
            std::string("<clipPath id='c' clipPathUnits='objectBoundingBox'><rect width='1' "
                        "height='1'/></clipPath><g clip-path='url(#c)'><line x1='0' y1='2' "
                        "x2='4' y2='2' stroke='red' stroke-width='4'/>") +
                c.beside + "</g>"));
        ASSERT_TRUE(p.ok);
        std::string got;
        for (int y = 0; y < 4; ++y) got += (y ? "," : "") + std::to_string(p.at(1, y) >> 24);
        EXPECT_EQ(got, c.want);
    }
}

TEST(Render, Gradients) {
    Picture p = render_bytes(svg_doc(
        "width='100' height='50'",
        "<linearGradient id='g'><stop offset='0' stop-color='red'/><stop offset='1' "
        "stop-color='blue'/></linearGradient><rect width='100' height='50' fill='url(#g)'/>"));
    EXPECT_EQ(p.rgb_at(0, 25), "254,0,1,255");
    EXPECT_EQ(p.rgb_at(50, 25), "126,0,129,255");
    EXPECT_EQ(p.rgb_at(99, 25), "1,0,254,255");
    EXPECT_EQ(p.rgb_at(50, 0), p.rgb_at(50, 49));
    struct Case {
        std::string defs, fill_attrs;
        int x;
        const char* want;
    };
    const std::string stops =
        "<stop offset='0' stop-color='black'/><stop offset='1' stop-color='white'/>";
    // A stop of currentColor below a lime group and k more groups (inside defs): its gradient has
    // 3 + k ancestors below the document.
    auto deep = [](int k) {
        std::string open, close;
        for (int i = 0; i < k; ++i) open += "<g>", close += "</g>";
        return "<g color='lime'>" + open +
               "<linearGradient id='g'><stop stop-color='currentColor'/></linearGradient>" + close +
               "</g>";
    };
    const Case cases[] = {
        // Styles follow the ancestors while the parent has fewer than 160 of them; past that
        // the root style is the parent.
        {deep(156), "", 10, "0,255,0,255"},
        {deep(157), "", 10, "0,0,0,255"},
        // Stops out of order are raised to the one before: a hard edge at 0.8.
        {"<linearGradient id='g'><stop offset='.8' stop-color='red'/><stop offset='.2' stop-color='lime'/><stop "
         "offset='1' stop-color='blue'/></linearGradient>",
         "", 70, "255,0,0,255"},
        {"<linearGradient id='g'><stop offset='.8' stop-color='red'/><stop offset='.2' stop-color='lime'/><stop "
         "offset='1' stop-color='blue'/></linearGradient>",
         "", 81, "0,236,19,255"},
        {"<linearGradient id='g' x2='.5' spreadMethod='reflect'>" + stops + "</linearGradient>", "",
         75, "125,125,125,255"},
        {"<linearGradient id='g' x2='.5' spreadMethod='repeat'>" + stops + "</linearGradient>", "",
         52, "13,13,13,255"},
        {"<linearGradient id='g' x2='.5'>" + stops + "</linearGradient>", "", 75,
         "255,255,255,255"},
        {"<linearGradient id='g' gradientUnits='userSpaceOnUse' x2='50'>" + stops +
             "</linearGradient>",
         "", 90, "255,255,255,255"},
        // Inherited through href: stops and attributes of the referenced gradient.
        {"<linearGradient id='b' x2='.5'>" + stops +
             "</linearGradient><linearGradient id='g' href='#b'/>",
         "", 75, "255,255,255,255"},
        {"<linearGradient id='g' href='#h'/><linearGradient id='h' href='#g'>" + stops +
             "</linearGradient>",
         "", 0, "1,1,1,255"},
        {"<linearGradient id='g'><stop stop-color='lime'/></linearGradient>", "", 10,
         "0,255,0,255"},
        {"<linearGradient id='g'/>", "", 10, "0,0,0,0"},
        {"<radialGradient id='g' r='0'>" + stops + "</radialGradient>", "", 10, "255,255,255,255"},
        {"<radialGradient id='g'>" + stops + "</radialGradient>", "", 50, "6,6,6,255"},
        {"<linearGradient id='g'>" + stops + "</linearGradient>", "fill-opacity='.5'", 0,
         "1,1,1,128"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.defs);
        p = render_bytes(svg_doc("width='100' height='50'", "<defs>" + c.defs +
                                                                "</defs><rect width='100' "
                                                                "height='50' fill='url(#g)' " +
                                                                c.fill_attrs + "/>"));
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.rgb_at(c.x, 25), c.want);
    }
}

} // namespace
} // namespace svg::testing
