// DEFLATE decoder: block loop, table building, a fast loop for the bulk of the input (word-wide
// refill, 11-bit first-level tables, wide match copies, short patterns from one word) and a
// careful loop for the last bytes of input and output, where every bound is tested. Covered by
// flate/test/inflate_test.cpp.
#include "flate/inflate.h"

#include <cstring>

#include "flate/match_copy.h"

namespace flate {
namespace {

// First-level table width. Codes up to this length take one lookup; longer ones (rare) are
// decoded canonically bit by bit.
constexpr int fast_bits = 11;
constexpr uint32_t fast_mask = (1u << fast_bits) - 1;

// Bytes of slack kept behind the output length in the fast loop: a match of 258 bytes copied in
// 16-byte pieces may write up to 15 bytes beyond its end.
constexpr int64_t out_slack = 320;

// Table entry: bits 0..3 code length, 4..7 extra bits, 8..9 kind, 16..31 value.
enum : uint32_t { K_Lit = 0, K_Len = 1, K_End = 2, K_Slow = 3 };

constexpr uint32_t entry(uint32_t kind, uint32_t value, uint32_t extra, uint32_t len) {
    return (value << 16) | (kind << 8) | (extra << 4) | len;
}
inline uint32_t e_len(uint32_t e) { return e & 15; }
inline uint32_t e_extra(uint32_t e) { return (e >> 4) & 15; }
inline uint32_t e_kind(uint32_t e) { return (e >> 8) & 3; }
inline uint32_t e_value(uint32_t e) { return e >> 16; }

constexpr uint16_t length_base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t dist_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t clen_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

enum class Table_Kind { Litlen, Dist, Codelen };

struct Huff_Table {
    uint32_t fast[1u << fast_bits];
    uint16_t count[16];
    uint16_t symbols[320];
    Table_Kind kind;
};

// The entry a symbol stands for, with code length `len` (0 when already consumed).
uint32_t symbol_entry(Table_Kind kind, uint32_t sym, uint32_t len) {
    switch (kind) {
    case Table_Kind::Litlen:
        if (sym < 256) return entry(K_Lit, sym, 0, len);
        if (sym == 256) return entry(K_End, 0, 0, len);
        if (sym <= 285) return entry(K_Len, length_base[sym - 257], length_extra[sym - 257], len);
        return entry(K_Slow, 0xFFFF, 0, 0); // 286, 287: never valid
    case Table_Kind::Dist:
        if (sym < 30) return entry(K_Len, dist_base[sym], dist_extra[sym], len);
        return entry(K_Slow, 0xFFFF, 0, 0);
    case Table_Kind::Codelen: return entry(K_Lit, sym, 0, len);
    }
    return entry(K_Slow, 0xFFFF, 0, 0);
}

uint32_t reverse_bits(uint32_t code, uint32_t len) {
    uint32_t r = 0;
    for (uint32_t i = 0; i < len; ++i) r |= ((code >> i) & 1) << (len - 1 - i);
    return r;
}

// Builds the canonical code from lengths. A complete code fills the first-level table with every
// code of up to fast_bits bits; an incomplete or over-subscribed one only with codes of up to 9
// bits (later codes overwriting earlier ones), everything else decoding canonically, so that such
// codes decode exactly as a 9-bit table with canonical fallback would.
void build_table(Huff_Table& t, const uint8_t* lengths, int n, Table_Kind kind) {
    t.kind = kind;
    std::memset(t.count, 0, sizeof t.count);
    for (int i = 0; i < n; ++i) t.count[lengths[i]]++;
    t.count[0] = 0;
    uint16_t start[16];
    start[1] = 0;
    for (int len = 1; len < 15; ++len) start[len + 1] = uint16_t(start[len] + t.count[len]);
    for (int i = 0; i < n; ++i)
        if (lengths[i]) t.symbols[start[lengths[i]]++] = uint16_t(i);

    int64_t left = 1;
    bool over = false;
    for (int len = 1; len <= 15; ++len) {
        left = (left << 1) - t.count[len];
        if (left < 0) over = true;
    }
    bool complete = !over && left == 0;
    uint32_t fill_len = complete ? fast_bits : 9;

    const uint32_t slow = entry(K_Slow, 0, 0, 0);
    for (uint32_t& e : t.fast) e = slow;
    uint32_t code = 0;
    int idx = 0;
    for (uint32_t len = 1; len <= 15; ++len) {
        for (int k = 0; k < t.count[len]; ++k, ++idx, ++code) {
            if (len > fill_len) continue;
            uint32_t e = symbol_entry(kind, t.symbols[idx], len);
            if (e_kind(e) == K_Slow) e = slow;
            uint32_t rev = reverse_bits(code & ((1u << len) - 1), len);
            for (uint32_t j = rev; j <= fast_mask; j += 1u << len) t.fast[j] = e;
        }
        code <<= 1;
    }
}

struct State {
    const uint8_t* in;
    int64_t in_len;
    int64_t pos;  // next input byte to load (keeps counting past the end)
    uint64_t buf; // buffered bits, least significant first
    uint32_t cnt; // valid bits in buf
    Byte_Buf* out;
    int64_t max_out;
};

// Brings the buffer above 56 bits; bytes beyond the input load as zero.
inline void refill(State& s) {
    if (s.pos + 8 <= s.in_len) {
        s.buf |= load64(s.in + s.pos) << s.cnt;
        s.pos += (63 - s.cnt) >> 3;
        s.cnt |= 56;
        return;
    }
    while (s.cnt <= 56) {
        uint64_t b = s.pos < s.in_len ? s.in[s.pos] : 0;
        s.buf |= b << s.cnt;
        s.cnt += 8;
        s.pos++;
    }
}

inline uint32_t bits(State& s, uint32_t n) {
    if (s.cnt < n) refill(s);
    uint32_t v = uint32_t(s.buf & ((uint64_t(1) << n) - 1));
    s.buf >>= n;
    s.cnt -= n;
    return v;
}

// More than 4 bytes consumed beyond the end of the input.
inline bool overrun(const State& s) { return s.pos - int64_t(s.cnt >> 3) > s.in_len + 4; }

// Canonical decoding bit by bit; needs at least 15 bits in buf. -1 when no code matches.
int decode_slow(const Huff_Table& t, uint64_t& buf, uint32_t& cnt) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
        code |= int(buf & 1);
        buf >>= 1;
        cnt--;
        int c = t.count[len];
        if (code - c < first) return t.symbols[index + (code - first)];
        index += c;
        first = (first + c) << 1;
        code <<= 1;
    }
    return -1;
}

// Next entry with its code consumed; K_Slow with value 0xFFFF for a fault.
inline uint32_t decode_entry(const Huff_Table& t, uint64_t& buf, uint32_t& cnt) {
    uint32_t e = t.fast[buf & fast_mask];
    if (e_kind(e) != K_Slow) {
        buf >>= e_len(e);
        cnt -= e_len(e);
        return e;
    }
    int sym = decode_slow(t, buf, cnt);
    if (sym < 0) return entry(K_Slow, 0xFFFF, 0, 0);
    return symbol_entry(t.kind, uint32_t(sym), 0);
}

bool grow(Byte_Buf& out, int64_t need, int64_t max_out) {
    int64_t want = out.cap * 2;
    if (want < 4096) want = 4096;
    // No point in reserving far beyond the limit.
    int64_t ceiling = max_out + out_slack;
    if (want > ceiling) want = ceiling;
    if (want < need) want = need;
    return byte_buf_reserve(out, want);
}

// Decodes one block's symbols up to and including end-of-block.
bool inflate_block(State& s, const Huff_Table& lit, const Huff_Table& dist) {
    if (overrun(s)) return false;
    Byte_Buf& out = *s.out;
    for (;;) {
        if (out.cap - out.len < out_slack && out.cap < s.max_out + out_slack) {
            if (!grow(out, out.len + out_slack, s.max_out)) return false;
        }
        // Fast loop: at least 8 input bytes ahead and room for any symbol without tests.
        int64_t fast_end = out.cap - out_slack;
        if (fast_end > s.max_out - 259) fast_end = s.max_out - 259;
        if (s.pos + 8 <= s.in_len && out.len <= fast_end) {
            uint8_t* base = out.data;
            int64_t olen = out.len;
            uint64_t buf = s.buf;
            uint32_t cnt = s.cnt;
            int64_t pos = s.pos;
            const uint8_t* in = s.in;
            const int64_t in_fast_end = s.in_len - 8;
            bool fault = false, ended = false;
            while (pos <= in_fast_end && olen <= fast_end) {
                buf |= load64(in + pos) << cnt;
                pos += (63 - cnt) >> 3;
                cnt |= 56;
                uint32_t e = lit.fast[buf & fast_mask];
                if (e_kind(e) == K_Lit) {
                    buf >>= e_len(e);
                    cnt -= e_len(e);
                    base[olen++] = uint8_t(e_value(e));
                    e = lit.fast[buf & fast_mask];
                    if (e_kind(e) == K_Lit) {
                        buf >>= e_len(e);
                        cnt -= e_len(e);
                        base[olen++] = uint8_t(e_value(e));
                        continue;
                    }
                    // Enough bits remain for a length, a distance and their extra bits.
                    if (cnt < 48) continue;
                }
                e = decode_entry(lit, buf, cnt);
                uint32_t kind = e_kind(e);
                if (kind == K_Lit) {
                    base[olen++] = uint8_t(e_value(e));
                    continue;
                }
                if (kind == K_End) {
                    ended = true;
                    break;
                }
                if (kind == K_Slow) {
                    fault = true;
                    break;
                }
                uint32_t n = e_extra(e);
                int64_t length = e_value(e) + int64_t(buf & ((1u << n) - 1));
                buf >>= n;
                cnt -= n;
                uint32_t d = decode_entry(dist, buf, cnt);
                if (e_kind(d) != K_Len) {
                    fault = true;
                    break;
                }
                n = e_extra(d);
                int64_t distance = e_value(d) + int64_t(buf & ((1u << n) - 1));
                buf >>= n;
                cnt -= n;
                if (distance > olen) {
                    fault = true;
                    break;
                }
                copy_match_wide(base + olen, distance, length);
                olen += length;
            }
            s.buf = buf;
            s.cnt = cnt;
            s.pos = pos;
            out.len = olen;
            if (fault) return false;
            if (ended) return true;
            continue;
        }

        // Careful path: one symbol with every bound tested.
        refill(s);
        uint32_t e = decode_entry(lit, s.buf, s.cnt);
        switch (e_kind(e)) {
        case K_Slow: return false;
        case K_End: return true;
        case K_Lit:
            if (out.len >= s.max_out) return false;
            if (out.len == out.cap) {
                int64_t want = out.cap * 2 < 8 ? 8 : out.cap * 2;
                if (want > s.max_out + out_slack) want = s.max_out + out_slack;
                if (!byte_buf_reserve(out, want)) return false;
            }
            out.data[out.len++] = uint8_t(e_value(e));
            break;
        default: {
            uint32_t n = e_extra(e);
            int64_t length = e_value(e) + int64_t(s.buf & ((1u << n) - 1));
            s.buf >>= n;
            s.cnt -= n;
            uint32_t d = decode_entry(dist, s.buf, s.cnt);
            if (e_kind(d) != K_Len) return false;
            n = e_extra(d);
            int64_t distance = e_value(d) + int64_t(s.buf & ((1u << n) - 1));
            s.buf >>= n;
            s.cnt -= n;
            if (distance > out.len || out.len + length > s.max_out) return false;
            if (out.len + length > out.cap && !grow(out, out.len + length, s.max_out)) return false;
            copy_match_exact(out.data + out.len, distance, length);
            out.len += length;
            break;
        }
        }
        if (overrun(s)) return false;
    }
}

bool inflate_stored(State& s) {
    uint32_t drop = s.cnt & 7;
    s.buf >>= drop;
    s.cnt -= drop;
    uint32_t len = bits(s, 16);
    uint32_t nlen = bits(s, 16);
    if ((len ^ nlen) != 0xFFFF) return false;
    Byte_Buf& out = *s.out;
    int64_t n = len;
    if (out.len + n > out.cap) {
        int64_t want = out.len + n;
        if (want > s.max_out) want = s.max_out;
        if (want > out.cap && !grow(out, want, s.max_out)) return false;
    }
    // Bytes still held in the bit buffer, then straight from the input, then implicit zeros.
    while (n > 0 && s.cnt >= 8) {
        if (overrun(s) || out.len >= s.max_out) return false;
        if (out.len == out.cap && !grow(out, out.len + 1, s.max_out)) return false;
        out.data[out.len++] = uint8_t(s.buf);
        s.buf >>= 8;
        s.cnt -= 8;
        n--;
    }
    if (n > 0 && s.pos < s.in_len) {
        s.buf = 0;
        s.cnt = 0;
        int64_t take = s.in_len - s.pos;
        if (take > n) take = n;
        if (take > s.max_out - out.len) take = s.max_out - out.len;
        if (out.len + take > out.cap && !grow(out, out.len + take, s.max_out)) return false;
        std::memcpy(out.data + out.len, s.in + s.pos, size_t(take));
        out.len += take;
        s.pos += take;
        n -= take;
    }
    while (n > 0) {
        if (overrun(s) || out.len >= s.max_out) return false;
        if (out.len == out.cap && !grow(out, out.len + 1, s.max_out)) return false;
        out.data[out.len++] = uint8_t(bits(s, 8));
        n--;
    }
    return true;
}

bool inflate_dynamic(State& s, Huff_Table& lit, Huff_Table& dist) {
    uint32_t hlit = bits(s, 5);
    uint32_t hdist = bits(s, 5);
    uint32_t hclen = bits(s, 4);
    if (hlit >= 30 || hdist >= 30) return false;
    uint8_t clens[19] = {};
    for (uint32_t i = 0; i < hclen + 4; ++i) clens[clen_order[i]] = uint8_t(bits(s, 3));
    Huff_Table& cl = dist; // the code-length table is done before dist is built
    build_table(cl, clens, 19, Table_Kind::Codelen);

    uint8_t lengths[320] = {};
    const int total = int(hlit + 257 + hdist + 1);
    int filled = 0;
    while (filled < total) {
        if (overrun(s)) return false;
        refill(s);
        uint32_t e = decode_entry(cl, s.buf, s.cnt);
        if (e_kind(e) == K_Slow) return false;
        uint32_t sym = e_value(e);
        if (sym < 16) {
            lengths[filled++] = uint8_t(sym);
            continue;
        }
        uint8_t value = 0;
        int repeat;
        if (sym == 16) {
            if (filled == 0) return false;
            value = lengths[filled - 1];
            repeat = 3 + int(bits(s, 2));
        } else if (sym == 17) {
            repeat = 3 + int(bits(s, 3));
        } else {
            repeat = 11 + int(bits(s, 7));
        }
        // A run past the end is tolerated; its surplus is dropped.
        for (int i = 0; i < repeat && filled < 320; ++i) lengths[filled++] = value;
    }
    build_table(lit, lengths, int(hlit + 257), Table_Kind::Litlen);
    build_table(dist, lengths + hlit + 257, int(hdist + 1), Table_Kind::Dist);
    return inflate_block(s, lit, dist);
}

const Huff_Table& fixed_litlen() {
    static const Huff_Table t = [] {
        Huff_Table h;
        uint8_t l[288];
        for (int i = 0; i < 144; ++i) l[i] = 8;
        for (int i = 144; i < 256; ++i) l[i] = 9;
        for (int i = 256; i < 280; ++i) l[i] = 7;
        for (int i = 280; i < 288; ++i) l[i] = 8;
        build_table(h, l, 288, Table_Kind::Litlen);
        return h;
    }();
    return t;
}

const Huff_Table& fixed_dist() {
    static const Huff_Table t = [] {
        Huff_Table h;
        uint8_t l[30];
        for (uint8_t& x : l) x = 5;
        build_table(h, l, 30, Table_Kind::Dist);
        return h;
    }();
    return t;
}

} // namespace

bool inflate_raw_into(std::span<const uint8_t> data, Byte_Buf& out, int64_t max_out) {
    State s{data.data(), int64_t(data.size()), 0, 0, 0, &out, max_out};
    Huff_Table lit, dist;
    for (;;) {
        if (overrun(s)) return false;
        uint32_t final = bits(s, 1);
        uint32_t type = bits(s, 2);
        bool ok;
        switch (type) {
        case 0: ok = inflate_stored(s); break;
        case 1: ok = inflate_block(s, fixed_litlen(), fixed_dist()); break;
        case 2: ok = inflate_dynamic(s, lit, dist); break;
        default: return false;
        }
        if (!ok) return false;
        if (final) return true;
    }
}

Inflate_Result inflate_zlib(std::span<const uint8_t> data, int64_t max_out,
                            const Allocator& alloc) {
    int64_t cap = int64_t(data.size()) * 4;
    if (cap <= 1024) cap = 1024;
    if (max_out >= 0 && cap > max_out + out_slack) cap = max_out + out_slack;
    Inflate_Result r;
    r.bytes = byte_buf_make(alloc, cap);
    size_t skip = 0;
    if (data.size() >= 2 && (data[0] & 15) == 8 && (data[0] * 256 + data[1]) % 31 == 0) {
        skip = ((data[1] & 0x20) && data.size() >= 6) ? 6 : 2;
    }
    r.ok = inflate_raw_into(data.subspan(skip), r.bytes, max_out);
    return r;
}

} // namespace flate
