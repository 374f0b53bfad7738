#pragma once

namespace torv {

// Lets the event loop run once, so that windows repaint and user input is served during a
// long operation. Does nothing when no application object exists (tools, core tests).
void Yield();

} // namespace torv
