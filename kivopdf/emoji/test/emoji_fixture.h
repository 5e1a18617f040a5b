// Helpers of the emoji engine's tests: fixture fonts (built by make_fonts.py) read from the
// source tree, a face kept with its bytes, and patching a table's bytes in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivopdf/emoji/emoji.h"

namespace emoji_test {

std::vector<uint8_t> read_file(const std::string& path);
std::vector<uint8_t> fixture(const char* name);

// A face over bytes it owns; face is null when the bytes do not open.
struct Open_Face {
    std::vector<uint8_t> bytes;
    emoji::Emoji_Face* face = nullptr;
    Open_Face() = default;
    explicit Open_Face(std::vector<uint8_t> b);
    ~Open_Face() { emoji::face_close(face); }
    Open_Face(const Open_Face&) = delete;
    Open_Face& operator=(const Open_Face&) = delete;
};

// Absolute offset of a table in an sfnt held in bytes (first font), -1 when absent.
int64_t table_offset(const std::vector<uint8_t>& bytes, const char* tag);
// The sfnt wrapped as the only font of a collection (table offsets moved by 16).
std::vector<uint8_t> as_collection(const std::vector<uint8_t>& sfnt, uint32_t num_fonts);

// Where Debian's colour emoji font lies; empty when fonts-noto-color-emoji is missing.
std::string noto_color_emoji();

} // namespace emoji_test
