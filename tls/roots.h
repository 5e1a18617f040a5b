// The root certificate store: certificates added from DER, PEM text or PEM files, listed for the
// chain check, and the process's system roots, loaded once from the first system bundle that
// gives a certificate, else from the public roots compiled into the program.
// Entry points: roots_add_der, roots_add_pem, roots_add_pem_file, roots_list, roots_load,
// system_roots. Covered by tls/test/roots_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/mem.h"
#include "tls/chain.h"

namespace tls {

// Grows only: nothing removes a certificate or frees a store.
struct Roots {
    base::Array<Cert*> certs;
    base::Array<const Cert*> list;
    // Certificates of another store, listed after this one's own (not owned).
    std::span<const Cert* const> extra;
};

bool roots_add_der(Roots* r, Bytes der, base::Allocator a);
// Every certificate block of the text that decodes and parses; gives how many were added.
int64_t roots_add_pem(Roots* r, std::string_view pem, base::Allocator a);
// 0 when the file cannot be read.
int64_t roots_add_pem_file(Roots* r, const char* path, base::Allocator a);
// The store's certificates, then its extra ones, rebuilt on each call.
std::span<const Cert* const> roots_list(Roots* r);

// Loads the system roots once per process (thread-safe); later calls return at once.
void roots_load();
// The system roots loaded by roots_load; empty before.
std::span<const Cert* const> system_roots();
// The search roots_load makes: the first path that adds a certificate, else the compiled-in
// bundle. Gives the number of certificates added.
int64_t roots_fill(Roots* r, std::span<const char* const> paths, base::Allocator a);

// The compiled-in public roots (roots_bundle.cpp).
extern const char k_roots_bundle[];
extern const size_t k_roots_bundle_len;

} // namespace tls
