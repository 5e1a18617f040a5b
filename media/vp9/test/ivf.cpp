// Test-only IVF reader, picture MD5 and header dump (see ivf.h).
#include "media/vp9/test/ivf.h"

#include <cstdio>

#include "media/test/md5.h"

namespace vp9::test {

namespace {

// Each byte is widened to uint32_t before its shift, so a top byte of 0x80 or more never lands in
// the sign bit of an int. Bytes 01 02 00 00 give 1 + 2 * 256 = 513.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

bool ivf_parse(const uint8_t* data, size_t size, Ivf_File& out, std::string& error) {
    // Clearing first means a rejected input leaves no frames from an earlier parse in out.
    out = Ivf_File{};
    // The size test must come first: it keeps the signature compare and the fixed-offset reads
    // below, up to byte 15, inside the buffer.
    if (size < 32 || std::string(reinterpret_cast<const char*>(data), 4) != "DKIF") {
        error = "not an IVF file";
        return false;
    }
    uint32_t header_len = uint32_t(data[6]) | uint32_t(data[7]) << 8;
    // The upper bound establishes at <= size for the loop below, where size - at is unsigned and
    // would wrap otherwise.
    if (header_len < 32 || header_len > size) {
        error = "bad IVF header length";
        return false;
    }
    out.fourcc.assign(reinterpret_cast<const char*>(data + 8), 4);
    out.width = data[12] | data[13] << 8;
    out.height = data[14] | data[15] << 8;
    size_t at = header_len;
    // A frame header takes 12 bytes, a 4-byte length and an 8-byte timestamp; a shorter tail ends
    // the loop without an error.
    while (size - at >= 12) {
        uint32_t len = le32(data + at);
        int64_t pts = int64_t(uint64_t(le32(data + at + 4)) | uint64_t(le32(data + at + 8)) << 32);
        at += 12;
        // Comparing with what remains avoids a sum that could overflow. A frame claiming 120 bytes
        // with 100 left is dropped, and the parse still succeeds with the frames before it.
        if (len > size - at) break;
        out.frames.push_back({pts, std::vector<uint8_t>(data + at, data + at + len)});
        at += len;
    }
    return true;
}

// If the file cannot be opened, out keeps its old contents; otherwise ivf_parse resets it.
bool ivf_read(const std::string& path, Ivf_File& out, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    // An empty file arrives here with size 0 and is turned down by the size test before its data
    // pointer is read.
    return ivf_parse(bytes.data(), bytes.size(), out, error);
}

// Rows are packed without their stride padding, Y then U then V, so the digest depends on visible
// samples alone. A 64×64 4:2:0 picture gives 4096 + 1024 + 1024 = 6144 bytes.
std::vector<uint8_t> visible_bytes(const Vp9_Picture& pic) {
    std::vector<uint8_t> out;
    for (int64_t r = 0; r < pic.height; ++r)
        out.insert(out.end(), pic.y + r * pic.y_stride, pic.y + r * pic.y_stride + pic.width);
    for (const uint8_t* plane : {pic.u, pic.v})
        for (int64_t r = 0; r < pic.chroma_height; ++r)
            out.insert(out.end(), plane + r * pic.uv_stride,
                       plane + r * pic.uv_stride + pic.chroma_width);
    return out;
}

std::string bytes_md5(const std::vector<uint8_t>& bytes) {
    return media_test::md5_hex(bytes.data(), bytes.size());
}

std::string picture_md5(const Vp9_Picture& pic) { return bytes_md5(visible_bytes(pic)); }

std::string header_line(const Vp9_Decoder& d) {
    const Vp9_Header& h = d.header;
    std::string s;
    auto add = [&](const char* name, int64_t v) {
        if (!s.empty()) s += ' ';
        s += name;
        s += '=';
        s += std::to_string(v);
    };
    add("profile", h.profile);
    add("show_existing_frame", h.show_existing_frame);
    // A repeated frame's header ends after the slot number, so the later fields would not describe
    // it.
    if (h.show_existing_frame) {
        add("frame_to_show", h.frame_to_show);
        return s;
    }
    add("key_frame", h.key_frame);
    add("show_frame", h.show_frame);
    add("error_resilient_mode", h.error_resilient_mode);
    add("intra_only", h.intra_only);
    add("bit_depth", h.bit_depth);
    add("color_space", h.color_space);
    add("color_range", h.color_range);
    add("subsampling_x", h.subsampling_x);
    add("subsampling_y", h.subsampling_y);
    add("width", h.width);
    add("height", h.height);
    add("render_width", h.render_width);
    add("render_height", h.render_height);
    add("refresh_frame_flags", h.refresh_frame_flags);
    // Intra frames code no references; for others the key ref_frame_idx appears three times, in
    // reference order.
    if (!h.frame_is_intra) {
        for (int i = 0; i < 3; ++i) add("ref_frame_idx", h.ref_frame_idx[i]);
        add("allow_high_precision_mv", h.allow_high_precision_mv);
        add("interp_filter", h.interp_filter);
    }
    add("refresh_frame_context", h.refresh_frame_context);
    add("frame_parallel_decoding_mode", h.frame_parallel_decoding_mode);
    add("frame_context_idx", h.frame_context_idx);
    add("filter_level", h.filter_level);
    add("sharpness", h.sharpness);
    add("base_q_idx", h.base_q_idx);
    add("delta_q_y_dc", h.delta_q_y_dc);
    add("delta_q_uv_dc", h.delta_q_uv_dc);
    add("delta_q_uv_ac", h.delta_q_uv_ac);
    add("segmentation_enabled", h.segmentation_enabled);
    add("segmentation_update_map", h.segmentation_update_map);
    add("tile_cols_log2", h.tile_cols_log2);
    add("tile_rows_log2", h.tile_rows_log2);
    add("header_size_in_bytes", h.header_size_in_bytes);
    add("tx_mode", h.tx_mode);
    return s;
}

} // namespace vp9::test
