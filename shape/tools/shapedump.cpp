// shapedump: shapes text with a font's layout tables and prints each glyph in visual order as
// gid=cluster+advance@dx,dy (font units, clusters counted in code points).
//   shapedump FONT TEXT [--rtl]          one run; the script is that of the first letter
//   shapedump --rows FILE [--known FILE] every row of a table, each compared with hb-shape
//                                        (libharfbuzz-bin) on the same font: glyph ids,
//                                        clusters, advances and offsets must agree, except the
//                                        rows the known file lists with their reasons.
// A row is "name | font path | ltr or rtl | text" (\uXXXX escapes allowed in the text); '#'
// starts a comment. Exit status: 0 all rows agree or are known, 1 a difference, 2 bad usage,
// 77 hb-shape or a font is missing (the test is skipped).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/utf8.h"
#include "kivopdf/pdf/truetype.h"
#include "shape/bidi.h"
#include "shape/shape.h"

namespace {

// Shapes text with one font and, in table mode, checks the result glyph by glyph against hb-shape.
// Both modes pass text through unescape, code_points and run_script into ours; table mode then
// runs the hb-shape command, reads its printed glyphs into the same integer records and compares
// them. A font must be opened by font_open before shaping, because the face calls back into the
// parsed font for glyph ids and advances. Fonts stay open in a map keyed by path, so rows sharing
// a path parse it once. The face is released before the parsed font it was built on.
struct Font {
    std::string bytes;
    pdf::TT_Font* tt = nullptr;
    shape::Face* face = nullptr;
    Font() = default;
    Font(const Font&) = delete;
    ~Font() {
        if (face) shape::face_free(face);
        if (tt) pdf::tt_free(tt);
    }
};

bool font_open(const std::string& path, Font& f) {
    auto bytes = base::read_file(path, size_t(64) << 20);
    if (!bytes) return false;
    // The bytes move into f before the span is taken, so the parser sees the buffer that lives as
    // long as the Font. Leave f.bytes untouched afterwards.
    f.bytes = std::move(*bytes);
    std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(f.bytes.data()), f.bytes.size());
    auto tt = pdf::tt_parse(data);
    // Failing here leaves the bytes loaded but tt and face null, which the destructor accepts;
    // run_rows erases such an entry.
    if (!tt) return false;
    f.tt = *tt;
    // The callbacks capture nothing and get the font through the user pointer, the first argument
    // of face_make below.
    auto glyph = [](void* user, uint32_t cp, void*) {
        return uint16_t(pdf::tt_glyph_index(static_cast<pdf::TT_Font*>(user), cp));
    };
    auto advance = [](void* user, uint16_t g, void*) {
        return int32_t(pdf::tt_advance(static_cast<pdf::TT_Font*>(user), g));
    };
    f.face = shape::face_make(f.tt, glyph, advance, f.tt->data, f.tt->base, f.tt->units_per_em);
    return true;
}

std::vector<uint32_t> code_points(std::string_view text) {
    std::vector<uint32_t> out;
    for (size_t at = 0; at < text.size();) {
        const base::Utf8_Decoded d = base::utf8_decode(text, at);
        out.push_back(d.cp);
        // Stepping by at least one byte keeps the loop moving even if the decoder reports a length
        // of zero.
        at += std::max<uint32_t>(d.len, 1);
    }
    return out;
}

// The script of the run: that of its first character with a script of its own.
shape::Script run_script(std::span<const uint32_t> cps) {
    // Digits and punctuation before the first letter are passed over: "12" followed by an Arabic
    // letter gives Arabic. Empty text, or text of digits alone, falls through to Common.
    for (uint32_t cp : cps) {
        const shape::Script s = shape::script_of(cp);
        if (s != shape::Script::Common && s != shape::Script::Inherited) return s;
    }
    return shape::Script::Common;
}

// One glyph in whole font units, the form both sides are brought to so that run_rows can compare
// with plain equality.
struct Glyph_Out {
    long gid, cluster, advance, dx, dy;
};

std::vector<Glyph_Out> ours(Font& f, std::span<const uint32_t> cps, bool rtl) {
    std::vector<shape::Shaped_Glyph> out;
    shape::shape(*f.face, cps, run_script(cps), rtl, out);
    std::vector<Glyph_Out> r;
    // The shaper's advances and offsets are fractions of the em; multiplying by the units per em
    // and rounding gives font units. With 1000 units, 0.6 becomes 600.
    const double upem = f.face->upem;
    for (const auto& g : out)
        r.push_back({g.glyph, g.cluster, lround(g.advance * upem), lround(g.x_offset * upem),
                     lround(g.y_offset * upem)});
    return r;
}

std::string format(const std::vector<Glyph_Out>& gs) {
    std::string s;
    char buf[96];
    for (const auto& g : gs) {
        // A separator goes before every glyph but the first, giving for example
        // 36=0+600@0,0|37=1+550@0,0. No glyphs give an empty string.
        snprintf(buf, sizeof buf, "%s%ld=%ld+%ld@%ld,%ld", s.empty() ? "" : "|", g.gid, g.cluster,
                 g.advance, g.dx, g.dy);
        s += buf;
    }
    return s;
}

// Inside single quotes the shell takes each character literally except the quote itself, which is
// written by closing the string, adding an escaped quote and opening it again: it's becomes
// 'it'\''s'.
std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// hb-shape's glyphs for the same run (its clusters count characters, as ours do).
bool theirs(const std::string& font, const std::string& text, bool rtl, bool plain,
            std::vector<Glyph_Out>& out) {
    // Glyph names are turned off because the parser below reads each glyph id as a number.
    std::string cmd = "hb-shape --no-glyph-names --direction=" + std::string(rtl ? "rtl" : "ltr");
    // For a script without a shaper of its own, hb-shape is told to leave out these features, so
    // that both sides do the same work.
    if (plain) cmd += " --features=-kern,-liga,-calt,-clig";
    cmd += " " + shell_quote(font) + " " + shell_quote(text) + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    std::string line;
    char buf[4096];
    while (fgets(buf, sizeof buf, p)) line += buf;
    // A failing exit status rejects the output whole, and out keeps what it held.
    if (pclose(p) != 0) return false;
    out.clear();
    // Each glyph starts one character after at, which stands on the opening bracket first and on a
    // | after that. For [36=0@10,-5+600|37=1+550] the first pass reads id 36, cluster 0, offsets
    // 10 and -5, advance 600, and stops on the |.
    for (size_t at = line.find('['); at != std::string::npos && at + 1 < line.size();) {
        Glyph_Out g{};
        const char* s = line.c_str() + at + 1;
        char* e;
        g.gid = strtol(s, &e, 10);
        // An empty list ends here: in [] no number is read and the next character is the closing
        // bracket.
        if (*e != '=') break;
        g.cluster = strtol(e + 1, &e, 10);
        // The offset part is optional and comes before the advance, unlike in format's output.
        // When it is absent, dx and dy keep the zeros from the initialiser.
        if (*e == '@') {
            g.dx = strtol(e + 1, &e, 10);
            g.dy = strtol(e + 1, &e, 10);
        }
        if (*e == '+') g.advance = strtol(e + 1, &e, 10);
        out.push_back(g);
        at = (*e == '|') ? size_t(e - line.c_str()) : std::string::npos;
    }
    return true;
}

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // An escape needs six characters, from i to i + 5; a shorter one at the end of the text is
        // copied as it stands.
        if (s[i] == '\\' && i + 5 < s.size() + 0 && s[i + 1] == 'u') {
            // Each escape is encoded by itself and reaches no further than U+FFFF, so a character
            // above that has to stand in the text as plain UTF-8.
            const uint32_t cp = uint32_t(strtoul(s.substr(i + 2, 4).c_str(), nullptr, 16));
            char b[4];
            const size_t n = base::utf8_encode(cp, b);
            out.append(b, n);
            // Together with the loop's own step this passes the six characters of the escape.
            i += 5;
            continue;
        }
        out += s[i];
    }
    return out;
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
    size_t k = 0;
    while (k < s.size() && s[k] == ' ') ++k;
    return s.substr(k);
}

// Splits only at a bar with a space on each side, so a bare | may occur in a text. There is at
// least one field even without a separator, which lets callers read f[0] unchecked.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> f;
    size_t from = 0;
    for (size_t bar; (bar = line.find(" | ", from)) != std::string::npos; from = bar + 3)
        f.push_back(trim(line.substr(from, bar - from)));
    f.push_back(trim(line.substr(from)));
    return f;
}

int run_rows(const char* rows_path, const char* known_path) {
    if (std::system("hb-shape --version >/dev/null 2>&1") != 0) {
        printf("SKIP: hb-shape (libharfbuzz-bin) is not installed\n");
        return 77;
    }
    auto rows = base::read_file(rows_path, 1 << 20);
    if (!rows) {
        fprintf(stderr, "shapedump: cannot read %s\n", rows_path);
        return 2;
    }
    std::map<std::string, std::string> known;
    if (known_path) {
        auto k = base::read_file(known_path, 1 << 20);
        if (!k) {
            fprintf(stderr, "shapedump: cannot read %s\n", known_path);
            return 2;
        }
        size_t from = 0;
        for (size_t nl; from < k->size(); from = nl + 1) {
            nl = k->find('\n', from);
            // A last line without a newline ends at the end of the file; from then passes the size
            // and the loop stops.
            if (nl == std::string::npos) nl = k->size();
            const std::string line = trim(k->substr(from, nl - from));
            if (line.empty() || line[0] == '#') continue;
            const auto f = split(line);
            // The reason is optional, and a name listed twice keeps its last reason.
            known[f[0]] = f.size() > 1 ? f[1] : "";
        }
    }
    std::map<std::string, Font> fonts;
    int bad = 0, agree = 0, listed = 0, missing = 0;
    size_t from = 0;
    for (size_t nl; from < rows->size(); from = nl + 1) {
        nl = rows->find('\n', from);
        if (nl == std::string::npos) nl = rows->size();
        const std::string line = trim(rows->substr(from, nl - from));
        if (line.empty() || line[0] == '#') continue;
        const auto f = split(line);
        // A row with an empty text is refused too: trimming the line removes the space after its
        // last bar, so only three fields are found.
        if (f.size() != 4) {
            fprintf(stderr, "shapedump: bad row: %s\n", line.c_str());
            return 2;
        }
        const std::string& name = f[0];
        const std::string text = unescape(f[3]);
        const bool rtl = f[2] == "rtl";
        // The map builds the Font in place and never moves it, which matters because Font can't be
        // copied.
        if (!fonts.count(f[1]) && !font_open(f[1], fonts[f[1]])) {
            // Without the erase, the next row with this path would find an entry and shape with a
            // null face.
            fonts.erase(f[1]);
            printf("%-28s font missing: %s\n", name.c_str(), f[1].c_str());
            ++missing;
            continue;
        }
        Font& font = fonts[f[1]];
        const auto cps = code_points(text);
        const bool plain = shape::script_shaper(run_script(cps)) == shape::Shaper::None;
        const auto mine = ours(font, cps, rtl);
        std::vector<Glyph_Out> hb;
        if (!theirs(f[1], text, rtl, plain, hb)) {
            printf("%-28s hb-shape failed\n", name.c_str());
            // A failed run counts as unexpected even when the known file lists the row.
            ++bad;
            continue;
        }
        // Comparing the counts first keeps the loop from reading past the end of hb.
        bool same = mine.size() == hb.size();
        for (size_t i = 0; same && i < mine.size(); ++i)
            same = mine[i].gid == hb[i].gid && mine[i].cluster == hb[i].cluster &&
                   mine[i].advance == hb[i].advance && mine[i].dx == hb[i].dx &&
                   mine[i].dy == hb[i].dy;
        const bool is_known = known.count(name) != 0;
        printf("%-28s %s\n    ours %s\n    hb   %s\n", name.c_str(),
               same ? (is_known ? "agrees (listed as a difference)" : "agrees")
                    : (is_known ? ("differs, known: " + known[name]).c_str() : "DIFFERS"),
               format(mine).c_str(), format(hb).c_str());
        if (same) ++agree;
        else if (is_known) ++listed;
        else ++bad;
    }
    printf("%d rows agree, %d known differences, %d unexpected, %d without their font\n", agree,
           listed, bad, missing);
    // An unexpected difference outweighs missing fonts. With none, the test counts as skipped only
    // if no row was compared: three rows without fonts give 77, but one agreeing row beside two
    // missing fonts gives 0.
    if (bad) return 1;
    return agree + listed == 0 ? 77 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && !strcmp(argv[1], "--rows")) {
        // The option is recognised only right after the table's path and with a value behind it;
        // otherwise no differences are taken as known.
        const char* known = argc >= 5 && !strcmp(argv[3], "--known") ? argv[4] : nullptr;
        return run_rows(argv[2], known);
    }
    if (argc < 3) {
        fprintf(stderr,
                "usage: shapedump FONT TEXT [--rtl] | shapedump --rows FILE [--known FILE]\n");
        return 2;
    }
    Font f;
    if (!font_open(argv[1], f)) {
        fprintf(stderr, "shapedump: cannot read the font %s\n", argv[1]);
        return 2;
    }
    const bool rtl = argc > 3 && !strcmp(argv[3], "--rtl");
    printf("%s\n", format(ours(f, code_points(unescape(argv[2])), rtl)).c_str());
    return 0;
}
