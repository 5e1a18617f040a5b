// The face scan: font files under the font folders, their faces' family names, weight, width
// and slant read from small table reads (never whole files), the carried faces, and the
// scoring that picks a family's regular cut.
// Entry points: faces_scan, face_scan_file, find_face_scan, face_find. Covered by
// kivopdf/pdf/test/font_scan_test.cpp.
#include "kivopdf/pdf/font_embed.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "base/bytes.h"
#include "base/cpu.h"
#include "base/sfnt.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "kivopdf/pdf/sysfont.h"
#include "kivopdf/spawn/spawn.h"

namespace pdf {

namespace {

// Files per scan worker, below which another worker is not worth starting.
constexpr int64_t files_per_worker = 16;
constexpr int max_folder_depth = 4;
constexpr uint32_t max_tables = 200;

constexpr const char* style_words[] = {
    "thin",   "hairline",  "extralight", "ultralight", "light",    "semilight",  "demilight",
    "book",   "regular",   "normal",     "medium",     "semibold", "demibold",   "demi",
    "bold",   "extrabold", "ultrabold",  "black",      "heavy",    "extrablack", "ultrablack",
    "italic", "oblique",   "slanted",    "sb",         "lt",       "bd",         "it"};
constexpr const char* script_suffixes[] = {" cyr",      " ce",           " greek",
                                           " tur",      " baltic",       " (hebrew)",
                                           " (arabic)", " (vietnamese)", " (thai)"};

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

bool font_name(const std::string& lower_name) {
    if (lower_name.size() < 4) return false;
    std::string_view e = std::string_view(lower_name).substr(lower_name.size() - 4);
    return e == ".ttf" || e == ".otf" || e == ".ttc";
}

// Up to n bytes at offset (fewer at the end of the file).
std::vector<uint8_t> read_at(int fd, int64_t offset, int64_t n) {
    std::vector<uint8_t> out;
    if (n <= 0 || n > face_read_max || offset < 0) return out;
    out.resize(size_t(n));
    int64_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, out.data() + got, size_t(n - got), off_t(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += r;
    }
    out.resize(size_t(got));
    return out;
}

void add_name(Scanned_Face& f, const std::string& text) {
    std::string l = lower(text);
    if (std::find(f.names.begin(), f.names.end(), l) == f.names.end()) f.names.push_back(l);
}

void scan_face(int fd, int64_t d, const std::string& path, std::vector<Scanned_Face>& into) {
    auto header = base::sfnt_header(read_at(fd, d, 12), 0);
    if (!header) return;
    const int64_t num_tables = header->count;
    if (num_tables < 1 || num_tables > max_tables) return;
    // The header again with the records after it, as many as the file holds.
    const std::vector<uint8_t> dir_bytes = read_at(fd, d, 12 + num_tables * 16);
    auto dir = base::sfnt_header(dir_bytes, 0);
    if (!dir || dir->records < 1) return;
    int64_t os2 = -1, head = -1, name = -1, name_len = 0;
    for (int64_t i = 0; i < dir->records; ++i) {
        const base::Sfnt_Record r = base::sfnt_record(dir_bytes, *dir, i);
        if (r.tag == base::font_tag("OS/2")) os2 = r.off;
        else if (r.tag == base::font_tag("head")) head = r.off;
        else if (r.tag == base::font_tag("name")) name = r.off, name_len = r.len;
    }
    if (name < 0) return;
    std::vector<uint8_t> nt = read_at(fd, name, std::min(name_len, face_name_max));
    if (nt.size() < 4) return;
    const int64_t n = int64_t(nt.size());
    int64_t count = base::load_be16(nt.data() + 2);
    int64_t strings = n >= 6 ? base::load_be16(nt.data() + 4) : 0;
    Scanned_Face f;
    bool have_display = false;
    for (int64_t i = 0; 18 + 12 * i <= n && i < count; ++i) {
        const uint8_t* r = nt.data() + 6 + 12 * i;
        uint16_t platform = base::load_be16(r), encoding = base::load_be16(r + 2),
                 language = base::load_be16(r + 4), id = base::load_be16(r + 6);
        int64_t len = base::load_be16(r + 8), off = strings + base::load_be16(r + 10);
        if (id != 1 && id != 16) continue;
        if (off + len > n) continue;
        std::span<const uint8_t> s(nt.data() + off, size_t(len));
        std::string text;
        if (platform == 0 || (platform == 3 && (encoding == 0 || encoding == 1 || encoding == 10)))
            text = utf16be_to_string(s);
        else if (platform == 1 && encoding == 0) text.assign(s.begin(), s.end());
        else continue;
        if (id == 1 && (!have_display || (platform == 3 && language == 0x0409))) {
            f.family = text;
            have_display = true;
        }
        add_name(f, text);
    }
    if (f.names.empty()) return;
    if (!have_display) f.family = f.names[0];
    if (os2 >= 0) {
        std::vector<uint8_t> o = read_at(fd, os2, 64);
        uint16_t w = o.size() >= 6 ? base::load_be16(o.data() + 4) : 0;
        f.weight = w >= 1 && w <= 1000 ? w : 400;
        uint16_t wd = o.size() >= 8 ? base::load_be16(o.data() + 6) : 0;
        f.width = wd >= 1 && wd <= 9 ? wd : 5;
        f.italic = o.size() == 64 && (o[63] & 1);
    } else if (head >= 0) {
        std::vector<uint8_t> h = read_at(fd, head, 48);
        if (h.size() > 45) {
            f.weight = (h[45] & 1) ? 700 : 400;
            f.italic = h[45] & 2;
        }
    }
    f.path = path;
    f.offset = d;
    into.push_back(std::move(f));
}

struct Scan_State {
    const std::vector<std::string>* files;
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::vector<Scanned_Face>* out;
};

void work(void* data) {
    Scan_State& st = *static_cast<Scan_State*>(data);
    std::vector<Scanned_Face> mine;
    for (size_t i; (i = st.next.fetch_add(1)) < st.files->size();)
        face_scan_file((*st.files)[i], mine);
    std::lock_guard<std::mutex> hold(st.lock);
    for (Scanned_Face& f : mine) st.out->push_back(std::move(f));
}

int64_t processors() { return std::max(base::cpus_allowed(), 1); }

int64_t best_of(const std::vector<Scanned_Face>& faces, std::string_view key) {
    int64_t best = -1, best_score = INT64_MAX;
    for (size_t i = 0; i < faces.size(); ++i) {
        const Scanned_Face& f = faces[i];
        if (std::find(f.names.begin(), f.names.end(), key) == f.names.end()) continue;
        int64_t score = std::abs(f.weight - 400) + (f.italic ? 1000 : 0) +
                        2000 * std::abs(f.width - 5) + (face_other_cut(f.family, key) ? 3000 : 0);
        if (score < best_score) best = int64_t(i), best_score = score;
    }
    return best;
}

} // namespace

namespace {
std::mutex carried_lock;
std::span<const Carried_Font> carried_given; // under carried_lock
} // namespace

std::span<const Carried_Font> carried_fonts() {
    std::lock_guard<std::mutex> hold(carried_lock);
    return carried_given;
}

void carried_fonts_use(std::span<const Carried_Font> faces) {
    std::lock_guard<std::mutex> hold(carried_lock);
    carried_given = faces;
}

void face_scan_dir(const std::string& folder, int depth, std::vector<std::string>& files) {
    if (depth > max_folder_depth) return;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back({name, e->d_type});
    }
    ::closedir(d);
    for (auto& [name, type] : entries) {
        std::string path = folder + "/" + name;
        bool is_dir = type == DT_DIR;
        if (type == DT_UNKNOWN) {
            struct stat st;
            is_dir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (is_dir) face_scan_dir(path, depth + 1, files);
        else if (font_name(lower(name))) files.push_back(path);
    }
}

void face_scan_fd(int fd, const std::string& path, std::vector<Scanned_Face>& into) {
    std::vector<uint8_t> hdr = read_at(fd, 0, 12);
    if (hdr.size() < 12) return;
    std::vector<int64_t> offsets;
    if (std::equal(hdr.begin(), hdr.begin() + 4, "ttcf")) {
        int64_t n = std::min<int64_t>(base::load_be32(hdr.data() + 8), face_collection_max);
        std::vector<uint8_t> offs = read_at(fd, 12, 4 * n);
        if (offs.size() < 4) return;
        for (size_t i = 0; i + 4 <= offs.size(); i += 4)
            offsets.push_back(base::load_be32(offs.data() + i));
    } else {
        offsets.push_back(0);
    }
    for (int64_t d : offsets) scan_face(fd, d, path, into);
}

void face_scan_file(const std::string& path, std::vector<Scanned_Face>& into) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return;
    struct stat st;
    // Only regular files within the font size cap: a pipe or device named .ttf is not read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= font_file_max_bytes)
        face_scan_fd(fd, path, into);
    ::close(fd);
}

std::vector<Scanned_Face> faces_scan(const std::vector<std::string>& dirs, bool bundled_only) {
    std::vector<std::string> files;
    if (!bundled_only)
        for (const std::string& d : dirs) face_scan_dir(d, 0, files);
    std::vector<Scanned_Face> faces;
    Scan_State st;
    st.files = &files;
    st.out = &faces;
    int64_t n =
        std::min(std::max<int64_t>(int64_t(files.size()) / files_per_worker, 1), processors());
    std::vector<spawn::Thread*> threads;
    for (int64_t i = 1; i < n; ++i)
        if (spawn::Thread* t = spawn::rec_new(&st, work)) threads.push_back(t);
    work(&st);
    for (spawn::Thread* t : threads) spawn::thread_join(t);
    if (faces.size() >= 2)
        std::sort(faces.begin(), faces.end(), [](const Scanned_Face& a, const Scanned_Face& b) {
            return a.path != b.path ? a.path < b.path : a.offset < b.offset;
        });
    std::span<const Carried_Font> carried = carried_fonts();
    for (size_t i = 0; i < carried.size(); ++i) {
        Scanned_Face f;
        char buf[32];
        std::snprintf(buf, sizeof buf, "(carried %zu)", i);
        f.path = buf;
        f.names = {carried[i].name};
        f.weight = carried[i].weight;
        f.italic = carried[i].italic;
        f.data = carried[i].data;
        f.family = carried[i].name;
        faces.push_back(std::move(f));
    }
    return faces;
}

std::string utf16be_to_string(std::span<const uint8_t> b) {
    std::string out;
    for (size_t i = 0; i + 2 <= b.size(); i += 2) {
        uint32_t u = base::load_be16(b.data() + i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 4 <= b.size()) {
            uint32_t lo = base::load_be16(b.data() + i + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                u = 0x10000 + (u - 0xD800) * 1024 + (lo - 0xDC00);
                i += 2;
            }
        }
        char buf[4];
        out.append(buf, base::utf8_encode(u, buf));
    }
    return out;
}

bool face_other_cut(std::string_view family, std::string_view key) {
    std::string f = lower(family);
    if (f == key || f.compare(0, key.size(), key) != 0 || f.size() < key.size()) return false;
    std::string_view rest = std::string_view(f).substr(key.size());
    size_t at = 0;
    while (at < rest.size()) {
        base::Utf8_Decoded d = base::utf8_decode(rest, at);
        if (base::is_white_space(d.cp)) {
            at += d.len ? d.len : 1;
            continue;
        }
        size_t start = at;
        while (at < rest.size()) {
            base::Utf8_Decoded e = base::utf8_decode(rest, at);
            if (base::is_white_space(e.cp)) break;
            at += e.len ? e.len : 1;
        }
        std::string_view word = rest.substr(start, at - start);
        if (std::find(std::begin(style_words), std::end(style_words), word) ==
            std::end(style_words))
            return true;
    }
    return false;
}

int64_t find_face_scan(const std::vector<Scanned_Face>& faces, std::string_view key) {
    int64_t best = best_of(faces, key);
    if (best >= 0) return best;
    for (const char* s : script_suffixes) {
        std::string_view suffix = s;
        if (key.size() > suffix.size() && key.substr(key.size() - suffix.size()) == suffix)
            return best_of(faces, key.substr(0, key.size() - suffix.size()));
    }
    return -1;
}

namespace {

struct Face_State {
    std::mutex lock;
    bool scanned = false;
    std::vector<Scanned_Face> faces;
    std::unordered_map<std::string, TT_Font*> cache;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> bytes; // what the parsed faces refer to
};
Face_State& face_state() {
    static Face_State* s = new Face_State; // kept: parsed faces serve for the process's life
    return *s;
}

// The face list, scanned by the first caller; the caller holds the state's lock.
void faces_ready_locked(Face_State& s) {
    if (s.scanned) return;
    const char* only = std::getenv("KA_FONTS_BUNDLED_ONLY");
    s.faces = faces_scan(font_dirs(), only && *only);
    s.scanned = true;
}

void scan_ahead_job(void*) {
    Face_State& s = face_state();
    std::lock_guard<std::mutex> hold(s.lock);
    faces_ready_locked(s);
}

} // namespace

void faces_scan_ahead() {
    static std::atomic<bool> started{false};
    if (started.exchange(true)) return;
    // Without a thread the first lookup scans, as it would have anyway.
    spawn::start_poly(nullptr, scan_ahead_job, true);
}

bool faces_scanned() {
    Face_State& s = face_state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.scanned;
}

const TT_Font* face_find(std::string_view key) {
    Face_State& s = face_state();
    std::lock_guard<std::mutex> hold(s.lock);
    faces_ready_locked(s);
    int64_t i = find_face_scan(s.faces, key);
    if (i < 0) return nullptr;
    const Scanned_Face& f = s.faces[size_t(i)];
    std::string cache_key = f.path + "#" + std::to_string(f.offset);
    auto it = s.cache.find(cache_key);
    if (it != s.cache.end()) return it->second;
    TT_Font* tt = nullptr;
    if (!f.data.empty()) {
        tt = tt_parse(f.data).value_or(nullptr); // converts WOFF and WOFF2 itself
    } else if (auto bytes = font_file_read(f.path)) {
        if (f.offset >= 0 && f.offset + 12 <= int64_t(bytes->size())) {
            // The font keeps positions into its bytes: they live as long as the font.
            auto kept = std::make_unique<std::vector<uint8_t>>(std::move(*bytes));
            tt = tt_parse_at(*kept, f.offset).value_or(nullptr);
            if (tt) s.bytes.push_back(std::move(kept));
        }
    }
    s.cache.emplace(cache_key, tt);
    return tt;
}

} // namespace pdf
