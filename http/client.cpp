// The HTTP client: libcurl's nine entry points looked up once by the first request (a state word
// of 0 not tried, 1 loading, 2 ready, 3 unavailable), then one easy handle and one Transfer per
// request, its callbacks writing the body and the wanted header into the Transfer.
// Covered by http/test/client_test.cpp, tools/zerk/test/http_test.cpp and
// crash/test/send_test.cpp.
#include "http/client.h"

#include <dlfcn.h>
#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/utf8.h"

namespace http {

namespace {

// The libcurl entry points and option numbers used; these numbers are part of libcurl's stable
// interface.
using Curl = void;
struct Curl_List;
using curl_off = long long;
struct Curl_Api {
    Curl* (*easy_init)();
    void (*easy_cleanup)(Curl*);
    int (*easy_perform)(Curl*);
    int (*easy_setopt)(Curl*, int, ...);
    int (*easy_getinfo)(Curl*, int, ...);
    const char* (*easy_strerror)(int);
    Curl_List* (*slist_append)(Curl_List*, const char*);
    void (*slist_free_all)(Curl_List*);
    int (*global_init)(long);
};
constexpr int k_opt_writedata = 10001, k_opt_url = 10002, k_opt_errorbuffer = 10010,
              k_opt_postfields = 10015, k_opt_useragent = 10018, k_opt_httpheader = 10023,
              k_opt_headerdata = 10029, k_opt_customrequest = 10036, k_opt_xferinfodata = 10057,
              k_opt_cainfo = 10065, k_opt_capath = 10097, k_opt_protocols_str = 10318,
              k_opt_redir_protocols_str = 10319, k_opt_writefunction = 20011,
              k_opt_headerfunction = 20079, k_opt_xferinfofunction = 20219,
              k_opt_postfieldsize_large = 30120, k_opt_noprogress = 43, k_opt_nobody = 44,
              k_opt_followlocation = 52, k_opt_maxredirs = 68, k_opt_nosignal = 99,
              k_opt_timeout_ms = 155, k_opt_connecttimeout_ms = 156, k_opt_protocols = 181,
              k_opt_redir_protocols = 182;
constexpr int k_info_response_code = 0x200000 + 2;
constexpr long k_proto_http = 1, k_proto_https = 2;
constexpr long k_global_all = 3;

// The largest body accepted; a body of exactly this many bytes is.
constexpr size_t k_max_body = size_t(512) << 20;
constexpr long k_max_redirects = 10;
constexpr int64_t k_max_connect_ms = 30000;
// libcurl's error texts, and the last one kept per thread.
constexpr size_t k_error_size = 256;

enum : int { Untried = 0, Loading = 1, Ready = 2, Unavailable = 3 };
std::atomic<int> g_state{Untried};
Curl_Api g_api{};

template <typename F>
bool look_up(void* lib, const char* name, F*& out) {
    out = reinterpret_cast<F*>(dlsym(lib, name));
    return out != nullptr;
}

bool load() {
    void* lib = nullptr;
    for (const char* name : {"libcurl.so.4", "libcurl.so", "libcurl-gnutls.so.4", "libcurl.4.dylib",
                             "libcurl.dylib", "/usr/lib/libcurl.4.dylib"})
        if ((lib = dlopen(name, RTLD_NOW))) break;
    if (!lib) return false;
    Curl_Api& a = g_api;
    return look_up(lib, "curl_easy_init", a.easy_init) &&
           look_up(lib, "curl_easy_cleanup", a.easy_cleanup) &&
           look_up(lib, "curl_easy_perform", a.easy_perform) &&
           look_up(lib, "curl_easy_setopt", a.easy_setopt) &&
           look_up(lib, "curl_easy_getinfo", a.easy_getinfo) &&
           look_up(lib, "curl_easy_strerror", a.easy_strerror) &&
           look_up(lib, "curl_slist_append", a.slist_append) &&
           look_up(lib, "curl_slist_free_all", a.slist_free_all) &&
           look_up(lib, "curl_global_init", a.global_init) && a.global_init(k_global_all) == 0;
}

// The library, loaded by the first thread that asks (the others wait for its outcome); null
// for the rest of the process when it cannot be had.
const Curl_Api* curl_api() {
    int s = g_state.load(std::memory_order_acquire);
    if (s == Untried) {
        int expected = Untried;
        if (g_state.compare_exchange_strong(expected, Loading, std::memory_order_acq_rel)) {
            s = load() ? Ready : Unavailable;
            g_state.store(s, std::memory_order_release);
        } else {
            s = expected;
        }
    }
    while (s == Loading) {
        __builtin_ia32_pause();
        s = g_state.load(std::memory_order_acquire);
    }
    return s == Ready ? &g_api : nullptr;
}

std::string& error_text() {
    thread_local std::string text;
    return text;
}

void fail(std::string_view why) { error_text().assign(why.substr(0, k_error_size)); }

// One request's working record; the callbacks get it as their user pointer.
struct Transfer {
    const Curl_Api* api = nullptr;
    Curl* easy = nullptr;
    int64_t status = 0;
    std::string_view want_header;
    std::string header, body;
    size_t max_body = k_max_body;
    bool began = false, too_large = false;
    char error[k_error_size] = {};
};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string_view trim(std::string_view s) { return base::utf8_trim_white_space(s); }

// Header names are compared ignoring the case of their ASCII letters.
bool same_letters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The status is read once, at the first body bytes or after the transfer.
void tr_begin(Transfer& t) {
    if (t.began) return;
    t.began = true;
    long code = 0;
    t.api->easy_getinfo(t.easy, k_info_response_code, &code);
    t.status = code;
}

size_t on_write(char* p, size_t size, size_t n, void* data) {
    auto& t = *static_cast<Transfer*>(data);
    const size_t bytes = size * n;
    if (bytes == 0) return 0;
    tr_begin(t);
    if (t.body.size() + bytes > t.max_body) {
        t.too_large = true;
        return 0;
    }
    t.body.append(p, bytes);
    return bytes;
}

size_t on_header(char* p, size_t size, size_t n, void* data) {
    auto& t = *static_cast<Transfer*>(data);
    const size_t bytes = size * n;
    std::string_view line(p, bytes);
    // A status line begins another answer (after a redirect or an interim answer).
    if (bytes > 4 && starts_with(line, "HTTP/")) {
        t.header.clear();
        return bytes;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || t.want_header.empty()) return bytes;
    if (t.want_header == "*") {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        // Hostile servers may send headers without end: they are held to the body's limit.
        if (t.header.size() + line.size() + 2 > t.max_body) return bytes;
        t.header.append(line);
        t.header += "\r\n";
    } else if (same_letters(line.substr(0, colon), t.want_header)) {
        t.header.assign(trim(line.substr(colon + 1)));
    }
    return bytes;
}

int on_progress(void*, curl_off, curl_off, curl_off, curl_off) { return 0; }

// A PEM file whose certificates replace the system's roots, for https requests as for every
// TLS client of the process: named by KM_CA_FILE, looked at once, at the first request.
const std::string& ca_file() {
    static const std::string file = [] {
        const char* v = std::getenv("KM_CA_FILE");
        return std::string(v ? v : "");
    }();
    return file;
}

} // namespace

Result request(std::string_view method, std::string_view url, std::string_view body,
               int64_t timeout_ms, std::string_view want_header, std::string_view headers) {
    error_text().clear();
    Result r;
    if (!starts_with(url, "http://") && !starts_with(url, "https://")) {
        fail("The address is not a web address.");
        return r;
    }
    const Curl_Api* api = curl_api();
    if (!api) {
        fail("The network library (libcurl) is not installed on this computer, so nothing can be "
             "downloaded. Install the libcurl package of your system and try again.");
        return r;
    }
    Transfer t;
    t.api = api;
    t.want_header = want_header;
    t.easy = api->easy_init();
    if (!t.easy) {
        fail("The network library could not start a request.");
        return r;
    }
    Curl* h = t.easy;
    const std::string url_text(url), method_text(method);
    const bool https = starts_with(url, "https://");
    const int64_t connect_ms = timeout_ms < k_max_connect_ms ? timeout_ms : k_max_connect_ms;
    int rc = 0;
    auto set = [&](int opt, auto value) {
        if (rc == 0) rc = api->easy_setopt(h, opt, value);
    };
    set(k_opt_url, url_text.c_str());
    set(k_opt_useragent, "DunMarrow");
    set(k_opt_nosignal, 1L);
    set(k_opt_followlocation, 1L);
    set(k_opt_maxredirs, k_max_redirects);
    set(k_opt_connecttimeout_ms, long(connect_ms));
    set(k_opt_timeout_ms, long(timeout_ms));
    set(k_opt_writefunction, &on_write);
    set(k_opt_writedata, &t);
    set(k_opt_headerfunction, &on_header);
    set(k_opt_headerdata, &t);
    set(k_opt_noprogress, 0L);
    set(k_opt_xferinfofunction, &on_progress);
    set(k_opt_xferinfodata, &t);
    set(k_opt_errorbuffer, t.error);
    const bool options_taken = rc == 0;
    // Whatever came of the above, and with their outcome ignored: a libcurl too old for the
    // named protocol lists gets the same limits as bits, so an https address is still never
    // redirected to a plain one.
    if (api->easy_setopt(h, k_opt_protocols_str, "http,https") != 0)
        (void)api->easy_setopt(h, k_opt_protocols, k_proto_http | k_proto_https);
    if (api->easy_setopt(h, k_opt_redir_protocols_str, https ? "https" : "http,https") != 0)
        (void)api->easy_setopt(h, k_opt_redir_protocols,
                               https ? k_proto_https : k_proto_http | k_proto_https);
    Curl_List* lines = nullptr;
    int done = -1;
    if (options_taken) {
        if (!ca_file().empty()) {
            set(k_opt_cainfo, ca_file().c_str());
            set(k_opt_capath, static_cast<const char*>(nullptr));
        }
        if (method == "HEAD") set(k_opt_nobody, 1L);
        else if (method != "GET") set(k_opt_customrequest, method_text.c_str());
        bool typed = false;
        for (std::string_view rest = headers; !rest.empty();) {
            const size_t nl = rest.find('\n');
            std::string_view piece = rest.substr(0, nl);
            rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
            if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
            piece = trim(piece);
            if (piece.empty()) continue;
            typed =
                typed || (piece.size() >= 14 && same_letters(piece.substr(0, 13), "content-type:"));
            lines = api->slist_append(lines, std::string(piece).c_str());
        }
        if (!body.empty()) {
            if (!typed) lines = api->slist_append(lines, "Content-Type: application/octet-stream");
            set(k_opt_postfields, body.data());
            set(k_opt_postfieldsize_large, static_cast<curl_off>(body.size()));
            // A GET with a body stays a GET (libcurl would make it a POST).
            if (method == "GET") set(k_opt_customrequest, "GET");
        }
        if (lines) set(k_opt_httpheader, lines);
        if (rc == 0) done = api->easy_perform(h);
    }
    if (!options_taken || rc != 0) {
        fail("The network library refused the request.");
    } else if (done == 0) {
        tr_begin(t);
        r.status = t.status;
        r.body = std::move(t.body);
        r.header = t.header;
    } else if (t.too_large) {
        fail("The answer from the server is larger than this program accepts.");
    } else {
        fail(t.error[0] ? std::string_view(t.error, strnlen(t.error, sizeof t.error))
                        : std::string_view(api->easy_strerror(done)));
    }
    api->slist_free_all(lines);
    api->easy_cleanup(h);
    return r;
}

void result_free(Result& r) {
    std::string().swap(r.body);
    std::string().swap(r.header);
    r.status = 0;
}

const std::string& last_error() { return error_text(); }

} // namespace http
