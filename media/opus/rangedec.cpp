// The Opus range decoder: initialisation in its normalised form, symbol, binary, icdf and
// uniform decodes, raw bits from the end and the bit counts.
// Entry points in media/opus/rangedec.h; covered by media/opus/test/framing_test.cpp.
#include "media/opus/rangedec.h"

namespace opus {

namespace {

// Decodes arithmetic-coded symbols from the front of a buffer and raw bits from its end, both
// charged to one bit count. A symbol takes two steps: range_decode or range_decode_bin gives a
// cumulative value and leaves its scale in ext, then range_update must narrow the range with the
// same total before the next decode. range_init comes first, and normalise brings rng back above
// bottom after each symbol.
constexpr uint32_t code_mask = 0x7FFFFFFFu;
constexpr uint32_t bottom = 1u << 23;

uint8_t front_byte(Range_Decoder& d) { return d.offs < d.storage ? d.buf[d.offs++] : 0; }

uint8_t end_byte(Range_Decoder& d) {
    if (d.end_offs >= d.storage) return 0;
    ++d.end_offs;
    return d.buf[d.storage - d.end_offs];
}

void normalise(Range_Decoder& d) {
    while (d.rng <= bottom) {
        d.nbits_total += 8;
        d.rng <<= 8;
        const uint32_t previous = d.rem;
        d.rem = front_byte(d);
        const uint32_t sym = (previous << 8 | d.rem) >> 1;
        // The eight new bits are the unused low bit of the previous byte and the top seven of this
        // one, inverted because val measures down from the top of the range.
        d.val = ((d.val << 8) & code_mask) | (255 - (sym & 255));
    }
}

} // namespace

void range_init(Range_Decoder& d, const uint8_t* buf, uint32_t storage) {
    d = Range_Decoder{};
    d.buf = buf;
    d.storage = storage;
    uint32_t b[4];
    for (uint32_t& x : b) x = front_byte(d);
    d.val = code_mask - (b[0] << 23 | b[1] << 15 | b[2] << 7 | b[3] >> 1);
    d.rem = uint8_t(b[3]);
    d.rng = 1u << 31;
    d.nbits_total = 33;
}

uint32_t range_decode(Range_Decoder& d, uint32_t ft) {
    d.ext = d.rng / ft;
    const uint32_t s = d.val / d.ext;
    return ft - (s + 1 < ft ? s + 1 : ft);
}

uint32_t range_decode_bin(Range_Decoder& d, unsigned bits) {
    d.ext = d.rng >> bits;
    const uint32_t s = d.val / d.ext, ft = 1u << bits;
    return ft - (s + 1 < ft ? s + 1 : ft);
}

void range_update(Range_Decoder& d, uint32_t fl, uint32_t fh, uint32_t ft) {
    const uint32_t s = d.ext * (ft - fh);
    d.val -= s;
    // What rng / ft leaves over goes to symbol 0, so no part of the range is without a symbol.
    d.rng = fl > 0 ? d.ext * (fh - fl) : d.rng - s;
    normalise(d);
}

bool range_bit_logp(Range_Decoder& d, unsigned logp) {
    const uint32_t s = logp >= 32 ? 0 : d.rng >> logp;
    const bool bit = d.val < s;
    if (bit) {
        d.rng = s;
    } else {
        d.val -= s;
        d.rng -= s;
    }
    normalise(d);
    return bit;
}

int range_icdf(Range_Decoder& d, const uint8_t* icdf, unsigned ftb) {
    const uint32_t r = d.rng >> ftb;
    uint32_t t, s = d.rng;
    int k = -1;
    do {
        t = s;
        // The table's final 0 ends the loop, as an unsigned val cannot be below it.
        s = r * icdf[++k];
    } while (d.val < s);
    d.val -= s;
    d.rng = t - s;
    normalise(d);
    return k;
}

uint32_t range_bits(Range_Decoder& d, unsigned n) {
    if (d.nend_bits < int64_t(n)) {
        do {
            d.end_window |= uint32_t(end_byte(d)) << d.nend_bits;
            d.nend_bits += 8;
        } while (d.nend_bits <= 24);
    }
    const uint32_t v = n >= 32 ? d.end_window : d.end_window & ((1u << n) - 1);
    d.end_window = n >= 32 ? 0 : d.end_window >> n;
    d.nend_bits -= n;
    d.nbits_total += n;
    return v;
}

uint32_t range_uint(Range_Decoder& d, uint32_t ft) {
    if (ft <= 1) return 0;
    const uint32_t b = ft - 1;
    if (b < 256) {
        const uint32_t fs = range_decode(d, ft);
        range_update(d, fs, fs + 1, ft);
        return fs;
    }
    const int ftb = ilog(b) - 8;
    // For ft = 1000, b = 999 has 10 bits and ftb is 2: one of 250 symbols, then two raw bits. That
    // can reach 1003, hence the check against b.
    const uint32_t ft2 = (b >> ftb) + 1;
    const uint32_t fs = range_decode(d, ft2);
    range_update(d, fs, fs + 1, ft2);
    const uint32_t t = fs << ftb | range_bits(d, unsigned(ftb));
    if (t > b) {
        d.error = true;
        return b;
    }
    return t;
}

int64_t range_tell(const Range_Decoder& d) { return d.nbits_total - ilog(d.rng); }

int64_t range_tell_frac(const Range_Decoder& d) {
    int l = ilog(d.rng);
    // Three squarings yield three fractional bits of log2(rng), so the result is in eighths of a
    // bit: 8 right after range_init.
    uint32_t r = d.rng >> (l - 16);
    for (int i = 0; i < 3; ++i) {
        r = r * r >> 15;
        const int b = int(r >> 16);
        l = 2 * l + b;
        r >>= b;
    }
    return d.nbits_total * 8 - l;
}

} // namespace opus
