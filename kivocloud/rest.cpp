// Sealing at rest and the key files; see rest.h. Every seal and open reads "secret.key" anew, so
// a key file removed or replaced by hand is seen at once; a missing one is made whole, and only
// where no other writer made one first.
// Covered by kivocloud/test/rest_test.cpp.
#include "kivocloud/rest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/file.h"
#include "base/text.h"

namespace kivocloud {

namespace {

std::string join(std::string_view folder, std::string_view name) {
    std::string p(folder);
    p += '/';
    p += name;
    return p;
}

bool store_seal(const Key_Store& store, std::string_view plain, std::string* sealed) {
    return rest_seal(store.folder, plain, sealed);
}

bool store_open(const Key_Store& store, std::string_view sealed, std::string* plain) {
    return rest_open(store.folder, sealed, plain);
}

void store_write(const Key_Store& store, const std::string& path, std::string bytes,
                 bool seal_at_rest) {
    write_key_file(store, path, std::move(bytes), seal_at_rest);
}

void store_remove(const Key_Store&, const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno == EISDIR) ::rmdir(path.c_str());
}

} // namespace

namespace {

std::mutex trouble_lock;
std::string trouble;
std::atomic<Key_Writer> key_writer{nullptr};
std::mutex making_lock; // threads of this process make one key between them

void say_trouble(std::string text) {
    std::lock_guard<std::mutex> hold(trouble_lock);
    trouble = std::move(text);
}

// Makes the key file whole or not at all, and only where none is: the key goes to a temporary
// file of its own, synced, which is then linked in place (a link never replaces a file), so a
// full disk or a crash leaves no short key file behind to make every later seal fail.
bool system_key_writer(const std::string& path, std::string_view bytes, std::string* why) {
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data()); // 0600
    if (fd < 0) {
        *why = base::sys_error_text({errno, "mkstemp"});
        return false;
    }
    auto w = base::write_all(fd, bytes);
    base::Sys_Error e = w ? base::Sys_Error{} : w.error();
    if (w && ::fsync(fd) != 0) e = {errno, "fsync"};
    ::close(fd);
    if (e.code == 0 && ::link(temp.c_str(), path.c_str()) != 0) e = {errno, "link"};
    ::unlink(temp.c_str());
    if (e.code != 0) *why = base::sys_error_text(e);
    return e.code == 0;
}

// Something is at the path (or it cannot be told that nothing is).
bool present(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0 || errno != ENOENT;
}

// True with the key when "secret.key" holds exactly 32 bytes.
bool read_key(const std::string& path, uint8_t key[32]) {
    auto got = base::read_file(path, 4096);
    if (!got) return false;
    const bool whole = got->size() == key_len;
    if (whole) std::memcpy(key, got->data(), key_len);
    wipe(*got);
    return whole;
}

} // namespace

std::string rest_trouble_take() {
    std::lock_guard<std::mutex> hold(trouble_lock);
    return std::exchange(trouble, std::string());
}

void rest_key_writer(Key_Writer w) { key_writer.store(w); }

bool seal_key(std::string_view folder, uint8_t key[32]) {
    const std::string path = join(folder, "secret.key");
    if (read_key(path, key)) return true;
    std::lock_guard<std::mutex> hold(making_lock);
    if (read_key(path, key)) return true; // made by another thread meanwhile
    // A key file of another size (or one not readable) is never replaced: what was sealed with
    // the key it held would be lost for good.
    if (present(path)) {
        say_trouble(path + " is damaged (not a key of 32 bytes): nothing is sealed with it until "
                           "it is removed");
        return false;
    }
    uint8_t fresh[32];
    if (!random_bytes(fresh, sizeof fresh)) return false;
    Key_Writer w = key_writer.load();
    std::string why;
    const bool ok = (w ? w : system_key_writer)(path, view_of(fresh, sizeof fresh), &why);
    if (ok) std::memcpy(key, fresh, key_len);
    wipe(fresh, sizeof fresh);
    // Another program of this home may have linked its key in first: that one is the key.
    if (!ok && read_key(path, key)) return true;
    if (!ok) say_trouble(path + " could not be written (" + why + ")");
    return ok;
}

bool rest_key_damaged(std::string_view folder) {
    const std::string path = join(folder, "secret.key");
    uint8_t key[32];
    const bool whole = read_key(path, key);
    wipe(key, sizeof key);
    return !whole && present(path);
}

bool rest_seal(std::string_view folder, std::string_view plain, std::string* sealed) {
    sealed->clear();
    uint8_t key[32];
    if (!seal_key(folder, key)) return false;
    std::string out(plain.size() + rest_overhead, '\0');
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    bool ok = random_bytes(p, chacha_nonce_len) &&
              chacha_seal(key, p, {}, bytes_of(plain), plain.size(), p + chacha_nonce_len);
    wipe(key, sizeof key);
    if (ok) *sealed = std::move(out);
    return ok;
}

bool rest_open(std::string_view folder, std::string_view sealed, std::string* plain) {
    plain->clear();
    if (sealed.size() < rest_overhead) return false;
    uint8_t key[32];
    if (!seal_key(folder, key)) return false;
    std::string out(sealed.size() - rest_overhead, '\0');
    const uint8_t* s = bytes_of(sealed);
    bool ok = chacha_open(key, s, {}, s + chacha_nonce_len, sealed.size() - chacha_nonce_len,
                          reinterpret_cast<uint8_t*>(out.data()));
    wipe(key, sizeof key);
    if (ok) *plain = std::move(out);
    return ok;
}

bool read_secret(const Key_Store& store, std::string_view name, std::string* out) {
    out->clear();
    // Key files are small; anything far larger is not one of ours.
    auto raw = base::read_file(join(store.folder, name), 1 << 20);
    if (!raw) return false;
    if (!store.open) {
        *out = std::move(*raw);
        return true;
    }
    bool ok = store.open(store, *raw, out);
    wipe(*raw);
    return ok;
}

bool make_folders(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        if (::mkdir(path.substr(0, at).c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool private_folder(const std::string& path) {
    if (path.empty()) return false;
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const mode_t mode = at == path.size() || at + 1 == path.size() ? 0700 : 0777;
        if (::mkdir(path.substr(0, at).c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
              ((st.st_mode & 0777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return ok;
}

bool write_key_file(const Key_Store& store, const std::string& path, std::string bytes,
                    bool seal_at_rest, std::string* why) {
    std::string sealed;
    if (seal_at_rest) {
        bool ok = store.seal && store.seal(store, bytes, &sealed);
        wipe(bytes);
        if (!ok) { // no secret is written in plain
            if (why)
                *why = path + " could not be sealed: its key " + join(store.folder, "secret.key") +
                       (rest_key_damaged(store.folder) ? " is damaged (not a key of 32 bytes)"
                                                       : " could not be had");
            return false;
        }
        bytes.swap(sealed);
    }
    auto w = base::write_file_atomic(path, bytes, 0600);
    wipe(bytes);
    if (!w && why) *why = path + " could not be written (" + base::sys_error_text(w.error()) + ")";
    return bool(w);
}

Key_Store key_store_make(std::string folder) {
    Key_Store s;
    s.folder = std::move(folder);
    s.seal = store_seal;
    s.open = store_open;
    s.write = store_write;
    s.remove = store_remove;
    return s;
}

void keys_set_account(const Key_Store& store, Account_Keys* keys, std::string_view priv,
                      std::string_view email, std::string_view account_id) {
    x25519_free(&keys->account);
    keys->has_account = false;
    if (priv.size() != key_len || !x25519_from_private(&keys->account, bytes_of(priv))) return;
    keys->has_account = true;
    std::memcpy(keys->account_pub, x25519_public(keys->account), key_len);
    keys->email.assign(email);
    keys->account_id.assign(account_id);
    if (store.write) {
        store.write(store, join(store.folder, "account.key"), std::string(priv), true);
    }
    account_tsv_write(store, *keys);
    if (keys->locked) {
        locked_drop(keys);
        if (store.remove) store.remove(store, join(store.folder, "account.locked"));
    }
}

void account_tsv_write(const Key_Store& store, const Account_Keys& keys) {
    if (!store.write) return;
    std::string line = keys.email;
    line += '\t';
    line += keys.account_id;
    line +=
        base::str_printf("\t%lld\t%lld\n", (long long)keys.quota_bytes, (long long)keys.used_bytes);
    store.write(store, join(store.folder, "account.tsv"), std::move(line), false);
}

void locked_take(Account_Keys* keys, const uint8_t account_pub[32], std::string_view wrapped) {
    locked_drop(keys);
    std::memcpy(keys->account_pub, account_pub, key_len);
    keys->wrapped.assign(wrapped);
    keys->locked = true;
}

void locked_drop(Account_Keys* keys) {
    wipe(keys->wrapped);
    keys->wrapped.shrink_to_fit();
    keys->locked = false;
}

void keys_free(Account_Keys* keys) {
    x25519_free(&keys->device);
    x25519_free(&keys->account);
    keys->has_device = keys->has_account = false;
    wipe(keys->account_pub, key_len);
    locked_drop(keys);
}

} // namespace kivocloud
