// The subtitle model's life, the line and time grammar every text format shares, recognition of
// WebVTT, ASS/SSA and SRT files, the SRT and WebVTT grammars and Matroska text blocks, and the
// small readers of scan.h. Entry points: init, destroy, parse, parse_srt, parse_vtt, add_block,
// next_line, parse_time, parse_timing. Covered by media/subtitle/test/text_test.cpp.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/number.h"
#include "base/utf8.h"
#include "media/subtitle/scan.h"
#include "media/subtitle/subtitle.h"

namespace subtitle {

namespace {

// Times past this many hours are refused: no video runs that long, and the sum stays in range.
constexpr int64_t max_hours = 10000;

bool contains_arrow(std::string_view line) { return line.find("-->") != std::string_view::npos; }

// Cue lines joined with "\n" into one buffer, reused from cue to cue.
struct Joined {
    base::Array<uint8_t> bytes;
    // Stays set until clear, so a cue with a line lost to a failed allocation is left out whole
    // instead of shown with a gap.
    bool failed = false;

    void clear() {
        bytes.len = 0;
        failed = false;
    }
    void add(std::string_view line) {
        // The separator goes before every line but the first, told by the length; the parsers stop
        // at blank lines, so a first line is never empty.
        if (bytes.len > 0 && !base::array_push(bytes, uint8_t('\n'))) failed = true;
        if (!base::array_append(bytes, reinterpret_cast<const uint8_t*>(line.data()),
                                int64_t(line.size())))
            failed = true;
    }
    std::string_view view() const {
        return {reinterpret_cast<const char*>(bytes.data), size_t(bytes.len)};
    }
};

std::string_view drop_bom(std::string_view s) {
    return s.starts_with("\xEF\xBB\xBF") ? s.substr(3) : s;
}

// A WebVTT block that is not a cue: comments, style sheets and regions, up to a blank line.
bool skipped_block(std::string_view line) {
    return line.starts_with("NOTE") || line.starts_with("STYLE") || line.starts_with("REGION");
}

int64_t add_saturated(int64_t a, int64_t b) {
    int64_t r;
    // A sum overflows only when both terms have the same sign, so the sign of b tells which end
    // was passed.
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

} // namespace

// parse_int also reads prefixed numbers such as 0x1; letting only digits and underscores through
// first keeps times decimal.
bool decimal_int(std::string_view s, int64_t* out) {
    size_t i = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    for (; i < s.size(); ++i)
        if ((s[i] < '0' || s[i] > '9') && s[i] != '_') return false;
    return base::parse_int(s, out);
}

bool parse_number(std::string_view s, float* out) {
    // from_chars takes a minus but no plus, so the plus is removed here; without the check that
    // follows, +-1 would then read as -1.
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('-')) return false;
    }
    float v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // The whole string must be used, so 12px is refused; from_chars also reads inf and nan, which
    // are refused here.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

// needle must be given in lower case, because only hay is folded.
size_t ifind(std::string_view hay, std::string_view needle) {
    if (needle.empty()) return 0;
    for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && lower_ascii(hay[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

std::string_view trim(std::string_view s) { return base::utf8_trim_white_space(s); }

bool is_integer(std::string_view s) {
    std::string_view digits = s.starts_with('+') || s.starts_with('-') ? s.substr(1) : s;
    // The number reader also knows base 12 ("0z"), which cue numbers never use.
    if (digits.starts_with("0z") || digits.starts_with("0Z")) return false;
    int64_t v;
    return base::parse_int(s, &v);
}

// Each array of the model needs its allocator set here and its release in destroy, the two inner
// arrays of style_map included.
void init(Subtitle& s, const base::Allocator& a) {
    s = Subtitle{};
    s.cues.alloc = s.runs.alloc = a;
    s.text.alloc = s.styles.alloc = s.style_names.alloc = a;
    s.style_map.keys.alloc = a;
    s.style_map.slots.alloc = a;
}

void destroy(Subtitle& s) {
    base::array_free(s.cues);
    base::array_free(s.runs);
    base::array_free(s.text);
    base::array_free(s.styles);
    base::array_free(s.style_names);
    base::array_free(s.style_map.keys);
    base::array_free(s.style_map.slots);
    s = Subtitle{};
}

Line_Split next_line(std::string_view bytes) {
    size_t nl = bytes.find('\n');
    std::string_view line = bytes.substr(0, nl);
    std::string_view rest =
        nl == std::string_view::npos ? std::string_view{} : bytes.substr(nl + 1);
    while (line.ends_with('\r')) line.remove_suffix(1);
    return {line, rest};
}

// Splits at the colons: 1:02:03.5 gives h 1, m 2, sec 3 and a fraction of 500000000, in total
// 3723.5 s. With one colon the first part is minutes. *ns is written only on success.
bool parse_time(std::string_view t, int64_t* ns) {
    size_t c1 = t.find(':');
    if (c1 == std::string_view::npos) return false;
    size_t c2 = t.find(':', c1 + 1);
    if (c2 != std::string_view::npos && t.find(':', c2 + 1) != std::string_view::npos) return false;
    int64_t h = 0, m = 0, sec = 0;
    std::string_view seconds;
    if (c2 == std::string_view::npos) {
        if (!decimal_int(t.substr(0, c1), &m)) return false;
        seconds = t.substr(c1 + 1);
    } else {
        if (!decimal_int(t.substr(0, c1), &h) || !decimal_int(t.substr(c1 + 1, c2 - c1 - 1), &m))
            return false;
        seconds = t.substr(c2 + 1);
    }
    size_t cut = seconds.find_first_of(",.");
    if (!decimal_int(seconds.substr(0, cut), &sec)) return false;
    int64_t fraction = 0;
    if (cut != std::string_view::npos) {
        std::string_view f = seconds.substr(cut + 1);
        // The first digit counts tenths: 5 gives 500000000. Integer division brings the weight to
        // 0 after nine digits, so a longer fraction is still checked for digits but cannot
        // overflow.
        int64_t weight = ns_per_second / 10;
        for (char c : f) {
            if (c < '0' || c > '9') return false;
            fraction += (c - '0') * weight; // digits past the ninth weigh nothing
            weight /= 10;
        }
    }
    // The sign is tested on the values, so -0 passes. Only the hours have a bound, which keeps h *
    // 60 in range without a check; minutes and seconds can be huge, hence the overflow tests
    // below.
    if (h > max_hours || h < 0 || m < 0 || sec < 0) return false;
    int64_t total;
    if (__builtin_mul_overflow(h * 60, 60, &total) || __builtin_mul_overflow(m, 60, &m) ||
        __builtin_add_overflow(total, m, &total) || __builtin_add_overflow(total, sec, &total) ||
        __builtin_mul_overflow(total, ns_per_second, &total) ||
        __builtin_add_overflow(total, fraction, &total))
        return false;
    *ns = total;
    return true;
}

bool parse_timing(std::string_view line, int64_t* start, int64_t* end) {
    size_t arrow = line.find("-->");
    if (arrow == std::string_view::npos) return false;
    // Trimmed before the cut at white space: otherwise the blank after the arrow would leave an
    // empty end time.
    std::string_view to = trim(line.substr(arrow + 3));
    to = to.substr(0, to.find_first_of(" \t")); // cue settings such as align:start
    int64_t a, b;
    // A cue of zero length passes. Neither output is written unless both times are good.
    if (!parse_time(trim(line.substr(0, arrow)), &a) || !parse_time(to, &b) || b < a) return false;
    *start = a;
    *end = b;
    return true;
}

void parse_srt(Subtitle& s, std::string_view text) {
    Joined joined;
    joined.bytes.alloc = s.text.alloc;
    std::string_view rest = drop_bom(text);
    while (!rest.empty()) {
        Line_Split l = next_line(rest);
        rest = l.rest;
        int64_t start, end;
        // Also passes over cue numbers, blank lines and the text of a cue whose timing was
        // refused.
        if (!contains_arrow(l.line) || !parse_timing(l.line, &start, &end)) continue;
        joined.clear();
        // A break leaves rest at the line that ended the text, so the outer loop reads it next and
        // a timing line there starts its own cue.
        while (!rest.empty()) {
            Line_Split t = next_line(rest);
            std::string_view trimmed = trim(t.line);
            if (trimmed.empty() || contains_arrow(t.line)) break;
            // The next cue's number: an integer line followed by a timing line.
            if (is_integer(trimmed) && !t.rest.empty() && contains_arrow(next_line(t.rest).line))
                break;
            joined.add(t.line);
            rest = t.rest;
        }
        if (!joined.failed) add_cue(s, start, end, joined.view(), Text_Markup::Srt, Look{});
    }
    base::array_free(joined.bytes);
}

void parse_vtt(Subtitle& s, std::string_view text) {
    Joined joined;
    joined.bytes.alloc = s.text.alloc;
    // Drops the first line unread. If blank lines come before the header, the header itself is
    // skipped later as a line without an arrow.
    std::string_view rest = next_line(drop_bom(text)).rest; // the "WEBVTT" line
    while (!rest.empty()) {
        Line_Split l = next_line(rest);
        rest = l.rest;
        // Tested before the arrow, because a comment may hold a timing line. Inside a cue's text
        // these words have no such meaning: the loop that collects the text does not look for
        // them.
        if (skipped_block(l.line)) {
            while (!rest.empty()) {
                Line_Split b = next_line(rest);
                rest = b.rest;
                if (trim(b.line).empty()) break;
            }
            continue;
        }
        int64_t start, end;
        if (!contains_arrow(l.line) || !parse_timing(l.line, &start, &end)) continue;
        joined.clear();
        while (!rest.empty()) {
            Line_Split t = next_line(rest);
            if (trim(t.line).empty() || contains_arrow(t.line)) break;
            joined.add(t.line);
            rest = t.rest;
        }
        if (!joined.failed) add_cue(s, start, end, joined.view(), Text_Markup::Vtt, Look{});
    }
    base::array_free(joined.bytes);
}

// True means the format was recognised, even if no cue came out; on false nothing was added.
bool parse(Subtitle& s, std::string_view file) {
    std::string_view text = drop_bom(file);
    std::string_view trimmed = trim(text);
    if (trimmed.starts_with("WEBVTT")) {
        parse_vtt(s, text);
    } else if (trimmed.starts_with("[Script Info]") || trimmed.starts_with("[V4")) {
        parse_ass(s, text);
    } else {
        // SRT has no signature, so the first two lines must look like a cue: an integer, then a
        // line with an arrow.
        Line_Split first = next_line(trimmed);
        if (!is_integer(trim(first.line)) || !contains_arrow(next_line(first.rest).line))
            return false;
        parse_srt(s, text);
    }
    sort_cues(s);
    return true;
}

// Only the cues move; their runs are reached by index and stay where they are.
void sort_cues(Subtitle& s) {
    // Equal starts keep their file order.
    if (s.cues.len >= 2)
        std::stable_sort(s.cues.begin(), s.cues.end(),
                         [](const Cue& a, const Cue& b) { return a.start < b.start; });
}

void add_block(Subtitle& s, std::string_view codec, std::string_view block, int64_t time,
               int64_t duration) {
    // A missing duration, 0 or less, becomes the default; saturation keeps a time near INT64_MAX
    // from wrapping to an end before its start.
    const int64_t end = add_saturated(time, duration < 1 ? default_duration : duration);
    // add_cue can add nothing, for example for markup alone; the count tells whether there is a
    // new last cue for place_last to handle.
    const int64_t before = s.cues.len;
    if (codec == "S_TEXT/UTF8") {
        add_cue(s, time, end, block, Text_Markup::Srt, Look{});
    } else if (codec == "S_TEXT/WEBVTT") {
        add_cue(s, time, end, block, Text_Markup::Vtt, Look{});
    } else if (codec == "D_WEBVTT/SUBTITLES" || codec == "D_WEBVTT/CAPTIONS" ||
               codec == "D_WEBVTT/DESCRIPTIONS") {
        // The block's first two lines are the cue's identifier and its settings.
        add_cue(s, time, end, next_line(next_line(block).rest).rest, Text_Markup::Vtt, Look{});
    } else if (codec == "S_TEXT/ASS" || codec == "S_TEXT/SSA" || codec == "S_ASS" ||
               codec == "S_SSA") {
        std::string_view fields[block_fields.count];
        std::string_view rest = block;
        int64_t n = 0;
        // Splits off all fields but the last. With a count of 9 that takes eight commas; a block
        // with fewer is left out by the return below.
        for (; n < block_fields.count - 1; ++n) {
            size_t comma = rest.find(',');
            if (comma == std::string_view::npos) break;
            fields[n] = rest.substr(0, comma);
            rest = rest.substr(comma + 1);
        }
        if (n < block_fields.count - 1) return;
        fields[n] = rest; // the text keeps its commas
        Look look = dialogue_look(s, fields, block_fields.count, block_fields);
        add_cue(s, time, end, fields[block_fields.text], Text_Markup::Ass, look);
    }
    if (s.cues.len > before) place_last(s);
}

} // namespace subtitle
