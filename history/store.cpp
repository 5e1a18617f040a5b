// The history store: opening, reading with damage recovery, appending and rewriting
// "history.log". Covered by history/test/store_test.cpp.
#include "history/store.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/bytes.h"
#include "base/file.h"
#include "history/file_posix.h"

namespace history {

namespace {

// The descriptor's file is no longer the log: it was replaced or deleted.
bool gone(int fd) {
    struct stat st;
    return fd < 0 || fstat(fd, &st) != 0 || st.st_nlink == 0;
}

// The next position after `at` where a marker starts (with a whole valid frame when
// `valid`), or -1.
int64_t next_marker(const uint8_t* p, int64_t size, int64_t at, bool valid) {
    for (int64_t q = at + 1; q <= size - 4; q++) {
        if (p[q] != 0xA5 || base::load_le32(p + q) != History_Marker) continue;
        if (!valid || frame_at(p, size, q)) return q;
    }
    return -1;
}

} // namespace

int64_t parse_chunk(History& h, const uint8_t* p, int64_t size) {
    int64_t at = 0;
    while (size - at >= (int64_t)frame_head) {
        if (uint32_t len = frame_at(p, size, at)) {
            Decoded_Record d = decode(p + at + frame_head, len - frame_head, len);
            if (d.kind == Record_Kind::None) h.store.skipped += len;
            else index_apply(h.index, d);
            at += len;
            continue;
        }
        uint32_t n = base::load_le32(p + at + 4);
        bool marker = base::load_le32(p + at) == History_Marker;
        if (marker && n >= 1 && n <= body_max && size - at - (int64_t)frame_head < n) {
            // A frame still being written (or cut by the chunk): wait for it, unless a good
            // frame follows, which means it was torn.
            int64_t q = next_marker(p, size, at, true);
            if (q < 0) return at;
            h.store.skipped += q - at;
            at = q;
            continue;
        }
        int64_t q = next_marker(p, size, at, false);
        if (q < 0) {
            int64_t end = std::max(at, size - 3);
            h.store.skipped += end - at;
            return end;
        }
        h.store.skipped += q - at;
        at = q;
    }
    return at;
}

namespace {

void reopen(History& h) {
    close_fd(h.store.append_fd);
    h.store.append_fd = open_append(h.store.path);
    close_fd(h.store.read_fd);
    h.store.read_fd = open_read(h.store.path);
}

// The folder and each missing one above it, as "mkdir -p" makes them. (std::filesystem would
// link the C++ library's locale and stream code into the shell, which links this store: a
// tenth more start-up time.)
void make_folders(const std::string& folder) {
    for (size_t i = 1; i <= folder.size(); ++i)
        if (i == folder.size() || folder[i] == '/') mkdir(folder.substr(0, i).c_str(), 0777);
}

} // namespace

std::string data_folder(const Env_Text& env) {
    std::string dir;
    if (std::string k = env("KIVOTERM_HOME"); !k.empty()) dir = k + "/data";
    else if (std::string x = env("XDG_DATA_HOME"); !x.empty() && x[0] == '/') dir = x + "/kivoterm";
    else if (std::string u = env("HOME"); !u.empty()) dir = u + "/.local/share/kivoterm";
    for (size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0700);
    return dir;
}

std::vector<std::string> secret_patterns_setting(const Env_Text& env) {
    std::string file;
    if (std::string k = env("KIVOTERM_HOME"); !k.empty()) file = k + "/config/kivorc";
    else if (std::string x = env("XDG_CONFIG_HOME"); !x.empty()) file = x + "/kivoterm/kivorc";
    else if (std::string u = env("HOME"); !u.empty()) file = u + "/.config/kivoterm/kivorc";
    std::vector<std::string> out;
    if (file.empty()) return out;
    auto read = base::read_file(file, size_t(1) << 20);
    if (!read) return out;
    std::string text = std::move(*read);
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
            s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
            s.remove_suffix(1);
        return s;
    };
    std::string_view value;
    bool found = false;
    for (std::string_view rest = text; !rest.empty();) {
        size_t nl = rest.find('\n');
        std::string_view line = trim(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        size_t eq = line.find('=');
        if (eq != std::string_view::npos && trim(line.substr(0, eq)) == "hist_patterns") {
            value = trim(line.substr(eq + 1)); // the last line decides, as the terminal reads it
            found = true;
        }
    }
    if (!found) return out;
    for (size_t at = 0; at <= value.size();) {
        size_t comma = value.find(',', at);
        std::string_view piece =
            trim(value.substr(at, comma == std::string_view::npos ? comma : comma - at));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    return out;
}

bool history_open(History& h, const std::string& log_path) {
    h.store = Store{};
    h.index = History_Index{};
    h.store.path = log_path;
    size_t slash = log_path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : log_path.substr(0, slash);
    make_folders(folder); // a failure shows at the opens below
    h.store.lock_path = folder + "/history.lock";
    h.store.lock_fd =
        open(h.store.lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    h.store.append_fd = h.store.lock_fd < 0 ? -1 : open_append(log_path);
    h.store.read_fd = h.store.append_fd < 0 ? -1 : open_read(log_path);
    if (h.store.read_fd < 0) {
        history_close(h);
        return false;
    }
    read_new(h);
    return true;
}

void history_close(History& h) {
    close_fd(h.store.append_fd);
    close_fd(h.store.read_fd);
    close_fd(h.store.lock_fd);
    h.store.buf = {};
}

bool read_new(History& h) {
    Store& s = h.store;
    int64_t was = s.offset;
    struct stat st;
    while (s.read_fd >= 0 && fstat(s.read_fd, &st) == 0) {
        int64_t remaining = st.st_size - s.offset;
        if (remaining <= 0) break;
        int64_t chunk = std::min(remaining, read_chunk_max);
        s.buf.resize((size_t)chunk);
        ssize_t got = pread(s.read_fd, s.buf.data(), (size_t)chunk, s.offset);
        if (got < (ssize_t)frame_head) break;
        int64_t used = parse_chunk(h, reinterpret_cast<const uint8_t*>(s.buf.data()), got);
        if (used == 0) break;
        s.offset += used;
    }
    if (s.buf.capacity() > (size_t)read_chunk_max / 4) s.buf = {};
    return s.offset != was;
}

void history_refresh(History& h) {
    if (gone(h.store.read_fd)) {
        reopen(h);
        index_reset(h.index);
        h.store.offset = h.store.skipped = 0;
    }
    read_new(h);
}

bool store_append(History& h, const std::string& frames) {
    Store& s = h.store;
    if (s.lock_fd < 0 || !lock_retry(s.lock_fd, LOCK_SH)) return false;
    if (gone(s.append_fd)) {
        close_fd(s.append_fd);
        s.append_fd = open_append(s.path);
    }
    ssize_t w = -1;
    int why = EBADF;
    if (s.append_fd >= 0) {
        do w = write(s.append_fd, frames.data(), frames.size());
        while (w < 0 && errno == EINTR);
        why = w < 0 ? errno : ENOSPC; // a short write: the disk filled up
    }
    lock_retry(s.lock_fd, LOCK_UN);
    if (w != (ssize_t)frames.size()) s.unsaved_errno = why;
    // A short write is not tried again: the torn frame it leaves is damage readers skip, and
    // every record before it stays.
    return w == (ssize_t)frames.size();
}

bool write_record(History& h, Record_Kind kind, const Run_Record& run, uint64_t key,
                  const std::vector<Run_Record>& batch) {
    std::string b;
    b.reserve(run.command.size() + run.folder.size() + 256);
    encode(b, kind, run, key, batch);
    Store& s = h.store;
    if (s.unsaved.empty() ? store_append(h, b) : store_append(h, s.unsaved + b)) {
        s.unsaved.clear();
        history_refresh(h);
        return true;
    }
    // Kept for the session: the index learns it as a read would, and a later write tries again.
    parse_chunk(h, reinterpret_cast<const uint8_t*>(b.data()), (int64_t)b.size());
    if (s.unsaved.size() + b.size() <= unsaved_max) s.unsaved += b;
    return false;
}

bool compaction_due(const History& h, int64_t limit) {
    int64_t size = h.store.offset;
    if (size >= compact_min_bytes && 10 * (h.store.skipped + h.index.dead_bytes) > 3 * size)
        return true;
    const History_Index& x = h.index;
    if (limit <= 0 || x.live_runs <= limit + limit / 10) return false;
    int64_t unpinned = 0;
    for (const Run_Row& r : x.rows) unpinned += r.alive && !x.uniques[r.unique].pinned;
    return std::min(x.live_runs - limit, unpinned) > limit / 20;
}

void history_compact(History& h, int64_t limit) {
    Store& s = h.store;
    if (s.lock_fd < 0 || !lock_retry(s.lock_fd, LOCK_EX)) return;
    history_refresh(h);
    const History_Index& x = h.index;
    std::vector<uint8_t> drop;
    bool dropping = limit > 0 && x.live_runs > limit;
    if (dropping) drop = index_trim_set(x, limit);
    std::string out;
    out.reserve(65536);
    for (uint32_t row = 0; row < x.rows.size(); row++)
        if (x.rows[row].alive && !(dropping && drop[row]))
            encode(out, Record_Kind::Run, run_row(x, row));
    for (const Unique_Command& u : x.uniques)
        if (u.live && u.pinned) encode(out, Record_Kind::Pin, {}, u.hash);
    if (!gone(s.read_fd)) {
        // The new log is written to "history.log.tmp" under the store's exclusive lock, so no
        // one else writes it; one left by a rewrite that died half-way is removed first.
        std::string tmp = s.path + ".tmp";
        unlink(tmp.c_str());
        base::Atomic_Write how{0600, false, true};
        how.temp = tmp;
        if (base::write_file_atomic(s.path, out, how)) {
            reopen(h);
            s.offset = (int64_t)out.size();
            s.skipped = 0;
            if (dropping) {
                index_reset(h.index);
                s.offset = 0;
                read_new(h);
            }
            h.index.dead_bytes = 0;
        } // else the old log stays as it was
    }
    lock_retry(s.lock_fd, LOCK_UN);
}

} // namespace history
