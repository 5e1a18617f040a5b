// The prebuilt glyph bundle, made from a real glyph file of DejaVu Sans Mono and compressed
// with the project's zlib encoder: the glyph cycle takes its glyphs instead of generating them,
// and damaged bundles give what their sound parts hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/bytes.h"
#include "flate/deflate.h"
#include "term/draw/test/draw_fixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Runs one glyph cycle over the glyphs of "xyz" in a fresh cache; how many were generated.
int64_t made(termdraw::Glyph_Host& host, const std::string& folder = "") {
    host.cache.disk.folder = folder;
    termdraw::Term_View v;
    drawtest::view_9x18(v, drawtest::mono_font());
    v.glyphs = &host;
    term::Cell cells[3];
    for (int i = 0; i < 3; ++i) cells[i].cp = "xyz"[i];
    termdraw::Row_Batch rb;
    termdraw::row_build(v, rb, {}, cells, 3, {});
    termdraw::glyph_cycle(&host, {rb.batch.glyph_reqs.data, size_t(rb.batch.glyph_reqs.len)});
    render::ui_batch_free(rb.batch);
    int64_t n = host.cache.generated.load();
    render::glyph_cache_destroy(&host.cache, {});
    return n;
}

// The glyph file of "xyz", as a cycle writes it.
Bytes glyph_image() {
    char tmpl[] = "/tmp/kivo-bundle-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    termdraw::Glyph_Host host;
    EXPECT_EQ(made(host, dir), 3);
    Bytes image;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::ifstream f(e.path(), std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(f), {});
    }
    fs::remove_all(dir);
    return image;
}

void block(Bytes& out, uint64_t identity, const Bytes& image, uint32_t length) {
    uint8_t h[12];
    base::store_le32(h, uint32_t(identity));
    base::store_le32(h + 4, uint32_t(identity >> 32));
    base::store_le32(h + 8, length);
    out.insert(out.end(), h, h + 12);
    out.insert(out.end(), image.begin(), image.end());
}

Bytes compress(const Bytes& raw) {
    auto z = flate::zlib_compress(raw, {});
    EXPECT_TRUE(z.has_value());
    Bytes out(z.value().data, z.value().data + z.value().len);
    base::array_free(z.value());
    return out;
}

TEST(GlyphBundle, CycleTakesBundledGlyphs) {
    pdf::Font* font = drawtest::mono_font();
    if (!font) GTEST_SKIP() << drawtest::mono_path << " is not installed";
    Bytes image = glyph_image();
    ASSERT_GT(image.size(), 8u);
    const uint64_t id = render::face_identity(font);
    Bytes magic = {'K', 'A', 'M', 'S', 'D', 'F', 'B', '1'};
    Bytes bad_entry = image;
    base::store_le16(bad_entry.data() + 8 + 4, 0); // the first entry's width
    Bytes no_magic = image;
    no_magic[0] = 'X';
    const Bytes only_magic(image.begin(), image.begin() + 8);
    struct Case {
        const char* name;
        Bytes raw; // before compression
        int64_t made;
    };
    auto with = [&](std::initializer_list<std::tuple<uint64_t, const Bytes*, int64_t>> blocks,
                    const Bytes& head) {
        Bytes raw = head;
        for (auto [ident, img, len] : blocks)
            block(raw, ident, *img, len < 0 ? uint32_t(img->size()) : uint32_t(len));
        return raw;
    };
    const Case cases[] = {
        {"one block", with({{id, &image, -1}}, magic), 0},
        {"another face only", with({{id + 1, &image, -1}}, magic), 3},
        {"a later block reaching past the end",
         with({{id, &image, -1}, {7, &image, 1 << 30}}, magic), 0},
        {"the same face twice: the later wins",
         with({{id, &image, -1}, {id, &only_magic, -1}}, magic), 3},
        {"a block without the image magic is skipped",
         with({{id, &no_magic, -1}, {id, &image, -1}}, magic), 0},
        {"a bad first entry ends its block", with({{id, &bad_entry, -1}}, magic), 3},
        {"a bad bundle magic",
         with({{id, &image, -1}}, Bytes{'K', 'A', 'M', 'S', 'D', 'F', 'B', '2'}), 3},
    };
    for (const Case& k : cases) {
        termdraw::Glyph_Host host;
        host.bundle.compressed = compress(k.raw);
        EXPECT_EQ(made(host), k.made) << k.name;
        EXPECT_TRUE(host.bundle.opened) << k.name;
    }
    // A stream cut short is used as far as it inflated.
    termdraw::Glyph_Host cut;
    Bytes z = compress(with({{id, &image, -1}, {id + 1, &image, -1}}, magic));
    z.resize(z.size() - 40);
    cut.bundle.compressed = z;
    EXPECT_EQ(made(cut), 0);
    // No bundle at all: everything is generated, and the bundle is not tried again.
    termdraw::Glyph_Host none;
    EXPECT_EQ(made(none), 3);
    EXPECT_TRUE(none.bundle.opened);
}

} // namespace
