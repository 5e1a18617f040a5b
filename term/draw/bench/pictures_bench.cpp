// Pictures in the view, measured in one run:
// - frames while a 4K photo (3840 x 2160 PNG from Debian's plasma-workspace-wallpapers, sent
//   once with the kitty graphics protocol before the clock starts, then placed again every
//   2,000 lines, 100 x 30 cells) scrolls with a `seq` flood in a 200 x 60 split, beside the same
//   flood with no picture: the time of a frame (the view's pass, uploads, the CPU renderer's
//   whole frame at 1920 x 1080) and the flood's time, as ratios;
// - memory held by 100 photos (2560 x 1600 JPEG files of the same package) placed one after
//   another in one terminal, beside the terminal's picture budget.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/base64.h"
#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/truetype.h"
#include "render/soft/renderer.h"
#include "term/draw/pass.h"
#include "term/draw/pictures.h"
#include "term/ops.h"
#include "term/pictures.h"
#include "term/session/picture_file.h"
#include "term/session/session.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t W = 1920, H = 1080, cols = 200, rows = 60;
constexpr const char* font_file = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr const char* photo_4k = "/usr/share/wallpapers/Canopee/contents/images/3840x2160.png";
// The picture run at the end of main cycles through these ten directory names, so its 100 sends
// read each photo ten times, under a new image id every time.
const char* const photos[] = {"Autumn",      "BytheWater",  "ColdRipple", "DarkestHour",
                              "EveningGlow", "FallenLeaf",  "Grey",       "Kite",
                              "Path",        "OneStandsOut"};

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A file that cannot be opened comes back as an empty string, which is how main recognises a
// missing font or photo.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool file_write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return bool(out);
}

// A kitty transmission of a picture file under image id `id`, in chunks of 4,096 characters.
std::string kitty_transmit(const std::string& file, int id) {
    std::string b64 = base::base64_encode(file), out;
    // The chunk size is a multiple of four, so each chunk is whole base64 groups. A text of 10,000
    // characters goes out as 4,096, 4,096 and 1,808, marked m=1, m=1 and m=0. An empty file gives
    // no chunk at all.
    for (size_t i = 0; i < b64.size(); i += 4096) {
        bool last = i + 4096 >= b64.size();
        out += "\x1b_G";
        // Only the first chunk carries the picture's keys. a=t stores the picture without showing
        // it, f=100 says PNG, and q=2 keeps the terminal from writing replies into the shell's
        // input.
        if (i == 0) out += "a=t,f=100,q=2,i=" + std::to_string(id) + ",";
        out += std::string("m=") + (last ? "0" : "1") + ";" + b64.substr(i, 4096) + "\x1b\\";
    }
    return out;
}

// `seconds` is wall time from the title to the end of the session, waits included, while
// `frame_seconds` is the sum of `frame_times`. `pictures_drawn` adds up the pictures in each
// snapshot, so one placement that stays for 30 frames counts 30 times.
struct Flood {
    double seconds = 0, frame_seconds = 0;
    int64_t frames = 0, pictures_drawn = 0, rows_built = 0;
    std::vector<double> frame_times; // seconds
    double median_ms() {
        if (frame_times.empty()) return 0;
        // Sorts in place, so the frames' order is lost after the first call. With an even count
        // the upper middle is taken: 1, 2, 3 and 4 give 3.
        std::sort(frame_times.begin(), frame_times.end());
        return 1000 * frame_times[frame_times.size() / 2];
    }
};

// Runs the command in a session of its own and draws its snapshots until it ends. Renderer, glyph
// host and view are made anew for each call, so the second flood gains nothing from glyphs or
// textures the first one prepared. A failed start ends the whole process.
Flood run_flood(pdf::Font* font, const std::string& command) {
    Flood out;
    render::Renderer r;
    if (!render::soft_init(r)) {
        std::fprintf(stderr, "pictures_bench: the CPU renderer would not start\n");
        std::exit(1);
    }
    render::Render_Target* target = render::soft_target_offscreen();
    render::Glyph_Texture_Ops ops = render::renderer_glyph_ops(r);
    termdraw::Glyph_Host host;
    termdraw::Term_View v;
    termdraw::view_init(v, &host, font, termdraw::theme_plain(), 15, 1);
    term::Session_Config c;
    c.program = "/bin/sh";
    c.args = {"-c", command};
    c.cols = cols;
    c.rows = rows;
    c.scrollback_lines = 10000;
    c.picture_decoder = term::picture_file_decode;
    term::Session* s = term::session_start(c).session;
    if (!s) {
        std::fprintf(stderr, "pictures_bench: the session would not start\n");
        std::exit(1);
    }
    // Columns and rows stay as configured; the call is there for the cell's size in pixels, which
    // is known only once view_init has filled the metrics.
    term::session_resize(*s, cols, rows, int64_t(v.metrics.cell_w), int64_t(v.metrics.cell_h));
    term::Snapshot snap;
    render::UI_Batch batch;
    termdraw::Split_Place place;
    place.x1 = float(W), place.y1 = float(H);
    place.focused = true;
    place.renderer = &r;
    uint32_t clear = render::soft_clear_word(render::UI_Color{0, 0, 0, 1});
    Clock::time_point t0 = Clock::now();
    bool started = false; // the flood starts when the program names its title so
    while (!snap.ended) {
        if (!term::session_snapshot(*s, snap)) {
            // Without a snapshot to draw, the loop sleeps briefly instead of spinning. This wait
            // counts in the flood's time but in no frame's time.
            usleep(200);
            continue;
        }
        // The shell prints the title only after its first `cat` has finished, so sending the photo
        // stays outside the clock. The frame that first shows the title is already counted.
        if (!started && snap.title == "flood") {
            started = true;
            t0 = Clock::now();
        }
        // Taken after the snapshot, so a frame's time covers drawing, uploads and rendering but
        // not the copy out of the session.
        Clock::time_point f0 = Clock::now();
        render::ui_batch_reset(batch, float(W), float(H));
        termdraw::view_draw_split(v, batch, snap, place);
        // The drawing pass may have put new glyphs in the cache, so they are uploaded before the
        // frame that uses them is made.
        render::glyph_cache_upload(&host.cache, ops);
        render::Soft_Frame* f = render::soft_frame_make(r, target, batch, W, H, clear);
        render::soft_frame_submit(r, f);
        render::soft_flush(r);
        // Waiting here brings the rendering itself into the measured time, and the batch is reset
        // for the next frame only after the renderer has finished with this one.
        render::soft_wait_idle(r);
        termdraw::pictures_age(r);
        // Frames before the title are drawn in full, which warms the caches, but are left out of
        // the figures.
        if (!started) continue;
        out.frame_times.push_back(seconds_since(f0));
        out.frame_seconds += out.frame_times.back();
        out.pictures_drawn += int64_t(snap.pictures.size());
        out.rows_built += v.built;
        ++out.frames;
    }
    out.seconds = seconds_since(t0);
    render::ui_batch_free(batch);
    term::snapshot_free(snap);
    term::session_close(s, true);
    termdraw::view_destroy(v);
    // The picture textures and the glyph cache are both released through the renderer, so they
    // must go before renderer_destroy.
    termdraw::pictures_textures_drop(r);
    render::soft_wait_idle(r);
    render::glyph_cache_destroy(&host.cache, ops);
    render::soft_target_free(target);
    render::renderer_destroy(r);
    return out;
}

// The second field of statm is the resident size in pages, hence the multiplication. If the file
// cannot be read the result is 0.
int64_t resident_bytes() {
    std::ifstream in("/proc/self/statm");
    int64_t size = 0, resident = 0;
    in >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

} // namespace

int main() {
    std::string font_bytes = file_text(font_file), photo = file_text(photo_4k);
    if (font_bytes.empty() || photo.empty()) {
        std::fprintf(stderr, "pictures_bench: %s or %s is missing\n", font_file, photo_4k);
        return 1;
    }
    std::vector<uint8_t> fb(font_bytes.begin(), font_bytes.end());
    pdf::TT_Font* tt = pdf::tt_parse(fb).value_or(nullptr);
    pdf::Font* font = tt ? pdf::font_from_tt(tt) : nullptr;
    if (!font) return 1;

    // mkdtemp replaces the X's in this array and returns a pointer into it, so it must be writable
    // and outlive `dir`, which rmdir still uses at the end.
    char dir_template[] = "/tmp/pictures_bench.XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) return 1;
    const std::string d = dir;
    if (!file_write(d + "/pic.kitty", kitty_transmit(photo, 1)) ||
        !file_write(d + "/place.kitty", "\x1b_Ga=p,i=1,c=100,r=30,q=2\x1b\\") ||
        !file_write(d + "/none", ""))
        return 1;
    // The same flood both times; the picture run sends the photo first and places it before
    // every 2,000 lines (the other run reads an empty file there).
    auto flood = [&](const char* first, const char* each) {
        // 100 rounds of 2,000 lines make the 200,000 lines reported. The run without a picture
        // still starts the same `cat` processes, so their cost falls on both sides of the ratio.
        return "cat " + d + "/" + first +
               "; printf '\\033]0;flood\\007'; for i in $(seq 1 100); do cat " + d + "/" + each +
               "; seq 1 2000; done";
    };
    Flood plain = run_flood(font, flood("none", "none"));
    Flood pictured = run_flood(font, flood("pic.kitty", "place.kitty"));
    // Gives 0 when no frame was counted, which the check before the ratios relies on to avoid
    // dividing by zero.
    auto mean_ms = [](const Flood& f) { return f.frames ? 1000 * f.frame_seconds / f.frames : 0; };
    std::printf("200,000 lines of seq in a %lldx%lld split, CPU renderer at %lldx%lld\n",
                (long long)cols, (long long)rows, (long long)W, (long long)H);
    std::printf("  no picture:       %6.2f s  %6lld frames  %7.2f ms a frame (median %.2f), %lld "
                "rows built\n",
                plain.seconds, (long long)plain.frames, mean_ms(plain), plain.median_ms(),
                (long long)plain.rows_built);
    std::printf("  4K photo placed:  %6.2f s  %6lld frames  %7.2f ms a frame (median %.2f), %lld "
                "rows built, %lld placements drawn\n",
                pictured.seconds, (long long)pictured.frames, mean_ms(pictured),
                pictured.median_ms(), (long long)pictured.rows_built,
                (long long)pictured.pictures_drawn);
    if (mean_ms(plain) > 0 && plain.seconds > 0)
        std::printf("  ratio photo/none: mean frame %.2f, median frame %.2f, flood time %.2f\n",
                    mean_ms(pictured) / mean_ms(plain), pictured.median_ms() / plain.median_ms(),
                    pictured.seconds / plain.seconds);

    // 100 photos placed one after another in one terminal.
    auto t = std::make_unique<term::Terminal>();
    term::terminal_init(*t, cols, rows, 1000);
    // No view measures a font here, so the cell size is set by hand. The photos are sent without c
    // or r, and by the protocol their extent then follows from pixels and cell size: 2560 / 9 is
    // just under 285 columns.
    t->cell_px.w = 9;
    t->cell_px.h = 18;
    t->pictures.decoder = term::picture_file_decode;
    // The baseline is read once the terminal is set up, so the growth covers what the loop leaves
    // resident, not the terminal's own start.
    const int64_t rss0 = resident_bytes();
    int64_t sent = 0;
    for (int i = 0; i < 100; ++i) {
        std::string path = std::string("/usr/share/wallpapers/") + photos[i % std::size(photos)] +
                           "/contents/images/2560x1600.jpg";
        std::string jpeg = file_text(path);
        // A missing photo is skipped and not counted in `sent`, which is the number printed.
        if (jpeg.empty()) continue;
        // Each photo goes straight to the handler in one piece, without the escape bytes around
        // it. Ids 100 to 199 are distinct, so no photo replaces an earlier one by id; a=T stores
        // and places in one step.
        term::kitty_apc(*t, "Ga=T,f=100,q=2,i=" + std::to_string(100 + i) + ";" +
                                base::base64_encode(jpeg));
        ++sent;
    }
    const int64_t rss = resident_bytes() - rss0;
    const double mib = 1048576.0;
    std::printf("%lld photos of 2560x1600 (16 MiB of pixels each) placed in one terminal\n",
                (long long)sent);
    std::printf("  pixels held:   %7.1f MiB in %lld placements\n",
                double(t->pictures.bytes_in_use) / mib, (long long)t->pictures.placements.len);
    std::printf("  resident growth: %5.1f MiB\n", double(rss) / mib);
    std::printf("  budget:        %7.1f MiB  ratio held/budget %.2f, resident/budget %.2f\n",
                double(term::picture_budget) / mib,
                double(t->pictures.bytes_in_use) / double(term::picture_budget),
                double(rss) / double(term::picture_budget));
    t.reset();
    // rmdir removes only an empty directory, so the three files go first.
    for (const char* f : {"pic.kitty", "place.kitty", "none"}) unlink((d + "/" + f).c_str());
    rmdir(dir);
    // The font was made from `tt`, so it is freed before it.
    pdf::font_free(font);
    pdf::tt_free(tt);
    return 0;
}
