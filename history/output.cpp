// The captured-output store: segment records, incremental scans, appends, the cap, forgetting
// by rewrite, and the index mark. Covered by history/test/output_test.cpp.
#include "history/output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <lz4.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "base/bytes.h"
#include "base/file.h"
#include "base/mem.h"
#include "history/file_posix.h"
#include "history/records.h"
#include "lz4/lz4.h"

namespace history {

namespace {

// Writes run output as framed, checksummed records and finds them again by scanning. out_encode
// builds a record and output_append adds it to the current segment; output_refresh passes the
// unread bytes of each segment through segment_walk, whose sink fills st.locations, and
// output_read_loc reads one record back from there. st.scans remembers how far each segment was
// read, and purge_seg drops both kinds of state together. output_enforce_cap and output_forget_ids
// refresh under the exclusive lock before they choose what to remove, then note the removed ids
// for the index.
constexpr uint32_t Mark_Magic = 0x324B524D; // "MRK2"
constexpr int append_attempts = 7;
constexpr int open_attempts = 10;

void unlock(int fd) { flock(fd, LOCK_UN); }

// nanosleep stores the time left back into t, so a signal does not lengthen the wait. ms must be
// below 1000, as the nanosecond field may not reach a full second.
void sleep_ms(long ms) {
    timespec t{0, ms * 1000000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {}
}

// Makes each prefix in turn: "/a/b" tries "/a", then "/a/b". Starting at 1 skips the leading
// slash. mkdir also reports EEXIST for a plain file, which is why the end of the path is checked
// to be a folder.
bool make_dirs(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Succeeds only if as many bytes arrive as fstat reported; on a short read out holds unusable
// contents, so callers must look at the result.
bool read_whole(const std::string& path, std::string& out) {
    int fd = open_read(path);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok) {
        out.resize(size_t(st.st_size));
        ok = read_at(fd, reinterpret_cast<uint8_t*>(out.data()), st.st_size, 0) == st.st_size;
    }
    close(fd);
    return ok;
}

// A segment number from a folder entry's name, or 0.
uint32_t segment_number(const char* name) {
    size_t n = strlen(name);
    if (n < 9 || strncmp(name, "out-", 4) != 0 || strcmp(name + n - 4, ".dat") != 0) return 0;
    uint64_t v = 0;
    for (size_t i = 4; i < n - 4; i++) {
        if (name[i] < '0' || name[i] > '9') return 0;
        v = v * 10 + uint64_t(name[i] - '0');
        if (v > 2147483647) return 0;
    }
    return uint32_t(v);
}

// Searches after at, not at it, so a caller that jumps to the result always moves forward. 0xA5 is
// the marker's lowest byte and so comes first in the file; memchr leaps to it before all four
// bytes are compared. With valid set, a marker counts only if a whole record with a good checksum
// starts there.
int64_t next_marker(const uint8_t* p, int64_t len, int64_t at, bool valid) {
    for (int64_t q = at + 1; q + 4 <= len; q++) {
        const void* hit = memchr(p + q, 0xA5, size_t(len - q));
        if (!hit) return -1;
        q = static_cast<const uint8_t*>(hit) - p;
        if (q + 4 > len) return -1;
        if (base::load_le32(p + q) != Out_Marker) continue;
        if (!valid || out_frame_check(p, len, q)) return q;
    }
    return -1;
}

// The bytes from at on could be the start of a record still being written.
bool cut_record(const uint8_t* p, int64_t len, int64_t at) {
    int64_t rest = len - at;
    uint8_t marker[4];
    base::store_le32(marker, Out_Marker);
    if (rest < 8) return memcmp(p + at, marker, size_t(std::min<int64_t>(rest, 4))) == 0;
    if (base::load_le32(p + at) != Out_Marker) return false;
    uint32_t body = base::load_le32(p + at + 4);
    return body >= out_body_min && body <= out_body_max && at + out_head + body > len;
}

// Assignment replaces an earlier location of the same run, so of two records the one walked later
// is the one found.
void loc_sink(void* data, const Out_Record& r) {
    auto* s = static_cast<std::pair<Out_Store*, uint32_t>*>(data);
    s->first->locations[r.id] = {int32_t(s->second), r.offset, r.length};
}

struct Keep {
    const std::set<uint64_t>* forget;
    const uint8_t* base;
    std::string out;
};

// Offsets index straight into base because output_forget_ids walks the whole file from 0. Only
// valid records reach a sink, so damaged stretches are left out of the rewritten file too.
void keep_sink(void* data, const Out_Record& r) {
    auto* k = static_cast<Keep*>(data);
    if (k->forget->count(r.id)) return;
    k->out.append(reinterpret_cast<const char*>(k->base + r.offset), size_t(r.length));
}

// Lowest byte first on every machine, to match the load_le64 calls that read these values.
void put64(std::string& b, uint64_t v) {
    for (int i = 0; i < 8; i++) b += char(v >> (8 * i));
}

} // namespace

bool output_open(Out_Store& st, const std::string& data_dir) {
    if (data_dir.empty()) return false;
    st.folder = data_dir + "/history-output";
    st.index_folder = st.folder + "/index";
    // Up to 10 tries with 5 ms between them, so 45 ms of waiting at most before giving up.
    for (int i = 0;; i++) {
        if (make_dirs(st.index_folder)) break;
        if (i + 1 >= open_attempts) return false;
        sleep_ms(5);
    }
    st.lock_fd =
        open((st.folder + "/out.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (st.lock_fd < 0) return false;
    std::vector<uint32_t> segs = out_segments(st);
    // Appending resumes in the highest segment present; an empty folder starts at 1, since 0 means
    // "no segment" in segment_number.
    st.current = segs.empty() ? 1 : int32_t(segs.back());
    return true;
}

void output_close(Out_Store& st) {
    close_fd(st.lock_fd);
    close_fd(st.append_fd);
    st.locations.clear();
    st.scans.clear();
}

std::vector<uint32_t> out_segments(const Out_Store& st) {
    std::vector<uint32_t> out;
    DIR* d = opendir(st.folder.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d))
        if (uint32_t n = segment_number(e->d_name)) out.push_back(n);
    closedir(d);
    // readdir gives no useful order. Callers rely on the numeric sort for binary_search, for
    // treating the last entry as the newest, and for removing the oldest first; by name, "out-10"
    // would come before "out-9".
    std::sort(out.begin(), out.end());
    return out;
}

std::string out_segment_path(const Out_Store& st, uint32_t segment) {
    return st.folder + "/out-" + std::to_string(segment) + ".dat";
}

// A record is the marker at 0, the body length at 4, the body's checksum at 8 and the body from
// 12: id, raw length at 20, packed bytes from 24. The length is held to its limits and to the
// buffer before the checksum runs over it, so a damaged length cannot lead past the end.
uint32_t out_frame_check(const uint8_t* p, int64_t len, int64_t pos) {
    if (pos < 0 || pos + out_head > len) return 0;
    if (base::load_le32(p + pos) != Out_Marker) return 0;
    uint32_t body = base::load_le32(p + pos + 4);
    if (body < out_body_min || body > out_body_max || pos + out_head + body > len) return 0;
    if (crc32c(p + pos + out_head, body) != base::load_le32(p + pos + 8)) return 0;
    return body + out_head;
}

int64_t segment_walk(const uint8_t* p, int64_t len, int64_t base, bool final, Out_Sink sink,
                     void* data) {
    // Too short for a head, so nothing is used, even when final. Callers take 0 as the sign to
    // stop reading this segment.
    if (len < out_head) return 0;
    int64_t at = 0;
    for (;;) {
        // With records of 300 and 500 bytes in a buffer of 1000, at reaches 800. If the last 200
        // bytes begin a cut record, the result is 800 and the next read starts at that record;
        // when final it is 1000 and the tail is given up.
        if (uint32_t total = out_frame_check(p, len, at)) {
            Out_Record r;
            r.id = base::load_le64(p + at + 12);
            r.raw_length = base::load_le32(p + at + 20);
            r.packed = p + at + 24;
            r.packed_length = int64_t(total) - 24;
            r.offset = base + at;
            r.length = total;
            sink(data, r);
            at += total;
            if (len - at < out_head) return final ? len : at;
            continue;
        }
        if (cut_record(p, len, at)) {
            // A valid record further on shows that the apparent cut is damage, as nothing would
            // follow a record still being written. Without one the walk stops here. The largest
            // record, 1048588 bytes, fits in one read of out_read_max, so starting the next read
            // here is enough to see it whole.
            int64_t q = next_marker(p, len, at, true);
            if (q >= 0) {
                at = q;
                continue;
            }
            return final ? len : at;
        }
        int64_t q = next_marker(p, len, at, false);
        if (q >= 0) {
            at = q;
            continue;
        }
        // The last 3 bytes may be the start of a marker that the read split, so they are left for
        // the next read. The max keeps the result from falling behind at.
        return final ? len : std::max(at, len - 3);
    }
}

// Dropping the scan along with the locations makes the next output_refresh read the segment from
// 0; dropping one without the other would leave stale offsets or unread records.
void purge_seg(Out_Store& st, uint32_t segment) {
    std::erase_if(st.locations,
                  [&](const auto& kv) { return kv.second.segment == int32_t(segment); });
    st.scans.erase(segment);
}

void output_refresh(Out_Store& st) {
    std::vector<uint32_t> segs = out_segments(st);
    for (auto it = st.scans.begin(); it != st.scans.end();) {
        // The iterator moves on before purge_seg erases its element, since erasing from a std::map
        // invalidates only iterators to that element.
        uint32_t n = (it++)->first;
        if (!std::binary_search(segs.begin(), segs.end(), n)) purge_seg(st, n);
    }
    std::vector<uint8_t> buf;
    for (size_t i = 0; i < segs.size(); i++) {
        uint32_t n = segs[i];
        int fd = open_read(out_segment_path(st, n));
        if (fd < 0) continue;
        struct stat s;
        if (fstat(fd, &s) != 0) {
            close(fd);
            continue;
        }
        // Old progress counts only if it is the same file, by device and inode, and has not
        // shrunk. A rewritten segment has its records at new offsets, so its locations are purged
        // and the scan starts at 0.
        Out_Scan scan{0, uint64_t(s.st_dev), uint64_t(s.st_ino)};
        auto it = st.scans.find(n);
        if (it != st.scans.end() && it->second.device == scan.device &&
            it->second.inode == scan.inode && it->second.position <= s.st_size)
            scan.position = it->second.position;
        else purge_seg(st, n);
        std::pair<Out_Store*, uint32_t> sink_data{&st, n};
        while (scan.position < s.st_size) {
            int64_t want = std::min<int64_t>(s.st_size - scan.position, out_read_max);
            buf.resize(size_t(want));
            int64_t got = read_at(fd, buf.data(), want, scan.position);
            if (got <= 0) break;
            bool final = i + 1 < segs.size() && scan.position + got >= s.st_size;
            int64_t used =
                segment_walk(buf.data(), got, scan.position, final, loc_sink, &sink_data);
            if (used <= 0) break;
            scan.position += used;
        }
        // Stored even when the loop broke off, so the next refresh resumes at the first unused
        // byte.
        st.scans[n] = scan;
        close(fd);
    }
}

bool out_unpack(const Out_Record& r, std::string& text) {
    auto got = lz4::decompress_alloc(std::span<const uint8_t>(r.packed, size_t(r.packed_length)),
                                     r.raw_length, base::heap_allocator());
    if (!got) return false;
    base::Array<uint8_t> a = got.value();
    text.assign(reinterpret_cast<const char*>(a.data), size_t(a.len));
    base::array_free(a);
    return true;
}

bool output_read_loc(const Out_Store& st, const Out_Loc& loc, uint64_t id, std::string& text) {
    text.clear();
    // The length sizes the buffer below, so it is checked against the format's limits first.
    if (loc.length < out_head || loc.length > out_head + out_body_max) return false;
    int fd = open_read(out_segment_path(st, uint32_t(loc.segment)));
    if (fd < 0) return false;
    std::vector<uint8_t> buf(size_t(loc.length));
    int64_t got = read_at(fd, buf.data(), loc.length, loc.offset);
    close(fd);
    // No lock is held here, so the file may have been replaced since loc was recorded. The length,
    // the checksum and then the id must all still match; otherwise another run's output could be
    // returned.
    if (got != loc.length || out_frame_check(buf.data(), got, 0) != uint32_t(loc.length))
        return false;
    Out_Record r;
    r.id = base::load_le64(buf.data() + 12);
    if (r.id != id) return false;
    r.raw_length = base::load_le32(buf.data() + 20);
    r.packed = buf.data() + 24;
    r.packed_length = loc.length - 24;
    if (!out_unpack(r, text)) {
        text.clear();
        return false;
    }
    return true;
}

bool output_read(Out_Store& st, uint64_t id, std::string& text) {
    output_refresh(st);
    auto it = st.locations.find(id);
    if (it == st.locations.end()) {
        text.clear();
        return false;
    }
    return output_read_loc(st, it->second, id, text);
}

std::string_view out_kept(std::string_view text) {
    if (text.size() <= out_keep_max) return text;
    // The cut moves forward over UTF-8 continuation bytes, so the result can be a little under the
    // limit. For 131075 bytes at starts at 3; if bytes 3 and 4 continue a character, the text
    // begins at 5 and 131070 bytes stay.
    size_t at = text.size() - out_keep_max;
    while (at < text.size() && (uint8_t(text[at]) & 0xC0) == 0x80) at++;
    return text.substr(at);
}

void out_encode(std::string& b, uint64_t id, std::string_view text) {
    text = out_kept(text);
    if (text.empty()) return;
    size_t start = b.size();
    // After out_kept the size is at most 131072, which fits an int, and its bound of 131602 stays
    // well under out_body_max. The text is packed straight into its place in b, which is then cut
    // to the real size; if packing fails, b gets its old length back.
    int bound = LZ4_compressBound(int(text.size()));
    b.resize(start + 24 + size_t(bound));
    uint8_t* p = reinterpret_cast<uint8_t*>(b.data() + start);
    int packed =
        LZ4_compress_default(text.data(), reinterpret_cast<char*>(p + 24), int(text.size()), bound);
    if (packed <= 0) {
        b.resize(start);
        return;
    }
    b.resize(start + 24 + size_t(packed));
    // resize may invalidate the pointer, so it is taken again.
    p = reinterpret_cast<uint8_t*>(b.data() + start);
    // The 12 are the id and the raw length. For 100 packed bytes the body is 112 and the record
    // 124.
    uint32_t body = uint32_t(12 + packed);
    base::store_le32(p, Out_Marker);
    base::store_le32(p + 4, body);
    base::store_le64(p + 12, id);
    base::store_le32(p + 20, uint32_t(text.size()));
    // The checksum covers the id and the raw length, so it is computed after both are stored.
    base::store_le32(p + 8, crc32c(p + out_head, body));
}

bool output_append(Out_Store& st, uint64_t id, std::string_view text) {
    std::string rec;
    out_encode(rec, id, text);
    // Encoding is done before the lock is taken, which keeps the hold short.
    if (rec.empty() || st.lock_fd < 0 || !lock_retry(st.lock_fd, LOCK_SH)) return false;
    bool ok = false;
    for (int attempt = 0; attempt < append_attempts; attempt++) {
        if (st.append_fd < 0)
            st.append_fd = open_append(out_segment_path(st, uint32_t(st.current)));
        if (st.append_fd < 0) break;
        struct stat s;
        bool stat_ok = fstat(st.append_fd, &s) == 0;
        // Another process may have unlinked or replaced the open file, leaving it with no links; a
        // record written there would be lost. The size is tested before the write, so a segment
        // can pass its limit by the end of its last record.
        if (stat_ok && s.st_nlink > 0 && s.st_size < st.segment_limit) {
            ok = write_once(st.append_fd, rec);
            break;
        }
        close_fd(st.append_fd);
        // Only a full segment advances the number. If the file was unlinked, the same number is
        // opened again by path. Each step uses up one attempt, and the output is dropped when all
        // 7 are gone.
        if (stat_ok && s.st_nlink > 0) st.current++;
    }
    unlock(st.lock_fd);
    if (ok) st.appended++;
    return ok;
}

// All ids go out in one write as 8 bytes each, the step in which index_pass reads them. The file
// is only appended to, as the index mark holds a byte position in it.
void note_deleted(Out_Store& st, const std::vector<uint64_t>& ids) {
    if (ids.empty()) return;
    std::string b;
    for (uint64_t id : ids) put64(b, id);
    int fd = open_append(st.folder + "/deleted.ids");
    if (fd < 0) return;
    write_once(fd, b);
    close(fd);
}

void output_enforce_cap(Out_Store& st, int64_t cap) {
    auto sizes = [&](std::vector<uint32_t>& segs) {
        std::vector<int64_t> out;
        for (uint32_t n : segs) {
            struct stat s;
            out.push_back(stat(out_segment_path(st, n).c_str(), &s) == 0 ? s.st_size : 0);
        }
        return out;
    };
    std::vector<uint32_t> segs = out_segments(st);
    std::vector<int64_t> size = sizes(segs);
    int64_t total = 0;
    for (int64_t s : size) total += s;
    // The first sum is taken without the lock, so the usual case of a folder under its cap waits
    // for no one. Another process may trim the folder before the lock is won, so everything is
    // measured again below.
    if (total <= cap || st.lock_fd < 0 || !lock_retry(st.lock_fd, LOCK_EX)) return;
    output_refresh(st);
    segs = out_segments(st);
    size = sizes(segs);
    total = 0;
    for (int64_t s : size) total += s;
    std::vector<uint64_t> ids;
    // The last segment is left out whatever its size. With 8, 8 and 3 MiB and a cap of 12, the
    // total of 19 falls to 11 after the first removal and the loop ends.
    for (size_t i = 0; segs.size() >= 2 && i + 1 < segs.size() && total > cap; i++) {
        // The ids are gathered before purge_seg erases their locations, and noted only if the
        // unlink worked. A run whose known location is in another segment is not among them.
        std::vector<uint64_t> here;
        for (const auto& [id, loc] : st.locations)
            if (loc.segment == int32_t(segs[i])) here.push_back(id);
        if (unlink(out_segment_path(st, segs[i]).c_str()) != 0) break;
        ids.insert(ids.end(), here.begin(), here.end());
        purge_seg(st, segs[i]);
        total -= size[i];
        if (int32_t(segs[i]) == st.current) close_fd(st.append_fd);
    }
    std::sort(ids.begin(), ids.end());
    note_deleted(st, ids);
    unlock(st.lock_fd);
}

void output_forget_ids(Out_Store& st, const std::vector<uint64_t>& killed) {
    if (killed.empty() || st.lock_fd < 0 || !lock_retry(st.lock_fd, LOCK_EX)) return;
    output_refresh(st);
    std::set<uint64_t> forget;
    std::vector<uint64_t> noted;
    std::vector<uint32_t> affected;
    for (uint64_t id : killed) {
        auto it = st.locations.find(id);
        // Runs without stored output are passed over, and insert refuses an id listed twice, so
        // each is noted once.
        if (it == st.locations.end() || !forget.insert(id).second) continue;
        noted.push_back(id);
        uint32_t seg = uint32_t(it->second.segment);
        if (std::find(affected.begin(), affected.end(), seg) == affected.end())
            affected.push_back(seg);
    }
    // Each segment is rewritten once, however many of its runs are to go.
    for (uint32_t seg : affected) {
        std::string path = out_segment_path(st, seg), bytes;
        if (!read_whole(path, bytes)) continue;
        Keep k{&forget, reinterpret_cast<const uint8_t*>(bytes.data()), {}};
        // The walk may be final because the exclusive lock rules out an append in progress; a cut
        // record at the end is a leftover and is not copied.
        segment_walk(k.base, int64_t(bytes.size()), 0, true, keep_sink, &k);
        if (!out_write_replace(path, k.out)) continue;
        // The records that stay have moved: with A at 0 to 300 and B at 300 to 500, forgetting A
        // puts B at 0. Old locations are therefore dropped, the append descriptor, which still
        // refers to the replaced file, is closed, and the index is told to read the segment again.
        purge_seg(st, seg);
        if (int32_t(seg) == st.current) close_fd(st.append_fd);
        mark_segment_rewritten(st, seg);
    }
    note_deleted(st, noted);
    unlock(st.lock_fd);
}

bool out_write_replace(const std::string& path, std::string_view bytes) {
    // The caller holds the store's lock (or the content index's, for "index.mark"), so no one
    // else writes the ".tmp" companion; one a writer that died left is removed first.
    std::string tmp = path + ".tmp";
    unlink(tmp.c_str());
    base::Atomic_Write how{0600, false, true};
    how.temp = tmp;
    return bool(base::write_file_atomic(path, bytes, how));
}

// A missing, short or damaged mark comes back empty, which makes the index pass start from the
// beginning instead of trusting wrong positions.
Out_Mark output_mark_read(const Out_Store& st) {
    Out_Mark m;
    std::string b;
    if (!read_whole(st.folder + "/index.mark", b) || b.size() < 24) return m;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(b.data());
    // The count must match the file size exactly: 3 segments need 24 + 3 * 16 = 72 bytes. Dividing
    // the size instead of multiplying the count keeps a damaged count from overflowing.
    uint64_t count = base::load_le64(p + 16);
    if (base::load_le32(p) != Mark_Magic || count >= (uint64_t(1) << 63) ||
        (b.size() - 24) / 16 != count || (b.size() - 24) % 16 != 0 ||
        crc32c(p + 8, b.size() - 8) != base::load_le32(p + 4))
        return m;
    m.deleted = base::load_le64(p + 8);
    for (uint64_t i = 0; i < count; i++)
        m.segments[uint32_t(base::load_le64(p + 24 + 16 * i))] =
            base::load_le64(p + 24 + 16 * i + 8);
    return m;
}

bool output_mark_write(const Out_Store& st, const Out_Mark& m) {
    std::string b;
    // Eight bytes are set aside for the magic and the checksum; the checksum is filled in last,
    // once all the bytes it covers are there.
    base::store_le32(reinterpret_cast<uint8_t*>(b.append(8, '\0').data()), Mark_Magic);
    put64(b, m.deleted);
    put64(b, m.segments.size());
    for (const auto& [seg, pos] : m.segments) {
        put64(b, seg);
        put64(b, pos);
    }
    uint8_t* p = reinterpret_cast<uint8_t*>(b.data());
    base::store_le32(p + 4, crc32c(p + 8, b.size() - 8));
    return out_write_replace(st.folder + "/index.mark", b);
}

// Must run under the exclusive lock, as it reads, changes and writes the mark that index_pass also
// updates. The reset is needed because file size alone does not show a rewrite: later appends can
// bring the segment back to or past the old position, and the pass would skip records or start in
// the middle of one.
void mark_segment_rewritten(const Out_Store& st, uint32_t segment) {
    Out_Mark m = output_mark_read(st);
    auto it = m.segments.find(segment);
    if (it == m.segments.end() || it->second == 0) return;
    it->second = 0;
    output_mark_write(st, m);
}

} // namespace history
