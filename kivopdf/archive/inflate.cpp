// The raw-DEFLATE stream (RFC 1951): decodes in passes of at most 32 KiB into a 64 KiB ring of
// history and copies each pass out, so a stream never holds more than its window besides the
// input it reads in place. Codes are sorted and assigned by flate's canonical-code helpers;
// a 10-bit first-level table decodes most symbols in one look-up, longer codes are walked
// length by length. Entry points in kivopdf/archive/archive.h; covered by
// kivopdf/archive/test/archive_test.cpp.
#include <cstring>

#include "flate/deflate_tables.h"
#include "flate/huffman.h"
#include "kivopdf/archive/archive.h"

namespace archive {

namespace {

constexpr int64_t window_bytes = 65536;
constexpr int64_t pass_max = 32768;
constexpr int fast_bits = 10;

// entry = symbol * 16 + code length; 0 when the code is longer than 10 bits (or absent).
struct Huff_Table {
    uint16_t fast[1 << fast_bits];
    uint16_t count[16];
    uint16_t sorted[320];
    int64_t max_len;
};

enum State : uint8_t { Header = 0, Stored = 1, Coded = 2, Finished = 3 };

struct Input {
    const uint8_t* data = nullptr;
    int64_t len = 0;
    int64_t pos = 0;
    bool ended = false;
    int64_t missing = 0; // bytes asked for beyond the end
};

struct Inflate_Stream {
    Reader reader;
    Input in;
    uint64_t bits = 0;
    uint64_t bit_count = 0;
    uint8_t state = Header;
    bool final = false;
    uint16_t stored_left = 0;
    Huff_Table litlen;
    Huff_Table dist;
    uint8_t* window = nullptr;
    int64_t wpos = 0;
    int64_t filled = 0;
    int64_t match_len = 0, match_dist = 0;
    Error error = Error::None;
    base::Allocator allocator{};
};

constexpr uint8_t clen_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

// False when the lengths over-subscribe the code; an incomplete code is accepted.
bool huff_build(Huff_Table& t, const uint8_t* lengths, int n) {
    flate::Code_Shape shape = flate::sort_code(lengths, n, t.count, t.sorted);
    if (shape == flate::Code_Shape::Over_Subscribed) return false;
    std::memset(t.fast, 0, sizeof t.fast);
    t.max_len = 0;
    for (int len = 1; len <= 15; ++len)
        if (t.count[len]) t.max_len = len;
    flate::canonical_codes(t.count, fast_bits, [&](int i, int len, uint32_t code) {
        uint32_t rev = flate::reverse_bits(code, len);
        for (uint32_t j = rev; j < (1u << fast_bits); j += 1u << len)
            t.fast[j] = uint16_t(t.sorted[i] * 16 + len);
    });
    return true;
}

uint8_t in_byte(Input& in) {
    if (in.pos < in.len) return in.data[in.pos++];
    in.ended = true; // the input is one chunk: nothing refills it
    in.missing++;
    return 0;
}

void refill(Inflate_Stream& s) {
    while (s.bit_count < 57) {
        s.bits |= uint64_t(in_byte(s.in)) << s.bit_count;
        s.bit_count += 8;
    }
}

uint32_t take(Inflate_Stream& s, int n) {
    uint32_t v = uint32_t(s.bits & ((uint64_t(1) << n) - 1));
    s.bits >>= n;
    s.bit_count -= uint64_t(n);
    return v;
}

// The next symbol, or -1 when the bits are no code. The buffer holds at least 15 bits.
int decode(Inflate_Stream& s, const Huff_Table& t) {
    uint16_t e = t.fast[s.bits & ((1u << fast_bits) - 1)];
    if (e) {
        take(s, e & 15);
        return e >> 4;
    }
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
        code |= int(s.bits >> (len - 1) & 1);
        int count = t.count[len];
        if (code - first < count) {
            take(s, len);
            return t.sorted[index + code - first];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

bool fail(Inflate_Stream& s, Error e) {
    s.error = e;
    return false;
}

// A byte invented at the end of the input has been used.
bool over_end(const Inflate_Stream& s) { return uint64_t(s.in.missing) * 8 > s.bit_count; }

// Bits that are no valid code: the data is broken, unless some of them were invented past the
// end of a cut stream.
bool fail_bad(Inflate_Stream& s) {
    return fail(s, over_end(s) ? Error::Truncated : Error::Corrupt);
}

bool read_dynamic(Inflate_Stream& s) {
    refill(s);
    int hlit = int(take(s, 5)) + 257;
    int hdist = int(take(s, 5)) + 1;
    int hclen = int(take(s, 4)) + 4;
    if (hlit > 286) return fail_bad(s);
    uint8_t clen[19] = {};
    for (int i = 0; i < hclen; ++i) {
        refill(s);
        clen[clen_order[i]] = uint8_t(take(s, 3));
    }
    Huff_Table& codelen = s.dist; // built over before the distance code is needed
    if (!huff_build(codelen, clen, 19)) return fail_bad(s);
    uint8_t lengths[320] = {};
    int n = 0;
    while (n < hlit + hdist) {
        refill(s);
        int sym = decode(s, codelen);
        if (sym < 0) return fail_bad(s);
        if (sym < 16) {
            lengths[n++] = uint8_t(sym);
            continue;
        }
        int repeat;
        uint8_t value = 0;
        if (sym == 16) {
            if (n == 0) return fail_bad(s);
            value = lengths[n - 1];
            repeat = 3 + int(take(s, 2));
        } else if (sym == 17) {
            repeat = 3 + int(take(s, 3));
        } else {
            repeat = 11 + int(take(s, 7));
        }
        if (n + repeat > hlit + hdist) return fail_bad(s);
        while (repeat--) lengths[n++] = value;
        if (over_end(s)) return fail(s, Error::Truncated);
    }
    if (!huff_build(s.litlen, lengths, hlit) || !huff_build(s.dist, lengths + hlit, hdist))
        return fail_bad(s);
    return true;
}

void build_fixed(Inflate_Stream& s) {
    uint8_t lengths[288];
    for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    huff_build(s.litlen, lengths, 288);
    uint8_t d[32];
    std::memset(d, 5, sizeof d);
    huff_build(s.dist, d, 32);
}

void put(Inflate_Stream& s, uint8_t b) {
    s.window[s.wpos] = b;
    s.wpos = (s.wpos + 1) & (window_bytes - 1);
    if (s.filled < window_bytes) s.filled++;
}

// Decodes up to max bytes into the ring; the count written. Stops early at the end of the
// stream or on an error (kept in s.error).
int64_t decode_pass(Inflate_Stream& s, int64_t max) {
    int64_t written = 0;
    while (written < max && s.error == Error::None) {
        if (s.match_len > 0) {
            int64_t n = s.match_len < max - written ? s.match_len : max - written;
            for (int64_t i = 0; i < n; ++i)
                put(s, s.window[(s.wpos - s.match_dist) & (window_bytes - 1)]);
            s.match_len -= n;
            written += n;
            continue;
        }
        if (s.state == Finished) break;
        if (s.state == Header) {
            refill(s);
            s.final = take(s, 1) != 0;
            uint32_t type = take(s, 2);
            if (type == 0) {
                take(s, int(s.bit_count % 8));
                uint32_t len = take(s, 16), nlen = take(s, 16);
                if (over_end(s)) {
                    fail(s, Error::Truncated);
                    break;
                }
                if ((len ^ 0xFFFF) != nlen) {
                    fail(s, Error::Corrupt);
                    break;
                }
                s.stored_left = uint16_t(len);
                s.state = Stored;
            } else if (type == 1) {
                build_fixed(s);
                s.state = Coded;
            } else if (type == 2) {
                if (!read_dynamic(s)) break;
                s.state = Coded;
            } else {
                fail_bad(s);
                break;
            }
            if (over_end(s)) fail(s, Error::Truncated);
            continue;
        }
        if (s.state == Stored) {
            if (s.stored_left == 0) {
                s.state = s.final ? Finished : Header;
                continue;
            }
            refill(s);
            uint8_t b = uint8_t(take(s, 8));
            if (over_end(s)) {
                fail(s, Error::Truncated);
                break;
            }
            put(s, b);
            s.stored_left--;
            written++;
            continue;
        }
        refill(s);
        int sym = decode(s, s.litlen);
        if (sym < 0) {
            fail_bad(s);
            break;
        }
        if (sym < 256) {
            if (over_end(s)) {
                fail(s, Error::Truncated);
                break;
            }
            put(s, uint8_t(sym));
            written++;
            continue;
        }
        if (sym == 256) {
            if (over_end(s)) {
                fail(s, Error::Truncated);
                break;
            }
            s.state = s.final ? Finished : Header;
            continue;
        }
        if (sym > 285) {
            fail_bad(s);
            break;
        }
        int64_t len = flate::length_base[sym - 257] + take(s, flate::length_extra[sym - 257]);
        refill(s);
        int dsym = decode(s, s.dist);
        if (dsym < 0 || dsym >= 30) {
            fail_bad(s);
            break;
        }
        int64_t d = flate::dist_base[dsym] + take(s, flate::dist_extra[dsym]);
        if (over_end(s)) {
            fail(s, Error::Truncated);
            break;
        }
        if (d > s.filled) {
            fail(s, Error::Corrupt);
            break;
        }
        s.match_len = len;
        s.match_dist = d;
    }
    return written;
}

} // namespace

Reader* inflate_make(const uint8_t* data, int64_t len, const base::Allocator& a) {
    auto* s = static_cast<Inflate_Stream*>(base::mem_alloc(a, sizeof(Inflate_Stream)));
    if (!s) return nullptr;
    new (s) Inflate_Stream;
    s->window = static_cast<uint8_t*>(base::mem_alloc(a, window_bytes, 1));
    if (!s->window) {
        base::mem_free(a, s, sizeof(Inflate_Stream));
        return nullptr;
    }
    s->reader.read_proc = inflate_read;
    s->reader.free_proc = inflate_free;
    s->in.data = data;
    s->in.len = len < 0 ? 0 : len;
    s->allocator = a;
    return &s->reader;
}

Error inflate_read(Reader* r, uint8_t* dst, int64_t len, int64_t* got) {
    auto* s = reinterpret_cast<Inflate_Stream*>(r);
    int64_t produced = 0;
    while (produced < len && s->error == Error::None &&
           (s->state != Finished || s->match_len > 0)) {
        int64_t want = len - produced < pass_max ? len - produced : pass_max;
        int64_t start = s->wpos;
        int64_t n = decode_pass(*s, want);
        int64_t first = n < window_bytes - start ? n : window_bytes - start;
        std::memcpy(dst + produced, s->window + start, size_t(first));
        if (n > first) std::memcpy(dst + produced + first, s->window, size_t(n - first));
        produced += n;
        if (n == 0) break;
    }
    *got = produced;
    return s->error;
}

void inflate_free(Reader* r) {
    if (!r) return;
    auto* s = reinterpret_cast<Inflate_Stream*>(r);
    base::Allocator a = s->allocator;
    base::mem_free(a, s->window, window_bytes);
    base::mem_free(a, s, sizeof(Inflate_Stream));
}

} // namespace archive
