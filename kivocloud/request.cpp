// Requests and what the network thread and the main thread share: submitting (a lock-free stack
// and the futex wake word), the done and event stacks that poll takes, the wire text of a
// request, finishing, putting requests back after a lost connection, the commit retry schedule
// and the download file. Covered by kivocloud/test/request_test.cpp and
// kivocloud/test/client_test.cpp.
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/base64.h"
#include "base/clock.h"
#include "base/text.h"
#include "kivocloud/client.h"

namespace kivocloud {

namespace {

// The futex call is handed the address of the atomic wake word as a plain uint32_t, so the two
// must have the same size and the atomic must hold no lock.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

template <class T>
void stack_push(std::atomic<T*>& head, T* item) {
    T* h = head.load(std::memory_order_relaxed);
    // A failed exchange loads the current head into h, so next is set anew on each try. The
    // release order makes the item's contents visible to the thread that takes the stack.
    do item->next = h;
    while (
        !head.compare_exchange_weak(h, item, std::memory_order_release, std::memory_order_relaxed));
}

// The whole stack at once, in the order it was pushed.
template <class T>
T* stack_take(std::atomic<T*>& head) {
    // The whole list is detached in one exchange. No single item is ever popped, so a reused
    // address cannot confuse a compare. Pushing A, B, C leaves C, B, A, and the loop turns it
    // round to A, B, C.
    T* list = head.exchange(nullptr, std::memory_order_acquire);
    T* ordered = nullptr;
    while (list) {
        T* next = list->next;
        list->next = ordered;
        ordered = list;
        list = next;
    }
    return ordered;
}

std::string b64(const uint8_t* p, size_t n) { return base::base64_encode(view_of(p, n)); }

} // namespace

int64_t client_now(const Client* c) {
    return c->hooks.now_ns ? c->hooks.now_ns(c->hooks.now_data) : base::monotonic_ns();
}

void client_wake_thread(Client* c) {
    if (c->wake_fd >= 0) {
        uint64_t one = 1;
        ssize_t w = ::write(c->wake_fd, &one, sizeof one); // full only with a wake already due
        (void)w;
    }
    // Raised before the futex call: a thread about to wait on the old value finds it changed and
    // does not sleep, so no wake is lost between its check and its wait.
    c->wake_word.fetch_add(1, std::memory_order_release);
    // Having nobody to wake returns 0 and is no error; only a negative result aborts.
    if (syscall(SYS_futex, reinterpret_cast<uint32_t*>(&c->wake_word), FUTEX_WAKE_PRIVATE, 1,
                nullptr, nullptr, 0) < 0) {
        std::fputs("futex_wake_single failure\n", stderr);
        std::abort();
    }
}

Request* take_submitted(Client* c) { return stack_take(c->submit); }

void submit(Client* c, Request* r) {
    // Pushed before the wake, so the woken thread finds the request. From the push on, it belongs
    // to the network thread.
    stack_push(c->submit, r);
    client_wake_thread(c);
}

void call(Client* c, std::string_view op, std::string_view args, Handler handler, void* user_data,
          bool fail_fast, bool with_op_id) {
    auto* r = new Request;
    r->op.assign(op);
    r->args.assign(args);
    r->handler = handler;
    r->user_data = user_data;
    r->fail_fast = fail_fast;
    // A request whose op id cannot be drawn goes without one: it is then never sent twice.
    r->has_op_id = with_op_id && random_bytes(r->op_id, sizeof r->op_id);
    submit(c, r);
}

bool result(const Request* r, Json* out) {
    Json v;
    *out = Json{};
    // On false, out has already been emptied. Callers that ignore the return value, such as
    // invite_made, therefore read no stale data.
    if (!json_parse(r->answer, &v) || v.kind != Json::Kind::Object) return false;
    const Json* m = v.member("result");
    if (!m) return false;
    *out = *m;
    return true;
}

void req_free(Request* r) {
    if (!r) return;
    // Arguments and answers can hold invitation tokens, so both are wiped before their memory is
    // freed.
    wipe(r->args);
    wipe(r->answer);
    if (Download* d = r->download) {
        if (d->file >= 0) ::close(d->file);
        sha256_free(&d->hash);
        delete d;
    }
    if (Upload* u = r->upload) {
        // finish closes the upload's file and sets it to -1, which keeps it from being closed a
        // second time here.
        if (u->file >= 0) ::close(u->file);
        delete u;
    }
    delete r;
}

bool poll(Client* c, void (*on_event)(std::string_view name, std::string_view data, void* context),
          void* context) {
    bool any = false;
    for (Request* r = stack_take(c->done); r;) {
        // Read before the handler runs, because req_free destroys r right after it. A handler must
        // not keep the request. It may call call: new requests go onto the submit stack, not onto
        // this list.
        Request* next = r->next;
        if (r->handler) r->handler(r, context);
        req_free(r);
        r = next;
        any = true;
    }
    for (Cloud_Event* e = stack_take(c->events); e;) {
        Cloud_Event* next = e->next;
        if (on_event) on_event(e->name, e->data, context);
        delete e;
        e = next;
        any = true;
    }
    return any;
}

std::string request_text(const Request* r) {
    const long long id = (long long)r->id;
    if (const Download* d = r->download) {
        // The offset is the number of bytes already received, so a download sent again after a
        // lost connection goes on where it stopped.
        if (!d->att_id.empty())
            return base::str_printf(
                "{\"id\":%lld,\"op\":\"conv.attach_get\",\"args\":{\"conv_id\":\"%s\",\"att_id\":"
                "\"%s\",\"offset\":%lld}}",
                id, json_escape(d->conv_id).c_str(), json_escape(d->att_id).c_str(),
                (long long)d->received);
        // Without a positive version the member is left out altogether.
        std::string version =
            d->version > 0 ? base::str_printf(",\"version\":%lld", (long long)d->version) : "";
        return base::str_printf(
            "{\"id\":%lld,\"op\":\"doc.get\",\"args\":{\"doc_id\":\"%s\",\"offset\":%lld%s}}", id,
            json_escape(d->doc_id).c_str(), (long long)d->received, version.c_str());
    }
    // An upload that is not yet committing falls through to the general form below. The commit's
    // op id is stored in the upload, so building the text again repeats the same id.
    if (const Upload* u = r->upload; u && u->committing)
        return base::str_printf(
            "{\"id\":%lld,\"op\":\"doc.commit\",\"args\":{\"doc_id\":\"%s\",\"transfer_id\":\"%s\","
            "\"sha256\":\"%s\"},\"op_id\":\"%s\"}",
            id, json_escape(u->doc_id).c_str(), b64(r->transfer_id, 16).c_str(),
            b64(u->sha256, 32).c_str(), b64(u->commit_op_id, 16).c_str());
    // Operation names are plain ASCII and go as they are; args is the caller's JSON text.
    std::string out = base::str_printf("{\"id\":%lld,\"op\":\"", id);
    out += r->op;
    out += "\",\"args\":";
    out += r->args.empty() ? std::string_view("{}") : std::string_view(r->args);
    if (r->has_op_id) {
        out += ",\"op_id\":\"";
        out += b64(r->op_id, 16);
        out += '"';
    }
    out += '}';
    return out;
}

void finish(Client* c, Request* r, bool ok, std::string_view code) {
    if (r->upload && r->upload->file >= 0) {
        ::close(r->upload->file);
        r->upload->file = -1;
    }
    r->ok = ok;
    // An empty code leaves an error text set earlier as it is.
    if (!code.empty()) r->error.assign(code);
    // After this push the main thread may run the handler and free r at any moment, so nothing
    // below may touch it.
    stack_push(c->done, r);
    if (!c->stop.load(std::memory_order_acquire) && c->wake) c->wake(c->wake_context);
}

void push_event(Client* c, std::string name, std::string data) {
    auto* e = new Cloud_Event;
    e->name = std::move(name);
    e->data = std::move(data);
    stack_push(c->events, e);
    if (!c->stop.load(std::memory_order_acquire) && c->wake) c->wake(c->wake_context);
}

void lost(Client* c, Cloud_Conn* conn, std::deque<Request*>& queue, std::deque<Request*>& in_flight,
          std::deque<Request*>& awaiting_end, std::deque<Request*>& uploads) {
    conn_close(conn);
    // Walked backwards because each goes to the front: uploads 1, 2 before a queue of 3 give 1, 2,
    // 3. The requests in flight are put back the same way, and so land ahead of the uploads.
    for (size_t i = uploads.size(); i-- > 0;) queue.push_front(uploads[i]);
    // The outcome of a fail-fast request without an op id cannot be told, and it must not be
    // sent twice.
    for (size_t i = in_flight.size(); i-- > 0;) {
        Request* r = in_flight[i];
        // The service answers in order: the oldest request was the one it could not answer.
        const bool given_up = i == 0 && ++r->losses >= max_request_losses;
        if (r->fail_fast && !r->has_op_id) finish(c, r, false, "offline");
        else if (given_up) finish(c, r, false, "dropped");
        else queue.push_front(r);
    }
    for (Request* r : awaiting_end) queue.push_front(r);
    // Each pointer now sits in the queue or on the done stack; leaving it here as well would give
    // the request two owners.
    uploads.clear();
    in_flight.clear();
    awaiting_end.clear();
    c->state.store(uint8_t(Client_State::Offline), std::memory_order_release);
}

bool retry_later(Client* c, Request* r) {
    Upload* u = r->upload;
    if (!u || u->attempts >= max_upload_attempts) return false;
    // The wait doubles with each attempt: 1 s for the first, then 2 s, 4 s, 8 s. The next line
    // caps it at 60 s, so a wait of 64 s would be cut to 60. On false nothing has been changed.
    int64_t wait = base::ns_per_s << u->attempts;
    u->not_before_ns = client_now(c) + (wait < 60 * base::ns_per_s ? wait : 60 * base::ns_per_s);
    ++u->attempts;
    return true;
}

bool download_open(Download* d) {
    if (d->file < 0) {
        // With nothing received, old contents are cut off; otherwise the partial file is kept. It
        // is opened for reading as well, because the hash is rebuilt from it below.
        int flags = O_RDWR | O_CREAT | O_CLOEXEC | (d->received == 0 ? O_TRUNC : 0);
        d->file = ::open(d->path.c_str(), flags, 0600);
        if (d->file < 0) return false;
    }
    if (d->hash_primed) return true;
    if (!sha256_start(&d->hash)) return false;
    constexpr size_t block = 64 * 1024;
    std::string buf(block, '\0');
    int64_t at = 0;
    // The hash must cover the file from its first byte, so what an earlier run stored is read
    // back: 100000 bytes come as 65536 and 34464. pread leaves the file position alone.
    while (at < d->received) {
        size_t want = size_t(d->received - at) < block ? size_t(d->received - at) : block;
        ssize_t n = ::pread(d->file, buf.data(), want, at);
        // Also reached when the file is shorter than received says. hash_primed stays false, so
        // the next call starts the hash afresh.
        if (n <= 0) return false;
        sha256_add(&d->hash, bytes_of(buf), size_t(n));
        at += n;
    }
    d->hash_primed = true;
    return true;
}

void download_progress(Client* c, const Download* d) {
    push_event(c, "download.progress",
               base::str_printf("{\"doc_id\":\"%s\",\"received\":%lld,\"size\":%lld}",
                                json_escape(d->doc_id).c_str(), (long long)d->received,
                                (long long)d->size));
}

} // namespace kivocloud
