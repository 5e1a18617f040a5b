// Support shared by the media tests: byte builders for hand-made headers and Matroska
// elements, reader sources over a string that count their callbacks, the fixture files that
// media/test/fixtures.py makes, and a count of the allocations a piece of code makes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "media/audio/source.h"

// The sanitizers' allocator calls these hooks on every malloc and free of the process (g++
// ships no header for them).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#define KIVO_MALLOC_HOOKS 1
#endif

namespace media_test {

// Bytes appended in a format's byte order.
struct Bytes_Out {
    std::string b;
    Bytes_Out& str(const std::string& s) {
        b += s;
        return *this;
    }
    Bytes_Out& u8(unsigned v) {
        b += char(v);
        return *this;
    }
    Bytes_Out& le16(unsigned v) { return u8(v & 0xFF).u8(v >> 8 & 0xFF); }
    Bytes_Out& le32(uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
    Bytes_Out& le64(uint64_t v) { return le32(uint32_t(v)).le32(uint32_t(v >> 32)); }
    Bytes_Out& be16(unsigned v) { return u8(v >> 8 & 0xFF).u8(v & 0xFF); }
    Bytes_Out& be32(uint32_t v) { return be16(v >> 16).be16(v & 0xFFFF); }
    Bytes_Out& be64(uint64_t v) { return be32(uint32_t(v >> 32)).be32(uint32_t(v)); }
    Bytes_Out& zeros(size_t n) {
        b.append(n, '\0');
        return *this;
    }
};

// A RIFF-style chunk (little-endian size) or an IFF chunk (big-endian size), padded to even.
inline std::string chunk_le(const std::string& id, const std::string& body) {
    Bytes_Out o;
    o.str(id).le32(uint32_t(body.size())).str(body);
    if (body.size() & 1) o.u8(0);
    return o.b;
}
inline std::string chunk_be(const std::string& id, const std::string& body) {
    Bytes_Out o;
    o.str(id).be32(uint32_t(body.size())).str(body);
    if (body.size() & 1) o.u8(0);
    return o.b;
}

// An EBML element: identifier bytes as stored, a size vint of 8 bytes (or unknown).
inline std::string ebml(uint32_t id, const std::string& body, bool unknown = false) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8)
        if ((id >> shift) || shift == 0) s += char(id >> shift & 0xFF);
    uint64_t size = unknown ? 0x00FFFFFFFFFFFFFFull : body.size();
    s += char(0x01);
    for (int shift = 48; shift >= 0; shift -= 8) s += char(size >> shift & 0xFF);
    return s + body;
}
inline std::string ebml_uint(uint32_t id, uint64_t v) {
    std::string b;
    for (int shift = 56; shift >= 0; shift -= 8) b += char(v >> shift & 0xFF);
    return ebml(id, b);
}

// One Ogg page with its checksum: the lacing values given (their sum is the body's length).
inline std::string ogg_page(uint32_t serial, uint32_t seq, uint8_t flags, int64_t granule,
                            const std::vector<uint8_t>& lacing, const std::string& body) {
    Bytes_Out o;
    o.str("OggS")
        .u8(0)
        .u8(flags)
        .le64(uint64_t(granule))
        .le32(serial)
        .le32(seq)
        .le32(0)
        .u8(unsigned(lacing.size()));
    for (uint8_t v : lacing) o.u8(v);
    o.str(body);
    uint32_t c = 0;
    for (unsigned char ch : o.b) {
        c ^= uint32_t(ch) << 24;
        for (int k = 0; k < 8; ++k) c = c & 0x80000000u ? (c << 1) ^ 0x04C11DB7u : c << 1;
    }
    for (int i = 0; i < 4; ++i) o.b[22 + i] = char(c >> (8 * i) & 0xFF);
    return o.b;
}

// A reader source over a string: counts its calls and releases, can fail its size query, and
// serves at most `step` bytes a call (0: all that is asked).
struct Fake_Reader {
    std::string bytes;
    int64_t step = 0;
    bool fail_size = false;
    int64_t fail_after = -1; // read calls that succeed before one fails
    int reads = 0;
    int size_calls = 0;
    int releases = 0;

    static bool read_at(void* u, int64_t off, uint8_t* dst, int64_t count, int64_t* got) {
        auto* f = static_cast<Fake_Reader*>(u);
        if (f->fail_after >= 0 && f->reads >= f->fail_after) {
            *got = 0;
            ++f->reads;
            return true;
        }
        ++f->reads;
        int64_t n = count;
        if (f->step > 0 && n > f->step) n = f->step;
        if (off + n > int64_t(f->bytes.size())) n = int64_t(f->bytes.size()) - off;
        if (n < 0) n = 0;
        for (int64_t i = 0; i < n; ++i) dst[i] = uint8_t(f->bytes[size_t(off + i)]);
        *got = n;
        return false;
    }
    static bool size(void* u, int64_t* out) {
        auto* f = static_cast<Fake_Reader*>(u);
        ++f->size_calls;
        if (f->fail_size) return false;
        *out = int64_t(f->bytes.size());
        return true;
    }
    static void release(void* u) { ++static_cast<Fake_Reader*>(u)->releases; }

    audio::Source source() { return audio::source_from_reader(this, read_at, size, release); }
};

// The folder of the media fixtures (made before the tests that use them), or "" when unset.
inline std::string fixture_dir() {
    const char* d = std::getenv("KIVO_MEDIA_FIXTURES");
    return d ? d : "";
}
inline std::string fixture(const std::string& name) { return fixture_dir() + "/" + name; }

// A whole file, or "" when it cannot be read.
inline std::string read_file(const std::string& path) {
    return base::read_file(path, size_t(1) << 30).value_or(std::string());
}

// A stream that `open` (a header parser or opener) made over a memory copy of bytes, destroyed
// with this record.
struct Opened {
    std::string bytes;
    audio::Error error = audio::Error::None;
    audio::Audio_Stream* stream = nullptr;
    Opened(audio::Error (*open)(audio::Source, const base::Allocator&, audio::Audio_Stream**),
           std::string b)
        : bytes(std::move(b)) {
        error = open(audio::source_from_memory(bytes.data(), int64_t(bytes.size())),
                     base::heap_allocator(), &stream);
    }
    Opened(const Opened&) = delete;
    ~Opened() { audio::stream_destroy(stream); }
};

// Bytes that `open` refuses with `want`, making no stream.
struct Refusal_Row {
    const char* what;
    std::string bytes;
    audio::Error want;
};
inline void check_refusals(audio::Error (*open)(audio::Source, const base::Allocator&,
                                                audio::Audio_Stream**),
                           std::span<const Refusal_Row> rows) {
    for (const Refusal_Row& r : rows) {
        SCOPED_TRACE(r.what);
        Opened o(open, r.bytes);
        EXPECT_EQ(o.error, r.want) << audio::error_name(o.error);
        EXPECT_EQ(o.stream, nullptr);
    }
}

// A file whose header gives `frames` as its length and whose reads give that many, then `end`.
struct Length_Row {
    const char* what;
    std::string file;
    int64_t frames;
    audio::Error end;
};

// Reads with read_i32 until a call gives no frame: the frames read, *end what ended them.
inline int64_t frames_to_end(audio::Audio_Stream* s, audio::Error* end) {
    std::vector<int32_t> buf(64 * s->info.channels);
    int64_t n = 0, total = 0;
    while ((*end = audio::stream_read_i32(s, buf.data(), int64_t(buf.size()), &n)) ==
           audio::Error::None)
        total += n;
    return total;
}

// Every sample left in the stream, read `chunk` frames a call; *end, when asked for, the error
// that ended the reads.
template <class T>
std::vector<T> read_all_of(audio::Audio_Stream* s, int64_t chunk, audio::Error* end,
                           audio::Error (*read)(audio::Audio_Stream*, T*, int64_t, int64_t*)) {
    std::vector<T> out, buf(size_t(chunk * s->info.channels));
    int64_t n = 0;
    audio::Error e;
    while ((e = read(s, buf.data(), int64_t(buf.size()), &n)) == audio::Error::None)
        out.insert(out.end(), buf.begin(), buf.begin() + n * s->info.channels);
    if (end) *end = e;
    return out;
}
inline std::vector<float> read_all_f32(audio::Audio_Stream* s, int64_t chunk,
                                       audio::Error* end = nullptr) {
    return read_all_of<float>(s, chunk, end, audio::stream_read_f32);
}
inline std::vector<int32_t> read_all_i32(audio::Audio_Stream* s, int64_t chunk,
                                         audio::Error* end = nullptr) {
    return read_all_of<int32_t>(s, chunk, end, audio::stream_read_i32);
}

// Opens each row's file with `open` and checks its length and where and how its reads end.
inline void check_lengths(audio::Error (*open)(audio::Source, const base::Allocator&,
                                               audio::Audio_Stream**),
                          std::span<const Length_Row> rows) {
    for (const Length_Row& r : rows) {
        SCOPED_TRACE(r.what);
        Opened o(open, r.file);
        ASSERT_EQ(o.error, audio::Error::None) << audio::error_name(o.error);
        EXPECT_EQ(o.stream->info.total_frames, r.frames);
        audio::Error e;
        EXPECT_EQ(frames_to_end(o.stream, &e), r.frames);
        EXPECT_EQ(e, r.end) << audio::error_name(e);
    }
}

// Little-endian samples of a raw file (ffmpeg -f s32le, s16le, f32le).
template <class T>
std::vector<T> raw_samples(const std::string& bytes) {
    std::vector<T> v(bytes.size() / sizeof(T));
    for (size_t i = 0; i < v.size(); ++i)
        __builtin_memcpy(&v[i], bytes.data() + i * sizeof(T), sizeof(T));
    return v;
}

// Counts the allocations the calling thread makes between start() and stop(), through the
// sanitizers' malloc hook; available() is false in builds without one.
struct Malloc_Count {
#if KIVO_MALLOC_HOOKS
    static inline thread_local bool counting = false;
    static inline thread_local int64_t count = 0;
    static void on_malloc(const volatile void*, size_t) {
        if (counting) ++count;
    }
    static void on_free(const volatile void*) {}
    static bool available() {
        static bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
        return installed;
    }
    static void start() { count = 0, counting = true; }
    static int64_t stop() { return counting = false, count; }
#else
    static bool available() { return false; }
    static void start() {}
    static int64_t stop() { return 0; }
#endif
};

} // namespace media_test
