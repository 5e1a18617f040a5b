// Colours and hyperlinks of ls: the LS_COLORS table with its escapes, the colour of an entry, the
// decision whether colours are on, and file: addresses. Covered by tools/cmd/test/ls_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/cmd/kt/lib/fs.h"

namespace kt {

struct Tool_Ctx;

struct Ls_Colours {
    std::string lc, rc, rs, ec;
    bool ec_set = false;
    std::string no, fi, di, ln, pi, so, bd, cd, mi, or_, ex, do_, su, sg, st, ow, tw, ca, mh, cl;
    bool ln_target = false;
    std::vector<std::pair<std::string, std::string>> ext; // (pattern, colour), in given order
    // Each pattern's case fold, and whether no other pattern (apart from copies of its own text)
    // folds the same; made by fold_patterns once ext is complete.
    std::vector<std::u32string> ext_fold;
    std::vector<bool> ext_fold_alone;
};

// Fills ext_fold and ext_fold_alone from ext.
void fold_patterns(Ls_Colours& t);

// The table in force before LS_COLORS is read.
Ls_Colours default_colours();

struct Funky {
    std::string text;
    bool ok;
    size_t next; // the index of the terminator, or the end
};
// Decodes one LS_COLORS value from `start` up to ':' (or '=' with equals_ends).
Funky funky(std::string_view value, size_t start, bool equals_ends);
bool colour_is_set(std::string_view c);

// Parses LS_COLORS into `table` (which holds the defaults); false when it cannot be parsed, after
// writing the unknown-key message where there is one.
bool parse_ls_colors(Tool_Ctx& cx, std::string_view value, Ls_Colours& table);
// Whether TERM (with COLORTERM unset) names a terminal that shows colours.
bool term_has_colours(std::string_view term);

// The colour of an entry; empty for none.
std::string_view entry_colour(const Ls_Colours& t, std::string_view name, File_Kind kind,
                              uint32_t mode, int64_t links, bool target_ok);

// "file://" HOST PATH[/NAME], percent-encoded.
std::string hyper_url(std::string_view host, std::string_view folder, std::string_view name);
void pct_path(std::string& out, std::string_view path);

} // namespace kt
