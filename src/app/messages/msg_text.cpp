// The list's texts (msg_text.h). Covered by src/app/messages/test/msg_text_test.cpp.
#include "src/app/messages/msg_text.h"

#include <array>
#include <cstdio>
#include <ctime>

#include "base/unicode.h"
#include "base/utf8.h"
#include "src/app/messages/list.h"

namespace app {

namespace {

const char* const weekday_names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
const char* const month_names[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

bool local_tm(int64_t t, struct tm* out) {
    time_t tt = time_t(t);
    if (localtime_r(&tt, out)) return true;
    return gmtime_r(&tt, out) != nullptr;
}

// The instant of the local midnight that begins the day of t.
int64_t local_midnight(int64_t t) {
    struct tm m;
    if (!local_tm(t, &m)) return t - ((t % 86400) + 86400) % 86400;
    return t - (m.tm_hour * 3600 + m.tm_min * 60 + m.tm_sec);
}

size_t char_start(std::string_view s, size_t cut) {
    while (cut > 0 && cut < s.size() && (uint8_t(s[cut]) & 0xC0) == 0x80) cut--;
    return cut;
}

} // namespace

std::string day_label(int64_t at, int64_t now_ns) {
    int64_t now = now_ns / 1000000000;
    int64_t today = local_midnight(now), day = local_midnight(at);
    if (day == today) return "Today";
    if (local_midnight(today - 3600) == day) return "Yesterday";
    struct tm a, n;
    local_tm(at, &a);
    local_tm(now, &n);
    char buf[64];
    if (a.tm_year == n.tm_year)
        std::snprintf(buf, sizeof buf, "%s %d %s", weekday_names[a.tm_wday % 7], a.tm_mday,
                      month_names[a.tm_mon % 12]);
    else
        std::snprintf(buf, sizeof buf, "%d %s %d", a.tm_mday, month_names[a.tm_mon % 12],
                      a.tm_year + 1900);
    return buf;
}

void local_day_span(int64_t at, int64_t* lo, int64_t* hi) {
    *lo = local_midnight(at);
    // The next midnight: a day may be 23 or 25 hours long where the clocks change.
    *hi = local_midnight(*lo + 30 * 3600);
    if (*hi <= at) *hi = at + 1;
}

std::string clock_hm_text(int64_t at) {
    struct tm m;
    local_tm(at, &m);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", m.tm_hour, m.tm_min);
    return buf;
}

namespace {

// What a byte starts: a character of a word, an ASCII white space or a character that has to
// be decoded to tell. Most text is ASCII, and this way it is split without decoding (its white
// space, as base::is_white_space has it: the space, and tab to carriage return).
enum : uint8_t { word_byte, space_byte, decode_byte };
constexpr auto byte_kinds = [] {
    std::array<uint8_t, 256> k{};
    for (int b = 0; b < 256; b++)
        k[size_t(b)] = b >= 0x80                              ? decode_byte
                       : b == ' ' || (b >= 0x09 && b <= 0x0D) ? space_byte
                                                              : word_byte;
    return k;
}();

// The length of the character at i and whether it is white space.
size_t char_at(std::string_view text, size_t i, bool* white) {
    const uint8_t k = byte_kinds[uint8_t(text[i])];
    if (k != decode_byte) {
        *white = k == space_byte;
        return 1;
    }
    base::Utf8_Decoded d = base::utf8_decode(text, i);
    *white = base::is_white_space(d.cp);
    return d.len;
}

// s without white space at either end; ASCII ends are trimmed without decoding.
std::string_view trim_white_space(std::string_view s) {
    while (!s.empty() && byte_kinds[uint8_t(s.front())] == space_byte) s.remove_prefix(1);
    while (!s.empty() && byte_kinds[uint8_t(s.back())] == space_byte) s.remove_suffix(1);
    if (!s.empty() && (uint8_t(s.front()) >= 0x80 || uint8_t(s.back()) >= 0x80))
        return base::utf8_trim_white_space(s);
    return s;
}

} // namespace

size_t wrap_words_into(std::string_view text, float width, const Text_Width& measure,
                       size_t max_lines, std::string* out) {
    // The current line is the tail of out from `line`: a word is tried by appending it there
    // and taken back when the line would be too wide, so no candidate line is made apart.
    size_t count = 0, line = out->size();
    size_t i = 0;
    bool white = false;
    while (i < text.size()) {
        size_t n = char_at(text, i, &white);
        if (white) {
            i += n;
            continue;
        }
        const size_t s = i;
        do i += n;
        while (i < text.size() && (n = char_at(text, i, &white), !white));
        std::string_view word = text.substr(s, i - s);
        const size_t kept = out->size();
        if (kept == line) {
            out->append(word);
            continue;
        }
        *out += ' ';
        out->append(word);
        if (measure(std::string_view(*out).substr(line)) > width) {
            out->resize(kept);
            *out += '\n';
            if (++count == max_lines) return count;
            line = out->size();
            out->append(word);
        }
    }
    if (out->size() > line) {
        *out += '\n';
        count++;
    }
    return count;
}

std::vector<std::string> wrap_words(std::string_view text, float width, const Text_Width& measure,
                                    size_t max_lines) {
    std::string joined;
    std::vector<std::string> lines;
    lines.reserve(wrap_words_into(text, width, measure, max_lines, &joined));
    for (size_t at = 0; at < joined.size();) {
        const size_t end = joined.find('\n', at);
        lines.emplace_back(joined, at, end - at);
        at = end + 1;
    }
    return lines;
}

std::string preview_of(std::string_view md) {
    std::string out;
    preview_into(md, &out);
    return out;
}

void preview_into(std::string_view md, std::string* to) {
    std::string& out = *to;
    out.clear();
    size_t i = 0;
    while (i < md.size() && out.size() < 221) {
        size_t e = md.find('\n', i);
        if (e == std::string_view::npos) e = md.size();
        std::string_view l = trim_white_space(md.substr(i, e - i));
        i = e + 1;
        if (l.empty() || l[0] == '#' || l[0] == '|' || l.substr(0, 3) == "```") continue;
        while (!l.empty() && std::string_view("-*+> ").find(l[0]) != std::string_view::npos)
            l.remove_prefix(1);
        if (l.size() > 300) l = l.substr(0, char_start(l, 300));
        if (!out.empty()) out += ' ';
        // Links shown as their text. The next "](" and ")" found stay the next ones while they
        // lie ahead of the "[", so a line of many brackets is not searched again for each.
        size_t k = 0, mid = 0, close = 0;
        bool looked = false;
        while (k < l.size()) {
            size_t open = l.find('[', k);
            if (open == std::string_view::npos) {
                out.append(l.substr(k));
                break;
            }
            out.append(l.substr(k, open - k));
            if (!looked || (mid != std::string_view::npos && mid < open)) mid = l.find("](", open);
            if (!looked || (close != std::string_view::npos && close < open))
                close = l.find(')', open);
            looked = true;
            if (mid != std::string_view::npos && close != std::string_view::npos && close > mid) {
                out.append(l.substr(open + 1, mid - open - 1));
                k = close + 1;
            } else {
                out += '[';
                k = open + 1;
            }
        }
    }
}

int name_colour_slot(std::string_view name) {
    std::string low = lower_text(name);
    uint32_t h = 2166136261u;
    for (unsigned char c : low) {
        h ^= c;
        h *= 16777619u;
    }
    uint32_t r = low.empty() ? 1 : h % 6;
    static const int slots[] = {10, 11, 12, 13, 14, 9};
    return slots[r];
}

std::string size_text(int64_t n) {
    char buf[32];
    if (n < 1024) std::snprintf(buf, sizeof buf, "%lld bytes", (long long)n);
    else if (n < 1048576) std::snprintf(buf, sizeof buf, "%.1f KB", double(n) / 1024);
    else std::snprintf(buf, sizeof buf, "%.1f MB", double(n) / 1048576);
    return buf;
}

} // namespace app
