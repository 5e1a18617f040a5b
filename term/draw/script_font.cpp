// Fonts for further scripts: when a row meets a character of a script group whose fonts were
// never looked for, the view's worker looks for a short list of well-known families in the PDF
// reader's face list (face_find, the one list of the installed faces) and appends the first it
// has to the shared fallback chain. Each script is looked for once per process. Covered by
// term/draw/test/worker_test.cpp.
#include <atomic>
#include <mutex>
#include <vector>

#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/font_embed.h"
#include "render/ui/text/ui_text.h"
#include "term/draw/view.h"

namespace termdraw {

namespace {

struct Script_Range {
    uint32_t first, last;
    Script_Font script;
};

using S = Script_Font;
constexpr Script_Range script_ranges[] = {
    {0x0530, 0x058F, S::Armenian},
    {0x0590, 0x05FF, S::Hebrew},
    {0x0600, 0x06FF, S::Arabic},
    {0x0700, 0x074F, S::Syriac},
    {0x0750, 0x077F, S::Arabic},
    {0x0780, 0x07BF, S::Thaana},
    {0x07C0, 0x07FF, S::Nko},
    {0x0870, 0x08FF, S::Arabic},
    {0x0900, 0x0D7F, S::Indic},
    {0x0D80, 0x0DFF, S::Sinhala},
    {0x0E00, 0x0E7F, S::Thai},
    {0x0E80, 0x0EFF, S::Lao},
    {0x0F00, 0x0FFF, S::Tibetan},
    {0x1000, 0x109F, S::Myanmar},
    {0x10A0, 0x10FF, S::Georgian},
    {0x1100, 0x11FF, S::Cjk},
    {0x1200, 0x139F, S::Ethiopic},
    {0x13A0, 0x13FF, S::Cherokee},
    {0x1780, 0x17FF, S::Khmer},
    {0x1800, 0x18AF, S::Mongolian},
    {0x19E0, 0x19FF, S::Khmer},
    {0x1C90, 0x1CBF, S::Georgian},
    {0x1CD0, 0x1CFF, S::Indic},
    {0x2000, 0x2BFF, S::Symbols},
    {0x2D00, 0x2D2F, S::Georgian},
    {0x2D30, 0x2D7F, S::Nko},
    {0x2D80, 0x2DDF, S::Ethiopic},
    // Han, kana, Bopomofo, Hangul, the CJK symbols and the full-width forms: one face has them.
    {0x2E80, 0x2FDF, S::Cjk},
    {0x2FF0, 0x31FF, S::Cjk},
    {0x3200, 0x4DBF, S::Cjk},
    {0x4E00, 0x9FFF, S::Cjk},
    {0xA8E0, 0xA8FF, S::Indic},
    {0xA960, 0xA97F, S::Cjk},
    {0xA9E0, 0xA9FF, S::Myanmar},
    {0xAA60, 0xAA7F, S::Myanmar},
    {0xAB00, 0xAB2F, S::Ethiopic},
    {0xAB70, 0xABBF, S::Cherokee},
    {0xAC00, 0xD7FF, S::Cjk},
    {0xF900, 0xFAFF, S::Cjk},
    {0xFB13, 0xFB17, S::Armenian},
    {0xFB1D, 0xFB4F, S::Hebrew},
    {0xFB50, 0xFDFF, S::Arabic},
    {0xFE30, 0xFE4F, S::Cjk},
    {0xFE70, 0xFEFF, S::Arabic},
    {0xFF00, 0xFFEF, S::Cjk},
    {0x10000, 0x1EFFF, S::Historic},
    {0x1F000, 0x1F1FF, S::Symbols},
    {0x20000, 0x3FFFF, S::Cjk},
};

// The families looked for in the face list, best first (lower case, as it keeps them).
const std::vector<const char*>& families_of(Script_Font s) {
    static const std::vector<const char*> table[21] = {
        {},
        {"noto sans armenian", "dejavu sans"},
        {"noto sans hebrew", "dejavu sans"},
        {"noto sans arabic", "noto naskh arabic", "dejavu sans"},
        {"noto sans syriac"},
        {"noto sans thaana"},
        {"noto sans nko", "noto sans tifinagh"},
        {"noto sans devanagari", "noto sans bengali", "noto sans tamil", "lohit devanagari"},
        {"noto sans sinhala"},
        {"noto sans thai", "noto sans thai looped"},
        {"noto sans lao"},
        {"noto serif tibetan", "noto sans tibetan"},
        {"noto sans myanmar"},
        {"noto sans georgian", "dejavu sans"},
        {"noto sans cjk jp", "noto sans kr", "droid sans fallback", "wenquanyi micro hei",
         "wenquanyi zen hei"},
        {"noto sans ethiopic"},
        {"noto sans cherokee"},
        {"noto sans khmer"},
        {"noto sans mongolian"},
        {"noto sans symbols2", "noto sans symbols", "dejavu sans"},
        {},
    };
    return table[size_t(s)];
}

// The process-wide record, under one lock: which scripts were asked for. The faces come from
// the PDF reader's face list, which keeps them for the process, like the chain they join.
struct System_Fonts {
    std::mutex lock;
    bool asked[21] = {};
};
System_Fonts& system_fonts() {
    static System_Fonts* s = new System_Fonts; // never freed: views of any thread ask it
    return *s;
}
std::atomic<uint64_t> generation{0};

} // namespace

Script_Font script_of(uint32_t cp) {
    for (const Script_Range& r : script_ranges)
        if (cp >= r.first && cp <= r.last) return r.script;
    return Script_Font::None;
}

uint64_t fonts_generation() { return generation.load(); }

bool script_font_ask(Term_View& v, uint32_t cp) {
    Script_Font s = script_of(cp);
    if (s == Script_Font::None) return false;
    System_Fonts& sf = system_fonts();
    {
        std::lock_guard<std::mutex> hold(sf.lock);
        if (sf.asked[size_t(s)]) return false;
        sf.asked[size_t(s)] = true;
    }
    {
        std::lock_guard<std::mutex> hold(v.worker_lock);
        v.script_bits |= 1u << unsigned(s);
    }
    v.worker_sema.release();
    return true;
}

void script_fonts_load(Term_View& v, uint32_t bits) {
    System_Fonts& sf = system_fonts();
    bool added = false;
    for (unsigned s = 0; s <= 20; ++s) {
        if (!(bits >> s & 1)) continue;
        for (const char* family : families_of(Script_Font(s))) {
            const pdf::TT_Font* tt = pdf::face_find(family);
            if (!tt) continue;
            pdf::Font* f = pdf::font_from_tt(tt);
            if (!f) continue;
            {
                std::lock_guard<std::mutex> hold(sf.lock);
                pdf::Font* last = v.font;
                while (last && last->next) last = last->next;
                if (last) __atomic_store_n(&last->next, f, __ATOMIC_RELEASE);
            }
            added = true;
            break;
        }
    }
    if (!added) return;
    generation.fetch_add(1);
    // Interface texts laid out before may now find their characters in the new font.
    render::cache_reset_locked();
}

} // namespace termdraw
