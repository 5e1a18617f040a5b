// The line reader of the line-oriented filters, and the loop over their operands.
// Covered by tools/cmd/test/filters_unit_test.cpp and the filters' rows.
#include <cstring>
#include <new>

#include "tools/cmd/kt/common.h"
#include "tools/cmd/kt/fs.h"
#include "tools/cmd/kt/line_reader.h"
#include "tools/cmd/kt/out.h"
#include "tools/cmd/kt/text_io.h"

namespace kt {

Line_Reader lr_make(Stream* s) {
    Line_Reader r;
    r.stream = s;
    r.buf.alloc = t_out.alloc;
    Alloc_Site_Scope here;
    if (!base::array_reserve(r.buf, Lr_First_Buffer)) throw std::bad_alloc();
    return r;
}

bool lr_next(Line_Reader& r, char delim, std::string_view* record, bool* had_delim) {
    base::Array<char>& b = r.buf;
    for (;;) {
        int64_t from = r.start + r.scanned;
        if (from < b.len) {
            // glibc's memchr compares whole vectors at a time.
            const void* hit =
                std::memchr(b.data + from, (unsigned char)delim, size_t(b.len - from));
            if (hit) {
                int64_t p = static_cast<const char*>(hit) - b.data;
                *record = {b.data + r.start, size_t(p - r.start)};
                *had_delim = true;
                r.start = p + 1;
                r.scanned = 0;
                return true;
            }
        }
        r.scanned = b.len - r.start;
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
        if (r.start > 0) {
            std::memmove(b.data, b.data + r.start, size_t(b.len - r.start));
            b.len -= r.start;
            r.start = 0;
        }
        if (b.cap - b.len < Lr_Min_Read) {
            Alloc_Site_Scope here;
            if (!base::array_reserve(b, b.cap * 2)) throw std::bad_alloc();
        }
        Io_Result got = in_read(r.stream, b.data + b.len, size_t(b.cap - b.len));
        if (got.count > 0) {
            b.len += got.count;
        } else {
            r.at_end = true;
            r.read_error = got.err;
        }
    }
}

void lr_destroy(Line_Reader& r) { base::array_free(r.buf); }

// ---- rev -------------------------------------------------------------------------------------

int each_record(std::span<const std::string_view> names, char delim, Record_Sink sink) {
    static constexpr std::string_view standard_input[] = {"-"};
    if (names.empty()) names = standard_input;
    int status = 0;
    for (std::string_view name : names) {
        if (t_out.write_failed) break;
        File_Handle fh;
        Stream* s = &t_out.in;
        if (name != "-") {
            auto f = fs_open(name, Open_Read, 0);
            if (!f) {
                fail("%s: %s", quotef(name).data(), std::string(err_text(f.error())).c_str());
                status = 1;
                continue;
            }
            fh = std::move(*f);
            s = fh.stream();
        }
        Line_Reader_Scope lr(s);
        std::string_view rec;
        bool had = false;
        while (!t_out.write_failed && lr_next(lr.r, delim, &rec, &had)) sink.fn(sink.ctx, rec, had);
        if (lr.r.read_error) {
            fail("%s: read error: %s", quotef(name).data(),
                 std::string(err_text(lr.r.read_error)).c_str());
            status = 1;
        }
    }
    return status;
}

} // namespace kt
