// Starting the renderer: one back end tried for the first window, with the crash guard's marker
// around the attempt and everything it made destroyed when it fails. The CPU renderer and
// OpenGL start here; Vulkan is only probed (render/vk/probe.h): its drawing lives in the window
// program, which starts it itself.
// Entry point: renderer_try. Covered by render/test/window_test.cpp and by the window
// program's tests in src/app/program/test.
#pragma once

#include <string>

#include "render/choice/choice.h"
#include "render/soft/renderer.h"

struct GLFWwindow;

namespace render {

// Tries one back end for the window; the empty text when it started, otherwise the reason in
// plain words. The marker of the crash guard is written before and removed after the attempt,
// and the attempt is recorded in r.plan. A failed attempt leaves nothing running.
std::string renderer_try(Renderer& r, GLFWwindow* window, renderchoice::Backend backend,
                         const std::string& config_dir);

// Reasons a start attempt gives.
inline constexpr const char* reason_vulkan_not_built =
    "the Vulkan drawing back end is not built yet";
inline constexpr const char* reason_metal = "Metal exists only on Apple systems";

} // namespace render
