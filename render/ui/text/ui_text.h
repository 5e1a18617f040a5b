// Interface text: strings drawn into a draw list at a baseline through the glyph cache, measured
// the same way, and the layouts of texts that need more than left-to-right glyphs (directional
// controls shown as chips, combining marks kept with their base), cached process-wide per text,
// face, direction and role in one arena.
// Entry points: ui_text, ui_label, ui_layout_draw, ui_text_width, layout_locked,
// cache_reset_locked, ui_layout_free, plain_text_advance, is_default_ignorable.
// Covered by render/ui/text/test/ui_text_test.cpp.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "render/glyph/face.h"
#include "render/ui/ui_draw.h"

namespace render {

struct Glyph_Cache;

// The paragraph direction a text is laid out with; Auto takes it from the first strong letter.
enum class Text_Direction : uint8_t { Auto = 0, LTR = 1, RTL = 2 };
// How a text is ordered: Name and Path show invisible directional controls as chips and read
// Auto as left to right.
enum class Text_Role : uint8_t { Prose = 0, Name = 1, Path = 2 };
enum class UI_Text_Kind : uint8_t { Glyph = 0, Chip = 1, Emoji = 2, None = 3 };

struct UI_Text_Item {
    Face face;
    int32_t glyph = 0;
    int32_t codepoint = 0;
    float x = 0; // em
    float x_offset = 0, y_offset = 0;
    float advance = 0;
    UI_Text_Kind kind = UI_Text_Kind::Glyph;
    std::string_view text; // a chip's label
    float scale = 0;       // 0 reads as 1
};

struct UI_Cluster {
    int32_t start = 0, end = 0; // bytes
    float x0 = 0, x1 = 0;       // em
    bool rtl = false;
};

struct UI_Layout {
    std::string_view text;
    Face face;
    Text_Direction direction = Text_Direction::Auto;
    Text_Role role = Text_Role::Prose;
    std::span<const UI_Text_Item> items; // left to right
    std::span<const UI_Cluster> clusters;
    float width = 0; // em
    uint8_t para_level = 0;
    bool pending = false; // a font was still loading: drawn once, not kept
};

// The Unicode Default_Ignorable_Code_Point set.
bool is_default_ignorable(uint32_t cp);
// The advances (em) of a text's code points through the face's fallback chain, unshaped.
double plain_text_advance(Face face, std::string_view text);
// Whether a text takes the layout path: right-to-left letters, directional controls, combining
// marks or scripts that join their letters.
bool text_needs_layout(std::string_view text);

// The process-wide layout lock: held around layout_locked and the use of its result.
std::mutex& ui_layout_lock();
// The cached layout of a text, built on a miss; null when memory runs out. The caller holds
// ui_layout_lock() and drops the result when it lets go of the lock.
const UI_Layout* layout_locked(Face face, std::string_view text, Text_Direction direction,
                               Text_Role role);
// Empties the cache (the set of fonts changed); takes the lock itself.
void cache_reset_locked();
// Frees the cache at exit.
void ui_layout_free();
// What the cache holds: layouts and the bytes counted for them. The caller holds the lock.
struct UI_Layout_Stats {
    int64_t entries = 0, bytes = 0;
};
UI_Layout_Stats layout_stats_locked();
// Widens the last cluster when it has the same start, else appends one.
void add_cluster(std::vector<UI_Cluster>& clusters, int32_t start, bool rtl, float x0, float x1);

// Fade bands along x: alpha falls from 1 to 0 over fade_out[0]..[1] and rises over
// fade_in[0]..[1]; equal ends: none.
struct Text_Fades {
    float out[2] = {0, 0}, in[2] = {0, 0};
};

// Draws a UTF-8 text with its baseline at y and gives the pen's advance in pixels. `snap` puts
// the pen on whole pixels (the baseline on the batch's y_origin grid) and, below 26 px for text
// that needs no shaping, every advance too; `rich` sends text that needs a layout through
// ui_layout_draw and leaves out characters that take no room. Clusters past ASCII go through
// emoji_info: colour emoji from the hooks' atlas (requested in the batch when missing), key
// symbols fitted, chips for scripts without a face; a font still loading or an emoji not drawn
// yet sets b.fonts_pending, and a character no face has is told to b.font_ask.
float ui_text(UI_Batch& b, Glyph_Cache* cache, Face face, std::string_view text, float x, float y,
              float size, UI_Color colour, const Text_Fades& fades = {}, bool snap = true,
              bool rich = true, Text_Role role = Text_Role::Prose);
// Draws the text's cached layout at (x, y); the layout's width times the size.
float ui_layout_draw(UI_Batch& b, Glyph_Cache* cache, Face face, std::string_view text, float x,
                     float y, float size, UI_Color colour, const Text_Fades& fades,
                     bool measure_only, Text_Direction direction, Text_Role role);
// The width ui_text would advance by, in pixels.
float ui_text_width(Face face, std::string_view text, Text_Role role, float size);

// A paragraph's lines for a width, measured as ui_text_width measures prose: the text is cut at
// every "\n" (a "\r" ending a piece is dropped, an empty piece is an empty line); a piece wider
// than the width breaks before the last space whose prefix fits (not a space that starts it),
// else after the longest prefix that fits, one whole character at least; the spaces at a break
// are dropped. The lines are slices of the text.
std::vector<std::string_view> wrap_lines(Face face, std::string_view text, float size, float width);
// Greedy word lines for a short message (a notice's body): words split at white space, joined
// by one space while they fit; a word wider than the width keeps a line of its own; with
// `max_lines` lines out the last one is cut to fit with "…" and the rest is dropped. No lines
// for a text without words.
std::vector<std::string> word_lines(Face face, std::string_view text, float size, float width,
                                    int max_lines);

// Where labels are drawn from: the program's glyph cache and interface face, and a hook told
// of every label drawn (tests and recorders read the texts of a frame through it).
struct Label_Host {
    Glyph_Cache* cache = nullptr;
    Face face;
    Face bold; // the bold interface face (none: `face`, or what bold_load gives)
    // Gives the bold face when `bold` is none, at the first bold text measured (the program
    // reads its bold cut only then); none: `face`.
    Face (*bold_load)(void* data) = nullptr;
    void* bold_data = nullptr;
    void (*hook)(void* user, UI_Batch& b, std::string_view text, float x, float y, float size,
                 float advance, UI_Color colour) = nullptr;
    void* user = nullptr;
};
void ui_label_host_set(const Label_Host& host);
const Label_Host& ui_label_host();
// ui_text in the interface face, snapped and rich, as prose; then the hook.
float ui_label(UI_Batch& b, std::string_view text, float x, float y, float size, UI_Color colour);

} // namespace render
