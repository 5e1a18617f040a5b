// The account's keys and their files (load, a sign-in answer's keys, forgetting the account),
// fingerprints, the "me" record with the device list, removing a device, unlocking a locked
// account key with the recovery code, and signing out.
// Covered by kivocloud/test/account_test.cpp.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/base64.h"
#include "base/clock.h"
#include "base/file.h"
#include "base/number.h"
#include "base/text.h"
#include "base/utf8.h"
#include "kivocloud/account.h"
#include "kivocloud/crypto.h"
#include "kivocloud/recovery.h"
#include "kivocloud/seal.h"
#include "kivopdf/spawn/spawn.h"

namespace kivocloud {

namespace {

// Adds the slash only where the folder lacks one; with an empty folder the name stays relative to
// the working directory.
std::string path_of(const Account* a, std::string_view name) {
    std::string p = a->files->folder;
    if (!p.empty() && p.back() != '/') p += '/';
    p += name;
    return p;
}

// File changes go through the hooks in a->files; with no hook set, nothing is written. No result
// comes back, so callers carry on with the state in memory either way.
void write(Account* a, std::string_view name, std::string bytes, bool secret) {
    if (a->files->write) a->files->write(*a->files, path_of(a, name), std::move(bytes), secret);
}

void remove(Account* a, std::string_view name) {
    if (a->files->remove) a->files->remove(*a->files, path_of(a, name));
}

// The account's own clock when one is set, else the wall clock, both in nanoseconds.
int64_t account_now(const Account* a) {
    return a->now_ns ? a->now_ns(a->now_data) : base::wall_ns();
}

// A number member: an integer, or a float truncated toward zero; -1 for any other kind.
int64_t number(const Json* v, std::string_view key) {
    const Json* m = v && v->kind == Json::Kind::Object ? v->member(key) : nullptr;
    if (!m || m->kind != Json::Kind::Number) return -1;
    if (m->integral) return m->integer;
    double d = std::strtod(m->text.c_str(), nullptr);
    // Out of range gives -1 here, where json_int saturates: 1e19 reads as -1. NaN fails both
    // comparisons and ends up here too.
    if (!(d > -9.2e18 && d < 9.2e18)) return -1;
    return int64_t(d);
}

// True only for a JSON true; an absent member, the number 1 and the string "true" all read as
// false.
bool flag(const Json* v, std::string_view key) {
    const Json* m = v && v->kind == Json::Kind::Object ? v->member(key) : nullptr;
    return m && m->kind == Json::Kind::Bool && m->flag;
}

// Takes the answer to account_ask_me: brings quota, recovery state and name up to date and
// replaces the device list. Leaves everything as it is if the account was forgotten meanwhile.
void answer_me(Account* a, Request* r) {
    if (!a->keys_read || !has_account(a)) return;
    if (!r->ok) {
        // Only "unauthorized" drops the account; any other error keeps the keys and the last known
        // record.
        if (r->error == "unauthorized") forget_from_service(a, Note::Device_Removed);
        return;
    }
    Json res;
    result(r, &res);
    // An answer about another account than the one now held is ignored.
    if (json_str(&res, "account_id") != a->keys.account_id) return;
    // An absent or malformed number reads as -1 and is stored as 0.
    int64_t quota = std::max<int64_t>(number(&res, "quota_bytes"), 0);
    int64_t used = std::max<int64_t>(number(&res, "used_bytes"), 0);
    // The file is rewritten only when a figure changed, not on each answer.
    if (quota != a->keys.quota_bytes || used != a->keys.used_bytes) {
        a->keys.quota_bytes = quota;
        a->keys.used_bytes = used;
        account_tsv_write(*a->files, a->keys);
    }
    a->record_received = true;
    std::string mode = json_str(&res, "recovery_mode");
    if (!mode.empty()) set_text(&a->recovery_mode, mode, false);
    std::string handle = json_str(&res, "kivo_name");
    if (!handle.empty()) a->kivo_name = handle;
    if (res.kind == Json::Kind::Object) {
        // A true flag is taken at once, but a known code is only unset by an answer that also
        // names a recovery mode; one without the mode leaves the flag standing.
        if (flag(&res, "has_recovery_code")) a->has_recovery_code = true;
        else if (a->has_recovery_code && !mode.empty()) a->has_recovery_code = false;
    }
    // The list is replaced, not merged, so an answer without a devices array leaves it empty.
    a->devices.clear();
    std::string mine = this_fingerprint(a);
    const Json* list = res.kind == Json::Kind::Object ? res.member("devices") : nullptr;
    if (list && list->kind == Json::Kind::Array) {
        for (const Json& e : list->items) {
            Device d;
            d.fingerprint = json_str(&e, "fingerprint");
            d.name = json_str(&e, "name");
            d.last_seen = number(&e, "last_seen");
            // Either the service marks the entry or its fingerprint equals ours; the test for an
            // empty one keeps a nameless entry from matching when there is no device key.
            d.this_device = flag(&e, "this_device") || (!mine.empty() && d.fingerprint == mine);
            a->devices.push_back(std::move(d));
        }
    }
    a->changed = true;
}

void answer_remove_other(Account* a, Request* r) {
    if (r->ok) account_ask_me(a);
}

// Survives sign-outs: reaches the account whatever its generation is.
void answer_remove_self(Request* r, void*) {
    auto* a = static_cast<Account*>(r->user_data);
    // "not_found" counts as done, since the device is gone from the service either way. After any
    // other error the marker stays, in memory and on disk.
    if ((r->ok || r->error == "not_found") && a->keys.unbind_pending) {
        a->keys.unbind_pending = false;
        remove(a, "unbind.pending");
    }
}

// Runs on the job's own thread and touches nothing but the job. The code and e-mail address give a
// key, the key opens the wrapped secret, and ok is set only if all of that worked.
void unlock_main(void* p) {
    auto* j = static_cast<Unlock_Job*>(p);
    uint8_t key[32] = {};
    if (recovery_key(j->code, j->email, key)) {
        std::string plain;
        if (open(key, "kivopdf/account", j->wrapped, &plain) && plain.size() == 32) {
            X25519_Key k;
            if (x25519_from_private(&k, bytes_of(plain))) {
                // The opened secret must produce the public key the account is known by; one that
                // opens but belongs to another key is not handed over.
                if (std::memcmp(x25519_public(k), j->expected_pub, 32) == 0) {
                    std::memcpy(j->result, plain.data(), 32);
                    j->ok = true;
                }
                x25519_free(&k);
            }
        }
        wipe(plain);
    }
    wipe(key, sizeof key);
    // Last on purpose: whoever sees done set may read ok and result, so both must be final by now.
    // Set on failure too, or the job would never count as finished.
    j->done.exchange(1);
}

} // namespace

// For an account the service has already dropped: the local data goes, and so does the unbind
// marker that keys_forget_account has just set, as there is no device left to remove. The address
// is copied first because forgetting clears it, then put back into a->email.
void forget_from_service(Account* a, Note n) {
    std::string email = a->keys.email;
    keys_forget_account(a);
    if (a->keys.unbind_pending) {
        a->keys.unbind_pending = false;
        remove(a, "unbind.pending");
    }
    a->email = email;
    say(a, n);
}

// The first 8 of the 32 hash bytes as four groups: bytes 01 02 03 04 05 06 07 08 give "0102 0304
// 0506 0708". The service's list is compared with this text as it stands, so the format must not
// change.
std::string key_fingerprint(const uint8_t pub[32]) {
    uint8_t d[32] = {};
    blake2s(view_of(pub, 32), {}, d);
    return base::str_printf("%02X%02X %02X%02X %02X%02X %02X%02X", d[0], d[1], d[2], d[3], d[4],
                            d[5], d[6], d[7]);
}

std::string this_fingerprint(const Account* a) {
    return a->keys.has_device ? key_fingerprint(x25519_public(a->keys.device)) : std::string();
}

// Reads the key files into a->keys. device_key and have_key report the device key; the return
// value tells whether an account is present, open or locked. The working buffer is wiped after
// each secret.
bool keys_load(void* account, uint8_t device_key[32], bool* have_key) {
    auto* a = static_cast<Account*>(account);
    Account_Keys& k = a->keys;
    make_folders(a->files->folder);
    std::string b;
    *have_key = false;
    if (read_secret(*a->files, "device.key", &b) && b.size() == 32 &&
        x25519_from_private(&k.device, bytes_of(b))) {
        k.has_device = true;
        std::memcpy(device_key, b.data(), 32);
    }
    wipe(b);
    // No usable device key on disk, whether absent, of the wrong length or rejected: a new one is
    // made and stored, and this device then has a new fingerprint.
    if (!k.has_device && random_bytes(device_key, 32) &&
        x25519_from_private(&k.device, device_key)) {
        k.has_device = true;
        write(a, "device.key", std::string(view_of(device_key, 32)), true);
    }
    *have_key = k.has_device;
    if (read_secret(*a->files, "account.key", &b) && b.size() == 32 &&
        x25519_from_private(&k.account, bytes_of(b))) {
        k.has_account = true;
        std::memcpy(k.account_pub, x25519_public(k.account), 32);
    }
    wipe(b);
    // The file is the 32-byte public key, followed by the wrapped secret if there is one: 32 bytes
    // mean no wrapped secret, otherwise at least 72 bytes must follow. An open account key takes
    // precedence, so the locked form is then ignored.
    if (read_secret(*a->files, "account.locked", &b) && (b.size() == 32 || b.size() >= 104) &&
        !k.has_account)
        locked_take(&k, bytes_of(b), std::string_view(b).substr(32));
    wipe(b);
    if (auto tsv = base::read_file(path_of(a, "account.tsv"), 1 << 16)) {
        std::string_view line = base::utf8_trim_white_space(*tsv);
        std::string_view f[4];
        int n = 0;
        // Splits at the first three tabs at most; the rest of the line becomes the last field, so
        // n ends between 1 and 4 and f is never overrun. Two fields give address and account id,
        // and only exactly four give the figures as well.
        while (n < 3) {
            size_t tab = line.find('\t');
            if (tab == std::string_view::npos) break;
            f[n++] = line.substr(0, tab);
            line.remove_prefix(tab + 1);
        }
        f[n++] = line;
        if (n >= 2) {
            k.email.assign(f[0]);
            k.account_id.assign(f[1]);
        }
        if (n == 4) { // a field that is not a whole decimal number reads as 0
            k.quota_bytes = base::parse_decimal(f[2]).value_or(0);
            k.used_bytes = base::parse_decimal(f[3]).value_or(0);
        }
    }
    struct stat st;
    // The marker's existence is what counts; its content is not read.
    k.unbind_pending = ::stat(path_of(a, "unbind.pending").c_str(), &st) == 0;
    bool has = k.has_account || k.locked;
    // Set after all the fields above, so that a thread that sees loaded set also sees the keys
    // complete.
    k.loaded.exchange(1);
    return has;
}

// Takes the keys of a sign-in answer. With an easy secret that fits the public key, the account is
// open at once; otherwise it is kept locked, with the wrapped secret, until account_unlock.
void keys_set_locked(Account* a, const Json* res) {
    std::string account_id = json_str(res, "account_id");
    std::string pub = json_bytes(res, "account_public_key");
    set_text(&a->recovery_mode, json_str(res, "recovery_mode"), false);
    bool key_held = false;
    // Without a whole public key nothing can be checked or stored, so the keys already held stay
    // untouched and the sign-in is not completed.
    if (pub.size() != 32) {
        say(a, Note::Key_Missing);
        a->changed = true;
        return;
    }
    std::string easy = json_bytes(res, "easy_secret");
    bool easy_ok = false;
    if (easy.size() == 32) {
        X25519_Key k;
        if (x25519_from_private(&k, bytes_of(easy))) {
            // The secret is accepted only if it yields the public key of the same answer; a
            // mismatch falls through to the locked path.
            easy_ok = std::memcmp(x25519_public(k), pub.data(), 32) == 0;
            x25519_free(&k);
        }
    }
    if (easy_ok) {
        keys_set_account(*a->files, &a->keys, easy, a->email, account_id);
        a->step = Step::Email;
        say(a, Note::Signed_In_Open);
        key_held = true;
    } else {
        std::string wrapped = json_bytes(res, "wrapped_account_secret");
        a->has_recovery_code = !wrapped.empty();
        // An open key from before must go first: account_unlock refuses to run while has_account
        // is set.
        x25519_free(&a->keys.account);
        a->keys.has_account = false;
        locked_take(&a->keys, bytes_of(pub), wrapped);
        a->keys.email = a->email;
        a->keys.account_id = account_id;
        // The layout keys_load reads back: 32 bytes of public key, then the wrapped secret, which
        // may be empty.
        std::string blob = pub + wrapped;
        write(a, "account.locked", std::move(blob), true);
        account_tsv_write(*a->files, a->keys);
        wipe(wrapped);
        a->step = Step::Email;
        say(a, Note::Signed_In);
    }
    wipe(easy);
    a->changed = true;
    device_key_state(a, key_held);
    account_signed_in(a);
}

// Drops everything tied to the account, in memory and on disk, but keeps the device key, which
// device_remove still needs for its fingerprint.
void keys_forget_account(Account* a) {
    // Called before anything is cleared, so the hook still sees the account's keys and generation.
    if (a->on_forget) a->on_forget(a, a->hook_data);
    ++a->generation;
    // unlock_free waits for the thread, so this can block until a running key derivation ends.
    if (a->unlock) {
        unlock_free(a->unlock);
        a->unlock = nullptr;
    }
    Account_Keys& k = a->keys;
    x25519_free(&k.account);
    k.has_account = false;
    locked_drop(&k);
    wipe(k.account_pub, 32);
    k.email.clear();
    k.account_id.clear();
    k.quota_bytes = k.used_bytes = 0;
    remove(a, "account.key");
    remove(a, "account.locked");
    remove(a, "account.tsv");
    k.unbind_pending = true;
    // Written before the service is asked, so a removal that is never confirmed is still known at
    // the next start: keys_load finds the file, and answer_remove_self deletes it.
    write(a, "unbind.pending", "1\n", false);
    a->devices.clear();
    wipe(a->recovery_code);
    a->recovery_mode.clear();
    a->kivo_name.clear();
    a->has_recovery_code = false;
    a->record_received = false;
    a->step = Step::Email;
    a->busy = false;
    if (a->client) {
        a->client->want.store(0);
        client_wake_thread(a->client);
    }
    a->changed = true;
}

void account_ask_me(Account* a) {
    if (!a->keys_read || !has_account(a)) return;
    a->me_asked_at = account_now(a);
    acall(a, "me", "{}", answer_me, false, false);
}

// Uses call with the account itself as user data, and does not ask for has_account:
// account_sign_out gets here when the account is already forgotten.
void device_remove(Account* a) {
    if (!a->client) return;
    // The fingerprint is hex digits and spaces, so it needs no escaping, unlike the one passed to
    // device_remove_other.
    std::string args = "{\"fingerprint\":\"" + this_fingerprint(a) + "\"}";
    call(a->client, "device.remove", args, answer_remove_self, a, false, true);
}

void device_remove_other(Account* a, std::string_view fingerprint) {
    if (!a->keys_read || !has_account(a)) return;
    // This device is refused here; it leaves through account_sign_out, which clears the local keys
    // as well.
    if (fingerprint == this_fingerprint(a)) return;
    std::string args = "{\"fingerprint\":\"";
    json_escape(args, fingerprint);
    args += "\"}";
    acall(a, "device.remove", args, answer_remove_other, false, true);
}

// Starts the unlock on a thread of its own; one job at a time, and only for a locked account.
// Blank input is ignored without a note, a malformed code gets one.
void account_unlock(Account* a, std::string_view typed) {
    if (a->unlock || !a->keys_read || !a->keys.locked || a->keys.has_account) return;
    if (base::utf8_trim_white_space(typed).empty()) return;
    bool valid = false;
    std::string code = recovery_code_normalise(typed, &valid);
    if (!valid) {
        say(a, Note::Recovery_Format);
    } else {
        auto* j = new Unlock_Job;
        // The thread works on copies, so the account can change while it runs. The generation
        // tells which sign-in the job belongs to.
        j->code = code;
        j->email = a->keys.email;
        j->account_id = a->keys.account_id;
        j->wrapped = a->keys.wrapped;
        std::memcpy(j->expected_pub, a->keys.account_pub, 32);
        j->generation = a->generation;
        a->unlock = j;
        a->busy = true;
        say(a, Note::Unlocking);
        j->thread = spawn::rec_new(j, unlock_main);
        // With no thread, unlock_main never sets done, so it is set here and the job ends like a
        // finished one.
        if (!j->thread) j->done.store(1);
    }
    wipe(code);
}

void unlock_free(Unlock_Job* j) {
    // The join comes first: until the thread has ended it may still read the code and write the
    // result.
    if (j->thread) spawn::thread_join(j->thread);
    wipe(j->result, 32);
    wipe(j->code);
    wipe(j->wrapped);
    delete j;
}

void account_sign_out(Account* a) {
    if (!a->keys_read || !has_account(a)) return;
    // Forgetting comes first, so the local keys are gone even if the service cannot be reached;
    // the marker it leaves stands until the removal is answered.
    keys_forget_account(a);
    device_remove(a);
    say(a, Note::Signed_Out);
}

} // namespace kivocloud
