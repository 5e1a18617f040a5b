// The window library opened at run time, its build chosen by the display: the system's
// "libglfw.so.3" on X11, and on a Wayland session a Wayland build, the system's own when it is
// one, else the copy scripts/deps unpacks beside it (Debian's X11 and Wayland builds of the
// library are packages that exclude each other). Every function of the library's API is
// defined by this folder and calls the one of the build opened; a build without a function
// answers as a build without it does (the X11 build has no Wayland handles, and so on). The
// native handles are here without the window systems' headers.
// Entry points: the library's API (GLFW/glfw3.h), build_opened, wayland_session, x11_display,
// x11_window, wayland_display, wayland_surface. Covered by render/test/window_test.cpp and
// src/app/program/test/kivoterm_opengl_test.cpp (under Weston).
#pragma once

#include <cstdint>

struct GLFWwindow;

namespace render::glfw {

enum class Build : uint8_t { Neither = 0, X11 = 1, Wayland = 2 };

// The build in use (Neither before the library's first call, or when none could be opened).
Build build_opened();

// Whether the program runs on Wayland: KIVOTERM_PLATFORM "wayland" or "x11" decides; else a
// Linux under Windows with DISPLAY, or XDG_SESSION_TYPE "x11", is X11; else WAYLAND_DISPLAY set
// is Wayland.
bool wayland_session();

// Null (0) when the build in use has no such handle.
void* x11_display();
uintptr_t x11_window(GLFWwindow* window);
void* wayland_display();
void* wayland_surface(GLFWwindow* window);

} // namespace render::glfw
