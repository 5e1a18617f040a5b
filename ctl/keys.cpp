// Control keys and tokens. Covered by ctl/test/keys_test.cpp.
#include "ctl/keys.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "ctl/sha256.h"

namespace ctl {

namespace {

// The keys file holds a handful of lines; anything larger is not a keys file.
constexpr size_t keys_file_max = 1u << 20;
constexpr size_t token_file_max = 4096;

std::string hex_of(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[p[i] >> 4];
        out[2 * i + 1] = digits[p[i] & 15];
    }
    return out;
}

std::vector<std::string_view> split_at(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

bool write_whole(const std::string& path, std::string_view text, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    bool ok = base::write_all(fd, text).has_value();
    // A file that existed keeps its old mode through O_CREAT: set it.
    ok = ::fchmod(fd, mode) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

} // namespace

uint8_t scopes_parse(std::string_view list) {
    uint8_t bits = 0;
    for (std::string_view part : split_at(list, ','))
        for (int i = 0; i < scope_count; ++i)
            if (part == scope_names[i]) bits |= (uint8_t)(1u << i);
    return bits;
}

std::string scopes_text(uint8_t scopes) {
    std::string out;
    for (int i = 0; i < scope_count; ++i) {
        if (!(scopes & (1u << i))) continue;
        if (!out.empty()) out += ',';
        out += scope_names[i];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    const std::array<uint8_t, 32> digest = sha256(bytes);
    return hex_of(digest.data(), digest.size());
}

bool same_bytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    volatile uint8_t diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff = diff | (uint8_t)(a[i] ^ b[i]);
    return diff == 0;
}

std::vector<Ctl_Key> keys_parse(std::string_view text) {
    std::vector<Ctl_Key> keys;
    for (std::string_view line : split_at(text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::vector<std::string_view> f = split_at(line, '\t');
        if (f.size() < 3) continue;
        Ctl_Key k;
        k.name = std::string(f[0]);
        k.scopes = scopes_parse(f[1]);
        k.hash = std::string(f[2]);
        if (f.size() > 3) k.created = std::string(f[3]);
        keys.push_back(std::move(k));
    }
    return keys;
}

std::string keys_text(const std::vector<Ctl_Key>& keys) {
    std::string out;
    for (const Ctl_Key& k : keys)
        out += k.name + "\t" + scopes_text(k.scopes) + "\t" + k.hash + "\t" + k.created + "\n";
    return out;
}

std::vector<Ctl_Key> keys_load(const std::string& path) {
    auto text = base::read_file(path, keys_file_max);
    if (!text) return {};
    return keys_parse(*text);
}

bool keys_save(const std::string& path, const std::vector<Ctl_Key>& keys) {
    return bool(base::write_file_atomic(path, keys_text(keys), {0600, false, false}));
}

int64_t keys_stamp(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return 0;
    int64_t mtime = (int64_t)st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec;
    return (int64_t)st.st_size ^ mtime;
}

const Ctl_Key* key_find(const std::vector<Ctl_Key>& keys, std::string_view presented) {
    std::string hash = sha256_hex(presented);
    const Ctl_Key* found = nullptr;
    for (const Ctl_Key& k : keys)
        if (same_bytes(k.hash, hash)) found = &k;
    return found;
}

std::string secret_new(std::string_view prefix) {
    uint8_t bytes[secret_random_bytes];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        got += (size_t)n;
    }
    return std::string(prefix) + hex_of(bytes, sizeof bytes);
}

std::string send_token(Send_Token& t, const std::string& data_dir) {
    std::lock_guard<std::mutex> held(t.lock);
    if (!t.cached.empty()) return t.cached;
    std::string path = data_dir.empty() ? std::string() : data_dir + "/send-token";
    if (!path.empty()) {
        if (auto text = base::read_file(path, token_file_max)) {
            std::string_view v = *text;
            while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
            while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
            if (text->size() > 2 && v.starts_with(send_token_prefix) &&
                v.size() == send_token_prefix.size() + 2 * secret_random_bytes) {
                t.cached = std::string(v);
                return t.cached;
            }
        }
    }
    t.cached = secret_new(send_token_prefix);
    if (!path.empty() && !t.cached.empty()) (void)write_whole(path, t.cached + "\n", 0600);
    return t.cached;
}

std::string split_token(std::string_view send_token, std::string_view split_word) {
    std::string text(send_token);
    text += ':';
    text += split_word;
    return sha256_hex(text);
}

} // namespace ctl
