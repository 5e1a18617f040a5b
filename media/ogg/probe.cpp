// The logical streams of an Ogg file from its first pages, the last granule of a stream (read
// from a window at the end that doubles while it holds no page of the stream), and the page
// holding a target granule: bisection down to 64 KiB, then a walk. Entry points in
// media/ogg/ogg.h; covered by media/ogg/test/ogg_test.cpp.
#include <cstring>

#include "media/ogg/ogg.h"

namespace ogg {

namespace {

Codec classify(const Reader& r, const Page& p) {
    int64_t n = p.segment_count ? p.lacing[0] : 0;
    const uint8_t* b = r.body;
    auto is = [&](int64_t len, const char* sig) {
        return n >= len && std::memcmp(b, sig, size_t(len)) == 0;
    };
    if (is(7, "\x01vorbis")) return Codec::Vorbis;
    if (is(8, "OpusHead")) return Codec::Opus;
    if (is(5, "\x7f"
              "FLAC"))
        return Codec::Flac;
    if (is(7, "\x80theora")) return Codec::Theora;
    if (is(8, "Speex   ")) return Codec::Speex;
    if (is(8, "fishead\0")) return Codec::Skeleton;
    return Codec::Other;
}

// Walks pages from `from` while they begin before `before`: the first page of serial with a
// granule (its offset and granule), or false.
bool first_granule_page(Reader& r, uint32_t serial, int64_t from, int64_t before, int64_t* at,
                        int64_t* granule) {
    Page p;
    while (from < before && read_page(r, from, &p, before - from) == audio::Error::None &&
           p.offset < before) {
        if (p.serial == serial && p.granule != -1) {
            *at = p.offset;
            *granule = p.granule;
            return true;
        }
        from = p.offset + p.size;
    }
    return false;
}

} // namespace

audio::Error streams_probe(Reader& r, Stream_Info* infos, int* count, int64_t start) {
    *count = 0;
    int64_t offset = start;
    for (int i = 0; i < max_streams; ++i) {
        Page p;
        // Each search starts where the page before ended, so the probe reads the file at most
        // once however far apart its first pages lie.
        audio::Error e = read_page(r, offset, &p);
        if (e != audio::Error::None || !(p.flags & 2)) {
            if (i > 0) return audio::Error::None;
            if (e == audio::Error::None || e == audio::Error::End_Of_Stream)
                return audio::Error::Not_Recognised;
            return e;
        }
        infos[i] = Stream_Info{p.serial, classify(r, p), p.offset};
        *count = i + 1;
        offset = p.offset + p.size;
    }
    return audio::Error::None;
}

bool last_granule(Reader& r, uint32_t serial, int64_t* granule) {
    *granule = -1;
    const int64_t size = r.source->size;
    // Once the file's last page is known (this reader or another over the file found it),
    // nothing after it is searched again.
    int64_t end = r.pages_end >= 0 ? r.pages_end : size;
    int64_t window = search_window;
    bool found = false;
    while (end > 0) {
        // Each window is searched only up to where the one after it began, so bytes holding no
        // page (a run of zeros after the sound) are read once however long they are.
        const int64_t start = end - window > 0 ? end - window : 0;
        Page p;
        bool any = false;
        int64_t from = start, last_end = 0;
        uint32_t last_serial = 0;
        audio::Error e = audio::Error::End_Of_Stream;
        while (from < end && (e = read_page(r, from, &p, end - from)) == audio::Error::None &&
               p.offset < end) {
            if (p.serial == serial && p.granule != -1) {
                *granule = p.granule;
                found = true;
            }
            any = true;
            last_end = p.offset + p.size;
            last_serial = p.serial;
            from = last_end;
        }
        if (any && r.pages_end < 0) {
            // A page cut short at the end is a cut file, not bytes after its pages.
            r.pages_end = e == audio::Error::Truncated ? size : last_end;
            r.last_serial = last_serial;
        }
        if (found || start == 0) break;
        end = start + 27;
        window = window * 2 < 16777216 ? window * 2 : 16777216;
    }
    r.junk_after =
        r.pages_end >= 0 && r.pages_end < size && r.last_serial == serial ? r.pages_end : -1;
    return found;
}

void bisect_granule(Reader& r, uint32_t serial, int64_t start, int64_t target, int64_t* offset,
                    int64_t* granule) {
    // Past the file's last page (when the length search found it) there is nothing to find.
    int64_t low = start, high = r.pages_end > start ? r.pages_end : r.source->size;
    int64_t best_at = start, best_granule = -1;
    while (high - low > search_window) {
        int64_t span = high - low;
        bool moved = false;
        for (;;) {
            int64_t before = span;
            span /= 2;
            int64_t mid = low + span;
            int64_t at, g;
            if (!first_granule_page(r, serial, mid, high, &at, &g)) {
                if (before <= 131073) break;
                high = mid;
                continue;
            }
            if (g <= target) {
                best_at = at;
                best_granule = g;
                low = mid;
            } else {
                high = mid;
            }
            moved = true;
            break;
        }
        if (!moved) break;
    }
    Page p;
    int64_t from = low;
    while (from < high && read_page(r, from, &p, high - from) == audio::Error::None &&
           p.offset < high) {
        if (p.serial == serial && p.granule != -1) {
            if (p.granule > target) break;
            best_at = p.offset;
            best_granule = p.granule;
        }
        from = p.offset + p.size;
    }
    *offset = best_at;
    *granule = best_granule;
}

} // namespace ogg
