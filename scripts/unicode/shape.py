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
