// Arabic and Hebrew preparation: joining forms chosen from the joining types, then either the
// form feature masks (when the font's plan has form features) or the Unicode presentation forms
// with the lam ligatures; Hebrew letters composed with their points into presentation forms
// unless the font positions the point itself. Covered by shape/test/shape_test.cpp.
#include <algorithm>

#include "shape/shape.h"

namespace shape {

namespace {

// One letter and its four shapes as code points, with 0 where no such shape is encoded. The rows
// must stay sorted by letter, because arabic_prepare finds them by binary search.
struct Forms {
    uint16_t letter, isol, fina, init, medi;
};
// Arabic Presentation Forms-A and -B of the letters that have them, sorted by letter.
constexpr Forms presentation_forms[] = {
    {0x0621, 0xFE80, 0, 0, 0},
    {0x0622, 0xFE81, 0xFE82, 0, 0},
    {0x0623, 0xFE83, 0xFE84, 0, 0},
    {0x0624, 0xFE85, 0xFE86, 0, 0},
    {0x0625, 0xFE87, 0xFE88, 0, 0},
    {0x0626, 0xFE89, 0xFE8A, 0xFE8B, 0xFE8C},
    {0x0627, 0xFE8D, 0xFE8E, 0, 0},
    {0x0628, 0xFE8F, 0xFE90, 0xFE91, 0xFE92},
    {0x0629, 0xFE93, 0xFE94, 0, 0},
    {0x062A, 0xFE95, 0xFE96, 0xFE97, 0xFE98},
    {0x062B, 0xFE99, 0xFE9A, 0xFE9B, 0xFE9C},
    {0x062C, 0xFE9D, 0xFE9E, 0xFE9F, 0xFEA0},
    {0x062D, 0xFEA1, 0xFEA2, 0xFEA3, 0xFEA4},
    {0x062E, 0xFEA5, 0xFEA6, 0xFEA7, 0xFEA8},
    {0x062F, 0xFEA9, 0xFEAA, 0, 0},
    {0x0630, 0xFEAB, 0xFEAC, 0, 0},
    {0x0631, 0xFEAD, 0xFEAE, 0, 0},
    {0x0632, 0xFEAF, 0xFEB0, 0, 0},
    {0x0633, 0xFEB1, 0xFEB2, 0xFEB3, 0xFEB4},
    {0x0634, 0xFEB5, 0xFEB6, 0xFEB7, 0xFEB8},
    {0x0635, 0xFEB9, 0xFEBA, 0xFEBB, 0xFEBC},
    {0x0636, 0xFEBD, 0xFEBE, 0xFEBF, 0xFEC0},
    {0x0637, 0xFEC1, 0xFEC2, 0xFEC3, 0xFEC4},
    {0x0638, 0xFEC5, 0xFEC6, 0xFEC7, 0xFEC8},
    {0x0639, 0xFEC9, 0xFECA, 0xFECB, 0xFECC},
    {0x063A, 0xFECD, 0xFECE, 0xFECF, 0xFED0},
    {0x0641, 0xFED1, 0xFED2, 0xFED3, 0xFED4},
    {0x0642, 0xFED5, 0xFED6, 0xFED7, 0xFED8},
    {0x0643, 0xFED9, 0xFEDA, 0xFEDB, 0xFEDC},
    {0x0644, 0xFEDD, 0xFEDE, 0xFEDF, 0xFEE0},
    {0x0645, 0xFEE1, 0xFEE2, 0xFEE3, 0xFEE4},
    {0x0646, 0xFEE5, 0xFEE6, 0xFEE7, 0xFEE8},
    {0x0647, 0xFEE9, 0xFEEA, 0xFEEB, 0xFEEC},
    {0x0648, 0xFEED, 0xFEEE, 0, 0},
    {0x0649, 0xFEEF, 0xFEF0, 0xFBE8, 0xFBE9},
    {0x064A, 0xFEF1, 0xFEF2, 0xFEF3, 0xFEF4},
    {0x0671, 0xFB50, 0xFB51, 0, 0},
    {0x0677, 0xFBDD, 0, 0, 0},
    {0x0679, 0xFB66, 0xFB67, 0xFB68, 0xFB69},
    {0x067A, 0xFB5E, 0xFB5F, 0xFB60, 0xFB61},
    {0x067B, 0xFB52, 0xFB53, 0xFB54, 0xFB55},
    {0x067E, 0xFB56, 0xFB57, 0xFB58, 0xFB59},
    {0x067F, 0xFB62, 0xFB63, 0xFB64, 0xFB65},
    {0x0680, 0xFB5A, 0xFB5B, 0xFB5C, 0xFB5D},
    {0x0683, 0xFB76, 0xFB77, 0xFB78, 0xFB79},
    {0x0684, 0xFB72, 0xFB73, 0xFB74, 0xFB75},
    {0x0686, 0xFB7A, 0xFB7B, 0xFB7C, 0xFB7D},
    {0x0687, 0xFB7E, 0xFB7F, 0xFB80, 0xFB81},
    {0x0688, 0xFB88, 0xFB89, 0, 0},
    {0x068C, 0xFB84, 0xFB85, 0, 0},
    {0x068D, 0xFB82, 0xFB83, 0, 0},
    {0x068E, 0xFB86, 0xFB87, 0, 0},
    {0x0691, 0xFB8C, 0xFB8D, 0, 0},
    {0x0698, 0xFB8A, 0xFB8B, 0, 0},
    {0x06A4, 0xFB6A, 0xFB6B, 0xFB6C, 0xFB6D},
    {0x06A6, 0xFB6E, 0xFB6F, 0xFB70, 0xFB71},
    {0x06A9, 0xFB8E, 0xFB8F, 0xFB90, 0xFB91},
    {0x06AD, 0xFBD3, 0xFBD4, 0xFBD5, 0xFBD6},
    {0x06AF, 0xFB92, 0xFB93, 0xFB94, 0xFB95},
    {0x06B1, 0xFB9A, 0xFB9B, 0xFB9C, 0xFB9D},
    {0x06B3, 0xFB96, 0xFB97, 0xFB98, 0xFB99},
    {0x06BA, 0xFB9E, 0xFB9F, 0, 0},
    {0x06BB, 0xFBA0, 0xFBA1, 0xFBA2, 0xFBA3},
    {0x06BE, 0xFBAA, 0xFBAB, 0xFBAC, 0xFBAD},
    {0x06C0, 0xFBA4, 0xFBA5, 0, 0},
    {0x06C1, 0xFBA6, 0xFBA7, 0xFBA8, 0xFBA9},
    {0x06C5, 0xFBE0, 0xFBE1, 0, 0},
    {0x06C6, 0xFBD9, 0xFBDA, 0, 0},
    {0x06C7, 0xFBD7, 0xFBD8, 0, 0},
    {0x06C8, 0xFBDB, 0xFBDC, 0, 0},
    {0x06C9, 0xFBE2, 0xFBE3, 0, 0},
    {0x06CB, 0xFBDE, 0xFBDF, 0, 0},
    {0x06CC, 0xFBFC, 0xFBFD, 0xFBFE, 0xFBFF},
    {0x06D0, 0xFBE4, 0xFBE5, 0xFBE6, 0xFBE7},
    {0x06D2, 0xFBAE, 0xFBAF, 0, 0},
    {0x06D3, 0xFBB0, 0xFBB1, 0, 0},
};

// The letter that follows lam, and the ligature to use when the lam itself is in initial or medial
// form. A 0 means there is no ligature for that case.
struct Lam_Ligature {
    uint16_t second, lam_init, lam_medi;
};
constexpr Lam_Ligature lam_ligatures[] = {
    {0x0622, 0xFEF5, 0xFEF6}, {0x0623, 0xFEF7, 0xFEF8}, {0x0625, 0xFEF9, 0xFEFA},
    {0x0627, 0xFEFB, 0xFEFC}, {0x062C, 0xFC3F, 0},      {0x062D, 0xFC40, 0},
    {0x062E, 0xFC41, 0},      {0x0645, 0xFC42, 0xFC85}, {0x0649, 0xFC43, 0xFC86},
    {0x064A, 0xFC44, 0xFC87},
};

// The base may itself be a composed form: the last two rows start from 0xFB49, shin with dagesh,
// and add the shin or sin dot.
struct Hebrew_Composition {
    uint16_t base, point, composed;
};
// Searched in this order.
constexpr Hebrew_Composition hebrew_compositions[] = {
    {0x05D0, 0x05B7, 0xFB2E}, {0x05D0, 0x05B8, 0xFB2F}, {0x05D0, 0x05BC, 0xFB30},
    {0x05D1, 0x05BC, 0xFB31}, {0x05D1, 0x05BF, 0xFB4C}, {0x05D2, 0x05BC, 0xFB32},
    {0x05D3, 0x05BC, 0xFB33}, {0x05D4, 0x05BC, 0xFB34}, {0x05D5, 0x05B9, 0xFB4B},
    {0x05D5, 0x05BC, 0xFB35}, {0x05D6, 0x05BC, 0xFB36}, {0x05D8, 0x05BC, 0xFB38},
    {0x05D9, 0x05B4, 0xFB1D}, {0x05D9, 0x05BC, 0xFB39}, {0x05DA, 0x05BC, 0xFB3A},
    {0x05DB, 0x05BC, 0xFB3B}, {0x05DB, 0x05BF, 0xFB4D}, {0x05DC, 0x05BC, 0xFB3C},
    {0x05DE, 0x05BC, 0xFB3E}, {0x05E0, 0x05BC, 0xFB40}, {0x05E1, 0x05BC, 0xFB41},
    {0x05E3, 0x05BC, 0xFB43}, {0x05E4, 0x05BC, 0xFB44}, {0x05E4, 0x05BF, 0xFB4E},
    {0x05E6, 0x05BC, 0xFB46}, {0x05E7, 0x05BC, 0xFB47}, {0x05E8, 0x05BC, 0xFB48},
    {0x05E9, 0x05BC, 0xFB49}, {0x05E9, 0x05C1, 0xFB2A}, {0x05E9, 0x05C2, 0xFB2B},
    {0x05EA, 0x05BC, 0xFB4A}, {0x05F2, 0x05B7, 0xFB1F}, {0xFB49, 0x05C1, 0xFB2C},
    {0xFB49, 0x05C2, 0xFB2D},
};

// Glyph 0 counts as missing, and a face without a glyph callback has no characters at all.
bool font_has(const Face& face, uint32_t cp) {
    return face.glyph && face.glyph(face.user, cp, nullptr) != 0;
}

// An absent feature gives 0, so the masks of several tags can be OR-ed together without checking
// each.
int32_t mask_of(const Plan& plan, const char* tag) {
    auto it = plan.masks.find(tag_of(tag));
    return it == plan.masks.end() ? 0 : it->second;
}

// A tag must be both listed and set to true; a tag listed as false counts as absent.
bool plan_has(const Plan& plan, const char* tag) {
    auto it = plan.has.find(tag_of(tag));
    return it != plan.has.end() && it->second;
}

// The first position after p whose joining type is not T, or -1.
int64_t next_joining(std::span<const Joining> types, int64_t p) {
    for (int64_t q = p + 1; q < (int64_t)types.size(); ++q)
        if (types[(size_t)q] != Joining::T) return q;
    return -1;
}

} // namespace

// Gives each position a form from its nearest neighbours that are not T. Types D, R, D, as in beh,
// alef, beh, give Init, Fina, Isol: the alef joins back to the first beh but not onward, so the
// last beh stands alone.
std::vector<Arabic_Form> arabic_forms(std::span<const Joining> types) {
    std::vector<Arabic_Form> forms(types.size(), Arabic_Form::None);
    int64_t prev = -1;
    for (int64_t q = 0; q < (int64_t)types.size(); ++q) {
        const Joining t = types[(size_t)q];
        // Skipped before prev is updated, so a mark between two letters does not break their join.
        if (t == Joining::T) continue;
        if (t == Joining::R || t == Joining::D || t == Joining::L) {
            // The earlier neighbour must be able to join onward (D, L or C). At the start of the
            // text U stands in, which joins nothing.
            const Joining pt = prev >= 0 ? types[(size_t)prev] : Joining::U;
            const bool prev_joins =
                prev >= 0 && (pt == Joining::D || pt == Joining::L || pt == Joining::C);
            const int64_t next = next_joining(types, q);
            const Joining nt = next >= 0 ? types[(size_t)next] : Joining::U;
            const bool next_joins =
                next >= 0 && (nt == Joining::R || nt == Joining::D || nt == Joining::C);
            Arabic_Form f;
            // An R letter joins to the one before it and never to the one after, so next_joins
            // does not matter.
            if (t == Joining::R) {
                f = prev_joins ? Arabic_Form::Fina : Arabic_Form::Isol;
            } else {
                // An L letter joins onward but not back, which leaves it Init or Isol.
                const bool before = prev_joins && t != Joining::L;
                f = before && next_joins ? Arabic_Form::Medi
                    : before             ? Arabic_Form::Fina
                    : next_joins         ? Arabic_Form::Init
                                         : Arabic_Form::Isol;
            }
            forms[(size_t)q] = f;
        }
        // Positions of type U and C get no form but still become the neighbour: C lets the next
        // letter join, U stops it.
        prev = q;
    }
    return forms;
}

// Appends to buf in the order of cps and does not clear it first. clusters must hold an entry for
// each code point.
void arabic_prepare(const Face& face, const Plan& plan, std::span<const uint32_t> cps,
                    std::span<const int32_t> clusters, std::vector<Buf_Glyph>& buf) {
    const size_t n = cps.size();
    std::vector<Joining> types(n);
    for (size_t i = 0; i < n; ++i) types[i] = joining_type(cps[i]);
    const std::vector<Arabic_Form> forms = arabic_forms(types);
    // One form feature in the plan is enough to take this path. The glyphs are then those of the
    // plain code points, and the form is carried in the mask alone.
    if (plan_has(plan, "init") || plan_has(plan, "fina") || plan_has(plan, "medi") ||
        plan_has(plan, "isol")) {
        // Indexed by the numeric value of Arabic_Form, so the order here must match that enum:
        // None, Isol, Fina, Medi, Init. A changed enum would silently hand letters the wrong
        // features.
        const uint32_t masks[5] = {
            0,
            uint32_t(mask_of(plan, "isol")),
            uint32_t(mask_of(plan, "fina") | mask_of(plan, "fin2") | mask_of(plan, "fin3")),
            uint32_t(mask_of(plan, "medi") | mask_of(plan, "med2")),
            uint32_t(mask_of(plan, "init")),
        };
        for (size_t i = 0; i < n; ++i)
            buf.push_back(make_glyph(face, cps[i], clusters[i], 1 | masks[int(forms[i])]));
        return;
    }
    // No form features: the presentation forms, as far as the font has them.
    std::vector<uint8_t> consumed(n, 0);
    for (size_t p = 0; p < n; ++p) {
        // The letter after a lam was merged into its ligature and gets no glyph of its own. Marks
        // standing between the two still get theirs.
        if (consumed[p]) continue;
        const uint32_t cp = cps[p];
        const Arabic_Form form = forms[p];
        uint32_t chosen = 0;
        // Init and Medi are the forms in which the lam joins the next letter, so a ligature is
        // possible only here.
        if (cp == 0x0644 && (form == Arabic_Form::Medi || form == Arabic_Form::Init)) {
            // Searching past T positions lets a lam, a vowel mark and an alef still form the
            // ligature.
            const int64_t next = next_joining(types, int64_t(p));
            if (next >= 0) {
                for (const Lam_Ligature& l : lam_ligatures) {
                    if (l.second != cps[(size_t)next]) continue;
                    // Lam and alef (0x0644, 0x0627) on their own give 0xFEFB. After a beh the lam
                    // is medial and the result is 0xFEFC.
                    const uint32_t lig = form == Arabic_Form::Init ? l.lam_init : l.lam_medi;
                    if (lig && font_has(face, lig)) {
                        // Marked only once the font is known to have the ligature. Otherwise both
                        // letters go on to their separate forms, and dropping the second would
                        // lose text.
                        consumed[(size_t)next] = 1;
                        chosen = lig;
                    }
                    break;
                }
            }
        }
        if (!chosen && form != Arabic_Form::None) {
            // Finds the first row not below cp; the row must then be compared with cp, since a
            // letter without presentation forms lands on its successor or on the end.
            const Forms* f =
                std::lower_bound(std::begin(presentation_forms), std::end(presentation_forms), cp,
                                 [](const Forms& row, uint32_t c) { return row.letter < c; });
            if (f != std::end(presentation_forms) && f->letter == cp) {
                uint32_t pf = 0;
                switch (form) {
                case Arabic_Form::Isol: pf = f->isol; break;
                case Arabic_Form::Fina: pf = f->fina; break;
                // A letter may join on both sides yet have just two encoded shapes. The nearest
                // one is used: 0x06BA takes 0xFB9F in the middle and 0xFB9E at the start.
                case Arabic_Form::Medi: pf = f->medi ? f->medi : f->fina; break;
                case Arabic_Form::Init: pf = f->init ? f->init : f->isol; break;
                case Arabic_Form::None: break;
                }
                if (pf && font_has(face, pf)) chosen = pf;
            }
        }
        // Without a chosen form the plain code point is used. A ligature takes the cluster of its
        // lam.
        Buf_Glyph g = make_glyph(face, chosen ? chosen : cp, clusters[p], 1);
        // The glyph comes from the presentation form, but the recorded code point stays the one in
        // the text.
        g.codepoint = int32_t(cp);
        buf.push_back(g);
    }
}

// Walks each letter's following points and folds in those that have a composed form in the font.
// Points that are not folded in are emitted by later turns of the outer loop as glyphs of their
// own.
void hebrew_prepare(Face& face, const Plan& plan, std::span<const uint32_t> cps,
                    std::span<const int32_t> clusters, std::vector<Buf_Glyph>& buf) {
    const size_t n = cps.size();
    std::vector<uint8_t> consumed(n, 0);
    // Whether the font's positioning attaches the point to the letter itself.
    auto gpos_places = [&](uint32_t base, uint32_t point) {
        // A trial run on just the letter and the point, with the font's positioning applied. The
        // point counts as placed when it ends up attached to index 0, the letter.
        std::vector<Buf_Glyph> two{make_glyph(face, base, 0, 1), make_glyph(face, point, 1, 1)};
        // If either glyph is missing there is nothing to attach, so the composed form is
        // preferred.
        if (!two[0].glyph || !two[1].glyph) return false;
        int64_t ops = 0;
        apply_stage(face, two, plan.gpos, true, true, ops);
        return two.size() == 2 && two[1].attach_to == 0;
    };
    for (size_t m = 0; m < n; ++m) {
        if (consumed[m]) continue;
        uint32_t base = cps[m];
        if (m + 1 < n && base >= 0x05D0 && base <= 0x05EA && combining_class(base) == 0) {
            // The combining class of the last point left uncombined; 0 while there is none.
            uint8_t prev_class = 0;
            for (size_t at = m + 1; at < n && cps[at] >= 0x300 && combining_class(cps[at]); ++at) {
                const uint32_t point = cps[at];
                const uint8_t c = combining_class(point);
                // A point is blocked by an uncombined one before it of equal or higher class. In
                // bet, qamats, dagesh the classes are 18 and 21, so the dagesh still reaches the
                // bet and gives 0xFB31, with the qamats kept separate.
                if (prev_class && prev_class >= c) {
                    prev_class = c;
                    continue;
                }
                // Looked up against the current base, which may already be composed: 0x05E9 with
                // 0x05BC gives 0xFB49, and that with 0x05C1 gives 0xFB2C.
                uint32_t composed = 0;
                for (const Hebrew_Composition& h : hebrew_compositions)
                    if (h.base == base && h.point == point) {
                        composed = h.composed;
                        break;
                    }
                // The trial run comes last because it is the costly test, and it is needed only
                // when a composed glyph exists and the plan has positioning.
                if (!composed || !font_has(face, composed) ||
                    (!plan.gpos.empty() && gpos_places(base, point))) {
                    prev_class = c;
                    continue;
                }
                // The point is now part of the base, so it gets no glyph and prev_class stays as
                // it was: a point folded in blocks nothing.
                consumed[at] = 1;
                base = composed;
            }
        }
        Buf_Glyph g = make_glyph(face, base, clusters[m], 1);
        // Keeps the plain letter as the recorded code point even when the glyph shows a composed
        // form.
        g.codepoint = int32_t(cps[m]);
        buf.push_back(g);
    }
}

} // namespace shape
