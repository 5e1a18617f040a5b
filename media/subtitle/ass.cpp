// ASS and SSA scripts: sections, the play area, styles with their defaults and limits, colour
// values, and the look a dialogue line gets from the style it names (through a map of
// lower-cased names filled as lines ask for it). Entry points: parse_ass, dialogue_look,
// ass_colour, ass_default_look. Covered by media/subtitle/test/ass_test.cpp.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "base/number.h"
#include "media/subtitle/scan.h"
#include "media/subtitle/subtitle.h"

namespace subtitle {

namespace {

// Turns a script into styles and cues in one pass over its lines, the current section deciding how
// each line is read. A style line appends a look to s.styles and its name to s.style_names. A
// dialogue line gets its look through s.style_map, an open-addressed hash table brought up to date
// at that moment, with s.styles_mapped marking how far it has come. The look is handed to the cue
// by value, so a style written after a dialogue line does not affect that line.
enum class Section : uint8_t { Other = 0, Info = 1, Styles = 2, Events = 3 };

// The play area a script may set, exclusive.
constexpr float max_play_res = 100000;

// The column order used when no Format line has been read. Position is what counts: names that
// ass_style_line does not take, such as SecondaryColour, must stay so that the columns after them
// keep their places.
constexpr std::string_view v4_plus_names[] = {
    "Name",       "Fontname", "Fontsize", "PrimaryColour", "SecondaryColour", "OutlineColour",
    "BackColour", "Bold",     "Italic",   "Underline",     "StrikeOut",       "ScaleX",
    "ScaleY",     "Spacing",  "Angle",    "BorderStyle",   "Outline",         "Shadow",
    "Alignment",  "MarginL",  "MarginR",  "MarginV",       "Encoding"};
// The order for the older section. It lacks the columns from Underline to Angle, so BorderStyle is
// at index 9 here and at 15 above; reading a line by the wrong table would shift everything after
// Italic.
constexpr std::string_view v4_names[] = {
    "Name",       "Fontname", "Fontsize", "PrimaryColour", "SecondaryColour", "TertiaryColour",
    "BackColour", "Bold",     "Italic",   "BorderStyle",   "Outline",         "Shadow",
    "Alignment",  "MarginL",  "MarginR",  "MarginV",       "AlphaLevel",      "Encoding"};

// Splits at `sep` into at most `limit` pieces (the last keeps the rest); false when memory runs
// out.
bool split(std::string_view s, char sep, int64_t limit, base::Array<std::string_view>& out) {
    // The pieces are views into `s`, so they last only as long as its text. An empty `s` still
    // gives one empty piece.
    out.len = 0;
    // Stops one short of the limit to leave room for the remainder: "a,b,c" with limit 2 gives "a"
    // and "b,c".
    while (out.len + 1 < limit) {
        size_t at = s.find(sep);
        if (at == std::string_view::npos) break;
        if (!base::array_push(out, s.substr(0, at))) return false;
        s = s.substr(at + 1);
    }
    return base::array_push(out, s);
}

// FNV-1a over the lower-cased name.
uint64_t name_hash(std::string_view name) {
    uint64_t h = 1469598103934665603ull;
    // The lower-casing has to agree with the comparison in find_slot: names that count as equal
    // there must hash alike, or the search would start in the wrong place. The cast keeps a
    // negative char from setting the high bits.
    for (char c : name) h = (h ^ uint8_t(lower_ascii(c))) * 1099511628211ull;
    return h;
}

// Slots hold offsets rather than pointers, so they stay right when m.keys grows and its bytes
// move. The returned view does not survive such a growth.
std::string_view slot_key(const Style_Map& m, const Style_Slot& slot) {
    return {reinterpret_cast<const char*>(m.keys.data) + slot.key_offset, size_t(slot.key_len)};
}

// The slot holding the name, or the empty slot where it would go; the map has slots.
int64_t find_slot(const Style_Map& m, std::string_view name) {
    // The slot count is 16 doubled some number of times, so a power of two, and len - 1 works as a
    // mask: 16 slots give 15.
    const uint64_t mask = uint64_t(m.slots.len) - 1;
    // Linear probing, wrapping from the last slot to the first. It ends for an absent name only
    // because map_room keeps at least half of the slots empty.
    for (uint64_t i = name_hash(name) & mask;; i = (i + 1) & mask) {
        const Style_Slot& slot = m.slots[int64_t(i)];
        if (slot.index < 0 || iequals(slot_key(m, slot), name)) return int64_t(i);
    }
}

int64_t map_lookup(const Style_Map& m, std::string_view name) {
    // Without slots the mask would be all ones and the search would read outside the array.
    // Otherwise an absent name lands on an empty slot, whose index is already -1.
    if (m.slots.len == 0) return -1;
    return m.slots[find_slot(m, name)].index;
}

// Doubles the slots when they would pass half full; false when memory runs out.
bool map_room(Style_Map& m) {
    // Sixteen slots take eight names: the ninth gives 18 > 16 and the table grows to 32.
    if ((m.count + 1) * 2 <= m.slots.len) return true;
    base::Array<Style_Slot> old = m.slots;
    base::Array<Style_Slot> grown;
    grown.alloc = old.alloc;
    if (!base::array_resize(grown, old.len ? old.len * 2 : 16)) return false;
    // Zero is a valid style index, so emptiness has to be marked with -1 before anything is
    // placed.
    for (Style_Slot& slot : grown) slot.index = -1;
    m.slots = grown;
    // A slot's place depends on the mask, so each entry is looked up afresh in the larger table.
    // The key bytes stay where they are.
    for (const Style_Slot& slot : old)
        if (slot.index >= 0) m.slots[find_slot(m, slot_key(m, slot))] = slot;
    base::array_free(old);
    return true;
}

// Enters the styles not yet in the map; the first of equal names wins.
void map_styles(Subtitle& s) {
    Style_Map& m = s.style_map;
    // The mark moves on only when a style has been entered or found to be a duplicate. A return
    // for lack of memory leaves it on that style, so the next call tries it again.
    for (; s.styles_mapped < s.styles.len; ++s.styles_mapped) {
        const Style& st = s.styles[s.styles_mapped];
        std::string_view name(reinterpret_cast<const char*>(s.style_names.data) + st.name_offset,
                              size_t(st.name_len));
        if (map_lookup(m, name) >= 0) continue;
        if (!map_room(m)) return;
        const int64_t at = m.keys.len;
        uint8_t* key = base::array_extend(m.keys, st.name_len);
        // An empty name needs no bytes, so null counts as failure only when there were some to
        // store.
        if (!key && st.name_len > 0) return;
        for (int64_t i = 0; i < st.name_len; ++i) key[i] = uint8_t(lower_ascii(name[size_t(i)]));
        m.slots[find_slot(m, name)] = Style_Slot{at, st.name_len, s.styles_mapped};
        ++m.count;
    }
}

// A colour that parses replaces `to`; one that does not leaves it.
void take_colour(std::string_view v, uint8_t to[4]) {
    // Parsed into a temporary because ass_colour zeroes its output on failure, which would wipe
    // the default in `to`.
    uint8_t c[4];
    if (ass_colour(v, c)) std::copy(c, c + 4, to);
}

// Pairs column names with values by position, up to the shorter of the two lists. Everything
// starts from ass_default_look, so a missing column, an unknown name or a number out of range
// leaves the default. `values` is the caller's scratch array and is overwritten.
void ass_style_line(Subtitle& s, const base::Array<std::string_view>& format,
                    std::string_view value, bool legacy, base::Array<std::string_view>& values) {
    const std::string_view* names = format.data;
    int64_t name_count = format.len;
    if (name_count == 0) {
        names = legacy ? v4_names : v4_plus_names;
        name_count = legacy ? int64_t(std::size(v4_names)) : int64_t(std::size(v4_plus_names));
    }
    if (!split(value, ',', INT64_MAX, values)) return;
    Look look = ass_default_look();
    std::string_view name;
    for (int64_t i = 0; i < name_count && i < values.len; ++i) {
        const std::string_view field = trim(names[i]);
        const std::string_view v = trim(values[i]);
        float n = 0;
        const bool number = parse_number(v, &n);
        if (iequals(field, "name")) name = v;
        else if (iequals(field, "fontsize") && number && n > 0 && n < max_font_size)
            look.font_size = n;
        else if (iequals(field, "primarycolour")) take_colour(v, look.primary);
        else if (iequals(field, "outlinecolour") || iequals(field, "tertiarycolour"))
            take_colour(v, look.outline_colour);
        else if (iequals(field, "backcolour")) take_colour(v, look.back_colour);
        else if (iequals(field, "bold") && number) look.bold = n != 0;
        else if (iequals(field, "italic") && number) look.italic = n != 0;
        else if (iequals(field, "borderstyle") && number) look.opaque_box = n == 3;
        else if (iequals(field, "outline") && number && n >= 0 && n < max_outline) look.outline = n;
        else if (iequals(field, "shadow") && number && n >= 0 && n < max_outline) look.shadow = n;
        else if (iequals(field, "alignment") && number) {
            // Clamped before the cast, since converting a float outside the integer's range is
            // undefined. fmin also turns a NaN into 1e9.
            const int64_t a = int64_t(std::trunc(std::fmax(std::fmin(n, 1e9f), -1e9f)));
            // Newer scripts already use 1 to 9, so the value is only clamped: 0 becomes 1 and 12
            // becomes 9.
            look.alignment = legacy ? legacy_alignment(a) : uint8_t(a < 1 ? 1 : a > 9 ? 9 : a);
        } else if (iequals(field, "marginl") && number && n >= 0) look.margin_l = n;
        else if (iequals(field, "marginr") && number && n >= 0) look.margin_r = n;
        else if (iequals(field, "marginv") && number && n >= 0) look.margin_v = n;
    }
    const int64_t at = s.style_names.len;
    if (!base::array_append(s.style_names, reinterpret_cast<const uint8_t*>(name.data()),
                            int64_t(name.size())))
        return;
    // If the style cannot be stored, its name is cut off again so that no unowned bytes stay
    // behind.
    if (!base::array_push(s.styles, Style{at, int64_t(name.size()), look})) s.style_names.len = at;
}

// The Events section's Format line: where start, end, style, margins and text stand.
Dialogue_Fields event_fields(const base::Array<std::string_view>& names) {
    // -1 marks a column the Format line does not have; the last value is the number of columns,
    // which parse_ass uses as its split limit.
    Dialogue_Fields f{-1, -1, -1, -1, -1, -1, -1, names.len};
    for (int64_t i = 0; i < names.len; ++i) {
        const std::string_view n = trim(names[i]);
        if (iequals(n, "start")) f.start = i;
        else if (iequals(n, "end")) f.end = i;
        else if (iequals(n, "style")) f.style = i;
        else if (iequals(n, "text")) f.text = i;
        else if (iequals(n, "marginl")) f.margin_l = i;
        else if (iequals(n, "marginr")) f.margin_r = i;
        else if (iequals(n, "marginv")) f.margin_v = i;
    }
    return f;
}

} // namespace

// The low two bits give the column, 4 selects the top row and 8 the middle one, with 4 winning if
// both are set. The result is numbered from the bottom row up: 6 gives 2 + 6 = 8, 10 gives 2 + 3 =
// 5, and 0 gives 2. Any input ends within 1 to 9.
uint8_t legacy_alignment(int64_t n) {
    const int64_t column = (n & 3) == 0 ? 2 : (n & 3);
    const int64_t row = (n & 4) ? 6 : (n & 8) ? 3 : 0;
    return uint8_t(column + row);
}

Look ass_default_look() {
    Look l;
    l.styled = true;
    l.alignment = 2;
    l.margin_l = l.margin_r = l.margin_v = 10;
    l.font_size = 20;
    const uint8_t white[4] = {255, 255, 255, 255}, black[4] = {0, 0, 0, 255},
                  shade[4] = {0, 0, 0, 128};
    std::copy(white, white + 4, l.primary);
    std::copy(black, black + 4, l.outline_colour);
    std::copy(shade, shade + 4, l.back_colour);
    l.outline = l.shadow = 2;
    return l;
}

// The number holds red in its lowest byte, then green, blue and transparency; the output is red,
// green, blue, opacity. "&H80FF0000&" gives 0, 0, 255, 127: blue at about half opacity. On failure
// the output is all zeros.
bool ass_colour(std::string_view text, uint8_t out[4]) {
    std::string_view t = trim(text);
    while (t.starts_with('&')) t.remove_prefix(1);
    while (t.ends_with('&')) t.remove_suffix(1);
    int64_t v = 0;
    bool ok;
    if (t.starts_with('H') || t.starts_with('h')) {
        std::string_view digits = t.substr(1);
        const bool plus = digits.starts_with('+');
        // The sign has to go because "0x" is put in front of the digits below.
        if (plus) digits.remove_prefix(1);
        ok = !digits.empty();
        // Checked here so that a minus sign or a second "0x" is refused before the prefix is
        // added.
        for (char c : digits)
            if (!std::isxdigit(uint8_t(c)) && c != '_') ok = false;
        ok = ok && base::parse_int(std::string("0x").append(digits), &v);
    } else {
        ok = decimal_int(t, &v);
    }
    if (!ok) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return false;
    }
    // Bits above the low 32 are dropped by the byte casts below.
    const uint64_t u = uint64_t(v);
    out[0] = uint8_t(u);
    out[1] = uint8_t(u >> 8);
    out[2] = uint8_t(u >> 16);
    out[3] = uint8_t(255 - uint8_t(u >> 24)); // ASS stores transparency
    return true;
}

// Falls back in steps: the named style, one called "default" in any case, the first style of the
// script, then the built-in look.
Look dialogue_look(Subtitle& s, const std::string_view* pieces, int64_t piece_count,
                   const Dialogue_Fields& fields) {
    auto piece = [&](int64_t at) {
        // An absent column and a line too short to reach it both read as empty text.
        return at >= 0 && at < piece_count ? trim(pieces[at]) : std::string_view{};
    };
    std::string_view name = piece(fields.style);
    while (name.starts_with('*')) name.remove_prefix(1);
    // Must come before the lookups, or styles added since the last call would not be found.
    map_styles(s);
    int64_t at = map_lookup(s.style_map, name);
    if (at < 0) at = map_lookup(s.style_map, "default");
    if (at < 0 && s.styles.len > 0) at = 0;
    // A copy, so the margins set below change this line alone and not the style.
    Look look = at >= 0 ? s.styles[at].look : ass_default_look();
    float v;
    // Zero means that the style's margin holds: with a style margin of 10, a line's 0 keeps 10 and
    // 25 replaces it.
    if (parse_number(piece(fields.margin_l), &v) && v > 0) look.margin_l = v;
    if (parse_number(piece(fields.margin_r), &v) && v > 0) look.margin_r = v;
    if (parse_number(piece(fields.margin_v), &v) && v > 0) look.margin_v = v;
    return look;
}

void parse_ass(Subtitle& s, std::string_view script) {
    // A byte order mark left in place would keep the first header from starting with '['.
    if (script.starts_with("\xEF\xBB\xBF")) script.remove_prefix(3);
    Section section = Section::Other;
    bool legacy = false;
    Dialogue_Fields fields;
    base::Array<std::string_view> style_format, pieces;
    // Both arrays are scratch for the whole pass and hold views into `script`; they are freed
    // after the loop.
    style_format.alloc = pieces.alloc = s.styles.alloc;
    for (std::string_view rest = script; !rest.empty();) {
        Line_Split l = next_line(rest);
        rest = l.rest;
        const std::string_view line = trim(l.line);
        if (line.starts_with('[')) {
            if (iequals(line, "[Script Info]")) section = Section::Info;
            else if (iequals(line, "[V4+ Styles]")) section = Section::Styles, legacy = false;
            else if (iequals(line, "[V4 Styles]")) section = Section::Styles, legacy = true;
            else if (iequals(line, "[Events]")) section = Section::Events;
            else section = Section::Other;
            continue;
        }
        // Only the first colon divides the line, so the colons inside times stay in the value.
        // Without one, the whole line is the key and the value is empty.
        const size_t colon = line.find(':');
        const std::string_view key = line.substr(0, colon);
        const std::string_view value =
            colon == std::string_view::npos ? std::string_view{} : trim(line.substr(colon + 1));
        float n;
        switch (section) {
        case Section::Info:
            if ((key == "PlayResX" || key == "PlayResY") && parse_number(value, &n) && n > 0 &&
                n < max_play_res)
                (key == "PlayResX" ? s.play_res_x : s.play_res_y) = n;
            break;
        case Section::Styles:
            if (key == "Format") {
                // An emptied list makes ass_style_line use the built-in column order.
                if (!split(value, ',', INT64_MAX, style_format)) style_format.len = 0;
            } else if (key == "Style") {
                ass_style_line(s, style_format, value, legacy, pieces);
            }
            break;
        case Section::Events:
            if (key == "Format") {
                if (split(value, ',', INT64_MAX, pieces)) fields = event_fields(pieces);
            } else if (key == "Dialogue" && fields.text >= 0 && fields.text + 1 == fields.count &&
                       fields.start >= 0 && fields.end >= 0) {
                int64_t start, end;
                // Text is known to be the last column here, so limiting the split to the column
                // count keeps its commas: with three columns, "0:00:01.00,0:00:02.00,Hi, there"
                // ends in "Hi, there". A line with too few pieces or an unreadable time is
                // skipped.
                if (!split(value, ',', fields.count, pieces) || pieces.len < fields.count ||
                    !parse_time(trim(pieces[fields.start]), &start) ||
                    !parse_time(trim(pieces[fields.end]), &end))
                    break;
                const Look look = dialogue_look(s, pieces.data, pieces.len, fields);
                // The text is passed on untrimmed, unlike the other columns, so spaces after its
                // comma are kept.
                add_cue(s, start, end, pieces[fields.text], Text_Markup::Ass, look);
            }
            break;
        case Section::Other: break;
        }
    }
    base::array_free(style_format);
    base::array_free(pieces);
    // A track's header with dialogue lines in it must not leave the cues out of order for the
    // blocks placed after them.
    sort_cues(s);
}

} // namespace subtitle
