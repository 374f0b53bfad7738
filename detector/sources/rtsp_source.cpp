#include "detector/sources/rtsp_source.h"

#include "detector/sources/rtsp_protocol.h"

#include <gio/gio.h>
#include <gst/base/gstpushsrc.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torv {

namespace {

constexpr std::size_t kReadBytes = 64 * 1024;

// The connection and the protocol's state, the streaming thread's (unlock() only sets the wake).
class Client {
  public:
    enum class Result { Ok, Cancelled, Failed, Closed };

    std::string location;
    std::string user;
    std::string password;
    int timeoutMs = 5000;
    int wakeFd = -1;                     // readable while the element is asked to unlock
    GCancellable *cancellable = nullptr; // cancelled at the same time (the host's lookup)

    ~Client() { close(); }

    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // --- waits and I/O, each bounded by deadlineUs (g_get_monotonic_time(); -1: none)

    Result wait(short events, std::int64_t deadlineUs)
    {
        for (;;) {
            pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
            int timeout = -1;
            if (deadlineUs >= 0) {
                const std::int64_t left = deadlineUs - g_get_monotonic_time();
                if (left <= 0)
                    return Result::Failed;
                timeout = static_cast<int>((left + 999) / 1000);
            }
            const int n = ::poll(fds, 2, timeout);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return Result::Failed;
            if (fds[1].revents)
                return Result::Cancelled;
            if (n == 0)
                return deadlineUs >= 0 ? Result::Failed : Result::Ok;
            return Result::Ok; // ready, or an error that the next call meets
        }
    }

    // The host is looked up by GLib's resolver, which a stop cancels (a lookup can take long).
    Result connect(const rtsp::Url &url, std::int64_t deadlineUs)
    {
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
        for (GList *a = addresses; a && result == Result::Failed; a = a->next) {
            GSocketAddress *address =
                g_inet_socket_address_new(G_INET_ADDRESS(a->data), static_cast<guint16>(url.port));
            sockaddr_storage native{};
            const gssize size = g_socket_address_get_native_size(address);
            const bool converted =
                size > 0 && g_socket_address_to_native(address, &native, sizeof native, nullptr);
            g_object_unref(address);
            if (!converted)
                continue;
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
            if (errno == EINPROGRESS) {
                result = wait(POLLOUT, deadlineUs);
                if (result == Result::Ok) {
                    int failure = 0;
                    socklen_t length = sizeof failure;
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0 || failure != 0)
                        result = Result::Failed;
                }
            }
            if (result != Result::Ok)
                close();
            if (result == Result::Cancelled)
                break;
        }
        g_resolver_free_addresses(addresses);
        return result;
    }

    Result sendAll(const std::string &text, std::int64_t deadlineUs)
    {
        std::size_t sent = 0;
        while (sent < text.size()) {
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
            return Result::Failed;
        }
        return Result::Ok;
    }

    // Reads what has come (at most kReadBytes), waiting for it until deadlineUs. A read that did
    // not fill its space took all there was: the next one waits first rather than asking the
    // empty socket (a call per wake saved).
    Result readMore(std::int64_t deadlineUs)
    {
        for (;;) {
            if (!mayHaveMore) {
                const Result r = wait(POLLIN, deadlineUs);
                if (r != Result::Ok)
                    return r;
            }
            std::uint8_t *space = reader.space(kReadBytes);
            const ssize_t n = ::recv(fd, space, kReadBytes, 0);
            if (n > 0) {
                reader.appended(static_cast<std::size_t>(n));
                mayHaveMore = static_cast<std::size_t>(n) == kReadBytes;
                return Result::Ok;
            }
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
        if (!session.empty())
            headers.emplace_back("Session", session);
        if (challenge)
            headers.emplace_back("Authorization", rtsp::authorization(*challenge, user, password, method, uri,
                                                                      ++nonceCount, cnonce));
        return rtsp::request(method, uri, ++cseq, headers);
    }

    // Sends a request and reads until its answer; data that comes before it is dropped.
    Result exchange(const char *method, const std::string &uri,
                    const std::vector<std::pair<std::string, std::string>> &headers, rtsp::Response &answer)
    {
        const std::int64_t deadline = g_get_monotonic_time() + std::int64_t{timeoutMs} * 1000;
        Result r = sendAll(nextRequest(method, uri, headers), deadline);
        if (r != Result::Ok)
            return r;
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
                return Result::Failed;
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
        if (r != Result::Ok || answer.status != 401 || user.empty())
            return r;
        std::optional<rtsp::Challenge> offered = rtsp::bestChallenge(answer);
        if (!offered)
            return r;
        const bool retried = challenge.has_value() && challenge->nonce == offered->nonce;
        if (retried)
            return r;
        challenge = std::move(offered);
        nonceCount = 0;
        return exchange(method, uri, headers, answer);
    }

    int fd = -1;
    rtsp::StreamReader reader;
    int cseq = 0;
    std::string session;
    int sessionTimeoutSec = 60;
    bool getParameter = false; // the server knows GET_PARAMETER: the keep-alive uses it
    std::optional<rtsp::Challenge> challenge;
    unsigned nonceCount = 0;
    std::string cnonce;
    std::string requestUri;
    std::string playUri;
    int rtpChannel = 0;
    std::unique_ptr<rtsp::H264Depayloader> depayloader;
    std::int64_t nextKeepAliveUs = 0;
    bool playing = false;
    bool mayHaveMore = true; // the last read filled its space
};

} // namespace

} // namespace torv

// --- the element

struct TorvRtspSource {
    GstPushSrc parent;
    torv::Client *client;
};
struct TorvRtspSourceClass {
    GstPushSrcClass parent;
};

G_DEFINE_TYPE(TorvRtspSource, torv_rtsp_source, GST_TYPE_PUSH_SRC)

namespace torv {

namespace {

enum { kPropLocation = 1, kPropUser, kPropPassword, kPropTimeout };

Client &clientOf(gpointer object)
{
    return *reinterpret_cast<TorvRtspSource *>(object)->client;
}

void setProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    Client &c = clientOf(object);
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
        c.timeoutMs = static_cast<int>(g_value_get_uint(value));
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
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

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
    gst_element_post_message(
        GST_ELEMENT(src), gst_message_new_element(GST_OBJECT(src), gst_structure_new_empty(kRtspOtherRoute)));
    c.close();
    c.wait(0, -1); // the connection is closed: only the stop's wake ends this wait
    return GST_FLOW_FLUSHING;
}

GstFlowReturn refused(GstPushSrc *src)
{
    GST_ELEMENT_ERROR(src, RESOURCE, NOT_AUTHORIZED, ("access refused"),
                      ("the server refused the credentials"));
    return GST_FLOW_ERROR;
}

GstFlowReturn cannotConnect(GstPushSrc *src)
{
    GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("cannot connect"), ("no connection or no answer in time"));
    return GST_FLOW_ERROR;
}

// OPTIONS, DESCRIBE, SETUP and PLAY. GST_FLOW_OK once the stream runs.
GstFlowReturn open(GstPushSrc *src, Client &c)
{
    const std::optional<rtsp::Url> url = rtsp::parseUrl(c.location);
    if (!url)
        return otherRoute(src, c);
    if (c.user.empty() && url->hasCredentials) {
        c.user = url->user;
        c.password = url->password;
    }
    c.requestUri = url->requestUri;
    c.cnonce = std::to_string(g_random_int());
    const std::int64_t deadline = g_get_monotonic_time() + std::int64_t{c.timeoutMs} * 1000;
    Client::Result r = c.connect(*url, deadline);
    if (r == Client::Result::Cancelled)
        return GST_FLOW_FLUSHING;
    if (r != Client::Result::Ok)
        return cannotConnect(src);

    auto failed = [&](Client::Result result) {
        return result == Client::Result::Cancelled ? GST_FLOW_FLUSHING : cannotConnect(src);
    };
    rtsp::Response answer;
    r = c.authorizedExchange("OPTIONS", c.requestUri, {}, answer);
    if (r != Client::Result::Ok)
        return failed(r);
    if (answer.status == 200) {
        const std::string methods = answer.header("Public").value_or("");
        c.getParameter = methods.find("GET_PARAMETER") != std::string::npos;
    }
    r = c.authorizedExchange("DESCRIBE", c.requestUri, {{"Accept", "application/sdp"}}, answer);
    if (r != Client::Result::Ok)
        return failed(r);
    if (answer.status == 401 || answer.status == 403)
        return refused(src);
    if (answer.status == 404) {
        GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, ("not found"), ("no such stream on the server"));
        return GST_FLOW_ERROR;
    }
    if (answer.status != 200)
        return otherRoute(src, c);
    const std::string base =
        answer.header("Content-Base").value_or(answer.header("Content-Location").value_or(c.requestUri));
    const std::optional<rtsp::VideoTrack> track = rtsp::firstVideoTrack(answer.body, base);
    if (!track || track->encoding != "H264" || track->packetizationMode > 1)
        return otherRoute(src, c);
    c.playUri = track->aggregateControl;

    r = c.authorizedExchange("SETUP", track->control, {{"Transport", "RTP/AVP/TCP;unicast;interleaved=0-1"}},
                             answer);
    if (r != Client::Result::Ok)
        return failed(r);
    if (answer.status == 401 || answer.status == 403)
        return refused(src);
    if (answer.status != 200)
        return otherRoute(src, c); // 461: no RTP over TCP, among others
    const std::optional<rtsp::Session> session = rtsp::parseSession(answer.header("Session").value_or(""));
    if (!session)
        return otherRoute(src, c);
    c.session = session->id;
    c.sessionTimeoutSec = session->timeoutSec;
    const std::string transport = answer.header("Transport").value_or("");
    if (transport.find("TCP") == std::string::npos)
        return otherRoute(src, c);
    const std::size_t interleaved = transport.find("interleaved=");
    if (interleaved != std::string::npos)
        c.rtpChannel = std::atoi(transport.c_str() + interleaved + 12);
    c.depayloader = std::make_unique<rtsp::H264Depayloader>(track->payloadType, track->parameterSets);

    r = c.authorizedExchange("PLAY", c.playUri, {{"Range", "npt=0.000-"}}, answer);
    if (r != Client::Result::Ok)
        return failed(r);
    if (answer.status != 200)
        return otherRoute(src, c);
    c.playing = true;
    // The session is kept alive well within its time-out.
    const int every = std::max(1, c.sessionTimeoutSec / 2);
    c.nextKeepAliveUs = g_get_monotonic_time() + std::int64_t{every} * G_USEC_PER_SEC;
    return GST_FLOW_OK;
}

GstFlowReturn create(GstPushSrc *src, GstBuffer **out)
{
    Client &c = clientOf(src);
    if (!c.playing) {
        const GstFlowReturn opened = open(src, c);
        if (opened != GST_FLOW_OK)
            return opened;
    }
    for (;;) {
        rtsp::StreamReader::Item item = c.reader.next();
        switch (item.kind) {
        case rtsp::StreamReader::Kind::Data:
            if (item.channel == c.rtpChannel && c.depayloader->push(item.data, item.size)) {
                const std::vector<std::uint8_t> &unit = c.depayloader->accessUnit();
                GstBuffer *buffer = gst_buffer_new_memdup(unit.data(), unit.size());
                if (!c.depayloader->keyFrame())
                    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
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
            continue;
        case rtsp::StreamReader::Kind::Request:
            continue;
        case rtsp::StreamReader::Kind::Error:
            GST_ELEMENT_ERROR(src, RESOURCE, READ, ("unreadable stream"),
                              ("the server sent bytes that are not RTSP"));
            return GST_FLOW_ERROR;
        case rtsp::StreamReader::Kind::NeedMore:
            break;
        }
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
            c.nextKeepAliveUs += std::int64_t{std::max(1, c.sessionTimeoutSec / 2)} * G_USEC_PER_SEC;
        }
        const Client::Result r = c.readMore(c.nextKeepAliveUs);
        if (r == Client::Result::Cancelled)
            return GST_FLOW_FLUSHING;
        if (r == Client::Result::Closed)
            return GST_FLOW_EOS;
        if (r == Client::Result::Failed && g_get_monotonic_time() >= c.nextKeepAliveUs)
            continue; // time for the keep-alive
        if (r == Client::Result::Failed) {
            GST_ELEMENT_ERROR(src, RESOURCE, READ, ("connection cut"), ("the connection broke"));
            return GST_FLOW_ERROR;
        }
    }
}

gboolean start(GstBaseSrc *src)
{
    Client &c = clientOf(src);
    c.close();
    c.reader = rtsp::StreamReader();
    c.cseq = 0;
    c.session.clear();
    c.challenge.reset();
    c.depayloader.reset();
    c.playing = false;
    c.mayHaveMore = true;
    return TRUE;
}

gboolean stop(GstBaseSrc *src)
{
    Client &c = clientOf(src);
    if (c.fd >= 0 && c.playing) {
        // Best effort, without waiting: the server frees the session at once.
        const std::string teardown = c.nextRequest("TEARDOWN", c.playUri, {});
        [[maybe_unused]] const ssize_t n =
            ::send(c.fd, teardown.data(), teardown.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    c.close();
    c.playing = false;
    return TRUE;
}

gboolean unlock(GstBaseSrc *src)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(clientOf(src).wakeFd, &one, sizeof one);
    g_cancellable_cancel(clientOf(src).cancellable);
    return TRUE;
}

gboolean unlockStop(GstBaseSrc *src)
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(clientOf(src).wakeFd, &count, sizeof count);
    g_cancellable_reset(clientOf(src).cancellable);
    return TRUE;
}

} // namespace

GstElement *makeRtspH264Source()
{
    return GST_ELEMENT(g_object_new(torv_rtsp_source_get_type(), nullptr));
}

} // namespace torv

void torv_rtsp_source_class_init(TorvRtspSourceClass *klass)
{
    auto *objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = &torv::setProperty;
    objectClass->get_property = &torv::getProperty;
    objectClass->finalize = &torv::finalize;
    const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        objectClass, torv::kPropLocation,
        g_param_spec_string("location", "Location", "rtsp:// URL without credentials", nullptr, flags));
    g_object_class_install_property(objectClass, torv::kPropUser,
                                    g_param_spec_string("user-id", "User", "User name", nullptr, flags));
    g_object_class_install_property(objectClass, torv::kPropPassword,
                                    g_param_spec_string("user-pw", "Password", "Password", nullptr, flags));
    g_object_class_install_property(
        objectClass, torv::kPropTimeout,
        g_param_spec_uint("timeout", "Time-out", "Connecting and each answer (ms)", 1, 600000, 5000, flags));
    auto *elementClass = GST_ELEMENT_CLASS(klass);
    static GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE(
        "src", GST_PAD_SRC, GST_PAD_ALWAYS,
        GST_STATIC_CAPS("video/x-h264, stream-format=(string)byte-stream, alignment=(string)au"));
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(elementClass, "RTSP H.264 source", "Source/Network",
                                          "Reads an H.264 camera over RTSP (TCP)", "Torv");
    auto *baseClass = GST_BASE_SRC_CLASS(klass);
    baseClass->start = &torv::start;
    baseClass->stop = &torv::stop;
    baseClass->unlock = &torv::unlock;
    baseClass->unlock_stop = &torv::unlockStop;
    GST_PUSH_SRC_CLASS(klass)->create = &torv::create;
}

void torv_rtsp_source_init(TorvRtspSource *self)
{
    self->client = new torv::Client();
    self->client->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    self->client->cancellable = g_cancellable_new();
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
    gst_base_src_set_do_timestamp(GST_BASE_SRC(self), TRUE);
}
