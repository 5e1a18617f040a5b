// DEFLATE decoder: block loop, table building, fast loops for the bulk of the input (word-wide
// refill; wide tables for complete codes, whose entries carry extra bits and literal pairs; the
// plain 11-bit tables for other codes; wide match copies, short patterns from one word) and
// careful loops for the last bytes of input and output, where every bound is tested. Entry
// points inflate_raw_into, inflate_zlib. Covered by flate/test/inflate_test.cpp.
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

// ---- the wide tables of complete codes ----
// A complete code (nearly every block) decodes through tables whose entries say at once what
// to do and how many bits to take: a literal's code, or a length or distance code together
// with its extra bits, whose value is then the bits above the code. The first level is indexed
// by 11 bits (literals and lengths) or 8 (distances); a longer code's first bits lead to a
// second-level table. Incomplete and over-subscribed codes keep the tables above.
//   bits 0..4   bits the entry takes in all (code and extra bits; the first level's width for
//               a link); bits 5..7 stay clear, so the low 6 bits serve as a shift count as
//               they stand (the processor's shifts take those bits only: no masking on the
//               path from one code to the next)
//   bits 8..11  bits of the code alone (a link: its second level's width); with bits 12 and 13
//               clear in lengths and distances, bits 8..13 serve as a shift count too
//   bit 7       two literals (bits 16..23 and 24..31), whose codes fit the first level together
//               (a shift ignores this bit)
//   bit 15      literal;  bit 14 not a literal or length: end of block, link or fault
//   bit 13      end of block;  bit 12 link
//   bits 16..31 the literal, the length or distance base, or the second level's offset
constexpr int wide_lit_bits = 11, wide_dist_bits = 8;
constexpr uint32_t W_Lit = 1u << 15, W_Odd = 1u << 14, W_End = 1u << 13, W_Link = 1u << 12,
                   W_Two = 1u << 7;
// Second levels: at most one per code longer than the first level, each at most 2^(15 - width)
// entries.
constexpr int wide_lit_size = (1 << wide_lit_bits) + 288 * (1 << (15 - wide_lit_bits));
constexpr int wide_dist_size = (1 << wide_dist_bits) + 32 * (1 << (15 - wide_dist_bits));

struct Wide_Tables {
    uint32_t lit[wide_lit_size];
    uint32_t dist[wide_dist_size];
};

constexpr uint32_t wide_entry(uint32_t flags, uint32_t value, uint32_t code_len, uint32_t extra) {
    return (value << 16) | flags | (code_len << 8) | (code_len + extra);
}

uint32_t wide_symbol(Table_Kind kind, uint32_t sym, uint32_t code_len) {
    if (kind == Table_Kind::Litlen) {
        if (sym < 256) return wide_entry(W_Lit, sym, code_len, 0);
        if (sym == 256) return wide_entry(W_Odd | W_End, 0, code_len, 0);
        if (sym <= 285)
            return wide_entry(0, length_base[sym - 257], code_len, length_extra[sym - 257]);
    } else if (sym < 30) {
        return wide_entry(0, dist_base[sym], code_len, dist_extra[sym]);
    }
    return wide_entry(W_Odd, 0, code_len, 0); // 286, 287, 30, 31: a fault when met
}

// Fills the wide table of a complete code; false for any other code.
bool build_wide(uint32_t* table, int root, const uint8_t* lengths, int n, Table_Kind kind) {
    uint16_t count[16], symbols[320];
    if (sort_code(lengths, n, count, symbols) != Code_Shape::Complete) return false;
    const uint32_t root_size = 1u << root, root_mask = root_size - 1;
    int longer = 0; // codes longer than the first level
    for (int len = root + 1; len <= max_code_bits; ++len) longer += count[len];
    if (longer) {
        // The longest code under each first-level prefix sizes its second level; codes come
        // in canonical order, so each prefix's codes come together and the last is longest.
        uint32_t next = root_size, prefix = ~0u, width = 0;
        auto link = [&] {
            if (prefix != ~0u) {
                table[prefix] = (next << 16) | W_Odd | W_Link | (width << 8) | uint32_t(root);
                next += 1u << width;
            }
        };
        canonical_codes(count, max_code_bits, [&](int, int len, uint32_t code) {
            if (len <= root) return;
            const uint32_t p = reverse_bits(code, len) & root_mask;
            if (p != prefix) {
                link();
                prefix = p;
            }
            width = uint32_t(len - root);
        });
        link();
    }
    // Literal codes short enough to pair: their reversed codes and lengths, shortest first.
    uint16_t pair_rev[256];
    uint8_t pair_len[256], pair_sym[256];
    int pairable = 0;
    canonical_codes(count, max_code_bits, [&](int i, int len, uint32_t code) {
        const uint32_t rev = reverse_bits(code, len);
        if (len <= root) {
            const uint32_t e = wide_symbol(kind, symbols[i], uint32_t(len));
            for (uint32_t j = rev; j < root_size; j += 1u << len) table[j] = e;
            if (kind == Table_Kind::Litlen && symbols[i] < 256 && len < root) {
                pair_rev[pairable] = uint16_t(rev);
                pair_len[pairable] = uint8_t(len);
                pair_sym[pairable++] = uint8_t(symbols[i]);
            }
            return;
        }
        const uint32_t at = table[rev & root_mask];
        const uint32_t width = (at >> 8) & 15, base_at = at >> 16;
        const uint32_t e = wide_symbol(kind, symbols[i], uint32_t(len - root));
        for (uint32_t j = rev >> root; j < (1u << width); j += 1u << (len - root))
            table[base_at + j] = e;
    });
    // Two literal codes that fit the first level together become one entry: the first's bits,
    // then the second's, then every filling of the bits left.
    for (int f = 0; f < pairable; ++f)
        for (int g = 0; g < pairable && pair_len[f] + pair_len[g] <= root; ++g) {
            const uint32_t used = uint32_t(pair_len[f] + pair_len[g]);
            const uint32_t e = (uint32_t(pair_sym[f] | pair_sym[g] << 8) << 16) | W_Lit | W_Two |
                               pair_len[f] << 8 | used;
            for (uint32_t j = pair_rev[f] | uint32_t(pair_rev[g]) << pair_len[f]; j < root_size;
                 j += 1u << used)
                table[j] = e;
        }
    return true;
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

// The bits below n.
inline uint64_t low_bits(uint64_t v, uint32_t n) { return v & ((uint64_t(1) << n) - 1); }

enum class Wide_End { Bounds, Block, Fault };

// A match copy for the wide loop: most matches are under 32 bytes, so the first 32 (40 at a
// distance of 8 to 15) go without a test of the length, writing up to 39 bytes past the match
// into the output's slack; a match no longer than its distance is one 16-byte copy (it does
// not reach into itself, so nothing waits on its own stores); longer matches and short
// distances go on as copy_match_wide does.
inline void copy_match_fast(uint8_t* dst, int64_t dist, int64_t len) {
    const uint8_t* src = dst - dist;
    if (dist >= 16) {
        std::memcpy(dst, src, 16);
        std::memcpy(dst + 16, src + 16, 16);
        if (len > 32) copy_match_wide(dst + 32, dist, len - 32);
        return;
    }
    if (len <= dist) {
        // The match does not reach into itself: one load before the store.
        std::memcpy(dst, src, 16);
        return;
    }
    if (dist >= 8) {
        for (int k = 0; k < 40; k += 8) std::memcpy(dst + k, src + k, 8);
        if (len > 40) copy_match_wide(dst + 40, dist, len - 40);
        return;
    }
    copy_match_wide(dst, dist, len);
}

// The most one pass of the wide loop writes: two entries of two literals, then a longest match
// (and the second byte a single literal's store writes).
constexpr int64_t wide_pass_max = 5 + max_match;

// Refills and looks up the next entry. With a whole code's bits in the buffer the entry is
// looked up first, so the table's load does not wait on the input's (worth a tenth on text).
[[gnu::always_inline]] inline void next_entry(Bit_Reader& b, const uint32_t* table, uint32_t mask,
                                              uint32_t* e) {
    if (b.cnt >= max_code_bits) {
        *e = table[b.buf & mask];
        refill_fast(b);
    } else {
        refill_fast(b);
        *e = table[b.buf & mask];
    }
}

// One or two literals: both bytes go out, and the count moves by one or two (the slack behind
// the output takes a second byte that the next one overwrites).
[[gnu::always_inline]] inline void put_literals(uint8_t* base, int64_t* olen, uint32_t e) {
    const uint16_t two = uint16_t(e >> 16);
    std::memcpy(base + *olen, &two, 2);
    *olen += 1 + ((e >> 7) & 1);
}

// The fast loop over wide tables, while 8 input bytes remain and the output has room for the
// most one pass writes. A refill leaves at least 56 bits: enough for three literals (15 bits
// each at most), or for two and the entry after them, or a literal and a whole match (its codes
// and extra bits take at most 48). An entry looked up with 15 or more bits in the buffer stays
// right across a refill, which only adds bits above them; so the next pass's first entry is
// looked up before a match is copied, and its load overlaps the copy.
[[gnu::always_inline]] inline Wide_End wide_loop_body(Bit_Reader& reader, uint8_t* base,
                                                      int64_t* olen_io, int64_t out_end,
                                                      const Wide_Tables& w) {
    // A copy in registers: the output's byte stores could otherwise alias the reader's fields,
    // which then went to memory and back on every symbol.
    Bit_Reader b = reader;
    const uint32_t lit_mask = (1u << wide_lit_bits) - 1, dist_mask = (1u << wide_dist_bits) - 1;
    const int64_t in_end = b.len - 8;
    int64_t olen = *olen_io;
    Wide_End why = Wide_End::Bounds;
    if (b.pos > in_end || olen > out_end) return why;
    refill_fast(b);
    uint32_t e = w.lit[b.buf & lit_mask];
    for (;;) {
        bool low = false; // fewer bits than a whole match takes
        if (e & W_Lit) {
            consume(b, e & 63);
            put_literals(base, &olen, e);
            e = w.lit[b.buf & lit_mask];
            if (e & W_Lit) {
                consume(b, e & 63);
                put_literals(base, &olen, e);
                e = w.lit[b.buf & lit_mask];
                if (e & W_Lit) {
                    consume(b, e & 63);
                    put_literals(base, &olen, e);
                    if (b.pos > in_end || olen > out_end) break;
                    next_entry(b, w.lit, lit_mask, &e);
                    continue;
                }
            }
            // Too few bits for a whole match: the refill comes once the length is taken (its
            // code and extra bits, 20 at most, are in the 26 left), off the length's path.
            low = b.cnt < match_bits;
            if (low && (b.pos > in_end || olen > out_end)) break;
        }
        if (e & W_Odd) [[unlikely]] {
            if (e & W_Link) {
                consume(b, e & 63);
                e = w.lit[(e >> 16) + low_bits(b.buf, (e >> 8) & 15)];
                if (e & W_Lit) {
                    consume(b, e & 63);
                    put_literals(base, &olen, e);
                    if (b.pos > in_end || olen > out_end) break;
                    next_entry(b, w.lit, lit_mask, &e);
                    continue;
                }
            }
            if (e & W_End) {
                consume(b, e & 63);
                why = Wide_End::Block;
                break;
            }
            if (e & W_Odd) {
                why = Wide_End::Fault;
                break;
            }
        }
        uint64_t saved = b.buf;
        consume(b, e & 63);
        const int64_t length = (e >> 16) + int64_t(low_bits(saved, e & 63) >> ((e >> 8) & 63));
        if (low) refill_fast(b);
        uint32_t d = w.dist[b.buf & dist_mask];
        if (d & W_Odd) [[unlikely]] {
            if (!(d & W_Link)) {
                why = Wide_End::Fault;
                break;
            }
            consume(b, d & 63);
            d = w.dist[(d >> 16) + low_bits(b.buf, (d >> 8) & 15)];
            if (d & W_Odd) {
                why = Wide_End::Fault;
                break;
            }
        }
        saved = b.buf;
        consume(b, d & 63);
        const int64_t distance = (d >> 16) + int64_t(low_bits(saved, d & 63) >> ((d >> 8) & 63));
        if (distance > olen) [[unlikely]] {
            why = Wide_End::Fault;
            break;
        }
        uint8_t* at = base + olen;
        olen += length;
        if (b.pos > in_end || olen > out_end) {
            copy_match_fast(at, distance, length);
            break;
        }
        next_entry(b, w.lit, lit_mask, &e);
        copy_match_fast(at, distance, length);
    }
    reader = b;
    *olen_io = olen;
    return why;
}

Wide_End wide_loop_plain(Bit_Reader& r, uint8_t* o, int64_t* n, int64_t e, const Wide_Tables& w) {
    return wide_loop_body(r, o, n, e, w);
}

// The same compiled for processors with BMI2, whose shifts by a register take one simple
// instruction each (a pass shifts by a variable count five to eight times); chosen once.
__attribute__((target("bmi,bmi2"))) Wide_End wide_loop_bmi2(Bit_Reader& r, uint8_t* o, int64_t* n,
                                                            int64_t e, const Wide_Tables& w) {
    return wide_loop_body(r, o, n, e, w);
}

// Chosen on first use (not by a static initializer, which another's could run before).
Wide_End wide_loop(Bit_Reader& r, uint8_t* o, int64_t* n, int64_t e, const Wide_Tables& w) {
    using Loop = Wide_End (*)(Bit_Reader&, uint8_t*, int64_t*, int64_t, const Wide_Tables&);
    static const Loop loop = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("bmi2") ? wide_loop_bmi2 : wide_loop_plain;
    }();
    return loop(r, o, n, e, w);
}

// Keeps room for the most one pass of a fast loop writes, growing the output while the limit
// allows.
bool keep_slack(State& s) {
    base::Array<uint8_t>& out = *s.out;
    if (out.cap - out.len < out_slack && out.cap < s.max_out + out_slack)
        return grow(s, out.len + out_slack);
    return true;
}

// The last output length at which a fast pass writing up to pass_max bytes may start: its
// writes stay inside the slack and within the limit.
int64_t fast_limit(const State& s, int64_t pass_max) {
    const int64_t end = s.out->cap - out_slack;
    return end < s.max_out - pass_max ? end : s.max_out - pass_max;
}

// A literal or a match of the careful paths, with every bound tested.
bool put_literal(State& s, uint8_t byte) {
    base::Array<uint8_t>& out = *s.out;
    if (out.len >= s.max_out) return too_large(s);
    if (out.len == out.cap && !grow(s, out.len + 1)) return false;
    out.data[out.len++] = byte;
    return true;
}
bool put_match(State& s, int64_t distance, int64_t length) {
    base::Array<uint8_t>& out = *s.out;
    if (distance > out.len) return false;
    if (out.len + length > s.max_out) return too_large(s);
    if (out.len + length > out.cap && !grow(s, out.len + length)) return false;
    copy_match_exact(out.data + out.len, distance, length);
    out.len += length;
    return true;
}

// Decodes one block's symbols up to and including end-of-block.
bool inflate_block(State& s, const Huff_Table& lit, const Huff_Table& dist) {
    if (overrun(s)) return false;
    base::Array<uint8_t>& out = *s.out;
    for (;;) {
        if (!keep_slack(s)) return false;
        // The fast loop holds the bulk of a stream: it runs while 8 input bytes remain and the
        // output has room for the most one pass writes, so that neither side is tested per
        // symbol. Each pass refills the bit buffer with one unaligned word (enough for two
        // literals or a literal and a whole match), takes up to two literals straight from the
        // first-level table before anything else, and copies matches in wide pieces that may
        // run into the slack behind the output. Everything rare (long codes, ends of blocks,
        // faults) leaves through decode_entry or the loop's end, and the careful path below
        // handles the last bytes of input and output with every bound tested.
        const int64_t fast_end = fast_limit(s, fast_pass_max);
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
            if (!put_literal(s, uint8_t(e_value(e)))) return false;
            break;
        default: {
            int64_t length = e_value(e) + int64_t(take(s.b, e_extra(e)));
            uint32_t d = decode_entry(dist, s.b);
            if (e_kind(d) != K_Len) return false;
            int64_t distance = e_value(d) + int64_t(take(s.b, e_extra(d)));
            if (!put_match(s, distance, length)) return false;
            break;
        }
        }
        if (overrun(s)) return false;
    }
}

// The next entry of a wide table, through its second level when it links to one; the buffer
// holds at least 15 bits.
inline uint32_t wide_decode(const uint32_t* table, uint32_t root, Bit_Reader& b) {
    uint32_t e = table[b.buf & ((1u << root) - 1)];
    if ((e & (W_Odd | W_Link)) == (W_Odd | W_Link)) {
        consume(b, e & 63);
        e = table[(e >> 16) + low_bits(b.buf, (e >> 8) & 15)];
    }
    return e;
}

// One block of complete codes: the wide loop for the bulk, and a careful path for the last
// bytes of input and output with every bound tested.
bool inflate_block_wide(State& s, const Wide_Tables& w) {
    if (overrun(s)) return false;
    base::Array<uint8_t>& out = *s.out;
    for (;;) {
        if (!keep_slack(s)) return false;
        const int64_t out_end = fast_limit(s, wide_pass_max);
        if (s.b.pos + 8 <= s.b.len && out.len <= out_end) {
            const Wide_End why = wide_loop(s.b, out.data, &out.len, out_end, w);
            if (why == Wide_End::Fault) return false;
            if (why == Wide_End::Block) return true;
            continue;
        }
        refill(s.b);
        uint32_t e = wide_decode(w.lit, wide_lit_bits, s.b);
        if (e & W_Lit) {
            consume(s.b, e & 63);
            for (int k = 0; k <= int((e >> 7) & 1); ++k)
                if (!put_literal(s, uint8_t(e >> (16 + 8 * k)))) return false;
        } else if (e & W_Odd) {
            if (!(e & W_End)) return false;
            consume(s.b, e & 63);
            return true;
        } else {
            uint64_t saved = s.b.buf;
            consume(s.b, e & 63);
            const int64_t length = (e >> 16) + int64_t(low_bits(saved, e & 63) >> ((e >> 8) & 63));
            const uint32_t d = wide_decode(w.dist, wide_dist_bits, s.b);
            if (d & W_Odd) return false;
            saved = s.b.buf;
            consume(s.b, d & 63);
            const int64_t distance =
                (d >> 16) + int64_t(low_bits(saved, d & 63) >> ((d >> 8) & 63));
            if (!put_match(s, distance, length)) return false;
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

bool inflate_dynamic(State& s, Huff_Table& lit, Huff_Table& dist, Wide_Tables* wide) {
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
    if (wide &&
        build_wide(wide->lit, wide_lit_bits, lengths, int(hlit + 257), Table_Kind::Litlen) &&
        build_wide(wide->dist, wide_dist_bits, lengths + hlit + 257, int(hdist + 1),
                   Table_Kind::Dist))
        return inflate_block_wide(s, *wide);
    build_table(lit, lengths, int(hlit + 257), Table_Kind::Litlen);
    build_table(dist, lengths + hlit + 257, int(hdist + 1), Table_Kind::Dist);
    return inflate_block(s, lit, dist);
}

const Wide_Tables& fixed_wide() {
    static const Wide_Tables& t = *[] {
        static Wide_Tables w;
        uint8_t l[288];
        for (int i = 0; i < 144; ++i) l[i] = 8;
        for (int i = 144; i < 256; ++i) l[i] = 9;
        for (int i = 256; i < 280; ++i) l[i] = 7;
        for (int i = 280; i < 288; ++i) l[i] = 8;
        build_wide(w.lit, wide_lit_bits, l, 288, Table_Kind::Litlen);
        // All 32 five-bit codes, so the code is complete; 30 and 31 decode to faults.
        uint8_t d[32];
        for (uint8_t& x : d) x = 5;
        build_wide(w.dist, wide_dist_bits, d, 32, Table_Kind::Dist);
        return &w;
    }();
    return t;
}

// Streams this short decode through the plain tables: the wide tables' allocation would cost
// more than a few bytes' decoding.
constexpr int64_t wide_min_input = 64;

bool inflate_blocks(State& s) {
    Huff_Table lit, dist;
    // The wide tables (some 42 KiB) live on the heap, so that a decoder on a small stack can
    // run.
    Wide_Tables* wide = nullptr;
    if (s.b.len >= wide_min_input)
        wide = static_cast<Wide_Tables*>(
            base::mem_alloc(base::heap_allocator(), sizeof(Wide_Tables), alignof(Wide_Tables)));
    struct Free_Wide {
        Wide_Tables* w;
        ~Free_Wide() {
            if (w) base::mem_free(base::heap_allocator(), w, sizeof(Wide_Tables));
        }
    } free_wide{wide};
    for (;;) {
        if (overrun(s)) return false;
        uint32_t final = bits(s, 1);
        uint32_t type = bits(s, 2);
        bool ok;
        switch (type) {
        case 0: ok = inflate_stored(s); break;
        case 1: ok = inflate_block_wide(s, fixed_wide()); break;
        case 2: ok = inflate_dynamic(s, lit, dist, wide); break;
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
