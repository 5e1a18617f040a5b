// The notes sync's messages larger than one message of the self conversation: cut into pieces
// here, put together again on the other computer (see notes_sync_internal.h).
// Covered by src/app/account/test/notes_pieces_test.cpp.
#include <algorithm>

#include "base/base64.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/text.h"
#include "kivocloud/crypto.h"
#include "src/app/account/notes_sync_internal.h"

namespace app::notes_sync_detail {

namespace {

// Pieces of this many messages are put together at once; a set past them drops the oldest.
constexpr size_t piece_sets_max = 16;

} // namespace

// Sets that never got all their pieces still hold message text here, so it is wiped before the
// memory is given back.
Pieces::~Pieces() {
    for (Piece_Set& s : sets)
        for (std::string& p : s.parts) kivocloud::wipe(p);
}

// Cuts the text into n pieces, n rounded up: piece_bytes + 1 bytes make two, the second holding
// one byte, and an empty text makes none. All pieces carry the same random id, by which piece_take
// groups them.
std::vector<std::string> pieces_of(std::string_view text, const std::string& device) {
    uint8_t raw[8];
    std::string id;
    if (kivocloud::random_bytes(raw, sizeof raw))
        for (uint8_t b : raw) id += base::str_printf("%02x", b);
    std::vector<std::string> out;
    const size_t n = (text.size() + piece_bytes - 1) / piece_bytes;
    for (size_t k = 0; k < n; ++k) {
        std::string p = "p:{\"d\":";
        base::json_quote(p, device);
        p += base::str_printf(",\"i\":\"%s\",\"k\":%zu,\"n\":%zu,\"x\":\"", id.c_str(), k, n);
        // A cut can fall inside a UTF-8 character; Base64 keeps each piece valid inside the JSON
        // string.
        base::base64_encode(p, text.substr(k * piece_bytes, piece_bytes));
        p += "\"}";
        out.push_back(std::move(p));
    }
    return out;
}

// Pieces may come in any order. True comes only with the one that completes its set; until then
// `whole` is left untouched.
bool piece_take(Pieces& ps, std::string_view json, const std::string& device, std::string* whole) {
    base::Json v;
    if (!base::json_read(json, &v) || v.kind != base::Json::Kind::Object) return false;
    const base::Json *d = v.member("d"), *i = v.member("i"), *k = v.member("k"), *n = v.member("n"),
                     *x = v.member("x");
    if (!d || !i || !k || !n || !x || d->kind != base::Json::Kind::String ||
        i->kind != base::Json::Kind::String || x->kind != base::Json::Kind::String ||
        !k->integral || !n->integral || d->text == device || i->text.empty())
        return false;
    // The count is bounded before it sizes a set's vector below, so a message cannot ask for a
    // huge allocation.
    const int64_t count = n->integer, index = k->integer;
    if (count < 1 || count > int64_t(joined_max / piece_bytes + 1) || index < 0 || index >= count)
        return false;
    std::string bytes;
    if (!base::base64_decode(bytes, x->text, base::Base64_Mode::Strict) ||
        bytes.size() > piece_bytes)
        return false;
    auto it = std::find_if(ps.sets.begin(), ps.sets.end(),
                           [&](const Piece_Set& s) { return s.id == i->text; });
    if (it == ps.sets.end()) {
        if (ps.sets.size() >= piece_sets_max) {
            auto oldest = std::min_element(
                ps.sets.begin(), ps.sets.end(),
                [](const Piece_Set& a, const Piece_Set& b) { return a.touched < b.touched; });
            for (std::string& p : oldest->parts) kivocloud::wipe(p);
            ps.sets.erase(oldest);
        }
        ps.sets.push_back({i->text, std::vector<std::string>(size_t(count)), 0, 0, 0});
        it = ps.sets.end() - 1;
    }
    Piece_Set& set = *it;
    // Counted even when the piece is then dropped, so a repeat also keeps its set from being the
    // oldest.
    set.touched = ++ps.clock;
    // A piece taken before, one of a set of another size, or one past the bound: dropped.
    if (set.parts.size() != size_t(count) || !set.parts[size_t(index)].empty() || bytes.empty() ||
        set.bytes + bytes.size() > joined_max) {
        kivocloud::wipe(bytes);
        return false;
    }
    set.bytes += bytes.size();
    // A part that is not empty marks its index as taken, which is why an empty piece is refused
    // above: it could be counted twice.
    set.parts[size_t(index)] = std::move(bytes);
    // With n = 3, the first two pieces leave `have` at 1 and 2 and return here; the third goes on
    // to the join, in index order.
    if (++set.have < set.parts.size()) return false;
    whole->clear();
    for (std::string& p : set.parts) {
        whole->append(p);
        kivocloud::wipe(p);
    }
    // Erased last, as `set` refers into this element.
    ps.sets.erase(it);
    return true;
}

} // namespace app::notes_sync_detail
