// The three kinds of byte source and the one read every container goes through: memory copies,
// a file read through a 64 KiB window (reads of the window's size or more bypass it), and
// shared reader callbacks looped until a request is filled. Also the ID3v2 header and u32 field
// reads of the openers. Entry points in media/audio/source.h; covered by
// media/audio/test/source_test.cpp.
#include "media/audio/source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "base/bytes.h"

namespace audio {

// Only the open happens here. Once it succeeds, source_from_fd owns the descriptor and closes it
// on its own failures, so there is nothing to close on the way back.
Error source_from_stream(const char* path, const base::Allocator& a, Source* out) {
    *out = {};
    // O_NONBLOCK so that opening a FIFO by mistake cannot wait for a writer; reads of regular
    // files ignore it.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Error::Io;
    return source_from_fd(fd, a, out);
}

Error source_from_fd(int fd, const base::Allocator& a, Source* out) {
    *out = {};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) {
        ::close(fd);
        return Error::Io;
    }
    // The window is taken before any field of *out is set, so a failed allocation leaves *out
    // empty and only the descriptor to close.
    auto* window = static_cast<uint8_t*>(base::mem_alloc(a, size_t(source_window)));
    if (!window) {
        ::close(fd);
        return Error::Out_Of_Memory;
    }
    out->kind = Source_Kind::File;
    out->fd = fd;
    out->size = int64_t(st.st_size);
    out->window = window;
    out->window_cap = source_window;
    // Kept because source_destroy must free the window through the allocator that gave it.
    out->allocator = a;
    return Error::None;
}

Source source_from_reader(void* user, bool (*read_at)(void*, int64_t, uint8_t*, int64_t, int64_t*),
                          bool (*size)(void*, int64_t*), void (*release)(void*)) {
    base::Allocator heap = base::heap_allocator();
    void* mem = base::mem_alloc(heap, sizeof(Source_Reader), alignof(Source_Reader));
    if (!mem) return {};
    // mem_alloc gives raw memory; the placement new constructs the atomic count and the defaults,
    // and source_destroy undoes it with an explicit destructor call.
    auto* r = new (mem) Source_Reader;
    r->user = user;
    r->read_at = read_at;
    r->size = size;
    r->release = release;
    // The one reference belongs to the Source returned below; source_share adds the others.
    r->refs.store(1);
    r->allocator = heap;
    Source s;
    s.kind = Source_Kind::Reader;
    s.reader = r;
    s.size = -1;
    return s;
}

Source source_from_memory(const void* data, int64_t len) {
    Source s;
    s.kind = Source_Kind::Memory;
    s.data = static_cast<const uint8_t*>(data);
    // A null pointer counts as no bytes whatever len says, and a negative len as 0.
    s.data_len = data ? std::max<int64_t>(len, 0) : 0;
    s.size = s.data_len;
    return s;
}

Source source_share(const Source& s) {
    switch (s.kind) {
    case Source_Kind::Memory: return s;
    case Source_Kind::Reader: {
        s.reader->refs.fetch_add(1);
        Source copy;
        copy.kind = Source_Kind::Reader;
        copy.reader = s.reader;
        // A size already learnt is carried over; if it is still -1, each copy asks the reader for
        // itself.
        copy.size = s.size;
        return copy;
    }
    // Two Sources holding one descriptor would both close it, so a file is not shared.
    default: return {};
    }
}

void source_destroy(Source& s) {
    if (s.window) base::mem_free(s.allocator, s.window, size_t(s.window_cap));
    if (s.kind == Source_Kind::File && s.fd >= 0) ::close(s.fd);
    if (s.kind == Source_Kind::Reader && s.reader) {
        Source_Reader* r = s.reader;
        // fetch_sub returns the count before the subtraction, so 1 means this was the last owner.
        if (r->refs.fetch_sub(1) == 1) {
            if (r->release) r->release(r->user);
            // Copied out first, since the record that holds the allocator is destroyed before its
            // memory is freed.
            base::Allocator a = r->allocator;
            r->~Source_Reader();
            base::mem_free(a, r, sizeof(Source_Reader));
        }
    }
    // Makes a second destroy of this record do nothing. A plain by-value copy is not reset and
    // still holds the old pointers.
    s = {};
}

bool source_learn_size(Source& s) {
    // The other kinds know their size from the start, and a reader that has answered once is not
    // asked again.
    if (s.kind != Source_Kind::Reader || s.size >= 0) return true;
    int64_t size = -1;
    if (!s.reader->size || !s.reader->size(s.reader->user, &size) || size < 0) return false;
    s.size = size;
    return true;
}

int64_t stream_read_full_at(int fd, int64_t offset, void* dst, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        // pread takes its own offset, so the descriptor's file position is neither used nor moved.
        ssize_t got = ::pread(fd, static_cast<uint8_t*>(dst) + done, size_t(count - done),
                              off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // 0 is the end of the file and a negative value an error; both keep the bytes read so far.
        if (got <= 0) break;
        done += got;
    }
    return done;
}

int64_t reader_read_at(Source& s, int64_t offset, void* dst, int64_t count) {
    if (s.kind == Source_Kind::Reader && !source_learn_size(s)) return 0;
    if (s.kind == Source_Kind::Empty || offset < 0 || offset >= s.size || count <= 0) return 0;
    // Subtracting instead of adding offset and count means a huge count cannot overflow.
    int64_t n = std::min(count, s.size - offset);
    auto* out = static_cast<uint8_t*>(dst);
    switch (s.kind) {
    case Source_Kind::Memory: {
        // Only the bytes that are there: a size set past data_len must not read beyond it.
        if (offset >= s.data_len) return 0;
        int64_t k = std::min(n, s.data_len - offset);
        std::memcpy(out, s.data + offset, size_t(k));
        return k;
    }
    case Source_Kind::Reader: {
        Source_Reader* r = s.reader;
        int64_t done = 0;
        while (done < n) {
            int64_t got = 0;
            bool failed = r->read_at(r->user, offset + done, out + done, n - done, &got);
            // A callback that reports more than it was asked for cannot push done past n.
            got = std::min(got, n - done);
            // Bytes that arrive together with a failure still count. A success with 0 bytes ends
            // the loop too, or it would spin for ever.
            if (got > 0) done += got;
            if (failed || got <= 0) break;
        }
        return done;
    }
    case Source_Kind::File: {
        // The whole range must lie inside. With a window over 100 to 65635, 16 bytes at 65630 miss
        // and the window restarts at 65630.
        if (offset >= s.window_start && offset + n <= s.window_start + s.window_len) {
            std::memcpy(out, s.window + (offset - s.window_start), size_t(n));
            return n;
        }
        // Tests the clipped n, not count: 100000 bytes asked at 150000 of a 200000-byte file
        // become 50000 and go through the window.
        if (n < s.window_cap) {
            int64_t want = std::min(s.window_cap, s.size - offset);
            s.window_start = offset;
            // A failed read leaves a length of 0, so the next read misses and tries the file
            // again.
            s.window_len = stream_read_full_at(s.fd, offset, s.window, want);
            int64_t k = std::min(n, s.window_len);
            std::memcpy(out, s.window, size_t(k));
            return k;
        }
        return stream_read_full_at(s.fd, offset, out, n);
    }
    default: return 0;
    }
}

bool id3v2_header_at(Source& s, int64_t offset, Id3v2_Header* out) {
    *out = {};
    uint8_t h[10];
    // This read also learns a reader's size, which the clipping of total below relies on.
    if (reader_read_at(s, offset, h, 10) != 10) return false;
    if (std::memcmp(h, "ID3", 3) != 0 || h[3] < 2 || h[3] > 4 || h[4] == 0xFF) return false;
    if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return false;
    // Seven bits per byte: 00 00 02 01 is 2 * 128 + 1 = 257. The largest value is below 2^28.
    int64_t body = int64_t(h[6]) << 21 | int64_t(h[7]) << 14 | int64_t(h[8]) << 7 | h[9];
    int64_t total = body + 10 + (h[3] == 4 && (h[5] & 0x10) ? 10 : 0);
    out->version = h[3];
    out->flags = h[5];
    out->body_size = body;
    // Only total is clipped; body_size keeps the header's claim.
    out->total = std::min(total, std::max<int64_t>(s.size - offset, 0));
    return true;
}

// A stored 0 and a short read both give *out = 0, so callers tell them apart by comparing the
// result with 4.
int64_t read_be32_at(Source& s, int64_t offset, uint32_t* out) {
    uint8_t b[4];
    int64_t got = reader_read_at(s, offset, b, 4);
    *out = got == 4 ? base::load_be32(b) : 0;
    return got;
}

bool read_whole(Source& s, int64_t offset, int64_t len, const base::Allocator& a, Bytes* out) {
    *out = {};
    if (!source_learn_size(s)) return false;
    if (offset < 0 || len < 0 || offset > s.size || len > s.size - offset) return false;
    if (len == 0) return true;
    auto* p = static_cast<uint8_t*>(base::mem_alloc(a, size_t(len), 1));
    if (!p) return false;
    // The size check can pass and the read still come up short, for instance on a read error.
    if (reader_read_at(s, offset, p, len) != len) {
        base::mem_free(a, p, size_t(len));
        return false;
    }
    *out = {p, len};
    return true;
}

void metadata_read_id3(Metadata& m, Source& s, int64_t offset, int64_t len) {
    // The first tag kept wins. Length 0 is refused here because read_whole would count it as a
    // success.
    if (!m.has_allocator || m.id3.data || len < 1 || len > max_id3_copy) return;
    // The result can be ignored: on failure read_whole leaves m.id3 empty, so a later tag may
    // still fill it.
    read_whole(s, offset, len, m.allocator, &m.id3);
}

} // namespace audio
