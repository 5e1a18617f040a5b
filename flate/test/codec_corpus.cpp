// Sample data for codec tests and benchmarks (see codec_corpus.h).
#include "flate/test/codec_corpus.h"

#include <cmath>

namespace codec_test {
namespace {

struct Rng {
    uint64_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 11);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

const char* const words[] = {
    "the",    "of",      "and",     "a",        "to",      "in",      "is",        "you",
    "that",   "it",      "he",      "was",      "for",     "on",      "are",       "as",
    "with",   "his",     "they",    "terminal", "window",  "picture", "compress",  "history",
    "output", "session", "between", "through",  "without", "because", "something", "number"};
const char* const tokens[] = {"int",      "return",
                              "if (",     ") {",
                              "}\n",      "for (int i = 0; i < n; ++i)",
                              "const",    "std::vector<uint8_t>",
                              "auto",     "->",
                              "::",       "= ",
                              ";\n",      "    ",
                              "nullptr",  "static",
                              "uint32_t", "while (",
                              "else",     "//"};

} // namespace

std::vector<uint8_t> sample(const std::string& kind, size_t size, uint32_t seed) {
    Rng r{0x9E3779B97F4A7C15ull ^ (uint64_t(seed) * 0x100000001B3ull) ^
          std::hash<std::string>{}(kind)};
    std::vector<uint8_t> v;
    v.reserve(size + 64);
    if (kind == "text") {
        while (v.size() < size) {
            const char* w = words[r.below(sizeof words / sizeof *words)];
            for (const char* p = w; *p; ++p) v.push_back(uint8_t(*p));
            uint32_t c = r.below(20);
            v.push_back(c == 0 ? '.' : c == 1 ? ',' : c == 2 ? '\n' : ' ');
        }
    } else if (kind == "source") {
        while (v.size() < size) {
            const char* t = tokens[r.below(sizeof tokens / sizeof *tokens)];
            for (const char* p = t; *p; ++p) v.push_back(uint8_t(*p));
            if (r.below(3) == 0) v.push_back(uint8_t('a' + r.below(26)));
        }
    } else if (kind == "records") {
        uint32_t id = 1000;
        while (v.size() < size) {
            id += 1 + r.below(4);
            uint8_t rec[16] = {uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), 0, 0x7F, 0, 0, 1};
            for (int i = 8; i < 16; ++i) rec[i] = r.below(4) == 0 ? uint8_t(r.next()) : uint8_t(i);
            v.insert(v.end(), rec, rec + 16);
        }
    } else if (kind == "pixels") {
        size_t width = 512, i = 0;
        while (v.size() < size) {
            size_t x = i % width, y = i / width;
            double f = std::sin(double(x) / 37.0) * std::cos(double(y) / 23.0);
            v.push_back(uint8_t(128 + 100 * f + r.below(6)));
            v.push_back(uint8_t(x * 255 / width));
            v.push_back(uint8_t(y & 0xFF));
            ++i;
        }
    } else if (kind == "runs") {
        while (v.size() < size) {
            uint8_t b = uint8_t(r.below(4));
            size_t n = 1 + r.below(300);
            v.insert(v.end(), n, b);
        }
    } else if (kind == "noise") {
        while (v.size() < size) v.push_back(uint8_t(r.next()));
    } else {
        v.resize(size, 0);
    }
    v.resize(size);
    return v;
}

std::vector<Sample> corpus(size_t size, uint32_t seed) {
    std::vector<Sample> out;
    for (const char* k : {"text", "source", "records", "pixels", "runs", "noise", "zeros"})
        out.push_back({k, sample(k, size, seed)});
    return out;
}

} // namespace codec_test
