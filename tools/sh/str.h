// Shared byte strings and name-keyed tables of the shell state.
// `Str` is an immutable, reference-counted byte string and `Name_Map` an open-addressing hash
// table keyed by `Str`; both make a copy of a whole shell state (one per pipeline stage,
// background job and command substitution) cost a counter increment per value instead of an
// allocation and a copy. Covered by tools/sh/test/state_test.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Hash table from names to values, open addressing with linear probing and backward-shift
// removal. Iteration order is the slot order (unspecified, stable while the table is not
// changed). Pointers to values stay valid only until the next insertion or removal.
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
        return i == npos ? nullptr : &slots_[i].entry.value;
    }
    const V* find(std::string_view name) const { return const_cast<Name_Map*>(this)->find(name); }
    bool contains(std::string_view name) const { return find(name) != nullptr; }

    // The value under name, inserted default-constructed when missing; `inserted` tells which.
    V& slot(std::string_view name, bool* inserted = nullptr) {
        uint64_t h = name_hash(name);
        size_t i = locate(name, h);
        if (i != npos) {
            if (inserted) *inserted = false;
            return slots_[i].entry.value;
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
    // As put, with the key given as a string already made (it is kept when the name is new).
    V& put_key(Str key, V value) {
        uint64_t h = name_hash(key.view());
        size_t i = locate(key.view(), h);
        V& v = i != npos ? slots_[i].entry.value : insert_new(std::move(key), h).value;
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
    void reserve(size_t n) {
        size_t want = 8;
        while (want * 3 < n * 4) want *= 2;
        if (cap_ < want) rehash(want);
    }

    class Iter {
    public:
        Iter(const Name_Map* m, size_t i) : m_(m), i_(i) { skip(); }
        Entry& operator*() const { return m_->slots_[i_].entry; }
        Entry* operator->() const { return &m_->slots_[i_].entry; }
        Iter& operator++() {
            ++i_;
            skip();
            return *this;
        }
        bool operator!=(const Iter& o) const { return i_ != o.i_; }
        bool operator==(const Iter& o) const { return i_ == o.i_; }

    private:
        void skip() {
            while (i_ < m_->cap_ && !m_->slots_[i_].used) ++i_;
        }
        const Name_Map* m_;
        size_t i_;
    };
    Iter begin() const { return Iter(this, 0); }
    Iter end() const { return Iter(this, cap_); }

private:
    static constexpr size_t npos = ~size_t(0);
    struct Slot {
        uint64_t hash = 0;
        bool used = false;
        Entry entry;
    };

    size_t locate(std::string_view name, uint64_t h) const {
        if (cap_ == 0) return npos;
        size_t mask = cap_ - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (!s.used) return npos;
            if (s.hash == h && s.entry.key.view() == name) return i;
        }
    }
    Entry& insert_new(Str key, uint64_t h) {
        // Grow at three quarters full so probe runs stay short.
        if ((count_ + 1) * 4 > cap_ * 3) grow();
        size_t mask = cap_ - 1;
        size_t i = h & mask;
        while (slots_[i].used) i = (i + 1) & mask;
        Slot& s = slots_[i];
        s.used = true;
        s.hash = h;
        s.entry.key = std::move(key);
        ++count_;
        return s.entry;
    }
    void grow() { rehash(cap_ ? cap_ * 2 : 8); }
    void rehash(size_t ncap) {
        Slot* old = slots_;
        size_t ocap = cap_;
        slots_ = new Slot[ncap];
        cap_ = ncap;
        for (size_t j = 0; j < ocap; ++j) {
            if (!old[j].used) continue;
            size_t i = old[j].hash & (ncap - 1);
            while (slots_[i].used) i = (i + 1) & (ncap - 1);
            slots_[i].used = true;
            slots_[i].hash = old[j].hash;
            slots_[i].entry = std::move(old[j].entry);
        }
        delete[] old;
    }
    void erase_at(size_t i) {
        size_t mask = cap_ - 1;
        // Backward shift: pull later members of the probe run into the hole.
        for (size_t j = (i + 1) & mask; slots_[j].used; j = (j + 1) & mask) {
            size_t home = slots_[j].hash & mask;
            // Entry j may move to i when its home is not in the cyclic range (i, j].
            bool in_range = (i < j) ? (home > i && home <= j) : (home > i || home <= j);
            if (in_range) continue;
            slots_[i].hash = slots_[j].hash;
            slots_[i].entry = std::move(slots_[j].entry);
            i = j;
        }
        slots_[i].used = false;
        slots_[i].hash = 0;
        slots_[i].entry = Entry{};
        --count_;
    }
    void copy_from(const Name_Map& o) {
        if (o.count_ == 0) return;
        slots_ = new Slot[o.cap_];
        cap_ = o.cap_;
        for (size_t j = 0; j < cap_; ++j) slots_[j] = o.slots_[j];
        count_ = o.count_;
    }
    void steal(Name_Map& o) {
        slots_ = o.slots_;
        cap_ = o.cap_;
        count_ = o.count_;
        o.slots_ = nullptr;
        o.cap_ = o.count_ = 0;
    }
    void clear_all() {
        delete[] slots_;
        slots_ = nullptr;
        cap_ = count_ = 0;
    }

    Slot* slots_ = nullptr;
    size_t cap_ = 0;
    size_t count_ = 0;
};

} // namespace kivosh
