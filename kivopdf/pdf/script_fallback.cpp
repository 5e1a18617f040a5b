// Script fallback slots and their scan job.
// Entry points: script_font_look, script_font_look_job, script_fonts_start. Covered by
// kivopdf/pdf/test/font_scan_test.cpp.
#include "kivopdf/pdf/script_fallback.h"

#include <atomic>

#include "base/utf8.h"
#include "kivopdf/pdf/font_embed.h"
#include "kivopdf/spawn/spawn.h"

namespace pdf {

namespace {

// Characters below U+0370 are Latin: the main fonts answer for them.
constexpr uint32_t first_fallback_cp = 0x370;

struct Slot {
    std::atomic<uint8_t> state{0}; // Script_Status of the scan: 0 never asked, 1 running, 2, 3
    std::atomic<Font*> face{nullptr};
};
Slot slots[script_slots];
std::atomic<void (*)()> wake_proc{nullptr};
std::atomic<uint64_t> generation{0};

void job_entry(void* data, uint32_t cp) {
    script_font_look_job(static_cast<const Script_Entry*>(data), cp);
}

} // namespace

void script_fonts_set_wake(void (*wake)()) { wake_proc.store(wake); }
uint64_t script_fonts_generation() { return generation.load(); }

Script_Answer script_font_look(uint32_t cp) {
    Script_Answer a;
    if (cp < first_fallback_cp) return a;
    const Font_Tables& t = tables_read();
    const Script_Entry* s = script_of(t, cp);
    if (!s || s->index >= script_slots) return a;
    Slot& slot = slots[s->index];
    switch (slot.state.load(std::memory_order_acquire)) {
    case 2: {
        Font_Advance fa = font_advance(slot.face.load(std::memory_order_acquire), cp);
        if (fa.gid != 0) {
            a.status = Script_Status::Found;
            a.face = fa.owner;
            a.glyph = fa.gid;
            a.advance = fa.advance;
            return a;
        }
        a.status = Script_Status::Missing;
        a.name = s->name;
        return a;
    }
    case 1: a.status = Script_Status::Looking; return a;
    case 3:
        a.status = Script_Status::Missing;
        a.name = s->name;
        return a;
    default: break;
    }
    uint8_t expect = 0;
    a.status = Script_Status::Looking;
    if (!slot.state.compare_exchange_strong(expect, 1)) return a;
    // A thread that cannot start leaves the slot looking: the script keeps answering so.
    spawn::start_poly2(const_cast<Script_Entry*>(s), cp, job_entry, true);
    return a;
}

void script_fonts_start() {
    const Font_Tables& t = tables_read();
    for (char32_t k : std::u32string_view(key_symbols))
        if (script_of(t, k)) {
            (void)script_font_look(k);
            return;
        }
}

void script_font_look_job(const Script_Entry* s, uint32_t cp) {
    Font* chosen = nullptr;
    int best = -1;
    for (const std::string& family : s->families) {
        std::string key(base::utf8_trim_white_space(family));
        for (char& c : key)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (key.empty()) continue;
        const TT_Font* tt = face_find(key);
        if (!tt) continue;
        // A face without outlines (a bitmap-only colour emoji font) would draw blanks.
        if (tt->glyf_len == 0 && !tt->cff) continue;
        Font* f = font_from_tt(tt);
        if (!f) continue;
        if (font_advance(f, cp).gid == 0) {
            font_free(f);
            continue;
        }
        if (s->key != "symbols") {
            chosen = f;
            break;
        }
        int n = 0;
        for (char32_t k : std::u32string_view(key_symbols)) n += font_advance(f, k).gid != 0;
        if (n > best) {
            if (chosen) font_free(chosen);
            chosen = f, best = n;
        } else {
            font_free(f);
        }
        if (n == 17) break;
    }
    Slot& slot = slots[s->index];
    if (chosen) {
        slot.face.exchange(chosen); // kept for the life of the process
        slot.state.exchange(2);
        generation.fetch_add(1);
    } else {
        slot.state.exchange(3);
    }
    if (void (*w)() = wake_proc.load()) w();
}

} // namespace pdf
