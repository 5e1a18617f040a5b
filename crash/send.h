// Sending a report the person agreed to send: a ticket from the report server, a proof of work
// for it whose cost the ticket sets, then the upload. Runs on worker threads, never the main
// one. Entry points: send_report, send_body, proof_of_work, leading_zero_bits.
// Covered by crash/test/send_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "crash/offer.h"

namespace crashreport {

// GET api/ticket, at least 5 s later a POST of the body to api; true on 200 or 204. A ticket
// answer that is not 200, not JSON, has no ticket or asks for bits outside 1 to 30 fails at
// once, without waiting or uploading.
bool send_report(const Offer& offer, const std::string& json);
// The same road for any body: GET api/ticket, the wait, the proof of work, then a POST of
// body(user, ticket, nonce) to api; true on 200 or 204.
bool post_with_ticket(const std::string& api,
                      std::string (*body)(void* user, std::string_view ticket,
                                          std::string_view nonce),
                      void* user);
// {"kind":"crash","version":V,"ticket":T,"nonce":N,"x_ref":"","report":REPORT}, the report
// inserted as it is.
std::string send_body(std::string_view version, std::string_view ticket, std::string_view nonce,
                      std::string_view report_json);
// The smallest n below 2^28 whose SHA-256 of "TICKET:n" begins with at least `bits` zero bits,
// in decimal; empty when there is none.
std::string proof_of_work(std::string_view ticket, int bits);
int leading_zero_bits(const unsigned char* digest, size_t len);

} // namespace crashreport
