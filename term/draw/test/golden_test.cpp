// The view drawn by the CPU renderer, pixel for pixel: the output of a small script that draws a
// table (box drawing, heavy and double lines, arcs, dashes, blocks, shades, braille, powerline
// separators and the text in the cells) fed to a real terminal, compared with
// test/golden/box_table.png with no tolerance; and lines of Arabic with Latin and digits and of
// Hebrew with points, in visual order with joined forms, compared with
// test/golden/bidi_lines.png. test/golden/regenerate.sh rewrites them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "image/image.h"
#include "kivopdf/pdf/font_embed.h"
#include "render/soft/renderer.h"
#include "term/draw/pass.h"
#include "term/draw/test/draw_fixture.h"
#include "test/support/run.h"

namespace {

// Largest channel difference from the golden picture; -1 when it cannot be read.
int golden_difference(const char* path, const std::vector<uint8_t>& rgba, int64_t w, int64_t h) {
    const char* write = std::getenv("KIVO_WRITE_GOLDEN");
    if (write && std::string(write) == "1") {
        image::Bytes_Result png = image::png_encode_rgba(rgba, w, h, base::Allocator{});
        if (png) {
            std::ofstream(path, std::ios::binary).write((const char*)png->data, png->len);
            base::array_free(*png);
        }
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    image::Image_Result img = image::decode(bytes, base::Allocator{});
    if (!img) return -1;
    int worst = -1;
    if (img->width == w && img->height == h) {
        worst = 0;
        for (int64_t i = 0; i < w * h * 4; ++i)
            worst = std::max(worst, std::abs(int(img->pixels[i]) - int(rgba[size_t(i)])));
    }
    image::decoded_image_free(*img);
    return worst;
}

TEST(ViewGolden, BoxTable) {
    pdf::Font* font = drawtest::mono_font();
    if (!font) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    std::string table = kivo_test::command_output("/usr/bin/python3 test/box_table.py");
    ASSERT_FALSE(table.empty());

    term::Session_Config c;
    c.bare = true;
    c.cols = 64;
    c.rows = 12;
    term::Session* s = term::session_start(c).session;
    term::parse(*s, table + "\x1b[?25l");
    term::Snapshot snap;
    while (!term::session_snapshot(*s, snap)) {}

    render::Renderer r;
    ASSERT_TRUE(render::soft_init(r));
    render::Glyph_Texture_Ops ops = render::renderer_glyph_ops(r);
    termdraw::Glyph_Host host;
    termdraw::Term_View v;
    drawtest::view_9x18(v, font);
    v.glyphs = &host;
    const int64_t w = 64 * 9 + 8, h = 12 * 18 + 8;
    termdraw::Split_Place place{0, 0, float(w), float(h), 4, true, true};
    render::UI_Batch b;
    // The first pass asks for the text's glyphs (and waits for no frame: the worker's news
    // brings the next); the cycle makes them; the second draws them.
    render::ui_batch_reset(b, float(w), float(h));
    EXPECT_FALSE(termdraw::view_draw_split(v, b, snap, place));
    EXPECT_GT(v.waiting, 0);
    termdraw::glyph_cycle(&host, {v.worker_queue.data, size_t(v.worker_queue.len)});
    v.worker_queue.len = 0;
    v.worker_done = true;
    render::ui_batch_reset(b, float(w), float(h));
    EXPECT_FALSE(termdraw::view_draw_split(v, b, snap, place));
    render::glyph_cache_upload(&host.cache, ops);

    render::Render_Target* t = render::soft_target_offscreen();
    std::vector<uint8_t> shot(size_t(w * h * 4));
    render::Capture cap{shot.data(), int64_t(shot.size())};
    render::Soft_Frame* f = render::soft_frame_make(r, t, b, w, h, 0xFF000000u);
    f->capture = &cap;
    render::soft_frame_submit(r, f);
    render::soft_flush(r);
    render::soft_wait_idle(r);
    render::soft_target_free(t);
    // BGRA to RGBA.
    for (size_t i = 0; i < shot.size(); i += 4) std::swap(shot[i], shot[i + 2]);
    EXPECT_EQ(golden_difference("test/golden/box_table.png", shot, w, h), 0);

    // The view drew a line wherever the screen holds line art: the top-left corner's cell.
    size_t line = size_t((4 + 8) * w + (4 + 6)) * 4, above = size_t((4 + 2) * w + (4 + 6)) * 4;
    EXPECT_GT(std::abs(int(shot[line]) - int(shot[above])), 100);

    render::ui_batch_free(b);
    termdraw::view_destroy(v);
    render::glyph_cache_destroy(&host.cache, ops);
    render::renderer_destroy(r);
    term::snapshot_free(snap);
    term::session_free(s);
}

// Lines of right-to-left text between Latin words and digits: the Arabic in visual order with
// its letters joined and its lam-alef ligature, the Hebrew (from the script's fallback font)
// with its points placed, each run fitted into the cells it covers.
TEST(ViewGolden, BidiLines) {
    pdf::Font* mono = drawtest::mono_font();
    if (!mono) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    if (!pdf::face_find("noto sans hebrew")) GTEST_SKIP() << "fonts-noto-core is not installed";
    pdf::Font head = *mono; // a chain of its own: the script fonts go there
    head.next = nullptr;
    term::Session_Config c;
    c.bare = true;
    c.cols = 40;
    c.rows = 3;
    term::Session* s = term::session_start(c).session;
    term::parse(*s, "abc \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 \xd8\xb9\xd9\x84\xd9\x8a\xd9\x83\xd9\x85"
                    " 123 def\r\n"
                    "\xd7\xa9\xd7\x81\xd6\xb8\xd7\x9c\xd7\x95\xd6\xb9\xd7\x9d \xd7\xa2\xd7\x95"
                    "\xd7\x9c\xd7\x9d (42)\r\nplain line\x1b[?25l");
    term::Snapshot snap;
    while (!term::session_snapshot(*s, snap)) {}

    render::Renderer r;
    ASSERT_TRUE(render::soft_init(r));
    render::Glyph_Texture_Ops ops = render::renderer_glyph_ops(r);
    termdraw::Glyph_Host host;
    termdraw::Term_View v;
    drawtest::view_9x18(v, &head);
    v.glyphs = &host;
    const int64_t w = 40 * 9 + 8, h = 3 * 18 + 8;
    termdraw::Split_Place place{0, 0, float(w), float(h), 4, true, true};
    render::UI_Batch b;
    // Passes until nothing is pending: the Hebrew face is looked for on a thread of its own and
    // the glyphs are made by the cycle.
    bool pending = true;
    for (int pass = 0; pass < 300 && pending; ++pass) {
        render::ui_batch_reset(b, float(w), float(h));
        pending = termdraw::view_draw_split(v, b, snap, place);
        if (v.worker_queue.len) {
            termdraw::glyph_cycle(&host, {v.worker_queue.data, size_t(v.worker_queue.len)});
            v.worker_queue.len = 0;
            v.worker_done = true;
            pending = true; // the next pass draws what the cycle made
        } else if (pending) {
            usleep(10000);
        }
    }
    EXPECT_FALSE(pending);
    render::glyph_cache_upload(&host.cache, ops);

    render::Render_Target* t = render::soft_target_offscreen();
    std::vector<uint8_t> shot(size_t(w * h * 4));
    render::Capture cap{shot.data(), int64_t(shot.size())};
    render::Soft_Frame* f = render::soft_frame_make(r, t, b, w, h, 0xFF000000u);
    f->capture = &cap;
    render::soft_frame_submit(r, f);
    render::soft_flush(r);
    render::soft_wait_idle(r);
    render::soft_target_free(t);
    for (size_t i = 0; i < shot.size(); i += 4) std::swap(shot[i], shot[i + 2]);
    const int diff = golden_difference("test/golden/bidi_lines.png", shot, w, h);
    EXPECT_GE(diff, 0);
    EXPECT_LE(diff, 2);

    render::ui_batch_free(b);
    termdraw::view_destroy(v);
    render::glyph_cache_destroy(&host.cache, ops);
    render::renderer_destroy(r);
    term::snapshot_free(snap);
    term::session_free(s);
    for (pdf::Font* next = head.next; next;) {
        pdf::Font* after = next->next;
        auto* tt = const_cast<pdf::TT_Font*>(next->tt);
        pdf::font_free(next);
        pdf::tt_free(tt);
        next = after;
    }
}

} // namespace
