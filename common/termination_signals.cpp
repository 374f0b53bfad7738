/*
 * Turns SIGTERM, SIGHUP and SIGINT into a call on the event loop: the signal handler writes one
 * byte into one end of a socket pair, and a QSocketNotifier on the other end reads it and runs the
 * handler in the thread of context.
 */
#include "termination_signals.h"

#include <QObject>
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace torv {

namespace {
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[0], &byte, 1);
}
} // namespace

void onTerminationSignals(QObject *context, std::function<void()> handler)
{
    // The socket pair is made once and reused by later calls; when it cannot be made, no signal
    // handler is installed.
    if (g_signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [handler = std::move(handler)] {
        char byte = 0;
        // Reading the byte empties the socket, so the notifier fires once per signal.
        [[maybe_unused]] const auto n = ::read(g_signalPipe[1], &byte, 1);
        handler();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts are resumed rather than failing.
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(sig, &action, nullptr);
}

} // namespace torv
#else
namespace torv {
void onTerminationSignals(QObject *, std::function<void()>) {}
} // namespace torv
#endif
