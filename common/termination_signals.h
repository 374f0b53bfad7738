#pragma once

#include <functional>

class QObject;

namespace torv {

// Runs handler from the event loop when the process gets SIGTERM, SIGINT or SIGHUP (the session
// ending, Ctrl+C, kill), so that a program ends through its normal shutdown. The signal handler
// itself only writes a byte. Does nothing on platforms without these signals.
void onTerminationSignals(QObject *context, std::function<void()> handler);

} // namespace torv
