// Glyph files on disk. The file only grows, an entry counts once it is whole, and a reader
// trusts nothing it reads: every header is checked and every length is held against the size
// of the mapping before use, so a damaged or hostile file costs at most its own size.
// Covered by render/glyph/test/glyph_disk_test.cpp.
#include "render/glyph/glyph_disk.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include "base/bytes.h"
#include "base/clock.h"
#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/truetype.h"

namespace render {

static constexpr uint64_t fnv64_basis = 0xCBF29CE484222325ull, fnv64_prime = 0x100000001B3ull;
static constexpr uint32_t fnv32_basis = 0x811C9DC5u, fnv32_prime = 16777619u;
// Files in use are touched at most this often, so pruning sees them as young.
static constexpr int64_t touch_after_ns = 86'400'000'000'000;

static uint64_t fnv64(uint64_t h, const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * fnv64_prime;
    return h;
}

uint64_t face_identity(pdf::Font* font) {
    if (!font) return 0;
    if (font->identity_done) return font->identity;
    uint64_t id = 0;
    if (font->program != pdf::Font_Program::None && font->tt) {
        uint8_t program = uint8_t(pdf::Font_Program::TrueType);
        id = fnv64(fnv64_basis, font->glyph_matrix.data(), 6 * sizeof(double));
        id = fnv64(id, &program, 1);
        id = fnv64(id, font->tt->data.data(), font->tt->data.size());
        if (id == 0) id = 1;
    }
    font->identity = id;
    font->identity_done = true;
    return id;
}

uint32_t disk_settings_hash() {
    static std::atomic<uint32_t> kept{0};
    uint32_t h = kept.load(std::memory_order_acquire);
    if (h) return h;
    msdf::Tier_Params t = msdf::tier_params(0);
    char text[96];
    int n = std::snprintf(text, sizeof text, "%s|%d|%d|%d|%d|%g|%d", disk_magic, 1, int(t.ppem),
                          int(t.range), int(t.max_size), msdf::max_extent_em, int(msdf::max_edges));
    h = fnv32_basis;
    for (int i = 0; i < n; ++i) h = (h ^ uint8_t(text[i])) * fnv32_prime;
    if (h == 0) h = 1;
    kept.store(h, std::memory_order_release);
    return h;
}

std::string disk_path(const std::string& folder, bool own, uint64_t identity) {
    char name[48];
    if (own)
        std::snprintf(name, sizeof name, "%016llx-%08x.msdf", (unsigned long long)identity,
                      disk_settings_hash());
    else std::snprintf(name, sizeof name, "%016llx.msdf", (unsigned long long)identity);
    return folder + "/" + name;
}

Disk_Font* disk_font_open(const std::string& folder, bool own, uint64_t identity) {
    Disk_Font* df = new Disk_Font;
    df->path = disk_path(folder, own, identity);
    return df;
}

Disk_Font* disk_font(Disk_Store* store, Face face) {
    if (store->folder.empty()) return nullptr;
    uint64_t identity = 0;
    if (face.tag == Face_Tag::Font) identity = face_identity(face.font);
    else if (face.tag == Face_Tag::Glyph_Face) identity = uint64_t(face.glyph_face->identity);
    if (identity == 0) return nullptr;
    Disk_Font*& df = store->fonts[identity];
    if (!df) {
        df = disk_font_open(store->folder, store->own, identity);
        struct stat st;
        if (store->own && stat(df->path.c_str(), &st) == 0) {
            int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
            if (base::wall_ns() - mtime >= touch_after_ns + 1)
                utimensat(AT_FDCWD, df->path.c_str(), nullptr, 0);
        }
    }
    if (df->stamp != store->generation) {
        df->stamp = store->generation;
        if (disk_refresh(df)) disk_reset(df);
    }
    return df;
}

Disk_Header disk_entry_read(const uint8_t h[32], int64_t pixel_offset) {
    Disk_Header r;
    r.id = base::load_le32(h);
    Disk_Entry& e = r.entry;
    e.offset = pixel_offset;
    e.width = base::load_le16(h + 4);
    e.height = base::load_le16(h + 6);
    float f[5];
    for (int i = 0; i < 5; ++i) {
        uint32_t bits = base::load_le32(h + 8 + 4 * i);
        std::memcpy(&f[i], &bits, 4);
    }
    e.left = f[0], e.bottom = f[1], e.right = f[2], e.top = f[3], e.range = f[4];
    e.empty = h[28] != 0;
    bool finite = true;
    for (float v : f) finite = finite && std::isfinite(v);
    r.valid = e.empty || (e.width >= 1 && e.width <= disk_max_side && e.height >= 1 &&
                          e.height <= disk_max_side && finite);
    return r;
}

static void unmap(Disk_Font* df) {
    if (df->map) munmap(const_cast<uint8_t*>(df->map), size_t(df->mapped));
    df->map = nullptr;
    df->mapped = 0;
}

static int64_t file_size(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    return st.st_size;
}

static bool read_at(int fd, void* p, int64_t n, int64_t at) {
    uint8_t* b = static_cast<uint8_t*>(p);
    while (n > 0) {
        ssize_t k = pread(fd, b, size_t(n), at);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        b += k, n -= k, at += k;
    }
    return true;
}

bool disk_refresh(Disk_Font* df) {
    if (df->fd < 0) {
        // Never follow a link planted at the file's name; never create here.
        df->fd = open(df->path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (df->fd < 0) {
            // Only a file this user may not write is read without writing. A file not there
            // yet can be made by another process between the two opens: taking that one read
            // only would keep this run's glyphs out of it.
            if (errno != EACCES && errno != EPERM && errno != EROFS) return false;
            df->fd = open(df->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (df->fd < 0) return false;
            df->disabled = true;
        }
    }
    int64_t size = file_size(df->fd);
    if (size <= 7) return false;
    if (size > df->mapped) {
        void* m = mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, df->fd, 0);
        if (m == MAP_FAILED) return false;
        unmap(df);
        df->map = static_cast<const uint8_t*>(m);
        df->mapped = size;
    }
    if (df->scanned == 0) {
        if (std::memcmp(df->map, disk_magic, 8) != 0) return true;
        df->scanned = 8;
    }
    while (df->scanned + disk_header_size <= df->mapped) {
        // The headers are read, not looked at through the mapping: that would bring the whole
        // file into the process's memory, where only the pixels of glyphs in use belong.
        uint8_t head[disk_header_size];
        if (!read_at(df->fd, head, disk_header_size, df->scanned)) break;
        Disk_Header h = disk_entry_read(head, df->scanned + disk_header_size);
        if (!h.valid) return true;
        int64_t end = h.entry.offset + (h.entry.empty ? 0 : h.entry.width * h.entry.height * 4);
        if (end > df->mapped) break; // still being written, or torn
        if (h.id != disk_filler_id) df->index[h.id] = h.entry;
        df->scanned = end;
    }
    return false;
}

const uint8_t* disk_pixels(const Disk_Font* df, const Disk_Entry& e) {
    if (e.empty || !df->map) return nullptr;
    int64_t len = e.width * e.height * 4;
    if (e.offset < 0 || e.offset > df->mapped || len > df->mapped - e.offset) return nullptr;
    return df->map + e.offset;
}

static void put_f32(uint8_t* p, double v) {
    float f = float(v);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    base::store_le32(p, bits);
}

void disk_add(Disk_Font* df, uint32_t id, const msdf::Glyph_Bitmap& b) {
    if (df->disabled) return;
    uint8_t h[32] = {};
    base::store_le32(h, id);
    base::store_le16(h + 4, uint16_t(b.width));
    base::store_le16(h + 6, uint16_t(b.height));
    put_f32(h + 8, b.left);
    put_f32(h + 12, b.bottom);
    put_f32(h + 16, b.right);
    put_f32(h + 20, b.top);
    put_f32(h + 24, b.range);
    h[28] = b.empty ? 1 : 0;
    df->pending.insert(df->pending.end(), h, h + 32);
    if (!b.empty)
        df->pending.insert(df->pending.end(), b.pixels, b.pixels + b.width * b.height * 4);
}

bool disk_writable(Disk_Font* df) {
    if (df->fd >= 0) return true;
    size_t slash = df->path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        std::string dir = df->path.substr(0, slash);
        for (size_t at = 1; at <= dir.size(); ++at)
            if (at == dir.size() || dir[at] == '/') mkdir(dir.substr(0, at).c_str(), 0700);
    }
    // Glyph files hold nothing secret, but they are read as trusted cache by later runs: only
    // the user may write them, and a link planted at the name is never followed.
    df->fd = open(df->path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    return df->fd >= 0;
}

static bool write_at(int fd, const void* p, int64_t n, int64_t at) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
        ssize_t k = pwrite(fd, b, size_t(n), at);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        b += k, n -= k, at += k;
    }
    return true;
}

// The store is a cache: it leaves the file system this much free room, a quarter of it at
// most, so a filling store never takes the room the person's own files and the history need.
constexpr int64_t disk_room_kept = int64_t(256) << 20;

// Whether `bytes` more leave the file system of fd the room it keeps.
static bool room_for(int fd, int64_t bytes) {
    struct statvfs fs;
    if (fstatvfs(fd, &fs) != 0) return true; // not known: the write itself tells
    const int64_t unit = int64_t(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
    const int64_t free_bytes = int64_t(fs.f_bavail) * unit;
    const int64_t keep = std::min<int64_t>(disk_room_kept, int64_t(fs.f_blocks) * unit / 4);
    return free_bytes - bytes >= keep;
}

static Disk_Write give_up(Disk_Font* df, bool disable, bool broken = false) {
    if (disable) df->disabled = true;
    df->pending.clear();
    return {broken, false};
}

Disk_Write disk_cover_tail(Disk_Font* df) {
    if (df->pending.empty()) return {false, true};
    if (df->disabled || df->fd < 0) return give_up(df, false);
    int64_t size = file_size(df->fd);
    if (size < 0) return give_up(df, false);
    if (size <= 7) {
        if (!write_at(df->fd, disk_magic, 8, 0)) return give_up(df, false);
        size = 8;
    }
    if (disk_refresh(df)) return give_up(df, false, true);
    if (df->scanned < size) {
        int64_t tail = size - df->scanned;
        uint8_t h[32] = {};
        base::store_le32(h, disk_filler_id);
        int64_t span = disk_header_size;
        if (tail <= 32) {
            h[28] = 1;
        } else {
            int64_t n = (tail - 29) / 4;
            int64_t width = std::min<int64_t>(n, disk_max_side);
            int64_t height = (n + width - 1) / width;
            if (height > disk_max_side) return give_up(df, true);
            base::store_le16(h + 4, uint16_t(width));
            base::store_le16(h + 6, uint16_t(height));
            span += width * height * 4;
        }
        int64_t end = df->scanned + span;
        if (size < end) {
            std::vector<uint8_t> zeros(size_t(end - size), 0);
            if (!write_at(df->fd, zeros.data(), end - size, size)) return give_up(df, true);
        }
        if (!write_at(df->fd, h, 32, df->scanned)) return give_up(df, true);
        disk_refresh(df);
        if (df->scanned != end) return give_up(df, true);
        size = end;
    }
    if (size + int64_t(df->pending.size()) > disk_max_file) return give_up(df, true);
    // A nearly full disk: the glyphs stay in memory for this run, the file stops growing.
    if (!room_for(df->fd, int64_t(df->pending.size()))) return give_up(df, true);
    bool ok = write_at(df->fd, df->pending.data(), int64_t(df->pending.size()), size);
    df->pending.clear();
    if (ok) disk_refresh(df);
    return {false, ok};
}

bool disk_try_lock(Disk_Font* df) {
    if (df->fd < 0) return false;
    for (;;) {
        if (flock(df->fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

void disk_unlock(Disk_Font* df) {
    if (df->fd >= 0) flock(df->fd, LOCK_UN);
}

void disk_reset(Disk_Font* df) {
    unmap(df);
    if (df->fd >= 0) close(df->fd);
    df->fd = -1;
    df->index.clear();
    df->scanned = 0;
    if (unlink(df->path.c_str()) != 0 && errno != ENOENT) df->disabled = true;
}

void disk_font_close(Disk_Font* df) {
    if (!df) return;
    unmap(df);
    if (df->fd >= 0) close(df->fd);
    delete df;
}

void disk_store_close(Disk_Store* store) {
    for (auto& [id, df] : store->fonts) disk_font_close(df);
    store->fonts.clear();
}

} // namespace render
