// Pictures programs send, drawn in the whole program under Xvfb with the CPU renderer: a PNG sent
// with the kitty graphics protocol (transmit and place, chunked base64), the same picture as an
// iTerm2 inline file and as a sixel made by img2sixel, each printed by the first split's shell
// and found in the window's screenshot at the cell where it was placed, at its own size, every
// pixel within two steps per channel of the source (for the sixel, of the colours img2sixel
// chose, as ImageMagick reads them back); the kitty picture also moves up with the text when the
// screen scrolls, is cut at the split's right edge, and goes with the protocol's delete command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/file.h"
#include "image/image.h"
#include "src/app/program/test/program_run.h"
#include "src/app/program/test/xvfb.h"

namespace {

using kivo_test::Homes;
using kivo_test::Ran;

constexpr int pic_w = 60, pic_h = 45;

// An opaque picture with no two neighbours alike, so that it is found in one place only.
std::vector<uint8_t> source_pixels() {
    std::vector<uint8_t> px(size_t(pic_w * pic_h * 4));
    for (int y = 0; y < pic_h; ++y)
        for (int x = 0; x < pic_w; ++x) {
            uint8_t* p = &px[size_t((y * pic_w + x) * 4)];
            p[0] = uint8_t(40 + 3 * x), p[1] = uint8_t(30 + 4 * y), p[2] = uint8_t(200 - 2 * x - y);
            p[3] = 255;
        }
    return px;
}

bool write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

struct Found {
    bool found = false;
    int64_t x = 0, y = 0;
    int worst = 0; // largest channel difference over the whole picture
};

// The RGBA pixels of a PNG file of pic_w by pic_h, or nothing.
std::vector<uint8_t> read_png(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    image::Image_Result img = image::decode(bytes, base::Allocator{});
    if (!img) return {};
    std::vector<uint8_t> px;
    if (img->width == pic_w && img->height == pic_h)
        px.assign(img->pixels.data, img->pixels.data + size_t(pic_w * pic_h * 4));
    image::decoded_image_free(*img);
    return px;
}

// Where the picture lies in the screenshot, matched within two steps per channel.
Found find_picture(const std::string& shot, const std::vector<uint8_t>& src) {
    std::ifstream in(shot, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    image::Image_Result img = image::decode(bytes, base::Allocator{});
    Found f;
    if (!img) return f;
    const uint8_t* px = img->pixels.data;
    auto diff = [&](int64_t x, int64_t y, int sx, int sy) {
        const uint8_t* a = px + (y * img->width + x) * 4;
        const uint8_t* b = &src[size_t((sy * pic_w + sx) * 4)];
        int d = 0;
        for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(int(a[k]) - int(b[k])));
        return d;
    };
    for (int64_t y = 0; y + pic_h <= img->height && !f.found; ++y)
        for (int64_t x = 0; x + pic_w <= img->width && !f.found; ++x) {
            if (diff(x, y, 0, 0) > 2 || diff(x + pic_w - 1, y, pic_w - 1, 0) > 2) continue;
            int worst = 0;
            for (int sy = 0; sy < pic_h && worst <= 2; ++sy)
                for (int sx = 0; sx < pic_w; ++sx)
                    worst = std::max(worst, diff(x + sx, y + sy, sx, sy));
            if (worst <= 2) f = Found{true, x, y, worst};
        }
    image::decoded_image_free(*img);
    return f;
}

} // namespace

TEST(KivotermPictures, ProtocolsDrawAtTheCursorCell) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    Homes h;
    const std::vector<uint8_t> src = source_pixels();
    auto png = image::png_encode_rgba(src, pic_w, pic_h, base::Allocator{});
    ASSERT_TRUE(png);
    std::vector<uint8_t> file(png->data, png->data + png->len);
    base::array_free(*png);
    const std::string dir = h.home.path;
    ASSERT_TRUE(write_file(dir + "/pic.png", std::string(file.begin(), file.end())));
    // kitty: the PNG in chunks of 4,096 base64 characters.
    std::string b64 = base::base64_encode(std::string_view((const char*)file.data(), file.size())),
                kitty;
    for (size_t i = 0; i < b64.size(); i += 4096) {
        bool last = i + 4096 >= b64.size();
        kitty += std::string("\x1b_G") + (i == 0 ? "a=T,f=100,q=2,i=7," : "") +
                 "m=" + (last ? "0" : "1") + ";" + b64.substr(i, 4096) + "\x1b\\";
    }
    ASSERT_TRUE(write_file(dir + "/pic.kitty", kitty));
    ASSERT_TRUE(write_file(dir + "/pic.iterm",
                           "\x1b]1337;File=inline=1;size=" + std::to_string(file.size()) + ":" +
                               b64 + "\x07"));
    ASSERT_TRUE(write_file(dir + "/delete.kitty", "\x1b_Ga=d,d=A,q=2\x1b\\"));
    // img2sixel picks at most 256 colours, in whole percents: the sixel is compared with its own
    // colours, read back by ImageMagick.
    std::vector<uint8_t> six_src;
    if (std::system(("img2sixel " + dir + "/pic.png > " + dir + "/pic.six 2>/dev/null && " +
                     "convert " + dir + "/pic.six " + dir + "/six.png 2>/dev/null")
                        .c_str()) == 0)
        six_src = read_png(dir + "/six.png");
    const bool sixel = !six_src.empty();

    struct Case {
        const char* name;
        std::string typed;
        bool shown;
        int64_t row; // where its top is, in rows of the text (the first row: 0)
        // How the split's pictures in view (`ctl pictures`) begin once the output is drawn.
        const char* listed;
        const std::vector<uint8_t>* pixels = nullptr;
    };
    // Four empty lines first: the picture's row is then 4, or 2 after two lines of scrolling.
    const std::string lines = "clear; printf '\\n\\n\\n\\n'; ";
    std::vector<Case> cases = {
        {"kitty", lines + "cat pic.kitty{enter}", true, 4, "row 4\t"},
        {"iTerm2", lines + "cat pic.iterm{enter}", true, 4, "row 4\t"},
        {"kitty, scrolled two lines", lines + "cat pic.kitty; printf '\\033[2S'{enter}", true, 2,
         "row 2\t"},
        {"kitty, deleted", lines + "cat pic.kitty; cat delete.kitty{enter}", false, 0,
         "no pictures in view"},
        {"kitty, at the right edge",
         lines + "printf \"\\033[$(($(stty size | cut -d' ' -f2) - 1))G\"; cat pic.kitty{enter}",
         false, 0, "row 4\t"},
    };
    if (sixel)
        cases.push_back({"sixel", lines + "cat pic.six{enter}", true, 4, "row 4\t", &six_src});
    else std::printf("img2sixel or ImageMagick is not installed: the sixel case is left out\n");
    int64_t top[8] = {}, left[8] = {};
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        std::string shot = dir + "/shot.png";
        std::remove(shot.c_str());
        // The system's POSIX shell, not this family's (chosen when it is built beside us).
        std::filesystem::create_directories(dir + "/config");
        ASSERT_TRUE(write_file(dir + "/config/kivorc", "shell = /bin/sh\n"));
        kivo_test::Port_Run p = kivo_test::port_run(
            h, {"--type", c.typed},
            h.env({"DISPLAY=" + x.display, "KIVO_TEST=1", "SHELL=/bin/sh", "PS1=$ ", "ENV="}));
        // Shots through the control port once the prompt is back under the output; the prompt
        // can be drawn before the picture is, so a picture to be shown is waited for in the
        // window's frames (shots until one shows it).
        const std::vector<uint8_t>& want = c.pixels ? *c.pixels : src;
        Found f;
        // The prompt back: the screen's last line (after the picture's cells, where the cursor
        // stands) is it, under the lines before.
        std::string screen;
        auto prompt_back = [&] {
            screen = p.screen();
            const size_t at =
                screen.rfind('\n', screen.size() - std::min<size_t>(screen.size(), 2));
            return at != std::string::npos && screen.size() >= 2 &&
                   screen.find_first_not_of(' ', at + 1) == screen.size() - 2 &&
                   screen.ends_with("$\n");
        };
        // and the pictures the window holds for the split are those of the output (they may
        // come after its text).
        std::string listed;
        const bool back = kivo_test::wait_for(prompt_back, 90000) &&
                          kivo_test::wait_for(
                              [&] {
                                  const std::string split = p.focused_split();
                                  listed = split.empty() ? "" : p.ctl({"pictures", split}).out;
                                  return listed.starts_with(c.listed);
                              },
                              60000);
        if (back && c.shown)
            kivo_test::wait_for(
                [&] { return p.shot(shot) && (f = find_picture(shot, want)).found; }, 60000);
        else if (back && p.shot(shot)) f = find_picture(shot, want);
        Ran r = p.end();
        ASSERT_TRUE(back) << "the output was not drawn: " << screen << listed << r.err;
        ASSERT_TRUE(std::filesystem::exists(shot)) << "no shot: " << r.err;
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(f.found, c.shown) << "at " << f.x << "," << f.y;
        if (!f.found) continue;
        EXPECT_LE(f.worst, 2);
        top[i] = f.y, left[i] = f.x;
        // The first column starts after the split's padding (8 pixels) and any centring.
        EXPECT_GE(f.x, 8);
        EXPECT_LE(f.x, 16);
    }
    // Two rows of scrolling take row 4 to row 2: with h the row height, top(4) = y0 + 4h and
    // top(2) = y0 + 2h, where y0, the top of the text, lies as far down as its left edge lies
    // across.
    if (top[0] && top[2]) {
        int64_t h2 = top[0] - top[2];
        EXPECT_GT(h2, 16);
        EXPECT_EQ(top[0] - 2 * h2, left[0]);
    }
    for (size_t i : {size_t(1), size_t(5)}) {
        if (i >= cases.size()) continue;
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(top[i], top[0]) << "at the same cell as kitty";
        EXPECT_EQ(left[i], left[0]) << "at the same cell as kitty";
    }
}
