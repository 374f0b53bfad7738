/*
 * A GStreamer push source that reads a camera's video over RTSP on one TCP connection, optionally
 * under TLS. The first create() runs open(): describe() connects, sends OPTIONS and DESCRIBE and
 * follows redirects; then SETUP asks for interleaved RTP, and PLAY starts the stream. After that,
 * create() takes items from the StreamReader. RTP packets go out either as they are (the rtp
 * property) or through H264Depayloader as whole access units, and keep-alives are sent on
 * schedule. Client holds all connection and protocol state for one element instance. unlock()
 * makes every wait and host lookup return Cancelled, unlockStop() undoes that, and stop() sends a
 * TEARDOWN without waiting.
 */
#include "detector/sources/rtsp_source.h"

#include "common/text_view.h"

#include "detector/sources/rtsp_protocol.h"
#include "detector/sources/source_errors.h"
#include "detector/sources/stream_limits.h"
#include "detector/sources/url_credentials.h"
#include "detector/recording/stream_time.h"

#include <gio/gio.h>
#include <gst/base/gstpushsrc.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torv {

namespace {

// Each read asks for this much, and the TLS read buffer has the same size, so one SSL_read can
// drain what a read-ahead took in.
constexpr std::size_t kReadBytes = 64 * 1024;

// The connection and the protocol's state, the streaming thread's (unlock() only sets the wake).
class Client {
  public:
    // Tls: the TLS session could not be set up; tlsCause and tlsDetail say why.
    enum class Result { Ok, Cancelled, Failed, Closed, Unreadable, Tls };

    // The URL property, parsed again by each open(). Credentials in it are used only when user is
    // empty.
    std::string location;
    bool rtp = false; // gives the video stream's RTP packets, whatever its codec
    std::string user;
    std::string password;
    // Bounds connecting, each request with its answer, and the send of a keep-alive.
    int timeoutMs = 5000;
    std::string caFile; // rtsps: a PEM file of CAs (or of the camera's own certificate) trusted too
    int wakeFd = -1;    // readable while the element is asked to unlock
    GCancellable *cancellable = nullptr; // cancelled at the same time (the host's lookup)

    // Only the connection is released here; finalize() closes wakeFd and drops cancellable.
    ~Client() { close(); }

    // The TLS session is freed before its socket is closed, and both are reset, so close() may be
    // called any number of times.
    void close()
    {
        if (tls)
            SSL_free(tls);
        tls = nullptr;
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // --- waits and I/O, each bounded by deadlineUs (g_get_monotonic_time(); -1: none)

    Result wait(short events, std::int64_t deadlineUs)
    {
        // Polls the socket together with wakeFd, so a stop ends any wait. With a deadline, a left
        // of 1500 µs gives a 2 ms poll: rounding up keeps poll from waking just before the
        // deadline with a timeout of 0.
        for (;;) {
            // A negative fd (after close()) is ignored by poll, so only the wake can end the wait
            // then.
            pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
            int timeout = -1;
            if (deadlineUs >= 0) {
                const std::int64_t left = deadlineUs - g_get_monotonic_time();
                if (left <= 0)
                    return Result::Failed;
                // A day at most per poll: the deadline may be far, an int of milliseconds is not.
                timeout = static_cast<int>(std::min<std::int64_t>((left + 999) / 1000, 86400 * 1000));
            }
            const int n = ::poll(fds, 2, timeout);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return Result::Failed;
            // The wake is checked before the socket, so a stop wins even when data is ready at the
            // same time.
            if (fds[1].revents)
                return Result::Cancelled;
            if (n == 0) {
                // A poll cut short by the one-day cap, before the deadline, waits again.
                if (deadlineUs >= 0 && g_get_monotonic_time() < deadlineUs)
                    continue;
                return deadlineUs >= 0 ? Result::Failed : Result::Ok;
            }
            // POLLERR or POLLHUP also lands here: the send or recv that follows reports the
            // failure.
            return Result::Ok; // ready, or an error that the next call meets
        }
    }

    // The host is looked up by GLib's resolver, which a stop cancels (a lookup can take long).
    Result connect(const rtsp::Url &url, std::int64_t deadlineUs)
    {
        // The lookup gets the cancellable but not the deadline: only a stop cuts it short.
        GResolver *resolver = g_resolver_get_default();
        GError *error = nullptr;
        GList *addresses = g_resolver_lookup_by_name(resolver, url.host.c_str(), cancellable, &error);
        g_object_unref(resolver);
        if (!addresses) {
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_clear_error(&error);
            return cancelled ? Result::Cancelled : Result::Failed;
        }
        Result result = Result::Failed;
        // Each resolved address is tried in turn with the one deadline, until one connects or a
        // stop comes; a slow first address uses up time the others share.
        for (GList *a = addresses; a && result == Result::Failed; a = a->next) {
            GSocketAddress *address =
                g_inet_socket_address_new(G_INET_ADDRESS(a->data), static_cast<guint16>(url.port));
            // size is the address's real native length, which connect() needs rather than the size
            // of the storage.
            sockaddr_storage native{};
            const gssize size = g_socket_address_get_native_size(address);
            const bool converted =
                size > 0 && g_socket_address_to_native(address, &native, sizeof native, nullptr);
            g_object_unref(address);
            if (!converted)
                continue;
            // Non-blocking, so connect, TLS and all reads and writes go through wait() with its
            // deadline and wake.
            fd = ::socket(native.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0)
                continue;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&native), static_cast<socklen_t>(size)) ==
                0) {
                result = Result::Ok;
                break;
            }
            // A non-blocking connect finishes when the socket turns writable, and SO_ERROR then
            // tells whether it succeeded.
            if (errno == EINPROGRESS) {
                result = wait(POLLOUT, deadlineUs);
                if (result == Result::Ok) {
                    int failure = 0;
                    socklen_t length = sizeof failure;
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0 || failure != 0)
                        result = Result::Failed;
                }
            }
            // A failed attempt leaves fd at -1, so the next address starts clean and a Failed
            // result holds no socket.
            if (result != Result::Ok)
                close();
            if (result == Result::Cancelled)
                break;
        }
        g_resolver_free_addresses(addresses);
        // The handshake shares the TCP connect's deadline. A failed handshake closes the
        // connection, which also frees a partly built SSL.
        if (result == Result::Ok && url.tls) {
            result = handshake(url.host, deadlineUs);
            if (result != Result::Ok)
                close();
        }
        return result;
    }

    // --- TLS (rtsps://): the certificate must chain to the system's CA store or to caFile, and
    // name the host (or its address) of the URL; TLS 1.2 at least. The handshake runs on the
    // non-blocking socket, its waits bounded by the deadline and ended by a stop like any other.

    Result tlsFailed(const char *name, std::string detail)
    {
        // Keeps the cause and its detail for exchangeFailed() to post. The last OpenSSL error
        // becomes the debug text, and the error queue is emptied so it cannot mislead a later
        // SSL_get_error.
        tlsCause = name;
        tlsDetail = std::move(detail);
        const unsigned long error = ERR_peek_last_error();
        char reason[256] = "";
        if (error != 0)
            ERR_error_string_n(error, reason, sizeof reason);
        tlsDebug = reason;
        ERR_clear_error();
        return Result::Tls;
    }

    // A new context per connection. With no verify callback, a failed check ends the handshake,
    // and SSL_get_verify_result then says which check failed.
    Result handshake(const std::string &host, std::int64_t deadlineUs)
    {
        ERR_clear_error();
        SSL_CTX *context = SSL_CTX_new(TLS_client_method());
        if (!context)
            return tlsFailed(cause::kTlsHandshake, where);
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
#ifdef SSL_OP_IGNORE_UNEXPECTED_EOF
        // A camera that closes without a TLS goodbye has ended the stream, as over TCP.
        SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
#endif
        // Records read ahead into one buffer of the size of a plain read: SSL_has_pending()
        // then tells whether a read can take more without waiting.
        SSL_CTX_set_read_ahead(context, 1);
        SSL_CTX_set_default_read_buffer_len(context, kReadBytes);
        // The system's CA paths are always trusted; caFile, when given, adds to them and does not
        // replace them.
        SSL_CTX_set_default_verify_paths(context);
        if (!caFile.empty() && SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) != 1) {
            SSL_CTX_free(context);
            return tlsFailed(cause::kTlsCaFile, caFile);
        }
        tls = SSL_new(context);
        SSL_CTX_free(context); // the session holds its own reference
        // When this fails, tls may already be set; connect() closes on any non-Ok result, which
        // frees it.
        if (!tls || SSL_set_fd(tls, fd) != 1)
            return tlsFailed(cause::kTlsHandshake, where);
        // Partial writes let SSL_write return after part of the text, which sendAll() continues. A
        // moving buffer allows a retry from text.data() + sent.
        SSL_set_mode(tls, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // in6_addr is large enough for either family. An address literal is checked against the
        // certificate's IP addresses and gets no SNI, since SNI names hosts and not addresses; a
        // host name is sent as SNI and checked against the certificate's names.
        in6_addr address{};
        const bool literal = ::inet_pton(AF_INET, host.c_str(), &address) == 1 ||
                             ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
        if (literal) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), host.c_str());
        } else {
            SSL_set_tlsext_host_name(tls, host.c_str());
            SSL_set1_host(tls, host.c_str());
        }
        // Each wanted read or write waits on the socket, so the handshake keeps the deadline and
        // the stop like any other I/O.
        for (;;) {
            ERR_clear_error();
            const int r = SSL_connect(tls);
            if (r == 1)
                return Result::Ok;
            const int error = SSL_get_error(tls, r);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                // A server that never answers the handshake is "no answer" at the deadline.
                const Result w = wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadlineUs);
                if (w != Result::Ok)
                    return w;
                continue;
            }
            // Other failures are told apart by the verify result: a wrong name, then an untrusted
            // chain, then anything else as a handshake failure.
            const long verified = SSL_get_verify_result(tls);
            if (verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH)
                return tlsFailed(cause::kTlsName, host);
            if (verified != X509_V_OK) {
                tlsFailed(cause::kTlsUntrusted, where);
                // For an untrusted chain, the verifier's own reason replaces the OpenSSL queue
                // text in the debug log.
                tlsDebug = X509_verify_cert_error_string(verified);
                return Result::Tls;
            }
            return tlsFailed(cause::kTlsHandshake, where);
        }
    }

    // Loops until the whole text is written. Over TLS, a renegotiation can want a read even for a
    // write, so both wants wait on the matching event.
    Result sendAll(const std::string &text, std::int64_t deadlineUs)
    {
        std::size_t sent = 0;
        while (sent < text.size()) {
            if (tls) {
                ERR_clear_error();
                const int n = SSL_write(tls, text.data() + sent,
                                        static_cast<int>(std::min<std::size_t>(text.size() - sent, INT_MAX)));
                if (n > 0) {
                    sent += static_cast<std::size_t>(n);
                    continue;
                }
                const int error = SSL_get_error(tls, n);
                if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                    return Result::Failed;
                const Result r = wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadlineUs);
                if (r != Result::Ok)
                    return r;
                continue;
            }
            // MSG_NOSIGNAL turns a write to a closed peer into an error result instead of a
            // SIGPIPE.
            const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const Result r = wait(POLLOUT, deadlineUs);
                if (r != Result::Ok)
                    return r;
                continue;
            }
            // A send of 0 bytes, or any error other than EINTR and EAGAIN, ends the send as
            // Failed.
            return Result::Failed;
        }
        return Result::Ok;
    }

    // Reads what has come (at most kReadBytes), waiting for it until deadlineUs. A read that did
    // not fill its space took all there was: the next one waits first rather than asking the
    // empty socket (a call per wake saved). Over TLS, what the session holds already read (which
    // the socket's poll does not see) is taken before any wait.
    Result readMore(std::int64_t deadlineUs)
    {
        for (;;) {
            // After a full read, or with TLS data still pending, the socket is read again at once
            // without a poll.
            if (!mayHaveMore) {
                const Result r = wait(POLLIN, deadlineUs);
                if (r != Result::Ok)
                    return r;
            }
            // Space for kReadBytes at the reader's end; appended() then keeps only what the read
            // gave.
            std::uint8_t *space = reader.space(kReadBytes);
            if (tls) {
                ERR_clear_error();
                const int n = SSL_read(tls, space, static_cast<int>(kReadBytes));
                if (n > 0) {
                    answered = true;
                    reader.appended(static_cast<std::size_t>(n));
                    // Records the session has already decrypted or read ahead are not visible to
                    // poll, so they decide whether the next call may skip the wait.
                    mayHaveMore = SSL_has_pending(tls) == 1;
                    return Result::Ok;
                }
                const int error = SSL_get_error(tls, n);
                // A close_notify, or an EOF without one (accepted by the IGNORE_UNEXPECTED_EOF
                // option), ends the stream as Closed rather than Failed.
                if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && n == 0))
                    return Result::Closed;
                if (error == SSL_ERROR_SYSCALL && errno == EINTR)
                    continue;
                if (error == SSL_ERROR_WANT_WRITE) {
                    const Result r = wait(POLLOUT, deadlineUs);
                    if (r != Result::Ok)
                        return r;
                    continue;
                }
                if (error != SSL_ERROR_WANT_READ)
                    return Result::Failed;
                // WANT_READ means no whole record is there yet, so the next turn waits on the
                // socket.
                mayHaveMore = false;
                if (deadlineUs >= 0 && g_get_monotonic_time() >= deadlineUs)
                    return Result::Failed;
                continue;
            }
            const ssize_t n = ::recv(fd, space, kReadBytes, 0);
            if (n > 0) {
                answered = true;
                reader.appended(static_cast<std::size_t>(n));
                // A read that filled its whole space may have left more in the socket; a shorter
                // one took everything.
                mayHaveMore = static_cast<std::size_t>(n) == kReadBytes;
                return Result::Ok;
            }
            // recv() returning 0 means the peer closed its side.
            if (n == 0)
                return Result::Closed;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return Result::Failed;
            mayHaveMore = false;
            if (deadlineUs >= 0 && g_get_monotonic_time() >= deadlineUs)
                return Result::Failed;
        }
    }

    // --- requests

    std::string nextRequest(const char *method, const std::string &uri,
                            std::vector<std::pair<std::string, std::string>> headers)
    {
        // Once SETUP has given a session, every later request carries it.
        if (!session.empty())
            headers.emplace_back("Session", session);
        // The digest covers the method and URI, so it is computed again for each request. The
        // nonce count is incremented first, so the first request after a new challenge counts 1.
        if (challenge)
            headers.emplace_back("Authorization", rtsp::authorization(*challenge, user, password, method, uri,
                                                                      ++nonceCount, cnonce));
        // cseq is incremented first: after start() the first request carries CSeq 1.
        return rtsp::request(method, uri, ++cseq, headers);
    }

    // Sends a request and reads until its answer; data that comes before it is dropped.
    Result exchange(const char *method, const std::string &uri,
                    const std::vector<std::pair<std::string, std::string>> &headers, rtsp::Response &answer)
    {
        // One deadline covers sending the request and reading its whole answer.
        const std::int64_t deadline = g_get_monotonic_time() + std::int64_t{timeoutMs} * 1000;
        Result r = sendAll(nextRequest(method, uri, headers), deadline);
        if (r != Result::Ok)
            return r;
        // The first response read is taken as the answer, without comparing its CSeq. Interleaved
        // data and requests from the server that arrive before it are dropped.
        for (;;) {
            rtsp::StreamReader::Item item = reader.next();
            switch (item.kind) {
            case rtsp::StreamReader::Kind::Response:
                answer = std::move(item.response);
                return Result::Ok;
            case rtsp::StreamReader::Kind::Data:
            case rtsp::StreamReader::Kind::Request:
                continue;
            case rtsp::StreamReader::Kind::Error:
                return Result::Unreadable;
            case rtsp::StreamReader::Kind::NeedMore:
                break;
            }
            r = readMore(deadline);
            if (r != Result::Ok)
                return r == Result::Closed ? Result::Failed : r;
        }
    }

    // An exchange that answers a challenge once: a second 401 (or a first without credentials)
    // stays the answer.
    Result authorizedExchange(const char *method, const std::string &uri,
                              const std::vector<std::pair<std::string, std::string>> &headers,
                              rtsp::Response &answer)
    {
        Result r = exchange(method, uri, headers, answer);
        // Anything but a 401, or no user name to answer it with, is returned as it is.
        if (r != Result::Ok || answer.status != 401 || user.empty())
            return r;
        std::optional<rtsp::Challenge> offered = rtsp::bestChallenge(answer);
        if (!offered)
            return r;
        // The challenge kept from an earlier request carries the same nonce: those credentials
        // were already sent with it and refused, so there is no retry. A new nonce, for example a
        // stale one renewed, is answered once.
        const bool retried = challenge.has_value() && challenge->nonce == offered->nonce;
        if (retried)
            return r;
        challenge = std::move(offered);
        // Counting starts again for the new nonce.
        nonceCount = 0;
        return exchange(method, uri, headers, answer);
    }

    int fd = -1;
    SSL *tls = nullptr;             // the TLS session over fd (rtsps)
    // Set only when the result is Result::Tls. The name is a cause from source_errors.h, and
    // exchangeFailed() posts it with tlsDetail and tlsDebug.
    const char *tlsCause = nullptr; // Result::Tls: the cause (source_errors.h), its detail
    std::string tlsDetail;
    std::string tlsDebug;             // and OpenSSL's words, for the debug log
    // Set by the first successful read. It tells a server that never answered apart from a
    // connection that broke after answering.
    bool answered = false;            // the server has sent something on this connection
    std::string where;                // host:port, as the messages name it
    // Holds the starting request URI and each redirect followed. describe() refuses a location
    // already in it, and refuses once the list grows past kMaxRedirects.
    std::vector<std::string> visited; // the locations asked for, the redirects' included
    // Counted only in rtp mode, where there is no depayloader to bound a picture.
    std::size_t pictureBytes = 0;     // RTP bytes since the last packet that ended a picture
    bool capsSet = false;
    rtsp::StreamReader reader;
    int cseq = 0;
    std::string session;
    int sessionTimeoutSec = 60;
    bool getParameter = false; // the server knows GET_PARAMETER: the keep-alive uses it
    std::optional<rtsp::Challenge> challenge;
    unsigned nonceCount = 0;
    std::string cnonce;
    // The current URL without credentials, after any redirect. OPTIONS uses it, the keep-alive
    // falls back to it, and it is the last choice of base for the description.
    std::string requestUri;
    // The session's aggregate control URL, used by PLAY, by the GET_PARAMETER keep-alive and by
    // TEARDOWN.
    std::string playUri;
    // The interleaved channel carrying RTP, taken from SETUP's Transport answer; data on any other
    // channel is skipped.
    int rtpChannel = 0;
    // Made only outside rtp mode, by open() after SETUP, with the description's parameter sets.
    std::unique_ptr<rtsp::H264Depayloader> depayloader;
    RtpClock rtpClock; // the pictures' RTP time, kept on each buffer for the clips
    // A g_get_monotonic_time() value in µs; readMore() waits no later than this.
    std::int64_t nextKeepAliveUs = 0;
    bool playing = false;
    // True for a fresh socket, so the first read tries before it polls.
    bool mayHaveMore = true; // the last read filled its space
};

} // namespace

} // namespace torv

// --- the element

struct TorvRtspSource {
    // The parent must come first, so that casts between the GObject and this struct hold. client
    // is created in init and deleted in finalize.
    GstPushSrc parent;
    torv::Client *client;
};
struct TorvRtspSourceClass {
    GstPushSrcClass parent;
};

// Defines torv_rtsp_source_get_type() and torv_rtsp_source_parent_class, and calls the class_init
// and init functions at the end of this file.
G_DEFINE_TYPE(TorvRtspSource, torv_rtsp_source, GST_TYPE_PUSH_SRC)

namespace torv {

namespace {

// Property ids start at 1, since GObject reserves 0.
enum { kPropLocation = 1, kPropUser, kPropPassword, kPropTimeout, kPropRtp, kPropCaFile };

// Valid for any instance of this type, because the instance struct begins with its GstPushSrc
// parent.
Client &clientOf(gpointer object)
{
    return *reinterpret_cast<TorvRtspSource *>(object)->client;
}

void setProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    Client &c = clientOf(object);
    // A string property set to NULL is stored as an empty string.
    const char *text = G_VALUE_HOLDS_STRING(value) ? g_value_get_string(value) : nullptr;
    switch (id) {
    case kPropLocation:
        c.location = text ? text : "";
        break;
    case kPropUser:
        c.user = text ? text : "";
        break;
    case kPropPassword:
        c.password = text ? text : "";
        break;
    case kPropTimeout:
        // Capped at the same 600000 ms as the property's declared maximum.
        c.timeoutMs = static_cast<int>(std::min<guint>(g_value_get_uint(value), 600000));
        break;
    case kPropRtp:
        c.rtp = g_value_get_boolean(value);
        break;
    case kPropCaFile:
        c.caFile = text ? text : "";
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

void getProperty(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    Client &c = clientOf(object);
    switch (id) {
    case kPropLocation:
        g_value_set_string(value, c.location.c_str());
        break;
    case kPropUser:
        g_value_set_string(value, c.user.c_str());
        break;
    case kPropPassword:
        g_value_set_string(value, nullptr); // a secret is written, never read back
        break;
    case kPropTimeout:
        g_value_set_uint(value, static_cast<guint>(c.timeoutMs));
        break;
    case kPropRtp:
        g_value_set_boolean(value, c.rtp);
        break;
    case kPropCaFile:
        g_value_set_string(value, c.caFile.c_str());
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

// Closes the wake eventfd and drops the cancellable, which the Client does not own. Deleting the
// Client also closes any connection still open, and finally the parent class's finalize runs.
void finalize(GObject *object)
{
    auto *self = reinterpret_cast<TorvRtspSource *>(object);
    if (self->client->wakeFd >= 0)
        ::close(self->client->wakeFd);
    g_clear_object(&self->client->cancellable);
    delete self->client;
    self->client = nullptr;
    G_OBJECT_CLASS(torv_rtsp_source_parent_class)->finalize(object);
}

// Says on the bus that another source should read this URL, then waits to be stopped.
GstFlowReturn otherRoute(GstPushSrc *src, Client &c)
{
    // An element message whose structure is named kRtspOtherRoute and has no fields; whoever
    // watches the bus decides what reads the URL instead.
    gst_element_post_message(
        GST_ELEMENT(src), gst_message_new_element(GST_OBJECT(src), gst_structure_new_empty(kRtspOtherRoute)));
    c.close();
    // Returns only through unlock(); then FLUSHING ends the task without posting an error.
    c.wait(0, -1); // the connection is closed: only the stop's wake ends this wait
    return GST_FLOW_FLUSHING;
}

GstFlowReturn refused(GstPushSrc *src)
{
    // Posts the error on the bus. Returning ERROR then stops the streaming task.
    GST_ELEMENT_ERROR(src, RESOURCE, NOT_AUTHORIZED, ("access refused"),
                      ("the server refused the credentials"));
    return GST_FLOW_ERROR;
}

GstFlowReturn cannotConnect(GstPushSrc *src)
{
    GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("cannot connect"), ("no connection"));
    return GST_FLOW_ERROR;
}

GstFlowReturn withCause(GstPushSrc *src, const char *name, const std::string &detail, const char *debug)
{
    // The error is posted as a resource read error that carries the named cause, its detail, and
    // the debug text.
    postCause(GST_ELEMENT(src), GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, name, detail, debug);
    return GST_FLOW_ERROR;
}

// An exchange that did not end with an answer.
GstFlowReturn exchangeFailed(GstPushSrc *src, Client &c, Client::Result result)
{
    // Cancelled becomes a quiet FLUSHING. Any other result is posted as an error with its cause.
    switch (result) {
    case Client::Result::Cancelled:
        return GST_FLOW_FLUSHING;
    case Client::Result::Unreadable:
        return withCause(src, cause::kUnreadable, c.where, "not RTSP, or headers or a body above the bounds");
    case Client::Result::Closed:
        return withCause(src, cause::kClosed, c.where, "the server closed the connection");
    case Client::Result::Tls:
        return withCause(src, c.tlsCause, c.tlsDetail, c.tlsDebug.c_str());
    // Failed: with no bytes ever read on this connection it was a silent server; otherwise the
    // connection broke after answering.
    default:
        if (!c.answered)
            return withCause(src, cause::kNoAnswer, c.where, "no answer in time");
        GST_ELEMENT_ERROR(src, RESOURCE, READ, ("connection cut"), ("the connection broke"));
        return GST_FLOW_ERROR;
    }
}

// The URL as the messages may show it: its password hidden, cut after 200 characters.
std::string shownUrl(const std::string &url)
{
    // A URL of 250 characters after hiding becomes its first 200 characters plus "...", 203 in
    // all.
    const std::string out = hidePasswordIn(url);
    return out.size() > 200 ? out.substr(0, 200) + "..." : out;
}

std::string schemeOf(const std::string &url)
{
    std::string scheme = url.substr(0, url.find("://"));
    for (char &ch : scheme)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return scheme;
}

// The caps of what the source gives, set before the first buffer.
void setCaps(GstPushSrc *src, const Client &c, const rtsp::VideoTrack &track)
{
    GstCaps *caps = nullptr;
    // Byte-stream with whole access units, which is the form the depayloader gives.
    if (!c.rtp) {
        caps = gst_caps_from_string("video/x-h264, stream-format=(string)byte-stream, alignment=(string)au");
    } else {
        // A static payload type without rtpmap: 26 is JPEG.
        const std::string encoding =
            track.encoding.empty() && track.payloadType == 26 ? "JPEG" : track.encoding;
        // A clock rate of 0 (no rtpmap) becomes 90000.
        caps = gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "payload",
                                   G_TYPE_INT, track.payloadType, "clock-rate", G_TYPE_INT,
                                   track.clockRate > 0 ? track.clockRate : 90000, "encoding-name",
                                   G_TYPE_STRING, encoding.c_str(), nullptr);
        // The format parameters as the depayloaders read them: lower-case names, string values.
        GstStructure *st = gst_caps_get_structure(caps, 0);
        // Each fmtp parameter becomes a string field of the caps with its name lower-cased.
        for (const auto &[rawName, value] : rtsp::fmtpParameters(track.fmtp)) {
            std::string name(rawName);
            for (char &ch : name)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // Only a name that starts with a letter and holds only letters, digits and '-' is
            // kept: "profile-level-id" passes, while "1x" or "a_b" is skipped. The four fields set
            // above are never overwritten by the description.
            const bool plain = !name.empty() && std::isalpha(static_cast<unsigned char>(name[0])) &&
                               std::all_of(name.begin(), name.end(), [](char ch) {
                                   return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-';
                               });
            if (plain && name != "media" && name != "payload" && name != "clock-rate" &&
                name != "encoding-name")
                gst_structure_set(st, name.c_str(), G_TYPE_STRING, std::string(value).c_str(), nullptr);
        }
    }
    // set_caps does not take over the caller's reference, so it is dropped here.
    gst_base_src_set_caps(GST_BASE_SRC(src), caps);
    gst_caps_unref(caps);
}

// Connects and asks for the description, following a redirect within the same scheme, host and
// port (at most kMaxRedirects, never to a location already asked for). GST_FLOW_OK with the
// DESCRIBE's answer.
GstFlowReturn describe(GstPushSrc *src, Client &c, rtsp::Response &answer)
{
    // On a redirect, only url's requestUri changes: host, port and TLS stay those of the first
    // URL, which a redirect must keep anyway.
    std::optional<rtsp::Url> url = rtsp::parseUrl(c.location);
    if (!url)
        return withCause(src, cause::kUnreadable, c.location, "not an RTSP URL");
    // Credentials in the URL count only when no user property was set.
    if (c.user.empty() && url->hasCredentials) {
        c.user = url->user;
        c.password = url->password;
    }
    // The first location, whose scheme every redirect must keep.
    const std::string home = c.location;
    // An IPv6 host holds ':' and is bracketed: host ::1 on port 554 gives "[::1]:554".
    const bool v6 = url->host.find(':') != std::string::npos;
    c.where = (v6 ? "[" + url->host + "]" : url->host) + ":" + std::to_string(url->port);
    c.visited = {url->requestUri};
    c.requestUri = url->requestUri;
    // Each turn opens a new connection with a fresh deadline.
    for (;;) {
        const std::int64_t deadline = g_get_monotonic_time() + std::int64_t{c.timeoutMs} * 1000;
        Client::Result r = c.connect(*url, deadline);
        if (r == Client::Result::Cancelled)
            return GST_FLOW_FLUSHING;
        if (r == Client::Result::Tls)
            return exchangeFailed(src, c, r);
        if (r != Client::Result::Ok) {
            // A failure at or past the deadline is "no answer in time"; an earlier one, such as a
            // refused connection, is "cannot connect".
            if (g_get_monotonic_time() >= deadline)
                return withCause(src, cause::kNoAnswer, c.where, "no connection in time");
            return cannotConnect(src);
        }
        r = c.authorizedExchange("OPTIONS", c.requestUri, {}, answer);
        if (r != Client::Result::Ok)
            return exchangeFailed(src, c, r);
        // The Public header of a 200 tells whether the keep-alive may use GET_PARAMETER.
        if (answer.status == 200) {
            const std::string methods = answer.header("Public").value_or("");
            c.getParameter = methods.find("GET_PARAMETER") != std::string::npos;
        }
        // A 3xx to OPTIONS skips DESCRIBE and is handled as a redirect. Any other status, even an
        // error, still tries DESCRIBE, whose answer open() then judges.
        if (answer.status < 300 || answer.status >= 400) {
            r = c.authorizedExchange("DESCRIBE", c.requestUri, {{"Accept", "application/sdp"}}, answer);
            if (r != Client::Result::Ok)
                return exchangeFailed(src, c, r);
        }
        if (answer.status < 300 || answer.status >= 400)
            return GST_FLOW_OK;
        // A redirect.
        const std::string location = answer.header("Location").value_or("");
        const std::optional<rtsp::Url> target = rtsp::parseUrl(location);
        if (!target || schemeOf(location) != schemeOf(home) || !equalsNoCase(target->host, url->host) ||
            target->port != url->port)
            return withCause(src, cause::kRedirect, shownUrl(location), "a redirect to another place");
        if (static_cast<int>(c.visited.size()) > kMaxRedirects ||
            std::find(c.visited.begin(), c.visited.end(), target->requestUri) != c.visited.end())
            return withCause(src, cause::kRedirectLoop, target->requestUri, "too many redirects, or a loop");
        c.visited.push_back(target->requestUri);
        // The old connection's leftover bytes must not be read as the new one's, so the reader is
        // replaced. mayHaveMore starts true, as it does for any new socket.
        c.close();
        c.reader = rtsp::StreamReader();
        c.mayHaveMore = true;
        c.requestUri = target->requestUri;
        url->requestUri = target->requestUri;
    }
}

// OPTIONS, DESCRIBE, SETUP and PLAY. GST_FLOW_OK once the stream runs.
GstFlowReturn open(GstPushSrc *src, Client &c)
{
    // A new client nonce for each open, used by Digest with qop=auth.
    c.cnonce = std::to_string(g_random_int());
    c.answered = false;
    rtsp::Response answer;
    GstFlowReturn described = describe(src, c, answer);
    if (described != GST_FLOW_OK)
        return described;
    // An authorizedExchange() that still ends in 401 means the credentials were refused or none
    // were given.
    if (answer.status == 401 || answer.status == 403)
        return refused(src);
    if (answer.status == 404) {
        GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, ("not found"), ("no such stream on the server"));
        return GST_FLOW_ERROR;
    }
    if (answer.status != 200)
        return withCause(src, cause::kStatus, std::to_string(answer.status), "DESCRIBE refused");
    // The base is Content-Base, else Content-Location, else the URL that was asked for.
    const std::string base =
        answer.header("Content-Base").value_or(answer.header("Content-Location").value_or(c.requestUri));
    const std::optional<rtsp::VideoTrack> track = rtsp::firstVideoTrack(answer.body, base);
    if (!track) {
        postCause(GST_ELEMENT(src), GST_STREAM_ERROR, GST_STREAM_ERROR_WRONG_TYPE, cause::kNoVideo, c.where,
                  "the description holds no video stream");
        return GST_FLOW_ERROR;
    }
    // Outside rtp mode only H.264 in packetization mode 0 or 1 can be depayloaded; anything else
    // is left to another pipeline.
    if (!c.rtp && (track->encoding != "H264" || track->packetizationMode > 1))
        return otherRoute(src, c); // read as RTP by another pipeline of this source
    c.playUri = track->aggregateControl;

    // Asks for RTP on interleaved channel 0 and RTCP on channel 1 of this same connection.
    Client::Result r = c.authorizedExchange("SETUP", track->control,
                                            {{"Transport", "RTP/AVP/TCP;unicast;interleaved=0-1"}}, answer);
    if (r != Client::Result::Ok)
        return exchangeFailed(src, c, r);
    if (answer.status == 401 || answer.status == 403)
        return refused(src);
    // 461 is RTSP's Unsupported Transport.
    if (answer.status == 461)
        return withCause(src, cause::kNoTcp, c.where, "the server refuses RTP over TCP");
    if (answer.status != 200)
        return withCause(src, cause::kStatus, std::to_string(answer.status), "SETUP refused");
    const std::optional<rtsp::Session> session = rtsp::parseSession(answer.header("Session").value_or(""));
    if (!session)
        return withCause(src, cause::kUnreadable, c.where, "SETUP without a session");
    c.session = session->id;
    c.sessionTimeoutSec = session->timeoutSec;
    const std::string transport = answer.header("Transport").value_or("");
    if (transport.find("TCP") == std::string::npos)
        return withCause(src, cause::kNoTcp, c.where, "the server gives no RTP over TCP");
    // The server may choose other channels: "interleaved=2-3" gives 2, and no interleaved
    // parameter keeps the 0 that was asked for.
    const std::size_t interleaved = transport.find("interleaved=");
    c.rtpChannel = 0;
    if (interleaved != std::string::npos) {
        // One or three digits, 0 to 255: any other number names no channel of this connection.
        int channel = 0;
        std::size_t i = interleaved + 12;
        std::size_t digits = 0;
        // Reading stops after a fourth digit, so "1234" is seen as too long and never builds a
        // large number; "300" passes the digit count but fails the 255 limit.
        while (i < transport.size() && digits < 4 && transport[i] >= '0' && transport[i] <= '9') {
            channel = channel * 10 + (transport[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || channel > 255)
            return withCause(src, cause::kUnreadable, c.where, "an interleaved channel out of range");
        c.rtpChannel = channel;
    }
    if (!c.rtp)
        c.depayloader = std::make_unique<rtsp::H264Depayloader>(track->payloadType, track->parameterSets);

    // PLAY names the aggregate control and asks for the stream from now on.
    r = c.authorizedExchange("PLAY", c.playUri, {{"Range", "npt=0.000-"}}, answer);
    if (r != Client::Result::Ok)
        return exchangeFailed(src, c, r);
    if (answer.status != 200)
        return withCause(src, cause::kStatus, std::to_string(answer.status), "PLAY refused");
    // The caps are set only once PLAY succeeded, and before the first buffer goes out.
    setCaps(src, c, *track);
    c.playing = true;
    c.pictureBytes = 0;
    // The session is kept alive well within its time-out (a server's number, bounded).
    c.nextKeepAliveUs =
        g_get_monotonic_time() + std::int64_t{rtsp::keepAlivePeriodSec(c.sessionTimeoutSec)} * G_USEC_PER_SEC;
    return GST_FLOW_OK;
}

GstFlowReturn create(GstPushSrc *src, GstBuffer **out)
{
    Client &c = clientOf(src);
    // The first call after start() connects and plays; an open that fails gives its flow return,
    // and the task stops there.
    if (!c.playing) {
        const GstFlowReturn opened = open(src, c);
        if (opened != GST_FLOW_OK)
            return opened;
    }
    for (;;) {
        // Items already buffered are given before any new read, so packets that came with an
        // answer go out without waiting.
        rtsp::StreamReader::Item item = c.reader.next();
        switch (item.kind) {
        case rtsp::StreamReader::Kind::Data:
            // In rtp mode, packets of the RTP channel go out as they are; RTCP on the other
            // channel is skipped.
            if (item.channel == c.rtpChannel && c.rtp) {
                // Shorter than the 12-byte fixed RTP header.
                if (item.size < 12)
                    continue;
                // A picture's packets end with the marker bit: a picture without end is refused
                // before the depayloader holds more than the bound of it.
                c.pictureBytes += item.size;
                if (c.pictureBytes > kMaxPictureBytes)
                    return withCause(src, cause::kPartTooLarge,
                                     std::to_string(kMaxPictureBytes / (1024 * 1024)),
                                     "a picture without end");
                // The high bit of the second RTP byte is the marker, which ends a picture.
                if (item.data[1] & 0x80)
                    c.pictureBytes = 0;
                *out = gst_buffer_new_memdup(item.data, item.size);
                return GST_FLOW_OK;
            }
            // The depayloader exists outside rtp mode, set up by open(). push() is true when an
            // access unit is complete, which must be taken before the next push.
            if (item.channel == c.rtpChannel && c.depayloader->push(item.data, item.size)) {
                const std::vector<std::uint8_t> &unit = c.depayloader->accessUnit();
                GstBuffer *buffer = gst_buffer_new_memdup(unit.data(), unit.size());
                // Any unit without an IDR picture is marked as a delta unit.
                if (!c.depayloader->keyFrame())
                    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
                // The picture's RTP timestamp becomes a stream time on the buffer through the
                // run's RTP clock.
                setStreamTime(buffer, c.rtpClock.toNs(c.depayloader->timestamp()));
                *out = buffer;
                return GST_FLOW_OK;
            }
            continue;
        case rtsp::StreamReader::Kind::Response:
            // The answers to the keep-alive: a session the server has forgotten is the end.
            if (item.response.status == 454) {
                GST_ELEMENT_ERROR(src, RESOURCE, READ, ("session lost"), ("the server ended the session"));
                return GST_FLOW_ERROR;
            }
            // Other responses, such as answers to keep-alives, are read and dropped.
            continue;
        case rtsp::StreamReader::Kind::Request:
            continue;
        case rtsp::StreamReader::Kind::Error:
            return withCause(src, cause::kUnreadable, c.where, "the server sent bytes that are not RTSP");
        case rtsp::StreamReader::Kind::NeedMore:
            break;
        }
        // The keep-alive uses GET_PARAMETER on the play URL when OPTIONS listed it, otherwise
        // OPTIONS. Its answer is not awaited here and comes later as a Response item.
        if (g_get_monotonic_time() >= c.nextKeepAliveUs) {
            const std::int64_t deadline = g_get_monotonic_time() + std::int64_t{c.timeoutMs} * 1000;
            const Client::Result sent =
                c.sendAll(c.getParameter ? c.nextRequest("GET_PARAMETER", c.playUri, {})
                                         : c.nextRequest("OPTIONS", c.requestUri, {}),
                          deadline);
            if (sent == Client::Result::Cancelled)
                return GST_FLOW_FLUSHING;
            if (sent != Client::Result::Ok) {
                GST_ELEMENT_ERROR(src, RESOURCE, READ, ("connection cut"), ("the request could not be sent"));
                return GST_FLOW_ERROR;
            }
            // The next due time counts from the last due time, not from now, so keep-alives stay
            // on their schedule.
            c.nextKeepAliveUs += std::int64_t{rtsp::keepAlivePeriodSec(c.sessionTimeoutSec)} * G_USEC_PER_SEC;
        }
        // The read waits no later than the next keep-alive.
        const Client::Result r = c.readMore(c.nextKeepAliveUs);
        if (r == Client::Result::Cancelled)
            return GST_FLOW_FLUSHING;
        if (r == Client::Result::Closed)
            return GST_FLOW_EOS;
        // A Failed read at or past the due time means only that the wait reached the keep-alive;
        // the loop sends it and reads again.
        if (r == Client::Result::Failed && g_get_monotonic_time() >= c.nextKeepAliveUs)
            continue; // time for the keep-alive
        // A Failed read before the due time is a broken connection.
        if (r == Client::Result::Failed) {
            GST_ELEMENT_ERROR(src, RESOURCE, READ, ("connection cut"), ("the connection broke"));
            return GST_FLOW_ERROR;
        }
    }
}

// Clears the state of a previous run: connection, buffered bytes, CSeq, session, challenge,
// depayloader and RTP clock. Everything else is set again by open().
gboolean start(GstBaseSrc *src)
{
    Client &c = clientOf(src);
    c.close();
    c.reader = rtsp::StreamReader();
    c.cseq = 0;
    c.session.clear();
    c.challenge.reset();
    c.depayloader.reset();
    c.rtpClock.reset();
    c.playing = false;
    c.mayHaveMore = true;
    return TRUE;
}

gboolean stop(GstBaseSrc *src)
{
    Client &c = clientOf(src);
    // A TEARDOWN only for a session that plays, so the server can free it at once instead of
    // waiting for its timeout.
    if (c.fd >= 0 && c.playing) {
        // Best effort, without waiting: the server frees the session at once.
        const std::string teardown = c.nextRequest("TEARDOWN", c.playUri, {});
        if (c.tls) {
            ERR_clear_error(); // the socket does not block: a write that cannot go now is dropped
            SSL_write(c.tls, teardown.data(), static_cast<int>(teardown.size()));
            ERR_clear_error();
        } else {
            // MSG_DONTWAIT and no retry: whatever cannot be sent now is lost, and the result is
            // ignored.
            [[maybe_unused]] const ssize_t n =
                ::send(c.fd, teardown.data(), teardown.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
    c.close();
    c.playing = false;
    return TRUE;
}

gboolean unlock(GstBaseSrc *src)
{
    // Adding to the eventfd makes wakeFd readable, so every wait() returns Cancelled. This may run
    // on a thread other than the streaming thread.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(clientOf(src).wakeFd, &one, sizeof one);
    // Cancelling also ends a host lookup that is still running.
    g_cancellable_cancel(clientOf(src).cancellable);
    return TRUE;
}

gboolean unlockStop(GstBaseSrc *src)
{
    std::uint64_t count = 0;
    // A read of an eventfd returns its count and resets it to zero, so wakeFd stops being
    // readable. The non-blocking eventfd keeps this from blocking when nothing was written.
    [[maybe_unused]] const ssize_t n = ::read(clientOf(src).wakeFd, &count, sizeof count);
    // The cancellable is made usable again for the next lookup.
    g_cancellable_reset(clientOf(src).cancellable);
    return TRUE;
}

} // namespace

GstElement *makeRtspH264Source()
{
    // A new instance of the element, with the floating reference a new GstObject starts with.
    return GST_ELEMENT(g_object_new(torv_rtsp_source_get_type(), nullptr));
}

} // namespace torv

void torv_rtsp_source_class_init(TorvRtspSourceClass *klass)
{
    auto *objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = &torv::setProperty;
    objectClass->get_property = &torv::getProperty;
    objectClass->finalize = &torv::finalize;
    // The names and blurbs are string literals, so GObject may keep pointers to them without
    // copying.
    const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(objectClass, torv::kPropLocation,
                                    g_param_spec_string("location", "Location",
                                                        "rtsp:// or rtsps:// URL without credentials",
                                                        nullptr, flags));
    g_object_class_install_property(objectClass, torv::kPropUser,
                                    g_param_spec_string("user-id", "User", "User name", nullptr, flags));
    g_object_class_install_property(objectClass, torv::kPropPassword,
                                    g_param_spec_string("user-pw", "Password", "Password", nullptr, flags));
    // 1 to 600000 ms, 5000 by default, the same as Client::timeoutMs and the cap in setProperty().
    g_object_class_install_property(
        objectClass, torv::kPropTimeout,
        g_param_spec_uint("timeout", "Time-out", "Connecting and each answer (ms)", 1, 600000, 5000, flags));
    g_object_class_install_property(
        objectClass, torv::kPropCaFile,
        g_param_spec_string("ca-file", "CA file",
                            "rtsps: a PEM file of CA certificates (or the camera's own) trusted besides the "
                            "system's",
                            nullptr, flags));
    g_object_class_install_property(
        objectClass, torv::kPropRtp,
        g_param_spec_boolean("rtp", "RTP", "Give the video stream's RTP packets, whatever its codec", FALSE,
                             flags));
    auto *elementClass = GST_ELEMENT_CLASS(klass);
    // H.264 access units, or RTP ("rtp"): the caps are set once the description is read (not
    // negotiated before: what comes is the camera's to say).
    static GstStaticPadTemplate srcTemplate =
        GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(elementClass, "RTSP H.264 source", "Source/Network",
                                          "Reads an H.264 camera over RTSP (TCP)", "Torv");
    auto *baseClass = GST_BASE_SRC_CLASS(klass);
    // start resets, create connects and reads, stop tears down, and unlock with unlock_stop end
    // and allow blocking waits.
    baseClass->start = &torv::start;
    baseClass->stop = &torv::stop;
    baseClass->unlock = &torv::unlock;
    baseClass->unlock_stop = &torv::unlockStop;
    GST_PUSH_SRC_CLASS(klass)->create = &torv::create;
}

void torv_rtsp_source_init(TorvRtspSource *self)
{
    // Each instance owns its own Client, deleted in finalize.
    self->client = new torv::Client();
    // Non-blocking, so unlockStop()'s read returns at once even when unlock() wrote nothing.
    self->client->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    self->client->cancellable = g_cancellable_new();
    // A live source: buffers come when the camera sends them, and none are produced while paused.
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
    // The base class stamps each buffer with the running time at which create() returned it.
    gst_base_src_set_do_timestamp(GST_BASE_SRC(self), TRUE);
}
