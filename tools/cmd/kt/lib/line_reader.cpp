// The line reader of the line-oriented filters, and the loop over their operands.
// Covered by tools/cmd/test/filters_unit_test.cpp and the filters' rows.
#include <cstring>
#include <new>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/line_reader.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"

namespace kt {

Line_Reader lr_make(Tool_Ctx& cx, Stream* s) {
    Line_Reader r;
    r.stream = s;
    r.buf.alloc = cx.alloc;
    Alloc_Site_Scope here;
    if (!base::array_reserve(r.buf, Lr_First_Buffer)) throw std::bad_alloc();
    return r;
}

namespace {

// Reads more input after moving the unread bytes to the front; the buffer doubles when less than
// Lr_Min_Read is free. At the end of input (or a read error) `at_end` is set.
void lr_fill(Tool_Ctx& cx, Line_Reader& r) {
    base::Array<char>& b = r.buf;
    if (r.start > 0) {
        std::memmove(b.data, b.data + r.start, size_t(b.len - r.start));
        b.len -= r.start;
        r.start = 0;
    }
    if (b.cap - b.len < Lr_Min_Read) {
        Alloc_Site_Scope here;
        if (!base::array_reserve(b, b.cap * 2)) throw std::bad_alloc();
    }
    Io_Result got = in_read(cx, r.stream, b.data + b.len, size_t(b.cap - b.len));
    if (got.count > 0) {
        b.len += got.count;
    } else {
        r.at_end = true;
        r.read_error = got.err;
    }
}

// The record up to the next delimiter in the buffer, if there is one.
bool lr_take_delimited(Line_Reader& r, char delim, std::string_view* record) {
    base::Array<char>& b = r.buf;
    int64_t from = r.start + r.scanned;
    if (from < b.len) {
        // glibc's memchr compares whole vectors at a time.
        const void* hit = std::memchr(b.data + from, (unsigned char)delim, size_t(b.len - from));
        if (hit) {
            int64_t p = static_cast<const char*>(hit) - b.data;
            *record = {b.data + r.start, size_t(p - r.start)};
            r.start = p + 1;
            r.scanned = 0;
            return true;
        }
    }
    r.scanned = b.len - r.start;
    return false;
}

// Where a piece of [0, n) may end without cutting a UTF-8 sequence short.
int64_t whole_utf8_end(const char* p, int64_t n) {
    for (int64_t back = 1; back <= 3 && back <= n; back++) {
        auto c = (unsigned char)p[n - back];
        if (c < 0x80) return n;
        if (c >= 0xC0) {
            int64_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            return need > back ? n - back : n;
        }
    }
    return n;
}

} // namespace

bool lr_next(Tool_Ctx& cx, Line_Reader& r, char delim, std::string_view* record, bool* had_delim) {
    base::Array<char>& b = r.buf;
    for (;;) {
        if (lr_take_delimited(r, delim, record)) {
            *had_delim = true;
            return true;
        }
        if (r.at_end) {
            *had_delim = false;
            if (b.len > r.start) {
                *record = {b.data + r.start, size_t(b.len - r.start)};
                r.start = b.len;
                r.scanned = 0;
                return true;
            }
            *record = {};
            return false;
        }
        lr_fill(cx, r);
    }
}

bool lr_next_piece(Tool_Ctx& cx, Line_Reader& r, char delim, std::string_view* piece, bool* ended,
                   bool* had_delim) {
    base::Array<char>& b = r.buf;
    for (;;) {
        if (lr_take_delimited(r, delim, piece)) {
            *ended = *had_delim = true;
            r.in_record = false;
            return true;
        }
        if (r.at_end || b.len - r.start >= Lr_Piece_Max) {
            int64_t end = b.len;
            *ended = r.at_end;
            *had_delim = false;
            if (!r.at_end) end = r.start + whole_utf8_end(b.data + r.start, b.len - r.start);
            // At the end of input an empty piece still ends a record begun by earlier pieces.
            if (end == r.start && r.at_end && !r.in_record) {
                *piece = {};
                return false;
            }
            *piece = {b.data + r.start, size_t(end - r.start)};
            r.start = end;
            r.scanned = b.len - end;
            r.in_record = !*ended;
            return true;
        }
        lr_fill(cx, r);
    }
}

void lr_destroy(Line_Reader& r) { base::array_free(r.buf); }

namespace {

// The operand loop shared by each_record and each_piece: opens each operand, reads it through a
// line reader with `read`, and reports what cannot be opened or read.
template <class Read>
int each_input(Tool_Ctx& cx, std::span<const std::string_view> names, Read read) {
    // Made here, not a constant: a constant view is a pointer for the loader to rewrite.
    const std::string_view standard_input[] = {"-"};
    if (names.empty()) names = standard_input;
    int status = 0;
    for (std::string_view name : names) {
        if (cx.write_failed) break;
        File_Handle fh;
        Stream* s = &cx.in;
        if (name != "-") {
            auto f = fs_open(cx, name, Open_Read, 0);
            if (!f) {
                fail(cx, "%s: %s", quotef(cx, name).data(),
                     std::string(err_text(f.error())).c_str());
                status = 1;
                continue;
            }
            fh = std::move(*f);
            s = fh.stream();
        }
        Line_Reader_Scope lr(cx, s);
        read(lr.r);
        if (lr.r.read_error) {
            fail(cx, "%s: read error: %s", quotef(cx, name).data(),
                 std::string(err_text(lr.r.read_error)).c_str());
            status = 1;
        }
    }
    return status;
}

} // namespace

int each_record(Tool_Ctx& cx, std::span<const std::string_view> names, char delim,
                Record_Sink sink) {
    return each_input(cx, names, [&](Line_Reader& r) {
        std::string_view rec;
        bool had = false;
        while (!cx.write_failed && lr_next(cx, r, delim, &rec, &had)) sink.fn(sink.ctx, rec, had);
    });
}

int each_piece(Tool_Ctx& cx, std::span<const std::string_view> names, char delim, Piece_Sink sink) {
    return each_input(cx, names, [&](Line_Reader& r) {
        std::string_view piece;
        bool ended = false, had = false;
        while (!cx.write_failed && lr_next_piece(cx, r, delim, &piece, &ended, &had))
            sink.fn(sink.ctx, piece, ended, had);
    });
}

} // namespace kt
