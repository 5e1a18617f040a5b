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
    r.alloc = t_out.alloc;
    r.buf = static_cast<char*>(mem_alloc(r.alloc, size_t(Lr_First_Buffer), 64, false));
    if (!r.buf) throw std::bad_alloc();
    r.cap = Lr_First_Buffer;
    return r;
}

bool lr_next(Line_Reader& r, char delim, std::string_view* record, bool* had_delim) {
    for (;;) {
        int64_t from = r.start + r.scanned;
        if (from < r.end) {
            // glibc's memchr compares whole vectors at a time.
            const void* hit = std::memchr(r.buf + from, (unsigned char)delim, size_t(r.end - from));
            if (hit) {
                int64_t p = static_cast<const char*>(hit) - r.buf;
                *record = {r.buf + r.start, size_t(p - r.start)};
                *had_delim = true;
                r.start = p + 1;
                r.scanned = 0;
                return true;
            }
        }
        r.scanned = r.end - r.start;
        if (r.at_end) {
            *had_delim = false;
            if (r.end > r.start) {
                *record = {r.buf + r.start, size_t(r.end - r.start)};
                r.start = r.end;
                r.scanned = 0;
                return true;
            }
            *record = {};
            return false;
        }
        if (r.start > 0) {
            std::memmove(r.buf, r.buf + r.start, size_t(r.end - r.start));
            r.end -= r.start;
            r.start = 0;
        }
        if (r.cap - r.end < Lr_Min_Read) {
            auto* bigger = static_cast<char*>(mem_alloc(r.alloc, size_t(r.cap) * 2, 64, false));
            if (!bigger) throw std::bad_alloc();
            std::memcpy(bigger, r.buf, size_t(r.end));
            mem_free(r.alloc, r.buf, size_t(r.cap));
            r.buf = bigger;
            r.cap *= 2;
        }
        Io_Result got = in_read(r.stream, r.buf + r.end, size_t(r.cap - r.end));
        if (got.count > 0) {
            r.end += got.count;
        } else {
            r.at_end = true;
            r.read_error = got.err;
        }
    }
}

void lr_destroy(Line_Reader& r) {
    if (r.buf) mem_free(r.alloc, r.buf, size_t(r.cap));
    r.buf = nullptr;
    r.cap = 0;
}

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
