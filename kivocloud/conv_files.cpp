// Conversation files: attachments read from a payload, the safe name, and the transfer jobs
// (seal on a thread, upload, post; download, open on a thread), their end and their spools.
// See conv_files.h. Covered by kivocloud/test/conv_files_test.cpp.
#include "kivocloud/conv_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/base64.h"
#include "base/file.h"
#include "base/text.h"
#include "base/utf8.h"
#include "kivocloud/accountfile.h"
#include "kivocloud/seal.h"
#include "kivopdf/spawn/spawn.h"

namespace kivocloud {

namespace {

// Heads the HKDF info of file keys; sender and receiver must use the same label, or the receiver
// derives another key.
constexpr std::string_view file_label = "kivopdf/conv-file";

std::string b64(std::string_view bytes) { return base::base64_encode(bytes); }

bool file_key(const uint8_t conv_key[32], const uint8_t key_id[16], uint8_t out[32]) {
    std::string info(file_label);
    // The key id follows the label, so files sent under one conversation key each get a key of
    // their own. The receiver reads the key id from the message and derives the same key.
    info.append(view_of(key_id, 16));
    return hkdf_sha256({}, view_of(conv_key, 32), info, out, 32);
}

std::string spool_path(const Convs* c, const char* suffix) {
    // 12 random bytes give 24 hexadecimal digits. The path has to be unique: it also serves as the
    // transfer's doc_id, by which progress events find their job.
    uint8_t r[12];
    random_bytes(r, sizeof r);
    return c->spool_dir + "/" + hex_lower(r, sizeof r) + suffix;
}

Transfer_Job* job_of(Convs* c, const Ask* a) {
    // The ask carries the job's serial, not its pointer, because the job may have ended and been
    // freed before the answer comes; the search then gives null.
    for (Transfer_Job* j : c->jobs)
        if (j->serial == a->attempt) return j;
    return nullptr;
}

Ask* job_ask(Convs* c, const Transfer_Job* j) {
    Ask* a = ask_new(c, j->conv_id, {});
    // `attempt` is taken by the serial, so the count of posts tried goes into `resealed`.
    a->attempt = j->serial;
    return a;
}

// The sending thread: the file read whole, sealed into the spool, the spool's hash.
void seal_main(void* p) {
    // Runs off the main thread and touches nothing but the job, which therefore must not be freed
    // before the thread is joined.
    auto* j = static_cast<Transfer_Job*>(p);
    auto bytes = base::read_file(j->path, size_t(max_file_bytes));
    uint8_t key[32];
    if (!bytes) {
        j->thread_error = bytes.error().code == EFBIG ? "too_large" : "unreadable";
    } else if (!file_key(j->key, j->key_id, key)) {
        j->thread_error = "crypto_failed";
    } else {
        // The plain size goes into the message, and the receiver's open_main compares the opened
        // file with it.
        j->plain_size = int64_t(bytes->size());
        std::string sealed = seal_stream(key, *bytes);
        wipe(key, 32);
        wipe(*bytes);
        // Hash and size are those of the sealed spool, since that is what gets uploaded.
        sha256(sealed, j->spool_sha256);
        j->spool_size = int64_t(sealed.size());
        if (sealed.empty() || !base::write_file_atomic(j->spool, sealed, 0600))
            j->thread_error = "write";
    }
    // Has to be the last write: the release pairs with the acquire load in conv_files_poll, which
    // then sees the sizes, the hash and thread_error complete.
    j->thread_done.store(1, std::memory_order_release);
}

// The fetching thread: the spool opened into the destination, its size checked against the one
// the message named.
void open_main(void* p) {
    auto* j = static_cast<Transfer_Job*>(p);
    // The sealed spool is longer than its file, so the limit is 65536 bytes above that for plain
    // files.
    auto sealed = base::read_file(j->spool, size_t(max_file_bytes) + (64 << 10));
    uint8_t key[32];
    std::string plain;
    if (!sealed || !file_key(j->key, j->key_id, key)) {
        j->thread_error = "transfer_failed";
    } else {
        // The destination is written only after the whole spool has opened and its size matched,
        // so a damaged transfer leaves no file there.
        bool ok = open_stream(key, *sealed, &plain) && int64_t(plain.size()) == j->plain_size;
        wipe(key, 32);
        if (!ok) j->thread_error = "transfer_failed";
        else if (!base::write_file_atomic(j->path, plain, 0600)) j->thread_error = "write";
        wipe(plain);
    }
    j->thread_done.store(1, std::memory_order_release);
}

bool start_thread(Transfer_Job* j, spawn::Proc proc) {
    // Cleared before the thread starts, or a value left from an earlier run would look like its
    // end.
    j->thread_done.store(0);
    j->thread_error.clear();
    j->thread = spawn::rec_new(j, proc);
    return j->thread != nullptr;
}

void job_answer(Convs* c, Ask* a, Request* r);

// The message that names the uploaded file, sealed under the conversation's next number.
void post_file(Convs* c, Transfer_Job* j, int64_t attempt) {
    // Looked up again by id, as the conversation may have gone while the file was being sealed and
    // uploaded.
    Conversation* conv = conv_find(c, j->conv_id);
    if (!conv) {
        job_end(c, j, "gone");
        return;
    }
    // The name goes out as the sender has it, only escaped for JSON; the receiving side passes it
    // through conv_file_safe_name before use.
    std::string plain = base::str_printf(
        "{\"text\":\"%s\",\"files\":[{\"att_id\":\"%s\",\"key_id\":\"%s\",\"name\":\"%s\","
        "\"size\":%lld}]}",
        json_escape(j->text).c_str(), json_escape(j->att_id).c_str(),
        b64(view_of(j->key_id, 16)).c_str(), json_escape(j->name).c_str(),
        (long long)j->plain_size);
    // The number is fixed before sealing because the body name binds it: the request must ask for
    // the very number the payload was sealed under.
    const int64_t seq = conv_next_seq(conv);
    // Sealed with the job's key and generation, not the conversation's current ones, which may
    // have changed during the upload. The file's key derives from the job's key, and the receiver
    // looks that up by the message's generation.
    std::string sealed =
        conv_msg_seal(j->key, j->id, j->gen, conv_body_name(seq, own_id(c)), plain);
    wipe(plain);
    if (sealed.empty()) {
        job_end(c, j, "crypto_failed");
        return;
    }
    std::string args = base::str_printf(
        "{\"conv_id\":\"%s\",\"gen\":%u,\"seq\":%lld,\"payload_ct\":\"%s\",\"att_ids\":[\"%s\"]}",
        j->conv_id.c_str(), j->gen, (long long)seq, b64(sealed).c_str(),
        json_escape(j->att_id).c_str());
    Ask* ask = job_ask(c, j);
    ask->resealed = attempt;
    conv_call(c, "conv.post", args, ask, job_answer, false);
}

void job_answer(Convs* c, Ask* a, Request* r) {
    // One handler takes three answers: a download's (`upload` false), an attachment's (`upload`
    // true, att_id still empty) and the naming post's (att_id set). The tests below depend on that
    // order.
    Transfer_Job* j = job_of(c, a);
    if (!j) return; // ended meanwhile
    Json data;
    int64_t next = 0;
    // Another message took the number first: the payload is sealed again under the service's next
    // one. `resealed` runs from 0 to 7, so after the eighth post a conflict ends the job.
    if (!r->ok && j->upload && !j->att_id.empty() && r->error == "conflict" &&
        error_data(r, &data) && (next = json_int(&data, "seq")) > 0 &&
        a->resealed + 1 < post_attempts) {
        // Must come before post_file, which asks the conversation for its next number.
        if (Conversation* conv = conv_find(c, j->conv_id)) conv_seq_taken_first(conv, next);
        post_file(c, j, a->resealed + 1);
        return;
    }
    if (!r->ok) {
        job_end(c, j, r->error.empty() ? "transfer_failed" : r->error);
        return;
    }
    if (!j->upload) { // the spool has come: opened on a thread
        // Leaving Attached also makes conv_files_progress ignore progress events that come late.
        j->state = Job_State::Fetching;
        if (!start_thread(j, open_main)) job_end(c, j, "transfer_failed");
        return;
    }
    if (!j->att_id.empty()) { // the post that names the file
        job_end(c, j, {});
        return;
    }
    Json res;
    result(r, &res);
    std::string att = json_str(&res, "att_id");
    if (att.empty()) {
        job_end(c, j, "bad_request");
        return;
    }
    // From here on the set att_id marks the upload as done, so the next answer is taken as the
    // post's.
    j->att_id = att;
    post_file(c, j, 0);
}

Transfer_Job* job_new(Convs* c, Conversation* conv, uint32_t gen, const uint8_t key[32]) {
    auto* j = new Transfer_Job;
    j->store = c;
    j->epoch = c->epoch;
    j->serial = ++c->job_serial;
    j->conv_id = conv->conv_id;
    // Id, generation and key are copied, so the job and its thread never reach into the
    // Conversation, whose key may be replaced or wiped meanwhile.
    std::memcpy(j->id, conv->id, 16);
    j->gen = gen;
    std::memcpy(j->key, key, 32);
    return j;
}

} // namespace

std::vector<Message_File> conv_plain_files(std::string_view plain) {
    std::vector<Message_File> out;
    Json v;
    // A payload that cannot be read simply has no files; the caller gets an empty list, not an
    // error.
    if (!json_parse(plain, &v) || v.kind != Json::Kind::Object) return out;
    const Json* files = v.member("files");
    if (!files || files->kind != Json::Kind::Array) return out;
    for (const Json& f : files->items) {
        if (f.kind != Json::Kind::Object) continue;
        std::string key_id = json_bytes(&f, "key_id");
        Message_File m;
        m.att_id = json_str(&f, "att_id");
        m.name = json_str(&f, "name");
        m.size = json_int(&f, "size");
        // Only the bad entry is left out, and the others are kept. The length test also guards the
        // 16-byte copy below.
        if (key_id.size() != 16 || m.size < 0 || m.att_id.empty()) continue;
        std::memcpy(m.key_id, key_id.data(), 16);
        out.push_back(std::move(m));
    }
    return out;
}

std::string conv_file_safe_name(std::string_view name) {
    while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
    // Trailing separators are already gone, so "docs/report/" gives "report" and not an empty
    // name. Both kinds of slash count, whichever system the sender uses.
    size_t cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    std::string out;
    for (size_t at = 0; at < name.size();) {
        base::Utf8_Decoded d = base::utf8_decode(name, at);
        at += d.len;
        uint32_t cp = d.cp;
        // The range test comes before the narrowing to char: without it U+013A would be cut to
        // 0x3A and taken for a colon.
        bool reserved =
            cp < 0x80 && std::string_view("\"*:<>?|").find(char(cp)) != std::string_view::npos;
        if (cp < 0x20 || cp == 0x7f || reserved) cp = '_';
        base::utf8_append(out, cp);
    }
    // Dots and spaces go from both ends: ".profile" becomes "profile", and ".." becomes empty and
    // ends up as "file". This way no result is hidden or names a directory above.
    size_t b = out.find_first_not_of(". "), e = out.find_last_not_of(". ");
    out = b == std::string::npos ? std::string() : out.substr(b, e - b + 1);
    if (out.size() > 255) {
        // Steps back while the first byte to be cut continues a character. With a three-byte
        // character at 253 to 255, n goes from 255 to 253 and the whole character is dropped.
        size_t n = 255;
        while (n > 0 && (uint8_t(out[n]) & 0xc0) == 0x80) --n; // not inside a character
        out.resize(n);
    }
    return out.empty() ? "file" : out;
}

// True means only that sealing has begun; how the transfer ends is told through on_job_end.
bool conv_file_send(Convs* c, Conversation* conv, const std::string& path, std::string_view text) {
    if (conv->gone || !conv->has_key || c->spool_dir.empty() || !c->account ||
        !c->account->client) {
        say_error(c, conv->gone ? "gone" : conv->has_key ? "transfer_failed" : "no_key");
        // The file is not queued for the key; asking for it lets a later try succeed.
        if (!conv->has_key && !conv->gone) conv_ask_key(c, conv);
        return false;
    }
    if (text.size() > max_text_bytes) {
        say_error(c, "too_long");
        return false;
    }
    Transfer_Job* j = job_new(c, conv, conv->gen, conv->key);
    j->upload = true;
    // New for each send, so the same file sent twice is sealed under two keys.
    random_bytes(j->key_id, 16);
    j->path = path;
    std::string_view base = path;
    // Only the last part of the path goes into the message, so the sender's folders stay private.
    if (size_t s = base.find_last_of('/'); s != std::string_view::npos) base.remove_prefix(s + 1);
    j->name.assign(base);
    j->text.assign(text);
    ::mkdir(c->spool_dir.c_str(), 0700);
    j->spool = spool_path(c, ".up");
    if (!start_thread(j, seal_main)) {
        // Freed directly and not through job_end: the job is not in the list yet and has no spool
        // to remove.
        job_free(j);
        say_error(c, "transfer_failed");
        return false;
    }
    c->jobs.push_back(j);
    c->changed = true;
    return true;
}

bool conv_file_fetch(Convs* c, Conversation* conv, const Message& m, const Message_File& f,
                     const std::string& dest) {
    // The key of the message's own generation, which may be older than the conversation's current
    // one.
    const uint8_t* key = conv_key_for_gen(conv, m.gen);
    if (!key || c->spool_dir.empty() || !c->account || !c->account->client) {
        say_error(c, key ? "transfer_failed" : "no_key");
        return false;
    }
    Transfer_Job* j = job_new(c, conv, m.gen, key);
    std::memcpy(j->key_id, f.key_id, 16);
    j->path = dest;
    j->name = f.name;
    j->att_id = f.att_id;
    // The size the message named, which open_main holds the opened file to.
    j->plain_size = f.size;
    ::mkdir(c->spool_dir.c_str(), 0700);
    j->spool = spool_path(c, ".down");
    j->state = Job_State::Attached;
    auto* r = new Request;
    r->op = "conv.attach_get";
    r->download = new Download;
    r->download->path = j->spool;
    // The spool path doubles as the id that download.progress events carry back.
    r->download->doc_id = j->spool;
    r->download->conv_id = conv->conv_id;
    r->download->att_id = f.att_id;
    // Listed before the request goes out, because job_answer finds the job only through this list.
    c->jobs.push_back(j);
    c->changed = true;
    conv_submit(c, r, job_ask(c, j), job_answer);
    return true;
}

void conv_files_poll(Convs* c) {
    // Counted downwards because job_end erases the job from the list: removing index 2 shifts only
    // entries already visited.
    for (size_t i = c->jobs.size(); i-- > 0;) {
        Transfer_Job* j = c->jobs[i];
        // Jobs waiting for the network have no thread and are passed over; job_answer moves those
        // on.
        if (!j->thread || !j->thread_done.load(std::memory_order_acquire)) continue;
        spawn::thread_join(j->thread);
        // Cleared so that job_free does not join the thread a second time and the next poll skips
        // the job.
        j->thread = nullptr;
        j->thread_done.store(0);
        if (!j->thread_error.empty()) {
            job_end(c, j, j->thread_error);
        } else if (!j->upload) {
            job_end(c, j, {});
        } else if (!c->account || !c->account->client) {
            job_end(c, j, "offline");
        } else {
            j->state = Job_State::Attached;
            // The hook is also called here, with the upload only beginning: it has to look at
            // `state` (Attached, Done or Failed) and not take every call for the end.
            if (c->on_job_end) c->on_job_end(c, j, c->hook_data);
            auto* r = new Request;
            r->op = "conv.attach";
            r->args = base::str_printf("{\"conv_id\":\"%s\",\"gen\":%u,\"size\":%lld,\"sha256\":"
                                       "\"%s\"}",
                                       j->conv_id.c_str(), j->gen, (long long)j->spool_size,
                                       b64(view_of(j->spool_sha256, 32)).c_str());
            r->upload = new Upload;
            r->upload->spool_path = j->spool;
            r->upload->size = j->spool_size;
            std::memcpy(r->upload->sha256, j->spool_sha256, 32);
            r->upload->doc_id = j->spool;
            r->upload->label_path = j->name;
            r->upload->no_commit = true;
            conv_submit(c, r, job_ask(c, j), job_answer);
        }
    }
}

void conv_files_progress(Convs* c, std::string_view name, std::string_view data) {
    bool up = name == "upload.progress";
    if (!up && name != "download.progress") return;
    Json v;
    if (!json_parse(data, &v)) return;
    std::string doc = json_str(&v, "doc_id");
    // A negative count is shown as 0.
    int64_t n = std::max<int64_t>(json_int(&v, up ? "sent" : "received"), 0);
    for (Transfer_Job* j : c->jobs)
        if (j->upload == up && j->state == Job_State::Attached && j->spool == doc) {
            j->progress = n;
            c->changed = true;
        }
}

// Frees the job, so a caller must not touch it afterwards, and a hook must not keep the pointer
// once the state is Done or Failed.
void job_end(Convs* c, Transfer_Job* j, std::string_view code) {
    j->state = code.empty() ? Job_State::Done : Job_State::Failed;
    j->error.assign(code);
    // Only a failed upload sets the store's error; a failed fetch reports through the job's own
    // `error` in the hook.
    if (j->upload && !code.empty()) say_error(c, code);
    spool_remove(j->spool);
    // A job started before the store's epoch changed ends without the hook.
    if (c->on_job_end && j->epoch == c->epoch) c->on_job_end(c, j, c->hook_data);
    c->changed = true;
    auto it = std::find(c->jobs.begin(), c->jobs.end(), j);
    if (it != c->jobs.end()) c->jobs.erase(it);
    job_free(j);
}

void job_free(Transfer_Job* j) {
    // Joined before anything is wiped, since the thread still reads the key; this blocks until the
    // thread is through.
    if (j->thread) spawn::thread_join(j->thread);
    wipe(j->key, 32);
    wipe(j->text);
    delete j;
}

const std::string& job_spool(const Transfer_Job* j) { return j->spool; }

void spool_remove(const std::string& path) {
    if (path.empty()) return;
    // The thread gets its own copy of the path, because job_end frees the job right after this
    // call.
    auto* copy = new std::string(path);
    spawn::Thread* t = spawn::start_poly(
        copy,
        [](void* p) {
            auto* s = static_cast<std::string*>(p);
            // When the path is not a file that can be unlinked it is tried as a directory, which
            // rmdir removes only if empty.
            if (::unlink(s->c_str()) != 0) ::rmdir(s->c_str());
            delete s;
        },
        true);
    if (!t) { // no thread: removed here instead
        ::unlink(copy->c_str());
        delete copy;
    }
}

} // namespace kivocloud
