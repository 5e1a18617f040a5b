// Scripts: the generated table read in two stages, and the shaper classes and OpenType tags of
// the scripts that have them. Covered by shape/test/face_test.cpp.
#include "shape/script.h"

namespace shape {

// Turns a code point into a script, and a script into a shaper class and OpenType script tags. The
// functions share no mutable state: the Script value from script_of is what the other two switch
// on. ASCII is answered without the table, and values past U+10FFFF give Unknown before any table
// is indexed.
Script script_of(uint32_t cp) {
    if (cp < 0x80)
        return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') ? Script::Latin
                                                                    : Script::Common;
    if (cp > 0x10FFFF) return Script::Unknown;
    // The high bits choose a block of 128 entries, the low 7 bits an entry in it: U+05D0 reads
    // entry 80 of the block numbered by script_stage1[11].
    return Script(script_blocks[script_stage1[cp >> 7]][cp & 127]);
}

Shaper script_shaper(Script s) {
    switch (s) {
    case Script::Hebrew: return Shaper::Hebrew;
    case Script::Arabic:
    case Script::Syriac:
    case Script::Nko:
    case Script::Mandaic:
    case Script::Manichaean:
    case Script::Psalter_Pahlavi:
    case Script::Adlam:
    case Script::Hanifi_Rohingya: return Shaper::Arabic;
    case Script::Devanagari:
    case Script::Bengali:
    case Script::Gurmukhi:
    case Script::Gujarati:
    case Script::Oriya:
    case Script::Tamil:
    case Script::Telugu:
    case Script::Kannada:
    case Script::Malayalam: return Shaper::Indic;
    case Script::Thai:
    case Script::Lao: return Shaper::Thai;
    // Independent of script_tags: Thaana has its own tag there yet gets None here.
    default: return Shaper::None;
    }
}

// Returns how many tags were written; when that is 1, out[1] is left untouched.
int script_tags(Script s, uint32_t out[2]) {
    auto one = [&](const char* tag) {
        out[0] = tag_of(tag);
        return 1;
    };
    auto two = [&](const char* first, const char* second) {
        out[0] = tag_of(first), out[1] = tag_of(second);
        return 2;
    };
    switch (s) {
    case Script::Latin: return one("latn");
    case Script::Greek: return one("grek");
    case Script::Cyrillic: return one("cyrl");
    case Script::Armenian: return one("armn");
    case Script::Hebrew: return one("hebr");
    case Script::Arabic: return one("arab");
    case Script::Syriac: return one("syrc");
    case Script::Thaana: return one("thaa");
    // The newer Indic tag goes first, the older one second.
    case Script::Devanagari: return two("dev2", "deva");
    case Script::Bengali: return two("bng2", "beng");
    case Script::Gurmukhi: return two("gur2", "guru");
    case Script::Gujarati: return two("gjr2", "gujr");
    case Script::Oriya: return two("ory2", "orya");
    case Script::Tamil: return two("tml2", "taml");
    case Script::Telugu: return two("tel2", "telu");
    case Script::Kannada: return two("knd2", "knda");
    case Script::Malayalam: return two("mlm2", "mlym");
    case Script::Thai: return one("thai");
    // OpenType tags are four bytes, hence the trailing space.
    case Script::Lao: return one("lao ");
    case Script::Georgian: return one("geor");
    case Script::Nko: return one("nko ");
    // Common and Unknown also end here, so the count is never 0.
    default: return one("DFLT");
    }
}

} // namespace shape
