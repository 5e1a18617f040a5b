// The list's texts (msg_text.h). Covered by src/app/messages/test/msg_text_test.cpp.
#include "src/app/messages/msg_text.h"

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

std::vector<std::string> wrap_words(std::string_view text, float width, const Text_Width& measure,
                                    size_t max_lines) {
    std::vector<std::string> lines;
    std::string line;
    size_t i = 0;
    while (i < text.size()) {
        base::Utf8_Decoded d = base::utf8_decode(text, i);
        if (base::is_white_space(d.cp)) {
            i += d.len;
            continue;
        }
        size_t s = i;
        while (i < text.size()) {
            d = base::utf8_decode(text, i);
            if (base::is_white_space(d.cp)) break;
            i += d.len;
        }
        std::string_view word = text.substr(s, i - s);
        std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
        if (!line.empty() && measure(candidate) > width) {
            lines.push_back(std::move(line));
            if (max_lines && lines.size() >= max_lines) return lines;
            line = std::string(word);
        } else {
            line = std::move(candidate);
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::string preview_of(std::string_view md) {
    std::string out;
    size_t i = 0;
    while (i < md.size() && out.size() < 221) {
        size_t e = md.find('\n', i);
        if (e == std::string_view::npos) e = md.size();
        std::string_view l = base::utf8_trim_white_space(md.substr(i, e - i));
        i = e + 1;
        if (l.empty() || l[0] == '#' || l[0] == '|' || l.substr(0, 3) == "```") continue;
        while (!l.empty() && std::string_view("-*+> ").find(l[0]) != std::string_view::npos)
            l.remove_prefix(1);
        if (l.size() > 300) l = l.substr(0, char_start(l, 300));
        if (!out.empty()) out += ' ';
        // Links shown as their text.
        size_t k = 0;
        while (k < l.size()) {
            size_t open = l.find('[', k);
            if (open == std::string_view::npos) {
                out.append(l.substr(k));
                break;
            }
            out.append(l.substr(k, open - k));
            size_t mid = l.find("](", open);
            size_t close = l.find(')', open);
            if (mid != std::string_view::npos && close != std::string_view::npos && close > mid) {
                out.append(l.substr(open + 1, mid - open - 1));
                k = close + 1;
            } else {
                out += '[';
                k = open + 1;
            }
        }
    }
    return out;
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
