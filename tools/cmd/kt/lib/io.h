// The tool's basic records: error values, streams and the allocator modes. Every command reads and
// writes through `Stream`s so the same code runs as the kivotool process (descriptor streams) and
// hosted in the shell (the shell's own streams). Covered by tools/cmd/test/out_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string_view>
#include <sys/types.h>

#include "base/mem.h"

namespace kt {

// ---- Error values ----------------------------------------------------------------------------

enum class Err_Kind : uint8_t { None, General, Stream, Alloc, Sys };

enum class General_Error : uint8_t {
    Exists,
    Not_Exist,
    Timeout,
    Broken_Pipe,
    Invalid_File,
    Invalid_Dir,
    Invalid_Path,
    Invalid_Callback,
    Invalid_Command,
    Pattern_Has_Separator,
    Pattern_Syntax_Error,
    No_Home_Env,
    Env_Var_Not_Found,
};

enum class Stream_Error : uint8_t {
    Eof,
    Unexpected_Eof,
    Short_Write,
    Invalid_Write_Result,
    Short_Buffer,
    No_Progress,
    Invalid_Whence,
    Invalid_Offset,
    Invalid_Unread,
    Negative_Read,
    Negative_Write,
    Negative_Count,
    Buffer_Full,
    Unknown,
    No_Size,
    Permission_Denied,
    Closed,
    Unsupported,
};

enum class Alloc_Error : uint8_t {
    Out_Of_Memory,
    Invalid_Pointer,
    Invalid_Argument,
    Mode_Not_Implemented
};

// One tagged error: none, a general file error, a stream error, an allocation error or a system
// error number (errno).
struct Error {
    Err_Kind kind = Err_Kind::None;
    int code = 0;

    explicit operator bool() const { return kind != Err_Kind::None; }
    bool operator==(const Error&) const = default;
};

inline constexpr Error no_error{};
inline constexpr Error sys_err(int e) { return e ? Error{Err_Kind::Sys, e} : Error{}; }
inline constexpr Error gen_err(General_Error e) { return {Err_Kind::General, int(e)}; }
inline constexpr Error stream_err(Stream_Error e) { return {Err_Kind::Stream, int(e)}; }
inline constexpr Error alloc_err(Alloc_Error e) { return {Err_Kind::Alloc, int(e)}; }

// The words shown to people for an error ("No such file or directory", "Broken pipe", ...).
std::string_view err_text(Error e);
// True exactly when err_text gives "No such file or directory".
bool is_not_found(Error e);
// Any of the three forms a broken pipe takes.
bool is_broken_pipe(Error e);

// ---- Streams ---------------------------------------------------------------------------------

struct Io_Result {
    ssize_t count = 0;
    Error err;
};

// A byte stream: read and write operations (either may be missing) and the descriptor behind it,
// -1 when there is none. Descriptor streams come from fd_stream; the shell supplies its own.
struct Stream {
    Io_Result (*read)(Stream& s, char* buf, size_t n) = nullptr;
    Io_Result (*write)(Stream& s, const char* buf, size_t n) = nullptr;
    int fd = -1;
    void* data = nullptr;

    bool present() const { return read || write; }
};

// A stream over a descriptor: read(2) and write(2), retried on EINTR; errors as system numbers.
Stream fd_stream(int fd);

// ---- Allocators ------------------------------------------------------------------------------
// Every allocator of the tool is a base::Allocator (one resize procedure). The modes below are the
// shape in which the hosted run's heap and the leak tracker are described; alloc_call maps each
// mode onto the resize procedure, so no allocator has to implement them itself.

enum class Alloc_Mode : uint8_t {
    Alloc,
    Free,
    Free_All,
    Resize,
    Query_Features,
    Query_Info,
    Alloc_Non_Zeroed,
    Resize_Non_Zeroed,
};

// The modes alloc_call serves: allocate, free, resize and query features, each also without
// zeroing (bits 0, 1, 3, 4, 6 and 7).
inline constexpr size_t Alloc_Features =
    (1u << unsigned(Alloc_Mode::Alloc)) | (1u << unsigned(Alloc_Mode::Free)) |
    (1u << unsigned(Alloc_Mode::Resize)) | (1u << unsigned(Alloc_Mode::Query_Features)) |
    (1u << unsigned(Alloc_Mode::Alloc_Non_Zeroed)) |
    (1u << unsigned(Alloc_Mode::Resize_Non_Zeroed));

struct Alloc_Result {
    void* ptr = nullptr;
    size_t size = 0; // Query_Features: Alloc_Features
    Error err;
};

// One request in mode form: zeroing is done here, Free_All and Query_Info are not implemented, a
// resize to 0 frees, and failure is the allocation error out of memory.
Alloc_Result alloc_call(const base::Allocator& a, Alloc_Mode mode, size_t size, size_t align,
                        void* old, size_t old_size);

// Where an allocation was asked for, for the leak tracker's report. The resize procedure has no
// room for it, so a place that allocates names itself for the calls it makes on this thread while
// an Alloc_Site_Scope is alive; the tracker reads alloc_site().
struct Alloc_Site {
    const char* file = "";
    int line = 0;
    int column = 0;
};

const Alloc_Site& alloc_site();

class Alloc_Site_Scope {
public:
    explicit Alloc_Site_Scope(std::source_location at = std::source_location::current());
    ~Alloc_Site_Scope();
    Alloc_Site_Scope(const Alloc_Site_Scope&) = delete;
    Alloc_Site_Scope& operator=(const Alloc_Site_Scope&) = delete;

private:
    Alloc_Site saved_;
};

} // namespace kt
