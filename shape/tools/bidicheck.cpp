// bidicheck: the bidi algorithm against Unicode's conformance files. BidiTest.txt gives lines
// of bidi classes with the paragraph directions to try (a bit set: 1 auto, 2 left to right,
// 4 right to left), the levels expected (x: removed) and the visual order of the characters
// not removed; BidiCharacterTest.txt gives code points, a direction (0, 1, 2: left to right,
// right to left, auto), the paragraph level, the levels and the visual order.
//   bidicheck [--every N] [FILE...]   (default: both files of /usr/share/unicode)
// Prints each failing line (the first 20 of a file) and a count per file; exits 1 when a line
// fails. (With the Unicode 15.0 files of unicode-data every line passes.)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "shape/bidi.h"

namespace {

using bidi::Class;

// Indexed by the numeric value of bidi::Class: class_named casts the index straight back to the
// enum, so the names must stand in the order of its enumerators.
const char* const class_names[bidi::class_count] = {
    "L",  "R",  "AL",  "EN",  "ES",  "ET",  "AN",  "CS",  "NSM", "BN",  "B",  "S",
    "WS", "ON", "LRE", "LRO", "RLE", "RLO", "PDF", "LRI", "RLI", "FSI", "PDI"};

// Linear search with an exact, case-sensitive match. On false, out keeps the value the caller gave
// it.
bool class_named(std::string_view name, Class& out) {
    for (int i = 0; i < bidi::class_count; ++i)
        if (name == class_names[i]) {
            out = (Class)i;
            return true;
        }
    return false;
}

// Runs of blanks count as one separator and blanks at either end yield nothing, so an empty or
// blank string gives an empty list. The views point into the caller's text, which must outlive
// them.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// Unlike words, this keeps empty fields: "a;;b" gives three, and an empty string gives one empty
// field. Text ending in a newline therefore yields a last empty line, which both checkers skip.
std::vector<std::string_view> fields(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t i = 0;
    for (;;) {
        size_t j = s.find(sep, i);
        out.push_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
        if (j == std::string_view::npos) return out;
        i = j + 1;
    }
}

// Levels as the files write them ("x" for removed) and the visual order without the removed
// characters, after the line rule, for one paragraph taken as one line.
struct Result {
    uint8_t para;
    std::vector<uint8_t> levels;
    // Logical indices in display order. Removed characters still count in the numbering, so the
    // indices can have gaps.
    std::vector<int32_t> order;
};

// Both checkers come through here. BidiTest lines pass an empty cps because that file gives only
// classes; levels, line and the order are all sized by classes.
Result run(const std::vector<Class>& classes, const std::vector<uint32_t>& cps, bidi::Direction d) {
    Result r;
    const size_t n = classes.size();
    std::vector<uint8_t> levels(n), line(n);
    r.para = bidi::resolve_paragraph(classes, cps, d, 0, levels);
    bidi::line_levels(classes, levels, r.para, line);
    r.levels = line;
    // Removed characters take the level before them for ordering, then are left out.
    std::vector<uint8_t> filled(line);
    // Going forward lets a level spread over several removed characters in a row, since filled[i -
    // 1] is already replaced. With paragraph level 0, x x 1 x 2 becomes 0 0 1 1 2.
    for (size_t i = 0; i < n; ++i)
        if (filled[i] == bidi::removed_level) filled[i] = i ? filled[i - 1] : r.para;
    std::vector<int32_t> order(n);
    bidi::visual_order(filled, order);
    // The test reads line, not filled, because filled no longer shows which characters were
    // removed.
    for (int32_t i : order)
        if (line[(size_t)i] != bidi::removed_level) r.order.push_back(i);
    return r;
}

// Clears out first, so a caller can reuse one vector from line to line. Each word is copied to a
// std::string because strtoul needs a terminating null, which a view does not have.
bool parse_levels(std::string_view text, std::vector<uint8_t>& out) {
    out.clear();
    for (std::string_view w : words(text)) {
        if (w == "x") out.push_back(bidi::removed_level);
        else out.push_back((uint8_t)std::strtoul(std::string(w).c_str(), nullptr, 10));
    }
    return true;
}

// Empty text gives an empty order, which is what run returns when every character is removed.
std::vector<int32_t> parse_order(std::string_view text) {
    std::vector<int32_t> out;
    for (std::string_view w : words(text))
        out.push_back((int32_t)std::strtol(std::string(w).c_str(), nullptr, 10));
    return out;
}

std::string levels_text(const std::vector<uint8_t>& v) {
    std::string s;
    for (uint8_t l : v)
        s += (s.empty() ? "" : " ") + (l == 255 ? std::string("x") : std::to_string(l));
    return s;
}
std::string order_text(const std::vector<int32_t>& v) {
    std::string s;
    for (int32_t i : v) s += (s.empty() ? "" : " ") + std::to_string(i);
    return s;
}

// lines also counts data lines passed over by --every, while cases counts calls of run, up to
// three for one BidiTest line.
struct Tally {
    long lines = 0, cases = 0, failed = 0;
};

// Counts every failure but prints only the first 20. Each file has its own Tally, so the limit
// starts afresh with each.
void report(Tally& t, const std::string& file, int line_no, const std::string& what) {
    if (++t.failed <= 20) std::printf("%s:%d: %s\n", file.c_str(), line_no, what.c_str());
}

// An @Levels or @Reorder line holds for all the data lines after it until the next one of its
// kind, so the two expectations live outside the loop.
Tally check_classes_file(const std::string& path, const std::string& text, int every) {
    Tally t;
    std::vector<uint8_t> want_levels;
    std::vector<int32_t> want_order;
    int line_no = 0;
    for (std::string_view line : fields(text, '\n')) {
        ++line_no;
        if (line.empty() || line[0] == '#') continue;
        if (line.starts_with("@Levels:")) {
            parse_levels(line.substr(8), want_levels);
            continue;
        }
        if (line.starts_with("@Reorder:")) {
            want_order = parse_order(line.substr(9));
            continue;
        }
        if (line[0] == '@') continue;
        ++t.lines;
        if (every > 1 && t.lines % every) continue;
        auto parts = fields(line, ';');
        if (parts.size() != 2) continue;
        std::vector<Class> classes;
        bool ok = true;
        for (std::string_view w : words(parts[0])) {
            Class c = Class::ON;
            ok &= class_named(w, c);
            classes.push_back(c);
        }
        // Counts as a failure without adding a case.
        if (!ok) {
            report(t, path, line_no, "unknown class");
            continue;
        }
        // Bit i selects dirs[i]: a set of 5 (1 + 4) runs Auto and RTL and leaves out LTR.
        int set = std::atoi(std::string(parts[1]).c_str());
        const bidi::Direction dirs[3] = {bidi::Direction::Auto, bidi::Direction::LTR,
                                         bidi::Direction::RTL};
        for (int bit = 0; bit < 3; ++bit) {
            if (!(set & (1 << bit))) continue;
            ++t.cases;
            Result r = run(classes, {}, dirs[bit]);
            if (r.levels != want_levels || r.order != want_order)
                report(t, path, line_no,
                       "direction " + std::to_string(bit) + ": levels " + levels_text(r.levels) +
                           " (want " + levels_text(want_levels) + "), order " +
                           order_text(r.order) + " (want " + order_text(want_order) + ")");
        }
    }
    return t;
}

// Each line carries its own expectations, so nothing is kept from one line to the next.
Tally check_characters_file(const std::string& path, const std::string& text, int every) {
    Tally t;
    int line_no = 0;
    for (std::string_view line : fields(text, '\n')) {
        ++line_no;
        if (line.empty() || line[0] == '#') continue;
        auto parts = fields(line, ';');
        if (parts.size() < 5) continue;
        ++t.lines;
        if (every > 1 && t.lines % every) continue;
        std::vector<uint32_t> cps;
        std::vector<Class> classes;
        // Classes come from bidi::class_of rather than the file, so a wrong class lookup can show
        // up here as a failing line.
        for (std::string_view w : words(parts[0])) {
            cps.push_back((uint32_t)std::strtoul(std::string(w).c_str(), nullptr, 16));
            classes.push_back(bidi::class_of(cps.back()));
        }
        int d = std::atoi(std::string(parts[1]).c_str());
        // The numbering differs from the bit positions in BidiTest, where auto comes first. Any
        // value other than 0 or 1 is taken as Auto.
        bidi::Direction dir = d == 0   ? bidi::Direction::LTR
                              : d == 1 ? bidi::Direction::RTL
                                       : bidi::Direction::Auto;
        int want_para = std::atoi(std::string(parts[2]).c_str());
        std::vector<uint8_t> want_levels;
        parse_levels(parts[3], want_levels);
        std::vector<int32_t> want_order = parse_order(parts[4]);
        ++t.cases;
        Result r = run(classes, cps, dir);
        // The paragraph level is compared too, which check_classes_file cannot do, as its lines
        // give none.
        if (r.para != want_para || r.levels != want_levels || r.order != want_order)
            report(t, path, line_no,
                   "paragraph " + std::to_string(r.para) + " (want " + std::to_string(want_para) +
                       "), levels " + levels_text(r.levels) + " (want " + levels_text(want_levels) +
                       "), order " + order_text(r.order) + " (want " + order_text(want_order) +
                       ")");
    }
    return t;
}

} // namespace

int main(int argc, char** argv) {
    int every = 1;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--every") == 0 && i + 1 < argc) every = std::atoi(argv[++i]);
        else files.push_back(argv[i]);
    }
    if (files.empty())
        files = {"/usr/share/unicode/BidiTest.txt", "/usr/share/unicode/BidiCharacterTest.txt"};
    bool bad = false;
    for (const std::string& path : files) {
        // An unreadable file makes the exit status 1, but the remaining files are still checked.
        auto read = base::read_file(path, size_t(64) << 20);
        if (!read) {
            std::fprintf(stderr, "bidicheck: cannot read %s\n", path.c_str());
            bad = true;
            continue;
        }
        const std::string& text = *read;
        // The format is chosen by the path alone: without "BidiCharacterTest" somewhere in it, a
        // file is read as class lines.
        const bool by_class = path.find("BidiCharacterTest") == std::string::npos;
        Tally t = by_class ? check_classes_file(path, text, every)
                           : check_characters_file(path, text, every);
        std::printf("%s: %ld lines, %ld cases checked, %ld failed\n", path.c_str(), t.lines,
                    t.cases, t.failed);
        // A file that yields no case counts as bad, so one in another format, or an N larger than
        // its number of data lines, cannot pass as a success.
        bad |= t.failed > 0 || t.cases == 0;
    }
    return bad ? 1 : 0;
}
