// Ogg pages and packets: the capture-pattern search in 64 KiB windows, the page checksum
// (CRC-32, polynomial 0x04C11DB7, most significant bit first), and packets joined from the
// lacing values of one logical stream's pages, losing only what straddles a gap in the page
// sequence. Entry points in media/ogg/ogg.h; covered by media/ogg/test/ogg_test.cpp.
#include <cstring>

#include "base/bytes.h"
#include "media/ogg/ogg.h"

namespace ogg {

namespace {

struct Crc_Table {
    uint32_t t[256];
};
// Each entry is what eight shifts do to a register holding byte i at the top. For i = 1, seven
// shifts move the bit to 0x80000000 and the eighth drops it and leaves the polynomial, so t[1] is
// 0x04C11DB7.
constexpr Crc_Table make_crc() {
    Crc_Table c{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int k = 0; k < 8; ++k) r = r & 0x80000000u ? (r << 1) ^ 0x04C11DB7u : r << 1;
        c.t[i] = r;
    }
    return c;
}
constexpr Crc_Table crc = make_crc();

// The running value goes in and comes out, so read_page can feed header, lacing table and body in
// turn as if they were one block. It starts from 0 and there is no final inversion.
uint32_t crc_update(uint32_t c, const uint8_t* p, int64_t n) {
    for (int64_t i = 0; i < n; ++i) c = (c << 8) ^ crc.t[(c >> 24) ^ p[i]];
    return c;
}

// The first "OggS" in the n bytes at p: each 'O' found by memchr, which runs through a long
// stretch of zeros or noise several times faster than a search for the whole word.
const uint8_t* find_oggs(const uint8_t* p, int64_t n) {
    const uint8_t* const end = p + n;
    while (end - p >= 4) {
        // Leaving the last three bytes out of the search means o[1] to o[3] are inside the buffer
        // for any hit; with four bytes left, only the first is looked at.
        const auto* o = static_cast<const uint8_t*>(std::memchr(p, 'O', size_t(end - p - 3)));
        if (!o) return nullptr;
        if (o[1] == 'g' && o[2] == 'g' && o[3] == 'S') return o;
        // Only one byte is passed over, so "OOggS" is still found at its second 'O'.
        p = o + 1;
    }
    return nullptr;
}

// The offset of the next "OggS" at or after offset, or -1.
int64_t find_capture(Reader& r, int64_t offset, int64_t stop) {
    audio::Source& s = *r.source;
    for (;;) {
        // A page needs at least its 27-byte header. stop is compared with where a window begins,
        // not with the hit, so a page can be returned from beyond it; the searches in probe.cpp
        // therefore test p.offset again.
        if (offset < 0 || offset + 27 > s.size || offset >= stop) return -1;
        int64_t got = audio::reader_read_at(s, offset, r.window, search_window);
        if (got < 4) return -1;
        const uint8_t* hit = find_oggs(r.window, got);
        if (hit) return offset + (hit - r.window);
        if (got < search_window || offset + got >= s.size) return -1;
        // The last three bytes are read again, so a capture pattern split between two windows is
        // whole in the second.
        offset += got - 3;
    }
}

// The page record from its 27-byte header and lacing table.
void fill_page(Page* page, int64_t at, const uint8_t* h, const uint8_t* lacing, int64_t segments,
               int64_t body) {
    page->offset = at;
    page->size = 27 + segments + body;
    // The bits kept are 1 for a page that continues a packet, 2 for a stream's first page and 4
    // for its last.
    page->flags = h[5] & 7;
    // Read as signed, a field of all ones becomes -1, the mark of a page on which no packet ends.
    page->granule = int64_t(base::load_le64(h + 6));
    page->serial = base::load_le32(h + 14);
    page->sequence = base::load_le32(h + 18);
    page->segment_count = segments;
    std::memcpy(page->lacing, lacing, size_t(segments));
    page->body_offset = at + 27 + segments;
    page->body_length = body;
}

} // namespace

void reader_init(Reader& r, audio::Source& s, const base::Allocator& a) {
    r.source = &s;
    r.next_page = 0;
    r.serial = 0;
    r.page = Page{};
    r.have_page = false;
    r.lacing_index = r.body_used = 0;
    r.expected_sequence = 0;
    r.have_previous = r.in_packet = r.skipping = false;
    // -1 means not known yet; last_granule fills both in.
    r.pages_end = r.junk_after = -1;
    r.junk_told = false;
    r.packet = base::Array<uint8_t>{};
    r.packet.alloc = a;
    audio::source_learn_size(s);
}

void reader_destroy(Reader& r) { base::array_free(r.packet); }

// What was learned about the file, such as pages_end, is kept. With have_previous false, the first
// page met may have any sequence number without counting as a gap.
void reader_restart(Reader& r, uint32_t serial, int64_t offset) {
    r.serial = serial;
    r.next_page = offset;
    r.have_page = r.skipping = r.have_previous = r.in_packet = false;
    r.packet.len = 0;
}

// On success r.body holds the page's body until the next read_page on this reader. classify and
// next_packet both read it from there.
audio::Error read_page(Reader& r, int64_t offset, Page* page, int64_t max_search) {
    *page = Page{};
    audio::Source& s = *r.source;
    // The sum is held at INT64_MAX, because a very large max_search would overflow it.
    const int64_t stop = max_search > INT64_MAX - offset ? INT64_MAX : offset + max_search;
    for (;;) {
        int64_t at = find_capture(r, offset, stop);
        if (at < 0) return audio::Error::End_Of_Stream;
        uint8_t h[27];
        if (audio::reader_read_at(s, at, h, 27) != 27) return audio::Error::End_Of_Stream;
        if (h[4] != 0) {
            if (at + 28 > s.size) return audio::Error::End_Of_Stream;
            offset = at + 1;
            continue;
        }
        int64_t segments = h[26];
        uint8_t lacing[255];
        if (audio::reader_read_at(s, at + 27, lacing, segments) != segments)
            return audio::Error::Truncated;
        int64_t body = 0;
        // At most 255 segments of 255 bytes, so a body is never over 65025 bytes.
        for (int64_t i = 0; i < segments; ++i) body += lacing[i];
        if (audio::reader_read_at(s, at + 27 + segments, r.body, body) != body)
            return audio::Error::Truncated;
        uint32_t stored = base::load_le32(h + 22);
        // The checksum is defined over the page with its own field set to zero, so the stored
        // value has to be taken out first.
        std::memset(h + 22, 0, 4);
        uint32_t c = crc_update(0, h, 27);
        c = crc_update(c, lacing, segments);
        c = crc_update(c, r.body, body);
        if (c != stored) {
            if (at + 28 > s.size) return audio::Error::End_Of_Stream;
            // The lengths in a page that fails its checksum are unconfirmed, so the search resumes
            // one byte on, not after the claimed size, and finds a real page lying inside that
            // span.
            offset = at + 1;
            continue;
        }
        fill_page(page, at, h, lacing, segments, body);
        return audio::Error::None;
    }
}

// Looks only at this exact offset and leaves r.body alone: no search and no checksum. When the
// body would run past the end of the source the result is false, though *page is filled in.
bool page_header_at(Reader& r, int64_t offset, Page* page) {
    *page = Page{};
    uint8_t h[27 + 255];
    if (audio::reader_read_at(*r.source, offset, h, 27) != 27 || std::memcmp(h, "OggS", 4) != 0 ||
        h[4] != 0)
        return false;
    const int64_t segments = h[26];
    if (audio::reader_read_at(*r.source, offset + 27, h + 27, segments) != segments) return false;
    int64_t body = 0;
    for (int64_t i = 0; i < segments; ++i) body += h[27 + i];
    fill_page(page, offset, h, h + 27, segments, body);
    return page->body_offset + body <= r.source->size;
}

// The position within a page is kept in r between calls. Calling read_page directly on the same
// reader overwrites the body being walked, so reader_restart has to come before the next packet is
// asked for.
audio::Error next_packet(Reader& r, std::string_view* packet, int64_t* granule, bool* last) {
    *packet = {};
    *granule = -1;
    *last = false;
    for (;;) {
        if (r.have_page && r.lacing_index >= r.page.segment_count) {
            // A packet still open at the end of the last page does not end the stream here; the
            // search goes on for the page that completes it.
            if ((r.page.flags & 4) && !r.in_packet) {
                *last = true;
                return audio::Error::End_Of_Stream;
            }
            r.have_page = false;
        }
        if (!r.have_page) {
            Page p;
            audio::Error e = read_page(r, r.next_page, &p);
            if (e != audio::Error::None)
                return e == audio::Error::Truncated ? audio::Error::End_Of_Stream : e;
            r.next_page = p.offset + p.size;
            if (p.serial != r.serial) continue;
            bool continued = p.flags & 1;
            if (r.have_previous && p.sequence != r.expected_sequence) {
                ++r.gaps;
                r.packet.len = 0;
                r.in_packet = false;
                // The first segments of a continued page belong to a packet whose start was lost,
                // so they are passed over up to the first lacing value below 255.
                r.skipping = continued;
            } else if (continued && !r.in_packet) {
                r.skipping = true;
            } else if (!continued && r.in_packet) {
                r.packet.len = 0;
                r.in_packet = false;
            }
            r.expected_sequence = p.sequence + 1;
            r.have_previous = true;
            r.page = p;
            r.have_page = true;
            r.lacing_index = 0;
            r.body_used = 0;
        }
        while (r.lacing_index < r.page.segment_count) {
            int64_t v = r.page.lacing[r.lacing_index++];
            const uint8_t* bytes = r.body + r.body_used;
            r.body_used += v;
            if (r.skipping) {
                if (v < 255) r.skipping = false;
                continue;
            }
            if (r.packet.len + v > max_packet) {
                // The rest of the oversized packet is marked for skipping, so a further call goes
                // on with the packet after it.
                r.packet.len = 0;
                r.in_packet = false;
                r.skipping = v == 255;
                return audio::Error::Too_Large;
            }
            if (!base::array_append(r.packet, bytes, v)) {
                r.packet.len = 0;
                r.in_packet = false;
                r.skipping = v == 255;
                return audio::Error::Out_Of_Memory;
            }
            r.in_packet = true;
            // A value of 255 means the packet goes on; any smaller one ends it, 0 included. 600
            // bytes are laced 255, 255, 90, and 510 bytes are 255, 255, 0.
            if (v == 255) continue;
            r.in_packet = false;
            bool later = false;
            // The page's granule belongs to the last packet that ends on it. With lacing 1, 2 the
            // first packet gets -1 and the second the granule; a trailing 255 ends nothing and
            // does not count.
            for (int64_t k = r.lacing_index; k < r.page.segment_count; ++k)
                later = later || r.page.lacing[k] < 255;
            *granule = later ? -1 : r.page.granule;
            *last = r.lacing_index == r.page.segment_count && (r.page.flags & 4);
            *packet = std::string_view(reinterpret_cast<const char*>(r.packet.data),
                                       size_t(r.packet.len));
            r.packet.len = 0; // the view stays valid: the bytes are kept until the next call
            return audio::Error::None;
        }
    }
}

} // namespace ogg
