// The GPU back ends' checks remembered between starts: loading the graphics drivers costs a
// start a fifth of a second and tens of megabytes, so their answers (usable, or the reason
// not) are kept in the cache folder under the identity of everything they depend on (the
// program, the driver manifests and libraries, the GPU device nodes, the variables the drivers
// and the checks read). A start with answers for its identity starts a usable GPU back end at
// once and leaves the refused ones out without loading anything.
// Entry points: identity_text, identity_key, answers_text, answers_parse, answers_read,
// answers_write, start_step. Covered by render/choice/test/answers_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "render/choice/choice.h"

namespace renderchoice {

inline constexpr const char* answers_file = "renderer-answers";
inline constexpr const char* answers_header = "kivoterm renderer answers 1";
// The file holds two short lines; anything longer is not ours.
inline constexpr size_t answers_max_bytes = 4096;

// One answer per GPU back end (Vulkan, OpenGL): known, and the reason it cannot draw (empty:
// it can).
struct Answers {
    bool known[2] = {false, false};
    std::string reason[2];
};
inline bool is_gpu(Backend b) { return b == Backend::Vulkan || b == Backend::OpenGL; }

// Where the identity is read from; system() gives the real places.
struct Identity_Sources {
    std::string program;            // e.g. the program file's size and time
    std::vector<std::string> dirs;  // manifest folders: each .json file's path, size, time, inode
    std::vector<std::string> libs;  // library folders searched for the libraries named below
    std::vector<std::string> names; // libraries always looked at (the loaders)
    std::vector<std::string> nodes; // device folders whose entry names count (/dev/dri)
    std::vector<std::string> env;   // variables whose values count
    static Identity_Sources system(std::string program, bool wayland);
};
// The identity as text (one line per thing it depends on) and its 64-bit key.
std::string identity_text(const Identity_Sources& s);
uint64_t identity_key(std::string_view text);

std::string answers_text(uint64_t key, const Answers& a);
// False for a text that is not ours or whose key differs: it then answers nothing.
bool answers_parse(std::string_view text, uint64_t key, Answers* out);
Answers answers_read(const std::string& path, uint64_t key);
// Written whole through a temporary file and a rename; false when it could not be.
bool answers_write(const std::string& path, uint64_t key, const Answers& a);

// What a start does with entry i of the plan's order.
enum class Step : uint8_t {
    Start,   // started in this process (named, or an answer says it draws)
    Refused, // an answer says it cannot; its reason is recorded without loading anything
    Check,   // no answer: checked in a child once the CPU renderer draws
    Cpu,     // the CPU renderer
    Skip,    // Metal, which exists only on Apple systems
};
// A GPU back end named by the choice is always started here; without answers for every GPU
// back end before the CPU renderer, those are all checked (one child answers them together).
Step start_step(const Plan& p, int64_t i, const Answers& a);

} // namespace renderchoice
