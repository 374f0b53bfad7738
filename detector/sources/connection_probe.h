#pragma once

// Why a network source could not be read, when its route said nothing precise: the host is
// looked up, then a TCP connection to its port is tried.

#include <QObject>
#include <QString>

#include <functional>

namespace torv {

// `told` gets the cause in the user's words (unknown host, refused, cannot connect, no answer
// within 3 s, or connected but no video) in context's thread, unless `wanted` answers false by
// then. Nothing is told once context is gone.
void probeConnection(QObject *context, const QString &host, int port, std::function<bool()> wanted,
                     std::function<void(const QString &)> told);

} // namespace torv
