// Fonts for further scripts: when a row meets a character of a script group whose fonts were
// never looked for, the view's worker looks for a short list of well-known files under the font
// folders and appends the first that parses to the shared fallback chain. Each script is looked
// for once per process. Covered by term/draw/test/worker_test.cpp.
#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "base/file.h"
#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/truetype.h"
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
    {0x1100, 0x11FF, S::Hangul},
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
    {0x3130, 0x318F, S::Hangul},
    {0xA8E0, 0xA8FF, S::Indic},
    {0xA960, 0xA97F, S::Hangul},
    {0xA9E0, 0xA9FF, S::Myanmar},
    {0xAA60, 0xAA7F, S::Myanmar},
    {0xAB00, 0xAB2F, S::Ethiopic},
    {0xAB70, 0xABBF, S::Cherokee},
    {0xAC00, 0xD7FF, S::Hangul},
    {0xFB13, 0xFB17, S::Armenian},
    {0xFB1D, 0xFB4F, S::Hebrew},
    {0xFB50, 0xFDFF, S::Arabic},
    {0xFE70, 0xFEFF, S::Arabic},
    // The historic scripts of the supplementary planes: no font file is looked for them.
    {0x10000, 0x1EFFF, S::Historic},
    {0x1F000, 0x1F1FF, S::Symbols},
};

// The font files looked for, best first (names compared without case).
const std::vector<const char*>& files_of(Script_Font s) {
    static const std::vector<const char*> table[21] = {
        {},
        {"NotoSansArmenian-Regular.ttf", "DejaVuSans.ttf"},
        {"NotoSansHebrew-Regular.ttf", "DejaVuSans.ttf"},
        {"NotoSansArabic-Regular.ttf", "NotoNaskhArabic-Regular.ttf", "DejaVuSans.ttf"},
        {"NotoSansSyriac-Regular.ttf"},
        {"NotoSansThaana-Regular.ttf"},
        {"NotoSansNKo-Regular.ttf", "NotoSansTifinagh-Regular.ttf"},
        {"NotoSansDevanagari-Regular.ttf", "NotoSansBengali-Regular.ttf",
         "NotoSansTamil-Regular.ttf", "Lohit-Devanagari.ttf"},
        {"NotoSansSinhala-Regular.ttf"},
        {"NotoSansThai-Regular.ttf", "NotoSansThaiLooped-Regular.ttf"},
        {"NotoSansLao-Regular.ttf"},
        {"NotoSerifTibetan-Regular.ttf", "NotoSansTibetan-Regular.ttf"},
        {"NotoSansMyanmar-Regular.ttf"},
        {"NotoSansGeorgian-Regular.ttf", "DejaVuSans.ttf"},
        {"NotoSansCJK-Regular.ttc", "NotoSansKR-Regular.otf"},
        {"NotoSansEthiopic-Regular.ttf"},
        {"NotoSansCherokee-Regular.ttf"},
        {"NotoSansKhmer-Regular.ttf"},
        {"NotoSansMongolian-Regular.ttf"},
        {"NotoSansSymbols2-Regular.ttf", "NotoSansSymbols-Regular.ttf", "DejaVuSans.ttf"},
        {},
    };
    return table[size_t(s)];
}

// The process-wide record, under one lock: which scripts were asked for and the font files
// found under the font folders. Fonts loaded here live for the process, like the chain they
// join, and so do the bytes they were parsed from.
struct System_Fonts {
    std::mutex lock;
    bool asked[21] = {};
    bool scanned = false;
    std::unordered_map<std::string, std::string> files; // lower-cased name -> first path found
    std::vector<std::unique_ptr<std::string>> bytes;
};
System_Fonts& system_fonts() {
    static System_Fonts* s = new System_Fonts; // never freed: views of any thread ask it
    return *s;
}
std::atomic<uint64_t> generation{0};

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

} // namespace

Script_Font script_of(uint32_t cp) {
    for (const Script_Range& r : script_ranges)
        if (cp >= r.first && cp <= r.last) return r.script;
    return Script_Font::None;
}

uint64_t fonts_generation() { return generation.load(); }

void scan(const std::string& folder, int depth,
          std::unordered_map<std::string, std::string>& files) {
    if (depth >= 5) return;
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = folder + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            scan(path, depth + 1, files);
            continue;
        }
        files.emplace(lower(name), path); // the first path found wins
    }
    closedir(d);
}

std::string font_path(std::string_view name) {
    System_Fonts& sf = system_fonts();
    std::lock_guard<std::mutex> hold(sf.lock);
    if (!sf.scanned) {
        sf.scanned = true;
        for (const char* root : {"/usr/share/fonts", "/usr/local/share/fonts",
                                 "/System/Library/Fonts", "/Library/Fonts"})
            scan(root, 0, sf.files);
        const char* home = std::getenv("HOME");
        if (home && *home) {
            scan(std::string(home) + "/.local/share/fonts", 0, sf.files);
            scan(std::string(home) + "/Library/Fonts", 0, sf.files);
        }
    }
    auto it = sf.files.find(lower(name));
    return it == sf.files.end() ? std::string() : it->second;
}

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
        for (const char* name : files_of(Script_Font(s))) {
            const std::string path = font_path(name);
            if (path.empty()) continue;
            base::Result<std::string, base::Sys_Error> read = base::read_file(path, 1u << 30);
            if (!read || read.value().empty()) continue;
            auto data = std::make_unique<std::string>(std::move(read.value()));
            const auto* at = reinterpret_cast<const uint8_t*>(data->data());
            pdf::TT_Font* tt = pdf::tt_parse({at, data->size()}).value_or(nullptr);
            if (!tt) continue;
            pdf::Font* f = pdf::font_from_tt(tt);
            if (!f) {
                pdf::tt_free(tt);
                continue;
            }
            {
                std::lock_guard<std::mutex> hold(sf.lock);
                sf.bytes.push_back(std::move(data));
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
