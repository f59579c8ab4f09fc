// What every selection owner of the tests sends a requestor: the answer to
// its request, in `property`, or None when it is refused.
#pragma once

#include <X11/Xlib.h>

namespace xtest {

inline void AnswerRequest(Display *d, const XSelectionRequestEvent &r, Atom property) {
    XSelectionEvent n{};
    n.type = SelectionNotify;
    n.requestor = r.requestor;
    n.selection = r.selection;
    n.target = r.target;
    n.property = property;
    n.time = r.time;
    XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&n));
    XFlush(d);
}

}  // namespace xtest
