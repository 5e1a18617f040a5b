// Helpers of the emoji engine's tests (see emoji_fixture.h).
#include "kivopdf/emoji/test/emoji_fixture.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "base/bytes.h"

namespace emoji_test {

// A file that cannot be opened gives an empty vector, not an error, because the stream iterator is
// at its end from the start.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> fixture(const char* name) {
    return read_file(std::string(KIVO_SOURCE_DIR "/kivopdf/emoji/test/fonts/") + name);
}

// Opens over the member, as b is empty after the move; on failure face keeps its null default.
Open_Face::Open_Face(std::vector<uint8_t> b) : bytes(std::move(b)) {
    auto r = emoji::face_open(bytes.data(), int64_t(bytes.size()));
    if (r) face = *r;
}

int64_t table_offset(const std::vector<uint8_t>& b, const char* tag) {
    // The table count sits at byte 4 and 16-byte records follow the 12-byte header, so the bytes
    // must hold the whole directory.
    int n = base::load_be16(b.data() + 4);
    for (int i = 0; i < n; ++i) {
        const uint8_t* rec = b.data() + 12 + 16 * i;
        if (std::memcmp(rec, tag, 4) == 0) return base::load_be32(rec + 8);
    }
    return -1;
}

std::vector<uint8_t> as_collection(const std::vector<uint8_t>& sfnt, uint32_t num_fonts) {
    std::vector<uint8_t> out(16);
    std::memcpy(out.data(), "ttcf", 4);
    // num_fonts is stored as given while just one font offset, 16, follows; a count above 1
    // therefore claims more fonts than the header lists.
    base::store_be32(out.data() + 4, 0x00010000);
    base::store_be32(out.data() + 8, num_fonts);
    base::store_be32(out.data() + 12, 16);
    out.insert(out.end(), sfnt.begin(), sfnt.end());
    int n = base::load_be16(sfnt.data() + 4);
    // Table offsets count from the start of the file, not of the font, so a table at 300 must now
    // be recorded at 316.
    for (int i = 0; i < n; ++i) {
        uint8_t* rec = out.data() + 16 + 12 + 16 * i;
        base::store_be32(rec + 8, base::load_be32(rec + 8) + 16);
    }
    return out;
}

std::string noto_color_emoji() {
    const char* path = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
    std::ifstream in(path);
    return in ? path : "";
}

} // namespace emoji_test
