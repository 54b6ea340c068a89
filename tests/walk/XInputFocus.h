#pragma once

// Asks the X server, on a connection of our own, to give the input focus to this mapped
// window now. Without a window manager the server alone decides on the focus, and it
// ignores a request stamped earlier than its last focus change, which is what the
// toolkit's own activation can send on a busy machine; a request for the current time is
// never ignored. True when the server took the request.
bool requestXInputFocus(unsigned long window);
