// Chained Ogg files (one file after another, cat-style): the links are found by walking the
// pages (only when the file's last page belongs to another stream than the first link's), each
// is opened as a stream of its own by the codec, and reads, seeks, the position and the damage
// go from link to link on one timeline. Entry point in media/ogg/ogg.h; covered by
// media/vorbis/test/stream_test.cpp (against oggdec) and media/opus/test/decode_test.cpp
// (against opusdec).
#include <algorithm>
#include <new>
#include <utility>

#include "media/ogg/ogg.h"

namespace ogg {

namespace {

using audio::Error;

struct Chain : audio::Audio_Stream {
    base::Allocator allocator{};
    audio::Audio_Stream* links[max_links] = {}; // links[0] owns the file's source
    int64_t bases[max_links + 1] = {};
    int count = 0;
    int current = 0;
};

// The serial of the file's last page, from its last 64 KiB; false when none is found there.
bool last_page_serial(Reader& r, uint32_t* serial) {
    const int64_t size = r.source->size;
    Page p;
    bool found = false;
    for (int64_t from = std::max<int64_t>(size - search_window, 0);
         read_page(r, from, &p) == Error::None; from = p.offset + p.size) {
        *serial = p.serial;
        found = true;
    }
    return found;
}

// Where each link after the first begins: a first page met after the last page of the link
// before's first stream. Returns how many were found (at most max).
int find_links(const Chain_Link& first, int64_t* starts, int max) {
    auto* r = new (std::nothrow) Reader;
    if (!r) return 0;
    reader_init(*r, *first.source, first.allocator);
    int n = 0;
    uint32_t last = 0;
    if (last_page_serial(*r, &last) && last != first.serial) {
        uint32_t serial = first.serial;
        bool ended = false;
        Page p;
        for (int64_t from = first.data_start; n < max && read_page(*r, from, &p) == Error::None;
             from = p.offset + p.size) {
            if (ended && (p.flags & 2)) {
                starts[n++] = p.offset;
                serial = p.serial;
                ended = false;
            } else if (p.serial == serial && (p.flags & 4)) {
                ended = true;
            }
        }
    }
    reader_destroy(*r);
    delete r;
    return n;
}

// The chain's damage: every link's count, and the first stretch on the chain's timeline.
void gather_damage(Chain& c) {
    c.damage = {};
    for (int i = 0; i < c.count; ++i) {
        const audio::Damage& d = c.links[i]->damage;
        if (d.count == 0) continue;
        if (c.damage.count == 0) c.damage.first = c.bases[i] + d.first;
        c.damage.count += d.count;
    }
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
        e = audio::stream_seek(c.links[c.current], 0);
        if (e != Error::None) break;
    }
    gather_damage(c);
    *frames = done;
    return done > 0 ? Error::None : e;
}

Error read_i32(audio::Audio_Stream* st, int32_t* dst, int64_t len, int64_t* frames) {
    return read<int32_t>(st, dst, len, frames, audio::stream_read_i32);
}

Error read_f32(audio::Audio_Stream* st, float* dst, int64_t len, int64_t* frames) {
    return read<float>(st, dst, len, frames, audio::stream_read_f32);
}

Error seek(audio::Audio_Stream* st, uint64_t frame) {
    auto& c = *static_cast<Chain*>(st);
    if (frame > uint64_t(c.info.total_frames)) return Error::Seek_Out_Of_Range;
    int i = 0;
    while (i + 1 < c.count && uint64_t(c.bases[i + 1]) <= frame) ++i;
    c.current = i;
    return audio::stream_seek(c.links[i], frame - uint64_t(c.bases[i]));
}

int64_t position(audio::Audio_Stream* st) {
    auto& c = *static_cast<Chain*>(st);
    return c.bases[c.current] + audio::stream_position(c.links[c.current]);
}

void destroy(audio::Audio_Stream* st) {
    auto* c = static_cast<Chain*>(st);
    const base::Allocator a = c->allocator;
    for (int i = c->count - 1; i >= 0; --i) audio::stream_destroy(c->links[i]);
    audio::metadata_destroy(c->metadata);
    c->~Chain();
    base::mem_free(a, c, sizeof(Chain));
}

const audio::Audio_Stream_Ops chain_ops = {read_i32, read_f32, seek, position, destroy};

} // namespace

Error chain_links(const Chain_Link& first, audio::Audio_Stream** out) {
    audio::Audio_Stream* head = *out;
    int64_t starts[max_links - 1];
    const int found = head->info.total_known ? find_links(first, starts, max_links - 1) : 0;
    if (found == 0) return Error::None;
    void* mem = base::mem_alloc(first.allocator, sizeof(Chain), alignof(Chain));
    if (!mem) return Error::None;
    auto* c = new (mem) Chain;
    c->allocator = first.allocator;
    c->ops = &chain_ops;
    c->info = head->info;
    audio::metadata_init(c->metadata, first.allocator);
    std::swap(c->metadata, head->metadata);
    c->links[0] = head;
    c->count = 1;
    c->bases[1] = head->info.total_frames;
    // A link that does not open, has no length, or changes the rate or the channels ends the
    // chain there: the stream's rate and channels are fixed once it is open.
    for (int i = 0; i < found; ++i) {
        audio::Audio_Stream* link = nullptr;
        if (first.open_link(first.context, starts[i], &link) != Error::None || !link) break;
        const audio::Audio_Info& in = link->info;
        if (!in.total_known || in.rate != c->info.rate || in.channels != c->info.channels) {
            audio::stream_destroy(link);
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

} // namespace ogg
