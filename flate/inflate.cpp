// DEFLATE decoder: block loop, table building, a fast loop for the bulk of the input (word-wide
// refill, 11-bit first-level tables, wide match copies, short patterns from one word) and a
// careful loop for the last bytes of input and output, where every bound is tested. Covered by
// flate/test/inflate_test.cpp.
#include "flate/inflate.h"

#include <cstring>

#include "flate/bits.h"
#include "flate/buffer.h"
#include "flate/deflate_tables.h"
#include "flate/huffman.h"
#include "flate/match_copy.h"

namespace flate {
namespace {

using base::Decode_Error;

// First-level table width. Codes up to this length take one lookup; longer ones (rare) are
// decoded canonically bit by bit.
constexpr int fast_bits = 11;
constexpr uint32_t fast_mask = (1u << fast_bits) - 1;
// Incomplete and over-subscribed codes fill the first level only with codes up to this length,
// so that they decode as a table of that width with canonical fallback would.
constexpr int partial_fill_bits = 9;

// Bytes of slack kept behind the output length in the fast loop: a match of 258 bytes copied in
// 16-byte pieces may write up to 15 bytes beyond its end.
constexpr int64_t out_slack = 320;
// The most one pass of the fast loop writes: a literal and then a longest match.
constexpr int64_t fast_pass_max = 1 + max_match;
// Bits one pass of the fast loop may take after its first literal: a length code with its extra
// bits and a distance code with its extra bits (15 + 5 + 15 + 13 = 48).
constexpr uint32_t match_bits = 48;
// Implicit zero bytes behind the input that a stream may consume without failing (a final
// block's last code may end in the bytes a refill loaded beyond it).
constexpr int64_t zero_slack = 4;

// Table entry: bits 0..3 code length, 4..7 extra bits, 8..9 kind, 16..31 value.
enum : uint32_t { K_Lit = 0, K_Len = 1, K_End = 2, K_Slow = 3 };

constexpr uint32_t entry(uint32_t kind, uint32_t value, uint32_t extra, uint32_t len) {
    return (value << 16) | (kind << 8) | (extra << 4) | len;
}
inline uint32_t e_len(uint32_t e) { return e & 15; }
inline uint32_t e_extra(uint32_t e) { return (e >> 4) & 15; }
inline uint32_t e_kind(uint32_t e) { return (e >> 8) & 3; }
inline uint32_t e_value(uint32_t e) { return e >> 16; }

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

// Builds the canonical code from lengths. A complete code fills the first-level table with every
// code of up to fast_bits bits; an incomplete or over-subscribed one only with codes of up to
// partial_fill_bits (later codes overwriting earlier ones), everything else decoding canonically.
void build_table(Huff_Table& t, const uint8_t* lengths, int n, Table_Kind kind) {
    t.kind = kind;
    const Code_Shape shape = sort_code(lengths, n, t.count, t.symbols);
    const int fill_len = shape == Code_Shape::Complete ? fast_bits : partial_fill_bits;
    const uint32_t slow = entry(K_Slow, 0, 0, 0);
    for (uint32_t& e : t.fast) e = slow;
    canonical_codes(t.count, max_code_bits, [&](int i, int len, uint32_t code) {
        if (len > fill_len) return;
        uint32_t e = symbol_entry(kind, t.symbols[i], uint32_t(len));
        if (e_kind(e) == K_Slow) e = slow;
        // An over-subscribed length counts past its own width: the low bits are its code.
        const uint32_t rev = reverse_bits(code & ((1u << len) - 1), len);
        for (uint32_t j = rev; j <= fast_mask; j += 1u << len) t.fast[j] = e;
    });
}

struct State {
    Bit_Reader b;
    base::Array<uint8_t>* out;
    int64_t max_out;
    Decode_Error error; // what a failure means, unless the input had run out (Truncated)
};

inline uint32_t bits(State& s, uint32_t n) { return read(s.b, n); }

inline bool overrun(const State& s) { return flate::overrun(s.b, zero_slack); }

// Canonical decoding bit by bit; needs at least 15 bits in the buffer. -1 when no code matches.
int decode_slow(const Huff_Table& t, Bit_Reader& b) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= max_code_bits; ++len) {
        code |= int(take(b, 1));
        int c = t.count[len];
        if (code - c < first) return t.symbols[index + (code - first)];
        index += c;
        first = (first + c) << 1;
        code <<= 1;
    }
    return -1;
}

// Next entry with its code consumed; K_Slow with value 0xFFFF for a fault.
inline uint32_t decode_entry(const Huff_Table& t, Bit_Reader& b) {
    uint32_t e = t.fast[b.buf & fast_mask];
    if (e_kind(e) != K_Slow) {
        consume(b, e_len(e));
        return e;
    }
    int sym = decode_slow(t, b);
    if (sym < 0) return entry(K_Slow, 0xFFFF, 0, 0);
    return symbol_entry(t.kind, uint32_t(sym), 0);
}

// Room for need bytes, growing by doubling but not far beyond the limit.
bool grow(State& s, int64_t need) {
    base::Array<uint8_t>& out = *s.out;
    int64_t want = out.cap * 2;
    if (want < 4096) want = 4096;
    const int64_t ceiling = s.max_out + out_slack;
    if (want > ceiling) want = ceiling;
    if (want < need) want = need;
    if (reserve_exact(out, want)) return true;
    s.error = Decode_Error::No_Memory;
    return false;
}

bool too_large(State& s) {
    s.error = Decode_Error::Too_Large;
    return false;
}

// Decodes one block's symbols up to and including end-of-block.
bool inflate_block(State& s, const Huff_Table& lit, const Huff_Table& dist) {
    if (overrun(s)) return false;
    base::Array<uint8_t>& out = *s.out;
    for (;;) {
        if (out.cap - out.len < out_slack && out.cap < s.max_out + out_slack) {
            if (!grow(s, out.len + out_slack)) return false;
        }
        // The fast loop holds the bulk of a stream: it runs while 8 input bytes remain and the
        // output has room for the most one pass writes, so that neither side is tested per
        // symbol. Each pass refills the bit buffer with one unaligned word (enough for two
        // literals or a literal and a whole match), takes up to two literals straight from the
        // first-level table before anything else, and copies matches in wide pieces that may
        // run into the slack behind the output. Everything rare (long codes, ends of blocks,
        // faults) leaves through decode_entry or the loop's end, and the careful path below
        // handles the last bytes of input and output with every bound tested.
        int64_t fast_end = out.cap - out_slack;
        if (fast_end > s.max_out - fast_pass_max) fast_end = s.max_out - fast_pass_max;
        if (s.b.pos + 8 <= s.b.len && out.len <= fast_end) {
            uint8_t* base = out.data;
            int64_t olen = out.len;
            Bit_Reader b = s.b;
            const int64_t in_fast_end = b.len - 8;
            bool fault = false, ended = false;
            while (b.pos <= in_fast_end && olen <= fast_end) {
                refill_fast(b);
                uint32_t e = lit.fast[b.buf & fast_mask];
                if (e_kind(e) == K_Lit) {
                    consume(b, e_len(e));
                    base[olen++] = uint8_t(e_value(e));
                    e = lit.fast[b.buf & fast_mask];
                    if (e_kind(e) == K_Lit) {
                        consume(b, e_len(e));
                        base[olen++] = uint8_t(e_value(e));
                        continue;
                    }
                    // Enough bits remain for a length, a distance and their extra bits.
                    if (b.cnt < match_bits) continue;
                }
                e = decode_entry(lit, b);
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
                int64_t length = e_value(e) + int64_t(take(b, e_extra(e)));
                uint32_t d = decode_entry(dist, b);
                if (e_kind(d) != K_Len) {
                    fault = true;
                    break;
                }
                int64_t distance = e_value(d) + int64_t(take(b, e_extra(d)));
                if (distance > olen) {
                    fault = true;
                    break;
                }
                copy_match_wide(base + olen, distance, length);
                olen += length;
            }
            s.b = b;
            out.len = olen;
            if (fault) return false;
            if (ended) return true;
            continue;
        }

        // Careful path: one symbol with every bound tested.
        refill(s.b);
        uint32_t e = decode_entry(lit, s.b);
        switch (e_kind(e)) {
        case K_Slow: return false;
        case K_End: return true;
        case K_Lit:
            if (out.len >= s.max_out) return too_large(s);
            if (out.len == out.cap && !grow(s, out.len + 1)) return false;
            out.data[out.len++] = uint8_t(e_value(e));
            break;
        default: {
            int64_t length = e_value(e) + int64_t(take(s.b, e_extra(e)));
            uint32_t d = decode_entry(dist, s.b);
            if (e_kind(d) != K_Len) return false;
            int64_t distance = e_value(d) + int64_t(take(s.b, e_extra(d)));
            if (distance > out.len) return false;
            if (out.len + length > s.max_out) return too_large(s);
            if (out.len + length > out.cap && !grow(s, out.len + length)) return false;
            copy_match_exact(out.data + out.len, distance, length);
            out.len += length;
            break;
        }
        }
        if (overrun(s)) return false;
    }
}

bool inflate_stored(State& s) {
    align_to_byte(s.b);
    uint32_t len = bits(s, 16);
    uint32_t nlen = bits(s, 16);
    if ((len ^ nlen) != 0xFFFF) return false;
    base::Array<uint8_t>& out = *s.out;
    int64_t n = len;
    if (out.len + n > out.cap) {
        int64_t want = out.len + n;
        if (want > s.max_out) want = s.max_out;
        if (want > out.cap && !grow(s, want)) return false;
    }
    // Bytes still held in the bit buffer, then straight from the input, then implicit zeros.
    Bit_Reader& b = s.b;
    while (n > 0 && b.cnt >= 8) {
        if (overrun(s)) return false;
        if (out.len >= s.max_out) return too_large(s);
        if (out.len == out.cap && !grow(s, out.len + 1)) return false;
        out.data[out.len++] = uint8_t(take(b, 8));
        n--;
    }
    if (n > 0 && b.pos < b.len) {
        b.buf = 0;
        b.cnt = 0;
        int64_t take_n = b.len - b.pos;
        if (take_n > n) take_n = n;
        if (take_n > s.max_out - out.len) take_n = s.max_out - out.len;
        if (out.len + take_n > out.cap && !grow(s, out.len + take_n)) return false;
        std::memcpy(out.data + out.len, b.data + b.pos, size_t(take_n));
        out.len += take_n;
        b.pos += take_n;
        n -= take_n;
    }
    while (n > 0) {
        if (overrun(s)) return false;
        if (out.len >= s.max_out) return too_large(s);
        if (out.len == out.cap && !grow(s, out.len + 1)) return false;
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
        refill(s.b);
        uint32_t e = decode_entry(cl, s.b);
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

bool inflate_blocks(State& s) {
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

} // namespace

Inflate_Status inflate_raw_into(std::span<const uint8_t> data, base::Array<uint8_t>& out,
                                int64_t max_out) {
    State s{bit_reader(data), &out, max_out, Decode_Error::Bad_Data};
    if (inflate_blocks(s)) return {};
    // A fault met only in the zeros behind the input means the stream was cut short.
    if (s.error == Decode_Error::Bad_Data && flate::overrun(s.b)) s.error = Decode_Error::Truncated;
    return base::decode_fail(s.error);
}

Inflate_Status inflate_zlib(std::span<const uint8_t> data, base::Array<uint8_t>& out,
                            int64_t max_out) {
    if (out.cap == out.len) {
        // Most streams inflate to less than four times their size: one allocation serves them.
        int64_t cap = int64_t(data.size()) * 4;
        if (cap <= 1024) cap = 1024;
        if (max_out >= 0 && cap > max_out + out_slack) cap = max_out + out_slack;
        reserve_exact(out, out.len + cap); // on failure the decoder grows on demand
    }
    size_t skip = 0;
    if (data.size() >= 2 && (data[0] & 15) == 8 && (data[0] * 256 + data[1]) % 31 == 0) {
        skip = ((data[1] & 0x20) && data.size() >= 6) ? 6 : 2;
    }
    return inflate_raw_into(data.subspan(skip), out, max_out);
}

} // namespace flate
