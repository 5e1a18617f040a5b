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

// Over fetched bytes each page header is a round trip: files up to this size are walked for
// links whatever their last page.
constexpr int64_t walk_fetched_limit = 16 << 20;

struct Chain : audio::Audio_Stream {
    base::Allocator allocator{};
    // Samples of a link whose channel count is not the chain's, before they are mixed.
    float* mix = nullptr;
    int64_t mix_cap = 0;
    audio::Audio_Stream* links[max_links] = {}; // links[0] owns the file's source
    int64_t bases[max_links + 1] = {};
    int count = 0;
    int current = 0;
    Error stop = Error::None; // what the link after the last one played is, when it cannot be
};

constexpr int64_t mix_frames = 1024;

// The serial of the file's last page (before `end`), from the 64 KiB before it; false when
// none is found there.
bool last_page_serial(Reader& r, int64_t end, uint32_t* serial) {
    Page p;
    bool found = false;
    for (int64_t from = std::max<int64_t>(end - search_window, 0);
         from < end && read_page(r, from, &p, end - from) == Error::None && p.offset < end;
         from = p.offset + p.size) {
        *serial = p.serial;
        found = true;
    }
    return found;
}

// Where each link after the first begins: a first page met after the last page of the link
// before's first stream (a stream of the same serial may come again: files joined a, b, a).
// The walk reads page headers only; over fetched bytes a file of more than walk_fetched_limit
// is walked only when its last page is of another stream than the first link's. Returns how
// many were found (at most max).
int find_links(const Chain_Link& first, int64_t* starts, int max) {
    auto* r = new (std::nothrow) Reader;
    if (!r) return 0;
    reader_init(*r, *first.source, first.allocator);
    int n = 0;
    uint32_t last = 0;
    // Nothing is looked for past the file's last page once that is known.
    const int64_t end = first.pages_end >= 0 ? first.pages_end : first.source->size;
    const bool ends_otherwise = last_page_serial(*r, end, &last) && last != first.serial;
    if (ends_otherwise || first.source->kind != audio::Source_Kind::Reader ||
        first.source->size <= walk_fetched_limit) {
        uint32_t serial = first.serial;
        bool ended = false;
        Page p;
        for (int64_t from = first.data_start; n < max && from < end; from = p.offset + p.size) {
            if (!page_header_at(*r, from, &p) && read_page(*r, from, &p, end - from) != Error::None)
                break;
            if (p.offset >= end) break;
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

// Frames of a link whose channel count is not the chain's, mixed to it: a mono link into every
// channel, any link into a mono chain as the mean of its channels, otherwise channel by channel
// (the chain's extra channels silent).
template <class T>
Error read_mixed(Chain& c, audio::Audio_Stream* link, T* dst, int64_t frames, int64_t* got,
                 Error (*op)(audio::Audio_Stream*, T*, int64_t, int64_t*)) {
    const int64_t ch = c.info.channels, lc = link->info.channels;
    const int64_t n = std::min<int64_t>(frames, mix_frames);
    if (c.mix_cap < mix_frames * lc) { // each link may have a channel count of its own
        if (c.mix) base::mem_free_array(c.allocator, c.mix, size_t(c.mix_cap));
        c.mix_cap = mix_frames * lc;
        c.mix = base::mem_alloc_array<float>(c.allocator, size_t(c.mix_cap));
        if (!c.mix) {
            c.mix_cap = 0;
            return Error::Out_Of_Memory;
        }
    }
    static_assert(sizeof(T) == sizeof(float));
    T* in = reinterpret_cast<T*>(c.mix);
    const Error e = op(link, in, n * lc, got);
    for (int64_t i = 0; i < *got; ++i) {
        const T* from = in + i * lc;
        T* to = dst + i * ch;
        if (lc == 1) {
            for (int64_t j = 0; j < ch; ++j) to[j] = from[0];
        } else if (ch == 1) {
            double sum = 0;
            for (int64_t j = 0; j < lc; ++j) sum += double(from[j]);
            to[0] = T(sum / double(lc));
        } else {
            for (int64_t j = 0; j < ch; ++j) to[j] = j < lc ? from[j] : T(0);
        }
    }
    return e;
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
        audio::Audio_Stream* link = c.links[c.current];
        e = link->info.channels == c.info.channels
                ? op(link, dst + done * ch, len - done * ch, &n)
                : read_mixed(c, link, dst + done * ch, len / ch - done, &n, op);
        done += n;
        if (e == Error::None) {
            if (n == 0) break;
            continue;
        }
        if (e != Error::End_Of_Stream) break;
        if (c.current + 1 >= c.count) {
            // A link that cannot be played on this stream's timeline (another rate) ends it
            // with its reason rather than as if the file ended.
            if (c.stop != Error::None) e = c.stop;
            break;
        }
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
    if (c->mix) base::mem_free_array(a, c->mix, size_t(c->mix_cap));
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
    // The stream's rate and channels are fixed once it is open: a link of another channel
    // count is mixed to them; one that does not open, has no length or changes the rate ends
    // the chain there, and the reading then answers why.
    for (int i = 0; i < found; ++i) {
        audio::Audio_Stream* link = nullptr;
        const Error e = first.open_link(first.context, starts[i], &link);
        if (e != Error::None || !link) {
            c->stop = e != Error::None ? e : Error::Corrupt;
            break;
        }
        const audio::Audio_Info& in = link->info;
        if (!in.total_known || in.rate != c->info.rate) {
            c->stop = in.total_known ? Error::Unsupported_Layout : Error::Corrupt;
            audio::stream_destroy(link);
            break;
        }
        if (in.channels != c->info.channels && !c->mixed_from) c->mixed_from = in.channels;
        c->links[c->count] = link;
        c->bases[c->count + 1] = c->bases[c->count] + in.total_frames;
        ++c->count;
    }
    c->info.total_frames = c->bases[c->count];
    *out = c;
    return Error::None;
}

} // namespace ogg
