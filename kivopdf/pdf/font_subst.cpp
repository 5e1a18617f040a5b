// The substitution map and script table as the program holds them, and their parser.
// Entry points: tables_parse, tables_read, script_of. Covered by
// kivopdf/pdf/test/font_scan_test.cpp.
#include "kivopdf/pdf/font_subst.h"

#include <charconv>
#include <cstdlib>
#include <mutex>

#include "base/utf8.h"

namespace pdf {

namespace {

// family, kind, match, substitutes
constexpr std::string_view subst_text =
    "# family\tkind\tmatch\tsubstitutes\n"
    "calibri\tsans\tsame\tcarlito, ka metric carlito\n"
    "carlito\tsans\tsame\tcalibri, ka metric carlito\n"
    "cambria\tserif\tsame\tcaladea\n"
    "caladea\tserif\tsame\tcambria\n"
    "arial\tsans\tsame\tliberation sans, ka metric sans\n"
    "helvetica\tsans\tsame\tarial, liberation sans, ka metric sans\n"
    "liberation sans\tsans\tsame\tarial, ka metric sans\n"
    "arimo\tsans\tsame\tarial, liberation sans, ka metric sans\n"
    "times new roman\tserif\tsame\tliberation serif, ka metric serif\n"
    "times\tserif\tsame\ttimes new roman, liberation serif, ka metric serif\n"
    "liberation serif\tserif\tsame\ttimes new roman, ka metric serif\n"
    "tinos\tserif\tsame\ttimes new roman, liberation serif, ka metric serif\n"
    "courier new\tmono\tsame\tliberation mono, ka metric mono\n"
    "courier\tmono\tsame\tcourier new, liberation mono, ka metric mono\n"
    "liberation mono\tmono\tsame\tcourier new, ka metric mono\n"
    "cousine\tmono\tsame\tcourier new, liberation mono, ka metric mono\n"
    "palatino linotype\tserif\tnear 1.001 0.1%\tbook antiqua, tex gyre pagella\n"
    "aptos\tsans\tnear 1.002 5.8%\thind madurai\n"
    "verdana\tsans\tnear 0.994 1.5%\tdejavu sans\n"
    "tahoma\tsans\tnear 1.022 4.5%\tdejavu sans condensed\n"
    "trebuchet ms\tsans\tnear 1.002 6.6%\tfira sans, dejavu sans condensed\n"
    "consolas\tmono\tnear 0.993 0.7%\tanonymous pro, ka near code\n"
    "garamond\tserif\tnear 0.974 4.3%\teb garamond\n"
    "lucida bright\tserif\tnear 1.002 4.1%\ttex gyre bonum, ka metric bookman\n"
    "open sans\tsans\tnear 1.009 1.2%\tnoto sans\n"
    "cambria math\tsymbol\tlook\tka math\n"
    "ms mincho\tcjk\tsame\tipamincho, ipaexmincho, ms gothic, harano aji mincho\n"
    "batang\tcjk\tlook\tnoto serif kr, nanummyeongjo, malgun gothic\n"
    "hci poppy\tsans\tlook\tarial, liberation sans, ka metric sans\n";

// key, name, ranges, packs, families
constexpr std::string_view script_text =
    "# key\tname\tranges\tpacks\tfamilies\n"
    "kana\tJapanese\t3040-30FF, 31F0-31FF, FF65-FF9F\tfonts-japanese\tyu gothic, meiryo, ms "
    "gothic, yu gothic ui, meiryo ui, hiragino sans, hiragino kaku gothic pron, noto sans cjk jp, "
    "noto sans jp, ipaexgothic, ipagothic, harano aji gothic\n"
    "hangul\tKorean\t1100-11FF, 3130-318F, A960-A97F, AC00-D7AF, D7B0-D7FF\tfonts-korean\tmalgun "
    "gothic, apple sd gothic neo, noto sans cjk kr, noto sans kr, nanumgothic, un dotum\n"
    "han\tChinese and Japanese\t2E80-2FDF, 3000-303F, 3190-319F, 31C0-31EF, 3200-33FF, 3400-4DBF, "
    "4E00-9FFF, F900-FAFF, FE30-FE4F, FF00-FF64, FFE0-FFEF, 20000-2FA1F\tfonts-chinese-simplified, "
    "fonts-japanese\tyu gothic, meiryo, ms gothic, microsoft yahei, simsun, yu gothic ui, "
    "microsoft yahei ui, hiragino sans, pingfang sc, noto sans cjk jp, noto sans jp, noto sans "
    "cjk sc, noto sans sc, harano aji gothic, source han sans, droid sans fallback, wenquanyi "
    "micro hei\n"
    "arabic\tArabic\t0600-06FF, 0750-077F, 0870-08FF, FB50-FDFF, FE70-FEFF\tfonts-arabic\tsegoe "
    "ui, arial, geeza pro, noto sans arabic, noto naskh arabic, amiri, dejavu sans\n"
    "hebrew\tHebrew\t0590-05FF, FB1D-FB4F\tfonts-hebrew\tsegoe ui, arial, arial hebrew, noto sans "
    "hebrew, ka metric sans, dejavu sans\n"
    "thai\tThai\t0E00-0E7F\tfonts-thai\tleelawadee ui, leelawadee, tahoma, thonburi, noto sans "
    "thai, noto sans thai looped, loma, waree\n"
    "devanagari\tDevanagari\t0900-097F, A8E0-A8FF, 1CD0-1CFF\tfonts-indic\tnirmala ui, mangal, "
    "kohinoor devanagari, devanagari sangam mn, noto sans devanagari, lohit devanagari, "
    "shobhika\n"
    "bengali\tBengali\t0980-09FF\tfonts-indic\tnirmala ui, vrinda, kohinoor bangla, bangla "
    "sangam mn, noto sans bengali, lohit bengali\n"
    "gurmukhi\tGurmukhi\t0A00-0A7F\tfonts-indic\tnirmala ui, raavi, gurmukhi mn, noto sans "
    "gurmukhi, lohit gurmukhi\n"
    "gujarati\tGujarati\t0A80-0AFF\tfonts-indic\tnirmala ui, shruti, kohinoor gujarati, gujarati "
    "sangam mn, noto sans gujarati, lohit gujarati\n"
    "oriya\tOdia\t0B00-0B7F\tfonts-indic\tnirmala ui, kalinga, oriya sangam mn, noto sans oriya, "
    "lohit odia\n"
    "tamil\tTamil\t0B80-0BFF\tfonts-indic\tnirmala ui, latha, tamil sangam mn, noto sans tamil, "
    "lohit tamil, hind madurai\n"
    "telugu\tTelugu\t0C00-0C7F\tfonts-indic\tnirmala ui, gautami, kohinoor telugu, telugu sangam "
    "mn, noto sans telugu, lohit telugu\n"
    "kannada\tKannada\t0C80-0CFF\tfonts-indic\tnirmala ui, tunga, kannada sangam mn, noto sans "
    "kannada, lohit kannada\n"
    "malayalam\tMalayalam\t0D00-0D7F\tfonts-indic\tnirmala ui, kartika, malayalam sangam mn, "
    "noto sans malayalam, lohit malayalam\n"
    "sinhala\tSinhala\t0D80-0DFF\tfonts-indic\tnirmala ui, iskoola pota, sinhala sangam mn, noto "
    "sans sinhala\n"
    "emoji\tEmoji\t1F000-1FAFF, 2600-27BF, 2B00-2BFF, FE0F\tfonts-emoji\tsegoe ui, arial, segoe "
    "ui symbol, cambria math, segoe ui emoji, apple color emoji, noto color emoji, noto emoji, "
    "dejavu sans\n"
    "lgc\tGreek and Cyrillic\t0370-03FF, 0400-052F, 1E00-1EFF, 1F00-1FFF\t-\tsegoe ui, arial, "
    "noto sans, dejavu sans\n"
    "symbols\tSymbols\t2000-2BFF, 1D400-1D7FF\t-\tsegoe ui, arial, segoe ui symbol, cambria "
    "math, apple symbols, lucida grande, menlo, noto sans symbols2, noto sans math, dejavu sans, "
    "ka math, noto sans\n";

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t at = 0;
    for (;;) {
        size_t e = s.find(sep, at);
        out.push_back(s.substr(at, e == std::string_view::npos ? std::string_view::npos : e - at));
        if (e == std::string_view::npos) return out;
        at = e + 1;
    }
}

std::vector<std::string> list_of(std::string_view field, bool drop_dash) {
    std::vector<std::string> out;
    for (std::string_view item : split(field, ',')) {
        item = base::utf8_trim_white_space(item);
        if (item.empty() || (drop_dash && item == "-")) continue;
        out.emplace_back(item);
    }
    return out;
}

bool parse_float(std::string_view s, float& out) {
    std::string t(s);
    char* end = nullptr;
    out = std::strtof(t.c_str(), &end);
    return !t.empty() && end == t.c_str() + t.size();
}

bool parse_hex(std::string_view s, int32_t& out) {
    if (s.empty()) return false;
    uint32_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v > 0x7FFFFFFF) return false;
    out = int32_t(v);
    return true;
}

template <class F>
void each_line(std::string_view text, F f) {
    for (std::string_view line : split(text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        f(split(line, '\t'));
    }
}

} // namespace

void tables_parse(std::string_view subst, std::string_view scripts, Font_Tables& out) {
    out.map.reserve(256);
    each_line(subst, [&](const std::vector<std::string_view>& f) {
        if (f.size() < 4) return;
        Subst_Entry e;
        e.family = std::string(base::utf8_trim_white_space(f[0]));
        e.kind = std::string(base::utf8_trim_white_space(f[1]));
        std::vector<std::string_view> words;
        for (std::string_view w : split(base::utf8_trim_white_space(f[2]), ' '))
            if (!w.empty()) words.push_back(w);
        if (!words.empty() && words[0] == "same") {
            e.match = Subst_Match::Same;
        } else if (!words.empty() && words[0] == "near") {
            e.match = Subst_Match::Near;
            if (words.size() > 1 && !parse_float(words[1], e.ratio)) e.ratio = 0;
            if (words.size() > 2) {
                std::string_view w = words[2];
                if (!w.empty() && w.back() == '%') w.remove_suffix(1);
                float v;
                e.error = parse_float(w, v) ? v / 100 : 0;
            }
        }
        e.substitutes = list_of(f[3], false);
        if (out.map.count(e.family)) return;
        out.map.emplace(e.family, out.list.size());
        out.list.push_back(std::move(e));
    });
    each_line(scripts, [&](const std::vector<std::string_view>& f) {
        if (f.size() < 5) return;
        Script_Entry e;
        e.key = std::string(f[0]);
        e.name = std::string(f[1]);
        for (std::string_view item : split(f[2], ',')) {
            item = base::utf8_trim_white_space(item);
            size_t dash = item.find('-');
            int32_t lo, hi;
            if (!parse_hex(item.substr(0, dash), lo)) continue;
            if (dash == std::string_view::npos) hi = lo;
            else if (!parse_hex(item.substr(dash + 1), hi)) continue;
            if (hi < lo || hi > 0x10FFFF) continue;
            e.ranges.push_back({lo, hi});
        }
        e.packs = list_of(f[3], true);
        e.families = list_of(f[4], false);
        e.index = int64_t(out.scripts.size());
        out.scripts.push_back(std::move(e));
    });
}

const Font_Tables& tables_read() {
    static std::once_flag once;
    static Font_Tables* tables = nullptr; // kept for the life of the process
    std::call_once(once, [] {
        tables = new Font_Tables;
        tables_parse(subst_text, script_text, *tables);
    });
    return *tables;
}

const Script_Entry* script_of(const Font_Tables& t, uint32_t cp) {
    for (const Script_Entry& s : t.scripts)
        for (auto [lo, hi] : s.ranges)
            if (int64_t(cp) >= lo && int64_t(cp) <= hi) return &s;
    return nullptr;
}

} // namespace pdf
