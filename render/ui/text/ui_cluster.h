// The clusters of interface text: what the next cluster of a text is (an invisible character, a
// colour emoji, a glyph of the face's chain with the key-symbol fit, a glyph of a script font the
// program found, a chip naming a script no font has, or a font still loading), the program's
// hooks behind those answers, and the width operation handed to other packages.
// Entry points: emoji_info, emoji_cluster_end, symbol_glyph_fit, ui_hooks_set, ui_hook_text_width.
// Covered by render/ui/text/test/ui_cluster_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "render/glyph/face.h"

namespace render {

struct Emoji_Atlas;

// The 17 symbols menus show for keys.
inline constexpr char32_t ui_key_symbols[] = U"⌘⇧⌥⌃⇥⌫⌦↩⎋←→↑↓⇞⇟↖↘";
bool is_key_symbol(uint32_t cp);

struct Symbol_Fit {
    float scale = 0;   // 0: as it is
    float y_shift = 0; // em, upwards
};

// The program's script-font answer: kind 0 nothing, 1 found, 2 being loaded, 3 a chip label.
struct Font_Answer {
    Face face;
    uint32_t glyph = 0;
    double advance = 0; // em
    uint8_t kind = 0;
    std::string label;
    float scale = 0;
    float y_shift = 0;
};

struct Cluster_Info {
    Face face;
    uint32_t glyph = 0;
    int32_t codepoint = 0;
    double advance = 0; // em
    int64_t length = 0; // bytes, at least the first character's
    std::string label;  // a chip drawn instead of the characters
    bool pending = false;
    std::string_view emoji; // the colour emoji sequence (a slice of the text)
    float scale = 0;
    float y_shift = 0;
};

// Hooks the program installs once at start (either may be null), and the emoji atlas clusters
// are looked up in (null: no colour emoji).
struct UI_Hooks {
    Font_Answer (*script_font)(Face main, uint32_t cp) = nullptr;
    Symbol_Fit (*symbol_fit)(Face main, Face found, uint32_t glyph, uint32_t cp) = nullptr;
    Emoji_Atlas* emoji = nullptr;
};
void ui_hooks_set(const UI_Hooks& hooks);
const UI_Hooks& ui_hooks();

// The byte offset where the emoji-like cluster starting at `offset` ends (a regional-indicator
// pair; a base with variation selectors, skin tones, tags, a keycap mark and joined pictographs).
size_t emoji_cluster_end(std::string_view text, size_t offset);
// The cluster at `offset` (0 <= offset < text size).
void emoji_info(Cluster_Info* out, Face face, std::string_view text, size_t offset);
// A key symbol of symbol_face sized like the main face's "H" and centred on it; arrows stay.
Symbol_Fit symbol_glyph_fit(Face main, Face symbol_face, uint32_t glyph, uint32_t cp);
// The width of a text in the interface face (with use_weight: the regular or bold one).
float ui_hook_text_width(std::string_view text, bool use_weight, bool bold, float size);

} // namespace render
