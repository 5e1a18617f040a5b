// CJK text and colour emoji in the whole program under Xvfb with the CPU renderer: a line of
// kanji, kana and emoji (a lone one, a skin tone, a joined family) typed into a split draws the
// CJK characters from Noto Sans CJK (found by the background script scan) and the emoji from
// Noto Color Emoji as pictures. The top of the window's PNG is compared with a golden picture
// (per-channel tolerance), the CJK text is read back by tesseract, and the emoji are in colour.
// A Bengali line is as high as the Latin and Devanagari ones beside it and stays off the text
// after it.
// test/golden/regenerate-view.sh rewrites the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "base/file.h"
#include "image/image.h"
#include "src/app/program/test/program_run.h"
#include "src/app/program/test/xvfb.h"
#include "test/support/run.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Rows of the window compared with the golden picture: the typed line at 32 px.
constexpr int64_t compared_rows = 56;

// The program at 32 px with /bin/sh, a line typed (clear, then what it prints) and the
// window's picture taken through the control port as "f.png" in the home once the screen shows
// the prompt back under the output.
kivo_test::Ran typed_and_shot(const kivo_test::Xvfb& x, const kivo_test::Homes& h,
                              const std::string& typed) {
    fs::create_directories(h.home.path + "/config");
    if (!base::write_file_atomic(h.home.path + "/config/kivorc",
                                 "font_px = 32\nblink_ms = 0\nshell = /bin/sh\n", 0600))
        return {};
    kivo_test::Port_Run p = kivo_test::port_run(
        h, {"--type", typed},
        h.env({"DISPLAY=" + x.display, "KIVO_TEST=1", "SHELL=/bin/sh", "PS1=$ ", "ENV="}));
    const bool shot = p.shot_once_shown("\n$", h.home.path + "/f.png");
    kivo_test::Ran r = p.end();
    if (!shot) r.status = -1, r.err += "\nno shot of the prompt after the output";
    return r;
}

TEST(KivotermScripts, CjkAndColourEmoji) {
    if (!fs::exists("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc") ||
        !fs::exists("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"))
        GTEST_SKIP() << "fonts-noto-cjk and fonts-noto-color-emoji are needed (scripts/deps)";
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    kivo_test::Homes h;
    kivo_test::Ran r = typed_and_shot(
        x, h,
        "clear; printf '\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8B\xE3\x81\xAA \xF0\x9F\x98\x80 "
        "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD "
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 "
        "\xE2\x9C\x93\\n'{enter}");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string shot = h.home.path + "/f.png";
    const char* write = std::getenv("KIVO_WRITE_GOLDEN");
    if (write && std::string(write) == "1")
        fs::copy_file(shot, "test/golden/view_scripts.png", fs::copy_options::overwrite_existing);
    std::vector<uint8_t> a_bytes = bytes_of(shot),
                         g_bytes = bytes_of("test/golden/view_scripts.png");
    image::Image_Result a = image::decode(a_bytes, base::Allocator{});
    image::Image_Result g = image::decode(g_bytes, base::Allocator{});
    ASSERT_TRUE(a && g);
    ASSERT_EQ(a->width, g->width);
    // Against the golden picture: glyphs may land in other places of the glyph pages, a step
    // of a channel here and there.
    int worst = 0;
    int64_t differ = 0, n = a->width * compared_rows;
    for (int64_t i = 0; i < n; ++i) {
        int d = 0;
        for (int k = 0; k < 4; ++k)
            d = std::max(d, std::abs(int(a->pixels[i * 4 + k]) - int(g->pixels[i * 4 + k])));
        worst = std::max(worst, d);
        differ += d > 32;
    }
    EXPECT_LE(differ, n / 500) << "worst channel difference " << worst;
    // The emoji are pictures in colour: the grinning face's yellow is there.
    int64_t yellow = 0;
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t* p = &a->pixels[i * 4];
        yellow += p[0] > 200 && p[1] > 150 && p[2] < 80;
    }
    EXPECT_GT(yellow, 100);
    image::decoded_image_free(*a);
    image::decoded_image_free(*g);
    // The CJK text read back (the first eight cells: four wide characters).
    if (kivo_test::command_output("tesseract --list-langs 2>&1").find("jpn") == std::string::npos) {
        std::printf("OCR skipped: tesseract-ocr-jpn is not installed\n");
        return;
    }
    std::string crop = h.home.path + "/ocr.png";
    ASSERT_EQ(std::system(("convert '" + shot + "' -crop 180x56+0+0 +repage -colorspace Gray " +
                           "-negate '" + crop + "'")
                              .c_str()),
              0);
    std::string text =
        kivo_test::command_output("tesseract '" + crop + "' - -l jpn --psm 7 2>/dev/null");
    EXPECT_NE(text.find("\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8B\xE3\x81\xAA"), std::string::npos)
        << "tesseract read: " << text;
}

// Whether the pixel is ink: light on the dark theme's ground.
bool ink(const image::Decoded_Image& im, int64_t x, int64_t y) {
    const uint8_t* p = &im.pixels[(y * im.width + x) * 4];
    return std::max({p[0], p[1], p[2]}) > 110;
}

// The ink bands of a picture's left part from the top: the first and last pixel row of each
// run of rows with ink.
struct Band {
    int64_t top, bottom;
};
std::vector<Band> ink_bands(const image::Decoded_Image& im, int64_t width) {
    std::vector<Band> bands;
    bool in = false;
    for (int64_t y = 0; y < im.height; ++y) {
        bool any = false;
        for (int64_t x = 0; x < std::min(width, im.width) && !any; ++x) any = ink(im, x, y);
        if (any && !in) bands.push_back({y, y});
        if (any) bands.back().bottom = y;
        in = any;
    }
    return bands;
}

// The columns without ink in a band between its last glyph and the ink before it.
int64_t gap_before_last(const image::Decoded_Image& im, const Band& b, int64_t width) {
    auto column = [&](int64_t x) {
        for (int64_t y = b.top; y <= b.bottom; ++y)
            if (ink(im, x, y)) return true;
        return false;
    };
    int64_t x = std::min(width, im.width) - 1;
    while (x >= 0 && !column(x)) --x; // after the line
    while (x >= 0 && column(x)) --x;  // the last glyph
    int64_t gap = 0;
    while (x >= 0 && !column(x)) --x, ++gap;
    return x < 0 ? -1 : gap;
}

// Bengali beside Latin and Devanagari is drawn at the size they get: its spacing vowel signs,
// which the screen keeps in their letter's cell, take the blank cells after the word, never
// the cells of the text that follows.
TEST(KivotermScripts, BengaliAtTheSizeOfOtherScripts) {
    for (const char* f : {"NotoSansBengali-Regular.ttf", "NotoSansDevanagari-Regular.ttf"})
        if (!fs::exists(std::string("/usr/share/fonts/truetype/noto/") + f))
            GTEST_SKIP() << "fonts-noto-core is needed (scripts/deps)";
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    kivo_test::Homes h;
    // Latin; Devanagari; Bengali with four aa signs; Bengali with one blank cell before an x.
    kivo_test::Ran r =
        typed_and_shot(x, h,
                       "clear; printf 'Hello\\n\\n\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D"
                       "\xE0\xA4\xA6\xE0\xA5\x80 \xE0\xA4\xAD\xE0\xA4\xBE\xE0\xA4\xB7\xE0\xA4\xBE"
                       "\\n\\n\xE0\xA6\xAC\xE0\xA6\xBE\xE0\xA6\x82\xE0\xA6\xB2\xE0\xA6\xBE "
                       "\xE0\xA6\xAD\xE0\xA6\xBE\xE0\xA6\xB7\xE0\xA6\xBE\\n\\n"
                       "\xE0\xA6\xAC\xE0\xA6\xBE\xE0\xA6\x82\xE0\xA6\xB2\xE0\xA6\xBE x\\n'{enter}");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> bytes = bytes_of(h.home.path + "/f.png");
    image::Image_Result im = image::decode(bytes, base::Allocator{});
    ASSERT_TRUE(im);
    std::vector<Band> b = ink_bands(*im, 600);
    ASSERT_GE(b.size(), 4u);
    const int64_t gap = gap_before_last(*im, b[3], 600);
    image::decoded_image_free(*im);
    auto height = [&](size_t i) { return b[i].bottom - b[i].top + 1; };
    const int64_t latin = height(0), devanagari = height(1), bengali = height(2);
    // At 32 px: Latin "Hello" 26 px high (its faint top and bottom rows included), the
    // Devanagari line 33, the Bengali one 23 at full size (19 when it was shrunk into the cells
    // of its letters).
    EXPECT_GE(bengali * 100, latin * 85) << latin << " " << devanagari << " " << bengali;
    EXPECT_GE(bengali * 100, devanagari * 65) << latin << " " << devanagari << " " << bengali;
    // With one blank cell to take, the word is shrunk to stay off the x after it.
    EXPECT_GE(gap, 2);
}

// Text of a part of a picture as tesseract reads it: grey, light on dark made dark on light,
// doubled in size.
std::string ocr(const std::string& picture, const std::string& gravity, const std::string& size,
                const std::string& scratch) {
    if (std::system(("convert '" + picture + "' -gravity " + gravity + " -crop " + size +
                     "+0+0 +repage -colorspace Gray -negate -resize 200% '" + scratch + "'")
                        .c_str()) != 0)
        return {};
    // One thread: tesseract's parallel passes crawl on a loaded machine.
    return kivo_test::command_output("OMP_THREAD_LIMIT=1 tesseract '" + scratch +
                                     "' - --psm 6 2>/dev/null");
}

// With the frame-times card on and the window menu opened by its key (Shift+F10 pressed in the
// window), both are drawn: the card's title, renderer line and the menu key's time to the screen
// at the top right, the menu's entries at the cursor. The shell clears its screen and prints a
// word once the control port says the menu is open; the shot follows the word.
TEST(KivotermScripts, FrameTimesCardAndWindowMenuRead) {
    if (kivo_test::command_output("tesseract --list-langs 2>&1").find("eng") == std::string::npos)
        GTEST_SKIP() << "tesseract-ocr is needed (scripts/deps)";
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    kivo_test::Homes h;
    fs::create_directories(h.home.path + "/config");
    ASSERT_TRUE(base::write_file_atomic(h.home.path + "/config/kivorc",
                                        "frame_times = on\nblink_ms = 0\nshell = /bin/sh\n", 0600));
    // A window wide enough that the menu at the cursor and the card at the right stay apart.
    const std::string dir = h.home.path;
    fs::create_directories(dir + "/state");
    ASSERT_TRUE(base::write_file_atomic(
        dir + "/state/session.ini",
        "windows=1\nwin.key=0\nwin.0.w=1400\nwin.0.h=700\nwin.0.tabs=1\nwin.0.tab.active=0\n"
        "win.0.tab.0.layout=L\nwin.0.tab.0.split.0=" +
            dir + "|0\n",
        0600));
    const std::string opened = dir + "/menu-open";
    kivo_test::Port_Run p = kivo_test::port_run(
        h,
        {"--type",
         "while [ ! -e " + opened + " ]; do sleep 0.1; done; clear; echo men''u-shown{enter}"},
        h.env({"DISPLAY=" + x.display, "KIVO_TEST=1", "SHELL=/bin/sh", "PS1=$ ", "ENV="}));
    auto menu_state = [&] { return p.ctl({"menu"}).out; };
    const bool port =
        kivo_test::wait_for([&] { return menu_state().starts_with("closed"); }, 60000);
    const bool pressed = port && !kivo_test::window_focus(x.display).empty() &&
                         std::system(("DISPLAY=" + x.display +
                                      " xdotool key --clearmodifiers shift+F10 >/dev/null 2>&1")
                                         .c_str()) == 0;
    const bool open =
        pressed && kivo_test::wait_for([&] { return menu_state().starts_with("open"); }, 30000);
    if (open) { ASSERT_TRUE(base::write_file_atomic(opened, "", 0600)); }
    const bool taken = open && p.shot_once_shown("menu-shown", dir + "/f.png");
    kivo_test::Ran r = p.end();
    ASSERT_TRUE(port) << "the control port did not answer: " << r.err;
    ASSERT_TRUE(pressed) << "xdotool could not press the key in the window";
    ASSERT_TRUE(open) << "Shift+F10 did not open the window menu";
    ASSERT_TRUE(taken) << "no shot once the word was shown: " << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string shot = h.home.path + "/f.png", scratch = h.home.path + "/ocr.png";
    std::string card = ocr(shot, "NorthEast", "700x270", scratch);
    EXPECT_NE(card.find("Frame times"), std::string::npos) << "tesseract read: " << card;
    EXPECT_NE(card.find("Software"), std::string::npos) << "tesseract read: " << card;
    // The menu's key was measured once its frame was shown.
    EXPECT_NE(card.find("Key to screen"), std::string::npos) << "tesseract read: " << card;
    EXPECT_NE(card.find("keys)"), std::string::npos) << "tesseract read: " << card;
    std::string menu = ocr(shot, "NorthWest", "680x240", scratch);
    for (const char* entry : {"Paste", "Select all", "Split right", "Split down"})
        EXPECT_NE(menu.find(entry), std::string::npos) << entry << "; tesseract read: " << menu;
}

} // namespace
