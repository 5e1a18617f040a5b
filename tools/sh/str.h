// Shared byte strings and name-keyed tables of the shell state.
// `Str` is an immutable, reference-counted byte string and `Name_Map` an open-addressing hash
// table keyed by `Str`; both make a copy of a whole shell state (one per pipeline stage,
// background job and command substitution) cost a counter increment per value instead of an
// allocation and a copy. Covered by tools/sh/test/state_test.cpp.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace kivosh {

// Immutable byte string with a shared, atomically counted buffer. Copies share the bytes, so
// copies may live on different threads. The bytes are always followed by a NUL for system calls.
class Str {
public:
    Str() = default;
    Str(std::string_view s);
    Str(const char* s) : Str(std::string_view(s)) {}
    Str(const std::string& s) : Str(std::string_view(s)) {}
    Str(const Str& o) : rep_(o.rep_) { retain(); }
    Str(Str&& o) noexcept : rep_(o.rep_) { o.rep_ = nullptr; }
    Str& operator=(const Str& o) {
        if (rep_ != o.rep_) {
            Rep* old = rep_;
            rep_ = o.rep_;
            retain();
            release(old);
        }
        return *this;
    }
    Str& operator=(Str&& o) noexcept {
        if (this != &o) {
            release(rep_);
            rep_ = o.rep_;
            o.rep_ = nullptr;
        }
        return *this;
    }
    ~Str() { release(rep_); }

    std::string_view view() const {
        return rep_ ? std::string_view(bytes(rep_), rep_->len) : std::string_view();
    }
    operator std::string_view() const { return view(); }
    const char* c_str() const { return rep_ ? bytes(rep_) : ""; }
    size_t size() const { return rep_ ? rep_->len : 0; }
    bool empty() const { return size() == 0; }
    // True when both share one buffer (a copy of the other), not merely equal bytes.
    bool same_buffer(const Str& o) const { return rep_ == o.rep_; }
    // Appends where the bytes lie, the buffer growing by doubling, when no other copy shares
    // it; false (nothing done) when one does or the string is empty.
    bool try_append(std::string_view more);

    friend bool operator==(const Str& a, const Str& b) { return a.view() == b.view(); }
    friend bool operator==(const Str& a, std::string_view b) { return a.view() == b; }

    // Strings that stay for the life of the process, taken from one block instead of one
    // allocation each (the environment a shell starts with: a hundred names and values).
    // Their buffers are never freed and never counted down to one, so appending to one copies
    // it first. Bytes a pool needs for a string of n bytes:
    static constexpr size_t pool_bytes(size_t n) {
        return n ? (sizeof(Rep) + n + 1 + alignof(Rep) - 1) / alignof(Rep) * alignof(Rep) : 0;
    }
    class Pool {
    public:
        // A block of the given size (the sum of pool_bytes of the strings to come).
        explicit Pool(size_t bytes);
        Pool(const Pool&) = delete;
        Pool& operator=(const Pool&) = delete;
        // The string, from the block while it lasts, else allocated as usual.
        Str make(std::string_view s);

    private:
        char* at_ = nullptr;
        char* end_ = nullptr;
    };

private:
    struct Rep {
        std::atomic<uint32_t> refs;
        size_t len;
        size_t cap; // bytes the buffer holds, the NUL after them not counted
    };
    static char* bytes(Rep* r) { return reinterpret_cast<char*>(r + 1); }
    void retain() const {
        if (rep_) rep_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    static void release(Rep* r);

    Rep* rep_ = nullptr;
};

uint64_t name_hash(std::string_view s);

// name_hash a byte at a time, for a reader that looks at each byte of a name anyway (the
// environment's import checks them): the seed, one step per byte, then the final mix.
constexpr uint64_t kName_Hash_Seed = 1469598103934665603ull;
constexpr uint64_t name_hash_step(uint64_t h, unsigned char c) {
    return (h ^ c) * 1099511628211ull;
}
constexpr uint64_t name_hash_mix(uint64_t h) {
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 32;
    return h;
}

// Hash table from names to values: the entries lie densely at the start of one block and an
// index of 32-bit positions after them, open addressing with linear probing and backward-shift
// removal, finds them. Only the entries there are are made and touched (a start's table of the
// environment's variables touches about half the memory a table of whole slots did, a page
// less), and a copy copies only them. Iteration order is the entries' order (unspecified:
// insertion order until a removal moves the last entry into the hole; stable while the table
// is not changed). Pointers to values stay valid only until the next insertion or removal.
template <class V>
class Name_Map {
public:
    struct Entry {
        Str key;
        V value{};
    };

    Name_Map() = default;
    Name_Map(const Name_Map& o) { copy_from(o); }
    Name_Map(Name_Map&& o) noexcept { steal(o); }
    Name_Map& operator=(const Name_Map& o) {
        if (this != &o) {
            clear_all();
            copy_from(o);
        }
        return *this;
    }
    Name_Map& operator=(Name_Map&& o) noexcept {
        if (this != &o) {
            clear_all();
            steal(o);
        }
        return *this;
    }
    ~Name_Map() { clear_all(); }

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    V* find(std::string_view name) {
        size_t i = locate(name, name_hash(name));
        return i == npos ? nullptr : &items_[i].entry.value;
    }
    const V* find(std::string_view name) const { return const_cast<Name_Map*>(this)->find(name); }
    bool contains(std::string_view name) const { return find(name) != nullptr; }

    // The value under name, inserted default-constructed when missing; `inserted` tells which.
    V& slot(std::string_view name, bool* inserted = nullptr) {
        uint64_t h = name_hash(name);
        size_t i = locate(name, h);
        if (i != npos) {
            if (inserted) *inserted = false;
            return items_[i].entry.value;
        }
        if (inserted) *inserted = true;
        return insert_new(Str(name), h).value;
    }
    // Stores value under name; an existing entry keeps its key and gets the new value.
    V& put(std::string_view name, V value) {
        V& v = slot(name);
        v = std::move(value);
        return v;
    }
    // As slot, with the key given as a string already made (it is kept when the name is new).
    V& slot_key(Str key, bool* inserted) {
        uint64_t h = name_hash(key.view());
        size_t i = locate(key.view(), h);
        *inserted = i == npos;
        return i != npos ? items_[i].entry.value : insert_new(std::move(key), h).value;
    }
    // As slot_key, with the key's name_hash already known.
    V& slot_key_hashed(Str key, uint64_t h, bool* inserted) {
        size_t i = locate(key.view(), h);
        *inserted = i == npos;
        return i != npos ? items_[i].entry.value : insert_new(std::move(key), h).value;
    }
    // As put, with the key given as a string already made (it is kept when the name is new).
    V& put_key(Str key, V value) {
        uint64_t h = name_hash(key.view());
        size_t i = locate(key.view(), h);
        V& v = i != npos ? items_[i].entry.value : insert_new(std::move(key), h).value;
        v = std::move(value);
        return v;
    }
    bool erase(std::string_view name) {
        size_t i = locate(name, name_hash(name));
        if (i == npos) return false;
        erase_at(i);
        return true;
    }
    void clear() { clear_all(); }
    // Makes room for n entries in all, so filling the map up to n never moves its entries.
    // The block holds room for just those n (the buckets still a quarter empty), so none of
    // it lies unused between the entries and the index.
    void reserve(size_t n) {
        size_t want = 8;
        while (want * 3 < n * 4) want *= 2;
        if (room_ < n) regrow(std::max(want, cap_), std::max(n, count_));
    }

    class Iter {
    public:
        Iter(const Name_Map* m, size_t i) : m_(m), i_(i) {}
        Entry& operator*() const { return m_->items_[i_].entry; }
        Entry* operator->() const { return &m_->items_[i_].entry; }
        Iter& operator++() {
            ++i_;
            return *this;
        }
        bool operator!=(const Iter& o) const { return i_ != o.i_; }
        bool operator==(const Iter& o) const { return i_ == o.i_; }

    private:
        const Name_Map* m_;
        size_t i_;
    };
    Iter begin() const { return Iter(this, 0); }
    Iter end() const { return Iter(this, count_); }

private:
    static constexpr size_t npos = ~size_t(0);
    struct Item {
        uint64_t hash = 0;
        Entry entry;
    };
    static_assert(sizeof(Item) % alignof(uint32_t) == 0);

    // Entries a table of cap buckets holds at most: three quarters, so probe runs stay short.
    static size_t room_for(size_t cap) { return cap - cap / 4; }
    // One block: room entries, then cap buckets (0 empty, else a position + 1).
    static Item* block_new(size_t cap, size_t room, uint32_t** index) {
        char* mem =
            static_cast<char*>(::operator new(room * sizeof(Item) + cap * sizeof(uint32_t)));
        *index = reinterpret_cast<uint32_t*>(mem + room * sizeof(Item));
        std::memset(*index, 0, cap * sizeof(uint32_t));
        return reinterpret_cast<Item*>(mem);
    }

    // The bucket holding entry i (which must be in the map).
    size_t bucket_of(size_t i) const {
        size_t mask = cap_ - 1;
        size_t b = items_[i].hash & mask;
        while (index_[b] != i + 1) b = (b + 1) & mask;
        return b;
    }
    size_t locate(std::string_view name, uint64_t h) const {
        if (cap_ == 0) return npos;
        size_t mask = cap_ - 1;
        for (size_t b = h & mask;; b = (b + 1) & mask) {
            uint32_t at = index_[b];
            if (at == 0) return npos;
            const Item& it = items_[at - 1];
            if (it.hash == h && it.entry.key.view() == name) return at - 1;
        }
    }
    void place(size_t i) {
        size_t mask = cap_ - 1;
        size_t b = items_[i].hash & mask;
        while (index_[b] != 0) b = (b + 1) & mask;
        index_[b] = uint32_t(i + 1);
    }
    Entry& insert_new(Str key, uint64_t h) {
        if (count_ + 1 > room_) {
            size_t ncap = cap_ == 0 ? 8 : count_ + 1 > room_for(cap_) ? cap_ * 2 : cap_;
            regrow(ncap, room_for(ncap));
        }
        Item* it = new (&items_[count_]) Item();
        it->hash = h;
        it->entry.key = std::move(key);
        place(count_);
        ++count_;
        return it->entry;
    }
    // A block of ncap buckets (a power of two) and room for nroom entries (at least the
    // entries there are, at most room_for(ncap)), the entries moved over.
    void regrow(size_t ncap, size_t nroom) {
        uint32_t* index = nullptr;
        Item* items = block_new(ncap, nroom, &index);
        for (size_t i = 0; i < count_; ++i) {
            new (&items[i]) Item(std::move(items_[i]));
            items_[i].~Item();
        }
        ::operator delete(static_cast<void*>(items_));
        items_ = items;
        index_ = index;
        cap_ = ncap;
        room_ = nroom;
        for (size_t i = 0; i < count_; ++i) place(i);
    }
    void erase_at(size_t i) {
        size_t mask = cap_ - 1;
        size_t hole = bucket_of(i);
        // Backward shift: pull later members of the probe run into the hole.
        for (size_t j = (hole + 1) & mask; index_[j] != 0; j = (j + 1) & mask) {
            size_t home = items_[index_[j] - 1].hash & mask;
            // Bucket j may move to the hole when its home is not in the cyclic range (hole, j].
            bool in_range = (hole < j) ? (home > hole && home <= j) : (home > hole || home <= j);
            if (in_range) continue;
            index_[hole] = index_[j];
            hole = j;
        }
        index_[hole] = 0;
        // The last entry fills the gap, so the entries stay dense.
        size_t last = count_ - 1;
        if (i != last) {
            index_[bucket_of(last)] = uint32_t(i + 1);
            items_[i] = std::move(items_[last]);
        }
        items_[last].~Item();
        --count_;
    }
    void copy_from(const Name_Map& o) {
        if (o.count_ == 0) return;
        uint32_t* index = nullptr;
        Item* items = block_new(o.cap_, o.room_, &index);
        for (size_t i = 0; i < o.count_; ++i) new (&items[i]) Item(o.items_[i]);
        std::memcpy(index, o.index_, o.cap_ * sizeof *index);
        items_ = items;
        index_ = index;
        cap_ = o.cap_;
        room_ = o.room_;
        count_ = o.count_;
    }
    void steal(Name_Map& o) {
        items_ = o.items_;
        index_ = o.index_;
        cap_ = o.cap_;
        room_ = o.room_;
        count_ = o.count_;
        o.items_ = nullptr;
        o.index_ = nullptr;
        o.cap_ = o.room_ = o.count_ = 0;
    }
    void clear_all() {
        for (size_t i = 0; i < count_; ++i) items_[i].~Item();
        ::operator delete(static_cast<void*>(items_));
        items_ = nullptr;
        index_ = nullptr;
        cap_ = room_ = count_ = 0;
    }

    Item* items_ = nullptr;     // count_ entries made, room_ in the block
    uint32_t* index_ = nullptr; // cap_ buckets, after the entries' room
    size_t cap_ = 0;
    size_t room_ = 0; // at most room_for(cap_)
    size_t count_ = 0;
};

} // namespace kivosh
