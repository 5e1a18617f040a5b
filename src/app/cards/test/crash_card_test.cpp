// The crash card's width for the window's and its wrapping of the report: words greedily at
// spaces, a line feed kept, an over-wide word cut between characters and never lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/app/cards/crash.h"

namespace {

using app::crash_card_width;
using app::crash_wrap_text;

TEST(CrashCard, Width) {
    const struct {
        float window, scale, card;
    } cases[] = {
        {150, 1, 150}, {200, 1, 200},  {250, 1, 200},   {264, 1, 200},   {300, 1, 236},
        {784, 1, 720}, {1200, 1, 720}, {1200, 2, 1072}, {2000, 2, 1440},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crash_card_width(c.window, c.scale), c.card) << c.window << " " << c.scale;
}

TEST(CrashCard, Wrapping) {
    // Ten pixels a byte.
    auto measure = [](void*, std::string_view t) { return 10.0f * (float)t.size(); };
    const struct {
        const char* text;
        float width;
        std::vector<std::string> lines;
    } cases[] = {
        {"a bb ccc", 80, {"a bb ccc"}},
        {"a bb ccc", 50, {"a bb", "ccc"}},
        {"  lead  spaces", 60, {"lead", "spaces"}},
        {"one\n\ntwo", 100, {"one", "", "two"}},
        {"/a/very/long/path/name", 60, {"/a/ver", "y/long", "/path/", "name"}},
        {"x \xC3\xA9\xC3\xA9\xC3\xA9", 40, {"x", "\xC3\xA9\xC3\xA9", "\xC3\xA9"}},
        {"tiny", 5, {"t", "i", "n", "y"}}, // one character a line at the least
        {"", 50, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(crash_wrap_text(measure, nullptr, c.text, c.width), c.lines);
    }
}

} // namespace
