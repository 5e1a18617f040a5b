// The faces the program carries, in a file beside it: WOFF 2.0 files made by woff_pack at build
// time from the font packages' files (scripts/deps names the packages), one Brotli stream each
// that the font reader unpacks when the face is first used, and the Fontsource project's WOFF
// files in carried/ for the families no package holds, gathered by `woff_pack --bundle` into
// "kivoterm-faces" (kivopdf/pdf/CMakeLists.txt). The file is mapped, not read: a face's pages come
// in only when it is used. README.md names each family's source and licence. Entry points:
// carried_faces, carried_faces_from. Covered by kivopdf/pdf/test/carried_test.cpp.
#include "kivopdf/pdf/font_embed.h"

#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/bytes.h"

namespace pdf {

namespace {

// A face of the list and the name its bytes have in the faces file.
struct Row {
    const char* name;
    int64_t weight;
    bool italic;
    const char* face;
};

// In the order their numbers give (0 to 67, then 68 to 105).
// clang-format off
constexpr Row rows[] = {
    {"ka metric carlito", 400, false, "carlito_r"},
    {"ka metric carlito", 700, false, "carlito_b"},
    {"ka metric carlito", 400, true, "carlito_i"},
    {"ka metric carlito", 700, true, "carlito_bi"},
    {"ka metric sans", 400, false, "sans_r"},
    {"ka metric sans", 700, false, "sans_b"},
    {"ka metric sans", 400, true, "sans_i"},
    {"ka metric sans", 700, true, "sans_bi"},
    {"ka metric serif", 400, false, "serif_r"},
    {"ka metric serif", 700, false, "serif_b"},
    {"ka metric serif", 400, true, "serif_i"},
    {"ka metric serif", 700, true, "serif_bi"},
    {"ka metric mono", 400, false, "mono_r"},
    {"ka metric mono", 700, false, "mono_b"},
    {"ka metric mono", 400, true, "mono_i"},
    {"ka metric mono", 700, true, "mono_bi"},
    {"ka metric ui", 400, false, "ui_r"},
    {"ka metric ui", 700, false, "ui_b"},
    {"ka metric ui light", 300, false, "ui_light"},
    {"ka metric ui semilight", 350, false, "ui_light"},
    {"gelasio", 400, false, "gelasio_r"},
    {"gelasio", 700, false, "gelasio_b"},
    {"gelasio", 400, true, "gelasio_i"},
    {"gelasio", 700, true, "gelasio_bi"},
    {"caladea", 400, false, "caladea_r"},
    {"caladea", 700, false, "caladea_b"},
    {"caladea", 400, true, "caladea_i"},
    {"caladea", 700, true, "caladea_bi"},
    {"ka math", 400, false, "math"},
    {"ka metric bookman", 400, false, "bookman_r"},
    {"ka metric bookman", 700, false, "bookman_b"},
    {"ka metric bookman", 400, true, "bookman_i"},
    {"ka metric bookman", 700, true, "bookman_bi"},
    {"ka metric schoolbook", 400, false, "schoolbook_r"},
    {"ka metric schoolbook", 700, false, "schoolbook_b"},
    {"ka metric schoolbook", 400, true, "schoolbook_i"},
    {"ka metric schoolbook", 700, true, "schoolbook_bi"},
    {"ka metric gothic", 400, false, "gothic_r"},
    {"ka metric gothic", 700, false, "gothic_b"},
    {"ka metric gothic", 400, true, "gothic_i"},
    {"ka metric gothic", 700, true, "gothic_bi"},
    {"ka metric narrow", 400, false, "narrow_r"},
    {"ka metric narrow", 700, false, "narrow_b"},
    {"ka metric narrow", 400, true, "narrow_i"},
    {"ka metric narrow", 700, true, "narrow_bi"},
    {"ka metric chancery", 400, true, "chancery"},
    {"dejavu sans", 400, false, "dejavu_r"},
    {"dejavu sans", 700, false, "dejavu_b"},
    {"dejavu sans", 400, true, "dejavu_i"},
    {"dejavu sans", 700, true, "dejavu_bi"},
    {"dejavu sans condensed", 400, false, "dejavu_cond_r"},
    {"dejavu sans condensed", 700, false, "dejavu_cond_b"},
    {"dejavu sans mono", 400, false, "dejavu_mono_r"},
    {"dejavu sans mono", 700, false, "dejavu_mono_b"},
    {"ka near code", 400, false, "code_r"},
    {"ka near code", 700, false, "code_b"},
    {"ka near code", 400, true, "code_i"},
    {"ka near code", 700, true, "code_bi"},
    {"hind madurai", 400, false, "hind_r"},
    {"hind madurai", 700, false, "hind_b"},
    {"noto sans", 400, false, "noto_sans_r"},
    {"noto sans", 700, false, "noto_sans_b"},
    {"noto sans", 400, true, "noto_sans_i"},
    {"noto sans", 700, true, "noto_sans_bi"},
    {"noto serif", 400, false, "noto_serif_r"},
    {"noto serif", 700, false, "noto_serif_b"},
    {"noto serif", 400, true, "noto_serif_i"},
    {"noto serif", 700, true, "noto_serif_bi"},
    {"literata", 400, false, "literata_r"},
    {"literata", 700, false, "literata_b"},
    {"literata", 400, true, "literata_i"},
    {"literata", 700, true, "literata_bi"},
    {"source serif 4", 400, false, "source_serif_r"},
    {"source serif 4", 700, false, "source_serif_b"},
    {"source serif 4", 400, true, "source_serif_i"},
    {"source serif 4", 700, true, "source_serif_bi"},
    {"charis sil", 400, false, "charis_r"},
    {"charis sil", 700, false, "charis_b"},
    {"charis sil", 400, true, "charis_i"},
    {"charis sil", 700, true, "charis_bi"},
    {"eb garamond", 400, false, "garamond_r"},
    {"eb garamond", 700, false, "garamond_b"},
    {"eb garamond", 400, true, "garamond_i"},
    {"eb garamond", 700, true, "garamond_i"},
    {"merriweather", 400, false, "merriweather_r"},
    {"merriweather", 700, false, "merriweather_b"},
    {"merriweather", 400, true, "merriweather_i"},
    {"merriweather", 700, true, "merriweather_bi"},
    {"atkinson hyperlegible", 400, false, "atkinson_r"},
    {"atkinson hyperlegible", 700, false, "atkinson_b"},
    {"atkinson hyperlegible", 400, true, "atkinson_i"},
    {"atkinson hyperlegible", 700, true, "atkinson_bi"},
    {"inter", 400, false, "inter_r"},
    {"inter", 700, false, "inter_b"},
    {"inter", 400, true, "inter_i"},
    {"inter", 700, true, "inter_bi"},
    {"lexend", 400, false, "lexend_r"},
    {"lexend", 700, false, "lexend_b"},
    {"jetbrains mono", 400, false, "jetbrains_r"},
    {"jetbrains mono", 700, false, "jetbrains_b"},
    {"jetbrains mono", 400, true, "jetbrains_i"},
    {"jetbrains mono", 700, true, "jetbrains_bi"},
    {"tex gyre pagella", 400, false, "pagella_r"},
    {"tex gyre pagella", 700, false, "pagella_b"},
    {"tex gyre pagella", 400, true, "pagella_i"},
    {"tex gyre pagella", 700, true, "pagella_bi"},
};
// clang-format on

// The file's faces by name (see woff_pack.cpp for the layout): every row's face, or none at all
// when one is missing or the index does not hold together (the faces' numbers are the rows').
std::vector<Carried_Font> faces_in(std::span<const uint8_t> file) {
    auto at = [&](size_t off, size_t n) { return off <= file.size() && n <= file.size() - off; };
    if (!at(0, 12) || std::memcmp(file.data(), "KVFACES1", 8) != 0) return {};
    const uint32_t count = base::load_le32(file.data() + 8);
    std::vector<std::pair<std::string_view, std::span<const uint8_t>>> named;
    size_t pos = 12;
    for (uint32_t i = 0; i < count; ++i) {
        if (!at(pos, 1) || !at(pos + 1, size_t(file[pos]) + 8)) return {};
        const size_t len = file[pos];
        std::string_view name(reinterpret_cast<const char*>(file.data()) + pos + 1, len);
        const uint32_t off = base::load_le32(file.data() + pos + 1 + len),
                       size = base::load_le32(file.data() + pos + 5 + len);
        if (!at(off, size)) return {};
        named.emplace_back(name, file.subspan(off, size));
        pos += 1 + len + 8;
    }
    std::vector<Carried_Font> out;
    for (const Row& r : rows) {
        std::span<const uint8_t> bytes;
        for (const auto& [name, b] : named)
            if (name == r.face) bytes = b;
        if (bytes.empty()) return {};
        out.push_back({r.name, r.weight, r.italic, bytes});
    }
    return out;
}

} // namespace

std::span<const Carried_Font> carried_faces_from(const std::string& path) {
    // Each file is mapped once and kept for the life of the process: the faces' bytes are
    // read from the mapping whenever a face is first used. The list is never destroyed, as a
    // face scan on another thread may still read it while the program exits.
    static std::mutex& lock = *new std::mutex;
    static auto& mapped = *new std::vector<std::pair<std::string, std::vector<Carried_Font>>>;
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& [p, faces] : mapped)
        if (p == path) return faces;
    std::vector<Carried_Font> faces;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        void* m = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (m != MAP_FAILED) {
            faces = faces_in({static_cast<const uint8_t*>(m), size_t(st.st_size)});
            if (faces.empty()) ::munmap(m, size_t(st.st_size));
        }
    }
    if (fd >= 0) ::close(fd);
    mapped.emplace_back(path, std::move(faces));
    return mapped.back().second;
}

std::span<const Carried_Font> carried_faces() {
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    std::string path(exe, size_t(n));
    return carried_faces_from(path.substr(0, path.rfind('/') + 1) + "kivoterm-faces");
}

} // namespace pdf
