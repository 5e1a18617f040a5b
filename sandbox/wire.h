// The byte protocol between the sandbox pool and a helper: the handshake, requests, fetch
// requests and replies, and answers, for both sides. Entry points: encode_request_head,
// read_message (parent), read_request and write_answer (helper), answer_field.
// Covered by sandbox/test/sandbox_test.cpp and the fuzz target sandbox/test/wire_fuzz.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

// How far a helper locked itself in.
enum class Level : uint8_t { None = 0, Partial = 1, Full = 2 };

// A job's outcome: 0 to 6 a helper may send, the rest the pool makes up.
enum class Status : uint16_t {
    Ok = 0,
    Unsupported = 1,
    No_Text = 2,
    Damaged = 3,
    Too_Large = 4,
    Timeout = 5,
    Encrypted = 6,
    Crashed = 256,
    Over_Memory = 257,
    Not_Started = 258,
    Not_Retried = 259,
    Cancelled = 260,
    Bad_Answer = 261,
    Closing = 262,
    Unreadable = 263,
};
const char* status_name(Status s);

// Longest name in a request; longer ones are cut.
inline constexpr size_t max_name = 256;
// Longest field text of a request or an answer.
inline constexpr size_t max_text = size_t(1) << 20;
// What a max input or max answer of 0 stands for.
inline constexpr uint64_t default_cap = uint64_t(1) << 30;
// Longest offset or count text of a fetch request.
inline constexpr size_t max_fetch_text = 256;
// Answer data above this is read piecewise until half has come, so a helper must deliver
// before the parent commits to a huge allocation.
inline constexpr size_t answer_piece = size_t(1) << 20;
// Largest fetch reply a helper accepts.
inline constexpr uint64_t max_fetch_reply = uint64_t(1) << 30;
// Bytes a helper asks for in one fetch at most.
inline constexpr uint64_t max_fetch_ask = uint64_t(16) << 20;
// The error code of a media answer that names none, or a bad one.
inline constexpr int media_error_corrupt = 10;

// The caller's request.
struct Job_Spec {
    uint16_t kind = 0;
    uint16_t source = 0;
    uint32_t timeout_ms = 0;
    uint32_t max_input = 0;  // 0: 1 GiB
    uint32_t max_answer = 0; // 0: 1 GiB
    std::string name;
    std::string text;
    std::span<const uint8_t> data; // borrowed from the caller
};

struct Answer {
    Status status = Status::Ok;
    bool flag = false;
    std::vector<uint8_t> data;
    std::string text;
    // Helper side: answer bytes the handler keeps alive until the answer is written, sent in
    // place of `data` when not empty (pictures and samples go out without a copy).
    std::span<const uint8_t> data_view;
};
void answer_free(Answer& a);

// Every byte of a request up to and including its data-length field.
std::string encode_request_head(const Job_Spec& spec);
// The value of the first "key=value" line with that key; empty when there is none.
std::string_view answer_field(std::string_view text, std::string_view key);
// The media error code of an answer's "err" field.
int answer_err(std::string_view text);

// The two handshake messages a helper sends once it is in its sandbox.
std::array<uint8_t, 8> encode_sandbox_report(Level level);
std::array<uint8_t, 8> encode_protocol_version(uint32_t version);
// False unless the bytes are a report of version 1; levels above Full count as Full.
bool decode_sandbox_report(std::span<const uint8_t, 8> bytes, Level* level);
bool decode_protocol_version(std::span<const uint8_t, 8> bytes, uint32_t* version);

// ---- parent side ----

// Where the parent reads the helper's messages and writes its fetch replies. `read` fills
// exactly n bytes or gives the failure status (Timeout, Crashed, Over_Memory, Closing); `write`
// writes all bytes or fails.
struct Channel {
    void* ctx = nullptr;
    Status (*read)(void* ctx, uint8_t* buf, size_t n) = nullptr;
    bool (*write)(void* ctx, const uint8_t* buf, size_t n) = nullptr;
};

// Answers a helper's fetch request: ok and the bytes to send back.
struct Fetch_Result {
    bool ok = false;
    std::vector<uint8_t> bytes;
};
struct Fetcher {
    void* ctx = nullptr;
    // null refuses every fetch
    Fetch_Result (*fetch)(void* ctx, uint16_t source, uint16_t tag, std::string_view offset,
                          std::string_view count) = nullptr;
    int64_t max_fetches = 1024;
    uint64_t max_fetch_bytes = uint64_t(512) << 20;
};

// Reads the helper's messages for one job until its answer, serving fetch requests between.
// Ok (the answer's own status is in *out) or the status that ended the job. The answer's data
// goes into the memory out->data holds on entry when it is large enough.
Status read_message(const Channel& ch, const Job_Spec& spec, const Fetcher& fetcher, Answer* out);

// ---- helper side ----

struct Request {
    uint16_t kind = 0;
    uint16_t source = 0;
    uint32_t timeout_ms = 0;
    uint32_t max_input = 0;
    uint32_t max_answer = 0;
    std::string name;
    std::string text;
    std::vector<uint8_t> data;
};

// The caps of one kind of helper: the longest request and the largest data.
struct Request_Caps {
    uint64_t max_length;
    uint64_t max_data;
};
inline constexpr Request_Caps picture_caps = {(uint64_t(1) << 30) + max_text + 288, uint64_t(1)
                                                                                        << 30};
inline constexpr Request_Caps media_caps = {(uint64_t(32) << 20) + max_text + 288, uint64_t(32)
                                                                                       << 20};

// Reads one request from fd; false at end of input or on any broken rule (the helper then
// stops serving).
bool read_request(int fd, const Request_Caps& caps, Request* out);
// The same rules over the bytes after the length field.
bool parse_request(std::span<const uint8_t> body, const Request_Caps& caps, Request* out);
// Writes one answer message; false when the pipe failed.
bool write_answer(int fd, Status status, bool flag, std::span<const uint8_t> data,
                  std::string_view text);
// Writes a fetch request and reads its reply into *out; false at end of input, on a failed
// pipe or a reply over max_fetch_reply. *ok is the parent's ok byte.
bool fetch_exchange(int in_fd, int out_fd, uint16_t tag, uint64_t offset, uint64_t count, bool* ok,
                    std::vector<uint8_t>* out);

// Writes all bytes, repeating short writes; false when a write fails or writes nothing.
bool write_all(int fd, const void* buf, size_t n);
// Reads exactly n bytes; false at end of input or on an error.
bool read_exact(int fd, void* buf, size_t n);

} // namespace sandbox
