// Cutting UTF-8 text into tokens with word positions: words and numbers (with contractions,
// dotted names, decimal points and thousands separators), overlapping pairs over runs of
// scripts written without spaces, and skipped Base64-like blobs. The only place where word
// boundaries are decided. Entry point: tokenize. Covered by kivofind/content/test/text_test.cpp.
#pragma once

#include <cstdint>
#include <string_view>

namespace content {

inline constexpr int64_t max_token_bytes = 255;
inline constexpr uint32_t max_position = 2097151; // 2^21 - 1
inline constexpr int64_t max_ideo_run = 4096;
inline constexpr int64_t blob_min_bytes = 64;

enum class Token_Kind : uint8_t { Word = 0, Pair = 1, Single = 2 };

struct Token {
    int64_t start = 0;
    int64_t end = 0;
    uint32_t pos = 0;
    Token_Kind kind = Token_Kind::Word;
};

// emit(user, token) is called per token in text order; false stops at once.
using Token_Emit = bool (*)(void* user, const Token& t);
void tokenize(std::string_view text, void* user, Token_Emit emit);

} // namespace content
