/*
 * Finds why a network source could not be read. It looks up the host without blocking, then tries
 * a TCP connection to the first address with a 3-second timer, and reports one cause through told.
 * wanted is asked after the lookup and again before telling, so a caller that no longer cares
 * hears nothing. The socket is a child of context and the timer a child of the socket, so both go
 * when the socket is deleted or context goes.
 */
#include "detector/sources/connection_probe.h"

#include "detector/sources/source_wording.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace torv {

namespace {

// The timer's limit in milliseconds before SrcNoAnswer is told.
constexpr int kProbeMs = 3000;

} // namespace

void probeConnection(QObject *context, const QString &host, int port, std::function<bool()> wanted,
                     std::function<void(const QString &)> told)
{
    QHostInfo::lookupHost(
        host, context,
        [context, host, port, wanted = std::move(wanted), told = std::move(told)](const QHostInfo &info) {
            // Asked before any socket is made, so a probe no longer wanted opens no connection.
            if (!wanted())
                return;
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
                told(sourceText("SrcUnknownHost").arg(host));
                return;
            }
            auto *socket = new QTcpSocket(context);
            // As the socket's child, the timer goes with the socket's deleteLater.
            auto *timer = new QTimer(socket);
            const QString where = QStringLiteral("%1:%2").arg(host).arg(port);
            // Connected, error and timeout all end here; abort stops the attempt and closes the
            // socket before it is deleted.
            auto done = [socket, wanted, told](const QString &cause) {
                socket->abort();
                socket->deleteLater();
                if (wanted())
                    told(cause);
            };
            // Connected: the server takes connections but its answer was not video (what it answered,
            // if anything, the route did not say).
            QObject::connect(socket, &QTcpSocket::connected, context,
                             [done, where] { done(sourceText("SrcSentNoVideo").arg(where)); });
            QObject::connect(socket, &QTcpSocket::errorOccurred, context,
                             [done, where](QAbstractSocket::SocketError e) {
                                 // Only a refusal has its own wording; every other socket error is
                                 // told as cannot-connect.
                                 done(e == QAbstractSocket::ConnectionRefusedError
                                          ? sourceText("SrcConnRefused").arg(where)
                                          : sourceText("SrcCannotConnect").arg(where));
                             });
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, context,
                             [done, where] { done(sourceText("SrcNoAnswer").arg(where)); });
            // The timer starts before connectToHost, so the 3 s count from just before the
            // attempt.
            timer->start(kProbeMs);
            // Only the first looked-up address is tried, and port is narrowed to quint16.
            socket->connectToHost(info.addresses().first(), static_cast<quint16>(port));
        });
}

} // namespace torv
