// woff_pack SFNT WOFF: a plain sfnt font file (TrueType or CFF outlines, not a collection)
// turned into WOFF 1.0, each table compressed as a zlib stream when that is smaller. The
// build makes the carried faces with it (carried.cpp), from the font packages' files.
// Covered by kivopdf/pdf/test/font_scan_test.cpp (the carried faces read back).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/file.h"
#include "flate/deflate.h"

namespace {

struct Table {
    uint32_t tag, checksum, offset, length;
};

int64_t pad4(int64_t n) { return (n + 3) & ~int64_t(3); }

void put16(std::string& s, uint32_t v) {
    s += char(v >> 8);
    s += char(v);
}
void put32(std::string& s, uint32_t v) {
    put16(s, v >> 16);
    put16(s, v & 0xFFFF);
}

int fail(const char* what, const char* path) {
    std::fprintf(stderr, "woff_pack: %s: %s\n", path, what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: woff_pack SFNT WOFF\n");
        return 2;
    }
    auto read = base::read_file(argv[1], 64u << 20);
    if (!read) return fail("cannot be read", argv[1]);
    const std::string& in = *read;
    const auto* p = reinterpret_cast<const uint8_t*>(in.data());
    if (in.size() < 12) return fail("not an sfnt font", argv[1]);
    const uint32_t flavor = base::load_be32(p);
    if (flavor != 0x00010000 && flavor != 0x4F54544F) return fail("not an sfnt font", argv[1]);
    const int64_t n = base::load_be16(p + 4);
    if (n < 1 || 12 + 16 * n > int64_t(in.size())) return fail("a bad table directory", argv[1]);
    std::vector<Table> tables;
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t* r = p + 12 + 16 * i;
        Table t{base::load_be32(r), base::load_be32(r + 4), base::load_be32(r + 8),
                base::load_be32(r + 12)};
        if (uint64_t(t.offset) + t.length > in.size()) return fail("a table past its end", argv[1]);
        tables.push_back(t);
    }
    std::sort(tables.begin(), tables.end(),
              [](const Table& a, const Table& b) { return a.tag < b.tag; });
    int64_t sfnt_size = 12 + 16 * n;
    for (const Table& t : tables) sfnt_size += pad4(t.length);
    // The tables' data after the header and the directory, each on a 4-byte boundary.
    std::string data, dir;
    const int64_t data_at = 44 + 20 * n;
    for (const Table& t : tables) {
        std::span<const uint8_t> raw(p + t.offset, t.length);
        flate::Deflated z = flate::zlib_compress(raw, base::Allocator{});
        const bool packed = z && z->len < int64_t(t.length);
        put32(dir, t.tag);
        put32(dir, uint32_t(data_at + int64_t(data.size())));
        put32(dir, packed ? uint32_t(z->len) : t.length);
        put32(dir, t.length);
        put32(dir, t.checksum);
        if (packed) data.append(reinterpret_cast<const char*>(z->data), size_t(z->len));
        else data.append(reinterpret_cast<const char*>(raw.data()), raw.size());
        if (z) base::array_free(*z);
        data.resize(size_t(pad4(int64_t(data.size()))), '\0');
    }
    std::string out;
    put32(out, 0x774F4646); // "wOFF"
    put32(out, flavor);
    put32(out, uint32_t(data_at + int64_t(data.size())));
    put16(out, uint32_t(n));
    put16(out, 0);
    put32(out, uint32_t(sfnt_size));
    put16(out, 1); // the font's version, 1.0
    put16(out, 0);
    for (int i = 0; i < 5; ++i) put32(out, 0); // no metadata, no private data
    out += dir;
    out += data;
    // The build's output, made again whenever its source changes: written whole, or not at all.
    const std::string part = std::string(argv[2]) + ".tmp";
    FILE* f = std::fopen(part.c_str(), "wb");
    bool ok = f && std::fwrite(out.data(), 1, out.size(), f) == out.size();
    ok = f && std::fclose(f) == 0 && ok;
    if (!ok || std::rename(part.c_str(), argv[2]) != 0) {
        std::remove(part.c_str());
        return fail("cannot be written", argv[2]);
    }
    return 0;
}
