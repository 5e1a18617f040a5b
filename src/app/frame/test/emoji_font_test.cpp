// Where the views look for the colour emoji font: each system's usual place under the system's
// font folder, in a fixed order, and nowhere else.
#include <gtest/gtest.h>

#include "src/app/frame/frame.h"
#include "test/support/scratch.h"

namespace {

TEST(Frame, EmojiFontIsTheFirstOfItsPlaces) {
    const char* const debian = "truetype/noto/NotoColorEmoji.ttf";
    const char* const arch = "noto/NotoColorEmoji.ttf";
    const char* const fedora = "google-noto-emoji/NotoColorEmoji.ttf";
    const char* const fedora_new = "google-noto-color-emoji/NotoColorEmoji.ttf";
    const struct Case {
        std::vector<std::string> files; // under the font folder
        std::string found;              // "" for none
    } cases[] = {
        {{}, ""},
        {{debian}, debian},
        {{fedora}, fedora},
        {{fedora_new}, fedora_new},
        {{debian, arch}, arch},
        {{fedora_new, fedora}, fedora},
        {{fedora_new, debian}, debian},
        // The folder itself and other folders under it are not looked in.
        {{"NotoColorEmoji.ttf", "own/NotoColorEmoji.ttf"}, ""},
        // A folder bearing the font's name is no font.
        {{std::string(arch) + "/", fedora}, fedora},
    };
    for (const Case& c : cases) {
        kivo_test::Temp_Dir root;
        for (const std::string& f : c.files) {
            const std::string path = root.path + "/" + f;
            if (f.ends_with("/")) std::filesystem::create_directories(path);
            else kivo_test::put_file(path, "font");
        }
        const std::string found = app::emoji_font_in(root.path);
        EXPECT_EQ(found, c.found.empty() ? "" : root.path + "/" + c.found)
            << (c.files.empty() ? "" : c.files[0]);
    }
}

} // namespace
