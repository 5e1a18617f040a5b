// Helpers for the picture tests (see support.h).
#include "image/test/support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "base/arena.h"

namespace image_test {

std::string temp_dir() {
    static std::string dir = [] {
        const char* t = std::getenv("TMPDIR");
        std::string d = std::string(t ? t : "/tmp") + "/kivo-image-" + std::to_string(getpid());
        std::system(("mkdir -p " + d).c_str());
        return d;
    }();
    return dir;
}

int run(const std::string& command) { return std::system(command.c_str()); }

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::vector<Fixture> fixtures(const std::string& prefix) {
    // One generator run per format ("png", "jpeg", ...), the first time a test asks for it.
    static std::map<std::string, std::vector<Fixture>> made;
    const std::string format = prefix.substr(0, prefix.find('-'));
    auto it = made.find(format);
    if (it == made.end()) {
        std::string dir = temp_dir() + "/fixtures-" + format;
        std::string cmd = "/usr/bin/python3 " KIVO_SOURCE_DIR "/image/test/make_fixtures.py " +
                          dir + " " + format + " 2>/dev/null";
        std::vector<Fixture> v;
        if (run(cmd) == 0) {
            std::ifstream in(dir + "/manifest");
            std::string line;
            while (std::getline(in, line)) {
                std::istringstream s(line);
                Fixture f;
                if (s >> f.name >> f.file >> f.expected >> f.tolerance) v.push_back(f);
            }
        }
        it = made.emplace(format, std::move(v)).first;
    }
    std::vector<Fixture> out;
    for (const Fixture& f : it->second)
        if (f.name.rfind(prefix, 0) == 0) out.push_back(f);
    return out;
}

Pixels read_expected(const std::string& path) {
    Bytes b = read_file(path);
    Pixels p;
    size_t nl = 0;
    while (nl < b.size() && b[nl] != '\n') ++nl;
    std::istringstream s(std::string(b.begin(), b.begin() + long(nl)));
    s >> p.width >> p.height;
    if (nl < b.size()) p.rgba.assign(b.begin() + long(nl) + 1, b.end());
    return p;
}

Pixels decode(const Bytes& data) {
    Pixels p;
    image::Image_Result r = image::decode(data, base::heap_allocator());
    if (r) {
        p.width = r->width;
        p.height = r->height;
        p.rgba.assign(r->pixels.data, r->pixels.data + 4 * r->width * r->height);
        image::decoded_image_free(*r);
    } else {
        p.error = r.error();
    }
    base::arena_reset(base::scratch());
    return p;
}

Bytes take(image::Bytes_Result r) {
    if (!r) return {};
    Bytes b(r->data, r->data + r->len);
    base::array_free(*r);
    return b;
}

Bytes premultiply(const Bytes& rgba) {
    Bytes out = rgba;
    for (size_t i = 0; i + 3 < out.size(); i += 4) {
        unsigned a = out[i + 3];
        if (a == 255) continue;
        for (int k = 0; k < 3; ++k) out[i + k] = uint8_t((out[i + k] * a + 127) / 255);
    }
    return out;
}

int max_difference(const Pixels& a, const Pixels& b) {
    if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size()) return 1000;
    int m = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) {
        int d = std::abs(int(a.rgba[i]) - int(b.rgba[i]));
        if (d > m) m = d;
    }
    return m;
}

} // namespace image_test
