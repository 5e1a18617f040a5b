// The X11 visual of a window, through libX11's calls that the back end's start looked up (see
// backend.h). Apart from the rest of the back end because Xlib's header defines names such as
// None, which the GL code uses as enumerators.
#include <X11/Xlib.h>
#include <cstdint>

namespace render::gl {

uint32_t x11_window_visual(int (*get_attributes)(void*, unsigned long, void*),
                           unsigned long (*visual_id)(void*), void* display, uintptr_t window) {
    if (!get_attributes || !visual_id || !display || !window) return 0;
    XWindowAttributes attrs{};
    if (!get_attributes(display, (unsigned long)window, &attrs) || !attrs.visual) return 0;
    return (uint32_t)visual_id(attrs.visual);
}

} // namespace render::gl
