// The desktop step: a notice's texts cleaned and handed to notify-send as separate arguments
// (never through a shell) on a thread that waits while the notice stays up, and a click read
// back from its output. Covered by notify/test/notify_test.cpp.
#include <csignal>
#include <thread>

#include "base/utf8.h"
#include "notify/notify.h"
#include "proc/proc.h"

namespace notify {

namespace {

// notify-send prints an action's name; nothing longer is kept.
constexpr size_t output_max = 4096;
constexpr size_t title_chars = 64, body_chars = 256;

bool unwanted(uint32_t cp) {
    return cp == base::replacement_char || cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) ||
           cp == 0x2028 || cp == 0x2029;
}

} // namespace

void detached_start(std::function<void()> fn) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread(std::move(fn)).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

std::string deliver_clean(std::string_view text, size_t limit) {
    std::string out;
    size_t written = 0;
    bool gap = false;
    for (size_t i = 0; i < text.size() && written < limit;) {
        base::Utf8_Decoded d = base::utf8_decode(text, i);
        if (unwanted(d.cp)) {
            gap = written > 0;
        } else {
            if (gap) out += ' ';
            gap = false;
            out.append(text.substr(i, d.len));
            ++written;
        }
        i += d.len;
    }
    return out;
}

std::string markup_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

std::vector<std::string> deliver_argv(std::string_view program_name, std::string_view title,
                                      std::string_view body, bool waiting) {
    std::vector<std::string> argv = {"notify-send", "-a", std::string(program_name)};
    if (waiting) argv.insert(argv.end(), {"-A", "default=Open", "--wait"});
    argv.insert(argv.end(), {"--", std::string(title), std::string(body)});
    return argv;
}

bool deliver_run(Deliver_State& d, std::string_view program_name, std::string_view title,
                 std::string_view body, std::string_view payload) {
    std::string t = deliver_clean(title, title_chars);
    std::string b = markup_escape(deliver_clean(body, body_chars));
    std::vector<std::string> argv = deliver_argv(program_name, t, b, true);
    argv[0] = d.program;
    std::string out;
    int status = proc::run_captured(argv, &out, false, output_max);
    if (status == proc::run_not_started) return false;
    if (status != 0) {
        // An older notify-send knows neither actions nor waiting.
        std::vector<std::string> plain = deliver_argv(program_name, t, b, false);
        plain[0] = d.program;
        std::string ignored;
        (void)proc::run_captured(plain, &ignored, false, output_max);
        return false;
    }
    if (out.find("default") == std::string::npos) return false;
    {
        std::lock_guard<std::mutex> held(d.lock);
        size_t n = std::min(payload.size(), sizeof d.payload);
        // Cut back to the start of a character.
        while (n > 0 && n < payload.size() && ((uint8_t)payload[n] & 0xc0) == 0x80) --n;
        std::copy(payload.begin(), payload.begin() + (ptrdiff_t)n, d.payload);
        d.payload_len = n;
    }
    d.clicked.exchange(true);
    if (d.wake) d.wake(d.wake_ctx);
    return true;
}

bool deliver_show(Deliver_State& d, std::string_view program_name, std::string_view title,
                  std::string_view body, std::string_view payload) {
    if (d.running.fetch_add(1) >= deliver_threads_max) {
        d.running.fetch_sub(1);
        return false;
    }
    // The thread owns copies of the texts; it is never joined, so a notify-send that hangs
    // keeps no one from leaving.
    detached_start([&d, name = std::string(program_name), t = std::string(title),
                    b = std::string(body), p = std::string(payload)] {
        (void)deliver_run(d, name, t, b, p);
        d.running.fetch_sub(1);
    });
    return true;
}

} // namespace notify
