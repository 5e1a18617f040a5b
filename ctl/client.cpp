// The clients' side of the control port. Covered by ctl/test/client_test.cpp.
#include "ctl/client.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/file.h"
#include "localchan/localchan.h"

namespace ctl {

// Carries one request to the control port and turns the reply into a result a sub-command can
// show. port_call_at runs port_exchange, which opens its own connection, sends a length-prefixed
// frame and records the stage it reached. Only a whole reply goes on to port_answer, while the
// earlier stages get fixed wording or an empty text.
Exchange_Result port_exchange(const std::string& path, std::string_view first_line,
                              const Words& words, const std::string* body, int64_t timeout_ms) {
    Exchange_Result r;
    const int64_t began = base::monotonic_ns();
    // What is left of the time limit, at least 0 (-1: none).
    auto left = [&]() -> int64_t {
        if (timeout_ms < 0) return -1;
        // With a limit of 1500 ms and 400 ms gone this gives 1100, so connecting and both reads
        // draw on one budget.
        return std::max<int64_t>(0, timeout_ms - (base::monotonic_ns() - began) / 1'000'000);
    };
    localchan::Conn* c = localchan::connect(path, timeout_ms);
    if (!c) {
        r.timed_out = timeout_ms >= 0 && left() == 0;
        return r;
    }
    std::string text(first_line);
    text += '\n';
    text += words_line(words);
    if (body) {
        // The NUL goes out even for an empty body, so an empty body and a null one differ on the
        // wire.
        text += '\0';
        text += *body;
    }
    uint8_t len[4];
    base::store_le32(len, (uint32_t)text.size());
    if (!localchan::send(*c, len, 4) || !localchan::send(*c, text)) {
        r.stage = Exchange::Send_Failed;
    } else if (!localchan::recv_exact(*c, len, 4, left())) {
        r.stage = Exchange::No_Length;
    } else {
        r.raw.assign(base::load_le32(len), '\0');
        // A length of 0 is a whole, empty answer and needs no second read.
        bool whole = r.raw.empty() || localchan::recv_exact(*c, r.raw.data(), r.raw.size(), left());
        r.stage = whole ? Exchange::Answered : Exchange::Cut_Short;
        // The buffer was sized in advance, so a partial read would leave zero bytes that look like
        // an answer.
        if (!whole) r.raw.clear();
    }
    if (r.stage != Exchange::Answered) r.timed_out = timeout_ms >= 0 && left() == 0;
    localchan::free(c);
    return r;
}

Port_Answer port_answer(std::string_view raw) {
    Port_Answer a;
    a.connected = true;
    // "error: no split" becomes a failure with the text "no split"; "ok: 3" becomes a success with
    // "3".
    if (raw.size() >= 7 && raw.starts_with("error: ")) {
        a.text = std::string(raw.substr(7));
        return a;
    }
    a.ok = true;
    a.text = std::string(raw.size() >= 4 && raw.starts_with("ok: ") ? raw.substr(4) : raw);
    return a;
}

Port_Answer port_call_at(const std::string& path, std::string_view first_line, const Words& words,
                         const std::string* body, int64_t timeout_ms) {
    Exchange_Result r = port_exchange(path, first_line, words, body, timeout_ms);
    Port_Answer a;
    // Tested before the stage, because a connect that used up the limit still has the stage
    // No_Connection.
    if (r.timed_out) {
        a.connected = a.timed_out = true;
        a.text = "the running KivoTerm did not answer in time";
        return a;
    }
    switch (r.stage) {
    case Exchange::No_Connection: return a;
    case Exchange::Send_Failed:
    case Exchange::No_Length:
        a.connected = true;
        a.text = "the control port closed";
        return a;
    case Exchange::Cut_Short:
        a.connected = true;
        a.text = "the answer was cut short";
        return a;
    case Exchange::Answered: break;
    }
    a = port_answer(r.raw);
    if (a.ok)
        while (!a.text.empty() && a.text.back() == '\n') a.text.pop_back();
    return a;
}

std::string port_header() {
    const char* token = std::getenv("KIVOTERM_SEND_TOKEN");
    // A variable that is set but empty counts as unset, so the key gets its turn.
    if (token && *token) return std::string("token ") + token;
    const char* key = std::getenv("KIVOTERM_KEY");
    if (key && *key) return std::string("key ") + key;
    return {};
}

void print_error(std::string_view message) {
    std::string line = "kivoterm: ";
    line += message;
    line += '\n';
    // The message bypasses stdio, so buffered output is flushed first to keep the order when both
    // streams share a terminal.
    std::fflush(stdout);
    (void)base::write_all(2, line);
}

} // namespace ctl
