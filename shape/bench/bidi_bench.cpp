// Bidi levels per second beside fribidi, in the same run, on real mixed text: the Arabic and
// Hebrew translations of the programs installed here (their message catalogues under
// /usr/share/locale), one paragraph a line, with Latin names, digits, placeholders and
// brackets among the right-to-left words. Both sides start from code points: the class (and
// bracket) look-ups, the paragraph's levels and the line rule.
//   bidi_bench [repeats]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include <fribidi.h>

#include "base/file.h"
#include "base/utf8.h"
#include "shape/bidi.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads outside the file give 0, so a cut-off catalogue needs no checks at the call sites. memcpy
// is used because the offset may not be aligned for a uint32_t.
uint32_t u32_at(const std::string& s, size_t at, bool swap) {
    if (at + 4 > s.size()) return 0;
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return swap ? __builtin_bswap32(v) : v;
}

// The translated strings of a message catalogue, split into lines, as code points.
void catalogue_lines(const std::string& mo, std::vector<std::vector<uint32_t>>& out) {
    // The magic number also tells the byte order. If it does not match as read, the file is taken
    // as swapped, and the next line gives up if it does not match that way either.
    bool swap = u32_at(mo, 0, false) != 0x950412de;
    if (u32_at(mo, 0, swap) != 0x950412de) return;
    // In the gettext format the string count is at byte 8 and the offset of the translation table
    // at byte 16. Each table entry is a length followed by an offset, four bytes each.
    uint32_t n = u32_at(mo, 8, swap), table = u32_at(mo, 16, swap);
    for (uint32_t i = 1; i < n; ++i) { // entry 0 is the catalogue's header
        uint32_t len = u32_at(mo, table + 8 * i, swap), off = u32_at(mo, table + 8 * i + 4, swap);
        // Added in 64 bits so that a large offset plus length cannot wrap round and pass the test.
        if (off + uint64_t(len) > mo.size()) continue;
        std::string_view text(mo.data() + off, len);
        std::vector<uint32_t> line;
        // The loop runs once with at equal to the size, which flushes the last line. A zero byte
        // also ends a line, as it separates plural forms. Empty lines are dropped, and the timing
        // code relies on that when it reads the level at l.size() - 1.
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
}

// Keeps the fastest run, the one least disturbed by other work on the machine. repeats must be at
// least 1, or the starting value comes back.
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

} // namespace

int main(int argc, char** argv) {
    // An argument that is not a number reads as 0 and is raised to 1.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    for (const char* lang : {"ar", "he"}) {
        std::string dir = std::string("/usr/share/locale/") + lang + "/LC_MESSAGES";
        std::vector<std::vector<uint32_t>> lines;
        // A directory that cannot be opened just leaves lines empty, which is reported below
        // before the next language is tried.
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string name = e->d_name;
                if (name.size() < 4 || name.compare(name.size() - 3, 3, ".mo") != 0) continue;
                auto mo = base::read_file(dir + "/" + name, size_t(64) << 20);
                if (mo) catalogue_lines(*mo, lines);
            }
            closedir(d);
        }
        size_t chars = 0, longest = 0;
        for (auto& l : lines) chars += l.size(), longest = std::max(longest, l.size());
        if (lines.empty()) {
            std::printf("%s: no message catalogues in %s\n", lang, dir.c_str());
            continue;
        }
        // Sized once for the longest line and shared by all lines, so the timed loops do not grow
        // these buffers.
        std::vector<bidi::Class> classes(longest);
        std::vector<uint8_t> levels(longest), line_levels(longest);
        // The two must agree on every level before their times mean anything.
        std::vector<FriBidiCharType> types(longest);
        std::vector<FriBidiBracketType> brackets(longest);
        std::vector<FriBidiLevel> flevels(longest);
        size_t differ = 0;
        for (auto& l : lines) {
            for (size_t i = 0; i < l.size(); ++i) classes[i] = bidi::class_of(l[i]);
            // Narrowed to this line, because the rest of the buffer may hold classes from a longer
            // one.
            std::span<const bidi::Class> c(classes.data(), l.size());
            uint8_t para = bidi::resolve_paragraph(c, l, bidi::Direction::Auto, 0, levels);
            bidi::line_levels(c, levels, para, line_levels);
            const FriBidiChar* s = reinterpret_cast<const FriBidiChar*>(l.data());
            const FriBidiStrIndex n = FriBidiStrIndex(l.size());
            fribidi_get_bidi_types(s, n, types.data());
            // The bracket look-up takes the types as input, so it has to follow the call that
            // fills them.
            fribidi_get_bracket_types(s, n, types.data(), brackets.data());
            // Asks fribidi to find the direction from the text, as Direction::Auto does on our
            // side. The call writes its answer back here, so it is set afresh for each line.
            FriBidiParType dir = FRIBIDI_PAR_ON;
            fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &dir,
                                                flevels.data());
            // Characters our side marks as removed are left out of the comparison, as they have no
            // level to compare.
            bool same = true;
            for (size_t i = 0; i < l.size(); ++i)
                same &= line_levels[i] == bidi::removed_level || line_levels[i] == flevels[i];
            // Every differing line is counted, but only the first three for each language are
            // printed in full.
            if (!same && ++differ <= 3) {
                std::string text;
                for (uint32_t cp : l) base::utf8_append(text, cp);
                std::printf("  levels differ: %s\n   ours:", text.c_str());
                for (size_t i = 0; i < l.size(); ++i) std::printf(" %d", line_levels[i]);
                std::printf("\n   fribidi:");
                for (size_t i = 0; i < l.size(); ++i) std::printf(" %d", flevels[i]);
                std::printf("\n");
            }
        }
        uint64_t ours_sum = 0, theirs_sum = 0;
        double ours = best_seconds(repeats, [&] {
            ours_sum = 0;
            for (auto& l : lines) {
                for (size_t i = 0; i < l.size(); ++i) classes[i] = bidi::class_of(l[i]);
                std::span<const bidi::Class> c(classes.data(), l.size());
                uint8_t para = bidi::resolve_paragraph(c, l, bidi::Direction::Auto, 0, levels);
                bidi::line_levels(c, levels, para, line_levels);
                ours_sum += line_levels[l.size() - 1];
            }
        });
        // Makes the same four kinds of step as the comparison above, including the reset of dir,
        // so each run repeats the full work from code points to levels.
        double theirs = best_seconds(repeats, [&] {
            theirs_sum = 0;
            for (auto& l : lines) {
                const FriBidiChar* s = reinterpret_cast<const FriBidiChar*>(l.data());
                const FriBidiStrIndex n = FriBidiStrIndex(l.size());
                fribidi_get_bidi_types(s, n, types.data());
                fribidi_get_bracket_types(s, n, types.data(), brackets.data());
                FriBidiParType dir = FRIBIDI_PAR_ON;
                FriBidiLevel max = fribidi_get_par_embedding_levels_ex(
                    types.data(), brackets.data(), n, &dir, flevels.data());
                theirs_sum += flevels[l.size() - 1] + max;
            }
        });
        std::printf("%s: %zu lines, %zu characters (message catalogues of %s)\n", lang,
                    lines.size(), chars, dir.c_str());
        // Time is shown in milliseconds and speed in millions of characters: 2,000,000 characters
        // in 0.01 s print as 10.000 ms and 200.0 M.
        std::printf("  ours     %8.3f ms  %7.1f M characters/s\n", ours * 1e3, chars / ours / 1e6);
        std::printf("  fribidi  %8.3f ms  %7.1f M characters/s\n", theirs * 1e3,
                    chars / theirs / 1e6);
        // Their time over ours, so above 1 means ours is faster: 20 ms against 10 ms prints 2.00x.
        std::printf("  ratio    %.2fx fribidi's speed; levels differ on %zu lines\n", theirs / ours,
                    differ);
    }
    // Differing levels do not change the exit status; they show only in the printed output.
    return 0;
}
