// DEFLATE encoder: fixed Huffman codes, greedy matches through 15-bit hash chains (48
// candidates, word-wise comparison), and the chunked parallel zlib compression.
// Covered by flate/test/deflate_test.cpp.
#include "flate/deflate.h"

#include <emmintrin.h>
#include <pthread.h>
#include <sched.h>

#include <cstring>
#include <thread>
#include <vector>

#include "base/arena.h"
#include "base/bytes.h"
#include "base/cpu.h"
#include "flate/deflate_tables.h"

namespace flate {
namespace {

using base::Decode_Error;

constexpr int window = window_size;
constexpr int max_chain = 48;             // candidates examined per position
constexpr int64_t chunk_unit = 1 << 20;   // input per worker at least
constexpr int64_t parallel_min = 2 << 20; // smaller inputs are compressed on the calling thread
// Fixed-code literals take at most 9 bits: output is at most 9/8 of the input, plus the block
// header, the end code, the stored trailer of a non-final block and the word flush.
constexpr int64_t output_slack = 64;

struct Bit_Writer {
    uint8_t* out; // preallocated to the worst case
    int64_t len;
    uint64_t bit_buf;
    uint32_t bit_count;
};

inline void put_bits(Bit_Writer& w, uint32_t value, uint32_t n) {
    w.bit_buf |= uint64_t(value) << w.bit_count;
    w.bit_count += n;
    if (w.bit_count >= 32) {
        uint32_t v = uint32_t(w.bit_buf);
        std::memcpy(w.out + w.len, &v, 4);
        w.len += 4;
        w.bit_buf >>= 32;
        w.bit_count -= 32;
    }
}

void flush_bits(Bit_Writer& w) {
    while (w.bit_count > 0) {
        w.out[w.len++] = uint8_t(w.bit_buf);
        w.bit_buf >>= 8;
        w.bit_count = w.bit_count >= 8 ? w.bit_count - 8 : 0;
    }
    w.bit_buf = 0;
}

uint32_t reverse(uint32_t code, uint32_t len) {
    uint32_t r = 0;
    for (uint32_t i = 0; i < len; ++i) r |= ((code >> i) & 1) << (len - 1 - i);
    return r;
}

// Fixed literal/length codes, already bit-reversed: (code << 4) | length.
struct Fixed_Codes {
    uint32_t lit[288];
    uint32_t dist[30];
    uint8_t len_sym[max_match + 1]; // match length 3..258 -> symbol - 257
    uint8_t dist_sym[512];          // see dist_symbol
    Fixed_Codes() {
        for (uint32_t s = 0; s < 288; ++s) {
            uint32_t code, len;
            if (s < 144) code = 0x30 + s, len = 8;
            else if (s < 256) code = 0x190 + (s - 144), len = 9;
            else if (s < 280) code = s - 256, len = 7;
            else code = 0xC0 + (s - 280), len = 8;
            lit[s] = (reverse(code, len) << 4) | len;
        }
        for (uint32_t d = 0; d < 30; ++d) dist[d] = reverse(d, 5);
        for (int l = 3; l <= max_match; ++l) {
            int s = 0;
            while (s + 1 < 29 && length_base[s + 1] <= l) ++s;
            len_sym[l] = uint8_t(s);
        }
        for (int d = 1; d <= 256; ++d) {
            int s = 0;
            while (s + 1 < 30 && dist_base[s + 1] <= d) ++s;
            dist_sym[d - 1] = uint8_t(s);
        }
        for (int i = 0; i < 256; ++i) {
            int d = (i << 7) + 1;
            int s = 0;
            while (s + 1 < 30 && dist_base[s + 1] <= d) ++s;
            dist_sym[256 + i] = uint8_t(s);
        }
    }
};

const Fixed_Codes& codes() {
    static const Fixed_Codes c;
    return c;
}

// Distances 1..256 directly; above, by (d - 1) >> 7, exact because every base above 256 is
// of the form 128k + 1.
inline uint32_t dist_symbol(const Fixed_Codes& c, uint32_t d) {
    return d <= 256 ? c.dist_sym[d - 1] : c.dist_sym[256 + ((d - 1) >> 7)];
}

inline void put_literal(Bit_Writer& w, const Fixed_Codes& c, uint8_t b) {
    uint32_t e = c.lit[b];
    put_bits(w, e >> 4, e & 15);
}

// The 15-bit hash of the three bytes at p.
inline uint32_t hash3(const uint8_t* p) {
    return uint32_t(((p[0] & 31) << 10) ^ (p[1] << 5) ^ p[2]);
}

// The match finder's candidates for a position: every earlier position with the same hash,
// newest first, as long as it lies within the window, at most max_chain of them. Two layouts
// give the same candidates in the same order.

// Chains through the positions (head by hash, prev by position in the window): little memory,
// but every step waits for the previous load.
struct Chain_Finder {
    int32_t* head = nullptr;
    int32_t* prev = nullptr;
    bool make() {
        head = base::mem_alloc_array<int32_t>(base::heap_allocator(), 2 * window);
        if (!head) return false;
        prev = head + window;
        std::memset(head, 0xFF, sizeof(int32_t) * window);
        return true;
    }
    void release() { base::mem_free_array(base::heap_allocator(), head, 2 * window); }
    void insert(int64_t q, uint32_t h) {
        prev[q & (window - 1)] = head[h];
        head[h] = int32_t(q);
    }
    // insert of every position in [from, to): the head of a hash that repeats from one position
    // to the next (runs) stays in a register.
    void insert_range(const uint8_t* in, int64_t from, int64_t to) {
        uint32_t h = hash3(in + from);
        int32_t last = head[h];
        for (int64_t q = from;;) {
            prev[q & (window - 1)] = last;
            last = int32_t(q);
            if (++q == to) break;
            uint32_t next = hash3(in + q);
            if (next != h) {
                head[h] = last;
                h = next;
                last = head[h];
            }
        }
        head[h] = last;
    }
    // visit(candidate, distance) returns false to end the walk.
    template <class Visit>
    void walk(int64_t p, uint32_t h, Visit&& visit) const {
        int32_t cand = head[h];
        for (int chain = 0; cand >= 0 && chain < max_chain; ++chain) {
            int64_t d = p - cand;
            if (d > window) break;
            if (!visit(cand, d)) break;
            cand = prev[cand & (window - 1)];
        }
    }
};

// The last recent positions of each hash side by side in a ring of its own: the candidates'
// addresses are known before any of them is read, so their comparisons overlap. Its 8 MiB of
// address space are touched only where hashes occur: it pays on large inputs with few distinct
// hashes (text, source code, runs: on text twice the speed of the chains), while on varied data
// (pixels, noise) the misses on scattered rings make it slower than the chains.
constexpr int ring_size = 64; // a power of two at least max_chain
constexpr int64_t ring_min_input = 256 << 10;
constexpr int64_t ring_sample = 64 << 10; // input bytes whose hashes are counted to choose
constexpr int ring_max_hashes = 4096;     // 1 MiB of rings in use at most
static_assert(ring_size >= max_chain);

// Whether the first ring_sample bytes show few enough distinct hashes for the rings.
bool few_hashes(const uint8_t* in, int64_t n) {
    uint64_t seen[window / 64] = {};
    int64_t end = (n < ring_sample ? n : ring_sample) - 2;
    int distinct = 0;
    for (int64_t p = 0; p < end; ++p) {
        uint32_t h = hash3(in + p);
        uint64_t bit = uint64_t(1) << (h & 63);
        if (!(seen[h >> 6] & bit)) {
            seen[h >> 6] |= bit;
            if (++distinct > ring_max_hashes) return false;
        }
    }
    return true;
}

struct Ring_Finder {
    uint32_t* count = nullptr; // positions ever inserted per hash
    int32_t* slots = nullptr;  // ring_size per hash
    bool make() {
        count = base::mem_alloc_array<uint32_t>(base::heap_allocator(), window);
        // Left unwritten: a ring is read only up to what was inserted, so only the rings of
        // hashes that occur are ever touched.
        slots = base::mem_alloc_array<int32_t>(base::heap_allocator(), size_t(window) * ring_size);
        if (count) std::memset(count, 0, sizeof(uint32_t) * window);
        return count && slots;
    }
    void release() {
        base::mem_free_array(base::heap_allocator(), count, window);
        base::mem_free_array(base::heap_allocator(), slots, size_t(window) * ring_size);
    }
    void insert(int64_t q, uint32_t h) {
        slots[h * ring_size + (count[h]++ & (ring_size - 1))] = int32_t(q);
    }
    // insert of every position in [from, to), the count of a repeating hash kept in a register.
    void insert_range(const uint8_t* in, int64_t from, int64_t to) {
        uint32_t h = hash3(in + from);
        uint32_t c = count[h];
        for (int64_t q = from;;) {
            slots[h * ring_size + (c++ & (ring_size - 1))] = int32_t(q);
            if (++q == to) break;
            uint32_t next = hash3(in + q);
            if (next != h) {
                count[h] = c;
                h = next;
                c = count[h];
            }
        }
        count[h] = c;
    }
    template <class Visit>
    void walk(int64_t p, uint32_t h, Visit&& visit) const {
        uint32_t c = count[h];
        int n = c < uint32_t(max_chain) ? int(c) : max_chain;
        const int32_t* ring = slots + h * ring_size;
        for (int k = 0; k < n; ++k) {
            int32_t cand = ring[(c - 1 - uint32_t(k)) & (ring_size - 1)];
            int64_t d = p - cand;
            if (d > window) break;
            if (!visit(cand, d)) break;
        }
    }
};

// Length of the common prefix of a and b from `from` (known equal before it), at most max_len;
// avail bytes exist from b.
inline int64_t match_length(const uint8_t* a, const uint8_t* b, int64_t from, int64_t max_len,
                            int64_t avail) {
    int64_t len = from;
    // Word-wise while a whole word still lies within the longest match and 8 bytes exist
    // from b.
    for (;;) {
        if (len > max_match - 8 || len + 8 > avail) {
            while (len < max_len && a[len] == b[len]) ++len;
            break;
        }
        uint64_t x = base::load_le64(a + len) ^ base::load_le64(b + len);
        if (x) {
            len += __builtin_ctzll(x) >> 3;
            break;
        }
        len += 8;
    }
    return len > max_len ? max_len : len;
}

// Greedy parsing of in[0, n) into fixed-code literals and matches, written to w.
template <class Finder>
void encode_block(const uint8_t* in, int64_t n, Finder& finder, Bit_Writer& w) {
    const Fixed_Codes& c = codes();
    int64_t p = 0;
    while (p < n) {
        int best_len = 0;
        int64_t best_dist = 0;
        if (p + 2 < n) {
            uint32_t h = hash3(in + p);
            const int64_t max_len = n - p < max_match ? n - p : max_match;
            const uint8_t* b = in + p;
            if (p + 16 <= n) {
                // The first 16 bytes of every candidate compared at once without a branch on
                // their contents; only candidates equal in all 16 are measured further.
                const __m128i head16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
                finder.walk(p, h, [&](int32_t cand, int64_t d) {
                    const uint8_t* a = in + cand;
                    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
                    uint32_t eq = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, head16)));
                    int len = __builtin_ctz(~eq); // bit 16 and up of ~eq are set
                    if (len == 16) [[unlikely]] {
                        if (best_len >= 16 && (best_len >= max_len || a[best_len] != b[best_len]))
                            return true;
                        len = int(match_length(a, b, 16, max_len, n - p));
                        if (len == max_match) {
                            best_len = len;
                            best_dist = d;
                            return false;
                        }
                    }
                    best_dist = len > best_len ? d : best_dist;
                    best_len = len > best_len ? len : best_len;
                    return true;
                });
                finder.insert(p, h);
            } else {
                finder.walk(p, h, [&](int32_t cand, int64_t d) {
                    const uint8_t* a = in + cand;
                    // A candidate that differs at the best length so far cannot beat it.
                    if (best_len >= 3 && (best_len >= max_len || a[best_len] != b[best_len]))
                        return true;
                    int64_t len = match_length(a, b, 0, max_len, n - p);
                    if (len > best_len) {
                        best_len = int(len);
                        best_dist = d;
                        if (len == max_match) return false;
                    }
                    return true;
                });
                finder.insert(p, h);
            }
        }
        if (best_len >= 3) {
            uint32_t ls = c.len_sym[best_len];
            uint32_t e = c.lit[257 + ls];
            put_bits(w, e >> 4, e & 15);
            if (length_extra[ls])
                put_bits(w, uint32_t(best_len - length_base[ls]), length_extra[ls]);
            uint32_t ds = dist_symbol(c, uint32_t(best_dist));
            put_bits(w, c.dist[ds], 5);
            if (dist_extra[ds]) put_bits(w, uint32_t(best_dist - dist_base[ds]), dist_extra[ds]);
            int64_t last = p + best_len < n - 2 ? p + best_len : n - 2;
            if (p + 1 < last) finder.insert_range(in, p + 1, last);
            p += best_len;
        } else {
            put_literal(w, c, in[p]);
            p += 1;
        }
    }
}

} // namespace

Deflated deflate_raw(std::span<const uint8_t> data, bool final, const base::Allocator& alloc) {
    const uint8_t* in = data.data();
    const int64_t n = int64_t(data.size());
    const Fixed_Codes& c = codes();
    base::Array<uint8_t> out{};
    out.alloc = alloc;
    if (!base::array_reserve(out, n + n / 8 + output_slack))
        return base::decode_fail(Decode_Error::No_Memory);
    Bit_Writer w{out.data, 0, 0, 0};
    put_bits(w, final ? 3 : 2, 3);

    bool made = true;
    if (n >= ring_min_input && few_hashes(in, n)) {
        Ring_Finder f;
        if ((made = f.make())) encode_block(in, n, f, w);
        f.release();
    } else if (n >= 3) {
        Chain_Finder f;
        if ((made = f.make())) encode_block(in, n, f, w);
        f.release();
    } else {
        for (int64_t p = 0; p < n; ++p) put_literal(w, c, in[p]);
    }
    if (!made) {
        base::array_free(out);
        return base::decode_fail(Decode_Error::No_Memory);
    }
    uint32_t e = c.lit[256];
    put_bits(w, e >> 4, e & 15);
    if (!final) {
        put_bits(w, 0, 3); // stored block header, BFINAL 0
        flush_bits(w);
        const uint8_t trailer[4] = {0x00, 0x00, 0xFF, 0xFF};
        std::memcpy(w.out + w.len, trailer, 4);
        w.len += 4;
    } else {
        flush_bits(w);
    }
    out.len = w.len;
    return out;
}

namespace {

// Adler-32's modulus: the largest prime below 2^16.
constexpr uint32_t adler_base = 65521;
// The most bytes summed before s2 could pass 2^32 - 1 (with s1 and s2 just below the modulus
// and every byte 255), so the sums are reduced once per run of this many bytes only.
constexpr size_t adler_run = 5552;

} // namespace

uint32_t adler32(uint32_t adler, std::span<const uint8_t> data) {
    uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    const uint8_t* p = data.data();
    size_t n = data.size();
    while (n > 0) {
        size_t k = n < adler_run ? n : adler_run;
        n -= k;
        while (k >= 8) {
            s1 += p[0];
            s2 += s1;
            s1 += p[1];
            s2 += s1;
            s1 += p[2];
            s2 += s1;
            s1 += p[3];
            s2 += s1;
            s1 += p[4];
            s2 += s1;
            s1 += p[5];
            s2 += s1;
            s1 += p[6];
            s2 += s1;
            s1 += p[7];
            s2 += s1;
            p += 8;
            k -= 8;
        }
        while (k--) {
            s1 += *p++;
            s2 += s1;
        }
        s1 %= adler_base;
        s2 %= adler_base;
    }
    return (s2 << 16) | s1;
}

uint32_t adler32_combine(uint32_t a, uint32_t b, int64_t len_b) {
    const uint64_t mod = adler_base;
    uint64_t l = uint64_t(len_b) % mod;
    uint64_t s1a = a & 0xFFFF, s2a = a >> 16, s1b = b & 0xFFFF, s2b = b >> 16;
    uint64_t s1 = (s1a + s1b + mod - 1) % mod;
    uint64_t s2 = (s2a + s2b + l * s1a + mod - l) % mod;
    return uint32_t((s2 << 16) | s1);
}

int usable_cpus() { return std::max(base::cpus_allowed(), 1); }

namespace {

struct Chunk_Job {
    std::span<const uint8_t> input;
    bool final = false;
    Deflated output = base::decode_fail(Decode_Error::No_Memory);
    uint32_t adler = 1;
};

void compress_chunk(Chunk_Job* job) {
    job->output = deflate_raw(job->input, job->final, base::heap_allocator());
    job->adler = adler32(1, job->input);
}

// 78 01 (deflate, 32 KiB window, fastest), the raw stream, the big-endian Adler-32.
Deflated zlib_wrap(std::span<const uint8_t> raw, uint32_t adler, const base::Allocator& alloc) {
    base::Array<uint8_t> r{};
    r.alloc = alloc;
    uint8_t* p = base::array_extend(r, int64_t(raw.size()) + 6);
    if (!p) return base::decode_fail(Decode_Error::No_Memory);
    p[0] = 0x78;
    p[1] = 0x01;
    std::memcpy(p + 2, raw.data(), raw.size());
    base::store_be32(p + 2 + raw.size(), adler);
    return r;
}

} // namespace

Deflated zlib_compress(std::span<const uint8_t> data, const base::Allocator& alloc) {
    const int64_t n = int64_t(data.size());
    int64_t chunks = n < parallel_min ? 1 : n / chunk_unit;
    int64_t workers = chunks;
    int64_t cpus = usable_cpus();
    if (workers > cpus) workers = cpus;

    if (workers <= 1) {
        Deflated raw = deflate_raw(data, true, base::scratch_allocator());
        if (!raw) return raw;
        return zlib_wrap({raw->data, size_t(raw->len)}, adler32(1, data), alloc);
    }
    int64_t size = (n + workers - 1) / workers;
    std::vector<Chunk_Job> jobs(static_cast<size_t>(workers));
    std::vector<std::thread> threads(static_cast<size_t>(workers));
    std::vector<char> started(size_t(workers), 0);
    for (int64_t i = 0; i < workers; ++i) {
        int64_t start = i * size;
        int64_t end = start + size < n ? start + size : n;
        if (start > end) start = end;
        jobs[i].input = data.subspan(size_t(start), size_t(end - start));
        jobs[i].final = i == workers - 1;
    }
    for (int64_t i = 0; i < workers; ++i) {
        try {
            threads[i] = std::thread(compress_chunk, &jobs[i]);
            started[i] = true;
        } catch (...) {
            // No thread: this chunk is compressed on the calling thread below.
        }
    }
    int64_t total = 0;
    bool ok = true;
    for (int64_t i = 0; i < workers; ++i) {
        if (started[i]) threads[i].join();
        else compress_chunk(&jobs[i]);
        if (jobs[i].output) total += jobs[i].output->len;
        else ok = false;
    }
    uint8_t* raw = ok ? base::arena_array<uint8_t>(base::scratch(), size_t(total)) : nullptr;
    int64_t at = 0;
    uint32_t adler = 1;
    for (int64_t i = 0; i < workers; ++i) {
        if (!jobs[i].output) continue;
        base::Array<uint8_t>& piece = *jobs[i].output;
        if (raw) std::memcpy(raw + at, piece.data, size_t(piece.len));
        at += piece.len;
        base::array_free(piece);
        adler = adler32_combine(adler, jobs[i].adler, int64_t(jobs[i].input.size()));
    }
    if (!raw) return base::decode_fail(Decode_Error::No_Memory);
    return zlib_wrap({raw, size_t(total)}, adler, alloc);
}

} // namespace flate
