// Fetch slots and the media pools' fetch procedure: slots are taken and given back under one
// lock; a fetch copies its slot under the lock and reads outside it, so a slow read never
// holds up the opening and closing of other slots. The owner of a slot frees its pool before
// closing it, so no fetch reads a slot being closed. Entry points in media/confined/fetch.h;
// covered by media/confined/test/fetch_test.cpp.
#include "media/confined/fetch.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "media/confined/requests.h"

namespace confined {

namespace {

struct Fetch_Slot {
    int fd = -1; // a file opened by path, or -1
    audio::Source source;
    bool has_source = false;
    int64_t size = 0;
    bool in_use = false;
};

struct Slot_Table {
    std::mutex lock;
    Fetch_Slot slots[fetch_slots];
};
Slot_Table& table() {
    static Slot_Table t;
    return t;
}

constexpr int64_t kMax_Fetch = int64_t(16) << 20;
constexpr int64_t kPool_Mem_Mib = 2048;
constexpr int64_t kPool_Max_Fetches = 16777216;
constexpr int64_t kPool_Max_Fetch_Mib = 1048576;

} // namespace

Confined_Config& config() {
    static Confined_Config c;
    return c;
}

std::vector<std::string> helper_environment() {
    std::vector<std::string> env;
    for (const char* name : {"LANG", "LC_ALL", "HOME", "XDG_CACHE_HOME", "GST_REGISTRY"}) {
        const char* v = std::getenv(name);
        if (v && *v) env.push_back(std::string(name) + "=" + v);
    }
    return env;
}

void config_fill(std::string_view program) {
    Confined_Config& c = config();
    c.helper_args = {std::string(program), "--media-helper"};
    c.helper_env = helper_environment();
    c.protocol = 1;
    c.sound_open = Sound_Open;
    c.sound_read = Sound_Read;
    c.sound_seek = Sound_Seek;
    c.video_open = Video_Open;
    c.video_poll = Video_Poll;
    c.caption_get = Caption_Get;
    c.fetch_kind = Media_Fetch;
}

bool pool_make(sandbox::Pool& pool) {
    pool.state = nullptr;
    const Confined_Config& c = config();
    if (c.helper_args.empty() || access(c.helper_args[0].c_str(), F_OK) != 0) return false;
    sandbox::Pool_Config pc;
    pc.env = c.helper_env;
    pc.fetcher.fetch = media_fetch;
    pc.fetcher.max_fetches = kPool_Max_Fetches;
    pc.max_fetch_mib = kPool_Max_Fetch_Mib;
    return sandbox::pool_make(pool, c.helper_args, c.protocol, sandbox::Pool_Options{kPool_Mem_Mib},
                              pc);
}

Slot_Opened slot_open(const char* path, audio::Source* source) {
    Slot_Opened r;
    Fetch_Slot s;
    if (source) {
        if (!audio::source_learn_size(*source) || source->size < 0) return r;
        s.source = *source;
        s.has_source = true;
        s.size = source->size;
    } else {
        if (const auto check = config().cloud_only_check) {
            bool exists = false, cloud_only = false;
            check(path, &exists, &cloud_only);
            if (cloud_only) {
                r.error = audio::Error::Cloud_Only;
                return r;
            }
            if (!exists) return r;
        }
        // Without blocking (a FIFO would wait for a writer) and only a regular file: a FIFO or
        // a device would never end, and its bytes are not the film's.
        s.fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (s.fd < 0) return r;
        struct stat st {};
        if (::fstat(s.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(s.fd);
            return r;
        }
        s.size = int64_t(st.st_size);
    }
    s.in_use = true;
    Slot_Table& t = table();
    std::lock_guard<std::mutex> lock(t.lock);
    for (int i = 0; i < fetch_slots; ++i) {
        if (t.slots[i].in_use) continue;
        t.slots[i] = s;
        if (source) *source = audio::Source{};
        r.error = audio::Error::None;
        r.slot = i;
        r.size = s.size;
        return r;
    }
    if (s.fd >= 0) ::close(s.fd);
    return r;
}

void slot_close(int64_t slot) {
    if (slot < 0 || slot >= fetch_slots) return;
    Slot_Table& t = table();
    std::lock_guard<std::mutex> lock(t.lock);
    Fetch_Slot& s = t.slots[slot];
    if (s.fd >= 0) ::close(s.fd);
    if (s.has_source) audio::source_destroy(s.source);
    s = Fetch_Slot{};
}

sandbox::Fetch_Result media_fetch(void*, uint16_t slot, uint16_t kind, std::string_view offset,
                                  std::string_view length) {
    sandbox::Fetch_Result r;
    int64_t at = 0, n = 0;
    if (kind != config().fetch_kind || slot >= fetch_slots || !parse_decimal(offset, &at) ||
        !parse_decimal(length, &n) || at < 0 || n < 1 || n > kMax_Fetch)
        return r;
    Fetch_Slot s;
    {
        Slot_Table& t = table();
        std::lock_guard<std::mutex> lock(t.lock);
        s = t.slots[slot];
    }
    if (!s.in_use || at >= s.size) return r;
    n = std::min(n, s.size - at);
    try {
        r.bytes.resize(size_t(n));
    } catch (const std::bad_alloc&) { r.bytes.clear(); }
    int64_t got = 0;
    if (!r.bytes.empty()) {
        got = s.has_source ? audio::reader_read_at(s.source, at, r.bytes.data(), n)
                           : audio::stream_read_full_at(s.fd, at, r.bytes.data(), n);
    }
    r.bytes.resize(size_t(std::max<int64_t>(got, 0)));
    r.ok = true;
    return r;
}

} // namespace confined
