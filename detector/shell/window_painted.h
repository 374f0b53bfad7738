#pragma once

// Work that can wait until a window is on the screen.

#include <functional>

class QWidget;

namespace torv {

// Calls `call` once, from the event loop, after the shown top-level `window` was first exposed
// and painted; not at all if the window goes first.
void afterFirstPaint(QWidget &window, std::function<void()> call);

} // namespace torv
