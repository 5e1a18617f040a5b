// Handshakes per second and sealed-message throughput of the cloud transport, printed beside
// `openssl speed -evp chacha20-poly1305` (the cipher's ceiling on this machine) and, for the
// handshakes, `openssl speed ecdhx25519` (each end of a handshake makes six X25519 products:
// its two key pairs' public keys and four shared secrets), run in the same process's lifetime:
// whole connections (TCP, Noise IK, Split) of our client to the loopback service; handshakes in
// memory (both ends, no sockets); frames over one loopback connection, 1 KB messages as single
// frames and 1 MB messages as 60,000-byte chunk frames as uploads carry them, sealed by one end and
// opened by the other; and the XChaCha20-Poly1305 seal of 1 KB and 1 MB messages in memory.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "base/base64.h"
#include "kivocloud/conn.h"
#include "kivocloud/seal.h"
#include "kivocloud/testserver/server.h"

namespace {

using namespace kivocloud;
using Clock = std::chrono::steady_clock;
constexpr double k_seconds = 2.0;

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// MB/s (10^6 bytes) that `openssl speed` reports for blocks of `bytes`, or 0 when it cannot run.
double openssl_speed(size_t bytes) {
    std::string cmd = "openssl speed -seconds 2 -bytes " + std::to_string(bytes) +
                      " -evp chacha20-poly1305 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    char line[512];
    double kb = 0;
    while (std::fgets(line, sizeof line, p))
        if (std::strncmp(line, "ChaCha20-Poly1305", 17) == 0) kb = std::atof(line + 17);
    pclose(p);
    return kb / 1000; // its numbers are thousands of bytes per second
}

// X25519 operations per second that `openssl speed` reports, or 0.
double openssl_x25519() {
    FILE* p = popen("openssl speed -seconds 2 ecdhx25519 2>/dev/null", "r");
    if (!p) return 0;
    char line[512];
    double ops = 0;
    while (std::fgets(line, sizeof line, p))
        if (const char* at = std::strstr(line, "(X25519)")) {
            double secs = 0;
            std::sscanf(at + 8, "%lfs %lf", &secs, &ops);
        }
    pclose(p);
    return ops;
}

double connections_per_second(const testserver::Server& s) {
    uint8_t device[32], server_key[32];
    random_bytes(device, 32);
    if (!base::base64_decode(s.public_key_b64, base::Base64_Mode::Strict, server_key, 32)) return 0;
    auto c = std::make_unique<Cloud_Conn>();
    std::string address = testserver::server_address(&s);
    int n = 0;
    auto t = Clock::now();
    while (since(t) < k_seconds) {
        if (connect(c.get(), address, device, server_key, "{\"v\":1}") != Error::None) return 0;
        conn_close(c.get());
        ++n;
    }
    return n / since(t);
}

double handshakes_in_memory() {
    uint8_t i_s[32], r_s[32];
    random_bytes(i_s, 32);
    random_bytes(r_s, 32);
    X25519_Key rk;
    x25519_from_private(&rk, r_s);
    int n = 0;
    auto t = Clock::now();
    while (since(t) < k_seconds) {
        Handshake a, b;
        std::string m0, m1, p;
        Cipher_State a1, a2, b1, b2;
        bool ok = handshake_start(&a, true, cloud_prologue, i_s, x25519_public(rk), nullptr) &&
                  handshake_start(&b, false, cloud_prologue, r_s, nullptr, nullptr) &&
                  handshake_write(&a, "{\"v\":1}", &m0) && handshake_read(&b, m0, &p) &&
                  handshake_write(&b, {}, &m1) && handshake_read(&a, m1, &p) &&
                  handshake_split(&a, &a1, &a2) && handshake_split(&b, &b1, &b2);
        if (!ok) return 0;
        ++n;
    }
    x25519_free(&rk);
    return n / since(t);
}

// One loopback connection, handshake done: the client's end and the service's end.
struct Link {
    std::unique_ptr<Cloud_Conn> client = std::make_unique<Cloud_Conn>();
    std::unique_ptr<Cloud_Conn> service = std::make_unique<Cloud_Conn>();
};

bool make_link(Link* l) {
    int port = 0, lfd = testserver::listen_loopback(0, &port);
    if (lfd < 0) return false;
    uint8_t device[32], priv[32];
    random_bytes(device, 32);
    random_bytes(priv, 32);
    X25519_Key k;
    x25519_from_private(&k, priv);
    bool served = false;
    std::thread t([&] {
        l->service->socket = accept(lfd, nullptr, nullptr);
        timeval tv{10, 0};
        setsockopt(l->service->socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string hello;
        uint8_t peer[32];
        served = testserver::accept_handshake(l->service.get(), priv, &hello, peer);
    });
    Error e = connect(l->client.get(), "127.0.0.1:" + std::to_string(port), device,
                      x25519_public(k), "{\"v\":1}");
    t.join();
    close(lfd);
    x25519_free(&k);
    return e == Error::None && served;
}

// Payload bytes per second through the link: `size`-byte messages, each one frame when it fits,
// else 60,000-byte chunk frames.
double transport_mb_s(size_t size) {
    Link l;
    if (!make_link(&l)) return 0;
    set_receive_timeout(l.service.get(), 5000);
    std::string message(size, 'm');
    const uint8_t tid[16] = {};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> received{0};
    std::thread reader([&] {
        std::string frame, payload;
        uint8_t type;
        bool ok;
        while (!stop.load()) {
            read_frame_or_timeout(l.service.get(), &frame, &ok);
            if (!ok || !open_frame(l.service.get(), frame, &type, &payload)) break;
            received += type == 2 ? payload.size() - chunk_header : payload.size();
        }
    });
    auto t = Clock::now();
    uint64_t sent = 0;
    while (since(t) < k_seconds) {
        if (size <= max_payload) {
            if (send(l.client.get(), 1, message) != Error::None) break;
        } else {
            for (size_t at = 0; at < size; at += max_chunk_data) {
                std::string_view part = std::string_view(message).substr(at, max_chunk_data);
                if (send_chunk(l.client.get(), tid, int64_t(at), part) != Error::None) break;
            }
        }
        sent += size;
    }
    while (received.load() < sent && since(t) < k_seconds + 5) std::this_thread::yield();
    double secs = since(t);
    stop = true;
    conn_close(l.client.get()); // the reader sees the end
    reader.join();
    return double(received.load()) / secs / 1e6;
}

double seal_mb_s(size_t size) {
    uint8_t key[32];
    random_bytes(key, 32);
    std::string message(size, 'm');
    uint64_t bytes = 0;
    auto t = Clock::now();
    while (since(t) < k_seconds) {
        std::string s = seal(key, {}, message);
        if (s.empty()) return 0;
        bytes += size;
    }
    return double(bytes) / since(t) / 1e6;
}

} // namespace

int main() {
    testserver::Server s;
    if (!testserver::server_start(&s)) {
        std::fprintf(stderr, "cloud_bench: cannot start the loopback service\n");
        return 1;
    }
    double conns = connections_per_second(s);
    testserver::server_stop(&s);
    double mem = handshakes_in_memory(), x25519 = openssl_x25519();
    std::printf("handshakes per second: %.0f connections (TCP + Noise IK, our client to our "
                "loopback service), %.0f in memory (both ends, no sockets)\n",
                conns, mem);
    if (x25519 > 0)
        std::printf("  ceiling from openssl speed ecdhx25519 (%.0f op/s): %.0f for one end, %.0f "
                    "for both; in memory %.2fx of it\n",
                    x25519, x25519 / 6, x25519 / 12, mem / (x25519 / 12));
    std::printf("%-8s %14s %14s %14s %10s %10s\n", "message", "transport MB/s", "seal MB/s",
                "openssl MB/s", "transport", "seal");
    for (size_t size : {size_t(1024), size_t(1 << 20)}) {
        double tr = transport_mb_s(size), se = seal_mb_s(size), ref = openssl_speed(size);
        std::printf("%-8s %14.0f %14.0f %14.0f %9.2fx %9.2fx\n", size == 1024 ? "1 KB" : "1 MB", tr,
                    se, ref, ref > 0 ? tr / ref : 0, ref > 0 ? se / ref : 0);
    }
    std::printf("(openssl: `openssl speed -evp chacha20-poly1305` encryption alone, one core; the "
                "ratios are of ours to it)\n");
    return conns > 0 && mem > 0 ? 0 : 1;
}
