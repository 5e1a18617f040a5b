// Carry files: encoding, decoding (lenient about fields cut short, strict about counts), the
// resume check and private writing. Covered by term/host/test/carry_test.cpp.
#include "term/host/carry.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/bytes.h"
#include "base/file.h"
#include "base/reader.h"
#include "term/state.h"

namespace term {

namespace {

void put_u8(std::string& out, uint8_t v) { out.push_back((char)v); }
void put_u32(std::string& out, uint32_t v) {
    char b[4];
    base::store_le32(reinterpret_cast<uint8_t*>(b), v);
    out.append(b, 4);
}
void put_u64(std::string& out, uint64_t v) {
    char b[8];
    base::store_le64(reinterpret_cast<uint8_t*>(b), v);
    out.append(b, 8);
}
// The length goes first as four little-endian bytes, so the text may hold zero bytes: "ab" becomes
// 02 00 00 00 61 62. Reader::bytes takes it back the same way.
void put_str(std::string& out, std::string_view s) {
    put_u32(out, (uint32_t)s.size());
    out.append(s);
}

// Reading as the terminal state does, through the bounded byte reader: a fixed-width value
// that does not fit reads as 0 and every later read fails too; a byte string that does not fit
// reads as empty.
struct Reader {
    base::Byte_Reader in;
    size_t left() const { return base::reader_left(in); }
    uint8_t u8() { return base::read_u8(in).value_or(0); }
    uint32_t u32() { return base::read_le32(in).value_or(0); }
    uint64_t u64() { return base::read_le64(in).value_or(0); }
    bool flag() { return u8() != 0; }
    std::string bytes() {
        uint32_t n = u32();
        return std::string(base::read_text(in, n).value_or(std::string_view{}));
    }
    // A count of byte strings: -1 when it is larger than the bytes left.
    int64_t count() {
        uint32_t n = u32();
        // A string costs at least its four length bytes, so a count above the bytes left cannot be
        // true. Refusing it here bounds the loops that push one string per count, which would
        // otherwise go on adding empty strings after the input ran out.
        return n > left() ? -1 : (int64_t)n;
    }
};

constexpr char damaged[] = "the carry-over file is damaged";

} // namespace

// Fields carry no tags or offsets, so carry_decode must read them in exactly this order and width.
// A field added, dropped or moved here shifts everything after it and needs a new version with its
// own branch there.
std::string carry_encode(std::span<const Carry> carries) {
    std::string out;
    out.reserve(65536);
    out.append(carry_magic);
    put_u32(out, carry_version);
    put_u32(out, (uint32_t)carries.size());
    for (const Carry& c : carries) {
        // The cast keeps the bit pattern, so a negative id survives: -1 is written as ff ff ff ff
        // and cast back to -1 on reading. The 64-bit fields below work alike.
        put_u32(out, (uint32_t)c.id);
        put_u8(out, c.keep ? 1 : 0);
        put_u64(out, (uint64_t)c.master);
        put_u64(out, (uint64_t)c.pid);
        put_u8(out, c.child_exited ? 1 : 0);
        put_u64(out, (uint64_t)c.exit_status);
        const Session_Config& k = c.config;
        put_str(out, k.program);
        put_u32(out, (uint32_t)k.args.size());
        for (const std::string& a : k.args) put_str(out, a);
        put_str(out, k.dir);
        put_u32(out, (uint32_t)k.env.size());
        for (const std::string& e : k.env) put_str(out, e);
        put_u64(out, (uint64_t)k.cols);
        put_u64(out, (uint64_t)k.rows);
        put_u64(out, (uint64_t)k.scrollback_lines);
        put_u64(out, (uint64_t)k.scrollback_bytes);
        put_u8(out, k.keep ? 1 : 0);
        put_u8(out, (uint8_t)k.console);
        put_str(out, c.pending_input);
        put_str(out, c.state);
        put_u64(out, (uint64_t)c.reserved_number);
        put_str(out, c.reserved_text);
    }
    return out;
}

// A field cut short gives zero or empty and sets no error; only the magic, the version and the
// counts are refused. On a bad count the carries read so far stay in the result, the last one half
// filled, so callers must look at error first.
Carry_Decoded carry_decode(std::string_view bytes) {
    Carry_Decoded out;
    if (bytes.size() < carry_magic.size() || bytes.substr(0, carry_magic.size()) != carry_magic) {
        out.error = "not a carry-over file";
        return out;
    }
    Reader r{base::byte_reader(bytes)};
    (void)base::read_skip(r.in, carry_magic.size()); // checked above
    uint32_t version = bytes.size() < 19 ? 0 : r.u32();
    if (version != 1 && version != 2) {
        out.error = "a newer carry-over format than this program reads";
        return out;
    }
    uint32_t count = r.u32();
    // Checked before the reserve, so a false count cannot ask for a huge allocation: 4,000,000,000
    // with 200 bytes left stops here.
    if (count > r.left()) {
        out.error = damaged;
        return out;
    }
    out.carries.reserve(count);
    for (uint32_t i = 0; i < count; i++) {
        Carry& c = out.carries.emplace_back();
        c.id = (int32_t)r.u32();
        c.keep = r.flag();
        c.master = (int64_t)r.u64();
        c.pid = (int64_t)r.u64();
        c.child_exited = r.flag();
        c.exit_status = (int64_t)r.u64();
        Session_Config& k = c.config;
        k.program = r.bytes();
        int64_t n = r.count();
        if (n < 0) {
            out.error = damaged;
            return out;
        }
        for (int64_t a = 0; a < n; a++) k.args.push_back(r.bytes());
        k.dir = r.bytes();
        n = r.count();
        if (n < 0) {
            out.error = damaged;
            return out;
        }
        for (int64_t e = 0; e < n; e++) k.env.push_back(r.bytes());
        k.cols = (int64_t)r.u64();
        k.rows = (int64_t)r.u64();
        k.scrollback_lines = (int64_t)r.u64();
        k.scrollback_bytes = (int64_t)r.u64();
        k.keep = r.flag();
        k.console = (Console_Choice)r.u8();
        c.pending_input = r.bytes();
        c.state = r.bytes();
        // Version 1 records end at the state. Reading these two fields from one would swallow the
        // start of the next record.
        if (version >= 2) {
            c.reserved_number = (int64_t)r.u64();
            c.reserved_text = r.bytes();
        }
    }
    return out;
}

int carry_check(const std::string& path) {
    auto read = base::read_file(path, carry_file_max);
    if (!read) return 1;
    const std::string& bytes = *read;
    Carry_Decoded d = carry_decode(bytes);
    if (!d.error.empty()) return 1;
    for (const Carry& c : d.carries) {
        // A fresh terminal for each carry, so nothing from one state reaches the check of the
        // next.
        Terminal t;
        if (!state_read_into(t, c.state).empty()) return 1;
    }
    return 0;
}

bool carry_write(const std::string& path, std::string_view bytes) {
    // O_EXCL makes an existing path fail, a symbolic link included, and that file is left
    // untouched.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The umask can take bits away from the mode given to open, so it is set again before any byte
    // is written.
    bool ok = fchmod(fd, 0600) == 0 && (bool)base::write_all(fd, bytes);
    // Some file systems report a failed write only at close, so its result counts too.
    if (close(fd) != 0) ok = false;
    // Reached only when this call created the file, so it removes its own partial output and
    // nobody else's.
    if (!ok) unlink(path.c_str());
    return ok;
}

} // namespace term
