// Folders from the file-search service for folder jumping: query text, the bounded exchange
// (frames of a u32 length, a type byte and a payload), and the ranking of returned folders.
// Covered by history/test/jump_test.cpp.
#include "history/jump_index.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/bytes.h"
#include "history/jump.h"

namespace jump {

namespace {

// Frame types of the service.
enum : uint8_t {
    Hello = 1,
    Query = 2,
    Welcome = 101,
    Hits = 102,
    Done = 103,
    Error = 104,
    Stats = 109,
    Owners = 117,
};
// A frame longer than this is no answer.
constexpr uint32_t frame_max = 16u << 20;

const char* const noise_names[] = {".git",          "node_modules", "__pycache__", ".cache",
                                   "appdata",       "$recycle.bin", "windows",     "programdata",
                                   "temp",          "tmp",          ".jj",         "worktrees",
                                   "site-packages", "proc",         "sys",         "snap"};

bool equal_fold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

struct Conn {
    int fd = -1;
    std::chrono::steady_clock::time_point deadline;
    ~Conn() {
        if (fd >= 0) close(fd);
    }
    int left_ms() const {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return int(std::max<int64_t>(0, left.count()));
    }
    bool send_all(const std::string& b) {
        for (size_t at = 0; at < b.size();) {
            ssize_t w = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            at += size_t(w);
        }
        return true;
    }
    bool recv_all(uint8_t* p, size_t n) {
        for (size_t got = 0; got < n;) {
            pollfd pf{fd, POLLIN, 0};
            int r = poll(&pf, 1, left_ms());
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            ssize_t k = ::recv(fd, p + got, n - got, 0);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;
            got += size_t(k);
        }
        return true;
    }
    // One frame: its type and payload.
    bool frame(uint8_t& type, std::string& payload) {
        uint8_t head[4];
        if (!recv_all(head, 4)) return false;
        uint32_t len = base::load_le32(head);
        if (len == 0 || len > frame_max) return false;
        payload.resize(len);
        if (!recv_all(reinterpret_cast<uint8_t*>(payload.data()), len)) return false;
        type = uint8_t(payload[0]);
        payload.erase(0, 1);
        return true;
    }
};

void put_frame(std::string& b, uint8_t type, const std::string& body) {
    uint32_t len = uint32_t(body.size() + 1);
    for (int i = 0; i < 4; i++) b += char(len >> (8 * i));
    b += char(type);
    b += body;
}

void put_le(std::string& b, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) b += char(v >> (8 * i));
}

// Reads the fields of a payload in order; any field past the end makes it not ok.
struct Reader {
    std::string_view p;
    size_t at = 0;
    bool ok = true;
    uint64_t num(int bytes) {
        if (p.size() - at < size_t(bytes)) {
            ok = false;
            at = p.size();
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; i++) v |= uint64_t(uint8_t(p[at + size_t(i)])) << (8 * i);
        at += size_t(bytes);
        return v;
    }
    std::string_view text(int len_bytes) {
        size_t n = size_t(num(len_bytes));
        if (!ok || p.size() - at < n) {
            ok = false;
            return {};
        }
        std::string_view t = p.substr(at, n);
        at += n;
        return t;
    }
};

bool is_folder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::string index_query_text(std::span<const std::string> words, const std::string& under) {
    std::string q = "folder:";
    for (size_t i = 0; i < words.size(); i++) {
        std::string w;
        for (char c : words[i])
            if (c != '"') w += c;
        if (w.empty()) continue;
        q += i + 1 == words.size() ? " name:\"" : " path:\"";
        q += w;
        q += '"';
    }
    if (!under.empty()) q += " under:\"" + under + "\"";
    return q;
}

std::vector<std::string> index_rank(const std::vector<std::string>& names,
                                    std::span<const std::string> words, size_t want) {
    struct Scored {
        const std::string* name;
        double rank;
    };
    const char* home_env = std::getenv("HOME");
    std::string_view home = home_env && *home_env ? trim(home_env) : std::string_view();
    std::string_view last = words.empty() ? std::string_view() : std::string_view(words.back());
    std::vector<Scored> scored;
    for (const std::string& n : names) {
        if (!words_match(n, words)) continue;
        size_t slash = n.rfind('/');
        std::string_view base = slash == std::string::npos ? std::string_view(n)
                                                           : std::string_view(n).substr(slash + 1);
        double rank = equal_fold(base, last) ? 0.2
                      : last.empty()         ? 0.1
                      : base.size() >= last.size() && equal_fold(base.substr(0, last.size()), last)
                          ? 0.1
                          : 0.05;
        if (!home.empty() && n.size() > home.size() && trim(n.substr(0, home.size())) == home &&
            n[home.size()] == '/')
            rank *= 2;
        rank /= double(std::count(n.begin(), n.end(), '/') + 1);
        bool noise = false;
        for (size_t at = 0; at <= n.size() && !noise;) {
            size_t end = n.find('/', at);
            if (end == std::string::npos) end = n.size();
            std::string_view part = std::string_view(n).substr(at, end - at);
            for (const char* z : noise_names) noise = noise || equal_fold(part, z);
            at = end + 1;
        }
        if (noise) rank /= 20;
        scored.push_back({&n, rank});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        if (a.rank != b.rank) return a.rank > b.rank;
        return a.name->size() < b.name->size();
    });
    std::vector<std::string> out;
    for (const Scored& s : scored) {
        if (out.size() >= want) break;
        if (is_folder(*s.name)) out.push_back(*s.name);
    }
    return out;
}

bool index_ask_at(const std::string& socket_path, int wait_ms, std::span<const std::string> words,
                  size_t want, const std::string& under, std::vector<std::string>& answer) {
    answer.clear();
    if (words.empty()) return false;
    std::string text = index_query_text(words, under);
    if (text.size() > index_query_max) return false;
    Conn c;
    c.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    sockaddr_un addr{};
    if (socket_path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
    c.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c.fd < 0 || connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return false;
    std::string out, hello;
    put_le(hello, 1, 2);
    put_le(hello, 0, 2);
    put_frame(out, Hello, hello);
    if (!c.send_all(out)) return false;
    uint8_t type;
    std::string payload;
    if (!c.frame(type, payload) || type != Welcome) return false;
    Reader w{payload};
    w.num(2), w.num(4), w.num(4), w.num(4), w.num(4), w.num(1);
    if (!w.ok) return false;
    std::string query;
    put_le(query, 1, 4);
    put_le(query, 4, 1);
    put_le(query, 1, 1);
    put_le(query, 0, 4);
    put_le(query, index_hits_max, 4);
    put_le(query, 0, 4);
    put_le(query, text.size(), 2);
    query += text;
    out.clear();
    put_frame(out, Query, query);
    if (!c.send_all(out)) return false;
    std::vector<std::string> names;
    bool failed = false;
    for (;;) {
        if (!c.frame(type, payload)) return false;
        Reader r{payload};
        if (type == Hits) {
            r.num(4);
            uint64_t count = r.num(4);
            for (uint64_t i = 0; i < count && r.ok; i++) {
                std::string_view name = r.text(2);
                // After the path: a byte, four u32, a u16 and two u32 (27 bytes).
                r.num(1), r.num(4), r.num(4), r.num(4), r.num(4), r.num(2), r.num(4), r.num(4);
                if (r.ok) names.emplace_back(name);
            }
        } else if (type == Done) {
            r.num(4), r.num(8), r.num(4), r.num(1);
            if (!r.ok || failed) return false;
            break;
        } else if (type == Error) {
            r.num(4);
            r.text(2);
            failed = true;
        } else if (type == Stats) {
            r.num(4);
            uint64_t count = r.num(4);
            for (uint64_t i = 0; i < count && r.ok; i++) {
                r.text(1), r.text(2), r.text(2), r.num(1);
                r.num(4), r.num(4), r.num(4), r.num(4);
                r.text(2), r.text(2), r.text(2), r.text(2);
            }
        } else if (type == Owners) {
            uint64_t count = r.num(2);
            for (uint64_t i = 0; i < count && r.ok; i++) r.num(4), r.num(4), r.text(2);
            if (r.at != payload.size()) return false;
        } else {
            return false;
        }
        if (!r.ok) return false;
    }
    answer = index_rank(names, words, want);
    return true;
}

bool index_ask(std::span<const std::string> words, size_t want, const std::string& under,
               std::vector<std::string>& answer) {
    return index_ask_at(std::string(index_socket), index_wait_ms, words, want, under, answer);
}

} // namespace jump
