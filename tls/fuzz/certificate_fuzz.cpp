// Fuzzes the Certificate message reader and the certificate parser under it, then the trust
// decision on what parsed: path validation to a fixed root for a name the input chooses, and
// the chain note of a refusal. The first byte chooses the TLS 1.3 or 1.2 layout.
#include <cstdint>

#include "base/arena.h"
#include "tls/chain.h"
#include "tls/identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const tls::Cert* root = [] {
        tls::Identity id;
        if (!tls::make_test_identity({}, 1700000000, &id)) return static_cast<tls::Cert*>(nullptr);
        return tls::cert_parse(
            tls::Bytes(reinterpret_cast<const uint8_t*>(id.der.data()), id.der.size()),
            base::heap_allocator());
    }();
    base::Arena arena;
    base::Allocator a = base::arena_allocator(arena);
    tls::Cert_List certs;
    if (tls::parse_certificates(tls::Bytes(data + 1, size - 1), data[0] & 1, a, &certs) &&
        certs.count > 0) {
        static const char* const names[] = {"localhost", "127.0.0.1", "::1", "a.b.example", ""};
        tls::Conn c{};
        c.server_name = names[(data[0] >> 1) % 5];
        const tls::Cert* roots[1] = {root};
        c.roots = std::span<const tls::Cert* const>(roots, root ? 1 : 0);
        tls::check_chain_at(&c, certs, 1700000000 + int64_t(data[0]) * 86400 * 30);
    }
    tls::certs_release(&certs, a);
    return 0;
}
