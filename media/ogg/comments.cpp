// The Vorbis comment block into Metadata: the vendor text, NAME=value tags (keys as written),
// and cover pictures carried as base64 METADATA_BLOCK_PICTURE comments in the FLAC picture
// block layout, each within the caps of the Metadata. Entry points read_comments and
// read_picture in media/ogg/ogg.h; covered by media/ogg/test/ogg_test.cpp.
#include <string>

#include "base/base64.h"
#include "base/bytes.h"
#include "media/ogg/ogg.h"

namespace ogg {

namespace {

bool take_u32(std::string_view& b, uint32_t* v, bool big) {
    if (b.size() < 4) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(b.data());
    *v = big ? base::load_be32(p) : base::load_le32(p);
    b.remove_prefix(4);
    return true;
}

bool take_text(std::string_view& b, std::string_view* out) {
    uint32_t n;
    if (!take_u32(b, &n, true) || n > b.size()) return false;
    *out = b.substr(0, n);
    b.remove_prefix(n);
    return true;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y) return false;
    }
    return true;
}

} // namespace

void read_picture(std::string_view b, audio::Metadata& m) {
    if (!m.has_allocator || m.pictures.len >= max_pictures) return;
    audio::Picture_View p;
    if (take_u32(b, &p.picture_type, true) && take_text(b, &p.mime) &&
        take_text(b, &p.description) && take_u32(b, &p.width, true) &&
        take_u32(b, &p.height, true) && take_u32(b, &p.depth, true) &&
        take_u32(b, &p.colours, true) && take_text(b, &p.data))
        audio::metadata_add_picture(m, p);
}

void read_comments(std::string_view b, audio::Metadata& m, bool skip_pictures) {
    uint32_t vendor_len;
    if (!take_u32(b, &vendor_len, false) || vendor_len > b.size()) return;
    std::string_view vendor = b.substr(0, vendor_len);
    if (int64_t(vendor.size()) > audio::max_vendor) vendor = vendor.substr(0, audio::max_vendor);
    // The first block's vendor is the file's: a later link of a chained file does not replace it.
    if (m.has_allocator && !m.vendor.data &&
        audio::clone_bytes(vendor, m.allocator, &m.vendor) != audio::Error::None)
        m.vendor = {};
    b.remove_prefix(vendor_len);
    uint32_t count;
    if (!take_u32(b, &count, false) || count == 0) return;
    for (uint32_t i = 0; i < count && i < max_comments; ++i) {
        uint32_t n;
        if (!take_u32(b, &n, false) || n > b.size()) return;
        std::string_view c = b.substr(0, n);
        b.remove_prefix(n);
        size_t eq = c.find('=');
        if (eq == c.npos || eq == 0) continue;
        std::string_view key = c.substr(0, eq), value = c.substr(eq + 1);
        if (iequals(key, "METADATA_BLOCK_PICTURE")) {
            if (skip_pictures || m.pictures.len >= max_pictures ||
                int64_t(value.size()) > max_picture_text)
                continue;
            std::string raw;
            if (base::base64_decode(raw, value, base::Base64_Mode::Loose_Tail_Dropped))
                read_picture(raw, m);
            continue;
        }
        audio::metadata_add_tag(m, key, value);
    }
}

} // namespace ogg
