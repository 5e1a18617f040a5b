// The bus's wire: the socket's path, frames in and out, the JSON strings that frames carry,
// event-name patterns, the seconds of the command-line options, and connecting (starting a
// broker when none answers). Entry points in bus.h; covered by tools/zerk/core/test/bus_test.cpp.
#include <climits>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "base/bytes.h"
#include "localchan/localchan.h"
#include "proc/proc.h"
#include "tools/zerk/core/bus.h"

namespace zerk_core {

namespace {

// A started broker is looked for this many times, this far apart (about 2 s in all).
constexpr int k_start_tries = 80;
constexpr long k_start_try_ns = 25'000'000;

} // namespace

std::string bus_path() {
    const char* name = std::getenv("ZERK_BUS_NAME");
    return localchan::endpoint(name && *name ? name : "bus", localchan::word_script);
}

bool name_fits(std::string_view pattern, std::string_view name) {
    if (pattern == "*") return true;
    size_t p = 0, n = 0;
    size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool parse_secs(std::string_view text, double* secs) {
    if (text.empty() || text == ".") return false;
    double whole = 0, scale = 0.1, frac = 0;
    bool point = false;
    for (char c : text) {
        if (c == '.') {
            if (point) return false;
            point = true;
        } else if (c >= '0' && c <= '9') {
            if (point) {
                frac += (c - '0') * scale;
                scale /= 10;
            } else {
                whole = whole * 10 + (c - '0');
            }
        } else {
            return false;
        }
    }
    *secs = whole + frac;
    return true;
}

bool bus_frame_read(localchan::Conn& c, int64_t wait_ms, std::string* body) {
    uint8_t len_bytes[4];
    if (!localchan::recv_exact(c, len_bytes, 4, wait_ms)) return false;
    uint32_t len = base::load_le32(len_bytes);
    if (len > k_bus_max_frame) return false;
    body->resize(len);
    return len == 0 || localchan::recv_exact(c, body->data(), len, -1);
}

bool bus_frame_send(localchan::Conn& c, std::string_view body) {
    std::string frame(4, '\0');
    base::store_le32(reinterpret_cast<uint8_t*>(frame.data()), static_cast<uint32_t>(body.size()));
    frame.append(body);
    return localchan::send(c, frame);
}

localchan::Conn* bus_connect_or_start() {
    std::string path = bus_path();
    if (localchan::Conn* c = localchan::connect(path)) return c;
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return nullptr;
    // A broker of its own session, not a child of ours, on /dev/null, with nothing of ours open.
    std::vector<std::string> argv = {std::string(exe, static_cast<size_t>(n)), "--bus"};
    if (!proc::spawn_detached(argv)) return nullptr;
    for (int i = 0; i < k_start_tries; ++i) {
        timespec ts{0, k_start_try_ns};
        while (nanosleep(&ts, &ts) != 0) {}
        if (localchan::Conn* c = localchan::connect(path)) return c;
    }
    return nullptr;
}

} // namespace zerk_core
