// The media helper's request loop and answers, the checks of its fetch requests, and the media
// pools' settings. Covered by sandbox/test/sandbox_test.cpp and
// src/app/program/test/kivoterm_test.cpp.
#include "sandbox/media.h"

#include <algorithm>
#include <cstdlib>

#include "sandbox/confine.h"
#include "sandbox/helper.h"

namespace confined {

namespace {

constexpr int64_t kMedia_Mem_Mib = 2048;
constexpr int64_t kMedia_Max_Fetches = 16777216;
constexpr int64_t kMedia_Max_Fetch_Mib = 1048576;

// An unsigned decimal number of at most 20 digits that fits 64 bits.
bool decimal(std::string_view s, uint64_t* out) {
    if (s.empty() || s.size() > 20) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        if (__builtin_mul_overflow(v, uint64_t(10), &v) ||
            __builtin_add_overflow(v, uint64_t(c - '0'), &v))
            return false;
    }
    *out = v;
    return true;
}

} // namespace

sandbox::Answer media_request(const sandbox::Request& request) {
    sandbox::Answer a;
    a.status = sandbox::Status::Unsupported;
    // The decoders of these kinds are not in this build: the media side reads the error.
    if (request.kind >= first_media_kind && request.kind <= last_media_kind)
        a.text = "err=" + std::to_string(media_error_unsupported_codec) + "\n";
    return a;
}

int helper_main() {
    sandbox::Confine_Options opt;
    opt.extra_paths = sandbox::media_dirs();
    opt.socket_pairs = true;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (A sanitizer's shadow memory cannot live under an address-space ceiling: the sanitized
    // test build goes without it, at level Partial.)
    opt.address_space = sandbox::media_address_space;
#endif
    return sandbox::helper_serve(
        opt, sandbox::media_caps, 1,
        [](void*, const sandbox::Request& r) { return media_request(r); }, nullptr);
}

sandbox::Fetch_Result media_fetch(void* ctx, uint16_t source, uint16_t tag, std::string_view offset,
                                  std::string_view count) {
    auto* sources = static_cast<Media_Sources*>(ctx);
    sandbox::Fetch_Result r;
    if (!sources || tag != (sources->helper_on ? media_fetch_tag : media_fetch_tag_off) ||
        source > max_source_slot)
        return r;
    const Source_Slot& slot = sources->slots[source];
    uint64_t at = 0, n = 0;
    if (!slot.used || !slot.read || !decimal(offset, &at) || !decimal(count, &n) || n < 1 ||
        n > max_fetch_count || at >= slot.length)
        return r;
    const uint64_t want = std::min(n, slot.length - at);
    try {
        r.bytes.resize(size_t(want));
    } catch (...) { return sandbox::Fetch_Result{}; }
    const uint64_t got = slot.read(slot.ctx, at, r.bytes.data(), want);
    r.bytes.resize(size_t(std::min(got, want)));
    r.ok = true;
    return r;
}

bool media_pool_make(sandbox::Pool& pool, const std::string& exe, Media_Sources* sources) {
    pool.state = nullptr;
    if (exe.empty()) return false;
    sandbox::Pool_Config config;
    for (const char* name : {"LANG", "LC_ALL"}) {
        const char* v = std::getenv(name);
        if (v && *v) config.env.push_back(std::string(name) + "=" + v);
    }
    // An empty list would hand the helper the whole environment (tokens and keys among it):
    // with neither variable set it gets the locale that unset variables give.
    if (config.env.empty()) config.env.push_back("LANG=C");
    config.fetcher.ctx = sources;
    config.fetcher.fetch = media_fetch;
    config.fetcher.max_fetches = kMedia_Max_Fetches;
    config.max_fetch_mib = kMedia_Max_Fetch_Mib;
    return sandbox::pool_make(pool, {exe, "--media-helper"}, 1,
                              sandbox::Pool_Options{kMedia_Mem_Mib}, config);
}

} // namespace confined
