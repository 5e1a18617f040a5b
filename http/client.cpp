// The HTTP client: the few libcurl entry points looked up once, one easy handle per request.
// Covered by tools/zerk/test/http_test.cpp and crash/test/send_test.cpp.
#include "http/client.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace http {

namespace {

// The few libcurl entry points and option numbers used; these numbers are part of libcurl's
// stable interface.
using Curl = void;
struct Curl_List;
struct Curl_Api {
    Curl* (*easy_init)();
    int (*easy_setopt)(Curl*, int, ...);
    int (*easy_perform)(Curl*);
    void (*easy_cleanup)(Curl*);
    int (*easy_getinfo)(Curl*, int, ...);
    const char* (*easy_strerror)(int);
    Curl_List* (*slist_append)(Curl_List*, const char*);
    void (*slist_free_all)(Curl_List*);
    int (*global_init)(long);
};
constexpr int k_opt_writedata = 10001, k_opt_url = 10002, k_opt_postfields = 10015,
              k_opt_httpheader = 10023, k_opt_headerdata = 10029, k_opt_customrequest = 10036,
              k_opt_useragent = 10018, k_opt_writefunction = 20011, k_opt_headerfunction = 20079,
              k_opt_postfieldsize_large = 30120, k_opt_nobody = 44, k_opt_followlocation = 52,
              k_opt_maxredirs = 68, k_opt_nosignal = 99, k_opt_timeout_ms = 155,
              k_opt_connecttimeout_ms = 156, k_opt_protocols = 181, k_opt_redir_protocols = 182,
              k_opt_cainfo = 10065, k_opt_capath = 10097;
constexpr int k_info_response_code = 0x200000 + 2;
constexpr long k_proto_http = 1, k_proto_https = 2;
constexpr int k_write_refused = 23; // what libcurl says when a write callback refused bytes

// An answer larger than this is refused.
constexpr size_t k_max_answer = size_t(512) << 20;
constexpr long k_max_redirects = 10;
constexpr int64_t k_max_connect_ms = 30000;

const Curl_Api* curl_api() {
    static Curl_Api api{};
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = nullptr;
        for (const char* name : {"libcurl.so.4", "libcurl.so", "libcurl-gnutls.so.4"})
            if ((lib = dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
        if (!lib) return;
        auto sym = [&](const char* n) { return dlsym(lib, n); };
        api.easy_init = reinterpret_cast<Curl* (*)()>(sym("curl_easy_init"));
        api.easy_setopt = reinterpret_cast<int (*)(Curl*, int, ...)>(sym("curl_easy_setopt"));
        api.easy_perform = reinterpret_cast<int (*)(Curl*)>(sym("curl_easy_perform"));
        api.easy_cleanup = reinterpret_cast<void (*)(Curl*)>(sym("curl_easy_cleanup"));
        api.easy_getinfo = reinterpret_cast<int (*)(Curl*, int, ...)>(sym("curl_easy_getinfo"));
        api.easy_strerror = reinterpret_cast<const char* (*)(int)>(sym("curl_easy_strerror"));
        api.slist_append =
            reinterpret_cast<Curl_List* (*)(Curl_List*, const char*)>(sym("curl_slist_append"));
        api.slist_free_all = reinterpret_cast<void (*)(Curl_List*)>(sym("curl_slist_free_all"));
        api.global_init = reinterpret_cast<int (*)(long)>(sym("curl_global_init"));
        loaded = api.easy_init && api.easy_setopt && api.easy_perform && api.easy_cleanup &&
                 api.easy_getinfo && api.easy_strerror && api.slist_append && api.slist_free_all &&
                 api.global_init && api.global_init(3) == 0;
    });
    return loaded ? &api : nullptr;
}

struct Sink {
    std::string* to;
    bool too_large = false;
    bool headers = false;
};

size_t take(char* p, size_t size, size_t n, void* data) {
    auto* s = static_cast<Sink*>(data);
    size_t bytes = size * n;
    // A status line starts another answer (after a redirect): its headers replace the last ones.
    if (s->headers && bytes >= 5 && std::memcmp(p, "HTTP/", 5) == 0) s->to->clear();
    if (s->to->size() + bytes > k_max_answer) {
        s->too_large = true;
        return 0;
    }
    s->to->append(p, bytes);
    return bytes;
}

// A PEM file whose certificates replace the system's roots, for https requests as for every
// TLS client of the process: named by KM_CA_FILE, looked at once, at the first request.
const std::string& ca_file() {
    static const std::string file = [] {
        const char* v = std::getenv("KM_CA_FILE");
        return std::string(v ? v : "");
    }();
    return file;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

} // namespace

Answer request(std::string_view method, std::string_view url, std::string_view body,
               int64_t timeout_ms, std::string_view header_block) {
    Answer a;
    if (!starts_with(url, "http://") && !starts_with(url, "https://")) {
        a.error = "The address is not a web address.";
        return a;
    }
    const Curl_Api* api = curl_api();
    if (!api) {
        a.error = "The network library (libcurl) is not installed on this computer, so nothing "
                  "can be downloaded. Install the libcurl package of your system and try again.";
        return a;
    }
    Curl* h = api->easy_init();
    if (!h) {
        a.error = "The network library could not start a request.";
        return a;
    }
    std::string url_text(url), method_text(method);
    Curl_List* lines = nullptr;
    bool typed = false;
    while (!header_block.empty()) {
        size_t end = header_block.find("\r\n");
        std::string_view line = trim(header_block.substr(0, end));
        header_block =
            end == std::string_view::npos ? std::string_view{} : header_block.substr(end + 2);
        if (line.empty()) continue;
        std::string l(line);
        std::string low = l;
        for (char& ch : low) ch = char(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
        if (starts_with(low, "content-type:")) typed = true;
        lines = api->slist_append(lines, l.c_str());
    }
    if (!body.empty() && !typed)
        lines = api->slist_append(lines, "Content-Type: application/octet-stream");
    Sink body_sink{&a.body}, head_sink{&a.headers, false, true};
    bool https = starts_with(url, "https://");
    int64_t connect_ms = timeout_ms < k_max_connect_ms ? timeout_ms : k_max_connect_ms;
    int rc = 0;
    auto set = [&](int opt, auto value) {
        if (rc == 0) rc = api->easy_setopt(h, opt, value);
    };
    set(k_opt_url, url_text.c_str());
    set(k_opt_useragent, "DunMarrow");
    set(k_opt_nosignal, 1L);
    set(k_opt_protocols, k_proto_http | k_proto_https);
    // Never from an https address to a plain one: a redirect must not drop the encryption.
    set(k_opt_redir_protocols, https ? k_proto_https : k_proto_http | k_proto_https);
    set(k_opt_followlocation, 1L);
    set(k_opt_maxredirs, k_max_redirects);
    set(k_opt_timeout_ms, long(timeout_ms));
    set(k_opt_connecttimeout_ms, long(connect_ms));
    if (!ca_file().empty()) {
        set(k_opt_cainfo, ca_file().c_str());
        set(k_opt_capath, static_cast<const char*>(nullptr));
    }
    if (method == "HEAD") set(k_opt_nobody, 1L);
    else if (method != "GET") set(k_opt_customrequest, method_text.c_str());
    if (!body.empty()) {
        set(k_opt_postfields, body.data());
        set(k_opt_postfieldsize_large, static_cast<long long>(body.size()));
        if (method == "GET") set(k_opt_customrequest, "GET");
    }
    if (lines) set(k_opt_httpheader, lines);
    set(k_opt_writefunction, &take);
    set(k_opt_writedata, &body_sink);
    set(k_opt_headerfunction, &take);
    set(k_opt_headerdata, &head_sink);
    if (rc != 0) {
        a.error = "The network library refused the request.";
    } else if (int done = api->easy_perform(h); done != 0) {
        a.error = body_sink.too_large || head_sink.too_large || done == k_write_refused
                      ? "The answer from the server is larger than this program accepts."
                      : api->easy_strerror(done);
    } else {
        long code = 0;
        api->easy_getinfo(h, k_info_response_code, &code);
        a.status = code;
    }
    if (a.status == 0) {
        a.body.clear();
        a.headers.clear();
        if (a.error.size() > 256) a.error.resize(256);
    }
    api->slist_free_all(lines);
    api->easy_cleanup(h);
    return a;
}

} // namespace http
