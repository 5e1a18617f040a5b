// The HTTP/1.1 server's side of one connection: reading requests within the limits, the request
// map, the handler's result turned into the answer, keep-alive, the count shared with the other
// workers, and the built-in icon; and the header check the http built-in shares. Entry points
// http_conn and header_pair (http.h); covered by tools/zerk/test/http_test.cpp.
#include <atomic>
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
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
    }
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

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

struct Request {
    std::string line; // the request line
    std::string_view method, target, version;
    std::string authority; // of an absolute-form target, which is cut to its path and query
    std::string origin;    // the target, when cutting it needed a "/" before its query
    bool expects_continue = false;
    std::vector<Header> headers;
    std::string body;        // a chunked body, gathered
    int64_t body_start = -1; // else where the body lies in the connection's buffer
    int64_t body_len = 0;
    int refusal = 0; // the status of a request refused after its head was read
};

// A body this large is given back as soon as its request is answered: its buffer, its text and
// the collector's spare block.
constexpr int64_t k_large_body = 1 << 20;

// Wait: the request isn't all there, and the client has sent nothing more yet.
enum class Got { Request, Silent_End, Bad, Refused, Wait };

// Body bytes that requests being read hold across every serve_http run of the process: past the
// cap a request is refused with 413 before its body is read, so many large uploads at once meet
// a refusal rather than the end of memory. ZERK_HTTP_BODY_MEMORY sets it in MiB.
constexpr int64_t k_default_body_memory = 256 << 20;
std::atomic<int64_t> g_body_bytes{0};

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
    g_body_bytes.fetch_sub(c->body_reserved);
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

// A run of decimal digits within the body limit; -1 when it is no such run, -2 past the limit.
int64_t content_length(std::string_view v) {
    if (v.empty()) return -1;
    int64_t n = 0;
    bool past = false;
    for (char ch : v) {
        if (ch < '0' || ch > '9') return -1;
        if (!past) n = n * 10 + (ch - '0');
        past = past || n > k_max_body;
    }
    return past ? -2 : n;
}

// RFC 9110's token characters: what a method and a header name are made of.
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char ch : s)
        if (ch <= ' ' || ch >= 0x7f || std::strchr("\"(),/:;<=>?@[\\]{}", ch)) return false;
    return true;
}

// The size on a chunk-size line (extensions after ";" dropped), -1 when it is no hexadecimal
// number, -2 when it passes what a body may still take.
int64_t chunk_size(std::string_view line, int64_t room) {
    size_t semi = line.find(';');
    if (semi != std::string_view::npos) line = line.substr(0, semi);
    line = trim(line);
    if (line.empty()) return -1;
    int64_t size = 0;
    for (char ch : line) {
        int d = hex_digit(ch);
        if (d < 0) return -1;
        size = size * 16 + d;
        if (size > room) return -2;
    }
    return size;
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
    auto line_end = [&](int64_t from, int64_t limit, int64_t* crlf) {
        while ((*crlf = find(s, from, "\r\n")) < 0) {
            if (s.unread() - from > limit) return false;
            if (!s.more()) return false;
        }
        return true;
    };
    int64_t scan = c->chunk_scan > 0 ? c->chunk_scan : at;
    int64_t total = c->chunk_scan > 0 ? c->chunk_bytes : 0;
    int64_t end = 0; // past the blank line that ends the trailers
    for (;;) {
        int64_t crlf;
        if (!line_end(scan, k_max_chunk_line, &crlf))
            return s.unread() - scan > k_max_chunk_line ? Got::Bad : short_of();
        int64_t size =
            chunk_size(std::string_view(s.at(scan), size_t(crlf - scan)), k_max_body - total);
        if (size == -1) return Got::Bad;
        if (size == -2) return Got::Refused;
        int64_t data = crlf + 2;
        if (size == 0) {
            // Trailer fields up to the blank line, within the head's limit.
            for (int64_t line = data;;) {
                int64_t line_crlf;
                if (!line_end(line, k_max_head, &line_crlf))
                    return s.unread() - line > k_max_head ? Got::Bad : short_of();
                if (line_crlf - data > k_max_head) return Got::Bad;
                if (line_crlf == line) {
                    end = line_crlf + 2;
                    break;
                }
                line = line_crlf + 2;
            }
            break;
        }
        if (!body_reserve(c, total + size)) return Got::Refused;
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

// The request's target in origin form (a path and a query): an absolute-form target
// ("http://host/path?q", RFC 9112 section 3.2.2) gives its path and query, and its authority
// stands for the Host header. False for a target of another form.
bool origin_form(std::string_view target, Request& r) {
    if (!target.empty() && target[0] == '/') {
        r.target = target;
        return true;
    }
    std::string scheme = lower(target.substr(0, target.find("://")));
    if (scheme != "http" && scheme != "https") return false;
    std::string_view rest = target.substr(scheme.size() + 3);
    size_t end = rest.find_first_of("/?#");
    r.authority = std::string(rest.substr(0, end));
    if (r.authority.empty() || r.authority.find('@') != std::string::npos) return false;
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (!rest.empty() && rest[0] == '/') {
        r.target = rest;
    } else {
        r.origin = "/" + std::string(rest);
        r.target = r.origin;
    }
    return true;
}

// The request line and header lines by RFC 9112, strictly where a lenient reading could let two
// readers disagree on where a request ends or whom it is for: a request with both Content-Length
// and Transfer-Encoding, a repeated Content-Length or Transfer-Encoding, white space before a
// header's colon, a header line without a colon, a folded header line, a bare CR, two Host
// lines, and an HTTP/1.1 request without one are refused with 400; a transfer coding other than
// chunked alone gets 501, a version other than HTTP/1.0 and 1.1 gets 505 and a method that is a
// token but not in capitals 501. Each refusal closes the connection.
int check_head(std::string_view head, Request& r, bool* chunked, int64_t* length) {
    bool first = true, has_length = false, has_coding = false;
    int hosts = 0;
    std::string coding;
    std::string_view rest = head;
    while (!rest.empty() || first) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos)
            return 400;
        if (first) {
            first = false;
            r.line = line;
            continue;
        }
        // A blank line inside the head (a bare LF ending it early), or obsolete line folding.
        if (line.empty() || line.front() == ' ' || line.front() == '\t') return 400;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return 400;
        std::string_view name = line.substr(0, colon);
        if (!is_token(name)) return 400;
        Header h{lower(name), std::string(trim(line.substr(colon + 1)))};
        if (h.name == "transfer-encoding") {
            if (has_coding) return 400;
            has_coding = true;
            coding = lower(h.value);
        } else if (h.name == "host") {
            ++hosts;
        } else if (h.name == "expect") {
            r.expects_continue = lower(h.value) == "100-continue";
        } else if (h.name == "content-length") {
            if (has_length) return 400;
            has_length = true;
            *length = content_length(h.value);
            if (*length == -2) return 413;
            if (*length < 0) return 400;
        }
        r.headers.push_back(std::move(h));
    }
    std::vector<std::string_view> parts;
    for (std::string_view l = r.line;;) {
        size_t sp = l.find(' ');
        parts.push_back(l.substr(0, sp));
        if (sp == std::string_view::npos) break;
        l.remove_prefix(sp + 1);
    }
    if (parts.size() != 3 || !is_token(parts[0]) || !origin_form(parts[1], r)) return 400;
    r.method = parts[0], r.version = parts[2];
    std::string_view v = r.version;
    if (v.size() != 8 || !v.starts_with("HTTP/") || v[5] < '0' || v[5] > '9' || v[6] != '.' ||
        v[7] < '0' || v[7] > '9')
        return 400;
    if (v != "HTTP/1.1" && v != "HTTP/1.0") return 505;
    if (hosts > 1 || (hosts == 0 && v == "HTTP/1.1")) return 400;
    if (!r.authority.empty()) {
        // The target's authority, not the Host line, names whom the request is for.
        bool replaced = false;
        for (Header& h : r.headers)
            if (h.name == "host") h.value = r.authority, replaced = true;
        if (!replaced) r.headers.push_back({"host", r.authority});
    }
    r.expects_continue = r.expects_continue && v == "HTTP/1.1";
    if (has_coding && (has_length || v == "HTTP/1.0")) return 400;
    if (has_coding && coding != "chunked") return 501;
    *chunked = has_coding;
    for (char ch : r.method)
        if (!(ch >= 'A' && ch <= 'Z') && ch != '-' && ch != '_') return 501;
    return 0;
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

// The interim answer that tells a client waiting with its body to send it.
constexpr std::string_view k_continue = "HTTP/1.1 100 Continue\r\n\r\n";

Got read_request(Reader_State& s, Request& r) {
    int64_t end;
    for (;;) {
        // Empty lines before a request line are passed over (RFC 9112 section 2.2).
        while (s.unread() >= 2 && std::memcmp(s.at(0), "\r\n", 2) == 0) s.c->pos += 2;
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
    if (end > k_max_head) return Got::Bad;
    bool chunked = false;
    int64_t length = 0;
    r.refusal = check_head(std::string_view(s.at(0), size_t(end)), r, &chunked, &length);
    if (r.refusal) return Got::Refused;
    int64_t body_at = end + 4;
    Got got = Got::Request;
    // A client that asked whether to send its body gets the go-ahead once, when the body is
    // to be read and none of it came yet.
    if (r.expects_continue && !s.c->continue_sent && (chunked || length > 0) &&
        s.unread() == body_at && (chunked || body_reserve(s.c, length))) {
        s.c->continue_sent = true;
        if (!conn_write(s.c, k_continue).empty()) return Got::Bad;
    }
    if (chunked) {
        got = read_chunked(s, body_at, r.body);
    } else if (!body_reserve(s.c, length)) {
        got = Got::Refused;
    } else if (!reserve_body(s.c, body_at + length) || !s.wait_for(body_at + length)) {
        return s.waiting ? Got::Wait : Got::Bad;
    } else {
        // The body stays where it came, until the request's text is made of it.
        r.body_start = s.c->pos + body_at;
        r.body_len = length;
        s.c->pos += body_at + length;
    }
    if (got == Got::Refused) r.refusal = 413;
    return got;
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
    std::string body;
    std::string extra;  // header lines, each ending in CR LF
    bool close = false; // the handler asked for the connection to end
};

// The fixed answer to a request refused before it reached the handler.
std::string refusal_text(int status) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// The handler's result as an answer; false with the error pending when a header or the JSON is
// refused.
bool answer_of(Vm* vm, Value result, Answer& a) {
    if (result == k_nil) {
        a.status = 204;
        return true;
    }
    if (is_text(result)) {
        a.body.assign(text_view(result));
        return true;
    }
    if (!is_map(result)) {
        write_value(a.body, result, true, 0);
        return true;
    }
    Map_Obj* m = as_map(result);
    Map_Entry* json = map_find(m, text_new(vm, "json"));
    if (Map_Entry* st = map_find(m, text_new(vm, "status")); st && is_int(st->val))
        a.status = int_of(st->val);
    if (json) {
        a.content_type = "application/json";
        if (!json_write(vm, a.body, json->val, 0, 0)) return false;
    } else if (Map_Entry* b = map_find(m, text_new(vm, "body")); b && is_text(b->val)) {
        a.body.assign(text_view(b->val));
    }
    Map_Entry* hs = map_find(m, text_new(vm, "headers"));
    if (!hs || !is_map(hs->val)) return true;
    Map_Obj* h = as_map(hs->val);
    for (int64_t i = 0; i < h->used; ++i) {
        const Map_Entry& e = h->entries[i];
        if (e.key == k_removed) continue;
        std::string name, value;
        if (!header_pair(vm, "serve_http", e.key, e.val, &name, &value)) return false;
        std::string key = lower(name);
        if (key == "content-type") {
            a.content_type = value;
        } else if (key == "content-length" || key == "transfer-encoding") {
            // The server frames every answer itself: a second length would let the client and
            // anything between them disagree on where the answer ends.
        } else if (key == "connection") {
            // The server writes its own; a handler's "close" is honoured.
            if (lower(value) == "close") a.close = true;
        } else {
            a.extra += name + ": " + value + "\r\n";
        }
    }
    return true;
}

std::string answer_text(const Answer& a, bool close, bool head_only) {
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason_phrase(a.status) +
                      "\r\nContent-Type: " + a.content_type +
                      "\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\n" + a.extra +
                      (close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n");
    if (!head_only) out += a.body;
    return out;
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

namespace {

// A connection given back to wait for its client keeps no empty buffers: with thousands of idle
// clients each would cost tens of kilobytes.
Http_Turn waiting(Net_Conn* c) {
    if (c->buf.len == c->pos) {
        base::array_free(c->buf);
        c->pos = 0;
        if (c->tls) tls::trim(c->tls);
    }
    return Http_Turn::Waiting;
}

} // namespace

void http_expired(Net_Conn* c) {
    if (c->buf.len > c->pos) (void)conn_write(c, k_bad_request);
}

void http_conn_end(Net_Conn* c) { body_release(c); }

Http_Turn http_conn(Vm* vm, Net_Conn* c, Value handler, std::atomic<int64_t>* counter,
                    int64_t count, std::atomic<bool>* stop, const std::string& peer, double* t0) {
    for (;;) {
        Reader_State s{c, *t0};
        Request r;
        Got got = read_request(s, r);
        if (got == Got::Wait) return waiting(c);
        c->continue_sent = false;
        c->chunk_scan = c->chunk_bytes = 0;
        if (got == Got::Silent_End) return Http_Turn::Done;
        std::string path;
        std::string_view target = r.target;
        size_t question = target.find('?');
        std::string_view raw_path = target.substr(0, question);
        if (got == Got::Request && !normal_path(raw_path, &path)) got = Got::Bad;
        if (got != Got::Request) {
            (void)conn_write(c, got == Got::Bad ? k_bad_request : refusal_text(r.refusal));
            body_release(c);
            return Http_Turn::Refused;
        }
        int64_t before = counter->fetch_add(1);
        bool last = false;
        if (count >= 0) {
            if (before >= count) {
                stop->store(true);
                body_release(c);
                return Http_Turn::Done;
            }
            if (before == count - 1) {
                stop->store(true);
                last = true;
            }
        }
        std::string_view method = r.method;
        bool keep = r.version == "HTTP/1.1";
        for (const Header& h : r.headers)
            if (h.name == "connection") {
                std::string v = lower(h.value);
                if (v == "close") keep = false;
                else if (v == "keep-alive") keep = true;
            }
        std::string_view query =
            question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);

        Map_Obj* req = map_new(vm);
        Value req_value = obj_value(req);
        vm->kept.push_back(req_value); // the collector keeps it through the call
        map_set_text_key(vm, req, "method", text_new(vm, method));
        map_set_text_key(vm, req, "peer", text_new(vm, peer));
        map_set_text_key(vm, req, "path", text_new(vm, path));
        map_set_text_key(vm, req, "query", query_map(vm, query));
        Map_Obj* headers = map_new(vm);
        map_set_text_key(vm, req, "headers", obj_value(headers));
        for (const Header& h : r.headers)
            map_set(vm, headers, text_new(vm, h.name), text_new(vm, h.value));
        bool large = r.body_len >= k_large_body || int64_t(r.body.size()) >= k_large_body;
        if (r.body_start >= 0) {
            map_set_text_key(vm, req, "body",
                             text_new(vm, reinterpret_cast<const char*>(c->buf.data + r.body_start),
                                      size_t(r.body_len)));
            // Held once, in the machine's text: the buffer goes once nothing after it waits.
            if (large && c->pos == c->buf.len) {
                base::array_free(c->buf);
                c->pos = 0;
            }
        } else {
            map_set_text_key(vm, req, "body", text_new(vm, r.body));
            r.body = std::string();
        }

        Value result = k_nil;
        bool called = call_value(vm, vm->regs, handler, &req_value, 1, &result);
        Answer a;
        bool close = !keep || last;
        bool failed = false;
        if (!called) {
            close = true;
            a.status = 500;
            if (exit_pending(vm)) {
                // The serve run stops on it once this connection ends; the client is told why.
                a.body = "the server is stopping";
            } else {
                a.body = k_server_failed;
                error_line("serve_http: " + std::string(method) + " " + std::string(target) +
                           " failed: " + vm->message);
                clear_error(vm);
                failed = true;
            }
        } else if (!answer_of(vm, result, a)) {
            a = Answer{};
            a.status = 500;
            a.body = k_server_failed;
            error_line("serve_http: " + std::string(method) + " " + std::string(target) +
                       " failed: " + vm->message);
            clear_error(vm);
        }
        if (called && (method == "GET" || method == "HEAD") && raw_path == "/favicon.ico" &&
            (a.status == 404 || a.status == 204)) {
            a.status = 200;
            a.content_type = "image/png";
            a.body.assign(reinterpret_cast<const char*>(k_icon), sizeof k_icon);
            a.extra = "Cache-Control: max-age=86400\r\n";
        }
        close = close || a.close;
        std::string out = answer_text(a, close, method == "HEAD");
        vm->kept.pop_back();
        if (large) {
            // Before the answer goes, so the client that has it finds the memory given back.
            a = Answer{};
            collect(vm, 0);
            heap_give_back_spare(vm);
        }
        body_release(c);
        bool written = conn_write(c, out).empty();
        (void)flush_output(vm);
        // The machine collects only at the safe points of the code it runs, and a handler as
        // short as r => "hi" reaches none: what each request made is collected here, between
        // requests, once the heap has grown past its threshold. Nothing of the finished request
        // is live, so no register is a root.
        if (vm->heap.collect_wanted) collect(vm, 0);
        if (!written || close) return failed ? Http_Turn::Failed : Http_Turn::Done;
        *t0 = monotonic_seconds();
        // Nothing more is read until the client has taken this answer: a client that sends
        // requests and never reads them costs one answer's bytes, not a worker.
        if (c->transport.has_unsent()) return Http_Turn::Sending;
        // The client sends its next request only now that it has this answer: wait for it
        // outside, unless it came already.
        if (c->buf.len == c->pos && !(c->tls && tls::has_buffered(c->tls))) return waiting(c);
    }
}

} // namespace zerk_core
