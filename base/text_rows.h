// Constant tables whose rows hold texts, kept as one block of characters and offsets instead
// of pointers: a program that starts often (the shell links every tool command) has nothing
// to relocate in them at load, so their pages stay shared with the file. A row is handed out
// by value with its texts pointing into the block, each followed by a NUL as a literal is (code
// that hands a text's data to C keeps working). Covered by base/test/text_rows_test.cpp.
//
//     constexpr Row source[] = {{"pid", "PID", 7}, ...};   // only read by the compiler
//     constexpr auto rows = base::text_rows<source, &Row::keyword, &Row::header>();
//     for (const Row& r : rows) ...                          // as over the array
//
// A plain list of texts names base::whole_row in place of members. Texts are std::string_view
// or `const char*` members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <utility>

namespace base {

// Names the row itself as its one text (a table of std::string_view).
struct Whole_Row {};
inline constexpr Whole_Row whole_row{};

template <auto Text, class Row>
constexpr auto& row_text(Row& r) {
    if constexpr (std::is_same_v<std::remove_cv_t<decltype(Text)>, Whole_Row>) return r;
    else return r.*Text;
}

// A text member is a std::string_view or a `const char*` (which then points at its NUL-ended
// text in the block; a null one does not compile, as the block cannot tell it from "").
template <class T>
consteval std::string_view source_text(const T& t) {
    if constexpr (std::is_pointer_v<T>) {
        if (!t) throw "a null text cannot be kept in a block of texts";
        return std::string_view(t);
    } else {
        return t;
    }
}

template <class T>
constexpr void set_text(T& member, std::string_view s) {
    if constexpr (std::is_pointer_v<T>) member = s.data();
    else member = s;
}

template <class Row, size_t N, size_t Chars, auto... Texts>
class Text_Rows {
public:
    static constexpr size_t kTexts = sizeof...(Texts);

    constexpr size_t size() const { return N; }
    constexpr Row operator[](size_t i) const {
        Row r = rows_[i];
        size_t k = 0;
        (set_text(row_text<Texts>(r), text(i, k++)), ...);
        return r;
    }

    class Iter {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Row;
        using difference_type = std::ptrdiff_t;
        using reference = Row;
        using pointer = void;

        constexpr Iter() = default;
        constexpr Iter(const Text_Rows* t, size_t i) : t_(t), i_(i) {}
        constexpr Row operator*() const { return (*t_)[i_]; }
        constexpr Iter& operator++() {
            ++i_;
            return *this;
        }
        constexpr Iter operator++(int) {
            Iter was = *this;
            ++i_;
            return was;
        }
        constexpr bool operator==(const Iter& o) const { return i_ == o.i_; }

    private:
        const Text_Rows* t_ = nullptr;
        size_t i_ = 0;
    };
    constexpr Iter begin() const { return Iter(this, 0); }
    constexpr Iter end() const { return Iter(this, N); }

    // Filled by text_rows below: the rows with their texts left empty, the texts' offsets
    // (one more than there are texts, so each ends, with its NUL, where the next begins) and the
    // characters.
    Row rows_[N];
    uint32_t at_[N * kTexts + 1];
    char chars_[Chars];

private:
    constexpr std::string_view text(size_t i, size_t k) const {
        size_t j = i * kTexts + k;
        return std::string_view(chars_ + at_[j], at_[j + 1] - at_[j] - 1);
    }
};

template <auto& Source, auto... Texts>
consteval size_t text_rows_chars() {
    size_t n = 1; // never an empty block
    for (auto r : Source) ((n += source_text(row_text<Texts>(r)).size() + 1), ...);
    return n;
}

template <auto& Source, auto... Texts>
consteval auto text_rows() {
    using Row = std::remove_cvref_t<decltype(Source[0])>;
    constexpr size_t kRows = std::size(Source);
    Text_Rows<Row, kRows, text_rows_chars<Source, Texts...>(), Texts...> t{};
    size_t at = 0, j = 0;
    auto put = [&](std::string_view s) {
        t.at_[j++] = uint32_t(at);
        for (char c : s) t.chars_[at++] = c;
        t.chars_[at++] = 0;
    };
    for (size_t i = 0; i < kRows; ++i) {
        t.rows_[i] = Source[i];
        Row r = Source[i];
        ((put(source_text(row_text<Texts>(r))), row_text<Texts>(t.rows_[i]) = {}), ...);
    }
    t.at_[j] = uint32_t(at);
    return t;
}

// The member M of row i of the constant table Rows (i < its size; else a zero value), chosen by
// code rather than read from a table: for members that are pointers, such as procedures, which
// an array would keep for the loader to rewrite at every start. The compiler makes a jump table
// of offsets from it.
template <auto& Rows, auto M, size_t... I>
constexpr auto row_member_at(size_t i, std::index_sequence<I...>) {
    std::remove_cvref_t<decltype(Rows[0].*M)> v{};
    (void)((i == I ? (v = Rows[I].*M, true) : false) || ...);
    return v;
}

template <auto& Rows, auto M>
constexpr auto row_member(size_t i) {
    return row_member_at<Rows, M>(i, std::make_index_sequence<std::size(Rows)>());
}

} // namespace base
