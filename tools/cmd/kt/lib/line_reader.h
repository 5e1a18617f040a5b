// The line reader of the line-oriented filters (rev, fold, paste, expand, unexpand, and the
// sorting and comparing commands): splits a stream into records ended by one delimiter byte and
// hands each out as a view into its own buffer, with no copy and no allocation per record.
// Defined in line_reader.cpp. Covered by tools/cmd/test/filters_unit_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "base/mem.h"
#include "tools/cmd/kt/lib/io.h"

namespace kt {

struct Tool_Ctx;

// The first buffer; it grows by doubling only while a record does not fit.
inline constexpr int64_t Lr_First_Buffer = 262144;
// A refill always asks for at least this much room.
inline constexpr int64_t Lr_Min_Read = 65536;

struct Line_Reader {
    Stream* stream = nullptr; // borrowed: never closed by the reader
    base::Array<char> buf;    // len: one past the last byte read
    int64_t start = 0;        // first byte not yet handed out
    int64_t scanned = 0;      // bytes after start known to hold no delimiter
    bool at_end = false;
    bool in_record = false; // lr_next_piece handed out part of a record and not its end
    Error read_error;       // the error of the read that ended the input, if any
};

// A record longer than this is handed out by lr_next_piece in pieces: the buffer then never grows
// past its first size, since a refill always finds Lr_Min_Read bytes free.
inline constexpr int64_t Lr_Piece_Max = Lr_First_Buffer - Lr_Min_Read;

// A reader over `s` with its first buffer (std::bad_alloc when that cannot be had).
Line_Reader lr_make(Tool_Ctx& cx, Stream* s);
// The next record without its delimiter; `had_delim` tells whether a delimiter ended it. False
// when nothing is left. The view is valid until the next call or lr_destroy.
bool lr_next(Tool_Ctx& cx, Line_Reader& r, char delim, std::string_view* record, bool* had_delim);
// The next piece of a record, for commands that work through a record without holding it: the
// whole record when it is short, else pieces of about Lr_Piece_Max bytes that never end inside a
// UTF-8 sequence. `ended` tells whether the piece ends the record and `had_delim` then whether a
// delimiter ended it. False when nothing is left.
bool lr_next_piece(Tool_Ctx& cx, Line_Reader& r, char delim, std::string_view* piece, bool* ended,
                   bool* had_delim);
void lr_destroy(Line_Reader& r);

// Owns a reader for a scope, so that a command ended by unwinding frees its buffer.
struct Line_Reader_Scope {
    Line_Reader r;
    Line_Reader_Scope(Tool_Ctx& cx, Stream* s) : r(lr_make(cx, s)) {}
    ~Line_Reader_Scope() { lr_destroy(r); }
    Line_Reader_Scope(const Line_Reader_Scope&) = delete;
    Line_Reader_Scope& operator=(const Line_Reader_Scope&) = delete;
};

// Where each_record hands the records.
struct Record_Sink {
    void (*fn)(void* ctx, std::string_view record, bool had_delim);
    void* ctx;
};

// Where each_piece hands the pieces of records (see lr_next_piece).
struct Piece_Sink {
    void (*fn)(void* ctx, std::string_view piece, bool ended, bool had_delim);
    void* ctx;
};

// Hands every record of every operand (none means "-", standard input) to the sink, reporting
// files that cannot be opened or read the way the filters do, and stopping once output fails.
// Returns the status: 0, or 1 after any such error.
int each_record(Tool_Ctx& cx, std::span<const std::string_view> names, char delim,
                Record_Sink sink);

// The same with the records in pieces.
int each_piece(Tool_Ctx& cx, std::span<const std::string_view> names, char delim, Piece_Sink sink);

template <class Fn>
int each_piece(Tool_Ctx& cx, std::span<const std::string_view> names, char delim, Fn&& fn) {
    using F = std::remove_reference_t<Fn>;
    return each_piece(cx, names, delim,
                      Piece_Sink{[](void* c, std::string_view p, bool e, bool h) {
                                     (*static_cast<F*>(c))(p, e, h);
                                 },
                                 (void*)&fn});
}

template <class Fn>
int each_record(Tool_Ctx& cx, std::span<const std::string_view> names, char delim, Fn&& fn) {
    using F = std::remove_reference_t<Fn>;
    return each_record(
        cx, names, delim,
        Record_Sink{[](void* c, std::string_view r, bool h) { (*static_cast<F*>(c))(r, h); },
                    (void*)&fn});
}

} // namespace kt
