// Fuzzes the client handshake's readers with the fuzzer as the server: ServerHello and
// HelloRetryRequest parsing, the answer to a retry, and the whole TLS 1.2 path up to the
// server's Finished (Certificate, ServerKeyExchange, CertificateRequest, ServerHelloDone), whose
// messages travel in the clear. The first byte chooses pinned trust or a name with no roots,
// and whether the transport gives its bytes in small chunks.
#include <cstdint>

#include "tls/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    tls_fuzz::Input in{data + 1, size - 1};
    if (data[0] & 2) in.chunk = 5;
    tls::Conn* c = tls::conn_new(tls_fuzz::input_transport(&in));
    if (!c) return 0;
    c->server_name = "localhost";
    c->pinned = data[0] & 1;
    if (tls::do_handshake(c).empty()) tls::destroy(c); // a failure destroys it itself
    return 0;
}
