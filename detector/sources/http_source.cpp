/*
 * An MJPEG-over-HTTP GStreamer push source on libcurl's multi interface. create() starts a
 * transfer at the location, pumps curl_multi_perform and polls, and hands out the newest complete
 * JPEG part that onBody's MultipartReader produced. onHeader reads each answer's status,
 * Content-Type and Location, and stops the transfer by returning 0 on a redirect, a non-multipart
 * answer or oversized headers. afterEnd then follows a same-origin redirect, posts a message that
 * the address needs another route, or posts an error; transferDone turns libcurl's result and the
 * last status into a specific error. unlock sets flushing and wakes the poll so a blocked create()
 * returns.
 */
#include "detector/sources/http_source.h"

#include "detector/sources/source_errors.h"
#include "detector/sources/stream_limits.h"
#include "detector/sources/url_credentials.h"

#include <curl/curl.h>
#include <gst/base/gstpushsrc.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace torv {

namespace {

// Lowercases ASCII only; the cast to unsigned char keeps bytes above 127 from reaching tolower as
// negative values.
std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The parts of a URL that say where a request goes, resolved against base when relative.
struct Where {
    std::string url;   // absolute
    std::string shown; // url, its password hidden
    std::string scheme;
    std::string host;
    // Filled through CURLU_DEFAULT_PORT, so a URL without a port gets its scheme's default, e.g.
    // 80 for http and 443 for https.
    long port = 0;
};

std::optional<Where> locate(const std::string &base, const std::string &location)
{
    CURLU *u = curl_url();
    std::optional<Where> out;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
        char *scheme = nullptr;
        char *host = nullptr;
        char *port = nullptr;
        char *url = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_URL, &url, 0) == CURLUE_OK) {
            Where w;
            w.url = url;
            w.scheme = lower(scheme);
            w.host = lower(host);
            w.port = std::strtol(port, nullptr, 10);
            w.shown = hidePasswordIn(w.url);
            out = std::move(w);
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
        curl_free(url);
    }
    curl_url_cleanup(u);
    return out;
}

// Why the transfer was ended by this side.
enum class Ended { No, Redirect, NotMultipart, NotJpeg, HeadersTooLarge, PartTooLarge };

// One transfer at a time on a multi handle that lasts as long as the client. The properties are
// read by begin(), so new values apply from the next transfer. The callbacks fill the answer state
// below, and create() reads it.
class HttpClient {
  public:
    std::string location;
    std::string user;
    std::string password;
    // Both the connect timeout and the deadline for the first status line.
    int timeoutMs = 3000;
    std::string caFile; // https: a PEM file of CAs (or of the camera's own certificate) trusted too
    // Set by unlock() from another thread while create() polls, hence atomic.
    std::atomic<bool> flushing{false};
    CURLM *multi = nullptr;

    HttpClient() { multi = curl_multi_init(); }
    ~HttpClient()
    {
        end();
        curl_multi_cleanup(multi);
    }

    // Ends the transfer, if any.
    void end()
    {
        // The easy handle leaves the multi handle before it is cleaned up, the order libcurl
        // requires.
        if (easy) {
            curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
            easy = nullptr;
        }
        // A picture nobody took is dropped with its transfer.
        if (ready)
            gst_buffer_unref(ready);
        ready = nullptr;
        // Without a reader, the next answer's body is ignored until a 200 with a boundary creates
        // one.
        reader.reset();
    }

    // A new transfer of url; the state of the last one is forgotten.
    bool begin(const std::string &url)
    {
        // end() first, so the multi handle never holds two easy handles.
        end();
        status = 0;
        headerBytes = 0;
        contentType.clear();
        redirectTo.clear();
        ended = Ended::No;
        answered = false;
        caFileFailed = false;
        // create() fails the transfer when no status line arrives by this time.
        answerDeadlineUs = g_get_monotonic_time() + std::int64_t{timeoutMs} * 1000;
        current = url;
        easy = curl_easy_init();
        if (!easy)
            return false;
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects come back through onHeader and afterEnd, so each target is checked before it
        // is requested.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        // No signals for timeouts, which libcurl needs when it runs off the main thread.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, "TorvDetect");
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpClient::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpClient::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        // https as rtsps: TLS 1.2 at least, the certificate and the host checked against the
        // system's CAs and the source's own CA file.
        curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
        // Cleared so a message from an earlier transfer is never reported for this one.
        errorText[0] = '\0';
        if (!caFile.empty()) {
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &HttpClient::addCaFile);
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
        }
        if (!user.empty()) {
            curl_easy_setopt(easy, CURLOPT_USERNAME, user.c_str());
            curl_easy_setopt(easy, CURLOPT_PASSWORD, password.c_str());
            // libcurl picks Basic or Digest from the server's challenge. Digest takes a second
            // request, which gives a second status line.
            curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
        }
        return curl_multi_add_handle(multi, easy) == CURLM_OK;
    }

    // The source's CA file, trusted besides the CAs libcurl loaded.
    static CURLcode addCaFile(CURL *, void *context, void *userdata)
    {
        // Called by libcurl with the OpenSSL context before the handshake. The file is added to
        // the context's store on top of the default CAs. The flag lets transferDone report the CA
        // file whatever result libcurl ends with.
        auto *self = static_cast<HttpClient *>(userdata);
        if (SSL_CTX_load_verify_locations(static_cast<SSL_CTX *>(context), self->caFile.c_str(), nullptr) !=
            1) {
            self->caFileFailed = true;
            return CURLE_SSL_CACERT_BADFILE;
        }
        return CURLE_OK;
    }

    // Called once per header line: the status line, each field, then an empty line. Returning
    // anything other than n makes libcurl abort the transfer with a write error, and `ended`
    // records why.
    static std::size_t onHeader(char *data, std::size_t size, std::size_t count, void *userdata)
    {
        auto *self = static_cast<HttpClient *>(userdata);
        const std::size_t n = size * count;
        std::string_view line(data, n);
        // Stripping CR and LF turns the line that ends the headers into an empty one.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.substr(0, 5) == "HTTP/") {
            // A new answer (after a 100, or the second of an authentication).
            self->headerBytes = 0;
            self->contentType.clear();
            self->redirectTo.clear();
            const std::size_t space = line.find(' ');
            self->status = 0;
            // Example: "HTTP/1.1 200 OK" has its space at 8 and 15 characters, so code is "200"
            // and status is 200. A line without three digits after the space leaves status at 0.
            if (space != std::string_view::npos && line.size() >= space + 4) {
                const std::string_view code = line.substr(space + 1, 3);
                if (std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
                    self->status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
            }
            self->answered = true;
        }
        // Counts only the current answer, because the status line reset the count.
        self->headerBytes += n;
        if (self->headerBytes > kMaxHttpHeaderBytes) {
            self->ended = Ended::HeadersTooLarge;
            return 0;
        }
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            // Header names are matched case-insensitively.
            const std::string name = lower(std::string(line.substr(0, colon)));
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            if (name == "content-type")
                self->contentType = value;
            else if (name == "location")
                self->redirectTo = value;
        }
        // Only the empty line of a final answer goes on. A 1xx answer, or one whose status could
        // not be read (0), passes through.
        if (!line.empty() || self->status < 200)
            return n;
        // The end of an answer's headers.
        if (self->status >= 300 && self->status < 400 && !self->redirectTo.empty()) {
            self->ended = Ended::Redirect;
            return 0;
        }
        // Only a 200 must be multipart. A 401 on the way to Digest, or a 404, gets no reader, so
        // its body is skipped and libcurl's result decides.
        if (self->status == 200) {
            const std::optional<std::string> boundary = multipartBoundary(self->contentType);
            if (!boundary) {
                self->ended = Ended::NotMultipart;
                return 0;
            }
            self->reader.emplace(*boundary);
        }
        return n;
    }

    // Appends each chunk to the reader and drains it. Several parts can end in one chunk, and only
    // the last is kept.
    static std::size_t onBody(char *data, std::size_t size, std::size_t count, void *userdata)
    {
        auto *self = static_cast<HttpClient *>(userdata);
        const std::size_t n = size * count;
        if (!self->reader)
            return n; // the body of an answer that is not the stream (an error page): not kept
        self->reader->append(reinterpret_cast<const std::uint8_t *>(data), n);
        for (;;) {
            const MultipartReader::Item item = self->reader->next();
            switch (item.kind) {
            case MultipartReader::Kind::NeedMore:
                return n;
            case MultipartReader::Kind::Part:
                // Empty parts carry no picture and are skipped.
                if (item.size == 0)
                    continue;
                // The newest picture only: one that nobody took yet is replaced.
                if (self->ready)
                    gst_buffer_unref(self->ready);
                // The part's bytes are copied into a buffer that this client owns until create()
                // takes it.
                self->ready = gst_buffer_new_memdup(item.data, item.size);
                continue;
            case MultipartReader::Kind::NotJpeg:
                self->ended = Ended::NotJpeg;
                return 0;
            case MultipartReader::Kind::TooLarge:
                self->ended = Ended::PartTooLarge;
                return 0;
            // Bad part headers are reported the same way as oversized answer headers.
            case MultipartReader::Kind::BadHeaders:
                self->ended = Ended::HeadersTooLarge;
                return 0;
            }
        }
    }

    CURL *easy = nullptr;
    std::string current;
    // The URLs requested in this run, starting with the location, used to bound redirects and
    // detect loops.
    std::vector<std::string> visited;
    int status = 0;
    std::size_t headerBytes = 0;
    std::string contentType;
    std::string redirectTo;
    Ended ended = Ended::No;
    // Set at the first status line. It stops the answer deadline and tells a connection that was
    // cut apart from one that never answered.
    bool answered = false;
    bool caFileFailed = false;         // the CA file could not be read
    char errorText[CURL_ERROR_SIZE]{}; // libcurl's words for the last failure
    // Cleared only by start(). Once set, create() does not reconnect after the transfer ends.
    bool given = false;                // a picture was given in this run
    std::int64_t answerDeadlineUs = 0;
    std::optional<MultipartReader> reader;
    // Owned here until create() hands it out. end() or a newer part releases it.
    GstBuffer *ready = nullptr;
};

} // namespace

} // namespace torv

// The GObject instance struct, with the parent first as GObject requires. client is created in
// instance init and deleted in finalize.
struct TorvHttpSource {
    GstPushSrc parent;
    torv::HttpClient *client;
};
struct TorvHttpSourceClass {
    GstPushSrcClass parent;
};

// Generates torv_http_source_get_type and torv_http_source_parent_class, and needs the class_init
// and init functions defined at the end.
G_DEFINE_TYPE(TorvHttpSource, torv_http_source, GST_TYPE_PUSH_SRC)

namespace torv {

namespace {

// Property ids start at 1 because GObject reserves 0.
enum { kPropLocation = 1, kPropUser, kPropPassword, kPropTimeout, kPropCaFile };

HttpClient &clientOf(gpointer object)
{
    return *reinterpret_cast<TorvHttpSource *>(object)->client;
}

void setProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
    HttpClient &c = clientOf(object);
    // A non-string value (the timeout), or a NULL string, gives null text, which is stored as an
    // empty string.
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
        // Clamped to 600000 ms, the param spec's maximum.
        c.timeoutMs = static_cast<int>(std::min<guint>(g_value_get_uint(value), 600000));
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
    HttpClient &c = clientOf(object);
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
    case kPropCaFile:
        g_value_set_string(value, c.caFile.c_str());
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

// The client's destructor ends any transfer and frees the multi handle before chaining up.
void finalize(GObject *object)
{
    auto *self = reinterpret_cast<TorvHttpSource *>(object);
    delete self->client;
    self->client = nullptr;
    G_OBJECT_CLASS(torv_http_source_parent_class)->finalize(object);
}

std::string hostAndPort(const std::string &url)
{
    const std::optional<Where> w = locate(url, url);
    if (!w)
        return url;
    const bool v6 = w->host.find(':') != std::string::npos;
    return (v6 ? "[" + w->host + "]" : w->host) + ":" + std::to_string(w->port);
}

// Waits, giving nothing, until the element is stopped.
GstFlowReturn waitForStop(HttpClient &c)
{
    c.end();
    while (!c.flushing.load())
        curl_multi_poll(c.multi, nullptr, 0, 1000, nullptr);
    return GST_FLOW_FLUSHING;
}

// What to do once this side ended the transfer.
GstFlowReturn afterEnd(GstPushSrc *src, HttpClient &c)
{
    GstElement *e = GST_ELEMENT(src);
    switch (c.ended) {
    case Ended::No:
        break;
    case Ended::Redirect: {
        // The target is resolved against the URL that answered. It must keep the location's
        // scheme, host and port, so an http to https redirect is refused too.
        const std::optional<Where> target = locate(c.current, c.redirectTo);
        const std::optional<Where> home = locate(c.location, c.location);
        if (!target || !home || target->scheme != home->scheme || target->host != home->host ||
            target->port != home->port) {
            postCause(e, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ, cause::kRedirect,
                      target ? target->shown : hidePasswordIn(c.redirectTo),
                      "a redirect to another place, not followed");
            return GST_FLOW_ERROR;
        }
        // visited holds the location plus each redirect followed, so at most kMaxRedirects are
        // followed. A target already requested is a loop.
        if (static_cast<int>(c.visited.size()) > kMaxRedirects ||
            std::find(c.visited.begin(), c.visited.end(), target->url) != c.visited.end()) {
            postCause(e, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ, cause::kRedirectLoop,
                      target->shown, "too many redirects, or a loop");
            return GST_FLOW_ERROR;
        }
        c.visited.push_back(target->url);
        // begin() clears `ended`, so returning OK sends create() back to pumping the new transfer.
        if (!c.begin(target->url)) {
            GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("cannot connect"), ("libcurl refused the URL"));
            return GST_FLOW_ERROR;
        }
        return GST_FLOW_OK;
    }
    case Ended::NotMultipart:
    case Ended::NotJpeg: {
        // The address answered (the last of the redirects followed, vetted above), without
        // credentials: those go to the element that reads it as properties.
        const std::string final = splitCredentials(c.current).bare;
        gst_element_post_message(
            e, gst_message_new_element(GST_OBJECT(src),
                                       gst_structure_new(kHttpOtherRoute, kHttpFinalLocation, G_TYPE_STRING,
                                                         final.c_str(), nullptr)));
        return waitForStop(c);
    }
    case Ended::HeadersTooLarge:
        // The bound is reported in KiB, rounded down by integer division.
        postCause(e, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, cause::kHeadersTooLarge,
                  std::to_string(kMaxHttpHeaderBytes / 1024), "headers without end");
        return GST_FLOW_ERROR;
    case Ended::PartTooLarge:
        // The bound is reported in MiB, rounded down.
        postCause(e, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, cause::kPartTooLarge,
                  std::to_string(kMaxPictureBytes / (1024 * 1024)), "a part above the bound");
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

// The transfer is over: what the server's last answer says.
GstFlowReturn transferDone(GstPushSrc *src, HttpClient &c, CURLcode result)
{
    GstElement *e = GST_ELEMENT(src);
    // A 200 stream the server closed normally is the end of the stream.
    if (result == CURLE_OK && c.status == 200) {
        c.end();
        return GST_FLOW_EOS;
    }
    // Any completed answer that was not a 200, or any error status, is reported by its status. A
    // 3xx without a Location lands in the last branch.
    if (result == CURLE_OK || c.status >= 400) {
        const int status = c.status;
        c.end();
        if (status == 401 || status == 403) {
            GST_ELEMENT_ERROR(src, RESOURCE, NOT_AUTHORIZED, ("access refused"), ("HTTP %d", status));
        } else if (status == 404) {
            GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, ("not found"), ("HTTP 404"));
        } else {
            postCause(e, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, cause::kStatus, std::to_string(status),
                      "an answer that is not the stream");
        }
        return GST_FLOW_ERROR;
    }
    const bool answered = c.answered;
    // A TLS failure, said as one: which (the verification's result is read before the end).
    long verified = X509_V_OK;
    // The verification result must be read while the easy handle still exists, before end() frees
    // it.
    if (c.easy)
        curl_easy_getinfo(c.easy, CURLINFO_SSL_VERIFYRESULT, &verified);
    const std::string where = hostAndPort(c.location);
    const std::string failure = c.errorText;
    const bool caFileFailed = c.caFileFailed;
    c.end();
    // caFileFailed is checked too, because libcurl's result need not be CURLE_SSL_CACERT_BADFILE
    // when the callback failed.
    if (result == CURLE_SSL_CACERT_BADFILE || caFileFailed) {
        postCause(e, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ, cause::kTlsCaFile, c.caFile,
                  "the CA file cannot be read");
        return GST_FLOW_ERROR;
    }
    if (result == CURLE_PEER_FAILED_VERIFICATION) {
        // libcurl checks the name itself once OpenSSL verified the chain, and then says 1
        // (X509_V_ERR_UNSPECIFIED) as the verification's result.
        if (verified == X509_V_OK || verified == X509_V_ERR_UNSPECIFIED ||
            verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH) {
            const std::optional<Where> w = locate(c.location, c.location);
            postCause(e, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ, cause::kTlsName,
                      w ? w->host : where, failure.c_str());
        } else {
            postCause(e, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ, cause::kTlsUntrusted, where,
                      failure.c_str());
        }
        return GST_FLOW_ERROR;
    }
    if (result == CURLE_SSL_CONNECT_ERROR || result == CURLE_SSL_CERTPROBLEM || result == CURLE_SSL_CIPHER ||
        result == CURLE_USE_SSL_FAILED) {
        postCause(e, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ, cause::kTlsHandshake, where,
                  failure.c_str());
        return GST_FLOW_ERROR;
    }
    // A timeout before any status line means no answer. After one, the connection was cut.
    if (result == CURLE_OPERATION_TIMEDOUT && !answered) {
        postCause(e, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ, cause::kNoAnswer,
                  hostAndPort(c.location), "no answer in time");
        return GST_FLOW_ERROR;
    }
    if (answered) {
        GST_ELEMENT_ERROR(src, RESOURCE, READ, ("connection cut"), ("%s", curl_easy_strerror(result)));
        return GST_FLOW_ERROR;
    }
    // Not reached, not resolved, refused: the driver finds out which.
    GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("cannot connect"), ("%s", curl_easy_strerror(result)));
    return GST_FLOW_ERROR;
}

// The first call of a run, with no transfer and no picture given yet, starts at the location with
// visited seeded. After a picture was given, an ended transfer gives EOS instead of a new
// connection.
GstFlowReturn create(GstPushSrc *src, GstBuffer **out)
{
    HttpClient &c = clientOf(src);
    if (!c.easy && !c.given) {
        c.visited = {c.location};
        if (!c.begin(c.location)) {
            GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("cannot connect"), ("libcurl refused the URL"));
            return GST_FLOW_ERROR;
        }
    }
    for (;;) {
        // Checked on every turn, so unlock() ends even a long wait.
        if (c.flushing.load())
            return GST_FLOW_FLUSHING;
        // A pending picture goes out before completion messages are read, so the last part of a
        // finished transfer is not lost.
        if (c.ready) {
            *out = c.ready;
            c.ready = nullptr;
            c.given = true;
            return GST_FLOW_OK;
        }
        if (!c.easy)
            return GST_FLOW_EOS;
        int running = 0;
        curl_multi_perform(c.multi, &running);
        int left = 0;
        // Drains every message queued by this perform.
        while (CURLMsg *msg = curl_multi_info_read(c.multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            if (c.ended != Ended::No) {
                const GstFlowReturn r = afterEnd(src, c);
                if (r != GST_FLOW_OK)
                    return r;
                // A redirect was followed. The new transfer is pumped on the next turn.
                break; // a redirect followed: a new transfer
            }
            return transferDone(src, c, msg->data.result);
        }
        // A picture arrived during perform, so it is handed out without polling.
        if (c.ready)
            continue;
        std::int64_t waitMs = 1000;
        // Until a status line arrives, the poll waits no longer than the deadline. Example: 250000
        // µs left gives 250 ms, so the wait is 251 ms and the next turn falls past the deadline.
        if (!c.answered) {
            const std::int64_t left = (c.answerDeadlineUs - g_get_monotonic_time()) / 1000;
            if (left <= 0) {
                c.end();
                postCause(GST_ELEMENT(src), GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ,
                          cause::kNoAnswer, hostAndPort(c.location), "no answer in time");
                return GST_FLOW_ERROR;
            }
            waitMs = std::min<std::int64_t>(waitMs, left + 1);
        }
        // Wakes on socket activity, on the timeout, or on curl_multi_wakeup from unlock().
        curl_multi_poll(c.multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
    }
}

gboolean start(GstBaseSrc *src)
{
    HttpClient &c = clientOf(src);
    c.end();
    // A restarted element connects anew instead of giving EOS at once.
    c.given = false;
    return TRUE;
}

gboolean stop(GstBaseSrc *src)
{
    clientOf(src).end();
    return TRUE;
}

gboolean unlock(GstBaseSrc *src)
{
    HttpClient &c = clientOf(src);
    // Set before the wakeup, so the woken create() sees it and returns FLUSHING.
    c.flushing = true;
    curl_multi_wakeup(c.multi);
    return TRUE;
}

gboolean unlockStop(GstBaseSrc *src)
{
    // Lets create() run again after a flush.
    clientOf(src).flushing = false;
    return TRUE;
}

} // namespace

GstElement *makeHttpJpegSource()
{
    // The static local runs curl_global_init once per process. If it failed, every call returns
    // nullptr.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready)
        return nullptr;
    return GST_ELEMENT(g_object_new(torv_http_source_get_type(), nullptr));
}

} // namespace torv

void torv_http_source_class_init(TorvHttpSourceClass *klass)
{
    auto *objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = &torv::setProperty;
    objectClass->get_property = &torv::getProperty;
    objectClass->finalize = &torv::finalize;
    const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        objectClass, torv::kPropLocation,
        g_param_spec_string("location", "Location", "http:// URL without credentials", nullptr, flags));
    g_object_class_install_property(objectClass, torv::kPropUser,
                                    g_param_spec_string("user-id", "User", "User name", nullptr, flags));
    g_object_class_install_property(objectClass, torv::kPropPassword,
                                    g_param_spec_string("user-pw", "Password", "Password", nullptr, flags));
    g_object_class_install_property(
        objectClass, torv::kPropTimeout,
        g_param_spec_uint("timeout", "Time-out", "Connecting and the answer (ms)", 1, 600000, 3000, flags));
    g_object_class_install_property(objectClass, torv::kPropCaFile,
                                    g_param_spec_string("ca-file", "CA file",
                                                        "https: PEM file of CAs trusted besides the system's",
                                                        nullptr, flags));
    auto *elementClass = GST_ELEMENT_CLASS(klass);
    // Each buffer pushed is one whole JPEG picture.
    static GstStaticPadTemplate srcTemplate =
        GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("image/jpeg"));
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(elementClass, "MJPEG over HTTP source", "Source/Network",
                                          "Reads a camera's multipart JPEG stream, bounded", "Torv");
    auto *baseClass = GST_BASE_SRC_CLASS(klass);
    // start and stop bracket a run, unlock and unlock_stop bracket a flush, and create produces
    // the buffers.
    baseClass->start = &torv::start;
    baseClass->stop = &torv::stop;
    baseClass->unlock = &torv::unlock;
    baseClass->unlock_stop = &torv::unlockStop;
    GST_PUSH_SRC_CLASS(klass)->create = &torv::create;
}

void torv_http_source_init(TorvHttpSource *self)
{
    self->client = new torv::HttpClient();
    // As a live source, create() is only called while playing. do-timestamp stamps each buffer
    // with the running time at which it is given out.
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
    gst_base_src_set_do_timestamp(GST_BASE_SRC(self), TRUE);
}
