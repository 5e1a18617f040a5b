// The tool's basic records: error values, streams and allocators. Every command reads and writes
// through `Stream`s so the same code runs as the kivotool process (descriptor streams) and hosted
// in the shell (the shell's own streams). Covered by tools/cmd/test/out_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <sys/types.h>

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

// Where an allocation was asked for (for the leak tracker).
struct Alloc_Site {
    const char* file = "";
    int line = 0;
    int column = 0;
};

struct Alloc_Result {
    void* ptr = nullptr;
    size_t size = 0; // Query_Features: the feature bits (1 << Alloc_Mode)
    Error err;
};

using Alloc_Proc = Alloc_Result (*)(void* data, Alloc_Mode mode, size_t size, size_t align,
                                    void* old, size_t old_size, const Alloc_Site& site);

// An allocator is a procedure and its data; the default one is the C library's heap.
struct Allocator {
    Alloc_Proc proc = nullptr;
    void* data = nullptr;
};

Allocator heap_allocator();

// Convenience calls; a null result means out of memory.
void* mem_alloc(Allocator a, size_t size, size_t align = 16, bool zeroed = false,
                Alloc_Site site = {});
void mem_free(Allocator a, void* p, size_t size = 0);
void* mem_resize(Allocator a, void* p, size_t old_size, size_t new_size, size_t align = 16,
                 Alloc_Site site = {});

} // namespace kt
