// The global key's thread on X11: a display connection of its own, the key grabbed on the root
// window four times (Caps Lock and Num Lock on or off), presses handed to the frame through a
// flag, a stop noticed within 50 ms. Covered by src/app/program/test/windows_window_test.py.
#include "src/app/windows/quick.h"

#include <cerrno>
#include <ctime>

#include "src/app/core/app.h"
#include "src/app/platform/platform.h"

// After the program's own headers: Xlib's macros would break their names.
#include <X11/Xlib.h>

namespace app {

namespace {

constexpr unsigned int lock_masks[4] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

void ready(Hot_Key& k) {
    k.ready.fetch_add(1);
    k.ready.notify_one();
}

// A grab the server refuses (the key taken by another program) answers with an error that must
// not end the program: errors of this thread's connection are ignored while it grabs.
Display* grabbing = nullptr;
int (*handler_before)(Display*, XErrorEvent*) = nullptr;
int grab_errors(Display* d, XErrorEvent* e) {
    if (d == grabbing) return 0;
    return handler_before ? handler_before(d, e) : 0;
}

void sleep_50ms() {
    struct timespec left = {0, 50'000'000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

} // namespace

void hot_key_thread(Hot_Key& k) {
    Thread_Start started("hot key");
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        ready(k);
        return;
    }
    ::Window root = XDefaultRootWindow(d);
    const int code = XKeysymToKeycode(d, (KeySym)k.keysym);
    grabbing = d;
    handler_before = XSetErrorHandler(grab_errors);
    for (unsigned int extra : lock_masks)
        XGrabKey(d, code, k.mask | extra, root, True, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    XSetErrorHandler(handler_before);
    grabbing = nullptr;
    k.grabbed.store(1);
    ready(k);
    while (!k.stop.load()) {
        if (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == KeyPress) {
                k.pressed.store(1);
                main_wake();
            }
            continue;
        }
        sleep_50ms();
    }
    for (unsigned int extra : lock_masks) XUngrabKey(d, code, k.mask | extra, root);
    XSync(d, False);
    XCloseDisplay(d);
}

} // namespace app
