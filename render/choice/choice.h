// Which renderer back ends the terminal tries, in which order, and the crash guard that leaves
// out a back end whose start killed the process: marker files in the configuration folder, the
// plan built from the setting and the environment, the record of every start attempt, and the
// log and status lines made from it.
// Entry points: backend_parse, plan, guard_crashed, mark_starting, clear_starting,
// forget_unfinished_start, failed, started, log_line, reason, overlay_line, vulkan_device_score,
// vulkan_device_order, vulkan_software_allowed.
// Covered by render/choice/test/choice_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace renderchoice {

enum class Backend : uint8_t { Vulkan = 0, OpenGL = 1, Software = 2, Metal = 3 };
enum class Choice : uint8_t { Automatic = 0, Vulkan = 1, OpenGL = 2, Software = 3, Metal = 4 };
enum class Origin : uint8_t { Default = 0, Settings = 1, Environment = 2 };

// A set of back ends: bit k for back end k.
using Backend_Set = uint8_t;
inline Backend_Set backend_bit(Backend b) { return (Backend_Set)(1u << (unsigned)b); }

const char* backend_name(Backend b);
const char* choice_name(Choice c);

struct Attempt {
    Backend backend = Backend::Vulkan;
    bool ok = false;
    std::string reason; // empty when ok
};

inline constexpr int max_attempts = 4;

struct Plan {
    Choice choice = Choice::Automatic;
    Origin origin = Origin::Default;
    Backend order[4] = {};
    int64_t count = 0;
    Backend_Set left_out = 0; // every back end known to have crashed while starting
    Attempt attempts[max_attempts];
    int64_t attempt_count = 0;
    Backend started = Backend::Vulkan;
    bool started_valid = false;
    std::string device; // the started device's display name
};

// Marker files in the configuration folder.
inline constexpr const char* starting_file = "renderer-starting";
inline constexpr const char* crashed_file = "renderer-crashed";
inline constexpr const char* vulkan_starting_file = "vulkan-starting";
// Held with flock while markers are read, folded or written, so two terminals starting at once
// do not read each other's half-done changes.
inline constexpr const char* lock_file = "renderer.lock";

struct Parsed {
    Choice choice;
    bool ok;
};
// Trimmed of white space and lower-cased; "", "auto", "automatic", "vulkan", "vk", "gpu",
// "opengl", "gl", "gles", "software", "cpu", "soft", "metal", "mtl".
Parsed backend_parse(std::string_view text);

// The choice and the order of back ends to try, with crashed ones left out. `setting` is the
// renderer setting, `cpu_override` "software" when KIVOTERM_CPU is set (else empty),
// `env_override` the value of KIVOTERM_RENDERER; KIVO_RENDERER is read here. An empty folder
// touches no file.
Plan plan(std::string_view setting, std::string_view cpu_override, std::string_view env_override,
          const std::string& dir);
// Reads the markers, folds a leftover start into "renderer-crashed" and gives every crashed
// back end.
Backend_Set guard_crashed(const std::string& dir);
std::string in_dir(const std::string& dir, const char* name);
Backend_Set parse_names(std::string_view text);

// Written just before a back end starts and removed when its start returns; a start that never
// returns leaves it behind for the next run's guard.
void mark_starting(const std::string& dir, Backend b);
void clear_starting(const std::string& dir);
// Removes the marker of a start still running, for a process that is being ended on purpose
// (SIGTERM at log-out): only a crash should blacklist a back end. Safe in a signal handler.
void forget_unfinished_start();
// The apply procedure of the renderer setting removes all three markers (forgiving crashes).
void clear_markers(const std::string& dir);

void failed(Plan& p, Backend b, std::string_view reason);
void started(Plan& p, Backend b, std::string_view device);

std::string crashed_text(Backend_Set set);
std::string log_line(const Plan& p);
std::string reason(const Plan& p);
std::string overlay_line(const Plan& p);

// Vulkan devices are ranked by type (discrete 4, integrated 3, virtual 2, CPU and others 1), with
// 10 more for Vulkan 1.3, so any 1.3 device ranks above every device that has only 1.2.
// `device_type` is Vulkan's physical-device type number.
int64_t vulkan_device_score(uint32_t device_type, bool is_13);
// The candidates' indices by score, highest first; equal scores keep their enumeration order.
std::vector<int64_t> vulkan_device_order(const std::vector<int64_t>& scores);
// A device of the CPU type (lavapipe) is refused for users; tests take it when KIVO_TEST is set
// and KIVO_VULKAN_SOFTWARE is exactly "1". Nothing else reads the switch.
bool vulkan_software_allowed();

} // namespace renderchoice
