// woff_pack [--woff2] SFNT OUT: a plain sfnt font file (TrueType or CFF outlines, not a
// collection) turned into WOFF 1.0, each table compressed as a zlib stream when that is smaller,
// or with --woff2 into WOFF 2.0: every table as it stands (no glyf or hmtx transform), all of them
// in one Brotli stream, which the program's own decoder (woff2.cpp, brotli/) unpacks when a face
// is first used. The build makes the carried faces with it (carried.cpp), from the font packages'
// files; Brotli's encoder (libbrotlienc) runs only here, at build time.
// woff_pack --bundle OUT NAME=FILE...: the faces file the program reads beside itself
// (carried.cpp has its layout), the files' bytes under their names.
// Covered by kivopdf/pdf/test/font_scan_test.cpp (the carried faces read back).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <brotli/encode.h>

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

// WOFF 2.0's variable-length number: 7 bits a byte, the first byte's the highest.
void put_base128(std::string& s, uint32_t v) {
    char bytes[5];
    int n = 0;
    do bytes[n++] = char(v & 0x7F), v >>= 7;
    while (v != 0);
    while (n-- > 0) s += char(bytes[n] | (n > 0 ? 0x80 : 0));
}

// The tables (sorted by tag) in WOFF 2.0: the directory names each by its tag (the "arbitrary
// tag" form) with transform bits that leave it as it stands; empty when Brotli fails.
std::string woff2_of(const uint8_t* p, uint32_t flavor, const std::vector<Table>& tables,
                     int64_t sfnt_size) {
    constexpr uint32_t glyf = 0x676C7966, loca = 0x6C6F6361;
    std::string dir, plain;
    for (const Table& t : tables) {
        // glyf and loca say "no transform" with version 3; every other table with 0.
        dir += char(63 | (t.tag == glyf || t.tag == loca ? 3 << 6 : 0));
        put32(dir, t.tag);
        put_base128(dir, t.length);
        plain.append(reinterpret_cast<const char*>(p + t.offset), t.length);
    }
    std::string packed(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
    size_t packed_size = packed.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_FONT,
                               plain.size(), reinterpret_cast<const uint8_t*>(plain.data()),
                               &packed_size, reinterpret_cast<uint8_t*>(packed.data())))
        return {};
    packed.resize(packed_size);
    const int64_t total = pad4(48 + int64_t(dir.size()) + int64_t(packed.size()));
    std::string out;
    put32(out, 0x774F4632); // "wOF2"
    put32(out, flavor);
    put32(out, uint32_t(total));
    put16(out, uint32_t(tables.size()));
    put16(out, 0);
    put32(out, uint32_t(sfnt_size));
    put32(out, uint32_t(packed.size()));
    put16(out, 1); // the font's version, 1.0
    put16(out, 0);
    for (int i = 0; i < 5; ++i) put32(out, 0); // no metadata, no private data
    out += dir;
    out += packed;
    out.resize(size_t(total), '\0');
    return out;
}

int fail(const char* what, const char* path) {
    std::fprintf(stderr, "woff_pack: %s: %s\n", path, what);
    return 1;
}

// The build's output, made again whenever its source changes: written whole, or not at all.
int write_whole(const std::string& out, const char* path) {
    const std::string part = std::string(path) + ".tmp";
    FILE* f = std::fopen(part.c_str(), "wb");
    bool ok = f && std::fwrite(out.data(), 1, out.size(), f) == out.size();
    ok = f && std::fclose(f) == 0 && ok;
    if (!ok || std::rename(part.c_str(), path) != 0) {
        std::remove(part.c_str());
        return fail("cannot be written", path);
    }
    return 0;
}

// The faces file: "KVFACES1", the count (32 bits, little-endian), then for each face its name's
// length (a byte), the name and the offset and length of its bytes (32 bits each), then the
// bytes, each face on a 16-byte boundary.
int bundle(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> faces;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0 || eq > 255) return fail("not NAME=FILE", argv[i]);
        auto bytes = base::read_file(arg.substr(eq + 1), 64u << 20);
        if (!bytes) return fail("cannot be read", argv[i]);
        faces.emplace_back(arg.substr(0, eq), std::move(*bytes));
    }
    size_t at = 12;
    for (const auto& f : faces) at += 1 + f.first.size() + 8;
    std::string index = "KVFACES1", data;
    auto put_le32 = [](std::string& s, uint32_t v) {
        for (int k = 0; k < 4; ++k) s += char(v >> (8 * k));
    };
    put_le32(index, uint32_t(faces.size()));
    for (const auto& [name, bytes] : faces) {
        while ((at + data.size()) % 16) data += '\0';
        index += char(name.size());
        index += name;
        put_le32(index, uint32_t(at + data.size()));
        put_le32(index, uint32_t(bytes.size()));
        data += bytes;
    }
    return write_whole(index + data, argv[2]);
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--bundle") return bundle(argc, argv);
    const bool woff2 = argc == 4 && std::string(argv[1]) == "--woff2";
    if (woff2) ++argv, --argc;
    if (argc != 3) {
        std::fprintf(stderr, "usage: woff_pack [--woff2] SFNT WOFF\n");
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
    std::string out;
    if (woff2) {
        out = woff2_of(p, flavor, tables, sfnt_size);
        if (out.empty()) return fail("cannot be compressed", argv[1]);
        return write_whole(out, argv[2]);
    }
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
    return write_whole(out, argv[2]);
}
