// Reading an AVI file: the RIFF walk over the header lists (avih, strl with strh, strf and the
// OpenDML super index) and the movi lists, then the chunk lists of every stream from the
// standard indexes, else idx1 (its offsets based at the movi list or at the file's start, as
// the first entry shows), else a scan of the movi lists. Entry points in media/avi/avi.h;
// covered by media/avi/test/avi_test.cpp.
#include <cstring>

#include "base/bytes.h"
#include "media/avi/avi.h"

namespace avi {

namespace {

// Entries read per call. 512 entries of 8 bytes and 256 of 16 bytes both make a stack buffer of
// 4096 bytes.
constexpr int64_t odml_batch = 512;
constexpr int64_t idx1_batch = 256;

// The most chunks a file may list over all its streams, tied to its size so that a small file
// cannot ask for a huge list. A file of 8000 bytes gets 8000 / 8 + 1024 = 2024; large files stop
// at max_chunks.
int64_t file_budget(const Avi_File& f) {
    int64_t eighth = f.file_size / 8;
    return eighth < max_chunks - 1024 ? eighth + 1024 : max_chunks;
}

// Keeps only the offset from each 16-byte entry after the 24-byte header; read_odml follows the
// offsets later. A failed read or push ends the list but leaves the offsets already stored.
void parse_super_index(Avi_File& f, Avi_Stream& st, const Riff_Chunk& c) {
    audio::Source& s = *f.reader;
    uint8_t h[24];
    if (c.size < 24 || audio::reader_read_at(s, c.data, h, 24) != 24) return;
    uint16_t longs = base::load_le16(h);
    uint8_t sub = h[2], type = h[3];
    uint32_t n = base::load_le32(h + 4);
    // The entries must fit in the chunk: n = 2 needs 24 + 32 = 56 bytes. The product is taken in
    // 64 bits because n comes from the file and n * 16 could wrap in 32.
    if (longs != 4 || sub != 0 || type != 0 || n < 1 || int64_t(n) * 16 > int64_t(c.size) - 24)
        return;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t e[16];
        if (audio::reader_read_at(s, c.data + 24 + int64_t(i) * 16, e, 16) != 16) return;
        // Read whole: an offset with its top bit set lies past any file, not at the low bits.
        const uint64_t off = base::load_le64(e);
        if (off >= 1 && off < uint64_t(f.file_size) &&
            !base::array_push(st.super_index, int64_t(off)))
            return;
    }
}

// Collects one stream from its strl list. The stream is added even without a strh, with kind 0,
// because its place in f.streams is the number that stream_of takes from chunk ids.
void parse_strl(Avi_File& f, int64_t start, int64_t end) {
    audio::Source& s = *f.reader;
    Avi_Stream st;
    st.chunks.alloc = st.super_index.alloc = f.allocator;
    Riff_Chunk c;
    for (int64_t pos = start; pos < end && read_riff_chunk(s, pos, end, &c); pos = c.next) {
        if (c.id == fourcc("strh")) {
            // Zeroed first, so the fields that a short strh lacks come out as 0.
            uint8_t b[48] = {};
            int64_t n = c.size < 48 ? c.size : 48;
            n = audio::reader_read_at(s, c.data, b, n);
            uint32_t type = base::load_le32(b);
            st.kind = type == fourcc("vids")   ? 1
                      : type == fourcc("auds") ? 2
                      : type == fourcc("txts") ? 3
                                               : 0;
            st.handler = base::load_le32(b + 4);
            st.scale = base::load_le32(b + 20);
            st.rate = base::load_le32(b + 24);
            st.start = base::load_le32(b + 28);
            st.length = base::load_le32(b + 32);
            st.sample_size = n >= 48 ? base::load_le32(b + 44) : 0;
        } else if (c.id == fourcc("strf")) {
            // A later strf replaces an earlier one.
            if (c.size >= 1 && c.size <= max_format) {
                // The old bytes go before the new ones are read, so a failed read leaves the
                // stream with no format. A strf of an unaccepted size never gets here and leaves
                // the earlier one in place.
                audio::free_bytes(st.format, f.allocator);
                if (!audio::read_whole(s, c.data, c.size, f.allocator, &st.format)) st.format = {};
            }
        } else if (c.id == fourcc("indx")) {
            parse_super_index(f, st, c);
        }
    }
    const uint8_t* fm = st.format.data;
    // The format is decoded only after the loop, since its layout depends on the kind from strh
    // and the two chunks may come in either order.
    if (st.kind == 2 && st.format.len >= 16) {
        st.compression = base::load_le16(fm);
        st.channels = base::load_le16(fm + 2);
        st.sample_rate = base::load_le32(fm + 4);
        st.block_align = base::load_le16(fm + 12);
        st.bits = base::load_le16(fm + 14);
    } else if (st.kind == 1 && st.format.len >= 40) {
        st.width = int32_t(base::load_le32(fm + 4));
        int32_t h = int32_t(base::load_le32(fm + 8));
        // Only the magnitude is kept: -48 gives 48. INT32_MIN has no positive counterpart and
        // negating it would overflow, so it becomes INT32_MAX.
        st.height = h == INT32_MIN ? INT32_MAX : h < 0 ? -h : h;
        st.compression = base::load_le32(fm + 16);
    }
    // Once pushed, the format and super index belong to the entry in f.streams and destroy frees
    // them. If the push fails nothing else holds them, so they are freed here; chunks is still
    // empty.
    if (!base::array_push(f.streams, st)) {
        audio::free_bytes(st.format, f.allocator);
        base::array_free(st.super_index);
    }
}

// The budget counts the chunks of all streams together, so it has to go back to 0 along with their
// lengths.
void clear_chunks(Avi_File& f) {
    for (Avi_Stream& st : f.streams) st.chunks.len = 0;
    f.chunk_budget = 0;
}

// Subtracting the size avoids an overflow in off + size. In a file of 100 bytes a size of 120
// gives a limit of -20, which no offset of 0 or more can meet.
bool fits(const Avi_File& f, int64_t off, uint32_t size) {
    return off >= 0 && off <= f.file_size - int64_t(size);
}

// The stream number of a chunk id "NNxx", or -1.
int stream_of(const Avi_File& f, uint32_t id) {
    // The first character is in the low byte, so "01wb" gives 0 * 10 + 1 = 1. The last two
    // characters are not looked at; "ix00" fails on its first character.
    int a = int(id & 0xFF) - '0', b = int(id >> 8 & 0xFF) - '0';
    if (a < 0 || a > 9 || b < 0 || b > 9) return -1;
    int n = a * 10 + b;
    return n < f.streams.len ? n : -1;
}

// Fills the chunk lists from the standard indexes that the super indexes point to. One chunk in
// any stream is enough for true, and streams that got none then stay empty, as build_index stops
// there.
bool read_odml(Avi_File& f) {
    audio::Source& s = *f.reader;
    base::Array<int64_t> visited;
    visited.alloc = f.allocator;
    for (Avi_Stream& st : f.streams) {
        for (int64_t off : st.super_index) {
            bool seen = false;
            // The visited list spans all streams, so an index that several of them name adds its
            // entries, and uses up budget, once.
            for (int64_t v : visited) seen = seen || v == off;
            if (seen || !base::array_push(visited, off)) continue;
            Riff_Chunk c;
            if (!read_riff_chunk(s, off, f.file_size, &c) || c.size < 24) continue;
            uint8_t h[24];
            if (audio::reader_read_at(s, c.data, h, 24) != 24 || h[3] != 1) continue;
            int64_t n = base::load_le32(h + 4);
            // A base past the end (a top bit set makes it negative) puts every entry outside.
            const uint64_t raw_base = base::load_le64(h + 12);
            const int64_t base_off = int64_t(raw_base);
            // An index that fails here is skipped whole, before any entry is added. Its entries
            // must fit in the chunk (n = 2 needs 24 + 16 = 40 bytes) and its full count must fit
            // both the stream's limit and the budget left.
            if (raw_base > uint64_t(f.file_size) || 24 + 8 * n > int64_t(c.size) ||
                st.chunks.len + n >= max_chunks + 1 || n + f.chunk_budget > file_budget(f))
                continue;
            uint8_t buf[odml_batch * 8];
            for (int64_t i = 0; i < n; i += odml_batch) {
                int64_t k = n - i < odml_batch ? n - i : odml_batch;
                // A short read ends this index only; the entries added from earlier batches stay.
                if (audio::reader_read_at(s, c.data + 24 + i * 8, buf, k * 8) != k * 8) break;
                for (int64_t j = 0; j < k; ++j) {
                    uint32_t rel = base::load_le32(buf + j * 8);
                    uint32_t raw = base::load_le32(buf + j * 8 + 4);
                    // The top bit marks a chunk that is not a keyframe, the rest is the size:
                    // 0x80000004 is 4 bytes, no keyframe.
                    uint32_t size = raw & 0x7FFFFFFF;
                    int64_t at = base_off + rel;
                    // Empty video chunks are kept because a chunk's time follows from its index,
                    // so dropping one would move every later frame earlier.
                    if (fits(f, at, size) && (size != 0 || st.kind == 1))
                        add_chunk(f, st, at, size, (raw & 0x80000000u) == 0);
                }
            }
        }
    }
    base::array_free(visited);
    for (const Avi_Stream& st : f.streams)
        if (st.chunks.len) return true;
    return false;
}

bool read_idx1(Avi_File& f) {
    audio::Source& s = *f.reader;
    // Whole 16-byte entries only. Without an idx1 chunk both ends are 0, so n is 0 and the caller
    // goes on to the scan.
    int64_t n = (f.idx1_end - f.idx1_start) / 16;
    if (n < 1) return false;
    bool have_base = false, added = false;
    int64_t base_off = f.movi_start;
    uint8_t buf[idx1_batch * 16];
    for (int64_t i = 0; i < n; i += idx1_batch) {
        int64_t k = n - i < idx1_batch ? n - i : idx1_batch;
        if (audio::reader_read_at(s, f.idx1_start + i * 16, buf, k * 16) != k * 16) break;
        for (int64_t j = 0; j < k; ++j) {
            const uint8_t* e = buf + j * 16;
            uint32_t id = base::load_le32(e);
            int sn = stream_of(f, id);
            if (sn < 0) continue;
            uint32_t flags = base::load_le32(e + 4), off = base::load_le32(e + 8),
                     size = base::load_le32(e + 12);
            // Settled once, by the first entry that names a known stream: the base at which its
            // offset lands on the same chunk id wins. If neither does, the movi base stays.
            if (!have_base) {
                have_base = true;
                uint8_t m[4];
                if (audio::reader_read_at(s, f.movi_start + off, m, 4) == 4 &&
                    base::load_le32(m) == id)
                    base_off = f.movi_start;
                else if (audio::reader_read_at(s, off, m, 4) == 4 && base::load_le32(m) == id)
                    base_off = 0;
            }
            Avi_Stream& st = f.streams[sn];
            // The offset leads to the chunk's 8-byte header, unlike in the standard indexes, where
            // it leads to the data. With the base at 300 and an offset of 4 the data starts at
            // 312.
            int64_t at = base_off + off + 8;
            // add_chunk stands first in the "or" below so that it still runs once added is true.
            if (fits(f, at, size) && (size != 0 || st.kind == 1))
                added = add_chunk(f, st, at, size, (flags & 0x10) != 0) || added;
        }
    }
    return added;
}

} // namespace

bool read_riff_chunk(audio::Source& s, int64_t pos, int64_t limit, Riff_Chunk* out) {
    *out = Riff_Chunk{};
    if (pos < 0 || limit - pos < 8) return false;
    uint8_t b[12];
    // Twelve bytes cover a list's type word, but 8 are enough for a plain chunk, such as an empty
    // one at the very end of the file.
    int64_t got = audio::reader_read_at(s, pos, b, 12);
    if (got < 8) return false;
    uint32_t id = base::load_le32(b);
    int64_t left = limit - pos - 8;
    uint32_t size = base::load_le32(b + 4);
    // A chunk that claims more than is left is cut to fit, so a truncated file can still be read
    // up to its end.
    if (size > left) size = uint32_t(left);
    bool list = id == fourcc("RIFF") || id == fourcc("LIST");
    if (list && (size < 4 || got < 12)) return false;
    out->id = id;
    out->data = pos + 8;
    out->size = size;
    // Chunks are padded to an even length: a size of 5 puts the next header 6 bytes after the data
    // starts. The pad byte may be missing at the end, hence the clamp to limit.
    int64_t next = out->data + size + (size & 1);
    out->next = next > limit ? limit : next;
    out->list_type = list ? base::load_le32(b + 8) : 0;
    return true;
}

// Only hdrl lists recurse, and depth bounds how far nested ones can go. Called once for each RIFF
// list, it adds to the same streams and movi ranges every time.
void walk(Avi_File& f, int64_t start, int64_t end, int depth) {
    if (depth >= max_depth) return;
    audio::Source& s = *f.reader;
    Riff_Chunk c;
    for (int64_t pos = start; pos < end && read_riff_chunk(s, pos, end, &c); pos = c.next) {
        if (c.id == fourcc("idx1")) {
            f.idx1_start = c.data;
            f.idx1_end = c.data + c.size;
        } else if (c.id == fourcc("avih")) {
            uint8_t b[20];
            if (c.size >= 20 && audio::reader_read_at(s, c.data, b, 20) == 20) {
                f.usec_per_frame = base::load_le32(b);
                f.frame_count = base::load_le32(b + 16);
            }
        } else if (c.id == fourcc("LIST")) {
            int64_t body = c.data + 4, body_end = c.data + c.size;
            if (c.list_type == fourcc("hdrl")) {
                walk(f, body, body_end, depth + 1);
            } else if (c.list_type == fourcc("strl")) {
                if (f.streams.len < max_streams) parse_strl(f, body, body_end);
            } else if (c.list_type == fourcc("movi")) {
                // movi_start is the position of the "movi" word in the first such list, which idx1
                // offsets count from. The ranges start 4 bytes later, at the first chunk header,
                // for scan_movi.
                if (f.movi_ranges.len == 0) {
                    f.movi_start = c.data;
                    f.movi_end = body_end;
                }
                if (!base::array_push(f.movi_ranges, Range{body, body_end})) return;
            }
        }
        if (c.next <= pos) break;
    }
}

// All three index readers append through here, which keeps chunk_budget equal to the number of
// chunks listed. False means that the chunk was not added.
bool add_chunk(Avi_File& f, Avi_Stream& s, int64_t offset, uint32_t size, bool keyframe) {
    if (size > max_chunk || s.chunks.len >= max_chunks || f.chunk_budget >= file_budget(f))
        return false;
    if (!base::array_push(s.chunks, Avi_Chunk{offset, size, keyframe})) return false;
    f.chunk_budget++;
    return true;
}

// Lists the chunks in file order, going into "rec " lists at most two levels deep.
void scan_movi(Avi_File& f, int64_t start, int64_t end, int depth) {
    audio::Source& s = *f.reader;
    Riff_Chunk c;
    for (int64_t pos = start; pos < end && read_riff_chunk(s, pos, end, &c); pos = c.next) {
        if (c.id == fourcc("LIST")) {
            if (c.list_type == fourcc("rec ") && depth < 2)
                scan_movi(f, c.data + 4, c.data + c.size, depth + 1);
        } else {
            int sn = stream_of(f, c.id);
            if (sn >= 0) {
                Avi_Stream& st = f.streams[sn];
                if (c.size != 0 || st.kind == 1) {
                    // The scan has no flags to go by, so a video stream's first chunk alone counts
                    // as a keyframe, except in MJPG, where each frame is a whole picture. Chunks
                    // of other kinds are all keyframes.
                    bool key =
                        !(st.kind == 1 && st.chunks.len > 0) || st.compression == fourcc("MJPG");
                    add_chunk(f, st, c.data, c.size, key);
                }
            }
        }
        if (c.next <= pos) break;
    }
}

// Each source is tried only if the one before gave no chunk at all, so a file's lists never mix
// two sources.
void build_index(Avi_File& f) {
    if (read_odml(f)) return;
    clear_chunks(f);
    if (read_idx1(f)) return;
    clear_chunks(f);
    for (int64_t i = 0; i < f.movi_ranges.len; ++i)
        scan_movi(f, f.movi_ranges[i].start, f.movi_ranges[i].end, 0);
}

void open(Avi_File& f, audio::Source& source, const base::Allocator& a) {
    f = Avi_File{};
    f.reader = &source;
    f.allocator = a;
    f.streams.alloc = f.movi_ranges.alloc = a;
    if (!audio::source_learn_size(source)) return;
    f.file_size = source.size;
    Riff_Chunk c;
    if (!read_riff_chunk(source, 0, f.file_size, &c) || c.id != fourcc("RIFF") ||
        c.list_type != fourcc("AVI "))
        return;
    walk(f, c.data + 4, c.data + c.size, 0);
    for (int64_t pos = c.next; read_riff_chunk(source, pos, f.file_size, &c) &&
                               c.id == fourcc("RIFF") && c.list_type == fourcc("AVIX");
         pos = c.next) {
        walk(f, c.data + 4, c.data + c.size, 0);
        if (c.next <= pos) break;
    }
    // Indexing waits until every RIFF list has been walked, because it needs the full stream
    // count, the last idx1 and all movi ranges.
    if (f.streams.len > 0) build_index(f);
}

bool read_chunk_data(Avi_File& f, const Avi_Chunk& c, base::Array<uint8_t>& buf) {
    if (c.offset < 0 || c.size > max_chunk || c.offset > f.file_size - int64_t(c.size))
        return false;
    // Reserved, not resized: the bytes are read over at once, so zeroing them first is waste.
    if (!base::array_reserve(buf, c.size)) return false;
    // The length is set before the read, so after a short read buf has its full length but not all
    // of the chunk's bytes. Use it only when the result is true.
    buf.len = c.size;
    return audio::reader_read_at(*f.reader, c.offset, buf.data, c.size) == c.size;
}

// The record is reset last, since freeing the formats still needs its allocator. The source is
// left alone, as the record does not own it.
void destroy(Avi_File& f) {
    for (Avi_Stream& st : f.streams) {
        audio::free_bytes(st.format, f.allocator);
        base::array_free(st.chunks);
        base::array_free(st.super_index);
    }
    base::array_free(f.streams);
    base::array_free(f.movi_ranges);
    f = Avi_File{};
}

} // namespace avi
