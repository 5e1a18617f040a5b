// The Vulkan part of a renderer start, as far as choosing a device (probe.cpp): the loader, an
// instance, the devices ranked by the same choice the back end starts with (device.h). Used by
// the renderer start of render_window_check (render/start.h).
#pragma once

#include <string>

struct GLFWwindow;

namespace render {

// Instance, device choice; a device of the CPU type is refused (unless the tests' switch,
// renderchoice::vulkan_software_allowed, takes it). The empty text when a device would do.
std::string vulkan_probe(GLFWwindow* window, std::string& device_name);

inline constexpr const char* reason_vulkan_software =
    "the Vulkan device is a software one (the CPU renderer is faster)";
inline constexpr const char* reason_vulkan_would_not_start = "Vulkan would not start";

} // namespace render
