// The OpenGL part of a renderer start, as far as choosing (probe.cpp): a context started and
// stopped again by the back end's own start (api.h). Used by the renderer start
// (render/start.h) and the window program's driver check.
#pragma once

#include <string>

struct GLFWwindow;

namespace render {

// EGL display and context, version and renderer text, the software-driver and WSL refusals;
// everything made is released before it returns. The empty text when the driver would do.
std::string opengl_probe(GLFWwindow* window, std::string& device_name);

} // namespace render
