/*
 * Takes the CLIPBOARD selection for a one-pixel window on its own connection and never reads
 * events, so requests stay unanswered until the destructor closes the display.
 */
#include "silent_owner.h"

#include <X11/Xlib.h>

namespace brenik::test {

SilentOwner::SilentOwner() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), w, CurrentTime);
    XSync(d, False);
    display_ = d;
}

SilentOwner::~SilentOwner() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace brenik::test
