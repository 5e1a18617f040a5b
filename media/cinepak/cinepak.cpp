// Cinepak chunks into the persistent RGBA frame (see cinepak.h): the frame and strip headers,
// full and partial codebooks of colour (6-byte) and grey (4-byte) entries, and the vector chunks
// of self-contained strips, of strips that update the previous frame, and of V1 blocks only;
// the key-frame test and where decoding starts after a seek. Covered by
// media/cinepak/test/cinepak_test.cpp.
#include "media/cinepak/cinepak.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "media/avi/avi.h"

namespace cinepak {
namespace {

enum : uint32_t {
    V4_Full = 0x2000,
    V4_Partial = 0x2100,
    V1_Full = 0x2200,
    V1_Partial = 0x2300,
    V4_Full_Grey = 0x2400,
    V4_Partial_Grey = 0x2500,
    V1_Full_Grey = 0x2600,
    V1_Partial_Grey = 0x2700,
    Vectors_Intra = 0x3000,
    Vectors_Inter = 0x3100,
    Vectors_V1 = 0x3200,
};

constexpr int64_t frame_header = 10, strip_header = 12, chunk_header = 4;

// 0x2000 to 0x2700 in steps of 0x100.
bool is_codebook(uint32_t id) { return (id & 0xF8FF) == 0x2000; }

uint8_t clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Entries replace entries 0, 1, ... of the codebook; a partial codebook names the ones that
// follow with the bits of mask words, highest first.
void read_codebook(uint8_t (*book)[6], const uint8_t* p, const uint8_t* end, bool partial,
                   bool grey) {
    const int64_t entry = grey ? 4 : 6;
    uint32_t mask = 0;
    int bits = 0;
    for (int i = 0; i < 256; ++i) {
        if (partial) {
            if (bits == 0) {
                if (end - p < 4) return;
                mask = base::load_be32(p);
                p += 4;
                bits = 32;
            }
            const bool follows = mask >> 31;
            mask <<= 1;
            --bits;
            if (!follows) continue;
        }
        if (end - p < entry) return;
        std::memcpy(book[i], p, size_t(entry));
        if (grey) book[i][4] = book[i][5] = 0;
        p += entry;
    }
}

// A V1 block: one entry's four luma values fill the four 2 × 2 quarters.
void v1_block(Cinepak_State& s, int64_t x, int64_t y, const uint8_t* e) {
    const int u = int8_t(e[4]), v = int8_t(e[5]);
    for (int q = 0; q < 4; ++q) {
        const int64_t qx = x + 2 * (q & 1), qy = y + 2 * (q >> 1);
        for (int k = 0; k < 4; ++k) put_pixel(s, qx + (k & 1), qy + (k >> 1), e[q], u, v);
    }
}

// A V4 block: each quarter its own entry, whose four luma values are its four pixels.
void v4_block(Cinepak_State& s, int64_t x, int64_t y, const uint8_t (*book)[6],
              const uint8_t* index) {
    for (int q = 0; q < 4; ++q) {
        const uint8_t* e = book[index[q]];
        const int u = int8_t(e[4]), v = int8_t(e[5]);
        const int64_t qx = x + 2 * (q & 1), qy = y + 2 * (q >> 1);
        for (int k = 0; k < 4; ++k) put_pixel(s, qx + (k & 1), qy + (k >> 1), e[k], u, v);
    }
}

// Flag bits, from 32-bit words taken highest bit first, a word read when the last is used up.
struct Flags {
    Reader& r;
    uint32_t word = 0;
    int left = 0;
    bool next() {
        if (left == 0) {
            word = read_u32(r);
            left = 32;
        }
        const bool b = word >> 31;
        word <<= 1;
        --left;
        return b;
    }
};

// The blocks of a strip; false when the chunk runs out of bytes during the strip.
bool read_vectors(Cinepak_State& s, uint32_t id, const uint8_t* p, const uint8_t* end, int64_t top,
                  int64_t bottom, const uint8_t (*v1)[6], const uint8_t (*v4)[6]) {
    Reader r{p, end, false};
    Flags flags{r};
    for (int64_t y = top; y < bottom; y += 4)
        for (int64_t x = 0; x < s.width; x += 4) {
            bool is_v4 = false;
            if (id == Vectors_Inter) {
                if (!flags.next()) {
                    if (r.short_read) return false;
                    continue; // the block stays as it is
                }
                is_v4 = flags.next();
            } else if (id == Vectors_Intra) {
                is_v4 = flags.next();
            }
            if (r.short_read) return false;
            if (is_v4) {
                if (r.end - r.at < 4) return false;
                v4_block(s, x, y, v4, r.at);
                r.at += 4;
            } else {
                if (r.end - r.at < 1) return false;
                v1_block(s, x, y, v1[*r.at++]);
            }
        }
    return true;
}

} // namespace

uint32_t read_u32(Reader& r) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t b = 0;
        if (r.at < r.end) b = *r.at++;
        else r.short_read = true;
        v = v << 8 | b;
    }
    return v;
}

void put_pixel(Cinepak_State& s, int64_t x, int64_t y, int luma, int u, int v) {
    if (x >= s.width || y >= s.height) return;
    uint8_t* px = s.frame + 4 * (y * s.width + x);
    px[0] = clamp255(luma + 2 * v);
    px[1] = clamp255(luma - u / 2 - v); // division truncates toward zero
    px[2] = clamp255(luma + 2 * u);
}

bool decode(Cinepak_State& s, std::span<const uint8_t> chunk) {
    const uint8_t* data = chunk.data();
    const int64_t n = int64_t(chunk.size());
    if (n < frame_header) return false;
    const int flags = data[0];
    const int64_t width = base::load_be16(data + 4), height = base::load_be16(data + 6);
    const int strips = base::load_be16(data + 8);
    if (width < 1 || width > max_side || height < 1 || height > max_side || strips < 1 ||
        strips > max_strips || width * height > max_pixels)
        return false;
    if (!s.frame) {
        s.frame = static_cast<uint8_t*>(base::mem_alloc(s.allocator, size_t(width * height * 4)));
        if (!s.frame) return false;
        s.width = width;
        s.height = height;
        std::memset(s.frame, 0, size_t(width * height * 4));
        for (int64_t i = 0; i < width * height; ++i) s.frame[4 * i + 3] = 255;
    } else if (width != s.width || height != s.height) {
        return false;
    }
    const uint8_t* end = data + n;
    const uint8_t* strip = data + frame_header;
    int64_t top = 0;
    for (int k = 0; k < strips; ++k) {
        if (end - strip < strip_header) return false;
        const int64_t size = base::load_be16(strip + 2);
        if (size < strip_header) return false;
        const uint8_t* strip_end = size > end - strip ? end : strip + size;
        if (k > 0 && !(flags & 1))
            std::memcpy(s.codebooks[k], s.codebooks[k - 1], sizeof s.codebooks[k]);
        const int64_t strip_height = base::load_be16(strip + 8);
        const int64_t bottom = top + strip_height < s.height ? top + strip_height : s.height;
        const uint8_t* p = strip + strip_header;
        if (strip_height > 0 && top < bottom) {
            while (strip_end - p >= chunk_header) {
                const uint32_t id = base::load_be16(p);
                const int64_t chunk_size = base::load_be16(p + 2);
                if (chunk_size < chunk_header) return false;
                const uint8_t* body = p + chunk_header;
                const uint8_t* body_end = chunk_size > strip_end - p ? strip_end : p + chunk_size;
                if (is_codebook(id)) {
                    // Bit 0x200 marks the V1 codebook, 0x100 a partial one, 0x400 grey entries.
                    read_codebook(s.codebooks[k][id & 0x200 ? 0 : 1], body, body_end, id & 0x100,
                                  id & 0x400);
                } else if (id == Vectors_Intra || id == Vectors_Inter || id == Vectors_V1) {
                    if (!read_vectors(s, id, body, body_end, top, bottom, s.codebooks[k][0],
                                      s.codebooks[k][1]))
                        return false;
                    break; // the last chunk read in its strip
                }
                if (chunk_size > strip_end - p) break;
                p += chunk_size;
            }
        }
        top = bottom;
        strip = strip_end;
    }
    return true;
}

bool is_key_frame(std::span<const uint8_t> chunk) {
    const uint8_t* data = chunk.data();
    const int64_t n = int64_t(chunk.size());
    if (n == 0 || n < frame_header) return false;
    const int flags = data[0];
    const int strips = base::load_be16(data + 8);
    if (strips < 1 || strips > max_strips) return false;
    const uint8_t* end = data + n;
    const uint8_t* strip = data + frame_header;
    for (int k = 0; k < strips; ++k) {
        if (end - strip < strip_header) return false;
        const int64_t size = base::load_be16(strip + 2);
        if (size < strip_header) return false;
        const uint8_t* strip_end = size > end - strip ? end : strip + size;
        const uint8_t* p = strip + strip_header;
        if (strip_end - p < chunk_header) return false;
        bool full_v4 = false, full_v1 = false, vectors = false;
        while (strip_end - p >= chunk_header) {
            const uint32_t id = base::load_be16(p);
            const int64_t chunk_size = base::load_be16(p + 2);
            if (chunk_size < chunk_header || id == Vectors_Inter) return false;
            if (id == V4_Full || id == V4_Full_Grey) full_v4 = true;
            if (id == V1_Full || id == V1_Full_Grey) full_v1 = true;
            if (id == Vectors_Intra || id == Vectors_V1) vectors = true;
            if (chunk_size > strip_end - p) break;
            p += chunk_size;
        }
        if (!vectors) return false;
        if (!(full_v4 && full_v1) && !(k > 0 && !(flags & 1))) return false;
        strip = strip_end;
    }
    return true;
}

int64_t seek_start(avi::Avi_File& f, const avi::Avi_Stream& s, int64_t n,
                   base::Array<uint8_t>& buf) {
    if (s.chunks.len == 0) return 0;
    n = std::clamp<int64_t>(n, 0, s.chunks.len - 1);
    for (int64_t i = n; i >= 0 && i > n - seek_reach; --i) {
        const avi::Avi_Chunk& c = s.chunks.data[i];
        if (c.size == 0) continue;
        if (!avi::read_chunk_data(f, c, buf)) break;
        if (is_key_frame({buf.data, size_t(buf.len)})) return i;
    }
    for (int64_t i = n; i >= 1; --i)
        if (s.chunks.data[i].keyframe) return i;
    return 0;
}

void destroy(Cinepak_State& s) {
    base::mem_free(s.allocator, s.frame, size_t(s.width * s.height * 4));
    std::memset(static_cast<void*>(&s), 0, sizeof s);
}

} // namespace cinepak
