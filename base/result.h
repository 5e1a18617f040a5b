// Result of a procedure that can fail: a value or an error, passed up by the caller.
// Our own small type rather than std::expected because the fuzz builds use clang, which cannot
// compile libstdc++ 12's <expected>. Covered by base/test/result_test.cpp.
#pragma once

#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

template <class E>
struct Err {
    E error;
};

// base::err(e) is the error side of a Result: `return base::err(Io_Error::Not_Found);`
template <class E>
Err<std::decay_t<E>> err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    Result() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
    Result(const T& v) : v_(std::in_place_index<0>, v) {}
    Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
    template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Result>) Result(U&& v)
        : v_(std::in_place_index<0>, std::forward<U>(v)) {}
    template <class G>
    Result(Err<G> e) : v_(std::in_place_index<1>, Err<E>{E(std::move(e.error))}) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & {
        check(has_value());
        return *std::get_if<0>(&v_);
    }
    const T& value() const& {
        check(has_value());
        return *std::get_if<0>(&v_);
    }
    T&& value() && {
        check(has_value());
        return std::move(*std::get_if<0>(&v_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    template <class U>
    T value_or(U&& other) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(other));
    }

    E& error() & {
        check(!has_value());
        return std::get_if<1>(&v_)->error;
    }
    const E& error() const& {
        check(!has_value());
        return std::get_if<1>(&v_)->error;
    }
    E&& error() && {
        check(!has_value());
        return std::move(std::get_if<1>(&v_)->error);
    }

private:
    static void check(bool b) {
        if (!b) std::abort();
    }
    std::variant<T, Err<E>> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() : ok_(true) {}
    template <class G>
    Result(Err<G> e) : ok_(false), err_(std::move(e.error)) {}

    bool has_value() const { return ok_; }
    explicit operator bool() const { return ok_; }
    void value() const {
        if (!ok_) std::abort();
    }
    E& error() & {
        if (ok_) std::abort();
        return err_;
    }
    const E& error() const& {
        if (ok_) std::abort();
        return err_;
    }

private:
    bool ok_;
    E err_{};
};

} // namespace base
