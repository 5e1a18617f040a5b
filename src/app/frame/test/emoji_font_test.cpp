// Where the views look for the colour emoji font: each system's usual place, in a fixed order,
// folder by folder.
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
        std::vector<std::string> system, own; // files under the two font folders
        std::string found;                    // "system/…" or "own/…", "" for none
    } cases[] = {
        {{}, {}, ""},
        {{debian}, {}, std::string("system/") + debian},
        {{fedora}, {}, std::string("system/") + fedora},
        {{fedora_new}, {}, std::string("system/") + fedora_new},
        {{debian, arch}, {}, std::string("system/") + arch},
        {{fedora_new, fedora}, {}, std::string("system/") + fedora},
        {{fedora_new, debian}, {}, std::string("system/") + debian},
        // A person's own font folder comes after the system's, whatever it holds.
        {{fedora_new}, {arch}, std::string("system/") + fedora_new},
        {{}, {"NotoColorEmoji.ttf"}, "own/NotoColorEmoji.ttf"},
        {{"NotoColorEmoji.ttf/"}, {fedora}, std::string("own/") + fedora},
    };
    for (const Case& c : cases) {
        kivo_test::Temp_Dir root;
        for (const auto& [folder, files] : {std::pair{"system", &c.system}, {"own", &c.own}})
            for (const std::string& f : *files) {
                const std::string path = root.path + "/" + folder + "/" + f;
                if (f.ends_with("/")) std::filesystem::create_directories(path);
                else kivo_test::put_file(path, "font");
            }
        const std::string found = app::emoji_font_in({root.path + "/system", root.path + "/own"});
        EXPECT_EQ(found, c.found.empty() ? "" : root.path + "/" + c.found)
            << (c.system.empty() ? "" : c.system[0]);
    }
}

} // namespace
