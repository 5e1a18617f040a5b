// Deterministic sample data for codec tests and benchmarks: English-like text, source-like
// text, structured binary records, pixels, runs and noise, generated from a fixed seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace codec_test {

struct Sample {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Samples of roughly `size` bytes each.
std::vector<Sample> corpus(size_t size, uint32_t seed = 1);

// One sample kind by name ("text", "source", "records", "pixels", "runs", "noise", "zeros").
std::vector<uint8_t> sample(const std::string& kind, size_t size, uint32_t seed = 1);

} // namespace codec_test
