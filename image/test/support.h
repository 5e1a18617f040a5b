// Helpers for the picture tests: the generated fixture set, expected pixels, small file and
// process helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/simd.h"
#include "image/image.h"

namespace image_test {

using Bytes = std::vector<uint8_t>;

struct Fixture {
    std::string name;
    std::string file;
    std::string expected; // "-" when decoding must fail
    int tolerance = 0;
};

// Every fixture whose name starts with prefix (made once per process by make_fixtures.py).
std::vector<Fixture> fixtures(const std::string& prefix);

struct Pixels {
    int64_t width = 0, height = 0;
    Bytes rgba;
    base::Decode_Error error = base::Decode_Error::Bad_Data; // why rgba is empty
};

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);
Pixels read_expected(const std::string& path);
std::string temp_dir();
int run(const std::string& command);

// Decodes through image::decode; empty pixels and the error on failure.
Pixels decode(const Bytes& data);
// The bytes of an encoder's result (empty on failure).
Bytes take(image::Bytes_Result r);
// Straight alpha to premultiplied, by the decoder's rule.
Bytes premultiply(const Bytes& rgba);
// Largest per-channel difference (or 1000 when sizes differ).
int max_difference(const Pixels& a, const Pixels& b);

// Holds the row loops to their 128-bit forms while it lives, when asked to.
struct Narrow_Vectors {
    bool was = base::simd::wide_vectors;
    explicit Narrow_Vectors(bool on) {
        if (on) base::simd::wide_vectors = false;
    }
    ~Narrow_Vectors() { base::simd::wide_vectors = was; }
};

} // namespace image_test
