// Raw recordings of program output (TERM_RECORD): a "VTREC1 <cols> <rows>\n" line, then one
// record per parse call: u64 nanoseconds since the start, u32 length (both little-endian) and
// the bytes exactly as the program wrote them. Covered by term/session/test/session_test.cpp.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/bytes.h"
#include "base/text.h"
#include "term/session/session.h"

namespace term {

namespace {

std::atomic<int64_t> recording_counter{0};

// Creates folder and its missing parents.
bool make_folders(const std::string& folder) {
    for (size_t at = 1; at <= folder.size(); at++) {
        if (at != folder.size() && folder[at] != '/') continue;
        std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

Recording* record_open(const std::string& folder, int64_t cols, int64_t rows) {
    if (folder.empty() || !make_folders(folder)) return nullptr;
    int64_t n = recording_counter.fetch_add(1);
    std::string path =
        base::str_printf("%s/session-%d-%lld.vtrec", folder.c_str(), (int)getpid(), (long long)n);
    // A recording holds everything the program printed: readable by its user alone, and never
    // written through a link or into a file someone else made under that name in a shared
    // folder.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        return nullptr;
    }
    std::fprintf(f, "VTREC1 %lld %lld\n", (long long)cols, (long long)rows);
    auto* r = new Recording;
    r->file = f;
    r->start_ns = monotonic_ns();
    return r;
}

void record_write(Recording& r, std::string_view bytes) {
    uint8_t head[12];
    uint64_t t = (uint64_t)(monotonic_ns() - r.start_ns);
    uint32_t len = (uint32_t)bytes.size();
    base::store_le64(head, t);
    base::store_le32(head + 8, len);
    std::lock_guard<std::mutex> hold(r.lock);
    std::fwrite(head, 1, sizeof head, r.file);
    std::fwrite(bytes.data(), 1, bytes.size(), r.file);
}

void record_close(Recording* r) {
    if (!r) return;
    if (r->file) std::fclose(r->file);
    delete r;
}

} // namespace term
