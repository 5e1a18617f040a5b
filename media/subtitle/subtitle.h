// The text subtitles of one video: cues in start order, each a range of text runs in one byte
// pool with a cue-wide look. Filled from a whole SRT, WebVTT or ASS/SSA file (parse) or block by
// block from a Matroska text track (parse_ass on the track's header, then add_block), and asked
// which cues show at a time (active). Sources: text.cpp (model, lines, times, SRT, WebVTT,
// Matroska blocks), ass.cpp (scripts, styles, colours), cue.cpp (markup into runs, placement,
// active cues). Covered by media/subtitle/test/text_test.cpp, media/subtitle/test/ass_test.cpp,
// media/subtitle/test/cue_test.cpp and media/tools/test/subs_test.py.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/mem.h"

namespace subtitle {

// A stretch of a cue's text with equal character attributes.
struct Text_Run {
    int64_t text_offset = 0; // into the model's (or a caption's) text pool
    int64_t text_len = 0;
    bool bold = false, italic = false, underline = false;
    bool has_colour = false; // else the cue's primary colour (or the default text colour)
    uint8_t colour[4] = {};  // R, G, B, A
};

// How a cue is placed and drawn, in the play area's units. The plain look of SRT and WebVTT
// cues is all zero.
struct Look {
    bool styled = false;   // made from an ASS/SSA style or the built-in ASS default
    uint8_t alignment = 0; // numeric-keypad position 1..9 (0 in the plain look)
    bool has_position = false;
    float pos_x = 0, pos_y = 0;
    float margin_l = 0, margin_r = 0, margin_v = 0;
    float font_size = 0;
    uint8_t primary[4] = {}, outline_colour[4] = {}, back_colour[4] = {}; // R, G, B, A
    float outline = 0, shadow = 0;
    bool opaque_box = false; // ASS BorderStyle 3
    bool bold = false, italic = false;
};

struct Cue {
    int64_t start = 0, end = 0; // ns; shown from start until before end
    int64_t first_run = 0;      // into the model's runs
    int64_t run_count = 0;      // at least 1
    Look look;
};

struct Style {
    int64_t name_offset = 0, name_len = 0; // into style_names
    Look look;
};

enum class Text_Markup : uint8_t { Srt = 1, Vtt = 2, Ass = 3 };

// Lower-cased style name to its first style: open addressing over a key pool.
struct Style_Slot {
    int64_t key_offset = 0, key_len = 0;
    int64_t index = -1; // -1: an empty slot
};
struct Style_Map {
    base::Array<uint8_t> keys;
    base::Array<Style_Slot> slots; // a power of two long, at most half full
    int64_t count = 0;
};

struct Subtitle {
    base::Array<Cue> cues; // sorted by start
    base::Array<Text_Run> runs;
    base::Array<uint8_t> text;
    float play_res_x = 384, play_res_y = 288;
    base::Array<Style> styles; // file order
    base::Array<uint8_t> style_names;
    Style_Map style_map;       // filled lazily by dialogue_look
    int64_t styles_mapped = 0; // styles entered into style_map
};

// Every time is in signed 64-bit nanoseconds.
inline constexpr int64_t ns_per_second = 1000000000;
// The duration of a Matroska block that gives none; shortened when the next cue comes earlier.
inline constexpr int64_t default_duration = 5 * ns_per_second;
// active looks back over this many cues at most: a moment shows no more.
inline constexpr int64_t max_active = 64;

// The built-in ASS look: white 20-unit text with a 2-unit black outline, bottom centre.
Look ass_default_look();

void init(Subtitle& s, const base::Allocator& a);
// Frees everything and leaves a valid empty model.
void destroy(Subtitle& s);

// Recognises WebVTT, ASS/SSA or SRT and reads the whole file; false, with the model untouched,
// when the bytes are none of them. Nothing else is reported: lines that fit no grammar are
// passed over.
bool parse(Subtitle& s, std::string_view file);
void parse_srt(Subtitle& s, std::string_view text);
void parse_vtt(Subtitle& s, std::string_view text);
// An ASS/SSA script or a Matroska track's script header (ass.cpp).
void parse_ass(Subtitle& s, std::string_view script);

// One block of a Matroska text track of that codec; time and duration in ns (a duration below
// 1 ns counts as default_duration). The cue is placed in start order by place_last.
void add_block(Subtitle& s, std::string_view codec, std::string_view block, int64_t time,
               int64_t duration);

// Lines end at "\n", which is consumed; every "\r" at the end of the line is removed.
struct Line_Split {
    std::string_view line, rest;
};
Line_Split next_line(std::string_view bytes);
// "[[h:]m:]s[,.]fraction" with one or two colons; minutes and seconds have no upper bound.
bool parse_time(std::string_view text, int64_t* ns);
// "START --> END [settings]"; the end is not before the start.
bool parse_timing(std::string_view line, int64_t* start, int64_t* end);
// Text with Unicode White_Space removed at both ends.
std::string_view trim(std::string_view s);
// A whole number in the programs' syntax (sign, base prefix, "_"), the whole text.
bool is_integer(std::string_view s);

// The cue of one marked-up text: appends its runs and at most one cue (none when end < start or
// when nothing visible is left); cue.cpp.
void add_cue(Subtitle& s, int64_t start, int64_t end, std::string_view text, Text_Markup markup,
             const Look& base);
// Moves the cue add_cue just appended into start order, drops it when it repeats a cue with the
// same start (or when max_active cues already share its start, so it could never be shown),
// and shortens default durations on either side.
void place_last(Subtitle& s);
// The cues shown at t, ascending, into out (max_active of them at most); their count.
int64_t active(const Subtitle& s, int64_t t, int64_t* out);

// ASS colour values: "&HAABBGGRR&" or a decimal; A is 255 minus the stored transparency.
bool ass_colour(std::string_view text, uint8_t out[4]);

// Where a dialogue line's fields stand (-1: absent), and how many there are.
struct Dialogue_Fields {
    int64_t start = 1, end = 2, style = 3, margin_l = 5, margin_r = 6, margin_v = 7, text = 9;
    int64_t count = 10;
};
// The fields of a Matroska ASS block (ReadOrder, Layer, Style, Name, MarginL, MarginR, MarginV,
// Effect, Text): no times.
inline constexpr Dialogue_Fields block_fields{0, 0, 2, 4, 5, 6, 8, 9};
// The style a dialogue line names (else "Default", else the first style, else the built-in
// look) with the line's own margins.
Look dialogue_look(Subtitle& s, const std::string_view* pieces, int64_t piece_count,
                   const Dialogue_Fields& fields);

} // namespace subtitle
