// The reduced-motion answer of kdeglobals texts, and where the file is looked for.
#include <gtest/gtest.h>

#include "reducemotion/reducemotion.h"

namespace {

// Section headers play no part in the answer: "[KDE]" has no "=" and is skipped as a line with
// another key, so texts with and without it are read alike.
TEST(ReducedMotion, KdeglobalsText) {
    struct Case {
        const char* text;
        bool reduced;
    };
    // The literal with Unicode spaces is split because a hex escape takes in every hex digit after
    // it: "\xA0" would swallow the "A" of the key, and "\x83" the "0". "0x0" must fail on its
    // characters, since strtod alone would read it as 0 and answer true.
    const Case cases[] = {
        {"[KDE]\nAnimationDurationFactor=0\n", true},
        {"[KDE]\nAnimationDurationFactor=0.01\n", true},
        {"[KDE]\nAnimationDurationFactor=0.02\n", false},
        {"[KDE]\nAnimationDurationFactor=fast\n", false},
        {"AnimationDurationFactor=fast\nAnimationDurationFactor=0\n", false}, // the first decides
        {"  AnimationDurationFactor  =  0.005 \r\n", true},
        {"\xC2\xA0"
         "AnimationDurationFactor\xE3\x80\x80=\xE2\x80\x83"
         "0\xC2\x85\n",
         true},
        {"[General]\nanimationdurationfactor=0\n", false}, // the key is case-sensitive
        {"AnimationDurationFactor\n", false},
        {"AnimationDurationFactor=\n", false},
        {"AnimationDurationFactor=0.0x\n", false},
        // Only decimal numbers read: no hexadecimal, infinity or not-a-number.
        {"AnimationDurationFactor=0x0\n", false},
        {"AnimationDurationFactor=-inf\n", false},
        {"AnimationDurationFactor=-1e-3\n", true},
        {"", false},
        {"[KDE]\nSingleClick=false\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reducemotion::reduced_in_text(c.text), c.reduced) << c.text;
}

TEST(ReducedMotion, ConfigFolder) {
    EXPECT_EQ(reducemotion::config_folder("/x/conf", "/home/me"), "/x/conf");
    EXPECT_EQ(reducemotion::config_folder("", "/home/me"), "/home/me/.config");
    // Null stands for an unset variable, as getenv returns it.
    EXPECT_EQ(reducemotion::config_folder(nullptr, "/home/me"), "/home/me/.config");
    // Without a home the folder is relative, so it depends on the working directory.
    EXPECT_EQ(reducemotion::config_folder(nullptr, nullptr), ".config");
    EXPECT_EQ(reducemotion::config_folder("", ""), ".config");
}

} // namespace
