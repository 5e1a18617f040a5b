// Brotli decoder: bit reader, prefix codes (10-bit root tables with second-level tables for longer
// codes), context maps, block switching, meta-block commands and static dictionary words.
// Per-meta-block tables live in an arena released at the end of each meta-block.
// Covered by brotli/test/brotli_test.cpp.
#include "brotli/brotli.h"

#include <cstring>

#include "base/arena.h"
#include "brotli/tables.h"
#include "flate/bits.h"
#include "flate/buffer.h"
#include "flate/huffman.h"
#include "flate/match_copy.h"

namespace brotli {
namespace {

using base::Decode_Error;
using flate::consume;
using flate::copy_match_exact;
using flate::huff_decode;
using flate::overrun;
using flate::read;
using flate::refill;
using flate::take;
using Bits = flate::Bit_Reader;

// Most literal and command codes are 10 bits or shorter: one lookup (measured faster than 8 bits
// on records, the same on text).
constexpr int root_bits = 10;
// Many literal trees with wide root tables no longer stay in the cache: above this count they
// are built with narrower ones.
constexpr int many_trees = 64;
constexpr int narrow_root_bits = 8;
// Largest alphabet of any prefix code (insert-and-copy lengths).
constexpr int max_alphabet = 704;
// Copies in 16-byte pieces may write up to this many bytes past their last byte; nearer the end
// of the buffer they copy exactly, so that the buffer is allocated at the size it ends with.
constexpr int64_t copy_overshoot = 16;
// The table budget: work allowed per input byte, plus a fixed allowance for small streams.
constexpr int64_t budget_per_byte = 256;
constexpr int64_t budget_base = 1 << 20;

// A prefix code as a two-level lookup table (flate/huffman.h).
using Huff = const uint32_t*;

// Next symbol of a code; the buffer must hold 15 bits.
inline uint32_t decode_symbol(Bits& b, Huff h, uint32_t rb = root_bits) {
    return huff_decode(b, h, rb);
}

inline uint32_t read_symbol(Bits& b, Huff h) {
    if (b.cnt < 15) refill(b);
    return decode_symbol(b, h);
}

// The error for a fault found now: Truncated once the input has been overrun.
inline Decode_Error fault(const Bits& b) {
    return overrun(b) ? Decode_Error::Truncated : Decode_Error::Bad_Data;
}

// The per-meta-block tables' arena, and whether it ran out of memory: a failure then is
// No_Memory, not a fault of the stream.
struct Tables {
    base::Arena arena;
    bool no_memory = false;

    template <class T>
    T* array(size_t n) {
        T* p = base::arena_array<T>(arena, n);
        if (!p) no_memory = true;
        return p;
    }
};

// The error for a table read that failed.
inline Decode_Error table_fault(const Tables& t, const Bits& b) {
    return t.no_memory ? Decode_Error::No_Memory : fault(b);
}

bool huff_build(Huff& h, const uint8_t* lengths, int n, Tables& t, int rb) {
    auto r = flate::huff_build(lengths, n, rb, t.arena);
    if (!r) {
        if (r.error() == Decode_Error::No_Memory) t.no_memory = true;
        return false;
    }
    h = *r;
    return true;
}

int bit_width(int n) { // bits needed for values 0..n
    int w = 0;
    while ((1 << w) <= n) ++w;
    return w;
}

bool read_prefix_code(Bits& b, Huff& h, int alphabet, Tables& t, int rb = root_bits) {
    uint8_t* lengths = t.array<uint8_t>(size_t(alphabet));
    if (!lengths) return false;
    std::memset(lengths, 0, size_t(alphabet));
    uint32_t hskip = read(b, 2);
    if (hskip == 1) {
        int nsym = int(read(b, 2)) + 1;
        int width = bit_width(alphabet - 1);
        int syms[4];
        for (int i = 0; i < nsym; ++i) {
            syms[i] = int(read(b, width));
            if (syms[i] >= alphabet) return false;
            for (int j = 0; j < i; ++j)
                if (syms[j] == syms[i]) return false;
        }
        switch (nsym) {
        case 1: lengths[syms[0]] = 1; break;
        case 2:
            lengths[syms[0]] = 1;
            lengths[syms[1]] = 1;
            break;
        case 3:
            lengths[syms[0]] = 1;
            lengths[syms[1]] = 2;
            lengths[syms[2]] = 2;
            break;
        default:
            if (read(b, 1)) {
                lengths[syms[0]] = 1;
                lengths[syms[1]] = 2;
                lengths[syms[2]] = 3;
                lengths[syms[3]] = 3;
            } else {
                for (int i = 0; i < 4; ++i) lengths[syms[i]] = 2;
            }
        }
        if (overrun(b)) return false;
        return huff_build(h, lengths, alphabet, t, rb);
    }
    static const uint8_t order[18] = {1, 2, 3, 4, 0, 5, 17, 6, 16, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // The fixed code for code-length code lengths, by the next 4 bits: (value << 4) | length.
    static const uint8_t vlc[16] = {0x02, 0x42, 0x32, 0x23, 0x02, 0x42, 0x32, 0x14,
                                    0x02, 0x42, 0x32, 0x23, 0x02, 0x42, 0x32, 0x54};
    uint8_t clens[18] = {};
    int space = 32, nonzero = 0;
    for (int i = int(hskip); i < 18; ++i) {
        if (b.cnt < 4) refill(b);
        uint8_t e = vlc[flate::peek(b, 4)];
        consume(b, e & 15);
        int v = e >> 4;
        clens[order[i]] = uint8_t(v);
        if (v) {
            space -= 32 >> v;
            nonzero++;
            if (space <= 0) break;
        }
    }
    if (!(nonzero == 1 || space == 0)) return false;
    Huff cl;
    if (!huff_build(cl, clens, 18, t, root_bits)) return false;

    int prev = 8, repeat = 0, repeat_len = -1, sym = 0;
    int32_t room = 32768;
    while (sym < alphabet && room > 0) {
        if (overrun(b)) return false;
        int c = int(read_symbol(b, cl));
        if (c < 16) {
            repeat = 0;
            lengths[sym++] = uint8_t(c);
            if (c) {
                prev = c;
                room -= 32768 >> c;
            }
            continue;
        }
        int extra = c == 16 ? 2 : 3;
        int value = c == 16 ? prev : 0;
        if (repeat_len != value) {
            repeat = 0;
            repeat_len = value;
        }
        int old = repeat;
        if (repeat > 0) repeat = (repeat - 2) << extra;
        repeat += int(read(b, uint32_t(extra))) + 3;
        int delta = repeat - old;
        if (sym + delta > alphabet) return false;
        for (int i = 0; i < delta; ++i) lengths[sym++] = uint8_t(value);
        if (value) room -= delta * (32768 >> value);
    }
    if (room != 0 || overrun(b)) return false;
    return huff_build(h, lengths, alphabet, t, rb);
}

// 0 bit: 0; else 3 bits n: 0 means 1, otherwise (1 << n) + n more bits.
uint32_t read_var(Bits& b) {
    if (!read(b, 1)) return 0;
    uint32_t n = read(b, 3);
    if (n == 0) return 1;
    return (1u << n) + read(b, n);
}

bool read_context_map(Bits& b, int trees, int size, uint8_t* map, Tables& t) {
    std::memset(map, 0, size_t(size));
    if (trees < 2) return true;
    int rlemax = 0;
    if (read(b, 1)) rlemax = int(read(b, 4)) + 1;
    Huff h;
    if (!read_prefix_code(b, h, trees + rlemax, t)) return false;
    for (int i = 0; i < size;) {
        if (overrun(b)) return false;
        int s = int(read_symbol(b, h));
        if (s == 0) {
            map[i++] = 0;
        } else if (s <= rlemax) {
            int run = (1 << s) + int(read(b, uint32_t(s)));
            if (i + run > size) return false;
            for (int k = 0; k < run; ++k) map[i++] = 0;
        } else {
            if (s - rlemax >= 256) return false;
            map[i++] = uint8_t(s - rlemax);
        }
    }
    if (read(b, 1)) {
        uint8_t mtf[256];
        for (int i = 0; i < 256; ++i) mtf[i] = uint8_t(i);
        for (int i = 0; i < size; ++i) {
            uint8_t idx = map[i];
            uint8_t v = mtf[idx];
            map[i] = v;
            std::memmove(mtf + 1, mtf, idx);
            mtf[0] = v;
        }
    }
    for (int i = 0; i < size; ++i)
        if (map[i] >= trees) return false;
    return !overrun(b);
}

struct Block_State {
    int types = 1;
    int current = 0;
    int second_last = 1;
    int last = 0;
    int64_t count = INT64_MAX;
    Huff type_code = nullptr;
    Huff count_code = nullptr;
};

bool read_block_count(Bits& b, Block_State& s) {
    int sym = int(read_symbol(b, s.count_code));
    if (sym > 25) return false;
    s.count = block_length_codes[sym].base + read(b, block_length_codes[sym].extra);
    return true;
}

bool switch_block(Bits& b, Block_State& s) {
    int sym = int(read_symbol(b, s.type_code));
    int t = sym == 0 ? s.second_last : sym == 1 ? s.last + 1 : sym - 2;
    if (t >= s.types) t -= s.types;
    if (t >= s.types) return false;
    s.second_last = s.last;
    s.last = t;
    s.current = t;
    return read_block_count(b, s);
}

bool read_block_header(Bits& b, Block_State& s, Tables& t) {
    s = Block_State();
    s.types = int(read_var(b)) + 1;
    if (s.types >= 2) {
        if (!read_prefix_code(b, s.type_code, s.types + 2, t)) return false;
        if (!read_prefix_code(b, s.count_code, 26, t)) return false;
        if (!read_block_count(b, s)) return false;
    }
    return !overrun(b);
}

// Appends a transformed dictionary word to w (room for 64 bytes); returns its length.
int transform_word(uint8_t* w, const uint8_t* word, int len, const Transform& t) {
    int n = 0;
    for (const char* p = t.prefix; *p; ++p) w[n++] = uint8_t(*p);
    int start = n;
    int skip = 0, cut = 0;
    if (t.kind >= 1 && t.kind <= 9) cut = t.kind;
    if (t.kind >= 12) skip = t.kind - 11;
    int keep = len - skip - cut;
    if (keep > 0) {
        std::memcpy(w + n, word + skip, size_t(keep));
        n += keep;
    }
    if (t.kind == 10 || t.kind == 11) {
        int i = start;
        while (i < n) {
            uint8_t c = w[i];
            int step;
            if (c < 0xC0) {
                if (c >= 'a' && c <= 'z') w[i] ^= 0x20;
                step = 1;
            } else if (c < 0xE0) {
                if (i + 1 < n) w[i + 1] ^= 0x20;
                step = 2;
            } else {
                if (i + 2 < n) w[i + 2] ^= 5;
                step = 3;
            }
            if (t.kind == 10) break;
            i += step;
        }
    }
    for (const char* p = t.suffix; *p; ++p) w[n++] = uint8_t(*p);
    return n;
}

struct Decoder {
    Bits b;
    base::Array<uint8_t> out;
    int64_t max_out;
    int64_t window; // largest distance the window allows: (1 << wbits) - 16
    int64_t budget;
    int64_t spent = 0;
    // Capacity of the first allocation, unless the first meta-block needs more.
    int64_t first_cap = 0;
    int32_t ring[4] = {4, 11, 15, 16}; // most recent distance first
    Tables tables;
};

// Insert and copy lengths of an insert-and-copy symbol, with the distance context its copy
// length gives.
struct Command {
    uint32_t insert_base;
    uint16_t copy_base;
    uint8_t insert_extra;
    uint8_t copy_extra;
};

struct Command_Table {
    Command c[max_alphabet];
};

Command_Table make_commands() {
    static const uint8_t insert_offset[11] = {0, 0, 0, 0, 8, 8, 0, 16, 8, 16, 16};
    static const uint8_t copy_offset[11] = {0, 8, 0, 8, 0, 8, 16, 0, 16, 8, 16};
    Command_Table t;
    for (int sym = 0; sym < max_alphabet; ++sym) {
        int cell = sym >> 6;
        const Length_Code& i = insert_codes[insert_offset[cell] + ((sym >> 3) & 7)];
        const Length_Code& c = copy_codes[copy_offset[cell] + (sym & 7)];
        t.c[sym] = Command{i.base, uint16_t(c.base), i.extra, c.extra};
    }
    return t;
}

const Command_Table& commands() {
    static const Command_Table t = make_commands();
    return t;
}

// Copies len bytes from distance back (both at least 1, len at least 2); may write up to 16
// bytes past the end, and reads up to 8 bytes from the source even when the distance is shorter.
inline void copy_match(uint8_t* dst, int64_t distance, int64_t len) {
    if (distance == 1 && len > 64) {
        std::memset(dst, dst[-1], size_t(len));
        return;
    }
    flate::copy_match_wide(dst, distance, len);
}

// Literal trees of the current literal block type, by context.
struct Literal_Trees {
    Huff by_context[64];
    bool one_tree; // the same tree for every context: no context to compute
};

// Block switches are rare: done on a copy of the reader so that the caller's stays in registers.
[[gnu::noinline]] bool switch_block_copy(Bits& t, Block_State& s) { return switch_block(t, s); }
inline bool switch_block_local(Bits& b, Block_State& s) {
    Bits t = b;
    bool ok = switch_block_copy(t, s);
    b = t;
    return ok;
}

void select_literal_trees(Literal_Trees& lt, const Huff* codes, const uint8_t* map) {
    lt.one_tree = true;
    for (int c = 0; c < 64; ++c) {
        lt.by_context[c] = codes[map[c]];
        if (map[c] != map[0]) lt.one_tree = false;
    }
}

// Decode_Error of a meta-block, or nothing.
using Status = base::Result<void, Decode_Error>;

// One compressed meta-block of mlen bytes: its header of tables, then its commands. The header
// gives the three block-type streams (literals, commands, distances), the distance code's
// postfix and direct codes, the literal context modes, the two context maps and every prefix
// code, all in the arena of this meta-block; before the codes are read their table work is
// charged against the decoder's budget (d.spent), so a stream of many huge alphabets is refused
// before it costs the time. Each command then inserts literals (each through the tree its
// context of the two bytes before chooses, or one tree when the map names only one) and copies:
// from the window at a distance taken from the ring of the last four or coded anew, or, past
// the window, a static dictionary word through its transform. Blocks switch when their counts
// run out. Every insert and copy is checked against what is left of mlen and the distance
// against what is decoded, and the reader's overrun after each command is the truncation check.
Status decode_meta_block_body(Decoder& d, int64_t mlen) {
    Tables& tb = d.tables;
    Bits& hb = d.b;
    Block_State blocks[3]; // literals, commands, distances
    for (Block_State& s : blocks)
        if (!read_block_header(hb, s, tb)) return base::decode_fail(table_fault(tb, hb));
    int npostfix = int(read(hb, 2));
    int ndirect = int(read(hb, 4)) << npostfix;
    int nlit = blocks[0].types;
    int ntreesl = 0, ntreesd = 0, ndist = blocks[2].types;
    uint8_t* modes = tb.array<uint8_t>(size_t(nlit));
    uint8_t* lit_map = tb.array<uint8_t>(size_t(64 * nlit));
    uint8_t* dist_map = tb.array<uint8_t>(size_t(4 * ndist));
    if (!modes || !lit_map || !dist_map) return base::decode_fail(Decode_Error::No_Memory);
    for (int i = 0; i < nlit; ++i) modes[i] = uint8_t(read(hb, 2));
    ntreesl = int(read_var(hb)) + 1;
    if (!read_context_map(hb, ntreesl, 64 * nlit, lit_map, tb))
        return base::decode_fail(table_fault(tb, hb));
    ntreesd = int(read_var(hb)) + 1;
    if (!read_context_map(hb, ntreesd, 4 * ndist, dist_map, tb))
        return base::decode_fail(table_fault(tb, hb));

    int dist_alphabet = 16 + ndirect + (48 << npostfix);
    d.spent += 64 * int64_t(nlit) + 4 * int64_t(ndist) + 256 * int64_t(ntreesl) +
               704 * int64_t(blocks[1].types) + int64_t(ntreesd) * dist_alphabet;
    if (d.spent > d.budget) return base::decode_fail(Decode_Error::Too_Large);

    const int lit_root = ntreesl > many_trees ? narrow_root_bits : root_bits;
    Huff* lit_codes = tb.array<Huff>(size_t(ntreesl));
    Huff* cmd_codes = tb.array<Huff>(size_t(blocks[1].types));
    Huff* dist_codes = tb.array<Huff>(size_t(ntreesd));
    if (!lit_codes || !cmd_codes || !dist_codes) return base::decode_fail(Decode_Error::No_Memory);
    for (int i = 0; i < ntreesl; ++i)
        if (!read_prefix_code(hb, lit_codes[i], 256, tb, lit_root))
            return base::decode_fail(table_fault(tb, hb));
    for (int i = 0; i < blocks[1].types; ++i)
        if (!read_prefix_code(hb, cmd_codes[i], 704, tb))
            return base::decode_fail(table_fault(tb, hb));
    for (int i = 0; i < ntreesd; ++i)
        if (!read_prefix_code(hb, dist_codes[i], dist_alphabet, tb))
            return base::decode_fail(table_fault(tb, hb));

    // The command loop works on local copies of the bit reader and the output position, written
    // back at `done` on every way out, so that stores of output bytes do not make the compiler
    // reload them; faults jump there with err set.
    Bits b = d.b;
    base::Array<uint8_t>& out = d.out;
    uint8_t* const base = out.data;
    int64_t olen = out.len;
    const int64_t end = olen + mlen;
    const int64_t wide_end = out.cap - copy_overshoot;
    Status err;
    int32_t ring[4];
    std::memcpy(ring, d.ring, sizeof ring);
    const Command* cmds = commands().c;
    const uint32_t postfix_mask = (1u << npostfix) - 1;
    std::span<const uint8_t> dict = static_dictionary();
    Block_State& lb = blocks[0];
    Block_State& cb = blocks[1];
    Block_State& db = blocks[2];
    Literal_Trees lt;
    select_literal_trees(lt, lit_codes, lit_map + lb.current * 64);
    const uint8_t* lut = context_lookup.t[modes[lb.current]];
    while (olen < end) {
        if (cb.count == 0 && !switch_block_local(b, cb)) goto fault;
        cb.count--;
        if (b.cnt < 15) refill(b);
        uint32_t sym = decode_symbol(b, cmd_codes[cb.current]);
        const Command& cmd = cmds[sym];
        if (b.cnt < 48) refill(b);
        int64_t insert = cmd.insert_base + take(b, cmd.insert_extra);
        int64_t copy = cmd.copy_base + take(b, cmd.copy_extra);
        if (insert > end - olen) goto fault;
        while (insert > 0) {
            if (lb.count == 0) {
                if (!switch_block_local(b, lb)) goto fault;
                select_literal_trees(lt, lit_codes, lit_map + lb.current * 64);
                lut = context_lookup.t[modes[lb.current]];
            }
            int64_t run = insert < lb.count ? insert : lb.count;
            lb.count -= run;
            insert -= run;
            uint8_t* dst = base + olen;
            uint8_t* const stop = dst + run;
            olen += run;
            if (lt.one_tree) {
                Huff h = lt.by_context[0];
                while (dst < stop) {
                    if (b.cnt < 15) refill(b);
                    *dst++ = uint8_t(decode_symbol(b, h, lit_root));
                }
                continue;
            }
            uint32_t p1 = dst - base >= 1 ? dst[-1] : 0;
            uint32_t p2 = dst - base >= 2 ? dst[-2] : 0;
            while (dst < stop) {
                if (b.cnt < 15) refill(b);
                uint32_t s = decode_symbol(b, lt.by_context[lut[p1] | lut[256 + p2]], lit_root);
                p2 = p1;
                p1 = s;
                *dst++ = uint8_t(s);
            }
        }
        if (overrun(b)) {
            err = base::decode_fail(Decode_Error::Truncated);
            goto done;
        }
        if (olen == end) break;

        uint32_t dcode = 0;
        if (sym >= 128) {
            if (db.count == 0 && !switch_block_local(b, db)) goto fault;
            db.count--;
            int dctx = int(copy > 5 ? 5 : copy) - 2;
            if (b.cnt < 15) refill(b);
            dcode = decode_symbol(b, dist_codes[dist_map[db.current * 4 + dctx]]);
        }
        int64_t distance;
        if (dcode < 16) {
            static const int8_t which[16] = {0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
            static const int8_t delta[16] = {0, 0, 0, 0, -1, 1, -2, 2, -3, 3, -1, 1, -2, 2, -3, 3};
            distance = int64_t(ring[which[dcode]]) + delta[dcode];
        } else if (dcode < uint32_t(16 + ndirect)) {
            distance = dcode - 15;
        } else {
            uint32_t x = dcode - uint32_t(ndirect) - 16;
            int nbits = 1 + int(x >> (npostfix + 1));
            uint32_t hcode = x >> npostfix;
            uint32_t lcode = x & postfix_mask;
            int64_t offset = (int64_t(2 + (hcode & 1)) << nbits) - 4;
            distance = ((offset + read(b, uint32_t(nbits))) << npostfix) + lcode + ndirect + 1;
        }
        if (distance < 1) goto fault;
        int64_t max_distance = d.window < olen ? d.window : olen;
        if (distance <= max_distance) {
            if (copy > end - olen) {
                err = base::decode_fail(Decode_Error::Bad_Data);
                goto done;
            }
            if (dcode != 0) {
                ring[3] = ring[2];
                ring[2] = ring[1];
                ring[1] = ring[0];
                ring[0] = int32_t(distance);
            }
            if (copy <= wide_end - olen) copy_match(base + olen, distance, copy);
            else copy_match_exact(base + olen, distance, copy);
            olen += copy;
        } else {
            if (copy < 4 || copy > 24) {
                err = base::decode_fail(Decode_Error::Bad_Data);
                goto done;
            }
            int nbits = dictionary_bits[copy];
            int64_t word_id = distance - max_distance - 1;
            int64_t transform = word_id >> nbits;
            int64_t index = word_id & ((int64_t(1) << nbits) - 1);
            if (transform >= transform_count) {
                err = base::decode_fail(Decode_Error::Bad_Data);
                goto done;
            }
            int64_t at = dictionary_offset.o[copy] + index * copy;
            if (dict.size() < size_t(at + copy)) {
                err = base::decode_fail(Decode_Error::Bad_Data);
                goto done;
            }
            uint8_t w[64];
            int n = transform_word(w, dict.data() + at, int(copy), transforms[transform]);
            if (n > end - olen) {
                err = base::decode_fail(olen + n > d.max_out ? Decode_Error::Too_Large
                                                             : Decode_Error::Bad_Data);
                goto done;
            }
            std::memcpy(base + olen, w, size_t(n));
            olen += n;
        }
        if (overrun(b)) {
            err = base::decode_fail(Decode_Error::Truncated);
            goto done;
        }
    }
    goto done;
fault:
    err = base::decode_fail(fault(b));
done:
    std::memcpy(d.ring, ring, sizeof ring);
    d.b = b;
    out.len = olen;
    return err;
}

// Room for need bytes, growing by doubling (up to the limit) so that many meta-blocks do not
// copy the output again and again.
bool reserve_output(Decoder& d, int64_t need) {
    if (need <= d.out.cap) return true;
    // The first meta-block's length is known before anything is allocated: one allocation
    // serves a stream whose first meta-block is its whole output.
    int64_t want = d.out.cap == 0 ? d.first_cap : d.out.cap * 2;
    if (want > d.max_out) want = d.max_out;
    if (want < need) want = need;
    return flate::reserve_exact(d.out, want);
}

Status decode_stream(Decoder& d) {
    auto fail = [](Decode_Error e) { return Status(base::decode_fail(e)); };
    Bits& b = d.b;
    int wbits;
    if (!read(b, 1)) {
        wbits = 16;
    } else {
        uint32_t n = read(b, 3);
        if (n) {
            wbits = 17 + int(n);
        } else {
            uint32_t m = read(b, 3);
            if (m == 1) return fail(Decode_Error::Bad_Data);
            wbits = m == 0 ? 17 : 8 + int(m);
        }
    }
    d.window = (int64_t(1) << wbits) - 16;
    for (;;) {
        base::arena_reset(d.tables.arena);
        bool last = read(b, 1);
        if (last && read(b, 1)) break;
        uint32_t mnibbles = read(b, 2);
        if (mnibbles == 3) {
            if (read(b, 1)) return fail(Decode_Error::Bad_Data);
            int skip_bytes = int(read(b, 2));
            int64_t skip = 0;
            for (int i = 0; i < skip_bytes; ++i) {
                uint32_t v = read(b, 8);
                if (i == skip_bytes - 1 && skip_bytes > 1 && v == 0)
                    return fail(Decode_Error::Bad_Data);
                skip |= int64_t(v) << (8 * i);
            }
            if (skip_bytes) skip += 1;
            if (flate::align_to_byte(b) != 0) return fail(Decode_Error::Bad_Data);
            // Skip the metadata: whole bytes still in the buffer, then the input.
            while (skip > 0 && b.cnt >= 8) {
                consume(b, 8);
                skip--;
            }
            if (skip > 0) {
                b.buf = 0;
                b.cnt = 0;
                if (skip > b.len - b.pos) return fail(Decode_Error::Truncated);
                b.pos += skip;
            }
            if (overrun(b)) return fail(Decode_Error::Truncated);
            if (last) break;
            continue;
        }
        int nibbles = 4 + int(mnibbles);
        int64_t mlen = 0;
        for (int i = 0; i < nibbles; ++i) {
            uint32_t v = read(b, 4);
            if (i == nibbles - 1 && nibbles > 4 && v == 0) return fail(Decode_Error::Bad_Data);
            mlen |= int64_t(v) << (4 * i);
        }
        mlen += 1;
        if (d.out.len + mlen > d.max_out) return fail(Decode_Error::Too_Large);
        if (overrun(b)) return fail(Decode_Error::Truncated);
        if (!reserve_output(d, d.out.len + mlen)) return fail(Decode_Error::No_Memory);
        if (!last && read(b, 1)) {
            if (flate::align_to_byte(b) != 0) return fail(Decode_Error::Bad_Data);
            int64_t n = mlen;
            while (n > 0 && b.cnt >= 8) {
                d.out.data[d.out.len++] = uint8_t(take(b, 8));
                n--;
            }
            if (n > 0) {
                b.buf = 0;
                b.cnt = 0;
                if (n > b.len - b.pos) return fail(Decode_Error::Truncated);
                std::memcpy(d.out.data + d.out.len, b.data + b.pos, size_t(n));
                d.out.len += n;
                b.pos += n;
            }
            continue;
        }
        if (Status e = decode_meta_block_body(d, mlen); !e) return e;
        if (last) break;
    }
    if (overrun(b)) return fail(Decode_Error::Truncated);
    return {};
}

} // namespace

Decoded decode(std::span<const uint8_t> data, int64_t max_out, const base::Allocator& alloc) {
    if (max_out < 0) max_out = 0;
    Decoder d;
    d.b = flate::bit_reader(data);
    d.max_out = max_out;
    d.budget = budget_per_byte * int64_t(data.size()) + budget_base;
    int64_t cap = int64_t(data.size()) * 4;
    if (cap < 4096) cap = 4096;
    d.first_cap = cap;
    d.out = base::Array<uint8_t>{};
    d.out.alloc = alloc;
    Status e = decode_stream(d);
    base::arena_release(d.tables.arena);
    if (!e) {
        base::array_free(d.out);
        return base::decode_fail(e.error());
    }
    base::array_shrink(d.out);
    return d.out;
}

} // namespace brotli
