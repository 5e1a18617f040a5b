// The eight built-in background pictures: lossy WebP files of 1600 x 900 in pictures/, whose
// bytes are part of the program (docs/kivoterm.md says where each came from). Covered by
// src/app/effects/test/background_test.cpp.
#include "src/app/effects/background.h"

// Builds the pictures into the program's read-only data and hands them out as one table. Each
// KIVO_PICTURE line makes the assembler include a file between two labels, and bg_builtins pairs
// those labels with a name and a caption. The symbol given to ROW must match one given to
// KIVO_PICTURE.
#define KIVO_PICTURE_STR2(x) #x
// The extra step expands KIVO_PICTURES_DIR before it is quoted; a single # would put the macro's
// own name into the path.
#define KIVO_PICTURE_STR(x) KIVO_PICTURE_STR2(x)
// The file's bytes between the symbols kivo_bg_SYM and kivo_bg_SYM_end.
#define KIVO_PICTURE(sym, file)                                                                    \
    asm(".section .rodata\n.balign 16\n.global kivo_bg_" #sym "\nkivo_bg_" #sym                    \
        ":\n.incbin \"" KIVO_PICTURE_STR(KIVO_PICTURES_DIR) "/" file "\"\n.global kivo_bg_" #sym   \
                                                            "_end\nkivo_bg_" #sym                  \
                                                            "_end:\n.previous\n");                 \
    extern "C" const uint8_t kivo_bg_##sym[];                                                      \
    extern "C" const uint8_t kivo_bg_##sym##_end[];

// The extern "C" declarations keep the C++ names equal to the assembler's labels, here
// kivo_bg_forest_night and kivo_bg_forest_night_end.
KIVO_PICTURE(forest_night, "forest-night.webp")
KIVO_PICTURE(sea_night, "sea-night.webp")
KIVO_PICTURE(swamp_night, "swamp-night.webp")
KIVO_PICTURE(alpine_night, "alpine-night.webp")
KIVO_PICTURE(hills_night, "hills-night.webp")
KIVO_PICTURE(water_city_night, "water-city-night.webp")
KIVO_PICTURE(tundra_dawn, "tundra-dawn.webp")
KIVO_PICTURE(swamp_dawn, "swamp-dawn.webp")

namespace app {

std::span<const Bg_Builtin> bg_builtins() {
// The end label stands just past the last byte, so the two addresses give the length without
// storing it.
#define ROW(sym, name, label)                                                                      \
    {                                                                                              \
        name, label, { kivo_bg_##sym, kivo_bg_##sym##_end }                                        \
    }
    static const Bg_Builtin rows[] = {
        ROW(forest_night, "forest-night", "Forest, night"),
        ROW(sea_night, "sea-night", "Sea, night"),
        ROW(swamp_night, "swamp-night", "Swamp, night"),
        ROW(alpine_night, "alpine-night", "Mountains, night"),
        ROW(hills_night, "hills-night", "Hills, night"),
        ROW(water_city_night, "water-city-night", "Water city, night"),
        ROW(tundra_dawn, "tundra-dawn", "Tundra, dawn"),
        ROW(swamp_dawn, "swamp-dawn", "Swamp, dawn"),
    };
#undef ROW
    // The table is static, so the returned span stays valid after the call.
    return rows;
}

} // namespace app
