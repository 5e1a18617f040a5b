// Fuzzes the server handshake's ClientHello reader and its choices with the fuzzer as the
// client, up to the client's Finished.
#include <cstdint>
#include <ctime>

#include "tls/fuzz/fuzz_util.h"
#include "tls/identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const tls::Identity* id = [] {
        auto* t = new tls::Identity;
        if (!tls::make_test_identity({}, time(nullptr), t)) std::abort();
        return t;
    }();
    tls_fuzz::Input in{data, size};
    tls::Conn* c = tls::conn_new(tls_fuzz::input_transport(&in));
    if (!c) return 0;
    tls::Server_Identity sid{
        tls::Bytes(reinterpret_cast<const uint8_t*>(id->der.data()), id->der.size()), id->seed};
    if (tls::do_server_handshake(c, sid).empty()) tls::destroy(c);
    return 0;
}
