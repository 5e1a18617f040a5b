// Account file rounds: the beginning with the derived id and key, the answers of "doc.info",
// "doc.get" and the upload's commit, the merge and seal workers with the sealed stream they
// share, the ends of a round and its failure words. Covered by kivocloud/test/account_test.cpp.
#include "kivocloud/accountfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/base64.h"
#include "base/bytes.h"
#include "base/clock.h"
#include "base/file.h"
#include "base/text.h"
#include "flate/deflate.h"
#include "flate/inflate.h"
#include "kivocloud/crypto.h"
#include "kivocloud/seal.h"
#include "kivopdf/spawn/spawn.h"

namespace kivocloud {

namespace {

// Brings one document of the account into line with its sealed copy on the service, in rounds.
// file_round_begin takes a snapshot into a File_Run and asks for the remote version; the answer
// decides whether the round ends, uploads, or downloads and merges first. File and cipher work
// runs on one worker thread at a time, which file_tick joins before it calls the next step on the
// main thread. The functions that end a round free the run, so a step returns straight after
// calling one. Answers and worker results are tested with stale before they count.
constexpr int64_t sec = base::ns_per_s;
constexpr size_t stream_head = 17;

// Carries the generation instead of a pointer to the run, which may be freed before the answer
// comes. The Account_File itself must still exist then.
struct File_Ask {
    Account_File* state;
    uint64_t generation;
};

int64_t now(const Account_File* f) {
    const Account* a = f->account;
    return a->now_ns ? a->now_ns(a->now_data) : base::wall_ns();
}

std::string b64(const uint8_t* p, size_t n) { return base::base64_encode(view_of(p, n)); }

// The run an answer belongs to; null for an answer of an older run (the ask is freed).
File_Run* run_of(Request* r) {
    auto* ask = static_cast<File_Ask*>(r->user_data);
    Account_File* f = ask->state;
    File_Run* run = f->run && f->run->generation == ask->generation ? f->run : nullptr;
    delete ask;
    return run;
}

// A round must not carry on for an account that was signed out or replaced while an answer or a
// worker was under way.
bool stale(const File_Run* r) {
    const Account_File* f = r->state;
    return r->generation != f->generation || !f->account->keys.has_account ||
           f->account->keys.account_id != r->account_id;
}

void end_run(Account_File* f, File_Run* r) {
    if (f->run == r) f->run = nullptr;
    file_run_free(r);
}

void end_ok(Account_File* f, File_Run* r, int64_t version, uint64_t hash) {
    f->known_version = version;
    f->last_hash = hash;
    // The version the round began with, not the present one: an edit made meanwhile keeps
    // local_version different, so another round falls due.
    f->synced_version = r->local_version;
    f->next_round = now(f) + 600 * sec;
    f->status.clear();
    f->last_ok = now(f);
    f->conflicts = 0;
    ++f->rounds;
    end_run(f, r);
}

void end_stale(Account_File* f, File_Run* r) {
    f->next_round = now(f) + 600 * sec;
    f->status.clear();
    // Makes a new round due at once, held back only by not_before.
    f->changed = true;
    end_run(f, r);
}

// Sorts error codes into the words kept in status: "decrypt" becomes "local", "too_large" stays
// itself, and an unlisted code such as "rate_limited" becomes "failed". The 90 s in not_before
// hold back edits and change events as well; without either, the next try comes after 600 s.
void run_fail(Account_File* f, File_Run* r, std::string_view code) {
    std::string_view word = "failed";
    if (code == "offline" || code == "cancelled") word = "offline";
    else if (code == "too_large" || code == "quota_exceeded") word = code;
    else if (code == "read" || code == "decrypt" || code == "inflate" || code == "write" ||
             code == "seal")
        word = "local";
    // Copied before end_run, since code may view r->error, which is freed with the run.
    f->status.assign(word);
    f->next_round = now(f) + 600 * sec;
    f->not_before = now(f) + 90 * sec;
    end_run(f, r);
}

void worker_main(void* p);

struct Work {
    File_Run* run;
    void (*body)(File_Run*);
};

// file_tick calls on_done later, but if no thread starts it is called right here and may free the
// run. Callers therefore do nothing with r once work returns.
void work(Account_File* f, File_Run* r, void (*body)(File_Run*),
          void (*on_done)(Account_File*, File_Run*)) {
    f->on_done = on_done;
    auto* w = new Work{r, body};
    f->worker = spawn::rec_new(w, worker_main);
    if (!f->worker) { // no thread: the round ends here as a local failure
        delete w;
        r->error = "write";
        on_done(f, r);
    }
}

void worker_main(void* p) {
    auto* w = static_cast<Work*>(p);
    w->body(w->run);
    File_Run* r = w->run;
    delete w;
    // Must come last: once the main thread sees done, it joins and may free the run.
    r->done.exchange(1);
}

void merge_work(File_Run* r) {
    auto bytes = base::read_file(r->down_path, size_t(1) << 31);
    if (!bytes) {
        r->error = "read";
        return;
    }
    std::string plain;
    bool opened =
        open_stream(r->doc_key, *bytes, &plain, doc_stream_bind(r->doc_id, r->remote_version));
    wipe(*bytes);
    if (!opened) {
        r->error = "decrypt";
        return;
    }
    base::Array<uint8_t> out;
    out.alloc = base::heap_allocator();
    // Asks for one byte more than is allowed, so a text of exactly inflate_limit bytes passes and
    // a longer one can be told apart from it.
    auto st = flate::inflate_zlib({bytes_of(plain), plain.size()}, out, inflate_limit + 1);
    wipe(plain);
    if (!st || out.len > inflate_limit) {
        if (out.data) wipe(out.data, size_t(out.len));
        base::array_free(out);
        r->error = "inflate";
        return;
    }
    std::string remote(view_of(out.data, size_t(out.len)));
    wipe(out.data, size_t(out.len));
    base::array_free(out);
    r->remote_hash = fnv1a64(remote);
    // Without a merge hook the remote text wins as a whole.
    r->merged = r->state->merge ? r->state->merge(r->local, remote, r->base) : remote;
    wipe(remote);
}

// Compresses before sealing, as sealed bytes no longer compress. Failures are reported through
// r->error, which sealed_done reads after the join.
void seal_work(File_Run* r) {
    auto z = flate::zlib_compress({bytes_of(r->local), r->local.size()}, base::heap_allocator());
    if (!z) {
        r->error = "write";
        return;
    }
    // Version 1, the stream every computer of the account reads; the bound streams of earlier
    // builds are still read (merge_work).
    std::string stream = seal_stream(r->doc_key, view_of(z->data, size_t(z->len)));
    base::array_free(*z);
    random_bytes(r->op_id, 16);
    // The spool holds only the sealed stream, as the server keeps it.
    if (stream.empty() || !base::write_file_atomic(r->up_path, stream, 0644)) {
        r->error = "write";
        return;
    }
    r->sealed_size = int64_t(stream.size());
    sha256(stream, r->sha256);
    uint64_t lo = base::load_le64(r->doc_id), hi = base::load_le64(r->doc_id + 8);
    r->name_ct = seal(r->doc_key, doc_ad("name", lo, hi), r->name);
    std::string meta =
        "{\"kind\":\"notebook\",\"of\":\"" + json_escape(r->state->kind_of) + "\",\"version\":1}";
    r->meta_ct = seal(r->doc_key, doc_ad("meta", lo, hi), meta);
    if (r->remote_missing &&
        !seal_to(view_of(r->account_pub, 32), view_of(r->doc_key, 32), &r->wrapped_key))
        r->error = "seal";
}

void sealed_done(Account_File* f, File_Run* r);
void merged_done(Account_File* f, File_Run* r);

void start_seal(Account_File* f, File_Run* r) {
    make_folders(f->spool_folder);
    work(f, r, seal_work, sealed_done);
}

void commit_done(Request* q, void*) {
    File_Run* r = run_of(q);
    if (!r) return;
    Account_File* f = r->state;
    if (stale(r)) return end_stale(f, r);
    if (q->ok) {
        Json res;
        result(q, &res);
        int64_t v = json_int(&res, "version");
        return end_ok(f, r, v < 1 ? 1 : v, fnv1a64(r->local));
    }
    if (q->error == "not_found" || q->error == "conflict") {
        // With 0 the next round downloads the document, or creates it if it is missing. The first
        // two such ends in a row, where before is 0 and then 1, set changed for a quick retry;
        // from the third on at least 90 s must pass. A good round sets the count back to 0.
        f->known_version = 0;
        int64_t before = f->conflicts++;
        f->next_round = now(f) + 600 * sec;
        f->status.clear();
        if (before <= 1) f->changed = true;
        else f->not_before = now(f) + 90 * sec;
        return end_run(f, r);
    }
    run_fail(f, r, q->error);
}

void queue(Account_File* f, File_Run* r, Request* q, Handler answer) {
    q->handler = answer;
    q->user_data = new File_Ask{f, r->generation};
    submit(f->account->client, q);
}

void sealed_done(Account_File* f, File_Run* r) {
    if (stale(r)) return end_stale(f, r);
    if (!r->error.empty()) return run_fail(f, r, r->error);
    std::string id = b64(r->doc_id, 16);
    auto* q = new Request;
    std::string common = base::str_printf(",\"size\":%lld", (long long)r->sealed_size);
    if (r->remote_missing) {
        q->op = "doc.create";
        q->args = "{\"doc_id\":\"" + id + "\"" + common + ",\"sha256\":\"" + b64(r->sha256, 32) +
                  "\",\"name_ct\":\"" + base::base64_encode(r->name_ct) + "\",\"meta_ct\":\"" +
                  base::base64_encode(r->meta_ct) + "\",\"wrapped_doc_key\":\"" +
                  base::base64_encode(r->wrapped_key) + "\"}";
    } else {
        // base_version names the version this text was built on; a "conflict" answer is handled in
        // commit_done.
        q->op = "doc.update";
        q->args = "{\"doc_id\":\"" + id + "\",\"base_version\":" + std::to_string(r->base_version) +
                  common + ",\"name_ct\":\"" + base::base64_encode(r->name_ct) +
                  "\",\"meta_ct\":\"" + base::base64_encode(r->meta_ct) + "\"}";
    }
    auto* u = new Upload;
    u->spool_path = r->up_path;
    u->size = r->sealed_size;
    std::memcpy(u->sha256, r->sha256, 32);
    u->doc_id = id;
    u->label_path = f->kind_of;
    std::memcpy(u->commit_op_id, r->op_id, 16);
    q->upload = u;
    queue(f, r, q, commit_done);
}

void merged_done(Account_File* f, File_Run* r) {
    if (stale(r)) return end_stale(f, r);
    if (!r->error.empty()) return run_fail(f, r, r->error);
    // Applied only if local_version has not moved since the round began, because merged was made
    // from the older text and would undo the newer edit. A missing apply hook counts as accepted.
    if (f->local_version == r->local_version && (!f->apply || f->apply(f, r->merged, f->data))) {
        uint64_t h = fnv1a64(r->merged);
        // Equal hashes mean the merge added nothing to the remote text, so there is nothing to
        // upload.
        if (h == r->remote_hash) return end_ok(f, r, r->remote_version, h);
        wipe(r->local);
        // The merged text takes the place of local, which seal_work compresses and commit_done
        // hashes.
        r->local = std::move(r->merged);
        r->merged.clear();
        r->base_version = r->remote_version;
        return start_seal(f, r);
    }
    f->not_before = now(f) + 5 * sec;
    end_stale(f, r);
}

void got_done(Request* q, void*) {
    File_Run* r = run_of(q);
    if (!r) return;
    Account_File* f = r->state;
    if (stale(r)) return end_stale(f, r);
    if (!q->ok) return run_fail(f, r, q->error);
    // The document may have moved on since "doc.info"; the stream's bind and the later
    // base_version must name the version really downloaded.
    if (q->download && q->download->version >= 1) r->remote_version = q->download->version;
    work(f, r, merge_work, merged_done);
}

void info_done(Request* q, void*) {
    File_Run* r = run_of(q);
    if (!r) return;
    Account_File* f = r->state;
    if (stale(r)) return end_stale(f, r);
    if (!q->ok) {
        if (q->error != "not_found") return run_fail(f, r, q->error);
        r->remote_missing = true;
        return start_seal(f, r);
    }
    Json res;
    result(q, &res);
    r->remote_version = json_int(&res, "version");
    // Versions are compared first, then content. Known 4 and remote 5: download and merge. Both 5
    // but another local hash: upload on base 5. Both 5 and the same hash: the round ends with
    // nothing to send. A known_version of 0 downloads whatever the remote version is.
    if (r->remote_version != f->known_version || f->known_version < 1) {
        make_folders(f->spool_folder);
        auto* g = new Request;
        g->op = "doc.get";
        auto* d = new Download;
        d->path = r->down_path;
        d->doc_id = b64(r->doc_id, 16);
        g->download = d;
        return queue(f, r, g, got_done);
    }
    uint64_t h = fnv1a64(r->local);
    if (h != f->last_hash) {
        r->base_version = r->remote_version;
        return start_seal(f, r);
    }
    end_ok(f, r, r->remote_version, h);
}

std::string spool_path(const Account_File* f, const char* suffix) {
    std::string name = f->kind_of;
    for (char& c : name)
        if (c == '/') c = '-';
    std::string p = f->spool_folder;
    if (!p.empty() && p.back() != '/') p += '/';
    return p + name + suffix;
}

} // namespace

uint64_t fnv1a64(std::string_view bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string doc_stream_bind(const uint8_t doc_id[16], int64_t version) {
    std::string b(view_of(doc_id, 16));
    uint8_t v[8];
    base::store_le64(v, uint64_t(version));
    b.append(view_of(v, 8));
    return b;
}

// The head is a version byte and 16 random bytes; each chunk follows with its tag. Were
// stream_chunk 100, 250 bytes would make chunks of 100, 100 and 50. Empty text still gets one
// chunk, which is just a tag. An empty result means failure.
std::string seal_stream(const uint8_t key[32], std::string_view plain, std::string_view bind) {
    size_t chunks = plain.empty() ? 1 : (plain.size() + stream_chunk - 1) / stream_chunk;
    std::string out(stream_head + plain.size() + chunks * tag_len, '\0');
    auto* o = reinterpret_cast<uint8_t*>(out.data());
    o[0] = bind.empty() ? 1 : 2;
    if (!random_bytes(o + 1, 16)) return {};
    std::string ad(1, '\0');
    ad.append(bind);
    uint8_t nonce[24];
    std::memcpy(nonce, o + 1, 16);
    size_t at = stream_head;
    for (size_t i = 0; i < chunks; ++i) {
        size_t from = i * stream_chunk, n = std::min(stream_chunk, plain.size() - from);
        // The counter gives each chunk its own nonce and makes swapped chunks fail to open.
        base::store_be64(nonce + 16, i);
        // 1 on the last chunk only: a stream cut off at a chunk border ends in a chunk sealed
        // under 0, so opening it fails.
        ad[0] = char(i + 1 == chunks);
        if (!xchacha_seal(key, nonce, ad, bytes_of(plain) + from, n, o + at)) return {};
        at += n + tag_len;
    }
    return out;
}

bool open_stream(const uint8_t key[32], std::string_view sealed, std::string* plain,
                 std::string_view bind) {
    plain->clear();
    if (sealed.size() <= 32) return false;
    const uint8_t version = uint8_t(sealed[0]);
    // Version 2 needs its bind to open; version 1 is read whether or not one is given.
    if (version != 1 && (version != 2 || bind.empty())) return false;
    std::string ad(1, '\0');
    if (version == 2) ad.append(bind);
    // The size without its 17-byte head, divided by a full sealed chunk and rounded up; with
    // 16-byte tags, -17 and +15 make the -2. Were stream_chunk 100, 250 plain bytes would seal to
    // 17 + 250 + 48 = 315, and (315 + 98) / 116 gives 3.
    size_t n = (sealed.size() + stream_chunk - 2) / (stream_chunk + tag_len);
    if (sealed.size() < stream_head + tag_len * n) return false;
    plain->resize(sealed.size() - stream_head - tag_len * n);
    uint8_t nonce[24];
    std::memcpy(nonce, sealed.data() + 1, 16);
    size_t at = stream_head, out = 0;
    for (size_t i = 0; i < n; ++i) {
        size_t len = std::min(stream_chunk, plain->size() - out);
        base::store_be64(nonce + 16, i);
        ad[0] = char(i + 1 == n);
        if (!xchacha_open(key, nonce, ad, bytes_of(sealed) + at, len + tag_len,
                          reinterpret_cast<uint8_t*>(plain->data()) + out)) {
            // Earlier chunks are already decrypted here; no part is handed out unless the whole
            // stream opens.
            wipe(*plain);
            return false;
        }
        at += len + tag_len;
        out += len;
    }
    return true;
}

// Id and key both come from the account's private key, so every computer holding it reaches the
// same document without exchanging either. The two info texts keep the results apart, and another
// kind_of gives another document.
bool file_derive(const Account& a, std::string_view kind_of, uint8_t id[16], uint8_t key[32]) {
    if (!a.keys.has_account) return false;
    uint8_t ikm[32];
    if (!x25519_private(a.keys.account, ikm)) return false;
    std::string info_id = std::string(kind_of) + ":doc-id";
    std::string info_key = std::string(kind_of) + ":doc-key";
    bool ok = hkdf_sha256({}, view_of(ikm, 32), info_id, id, 16) &&
              hkdf_sha256({}, view_of(ikm, 32), info_key, key, 32);
    wipe(ikm, sizeof ikm);
    return ok;
}

bool file_round_begin(Account_File* f, std::string_view content, std::string_view base) {
    Account* a = f->account;
    if (f->run || f->worker || !a->client || !a->keys.has_account) return false;
    auto* r = new File_Run;
    if (!file_derive(*a, f->kind_of, r->doc_id, r->doc_key)) {
        delete r;
        return false;
    }
    // Versions from another account's document say nothing about this one, so the known state
    // starts again from nothing.
    if (f->account_id != a->keys.account_id) {
        f->account_id = a->keys.account_id;
        f->known_version = 0;
        f->last_hash = 0;
    }
    ++f->generation;
    // Cleared at the start rather than the end, so a change event during the round leaves another
    // one due.
    f->changed = false;
    r->state = f;
    r->generation = f->generation;
    r->account_id = a->keys.account_id;
    std::memcpy(r->account_pub, a->keys.account_pub, 32);
    r->local_version = f->local_version;
    r->local.assign(content);
    r->base.assign(base);
    r->name = f->name;
    r->down_path = spool_path(f, ".down");
    r->up_path = spool_path(f, ".up");
    f->run = r;
    auto* q = new Request;
    q->op = "doc.info";
    q->args = "{\"doc_id\":\"" + b64(r->doc_id, 16) + "\"}";
    queue(f, r, q, info_done);
    return true;
}

// not_before outranks every reason below it. Past that, a first round, the set time, the changed
// flag or an unsynced edit at least 5 s old is enough.
bool file_round_due(const Account_File* f) {
    if (f->run || f->mode != 1 || !connected(f->account) || now(f) < f->not_before) return false;
    int64_t t = now(f);
    return f->next_round == 0 || t >= f->next_round ||
           (f->local_version != f->synced_version && t - f->edited_at >= 5 * sec) || f->changed;
}

void file_tick(Account_File* f) {
    File_Run* r = f->run;
    if (!f->worker || !r || !r->done.load()) return;
    spawn::thread_join(f->worker);
    // Cleared before on_done, which may start the next worker through work; clearing it afterwards
    // would lose that thread.
    f->worker = nullptr;
    if (f->on_done) f->on_done(f, r);
}

// Starts no round itself: it sets changed, which file_round_due reads. An event naming the version
// already known does nothing.
void account_file_event(Account_File* f, std::string_view name, std::string_view data) {
    if (name != "doc.updated" || f->mode != 1 || !f->account->keys.has_account) return;
    Json v;
    if (!json_parse(data, &v)) return;
    uint8_t id[16], key[32];
    if (!file_derive(*f->account, f->kind_of, id, key)) return;
    wipe(key, sizeof key);
    if (json_str(&v, "doc_id") != b64(id, 16)) return;
    if (json_int(&v, "version") != f->known_version) f->changed = true;
}

// The worker must have been joined, since it reads and writes these fields.
void file_run_free(File_Run* r) {
    wipe(r->doc_key, sizeof r->doc_key);
    wipe(r->local);
    wipe(r->base);
    wipe(r->merged);
    delete r;
}

} // namespace kivocloud
