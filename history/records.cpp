// Encoding and decoding the records of "history.log". Covered by
// history/test/records_test.cpp.
#include "history/records.h"

#include <xxhash.h>

#include "base/bytes.h"
#include "base/reader.h"
#include "kivofind/content/varint.h"

namespace history {

// Turns history records into checksummed frames appended to one string, and reads them back from
// raw bytes. encode writes a 12-byte head, then the kind byte and the fields, and goes back to
// fill in the length and check once the body is complete. On the way back, frame_at vouches for a
// frame first, and decode then takes the body that starts frame_head bytes into it. put_run and
// Cursor::run must list the same fields in the same order, because nothing in the bytes names a
// field.
uint64_t command_key(std::string_view command) {
    return XXH3_64bits(command.data(), command.size());
}

uint32_t crc32c(const uint8_t* p, size_t n) { return content::crc32c(p, n); }

void put_u32(std::string& b, uint32_t v) {
    uint8_t x[4];
    base::store_le32(x, v);
    b.append((const char*)x, 4);
}

void put_u64(std::string& b, uint64_t v) {
    uint8_t x[8];
    base::store_le64(x, v);
    b.append((const char*)x, 8);
}

void put_str(std::string& b, std::string_view s) {
    // The length goes first, little-endian: "ls" takes 6 bytes, 02 00 00 00 and then the two
    // letters.
    put_u32(b, (uint32_t)s.size());
    b.append(s);
}

void put_run(std::string& b, const Run_Record& r) {
    put_u64(b, r.id);
    put_u32(b, (uint32_t)r.status);
    put_u64(b, (uint64_t)r.start);
    put_u64(b, (uint64_t)r.duration);
    put_u32(b, r.split);
    put_u32(b, r.instance);
    put_str(b, r.command);
    put_str(b, r.folder);
    put_str(b, r.repository);
    put_str(b, r.branch);
}

void encode(std::string& b, Record_Kind kind, const Run_Record& run, uint64_t key,
            const std::vector<Run_Record>& batch) {
    size_t start = b.size();
    put_u32(b, History_Marker);
    put_u64(b, 0); // length and check, filled in below
    b.push_back((char)kind);
    switch (kind) {
    case Record_Kind::Run: put_run(b, run); break;
    case Record_Kind::Completed:
        put_u64(b, run.id);
        put_u32(b, (uint32_t)run.status);
        put_u64(b, (uint64_t)run.duration);
        break;
    case Record_Kind::Forget:
    case Record_Kind::Pin:
    case Record_Kind::Unpin: put_u64(b, key); break;
    case Record_Kind::Batch:
        put_u32(b, (uint32_t)batch.size());
        for (const Run_Record& r : batch) put_run(b, r);
        break;
    case Record_Kind::None: break;
    }
    // Taken only after the last append, since growth may move the string's buffer. Working from
    // start leaves earlier frames in b untouched. A Forget body is 1 + 8 = 9 bytes, so n is 9 and
    // b has grown by 21.
    auto* p = reinterpret_cast<uint8_t*>(b.data()) + start;
    size_t n = b.size() - start - frame_head;
    base::store_le32(p + 4, (uint32_t)n);
    base::store_le32(p + 8, crc32c(p + frame_head, n));
}

uint32_t frame_at(const uint8_t* data, int64_t size, int64_t at) {
    // An offset past size gives a negative remainder, so it is refused here too, before p is
    // formed.
    if (at < 0 || size - at < (int64_t)frame_head) return 0;
    const uint8_t* p = data + at;
    if (base::load_le32(p) != History_Marker) return 0;
    uint32_t n = base::load_le32(p + 4);
    // The length must be proved to lie inside the data before the checksum reads that many bytes.
    if (n < 1 || n > body_max || size - at - frame_head < n) return 0;
    if (crc32c(p + frame_head, n) != base::load_le32(p + 8)) return 0;
    return frame_head + n;
}

namespace {

// Reads fields of a body through the bounded reader: a field that does not fit fails it, and
// it and every later field read as zero.
struct Cursor {
    base::Byte_Reader r;
    uint64_t u64() { return base::read_le64(r).value_or(0); }
    uint32_t u32() { return base::read_le32(r).value_or(0); }
    // The length is read as the call's argument, so it comes off the reader before the text does.
    std::string_view str() { return base::read_text(r, u32()).value_or(std::string_view()); }
    bool failed() const { return r.failed; }
    Run_Record run() {
        Run_Record r;
        r.id = u64();
        r.status = (int32_t)u32();
        r.start = (int64_t)u64();
        r.duration = (int64_t)u64();
        r.split = u32();
        r.instance = u32();
        r.command = str();
        r.folder = str();
        r.repository = str();
        r.branch = str();
        return r;
    }
};

} // namespace

Decoded_Record decode(const uint8_t* body, uint32_t n, int64_t size) {
    Decoded_Record d;
    d.size = size;
    // The kind byte is range-checked before the cast, so the switch sees only named kinds.
    if (n == 0 || body[0] < 1 || body[0] > 6) return d;
    Cursor c{base::byte_reader(std::string_view((const char*)body + 1, n - 1))};
    auto kind = (Record_Kind)body[0];
    switch (kind) {
    case Record_Kind::Run: d.run = c.run(); break;
    case Record_Kind::Completed:
        d.run.id = c.u64();
        d.run.status = (int32_t)c.u32();
        d.run.duration = (int64_t)c.u64();
        break;
    case Record_Kind::Forget:
    case Record_Kind::Pin:
    case Record_Kind::Unpin: d.key = c.u64(); break;
    case Record_Kind::Batch: {
        uint32_t count = c.u32();
        // Each record takes far more than one byte: a count past the body is damage, refused
        // before anything is allocated.
        if (c.failed() || count > n) return d;
        d.batch.reserve(count);
        for (uint32_t i = 0; i < count && !c.failed(); i++) d.batch.push_back(c.run());
        break;
    }
    case Record_Kind::None: break;
    }
    // Fields already read may remain in d, but kind stays None, which is what tells a caller to
    // ignore them.
    if (c.failed()) {
        d.batch = {};
        return d;
    }
    d.kind = kind;
    return d;
}

} // namespace history
