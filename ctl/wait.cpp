// Waiting for a line on a split's screen. Covered by ctl/test/server_test.cpp.
#include "ctl/wait.h"

#include <algorithm>
#include <cstdlib>

#include "base/clock.h"
#include "base/text.h"
#include "regex/regex.h"

namespace ctl {

namespace {

constexpr double wait_default_s = 30;
// Between looks at the screen the thread sleeps at most this long.
constexpr int64_t look_every_ms = 1000;

} // namespace

Answer wait_serve(Port_Call& call) {
    Server& s = call.s;
    const Ctl_Key& key = call.key;
    const Words& words = call.words;
    if (words.size() < 2) return {"wait <split> --pattern REGEX [--timeout SECONDS]", false};
    Words after(words.begin() + 1, words.end());
    auto pattern = arg_value(after, "--pattern");
    if (!pattern) return {"wait needs --pattern REGEX", false};
    regex::Compiled c = regex::compile(*pattern, regex::Regex_Options{});
    if (!c.regex)
        return {"the pattern does not parse: " + std::string(regex::fixed_text(c.error)), false};
    double limit_s = wait_default_s;
    if (auto t = arg_value(words, "--timeout"))
        limit_s = decimal_number(*t).value_or(wait_default_s);
    if (!s.hub) return {"this port serves no events", false};
    const int64_t start = base::monotonic_ns();
    const int64_t limit_ns = (int64_t)(std::max(0.0, std::min(limit_s, 1e9)) * 1e9);
    Event_Hub& hub = *s.hub;
    Event_Listener* l =
        events_listen(hub, 1u << (int)Event_Kind::Screen, whole_number(words[1]).value_or(0));
    regex::Matcher m;
    regex::matcher_init(m, c.regex);
    Answer out;
    bool answered = false;
    const Word_Row* screen_row = row_of(s, "screen");
    while (!answered) {
        Answer screen =
            on_window(s, request_make(screen_row, key.name, key.scopes, {"screen", words[1]}),
                      wait_ordinary_ms);
        if (!screen.ok) {
            out = screen;
            break;
        }
        size_t at = 0;
        const std::string& text = screen.text;
        while (at < text.size()) {
            size_t nl = text.find('\n', at);
            if (nl == std::string::npos) nl = text.size();
            std::string_view line = std::string_view(text).substr(at, nl - at);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (regex::is_match(m, line)) {
                out = {std::string(line), true};
                answered = true;
                break;
            }
            at = nl + 1;
        }
        if (answered) break;
        int64_t left = limit_ns - (base::monotonic_ns() - start);
        if (left <= 0) {
            out = {base::str_printf("no line matched within %.0f s", limit_s), false};
            break;
        }
        (void)events_take(*l, std::min<int64_t>(look_every_ms, (left + 999'999) / 1'000'000));
    }
    regex::matcher_destroy(m);
    regex::destroy(c.regex);
    events_stop(hub, l);
    return out;
}

} // namespace ctl
