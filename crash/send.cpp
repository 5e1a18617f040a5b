// The report upload and its proof of work. Covered by crash/test/send_test.cpp.
#include "crash/send.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <openssl/evp.h>

#include "base/json.h"
#include "base/json_read.h"
#include "http/client.h"

namespace crashreport {

using base::Json;
using base::json_read;

namespace {

constexpr int64_t ticket_timeout_ms = 20000, upload_timeout_ms = 30000;
// Bounds the search in proof_of_work, which then returns an empty string. Each further bit asked
// for doubles the tries needed on average; 20 bits take about a million.
constexpr uint64_t tries_max = uint64_t(1) << 28;

// The whole wait, going on after a signal cut it short.
void wait_seconds(int s) {
    timespec left{s, 0};
    // On EINTR nanosleep has stored the unslept time in `left`, so the next call sleeps only the
    // remainder.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

} // namespace

// Counts from the top bit of the first byte: the bytes 00 1f give 8 + 3 = 11.
int leading_zero_bits(const unsigned char* digest, size_t len) {
    int bits = 0;
    for (size_t i = 0; i < len; ++i) {
        if (digest[i] == 0) {
            bits += 8;
            continue;
        }
        // The builtin counts in a 32-bit value, hence the 24 taken off. It is undefined for 0,
        // which the branch above has already dealt with.
        return bits + __builtin_clz(unsigned(digest[i])) - 24;
    }
    return bits;
}

// Returns the smallest number, in decimal, for which SHA-256 of "ticket:number" begins with at
// least `bits` zero bits. Empty means failure: no number found within tries_max, or an OpenSSL
// call that failed.
std::string proof_of_work(std::string_view ticket, int bits) {
    // The ticket and ":" hashed once; each try goes on from a copy with the number's digits.
    EVP_MD_CTX* base = EVP_MD_CTX_new();
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    std::string found;
    if (base && c && EVP_DigestInit_ex(base, EVP_sha256(), nullptr) == 1 &&
        EVP_DigestUpdate(base, ticket.data(), ticket.size()) == 1 &&
        EVP_DigestUpdate(base, ":", 1) == 1) {
        char num[24];
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        for (uint64_t n = 0; n < tries_max; ++n) {
            // The digits are written backwards from the end of `num`; the longest 64-bit number
            // has 20, so 24 bytes are enough. The do-while makes 0 come out as "0".
            char* end = num + sizeof num;
            char* p = end;
            uint64_t v = n;
            do {
                *--p = char('0' + v % 10);
                v /= 10;
            } while (v);
            // Finalizing uses up `c`, so each try copies `base` afresh; `base` itself must never
            // be finalized.
            if (EVP_MD_CTX_copy_ex(c, base) != 1 || EVP_DigestUpdate(c, p, size_t(end - p)) != 1 ||
                EVP_DigestFinal_ex(c, digest, &len) != 1)
                break;
            if (leading_zero_bits(digest, len) >= bits) {
                found.assign(p, end);
                break;
            }
        }
    }
    // Reached on every outcome; freeing a null context does nothing.
    EVP_MD_CTX_free(c);
    EVP_MD_CTX_free(base);
    return found;
}

std::string send_body(std::string_view version, std::string_view ticket, std::string_view nonce,
                      std::string_view report_json) {
    std::string s = "{\"kind\":\"crash\",\"version\":";
    base::json_quote(s, version);
    s += ",\"ticket\":";
    base::json_quote(s, ticket);
    s += ",\"nonce\":";
    base::json_quote(s, nonce);
    s += ",\"x_ref\":\"\",\"report\":";
    // Goes in unquoted, so the caller must pass a complete JSON value; the other values are
    // escaped by json_quote.
    s += report_json;
    return s + "}";
}

// Fetches a ticket, waits, solves it, then posts. `body` is called at most once, after the nonce
// is found, and gets `user` back untouched. Any failure gives false, with no retry here.
bool post_with_ticket(const std::string& api,
                      std::string (*body)(void* user, std::string_view ticket,
                                          std::string_view nonce),
                      void* user) {
    http::Result t = http::request("GET", api + "/ticket", "", ticket_timeout_ms, "", "");
    if (t.status != 200) return false;
    Json answer;
    if (!json_read(t.body, &answer) || answer.kind != Json::Kind::Object) return false;
    const Json* ticket = answer.member("ticket");
    const Json* bits = answer.member("bits");
    if (!ticket || ticket->kind != Json::Kind::String || ticket->text.empty()) return false;
    // The range check comes before the cast to int and keeps a server's odd answer from reaching
    // the search.
    if (!bits || !bits->integral || bits->integer < 1 || bits->integer > 30) return false;
    // Blocks the calling thread, as do the search and both requests.
    wait_seconds(5);
    const std::string nonce = proof_of_work(ticket->text, int(bits->integer));
    if (nonce.empty()) return false;
    http::Result up =
        http::request("POST", api, body(user, ticket->text, nonce), upload_timeout_ms, "", "");
    return up.status == 200 || up.status == 204;
}

bool send_report(const Offer& offer, const std::string& json) {
    // A plain function pointer cannot capture, so the lambda gets its data through `user`. The
    // references and `parts` stay valid because post_with_ticket calls the lambda before it
    // returns.
    struct Parts {
        const Offer& offer;
        const std::string& json;
    } parts{offer, json};
    return post_with_ticket(
        offer.api,
        [](void* user, std::string_view ticket, std::string_view nonce) {
            const Parts& p = *static_cast<Parts*>(user);
            return send_body(p.offer.version, ticket, nonce, p.json);
        },
        &parts);
}

} // namespace crashreport
