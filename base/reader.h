// The bounded byte reader for outside data (files, wire messages, records): every read checks
// that its bytes lie inside the data and returns a Result; the first failure sticks, so a run
// of reads can also be checked once at its end with reader_status.
// Entry points: byte_reader, read_* , reader_status, reader_fail. Covered by
// base/test/reader_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "base/decode_error.h"

namespace base {

struct Byte_Reader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    bool failed = false;
    Decode_Error error = Decode_Error::Truncated; // why, once failed
};

inline Byte_Reader byte_reader(std::span<const uint8_t> bytes) {
    return Byte_Reader{bytes.data(), bytes.size()};
}
inline Byte_Reader byte_reader(std::string_view bytes) {
    return Byte_Reader{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

inline size_t reader_left(const Byte_Reader& r) { return r.size - r.pos; }
// Every byte read and no failure.
inline bool reader_done(const Byte_Reader& r) { return !r.failed && r.pos == r.size; }

// Marks the reader failed with `e` (an earlier failure keeps its reason) and gives the error,
// for checks of the caller's own: `return reader_fail(r, Decode_Error::Too_Large);`.
inline Err<Decode_Error> reader_fail(Byte_Reader& r, Decode_Error e) {
    if (!r.failed) {
        r.failed = true;
        r.error = e;
    }
    return decode_fail(r.error);
}

// Ok while nothing has failed, else the first failure.
inline Result<void, Decode_Error> reader_status(const Byte_Reader& r) {
    if (r.failed) return decode_fail(r.error);
    return {};
}

// Whether n more bytes are there; a failed reader has none.
inline bool reader_has(const Byte_Reader& r, size_t n) { return !r.failed && n <= r.size - r.pos; }

namespace reader_detail {
template <class T, T (*load)(const uint8_t*)>
inline Result<T, Decode_Error> fixed(Byte_Reader& r) {
    if (!reader_has(r, sizeof(T))) return reader_fail(r, Decode_Error::Truncated);
    T v = load(r.data + r.pos);
    r.pos += sizeof(T);
    return v;
}
inline uint8_t load8(const uint8_t* p) { return *p; }
// 24-bit loads give a uint32_t from three bytes.
template <uint32_t (*load)(const uint8_t*)>
inline Result<uint32_t, Decode_Error> fixed24(Byte_Reader& r) {
    if (!reader_has(r, 3)) return reader_fail(r, Decode_Error::Truncated);
    uint32_t v = load(r.data + r.pos);
    r.pos += 3;
    return v;
}
} // namespace reader_detail

inline Result<uint8_t, Decode_Error> read_u8(Byte_Reader& r) {
    return reader_detail::fixed<uint8_t, reader_detail::load8>(r);
}
inline Result<uint16_t, Decode_Error> read_be16(Byte_Reader& r) {
    return reader_detail::fixed<uint16_t, load_be16>(r);
}
inline Result<uint32_t, Decode_Error> read_be24(Byte_Reader& r) {
    return reader_detail::fixed24<load_be24>(r);
}
inline Result<uint32_t, Decode_Error> read_be32(Byte_Reader& r) {
    return reader_detail::fixed<uint32_t, load_be32>(r);
}
inline Result<uint64_t, Decode_Error> read_be64(Byte_Reader& r) {
    return reader_detail::fixed<uint64_t, load_be64>(r);
}
inline Result<uint16_t, Decode_Error> read_le16(Byte_Reader& r) {
    return reader_detail::fixed<uint16_t, load_le16>(r);
}
inline Result<uint32_t, Decode_Error> read_le24(Byte_Reader& r) {
    return reader_detail::fixed24<load_le24>(r);
}
inline Result<uint32_t, Decode_Error> read_le32(Byte_Reader& r) {
    return reader_detail::fixed<uint32_t, load_le32>(r);
}
inline Result<uint64_t, Decode_Error> read_le64(Byte_Reader& r) {
    return reader_detail::fixed<uint64_t, load_le64>(r);
}

// The next n bytes, pointing into the data.
inline Result<std::span<const uint8_t>, Decode_Error> read_bytes(Byte_Reader& r, size_t n) {
    if (!reader_has(r, n)) return reader_fail(r, Decode_Error::Truncated);
    std::span<const uint8_t> v(r.data + r.pos, n);
    r.pos += n;
    return v;
}
inline Result<std::string_view, Decode_Error> read_text(Byte_Reader& r, size_t n) {
    if (!reader_has(r, n)) return reader_fail(r, Decode_Error::Truncated);
    std::string_view v(reinterpret_cast<const char*>(r.data + r.pos), n);
    r.pos += n;
    return v;
}
inline Result<void, Decode_Error> read_skip(Byte_Reader& r, size_t n) {
    if (!reader_has(r, n)) return reader_fail(r, Decode_Error::Truncated);
    r.pos += n;
    return {};
}
// Moves to `pos` from the start of the data (at most its size).
inline Result<void, Decode_Error> read_seek(Byte_Reader& r, size_t pos) {
    if (r.failed || pos > r.size) return reader_fail(r, Decode_Error::Truncated);
    r.pos = pos;
    return {};
}
// A reader of its own over the next n bytes, which this one steps over.
inline Result<Byte_Reader, Decode_Error> read_sub(Byte_Reader& r, size_t n) {
    if (!reader_has(r, n)) return reader_fail(r, Decode_Error::Truncated);
    Byte_Reader sub{r.data + r.pos, n};
    r.pos += n;
    return sub;
}

} // namespace base
