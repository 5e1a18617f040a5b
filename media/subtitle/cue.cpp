// One cue's marked-up text into the model: visible bytes into the text pool, cut into runs where
// the character attributes change (HTML-like tags for SRT and WebVTT, WebVTT character
// references, ASS escapes, braced override blocks in all three), with the cue-wide overrides in
// its look; the placement of Matroska cues in start order; the cues shown at a time.
// Entry points: add_cue, place_last, active. Covered by media/subtitle/test/cue_test.cpp.
#include <algorithm>
#include <cstring>

#include "media/subtitle/scan.h"
#include "media/subtitle/subtitle.h"

namespace subtitle {

namespace {

// The character attributes, compared as a whole.
struct Attrs {
    bool bold = false, italic = false, underline = false, has_colour = false;
    uint8_t colour[4] = {};

    bool operator==(const Attrs& o) const {
        return bold == o.bold && italic == o.italic && underline == o.underline &&
               has_colour == o.has_colour && std::memcmp(colour, o.colour, 4) == 0;
    }
};

struct Named_Colour {
    // Lower case, because font_colour compares exactly and its caller has already lowered the
    // value.
    std::string_view name;
    uint8_t r, g, b;
};
constexpr Named_Colour named_colours[] = {
    {"white", 255, 255, 255}, {"black", 0, 0, 0},       {"red", 255, 0, 0},
    {"lime", 0, 255, 0},      {"green", 0, 255, 0},     {"blue", 0, 0, 255},
    {"yellow", 255, 255, 0},  {"cyan", 0, 255, 255},    {"aqua", 0, 255, 255},
    {"magenta", 255, 0, 255}, {"fuchsia", 255, 0, 255}, {"silver", 192, 192, 192},
    {"gray", 128, 128, 128},  {"grey", 128, 128, 128},
};

struct Reference {
    std::string_view name, text;
};
constexpr Reference references[] = {
    {"&amp;", "&"},
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&nbsp;", "\xC2\xA0"},
    {"&lrm;", "\xE2\x80\x8E"},
    {"&rlm;", "\xE2\x80\x8F"},
};
// A reference's ";" stands within this many bytes after its "&".
constexpr size_t max_reference = 9;

// Lower case only: 'f' gives 15 but 'F' gives -1, so the value must be lowered first, as font()
// does.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "#rrggbb", "#rgb" or a name, lower case.
bool font_colour(std::string_view v, uint8_t rgb[3]) {
    if (v.starts_with('#') && (v.size() == 7 || v.size() == 4)) {
        // In the short form one digit stands for two equal ones, hence the factor 17: "#f80" gives
        // 15 * 17 = 255, 8 * 17 = 136 and 0, the same as "#ff8800".
        const size_t width = v.size() == 7 ? 2 : 1;
        for (size_t i = 0; i < 3; ++i) {
            int value = 0;
            for (size_t k = 0; k < width; ++k) {
                const int d = hex_digit(v[1 + i * width + k]);
                // Earlier channels may already be written here, so a caller must not use rgb after
                // false.
                if (d < 0) return false;
                value = value * 16 + d;
            }
            rgb[i] = uint8_t(width == 1 ? value * 17 : value);
        }
        return true;
    }
    for (const Named_Colour& c : named_colours)
        if (v == c.name) {
            rgb[0] = c.r, rgb[1] = c.g, rgb[2] = c.b;
            return true;
        }
    return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A cue of a block that gave no duration (default_duration), which a later start may shorten.
bool default_length(const Cue& c) {
    // The subtraction is checked because the times can lie far apart; a length that does not fit
    // in 64 bits counts as not the default.
    int64_t d;
    return !__builtin_sub_overflow(c.end, c.start, &d) && d == default_duration;
}

// One add_cue call.
struct Cue_Reader {
    // Text goes straight to the end of s.text and finished runs to the end of s.runs. Tags and
    // blocks write only to `next` and `look`; settle() makes `next` current once the whole tag or
    // block is read.
    Subtitle& s;
    const Look& base;
    // `first` is what the base gives and what an "r" override returns to, `current` belongs to the
    // run being collected, `next` to the text still to come.
    Attrs first, current, next;
    Look look;     // the base with the cue-wide overrides so far
    uint8_t alpha; // of colours given without one
    // Where the run being collected begins in s.text; the bytes from here to the end have no
    // Text_Run yet.
    int64_t run_start;
    bool failed = false;

    Cue_Reader(Subtitle& model, const Look& b) : s(model), base(b), look(b) {
        first.bold = b.bold;
        first.italic = b.italic;
        current = next = first;
        alpha = b.styled ? b.primary[3] : 255;
        run_start = s.text.len;
    }

    void copy(std::string_view bytes) {
        if (!base::array_append(s.text, reinterpret_cast<const uint8_t*>(bytes.data()),
                                int64_t(bytes.size())))
            failed = true;
    }

    void flush() {
        // "<b></b>" changes the attributes twice, yet nothing was collected in between and no run
        // is pushed.
        if (s.text.len == run_start) return;
        Text_Run r;
        r.text_offset = run_start;
        r.text_len = s.text.len - run_start;
        r.bold = current.bold, r.italic = current.italic, r.underline = current.underline;
        r.has_colour = current.has_colour;
        std::memcpy(r.colour, current.colour, 4);
        if (!base::array_push(s.runs, r)) failed = true;
        run_start = s.text.len;
    }

    // After a tag or a block: a change of attributes starts a new run (never an empty one).
    void settle() {
        // A tag that repeats the current state does not split the text. Neighbouring runs can
        // still be equal: "a<b></b>c" leaves "a" and "c" as two plain runs.
        if (next == current) return;
        flush();
        current = next;
        run_start = s.text.len;
    }

    void tag(std::string_view t) {
        const bool closing = t.starts_with('/');
        if (closing) t.remove_prefix(1);
        // The name ends at a blank or a dot: "font color=red" gives "font", the WebVTT "b.loud"
        // gives "b". Other names change nothing, and add_cue skips the whole tag either way, so it
        // never shows as text.
        const std::string_view name = t.substr(0, t.find_first_of(" .\t"));
        // No stack of open tags is kept: one closing tag turns the attribute off, however many
        // opened it.
        if (iequals(name, "b")) next.bold = !closing;
        else if (iequals(name, "i")) next.italic = !closing;
        else if (iequals(name, "u")) next.underline = !closing;
        else if (iequals(name, "font")) font(t, closing);
    }

    void font(std::string_view t, bool closing) {
        // Cleared first, so a closing tag, a font without a colour and an unknown colour all end
        // without one.
        next.has_colour = false;
        const size_t at = ifind(t, "color=");
        if (closing || at == std::string_view::npos) return;
        std::string_view v = t.substr(at + 6);
        // Takes the value out of its quotes: "#FF0000" size="3" loses its outer quotes, then is
        // cut at the first quote or space left, giving #FF0000. If only quotes were there the view
        // is empty, and npos + 1 below wraps to 0 and keeps it empty.
        const size_t from = v.find_first_not_of("\"' ");
        v = from == std::string_view::npos ? std::string_view{} : v.substr(from);
        v = v.substr(0, v.find_last_not_of("\"' ") + 1);
        v = trim(v.substr(0, v.find_first_of("\"' ")));
        char lower[8];
        // Eight bytes are enough: the longest values font_colour accepts, such as "#rrggbb" and
        // "magenta", have seven.
        if (v.size() > sizeof lower) return;
        for (size_t i = 0; i < v.size(); ++i) lower[i] = lower_ascii(v[i]);
        uint8_t rgb[3];
        if (!font_colour({lower, v.size()}, rgb)) return;
        next.has_colour = true;
        next.colour[0] = rgb[0], next.colour[1] = rgb[1], next.colour[2] = rgb[2];
        next.colour[3] = 255;
    }

    void block(std::string_view b) {
        // "\b1\i1" is read as "", "b1" and "i1"; the empty piece matches no override and changes
        // nothing.
        for (;;) {
            const size_t slash = b.find('\\');
            override(b.substr(0, slash));
            if (slash == std::string_view::npos) break;
            b = b.substr(slash + 1);
        }
    }

    void override(std::string_view p) {
        float v;
        int64_t n;
        uint8_t c[4];
        // The extra conditions keep overrides with a common beginning apart: "b700" is bold, but
        // "bord2" has no digit after its "b" and falls through to its own branch; likewise
        // "fscx120" is not taken for a font size.
        if (p == "b0") next.bold = false;
        else if (p.size() >= 2 && p[0] == 'b' && p[1] >= '1' && p[1] <= '9') next.bold = true;
        else if (p == "i0" || p == "i1") next.italic = p[1] == '1';
        else if (p == "u0" || p == "u1") next.underline = p[1] == '1';
        else if (p.size() == 3 && p.starts_with("an") && p[2] >= '1' && p[2] <= '9')
            look.alignment = uint8_t(p[2] - '0');
        else if (p.starts_with('a') && decimal_int(p.substr(1), &n))
            look.alignment = legacy_alignment(n);
        else if (p == "r") {
            // Later text gets the starting attributes again, and the look loses the cue-wide
            // overrides read so far.
            next = first;
            look = base;
        } else if (p.starts_with("pos(")) {
            std::string_view xy = p.substr(4);
            if (xy.ends_with(')')) xy.remove_suffix(1);
            const size_t comma = xy.find(',');
            float x, y;
            // Exactly one comma, and both numbers must parse before either is stored, so a
            // malformed position leaves an earlier one as it was.
            if (comma != std::string_view::npos &&
                xy.find(',', comma + 1) == std::string_view::npos &&
                parse_number(trim(xy.substr(0, comma)), &x) &&
                parse_number(trim(xy.substr(comma + 1)), &y)) {
                look.has_position = true;
                look.pos_x = x, look.pos_y = y;
            }
        } else if (p.size() > 2 && p.starts_with("fs") && is_digit(p[2])) {
            if (parse_number(p.substr(2), &v) && v > 0 && v < max_font_size) look.font_size = v;
        } else if (p.starts_with("bord")) {
            if (parse_number(p.substr(4), &v) && v >= 0 && v < max_outline) look.outline = v;
        } else if (p.starts_with("shad")) {
            if (parse_number(p.substr(4), &v) && v >= 0 && v < max_outline) look.shadow = v;
        } else if (p.starts_with("1c&") || p.starts_with("c&")) {
            // ass_colour gets the value from its "&" on: "1c&H0000FF&" loses two bytes,
            // "c&H0000FF&" one. The alpha comes from the base, not from the value.
            if (ass_colour(p.substr(p[0] == '1' ? 2 : 1), c)) {
                next.has_colour = true;
                next.colour[0] = c[0], next.colour[1] = c[1], next.colour[2] = c[2];
                next.colour[3] = alpha;
            }
        } else if (p.starts_with("3c")) {
            // Three bytes only, so the look keeps its own alpha.
            if (ass_colour(p.substr(2), c)) std::memcpy(look.outline_colour, c, 3);
        } else if (p.starts_with("4c")) {
            if (ass_colour(p.substr(2), c)) std::memcpy(look.back_colour, c, 3);
        }
    }
};

} // namespace

// Appends at most one cue, at the end of s.cues whatever its start, with its runs and text last in
// their pools; place_last builds on that. A cue of zero length is stored, but active never reports
// it.
void add_cue(Subtitle& s, int64_t start, int64_t end, std::string_view text, Text_Markup markup,
             const Look& base) {
    if (end < start) return;
    while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    const int64_t runs_before = s.runs.len, text_before = s.text.len;
    Cue_Reader r(s, base);
    // The bytes that can begin markup in this cue's markup.
    const char* specials = markup == Text_Markup::Ass   ? "{\\\r"
                           : markup == Text_Markup::Vtt ? "<{&\r"
                                                        : "<{\r";
    // If no '>' follows one '<', none follows a later one either, so a text full of unclosed '<'
    // costs one scan to its end, not one for each.
    bool no_angle = false, no_brace = false; // a search for the closing byte already failed
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && !r.failed) {
        const size_t plain = std::min(text.find_first_of(specials, i), n);
        if (plain > i) {
            r.copy(text.substr(i, plain - i));
            i = plain;
            continue;
        }
        const char c = text[i];
        if (c == '<' || c == '{') {
            bool& none = c == '<' ? no_angle : no_brace;
            const size_t close =
                none ? std::string_view::npos : text.find(c == '<' ? '>' : '}', i + 1);
            if (close == std::string_view::npos) {
                none = true;
                // Without its closing byte the bracket is ordinary text: "a < b" shows as written.
                r.copy(text.substr(i, 1));
                ++i;
                continue;
            }
            const std::string_view inside = text.substr(i + 1, close - i - 1);
            if (c == '<') r.tag(inside);
            else r.block(inside);
            // Once per tag or block, so "{\b1\i1}" makes one change of attributes, not two.
            r.settle();
            i = close + 1;
        } else if (c == '\\') {
            if (i + 1 >= n) {
                r.copy("\\");
                ++i;
                continue;
            }
            // An unknown pair is copied and passed over whole, so the brace in "\{" does not open
            // a block.
            const char d = text[i + 1];
            if (d == 'n' || d == 'N') r.copy("\n");
            else if (d == 'h') r.copy(" ");
            else r.copy(text.substr(i, 2));
            i += 2;
        } else if (c == '&') {
            // `semi` counts from the byte after the "&": in "&amp;" it is 3, and the reference is
            // 3 + 2 = 5 bytes long.
            const size_t semi = text.substr(i + 1, max_reference).find(';');
            const Reference* hit = nullptr;
            if (semi != std::string_view::npos)
                for (const Reference& ref : references)
                    if (text.substr(i, semi + 2) == ref.name) hit = &ref;
            if (hit) {
                // The replacement is not scanned again, so "&lt;b&gt;" shows as "<b>" and does not
                // act as a tag.
                r.copy(hit->text);
                i += semi + 2;
            } else {
                r.copy("&");
                ++i;
            }
        } else { // "\r"
            // Dropped, so "\r\n" becomes a single "\n".
            ++i;
        }
    }
    // The last run is still open. This must come before the test below, since it can add the cue's
    // only run or fail.
    r.flush();
    if (!r.failed && s.runs.len > runs_before &&
        base::array_push(s.cues, Cue{start, end, runs_before, s.runs.len - runs_before, r.look}))
        return;
    // Nothing visible, or memory ran out: the cue leaves nothing behind.
    s.runs.len = runs_before;
    s.text.len = text_before;
}

// Expects the last cue to be the one add_cue has just appended, and the cues before it to be
// sorted by start, as the binary search needs.
void place_last(Subtitle& s) {
    const int64_t n = s.cues.len;
    if (n == 0) return;
    // A copy, because the memmove below overwrites the last slot.
    const Cue cue = s.cues[n - 1];
    // The first earlier cue not starting before it: the new cue goes before equal starts.
    const int64_t f = std::lower_bound(s.cues.begin(), s.cues.begin() + (n - 1), cue.start,
                                       [](const Cue& c, int64_t t) { return c.start < t; }) -
                      s.cues.begin();
    auto run_bytes = [&](const Text_Run& r) {
        return std::string_view(reinterpret_cast<const char*>(s.text.data) + r.text_offset,
                                size_t(r.text_len));
    };
    auto drop = [&] {
        // The new cue's runs and text are the tails of their pools, so cutting both at its first
        // run removes it and nothing else. It has at least one run, or add_cue would not have kept
        // it.
        s.text.len = s.runs[cue.first_run].text_offset;
        s.runs.len = cue.first_run;
        s.cues.len = n - 1;
    };
    int64_t k = f;
    for (; k < n - 1 && s.cues[k].start == cue.start && k - f < max_active; ++k) {
        const Cue& other = s.cues[k];
        if (other.run_count != cue.run_count) continue;
        bool same = true;
        for (int64_t i = 0; i < cue.run_count && same; ++i) {
            const Text_Run& a = s.runs[other.first_run + i];
            const Text_Run& b = s.runs[cue.first_run + i];
            // Text, run boundaries and these three attributes decide; colours, look and end are
            // not compared.
            same = a.bold == b.bold && a.italic == b.italic && a.underline == b.underline &&
                   run_bytes(a) == run_bytes(b);
        }
        if (same) return drop(); // a block read again, after a seek
    }
    // Placed in front of max_active cues that start with it, it could never be shown (active
    // looks back over no more): a stream of blocks sharing one time then costs no more than
    // max_active comparisons each.
    if (k - f == max_active) return drop();
    // With starts 1, 3, 5 and a new 3, f is 1: the old 3 and 5 move up one slot and the new cue
    // takes slot 1.
    std::memmove(&s.cues[f + 1], &s.cues[f], size_t(n - 1 - f) * sizeof(Cue));
    s.cues[f] = cue;
    Cue& placed = s.cues[f];
    if (f > 0) {
        Cue& prev = s.cues[f - 1];
        // Only an end that was assumed gives way; a duration the block stated may overlap the next
        // cue.
        if (default_length(prev) && placed.start < prev.end) prev.end = placed.start;
    }
    if (f + 1 < n) {
        const Cue& following = s.cues[f + 1];
        if (default_length(placed) && following.start < placed.end) placed.end = following.start;
    }
}

// Writes the indices of the cues with start <= t < end to `out`, in ascending order, and returns
// how many. `out` needs room for max_active entries. The cues must be sorted by start.
int64_t active(const Subtitle& s, int64_t t, int64_t* out) {
    const int64_t j = std::upper_bound(s.cues.begin(), s.cues.end(), t,
                                       [](int64_t time, const Cue& c) { return time < c.start; }) -
                      s.cues.begin();
    int64_t count = 0;
    // Ends are not sorted, so each candidate is tested. The limit bounds the work, and a long cue
    // with max_active or more later starts before t is no longer found.
    for (int64_t k = j - 1; k >= 0 && k >= j - max_active; --k)
        if (s.cues[k].end > t) out[count++] = k;
    std::reverse(out, out + count);
    return count;
}

} // namespace subtitle
