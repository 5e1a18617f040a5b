// Chained Ogg Vorbis files: the links are found by walking the pages (only when the file's last
// page belongs to another stream than the first link's), each is opened as a Vorbis stream of
// its own over the first link's source, and reads, seeks and the position go from link to link
// on one timeline. Entry points in media/vorbis/vorbis.h; covered by
// media/vorbis/test/stream_test.cpp (against oggdec).
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "media/vorbis/vorbis.h"

namespace vorbis {

namespace {

using audio::Error;

struct Chain : audio::Audio_Stream {
    base::Allocator allocator{};
    Stream* links[max_links] = {}; // links[0] owns the file's source
    int64_t bases[max_links + 1] = {};
    int count = 0;
    int current = 0;
};

// The serial of the file's last page, from its last 64 KiB; false when none is found there.
bool last_page_serial(ogg::Reader& r, uint32_t* serial) {
    const int64_t size = r.source->size;
    ogg::Page p;
    bool found = false;
    for (int64_t from = std::max<int64_t>(size - ogg::search_window, 0);
         ogg::read_page(r, from, &p) == Error::None; from = p.offset + p.size) {
        *serial = p.serial;
        found = true;
    }
    return found;
}

// Where each link after the first begins: a first page met after the last page of the link
// before's first stream. Returns how many were found (at most max).
int find_links(const Stream& first, int64_t* starts, int max) {
    auto* r = new (std::nothrow) ogg::Reader;
    if (!r) return 0;
    ogg::reader_init(*r, const_cast<audio::Source&>(first.source), first.allocator);
    int n = 0;
    uint32_t last = 0;
    if (last_page_serial(*r, &last) && last != first.serial) {
        uint32_t serial = first.serial;
        bool ended = false;
        ogg::Page p;
        for (int64_t from = first.data_start;
             n < max && ogg::read_page(*r, from, &p) == Error::None; from = p.offset + p.size) {
            if (ended && (p.flags & 2)) {
                starts[n++] = p.offset;
                serial = p.serial;
                ended = false;
            } else if (p.serial == serial && (p.flags & 4)) {
                ended = true;
            }
        }
    }
    ogg::reader_destroy(*r);
    delete r;
    return n;
}

template <class T>
Error read(audio::Audio_Stream* st, T* dst, int64_t len, int64_t* frames,
           Error (*op)(audio::Audio_Stream*, T*, int64_t, int64_t*)) {
    auto& c = *static_cast<Chain*>(st);
    const int64_t ch = c.info.channels;
    int64_t done = 0;
    Error e = Error::None;
    while (done < len / ch) {
        int64_t n = 0;
        e = op(c.links[c.current], dst + done * ch, len - done * ch, &n);
        done += n;
        if (e == Error::None) {
            if (n == 0) break;
            continue;
        }
        if (e != Error::End_Of_Stream || c.current + 1 >= c.count) break;
        ++c.current;
        e = vorbis::seek(c.links[c.current], 0);
        if (e != Error::None) break;
    }
    *frames = done;
    return done > 0 ? Error::None : e;
}

Error read_i32(audio::Audio_Stream* st, int32_t* dst, int64_t len, int64_t* frames) {
    return read<int32_t>(st, dst, len, frames, vorbis::read_i32);
}

Error read_f32(audio::Audio_Stream* st, float* dst, int64_t len, int64_t* frames) {
    return read<float>(st, dst, len, frames, vorbis::read_f32);
}

Error seek(audio::Audio_Stream* st, uint64_t frame) {
    auto& c = *static_cast<Chain*>(st);
    if (frame > uint64_t(c.info.total_frames)) return Error::Seek_Out_Of_Range;
    int i = 0;
    while (i + 1 < c.count && uint64_t(c.bases[i + 1]) <= frame) ++i;
    c.current = i;
    return vorbis::seek(c.links[i], frame - uint64_t(c.bases[i]));
}

int64_t position(audio::Audio_Stream* st) {
    auto& c = *static_cast<Chain*>(st);
    return c.bases[c.current] + vorbis::position(c.links[c.current]);
}

void destroy(audio::Audio_Stream* st) {
    auto* c = static_cast<Chain*>(st);
    const base::Allocator a = c->allocator;
    for (int i = c->count - 1; i >= 0; --i) packets_close(c->links[i]);
    audio::metadata_destroy(c->metadata);
    c->~Chain();
    base::mem_free(a, c, sizeof(Chain));
}

const audio::Audio_Stream_Ops chain_ops = {read_i32, read_f32, seek, position, destroy};

} // namespace

Error chain_links(Stream* first, audio::Audio_Stream** out) {
    int64_t starts[max_links - 1];
    const int found = first->info.total_known ? find_links(*first, starts, max_links - 1) : 0;
    if (found == 0) return Error::None;
    void* mem = base::mem_alloc(first->allocator, sizeof(Chain), alignof(Chain));
    if (!mem) return Error::None;
    auto* c = new (mem) Chain;
    c->allocator = first->allocator;
    c->ops = &chain_ops;
    c->info = first->info;
    audio::metadata_init(c->metadata, first->allocator);
    std::swap(c->metadata, first->metadata);
    c->links[0] = first;
    c->count = 1;
    c->bases[1] = first->info.total_frames;
    // A link that does not open, has no length, or changes the rate or the channels ends the
    // chain there.
    for (int i = 0; i < found; ++i) {
        Stream* link = nullptr;
        if (open_link_of(first, starts[i], &link) != Error::None) break;
        const audio::Audio_Info& in = link->info;
        if (!in.total_known || in.rate != c->info.rate || in.channels != c->info.channels) {
            packets_close(link);
            break;
        }
        c->links[c->count] = link;
        c->bases[c->count + 1] = c->bases[c->count] + in.total_frames;
        ++c->count;
    }
    c->info.total_frames = c->bases[c->count];
    *out = c;
    return Error::None;
}

} // namespace vorbis
