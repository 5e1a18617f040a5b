// The index folder: MANIFEST, deletion and move files, the writer lock, opening, refreshing,
// closing, adding, deleting and committing. Covered by kivofind/content/test/index_test.cpp.
#include "kivofind/content/index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/file.h"
#include "base/mem.h"
#include "kivofind/content/seg_write.h"

namespace content {

namespace {

inline constexpr int refresh_tries = 6;
#ifdef KIVO_FUZZ_BUILD
inline constexpr auto refresh_pause = std::chrono::milliseconds(0); // fuzzing needs no waits
#else
inline constexpr auto refresh_pause = std::chrono::milliseconds(20);
#endif
inline constexpr int64_t lock_wait_ns = 400000000;
inline constexpr auto lock_pause = std::chrono::milliseconds(5);
inline constexpr size_t manifest_max = 64 << 20;
inline constexpr uint32_t move_reserve_max = 1048576;

enum class Read_Result { Ok, Missing, Failed };

// The whole file, telling a missing file apart from one that cannot be read now.
Read_Result read_whole(const std::string& path, std::string* out) {
    auto r = base::read_file(path, manifest_max * 16);
    if (r) {
        *out = std::move(*r);
        return Read_Result::Ok;
    }
    return r.error().code == ENOENT ? Read_Result::Missing : Read_Result::Failed;
}

std::string errno_text(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Writes a new file that no MANIFEST names yet: created fresh (never through a link), synced.
bool write_new_file(const std::string& path, const std::string& bytes, std::string* error) {
    int fd = create_private_file(path);
    if (fd < 0) {
        *error = errno_text("cannot create", path);
        return false;
    }
    auto w = base::write_all(fd, bytes);
    bool ok = bool(w) && fsync(fd) == 0;
    if (!ok) *error = errno_text("cannot write", path);
    if (close(fd) != 0 && ok) {
        *error = errno_text("cannot write", path);
        ok = false;
    }
    return ok;
}

void sync_dir(const std::string& dir) {
    int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fsync(fd);
        close(fd);
    }
}

// A count of the MANIFEST: the value of the field's leading digits (the rest is ignored), 0
// when it starts with none.
uint64_t parse_uint(std::string_view f) {
    uint64_t v = 0;
    for (char c : f) {
        if (c < '0' || c > '9') break;
        v = v > (UINT64_MAX - 9) / 10 ? UINT64_MAX : v * 10 + uint64_t(c - '0');
    }
    return v;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(uint8_t(line[i]))) ++i;
        size_t j = i;
        while (j < line.size() && !std::isspace(uint8_t(line[j]))) ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// Why a segment's files could not be read: damage (left out of the index) or a passing
// failure (the open is refused rather than losing the segment).
enum class Load { Ok, Damaged, Failed };

Load read_del(const std::string& dir, Segment& s) {
    if (s.del_gen == 0) return Load::Ok;
    std::string b;
    Read_Result r = read_whole(join_path(dir, del_file_name(s.id, s.del_gen)), &b);
    if (r != Read_Result::Ok) return r == Read_Result::Missing ? Load::Damaged : Load::Failed;
    const size_t words = (size_t(s.docs) + 63) / 64;
    const auto* p = reinterpret_cast<const uint8_t*>(b.data());
    if (b.size() != 8 * words + 8 || base::load_le32(p) != s.docs ||
        crc32c(p, b.size() - 4) != base::load_le32(p + b.size() - 4))
        return Load::Damaged;
    s.live.assign(words, 0);
    uint32_t live = 0;
    for (size_t w = 0; w < words; ++w) {
        uint64_t v = base::load_le64(p + 4 + 8 * w);
        s.live[w] = v;
        if (w + 1 == words && s.docs % 64) v &= (uint64_t(1) << (s.docs % 64)) - 1;
        live += uint32_t(__builtin_popcountll(v));
    }
    s.live_count = live;
    s.deletions_changed = false;
    seg_count_flagged(s);
    return Load::Ok;
}

Load read_mov(const std::string& dir, Segment& s) {
    if (s.mov_gen == 0) return Load::Ok;
    std::string b;
    Read_Result r = read_whole(join_path(dir, mov_file_name(s.id, s.mov_gen)), &b);
    if (r != Read_Result::Ok) return r == Read_Result::Missing ? Load::Damaged : Load::Failed;
    const auto* p = reinterpret_cast<const uint8_t*>(b.data());
    if (b.size() < 8 || crc32c(p, b.size() - 4) != base::load_le32(p + b.size() - 4))
        return Load::Damaged;
    const uint32_t head = base::load_le32(p);
    const uint32_t count = head & 0x7FFFFFFFu;
    const bool extra = head >> 31;
    const size_t end = b.size() - 4;
    std::vector<Doc_Move> moves;
    moves.reserve(std::min(count, move_reserve_max));
    size_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        if (end - at < 8) return Load::Damaged;
        Doc_Move m;
        m.doc = base::load_le32(p + at);
        const uint32_t len = base::load_le32(p + at + 4);
        at += 8;
        if (m.doc >= s.docs || end - at < len) return Load::Damaged;
        m.name = std::string_view(b.data() + at, len);
        at += len;
        if (extra) {
            if (end - at < 17) return Load::Damaged;
            m.has_values = p[at] == 1;
            m.value = base::load_le64(p + at + 1);
            m.time = base::load_le64(p + at + 9);
            at += 17;
        }
        moves.push_back(m);
    }
    seg_move_docs(s, moves.data(), moves.size());
    s.moves_changed = false;
    return Load::Ok;
}

// Opens a segment of the MANIFEST with its deletion and move files.
Segment* load_segment(const std::string& dir, const Manifest::Entry& e, Load* how) {
    const std::string name = seg_file_name(e.id);
    errno = 0;
    auto opened = seg_open(join_path(dir, name));
    if (!opened) {
        // A file that cannot be opened now (descriptors, memory, I/O) is not a damaged one.
        *how = opened.error() == Seg_Cannot_Read && errno != ENOENT && errno != 0 ? Load::Failed
                                                                                  : Load::Damaged;
        return nullptr;
    }
    Segment* s = *opened;
    s->id = e.id;
    s->del_gen = e.del_gen;
    s->mov_gen = e.mov_gen;
    s->file_name = name;
    *how = read_del(dir, *s);
    if (*how == Load::Ok) *how = read_mov(dir, *s);
    if (*how != Load::Ok) {
        seg_close(s);
        return nullptr;
    }
    return s;
}

// The OFD write lock on "LOCK": it belongs to this open file, so two writers of one process
// exclude each other as two processes do.
int lock_file(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Makes the folder (0700) and checks that it is a folder of this user that nobody else can
// write, since the writer creates and removes files in it by name.
bool own_folder(const std::string& dir) {
    std::string partial;
    for (size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || (dir[i] == '/' && i > 0)) {
            partial = dir.substr(0, i);
            if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && st.st_uid == geteuid() && fchmod(fd, 0700) == 0;
    close(fd);
    return ok;
}

void cleanup_dir(Index& ix) {
    DIR* d = opendir(ix.dir.empty() ? "." : ix.dir.c_str());
    if (!d) return;
    std::vector<std::string> keep;
    for (const Segment* s : ix.segs) {
        keep.push_back(s->file_name);
        keep.push_back(del_file_name(s->id, s->del_gen));
        if (s->mov_gen) keep.push_back(mov_file_name(s->id, s->mov_gen));
    }
    std::vector<std::string> remove;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (!n.starts_with("seg-") && !(n.size() >= 9 && n.starts_with("MANIFEST."))) continue;
        if (std::find(keep.begin(), keep.end(), n) == keep.end()) remove.emplace_back(n);
    }
    closedir(d);
    for (const std::string& n : remove) unlink(join_path(ix.dir, n).c_str());
}

void sweep_orphans(Index& ix) {
    for (const auto& [key, head] : ix.registry.heads) {
        Reg_Iter it = reg_walk(ix.registry, key);
        std::vector<std::pair<Segment*, uint32_t>> found;
        Segment* s;
        uint32_t d;
        bool alias, primary = false;
        while (reg_next_live(ix.registry, ix.segs, it, &s, &d, &alias)) {
            if (!alias) {
                primary = true;
                break;
            }
            found.push_back({s, d});
        }
        if (!primary)
            for (auto [seg, doc] : found) seg_delete_doc(*seg, doc);
    }
}

void close_segments(std::vector<Segment*>& segs) {
    for (Segment* s : segs) seg_close(s);
    segs.clear();
}

// Whether the open segment is the file its name gives now: a writer that started afresh over a
// damaged MANIFEST hands the same ids and generations out again, for other files. (A mapped
// segment keeps its file's inode; one read into memory does not, hence the time and size.)
bool same_file(const std::string& dir, const Segment& s) {
    if (s.file_ino == 0) return true;
    struct stat st;
    return stat(join_path(dir, s.file_name).c_str(), &st) == 0 &&
           uint64_t(st.st_dev) == s.file_dev && uint64_t(st.st_ino) == s.file_ino &&
           int64_t(st.st_size) == s.size &&
           int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec == s.file_mtime_ns;
}

// Whether an open segment stands for the MANIFEST's entry.
bool same_segment(const std::string& dir, const Manifest::Entry& e, const Segment& s) {
    return e.id == s.id && e.del_gen == s.del_gen && e.mov_gen == s.mov_gen && same_file(dir, s);
}

bool same_entries(const std::string& dir, const Manifest& m, const std::vector<Segment*>& segs) {
    if (m.segs.size() != segs.size()) return false;
    for (size_t i = 0; i < segs.size(); ++i)
        if (!same_segment(dir, m.segs[i], *segs[i])) return false;
    return true;
}

std::string del_bytes(const Segment& s) {
    const size_t words = (size_t(s.docs) + 63) / 64;
    Bytes b;
    put_u32(b, s.docs);
    for (size_t w = 0; w < words; ++w) put_u64(b, s.live.empty() ? ~uint64_t(0) : s.live[w]);
    put_u32(b, crc32c(b.data(), b.size()));
    return std::string(b.begin(), b.end());
}

std::string mov_bytes(Segment& s) {
    std::vector<Doc_Move> moves = seg_moves_list(s);
    Bytes b;
    put_u32(b, uint32_t(moves.size()) | 0x80000000u);
    for (const Doc_Move& m : moves) {
        put_u32(b, m.doc);
        put_u32(b, uint32_t(m.name.size()));
        put_bytes(b, {reinterpret_cast<const uint8_t*>(m.name.data()), m.name.size()});
        b.push_back(m.has_values ? 1 : 0);
        put_u64(b, m.value);
        put_u64(b, m.time);
    }
    put_u32(b, crc32c(b.data(), b.size()));
    return std::string(b.begin(), b.end());
}

// The names of a segment the writer opened: its records', and for one with moves a look-up
// always (see index_delete_name).
void note_names(Index& ix, const Segment& s) {
    for (uint32_t d = 0; d < s.docs; ++d) {
        Doc_Record r;
        if (seg_doc(s, d, &r)) name_filter_add(ix.names, name_hash(r.name));
    }
    seg_drop_pages(s);
}

// Writes the in-memory segment as the next segment and appends it. False on failure (the
// documents stay in memory).
bool write_mem(Index& ix, bool* wrote) {
    *wrote = false;
    const std::string name = seg_file_name(ix.next);
    const std::string tmp = join_path(ix.dir, name + ".tmp");
    uint32_t docs = 0;
    // The segment is at its largest now, and the writer's buffers come on top: the heap's free
    // room goes back first. The adders' texts, freed into it, stay there as touched pages up to
    // the allocator's trim threshold (25 MiB once a 12.7 MB text has been freed), so that a
    // commit after many small documents held 25 MiB of free heap beside the segment.
    base::heap_give_back();
    if (!ms_write(ix.mem, tmp, &docs)) {
        ix.last_error = errno_text("cannot write", tmp);
        return false;
    }
    if (docs == 0) { // every document was deleted again: nothing to add
        ms_clear(ix.mem);
        return true;
    }
    const std::string final_path = join_path(ix.dir, name);
    if (rename(tmp.c_str(), final_path.c_str()) != 0) {
        ix.last_error = errno_text("cannot rename", tmp);
        return false;
    }
    auto opened = seg_open(final_path);
    if (!opened) {
        ix.last_error = "cannot open the new segment " + final_path;
        return false;
    }
    Segment* s = *opened;
    s->id = ix.next;
    s->file_name = name;
    for (uint32_t d = 0; d < ix.mem.docs.size; ++d)
        if (!ix.mem.docs[d].deleted) name_filter_add(ix.names, name_hash(ms_doc_name(ix.mem, d)));
    ix.segs.push_back(s);
    reg_sync(ix.registry, ix.segs);
    ++ix.next;
    ms_clear(ix.mem);
    // The commit freed the writer's buffers and the adders' texts are gone: give the free
    // pages back (indexing 1 GB of documentation peaked at 79.8 MiB without this, 73.3 with).
    base::heap_give_back();
    *wrote = true;
    return true;
}

} // namespace

std::string join_path(std::string_view dir, std::string_view name) {
    std::string p(dir);
    if (!p.empty() && p.back() != '/' && p.back() != '\\') p += '/';
    p += name;
    return p;
}

std::string seg_file_name(int32_t id) {
    char b[32];
    std::snprintf(b, sizeof b, "seg-%08d.kfs", id);
    return b;
}
std::string del_file_name(int32_t id, int32_t gen) {
    char b[48];
    std::snprintf(b, sizeof b, "seg-%08d.del-%d", id, gen);
    return b;
}
std::string mov_file_name(int32_t id, int32_t gen) {
    char b[48];
    std::snprintf(b, sizeof b, "seg-%08d.mov-%d", id, gen);
    return b;
}

Manifest_State read_manifest(const std::string& dir, Manifest* out) {
    *out = Manifest{};
    std::string text;
    Read_Result r = read_whole(join_path(dir, "MANIFEST"), &text);
    if (r == Read_Result::Missing) return Manifest_State::Missing;
    if (r == Read_Result::Failed) return Manifest_State::Unreadable;
    // A newer writer's file is recognised by its first line before any other check.
    if (text.starts_with("KFCIDX ")) {
        uint64_t v = 0;
        size_t k = 7;
        for (; k < text.size() && k < 16 && text[k] >= '0' && text[k] <= '9'; ++k)
            v = v * 10 + uint64_t(text[k] - '0');
        if (v > 3 && k < text.size() && text[k] == '\n') return Manifest_State::Newer;
    }
    const size_t crc_at = text.find("crc ");
    if (crc_at == std::string::npos) return Manifest_State::Corrupt;
    std::string_view rest = std::string_view(text).substr(crc_at + 4);
    while (!rest.empty() && std::isspace(uint8_t(rest.front()))) rest.remove_prefix(1);
    while (!rest.empty() && std::isspace(uint8_t(rest.back()))) rest.remove_suffix(1);
    if (rest.empty()) return Manifest_State::Corrupt;
    uint64_t want = 0;
    bool past = false; // more than 32 bits: no checksum's value
    for (char c : rest) {
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (v < 0) return Manifest_State::Corrupt;
        want = want << 4 | uint64_t(v);
        past = past || want > UINT32_MAX;
    }
    if (past || crc32c(reinterpret_cast<const uint8_t*>(text.data()), crc_at) != want)
        return Manifest_State::Corrupt;
    Manifest m;
    bool first = true;
    size_t i = 0;
    while (i < text.size()) {
        size_t e = text.find('\n', i);
        if (e == std::string::npos) e = text.size();
        std::string_view line(text.data() + i, e - i);
        i = e + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first) {
            if (line != "KFCIDX 1" && line != "KFCIDX 2" && line != "KFCIDX 3")
                return Manifest_State::Corrupt;
            first = false;
            continue;
        }
        std::vector<std::string_view> f = fields(line);
        if (f.size() < 2) continue;
        if (f[0] == "gen") m.gen = int64_t(parse_uint(f[1]));
        else if (f[0] == "next") m.next = int32_t(parse_uint(f[1]));
        else if (f[0] == "langs") m.langs = int32_t(parse_uint(f[1]));
        else if (f[0] == "seg" && f.size() >= 3)
            m.segs.push_back({int32_t(parse_uint(f[1])), int32_t(parse_uint(f[2])),
                              f.size() >= 4 ? int32_t(parse_uint(f[3])) : 0});
    }
    if (first) return Manifest_State::Corrupt;
    *out = std::move(m);
    return Manifest_State::Ok;
}

std::string manifest_text(int64_t gen, int32_t next, int32_t langs,
                          const std::vector<Segment*>& segs) {
    char b[128];
    std::snprintf(b, sizeof b, "KFCIDX 3\ngen %lld\nnext %d\nlangs %d\n", (long long)gen, next,
                  langs);
    std::string t = b;
    for (const Segment* s : segs) {
        if (s->mov_gen) std::snprintf(b, sizeof b, "seg %d %d %d\n", s->id, s->del_gen, s->mov_gen);
        else std::snprintf(b, sizeof b, "seg %d %d\n", s->id, s->del_gen);
        t += b;
    }
    std::snprintf(b, sizeof b, "crc %08x\n",
                  crc32c(reinterpret_cast<const uint8_t*>(t.data()), t.size()));
    return t + b;
}

std::string index_refresh(Index& ix) {
    if (ix.writer) return {};
    for (int attempt = 0; attempt < refresh_tries; ++attempt) {
        if (attempt) std::this_thread::sleep_for(refresh_pause);
        Manifest m;
        Manifest_State st = read_manifest(ix.dir, &m);
        if (st == Manifest_State::Missing) {
            close_segments(ix.segs);
            ix.gen = 0;
            ix.next = ix.langs = 0;
            reg_sync(ix.registry, ix.segs);
            return {};
        }
        if (st != Manifest_State::Ok) continue;
        // Unchanged only when every segment, generation and file is the same, not just the
        // count.
        if (m.gen == ix.gen && m.gen != 0 && same_entries(ix.dir, m, ix.segs)) return {};
        std::vector<Segment*> fresh, opened;
        bool failed = false;
        for (const Manifest::Entry& e : m.segs) {
            Segment* reuse = nullptr;
            for (Segment* s : ix.segs)
                if (same_segment(ix.dir, e, *s)) reuse = s;
            if (reuse) {
                fresh.push_back(reuse);
                continue;
            }
            Load how;
            Segment* s = load_segment(ix.dir, e, &how);
            if (!s) {
                failed = true;
                break;
            }
            fresh.push_back(s);
            opened.push_back(s);
        }
        if (failed) {
            close_segments(opened);
            continue;
        }
        for (Segment* s : ix.segs)
            if (std::find(fresh.begin(), fresh.end(), s) == fresh.end()) seg_close(s);
        ix.segs = std::move(fresh);
        ix.gen = m.gen;
        ix.next = m.next;
        ix.langs = m.langs;
        reg_sync(ix.registry, ix.segs);
        return {};
    }
    return "The index could not be read.";
}

base::Result<Index*, std::string> index_open(const std::string& dir) {
    auto* ix = new Index;
    ix->dir = dir;
    std::string error = index_refresh(*ix);
    if (!error.empty()) {
        index_close(ix);
        return base::err(std::move(error));
    }
    return ix;
}

Index* index_open_writer(const std::string& dir) {
    const int64_t start = base::monotonic_ns();
    int fd = -1;
    for (;;) {
        if (own_folder(dir)) fd = lock_file(join_path(dir, "LOCK"));
        if (fd >= 0) break;
        if (base::monotonic_ns() - start > lock_wait_ns) return nullptr;
        std::this_thread::sleep_for(lock_pause);
    }
    auto* ix = new Index;
    ix->dir = dir;
    ix->writer = true;
    ix->lock_fd = fd;
    Manifest m;
    switch (read_manifest(dir, &m)) {
    case Manifest_State::Ok: break;
    case Manifest_State::Missing: break;
    case Manifest_State::Corrupt: break; // derived data: starts empty, rebuilt by its owner
    case Manifest_State::Unreadable:
    case Manifest_State::Newer: index_close(ix); return nullptr;
    }
    ix->gen = m.gen;
    ix->next = m.next;
    ix->langs = m.langs;
    for (const Manifest::Entry& e : m.segs) {
        Load how;
        Segment* s = load_segment(dir, e, &how);
        if (s) {
            note_names(*ix, *s);
            ix->segs.push_back(s);
            continue;
        }
        ix->stale_manifest = true;
        if (how == Load::Failed) {
            // Leaving it out would let the clean-up remove a good segment.
            index_close(ix);
            return nullptr;
        }
    }
    if (ix->next == 0) ix->next = 1;
    ix->registry.all_documents = true;
    reg_sync(ix->registry, ix->segs);
    if (ix->registry.aliases > 0) sweep_orphans(*ix);
    // Segments left out leave the MANIFEST before the clean-up removes their files, so readers
    // never find it naming files that are gone (should this fail, the next commit publishes).
    if (ix->stale_manifest) (void)commit_locked(*ix, true);
    cleanup_dir(*ix);
    return ix;
}

void index_close(Index* ix) {
    if (!ix) return;
    if (ix->writer) ms_free(ix->mem);
    if (ix->lock_fd >= 0) close(ix->lock_fd);
    close_segments(ix->segs);
    reg_free(ix->registry);
    delete ix;
}

void name_filter_add(Name_Filter& f, uint64_t hash) {
    const uint32_t fp = uint32_t(hash >> 32) | 1;
    if (2 * (f.count + 1) > f.slots.size()) {
        std::vector<uint32_t> old = std::move(f.slots);
        f.slots.assign(std::max<size_t>(1024, 2 * old.size()), 0);
        const size_t mask = f.slots.size() - 1;
        for (uint32_t v : old) {
            if (!v) continue;
            size_t at = (v >> 1) & mask;
            while (f.slots[at]) at = (at + 1) & mask;
            f.slots[at] = v;
        }
    }
    const size_t mask = f.slots.size() - 1;
    size_t at = (fp >> 1) & mask;
    for (; f.slots[at]; at = (at + 1) & mask)
        if (f.slots[at] == fp) return;
    f.slots[at] = fp;
    ++f.count;
}

bool name_filter_may_hold(const Name_Filter& f, uint64_t hash) {
    if (f.slots.empty()) return false;
    const uint32_t fp = uint32_t(hash >> 32) | 1;
    const size_t mask = f.slots.size() - 1;
    for (size_t at = (fp >> 1) & mask; f.slots[at]; at = (at + 1) & mask)
        if (f.slots[at] == fp) return true;
    return false;
}

void index_delete_name(Index& ix, std::string_view name) {
    index_replaced(ix, name, ms_find_name(ix.mem, name));
}

void index_replaced(Index& ix, std::string_view name, int64_t older) {
    if (older >= 0) ms_delete_doc(ix.mem, uint32_t(older));
    const bool maybe = name_filter_may_hold(ix.names, name_hash(name));
    for (Segment* s : ix.segs) {
        // A moved name is the segment's own to answer for.
        if (!maybe && !s->moves.load(std::memory_order_acquire)) continue;
        uint32_t d;
        if (!seg_find_name(*s, name, &d) || !seg_is_live(*s, d)) continue;
        Doc_Record rec;
        if (ix.registry.aliases > 0 && seg_doc(*s, d, &rec) && !(rec.key[0] & 1) &&
            (rec.key[0] | rec.key[1])) {
            // A deleted primary hands its content to a surviving alias of the same key.
            Reg_Iter it = reg_walk(ix.registry, {rec.key[0], rec.key[1]});
            Segment* as = nullptr;
            uint32_t ad = 0;
            Segment* ws;
            uint32_t wd;
            bool alias, other_primary = false;
            while (reg_next_live(ix.registry, ix.segs, it, &ws, &wd, &alias)) {
                if (alias && !as) as = ws, ad = wd;
                if (!alias && !(ws == s && wd == d)) {
                    other_primary = true;
                    break;
                }
            }
            Doc_Record ar;
            if (as && !other_primary && seg_doc(*as, ad, &ar)) {
                Doc_Move mv{d, ar.name, ar.value, ar.time, true};
                seg_move_docs(*s, &mv, 1);
                seg_delete_doc(*as, ad);
                continue;
            }
        }
        seg_delete_doc(*s, d);
    }
}

bool name_is_live(const Index& ix, Name_Key key) {
    key.w0 &= ~uint64_t(1);
    if (ix.mem.keys.contains(key)) return true;
    Reg_Iter it = reg_walk(ix.registry, key);
    Segment* s;
    uint32_t d;
    bool alias;
    while (reg_next_live(ix.registry, ix.segs, it, &s, &d, &alias))
        if (!alias) return true;
    return false;
}

inline constexpr int64_t trim_every_bytes = 8 << 20;

bool index_add(Index& ix, std::string_view name, std::string_view text, uint64_t value,
               uint64_t time, uint16_t flags, Lang lang) {
    bool full;
    {
        std::lock_guard<std::mutex> g(ix.mutex);
        // The writer's own memory lies in mapped pages; the heap's free room is what the
        // adders' freed texts left there, resident up to the allocator's trim threshold (25 MiB
        // once a 12.7 MB text was freed). It goes back after every 8 MiB of text.
        ix.untrimmed += int64_t(text.size());
        if (ix.untrimmed >= trim_every_bytes) {
            base::heap_give_back();
            ix.untrimmed = 0;
        }
        Mem_Seg& m = ix.mem;
        // The older document goes only once the new one is in: one refused keeps it.
        const int64_t older = ms_find_name(m, name);
        if (!ms_add_text(m, name, text, value, time, flags, lang)) {
            ix.last_error = "out of memory: " + std::string(name) + " was not added";
            return false;
        }
        index_replaced(ix, name, older);
        ix.langs |= int32_t(1u << uint8_t(lang));
        full = m.bytes >= ix.flush_budget;
    }
    return full ? index_commit(ix) : true;
}

bool index_commit(Index& ix) {
    std::lock_guard<std::mutex> g(ix.mutex);
    return commit_locked(ix, false);
}

bool commit_locked(Index& ix, bool forced) {
    ix.last_error.clear();
    bool wrote = false;
    if (!ix.mem.docs.empty() && !write_mem(ix, &wrote)) return false;
    for (Segment* s : ix.segs) {
        if (!s->deletions_changed) continue;
        const int32_t g = s->del_gen + 1;
        if (!write_new_file(join_path(ix.dir, del_file_name(s->id, g)), del_bytes(*s),
                            &ix.last_error))
            return false;
        if (s->del_gen) ix.obsolete.push_back(del_file_name(s->id, s->del_gen));
        s->del_gen = g;
        s->deletions_changed = false;
        wrote = true;
    }
    for (Segment* s : ix.segs) {
        if (!s->moves_changed) continue;
        const int32_t g = s->mov_gen + 1;
        if (!write_new_file(join_path(ix.dir, mov_file_name(s->id, g)), mov_bytes(*s),
                            &ix.last_error))
            return false;
        if (s->mov_gen) ix.obsolete.push_back(mov_file_name(s->id, s->mov_gen));
        s->mov_gen = g;
        s->moves_changed = false;
        wrote = true;
    }
    if (!forced && !wrote && ix.gen != 0 && !ix.stale_manifest) return true;
    // Until the new MANIFEST is in place the one on disk is behind this writer's list, so a
    // commit after a failed publication publishes again.
    ix.stale_manifest = true;
    std::erase_if(ix.segs, [&](Segment* s) {
        if (s->live_count != 0) return false;
        ix.obsolete.push_back(s->file_name);
        if (s->del_gen) ix.obsolete.push_back(del_file_name(s->id, s->del_gen));
        if (s->mov_gen) ix.obsolete.push_back(mov_file_name(s->id, s->mov_gen));
        seg_close(s);
        return true;
    });
    reg_sync(ix.registry, ix.segs);
    ++ix.gen;
    const std::string tmp = join_path(ix.dir, "MANIFEST.new");
    if (!write_new_file(tmp, manifest_text(ix.gen, ix.next, ix.langs, ix.segs), &ix.last_error))
        return false;
    if (rename(tmp.c_str(), join_path(ix.dir, "MANIFEST").c_str()) != 0) {
        ix.last_error = errno_text("cannot rename", tmp);
        return false;
    }
    sync_dir(ix.dir);
    ix.stale_manifest = false;
    std::erase_if(ix.obsolete, [&](const std::string& n) {
        const std::string p = join_path(ix.dir, n);
        return unlink(p.c_str()) == 0 || errno == ENOENT;
    });
    return true;
}

} // namespace content
