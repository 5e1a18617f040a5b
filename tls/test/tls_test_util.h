// Helpers of the TLS tests: hexadecimal text, the named values of a trace file, a transport over
// memory that records what is written, and running openssl and other programs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tls/tls.h"

namespace tls_test {

using Buf = std::vector<uint8_t>;

inline Buf hex(std::string_view s) {
    Buf out;
    int hi = -1;
    for (char ch : s) {
        int v = ch >= '0' && ch <= '9'   ? ch - '0'
                : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                         : -1;
        if (v < 0) continue;
        if (hi < 0) hi = v;
        else out.push_back(uint8_t(hi << 4 | v)), hi = -1;
    }
    return out;
}

inline std::string to_hex(tls::Bytes b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) s += digits[x >> 4], s += digits[x & 15];
    return s;
}

inline tls::Bytes bytes(const Buf& b) { return tls::Bytes(b.data(), b.size()); }
inline tls::Bytes bytes(std::string_view s) {
    return tls::Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A trace file: a line with a name starts a value, the hexadecimal lines under it are its bytes;
// lines starting with # are comments.
inline std::map<std::string, Buf> read_trace(const std::string& path) {
    std::map<std::string, Buf> values;
    std::istringstream in(read_file(path));
    std::string line, name;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.find(' ') == std::string::npos && line.size() > 2 &&
            line.find_first_not_of("0123456789abcdef") != std::string::npos) {
            name = line;
            values[name];
        } else if (!name.empty()) {
            Buf b = hex(line);
            values[name].insert(values[name].end(), b.begin(), b.end());
        }
    }
    return values;
}

// A transport over memory: reads come from `in` (at most `chunk` bytes a call), writes are kept
// one per call. With timeout_at set, a read at that offset fails once as a time-out.
struct Mem {
    Buf in;
    size_t at = 0;
    size_t chunk = SIZE_MAX;
    size_t timeout_at = SIZE_MAX;
    bool timed_out = false;
    std::vector<Buf> writes;

    void feed(const Buf& b) { in.insert(in.end(), b.begin(), b.end()); }
    Buf written() const {
        Buf all;
        for (const Buf& w : writes) all.insert(all.end(), w.begin(), w.end());
        return all;
    }
};

inline tls::Transport mem_transport(Mem* m) {
    tls::Transport t;
    t.data = m;
    t.read = [](void* d, uint8_t* buf, size_t cap, size_t* count) {
        Mem* m = static_cast<Mem*>(d);
        *count = 0;
        if (m->at == m->timeout_at) {
            m->timeout_at = SIZE_MAX;
            m->timed_out = true;
            return false;
        }
        m->timed_out = false;
        size_t n = std::min({cap, m->chunk, m->in.size() - m->at});
        if (n == 0) return false;
        std::memcpy(buf, m->in.data() + m->at, n);
        m->at += n;
        *count = n;
        return true;
    };
    t.write = [](void* d, const uint8_t* p, size_t n) {
        static_cast<Mem*>(d)->writes.emplace_back(p, p + n);
        return true;
    };
    t.timed_out = [](void* d) { return static_cast<Mem*>(d)->timed_out; };
    return t;
}

// Runs a shell command line and gives its standard output (and its exit status in *status).
inline std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

} // namespace tls_test
