// The cloud folder's secret files, sealed at rest: a random per-folder key in "secret.key"
// (32 bytes, 0600, created once and never overwritten) seals each secret file as a 12-byte
// nonce, the ChaCha20-Poly1305 ciphertext and its 16-byte tag. Also the account key record's
// file writes. Entry points: seal_key, rest_seal, rest_open, read_secret, write_key_file,
// key_store_make, keys_set_account, account_tsv_write, locked_take, locked_drop, keys_free.
// Covered by kivocloud/test/rest_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "kivocloud/crypto.h"

namespace kivocloud {

inline constexpr size_t rest_overhead = chacha_nonce_len + tag_len;

// What the key procedures read and write the cloud folder through; the account glue fills it.
struct Key_Store {
    std::string folder;
    bool (*seal)(const Key_Store& store, std::string_view plain, std::string* sealed) = nullptr;
    bool (*open)(const Key_Store& store, std::string_view sealed, std::string* plain) = nullptr;
    // Writes a whole file of the folder, sealed at rest first when asked.
    void (*write)(const Key_Store& store, const std::string& path, std::string bytes,
                  bool seal_at_rest) = nullptr;
    // Deletes a file (or an empty folder); a missing one is no error.
    void (*remove)(const Key_Store& store, const std::string& path) = nullptr;
    void* data = nullptr;
};

// The account's keys and identity, owned by the account code.
struct Account_Keys {
    X25519_Key device;
    bool has_device = false;
    X25519_Key account; // its public key is the account public key while held
    bool has_account = false;
    uint8_t account_pub[32] = {};
    std::string wrapped; // the wrapped account secret of a locked account
    bool locked = false;
    std::string email;
    std::string account_id;
    int64_t quota_bytes = 0;
    int64_t used_bytes = 0;
    bool unbind_pending = false;
    std::atomic<uint8_t> loaded{0};
};

// The folder's at-rest key: read when "secret.key" holds exactly 32 bytes, made when there is
// none. It is written whole or not at all (a temporary file, synced, linked into place, which
// fails where another process made one first). False when it cannot be had, said by name in
// rest_trouble; a key file of any other size, or not a file, is damaged and stays as it is, and
// nothing is sealed or opened until it is removed.
bool seal_key(std::string_view folder, uint8_t key[32]);
// "secret.key" is there but holds no key of 32 bytes (or is no file): nothing can be sealed or
// opened until it is removed. It is not made where this is so.
bool rest_key_damaged(std::string_view folder);
// The last trouble with a key or key file, in words naming the file (empty when none); taken,
// it is forgotten. Any thread.
std::string rest_trouble_take();
// Test seam: the writer of the folders' at-rest keys (null: the system's, through a temporary
// file linked into place); tests fail it as a full disk would.
using Key_Writer = bool (*)(const std::string& path, std::string_view bytes, std::string* why);
void rest_key_writer(Key_Writer w);
// n + 28 bytes; false when the at-rest key is not available. Reads the key file anew each time.
bool rest_seal(std::string_view folder, std::string_view plain, std::string* sealed);
// False for fewer than 28 bytes, without the at-rest key, or when the tag does not verify.
bool rest_open(std::string_view folder, std::string_view sealed, std::string* plain);

// The whole file `name` of the folder, opened at rest through the store when it can open; the raw
// bytes read are wiped. False when it cannot be read or does not open (it then counts as absent).
bool read_secret(const Key_Store& store, std::string_view name, std::string* out);
// What a store's write procedure does: seals at rest when asked (wiping the plain copy; nothing
// is written when sealing fails), then writes the file with permissions 0600 through a
// temporary file renamed over it. On failure *why (when given) says why, naming the file.
bool write_key_file(const Key_Store& store, const std::string& path, std::string bytes,
                    bool seal_at_rest, std::string* why = nullptr);
// Makes the folder and its missing parents (0777 less the umask); true when it is a folder.
bool make_folders(const std::string& path);
// Makes a folder that holds account data with its missing parents (those 0777 less the umask)
// and leaves the folder itself to its owner alone (0700), tightening one made before. False
// when it is not a folder of ours.
bool private_folder(const std::string& path);
// A store on `folder` with rest_seal, rest_open, write_key_file and unlink as its procedures.
Key_Store key_store_make(std::string folder);

// Installs a new account private key: writes "account.key" (sealed) and "account.tsv", and
// drops a locked secret with its "account.locked". A key that is not 32 bytes only clears the
// held account key.
void keys_set_account(const Key_Store& store, Account_Keys* keys, std::string_view priv,
                      std::string_view email, std::string_view account_id);
// "account.tsv": e-mail, account id, quota bytes and used bytes, TAB-separated, one line.
void account_tsv_write(const Key_Store& store, const Account_Keys& keys);
void locked_take(Account_Keys* keys, const uint8_t account_pub[32], std::string_view wrapped);
void locked_drop(Account_Keys* keys);
// Wipes and frees every key and secret of the record.
void keys_free(Account_Keys* keys);

} // namespace kivocloud
