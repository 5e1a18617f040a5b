// Glyph masks: the CPU twin of the text shader (three sampling regimes, the same edge ramps,
// weight shift and lift of light text), a mask per glyph shape and sub-pixel phase shared by
// all raster threads through 32 locked shards, and a per-thread map for lock-free repeats.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <new>
#include <sched.h>
#include <shared_mutex>
#include <sys/mman.h>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/mem.h"
#include "render/soft/soft_glyph.h"
#include "render/soft/soft_internal.h"
#include "render/soft/soft_ui.h"

namespace render {

namespace {

// Identity of one mask, as nine words: the page and its contents' version, the glyph's atlas
// points (three pairs), its two edges on screen, the field's range and the weight, and its
// phase in eighths of a pixel with the sampling flags. Made and read as whole words, so that
// hashing and comparing a key just made reads back what was stored.
struct Mask_Key {
    uint64_t w[9];
};
inline uint64_t float_pair(float a, float b) {
    uint32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return x | (uint64_t)y << 32;
}
static_assert(sizeof(Mask_Key) == 72);
static_assert(sizeof(Vec2) == 8); // a pair of floats, as float_pair makes it

} // namespace

struct Glyph_Mask {
    int64_t x, y, width, height; // relative to the glyph's whole-pixel anchor
    uint8_t* pixels;
    std::atomic<uint8_t> ready{0};
    // The pixels as weights out of 256 through one gamma curve (the first text drawn with the
    // mask chose it), after a float holding that curve's exponent: plain text of that curve
    // composites without a table lookup per pixel.
    std::atomic<uint16_t*> weights{nullptr};
};

namespace {

// Each word times its own odd multiplier, summed, then mixed once: the products are
// independent (a chain of nine folds, one after another, was a tenth of a glyph's placing).
uint64_t key_hash(const Mask_Key& k) {
    static constexpr uint64_t odd[9] = {
        0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
        0xD6E8FEB86659FD93ull, 0xFF51AFD7ED558CCDull, 0xC4CEB9FE1A85EC53ull,
        0x87C37B91114253D5ull, 0x4CF5AD432745937Full, 0xA0761D6478BD642Full};
    uint64_t s = 0x51;
    for (int i = 0; i < 9; ++i) s += (k.w[i] ^ (k.w[i] >> 29)) * odd[i];
    return hash_fold(s, sizeof k);
}

bool key_equal(const Mask_Key& a, const Mask_Key& b) {
#if defined(__SSE2__)
    // Four pairs of words and the last one: the placing of every glyph compares a whole key.
    __m128i d = _mm_setzero_si128();
    for (int i = 0; i < 8; i += 2)
        d = _mm_or_si128(d,
                         _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.w + i)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.w + i))));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())) == 0xFFFF && a.w[8] == b.w[8];
#else
    uint64_t d = 0;
    for (int i = 0; i < 9; ++i) d |= a.w[i] ^ b.w[i];
    return d == 0;
#endif
}

// Open addressing from key to mask; a slot with a null mask is free. The keys' hashes sit in
// an array of their own (never 0 for a used slot), so that a probe reads a word per slot and
// compares a whole key only where the hash agrees.
struct Mask_Slot {
    Mask_Key key;
    Glyph_Mask* mask;
};
struct Mask_Table {
    base::Array<uint64_t> hashes;
    base::Array<Mask_Slot> slots;
    int64_t count = 0;
};

inline uint64_t slot_hash(uint64_t h) { return h | 1; }

Glyph_Mask* table_find(const Mask_Table& t, const Mask_Key& k, uint64_t h) {
    if (t.slots.len == 0) return nullptr;
    const uint64_t mask = (uint64_t)t.slots.len - 1, want = slot_hash(h);
    for (uint64_t i = h & mask;; i = (i + 1) & mask) {
        uint64_t sh = t.hashes[(int64_t)i];
        if (!sh) return nullptr;
        if (sh == want && key_equal(t.slots[(int64_t)i].key, k)) return t.slots[(int64_t)i].mask;
    }
}

void table_free(Mask_Table& t) {
    base::array_free(t.hashes);
    base::array_free(t.slots);
    t.count = 0;
}

bool table_put(Mask_Table& t, const Mask_Key& k, uint64_t h, Glyph_Mask* m) {
    if ((t.count + 1) * 2 > t.slots.len) {
        int64_t n = t.slots.len ? t.slots.len * 2 : 64;
        Mask_Table grown;
        if (!base::array_resize(grown.hashes, n) || !base::array_resize(grown.slots, n)) {
            table_free(grown);
            return false;
        }
        std::fill(grown.hashes.begin(), grown.hashes.end(), uint64_t(0));
        for (int64_t j = 0; j < t.slots.len; ++j) {
            if (!t.hashes[j]) continue;
            uint64_t mask = (uint64_t)n - 1;
            uint64_t i = key_hash(t.slots[j].key) & mask;
            while (grown.hashes[(int64_t)i]) i = (i + 1) & mask;
            grown.hashes[(int64_t)i] = t.hashes[j];
            grown.slots[(int64_t)i] = t.slots[j];
        }
        grown.count = t.count;
        table_free(t);
        t = grown;
    }
    uint64_t mask = (uint64_t)t.slots.len - 1;
    uint64_t i = h & mask;
    while (t.hashes[(int64_t)i]) i = (i + 1) & mask;
    t.hashes[(int64_t)i] = slot_hash(h);
    t.slots[(int64_t)i] = Mask_Slot{k, m};
    ++t.count;
    return true;
}

void mask_free(Glyph_Mask* m) {
    std::free(m->pixels);
    std::free(m->weights.load());
    delete m;
}

void g_cache_weights_made(int64_t bytes);

// The mask's weights for gamma exponent g, made when it has none; null when it has them for
// another exponent (or memory runs out).
const uint16_t* mask_weights(Glyph_Mask& m, float g, const float gamma[256]) {
    uint16_t* w = m.weights.load(std::memory_order_acquire);
    if (!w) {
        int64_t n = m.width * m.height;
        auto* made = static_cast<uint16_t*>(std::malloc((size_t)(n + 2) * sizeof(uint16_t)));
        if (!made) return nullptr;
        std::memcpy(made, &g, sizeof g);
        for (int64_t i = 0; i < n; ++i)
            made[2 + i] = (uint16_t)std::lround(gamma[m.pixels[i]] * 256.0f);
        if (m.weights.compare_exchange_strong(w, made, std::memory_order_acq_rel)) {
            w = made;
            // Counted against the cache's budget as the pixels are: twice their bytes.
            g_cache_weights_made((n + 2) * int64_t(sizeof(uint16_t)));
        } else {
            std::free(made); // another thread made them first: w holds theirs
        }
    }
    float made_for;
    std::memcpy(&made_for, w, sizeof made_for);
    return made_for == g ? w + 2 : nullptr;
}

constexpr int shard_count = 32;
struct Shard {
    std::mutex lock;
    Mask_Table table;
};

struct Shared_Cache {
    Shard shards[shard_count];
    std::atomic<int64_t> total{0};
    std::shared_mutex lock; // readers: drawing tasks; writers: trim and the last teardown
    std::atomic<int64_t> generation{0};
    std::atomic<bool> forget{false}; // asked to empty after the next frame
    std::mutex users_lock;
    int64_t users = 0;
};
Shared_Cache g_cache;

void g_cache_weights_made(int64_t bytes) { g_cache.total.fetch_add(bytes); }

void empty_cache() {
    for (Shard& s : g_cache.shards) {
        std::lock_guard hold(s.lock);
        for (int64_t i = 0; i < s.table.slots.len; ++i)
            if (s.table.hashes[i]) mask_free(s.table.slots[i].mask);
        table_free(s.table);
    }
    g_cache.total.store(0);
    g_cache.generation.fetch_add(1);
}

} // namespace

namespace {

// A two-way memo in front of the thread's map, for the glyphs of a few pages and drawing
// setups: the words of the key that vary from glyph to glyph (atlas points, edges, phase), the
// mask, and what placing a glyph reads of it (its box, whether it has pixels, its weights for
// one gamma curve). A screen of text is some thousands of glyphs of a hundred or so shapes: a
// repeat costs one multiply, three compares and the entry's two lines, which the processor
// fetches together, instead of the whole key's hash, a probe and a chain of loads through
// the mask to its weights. Each set holds two entries, the one put last first (direct-mapped,
// a tenth of a screen's glyphs missed: its few hundred shapes and phases collided; four ways
// missed less but were slower, a hit reading more entries).
struct alignas(64) Memo_Entry {
    uint64_t w[6]; // atlas points (three pairs), the two edges, phase with the setup's number
    Glyph_Mask* mask;
    const uint16_t* weights; // null: none yet for weights_for
    float weights_for;
    int32_t x, y, width, height; // the mask's box, relative to the anchor
    uint8_t inked;               // the mask has pixels
};
static_assert(sizeof(Memo_Entry) == 128);
constexpr int memo_bits = 10; // sets
constexpr int memo_ways = 2;

inline uint64_t memo_set(const uint64_t w[6]) {
    return ((w[0] * 0x9E3779B97F4A7C15ull) ^ (w[3] * 0xC2B2AE3D27D4EB4Full) ^
            (w[5] * 0x165667B19E3779F9ull)) >>
           (64 - memo_bits);
}

inline bool memo_equal(const uint64_t a[6], const uint64_t b[6]) {
#if defined(__SSE2__)
    __m128i d = _mm_setzero_si128();
    for (int i = 0; i < 6; i += 2)
        d = _mm_or_si128(d,
                         _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())) == 0xFFFF;
#else
    uint64_t d = 0;
    for (int i = 0; i < 6; ++i) d |= a[i] ^ b[i];
    return d == 0;
#endif
}

} // namespace

// The masks one thread has looked up, valid for one generation of the shared cache.
struct Glyph_Map {
    Mask_Table table;
    int64_t generation = -1;
    // The setups the memo holds glyphs of (page, contents' version, range and weight, flags),
    // the last one used first: a screen's text is often on a few pages (regular, bold, a
    // second page of either), whose glyphs come mixed tile by tile. Each has a number of its
    // own, held in its entries' phase word; a setup put in place of another, and every setup
    // when the generation changes, takes a new one, so old entries never count again.
    struct Setup {
        uint64_t atlas, version, range, flags;
        uint32_t id; // 0: none
    };
    static constexpr int setup_count = 4;
    Setup setups[setup_count] = {};
    uint32_t next_id = 1;
    // Mapped apart and never cleared by hand: its pages come zeroed from the system and only
    // those holding sets the thread's glyphs fall in are ever touched (a start's prompt touches
    // a few of its 256 KB, on each thread that draws text).
    Memo_Entry* memo = nullptr;
};
constexpr size_t memo_bytes = sizeof(Memo_Entry) * (size_t(memo_ways) << memo_bits);

namespace {

// Every thread's map, so that an idle trim can let their tables go too.
std::mutex maps_lock;
std::vector<Glyph_Map*> maps;

Glyph_Map* glyph_map_new() {
    auto* m = new (std::nothrow) Glyph_Map;
    if (!m) return nullptr;
    void* p = mmap(nullptr, memo_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        delete m;
        return nullptr;
    }
    m->memo = static_cast<Memo_Entry*>(p);
    std::lock_guard hold(maps_lock);
    try {
        maps.push_back(m);
    } catch (...) {
        munmap(p, memo_bytes);
        delete m;
        return nullptr;
    }
    return m;
}

// An entry for a mask that is ready (its box no longer changes).
void memo_put(Memo_Entry& e, const uint64_t key[6], Glyph_Mask* mask) {
    std::memcpy(e.w, key, sizeof e.w);
    e.mask = mask;
    e.weights = nullptr;
    e.x = (int32_t)mask->x, e.y = (int32_t)mask->y;
    e.width = (int32_t)mask->width, e.height = (int32_t)mask->height;
    e.inked = mask->pixels != nullptr;
}

// A new setup number.
uint32_t memo_new_id(Glyph_Map& m) {
    if (m.next_id == 0) {
        // Wrapped: entries of old numbers could match again.
        std::memset(static_cast<void*>(m.memo), 0, memo_bytes);
        for (Glyph_Map::Setup& s : m.setups) s.id = 0;
        m.next_id = 1;
    }
    return m.next_id++;
}

// The number of a setup that is not first in the list, first from here on.
[[gnu::noinline]] uint32_t memo_setup_moved(Glyph_Map& m, uint64_t atlas, uint64_t version,
                                            uint64_t range, uint64_t flags) {
    Glyph_Map::Setup* s = m.setups;
    int found = Glyph_Map::setup_count - 1; // the one used longest ago, when none matches
    for (int i = 1; i < Glyph_Map::setup_count; ++i)
        if (s[i].id && s[i].atlas == atlas && s[i].version == version && s[i].range == range &&
            s[i].flags == flags) {
            found = i;
            break;
        }
    Glyph_Map::Setup use = s[found];
    if (!(use.id && use.atlas == atlas && use.version == version && use.range == range &&
          use.flags == flags))
        use = Glyph_Map::Setup{atlas, version, range, flags, memo_new_id(m)};
    for (int i = found; i > 0; --i) s[i] = s[i - 1];
    s[0] = use;
    return use.id;
}

// The number of a setup, first in the list from here on.
[[gnu::always_inline]] inline uint32_t memo_setup(Glyph_Map& m, uint64_t atlas, uint64_t version,
                                                  uint64_t range, uint64_t flags) {
    const Glyph_Map::Setup& s = m.setups[0];
    if (s.id && s.atlas == atlas && s.version == version && s.range == range && s.flags == flags)
        return s.id;
    return memo_setup_moved(m, atlas, version, range, flags);
}
} // namespace

void glyph_map_free(Glyph_Map* m) {
    if (!m) return;
    {
        std::lock_guard hold(maps_lock);
        maps.erase(std::remove(maps.begin(), maps.end(), m), maps.end());
    }
    table_free(m->table);
    munmap(m->memo, memo_bytes);
    delete m;
}

void glyph_cache_read_lock() { g_cache.lock.lock_shared(); }
void glyph_cache_read_unlock() { g_cache.lock.unlock_shared(); }
int64_t glyph_cache_bytes() { return g_cache.total.load(); }
int64_t glyph_cache_generation() { return g_cache.generation.load(); }

void glyph_cache_user_add() {
    std::lock_guard hold(g_cache.users_lock);
    ++g_cache.users;
}

void glyph_cache_user_remove() {
    std::lock_guard hold(g_cache.users_lock);
    if (--g_cache.users > 0) return;
    std::unique_lock all(g_cache.lock);
    empty_cache();
}

void soft_glyphs_trim() {
    const bool forget = g_cache.forget.exchange(false);
    if (!forget && g_cache.total.load() <= glyph_cache_trim_bytes) return;
    if (!g_cache.lock.try_lock()) {
        if (forget) g_cache.forget.store(true); // the next frame's trim does it
        return;
    }
    empty_cache();
    g_cache.lock.unlock();
    // Masks asked to go (a new text size) are the drawing's whole cache: the pages they held
    // lie amid the heap, and go back to the system, as a flood's masks at the budget do not.
    if (forget) malloc_trim(0);
}

void soft_glyphs_forget() { g_cache.forget.store(true); }

void soft_glyphs_idle() {
    {
        // The drawing tasks hold the lock shared while they place glyphs: with it held, no
        // thread is in its table. A table of the old generation is found empty by its thread.
        std::unique_lock all(g_cache.lock);
        empty_cache();
        std::lock_guard hold(maps_lock);
        for (Glyph_Map* m : maps) table_free(m->table);
    }
    base::heap_give_back();
}

namespace {

float smoothstep(float e0, float e1, float v) {
    float t = (v - e0) / (e1 - e0);
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return t * t * (3 - 2 * t);
}
float clamp01(float v) { return !(v > 0) ? 0 : v > 1 ? 1 : v; }

struct Texel {
    float r, g, b, a;
};

// The four texels around texel position (u W - 0.5, v H - 0.5), neighbours clamped to the
// page, and the weights between them.
struct Quad {
    uint32_t p00, p10, p01, p11;
    float fx, fy;
    float channel(int shift) const {
        float a = (float)(p00 >> shift & 255), b = (float)(p10 >> shift & 255);
        float c = (float)(p01 >> shift & 255), d = (float)(p11 >> shift & 255);
        float top = a + (b - a) * fx, bottom = c + (d - c) * fx;
        return (top + (bottom - top) * fy) * (1.0f / 255.0f);
    }
};

[[gnu::always_inline]] inline Quad quad_at(const Soft_Level& l, float u, float v) {
    float x = u * (float)l.width - 0.5f, y = v * (float)l.height - 0.5f;
    float fx0 = std::floor(x), fy0 = std::floor(y);
    auto clampi = [](float c, int64_t n) {
        return c < 0 ? (int64_t)0 : c > (float)(n - 1) ? n - 1 : (int64_t)c;
    };
    int64_t x0 = clampi(fx0, l.width), x1 = clampi(fx0 + 1, l.width);
    int64_t y0 = clampi(fy0, l.height), y1 = clampi(fy0 + 1, l.height);
    return {l.pixels[y0 * l.width + x0],
            l.pixels[y0 * l.width + x1],
            l.pixels[y1 * l.width + x0],
            l.pixels[y1 * l.width + x1],
            x - fx0,
            y - fy0};
}

// Bilinear at texel position (u W - 0.5, v H - 0.5), neighbours clamped to the page.
Texel sample(const Soft_Level& l, float u, float v) {
    const Quad q = quad_at(l, u, v);
    return {q.channel(16), q.channel(8), q.channel(0), q.channel(24)};
}

// The distance channel alone, as sample gives it: the paths that read nothing else (most
// text) spent most of a new glyph's mask on the three colour channels.
float sample_distance(const Soft_Level& l, float u, float v) {
    return quad_at(l, u, v).channel(24);
}

struct Mask_Setup {
    Vec2 p0, e1, e3;
    Vec2 uv0, du, dv; // uv = uv0 + s du + t dv
    float det;
    float ux, vx, uy, vy; // atlas point per target pixel
    float raw, ppu, sharp;
    const Glyph_Draw* draw;
    const Soft_Level* tex;
};

float flat_ends(float c, float a, float weight) {
    if (weight > 0) return c * smoothstep(0, 0.1f, a);
    return c + (1 - c) * smoothstep(0.9f, 1.0f, a);
}

float coverage_at(const Mask_Setup& m, float u, float v) {
    const Glyph_Draw& d = *m.draw;
    if (d.coverage) return sample_distance(*m.tex, u, v);
    if (d.page_text && m.raw < 1.5f) {
        // Small document text: the mean of four distance samples on a rotated grid within the
        // pixel, each with a ramp of at most half a pixel.
        static const float offsets[4][2] = {
            {-0.125f, -0.375f}, {0.375f, -0.125f}, {0.125f, 0.375f}, {-0.375f, 0.125f}};
        float sum = 0;
        for (auto& o : offsets) {
            float a = sample_distance(*m.tex, u + o[0] * m.ux + o[1] * m.uy,
                                      v + o[0] * m.vx + o[1] * m.vy);
            sum +=
                flat_ends(clamp01(((a - 0.5f) * m.raw + d.weight) / std::fmin(0.5f, m.raw) + 0.5f),
                          a, d.weight);
        }
        return sum * 0.25f;
    }
    Texel t = sample(*m.tex, u, v);
    float med = std::fmax(std::fmin(t.r, t.g), std::fmin(std::fmax(t.r, t.g), t.b));
    float sd_t = (t.a - 0.5f) * m.ppu;
    float sd_m = std::clamp((med - 0.5f) * m.ppu, sd_t - 0.75f, sd_t + 0.75f);
    return flat_ends(clamp01(sd_t + m.sharp * (sd_m - sd_t) + d.weight + 0.5f), t.a, d.weight);
}

// Cuts the empty margin off a mask (the distance field's padding around the glyph): every
// draw of it then composites only the box the ink lies in. Rows stay whole groups of four.
void trim_mask(Glyph_Mask& g) {
    int64_t x0 = g.width, x1 = 0, y0 = g.height, y1 = 0;
    for (int64_t j = 0; j < g.height; ++j)
        for (int64_t i = 0; i < g.width; ++i)
            if (g.pixels[j * g.width + i]) {
                x0 = std::min(x0, i), x1 = std::max(x1, i + 1);
                y0 = std::min(y0, j), y1 = std::max(y1, j + 1);
            }
    if (x1 <= x0) {
        std::free(g.pixels);
        g.pixels = nullptr;
        g.width = g.height = 0;
        return;
    }
    int64_t w = (x1 - x0 + 3) & ~int64_t(3), h = y1 - y0;
    if (w == g.width && h == g.height) return;
    auto* trimmed = static_cast<uint8_t*>(std::calloc((size_t)(w * h), 1));
    if (!trimmed) return; // the untrimmed mask draws the same
    for (int64_t j = 0; j < h; ++j)
        std::memcpy(trimmed + j * w, g.pixels + (y0 + j) * g.width + x0,
                    (size_t)std::min(w, g.width - x0));
    std::free(g.pixels);
    g.pixels = trimmed;
    g.x += x0, g.y += y0, g.width = w, g.height = h;
}

void render_mask(Glyph_Mask& g, const Mask_Setup& m) {
    int64_t n = g.width * g.height;
    if (n <= 0) return;
    if (n > glyph_mask_max_pixels) {
        g.width = g.height = 0;
        return;
    }
    g.pixels = static_cast<uint8_t*>(std::calloc((size_t)n, 1));
    if (!g.pixels) {
        g.width = g.height = 0;
        return;
    }
    if (std::fabs(m.det) < 1e-12f || !(m.ux == m.ux)) return;
    float fu = std::fabs(m.ux) + std::fabs(m.uy), fv = std::fabs(m.vx) + std::fabs(m.vy);
    if (!(fu > 0) || !(fv > 0)) return;
    for (int64_t j = 0; j < g.height; ++j) {
        for (int64_t i = 0; i < g.width; ++i) {
            float cx = (float)(g.x + i) + 0.5f - m.p0.x, cy = (float)(g.y + j) + 0.5f - m.p0.y;
            float s = (cx * m.e3.y - cy * m.e3.x) / m.det;
            float t = (m.e1.x * cy - m.e1.y * cx) / m.det;
            if (!(s >= 0 && s < 1 && t >= 0 && t < 1)) continue;
            float u = m.uv0.x + s * m.du.x + t * m.dv.x, v = m.uv0.y + s * m.du.y + t * m.dv.y;
            float c = clamp01(coverage_at(m, u, v));
            g.pixels[j * g.width + i] = (uint8_t)(c * 255.0f + 0.5f);
        }
    }
    trim_mask(g);
}

// Snaps p0 to the placement grid; gives the whole-pixel anchor and the phase (as the offset
// within the pixel, and in eighths).
[[gnu::always_inline]] inline void snap(Vec2 p0, float steps, int64_t& ax, int64_t& ay,
                                        uint8_t& phx, uint8_t& phy, float& phase_x,
                                        float& phase_y) {
    float q = steps > 0 ? steps : 8;
    // Rounding and floor by integer conversion (the library calls cost more than the rest of a
    // cached glyph's placement); far values, which no text reaches, take the library's.
    auto grid = [&](float v) {
        double x = (double)q * v, n;
        if (std::fabs(x) < 0x1p52) {
            // Halves away from zero, without a branch: x is the exact product of two floats,
            // and adding a half is exact wherever it could carry to the next whole number.
            n = (double)(int64_t)(x + std::copysign(0.5, x));
        } else {
            n = std::round(x);
        }
        // The usual eighths by a multiply, which is exact for them (a division was a twentieth
        // of a cached glyph's placing, waiting on its result).
        return (float)(q == 8 ? n * 0.125 : n / q);
    };
    auto floor_of = [](float v) {
        if (!(std::fabs(v) < 0x1p62f)) return std::floor(v);
        float t = (float)(int64_t)v;
        return t - (float)(t > v);
    };
    float sx = grid(p0.x), sy = grid(p0.y);
    float fx = floor_of(sx), fy = floor_of(sy);
    // Anchors stay within the pixel limits even for absurd coordinates.
    ax = (int64_t)std::clamp(fx, (float)-pixel_limit, (float)pixel_limit);
    ay = (int64_t)std::clamp(fy, (float)-pixel_limit, (float)pixel_limit);
    phase_x = sx - fx, phase_y = sy - fy;
    phx = (uint8_t)std::clamp((int)(8 * phase_x), 0, 7);
    phy = (uint8_t)std::clamp((int)(8 * phase_y), 0, 7);
}

// d + (ink - d) x w for one pixel, w in 0..256, ink in its red-blue and alpha-green lanes.
inline uint32_t blend_one(uint32_t d, uint32_t w, uint32_t ink_rb, uint32_t ink_ag) {
    uint32_t keep = 256 - w;
    uint32_t rb = ((d & 0x00FF00FF) * keep + ink_rb * w + 0x00800080) >> 8;
    uint32_t ag = ((d >> 8 & 0x00FF00FF) * keep + ink_ag * w + 0x00800080) >> 8;
    return (rb & 0x00FF00FF) | (ag & 0x00FF00FF) << 8;
}

#if defined(__SSE2__)
// The same for four pixels, w in 16-bit lanes (each pixel's weight twice) and the ink lanes
// repeated four times.
inline void blend_four(uint32_t* p, __m128i w, __m128i ink_lo, __m128i ink_hi) {
    const __m128i low = _mm_set1_epi32(0x00FF00FF), half = _mm_set1_epi16(0x80);
    __m128i keep = _mm_sub_epi16(_mm_set1_epi16(256), w);
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i rb =
        _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(d, low), keep), _mm_mullo_epi16(ink_lo, w));
    __m128i ag = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi32(d, 8), low), keep),
                               _mm_mullo_epi16(ink_hi, w));
    rb = _mm_srli_epi16(_mm_add_epi16(rb, half), 8);
    ag = _mm_srli_epi16(_mm_add_epi16(ag, half), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(rb, _mm_slli_epi32(ag, 8)));
}
#endif

// Plain text from a mask's weights: d + (colour - d) x weight x alpha, four pixels at a time
// in 16-bit lanes where the processor has them. A weight of 0 keeps the pixel and one of 256
// gives the colour, so no pixel needs a branch; runs of empty mask (the margins of a glyph's
// box) are passed over eight at a time. One row from x to x1.
template <bool opaque>
[[gnu::always_inline]] inline void
weights_row(const Pixel_Target& target, Pixel_Rect box, uint32_t* drow, const uint16_t* wrow,
            int64_t x, int64_t x1, uint32_t a256, uint32_t ink_rb, uint32_t ink_ag) {
#if defined(__SSE2__)
    const __m128i half = _mm_set1_epi16(0x80), a = _mm_set1_epi16((short)a256);
    const __m128i ink_lo = _mm_set1_epi32((int)ink_rb), ink_hi = _mm_set1_epi32((int)ink_ag);
    auto four = [&](uint32_t* p, __m128i w4) {
        __m128i w = _mm_unpacklo_epi16(w4, w4);
        if constexpr (!opaque) w = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(w, a), half), 8);
        blend_four(p, w, ink_lo, ink_hi);
    };
    for (; x + 8 <= x1; x += 8) {
        __m128i w8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wrow + x));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(w8, _mm_setzero_si128())) == 0xFFFF) continue;
        four(drow + x, w8);
        four(drow + x + 4, _mm_srli_si128(w8, 8));
    }
    for (; x + 4 <= x1; x += 4)
        four(drow + x, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(wrow + x)));
    // The last one to three pixels as a group too, the weights past the clip taken as
    // zero, when the group's other pixels are still this target's (pixels past its edge
    // may be another raster thread's).
    // Inside the mask's row the four weights are loaded whole and the lanes past the clip
    // cleared (built on the stack, the group cost a store-forwarding stall per glyph row).
    if (x < x1 && x + 4 <= target.x + target.w) {
        const int64_t n = x1 - x; // 1 to 3
        __m128i w4;
        if (x + 4 <= box.x1) {
            static const uint64_t keep[4] = {0, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFFFFFF};
            w4 = _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(wrow + x)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(keep + n)));
        } else {
            w4 = _mm_setr_epi16((short)wrow[x], (short)(n > 1 ? wrow[x + 1] : 0),
                                (short)(n > 2 ? wrow[x + 2] : 0), 0, 0, 0, 0, 0);
        }
        four(drow + x, w4);
        x = x1;
    }
#else
    (void)target, (void)box;
#endif
    for (; x < x1; ++x)
        drow[x] =
            blend_one(drow[x], opaque ? wrow[x] : (wrow[x] * a256 + 128) >> 8, ink_rb, ink_ag);
}

template <bool opaque>
void weights_composite(const Pixel_Target& target, const Pixel_Rect& r, const Pixel_Rect& box,
                       int64_t width, const uint16_t* weights, uint32_t a256,
                       const uint32_t lanes[2]) {
    for (int64_t y = r.y0; y < r.y1; ++y)
        weights_row<opaque>(target, box, target_at(target, 0, y),
                            weights + (y - box.y0) * width - box.x0, r.x0, r.x1, a256, lanes[0],
                            lanes[1]);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KIVO_TEXT_AVX2 1
// The same eight pixels at a time where the processor has 256-bit integer lanes (asked once):
// half the blends of a glyph row, the same arithmetic in every lane.
const bool text_avx2 = __builtin_cpu_supports("avx2");

template <bool opaque>
__attribute__((target("avx2"))) void
weights_composite_avx2(const Pixel_Target& target, const Pixel_Rect& r, const Pixel_Rect& box,
                       int64_t width, const uint16_t* weights, uint32_t a256,
                       const uint32_t lanes[2]) {
    const __m256i low = _mm256_set1_epi32(0x00FF00FF), half = _mm256_set1_epi16(0x80);
    const __m256i full = _mm256_set1_epi16(256), a = _mm256_set1_epi16((short)a256);
    const __m256i ink_lo = _mm256_set1_epi32((int)lanes[0]);
    const __m256i ink_hi = _mm256_set1_epi32((int)lanes[1]);
    for (int64_t y = r.y0; y < r.y1; ++y) {
        const uint16_t* wrow = weights + (y - box.y0) * width - box.x0;
        uint32_t* drow = target_at(target, 0, y);
        int64_t x = r.x0;
        for (; x + 8 <= r.x1; x += 8) {
            __m128i w8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wrow + x));
            if (_mm_testz_si128(w8, w8)) continue;
            __m256i w = _mm256_cvtepu16_epi32(w8);
            w = _mm256_or_si256(w, _mm256_slli_epi32(w, 16));
            if constexpr (!opaque)
                w = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(w, a), half), 8);
            __m256i keep = _mm256_sub_epi16(full, w);
            __m256i* p = reinterpret_cast<__m256i*>(drow + x);
            __m256i d = _mm256_loadu_si256(p);
            __m256i rb = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(d, low), keep),
                                          _mm256_mullo_epi16(ink_lo, w));
            __m256i ag = _mm256_add_epi16(
                _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(d, 8), low), keep),
                _mm256_mullo_epi16(ink_hi, w));
            rb = _mm256_srli_epi16(_mm256_add_epi16(rb, half), 8);
            ag = _mm256_srli_epi16(_mm256_add_epi16(ag, half), 8);
            _mm256_storeu_si256(p, _mm256_or_si256(rb, _mm256_slli_epi32(ag, 8)));
        }
        weights_row<opaque>(target, box, drow, wrow, x, r.x1, a256, lanes[0], lanes[1]);
    }
}

// Sixteen pixels at a time where the processor has 512-bit lanes with 16-bit arithmetic (asked
// once): a terminal glyph's row (at most 16 pixels of mask) is one step, and the row's end is
// a lane mask instead of the groups of four and the tail (measured: 11 M of the 33 M
// instructions of a full screen of text went to compositing, most of them to row ends).
const bool text_avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");

// GCC 12's own AVX-512 headers start the results of their shifts and widenings from a
// deliberately undefined vector (_mm512_undefined_epi32, "__Y = __Y"), which its
// maybe-uninitialized check then reports where they are inlined here; GCC 13 no longer does.
// Silenced for this one function only.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <bool opaque>
__attribute__((target("avx512f,avx512bw,avx512vl,bmi2"))) void
weights_composite_avx512(const Pixel_Target& target, const Pixel_Rect& r, const Pixel_Rect& box,
                         int64_t width, const uint16_t* weights, uint32_t a256,
                         const uint32_t lanes[2]) {
    (void)target;
    const __m512i low = _mm512_set1_epi32(0x00FF00FF), half = _mm512_set1_epi16(0x80);
    const __m512i full = _mm512_set1_epi16(256), a = _mm512_set1_epi16((short)a256);
    const __m512i ink_lo = _mm512_set1_epi32((int)lanes[0]);
    const __m512i ink_hi = _mm512_set1_epi32((int)lanes[1]);
    for (int64_t y = r.y0; y < r.y1; ++y) {
        const uint16_t* wrow = weights + (y - box.y0) * width - box.x0;
        uint32_t* drow = target_at(target, 0, y);
        for (int64_t x = r.x0; x < r.x1; x += 16) {
            // Lanes past the clip are neither read nor written (they may be another thread's).
            const __mmask16 m =
                (__mmask16)_bzhi_u32(0xFFFF, (uint32_t)std::min<int64_t>(r.x1 - x, 16));
            __m256i w16 = _mm256_maskz_loadu_epi16(m, wrow + x);
            __m512i w = _mm512_cvtepu16_epi32(w16);
            w = _mm512_or_si512(w, _mm512_slli_epi32(w, 16));
            if constexpr (!opaque)
                w = _mm512_srli_epi16(_mm512_add_epi16(_mm512_mullo_epi16(w, a), half), 8);
            __m512i keep = _mm512_sub_epi16(full, w);
            __m512i d = _mm512_maskz_loadu_epi32(m, drow + x);
            __m512i rb = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_and_si512(d, low), keep),
                                          _mm512_mullo_epi16(ink_lo, w));
            __m512i ag = _mm512_add_epi16(
                _mm512_mullo_epi16(_mm512_and_si512(_mm512_srli_epi32(d, 8), low), keep),
                _mm512_mullo_epi16(ink_hi, w));
            rb = _mm512_srli_epi16(_mm512_add_epi16(rb, half), 8);
            ag = _mm512_srli_epi16(_mm512_add_epi16(ag, half), 8);
            _mm512_mask_storeu_epi32(drow + x, m, _mm512_or_si512(rb, _mm512_slli_epi32(ag, 8)));
        }
    }
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
#endif

// Plain text of a mask's weights over r, box being the mask's place on the target.
void weights_draw(const Pixel_Target& target, const Pixel_Rect& r, const Pixel_Rect& box,
                  int64_t width, const uint16_t* weights, uint32_t a256, const uint32_t lanes[2]) {
#if defined(KIVO_TEXT_AVX2)
    if (text_avx512) {
        if (a256 == 256) weights_composite_avx512<true>(target, r, box, width, weights, 256, lanes);
        else weights_composite_avx512<false>(target, r, box, width, weights, a256, lanes);
        return;
    }
    if (text_avx2) {
        if (a256 == 256) weights_composite_avx2<true>(target, r, box, width, weights, 256, lanes);
        else weights_composite_avx2<false>(target, r, box, width, weights, a256, lanes);
        return;
    }
#endif
    if (a256 == 256) weights_composite<true>(target, r, box, width, weights, 256, lanes);
    else weights_composite<false>(target, r, box, width, weights, a256, lanes);
}

} // namespace

namespace {

// The mask of a glyph the memo did not have: looked up in this thread's map, then the shared
// cache, made when neither has it, and put in the memo. `memo_key` holds the glyph's words
// of the key, `phase_x`, `phase_y` its offset within the pixel. private_mask: the cache was
// full, the caller frees the mask after drawing it. Null when the glyph draws nothing.
[[gnu::noinline]] Glyph_Mask* find_mask_missed(const Vec2 corners[4], const Vec2 uvs[3],
                                               const Soft_Level& texture, const Glyph_Draw& draw,
                                               int64_t atlas, int64_t version, float phase_x,
                                               float phase_y, const uint64_t memo_key[6],
                                               uint64_t range, uint64_t flags, Glyph_Map* local,
                                               Memo_Entry* memo, bool& private_mask) {
    // The corners moved so that p0 lies at the phase.
    Vec2 moved[4];
    for (int i = 0; i < 4; ++i)
        moved[i] = {corners[i].x + (phase_x - corners[0].x),
                    corners[i].y + (phase_y - corners[0].y)};
    const Mask_Key key{{(uint64_t)atlas, (uint64_t)version, memo_key[0], memo_key[1], memo_key[2],
                        memo_key[3], memo_key[4], range, (memo_key[5] & 0xFFFF) | flags << 16}};
    uint64_t h = key_hash(key);
    Glyph_Mask* mask = local ? table_find(local->table, key, h) : nullptr;
    if (mask) {
        memo_put(*memo, memo_key, mask);
        return mask;
    }
    auto* fresh = new (std::nothrow) Glyph_Mask;
    if (!fresh) return nullptr;
    float lx = moved[0].x, ly = moved[0].y, hx = lx, hy = ly;
    for (int i = 1; i < 4; ++i) {
        lx = std::fmin(lx, moved[i].x), ly = std::fmin(ly, moved[i].y);
        hx = std::fmax(hx, moved[i].x), hy = std::fmax(hy, moved[i].y);
    }
    Pixel_Rect b = pixel_bounds(lx, ly, hx, hy);
    fresh->x = b.x0, fresh->y = b.y0;
    // Rows of whole groups of four (the extra columns stay empty), so that the composite
    // takes each row four pixels at a time without a tail.
    fresh->width = (std::max<int64_t>(b.x1 - b.x0, 0) + 3) & ~int64_t(3),
    fresh->height = std::max<int64_t>(b.y1 - b.y0, 0);
    fresh->pixels = nullptr;
    Shard& shard = g_cache.shards[h & (shard_count - 1)];
    int64_t total = g_cache.total.load();
    bool made_here = true, inserted = false;
    {
        std::lock_guard hold(shard.lock);
        if (Glyph_Mask* found = table_find(shard.table, key, h)) {
            mask_free(fresh);
            mask = found;
            made_here = false;
        } else if (total <= glyph_cache_max_bytes) {
            inserted = table_put(shard.table, key, h, fresh);
        }
    }
    if (made_here) {
        mask = fresh;
        Mask_Setup m{};
        m.p0 = moved[0];
        m.e1 = {moved[1].x - moved[0].x, moved[1].y - moved[0].y};
        m.e3 = {moved[3].x - moved[0].x, moved[3].y - moved[0].y};
        m.uv0 = uvs[0];
        m.du = {uvs[1].x - uvs[0].x, uvs[1].y - uvs[0].y};
        m.dv = {uvs[2].x - uvs[0].x, uvs[2].y - uvs[0].y};
        m.det = m.e1.x * m.e3.y - m.e1.y * m.e3.x;
        if (std::fabs(m.det) >= 1e-12f) {
            float dsdx = m.e3.y / m.det, dtdx = -m.e1.y / m.det;
            float dsdy = -m.e3.x / m.det, dtdy = m.e1.x / m.det;
            m.ux = dsdx * m.du.x + dtdx * m.dv.x, m.vx = dsdx * m.du.y + dtdx * m.dv.y;
            m.uy = dsdy * m.du.x + dtdy * m.dv.x, m.vy = dsdy * m.du.y + dtdy * m.dv.y;
        }
        float W = (float)texture.width, H = (float)texture.height;
        float fu = std::fabs(m.ux) + std::fabs(m.uy), fv = std::fabs(m.vx) + std::fabs(m.vy);
        m.raw = 0.5f * ((draw.px_range / W) / fu + (draw.px_range / W) / fv);
        if (draw.text_mode)
            m.ppu = std::fmax(
                draw.px_range / std::sqrt(std::fmax(
                                    std::fabs(W * m.ux * H * m.vy - W * m.vx * H * m.uy), 1e-12f)),
                1.0f);
        else m.ppu = std::fmax(m.raw, 1.0f);
        m.sharp = smoothstep(1.25f, 3.0f, m.raw);
        m.draw = &draw;
        m.tex = &texture;
        render_mask(*mask, m);
        mask->ready.store(1, std::memory_order_release);
        if (inserted) g_cache.total.fetch_add(mask->width * mask->height + glyph_mask_overhead);
        else private_mask = true;
    } else {
        while (!mask->ready.load(std::memory_order_acquire)) sched_yield();
    }
    if (!private_mask && local && table_put(local->table, key, h, mask))
        memo_put(*memo, memo_key, mask);
    return mask;
}

// The mask of a glyph placed at `corners`: the memo's, or as find_mask_missed finds it; its
// whole-pixel anchor in ax, ay. private_mask: the cache was full, the caller frees the mask
// after drawing it. Null when the glyph draws nothing.
[[gnu::always_inline]] inline Glyph_Mask*
find_mask(const Vec2 corners[4], const Vec2 uvs[3], const Soft_Level& texture,
          const Glyph_Draw& draw, Soft_Scratch& scratch, int64_t atlas, int64_t version,
          int64_t& ax, int64_t& ay, bool& private_mask, Memo_Entry** entry = nullptr) {
    private_mask = false;
#if defined(__SSE2__)
    {
        // Four lanes at a time; NaN compares false.
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        const __m128 far = _mm_set1_ps(1e9f);
        const __m128 a = _mm_loadu_ps(&corners[0].x), b = _mm_loadu_ps(&corners[2].x);
        if (_mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(_mm_and_ps(a, magnitude), far),
                                       _mm_cmplt_ps(_mm_and_ps(b, magnitude), far))) != 15)
            return nullptr;
    }
#else
    for (int i = 0; i < 4; ++i)
        if (!(std::fabs(corners[i].x) < 1e9f && std::fabs(corners[i].y) < 1e9f)) return nullptr;
#endif
    if (!texture.count) return nullptr;
    uint8_t phx, phy;
    float phase_x, phase_y;
    snap(corners[0], draw.steps, ax, ay, phx, phy, phase_x, phase_y);
    const uint64_t flags =
        (uint64_t)((draw.page_text ? 1 : 0) | (draw.text_mode ? 2 : 0) | (draw.coverage ? 4 : 0));
    // The words of the key that vary between glyphs, as the whole key holds them (a pair of
    // floats is their eight bytes).
    const Vec2 e1{corners[1].x - corners[0].x, corners[1].y - corners[0].y};
    const Vec2 e3{corners[3].x - corners[0].x, corners[3].y - corners[0].y};
    uint64_t memo_key[6];
    std::memcpy(&memo_key[0], &uvs[0], 8);
    std::memcpy(&memo_key[1], &uvs[1], 8);
    std::memcpy(&memo_key[2], &uvs[2], 8);
    std::memcpy(&memo_key[3], &e1, 8);
    std::memcpy(&memo_key[4], &e3, 8);
    memo_key[5] = phx | (uint64_t)phy << 8;
    const uint64_t range = float_pair(draw.px_range, draw.weight);

    if (!scratch.glyphs) scratch.glyphs = glyph_map_new();
    Glyph_Map* local = scratch.glyphs;
    Memo_Entry* memo = nullptr;
    if (local) {
        int64_t gen = g_cache.generation.load();
        if (local->generation != gen) {
            table_free(local->table);
            local->generation = gen;
            for (Glyph_Map::Setup& setup : local->setups) setup.id = 0;
        }
        const uint32_t id = memo_setup(*local, (uint64_t)atlas, (uint64_t)version, range, flags);
        memo_key[5] |= (uint64_t)id << 32;
        Memo_Entry* set = &local->memo[memo_ways * memo_set(memo_key)];
        for (int way = 0; way < memo_ways; ++way)
            if (memo_equal(set[way].w, memo_key)) {
                if (entry) *entry = &set[way];
                return set[way].mask;
            }
        // A miss goes first in its set, the others moved down one, the last one dropped.
        if (set[0].w[5] >> 32)
            std::memmove(static_cast<void*>(set + 1), set, (memo_ways - 1) * sizeof *set);
        memo = &set[0];
    }
    Glyph_Mask* mask = find_mask_missed(corners, uvs, texture, draw, atlas, version, phase_x,
                                        phase_y, memo_key, range, flags, local, memo, private_mask);
    // The entry holds the mask when the map took it.
    if (entry && memo && mask && memo->mask == mask && memo_equal(memo->w, memo_key)) *entry = memo;
    return mask;
}

// The exponent of the gamma curve for text of colour k: light text is lifted so its thin edges
// do not look dim.
float gamma_of(const float k[3]) {
    float lum = 0.2126f * k[0] + 0.7152f * k[1] + 0.0722f * k[2];
    return 1 - 0.18f * smoothstep(0.35f, 0.85f, lum);
}

void gamma_table(Soft_Scratch& scratch, float g) {
    if (g == scratch.gamma_exponent) return;
    for (int i = 0; i < 256; ++i) scratch.gamma[i] = std::pow((float)i / 255.0f, g);
    scratch.gamma_exponent = g;
}

// The mask over the target at anchor ax, ay in `colour` (RGBA8, straight alpha).
void mask_composite(const Pixel_Target& target, Pixel_Rect clip, Glyph_Mask* mask, int64_t ax,
                    int64_t ay, uint32_t colour, const Glyph_Draw& draw, Soft_Scratch& scratch,
                    const Clip_Mask& clip_mask) {
    // Gamma: light text is lifted so its thin edges do not look dim.
    static const Page_Theme no_theme{};
    const Page_Theme& theme = draw.theme ? *draw.theme : no_theme;
    const bool fast = draw.ink == 0 && draw.blend == 0 && !clip_mask.data;
    // Plain text of the colour drawn last takes the tables made for it.
    const bool same_ink = fast && theme.mode == Theme_Mode::None && scratch.cover_ready &&
                          colour == scratch.cover_colour;
    float alpha = (float)(colour >> 24) / 255.0f;
    float own[3] = {0, 0, 0}, k[3] = {0, 0, 0};
    if (!same_ink) {
        own[0] = (float)(colour & 255) / 255.0f, own[1] = (float)(colour >> 8 & 255) / 255.0f;
        own[2] = (float)(colour >> 16 & 255) / 255.0f;
        k[0] = own[0], k[1] = own[1], k[2] = own[2];
        if (theme.mode == Theme_Mode::Map) {
            for (int i = 0; i < 3; ++i)
                k[i] = theme.ink[i] + (theme.paper[i] - theme.ink[i]) * own[i];
        } else if (theme.mode == Theme_Mode::Invert) {
            float l = 0.2126f * own[0] + 0.7152f * own[1] + 0.0722f * own[2];
            for (int i = 0; i < 3; ++i)
                k[i] =
                    theme.paper[i] + (theme.ink[i] - theme.paper[i]) * clamp01(own[i] + 1 - 2 * l);
        }
        gamma_table(scratch, gamma_of(k));
        if (fast) {
            // Mask byte to the colour's weight out of 256, and the colour in the lanes of the
            // composite below.
            for (int i = 0; i < 256; ++i)
                scratch.cover[i] = (uint16_t)std::lround(scratch.gamma[i] * alpha * 256.0f);
            auto c8 = [](float v) { return (uint32_t)std::lround(clamp01(v) * 255.0f); };
            scratch.cover_lanes[0] = c8(k[0]) << 16 | c8(k[2]);
            scratch.cover_lanes[1] = 255u << 16 | c8(k[1]);
            scratch.cover_colour = colour;
            scratch.cover_ready = theme.mode == Theme_Mode::None;
        }
    }

    Pixel_Rect box{ax + mask->x, ay + mask->y, ax + mask->x + mask->width,
                   ay + mask->y + mask->height};
    Pixel_Rect r = rect_intersect(rect_intersect(box, clip), target_rect(target));
    if (!rect_empty(r) && mask->pixels) {
        const uint16_t* weights =
            fast ? mask_weights(*mask, scratch.gamma_exponent, scratch.gamma) : nullptr;
        if (weights) {
            const uint32_t a256 = (uint32_t)std::lround(clamp01(alpha) * 256.0f);
            weights_draw(target, r, box, mask->width, weights, a256, scratch.cover_lanes);
        } else if (fast) {
            // Plain text over the target: d + (colour - d) x weight, two channels per multiply.
            const uint32_t ink_rb = scratch.cover_lanes[0], ink_ag = scratch.cover_lanes[1];
            const uint16_t* cover = scratch.cover;
            for (int64_t y = r.y0; y < r.y1; ++y) {
                const uint8_t* mrow = mask->pixels + (y - box.y0) * mask->width - box.x0;
                uint32_t* drow = target_at(target, 0, y);
                int64_t x = r.x0;
#if defined(__SSE2__)
                // Four pixels at a time in 16-bit lanes; a weight of 0 keeps the pixel and one
                // of 256 gives the colour, so no pixel needs a branch. Runs of empty mask (the
                // margins of a glyph's box) are passed over four at a time.
                const __m128i ink_lo = _mm_set1_epi32((int)ink_rb);
                const __m128i ink_hi = _mm_set1_epi32((int)ink_ag);
                auto four = [&](uint32_t* p, uint32_t m4) {
                    __m128i w = _mm_set_epi32(
                        (int)(cover[m4 >> 24] * 0x10001u), (int)(cover[m4 >> 16 & 255] * 0x10001u),
                        (int)(cover[m4 >> 8 & 255] * 0x10001u), (int)(cover[m4 & 255] * 0x10001u));
                    blend_four(p, w, ink_lo, ink_hi);
                };
                for (; x + 8 <= r.x1; x += 8) {
                    uint64_t m8;
                    std::memcpy(&m8, mrow + x, 8);
                    if (!m8) continue;
                    if ((uint32_t)m8) four(drow + x, (uint32_t)m8);
                    if (m8 >> 32) four(drow + x + 4, (uint32_t)(m8 >> 32));
                }
                for (; x + 4 <= r.x1; x += 4) {
                    uint32_t m4;
                    std::memcpy(&m4, mrow + x, 4);
                    if (m4) four(drow + x, m4);
                }
#endif
                for (; x < r.x1; ++x) drow[x] = blend_one(drow[x], cover[mrow[x]], ink_rb, ink_ag);
            }
        }
        for (int64_t y = r.y0; y < r.y1 && !fast; ++y) {
            const uint8_t* mrow = mask->pixels + (y - box.y0) * mask->width;
            for (int64_t x = r.x0; x < r.x1; ++x) {
                uint8_t b = mrow[x - box.x0];
                if (!b) continue;
                float cov = scratch.gamma[b];
                uint32_t& d = *target_at(target, x, y);
                float weight = 1;
                if (clip_mask.data) {
                    weight =
                        clip_mask.data[(y - clip_mask.y) * clip_mask.stride + (x - clip_mask.x)];
                    if (!(weight > 0)) continue;
                }
                Color4 s;
                if (draw.ink != 0) {
                    s = ink_over(draw.ink, x, y, own, alpha, cov);
                } else {
                    float a = cov * alpha;
                    s = {k[0] * a, k[1] * a, k[2] * a, a};
                }
                d = blend_pixel(draw.blend, s, d, weight);
            }
        }
    }
}

} // namespace

void glyph_draw(const Pixel_Target& target, Pixel_Rect clip, const Vec2 corners[4],
                const Vec2 uvs[3], uint32_t colour, const Soft_Level& texture,
                const Glyph_Draw& draw, Soft_Scratch& scratch, const Clip_Mask& clip_mask,
                int64_t atlas, int64_t version) {
    int64_t ax, ay;
    bool private_mask;
    Glyph_Mask* mask =
        find_mask(corners, uvs, texture, draw, scratch, atlas, version, ax, ay, private_mask);
    if (!mask) return;
    mask_composite(target, clip, mask, ax, ay, colour, draw, scratch, clip_mask);
    if (private_mask) mask_free(mask);
}

bool glyph_place(const Vec2 corners[4], const Vec2 uvs[3], const Soft_Level& texture,
                 const Glyph_Draw& draw, uint32_t colour, Soft_Scratch& scratch, int64_t atlas,
                 int64_t version, Glyph_Placed& out) {
    // find_mask leaves the anchor unset when the glyph draws nothing.
    int64_t ax = 0, ay = 0;
    bool private_mask;
    Memo_Entry* entry = nullptr; // where the memo holds the mask, when it does
    Glyph_Mask* mask = find_mask(corners, uvs, texture, draw, scratch, atlas, version, ax, ay,
                                 private_mask, &entry);
    if (mask && private_mask) {
        mask_free(mask); // not kept by the cache: drawn by glyph_draw instead
        return false;
    }
    out.mask = mask;
    out.weights = nullptr;
    out.ax = (int32_t)ax, out.ay = (int32_t)ay; // within the pixel limits
    out.colour = colour;
    out.ink = draw.ink;
    // What the drawing needs of the mask, from the memo's entry when it has one (the mask
    // itself and its weights' header are lines of their own, further away).
    const bool inked = entry ? entry->inked != 0 : mask && mask->pixels;
    if (inked && draw.ink == 0) {
        // What mask_composite finds for plain text of this colour, found here once a colour.
        if (!scratch.place_ready || scratch.place_colour != colour) {
            float k[3] = {(float)(colour & 255) / 255.0f, (float)(colour >> 8 & 255) / 255.0f,
                          (float)(colour >> 16 & 255) / 255.0f};
            auto c8 = [](float v) { return (uint32_t)std::lround(clamp01(v) * 255.0f); };
            scratch.place_gamma = gamma_of(k);
            scratch.place_lanes[0] = c8(k[0]) << 16 | c8(k[2]);
            scratch.place_lanes[1] = 255u << 16 | c8(k[1]);
            scratch.place_a256 =
                (uint16_t)std::lround(clamp01((float)(colour >> 24) / 255.0f) * 256.0f);
            scratch.place_colour = colour;
            scratch.place_ready = true;
        }
        const float g = scratch.place_gamma;
        if (entry && entry->weights && entry->weights_for == g) {
            out.weights = entry->weights;
        } else {
            if (!mask->weights.load(std::memory_order_acquire) && g != scratch.gamma_exponent) {
                gamma_table(scratch, g);
                scratch.cover_ready = false; // its weights were made beside the old curve
            }
            out.weights = mask_weights(*mask, g, scratch.gamma);
            if (entry && out.weights) entry->weights = out.weights, entry->weights_for = g;
        }
        out.lanes[0] = scratch.place_lanes[0], out.lanes[1] = scratch.place_lanes[1];
        out.a256 = scratch.place_a256;
        if (entry) {
            out.x0 = (int32_t)(ax + entry->x), out.y0 = (int32_t)(ay + entry->y);
            out.width = entry->width, out.height = entry->height;
        } else {
            out.x0 = (int32_t)(ax + mask->x), out.y0 = (int32_t)(ay + mask->y);
            out.width = (int32_t)mask->width, out.height = (int32_t)mask->height;
        }
    }
    return true;
}

void glyph_placed_draw(const Pixel_Target& target, const Pixel_Rect& clip,
                       const Glyph_Placed& placed, Soft_Scratch& scratch) {
    if (placed.weights) {
        Pixel_Rect box{placed.x0, placed.y0, (int64_t)placed.x0 + placed.width,
                       (int64_t)placed.y0 + placed.height};
        Pixel_Rect r = rect_intersect(rect_intersect(box, clip), target_rect(target));
        if (rect_empty(r)) return;
        weights_draw(target, r, box, placed.width, placed.weights, placed.a256, placed.lanes);
        return;
    }
    static const Page_Theme no_theme{};
    Glyph_Draw draw{};
    draw.theme = &no_theme;
    draw.ink = placed.ink;
    if (placed.mask)
        mask_composite(target, clip, placed.mask, placed.ax, placed.ay, placed.colour, draw,
                       scratch, Clip_Mask{});
}

} // namespace render
