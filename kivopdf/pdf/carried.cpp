// The 106 faces the program carries, their bytes part of the program: WOFF 2.0 files made by
// woff_pack at build time from the font packages' files (scripts/deps names the packages), one
// Brotli stream each that the font reader unpacks when the face is first used, and the
// Fontsource project's WOFF files in carried/ for the families no package holds. README.md names
// each family's source and licence. Entry point: carried_faces. Covered by
// kivopdf/pdf/test/carried_test.cpp.
#include "kivopdf/pdf/font_embed.h"

#ifndef KIVO_CARRIED_NONE

#define KIVO_CARRIED_STR2(x) #x
#define KIVO_CARRIED_STR(x) KIVO_CARRIED_STR2(x)
#define KIVO_CARRIED_MADE KIVO_CARRIED_STR(KIVO_CARRIED_MADE_DIR)
#define KIVO_CARRIED_KEPT KIVO_CARRIED_STR(KIVO_CARRIED_KEPT_DIR)
// The file's bytes between the symbols kivo_face_SYM and kivo_face_SYM_end.
#define KIVO_CARRIED(sym, file)                                                                    \
    asm(".section .rodata\n.balign 16\n.global kivo_face_" #sym "\nkivo_face_" #sym                \
        ":\n.incbin \"" file "\"\n.global kivo_face_" #sym "_end\nkivo_face_" #sym                 \
        "_end:\n.previous\n");                                                                     \
    extern "C" const uint8_t kivo_face_##sym[];                                                    \
    extern "C" const uint8_t kivo_face_##sym##_end[];

// clang-format off
KIVO_CARRIED(carlito_r, KIVO_CARRIED_MADE "/carlito_r.woff2")
KIVO_CARRIED(carlito_b, KIVO_CARRIED_MADE "/carlito_b.woff2")
KIVO_CARRIED(carlito_i, KIVO_CARRIED_MADE "/carlito_i.woff2")
KIVO_CARRIED(carlito_bi, KIVO_CARRIED_MADE "/carlito_bi.woff2")
KIVO_CARRIED(sans_r, KIVO_CARRIED_MADE "/sans_r.woff2")
KIVO_CARRIED(sans_b, KIVO_CARRIED_MADE "/sans_b.woff2")
KIVO_CARRIED(sans_i, KIVO_CARRIED_MADE "/sans_i.woff2")
KIVO_CARRIED(sans_bi, KIVO_CARRIED_MADE "/sans_bi.woff2")
KIVO_CARRIED(serif_r, KIVO_CARRIED_MADE "/serif_r.woff2")
KIVO_CARRIED(serif_b, KIVO_CARRIED_MADE "/serif_b.woff2")
KIVO_CARRIED(serif_i, KIVO_CARRIED_MADE "/serif_i.woff2")
KIVO_CARRIED(serif_bi, KIVO_CARRIED_MADE "/serif_bi.woff2")
KIVO_CARRIED(mono_r, KIVO_CARRIED_MADE "/mono_r.woff2")
KIVO_CARRIED(mono_b, KIVO_CARRIED_MADE "/mono_b.woff2")
KIVO_CARRIED(mono_i, KIVO_CARRIED_MADE "/mono_i.woff2")
KIVO_CARRIED(mono_bi, KIVO_CARRIED_MADE "/mono_bi.woff2")
KIVO_CARRIED(ui_r, KIVO_CARRIED_MADE "/ui_r.woff2")
KIVO_CARRIED(ui_b, KIVO_CARRIED_MADE "/ui_b.woff2")
KIVO_CARRIED(ui_light, KIVO_CARRIED_MADE "/ui_light.woff2")
KIVO_CARRIED(gelasio_r, KIVO_CARRIED_KEPT "/gelasio-400-normal.woff")
KIVO_CARRIED(gelasio_b, KIVO_CARRIED_KEPT "/gelasio-700-normal.woff")
KIVO_CARRIED(gelasio_i, KIVO_CARRIED_KEPT "/gelasio-400-italic.woff")
KIVO_CARRIED(gelasio_bi, KIVO_CARRIED_KEPT "/gelasio-700-italic.woff")
KIVO_CARRIED(caladea_r, KIVO_CARRIED_MADE "/caladea_r.woff2")
KIVO_CARRIED(caladea_b, KIVO_CARRIED_MADE "/caladea_b.woff2")
KIVO_CARRIED(caladea_i, KIVO_CARRIED_MADE "/caladea_i.woff2")
KIVO_CARRIED(caladea_bi, KIVO_CARRIED_MADE "/caladea_bi.woff2")
KIVO_CARRIED(math, KIVO_CARRIED_MADE "/math.woff2")
KIVO_CARRIED(bookman_r, KIVO_CARRIED_MADE "/bookman_r.woff2")
KIVO_CARRIED(bookman_b, KIVO_CARRIED_MADE "/bookman_b.woff2")
KIVO_CARRIED(bookman_i, KIVO_CARRIED_MADE "/bookman_i.woff2")
KIVO_CARRIED(bookman_bi, KIVO_CARRIED_MADE "/bookman_bi.woff2")
KIVO_CARRIED(schoolbook_r, KIVO_CARRIED_MADE "/schoolbook_r.woff2")
KIVO_CARRIED(schoolbook_b, KIVO_CARRIED_MADE "/schoolbook_b.woff2")
KIVO_CARRIED(schoolbook_i, KIVO_CARRIED_MADE "/schoolbook_i.woff2")
KIVO_CARRIED(schoolbook_bi, KIVO_CARRIED_MADE "/schoolbook_bi.woff2")
KIVO_CARRIED(gothic_r, KIVO_CARRIED_MADE "/gothic_r.woff2")
KIVO_CARRIED(gothic_b, KIVO_CARRIED_MADE "/gothic_b.woff2")
KIVO_CARRIED(gothic_i, KIVO_CARRIED_MADE "/gothic_i.woff2")
KIVO_CARRIED(gothic_bi, KIVO_CARRIED_MADE "/gothic_bi.woff2")
KIVO_CARRIED(narrow_r, KIVO_CARRIED_MADE "/narrow_r.woff2")
KIVO_CARRIED(narrow_b, KIVO_CARRIED_MADE "/narrow_b.woff2")
KIVO_CARRIED(narrow_i, KIVO_CARRIED_MADE "/narrow_i.woff2")
KIVO_CARRIED(narrow_bi, KIVO_CARRIED_MADE "/narrow_bi.woff2")
KIVO_CARRIED(chancery, KIVO_CARRIED_MADE "/chancery.woff2")
KIVO_CARRIED(dejavu_r, KIVO_CARRIED_MADE "/dejavu_r.woff2")
KIVO_CARRIED(dejavu_b, KIVO_CARRIED_MADE "/dejavu_b.woff2")
KIVO_CARRIED(dejavu_i, KIVO_CARRIED_MADE "/dejavu_i.woff2")
KIVO_CARRIED(dejavu_bi, KIVO_CARRIED_MADE "/dejavu_bi.woff2")
KIVO_CARRIED(dejavu_cond_r, KIVO_CARRIED_MADE "/dejavu_cond_r.woff2")
KIVO_CARRIED(dejavu_cond_b, KIVO_CARRIED_MADE "/dejavu_cond_b.woff2")
KIVO_CARRIED(dejavu_mono_r, KIVO_CARRIED_MADE "/dejavu_mono_r.woff2")
KIVO_CARRIED(dejavu_mono_b, KIVO_CARRIED_MADE "/dejavu_mono_b.woff2")
KIVO_CARRIED(code_r, KIVO_CARRIED_MADE "/code_r.woff2")
KIVO_CARRIED(code_b, KIVO_CARRIED_MADE "/code_b.woff2")
KIVO_CARRIED(code_i, KIVO_CARRIED_MADE "/code_i.woff2")
KIVO_CARRIED(code_bi, KIVO_CARRIED_MADE "/code_bi.woff2")
KIVO_CARRIED(hind_r, KIVO_CARRIED_KEPT "/hind-madurai-400-normal.woff")
KIVO_CARRIED(hind_b, KIVO_CARRIED_KEPT "/hind-madurai-700-normal.woff")
KIVO_CARRIED(noto_sans_r, KIVO_CARRIED_MADE "/noto_sans_r.woff2")
KIVO_CARRIED(noto_sans_b, KIVO_CARRIED_MADE "/noto_sans_b.woff2")
KIVO_CARRIED(noto_sans_i, KIVO_CARRIED_MADE "/noto_sans_i.woff2")
KIVO_CARRIED(noto_sans_bi, KIVO_CARRIED_MADE "/noto_sans_bi.woff2")
KIVO_CARRIED(noto_serif_r, KIVO_CARRIED_MADE "/noto_serif_r.woff2")
KIVO_CARRIED(noto_serif_b, KIVO_CARRIED_MADE "/noto_serif_b.woff2")
KIVO_CARRIED(noto_serif_i, KIVO_CARRIED_MADE "/noto_serif_i.woff2")
KIVO_CARRIED(noto_serif_bi, KIVO_CARRIED_MADE "/noto_serif_bi.woff2")
KIVO_CARRIED(literata_r, KIVO_CARRIED_KEPT "/literata-400-normal.woff")
KIVO_CARRIED(literata_b, KIVO_CARRIED_KEPT "/literata-700-normal.woff")
KIVO_CARRIED(literata_i, KIVO_CARRIED_KEPT "/literata-400-italic.woff")
KIVO_CARRIED(literata_bi, KIVO_CARRIED_KEPT "/literata-700-italic.woff")
KIVO_CARRIED(source_serif_r, KIVO_CARRIED_KEPT "/source-serif-4-400-normal.woff")
KIVO_CARRIED(source_serif_b, KIVO_CARRIED_KEPT "/source-serif-4-700-normal.woff")
KIVO_CARRIED(source_serif_i, KIVO_CARRIED_KEPT "/source-serif-4-400-italic.woff")
KIVO_CARRIED(source_serif_bi, KIVO_CARRIED_KEPT "/source-serif-4-700-italic.woff")
KIVO_CARRIED(charis_r, KIVO_CARRIED_MADE "/charis_r.woff2")
KIVO_CARRIED(charis_b, KIVO_CARRIED_MADE "/charis_b.woff2")
KIVO_CARRIED(charis_i, KIVO_CARRIED_MADE "/charis_i.woff2")
KIVO_CARRIED(charis_bi, KIVO_CARRIED_MADE "/charis_bi.woff2")
KIVO_CARRIED(garamond_r, KIVO_CARRIED_MADE "/garamond_r.woff2")
KIVO_CARRIED(garamond_b, KIVO_CARRIED_MADE "/garamond_b.woff2")
KIVO_CARRIED(garamond_i, KIVO_CARRIED_MADE "/garamond_i.woff2")
KIVO_CARRIED(merriweather_r, KIVO_CARRIED_KEPT "/merriweather-400-normal.woff")
KIVO_CARRIED(merriweather_b, KIVO_CARRIED_KEPT "/merriweather-700-normal.woff")
KIVO_CARRIED(merriweather_i, KIVO_CARRIED_KEPT "/merriweather-400-italic.woff")
KIVO_CARRIED(merriweather_bi, KIVO_CARRIED_KEPT "/merriweather-700-italic.woff")
KIVO_CARRIED(atkinson_r, KIVO_CARRIED_KEPT "/atkinson-hyperlegible-400-normal.woff")
KIVO_CARRIED(atkinson_b, KIVO_CARRIED_KEPT "/atkinson-hyperlegible-700-normal.woff")
KIVO_CARRIED(atkinson_i, KIVO_CARRIED_KEPT "/atkinson-hyperlegible-400-italic.woff")
KIVO_CARRIED(atkinson_bi, KIVO_CARRIED_KEPT "/atkinson-hyperlegible-700-italic.woff")
KIVO_CARRIED(inter_r, KIVO_CARRIED_MADE "/inter_r.woff2")
KIVO_CARRIED(inter_b, KIVO_CARRIED_MADE "/inter_b.woff2")
KIVO_CARRIED(inter_i, KIVO_CARRIED_MADE "/inter_i.woff2")
KIVO_CARRIED(inter_bi, KIVO_CARRIED_MADE "/inter_bi.woff2")
KIVO_CARRIED(lexend_r, KIVO_CARRIED_KEPT "/lexend-400-normal.woff")
KIVO_CARRIED(lexend_b, KIVO_CARRIED_KEPT "/lexend-700-normal.woff")
KIVO_CARRIED(jetbrains_r, KIVO_CARRIED_MADE "/jetbrains_r.woff2")
KIVO_CARRIED(jetbrains_b, KIVO_CARRIED_MADE "/jetbrains_b.woff2")
KIVO_CARRIED(jetbrains_i, KIVO_CARRIED_MADE "/jetbrains_i.woff2")
KIVO_CARRIED(jetbrains_bi, KIVO_CARRIED_MADE "/jetbrains_bi.woff2")
KIVO_CARRIED(pagella_r, KIVO_CARRIED_MADE "/pagella_r.woff2")
KIVO_CARRIED(pagella_b, KIVO_CARRIED_MADE "/pagella_b.woff2")
KIVO_CARRIED(pagella_i, KIVO_CARRIED_MADE "/pagella_i.woff2")
KIVO_CARRIED(pagella_bi, KIVO_CARRIED_MADE "/pagella_bi.woff2")
// clang-format on

namespace pdf {

std::span<const Carried_Font> carried_faces() {
#define ROW(name, weight, italic, sym)                                                             \
    Carried_Font { name, weight, italic, {kivo_face_##sym, kivo_face_##sym##_end}, }
    // In the order their numbers give (0 to 67, then 68 to 105).
    static const Carried_Font rows[] = {
        ROW("ka metric carlito", 400, false, carlito_r),
        ROW("ka metric carlito", 700, false, carlito_b),
        ROW("ka metric carlito", 400, true, carlito_i),
        ROW("ka metric carlito", 700, true, carlito_bi),
        ROW("ka metric sans", 400, false, sans_r),
        ROW("ka metric sans", 700, false, sans_b),
        ROW("ka metric sans", 400, true, sans_i),
        ROW("ka metric sans", 700, true, sans_bi),
        ROW("ka metric serif", 400, false, serif_r),
        ROW("ka metric serif", 700, false, serif_b),
        ROW("ka metric serif", 400, true, serif_i),
        ROW("ka metric serif", 700, true, serif_bi),
        ROW("ka metric mono", 400, false, mono_r),
        ROW("ka metric mono", 700, false, mono_b),
        ROW("ka metric mono", 400, true, mono_i),
        ROW("ka metric mono", 700, true, mono_bi),
        ROW("ka metric ui", 400, false, ui_r),
        ROW("ka metric ui", 700, false, ui_b),
        ROW("ka metric ui light", 300, false, ui_light),
        ROW("ka metric ui semilight", 350, false, ui_light),
        ROW("gelasio", 400, false, gelasio_r),
        ROW("gelasio", 700, false, gelasio_b),
        ROW("gelasio", 400, true, gelasio_i),
        ROW("gelasio", 700, true, gelasio_bi),
        ROW("caladea", 400, false, caladea_r),
        ROW("caladea", 700, false, caladea_b),
        ROW("caladea", 400, true, caladea_i),
        ROW("caladea", 700, true, caladea_bi),
        ROW("ka math", 400, false, math),
        ROW("ka metric bookman", 400, false, bookman_r),
        ROW("ka metric bookman", 700, false, bookman_b),
        ROW("ka metric bookman", 400, true, bookman_i),
        ROW("ka metric bookman", 700, true, bookman_bi),
        ROW("ka metric schoolbook", 400, false, schoolbook_r),
        ROW("ka metric schoolbook", 700, false, schoolbook_b),
        ROW("ka metric schoolbook", 400, true, schoolbook_i),
        ROW("ka metric schoolbook", 700, true, schoolbook_bi),
        ROW("ka metric gothic", 400, false, gothic_r),
        ROW("ka metric gothic", 700, false, gothic_b),
        ROW("ka metric gothic", 400, true, gothic_i),
        ROW("ka metric gothic", 700, true, gothic_bi),
        ROW("ka metric narrow", 400, false, narrow_r),
        ROW("ka metric narrow", 700, false, narrow_b),
        ROW("ka metric narrow", 400, true, narrow_i),
        ROW("ka metric narrow", 700, true, narrow_bi),
        ROW("ka metric chancery", 400, true, chancery),
        ROW("dejavu sans", 400, false, dejavu_r),
        ROW("dejavu sans", 700, false, dejavu_b),
        ROW("dejavu sans", 400, true, dejavu_i),
        ROW("dejavu sans", 700, true, dejavu_bi),
        ROW("dejavu sans condensed", 400, false, dejavu_cond_r),
        ROW("dejavu sans condensed", 700, false, dejavu_cond_b),
        ROW("dejavu sans mono", 400, false, dejavu_mono_r),
        ROW("dejavu sans mono", 700, false, dejavu_mono_b),
        ROW("ka near code", 400, false, code_r),
        ROW("ka near code", 700, false, code_b),
        ROW("ka near code", 400, true, code_i),
        ROW("ka near code", 700, true, code_bi),
        ROW("hind madurai", 400, false, hind_r),
        ROW("hind madurai", 700, false, hind_b),
        ROW("noto sans", 400, false, noto_sans_r),
        ROW("noto sans", 700, false, noto_sans_b),
        ROW("noto sans", 400, true, noto_sans_i),
        ROW("noto sans", 700, true, noto_sans_bi),
        ROW("noto serif", 400, false, noto_serif_r),
        ROW("noto serif", 700, false, noto_serif_b),
        ROW("noto serif", 400, true, noto_serif_i),
        ROW("noto serif", 700, true, noto_serif_bi),
        ROW("literata", 400, false, literata_r),
        ROW("literata", 700, false, literata_b),
        ROW("literata", 400, true, literata_i),
        ROW("literata", 700, true, literata_bi),
        ROW("source serif 4", 400, false, source_serif_r),
        ROW("source serif 4", 700, false, source_serif_b),
        ROW("source serif 4", 400, true, source_serif_i),
        ROW("source serif 4", 700, true, source_serif_bi),
        ROW("charis sil", 400, false, charis_r),
        ROW("charis sil", 700, false, charis_b),
        ROW("charis sil", 400, true, charis_i),
        ROW("charis sil", 700, true, charis_bi),
        ROW("eb garamond", 400, false, garamond_r),
        ROW("eb garamond", 700, false, garamond_b),
        ROW("eb garamond", 400, true, garamond_i),
        ROW("eb garamond", 700, true, garamond_i),
        ROW("merriweather", 400, false, merriweather_r),
        ROW("merriweather", 700, false, merriweather_b),
        ROW("merriweather", 400, true, merriweather_i),
        ROW("merriweather", 700, true, merriweather_bi),
        ROW("atkinson hyperlegible", 400, false, atkinson_r),
        ROW("atkinson hyperlegible", 700, false, atkinson_b),
        ROW("atkinson hyperlegible", 400, true, atkinson_i),
        ROW("atkinson hyperlegible", 700, true, atkinson_bi),
        ROW("inter", 400, false, inter_r),
        ROW("inter", 700, false, inter_b),
        ROW("inter", 400, true, inter_i),
        ROW("inter", 700, true, inter_bi),
        ROW("lexend", 400, false, lexend_r),
        ROW("lexend", 700, false, lexend_b),
        ROW("jetbrains mono", 400, false, jetbrains_r),
        ROW("jetbrains mono", 700, false, jetbrains_b),
        ROW("jetbrains mono", 400, true, jetbrains_i),
        ROW("jetbrains mono", 700, true, jetbrains_bi),
        ROW("tex gyre pagella", 400, false, pagella_r),
        ROW("tex gyre pagella", 700, false, pagella_b),
        ROW("tex gyre pagella", 400, true, pagella_i),
        ROW("tex gyre pagella", 700, true, pagella_bi),
    };
#undef ROW
    return rows;
}

} // namespace pdf

#else

namespace pdf {

std::span<const Carried_Font> carried_faces() { return {}; }

} // namespace pdf

#endif
