// The root certificate store; see roots.h.
#include "tls/roots.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

#include "base/arena.h"
#include "base/base64.h"

namespace tls {

namespace {

// PEM text becomes parsed certificates in a Roots store: a file is gathered in memory, each block
// is cut out between these markers, decoded from Base64 and handed to roots_add_der, which parses
// and appends it. roots_list then joins a store's own and extra certificates into one span. The
// process-wide store is filled under its lock by roots_load, and until that has run system_roots
// gives an empty span.
constexpr std::string_view k_begin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view k_end = "-----END CERTIFICATE-----";

struct System_Roots {
    std::mutex lock;
    bool loaded = false;
    Roots store;
    std::span<const Cert* const> published;
};

System_Roots& system() {
    static System_Roots* s = new System_Roots; // lives until the process ends
    return *s;
}

} // namespace

bool roots_add_der(Roots* r, Bytes der, base::Allocator a) {
    Cert* c = cert_parse(der, a);
    if (!c) return false;
    if (!base::array_push(r->certs, c)) {
        // The store did not take the certificate, so it is released here with the allocator that
        // made it.
        cert_release(c, a);
        return false;
    }
    return true;
}

int64_t roots_add_pem(Roots* r, std::string_view pem, base::Allocator a) {
    int64_t added = 0;
    for (size_t at = 0;;) {
        size_t begin = pem.find(k_begin, at);
        if (begin == std::string_view::npos) break;
        size_t body = begin + k_begin.size();
        size_t end = pem.find(k_end, body);
        if (end == std::string_view::npos) break;
        // Moved past the END line before decoding, so a block that fails below is skipped and the
        // search still advances.
        at = end + k_end.size();
        std::string text;
        for (char ch : pem.substr(body, end - body))
            if (ch != '\t' && ch != '\n' && ch != '\r' && ch != ' ') text += ch;
        std::string der;
        if (!base::base64_decode(der, text, base::Base64_Mode::Strict)) continue;
        if (roots_add_der(r, Bytes(reinterpret_cast<const uint8_t*>(der.data()), der.size()), a))
            ++added;
    }
    return added;
}

int64_t roots_add_pem_file(Roots* r, const char* path, base::Allocator a) {
    // Whatever the path is (a pipe or /dev/fd/N holding certificates too), read to its end.
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            // A read error drops the text gathered so far, so a file read only in part adds no
            // certificates.
            return 0;
        }
        if (n == 0) break;
        text.append(buf, size_t(n));
    }
    ::close(fd);
    return roots_add_pem(r, text, a);
}

std::span<const Cert* const> roots_list(Roots* r) {
    // The list's storage is used again on each call, so a span from an earlier call on the same
    // store must not be relied on after this one.
    r->list.len = 0;
    // Without memory for the list no root is offered, so nothing is trusted by mistake.
    if (!base::array_reserve(r->list, r->certs.len + int64_t(r->extra.size()))) return {};
    for (Cert* c : r->certs) r->list.data[r->list.len++] = c;
    for (const Cert* c : r->extra) r->list.data[r->list.len++] = c;
    return {r->list.data, size_t(r->list.len)};
}

int64_t roots_fill(Roots* r, std::span<const char* const> paths, base::Allocator a) {
    // Bundles are not merged: a path that is missing or gives 0 certificates passes the search on,
    // and the first that gives one ends it.
    for (const char* path : paths)
        if (int64_t n = roots_add_pem_file(r, path, a); n > 0) return n;
    return roots_add_pem(r, std::string_view(k_roots_bundle, k_roots_bundle_len), a);
}

void roots_load() {
    System_Roots& s = system();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.loaded) return;
    static const char* const paths[] = {"/etc/ssl/certs/ca-certificates.crt",
                                        "/etc/pki/tls/certs/ca-bundle.crt",
                                        "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"};
    roots_fill(&s.store, paths, base::heap_allocator());
    // Built once, under the lock; the store is not listed again afterwards, so the span that
    // system_roots hands out stays valid without the lock.
    s.published = roots_list(&s.store);
    s.loaded = true;
}

std::span<const Cert* const> system_roots() {
    System_Roots& s = system();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.published;
}

} // namespace tls
