// jq values: constructors, objects with insertion order, the total order, the JSON text reader
// (canonical number literals, UTF-8 repair, a depth limit, messages with line and column) and
// the writer (indentation, sorted keys, ASCII, colour, shortest numbers). Covered by
// tools/cmd/test/jq_test.cpp.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/utf8.h"
#include "tools/cmd/kt/jq/jq.h"

namespace kt::jq {

namespace {

// Containers nested deeper than this in JSON text are refused with a message.
constexpr int Max_Read_Depth = 10000;
// Objects with more keys than this get a hash index after a few lookups.
constexpr size_t Scan_Keys = 16;

} // namespace

// ---- Values ----------------------------------------------------------------------------------

Jv jv_null() { return Jv{}; }
Jv jv_bool(bool b) {
    Jv v;
    v.kind = b ? Kind::True : Kind::False;
    return v;
}
// A number made this way has no literal, so the writer formats it from its double.
Jv jv_num(double d) {
    Jv v;
    v.kind = Kind::Number;
    v.num = d;
    return v;
}
// Keeps the number's text beside its double, so digits a double can't hold survive to the output.
// An empty literal, as jv_canonical_literal gives for an exponent it can't read, leaves the plain
// double.
Jv jv_num_lit(double d, std::string lit) {
    Jv v = jv_num(d);
    if (!lit.empty()) v.text = Ref<std::string>::make(std::move(lit));
    return v;
}
Jv jv_str(std::string s) {
    Jv v;
    v.kind = Kind::String;
    v.text = Ref<std::string>::make(std::move(s));
    return v;
}
// An empty list has no store at all, which is why data() may return null.
Items::Items(std::vector<Jv> v) : n_(v.size()) {
    if (n_) st_ = std::make_shared<Store>(Store{std::move(v)});
}

const Jv* Items::data() const { return st_ ? st_->slots.data() : nullptr; }

Items::operator std::vector<Jv>() const { return std::vector<Jv>(begin(), end()); }

// Concatenation that can grow in place. Each list knows its own length, so `a` does not see items
// added behind it in a store it shares with the result. Appending one item at a time therefore
// copies the whole list only when the store runs out of room.
Items Items::joined(const Items& a, const Items& b) {
    if (b.empty()) return a;
    if (a.empty()) return b;
    Items r;
    r.n_ = a.n_ + b.n_;
    Store* st = a.st_.get();
    // Growing in place needs a store that allows it, no items behind a's own (another join from
    // the same `a` may have put some there) and enough capacity, as a reallocation would move
    // items other lists point at.
    if (st->appendable && st->slots.size() == a.n_ && st->slots.capacity() >= r.n_) {
        r.st_ = a.st_;
    } else {
        r.st_ = std::make_shared<Store>();
        // Room for twice the result: joining 4 items and 1 reserves 10, so five more single items
        // fit without another copy.
        r.st_->slots.reserve(std::max<size_t>(8, 2 * r.n_));
        r.st_->slots.assign(a.begin(), a.end());
        r.st_->appendable = true;
    }
    // By index, with no reallocation: b may lie in the same store.
    for (size_t i = 0; i < b.n_; i++) {
        Jv x = b[i];
        r.st_->slots.push_back(std::move(x));
    }
    return r;
}

// Once this is called, joined copies out of the store instead of adding to it.
void Items::keep_store() const {
    if (st_) st_->appendable = false;
}

Jv jv_arr(std::vector<Jv> items) {
    Jv v;
    v.kind = Kind::Array;
    v.arr = Ref<Arr>::make(Arr{Items(std::move(items))});
    return v;
}

Jv jv_arr_items(Items items) {
    Jv v;
    v.kind = Kind::Array;
    v.arr = Ref<Arr>::make(Arr{std::move(items)});
    return v;
}
// Takes over the keys, values and index of `o`; its other fields are not passed on.
Jv jv_obj(Obj o) {
    Jv v;
    v.kind = Kind::Object;
    v.obj = Ref<Obj>::make(std::move(o.keys), std::move(o.vals), std::move(o.tab));
    return v;
}

const char* jv_kind_name(Kind k) {
    switch (k) {
    case Kind::Null: return "null";
    case Kind::False:
    case Kind::True: return "boolean";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
    }
    return "null";
}

namespace {

constexpr uint64_t Hash_Mul = 0x9e3779b97f4a7c15;
// Scanning lookups of a large object before it gets an index.
constexpr int Finds_Before_Index = 4;
// Must be a power of two, like every table size here, because slots are chosen with size - 1 as a
// mask.
constexpr size_t Min_Tab = 32;

uint64_t hash_mix(uint64_t h, uint64_t w) {
    h = (h ^ w) * Hash_Mul;
    // key_slot ends by keeping low bits only, so the high half is folded down to take part in the
    // choice.
    return h ^ (h >> 32);
}

// The key's first slot in an index of `size` slots: its bytes in little-endian words.
size_t key_slot(std::string_view k, size_t size) {
    // The length seeds the hash because the last word is padded with zeros: without it "a" and "a"
    // followed by a zero byte would hash alike. `size` must be a power of two.
    uint64_t h = uint64_t(k.size()) ^ Hash_Mul;
    size_t i = 0;
    for (; i + 8 <= k.size(); i += 8) {
        uint64_t w = 0;
        for (size_t b = 0; b < 8; b++) w |= uint64_t(uint8_t(k[i + b])) << (8 * b);
        h = hash_mix(h, w);
    }
    if (i < k.size()) {
        uint64_t w = 0;
        for (size_t b = 0; i + b < k.size(); b++) w |= uint64_t(uint8_t(k[i + b])) << (8 * b);
        h = hash_mix(h, w);
    }
    return size_t(uint32_t(h ^ (h >> 29)) & uint32_t(size - 1));
}

// Stores the position plus one, as 0 marks a free slot, and steps to the next slot on a collision.
// The table must have a free slot or the probe would not end, and the key must not be in it yet,
// as no check is made.
void tab_insert(std::vector<int32_t>& tab, std::string_view key, size_t pos) {
    size_t mask = tab.size() - 1;
    size_t i = key_slot(key, tab.size());
    while (tab[i]) i = (i + 1) & mask;
    tab[i] = int32_t(pos + 1);
}

// At least 32 slots and twice one and a half times the keys, so a probe meets a free slot soon
// and in-place inserts can go on for a while before the next build.
void tab_build(const Obj& o) {
    size_t n = o.keys.size();
    // For 17 keys the target is 2 * (17 + 8) = 50, which makes 64 slots.
    size_t size = Min_Tab;
    while (size < 2 * (n + n / 2)) size *= 2;
    auto tab = std::make_shared<std::vector<int32_t>>(size, 0);
    for (size_t i = 0; i < n; i++) tab_insert(*tab, o.keys[i], i);
    // A new table replaces the old one instead of being filled in place, so another object holding
    // the old table is not disturbed.
    o.tab = std::move(tab);
}

// Follows the probe sequence of tab_insert until the key or a free slot turns up; the free slot
// proves the key absent.
int64_t find_hashed(const Obj& o, std::string_view key) {
    const std::vector<int32_t>& tab = *o.tab;
    size_t n = o.keys.size(), mask = tab.size() - 1;
    for (size_t i = key_slot(key, tab.size());; i = (i + 1) & mask) {
        int32_t e = tab[i];
        if (e == 0) return -1;
        // Entries past this object's own keys are stepped over: obj_set lets two objects share one
        // table, and obj_put may then add a key for one of them. The key comparison settles two
        // entries with the same position.
        if (size_t(e) <= n && o.keys[size_t(e) - 1] == key) return e - 1;
    }
}

} // namespace

// Small objects are scanned. Beyond Scan_Keys the first three lookups scan and the fourth builds
// the index. Returns the position or -1.
int64_t obj_find(const Obj& o, std::string_view key) {
    size_t n = o.keys.size();
    if (n > Scan_Keys) {
        // `shared` is tested before the counter is raised, so a lookup changes nothing in a shared
        // object, not even its count.
        if (!o.tab && !o.shared && ++o.finds >= Finds_Before_Index) tab_build(o);
        if (o.tab) return find_hashed(o, key);
    }
    for (size_t i = 0; i < n; i++)
        if (o.keys[i] == key) return int64_t(i);
    return -1;
}

// Prepares a value and all it contains for shared use: array stores stop growing in place, and
// large objects get their index now, as obj_find builds none once `shared` is set.
void jv_mark_shared(const Jv& v) {
    if (v.kind == Kind::Array) {
        v.arr->items.keep_store();
        for (const Jv& x : v.arr->items) jv_mark_shared(x);
    } else if (v.kind == Kind::Object) {
        const Obj& o = *v.obj;
        // An object already marked has had its contents marked too, so the walk stops. Arrays have
        // no such mark and are walked again.
        if (o.shared) return;
        o.shared = true;
        if (o.keys.size() > Scan_Keys && !o.tab) tab_build(o);
        for (const Jv& x : o.vals) jv_mark_shared(x);
    }
}

// `o` must be an object. A missing key gives null, which can't be told apart from a stored null;
// use obj_find where that matters.
Jv obj_get(const Jv& o, std::string_view key) {
    int64_t i = obj_find(*o.obj, key);
    return i < 0 ? Jv{} : o.obj->vals[size_t(i)];
}

// Changes the object in place: an existing key keeps its position and gets the new value, a new
// key goes to the end. Other holders of the same object would see the change.
void obj_put(Obj& o, const std::string& key, Jv v) {
    int64_t at = obj_find(o, key);
    if (at >= 0) {
        o.vals[size_t(at)] = std::move(v);
        return;
    }
    size_t n = o.keys.size();
    o.keys.push_back(key);
    o.vals.push_back(std::move(v));
    // Kept in step, so that a run of new keys does not build it again for each.
    if (!o.tab) return;
    // Keeps the table at least twice the number of keys. With 64 slots the 33rd key needs 66, so
    // the index is built anew with 128 slots, the new key included.
    if (o.tab->size() < 2 * (n + 1)) tab_build(o);
    else tab_insert(*o.tab, key, n);
}

// Leaves `o` as it is and returns a changed copy. Anything but an object counts as an empty one.
Jv obj_set(const Jv& o, const std::string& key, Jv v) {
    Obj n;
    if (o.kind == Kind::Object) {
        n.keys = o.obj->keys;
        n.vals = o.obj->vals;
        int64_t i = obj_find(*o.obj, key);
        if (i >= 0) {
            n.vals[size_t(i)] = std::move(v);
            // Replacing a value moves no key, so the existing index still fits and is shared. The
            // path for a new key starts without an index.
            n.tab = o.obj->tab;
            return jv_obj(std::move(n));
        }
    }
    n.keys.push_back(key);
    n.vals.push_back(std::move(v));
    return jv_obj(std::move(n));
}

// A missing key returns the same value without a copy. Otherwise the copy carries no index, since
// every key after the removed one moves down by one position.
Jv obj_del(const Jv& o, std::string_view key) {
    int64_t i = obj_find(*o.obj, key);
    if (i < 0) return o;
    Obj n;
    n.keys = o.obj->keys;
    n.vals = o.obj->vals;
    n.keys.erase_at(size_t(i));
    n.vals.erase(n.vals.begin() + i);
    return jv_obj(std::move(n));
}

// Makes an object with key and value lists of its own and room to grow, for a run of obj_put_owned
// calls. Capacity is twice the size but at least 8: 3 keys reserve 8, 10 keys reserve 20. Anything
// but an object gives an empty one.
Jv jv_obj_own(const Jv& o) {
    Obj n;
    size_t size = o.kind == Kind::Object ? o.obj->keys.size() : 0;
    size_t cap = 2 * size <= 8 ? 8 : 2 * size;
    n.keys.reserve(cap);
    n.vals.reserve(cap);
    for (size_t i = 0; i < size; i++) {
        n.keys.push_back(o.obj->keys[i]);
        n.vals.push_back(o.obj->vals[i]);
    }
    return jv_obj(std::move(n));
}

// The handle is const, yet the object behind it is changed; pass only an object that nobody else
// relies on.
void obj_put_owned(const Jv& owned, const std::string& key, Jv v) {
    obj_put(owned.obj.owned(), key, std::move(v));
}

// Positions of the keys in byte order, leaving the object's own order alone. For UTF-8 text byte
// order is also code-point order.
std::vector<size_t> key_order(const Obj& o) {
    std::vector<size_t> order(o.keys.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return o.keys[a] < o.keys[b]; });
    return order;
}

namespace {

// The duplicate checks' table of positions plus one, kept by the thread between objects and
// replaced only by a larger one: an empty table of at least 32 slots and twice `n`, probed as
// the key index is.
thread_local std::vector<int32_t> dedupe_tab;

// Returns the size in use, which may be below dedupe_tab.size(). Callers must mask with the
// returned size, because only that many slots at the front are cleared.
size_t dedupe_tab_clear(size_t n) {
    size_t size = Min_Tab;
    while (size < 2 * n) size *= 2;
    if (dedupe_tab.size() < size) dedupe_tab.assign(size, 0);
    else std::fill_n(dedupe_tab.begin(), size, 0);
    return size;
}

} // namespace

// Returns how many pairs remain; without a repeat both lists are left untouched. The caller cuts
// the lists to that length.
size_t jv_dedupe(std::vector<std::string>& keys, std::vector<Jv>& vals) {
    size_t n = keys.size();
    if (n <= 1) return n;
    // For up to Scan_Keys keys, comparing every pair replaces the hash table.
    if (n <= Scan_Keys) {
        for (size_t i = 1; i < n; i++)
            for (size_t j = 0; j < i; j++)
                if (keys[j] == keys[i]) return jv_dedupe_slow(keys, vals);
        return n;
    }
    size_t size = dedupe_tab_clear(n), mask = size - 1;
    for (size_t i = 0; i < n; i++) {
        size_t at = key_slot(keys[i], size);
        // Meeting the same key on the probe path proves a repeat. The slow version then starts
        // over with a cleared table, so what was entered here does not matter.
        for (; dedupe_tab[at]; at = (at + 1) & mask)
            if (keys[size_t(dedupe_tab[at]) - 1] == keys[i]) return jv_dedupe_slow(keys, vals);
        dedupe_tab[at] = int32_t(i + 1);
    }
    return n;
}

// The map from a key to its place among the kept pairs is the same kind of table, over the
// kept keys, which stay where they are once written.
size_t jv_dedupe_slow(std::vector<std::string>& keys, std::vector<Jv>& vals) {
    // A repeated key keeps its first place and takes its last value: keys a, b, a with values 1,
    // 2, 3 become a, b with 3, 2, and 2 is returned. Entries past the returned count are leftovers
    // of the moves.
    size_t n = keys.size(), out = 0;
    size_t size = dedupe_tab_clear(n), mask = size - 1;
    for (size_t i = 0; i < n; i++) {
        size_t at = key_slot(keys[i], size);
        while (dedupe_tab[at] && keys[size_t(dedupe_tab[at]) - 1] != keys[i]) at = (at + 1) & mask;
        if (dedupe_tab[at]) {
            vals[size_t(dedupe_tab[at]) - 1] = std::move(vals[i]);
            continue;
        }
        // Until the first repeat the pair is already in its place, and the test avoids moving a
        // string onto itself.
        if (out != i) {
            keys[out] = std::move(keys[i]);
            vals[out] = std::move(vals[i]);
        }
        dedupe_tab[at] = int32_t(++out);
    }
    return out;
}

namespace {

// The order of the enumerators of Kind is the sort order between kinds, so rearranging them would
// change sorting.
int rank(Kind k) { return int(k); }

// A decimal literal as sign, digits and a power of ten: "-1.50E+3" becomes neg, "150" and 3 - 2 =
// 1, that is -150 times 10. No rounding takes place, unlike in a double.
struct Split_Lit {
    bool neg = false;
    std::string digits;
    int64_t exp = 0;
};

Split_Lit split_lit(std::string_view t) {
    Split_Lit s;
    if (!t.empty() && t[0] == '-') {
        s.neg = true;
        t.remove_prefix(1);
    }
    // Only a capital E is looked for, since jv_canonical_literal writes no other exponent letter.
    size_t e = t.find('E');
    std::string_view num = t;
    if (e != std::string_view::npos) {
        num = t.substr(0, e);
        std::string_view ex = t.substr(e + 1);
        if (!ex.empty() && ex[0] == '+') ex.remove_prefix(1);
        int64_t x = 0;
        auto r = std::from_chars(ex.data(), ex.data() + ex.size(), x);
        s.exp = r.ec == std::errc() ? x : 0;
    }
    size_t dot = num.find('.');
    if (dot != std::string_view::npos) {
        s.digits = std::string(num.substr(0, dot)) + std::string(num.substr(dot + 1));
        // Dropping the point makes the digits a whole number, so the exponent falls by the number
        // of digits behind it. "0.05" ends as digits "5" with exponent -2 once the leading zeros
        // are gone.
        s.exp -= int64_t(num.size() - dot - 1);
    } else {
        s.digits = std::string(num);
    }
    while (s.digits.size() > 1 && s.digits[0] == '0') s.digits.erase(0, 1);
    return s;
}

// Compares two literals by exact decimal value, returning -1, 0 or 1.
int lit_cmp(std::string_view a, std::string_view b) {
    Split_Lit x = split_lit(a), y = split_lit(b);
    // Zero is settled first because its sign and exponent mean nothing: "-0" and "0.00" are equal.
    bool xz = x.digits == "0", yz = y.digits == "0";
    if (xz && yz) return 0;
    if (yz) return x.neg ? -1 : 1;
    if (xz) return y.neg ? 1 : -1;
    if (x.neg != y.neg) return x.neg ? -1 : 1;
    int m = 0;
    // Exponent plus digit count places the decimal point, so the larger sum has the larger
    // magnitude. On a tie the digits are padded to one length and compared as text: "1.5" and
    // "1.50" both give 1, then "150" equals "150".
    int64_t sx = x.exp + int64_t(x.digits.size()), sy = y.exp + int64_t(y.digits.size());
    if (sx != sy) {
        m = sx < sy ? -1 : 1;
    } else {
        size_t n = std::max(x.digits.size(), y.digits.size());
        x.digits.resize(n, '0');
        y.digits.resize(n, '0');
        int c = x.digits.compare(y.digits);
        m = c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    // The comparison so far was of magnitudes; between two negative numbers it turns round.
    return x.neg ? -m : m;
}

} // namespace

// The total order behind sorting and equality. Values of different kinds are ordered by kind
// alone.
int jv_cmp(const Jv& a, const Jv& b) {
    if (a.kind != b.kind) return rank(a.kind) < rank(b.kind) ? -1 : 1;
    switch (a.kind) {
    case Kind::Number: {
        // NaN as the left side is below every number, another NaN included, so jv_equal is not
        // true for two NaNs.
        if (std::isnan(a.num)) return -1;
        if (std::isnan(b.num)) return 1;
        if (a.num != b.num) return a.num < b.num ? -1 : 1;
        // A plain integer read from text has its digits as its literal; a computed number has
        // none and equals every number of its value.
        if ((a.text || a.int_lit) && (b.text || b.int_lit) && !(a.int_lit && b.int_lit)) {
            std::string la = a.text ? *a.text : std::to_string(int64_t(a.num));
            std::string lb = b.text ? *b.text : std::to_string(int64_t(b.num));
            if (la != lb) return lit_cmp(la, lb);
        }
        return 0;
    }
    case Kind::String: {
        int c = a.text->compare(*b.text);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    case Kind::Array: {
        const auto &x = a.arr->items, &y = b.arr->items;
        // The first differing element decides; if there is none, the shorter array comes first.
        for (size_t i = 0; i < x.size() && i < y.size(); i++)
            if (int c = jv_cmp(x[i], y[i])) return c;
        return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
    }
    case Kind::Object: {
        // Keys are compared before any value, in sorted order, so insertion order has no effect.
        // {"a":2,"b":1} is below {"a":1,"c":0} because b sorts before c, whatever the values of a
        // are.
        std::vector<size_t> oa = key_order(*a.obj), ob = key_order(*b.obj);
        for (size_t i = 0; i < oa.size() && i < ob.size(); i++) {
            int c = a.obj->keys[oa[i]].compare(b.obj->keys[ob[i]]);
            if (c) return c < 0 ? -1 : 1;
        }
        if (oa.size() != ob.size()) return oa.size() < ob.size() ? -1 : 1;
        for (size_t i = 0; i < oa.size(); i++)
            if (int c = jv_cmp(a.obj->vals[oa[i]], b.obj->vals[ob[i]])) return c;
        return 0;
    }
    // Null, false and true have no content beyond their kind.
    default: return 0;
    }
}

bool jv_equal(const Jv& a, const Jv& b) { return jv_cmp(a, b) == 0; }

void jv_sort(std::vector<Jv>& v) {
    // Stable, so values that compare equal keep their input order.
    std::stable_sort(v.begin(), v.end(), [](const Jv& a, const Jv& b) { return jv_cmp(a, b) < 0; });
}

// ---- Reader ----------------------------------------------------------------------------------

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// The characters that end a bare token such as a number or `true`.
bool delim(char c) {
    return blank(c) || c == '"' || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' ||
           c == '}';
}

void skip_blanks(Reader& r) {
    // A byte order mark is skipped only at the very start of the text.
    if (r.pos == 0 && r.text.substr(0, 3) == "\xEF\xBB\xBF") r.pos = 3;
    while (r.pos < int64_t(r.text.size()) && blank(r.text[size_t(r.pos)])) r.pos++;
}

// The first error is kept and later ones are ignored, so outer levels can't hide the cause found
// deeper down.
void fail(Reader& r, const char* msg, int64_t at) {
    if (!r.err.empty()) return;
    r.err = msg;
    r.err_pos = at;
}

int hex_val(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// Reads exactly four hex digits. A text too short or a wrong digit gives false and leaves *out
// unset.
bool hex4(std::string_view s, size_t at, uint32_t* out) {
    if (at + 4 > s.size()) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < 4; i++) {
        int h = hex_val(s[at + i]);
        if (h < 0) return false;
        v = v * 16 + uint32_t(h);
    }
    *out = v;
    return true;
}

// Moves to the quote that ends a faulty string, since its errors are reported there. A backslash
// skips the character after it, so an escaped quote is not taken for the end; without a closing
// quote the position is the end of the text.
void skip_to_quote(Reader& r, int64_t from) {
    int64_t i = from;
    int64_t n = int64_t(r.text.size());
    while (i < n && r.text[size_t(i)] != '"') {
        if (r.text[size_t(i)] == '\\') i++;
        i++;
    }
    if (i > n) i = n;
    r.pos = i;
}

// Expects r.pos on the opening quote and leaves it just past the closing one. The decoded text
// goes to `out`, whose old content is discarded. On false the error is set in `r`.
bool parse_string(Reader& r, std::string& out) {
    std::string_view t = r.text;
    size_t i = size_t(r.pos) + 1;
    out.clear();
    bool high = false;
    for (;;) {
        if (i >= t.size()) {
            fail(r, "Unfinished string", int64_t(t.size()));
            r.pos = int64_t(t.size());
            return false;
        }
        char c = t[i];
        if (c == '"') {
            r.pos = int64_t(i) + 1;
            // Only raw bytes can be invalid UTF-8 (escapes are encoded here); ASCII needs no
            // check, and the check copies the string.
            if (high) out = jv_valid_utf8(out);
            return true;
        }
        if (uint8_t(c) < 0x20) {
            // The skip must come before fail, which takes the moved r.pos as the position to
            // report.
            skip_to_quote(r, int64_t(i));
            fail(r, "Invalid string: control characters from U+0000 through U+001F must be escaped",
                 r.pos);
            return false;
        }
        if (c != '\\') {
            // A run of plain bytes at once.
            size_t j = i + 1;
            while (j < t.size() && t[j] != '"' && t[j] != '\\' && uint8_t(t[j]) >= 0x20) j++;
            // Notes whether any raw byte is outside ASCII, which decides on the UTF-8 check at the
            // closing quote.
            for (size_t k = i; k < j; k++) high |= uint8_t(t[k]) >= 0x80;
            out.append(t.data() + i, j - i);
            i = j;
            continue;
        }
        if (i + 1 >= t.size()) {
            fail(r, "Unfinished string", int64_t(t.size()));
            r.pos = int64_t(t.size());
            return false;
        }
        char e = t[i + 1];
        switch (e) {
        case '"':
        case '\\':
        case '/': out.push_back(e); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
            uint32_t cp;
            if (!hex4(t, i + 2, &cp)) {
                skip_to_quote(r, int64_t(i) + 1);
                fail(r, "Invalid escape", r.pos);
                return false;
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                uint32_t lo;
                // A high surrogate needs a complete second escape, 12 bytes in all, with a low
                // surrogate in it; anything else is an error.
                if (i + 12 > t.size() || t[i + 6] != '\\' || t[i + 7] != 'u' ||
                    !hex4(t, i + 8, &lo) || lo < 0xDC00 || lo > 0xDFFF) {
                    skip_to_quote(r, int64_t(i) + 5);
                    fail(r, "Invalid \\uXXXX\\uXXXX surrogate pair escape", r.pos);
                    return false;
                }
                cp = 0x10000 + (cp - 0xD800) * 0x400 + (lo - 0xDC00);
                // Steps over the first escape of the pair; the shared step below covers the
                // second.
                i += 6;
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                // A low surrogate with no high one before it is not an error; it becomes the
                // replacement character.
                cp = 0xFFFD;
            }
            base::utf8_append(out, cp);
            i += 6;
            continue;
        }
        default:
            skip_to_quote(r, int64_t(i) + 1);
            fail(r, "Invalid escape", r.pos);
            return false;
        }
        i += 2;
    }
}

// An integer the writer prints back digit for digit from its double (at most 15 digits, no
// leading zero, not -0): no literal is kept for it. Most numbers in real input are such, and the
// kept literal cost about 64 bytes each.
bool plain_integer(std::string_view t, int64_t* out) {
    size_t i = t.size() && t[0] == '-' ? 1 : 0;
    size_t digits = t.size() - i;
    // `i` is 1 for a negative number, so the last test refuses "-0" as well as "007" and "-05",
    // while "0" passes. Fifteen digits stay below 1e15, the limit under which jv_write prints a
    // whole number as an integer.
    if (digits == 0 || digits > 15 || (t[i] == '0' && (digits > 1 || i))) return false;
    int64_t v = 0;
    for (; i < t.size(); i++) {
        if (t[i] < '0' || t[i] > '9') return false;
        v = v * 10 + (t[i] - '0');
    }
    *out = t[0] == '-' ? -v : v;
    return true;
}

// Wider than the JSON grammar: "+1", ".5", "5." and "007" pass. At least one digit is needed, and
// one more after an exponent letter, so "." and "1e" fail.
bool is_number_text(std::string_view t) {
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) i++;
    size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') i++, digits++;
    if (i < t.size() && t[i] == '.') {
        i++;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') i++, digits++;
    }
    if (!digits) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        i++;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) i++;
        size_t ed = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') i++, ed++;
        if (!ed) return false;
    }
    return i == t.size();
}

// A literal or number token; false when it is neither.
bool token_value(std::string_view tok, Jv* out) {
    // The infinities are read as the largest finite double of their sign. NaN is accepted with an
    // optional minus, which is dropped.
    if (tok == "null") *out = Jv{};
    else if (tok == "true") *out = jv_bool(true);
    else if (tok == "false") *out = jv_bool(false);
    else if (tok == "nan" || tok == "NaN" || tok == "-nan" || tok == "-NaN") *out = jv_num(NAN);
    else if (tok == "Infinity" || tok == "infinity") *out = jv_num(1.7976931348623157e308);
    else if (tok == "-Infinity" || tok == "-infinity") *out = jv_num(-1.7976931348623157e308);
    else if (int64_t v; plain_integer(tok, &v)) {
        *out = jv_num(double(v));
        // Marks that the digits can be had back from the double, so jv_cmp can treat the number as
        // having a literal although none is stored.
        out->int_lit = true;
    } else if (is_number_text(tok)) *out = jv_num_lit(jv_parse_f64(tok), jv_canonical_literal(tok));
    else return false;
    return true;
}

Jv parse_value(Reader& r, int depth);

// Called where a separator was due. True means the caller should report its own message at r.pos;
// false means that what follows is itself faulty and its error has been taken over.
bool value_follows(Reader& r) {
    int64_t n = int64_t(r.text.size());
    if (r.pos >= n) return true;
    char c = r.text[size_t(r.pos)];
    if (c == ',' || c == ':' || c == ']' || c == '}') return true;
    Reader trial;
    trial.text = r.text;
    trial.pos = r.pos;
    // Depth 1 and not 0, because a read at depth 0 empties the read stacks that the enclosing
    // containers are using.
    parse_value(trial, 1);
    if (!trial.err.empty()) {
        fail(r, "", 0);
        r.err = trial.err;
        r.err_pos = trial.err_pos;
        return false;
    }
    // The error position is the last character of a string or container, but the place just after
    // a bare token. In `[1 "ab"]` the trial ends at offset 7 and the position becomes 6, the
    // closing quote.
    r.pos = trial.pos - ((c == '"' || c == '[' || c == '{') ? 1 : 0);
    return true;
}

// The keys of the last object read at each of the first levels of nesting: the next object of
// the same shape shares them instead of holding a copy.
constexpr int Shared_Key_Depths = 16;
thread_local Keys recent_keys[Shared_Key_Depths];

// The members of the containers being read, pushed as they come and copied out when their
// container closes, so each container allocates its lists once. One pair per thread, set up on
// its first read and emptied by each top-level read.
struct Read_Stacks {
    std::vector<std::string> keys;
    std::vector<Jv> vals;
};
thread_local Read_Stacks read_stacks;

// Clearing matters after a failed read, which returns without cutting its entries off the stacks.
// The room is reserved once and reused afterwards.
void read_stacks_init() {
    Read_Stacks& s = read_stacks;
    if (s.keys.capacity() == 0) {
        s.keys.reserve(256);
        s.vals.reserve(1024);
    }
    s.keys.clear();
    s.vals.clear();
}

// Moves the stack's entries from `from` on into a list of their own and cuts the stack there.
template <class T>
std::vector<T> take_above(std::vector<T>& stack, size_t from) {
    // The items are moved, not copied, so what remains above `from` is hollow until the resize
    // removes it.
    std::vector<T> out(std::make_move_iterator(stack.begin() + int64_t(from)),
                       std::make_move_iterator(stack.end()));
    stack.resize(from);
    return out;
}

// An object from the keys and values read: repeated keys removed, the key list shared with the
// last object read at the same depth when it is the same.
Jv object_of(std::vector<std::string> keys, std::vector<Jv> vals, int depth) {
    // Both lists are cut to the count returned, since jv_dedupe leaves stale entries behind it.
    size_t n = jv_dedupe(keys, vals);
    keys.resize(n);
    vals.resize(n);
    Obj o;
    o.vals = std::move(vals);
    Keys* prev = depth < Shared_Key_Depths ? &recent_keys[depth] : nullptr;
    // The match is by order too: {"a":1,"b":2} and {"b":2,"a":1} do not share a key list. On a
    // difference the new list becomes the one to compare with next.
    if (prev && prev->size() == n && std::equal(keys.begin(), keys.end(), prev->begin())) {
        o.keys = *prev;
    } else {
        o.keys = Keys(std::move(keys));
        if (prev) *prev = o.keys;
    }
    return jv_obj(std::move(o));
}

// One JSON value at r.pos, recursive descent, each kind of value a case: strings, arrays and
// objects here, the literals and numbers as one token for token_value. Depth is bounded
// (Max_Read_Depth), so a hostile nest of brackets ends in an error instead of the stack's end.
// Each error is the reader's own message at its position, which is why the cases look ahead: a
// stray ',' or ']' says what was expected, and value_follows decides between "separator
// between values" and the error of what follows. Members go through the thread's read_stacks;
// a repeated key keeps its first place and takes the last value (jv_dedupe).
Jv parse_value(Reader& r, int depth) {
    // Only the outermost value has depth 0, so nested calls must pass a larger one.
    if (depth == 0) read_stacks_init();
    skip_blanks(r);
    int64_t n = int64_t(r.text.size());
    if (r.pos >= n) {
        fail(r, "Unfinished JSON term", n);
        return {};
    }
    if (depth > Max_Read_Depth) {
        fail(r, "Exceeds depth limit for parsing", r.pos);
        return {};
    }
    char c = r.text[size_t(r.pos)];
    switch (c) {
    case '"': {
        std::string s;
        if (!parse_string(r, s)) return {};
        return jv_str(std::move(s));
    }
    case '[': {
        r.pos++;
        skip_blanks(r);
        if (r.pos < n && r.text[size_t(r.pos)] == ']') {
            r.pos++;
            return jv_arr({});
        }
        Read_Stacks& st = read_stacks;
        // Entries below `base` belong to enclosing containers. In [1,[2,3],4] the inner array
        // starts at 1, takes 2 and 3 off the stack, and leaves the outer 1 for its own list.
        size_t base = st.vals.size();
        for (;;) {
            Jv v = parse_value(r, depth + 1);
            // A failed read returns null, which is also a valid value, so r.err is what tells them
            // apart.
            if (!r.err.empty()) return {};
            st.vals.push_back(std::move(v));
            skip_blanks(r);
            if (r.pos >= n) {
                fail(r, "Unfinished JSON term", n);
                return {};
            }
            char d = r.text[size_t(r.pos)];
            if (d == ',') {
                r.pos++;
                skip_blanks(r);
                // Caught here so that "[1,]" says an element was expected; the nested read would
                // call the bracket unmatched.
                if (r.pos < n && r.text[size_t(r.pos)] == ']') {
                    fail(r, "Expected another array element", r.pos);
                    return {};
                }
                continue;
            }
            if (d == ']') {
                r.pos++;
                return jv_arr(take_above(st.vals, base));
            }
            if (value_follows(r)) fail(r, "Expected separator between values", r.pos);
            return {};
        }
    }
    case '{': {
        r.pos++;
        skip_blanks(r);
        if (r.pos < n && r.text[size_t(r.pos)] == '}') {
            r.pos++;
            return jv_obj({});
        }
        Read_Stacks& st = read_stacks;
        size_t key_base = st.keys.size(), val_base = st.vals.size();
        for (;;) {
            skip_blanks(r);
            if (r.pos >= n) {
                fail(r, "Unfinished JSON term", n);
                return {};
            }
            if (r.text[size_t(r.pos)] != '"') {
                // For {1:2} the number is read on trial first: if it is well formed the complaint
                // is about the key, otherwise about the number itself.
                if (value_follows(r)) fail(r, "Object keys must be strings", r.pos);
                return {};
            }
            std::string key;
            if (!parse_string(r, key)) return {};
            skip_blanks(r);
            if (r.pos >= n) {
                fail(r, "Unfinished JSON term", n);
                return {};
            }
            char d = r.text[size_t(r.pos)];
            if (d != ':') {
                // A '}' or ',' right after the key, as in {"a"}, means the value is missing
                // altogether; other characters mean the colon is.
                if (value_follows(r))
                    fail(r,
                         d == '}' || d == ',' ? "Objects must consist of key:value pairs"
                                              : "Expected separator between values",
                         r.pos);
                return {};
            }
            r.pos++;
            Jv v = parse_value(r, depth + 1);
            if (!r.err.empty()) return {};
            // Key and value are pushed together once the value is complete, so the two stacks stay
            // in step above this object's bases.
            st.keys.push_back(std::move(key));
            st.vals.push_back(std::move(v));
            skip_blanks(r);
            if (r.pos >= n) {
                fail(r, "Unfinished JSON term", n);
                return {};
            }
            d = r.text[size_t(r.pos)];
            if (d == ',') {
                r.pos++;
                skip_blanks(r);
                if (r.pos < n && r.text[size_t(r.pos)] == '}') {
                    fail(r, "Objects must consist of key:value pairs", r.pos);
                    return {};
                }
                continue;
            }
            if (d == '}') {
                r.pos++;
                return object_of(take_above(st.keys, key_base), take_above(st.vals, val_base),
                                 depth);
            }
            if (value_follows(r)) fail(r, "Expected separator between values", r.pos);
            return {};
        }
    }
    case ',': fail(r, "Expected value before ','", r.pos); return {};
    case ':': fail(r, "':' not as part of an object", r.pos); return {};
    case ']': fail(r, "Unmatched ']'", r.pos); return {};
    case '}': fail(r, "Unmatched '}'", r.pos); return {};
    default: break;
    }
    int64_t start = r.pos;
    while (r.pos < n && !delim(r.text[size_t(r.pos)])) r.pos++;
    // Not empty: blanks were skipped and the other delimiters have cases of their own above, so
    // tok[0] below can be read.
    std::string_view tok = r.text.substr(size_t(start), size_t(r.pos - start));
    if (Jv v; token_value(tok, &v)) return v;
    fail(r,
         tok[0] == 'f' || tok[0] == 'n' || tok[0] == 't' ? "Invalid literal"
                                                         : "Invalid numeric literal",
         r.pos);
    return {};
}

} // namespace

// False has two meanings: with *at_end set the text is used up, otherwise r.err holds the fault.
// After a success r.pos is past the value, so repeated calls read a sequence of values.
bool jv_parse_next(Reader& r, Jv& out, bool* at_end) {
    *at_end = false;
    skip_blanks(r);
    if (r.pos >= int64_t(r.text.size())) {
        *at_end = true;
        return false;
    }
    out = parse_value(r, 0);
    return r.err.empty();
}

// Accepts exactly one value with blanks around it; empty text and anything after the value give
// false.
bool jv_parse_whole(std::string_view text, Jv& out) {
    Reader r;
    r.text = text;
    bool end;
    if (!jv_parse_next(r, out, &end)) return false;
    skip_blanks(r);
    return r.pos >= int64_t(text.size());
}

std::string jv_parse_error_text(const Reader& r) {
    int64_t n = int64_t(r.text.size());
    std::string eof = r.err_pos >= n ? " at EOF" : "";
    int64_t l = std::min(r.err_pos + 1, n);
    int64_t line = 1 + r.line_base, last_nl = -1;
    for (int64_t i = 0; i < l; i++)
        if (r.text[size_t(i)] == '\n') {
            line++;
            last_nl = i;
        }
    // The reader's column base counts only while the error is on the first line of this text;
    // after a newline the column starts over.
    int64_t col = last_nl >= 0 ? l - last_nl - 1 : r.col_base + l;
    return r.err + eof + " at line " + std::to_string(line) + ", column " + std::to_string(col);
}

// Brings a number's text to one spelling without going through a double, so no digit is lost. An
// empty result means that no literal should be kept.
std::string jv_canonical_literal(std::string_view t) {
    {
        // A quick way out for text already in its final spelling: no plus, no exponent, no spare
        // leading zeros, and digits behind any point. "1.50" is returned as it is.
        size_t i = 0;
        if (i < t.size() && t[i] == '-') i++;
        size_t ds = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') i++;
        size_t int_digits = i - ds;
        bool ok = int_digits >= 1 && !(int_digits > 1 && t[ds] == '0');
        size_t frac = 0;
        if (ok && i < t.size() && t[i] == '.') {
            i++;
            while (i < t.size() && t[i] >= '0' && t[i] <= '9') i++, frac++;
            if (!frac) ok = false;
        }
        // 0.0000001 and smaller may need the exponent form, so a zero before seven or more
        // decimals takes the long way round and comes out as "1E-7".
        if (ok && i == t.size() && !(int_digits == 1 && t[ds] == '0' && frac >= 7))
            return std::string(t);
    }
    bool neg = false;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        neg = t[0] == '-';
        t.remove_prefix(1);
    }
    int64_t exp = 0;
    size_t e = t.find_first_of("eE");
    std::string_view num = t;
    if (e != std::string_view::npos) {
        std::string_view ex = t.substr(e + 1);
        if (!ex.empty() && ex[0] == '+') ex.remove_prefix(1);
        int64_t x = 0;
        auto r = std::from_chars(ex.data(), ex.data() + ex.size(), x);
        // An exponent past 64 bits keeps no literal: the number is written as its value.
        if (r.ec != std::errc() || r.ptr != ex.data() + ex.size()) return "";
        exp = x;
        num = t.substr(0, e);
    }
    std::string digits;
    int64_t frac = 0;
    size_t dot = num.find('.');
    if (dot != std::string_view::npos) {
        digits = std::string(num.substr(0, dot)) + std::string(num.substr(dot + 1));
        frac = int64_t(num.size() - dot - 1);
    } else {
        digits = std::string(num);
    }
    while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    // E is the power of ten of the last digit, nd the number of digits and A the power of the
    // first digit. 12.5e3 has digits 125, E = 3 - 1 = 2 and A = 3 + 2 - 1 = 4.
    int64_t E = exp - frac, nd = int64_t(digits.size()), A = nd + E - 1;
    std::string out = neg ? "-" : "";
    // The exponent form is for numbers whose last digit is above the units, or which are below
    // 1e-6 in magnitude: 12.5e3 becomes "1.25E+4".
    if (E >= 1 || A < -6) {
        out += digits[0];
        if (nd >= 2) out += "." + digits.substr(1);
        out += "E";
        if (A >= 0) out += "+";
        out += std::to_string(A);
    } else if (E == 0) {
        out += digits;
    } else if (-E >= nd) {
        // All digits lie behind the point: 1.5e-2 has digits 15 and E = -3, so one zero is filled
        // in and "0.015" results.
        out += "0." + std::string(size_t(-E - nd), '0') + digits;
    } else {
        out += digits.substr(0, size_t(nd + E)) + "." + digits.substr(size_t(nd + E));
    }
    return out;
}

double jv_parse_f64(std::string_view t) {
    std::string s(t);
    // std::from_chars does not accept a leading plus, which is_number_text lets through.
    if (!s.empty() && s[0] == '+') s.erase(0, 1);
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return v;
    bool neg = !s.empty() && s[0] == '-';
    size_t e = s.find_first_of("eE");
    bool big = e != std::string::npos && e + 1 < s.size() && s[e + 1] != '-';
    double m = big ? INFINITY : 0.0;
    return neg ? -m : m;
}

// Returns valid text unchanged. Otherwise each byte that starts no valid sequence becomes U+FFFD
// and decoding resumes at the very next byte, so a broken sequence can give several replacement
// characters.
std::string jv_valid_utf8(std::string_view s) {
    if (base::utf8_valid(s)) return std::string(s);
    std::string out;
    for (size_t i = 0; i < s.size();) {
        base::Utf8_Decoded d = base::utf8_decode(s, i);
        if (d.valid) {
            out.append(s.substr(i, d.len));
            i += d.len;
        } else {
            out += "\xEF\xBF\xBD";
            i++;
        }
    }
    return out;
}

// ---- Writer ----------------------------------------------------------------------------------

namespace {

// In slot order: null, false, true, number, string, array, object and object key. jv_write passes
// these slots counted from 1.
constexpr const char* kDefault_Colors[] = {"0;90", "0;39", "0;39", "0;39",
                                           "0;32", "1;39", "1;39", "1;34"};

const std::string& color_of(const Write_Opts& o, int slot) {
    // Built on first use from an empty setting, which leaves jq_colors with its defaults.
    static const Color_Table defaults = jq_colors("");
    return (o.colors ? *o.colors : defaults)[size_t(slot - 1)];
}

void put_u(std::string& out, uint32_t u) {
    char b[16];
    snprintf(b, sizeof b, "\\u%04x", u);
    out += b;
}

void nl(std::string& out, const Write_Opts& o, int depth) {
    // With neither an indent nor tabs the output stays on one line. Tabs win when both are set.
    if (!o.indent && !o.tab) return;
    out.push_back('\n');
    if (o.tab) out.append(size_t(depth), '\t');
    else out.append(size_t(depth) * size_t(o.indent), ' ');
}

void col(std::string& out, const Write_Opts& o, int slot) {
    if (!o.color) return;
    out += "\x1b[";
    out += color_of(o, slot);
    out += "m";
}
void reset(std::string& out, const Write_Opts& o) {
    if (o.color) out += "\x1b[0m";
}

} // namespace

// Starts from the defaults and overrides them one by one from fields parted by colons. "0;31::1"
// sets null to 0;31, false to an empty code and true to 1; the other slots keep their defaults.
Color_Table jq_colors(std::string_view value) {
    Color_Table t;
    for (size_t i = 0; i < t.size(); i++) t[i] = kDefault_Colors[i];
    size_t slot = 0;
    for (size_t at = 0; !value.empty() && slot < t.size(); slot++) {
        size_t end = value.find(':', at);
        std::string_view field = value.substr(at, end == std::string_view::npos ? end : end - at);
        // A field with any other character ends the reading; the fields before it stay in force.
        if (field.find_first_not_of("0123456789;") != std::string_view::npos) break;
        t[slot] = std::string(field);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return t;
}

void jv_write_string(std::string& out, std::string_view s, bool ascii) {
    out.push_back('"');
    for (size_t i = 0; i < s.size();) {
        unsigned char c = uint8_t(s[i]);
        // Plain ASCII is copied as a run. Quotes, backslashes, control characters, DEL and all
        // bytes from 0x80 up go one at a time below.
        if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7F && c < 0x80) {
            size_t j = i;
            while (j < s.size()) {
                unsigned char d = uint8_t(s[j]);
                if (d < 0x20 || d == '"' || d == '\\' || d >= 0x7F) break;
                j++;
            }
            out.append(s.substr(i, j - i));
            i = j;
            continue;
        }
        switch (c) {
        case '\b':
            out += "\\b";
            i++;
            continue;
        case '\t':
            out += "\\t";
            i++;
            continue;
        case '\n':
            out += "\\n";
            i++;
            continue;
        case '\f':
            out += "\\f";
            i++;
            continue;
        case '\r':
            out += "\\r";
            i++;
            continue;
        case '"':
            out += "\\\"";
            i++;
            continue;
        case '\\':
            out += "\\\\";
            i++;
            continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            put_u(out, c);
            i++;
            continue;
        }
        base::Utf8_Decoded d = base::utf8_decode(s, i);
        if (!d.valid) {
            // The replacement character goes out as its UTF-8 bytes in both modes.
            out += "\xEF\xBF\xBD";
            i++;
            continue;
        }
        if (!ascii) {
            out.append(s.substr(i, d.len));
        } else if (d.cp > 0xFFFF) {
            uint32_t v = d.cp - 0x10000;
            put_u(out, 0xD800 + (v >> 10));
            put_u(out, 0xDC00 + (v & 0x3FF));
        } else {
            put_u(out, d.cp);
        }
        i += d.len;
    }
    out.push_back('"');
}

// Writes the shortest digits that read back as the same double. JSON has no NaN or infinity, so
// these become null and the largest finite double.
std::string jv_format_double(double d) {
    if (std::isnan(d)) return "null";
    if (std::isinf(d)) d = d > 0 ? 1.7976931348623157e308 : -1.7976931348623157e308;
    if (d == 0) return std::signbit(d) ? "-0" : "0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    std::string_view sci(buf, size_t(r.ptr - buf));
    size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits.push_back(c);
    int64_t E = 0;
    // The exponent's plus sign is stepped over, as std::from_chars accepts none.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), E);
    // D is the number of digits and P how many places stand before the decimal point, zero or
    // negative for small fractions.
    int64_t D = int64_t(digits.size()), P = E + 1;
    std::string out = d < 0 ? "-" : "";
    // Plain notation covers a limited range only: 0.0001 has P = -3 and is written out, 0.00001
    // has P = -4 and becomes 1e-05. For a single digit, 1e15 is still written out and 1e17 becomes
    // 1e+17.
    if (P < -3 || P > D + 15) {
        out += digits[0];
        if (D >= 2) out += "." + digits.substr(1);
        out += E < 0 ? "e-" : "e+";
        int64_t m = E < 0 ? -E : E;
        // The exponent is padded to at least two digits.
        if (m < 10) out += "0";
        out += std::to_string(m);
    } else if (E >= 0) {
        if (P >= D) out += digits + std::string(size_t(P - D), '0');
        else out += digits.substr(0, size_t(P)) + "." + digits.substr(size_t(P));
    } else {
        out += "0." + std::string(size_t(-E - 1), '0') + digits;
    }
    return out;
}

// Appends the value's JSON to `out`. `depth` only sets the indentation of nested lines, and `col`
// and `reset` add nothing when colour is off.
void jv_write(std::string& out, const Jv& v, const Write_Opts& o, int depth) {
    switch (v.kind) {
    case Kind::Null:
        col(out, o, 1);
        out += "null";
        reset(out, o);
        return;
    case Kind::False:
        col(out, o, 2);
        out += "false";
        reset(out, o);
        return;
    case Kind::True:
        col(out, o, 3);
        out += "true";
        reset(out, o);
        return;
    case Kind::Number:
        col(out, o, 4);
        // A kept literal wins over the double, so long numbers leave as they came in. Negative
        // zero is kept from the integer branch, which would lose its sign.
        if (v.text) out += *v.text;
        else if (v.num == std::trunc(v.num) && std::fabs(v.num) < 1e15 &&
                 !(v.num == 0 && std::signbit(v.num)))
            out += std::to_string(int64_t(v.num));
        else out += jv_format_double(v.num);
        reset(out, o);
        return;
    case Kind::String:
        col(out, o, 5);
        jv_write_string(out, *v.text, o.ascii);
        reset(out, o);
        return;
    case Kind::Array: {
        col(out, o, 6);
        if (v.arr->items.empty()) {
            out += "[]";
            reset(out, o);
            return;
        }
        // Each element brings its own colour and reset; the bracket colour comes back before
        // every comma and again before the closing bracket.
        out += "[";
        bool first = true;
        for (const Jv& x : v.arr->items) {
            if (!first) {
                col(out, o, 6);
                out += ",";
            }
            first = false;
            nl(out, o, depth + 1);
            jv_write(out, x, o, depth + 1);
        }
        col(out, o, 6);
        nl(out, o, depth);
        col(out, o, 6);
        out += "]";
        reset(out, o);
        return;
    }
    case Kind::Object: {
        col(out, o, 7);
        if (v.obj->keys.empty()) {
            out += "{}";
            reset(out, o);
            return;
        }
        out += "{";
        std::vector<size_t> order;
        // The order is worked out only when sorting is asked for; otherwise `k` itself is the
        // position.
        if (o.sort_keys) order = key_order(*v.obj);
        size_t n = v.obj->keys.size();
        for (size_t k = 0; k < n; k++) {
            size_t i = o.sort_keys ? order[k] : k;
            if (k) out += ",";
            nl(out, o, depth + 1);
            reset(out, o);
            col(out, o, 8);
            jv_write_string(out, v.obj->keys[i], o.ascii);
            reset(out, o);
            col(out, o, 7);
            out += ":";
            if (o.indent || o.tab) out += " ";
            reset(out, o);
            jv_write(out, v.obj->vals[i], o, depth + 1);
            col(out, o, 7);
        }
        nl(out, o, depth);
        col(out, o, 7);
        out += "}";
        reset(out, o);
        return;
    }
    }
}

// ---- Writing a value straight from its text -----------------------------------------------------

namespace {

// Objects with more keys than this are left to the reader (the duplicate check is linear).
constexpr size_t Reformat_Keys = 64;
// Output is handed on in pieces of about this size.
constexpr size_t Reformat_Piece = size_t(1) << 20;

// State for rewriting one container from text to text. `s` is one scratch string for all levels,
// so its content lasts only until the next string is read; `keys` keeps its lists between objects
// at the same depth.
struct Reformat {
    Reader& r;
    std::string& out;
    const Write_Opts& o;
    void (*flush)(void*, std::string&);
    void* data;
    std::string s;                              // a string's text
    std::vector<std::vector<std::string>> keys; // the keys of the open object at each depth
};

// Reads a value as parse_value would, building nothing: false on any fault and on a repeated
// key, which parse_value reads differently from the text's order.
bool check_value(Reformat& f, int depth) {
    // Must accept nothing that parse_value would refuse, since write_value repeats the walk
    // without checks. A false here just means the ordinary reader has to handle the text.
    Reader& r = f.r;
    skip_blanks(r);
    int64_t n = int64_t(r.text.size());
    if (r.pos >= n || depth > Max_Read_Depth) return false;
    char c = r.text[size_t(r.pos)];
    switch (c) {
    case '"': return parse_string(r, f.s);
    case '[':
        r.pos++;
        skip_blanks(r);
        if (r.pos < n && r.text[size_t(r.pos)] == ']') {
            r.pos++;
            return true;
        }
        for (;;) {
            if (!check_value(f, depth + 1)) return false;
            skip_blanks(r);
            if (r.pos >= n) return false;
            // The character is consumed as it is read, so on success the position is already past
            // the closing bracket.
            char d = r.text[size_t(r.pos++)];
            if (d == ']') return true;
            if (d != ',') return false;
            skip_blanks(r);
            if (r.pos < n && r.text[size_t(r.pos)] == ']') return false;
        }
    case '{': {
        r.pos++;
        skip_blanks(r);
        if (r.pos < n && r.text[size_t(r.pos)] == '}') {
            r.pos++;
            return true;
        }
        if (f.keys.size() <= size_t(depth)) f.keys.resize(size_t(depth) + 1);
        f.keys[size_t(depth)].clear();
        for (;;) {
            skip_blanks(r);
            if (r.pos >= n || r.text[size_t(r.pos)] != '"' || !parse_string(r, f.s)) return false;
            // Fetched again for each member, because reading a nested object may resize f.keys and
            // move its inner lists.
            std::vector<std::string>& seen = f.keys[size_t(depth)];
            // The 65th key makes the whole value fall back to the ordinary reader.
            if (seen.size() >= Reformat_Keys) return false;
            for (const std::string& k : seen)
                if (k == f.s) return false;
            // Stored before the member's value is read, as that read may overwrite f.s.
            seen.push_back(f.s);
            skip_blanks(r);
            if (r.pos >= n || r.text[size_t(r.pos)] != ':') return false;
            r.pos++;
            if (!check_value(f, depth + 1)) return false;
            skip_blanks(r);
            if (r.pos >= n) return false;
            char d = r.text[size_t(r.pos++)];
            if (d == '}') return true;
            if (d != ',') return false;
            skip_blanks(r);
            if (r.pos < n && r.text[size_t(r.pos)] == '}') return false;
        }
    }
    case ',':
    case ':':
    case ']':
    case '}': return false;
    default: {
        int64_t start = r.pos;
        while (r.pos < n && !delim(r.text[size_t(r.pos)])) r.pos++;
        Jv v;
        // The token is converted only to learn whether it is valid; the value is thrown away.
        return token_value(r.text.substr(size_t(start), size_t(r.pos - start)), &v);
    }
    }
}

// Writes a value check_value accepted, as jv_write writes what parse_value reads.
void write_value(Reformat& f, int depth) {
    Reader& r = f.r;
    skip_blanks(r);
    // The buffer is offered before a value, so it can exceed the piece size by whatever the last
    // step wrote. Without a callback all the output gathers in `out`.
    if (f.out.size() >= Reformat_Piece && f.flush) f.flush(f.data, f.out);
    char c = r.text[size_t(r.pos)];
    switch (c) {
    case '"':
        parse_string(r, f.s);
        jv_write_string(f.out, f.s, f.o.ascii);
        return;
    case '[':
        r.pos++;
        skip_blanks(r);
        if (r.text[size_t(r.pos)] == ']') {
            r.pos++;
            f.out += "[]";
            return;
        }
        f.out += "[";
        for (bool first = true;; first = false) {
            if (!first) f.out += ",";
            nl(f.out, f.o, depth + 1);
            write_value(f, depth + 1);
            skip_blanks(r);
            // After a checked element only ',' or ']' can follow, so everything that is not the
            // bracket is the comma.
            if (r.text[size_t(r.pos++)] == ']') break;
        }
        nl(f.out, f.o, depth);
        f.out += "]";
        return;
    case '{':
        r.pos++;
        skip_blanks(r);
        if (r.text[size_t(r.pos)] == '}') {
            r.pos++;
            f.out += "{}";
            return;
        }
        f.out += "{";
        for (bool first = true;; first = false) {
            if (!first) f.out += ",";
            nl(f.out, f.o, depth + 1);
            skip_blanks(r);
            parse_string(r, f.s);
            jv_write_string(f.out, f.s, f.o.ascii);
            skip_blanks(r);
            r.pos++; // the colon
            f.out += ":";
            if (f.o.indent || f.o.tab) f.out += " ";
            write_value(f, depth + 1);
            skip_blanks(r);
            if (r.text[size_t(r.pos++)] == '}') break;
        }
        nl(f.out, f.o, depth);
        f.out += "}";
        return;
    default: {
        int64_t start = r.pos, n = int64_t(r.text.size());
        while (r.pos < n && !delim(r.text[size_t(r.pos)])) r.pos++;
        Jv v;
        token_value(r.text.substr(size_t(start), size_t(r.pos - start)), &v);
        // Numbers go through the same conversion as in the reader, so 1E2 leaves as 1E+2 either
        // way.
        jv_write(f.out, v, f.o, depth);
        return;
    }
    }
}

} // namespace

// Tries to format the next value without building it. On false neither `r` nor `out` has changed,
// so the caller can read the same text with jv_parse_next and get the value or its error message.
bool jv_reformat_next(Reader& r, std::string& out, const Write_Opts& o,
                      void (*flush)(void*, std::string&), void* data) {
    if (o.color || o.sort_keys || !r.err.empty()) return false;
    // All scanning happens on a copy, so positions and errors of a failed attempt stay out of `r`.
    Reader probe = r;
    skip_blanks(probe);
    if (probe.pos >= int64_t(probe.text.size())) return false;
    char c = probe.text[size_t(probe.pos)];
    // Only arrays and objects are handled here; a scalar at the top is left to the ordinary
    // reader.
    if (c != '[' && c != '{') return false;
    int64_t start = probe.pos;
    Reformat f{probe, out, o, flush, data, {}, {}};
    // The whole value is checked before the first byte is written, because output already flushed
    // could not be taken back.
    if (!check_value(f, 0) || !probe.err.empty()) return false;
    // The second pass starts again at the opening bracket.
    probe.pos = start;
    write_value(f, 0);
    r.pos = probe.pos;
    return true;
}

std::string jv_to_json(const Jv& v) {
    std::string out;
    jv_write(out, v, Write_Opts{}, 0);
    return out;
}

// A string gives its raw text without quotes; everything else gives its JSON.
std::string jv_tostring(const Jv& v) { return v.kind == Kind::String ? *v.text : jv_to_json(v); }

// Text of `limit` bytes or more is cut to limit - 4 and gets three dots: with a limit of 30, 26
// bytes and the dots make 29. `limit` must be at least 4, as the subtraction is unsigned.
std::string jq_trunc(const Jv& v, size_t limit) {
    std::string s = jv_to_json(v);
    if (s.size() >= limit) s = s.substr(0, limit - 4) + "...";
    return s;
}

} // namespace kt::jq
