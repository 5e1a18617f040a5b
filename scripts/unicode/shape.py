"""Tables of the shaping library: for the bidi algorithm (shape/bidi_tables.cpp) the bidi class of
every code point as a two-stage table (a block number per 128 code points, then the blocks of 128
one-byte classes), the paired brackets and the mirrored glyphs; for shaping (shape/script_tables.cpp)
the Unicode script of every code point, in the same two stages."""
import os
import re

CLASSES = ["L", "R", "AL", "EN", "ES", "ET", "AN", "CS", "NSM", "BN", "B", "S", "WS", "ON",
           "LRE", "LRO", "RLE", "RLO", "PDF", "LRI", "RLI", "FSI", "PDI"]
LONG = {"Left_To_Right": "L", "Right_To_Left": "R", "Arabic_Letter": "AL",
        "European_Number": "EN", "European_Separator": "ES", "European_Terminator": "ET",
        "Arabic_Number": "AN", "Common_Separator": "CS", "Nonspacing_Mark": "NSM",
        "Boundary_Neutral": "BN", "Paragraph_Separator": "B", "Segment_Separator": "S",
        "White_Space": "WS", "Other_Neutral": "ON"}


def classes(ucd):
    """The class index of every code point: the file's defaults (its @missing lines, in order),
    then its ranges."""
    out = bytearray(0x110000)
    path = os.path.join(ucd.UCD, "extracted", "DerivedBidiClass.txt")
    lines = open(path, encoding="utf-8").read().splitlines()
    for line in lines:
        m = re.match(r"#\s*@missing:\s*([0-9A-F]+)\.\.([0-9A-F]+)\s*;\s*(\w+)", line)
        if m:
            value = CLASSES.index(LONG.get(m.group(3), m.group(3)))
            for c in range(int(m.group(1), 16), int(m.group(2), 16) + 1):
                out[c] = value
    for line in lines:
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        cps, value = [x.strip() for x in line.split(";")]
        lo, _, hi = cps.partition("..")
        v = CLASSES.index(value)
        for c in range(int(lo, 16), int(hi or lo, 16) + 1):
            out[c] = v
    return out


SCRIPTS = """Unknown Common Inherited Latin Greek Cyrillic Armenian Hebrew Arabic Syriac Thaana
Devanagari Bengali Gurmukhi Gujarati Oriya Tamil Telugu Kannada Malayalam Sinhala Thai Lao Tibetan
Myanmar Georgian Hangul Ethiopic Cherokee Canadian_Aboriginal Ogham Runic Khmer Mongolian Hiragana
Katakana Bopomofo Han Yi Old_Italic Gothic Deseret Tagalog Hanunoo Buhid Tagbanwa Limbu Tai_Le
Linear_B Ugaritic Shavian Osmanya Cypriot Braille Buginese Coptic New_Tai_Lue Glagolitic Tifinagh
Syloti_Nagri Old_Persian Kharoshthi Balinese Cuneiform Phoenician Phags_Pa Nko Sundanese Lepcha
Ol_Chiki Vai Saurashtra Kayah_Li Rejang Lycian Carian Lydian Cham Tai_Tham Tai_Viet Avestan
Egyptian_Hieroglyphs Samaritan Lisu Bamum Javanese Meetei_Mayek Imperial_Aramaic Old_South_Arabian
Inscriptional_Parthian Inscriptional_Pahlavi Old_Turkic Kaithi Batak Brahmi Mandaic Chakma
Meroitic_Cursive Meroitic_Hieroglyphs Miao Sharada Sora_Sompeng Takri Caucasian_Albanian Bassa_Vah
Duployan Elbasan Grantha Pahawh_Hmong Khojki Linear_A Mahajani Manichaean Mende_Kikakui Modi Mro
Old_North_Arabian Nabataean Palmyrene Pau_Cin_Hau Old_Permic Psalter_Pahlavi Siddham Khudawadi
Tirhuta Warang_Citi Ahom Anatolian_Hieroglyphs Hatran Multani Old_Hungarian SignWriting Adlam
Bhaiksuki Marchen Newa Osage Tangut Masaram_Gondi Nushu Soyombo Zanabazar_Square Dogra Gunjala_Gondi
Makasar Medefaidrin Hanifi_Rohingya Sogdian Old_Sogdian Elymaic Nandinagari Nyiakeng_Puachue_Hmong
Wancho Chorasmian Dives_Akuru Khitan_Small_Script Yezidi Cypro_Minoan Old_Uyghur Tangsa Toto
Vithkuqi Kawi Nag_Mundari Garay Gurung_Khema Kirat_Rai Ol_Onal Sunuwar Todhri Tulu_Tigalari Sidetic
Tai_Yo Tolong_Siki Beria_Erfe Jurchen Proto_Cuneiform Seal""".split()


def two_stage(table):
    blocks, stage1, index = [], [], {}
    for b in range(0x110000 // 128):
        chunk = bytes(table[b * 128:(b + 1) * 128])
        if chunk not in index:
            index[chunk] = len(blocks)
            blocks.append(chunk)
        stage1.append(index[chunk])
    return stage1, blocks


def stage_text(prefix, stage1, blocks):
    text = ["const uint16_t %s_stage1[%d] = {" % (prefix, len(stage1))]
    for i in range(0, len(stage1), 16):
        text.append("    " + " ".join("%d," % v for v in stage1[i:i + 16]))
    text.append("};\n")
    text.append("const uint8_t %s_blocks[%d][128] = {" % (prefix, len(blocks)))
    for blk in blocks:
        text.append("    {")
        for i in range(0, 128, 32):
            text.append("        " + " ".join("%d," % v for v in blk[i:i + 32]))
        text.append("    },")
    text.append("};\n")
    return text


def generate_scripts(ucd):
    table = bytearray(0x110000)  # Unknown
    for name, ranges in ucd.property_ranges("Scripts.txt").items():
        if name not in SCRIPTS:
            raise SystemExit("shape: script %s is not in the list" % name)
        for lo, hi in ranges:
            for c in range(lo, hi + 1):
                table[c] = SCRIPTS.index(name)
    stage1, blocks = two_stage(table)
    names = ["    %s," % n for n in SCRIPTS]
    header = """#pragma once
// The Unicode scripts, and the script of every code point in two stages (the block of 128 held
// by the first, then the script there). Covered by shape/test/face_test.cpp.

#include <cstdint>

namespace shape {

enum class Script : uint8_t {
%s
};
inline constexpr int script_count = %d;

extern const uint16_t script_stage1[%d];
extern const uint8_t script_blocks[%d][128];

} // namespace shape
""" % ("\n".join(names), len(SCRIPTS), len(stage1), len(blocks))
    ucd.write_source("shape/script_tables.h", header)
    text = ['#include "shape/script_tables.h"\n\nnamespace shape {\n']
    text += stage_text("script", stage1, blocks)
    text.append("} // namespace shape\n")
    ucd.write_source("shape/script_tables.cpp", "\n".join(text))


def generate(ucd):
    generate_scripts(ucd)
    generate_characters(ucd)
    table = classes(ucd)
    stage1, blocks = two_stage(table)
    brackets = []
    for line in open(os.path.join(ucd.UCD, "BidiBrackets.txt"), encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if line:
            cp, pair, kind = [x.strip() for x in line.split(";")]
            brackets.append((int(cp, 16), int(pair, 16), 1 if kind == "o" else 2))
    mirrors = []
    for line in open(os.path.join(ucd.UCD, "BidiMirroring.txt"), encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if line:
            cp, mirror = [int(x.strip(), 16) for x in line.split(";")]
            mirrors.append((cp, mirror))
    brackets.sort()
    mirrors.sort()
    text = ['#include "shape/bidi_tables.h"\n\nnamespace bidi {\n']
    text += stage_text("class", stage1, blocks)
    text.append("const Bracket brackets[%d] = {" % len(brackets))
    for i in range(0, len(brackets), 4):
        text.append("    " + " ".join("{0x%X, 0x%X, %d}," % b for b in brackets[i:i + 4]))
    text.append("};\n")
    text.append("const Mirror mirrors[%d] = {" % len(mirrors))
    for i in range(0, len(mirrors), 6):
        text.append("    " + " ".join("{0x%X, 0x%X}," % m for m in mirrors[i:i + 6]))
    text.append("};\n")
    text.append("} // namespace bidi\n")
    ucd.write_source("shape/bidi_tables.cpp", "\n".join(text))
    header = """#pragma once
// The bidi algorithm's character data: the class of every code point in two stages (the block
// of 128 classes holding it, then its class there), the paired brackets (type 1 opening,
// 2 closing) and the mirrored glyphs, both sorted by code point. Covered by
// shape/test/bidi_test.cpp.

#include <cstdint>

namespace bidi {

struct Bracket {
    uint32_t cp, pair;
    uint8_t type;
};
struct Mirror {
    int32_t cp, mirror;
};

extern const uint16_t class_stage1[%d];
extern const uint8_t class_blocks[%d][128];
inline constexpr int bracket_count = %d, mirror_count = %d;
extern const Bracket brackets[bracket_count];
extern const Mirror mirrors[mirror_count];

} // namespace bidi
""" % (len(stage1), len(blocks), len(brackets), len(mirrors))
    ucd.write_source("shape/bidi_tables.h", header)


# Indic syllabic categories, by the shaper's own categories (Consonant 1, Vowel 3, Nukta 4,
# Halant 5, Matra 6, Modifier 7, Placeholder 10; Ra is told apart at run time by script).
INDIC_CAT = {"Consonant": 1, "Consonant_Dead": 1, "Consonant_With_Stacker": 1,
             "Consonant_Prefixed": 1, "Consonant_Preceding_Repha": 1,
             "Consonant_Initial_Postfixed": 1, "Consonant_Succeeding_Repha": 1,
             "Consonant_Subjoined": 1, "Consonant_Medial": 1, "Consonant_Final": 1,
             "Consonant_Head_Letter": 1, "Vowel_Independent": 3, "Nukta": 4, "Virama": 5,
             "Invisible_Stacker": 5, "Vowel_Dependent": 6, "Consonant_Placeholder": 10,
             "Bindu": 7, "Visarga": 7, "Avagraha": 7, "Pure_Killer": 7, "Tone_Mark": 7,
             "Gemination_Mark": 7, "Register_Shifter": 7, "Syllable_Modifier": 7,
             "Consonant_Killer": 7}
INDIC_POS = ["Right", "Left", "Visual_Order_Left", "Left_And_Right", "Top", "Bottom",
             "Top_And_Bottom", "Top_And_Right", "Top_And_Left", "Top_And_Left_And_Right",
             "Bottom_And_Right", "Bottom_And_Left", "Top_And_Bottom_And_Right",
             "Top_And_Bottom_And_Left", "Overstruck"]
JOINING = {"U": 0, "R": 1, "D": 2, "C": 3, "L": 4, "T": 5}
INDIC_FIRST, INDIC_LAST = 0x900, 0xDFF


def value_ranges(values):
    """Sorted {first, last, value} runs of the non-zero values of a {cp: value} map."""
    out = []
    for cp in sorted(values):
        v = values[cp]
        if not v:
            continue
        if out and out[-1][1] == cp - 1 and out[-1][2] == v:
            out[-1][1] = cp
        else:
            out.append([cp, cp, v])
    return out


def ranges_text(name, ranges):
    text = ["const Range_Value %s[%d] = {" % (name, len(ranges))]
    for i in range(0, len(ranges), 4):
        text.append("    " + " ".join("{0x%X, 0x%X, %d}," % tuple(r) for r in ranges[i:i + 4]))
    text.append("};\n")
    return text


def generate_characters(ucd):
    ud = ucd.unicode_data()
    marks = {cp: {"Mn": 1, "Mc": 2, "Me": 3}.get(f[1], 0) for cp, f in ud.items()}
    ccc = {cp: int(f[2]) for cp, f in ud.items()}
    joining = {}
    for cp, f in ud.items():
        if cp >= 0x600 and f[1] in ("Mn", "Me", "Cf"):
            joining[cp] = JOINING["T"]
    for line in open(os.path.join(ucd.UCD, "ArabicShaping.txt"), encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if line:
            fields = [x.strip() for x in line.split(";")]
            joining[int(fields[0], 16)] = JOINING[fields[2]]
    joining = {cp: v for cp, v in joining.items() if cp >= 0x600}
    cats = bytearray(INDIC_LAST - INDIC_FIRST + 1)
    for name, ranges in ucd.property_ranges("IndicSyllabicCategory.txt").items():
        for lo, hi in ranges:
            for c in range(max(lo, INDIC_FIRST), min(hi, INDIC_LAST) + 1):
                cats[c - INDIC_FIRST] = INDIC_CAT.get(name, 0)
    for c in (0x951, 0x952):  # the Vedic stress signs
        cats[c - INDIC_FIRST] = 7
    pos = bytearray(INDIC_LAST - INDIC_FIRST + 1)
    for name, ranges in ucd.property_ranges("IndicPositionalCategory.txt").items():
        for lo, hi in ranges:
            for c in range(max(lo, INDIC_FIRST), min(hi, INDIC_LAST) + 1):
                pos[c - INDIC_FIRST] = INDIC_POS.index(name) + 1
    mark_r, ccc_r, join_r = value_ranges(marks), value_ranges(ccc), value_ranges(joining)
    header = """#pragma once
// Character data of the shaper: marks by general category (Mn 1, Mc 2, Me 3), the non-zero
// canonical combining classes, the joining types from U+0600 on (U 0, R 1, D 2, C 3, L 4, T 5),
// each as sorted ranges; and for U+%04X to U+%04X the Indic category and positional category.
// Covered by shape/test/shape_test.cpp.

#include <cstdint>

namespace shape {

struct Range_Value {
    uint32_t first, last;
    uint8_t value;
};

inline constexpr int mark_range_count = %d, ccc_range_count = %d, joining_range_count = %d;
extern const Range_Value mark_ranges[mark_range_count];
extern const Range_Value ccc_ranges[ccc_range_count];
extern const Range_Value joining_ranges[joining_range_count];

inline constexpr uint32_t indic_first = 0x%X, indic_last = 0x%X;
extern const uint8_t indic_categories[indic_last - indic_first + 1];
extern const uint8_t indic_positions[indic_last - indic_first + 1];

} // namespace shape
""" % (INDIC_FIRST, INDIC_LAST, len(mark_r), len(ccc_r), len(join_r), INDIC_FIRST, INDIC_LAST)
    ucd.write_source("shape/char_tables.h", header)
    text = ['#include "shape/char_tables.h"\n\nnamespace shape {\n']
    text += ranges_text("mark_ranges", mark_r)
    text += ranges_text("ccc_ranges", ccc_r)
    text += ranges_text("joining_ranges", join_r)
    for name, arr in (("indic_categories", cats), ("indic_positions", pos)):
        text.append("const uint8_t %s[%d] = {" % (name, len(arr)))
        for i in range(0, len(arr), 32):
            text.append("    " + " ".join("%d," % v for v in arr[i:i + 32]))
        text.append("};\n")
    text.append("} // namespace shape\n")
    ucd.write_source("shape/char_tables.cpp", "\n".join(text))
