// The sandbox protocol's messages: building requests, reading a helper's messages (fetch
// requests served on the way to the answer), and the helper's side of both.
// Covered by sandbox/test/sandbox_test.cpp and sandbox/test/wire_fuzz.cpp.
#include "sandbox/wire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

#include "base/bytes.h"
#include "base/file.h"

namespace sandbox {

// No default label, so a compiler that checks enum switches can report a Status without a name
// here. A value outside the enum, such as one cast from an integer, falls out of the switch and
// gives "?".
const char* status_name(Status s) {
    switch (s) {
    case Status::Ok: return "Ok";
    case Status::Unsupported: return "Unsupported";
    case Status::No_Text: return "No_Text";
    case Status::Damaged: return "Damaged";
    case Status::Too_Large: return "Too_Large";
    case Status::Timeout: return "Timeout";
    case Status::Encrypted: return "Encrypted";
    case Status::Crashed: return "Crashed";
    case Status::Over_Memory: return "Over_Memory";
    case Status::Not_Started: return "Not_Started";
    case Status::Not_Retried: return "Not_Retried";
    case Status::Cancelled: return "Cancelled";
    case Status::Bad_Answer: return "Bad_Answer";
    case Status::Closing: return "Closing";
    case Status::Unreadable: return "Unreadable";
    }
    return "?";
}

// Leaves a default Answer. An Answer that will be filled again can go straight back to
// read_message instead, which reuses the memory of its data.
void answer_free(Answer& a) { a = Answer{}; }

namespace {

// Appends the value low byte first, whatever the host's byte order: 0x0102 becomes 02 01. The
// loads in read_message and parse_request expect this order.
void put16(std::string& s, uint16_t v) {
    uint8_t b[2];
    base::store_le16(b, v);
    s.append(reinterpret_cast<const char*>(b), 2);
}
void put32(std::string& s, uint32_t v) {
    uint8_t b[4];
    base::store_le32(b, v);
    s.append(reinterpret_cast<const char*>(b), 4);
}

// Answer data: small runs at once, and so does one that fits the memory *out already holds;
// a larger one piecewise until half has arrived, so that a length the helper announces but
// does not send costs little.
Status read_chunked(const Channel& ch, size_t n, std::vector<uint8_t>* out) {
    try {
        // Within the capacity already held, resize allocates nothing, so a large n costs no new
        // memory here.
        if (n <= answer_piece || n <= out->capacity()) {
            out->resize(n);
            return n ? ch.read(ch.ctx, out->data(), n) : Status::Ok;
        }
        std::vector<std::vector<uint8_t>> pieces;
        size_t got = 0;
        // With n ten times answer_piece, five pieces are read, then *out grows to n and the other
        // five pieces' worth arrives in one read straight into place. Only the first half is ever
        // copied.
        while (got < n / 2) {
            size_t take = std::min(answer_piece, n - got);
            pieces.emplace_back(take);
            Status s = ch.read(ch.ctx, pieces.back().data(), take);
            if (s != Status::Ok) return s;
            got += take;
        }
        out->resize(n);
        size_t at = 0;
        for (const auto& p : pieces) {
            std::memcpy(out->data() + at, p.data(), p.size());
            at += p.size();
        }
        // Frees the copied pieces before a read that may wait long for the helper, so they are not
        // held beside the full buffer.
        pieces.clear();
        return got < n ? ch.read(ch.ctx, out->data() + got, n - got) : Status::Ok;
    } catch (const std::bad_alloc&) {
        // Memory the helper's announcement could not have: as a broken pipe.
        out->clear();
        return Status::Crashed;
    }
}

} // namespace

// Builds all of a request but its data: the length counts spec.data and the last field gives its
// size, so the caller must send exactly those bytes next. The name is cut to max_name because
// parse_request refuses a longer one; the text is not cut, and the same parser refuses it past
// max_text.
std::string encode_request_head(const Job_Spec& spec) {
    std::string_view name = std::string_view(spec.name).substr(0, max_name);
    std::string s;
    s.reserve(30 + name.size() + spec.text.size());
    // The length leaves out its own 4 bytes. The 26 are 16 bytes of fixed fields, 2 for the name's
    // length and 4 each for those of text and data. Name 3, text 5 and data 10 give 44; the head
    // is then 38 bytes, and 38 + 10 = 4 + 44.
    put32(s, uint32_t(26 + name.size() + spec.text.size() + spec.data.size()));
    put16(s, spec.kind);
    put16(s, spec.source);
    put32(s, spec.timeout_ms);
    put32(s, spec.max_input);
    put32(s, spec.max_answer);
    put16(s, uint16_t(name.size()));
    s += name;
    put32(s, uint32_t(spec.text.size()));
    s += spec.text;
    put32(s, uint32_t(spec.data.size()));
    return s;
}

// Finds the first line "key=value" with this key; later duplicates are ignored. The value runs to
// the end of the line and may itself contain '='. A missing key and an empty value both give an
// empty view. The result points into text and must not outlive it.
std::string_view answer_field(std::string_view text, std::string_view key) {
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        size_t eq = line.find('=');
        if (eq != std::string_view::npos && eq > 0 && line.substr(0, eq) == key)
            return line.substr(eq + 1);
        // After the last line this is text.size() + 1, which ends the loop; for any earlier line
        // it is at most text.size(), still a valid start for find and substr.
        at = end + 1;
    }
    return {};
}

int answer_err(std::string_view text) {
    std::string_view v = answer_field(text, "err");
    if (v.empty()) return media_error_corrupt;
    int n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return media_error_corrupt;
        // The clamp also keeps long digit strings from overflowing: "99" gives 9, then min(99, 16)
        // = 16, and from 16 a further digit gives 16 again, or 9 less than nothing is ever reached
        // below it.
        n = std::min(n * 10 + (c - '0'), 16); // past 15 the code is no media error
    }
    return n < 16 ? n : media_error_corrupt;
}

// Byte 4 must stay 1, or decode_sandbox_report refuses the report; the last two bytes are filler
// it does not read.
std::array<uint8_t, 8> encode_sandbox_report(Level level) {
    return {'K', 'L', 'S', 'B', 1, uint8_t(level), 0, 0};
}

std::array<uint8_t, 8> encode_protocol_version(uint32_t version) {
    std::array<uint8_t, 8> b = {'K', 'L', 'P', 'V', 0, 0, 0, 0};
    base::store_le32(b.data() + 4, version);
    return b;
}

bool decode_sandbox_report(std::span<const uint8_t, 8> b, Level* level) {
    if (std::memcmp(b.data(), "KLSB", 4) != 0 || b[4] != 1) return false;
    *level = b[5] > 2 ? Level::Full : Level(b[5]);
    return true;
}

// The third marker byte differs from the sandbox report's, so neither decoder takes the other's
// eight bytes. On false, *version is left as it was.
bool decode_protocol_version(std::span<const uint8_t, 8> b, uint32_t* version) {
    if (std::memcmp(b.data(), "KLPV", 4) != 0) return false;
    *version = base::load_le32(b.data() + 4);
    return true;
}

// Serves fetch requests in a loop until an answer or an error ends it. The returned Status tells
// whether a well-formed answer arrived; the helper's own verdict is in out->status and means
// something only after Ok. Each message is a 4-byte length, a type byte and a body, the length
// counting the type byte but not itself.
Status read_message(const Channel& ch, const Job_Spec& spec, const Fetcher& fetcher, Answer* out) {
    // The caller's memory for the answer's data, taken as it is: the data is read over its
    // bytes, which a clear would have had zeroed first (a film's every picture).
    std::vector<uint8_t> room = std::move(out->data);
    *out = Answer{};
    const uint64_t max_answer = spec.max_answer ? spec.max_answer : default_cap;
    int64_t fetches = 0;
    uint64_t fetched = 0;
    for (;;) {
        uint8_t head[5];
        Status s = ch.read(ch.ctx, head, 5);
        if (s != Status::Ok) return s;
        const uint32_t length = base::load_le32(head);
        if (head[4] == 'F') {
            // Counted across the whole call, so a helper cannot keep the parent in this loop by
            // fetching without end.
            if (++fetches > fetcher.max_fetches) return Status::Bad_Answer;
            if (length < 7 || length > 7 + 2 * max_fetch_text) return Status::Bad_Answer;
            uint8_t f[6 + 2 * max_fetch_text];
            if ((s = ch.read(ch.ctx, f, 6)) != Status::Ok) return s;
            const uint16_t tag = base::load_le16(f), l1 = base::load_le16(f + 2),
                           l2 = base::load_le16(f + 4);
            // Both texts must fit f and fill the message exactly, or the next head would be read
            // from the wrong place. Offset "4096" and count "100" come with length 14: 6 + 4 + 3 =
            // 13 = 14 - 1.
            if (l1 > max_fetch_text || l2 > max_fetch_text || 6u + l1 + l2 != length - 1)
                return Status::Bad_Answer;
            if (l1 + l2 && (s = ch.read(ch.ctx, f + 6, l1 + l2)) != Status::Ok) return s;
            std::string_view offset(reinterpret_cast<const char*>(f + 6), l1);
            std::string_view count(reinterpret_cast<const char*>(f + 6 + l1), l2);
            Fetch_Result r;
            // The source is taken from the job, not from the message: the helper picks only tag,
            // offset and count. Both views point into f and end with this pass of the loop.
            if (fetcher.fetch) r = fetcher.fetch(fetcher.ctx, spec.source, tag, offset, count);
            // A failed fetch must announce zero bytes, and it then costs nothing of the byte
            // budget.
            if (!r.ok) r.bytes.clear();
            // The budget covers all fetches of the call together and is checked before any of the
            // reply is sent.
            fetched += r.bytes.size();
            if (fetched > fetcher.max_fetch_bytes || r.bytes.size() > UINT32_MAX)
                return Status::Bad_Answer;
            uint8_t reply[5] = {uint8_t(r.ok ? 1 : 0)};
            base::store_le32(reply + 1, uint32_t(r.bytes.size()));
            if (!ch.write(ch.ctx, reply, 5) ||
                (!r.bytes.empty() && !ch.write(ch.ctx, r.bytes.data(), r.bytes.size())))
                return Status::Crashed;
            continue;
        }
        if (head[4] != 'A' || length < 12) return Status::Bad_Answer;
        uint8_t a[7];
        if ((s = ch.read(ch.ctx, a, 7)) != Status::Ok) return s;
        const uint16_t status = base::load_le16(a);
        const uint8_t flag = a[2];
        const uint32_t data_len = base::load_le32(a + 3);
        // The 12 are type 1, status 2, flag 1 and two length fields of 4. data_len > length is
        // tested first so that the unsigned subtraction cannot wrap. What remains is the text:
        // length 30 with 10 bytes of data leaves 8, and the last test bounds it by max_text.
        if (status > uint16_t(Status::Encrypted) || flag > 1 || data_len > max_answer ||
            data_len > length || length - data_len < 12 || length - data_len > max_text + 12)
            return Status::Bad_Answer;
        out->data = std::move(room);
        if ((s = read_chunked(ch, data_len, &out->data)) != Status::Ok) {
            out->data.clear();
            return s;
        }
        uint8_t t[4];
        if ((s = ch.read(ch.ctx, t, 4)) != Status::Ok) return s;
        const uint32_t text_len = base::load_le32(t);
        // The text's length is already fixed by the two lengths checked above, so this equality
        // also holds the resize below to max_text.
        if (text_len != length - data_len - 12) {
            *out = Answer{};
            return Status::Bad_Answer;
        }
        out->text.resize(text_len);
        if (text_len && (s = ch.read(ch.ctx, reinterpret_cast<uint8_t*>(out->text.data()),
                                     text_len)) != Status::Ok) {
            *out = Answer{};
            return s;
        }
        // Set last, so a failed read never leaves the helper's status in *out.
        out->status = Status(status);
        out->flag = flag == 1;
        return Status::Ok;
    }
}

bool write_all(int fd, const void* buf, size_t n) {
    return n == 0 || bool(base::write_all(fd, std::string_view(static_cast<const char*>(buf), n)));
}

// A pipe may deliver fewer bytes than asked, hence the loop. End of file before n bytes counts as
// failure, and buf may then be partly overwritten.
bool read_exact(int fd, void* buf, size_t n) {
    uint8_t* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// Takes the request without its 4-byte length prefix. Throughout, at never passes b.size(), so
// b.size() - at cannot wrap, and each length is checked before its bytes are used. *out is written
// only when the whole request has passed.
bool parse_request(std::span<const uint8_t> b, const Request_Caps& caps, Request* out) {
    if (b.size() < 18) return false;
    const uint8_t* p = b.data();
    Request r;
    r.kind = base::load_le16(p);
    r.source = base::load_le16(p + 2);
    r.timeout_ms = base::load_le32(p + 4);
    r.max_input = base::load_le32(p + 8);
    r.max_answer = base::load_le32(p + 12);
    size_t at = 16;
    const size_t name_len = base::load_le16(p + at);
    at += 2;
    if (name_len > max_name || b.size() - at < name_len) return false;
    r.name.assign(reinterpret_cast<const char*>(p + at), name_len);
    at += name_len;
    if (b.size() - at < 4) return false;
    const size_t text_len = base::load_le32(p + at);
    at += 4;
    if (text_len > max_text || b.size() - at < text_len) return false;
    r.text.assign(reinterpret_cast<const char*>(p + at), text_len);
    at += text_len;
    if (b.size() - at < 4) return false;
    const uint64_t data_len = base::load_le32(p + at);
    at += 4;
    if (data_len > caps.max_data || b.size() - at < data_len) return false;
    // Refuses bytes left over after the data; the sum is the one encode_request_head announces.
    if (26 + name_len + text_len + data_len != b.size()) return false;
    r.data.assign(p + at, p + at + data_len);
    *out = std::move(r);
    return true;
}

bool read_request(int fd, const Request_Caps& caps, Request* out) {
    uint8_t len[4];
    if (!read_exact(fd, len, 4)) return false;
    const uint64_t length = base::load_le32(len);
    // The upper bound comes before any body memory is taken.
    if (length < 20 || length > caps.max_length) return false;
    // The buffer grows as the bytes arrive (the vector doubles), so a frame that claims a large
    // length and then stops costs only what was sent.
    constexpr size_t Step = size_t(1) << 20;
    std::vector<uint8_t> body;
    try {
        for (size_t got = 0; got < length;) {
            // A length of 2.5 MiB is read in steps of 1, 1 and 0.5 MiB.
            const size_t step = std::min<size_t>(Step, length - got);
            body.resize(got + step);
            if (!read_exact(fd, body.data() + got, step)) return false;
            got += step;
        }
    } catch (const std::bad_alloc&) { return false; }
    return parse_request(body, caps, out);
}

// Writes the 'A' message in the layout read_message checks. The data goes out directly from the
// caller's span between two small buffers, so a large answer is not copied. After false, part of
// the message may already be sent, and the stream cannot carry another.
bool write_answer(int fd, Status status, bool flag, std::span<const uint8_t> data,
                  std::string_view text) {
    std::string head;
    put32(head, uint32_t(12 + data.size() + text.size()));
    head += 'A';
    put16(head, uint16_t(status));
    head += char(flag ? 1 : 0);
    put32(head, uint32_t(data.size()));
    std::string tail;
    put32(tail, uint32_t(text.size()));
    tail += text;
    return write_all(fd, head.data(), head.size()) &&
           (data.empty() || write_all(fd, data.data(), data.size())) &&
           write_all(fd, tail.data(), tail.size());
}

// The helper's half of the fetch loop in read_message: one request out, then one reply in, before
// anything else is sent. False means the exchange itself broke; true with *ok false means the
// parent answered but did not grant the range, and the pipes can still be used.
bool fetch_exchange(int in_fd, int out_fd, uint16_t tag, uint64_t offset, uint64_t count, bool* ok,
                    std::vector<uint8_t>* out) {
    std::string o = std::to_string(offset).substr(0, max_fetch_text);
    std::string c = std::to_string(count).substr(0, max_fetch_text);
    std::string msg;
    put32(msg, uint32_t(7 + o.size() + c.size()));
    msg += 'F';
    put16(msg, tag);
    put16(msg, uint16_t(o.size()));
    put16(msg, uint16_t(c.size()));
    msg += o;
    msg += c;
    if (!write_all(out_fd, msg.data(), msg.size())) return false;
    uint8_t head[5];
    if (!read_exact(in_fd, head, 5)) return false;
    const uint64_t n = base::load_le32(head + 1);
    // Checked before the resize, so the reply's announced size cannot ask for more memory than
    // max_fetch_reply.
    if (n > max_fetch_reply) return false;
    out->resize(n);
    if (n && !read_exact(in_fd, out->data(), n)) return false;
    *ok = head[0] == 1;
    return true;
}

} // namespace sandbox
