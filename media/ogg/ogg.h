// Ogg (RFC 3533) at the page and packet level for every Ogg user: the page search with its
// checksum, packets joined across pages per logical stream, the probe of the logical streams,
// the last granule of a stream and the page search for a target granule (seeking), and the
// Vorbis comment block into Metadata (cover pictures from METADATA_BLOCK_PICTURE included).
// Entry points below. Sources: page.cpp (pages, packets), probe.cpp (probe, granule searches),
// comments.cpp. Covered by media/ogg/test/ogg_test.cpp and media/tools/test/packets_test.py.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/mem.h"
#include "media/audio/audio.h"
#include "media/audio/source.h"

namespace ogg {

inline constexpr int64_t max_packet = 33554432; // 32 MiB
inline constexpr int64_t max_body = 65025;      // 255 x 255
inline constexpr int64_t search_window = 65536;
inline constexpr int max_streams = 64;
inline constexpr int max_links = 64; // links of a chained file played one after another

struct Page {
    int64_t offset = 0;
    int64_t size = 0;
    uint8_t flags = 0; // bit 0 continued packet, bit 1 first page, bit 2 last page
    int64_t granule = 0;
    uint32_t serial = 0, sequence = 0;
    int64_t segment_count = 0;
    uint8_t lacing[255] = {};
    int64_t body_offset = 0, body_length = 0;
};

struct Reader {
    audio::Source* source = nullptr; // not owned
    int64_t next_page = 0;
    uint32_t serial = 0;
    Page page;
    bool have_page = false;
    int64_t lacing_index = 0;
    int64_t body_used = 0;
    uint32_t expected_sequence = 0;
    uint32_t gaps = 0; // pages of r.serial found missing (a sequence gap) since the reader began
    bool have_previous = false;
    bool in_packet = false, skipping = false;
    // What last_granule found of the file's end: where its last page ends (-1: not found;
    // the file's size when that page is cut short) and that page's serial; and where the
    // bytes after it begin when that page is of the stream asked for and bytes that hold no
    // page follow it (-1: none), which its reading tells once as damage at its end.
    int64_t pages_end = -1;
    uint32_t last_serial = 0;
    int64_t junk_after = -1;
    bool junk_told = false;
    base::Array<uint8_t> packet;
    uint8_t body[max_body];
    uint8_t window[search_window]; // the page search's read-ahead
};

void reader_init(Reader& r, audio::Source& s, const base::Allocator& a);
void reader_destroy(Reader& r);
// Points the reader at a serial and a page offset, with nothing loaded or pending.
void reader_restart(Reader& r, uint32_t serial, int64_t offset);
// What another reader over the same file learnt of where its pages end (a chain's links).
inline void reader_share_end(Reader& to, const Reader& from) {
    to.pages_end = from.pages_end;
    to.last_serial = from.last_serial;
}

// The first valid page at or after offset: None (its body in r.body), Truncated (cut short in
// its lacing table or body), End_Of_Stream (none).
// A page is looked for at most max_search bytes past offset.
audio::Error read_page(Reader& r, int64_t offset, Page* page, int64_t max_search = INT64_MAX);
// The page header at offset without its body or checksum (a walk over pages known to be
// whole): false unless a capture pattern and version 0 stand there.
bool page_header_at(Reader& r, int64_t offset, Page* page);
// The next packet of r.serial (a view valid until the next call), the page granule when it is
// the last packet completed on its page (else -1), and whether it ends the stream.
audio::Error next_packet(Reader& r, std::string_view* packet, int64_t* granule, bool* last);

enum class Codec : uint8_t { Other = 0, Vorbis, Opus, Flac, Theora, Speex, Skeleton };
struct Stream_Info {
    uint32_t serial = 0;
    Codec codec = Codec::Other;
    int64_t offset = 0;
};
// Up to 64 logical streams from their first pages at the start of the file (or at `start`: the
// next link of a chained file begins where every stream of the one before ended).
audio::Error streams_probe(Reader& r, Stream_Info* infos, int* count, int64_t start = 0);
// The granule of the last page of that serial that carries one; sets r.pages_end and
// r.junk_after.
bool last_granule(Reader& r, uint32_t serial, int64_t* granule);
// At the end of a stream's reading: the bytes after the file's last page are one damaged
// stretch at `frame`, told once.
inline void junk_note(Reader& r, audio::Damage& d, int64_t frame) {
    if (r.junk_after < 0 || r.junk_told) return;
    r.junk_told = true;
    audio::damage_note(d, frame);
}
// The last page of that serial at or after start whose granule is at most target: its offset
// and granule; (start, -1) when there is none.
void bisect_granule(Reader& r, uint32_t serial, int64_t start, int64_t target, int64_t* offset,
                    int64_t* granule);

// A chained file: the first link's stream (in *out, which the chain then owns and may replace
// by a chain record over it and the later links), the file's source, the first link's serial
// and data start, and how to open the link whose first page is at `start` over that source
// (the link does not own the source). Failures to open later links end the chain; the first
// link then plays alone. Always None.
struct Chain_Link {
    audio::Source* source = nullptr;
    base::Allocator allocator{};
    uint32_t serial = 0;
    int64_t data_start = 0;
    void* context = nullptr;
    audio::Error (*open_link)(void* context, int64_t start, audio::Audio_Stream** out) = nullptr;
    int64_t pages_end = -1; // where the file's pages end, when the first link's reader knows
};
audio::Error chain_links(const Chain_Link& first, audio::Audio_Stream** out);

// A Vorbis comment block (the codec prefix removed) into m: the vendor when m holds none yet,
// NAME=value tags, and pictures from METADATA_BLOCK_PICTURE unless skip_pictures.
void read_comments(std::string_view block, audio::Metadata& m, bool skip_pictures);
// A FLAC picture block (big-endian fields) appended to m within the picture caps.
void read_picture(std::string_view block, audio::Metadata& m);

inline constexpr int64_t max_pictures = audio::max_pictures;
inline constexpr int64_t max_picture_data = audio::max_picture_data;
inline constexpr int64_t max_pictures_total = audio::max_pictures_total;
inline constexpr int64_t max_comments = 4096;
inline constexpr int64_t max_picture_text = 22375088; // base64 of the largest picture block

} // namespace ogg
