// Glyphs shaped per second beside HarfBuzz's hb_shape, in the same run, with warm plans on both
// sides, on real text: English (the GPL text under /usr/share/common-licenses), and the Arabic,
// Hindi and Thai message catalogues of the programs installed here, each with its Noto font.
// Every line is cut into runs of one script (spaces and punctuation join the run they are in);
// both engines get the same runs, script and direction (and for Latin the same features: no
// ligatures, no kerning). Glyph ids are compared first, and the share of runs whose glyphs
// agree is printed beside the times.
//   shape_bench [repeats [set]]   (set: English, Arabic, Devanagari or Thai; all by default)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include <hb-ot.h>
#include <hb.h>

#include "base/file.h"
#include "base/utf8.h"
#include "kivopdf/pdf/truetype.h"
#include "shape/shape.h"

namespace {

using Clock = std::chrono::steady_clock;

uint32_t u32_at(const std::string& s, size_t at, bool swap) {
    if (at + 4 > s.size()) return 0;
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return swap ? __builtin_bswap32(v) : v;
}

void text_lines(std::string_view text, std::vector<std::vector<uint32_t>>& out) {
    std::vector<uint32_t> line;
    for (size_t at = 0; at <= text.size();) {
        if (at == text.size() || text[at] == '\n' || text[at] == '\0') {
            if (!line.empty()) out.push_back(line);
            line.clear();
            ++at;
            continue;
        }
        base::Utf8_Decoded d = base::utf8_decode(text, at);
        line.push_back(d.cp);
        at += d.len;
    }
}

// The translated strings of every message catalogue of a language.
void catalogue_lines(const std::string& lang, std::vector<std::vector<uint32_t>>& out) {
    const std::string dir = "/usr/share/locale/" + lang + "/LC_MESSAGES";
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() < 4 || name.compare(name.size() - 3, 3, ".mo") != 0) continue;
        auto mo = base::read_file(dir + "/" + name, size_t(64) << 20);
        if (!mo) continue;
        const bool swap = u32_at(*mo, 0, false) != 0x950412de;
        if (u32_at(*mo, 0, swap) != 0x950412de) continue;
        const uint32_t n = u32_at(*mo, 8, swap), table = u32_at(*mo, 16, swap);
        for (uint32_t i = 1; i < n; ++i) {
            const uint32_t len = u32_at(*mo, table + 8 * i, swap),
                           off = u32_at(*mo, table + 8 * i + 4, swap);
            if (off + uint64_t(len) <= mo->size()) text_lines({mo->data() + off, len}, out);
        }
    }
    closedir(d);
}

struct Run {
    std::vector<uint32_t> cps;
    shape::Script script;
    bool rtl;
};

// Runs of one script of `want` (the others are dropped: the font has no glyphs for them).
void runs_of(const std::vector<std::vector<uint32_t>>& lines, shape::Script want, bool rtl,
             std::vector<Run>& out) {
    for (const auto& l : lines) {
        Run r{{}, want, rtl};
        for (uint32_t cp : l) {
            const shape::Script s = shape::script_of(cp);
            const bool neutral = s == shape::Script::Common || s == shape::Script::Inherited;
            if (neutral || s == want) {
                r.cps.push_back(cp);
                continue;
            }
            if (!r.cps.empty()) out.push_back(std::move(r));
            r = Run{{}, want, rtl};
        }
        if (!r.cps.empty()) out.push_back(std::move(r));
    }
}

template <class F>
double best_seconds(int repeats, F&& f) {
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

hb_script_t hb_script(shape::Script s) {
    switch (s) {
    case shape::Script::Arabic: return HB_SCRIPT_ARABIC;
    case shape::Script::Devanagari: return HB_SCRIPT_DEVANAGARI;
    case shape::Script::Thai: return HB_SCRIPT_THAI;
    default: return HB_SCRIPT_LATIN;
    }
}

} // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string noto = "/usr/share/fonts/truetype/noto/";
    const struct {
        const char* name;
        const char* source; // a file, or a language's catalogues
        bool catalogue;
        shape::Script script;
        bool rtl;
        const char* font;
    } sets[] = {
        {"English", "/usr/share/common-licenses/GPL-3", false, shape::Script::Latin, false,
         "NotoSans-Regular.ttf"},
        {"Arabic", "ar", true, shape::Script::Arabic, true, "NotoSansArabic-Regular.ttf"},
        {"Devanagari", "hi", true, shape::Script::Devanagari, false,
         "NotoSansDevanagari-Regular.ttf"},
        {"Thai", "th", true, shape::Script::Thai, false, "NotoSansThai-Regular.ttf"},
    };
    const char* only = argc > 2 ? argv[2] : nullptr;
    for (const auto& set : sets) {
        if (only && std::strcmp(only, set.name) != 0) continue;
        std::vector<std::vector<uint32_t>> lines;
        if (set.catalogue) {
            catalogue_lines(set.source, lines);
        } else if (auto text = base::read_file(set.source, size_t(16) << 20)) {
            text_lines(*text, lines);
        }
        std::vector<Run> runs;
        runs_of(lines, set.script, set.rtl, runs);
        const std::string path = noto + set.font;
        auto bytes = base::read_file(path, size_t(64) << 20);
        if (runs.empty() || !bytes) {
            std::printf("%s: no text or no font (%s)\n", set.name, path.c_str());
            continue;
        }
        std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes->data()),
                                      bytes->size());
        pdf::TT_Font* tt = pdf::tt_parse(data).value_or(nullptr);
        if (!tt) continue;
        auto glyph = [](void* user, uint32_t cp, void*) {
            return uint16_t(pdf::tt_glyph_index(static_cast<pdf::TT_Font*>(user), cp));
        };
        auto advance = [](void* user, uint16_t g, void*) {
            return int32_t(pdf::tt_advance(static_cast<pdf::TT_Font*>(user), g));
        };
        shape::Face* face =
            shape::face_make(tt, glyph, advance, tt->data, tt->base, tt->units_per_em);
        hb_blob_t* blob = hb_blob_create(bytes->data(), unsigned(bytes->size()),
                                         HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        hb_face_t* hface = hb_face_create(blob, 0);
        hb_font_t* hfont = hb_font_create(hface);
        hb_buffer_t* hbuf = hb_buffer_create();
        // Scripts without a preparation get no ligatures and no kerning here: HarfBuzz runs
        // with the same features off.
        const bool plain = shape::script_shaper(set.script) == shape::Shaper::None;
        hb_feature_t plain_features[4];
        const char* off[4] = {"-kern", "-liga", "-calt", "-clig"};
        for (int k = 0; k < 4; ++k) hb_feature_from_string(off[k], -1, &plain_features[k]);
        auto hb_run = [&](const Run& r) {
            hb_buffer_clear_contents(hbuf);
            hb_buffer_add_utf32(hbuf, r.cps.data(), int(r.cps.size()), 0, int(r.cps.size()));
            hb_buffer_set_script(hbuf, hb_script(r.script));
            hb_buffer_set_direction(hbuf, r.rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
            hb_shape(hfont, hbuf, plain ? plain_features : nullptr, plain ? 4 : 0);
            return hb_buffer_get_length(hbuf);
        };
        // Agreement first, which also warms both sides' plans.
        std::vector<shape::Shaped_Glyph> out;
        size_t agree = 0, chars = 0;
        for (const Run& r : runs) {
            chars += r.cps.size();
            out.clear();
            shape::shape(*face, r.cps, r.script, r.rtl, out);
            unsigned n = hb_run(r);
            hb_glyph_info_t* info = hb_buffer_get_glyph_infos(hbuf, nullptr);
            bool same = n == out.size();
            for (unsigned i = 0; same && i < n; ++i) same = info[i].codepoint == out[i].glyph;
            agree += same;
        }
        size_t ours_glyphs = 0, hb_glyphs = 0;
        const double ours = best_seconds(repeats, [&] {
            ours_glyphs = 0;
            for (const Run& r : runs) {
                out.clear();
                shape::shape(*face, r.cps, r.script, r.rtl, out);
                ours_glyphs += out.size();
            }
        });
        const double theirs = best_seconds(repeats, [&] {
            hb_glyphs = 0;
            for (const Run& r : runs) hb_glyphs += hb_run(r);
        });
        std::printf("%s: %zu runs, %zu characters, %s\n", set.name, runs.size(), chars, set.font);
        std::printf("  ours      %8.2f ms  %7.2f M glyphs/s\n", ours * 1e3,
                    ours_glyphs / ours / 1e6);
        std::printf("  HarfBuzz  %8.2f ms  %7.2f M glyphs/s\n", theirs * 1e3,
                    hb_glyphs / theirs / 1e6);
        std::printf("  ratio     %.2fx HarfBuzz's speed; glyph ids agree on %.1f%% of runs\n",
                    (ours_glyphs / ours) / (hb_glyphs / theirs), 100.0 * agree / runs.size());
        hb_buffer_destroy(hbuf);
        hb_font_destroy(hfont);
        hb_face_destroy(hface);
        hb_blob_destroy(blob);
        shape::face_free(face);
        pdf::tt_free(tt);
    }
    return 0;
}
