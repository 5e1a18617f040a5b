// The window system of the program: GLFW (X11 in Debian's build), and the one direct X11 call
// start-up makes (is Shift held?). Checked by src/app/test/kivoterm_test.cpp under Xvfb.
#include "src/app/start.h"

// Last: X11's headers define macros (None, Bool, ...) that our own names would meet.
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace app {

namespace {

bool glfw_init() {
    // GLFW 3.3 has no platform hint: Debian's library is built for X11 alone, which is what
    // KIVOTERM_PLATFORM "x11" (and a Linux under Windows with DISPLAY set) asks for anyway.
    glfwInitHint(GLFW_JOYSTICK_HAT_BUTTONS, GLFW_FALSE);
    return glfwInit() == GLFW_TRUE;
}

bool glfw_shift_held() {
    Display* d = glfwGetX11Display();
    if (!d) return false;
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask))
        return false;
    return (mask & ShiftMask) != 0;
}

} // namespace

Window_System glfw_window_system() {
    Window_System ws;
    ws.init = glfw_init;
    ws.wait = [](double s) { glfwWaitEventsTimeout(s); };
    ws.poll = [] { glfwPollEvents(); };
    ws.post_empty = [] { glfwPostEmptyEvent(); };
    ws.terminate = [] { glfwTerminate(); };
    ws.shift_held = glfw_shift_held;
    return ws;
}

} // namespace app
