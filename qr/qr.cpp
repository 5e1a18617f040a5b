// The QR encoder: byte segment, version choice, Reed-Solomon blocks over GF(256) (0x11D) with
// interleaving, function patterns, zigzag placement and the penalty rules of the mask choice.
// Covered by qr/test/qr_test.cpp.
#include "qr/qr.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace qr {
namespace {

// Error-correction codewords per block and number of blocks, by level (L, M, Q, H) and version;
// version 0 is unused.
constexpr int8_t ecc_per_block[4][41] = {
    {-1, 7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {-1, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
};
constexpr int8_t block_count[4][41] = {
    {-1, 1, 1, 1,  1,  1,  2,  2,  2,  2,  4,  4,  4,  4,  4,  6,  6,  6,  6,  7, 8,
     8,  9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {-1, 1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {-1, 1,  1,  2,  2,  4,  4,  6,  6,  8,  8,  8,  10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {-1, 1,  1,  2,  4,  4,  4,  5,  6,  8,  8,  11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
};
// The level's two bits in the format information.
constexpr int format_bits_of[4] = {1, 0, 3, 2};

// Counts the modules left for codewords in a symbol of version v: the square less its function
// patterns. Version 2 and up lose alignment patterns, and version 7 and up lose two 18-module
// version blocks. Version 1 gives 208, or 26 codewords; version 2 gives 384 - 25 = 359, or 44
// codewords with 7 modules over.
int64_t raw_modules(int64_t v) {
    int64_t r = (16 * v + 128) * v + 64;
    if (v >= 2) {
        int64_t k = v / 7 + 2;
        r -= (25 * k - 10) * k - 55;
        if (v >= 7) r -= 36;
    }
    return r;
}

// Requires v in 1..40, since it indexes the tables directly. The division drops leftover modules
// that cannot hold a whole codeword. Version 1 at L gives 26 - 7 * 1 = 19.
int64_t data_codewords(int64_t v, Ecc e) {
    int l = (int)e;
    return raw_modules(v) / 8 - (int64_t)ecc_per_block[l][v] * block_count[l][v];
}

// Width of the length field. It grows at version 10, so the version search has to ask for it again
// with every candidate.
int64_t count_bits(int64_t v) { return v < 10 ? 8 : 16; }

// Multiplies by Horner's rule from the top bit of y down. z is below 256 at the start of each
// step, so z >> 7 is 0 or 1 and one XOR with 0x11D brings the doubled value back into eight bits.
// For 0x80 times 2, 0x100 ^ 0x11D leaves 0x1D.
uint8_t gf_mul(uint8_t x, uint8_t y) {
    int z = 0;
    for (int i = 7; i >= 0; i--) {
        z = (z << 1) ^ ((z >> 7) * 0x11D);
        z ^= ((y >> i) & 1) * x;
    }
    return (uint8_t)z;
}

// The generator polynomial with roots α^0 .. α^(degree-1), leading term left out.
std::vector<uint8_t> rs_divisor(int degree) {
    // Coefficients run from the highest power to the constant term, and the polynomial starts as
    // 1. Degree must be at least 1.
    std::vector<uint8_t> r((size_t)degree, 0);
    r[(size_t)degree - 1] = 1;
    uint8_t root = 1;
    for (int i = 0; i < degree; i++) {
        for (int j = 0; j < degree; j++) {
            // Multiplies the polynomial by (x + root) in place. Going up in j matters: r[j + 1]
            // must still hold its old value when it is folded into r[j]. Degree 2 goes from {0, 1}
            // to {1, 1} to {3, 2}, meaning x^2 + 3x + 2.
            r[(size_t)j] = gf_mul(r[(size_t)j], root);
            if (j + 1 < degree) r[(size_t)j] ^= r[(size_t)j + 1];
        }
        root = gf_mul(root, 2);
    }
    return r;
}

// Polynomial long division done as a shift register: what remains after the last data byte is the
// block's error-correction codewords, highest power first.
std::vector<uint8_t> rs_remainder(const uint8_t* data, size_t n, const std::vector<uint8_t>& div) {
    std::vector<uint8_t> r(div.size(), 0);
    for (size_t k = 0; k < n; k++) {
        // Must be read before the shift below discards r[0].
        uint8_t factor = data[k] ^ r[0];
        r.erase(r.begin());
        r.push_back(0);
        for (size_t i = 0; i < r.size(); i++) r[i] ^= gf_mul(div[i], factor);
    }
    return r;
}

// Splits the data into blocks, appends each block's remainder and reads the result out column by
// column. Expects exactly data_codewords(v, e) bytes. Version 5 at Q has 134 codewords in 4 blocks
// with 18 for correction each: 134 % 4 = 2, so two short blocks take 15 data bytes and two long
// ones take 16.
std::vector<uint8_t> interleave(const std::vector<uint8_t>& data, int64_t v, Ecc e) {
    int l = (int)e;
    int64_t blocks = block_count[l][v], ecc = ecc_per_block[l][v];
    int64_t raw = raw_modules(v) / 8;
    int64_t short_blocks = blocks - raw % blocks, short_len = raw / blocks;
    std::vector<uint8_t> div = rs_divisor((int)ecc);
    std::vector<std::vector<uint8_t>> parts;
    size_t at = 0;
    for (int64_t i = 0; i < blocks; i++) {
        size_t len = (size_t)(short_len - ecc + (i < short_blocks ? 0 : 1));
        std::vector<uint8_t> b(data.begin() + (std::ptrdiff_t)at,
                               data.begin() + (std::ptrdiff_t)(at + len));
        at += len;
        std::vector<uint8_t> rem = rs_remainder(b.data(), b.size(), div);
        // Short blocks get a hole at the last data index so the columns line up.
        if (i < short_blocks) b.push_back(0);
        b.insert(b.end(), rem.begin(), rem.end());
        parts.push_back(std::move(b));
    }
    std::vector<uint8_t> out;
    out.reserve((size_t)raw);
    // All parts now have equal length, so parts[0] stands for them all. The condition skips the
    // filler byte of short blocks, index 15 in the version 5 Q case, which leaves exactly raw
    // bytes.
    for (size_t i = 0; i < parts[0].size(); i++)
        for (int64_t j = 0; j < blocks; j++)
            if (i != (size_t)(short_len - ecc) || j >= short_blocks)
                out.push_back(parts[(size_t)j][i]);
    return out;
}

// Writes a module and marks it as a function module in one step, so that codeword placement and
// masking leave it alone. Arguments are column, then row, and are not range-checked; callers clip.
struct Grid {
    Code& c;
    std::vector<uint8_t>& fn;
    void set(int64_t col, int64_t row, bool dark) {
        c.modules[(size_t)(row * c.size + col)] = dark ? 1 : 0;
        fn[(size_t)(row * c.size + col)] = 1;
    }
};

// Centre coordinates shared by both axes. They are filled from the far edge inwards with an even
// step, so any unevenness falls in the gap after the fixed 6. Version 7 gives 6, 22, 38; version
// 15 gives 6, 26, 48, 70.
std::vector<int64_t> alignment_positions(int64_t v) {
    if (v == 1) return {};
    int64_t n = v / 7 + 2, size = 4 * v + 17;
    int64_t step = (v * 8 + n * 3 + 5) / (n * 4 - 4) * 2;
    std::vector<int64_t> r((size_t)n);
    r[0] = 6;
    int64_t pos = size - 7;
    for (int64_t i = n - 1; i >= 1; i--, pos -= step) r[(size_t)i] = pos;
    return r;
}

void draw_function_patterns(Code& c, std::vector<uint8_t>& fn) {
    Grid g{c, fn};
    int64_t size = c.size;
    // The timing lines are drawn across the full width first; the finders must come afterwards
    // because they overwrite the ends.
    for (int64_t i = 0; i < size; i++) {
        g.set(6, i, i % 2 == 0);
        g.set(i, 6, i % 2 == 0);
    }
    const int64_t centres[3][2] = {{3, 3}, {size - 4, 3}, {3, size - 4}};
    for (const auto& f : centres)
        for (int64_t dy = -4; dy <= 4; dy++)
            for (int64_t dx = -4; dx <= 4; dx++) {
                int64_t x = f[0] + dx, y = f[1] + dy;
                if (x < 0 || y < 0 || x >= size || y >= size) continue;
                int64_t d = std::max(std::llabs(dx), std::llabs(dy));
                // Distance from the centre picks the ring: 0 and 1 are the dark core, 2 is light,
                // 3 is dark and 4 is the light separator, whose outer parts fall off the symbol
                // and are clipped above.
                g.set(x, y, d != 2 && d != 4);
            }
    std::vector<int64_t> al = alignment_positions(c.version);
    size_t n = al.size();
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < n; j++) {
            // These three corners are taken by finders. Version 1 has no positions, so n is 0 and
            // the loops never reach the n - 1 here.
            if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)) continue;
            for (int64_t dy = -2; dy <= 2; dy++)
                for (int64_t dx = -2; dx <= 2; dx++)
                    g.set(al[i] + dx, al[j] + dy, std::max(std::llabs(dx), std::llabs(dy)) != 1);
        }
    draw_format_bits(c, fn, 0); // reserves the areas; the chosen mask rewrites them
    if (c.version >= 7) {
        int64_t rem = c.version;
        // Computes the 12 check bits by dividing by 0x1F25 one bit at a time; rem stays below
        // 4096, so the shifted-out bit is 0 or 1.
        for (int i = 0; i < 12; i++) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
        int64_t bits = c.version << 12 | rem;
        for (int i = 0; i < 18; i++) {
            bool bit = (bits >> i) & 1;
            int64_t a = size - 11 + i % 3, b = i / 3;
            g.set(a, b, bit);
            g.set(b, a, bit);
        }
    }
}

// Fills free modules in two-column strips from the right edge, most significant bit first. fn must
// already mark all function modules, format areas included, or data would land under them.
void place_codewords(Code& c, const std::vector<uint8_t>& fn, const std::vector<uint8_t>& words) {
    size_t i = 0, total = words.size() * 8;
    int64_t size = c.size;
    for (int64_t right = size - 1; right >= 1; right -= 2) {
        // Steps over the vertical timing column, so the remaining strips are 5-4, 3-2 and 1-0.
        if (right == 6) right = 5;
        for (int64_t vert = 0; vert < size; vert++)
            for (int64_t j = 0; j < 2; j++) {
                int64_t x = right - j;
                // size - 1 is a multiple of 4, so the first strip runs upward and the direction
                // then alternates, also across the jump from 8 to 5.
                bool upward = ((right + 1) & 2) == 0;
                int64_t y = upward ? size - 1 - vert : vert;
                size_t at = (size_t)(y * size + x);
                // Modules left once the words run out, 7 of them in version 2, stay light here but
                // are not marked in fn, so the mask still applies to them.
                if (fn[at] || i >= total) continue;
                c.modules[at] = (words[i >> 3] >> (7 - (i & 7))) & 1;
                i++;
            }
    }
}

// Penalty of finder-like runs: the run history holds the last seven run lengths, newest first.
struct Runs {
    int64_t size;
    int64_t h[7] = {};
    void add(int64_t len) {
        // h[0] is zero only before the first add: a line that starts dark adds a light run of 0,
        // which becomes size here, and later runs are at least 1.
        if (h[0] == 0) len += size; // the light area outside the symbol
        for (int i = 6; i > 0; i--) h[i] = h[i - 1];
        h[0] = len;
    }
    // Valid only when the newest run is light, so that h[1] to h[5] are the
    // dark-light-dark-light-dark core in ratio 1:1:3:1:1. One side needs light of four units and
    // the other at least one; if both have four, it counts twice.
    int count() const {
        int64_t n = h[1];
        bool core = n > 0 && h[2] == n && h[3] == n * 3 && h[4] == n && h[5] == n;
        return (core && h[0] >= n * 4 && h[6] >= n ? 1 : 0) +
               (core && h[6] >= n * 4 && h[0] >= n ? 1 : 0);
    }
    // Closes the line with the light area beyond the far edge, adding a dark last run first so
    // that the history ends on light.
    int finish(bool colour, int64_t len) {
        if (colour) {
            add(len);
            len = 0;
        }
        add(len + size);
        return count();
    }
};

int64_t penalty(const Code& c) {
    int64_t size = c.size, score = 0;
    auto at = [&](int64_t x, int64_t y) { return c.modules[(size_t)(y * size + x)] != 0; };
    for (int pass = 0; pass < 2; pass++)
        for (int64_t a = 0; a < size; a++) {
            // Every line starts as light with length 0, which keeps light and dark entries of the
            // history in step.
            bool colour = false;
            int64_t run = 0;
            Runs r{size};
            for (int64_t b = 0; b < size; b++) {
                bool m = pass == 0 ? at(b, a) : at(a, b);
                if (m == colour) {
                    run++;
                    // A run of 5 costs 3 and each further module 1, so a run of 7 costs 5.
                    if (run == 5) score += 3;
                    else if (run > 5) score++;
                } else {
                    r.add(run);
                    if (!colour) score += r.count() * 40;
                    colour = m;
                    run = 1;
                }
            }
            score += r.finish(colour, run) * 40;
        }
    for (int64_t y = 0; y + 1 < size; y++)
        for (int64_t x = 0; x + 1 < size; x++) {
            bool m = at(x, y);
            // Squares overlap: a uniform 3 by 3 area holds four of them and costs 12.
            if (m == at(x + 1, y) && m == at(x, y + 1) && m == at(x + 1, y + 1)) score += 3;
        }
    int64_t dark = 0, total = size * size;
    for (uint8_t m : c.modules) dark += m;
    // Rounds the deviation from half dark up to steps of 5 percent, then subtracts one. The total
    // is odd, so dark is never exactly half and k cannot become -1. With 247 dark of 441, 530 /
    // 441 rounds up to 2 and k is 1.
    int64_t k = (std::llabs(dark * 20 - total * 10) + total - 1) / total - 1;
    return score + k * 10;
}

Code make(std::string_view text, Ecc level, int forced_mask) {
    Code c;
    int64_t n = (int64_t)text.size(), version = 0;
    // Takes the smallest version that fits. At L, 17 bytes need 4 + 8 + 136 = 148 of version 1's
    // 152 bits; 18 bytes need 156 and move to version 2. If nothing fits, the default Code is
    // returned.
    for (int64_t v = 1; v <= 40; v++)
        if (4 + count_bits(v) + 8 * n <= data_codewords(v, level) * 8) {
            version = v;
            break;
        }
    if (version == 0) return c;
    int64_t cap_bits = data_codewords(version, level) * 8;
    std::vector<uint8_t> bits;
    bits.reserve((size_t)cap_bits);
    auto put = [&](uint32_t value, int width) {
        for (int i = width - 1; i >= 0; i--) bits.push_back((value >> i) & 1);
    };
    put(4, 4);
    put((uint32_t)n, (int)count_bits(version));
    for (unsigned char ch : text) put(ch, 8);
    // The header and text leave the length 4 bits past a byte boundary while the capacity is whole
    // bytes, so at least 4 bits remain for the terminator.
    put(0, (int)std::min<int64_t>(4, cap_bits - (int64_t)bits.size()));
    put(0, (int)((8 - bits.size() % 8) % 8));
    // The XOR flips pad between 0xEC and 0x11 until the capacity is filled exactly, as the block
    // split requires.
    for (uint8_t pad = 0xEC; (int64_t)bits.size() < cap_bits; pad ^= 0xEC ^ 0x11) put(pad, 8);
    std::vector<uint8_t> words(bits.size() / 8, 0);
    for (size_t i = 0; i < bits.size(); i++) words[i >> 3] |= (uint8_t)(bits[i] << (7 - (i & 7)));

    // Version, size and level must be set before drawing, because the pattern and format routines
    // read them from c.
    c.version = version;
    c.size = 4 * version + 17;
    c.ecl = level;
    c.modules.assign((size_t)(c.size * c.size), 0);
    std::vector<uint8_t> fn(c.modules.size(), 0);
    draw_function_patterns(c, fn);
    place_codewords(c, fn, interleave(words, version, level));

    int best = forced_mask;
    if (best < 0) {
        int64_t least = INT64_MAX;
        for (int m = 0; m < 8; m++) {
            apply_mask(c, fn, m);
            // The format bits depend on the mask and count towards the penalty, so they are drawn
            // before scoring.
            draw_format_bits(c, fn, m);
            int64_t p = penalty(c);
            // The strict comparison lets the lowest mask number win a tie.
            if (p < least) {
                least = p;
                best = m;
            }
            // Masking is an XOR, so a second pass restores the unmasked data for the next trial.
            apply_mask(c, fn, m);
        }
    }
    c.mask = best;
    // After the trials the data is unmasked and the format bits are those of mask 7, so both are
    // written again for the winner.
    apply_mask(c, fn, best);
    draw_format_bits(c, fn, best);
    return c;
}

} // namespace

// Longest text in bytes for a version and level, rounded down. Version 1 at L gives (152 - 12) / 8
// = 17. The range check also guards the table lookups.
int64_t byte_capacity(int64_t version, Ecc level) {
    if (version < 1 || version > 40) return 0;
    return (data_codewords(version, level) * 8 - 4 - count_bits(version)) / 8;
}

Code encode(std::string_view text, Ecc level) { return make(text, level, -1); }

// A mask outside 0..7 falls back to the automatic choice.
Code encode_with_mask(std::string_view text, Ecc level, int mask) {
    return make(text, level, mask < 0 || mask > 7 ? -1 : mask);
}

// Leaves the same default state that encoding returns for text that is too long.
void destroy(Code& code) { code = Code{}; }

// Flips data modules only, and is its own inverse. A mask outside 0..7 changes nothing.
void apply_mask(Code& code, const std::vector<uint8_t>& function_map, int mask) {
    int64_t size = code.size;
    for (int64_t i = 0; i < size; i++)       // row
        for (int64_t j = 0; j < size; j++) { // column
            size_t at = (size_t)(i * size + j);
            if (function_map[at]) continue;
            bool flip = false;
            switch (mask) {
            case 0: flip = (i + j) % 2 == 0; break;
            case 1: flip = i % 2 == 0; break;
            case 2: flip = j % 3 == 0; break;
            case 3: flip = (i + j) % 3 == 0; break;
            case 4: flip = (i / 2 + j / 3) % 2 == 0; break;
            case 5: flip = i * j % 2 + i * j % 3 == 0; break;
            case 6: flip = (i * j % 2 + i * j % 3) % 2 == 0; break;
            case 7: flip = ((i + j) % 2 + i * j % 3) % 2 == 0; break;
            default: break;
            }
            if (flip) code.modules[at] ^= 1;
        }
}

// Writes the level and mask twice, each copy 15 bits long. Needs mask in 0..7, as it fills the low
// three bits of data. Level L with mask 0 gives data 8, check bits 0x3D6 and, after the final XOR,
// 0x77C4.
void draw_format_bits(Code& code, std::vector<uint8_t>& function_map, int mask) {
    Grid g{code, function_map};
    int64_t size = code.size;
    int data = format_bits_of[(int)code.ecl] << 3 | mask;
    int rem = data;
    for (int i = 0; i < 10; i++) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    int bits = (data << 10 | rem) ^ 0x5412;
    auto bit = [&](int i) { return ((bits >> i) & 1) != 0; };
    // The first copy bends around the top-left finder, jumping row 6 and column 6 to keep the
    // timing lines intact.
    for (int i = 0; i <= 5; i++) g.set(8, i, bit(i));
    g.set(8, 7, bit(6));
    g.set(8, 8, bit(7));
    g.set(7, 8, bit(8));
    for (int i = 9; i < 15; i++) g.set(14 - i, 8, bit(i));
    // The second copy is split: bits 0 to 7 run leftwards from the right edge, bits 8 to 14 down
    // column 8 to the bottom.
    for (int i = 0; i < 8; i++) g.set(size - 1 - i, 8, bit(i));
    for (int i = 8; i < 15; i++) g.set(8, size - 15 + i, bit(i));
    g.set(8, size - 8, true);
}

} // namespace qr
