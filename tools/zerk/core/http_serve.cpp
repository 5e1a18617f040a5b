// The HTTP/1.1 server's side of one connection: reading requests within the limits, the request
// map, the handler's result turned into the answer, keep-alive, the count shared with the other
// workers, the memory cap that request bodies and unsent answers share, the failure lines, and
// the built-in icon; and the header check the http built-in shares. Entry points http_conn and
// header_pair (http.h); covered by tools/zerk/test/http_test.cpp and the fuzz targets
// http_request_fuzz and http_serve_fuzz.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/mem.h"

#include "tls/tls.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/http.h"
#include "tools/zerk/core/json.h"
#include "tools/zerk/core/sys.h"
#include "tools/zerk/core/write.h"

namespace zerk_core {

namespace {

// A request's head (the request line and header lines) is at most this long: a client can't
// make the server hold more than that before it has a whole request line.
constexpr int64_t k_max_head = 65536;
// A body, given whole or as the sum of its chunks, is at most 64 MiB; a larger Content-Length
// is refused before a byte of it is read.
constexpr int64_t k_max_body = 67108864;
// A chunk-size line is looked for in at most this many bytes.
constexpr int64_t k_max_chunk_line = 1024;

// The body of a 500: what failed (a message that may name the server's files) goes to the
// server's own error output, never to the client.
constexpr std::string_view k_server_failed = "the server failed to answer this request";

constexpr std::string_view k_bad_request =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// A 32-by-32 picture for the browsers' icon requests.
const unsigned char k_icon[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x20, 0x08, 0x06, 0x00, 0x00, 0x00, 0x73, 0x7a, 0x7a,
    0xf4, 0x00, 0x00, 0x00, 0x9a, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0xed, 0xd7, 0xd9, 0x09, 0x80,
    0x30, 0x10, 0x45, 0xd1, 0xf4, 0x63, 0x2b, 0xf6, 0x62, 0xb5, 0xf6, 0xe0, 0xb7, 0x0d, 0xc4, 0x02,
    0xc4, 0x30, 0x6f, 0x19, 0x33, 0x82, 0x81, 0x7c, 0xca, 0x3d, 0x8a, 0x64, 0x69, 0xed, 0x6b, 0x63,
    0x59, 0xb7, 0x3e, 0x9a, 0x53, 0xa2, 0xa9, 0x18, 0x36, 0x2e, 0x23, 0xd4, 0xb0, 0x04, 0x71, 0xc7,
    0x21, 0x44, 0x56, 0x3c, 0x8c, 0x98, 0x0a, 0x78, 0x7a, 0xe8, 0x3c, 0x76, 0x6a, 0x42, 0x88, 0x91,
    0x9a, 0x05, 0x40, 0x08, 0xd7, 0x27, 0x8e, 0xc4, 0xd3, 0x00, 0xd1, 0xf8, 0x0d, 0xe0, 0x7e, 0x7b,
    0xf8, 0x87, 0x9c, 0x11, 0xb7, 0x02, 0x98, 0xb8, 0x0d, 0xc0, 0xc6, 0x2d, 0x00, 0x25, 0x2e, 0x03,
    0xd4, 0xb8, 0x04, 0x70, 0xc4, 0x69, 0x80, 0x2b, 0x4e, 0xad, 0x05, 0x69, 0xf1, 0x08, 0x00, 0x59,
    0xe5, 0xec, 0x00, 0xf7, 0x46, 0x04, 0xed, 0x88, 0xaf, 0xec, 0x84, 0xff, 0x89, 0xa8, 0xd4, 0xa1,
    0xb4, 0xc4, 0xb1, 0xbc, 0xc4, 0xc5, 0xa4, 0xcc, 0xd5, 0xac, 0xc4, 0xe5, 0x34, 0x73, 0x5c, 0x56,
    0x35, 0xe4, 0x85, 0xd3, 0xb9, 0x67, 0xc1, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae,
    0x42, 0x60, 0x82,
};

const char* reason_phrase(int64_t code) {
    switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Optional white space is a space or a tab and nothing else (RFC 9112 section 2.1): a vertical
// tab or form feed is part of a value, so "Content-Length:\v3" is no length at all.
bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch + 32);
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct Header {
    std::string name; // lower case
    std::string value;
};

// Whether a list of tokens ("TE, close", RFC 9110 section 5.6.1) holds the token, in any case.
bool has_token(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view item = trim(list.substr(0, comma));
        if (item.size() == token.size() && lower(item) == token) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

struct Request {
    std::string line; // the request line
    std::string_view method, target, version;
    std::string origin; // the target, when cutting an absolute-form one needed a "/"
    std::vector<Header> headers;
    std::string body;        // a chunked body, gathered
    int64_t body_start = -1; // else where the body lies in the connection's buffer
    int64_t body_len = 0;
};

// A body this large is given back as soon as its request is answered: its buffer, its text and
// the collector's spare block.
constexpr int64_t k_large_body = 1 << 20;

// Wait: the request isn't all there, and the client has sent nothing more yet. Refused: its body
// finds no room under the memory cap.
enum class Got { Request, Silent_End, Bad, Refused, Wait };

// The memory cap of every serve_http run of the process (ZERK_HTTP_BODY_MEMORY, in MiB), and
// what it holds: the bodies of requests being read (past the cap a request is refused with 413
// before its body is read, so many large uploads at once meet a refusal rather than the end of
// memory), the answers being made (the large blocks of the serve workers' machines: one past
// the room left waits for it) and the answers' unsent bytes.
constexpr int64_t k_default_body_memory = 256 << 20;
std::atomic<int64_t> g_body_bytes{0};

// A client that took nothing of its answer for this long, while the room is short, loses the
// answer (the one holding the most first): one that reads, however slowly, keeps it.
constexpr double k_stalled_seconds = 1;

// Where the takers of room wait for it.
struct Room_Wait {
    std::mutex lock;
    std::condition_variable freed;
    std::atomic<int> waiting{0};
};
Room_Wait& room_wait() {
    static Room_Wait* w = new Room_Wait;
    return *w;
}

// Gives room back, and wakes those who wait for it.
void room_give(int64_t n) {
    g_body_bytes.fetch_sub(n);
    Room_Wait& w = room_wait();
    if (w.waiting.load() > 0) {
        std::lock_guard<std::mutex> hold(w.lock);
        w.freed.notify_all();
    }
}

int64_t body_memory_cap() {
    static const int64_t cap = [] {
        const char* v = std::getenv("ZERK_HTTP_BODY_MEMORY");
        if (!v || !*v) return k_default_body_memory;
        char* end = nullptr;
        long long mib = std::strtoll(v, &end, 10);
        return *end == 0 && mib > 0 && mib <= (1 << 20) ? int64_t(mib) << 20
                                                        : k_default_body_memory;
    }();
    return cap;
}

// Takes room for a body of `total` bytes for the connection's current request (the part
// taken already counts); false when the cap leaves none.
bool body_reserve(Net_Conn* c, int64_t total) {
    int64_t more = total - c->body_reserved;
    if (more <= 0) return true;
    if (g_body_bytes.fetch_add(more) + more > body_memory_cap()) {
        g_body_bytes.fetch_sub(more);
        return false;
    }
    c->body_reserved = total;
    return true;
}

// Gives back what the connection's current request took, and a large read buffer with it.
void body_release(Net_Conn* c) {
    if (c->body_reserved == 0) return;
    room_give(c->body_reserved);
    c->body_reserved = 0;
    if (c->buf.len == c->pos) {
        base::array_free(c->buf);
        c->pos = 0;
    }
}

// The reader's place in the connection: unread bytes are addressed from the read position, as
// a fill may move them. Nothing of a request is taken until all of it is there, so reading can
// stop to wait for the client and begin again from the read position.
struct Reader_State {
    Net_Conn* c;
    double t0;
    bool waiting = false; // the client sent nothing more yet: the connection is to wait outside
    int64_t capped = 0;   // a body of this many bytes found no room under the memory cap
    int64_t unread() const { return c->buf.len - c->pos; }
    const char* at(int64_t offset) const {
        return reinterpret_cast<const char*>(c->buf.data + c->pos + offset);
    }
    double remaining() const { return k_http_request_seconds - (monotonic_seconds() - t0); }
    // More bytes within the time left; false when none came, with waiting set when the client
    // is simply not done yet.
    bool more() {
        double left = remaining();
        if (left <= 0) return false;
        const char* got = fill_if_ready(c, left);
        if (std::strcmp(got, "timeout") == 0) waiting = true;
        return std::strcmp(got, "ok") == 0;
    }
    // Room for a body of `total` bytes under the memory cap that all requests share.
    bool reserve(int64_t total) {
        if (body_reserve(c, total)) return true;
        capped = total;
        return false;
    }
    // Until need unread bytes are there; false when they did not come (yet).
    bool wait_for(int64_t need) {
        while (unread() < need)
            if (!more()) return false;
        return true;
    }
};

int64_t find(const Reader_State& s, int64_t from, std::string_view what) {
    int64_t n = s.unread();
    if (from >= n) return -1;
    const void* hit = memmem(s.at(from), size_t(n - from), what.data(), what.size());
    return hit ? static_cast<const char*>(hit) - s.at(0) : -1;
}

// A run of decimal digits within the body limit; -1 when it is no such run or passes the limit.
int64_t content_length(std::string_view v) {
    if (v.empty()) return -1;
    int64_t n = 0;
    for (char ch : v) {
        if (ch < '0' || ch > '9') return -1;
        n = n * 10 + (ch - '0');
        if (n > k_max_body) return -1;
    }
    return n;
}

// RFC 9110's token characters: what a method, a header name and a chunk extension's name and
// value are made of.
bool is_tchar(unsigned char ch) {
    return ch > ' ' && ch < 0x7f && !std::strchr("\"(),/:;<=>?@[\\]{}", ch);
}

bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char ch : s)
        if (!is_tchar(ch)) return false;
    return true;
}

// The size on a chunk-size line, whose extensions are read by RFC 9112 section 7.1.1
// (";" name, optionally "=" and a token or quoted text, white space only around those marks)
// and then dropped: -1 when the line is not one, -2 when the size passes what a body may still
// take. So a NUL, a CR or a LF inside an extension, or white space around the size, is no
// chunk-size line.
int64_t chunk_size(std::string_view line, int64_t room) {
    size_t at = 0;
    int64_t size = 0;
    while (at < line.size() && hex_digit(line[at]) >= 0) {
        size = size * 16 + hex_digit(line[at++]);
        if (size > room) return -2;
    }
    if (at == 0) return -1;
    auto skip_space = [&] {
        while (at < line.size() && is_space(line[at])) ++at;
    };
    auto token = [&] {
        size_t from = at;
        while (at < line.size() && is_tchar(static_cast<unsigned char>(line[at]))) ++at;
        return at > from;
    };
    auto quoted = [&] {
        for (++at; at < line.size(); ++at) {
            unsigned char ch = static_cast<unsigned char>(line[at]);
            if (ch == '"') {
                ++at;
                return true;
            }
            if (ch == '\\' && ++at == line.size()) return false;
            ch = static_cast<unsigned char>(line[at]);
            if ((ch < ' ' && ch != '\t') || ch == 0x7f) return false;
        }
        return false;
    };
    for (;;) {
        skip_space();
        if (at == line.size()) return at > 0 && is_space(line[at - 1]) ? -1 : size;
        if (line[at++] != ';') return -1;
        skip_space();
        if (!token()) return -1;
        skip_space();
        if (at < line.size() && line[at] == '=') {
            ++at;
            skip_space();
            if (at < line.size() && line[at] == '"' ? !quoted() : !token()) return -1;
        }
    }
}

// A chunked body is gathered only once all of it is there, so that a client that sends it
// slowly waits outside like any other: where the chunks already there end is kept in the
// connection (from its read position, which stays at the request's start until the request is
// taken), and the next turn goes on from there. Each chunk's data must end in CR LF, and the
// trailer section after the last chunk is read to its blank line and dropped, so no byte of the
// body is ever taken for the start of another request.
Got read_chunked(Reader_State& s, int64_t at, std::string& body) {
    Net_Conn* c = s.c;
    // Not there yet: wait outside, or refuse a request whose time is up.
    auto short_of = [&] { return s.waiting ? Got::Wait : Got::Bad; };
    // The CR LF that ends the line from `from`, at *crlf: Found; Bad at once for a line that
    // ends in a bare LF or holds a bare CR, which a reader could take for a line end where we
    // don't; Long past the limit without one; Short when the rest hasn't come (yet).
    enum class Line { Found, Bad, Long, Short };
    auto line_end = [&](int64_t from, int64_t limit, int64_t* crlf) {
        for (;;) {
            int64_t n = s.unread();
            const void* lf = std::memchr(s.at(from), '\n', size_t(n - from));
            int64_t end = lf ? static_cast<const char*>(lf) - s.at(0) : n;
            // Every CR but one right before the LF is bare; without a LF yet, the last byte
            // may still be a CR whose LF is to come.
            int64_t cr_room = lf ? end - 1 - from : n - 1 - from;
            if (cr_room > 0 && std::memchr(s.at(from), '\r', size_t(cr_room))) return Line::Bad;
            if (lf) {
                if (end == from || *s.at(end - 1) != '\r') return Line::Bad;
                *crlf = end - 1;
                return Line::Found;
            }
            if (n - from > limit) return Line::Long;
            if (!s.more()) return Line::Short;
        }
    };
    int64_t scan = c->chunk_scan > 0 ? c->chunk_scan : at;
    int64_t total = c->chunk_scan > 0 ? c->chunk_bytes : 0;
    int64_t end = 0; // past the blank line that ends the trailers
    for (;;) {
        int64_t crlf = 0;
        if (Line l = line_end(scan, k_max_chunk_line, &crlf); l != Line::Found)
            return l == Line::Short ? short_of() : Got::Bad;
        int64_t size =
            chunk_size(std::string_view(s.at(scan), size_t(crlf - scan)), k_max_body - total);
        if (size < 0) return Got::Bad;
        int64_t data = crlf + 2;
        if (size == 0) {
            // Trailer fields up to the blank line, within the head's limit.
            for (int64_t line = data;;) {
                int64_t line_crlf = 0;
                if (Line l = line_end(line, k_max_head, &line_crlf); l != Line::Found)
                    return l == Line::Short ? short_of() : Got::Bad;
                if (line_crlf - data > k_max_head) return Got::Bad;
                if (line_crlf == line) {
                    end = line_crlf + 2;
                    break;
                }
                line = line_crlf + 2;
            }
            break;
        }
        if (!s.reserve(total + size)) return Got::Refused;
        if (!s.wait_for(data + size + 2)) return short_of();
        if (std::memcmp(s.at(data + size), "\r\n", 2) != 0) return Got::Bad;
        total += size;
        scan = data + size + 2;
        c->chunk_scan = scan;
        c->chunk_bytes = total;
    }
    // All of it is there: the chunks' data, gathered.
    body.reserve(size_t(total));
    for (int64_t chunk = at; int64_t(body.size()) < total;) {
        int64_t crlf = find(s, chunk, "\r\n");
        int64_t size = chunk_size(std::string_view(s.at(chunk), size_t(crlf - chunk)), k_max_body);
        body.append(s.at(crlf + 2), size_t(size));
        chunk = crlf + 2 + size + 2;
    }
    c->pos += end;
    return Got::Request;
}

// The request's target as a path and a query: an absolute-form target ("http://host/path?q",
// RFC 9112 section 3.2.2) gives its path and query. False for a target of another form, whose
// path could not be made normal.
bool origin_form(std::string_view target, Request& r) {
    if (!target.empty() && target[0] == '/') {
        r.target = target;
        return true;
    }
    std::string scheme = lower(target.substr(0, target.find("://")));
    if (scheme != "http" && scheme != "https") return false;
    std::string_view rest = target.substr(scheme.size() + 3);
    size_t end = rest.find_first_of("/?");
    if (end == 0) return false;
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (!rest.empty() && rest[0] == '/') {
        r.target = rest;
    } else {
        r.origin = "/" + std::string(rest);
        r.target = r.origin;
    }
    return true;
}

// The request line and header lines, strictly where a lenient reading could let two readers
// (this server and a proxy before it) disagree on where a request ends: a request with both
// Content-Length and Transfer-Encoding (or chunked in HTTP/1.0), a repeated Content-Length or
// Transfer-Encoding, transfer codings that do not end in chunked, a header name that is no token
// (white space before its colon), a folded header line and a bare CR or NUL are refused. A line
// without a colon is passed over. False for a bad request.
bool check_head(std::string_view head, Request& r, bool* chunked, int64_t* length) {
    bool first = true, has_length = false, has_coding = false;
    std::string coding;
    std::string_view rest = head;
    while (!rest.empty() || first) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos)
            return false;
        if (first) {
            first = false;
            r.line = line;
            continue;
        }
        // A blank line inside the head (a bare LF ending it early), or obsolete line folding.
        if (line.empty() || line.front() == ' ' || line.front() == '\t') return false;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        if (!is_token(name)) return false;
        Header h{lower(name), std::string(trim(line.substr(colon + 1)))};
        if (h.name == "transfer-encoding") {
            if (has_coding) return false;
            has_coding = true;
            coding = lower(h.value);
        } else if (h.name == "content-length") {
            if (has_length) return false;
            has_length = true;
            *length = content_length(h.value);
            if (*length < 0) return false;
        }
        r.headers.push_back(std::move(h));
    }
    // The request line's parts at single spaces: method, target, version; more are ignored.
    std::string_view parts[3];
    size_t count = 0;
    for (std::string_view l = r.line; count < 3;) {
        size_t sp = l.find(' ');
        parts[count++] = l.substr(0, sp);
        if (sp == std::string_view::npos) break;
        l.remove_prefix(sp + 1);
    }
    if (count < 3 || !origin_form(parts[1], r)) return false;
    r.method = parts[0], r.version = parts[2];
    // The body's length is known only when chunked is the last coding (the others are the
    // handler's to undo).
    size_t comma = coding.rfind(',');
    bool chunked_last =
        trim(comma == std::string::npos ? coding : coding.substr(comma + 1)) == "chunked";
    if (has_coding && (has_length || r.version == "HTTP/1.0" || !chunked_last)) return false;
    *chunked = has_coding;
    return true;
}

// Room for the rest of a request whose length is known, taken at once: growing the buffer by
// doubling as the body comes could make it hold twice the body.
bool reserve_body(Net_Conn* c, int64_t request_bytes) {
    if (request_bytes < k_large_body) return true;
    return base::array_reserve(c->buf, c->pos + request_bytes + k_fill_bytes);
}

// Whether a line of the first n unread bytes ends in a LF without its CR.
bool bare_lf(const Reader_State& s, int64_t n) {
    for (int64_t at = 0; at < n;) {
        const void* lf = std::memchr(s.at(at), '\n', size_t(n - at));
        if (!lf) return false;
        int64_t i = static_cast<const char*>(lf) - s.at(0);
        if (i == 0 || *s.at(i - 1) != '\r') return true;
        at = i + 1;
    }
    return false;
}

Got read_request(Reader_State& s, Request& r) {
    int64_t end;
    for (;;) {
        end = find(s, 0, "\r\n\r\n");
        // A head whose lines end in a bare LF is refused at once, not after waiting for a CR LF
        // CR LF that will never come: a reader that took the LF for a line end would frame it
        // otherwise.
        if (bare_lf(s, end < 0 ? s.unread() : end)) return Got::Bad;
        if (end >= 0) break;
        if (s.unread() > k_max_head) return Got::Bad;
        if (!s.more()) {
            if (s.waiting) return Got::Wait;
            return s.unread() == 0 ? Got::Silent_End : Got::Bad;
        }
    }
    bool chunked = false;
    int64_t length = 0;
    if (end > k_max_head ||
        !check_head(std::string_view(s.at(0), size_t(end)), r, &chunked, &length))
        return Got::Bad;
    int64_t body_at = end + 4;
    if (chunked) return read_chunked(s, body_at, r.body);
    if (!s.reserve(length)) return Got::Refused;
    if (!reserve_body(s.c, body_at + length) || !s.wait_for(body_at + length))
        return s.waiting ? Got::Wait : Got::Bad;
    // The body stays where it came, until the request's text is made of it.
    r.body_start = s.c->pos + body_at;
    r.body_len = length;
    s.c->pos += body_at + length;
    return Got::Request;
}

// The decoded path as the handler gets it: "." and ".." segments resolved and empty ones
// dropped, so a handler that joins its folder with the path stays inside the folder. False for
// a path that climbs above the root, or that holds an encoded "/" or a NUL, which no file name
// can hold and which would make the segments mean something else once decoded.
bool normal_path(std::string_view raw, std::string* out) {
    std::vector<std::string> segments;
    bool trailing = false;
    for (std::string_view rest = raw.substr(1);;) {
        size_t slash = rest.find('/');
        std::string_view piece = rest.substr(0, slash);
        for (size_t i = 0; i + 2 < piece.size(); ++i) {
            std::string_view code = piece.substr(i + 1, 2);
            if (piece[i] == '%' && (code == "2f" || code == "2F" || code == "00")) return false;
        }
        std::string seg = unescape(piece);
        if (seg.find('\0') != std::string::npos) return false;
        trailing = slash == std::string_view::npos && (seg.empty() || seg == "." || seg == "..");
        if (seg == "..") {
            if (segments.empty()) return false;
            segments.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segments.push_back(std::move(seg));
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    out->assign("/");
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i) *out += '/';
        *out += segments[i];
    }
    if (trailing && !segments.empty()) *out += '/';
    return true;
}

Value query_map(Vm* vm, std::string_view q) {
    Map_Obj* m = map_new(vm);
    while (!q.empty()) {
        size_t amp = q.find('&');
        std::string_view piece = q.substr(0, amp);
        q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
        if (piece.empty()) continue;
        size_t eq = piece.find('=');
        std::string key = unescape(piece.substr(0, eq));
        std::string value = eq == std::string_view::npos ? "" : unescape(piece.substr(eq + 1));
        map_set(vm, m, text_new(vm, key), text_new(vm, value));
    }
    return obj_value(m);
}

// The answer's parts before they are written.
struct Answer {
    int64_t status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    bool typed = false;    // the handler gave the Content-Type
    std::string body;      // made here (JSON, a value's text form), or
    std::string_view text; // a text of the handler's, which the caller keeps alive
    bool owned = true;     // which of the two the body is
    std::string extra;     // header lines, each ending in CR LF
    bool close = false;    // the handler asked for the connection to end
    std::string_view bytes() const { return owned ? std::string_view(body) : text; }
    // 204 and 304 answers end at their head (RFC 9110 section 6.4.1): a body sent after one
    // would be read as the next answer on a kept connection.
    bool bodiless() const { return status == 204 || status == 304; }
};

// The answer to a request whose body found no room under the memory cap.
constexpr std::string_view k_no_room =
    "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// A member of a map by its text key, without making a text for the key when the map is small.
const Value* member(Vm* vm, Map_Obj* m, std::string_view key) {
    if (m->used > 16) {
        Map_Entry* e = map_find(m, text_new(vm, key));
        return e ? &e->val : nullptr;
    }
    for (int64_t i = 0; i < m->used; ++i) {
        const Map_Entry& e = m->entries[i];
        if (e.key != k_removed && is_text(e.key) && text_view(e.key) == key) return &e.val;
    }
    return nullptr;
}

// What answer_of made of a handler's result: the answer; a status no answer can have (the
// handler's error, pending); or a header or JSON value refused (its message pending).
enum class Made { Answer, Bad_Status, Refused };

// The handler's result as an answer. A text body is only pointed to: the caller keeps the
// result alive until it is sent.
Made answer_of(Vm* vm, Value result, Answer& a) {
    if (result == k_nil) {
        a.status = 204;
        return Made::Answer;
    }
    if (is_text(result)) {
        a.text = text_view(result);
        a.owned = false;
        return Made::Answer;
    }
    if (!is_map(result)) {
        write_value(a.body, result, true, 0);
        return Made::Answer;
    }
    Map_Obj* m = as_map(result);
    const Value* json = member(vm, m, "json");
    if (const Value* st = member(vm, m, "status"); st && is_int(*st)) a.status = int_of(*st);
    if (a.status < 100 || a.status > 599) {
        set_err(vm, "serve_http: a status is 100 to 599, not %d", {a.status});
        return Made::Bad_Status;
    }
    if (a.status < 200) {
        // An interim answer would leave the request without its final one.
        set_err(vm, "serve_http: %d is an interim status; a handler answers with 200 to 599",
                {a.status});
        return Made::Bad_Status;
    }
    if (json) {
        a.content_type = "application/json";
        if (!json_write(vm, a.body, *json, 0, 0)) return Made::Refused;
    } else if (const Value* b = member(vm, m, "body"); b && is_text(*b)) {
        a.text = text_view(*b);
        a.owned = false;
    }
    const Value* hs = member(vm, m, "headers");
    if (!hs || !is_map(*hs)) return Made::Answer;
    Map_Obj* h = as_map(*hs);
    for (int64_t i = 0; i < h->used; ++i) {
        const Map_Entry& e = h->entries[i];
        if (e.key == k_removed) continue;
        std::string name, value;
        if (!header_pair(vm, "serve_http", e.key, e.val, &name, &value)) return Made::Refused;
        std::string key = lower(name);
        if (key == "content-type") {
            a.content_type = value;
            a.typed = true;
        } else if (key == "content-length" || key == "transfer-encoding") {
            // The server frames every answer itself: a second length would let the client and
            // anything between them disagree on where the answer ends.
        } else {
            // A Connection line is sent as given, beside the server's own; its "close" is
            // honoured, so the connection ends as the client was told.
            if (key == "connection" && has_token(value, "close")) a.close = true;
            a.extra += name + ": " + value + "\r\n";
        }
    }
    return Made::Answer;
}

std::string answer_head(const Answer& a, int64_t length, bool close) {
    std::string out;
    out.reserve(128 + a.content_type.size() + a.extra.size());
    out.append("HTTP/1.1 ").append(std::to_string(a.status)).append(" ");
    out.append(reason_phrase(a.status)).append("\r\nContent-Type: ").append(a.content_type);
    // A 304 says nothing of a length: the one it could give is the 200 answer's.
    if (a.status != 304)
        out.append("\r\nContent-Length: ").append(std::to_string(a.bodiless() ? 0 : length));
    out.append("\r\n").append(a.extra);
    out.append(close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n");
    return out;
}

// Writes the answer, head and body; false when the connection failed.
bool write_answer(Net_Conn* c, const Answer& a, bool close, bool head_only) {
    std::string_view body = a.bytes();
    std::string head = answer_head(a, int64_t(body.size()), close);
    return conn_write2(c, head, head_only || a.bodiless() ? std::string_view{} : body).empty();
}

void clear_error(Vm* vm) {
    vm->message.clear();
    vm->err_value = k_nil;
    vm->trace.clear();
}

} // namespace

bool header_pair(Vm* vm, const char* name, Value key, Value value, std::string* key_text,
                 std::string* value_text) {
    if (!is_text(key)) {
        set_err(vm, "%s: a header's name is a text, not %s", {name, a_type(key)});
        return false;
    }
    value_text->clear();
    if (is_text(value) || is_secret(value)) {
        const Text_Obj* t = static_cast<const Text_Obj*>(as_obj(value));
        value_text->assign(t->bytes(), size_t(t->len));
    } else {
        write_value(*value_text, value, true, 0);
    }
    std::string_view k = text_view(key);
    if (k.empty() || k.find_first_of("\r\n: \t") != std::string_view::npos) {
        set_err(vm, "%s: %q is not a header name", {name, k});
        return false;
    }
    if (value_text->find_first_of("\r\n") != std::string::npos) {
        set_err(vm, "%s: the %s header's value holds a line end", {name, k});
        return false;
    }
    key_text->assign(k);
    return true;
}

std::string Failure_Lines::held_text() const {
    return std::string(what_) + ": " + std::to_string(held_) + " more " + thing_ +
           (held_ == 1 ? "" : "s") + " refused since the line before";
}

void Failure_Lines::report(const std::string& line, std::string_view kind) {
    if (kind.empty()) kind = line;
    std::lock_guard<std::mutex> hold(lock_);
    double now = monotonic_seconds();
    if (now - window_ >= 1) {
        if (held_ > 0) error_line(held_text());
        held_ = 0;
        holding_.store(false, std::memory_order_relaxed);
        kinds_.clear();
        window_ = now;
    }
    if (kinds_.size() < k_kinds_a_second &&
        std::find(kinds_.begin(), kinds_.end(), kind) == kinds_.end()) {
        kinds_.emplace_back(kind);
        error_line(line);
        return;
    }
    ++held_;
    holding_.store(true, std::memory_order_relaxed);
}

void Failure_Lines::flush(bool at_end) {
    if (!holding_.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> hold(lock_);
    double now = monotonic_seconds();
    if (held_ == 0 || (!at_end && now - window_ < 1)) return;
    error_line(held_text());
    held_ = 0;
    holding_.store(false, std::memory_order_relaxed);
    kinds_.clear();
    window_ = now;
}

namespace {

// Connections holding unsent bytes, for finding the one that holds the most when the memory cap
// is passed; only slow clients are ever in it.
struct Queue_Book {
    std::mutex lock;
    std::vector<Net_Conn*> holders;
};
Queue_Book& queue_book() {
    static Queue_Book* b = new Queue_Book;
    return *b;
}

// The connection's count of unsent bytes set to n, in the book and against the cap; fewer than
// before, or the first, is its client taking its answer.
void set_queued(Net_Conn* c, int64_t n) {
    int64_t had = c->queued.load(std::memory_order_relaxed);
    if (n == had) return;
    if (n < had) room_give(had - n);
    else g_body_bytes.fetch_add(n - had);
    if (n > 0 && (n < had || had == 0))
        c->taken_at.store(monotonic_seconds(), std::memory_order_relaxed);
    if ((n > 0) != (had > 0)) {
        Queue_Book& b = queue_book();
        std::lock_guard<std::mutex> hold(b.lock);
        if (n > 0) {
            b.holders.push_back(c);
        } else {
            auto at = std::find(b.holders.begin(), b.holders.end(), c);
            if (at != b.holders.end()) {
                *at = b.holders.back();
                b.holders.pop_back();
            }
        }
        c->queued.store(n, std::memory_order_relaxed); // under the lock: it may leave the book
        return;
    }
    c->queued.store(n, std::memory_order_relaxed);
}

// Of the clients that took nothing of their answers for k_stalled_seconds, the one holding the
// most is chosen to lose its answer, unless one chosen before still holds its own (its worker
// resets it at its next turn): the one chosen, or null. `self` (when chosen) is the caller's to
// reset at once; another is marked doomed for its worker.
Net_Conn* choose_stalled(Net_Conn* self) {
    const double now = monotonic_seconds();
    Net_Conn* most = nullptr;
    int64_t held_most = 0;
    Queue_Book& b = queue_book();
    std::lock_guard<std::mutex> hold(b.lock);
    for (Net_Conn* h : b.holders) {
        if (h->doomed.load(std::memory_order_relaxed)) return nullptr;
        int64_t held = h->queued.load(std::memory_order_relaxed);
        if (now - h->taken_at.load(std::memory_order_relaxed) >= k_stalled_seconds &&
            held > held_most)
            most = h, held_most = held;
    }
    if (most && most != self) most->doomed.store(true);
    return most;
}

} // namespace

int64_t http_memory_held() { return g_body_bytes.load(); }

int64_t http_memory_cap() { return body_memory_cap(); }

void http_room(Heap& h, int64_t delta) {
    if (delta < 0) room_give(-delta);
    if (delta <= 0) return;
    const int64_t cap = body_memory_cap();
    Room_Wait& w = room_wait();
    // Taken at once when it fits, when the machine holds room already (two machines that each
    // hold some never wait for each other), or when nothing else is held (a block larger than
    // the whole cap); else it waits, while clients that stopped taking their answers lose them,
    // for the send time limit at most (by then every one that took nothing is gone, and what
    // holds the room is being taken: the block is made over the cap rather than wait on).
    const double until = monotonic_seconds() + send_seconds();
    auto fits = [&](int64_t had) {
        return had + delta <= cap || h.room_held > 0 || had <= 0 ||
               g_interrupted.load(std::memory_order_relaxed) || monotonic_seconds() >= until;
    };
    bool waited = false;
    for (;;) {
        int64_t had = g_body_bytes.load();
        if (fits(had)) {
            if (g_body_bytes.compare_exchange_weak(had, had + delta)) break;
            continue;
        }
        if (!waited) w.waiting.fetch_add(1);
        waited = true;
        (void)choose_stalled(nullptr);
        std::unique_lock<std::mutex> hold(w.lock);
        if (!fits(g_body_bytes.load())) w.freed.wait_for(hold, std::chrono::milliseconds(50));
    }
    if (waited) w.waiting.fetch_sub(1);
}

bool http_room_wanted() { return room_wait().waiting.load(std::memory_order_relaxed) > 0; }

bool http_queued(Net_Conn* c) {
    const tls::Tcp& t = c->transport;
    set_queued(c, int64_t(t.unsent.size() - t.unsent_at));
    if (g_body_bytes.load(std::memory_order_relaxed) <= body_memory_cap() ||
        c->queued.load(std::memory_order_relaxed) == 0)
        return false;
    return choose_stalled(c) == c;
}

bool http_expired(Net_Conn* c) {
    if (c->buf.len == c->pos) return false;
    (void)conn_write(c, k_bad_request);
    return true;
}

void http_conn_end(Net_Conn* c) {
    body_release(c);
    set_queued(c, 0);
}

void http_conn_trim(Net_Conn* c) {
    if (c->buf.len == c->pos) {
        base::array_free(c->buf);
        c->pos = 0;
        if (c->tls) tls::trim(c->tls);
    }
}

// One connection's turn: requests are read and answered one after another while whole ones are
// there (pipelining), and the turn ends when the next waits for bytes, the connection is to
// close, or the run's request count is reached. A request that cannot be framed gets the fixed
// 400 answer (one whose body finds no room under the memory cap 413) and the connection ends;
// a good one has its path made normal before the handler sees it, and the answer keeps or
// closes the connection as the request's Connection tokens and version ask.
Http_Turn http_conn(Vm* vm, Net_Conn* c, const Http_Run& run, const std::string& peer, double* t0) {
    for (;;) {
        Reader_State s{c, *t0};
        Request r;
        Got got = read_request(s, r);
        if (got == Got::Wait) return Http_Turn::Waiting;
        c->chunk_scan = c->chunk_bytes = 0;
        if (got == Got::Silent_End) return Http_Turn::Done;
        std::string path;
        std::string_view target = r.target;
        size_t question = target.find('?');
        std::string_view raw_path = target.substr(0, question);
        if (got == Got::Request && !normal_path(raw_path, &path)) got = Got::Bad;
        if (got != Got::Request) {
            if (s.capped > 0)
                run.lines->report("serve_http: " + std::string(r.method) + " " +
                                      std::string(target) + " refused (413): a body of " +
                                      std::to_string(s.capped) +
                                      " bytes, and the bodies and unsent answers held now, pass "
                                      "ZERK_HTTP_BODY_MEMORY (" +
                                      std::to_string(body_memory_cap() >> 20) + " MiB)",
                                  "refused (413)");
            (void)conn_write(c, s.capped > 0 ? k_no_room : k_bad_request);
            body_release(c);
            return Http_Turn::Refused;
        }
        int64_t before = run.counter->fetch_add(1);
        bool last = false;
        if (run.count >= 0) {
            if (before >= run.count) {
                run.stop->store(true);
                body_release(c);
                return Http_Turn::Done;
            }
            if (before == run.count - 1) {
                run.stop->store(true);
                last = true;
            }
        }
        std::string_view method = r.method;
        bool keep = r.version == "HTTP/1.1", closing = false;
        for (const Header& h : r.headers)
            if (h.name == "connection") {
                closing = closing || has_token(h.value, "close");
                keep = keep || has_token(h.value, "keep-alive");
            }
        keep = keep && !closing;
        std::string_view query =
            question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);

        Map_Obj* req = map_new(vm);
        Value req_value = obj_value(req);
        vm->kept.push_back(req_value); // the collector keeps it through the call
        // The six keys are made once for the machine: they are the same in every request.
        static const char* const k_keys[6] = {"method", "peer", "path", "query", "headers", "body"};
        if (vm->http_keys[0] == k_nil)
            for (int i = 0; i < 6; ++i) vm->http_keys[i] = text_new(vm, k_keys[i]);
        const Value* key = vm->http_keys;
        map_set(vm, req, key[0], text_new(vm, method));
        map_set(vm, req, key[1], text_new(vm, peer));
        map_set(vm, req, key[2], text_new(vm, path));
        map_set(vm, req, key[3], query_map(vm, query));
        Map_Obj* headers = map_new(vm);
        map_set(vm, req, key[4], obj_value(headers));
        for (const Header& h : r.headers)
            map_set(vm, headers, text_new(vm, h.name), text_new(vm, h.value));
        bool large = r.body_len >= k_large_body || int64_t(r.body.size()) >= k_large_body;
        // The body's room under the memory cap goes over to its text, which may wait for room
        // as a handler's texts do (so the worker's other connections go on meanwhile).
        if (run.calling) run.calling(run.calling_data, vm, true);
        if (c->body_reserved > 0) room_give(c->body_reserved);
        c->body_reserved = 0;
        if (r.body_start >= 0) {
            map_set(vm, req, key[5],
                    text_new(vm, reinterpret_cast<const char*>(c->buf.data + r.body_start),
                             size_t(r.body_len)));
            // Held once, in the machine's text: the buffer goes once nothing after it waits.
            if (large && c->pos == c->buf.len) {
                base::array_free(c->buf);
                c->pos = 0;
            }
        } else {
            map_set(vm, req, key[5], text_new(vm, r.body));
            r.body = std::string();
        }

        Value result = k_nil;
        bool called = call_value(vm, vm->regs, run.handler, &req_value, 1, &result);
        if (run.calling) run.calling(run.calling_data, vm, false);
        vm->kept.push_back(result); // a text answer is sent from where it lies
        Answer a;
        bool close = !keep || last;
        bool failed = false;
        const std::string what = std::string(method) + " " + std::string(target);
        if (!called) {
            close = true;
            a.status = 500;
            if (exit_pending(vm)) {
                // The serve run stops on it once this connection ends; the client is told why.
                a.body = "the server is stopping";
            } else {
                a.body = k_server_failed;
                error_line("serve_http: " + what + " failed: " + vm->message);
                clear_error(vm);
                failed = true;
            }
        } else {
            switch (answer_of(vm, result, a)) {
            case Made::Answer: break;
            case Made::Bad_Status: // the handler's error
                a = Answer{};
                a.status = 500;
                a.body = k_server_failed;
                error_line("serve_http: " + what + " failed: " + vm->message);
                clear_error(vm);
                break;
            case Made::Refused: // the refusal is the answer, and nothing else is said
                a = Answer{};
                a.status = 500;
                a.body = vm->message;
                clear_error(vm);
                break;
            }
        }
        if (called && (method == "GET" || method == "HEAD") && raw_path == "/favicon.ico" &&
            (a.status == 404 || a.status == 204)) {
            a.status = 200;
            a.content_type = "image/png";
            a.body.assign(reinterpret_cast<const char*>(k_icon), sizeof k_icon);
            a.owned = true;
            a.extra = "Cache-Control: max-age=86400\r\n";
        }
        close = close || a.close;
        body_release(c);
        bool written = write_answer(c, a, close, method == "HEAD");
        large = large || a.bytes().size() >= k_large_body;
        a = Answer{};
        vm->kept.pop_back();
        vm->kept.pop_back();
        (void)flush_output(vm);
        // A large body or answer is given back at once (what the client didn't take yet was
        // copied to wait). Otherwise the machine collects only at the safe points of the code it
        // runs, and a handler as short as r => "hi" reaches none: what each request made is
        // collected here, between requests, once the heap has grown past its threshold. Nothing
        // of the finished request is live, so no register is a root.
        if (large) {
            collect(vm, 0);
            heap_give_back_spare(vm);
        } else if (vm->heap.collect_wanted) {
            collect(vm, 0);
        }
        if (!written) return failed ? Http_Turn::Failed : Http_Turn::Done;
        // Past the memory cap the client holding the most is reset.
        if (http_queued(c)) return Http_Turn::Reset;
        if (close) return failed ? Http_Turn::Failed : Http_Turn::Done;
        *t0 = monotonic_seconds();
        // Nothing more is read until the client has taken this answer: a client that sends
        // requests and never reads them costs one answer's bytes, not a worker.
        if (conn_sending(c)) return Http_Turn::Sending;
        // The client sends its next request only now that it has this answer: wait for it
        // outside, unless it came already.
        if (c->buf.len == c->pos && !(c->tls && tls::has_buffered(c->tls)))
            return Http_Turn::Waiting;
    }
}

} // namespace zerk_core
