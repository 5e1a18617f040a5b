// Document pages on the CPU renderer beside cairo, in the same run: 50 pages of mixed content
// (a title, about 2,100 glyphs of body text from Debian's licence texts, filled and stroked
// figures, axial and radial gradients, a Gouraud mesh, Debian's logo as the picture, a
// translucent group, a clipped figure) at 1x (612 x 792 pixels) and 2x, drawn as the window
// draws them: into 256 x 256 page tiles on the raster pool, from an empty tile cache. Ours on
// one raster thread (the calling thread alone) and on eight (seven pool threads and the
// caller), cairo on one thread drawing the same lists into an image surface (its own text
// through FreeType from its glyph cache, pictures bilinear, meshes as its Gouraud patches).
// Times per page: processor time for one thread (what a loaded machine disturbs least), the
// best of the rounds by the clock for eight.
//   page_bench [rounds [ours1]]   (ours1: only ours on one thread, for profiling)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "image/image.h"
#include "render/glyph/test/font_file.h"
#include "render/soft/page_tiles.h"
#include "render/soft/renderer.h"
#include "render/soft/test/page_scene.h"

using namespace render;
using namespace page_test;
using Clock = std::chrono::steady_clock;

namespace {

const char* font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int pages = 50;
constexpr float page_w = 612, page_h = 792;
int rounds = 5;

double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

const char* fallback_words[] = {
    "the",   "renderer", "draws",  "pages",    "into",  "tiles",    "of",   "pixels", "kept",
    "while", "scale",    "holds",  "document", "glyph", "gradient", "mesh", "clip",   "group",
    "a",     "terminal", "window", "shows",    "each",  "line",     "text"};

// The body text: the words of the licence texts every Debian system carries, read on from page
// to page (printable ASCII kept); random words of the list above when none is there.
struct Prose {
    std::vector<std::string> words;
    size_t next = 0;
    Prose() {
        for (const char* name :
             {"GPL-3", "GFDL-1.3", "Apache-2.0", "MPL-2.0", "LGPL-2.1", "GPL-2", "Artistic"}) {
            std::ifstream in(std::string("/usr/share/common-licenses/") + name);
            for (std::string w; in >> w;) {
                std::erase_if(w, [](char c) { return c < 33 || c > 126; });
                if (!w.empty()) words.push_back(std::move(w));
            }
        }
    }
    std::string word(std::mt19937& rng) {
        if (words.empty()) return fallback_words[rng() % std::size(fallback_words)];
        return words[next++ % words.size()];
    }
};

// Page n: a document page of text with figures, different on every page.
Scene page_scene(int n, Sdf_Atlas* atlas, Prose& prose) {
    std::mt19937 rng((uint32_t)n * 7919u + 1);
    auto uni = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
    Scene s;
    s.outlines = false;
    s.paper[2] = page_w, s.paper[3] = page_h;
    s.text(atlas, 0, 50, 70, 24, ("Page " + std::to_string(n + 1) + ": tiles and figures").c_str(),
           UI_Rgba8{20, 20, 30, 255});
    // Body text: two blocks of lines around the figures.
    auto body = [&](float y0, int lines) {
        for (int l = 0; l < lines; ++l) {
            std::string line;
            while (line.size() < 92) line += prose.word(rng) + " ";
            s.text(atlas, 0, 50, y0 + 13.5f * (float)l, 10.5f, line.c_str(),
                   UI_Rgba8{30, 30, 35, 255});
        }
    };
    body(100, 16);
    // Figures in the middle band.
    const float fy = 330;
    s.rect(
        50, fy, 300, fy + 150,
        linear(
            50, 0, 300, 0,
            {{0, {0.9f, 0.3f, 0.1f, 1}}, {0.5f, {1, 0.85f, 0.3f, 1}}, {1, {0.2f, 0.4f, 0.9f, 1}}}));
    s.fill({circle(380, fy + 75, 70)}, radial(370, fy + 60, 5, 380, fy + 75, 70,
                                              {{0, {1, 1, 1, 1}}, {1, {0.1f, 0.5f, 0.3f, 1}}}));
    for (int k = 0; k < 3; ++k)
        s.fill({star(uni(470, 560), uni(fy + 20, fy + 130), 30, 13, 5 + k)},
               solid(uni(0, 1), uni(0, 1), uni(0, 1), 0.8f), k % 2 == 0);
    Poly line;
    for (int k = 0; k < 12; ++k) line.push_back({60 + 40.0f * (float)k, fy + 170 + uni(0, 30)});
    s.stroke(line, false, 2, solid(0.1f, 0.2f, 0.6f));
    s.mesh({vertex(60, fy + 210, 255, 60, 60), vertex(200, fy + 205, 60, 255, 60),
            vertex(120, fy + 280, 60, 60, 255)});
    s.image(0, 230, fy + 205, 350, fy + 285);
    s.group(0.6f);
    s.fill({circle(420, fy + 245, 35)}, solid(0.9f, 0.1f, 0.2f));
    s.fill({circle(450, fy + 245, 35)}, solid(0.1f, 0.2f, 0.9f));
    s.end();
    const int round = s.clip({circle(530, fy + 245, 40)}, false);
    for (int k = 0; k < 6; ++k)
        s.rect(490 + 14.0f * (float)k, fy + 200, 497 + 14.0f * (float)k, fy + 290,
               solid(0.2f, 0.6f, 0.3f))
            .clip = round;
    body(650, 10);
    return s;
}

// A picture file read with the picture library; none (width 0) when it cannot be read.
Picture picture_file(const char* path) {
    Picture p;
    if (std::ifstream in{path, std::ios::binary}) {
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        image::Image_Result got = image::decode(bytes, base::heap_allocator());
        if (got) {
            image::Decoded_Image& d = got.value();
            p.width = d.width, p.height = d.height;
            for (int64_t i = 0; i < d.width * d.height; ++i) {
                const uint8_t* c = d.pixels.data + 4 * i; // premultiplied R, G, B, A
                p.pixels.push_back((uint32_t)c[3] << 24 | (uint32_t)c[0] << 16 |
                                   (uint32_t)c[1] << 8 | c[2]);
            }
            image::decoded_image_free(d);
        }
    }
    return p;
}

// The pages' picture when Debian's logo is not there: 64 x 48 of colour ramps.
Picture made_picture() {
    Picture p;
    p.width = 64, p.height = 48;
    for (int64_t y = 0; y < 48; ++y)
        for (int64_t x = 0; x < 64; ++x)
            p.pixels.push_back(0xFF000000u | (uint32_t)(x * 4) << 16 | (uint32_t)(y * 5) << 8 |
                               160);
    return p;
}

// ---- cairo drawing the same lists ----

struct Cairo_Font {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    cairo_font_face_t* cface = nullptr;
    Cairo_Font() {
        if (FT_Init_FreeType(&lib) || FT_New_Face(lib, font_path, 0, &face)) return;
        cface = cairo_ft_font_face_create_for_ft_face(face, 0);
    }
    ~Cairo_Font() {
        if (cface) cairo_font_face_destroy(cface);
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
};

void cairo_path_of(cairo_t* cr, const std::vector<Poly>& ps) {
    for (const Poly& p : ps) {
        if (p.size() < 2) continue;
        cairo_move_to(cr, p[0].x, p[0].y);
        for (size_t i = 1; i < p.size(); ++i) cairo_line_to(cr, p[i].x, p[i].y);
        cairo_close_path(cr);
    }
}

cairo_pattern_t* cairo_paint_of(const Paint& p) {
    if (p.kind == Paint::Solid) {
        const float a = p.colour[3];
        return cairo_pattern_create_rgba(a > 0 ? p.colour[0] / a : 0, a > 0 ? p.colour[1] / a : 0,
                                         a > 0 ? p.colour[2] / a : 0, a);
    }
    const float* g = p.geometry;
    cairo_pattern_t* pat = p.kind == Paint::Linear
                               ? cairo_pattern_create_linear(g[0], g[1], g[2], g[3])
                               : cairo_pattern_create_radial(g[0], g[1], g[2], g[3], g[4], g[5]);
    for (const Gradient_Stop& s : p.stops)
        cairo_pattern_add_color_stop_rgba(pat, s.offset, s.rgba[0], s.rgba[1], s.rgba[2],
                                          s.rgba[3]);
    cairo_pattern_set_extend(pat, p.extend_start ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    return pat;
}

// One scene into the surface at `scale`, as the tests' reference draws it.
void cairo_page(cairo_t* cr, const Scene& s, double scale, const Cairo_Font& font,
                cairo_surface_t* picture_surface) {
    cairo_identity_matrix(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_scale(cr, scale, scale);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, s.paper[0], s.paper[1], s.paper[2] - s.paper[0], s.paper[3] - s.paper[1]);
    cairo_fill(cr);
    cairo_set_font_face(cr, font.cface);
    std::vector<cairo_glyph_t> glyphs;
    for (const Op& op : s.ops) {
        if (op.kind == Op::Group_Begin) {
            cairo_push_group(cr);
            continue;
        }
        if (op.kind == Op::Group_End) {
            cairo_pop_group_to_source(cr);
            cairo_paint_with_alpha(cr, 0.6);
            continue;
        }
        cairo_save(cr);
        if (op.clip >= 0) {
            cairo_path_of(cr, s.clips[(size_t)op.clip].paths);
            cairo_clip(cr);
        }
        switch (op.kind) {
        case Op::Fill:
        case Op::Rect: {
            cairo_pattern_t* pat = cairo_paint_of(op.paint);
            cairo_set_source(cr, pat);
            if (op.kind == Op::Fill) cairo_path_of(cr, op.paths);
            else cairo_path_of(cr, {Poly(op.corners, op.corners + 4)});
            cairo_set_fill_rule(cr,
                                op.even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            cairo_fill(cr);
            cairo_pattern_destroy(pat);
            break;
        }
        case Op::Stroke: {
            // The line through cairo's own stroker, as a document asks for it.
            cairo_pattern_t* pat = cairo_paint_of(op.paint);
            cairo_set_source(cr, pat);
            cairo_set_line_width(cr, op.width);
            cairo_set_line_cap(cr, (cairo_line_cap_t)op.cap);    // butt, round, square alike
            cairo_set_line_join(cr, (cairo_line_join_t)op.join); // miter, round, bevel alike
            cairo_path_of(cr, {op.line});
            if (!op.closed) {
                cairo_new_path(cr);
                cairo_move_to(cr, op.line[0].x, op.line[0].y);
                for (const Vec2& v : op.line) cairo_line_to(cr, v.x, v.y);
            }
            cairo_stroke(cr);
            cairo_pattern_destroy(pat);
            break;
        }
        case Op::Mesh: {
            cairo_pattern_t* pat = cairo_pattern_create_mesh();
            for (size_t i = 0; i + 2 < op.mesh.size(); i += 3) {
                cairo_mesh_pattern_begin_patch(pat);
                cairo_mesh_pattern_move_to(pat, op.mesh[i].pos.x, op.mesh[i].pos.y);
                cairo_mesh_pattern_line_to(pat, op.mesh[i + 1].pos.x, op.mesh[i + 1].pos.y);
                cairo_mesh_pattern_line_to(pat, op.mesh[i + 2].pos.x, op.mesh[i + 2].pos.y);
                for (int k = 0; k < 3; ++k) {
                    const UI_Rgba8 c = op.mesh[i + (size_t)k].color;
                    cairo_mesh_pattern_set_corner_color_rgba(pat, (unsigned)k, c.r / 255.0,
                                                             c.g / 255.0, c.b / 255.0, c.a / 255.0);
                }
                cairo_mesh_pattern_end_patch(pat);
            }
            cairo_set_source(cr, pat);
            cairo_paint(cr);
            cairo_pattern_destroy(pat);
            break;
        }
        case Op::Glyphs: {
            glyphs.clear();
            for (size_t i = 0; i < op.gids.size(); ++i)
                glyphs.push_back({op.gids[i], op.pens[i].x, op.pens[i].y});
            const UI_Rgba8 c = op.glyphs.empty() ? UI_Rgba8{0, 0, 0, 255} : op.glyphs[0].colour;
            cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
            cairo_set_font_size(cr, op.px);
            cairo_show_glyphs(cr, glyphs.data(), (int)glyphs.size());
            break;
        }
        case Op::Image: {
            const double w = op.corners[2].x - op.corners[0].x,
                         h = op.corners[2].y - op.corners[0].y;
            cairo_rectangle(cr, op.corners[0].x, op.corners[0].y, w, h);
            cairo_clip(cr);
            cairo_translate(cr, op.corners[0].x, op.corners[0].y);
            cairo_scale(cr, w / cairo_image_surface_get_width(picture_surface),
                        h / cairo_image_surface_get_height(picture_surface));
            cairo_set_source_surface(cr, picture_surface, 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
            cairo_paint(cr);
            break;
        }
        default: break;
        }
        cairo_restore(cr);
    }
    cairo_surface_flush(cairo_get_target(cr));
}

// The share of pixels whose channels all lie within 2/255 of cairo's, text left out: cairo
// sets it with FreeType's hinted outlines, ours from distance fields, so glyph edges differ.
double share_close(const std::vector<uint32_t>& ours, const unsigned char* theirs, int stride,
                   const Scene& scene, double scale, int w, int h) {
    std::vector<uint8_t> text((size_t)(w * h), 0);
    for (const Op& op : scene.ops)
        for (const Glyph_Quad& q : op.glyphs) {
            const int x0 = std::max(0, (int)std::floor(q.corners[0].x * scale) - 1),
                      y0 = std::max(0, (int)std::floor(q.corners[0].y * scale) - 1),
                      x1 = std::min(w, (int)std::ceil(q.corners[2].x * scale) + 1),
                      y1 = std::min(h, (int)std::ceil(q.corners[2].y * scale) + 1);
            for (int y = y0; y < y1; ++y)
                std::fill(text.begin() + y * w + x0, text.begin() + y * w + std::max(x0, x1), 1);
        }
    int64_t close = 0, counted = 0;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(theirs + (ptrdiff_t)y * stride);
        for (int x = 0; x < w; ++x) {
            if (text[(size_t)(y * w + x)]) continue;
            const uint32_t a = ours[(size_t)(y * w + x)], b = row[x];
            int worst = 0;
            for (int k = 0; k < 32; k += 8)
                worst = std::max(worst, std::abs((int)(a >> k & 255) - (int)(b >> k & 255)));
            close += worst <= 2;
            ++counted;
        }
    }
    return counted ? (double)close / (double)counted : 0;
}

// ---- ours ----

// Every tile of the page drawn on the pool from an empty cache: the window's first look at it.
struct Ours {
    Renderer r;
    Page_Cache* cache = page_cache_new();
    Soft_Frame frame;
    explicit Ours(int pool_threads) {
        setenv("KA_SOFT_THREADS", std::to_string(pool_threads).c_str(), 1);
        if (!soft_init(r)) std::exit(1);
    }
    ~Ours() {
        frame_pages_free(frame);
        page_cache_destroy(cache);
        renderer_destroy(r);
    }
    void draw(const Page_GPU* page, double scale, const std::vector<Atlas_Entry>& atlases) {
        const int64_t w = (int64_t)std::ceil(page_w * scale),
                      h = (int64_t)std::ceil(page_h * scale);
        frame_pages_free(frame, true);
        frame.width = w, frame.height = h;
        base::array_free(frame.atlases);
        if (!base::array_append(frame.atlases, atlases.data(), (int64_t)atlases.size()))
            std::exit(1);
        const double m[6] = {scale, 0, 0, scale, 0, 0};
        soft_frame_page(&frame, page, view_of(m, w, h));
        page_cache_frame(*cache, w, h);
        pages_place(*cache, frame, w, h);
        const int64_t columns = (w + 63) / 64, rows = (h + 63) / 64;
        std::vector<int64_t> all((size_t)(columns * rows));
        for (size_t i = 0; i < all.size(); ++i) all[i] = (int64_t)i;
        page_tiles_find(*cache, frame, all.data(), (int64_t)all.size(), columns, 64);
        Page_Draw_Work work{&r, cache, &frame};
        soft_parallel(r, cache->jobs.len, &work, page_tile_draw);
        // The next page starts from an empty cache, as a page first shown does.
        cache->budget = 0;
        ++cache->frame_counter;
        page_cache_evict(*cache);
    }
};

struct Figure {
    double cpu_ms = 0, wall_ms = 0;
};

template <class F>
Figure per_page(F&& all_pages) {
    Figure best{1e30, 1e30};
    for (int k = 0; k < rounds; ++k) {
        const double c0 = cpu_seconds();
        const auto t0 = Clock::now();
        all_pages();
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        best.cpu_ms = std::min(best.cpu_ms, (cpu_seconds() - c0) * 1e3 / pages);
        best.wall_ms = std::min(best.wall_ms, wall * 1e3 / pages);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) rounds = std::max(1, std::atoi(argv[1]));
    const bool profile = argc > 2 && std::string(argv[2]) == "ours1";
    render_test::Font_File font(font_path);
    Cairo_Font cfont;
    if (!font.font || !cfont.cface) {
        std::printf("(no DejaVu Sans: the page benchmark needs it)\n");
        return 0;
    }
    Renderer prep; // the pages' renderer: their atlas and picture are written at once
    Sdf_Atlas* atlas = sdf_atlas_new(prep, font.font, 2048, 48, 6);
    std::vector<Scene> scenes;
    std::vector<Page_GPU*> list;
    int64_t glyph_count = 0, commands = 0;
    Prose prose;
    // Debian's logo: 48 x 48 with alpha.
    Picture pic = picture_file("/usr/share/pixmaps/debian-logo.png");
    const bool logo = pic.width > 0;
    if (!logo) pic = made_picture();
    for (int n = 0; n < pages; ++n) {
        scenes.push_back(page_scene(n, atlas, prose));
        scenes.back().pictures.push_back(pic);
        list.push_back(scene_page(prep, scenes.back()));
        if (!list.back()) return 1;
        glyph_count += list.back()->geometry.glyph_vertices.len / 6;
        commands += list.back()->geometry.cmds.len;
    }
    std::vector<Atlas_Entry> atlases = {{atlas->texture->cpu, atlas->range, 0}};
    cairo_surface_t* pic_surface =
        cairo_image_surface_create_for_data((unsigned char*)pic.pixels.data(), CAIRO_FORMAT_ARGB32,
                                            (int)pic.width, (int)pic.height, (int)pic.width * 4);
    std::printf("%d pages of mixed content: %lld glyphs and %lld commands a page on average\n",
                pages, (long long)(glyph_count / pages), (long long)(commands / pages));
    std::printf("(body text: %s; picture: %s, %lld x %lld)\n",
                prose.words.empty() ? "made-up words" : "Debian's licence texts",
                logo ? "Debian's logo" : "made up", (long long)pic.width, (long long)pic.height);
    std::printf("%-6s %-34s %12s %12s %12s\n", "scale", "drawn by", "cpu ms/page", "ms/page",
                "vs cairo");
    double agreement[2] = {0, 0};
    for (double scale : {1.0, 2.0}) {
        const int w = (int)std::ceil(page_w * scale), h = (int)std::ceil(page_h * scale);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(surface);
        cairo_page(cr, scenes[0], scale, cfont, pic_surface); // its glyph cache filled
        const Figure c = profile ? Figure{1, 1} : per_page([&] {
            for (const Scene& s : scenes) cairo_page(cr, s, scale, cfont, pic_surface);
        });
        // That both drew the same pages: the last one, ours whole, against cairo's pixels.
        const double m[6] = {scale, 0, 0, scale, 0, 0};
        const std::vector<uint32_t> mine = draw_page(prep, list.back(), view_of(m, w, h), w, h);
        const double same =
            share_close(mine, cairo_image_surface_get_data(surface),
                        cairo_image_surface_get_stride(surface), scenes.back(), scale, w, h);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        std::printf("%-6.0fx %-34s %12.3f %12.3f %12s\n", scale, "cairo, 1 thread", c.cpu_ms,
                    c.wall_ms, "");
        agreement[scale > 1] = same;
        for (int pool : {0, 7}) {
            if (profile && pool) continue;
            Ours ours(pool);
            // The masks cached, and the pool's threads started: it starts them for work that
            // takes the threads it has past 2 ms (a page at 4x), as many as would share it.
            for (int k = 0; k < 8 && ours.r.cpu->pool.live.load() < pool; ++k) {
                ours.draw(list[0], 4, atlases);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ours.draw(list[0], scale, atlases);
            const int64_t live = ours.r.cpu->pool.live.load();
            const Figure o = per_page([&] {
                for (const Page_GPU* p : list) ours.draw(p, scale, atlases);
            });
            // One thread: processor time against cairo's; eight: the clock against cairo's
            // processor time (its time on one thread undisturbed).
            const double ratio = pool == 0 ? c.cpu_ms / o.cpu_ms : c.cpu_ms / o.wall_ms;
            char name[64];
            std::snprintf(name, sizeof name, "ours, %lld raster thread%s", (long long)live + 1,
                          live ? "s" : "");
            std::printf("%-6.0fx %-34s %12.3f %12.3f %11.2fx\n", scale, name, o.cpu_ms, o.wall_ms,
                        ratio);
        }
    }
    std::printf("(the last page agrees with cairo's within 2/255 on %.1f%% of its pixels outside "
                "the text at 1x, %.1f%% at 2x)\n",
                agreement[0] * 100, agreement[1] * 100);
    std::printf(
        "(vs cairo: cairo's processor time a page over ours, above 1 is faster than cairo;\n"
        " one thread by processor time, eight by the clock. The tiles are drawn from an\n"
        " empty cache each time; pages at 1x are 612 x 792 pixels.)\n");
    cairo_surface_destroy(pic_surface);
    for (Page_GPU* p : list) page_gpu_destroy(prep, p);
    sdf_atlas_free(atlas);
    renderer_destroy(prep);
    return 0;
}
