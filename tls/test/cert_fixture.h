// The certificates of the chain and interop tests, made once per test run by make_certs.sh
// with the openssl command in a scratch folder, and loaded through the store's PEM reader.
#pragma once

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <cstdio>
#include <map>
#include <string>

#include "test/support/scratch.h"
#include "tls/roots.h"
#include "tls/test/tls_test_util.h"

namespace tls_test {

inline const std::string& cert_dir() {
    static kivo_test::Temp_Dir dir; // removed when the test program ends
    static bool made = std::system(("test/make_certs.sh " + dir.path).c_str()) == 0;
    if (!made) std::abort();
    return dir.path;
}

inline std::string cert_path(const std::string& name) { return cert_dir() + "/" + name + ".pem"; }
inline std::string key_path(const std::string& name) { return cert_dir() + "/" + name + ".key"; }

// The certificate CN=name, parsed once.
inline tls::Cert* cert(const std::string& name) {
    static auto* loaded = new std::map<std::string, tls::Roots*>; // kept for the whole run
    auto it = loaded->find(name);
    if (it == loaded->end()) {
        auto* r = new tls::Roots;
        if (tls::roots_add_pem_file(r, cert_path(name).c_str(), base::heap_allocator()) != 1)
            ADD_FAILURE() << "cannot load " << name;
        it = loaded->emplace(name, r).first;
    }
    return it->second->certs.len ? it->second->certs[0] : nullptr;
}

inline EVP_PKEY* private_key(const std::string& name) {
    FILE* f = std::fopen(key_path(name).c_str(), "r");
    if (!f) return nullptr;
    EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return k;
}

} // namespace tls_test
