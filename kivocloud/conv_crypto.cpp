// The cryptography of conversations: the 84-byte key entry, its self copy (sealed under a key
// derived from the account's private key) and member copy (a sealed box to the member's public
// key), the tag beside a member copy, the message key with the associated data that binds every
// payload and title to its conversation and generation, and the keys array of one generation.
// Covered by kivocloud/test/conv_crypto_test.cpp.
#include <cstring>

#include "base/base64.h"
#include "base/bytes.h"
#include "kivocloud/conv.h"
#include "kivocloud/seal.h"
#include "tls/crypto.h"

namespace kivocloud {

namespace {

// The three labels keep the derived keys apart: the self copy's key and the tag key both start
// from the account's private key and differ only by label. Changing one makes everything already
// sealed or tagged under it unreadable or unmatched.
constexpr std::string_view self_label = "kivopdf/conv-self";
constexpr std::string_view msg_label = "kivopdf/conv-msg";
constexpr std::string_view tag_label = "kivopdf/conv-tag";
static_assert(self_label.size() == 17 && msg_label.size() == 16 && tag_label.size() == 16);

// HKDF-SHA256 (empty salt) of the account's private key with a label.
bool account_derive(const X25519_Key& account, std::string_view label, uint8_t out[32]) {
    // The raw private key is wiped whether or not the derivation worked. On false, out must not be
    // used.
    uint8_t priv[32];
    bool ok = x25519_private(account, priv) && hkdf_sha256({}, view_of(priv, 32), label, out, 32);
    wipe(priv, 32);
    return ok;
}

std::string b64(std::string_view bytes) { return base::base64_encode(bytes); }

} // namespace

// 33 bytes, the label's 17 and the id's 16, so a self copy moved to another conversation does not
// open. The generation is not in here; it stands in the entry, where key_box_read checks it.
std::string conv_self_ad(const uint8_t id[16]) {
    std::string ad(self_label);
    ad.append(view_of(id, 16));
    return ad;
}

std::string key_entry(uint32_t gen, const uint8_t key[32], const uint8_t id[16],
                      const uint8_t sealer_pub[32]) {
    // Generation at 0 (big-endian), key at 4, conversation id at 36, sealer's public key at 52: 4
    // + 32 + 16 + 32 = 84. key_box_read relies on the same offsets. The result holds the plain
    // key, so whoever asked for it has to wipe it.
    std::string e(key_entry_len, '\0');
    auto* p = reinterpret_cast<uint8_t*>(e.data());
    base::store_be32(p, gen);
    std::memcpy(p + 4, key, 32);
    std::memcpy(p + 36, id, 16);
    std::memcpy(p + 52, sealer_pub, 32);
    return e;
}

bool conv_self_seal(const X25519_Key& account, const uint8_t id[16], uint32_t gen,
                    const uint8_t key[32], std::string* box) {
    uint8_t self_key[32];
    if (!account_derive(account, self_label, self_key)) return false;
    std::string entry = key_entry(gen, key, id, x25519_public(account));
    *box = seal(self_key, conv_self_ad(id), entry);
    wipe(entry);
    wipe(self_key, 32);
    // An empty box is how a failed seal shows.
    return !box->empty();
}

bool conv_self_open(const X25519_Key& account, const uint8_t id[16], std::string_view box,
                    std::string* entry) {
    uint8_t self_key[32];
    if (!account_derive(account, self_label, self_key)) return false;
    // On success the entry holds the key in plain: it still has to go through key_box_read for its
    // generation, and be wiped after.
    bool ok = open(self_key, conv_self_ad(id), box, entry);
    wipe(self_key, 32);
    return ok;
}

bool conv_seal_to(const uint8_t member_pub[32], const uint8_t own_pub[32], const uint8_t id[16],
                  uint32_t gen, const uint8_t key[32], std::string* box) {
    // The sealer's own public key travels inside the entry, which is where the member's
    // key_box_read gets `sealer` from.
    std::string entry = key_entry(gen, key, id, own_pub);
    bool ok = seal_to(view_of(member_pub, 32), entry, box);
    wipe(entry);
    return ok;
}

bool key_box_read(std::string_view entry, uint32_t gen, const uint8_t id[16], uint8_t key[32],
                  uint8_t sealer[32]) {
    // Cleared first, so a refused entry leaves zeros and not an earlier key in the outputs.
    std::memset(key, 0, 32);
    std::memset(sealer, 0, 32);
    if (entry.size() != key_entry_len) return false;
    const uint8_t* p = bytes_of(entry);
    // An entry sealed for generation 3 but handed over as generation 4, or one from another
    // conversation, is refused here.
    if (base::load_be32(p) != gen || std::memcmp(p + 36, id, 16) != 0) return false;
    std::memcpy(key, p + 4, 32);
    std::memcpy(sealer, p + 52, 32);
    return true;
}

bool conv_tag(const X25519_Key& account, const uint8_t id[16], uint32_t gen,
              const uint8_t member_pub[32], uint8_t tag[32]) {
    uint8_t tag_key[32], msg[52];
    if (!account_derive(account, tag_label, tag_key)) return false;
    // The tagged message is 16 bytes of id, 4 of generation (big-endian) and 32 of the member's
    // public key, 52 in all. Its HMAC key comes from the account's private key, so a tag can be
    // recomputed only with that key.
    std::memcpy(msg, id, 16);
    base::store_be32(msg + 16, gen);
    std::memcpy(msg + 20, member_pub, 32);
    bool ok = tls::hmac(tls::Hash_Alg::Sha256, tls::Bytes(tag_key, 32), {tls::Bytes(msg, 52)}, tag);
    wipe(tag_key, 32);
    return ok;
}

bool conv_msg_key(const uint8_t key[32], uint8_t out[32]) {
    // Messages are not sealed under the conversation key itself; files derive theirs from the same
    // key under another label.
    return hkdf_sha256({}, view_of(key, 32), msg_label, out, 32);
}

std::string conv_msg_ad(const uint8_t id[16], uint32_t gen, std::string_view name) {
    std::string ad(view_of(id, 16));
    uint8_t g[4];
    // Little-endian here, though the key entry and the tag store the generation big-endian:
    // generation 1 is 01 00 00 00 here and 00 00 00 01 there. Both orders are part of what is
    // sealed and cannot be made alike without losing old messages.
    base::store_le32(g, gen);
    ad.append(view_of(g, 4));
    ad.append(name);
    return ad;
}

std::string conv_body_name(int64_t seq, std::string_view from) {
    std::string name = "msg";
    // The number takes a fixed 8 bytes (258 gives 02 01 and six zeros), so the account id of any
    // length can follow without a separator. A body that gets a new number must be sealed again.
    uint8_t n[8];
    base::store_le64(n, uint64_t(seq));
    name.append(view_of(n, 8));
    name.append(from);
    return name;
}

std::string conv_msg_seal(const uint8_t key[32], const uint8_t id[16], uint32_t gen,
                          std::string_view name, std::string_view plain) {
    uint8_t mk[32];
    // Empty means failure, here as from seal; post_file checks for it before posting.
    if (!conv_msg_key(key, mk)) return {};
    std::string out = seal(mk, conv_msg_ad(id, gen, name), plain);
    wipe(mk, 32);
    return out;
}

bool conv_msg_open(const uint8_t key[32], const uint8_t id[16], uint32_t gen, std::string_view name,
                   std::string_view sealed, std::string* plain) {
    uint8_t mk[32];
    if (!conv_msg_key(key, mk)) return false;
    // Opens only with the same id, generation and name the payload was sealed with.
    bool ok = open(mk, conv_msg_ad(id, gen, name), sealed, plain);
    wipe(mk, 32);
    return ok;
}

bool keys_json(const Convs* c, const uint8_t id[16], uint32_t gen, const uint8_t key[32],
               const std::vector<Member_Key>& members, std::string* out) {
    // Stays empty until every copy is made, so a failure at one member never leaves a partial
    // array behind.
    out->clear();
    if (!has_key_pair(c)) return false;
    const Account_Keys& k = c->account->keys;
    std::string box;
    if (!conv_self_seal(k.account, id, gen, key, &box)) return false;
    // The account's own copy comes first and has no tag. `members` should hold only the others, or
    // the account would be listed twice.
    std::string s =
        "[{\"account_id\":\"" + json_escape(k.account_id) + "\",\"key\":\"" + b64(box) + "\"}";
    for (const Member_Key& m : members) {
        uint8_t tag[32];
        if (!conv_seal_to(m.pub, k.account_pub, id, gen, key, &box) ||
            !conv_tag(k.account, id, gen, m.pub, tag))
            return false;
        s += ",{\"account_id\":\"" + json_escape(m.account_id) + "\",\"key\":\"" + b64(box) +
             "\",\"tag\":\"" + b64(view_of(tag, 32)) + "\"}";
    }
    s += ']';
    *out = std::move(s);
    return true;
}

} // namespace kivocloud
