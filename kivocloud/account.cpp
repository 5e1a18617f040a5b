// The account record's common operations, the sign-in conversation ("auth.start", "auth.check",
// "auth.verify"), the new account's key preparation, the recovery choice and the per-frame tick
// that joins the background jobs. Keys, the record, unlock and sign-out are keys.cpp; the inbox
// and the events inbox.cpp. Covered by kivocloud/test/account_test.cpp.
#include "kivocloud/account.h"

#include <cstring>

#include "base/base64.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/utf8.h"
#include "kivocloud/crypto.h"
#include "kivocloud/recovery.h"
#include "kivocloud/seal.h"
#include "kivopdf/spawn/spawn.h"

namespace kivocloud {

namespace {

// Turns what the user types into service calls and moves one Account record from step to step as
// the answers come back. A call goes out through acall with the generation it was made under, and
// acall_done passes the answer on only if that number still holds. Asking for a code also starts a
// background job that makes a key pair and recovery code; checking the code waits for that job,
// and account_tick joins it and resumes the check. busy marks a request or wait under way, so a
// handler clears it before calling a step that refuses to run while it is set.
struct Account_Call {
    Account* account;
    uint64_t generation;
    Answer answer;
};

// The generation is read through the raw account pointer, so the record must outlive its queued
// calls. A null answer is allowed, for calls whose outcome nobody waits for, and the Account_Call
// is freed either way.
void acall_done(Request* r, void*) {
    auto* c = static_cast<Account_Call*>(r->user_data);
    if (c->answer && c->account->generation == c->generation) c->answer(c->account, r);
    delete c;
}

// The error code goes along as the note text because a code unknown to note_of becomes Failed,
// whose sentence shows it: "quota_exceeded" gives "That did not work (quota_exceeded).".
void fail(Account* a, Request* r) { say(a, note_of(r->error), r->error); }

std::string quoted(std::string_view text) {
    std::string s = "\"";
    json_escape(s, text);
    s += '"';
    return s;
}

std::string b64(const uint8_t* p, size_t n) { return base::base64_encode(view_of(p, n)); }

bool result_flag(const Request* r, std::string_view key) {
    Json res;
    if (!result(r, &res) || res.kind != Json::Kind::Object) return false;
    const Json* m = res.member(key);
    return m && m->kind == Json::Kind::Bool && m->flag;
}

// Ready means joined as well as finished: account_tick clears thread after the join, and until
// then the record still belongs to the job.
bool prep_ready(const Account* a) {
    const Account_Prep* p = a->prep;
    return p && !p->thread && p->finished.load() && p->ok;
}

void clear_recovery_code(Account* a) {
    wipe(a->recovery_code);
    a->group_a = a->group_b = 0;
}

void answer_start(Account* a, Request* r) {
    a->busy = false;
    if (!r->ok) return fail(a, r);
    a->step = Step::Code;
    say(a, Note::Code_Sent);
}

void answer_verify_existing(Account* a, Request* r) {
    a->busy = false;
    if (!r->ok) return fail(a, r);
    Json res;
    result(r, &res);
    if (result_flag(r, "new_account")) return say(a, Note::Not_Made);
    keys_set_locked(a, &res);
}

void answer_verify_new(Account* a, Request* r) {
    a->busy = false;
    if (!r->ok) {
        // Easy recovery was refused, so the choice goes back to none. With easy_available now
        // false, the next account_keys_check at step Choose takes Private by itself.
        if (r->error == "not_available") {
            a->easy_available = false;
            a->choice = 0;
            return fail(a, r);
        }
        // The mailed code can run out while the user is choosing or writing down the recovery
        // code. A new one is requested with no answer handler, and choice and auto_create stay
        // set, so the next good "auth.check" goes straight to account_create without the choice
        // and the sheet.
        if (r->error == "invalid_code") {
            a->auto_create = true;
            clear_recovery_code(a);
            a->step = Step::Code;
            wipe(a->code);
            acall(a, "auth.start", "{\"email\":" + quoted(a->email) + "}", nullptr, true, false);
            return say(a, Note::Code_Ran_Out);
        }
        return fail(a, r);
    }
    Json res;
    result(r, &res);
    std::string pub = json_bytes(&res, "account_public_key");
    // The prepared key counts as the account's when the service sends no public key, says the
    // account is new, or returns the same 32 bytes as prep->pub. Any other key means the account
    // already has a different secret, so the result is stored as locked instead.
    bool ours = pub.empty() || result_flag(r, "new_account") ||
                (a->prep && pub.size() == 32 && std::memcmp(pub.data(), a->prep->pub, 32) == 0);
    if (!ours || !a->prep) {
        clear_recovery_code(a);
        return keys_set_locked(a, &res);
    }
    keys_set_account(*a->files, &a->keys, view_of(a->prep->secret, 32), a->email,
                     json_str(&res, "account_id"));
    set_text(&a->recovery_mode, a->choice == 1 ? "easy" : "private", false);
    a->has_recovery_code = a->choice == 2;
    prep_free(a);
    a->choice = 0;
    a->auto_create = false;
    clear_recovery_code(a);
    a->step = Step::Email;
    say(a, result_flag(r, "new_account") ? Note::Made : Note::Signed_In);
    device_key_state(a, true);
    account_signed_in(a);
}

void answer_check(Account* a, Request* r) {
    a->busy = false;
    if (!r->ok) return fail(a, r);
    if (result_flag(r, "new_account")) {
        say(a, Note::None);
        a->easy_available = result_flag(r, "easy_available");
        // busy was cleared at the top because account_create returns at once while it is set.
        // auto_create together with a choice means the user had already decided before an earlier
        // code ran out.
        if (a->auto_create && a->choice != 0) return account_create(a);
        if (!a->auto_create && a->choice == 1 && !a->easy_available) a->choice = 0;
        a->step = Step::Choose;
        a->changed = true;
        return;
    }
    a->busy = true;
    std::string args = "{\"email\":" + quoted(a->email) + ",\"code\":" + quoted(a->code) +
                       ",\"device_name\":" + quoted(a->device_name) + ",\"client_modes\":7}";
    acall(a, "auth.verify", args, answer_verify_existing, true, false);
    wipe(args);
}

void prep_main(void* p) { recovery_code_new(static_cast<Account_Prep*>(p)); }

bool acceptable_address(std::string_view s) {
    size_t at = s.find('@');
    return at != std::string_view::npos && at > 0 && s.find('.') != std::string_view::npos;
}

} // namespace

std::string_view step_name(Step s) {
    static constexpr std::string_view names[] = {"Email", "Code", "Choose", "Sheet",
                                                 "Enter_Recovery"};
    return size_t(s) < 5 ? names[size_t(s)] : "Email";
}

namespace {
struct Note_Row {
    std::string_view name, sentence;
};
constexpr Note_Row note_rows[] = {
    {"None", ""},
    {"Type_Email", "Type your e-mail address first."},
    {"Not_Configured", "There is no service to sign in to in this build."},
    {"Code_Sent", ""},
    {"Offline", "We can't reach the service. Check your connection and try again."},
    {"Update_Required", "This version is too old for the service. Update KivoTerm to sign in."},
    {"Crypto_Failed", "A security check on this computer failed, so nothing was sent."},
    {"Rate_Limited", "Too many tries. Wait a while, then try again."},
    {"Invalid_Code", "That code is not right, or it has run out."},
    {"Limit_Reached", "Your account is on as many computers as it can be. Remove one on a "
                      "computer already signed in."},
    {"Conflict", "This computer is still signed in to another account. Sign out of it first."},
    {"Bad_Request", "That doesn't look like an e-mail address."},
    {"Failed", "That did not work (%s)."},
    {"Keys_Failed", "The account could not be made. Try again."},
    {"Keys_Not_Ready", "The keys are still being made. Try again in a moment."},
    {"Not_Made", "The account could not be made. Try again."},
    {"Key_Missing", "The account's key did not come back. Try again."},
    {"Code_Ran_Out", "The code ran out while you were choosing. A new one is on its way."},
    {"Easy_Unavailable", "Easy recovery isn't available for this account."},
    {"Made", ""},
    {"Signed_In", ""},
    {"Signed_In_Open", ""},
    {"Unlocking", ""},
    {"Recovery_Format", "A recovery code has 24 letters and digits."},
    {"Recovery_Wrong", "That code does not open this account."},
    {"Unlocked", "Your account's key is on this computer now."},
    {"Groups_Wrong", "Those two groups don't match your recovery code."},
    {"Signed_Out", ""},
    {"Keys_Reset", "Your account started over on another computer. Sign in again."},
    {"Device_Removed", ""},
};
constexpr size_t note_count = sizeof note_rows / sizeof note_rows[0];
// note_rows is indexed by the number of the Note. This catches a Note added without its row while
// Device_Removed stays last, but two rows in the wrong order still compile.
static_assert(note_count == size_t(Note::Device_Removed) + 1);
} // namespace

std::string_view note_name(Note n) {
    return size_t(n) < note_count ? note_rows[size_t(n)].name : "None";
}

std::string_view service_trouble(const Account* a) {
    if (!a || !a->client || !a->client->refused.load()) return {};
    return "The cloud service did not prove the key KivoTerm expects, so it is not trusted and "
           "nothing is sent. Update KivoTerm.";
}

std::string note_sentence(Note n, std::string_view note_text) {
    if (size_t(n) >= note_count) return {};
    std::string s(note_rows[size_t(n)].sentence);
    size_t at = s.find("%s");
    if (at != std::string::npos) s.replace(at, 2, note_text);
    return s;
}

Note note_of(std::string_view code) {
    static constexpr std::pair<std::string_view, Note> rows[] = {
        {"update_required", Note::Update_Required},
        {"offline", Note::Offline},
        {"crypto_failed", Note::Crypto_Failed},
        {"rate_limited", Note::Rate_Limited},
        {"invalid_code", Note::Invalid_Code},
        {"limit_reached", Note::Limit_Reached},
        {"conflict", Note::Conflict},
        {"bad_request", Note::Bad_Request},
        {"not_available", Note::Easy_Unavailable},
    };
    for (auto& [c, n] : rows)
        if (c == code) return n;
    return Note::Failed;
}

bool has_account(const Account* a) { return a->keys.has_account || a->keys.locked; }
bool signed_in(const Account* a) { return a->client && a->keys_read && has_account(a); }
bool connected(const Account* a) {
    return a->client && a->client->state.load() == uint8_t(Client_State::Online);
}

void say(Account* a, Note n, std::string_view text) {
    a->note = n;
    a->note_text.assign(text);
    a->changed = true;
}

// With wipe_old the old bytes are overwritten first, since assigning a shorter text could leave
// their tail in the buffer. text must then not point into *field, or it is gone before it is
// copied.
void set_text(std::string* field, std::string_view text, bool wipe_old) {
    if (wipe_old) wipe(*field);
    field->assign(text);
}

void acall(Account* a, std::string_view op, std::string_view args, Answer answer, bool fail_fast,
           bool with_op_id) {
    if (!a->client) return;
    call(a->client, op, args, acall_done, new Account_Call{a, a->generation, answer}, fail_fast,
         with_op_id);
}

// The address is trimmed and lower-cased before it is stored, because prepare and the later steps
// compare it byte for byte with the job's address.
void account_ask_code(Account* a, std::string_view typed) {
    if (a->busy || !a->keys_read) return;
    std::string addr = lower_text(base::utf8_trim_white_space(typed));
    if (!acceptable_address(addr)) return say(a, Note::Type_Email);
    if (!a->client) return say(a, Note::Not_Configured);
    a->email = addr;
    a->busy = true;
    say(a, Note::None);
    acall(a, "auth.start", "{\"email\":" + quoted(addr) + "}", answer_start, true, false);
    // Runs for existing accounts too, since only "auth.check" tells whether the address is new.
    prepare(a, addr);
}

void prepare(Account* a, std::string_view email) {
    // A job for the same address is kept while it runs and once it has succeeded; a failed one, or
    // one for another address, is replaced. Asking for a second code therefore keeps the same
    // recovery code.
    if (Account_Prep* p = a->prep; p && p->email == email) {
        bool finished = p->finished.load();
        if (!finished || p->ok) return;
    }
    prep_free(a);
    auto* p = new Account_Prep;
    p->email.assign(email);
    a->prep = p;
    p->thread = spawn::rec_new(p, prep_main);
    if (!p->thread) p->finished.store(1); // never ran: not ok, reported by the tick
}

// Joins before wiping, because the job writes into this record until it ends. The caller blocks
// for as long as the job still needs.
void prep_free(Account* a) {
    Account_Prep* p = a->prep;
    if (!p) return;
    if (p->thread) spawn::thread_join(p->thread);
    wipe(p->secret, 32);
    wipe(p->pub, 32);
    wipe(p->code);
    wipe(p->wrapped);
    delete p;
    a->prep = nullptr;
}

// ok becomes true only if every step succeeds; a failure leaves it false but still reaches the
// last line, so the tick is not left waiting. The address goes into the recovery key along with
// the code, which is why users of prep compare its email with a->email first.
void recovery_code_new(Account_Prep* p) {
    X25519_Key k;
    std::string canonical;
    // Any 32 random bytes are an X25519 private key.
    if (random_bytes(p->secret, 32) && x25519_from_private(&k, p->secret)) {
        std::memcpy(p->pub, x25519_public(k), 32);
        x25519_free(&k);
        if (recovery_code_make(&p->code)) {
            bool valid = false;
            canonical = recovery_code_normalise(p->code, &valid);
            uint8_t key[32];
            if (valid && recovery_key(canonical, p->email, key)) {
                p->wrapped = seal(key, "kivopdf/account", view_of(p->secret, 32));
                // 72 bytes are the 32-byte secret and the 40 that sealing adds; another length
                // counts as a failure.
                p->ok = p->wrapped.size() == 72;
            }
            wipe(key, sizeof key);
        }
    }
    wipe(canonical);
    // Must stay the last write: once the main thread sees it, it joins the job and reads the
    // fields above.
    p->finished.exchange(1);
}

// Can run twice for one code. If the key is not ready, it keeps the code, sets check_pending and
// returns with busy set; account_tick calls it again when the job has succeeded, and then
// "auth.check" is sent.
void account_check_code(Account* a, std::string_view typed) {
    if (a->busy) return;
    std::string_view code = base::utf8_trim_white_space(typed);
    if (code.empty()) return;
    set_text(&a->code, code, true);
    if (!prep_ready(a) || a->prep->email != a->email) {
        a->check_pending = true;
        a->busy = true;
        prepare(a, a->email);
        return;
    }
    a->busy = true;
    std::string args = "{\"email\":" + quoted(a->email) + ",\"code\":" + quoted(a->code) + "}";
    acall(a, "auth.check", args, answer_check, true, false);
    wipe(args);
}

void account_keys_check(Account* a) {
    if (a->step != Step::Choose || a->busy) return;
    // Where Easy is offered, choice 1 creates the account at once, 0 waits for the user to choose
    // and 2 goes on to the sheet. Where it is not, Private is the one way left and is set here.
    if (a->easy_available) {
        if (a->choice == 1) {
            a->auto_create = true;
            return account_create(a);
        }
        if (a->choice == 0) return;
    } else {
        a->choice = 2;
    }
    if (!prep_ready(a) || a->prep->email != a->email) return say(a, Note::Keys_Not_Ready);
    set_text(&a->recovery_code, a->prep->code, true);
    uint8_t r[2] = {};
    random_bytes(r, 2);
    int64_t ga = r[0] % 6 + 1, bp = r[1] % 5;
    // ga is 1 to 6 and bp is a place, 0 to 4, among the five groups left. Places from ga onwards
    // move up by one, so the two never coincide: with ga 3, bp 0 to 4 gives 1, 2, 4, 5, 6.
    int64_t gb = bp >= ga - 1 ? bp + 2 : bp + 1;
    a->group_a = std::min(ga, gb);
    a->group_b = std::max(ga, gb);
    wipe(r, 2);
    a->step = Step::Sheet;
    say(a, Note::None);
}

// Easy sends the account secret itself in base64; Private sends only the secret sealed under the
// recovery code. It returns without a note when busy or when no prepared key is ready for this
// address.
void account_create(Account* a) {
    if (a->busy || !prep_ready(a) || a->prep->email != a->email) return;
    bool easy = a->choice == 1;
    std::string secret = easy ? b64(a->prep->secret, 32) : base::base64_encode(a->prep->wrapped);
    std::string extra = easy ? ",\"easy_secret\":\"" : ",\"wrapped_account_secret\":\"";
    extra += secret;
    extra += '"';
    std::string args = "{\"email\":" + quoted(a->email) + ",\"code\":" + quoted(a->code) +
                       ",\"device_name\":" + quoted(a->device_name) +
                       ",\"client_modes\":7,\"recovery_mode\":\"" + (easy ? "easy" : "private") +
                       "\",\"account_public_key\":\"" + b64(a->prep->pub, 32) + "\"" + extra + "}";
    a->busy = true;
    acall(a, "auth.verify", args, answer_verify_new, true, false);
    wipe(secret);
    wipe(extra);
    wipe(args);
}

// The prepared key is kept, so the same address can use it again. Clearing check_pending stops
// account_tick from sending a check when the job ends.
void account_start_over(Account* a) {
    clear_recovery_code(a);
    a->choice = 0;
    a->auto_create = false;
    a->step = Step::Email;
    a->busy = false;
    a->check_pending = false;
    wipe(a->code);
    say(a, Note::None);
}

void account_sheet_back(Account* a) {
    if (a->step != Step::Sheet) return;
    // Only the shown copy goes; prep keeps its own. Going forward again shows that code but picks
    // two new groups to ask for.
    wipe(a->recovery_code);
    a->step = Step::Choose;
    a->changed = true;
}

void account_groups_check(Account* a, std::string_view typed_a, std::string_view typed_b) {
    if (a->step == Step::Sheet && !a->recovery_code.empty() &&
        recovery_group_matches(a->recovery_code, int(a->group_a), typed_a) &&
        recovery_group_matches(a->recovery_code, int(a->group_b), typed_b)) {
        a->auto_create = true;
        return account_create(a);
    }
    say(a, Note::Groups_Wrong);
}

void account_signed_in(Account* a) {
    wipe(a->code);
    if (a->client) {
        // Set before the wake, so that the thread finds the wish when it looks.
        a->client->want.store(1);
        client_wake_thread(a->client);
    }
    account_ask_me(a);
    if (a->changed_hook) a->changed_hook(a, a->hook_data);
}

void device_key_state(Account* a, bool has_key) {
    acall(a, "device.key_state", has_key ? "{\"has_key\":true}" : "{\"has_key\":false}", nullptr,
          false, true);
}

int64_t account_now(const Account* a) {
    return a->now_ns ? a->now_ns(a->now_data) : base::wall_ns();
}

void account_tick(Account* a) {
    if (a->client)
        poll(
            a->client,
            [](std::string_view name, std::string_view data, void* acc) {
                account_event(static_cast<Account*>(acc), name, data);
            },
            a);

    if (!a->keys_read && a->keys.loaded.load()) {
        a->keys_read = true;
        a->changed = true;
        if (a->keys.unbind_pending && !has_account(a)) device_remove(a);
        if (has_account(a)) {
            account_ask_me(a);
            if (a->changed_hook) a->changed_hook(a, a->hook_data);
        }
    }

    // A job whose thread never started is finished and not ok from the start.
    if (Account_Prep* p = a->prep; p && p->finished.load() && (p->thread || !p->ok)) {
        // thread is cleared after the join, so a successful job passes the test above only once
        // and then stays in prep until it is used.
        if (p->thread) spawn::thread_join(p->thread);
        p->thread = nullptr;
        bool was_pending = a->check_pending;
        if (was_pending) {
            a->check_pending = false;
            a->busy = false;
        }
        if (p->ok && was_pending) {
            // A copy, because account_check_code wipes a->code before storing what it was given.
            std::string code = a->code;
            account_check_code(a, code);
            wipe(code);
        } else if (!p->ok) {
            // With the failed record gone, the note is not said again every frame, and the next
            // code check starts a new job.
            prep_free(a);
            say(a, Note::Keys_Failed);
        }
        a->changed = true;
    }

    if (Unlock_Job* j = a->unlock; j && j->done.load()) {
        if (j->thread) spawn::thread_join(j->thread);
        j->thread = nullptr;
        a->unlock = nullptr;
        a->busy = false;
        // The result counts only if the same account is still locked and the generation has not
        // moved while the job ran; otherwise it is dropped without a note.
        if (j->generation == a->generation && a->keys_read && a->keys.locked &&
            !a->keys.has_account && j->account_id == a->keys.account_id) {
            X25519_Key k;
            // The public key derived from the result must equal the account's, so a secret
            // belonging to another key is not stored.
            bool match = j->ok && x25519_from_private(&k, j->result) &&
                         std::memcmp(x25519_public(k), a->keys.account_pub, 32) == 0;
            if (j->ok) x25519_free(&k);
            if (match) {
                // Kept as "account.key", sealed, in place of the locked one: the next start
                // needs no code.
                keys_set_account(*a->files, &a->keys, view_of(j->result, 32), j->email,
                                 j->account_id);
                a->step = Step::Email;
                say(a, Note::Unlocked);
                device_key_state(a, true);
                account_ask_me(a);
            } else {
                say(a, Note::Recovery_Wrong);
            }
        }
        unlock_free(j);
    }

    if (a->keys_read) {
        bool now_connected = connected(a);
        // Asks on the change from offline to online, not on every connected frame. A locked
        // account fetches its inbox here too, but not "me".
        if (now_connected && !a->was_connected && a->keys.has_account) account_ask_me(a);
        if (now_connected && !a->was_connected && has_account(a) && !a->inbox.fetching)
            inbox_fetch(a);
        a->was_connected = now_connected;
        if (has_account(a) && now_connected &&
            account_now(a) - a->me_asked_at > 900 * base::ns_per_s)
            account_ask_me(a);
    } else {
        // Held false until the keys are read, so a client that came online earlier still counts as
        // newly connected on the first frame after.
        a->was_connected = false;
    }

    if (a->keys_read && !a->queued_address.empty()) {
        std::string addr = std::move(a->queued_address);
        // A moved-from string has no guaranteed content; clearing it makes sure the address is
        // tried once and not every frame.
        a->queued_address.clear();
        account_ask_code(a, addr);
    }
}

// Releases what the record holds, but neither the record itself nor the client and files it points
// to.
void account_free(Account* a) {
    prep_free(a);
    if (a->unlock) unlock_free(a->unlock);
    a->unlock = nullptr;
    keys_free(&a->keys);
    wipe(a->code);
    wipe(a->recovery_code);
    inbox_clear(&a->inbox);
    a->devices.clear();
}

} // namespace kivocloud
