// CJK text and colour emoji in the whole program under Xvfb with the CPU renderer: a line of
// kanji, kana and emoji (a lone one, a skin tone, a joined family) typed into a split draws the
// CJK characters from Noto Sans CJK (found by the background script scan) and the emoji from
// Noto Color Emoji as pictures. The top of the window's PNG is compared with a golden picture
// (per-channel tolerance), the CJK text is read back by tesseract, and the emoji are in colour.
// test/golden/regenerate-view.sh rewrites the picture.
#include <gtest/gtest.h>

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

TEST(KivotermScripts, CjkAndColourEmoji) {
    if (!fs::exists("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc") ||
        !fs::exists("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"))
        GTEST_SKIP() << "fonts-noto-cjk and fonts-noto-color-emoji are needed (scripts/deps)";
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    kivo_test::Homes h;
    fs::create_directories(h.home.path + "/config");
    ASSERT_TRUE(base::write_file_atomic(h.home.path + "/config/kivorc",
                                        "font_px = 32\nblink_ms = 0\nshell = /bin/sh\n", 0600));
    kivo_test::Ran r = kivo_test::finish(kivo_test::start(
        {"--type",
         "clear; printf '\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8B\xE3\x81\xAA \xF0\x9F\x98\x80 "
         "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD "
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 "
         "\xE2\x9C\x93\\n'{enter}",
         "--shot-at", "20000", "--shot", "f.png", "--exit-after", "40000"},
        h.env({"DISPLAY=" + x.display, "KIVO_TEST=1", "SHELL=/bin/sh", "PS1=$ ", "ENV="}),
        h.home.path));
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

// With the frame-times card on and the window menu opened from the keys, both are drawn: the
// card's title and renderer line at the top right, the menu's entries at the cursor.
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
    kivo_test::Ran r = kivo_test::finish(kivo_test::start(
        {"--keys", "shift-f10", "--shot-at", "9000", "--shot", "f.png", "--exit-after", "40000"},
        h.env({"DISPLAY=" + x.display, "KIVO_TEST=1", "SHELL=/bin/sh", "PS1=$ ", "ENV="}),
        h.home.path));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string shot = h.home.path + "/f.png", scratch = h.home.path + "/ocr.png";
    std::string card = ocr(shot, "NorthEast", "700x270", scratch);
    EXPECT_NE(card.find("Frame times"), std::string::npos) << "tesseract read: " << card;
    EXPECT_NE(card.find("Software"), std::string::npos) << "tesseract read: " << card;
    EXPECT_NE(card.find("Key to screen"), std::string::npos) << "tesseract read: " << card;
    std::string menu = ocr(shot, "NorthWest", "680x240", scratch);
    for (const char* entry : {"Paste", "Select all", "Split right", "Split down"})
        EXPECT_NE(menu.find(entry), std::string::npos) << entry << "; tesseract read: " << menu;
}

} // namespace
