// The AVI reader: a RIFF AVI file, OpenDML files of several RIFF lists ("AVIX") included, into
// an Avi_File: the streams of the header list with their formats, and for every stream the list
// of its chunks (offset, size, keyframe) from the OpenDML standard indexes, else from idx1,
// else from a scan of the movi lists. Entry points: open, read_chunk_data, destroy; the walk
// and index steps below. Covered by media/avi/test/avi_test.cpp and
// media/tools/test/packets_test.py.
//
// What a codec reads here: kind, handler and compression (the FourCC or format tag), the raw
// strf format bytes, scale/rate (a chunk's time is its index x scale / rate seconds for a
// stream without a sample size) and each chunk's bytes through read_chunk_data.
#pragma once

#include <cstdint>

#include "base/mem.h"
#include "media/audio/audio.h"
#include "media/audio/source.h"

namespace avi {

inline constexpr int64_t max_streams = 32;
inline constexpr int64_t max_format = 1048576;
inline constexpr int64_t max_chunk = 134217728; // 128 MiB
inline constexpr int64_t max_chunks = 33554432; // per stream and in all
inline constexpr int max_depth = 5;

struct Riff_Chunk {
    uint32_t id = 0;
    int64_t data = 0;
    uint32_t size = 0; // clamped to the bytes left before the limit
    int64_t next = 0;
    uint32_t list_type = 0; // of "RIFF" and "LIST" chunks, else 0
};

struct Avi_Chunk {
    int64_t offset = 0;
    uint32_t size = 0;
    bool keyframe = false;
};

struct Avi_Stream {
    uint8_t kind = 0; // 1 video, 2 sound, 3 text
    uint32_t handler = 0;
    uint32_t compression = 0;
    uint32_t scale = 0, rate = 0, start = 0, length = 0;
    uint32_t sample_size = 0;
    int32_t width = 0, height = 0;
    uint32_t channels = 0, sample_rate = 0, bits = 0, block_align = 0;
    audio::Bytes format;
    base::Array<Avi_Chunk> chunks;
    base::Array<int64_t> super_index;
};

struct Range {
    int64_t start = 0, end = 0;
};

struct Avi_File {
    audio::Source* reader = nullptr; // not owned
    base::Array<Avi_Stream> streams;
    int64_t movi_start = 0, movi_end = 0;
    base::Array<Range> movi_ranges;
    int64_t idx1_start = 0, idx1_end = 0;
    uint32_t frame_count = 0;
    uint32_t usec_per_frame = 0;
    int64_t chunk_budget = 0;
    int64_t file_size = 0;
    base::Allocator allocator{};
};

// Reads a zeroed record over a source whose bytes 0..3 are "RIFF" and 8..11 "AVI " (which
// must outlive it). A file without streams is left without streams; destroy it in every case.
void open(Avi_File& f, audio::Source& source, const base::Allocator& a);
void walk(Avi_File& f, int64_t start, int64_t end, int depth);
bool add_chunk(Avi_File& f, Avi_Stream& s, int64_t offset, uint32_t size, bool keyframe);
void build_index(Avi_File& f);
void scan_movi(Avi_File& f, int64_t start, int64_t end, int depth);
// The chunk's bytes in buf; false for a negative offset, a size above 128 MiB, a chunk past the
// end of the file or a short read.
bool read_chunk_data(Avi_File& f, const Avi_Chunk& c, base::Array<uint8_t>& buf);
void destroy(Avi_File& f);

// A chunk header at pos: 8 bytes before limit; a RIFF or LIST chunk needs its type word.
bool read_riff_chunk(audio::Source& s, int64_t pos, int64_t limit, Riff_Chunk* out);

inline constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

} // namespace avi
