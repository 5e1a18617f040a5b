// The helper's request loop and its fetch channel to the parent.
// Covered by sandbox/test/sandbox_test.cpp.
#include "sandbox/helper.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace sandbox {

namespace {

// One per helper process: fetches are possible only while the request loop serves a request.
struct Fetch_Channel {
    // Held through a whole exchange with the parent, so asks and replies of several threads cannot
    // mix on the pipes.
    std::mutex lock;
    bool open = false;
    bool closed = false;
    uint64_t size = 0;
    std::vector<uint8_t> reply;
};
Fetch_Channel& channel() {
    static Fetch_Channel c;
    return c;
}

void set_open(bool open, uint64_t size) {
    Fetch_Channel& c = channel();
    std::lock_guard<std::mutex> g(c.lock);
    c.open = open;
    c.size = size;
}

} // namespace

uint64_t remote_size() {
    Fetch_Channel& c = channel();
    std::lock_guard<std::mutex> g(c.lock);
    return c.size;
}

uint64_t fetch_range(uint64_t offset, std::span<uint8_t> buf, bool* eof) {
    *eof = false;
    Fetch_Channel& c = channel();
    for (;;) {
        std::unique_lock<std::mutex> g(c.lock);
        if (c.open) {
            if (offset >= c.size) return 0;
            // The test above keeps the subtraction from wrapping. Size 1000, offset 900 and a
            // 200-byte buffer ask for at most 100 bytes.
            const uint64_t n = std::min<uint64_t>({buf.size(), c.size - offset, max_fetch_ask});
            if (n == 0) return 0;
            bool ok = false;
            // A reply longer than asked is refused, as the copy below could overrun the buffer.
            if (!fetch_exchange(0, 1, 3, offset, n, &ok, &c.reply) || !ok || c.reply.size() > n) {
                *eof = true;
                return 0;
            }
            std::memcpy(buf.data(), c.reply.data(), c.reply.size());
            return c.reply.size();
        }
        if (c.closed) {
            *eof = true;
            return 0;
        }
        // Released before sleeping; otherwise the request loop could never open or close the
        // channel.
        g.unlock();
        usleep(1000);
    }
}

int helper_serve(const Confine_Options& options, const Request_Caps& caps, uint32_t version,
                 Request_Handler handler, void* ctx, Fetch_Rule rule) {
    const Level level = enter(options);
    auto report = encode_sandbox_report(level);
    auto ver = encode_protocol_version(version);
    if (!write_all(1, report.data(), report.size()) || !write_all(1, ver.data(), ver.size()))
        return 0;
    Request req;
    while (read_request(0, caps, &req)) {
        uint64_t size = 0;
        bool fetches = true;
        if (rule) {
            fetches = rule(ctx, req, &size);
        } else {
            std::string_view s = answer_field(req.text, "size");
            // A missing or malformed field leaves size at 0, and fetches then return no bytes.
            std::from_chars(s.data(), s.data() + s.size(), size);
        }
        if (fetches) set_open(true, size);
        Answer a = handler(ctx, req);
        // Waits for an exchange in progress, because fetch_range holds the same lock; no fetch
        // traffic can then fall inside the answer written below.
        set_open(false, 0);
        const uint64_t cap = req.max_answer ? req.max_answer : default_cap;
        // A handler may return data it does not own through data_view; the owned data is used only
        // when that view is empty.
        std::span<const uint8_t> data = a.data_view.empty() ? a.data : a.data_view;
        if (data.size() > cap) {
            a = Answer{Status::Too_Large, false, {}, {}, {}};
            // The span may point into the answer just replaced, so it has to be emptied too.
            data = {};
        }
        if (uint16_t(a.status) > uint16_t(Status::Encrypted)) a.status = Status::Damaged;
        if (!write_answer(1, a.status, a.flag, data, a.text)) break;
    }
    std::lock_guard<std::mutex> g(channel().lock);
    // Threads still waiting in fetch_range see this at their next look and give up instead of
    // polling on.
    channel().closed = true;
    return 0;
}

} // namespace sandbox
