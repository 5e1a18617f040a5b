// The loopback service's operations, one row each: what a request of that name does and
// answers. A later feature adds its operations as rows here.
//   "echo"                      answers its args as its result
//   "doc.create", "doc.update"  open an upload transfer: {"transfer_id", "received_bytes"}
//   "doc.commit"                stores the transfer's bytes when their SHA-256 is the one sent
//                               ("incomplete" with "received_bytes" otherwise; an unknown
//                               transfer is "unknown_transfer"): {"version"}
//   "doc.get"                   {"transfer_id", "sha256", "size", "version"}, then the bytes from
//                               "offset" in chunks of 60,000, then the event "transfer.done"
// Covered by kivocloud/test/client_test.cpp.
#include <algorithm>

#include "base/base64.h"
#include "base/text.h"
#include "kivocloud/testserver/server.h"

namespace kivocloud::testserver {

namespace {

std::string b64(std::string_view bytes) { return base::base64_encode(bytes); }

void op_echo(Op_Call& call) { reply_ok(call, call.args ? json_text(*call.args) : "{}"); }

void op_upload_open(Op_Call& call) {
    uint8_t tid[16];
    random_bytes(tid, sizeof tid);
    std::string id(view_of(tid, 16));
    {
        std::lock_guard<std::mutex> g(call.server->lock);
        call.server->transfers[id] = Transfer{json_str(call.args, "doc_id"), {}};
    }
    reply_ok(call, "{\"transfer_id\":\"" + b64(id) + "\",\"received_bytes\":0}");
}

void op_commit(Op_Call& call) {
    Server* s = call.server;
    std::string tid = json_bytes(call.args, "transfer_id");
    std::string want = json_bytes(call.args, "sha256");
    std::lock_guard<std::mutex> g(s->lock);
    auto t = s->transfers.find(tid);
    if (t == s->transfers.end()) return reply_error(call, "unknown_transfer");
    uint8_t got[32];
    sha256(t->second.bytes, got);
    if (want != std::string_view(view_of(got, 32)))
        return reply_error(call, "incomplete",
                           base::str_printf("{\"received_bytes\":%zu}", t->second.bytes.size()));
    Document& d = s->documents[t->second.doc_id];
    d.bytes = std::move(t->second.bytes);
    ++d.version;
    s->transfers.erase(t);
    reply_ok(call, base::str_printf("{\"version\":%lld}", (long long)d.version));
}

void op_doc_get(Op_Call& call) {
    Server* s = call.server;
    std::string bytes;
    int64_t version = 0;
    {
        std::lock_guard<std::mutex> g(s->lock);
        auto d = s->documents.find(json_str(call.args, "doc_id"));
        if (d == s->documents.end()) return reply_error(call, "not_found");
        bytes = d->second.bytes;
        version = d->second.version;
    }
    uint8_t tid[16], sha[32];
    random_bytes(tid, sizeof tid);
    sha256(bytes, sha);
    if (s->bad_download_hash.load()) sha[0] ^= 1;
    reply_ok(call, base::str_printf("{\"transfer_id\":\"%s\",\"sha256\":\"%s\",\"size\":%zu,"
                                    "\"version\":%lld}",
                                    b64(view_of(tid, 16)).c_str(), b64(view_of(sha, 32)).c_str(),
                                    bytes.size(), (long long)version));
    int64_t offset = std::clamp<int64_t>(json_int(call.args, "offset"), 0, int64_t(bytes.size()));
    for (int64_t at = offset; at < int64_t(bytes.size()); at += int64_t(max_chunk_data))
        emit_chunk(call, tid, at, std::string_view(bytes).substr(size_t(at), max_chunk_data));
    emit_event(call, "transfer.done", "{\"transfer_id\":\"" + b64(view_of(tid, 16)) + "\"}");
}

} // namespace

const Op ops[] = {
    {"echo", op_echo},         {"doc.create", op_upload_open}, {"doc.update", op_upload_open},
    {"doc.commit", op_commit}, {"doc.get", op_doc_get},
};
const size_t ops_count = sizeof ops / sizeof ops[0];

} // namespace kivocloud::testserver
