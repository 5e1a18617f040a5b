// Conversations through the loopback service: opening a conversation of 10,000 messages (the
// list, the key, then every page of messages taken and opened) with the memory it then holds,
// beside opening the same 10,000 sealed payloads in memory (the cryptography's floor); and
// sending 1,000 messages (sealed, posted, answered, each brought back by its event) beside
// 1,000 "echo" requests through the same client (the transport's floor). The texts are the lines
// of a real document (the GPL in /usr/share/common-licenses), numbered.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/file.h"
#include "base/text.h"
#include "kivocloud/conv.h"
#include "kivocloud/seal.h"
#include "kivocloud/testserver/server.h"

namespace {

using namespace kivocloud;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Resident memory in bytes.
long rss() {
    // statm counts in pages and its second number is the resident set, so the result is scaled by
    // the page size. It is 0 when the file cannot be opened or parsed.
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

std::vector<std::string> texts(size_t n) {
    std::vector<std::string> lines;
    auto doc = base::read_file("/usr/share/common-licenses/GPL-3", 1 << 20);
    if (doc) {
        size_t at = 0;
        while (at < doc->size()) {
            size_t nl = doc->find('\n', at);
            // A last line without a newline ends at the end of the text; at then becomes size + 1,
            // which ends the loop.
            if (nl == std::string::npos) nl = doc->size();
            if (nl > at) lines.push_back(doc->substr(at, nl - at));
            at = nl + 1;
        }
    }
    if (lines.empty()) lines.push_back("a line of text for the benchmark");
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back(base::str_printf("%zu ", i) + lines[i % lines.size()]);
    return out;
}

// The service, a client signed in to it and the conversations, all in one process. The client
// holds a pointer to this object and acc and convs point into it, so it must stay in place once
// start has run.
struct Bench {
    testserver::Server server;
    X25519_Key account, device;
    Client client;
    Account acc;
    Convs convs;
    std::string conv_id;
    uint8_t id[16] = {}, key[32] = {};

    // Enters the account and its device straight into the service's table instead of registering
    // them through requests, and does so before the client starts, so that its first connection
    // finds them.
    bool start() {
        if (!testserver::server_start(&server) || !x25519_make(&account) || !x25519_make(&device))
            return false;
        testserver::Cloud_Account ca;
        ca.id = "acct-1";
        ca.email = "bench@example.org";
        ca.kivo_name = "bench";
        ca.public_key.assign(view_of(x25519_public(account), 32));
        testserver::Cloud_Device d;
        // Must come from the same key that key_loader hands out below, or the service would not
        // know the device.
        d.fingerprint = key_fingerprint(x25519_public(device));
        ca.devices.push_back(d);
        server.accounts[ca.email] = ca;

        client.address = testserver::server_address(&server);
        client.server_key = server.public_key_b64;
        client.build = "kivoterm-bench-Linux";
        client.key_loader = [](void* data, uint8_t key[32], bool* have) {
            *have = x25519_private(static_cast<Bench*>(data)->device, key);
            return true;
        };
        client.key_loader_data = this;
        acc.client = &client;
        acc.keys_read = true;
        acc.keys.account = account;
        acc.keys.has_account = true;
        std::memcpy(acc.keys.account_pub, x25519_public(account), 32);
        acc.keys.account_id = ca.id;
        convs.account = &acc;
        return client_start(&client);
    }
    ~Bench() {
        // The client goes first, since its key loader reads the device key. The copy of the
        // account key in acc is blanked before the original is freed, so that no released key
        // stays behind in it.
        client_stop(&client, nullptr);
        convs.account = nullptr;
        acc.keys.account = {};
        x25519_free(&account);
        x25519_free(&device);
    }
    // One turn of the main loop: events polled from the client go to convs, then convs carries its
    // own work on.
    void tick() {
        poll(
            &client,
            [](std::string_view name, std::string_view data, void* c) {
                convs_event(static_cast<Convs*>(c), name, data);
            },
            &convs);
        convs_tick(&convs);
    }
    template <class Pred>
    bool until(Pred pred, double seconds = 120) {
        // The condition is tested before the first tick, so one that already holds costs nothing.
        // The 200 µs sleep between turns is part of the times measured through here.
        auto t = Clock::now();
        while (!pred()) {
            if (since(t) > seconds) return false;
            tick();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    // A self conversation of n messages sealed as a device of the account would have posted.
    void fill(const std::vector<std::string>& msgs) {
        random_bytes(id, 16);
        random_bytes(key, 32);
        conv_id = hex_lower(id, 16);
        std::string box;
        // Generation 1 appears in this box, the room's key entries, each message and its seal, and
        // again where main opens the payloads; they have to agree.
        conv_self_seal(account, id, 1, key, &box);
        testserver::Conv_Room room;
        room.id = conv_id;
        room.kind = "self";
        room.members.push_back("acct-1");
        room.keys[{1, "acct-1"}] = base::base64_encode(box);
        room.key_by[{1, "acct-1"}] = "acct-1";
        for (size_t i = 0; i < msgs.size(); ++i) {
            std::string plain = "{\"text\":\"" + json_escape(msgs[i]) + "\"}";
            testserver::Conv_Message m;
            // Sequence numbers start at 1, so 10,000 messages end at 10,000 and the next one sent
            // gets 10,001.
            m.seq = int64_t(i) + 1;
            m.from = "acct-1";
            m.gen = 1;
            m.payload_ct = base::base64_encode(conv_msg_seal(key, id, 1, "msg", plain));
            room.messages.push_back(std::move(m));
        }
        // Taken after the slow sealing, just for the insertion, because the running service shares
        // this map.
        std::lock_guard<std::mutex> g(server.lock);
        server.convs[conv_id] = std::move(room);
    }
};

size_t opened(const Conversation* c) {
    size_t n = 0;
    for (const Message& m : c->messages) n += m.opened;
    return n;
}

} // namespace

int main() {
    constexpr size_t n_open = 10000, n_send = 1000;
    Bench b;
    if (!b.start()) {
        std::printf("conv_bench: the loopback service or the client did not start\n");
        return 1;
    }
    std::vector<std::string> msgs = texts(n_open);
    b.fill(msgs);
    size_t plain_bytes = 0;
    for (const std::string& m : msgs) plain_bytes += m.size();

    // The floor: the same payloads opened in memory.
    std::vector<std::string> sealed;
    {
        // Payloads are copied and decoded before the clock starts, so the floor holds neither
        // base64 nor waiting for the lock.
        std::lock_guard<std::mutex> g(b.server.lock);
        for (auto& m : b.server.convs[b.conv_id].messages) {
            std::string s;
            base::base64_decode(s, m.payload_ct, base::Base64_Mode::Strict);
            sealed.push_back(std::move(s));
        }
    }
    auto t = Clock::now();
    std::string plain;
    for (const std::string& s : sealed) conv_msg_open(b.key, b.id, 1, "msg", s, &plain);
    double floor_open = since(t);

    // Read once the texts, the sealed copies and the service's room exist, so these stay out of
    // the difference. The service shares the process, so memory it takes while answering is
    // counted in.
    long before = rss();
    t = Clock::now();
    // The conversation is absent until the list has arrived, hence the null test. Each turn counts
    // the opened messages anew, and that scan is part of the time.
    if (!b.until([&] {
            Conversation* c = conv_find(&b.convs, b.conv_id);
            return c && opened(c) == n_open;
        })) {
        std::printf("conv_bench: the conversation did not open\n");
        return 1;
    }
    double open_s = since(t);
    long held = rss() - before;
    size_t pages = 0;
    {
        std::lock_guard<std::mutex> g(b.server.lock);
        for (auto& r : b.server.requests) pages += r.op == "conv.msgs";
    }
    std::printf("open and page 10,000 messages:  %8.1f ms (%zu pages)   in memory alone: %6.1f ms"
                "   ratio %.1fx\n",
                open_s * 1e3, pages, floor_open * 1e3, open_s / floor_open);
    std::printf("memory held by them:            %8.1f MB (%.0f bytes a message; plain text "
                "%.0f bytes a message)\n",
                double(held) / 1e6, double(held) / n_open, double(plain_bytes) / n_open);

    // Sending: 1,000 texts sealed and posted, each answered and brought back by its event.
    Conversation* c = conv_find(&b.convs, b.conv_id);
    t = Clock::now();
    for (size_t i = 0; i < n_send; ++i) conv_send(&b.convs, c, msgs[i]);
    // An empty outbox alone would not show that the events came back; max_seq must also reach
    // 10,000 + 1,000 = 11,000.
    if (!b.until(
            [&] { return b.convs.outbox.empty() && c->max_seq == int64_t(n_open + n_send); })) {
        std::printf("conv_bench: the messages were not all sent\n");
        return 1;
    }
    double send_s = since(t);
    // The floor: 1,000 echo requests of the same size through the same client.
    int answered = 0;
    // All requests are queued before the first poll, as the sends above were. The counter is a
    // plain int, so the callbacks have to run on this thread, and they count an answer without
    // looking at its outcome.
    t = Clock::now();
    for (size_t i = 0; i < n_send; ++i)
        call(
            &b.client, "echo", "{\"text\":\"" + json_escape(msgs[i]) + "\"}",
            [](Request* r, void*) { ++*static_cast<int*>(r->user_data); }, &answered, false, false);
    while (answered < int(n_send) && since(t) < 60) {
        // convs_tick is left out here, which keeps conversation work out of the floor.
        poll(&b.client, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    double echo_s = since(t);
    std::printf("send 1,000 messages:            %8.1f ms (%.0f a second)   echo requests: "
                "%6.1f ms   ratio %.1fx\n",
                send_s * 1e3, n_send / send_s, echo_s * 1e3, send_s / echo_s);
    return 0;
}
