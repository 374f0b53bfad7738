/*
 * Client-side RTSP protocol helpers. parseUrl turns a camera address into a Url with a
 * credential-free request URI. StreamReader splits the bytes read from the TCP connection into
 * '$'-framed interleaved data packets and text messages. request, parseSession, bestChallenge and
 * authorization build and read the control exchange, and firstVideoTrack picks the video stream
 * out of the SDP. H264Depayloader keeps sequence and timestamp state across push calls and turns
 * the RTP packets of that stream into Annex B access units; each push first clears the previous
 * ready unit, so a unit must be taken before the next push.
 */
#include "detector/sources/rtsp_protocol.h"

#include "common/text_view.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace torv::rtsp {

namespace {

// Converts byte by byte through unsigned char, so bytes above 0x7f never reach toupper as negative
// values; used to normalise rtpmap encoding names ("h264" gives "H264").
std::string upper(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A non-negative decimal number that fits an int, the whole of s.
std::optional<int> number(std::string_view s)
{
    // At most 9 digits keeps v at or below 999,999,999, so the loop cannot overflow an int. Signs,
    // spaces and empty text are refused: "0554" gives 554, while "-1", "+5" and "" give nullopt.
    if (s.empty() || s.size() > 9)
        return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Lowercase hex digest from GLib, as Digest authentication hashes expect; GLib allocates the
// string and g_free releases it once it is copied.
std::string md5Hex(std::string_view text)
{
    gchar *sum = g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar *>(text.data()),
                                             text.size());
    std::string out(sum);
    g_free(sum);
    return out;
}

// Encodes without line breaks; the GLib-allocated result is copied and then freed.
std::string base64(std::string_view text)
{
    gchar *b = g_base64_encode(reinterpret_cast<const guchar *>(text.data()), text.size());
    std::string out(b);
    g_free(b);
    return out;
}

// The scheme, host and port of an absolute URL ("rtsp://host:port"), without the path.
std::string_view origin(std::string_view url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    const std::size_t path = url.find('/', scheme + 3);
    return path == std::string_view::npos ? url : url.substr(0, path);
}

// Absolute only when a non-empty scheme of letters, digits, '+', '-' or '.' comes before "://";
// "trackID=1" and "://x" are relative.
bool isAbsolute(std::string_view url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos || scheme == 0)
        return false;
    return std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(scheme), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

std::string resolve(std::string_view base, std::string_view control)
{
    // Empty or "*" control means the base itself, as SDP uses "a=control:*" for the aggregate URL.
    if (control.empty() || control == "*")
        return std::string(base);
    if (isAbsolute(control))
        return std::string(control);
    if (control.front() == '/')
        return std::string(origin(base)) + std::string(control);
    std::string out(base);
    if (out.empty() || out.back() != '/')
        out += '/';
    return out + std::string(control);
}

// name=value pairs of an authentication challenge, values unquoted.
std::vector<std::pair<std::string, std::string>> challengeParameters(std::string_view s)
{
    // Example: realm="cam", qop="auth,auth-int" gives realm=cam and qop=auth,auth-int, because
    // commas inside quotes stay in the value. A name without '=' gets an empty value.
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ','))
            ++i;
        const std::size_t nameStart = i;
        while (i < s.size() && s[i] != '=' && s[i] != ',')
            ++i;
        std::string name(trim(s.substr(nameStart, i - nameStart)));
        std::string value;
        if (i < s.size() && s[i] == '=') {
            ++i;
            while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
                ++i;
            // A backslash takes the next character literally, so \" stays in the value. An
            // unterminated quote runs to the end of the text.
            if (i < s.size() && s[i] == '"') {
                ++i;
                while (i < s.size() && s[i] != '"') {
                    if (s[i] == '\\' && i + 1 < s.size())
                        ++i;
                    value += s[i++];
                }
                if (i < s.size())
                    ++i; // the closing quote
            } else {
                const std::size_t valueStart = i;
                while (i < s.size() && s[i] != ',')
                    ++i;
                value = std::string(trim(s.substr(valueStart, i - valueStart)));
            }
        }
        // Empty names, which come from stray "=value" parts, are dropped. Each pass consumes at
        // least one character or separator, so the loop always ends.
        if (!name.empty())
            out.emplace_back(std::move(name), std::move(value));
    }
    return out;
}

// Annex B start code placed before every NAL unit this file gathers, and before each SDP parameter
// set.
constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};

} // namespace

// ---------------------------------------------------------------------------------------------

std::optional<Url> parseUrl(std::string_view text)
{
    text = trim(text);
    // The transport hints (t: TCP, u: UDP) change nothing: the stream always comes over TCP.
    static constexpr std::pair<std::string_view, bool> kSchemes[] = {
        {"rtsp://", false}, {"rtspt://", false}, {"rtspu://", false},
        {"rtsps://", true}, {"rtspst://", true}, {"rtspsu://", true},
    };
    std::string_view rest;
    bool tls = false;
    bool known = false;
    for (const auto &[scheme, secure] : kSchemes) {
        if (startsWithNoCase(text, scheme)) {
            rest = text.substr(scheme.size());
            tls = secure;
            known = true;
            break;
        }
    }
    if (!known)
        return std::nullopt;
    const std::size_t pathStart = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, pathStart);
    const std::string_view path =
        pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    // Spaces and control characters in the path would split or end the request line, so such URLs
    // are refused.
    if (std::any_of(path.begin(), path.end(), [](char c) { return c <= ' ' || c == 0x7f; }))
        return std::nullopt;
    Url url;
    url.tls = tls;
    url.port = tls ? 322 : 554;
    // The last '@' separates the credentials, so an unencoded '@' in the password survives:
    // "user:p@ss@cam" gives host "cam". The first ':' ends the user name, so a password may
    // contain ':'.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const std::size_t colon = userInfo.find(':');
        auto user = percentDecode(userInfo.substr(0, colon));
        // With no ':', the password is empty but hasCredentials is still set. Percent-decoding
        // failure in either part rejects the whole URL.
        auto password = colon == std::string_view::npos ? std::optional<std::string>(std::string())
                                                        : percentDecode(userInfo.substr(colon + 1));
        if (!user || !password)
            return std::nullopt;
        url.user = std::move(*user);
        url.password = std::move(*password);
        url.hasCredentials = true;
    }
    std::string_view hostPart = authority;
    std::string_view portPart;
    // Bracketed IPv6: "[fe80::1]:8554" gives host "fe80::1" and port 8554. Anything after ']'
    // other than ":port" is refused.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        hostPart = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            portPart = after.substr(1);
            if (portPart.empty())
                return std::nullopt;
        }
    } else {
        // Unbracketed, the first colon starts the port: "cam:" is refused as an empty port, and
        // "cam:1:2" fails in number().
        const std::size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            hostPart = authority.substr(0, colon);
            portPart = authority.substr(colon + 1);
            if (portPart.empty())
                return std::nullopt;
        }
    }
    // '%' is refused, so IPv6 zone suffixes are not accepted; '[' and ']' only pass through the
    // bracketed branch above.
    if (hostPart.empty() || std::any_of(hostPart.begin(), hostPart.end(), [](char c) {
            return c <= ' ' || c == 0x7f || c == '/' || c == '@' || c == '[' || c == ']' || c == '%';
        }))
        return std::nullopt;
    // An explicit port must be 1 to 65535; otherwise the 554 or 322 default set above stays.
    if (!portPart.empty()) {
        const auto port = number(portPart);
        if (!port || *port < 1 || *port > 65535)
            return std::nullopt;
        url.port = *port;
    }
    url.host = std::string(hostPart);
    const bool ipv6 = url.host.find(':') != std::string::npos;
    url.requestUri = (tls ? "rtsps://" : "rtsp://") + (ipv6 ? "[" + url.host + "]" : url.host);
    if (!portPart.empty())
        url.requestUri += ":" + std::to_string(url.port);
    url.requestUri += path.empty() ? std::string_view("/") : path;
    return url;
}

// ---------------------------------------------------------------------------------------------

std::optional<std::string> Response::header(std::string_view name) const
{
    // Case-insensitive, and the first of repeated headers wins; nullopt when absent.
    for (const auto &[n, v] : headers)
        if (equalsNoCase(n, name))
            return v;
    return std::nullopt;
}

std::vector<std::string> Response::headersNamed(std::string_view name) const
{
    // All values of a repeated header, in arrival order, as needed for several WWW-Authenticate
    // offers.
    std::vector<std::string> out;
    for (const auto &[n, v] : headers)
        if (equalsNoCase(n, name))
            out.push_back(v);
    return out;
}

// Returns room for at least wanted bytes after the unread data. The caller writes there and then
// calls appended. The memmove or resize here can move the buffer, so a pointer from an earlier
// space call or a Data item's data pointer becomes invalid.
std::uint8_t *StreamReader::space(std::size_t wanted)
{
    // Fully consumed data lets writing restart at the front without copying.
    if (m_begin == m_end)
        m_begin = m_end = 0;
    if (m_buffer.size() - m_end < wanted) {
        if (m_begin > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
            m_end -= m_begin;
            m_begin = 0;
        }
        if (m_buffer.size() - m_end < wanted)
            m_buffer.resize(m_end + wanted);
    }
    return m_buffer.data() + m_end;
}

void StreamReader::appended(std::size_t n)
{
    // Clamped so that an n larger than the room given can never place m_end past the buffer.
    m_end = std::min(m_end + n, m_buffer.size());
}

void StreamReader::append(const std::uint8_t *data, std::size_t n)
{
    if (n == 0)
        return;
    std::memcpy(space(n), data, n);
    appended(n);
}

// An Item left with its default kind means more bytes are needed; nothing is consumed until a
// whole frame or message is buffered.
StreamReader::Item StreamReader::next()
{
    Item item;
    const std::uint8_t *p = m_buffer.data() + m_begin;
    const std::size_t n = m_end - m_begin;
    if (n == 0)
        return item;
    // Interleaved frame: '$', channel, 16-bit big-endian length, payload. Bytes 24 01 05 DC give
    // channel 1 and 1500 payload bytes, so 1504 bytes must be buffered.
    if (p[0] == '$') {
        if (n < 4)
            return item;
        const std::size_t length = (std::size_t{p[2]} << 8) | p[3];
        if (n < 4 + length)
            return item;
        item.kind = Kind::Data;
        item.channel = p[1];
        item.data = p + 4;
        item.size = length;
        m_begin += 4 + length;
        return item;
    }
    // A message: its header section ends at the first empty line.
    const std::string_view text(reinterpret_cast<const char *>(p), std::min(n, kMaxHeaderBytes + 4));
    // text is capped at kMaxHeaderBytes + 4, so the blank-line search never scans beyond the
    // header bound plus its terminator.
    std::size_t end = text.find("\r\n\r\n");
    std::size_t endLength = 4;
    // Bare "\n\n" endings are also accepted, and whichever terminator comes first wins.
    const std::size_t bare = text.find("\n\n");
    if (bare != std::string_view::npos && (end == std::string_view::npos || bare < end)) {
        end = bare;
        endLength = 2;
    }
    // Only text that could start a message: a status line or a request line.
    const std::size_t firstLineEnd = text.find('\n');
    // A non-printable first line, or more than 512 bytes with no line break, means the stream is
    // out of step with the framing; it is reported as an error rather than waited on.
    const std::string_view firstLine = trim(text.substr(0, firstLineEnd));
    const bool isResponse = startsWithNoCase(firstLine, "RTSP/");
    const bool looksLikeText =
        std::all_of(firstLine.begin(), firstLine.end(), [](char c) { return c >= ' ' && c < 0x7f; });
    if (!looksLikeText || (firstLineEnd == std::string_view::npos && n > 512)) {
        item.kind = Kind::Error;
        return item;
    }
    // An unterminated header waits for more bytes, until more than kMaxHeaderBytes are buffered.
    if (end == std::string_view::npos) {
        if (n > kMaxHeaderBytes)
            item.kind = Kind::Error;
        return item;
    }
    const std::string_view head = text.substr(0, end);
    Response message;
    std::size_t lineStart = 0;
    bool first = true;
    std::optional<std::size_t> contentLength;
    // head stops before the terminator, so its last line has no '\n'; the <= bound lets that last
    // line be read, and the loop ends when lineStart passes head.size().
    while (lineStart <= head.size()) {
        std::size_t lineEnd = head.find('\n', lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = head.size();
        const std::string_view line = trim(head.substr(lineStart, lineEnd - lineStart));
        lineStart = lineEnd + 1;
        if (first) {
            first = false;
            // "RTSP/1.0 200 OK" gives status 200 and reason "OK"; the status must be a number from
            // 100 to 999.
            if (isResponse) {
                // RTSP/1.0 200 OK
                const std::size_t sp1 = line.find(' ');
                if (sp1 == std::string_view::npos) {
                    item.kind = Kind::Error;
                    return item;
                }
                const std::string_view rest = trim(line.substr(sp1 + 1));
                const std::size_t sp2 = rest.find(' ');
                const auto status = number(rest.substr(0, sp2));
                if (!status || *status < 100 || *status > 999) {
                    item.kind = Kind::Error;
                    return item;
                }
                message.status = *status;
                if (sp2 != std::string_view::npos)
                    message.reason = std::string(trim(rest.substr(sp2 + 1)));
            } else if (line.find(" RTSP/") == std::string_view::npos) {
                // A request sent by the server is accepted when its first line contains " RTSP/",
                // but the line itself is not kept, so message.status keeps its default.
                item.kind = Kind::Error; // neither a response nor a request
                return item;
            }
            continue;
        }
        if (line.empty())
            continue;
        const std::size_t colon = line.find(':');
        // A header line with no name or no ':' fails the whole message.
        if (colon == std::string_view::npos || colon == 0) {
            item.kind = Kind::Error;
            return item;
        }
        std::string name(trim(line.substr(0, colon)));
        std::string value(trim(line.substr(colon + 1)));
        // A repeated Content-Length overwrites the earlier one; values above kMaxBodyBytes are
        // errors, so the wait for the body stays bounded.
        if (equalsNoCase(name, "Content-Length")) {
            const auto length = number(value);
            if (!length || static_cast<std::size_t>(*length) > kMaxBodyBytes) {
                item.kind = Kind::Error;
                return item;
            }
            contentLength = static_cast<std::size_t>(*length);
        }
        message.headers.emplace_back(std::move(name), std::move(value));
    }
    // Without Content-Length the body is empty.
    const std::size_t bodyLength = contentLength.value_or(0);
    if (n < end + endLength + bodyLength)
        return item; // the body is still to come
    message.body.assign(reinterpret_cast<const char *>(p) + end + endLength, bodyLength);
    // Header, terminator and body are consumed together, and only once the body is complete.
    m_begin += end + endLength + bodyLength;
    item.kind = isResponse ? Kind::Response : Kind::Request;
    item.response = std::move(message);
    return item;
}

// ---------------------------------------------------------------------------------------------

std::string request(std::string_view method, std::string_view uri, int cseq,
                    const std::vector<std::pair<std::string, std::string>> &headers)
{
    std::string out;
    out.reserve(256);
    out.append(method).append(" ").append(uri).append(" RTSP/1.0\r\n");
    out.append("CSeq: ").append(std::to_string(cseq)).append("\r\n");
    out.append("User-Agent: TorvDetect\r\n");
    for (const auto &[name, value] : headers) {
        // A value never carries a line break into the request.
        std::string clean = value;
        // Removing CR and LF keeps a value such as a server-supplied session id from adding header
        // lines.
        clean.erase(std::remove_if(clean.begin(), clean.end(), [](char c) { return c == '\r' || c == '\n'; }),
                    clean.end());
        out.append(name).append(": ").append(clean).append("\r\n");
    }
    // The blank line ends the request; no body is ever sent.
    out.append("\r\n");
    return out;
}

// Example: "12345678;timeout=60" gives id "12345678" and timeoutSec 60. A missing, zero or
// malformed timeout leaves Session's own default, and an empty id gives nullopt.
std::optional<Session> parseSession(std::string_view value)
{
    Session session;
    const std::size_t semi = value.find(';');
    session.id = std::string(trim(value.substr(0, semi)));
    if (session.id.empty())
        return std::nullopt;
    std::string_view rest = semi == std::string_view::npos ? std::string_view() : value.substr(semi + 1);
    while (!rest.empty()) {
        const std::size_t next = rest.find(';');
        const std::string_view param = trim(rest.substr(0, next));
        const std::size_t eq = param.find('=');
        if (eq != std::string_view::npos && equalsNoCase(trim(param.substr(0, eq)), "timeout")) {
            const auto timeout = number(trim(param.substr(eq + 1)));
            if (timeout && *timeout > 0)
                session.timeoutSec = *timeout;
        }
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    }
    return session;
}

int keepAlivePeriodSec(int sessionTimeoutSec)
{
    // Half the session timeout, kept between 1 and 60: 60 gives 30, 1 gives 1 (0 clamped), and 200
    // gives 60.
    return std::clamp(sessionTimeoutSec / 2, 1, 60);
}

// ---------------------------------------------------------------------------------------------

std::vector<std::pair<std::string_view, std::string_view>> fmtpParameters(std::string_view fmtp)
{
    // The pairs are views into fmtp, so fmtp must outlive the result; parts without '=' are
    // skipped.
    std::vector<std::pair<std::string_view, std::string_view>> out;
    for (std::string_view rest = fmtp; !rest.empty();) {
        const std::size_t next = rest.find(';');
        const std::string_view param = trim(rest.substr(0, next));
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        const std::size_t eq = param.find('=');
        if (eq != std::string_view::npos)
            out.emplace_back(trim(param.substr(0, eq)), trim(param.substr(eq + 1)));
    }
    return out;
}

// Only the first m=video section with an RTP/AVP-prefixed transport and a payload type of 127 or
// less is read. A later m= line ends the parse, and only that section's first format is
// considered.
std::optional<VideoTrack> firstVideoTrack(std::string_view sdp, std::string_view base)
{
    std::string sessionControl;
    bool inMedia = false;
    bool inVideo = false;
    std::optional<VideoTrack> track;
    std::string fmtp;
    auto done = [&]() -> std::optional<VideoTrack> {
        if (!track)
            return std::nullopt;
        track->aggregateControl = resolve(base, sessionControl);
        track->control = resolve(track->aggregateControl, track->control);
        track->fmtp = fmtp;
        // sprop-parameter-sets=Z0IAHpWoKA9k,aM48gA==;packetization-mode=1
        for (const auto &[name, value] : fmtpParameters(fmtp)) {
            if (equalsNoCase(name, "packetization-mode")) {
                // A malformed mode is read as 0.
                track->packetizationMode = number(value).value_or(0);
            } else if (equalsNoCase(name, "sprop-parameter-sets")) {
                for (std::string_view sets = value; !sets.empty();) {
                    const std::size_t comma = sets.find(',');
                    const std::string one(trim(sets.substr(0, comma)));
                    sets = comma == std::string_view::npos ? std::string_view() : sets.substr(comma + 1);
                    if (one.empty())
                        continue;
                    gsize length = 0;
                    // Each comma-separated set is decoded separately; empty or undecodable sets
                    // are dropped. The sets are kept without start codes.
                    guchar *bytes = g_base64_decode(one.c_str(), &length);
                    if (bytes && length > 0)
                        track->parameterSets.emplace_back(bytes, bytes + length);
                    g_free(bytes);
                }
            }
        }
        return track;
    };
    for (std::size_t lineStart = 0; lineStart < sdp.size();) {
        std::size_t lineEnd = sdp.find('\n', lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = sdp.size();
        const std::string_view line = trim(sdp.substr(lineStart, lineEnd - lineStart));
        lineStart = lineEnd + 1;
        // Lines that are not "x=..." are ignored; trimming also removes the '\r' of CRLF line
        // ends.
        if (line.size() < 2 || line[1] != '=')
            continue;
        const std::string_view value = line.substr(2);
        if (line[0] == 'm') {
            if (track)
                return done(); // the video stream's lines have ended
            inMedia = true;
            // m=video 0 RTP/AVP 96
            std::vector<std::string_view> fields;
            // A zero-length field from repeated spaces is skipped, so "video 0  RTP/AVP 96" still
            // gives four fields.
            for (std::string_view rest = value; !rest.empty();) {
                const std::size_t sp = rest.find(' ');
                if (sp != 0)
                    fields.push_back(rest.substr(0, sp));
                rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
            }
            inVideo = fields.size() >= 4 && fields[0] == "video" && startsWithNoCase(fields[2], "RTP/AVP");
            if (inVideo) {
                // A bad payload type leaves track unset, so a later m=video can still be chosen.
                const auto pt = number(fields[3]);
                if (!pt || *pt > 127) {
                    inVideo = false;
                    continue;
                }
                track = VideoTrack{};
                track->payloadType = *pt;
            }
            continue;
        }
        if (line[0] != 'a')
            continue;
        // a=control before any m= line is the session's aggregate control.
        if (!inMedia) {
            if (startsWithNoCase(value, "control:"))
                sessionControl = std::string(trim(value.substr(8)));
            continue;
        }
        // Attributes of audio or other sections, and of a video section that was refused, are
        // ignored.
        if (!inVideo || !track)
            continue;
        if (startsWithNoCase(value, "control:")) {
            track->control = std::string(trim(value.substr(8)));
        } else if (startsWithNoCase(value, "rtpmap:")) {
            // a=rtpmap:96 H264/90000
            const std::string_view map = value.substr(7);
            const std::size_t sp = map.find(' ');
            // Only the rtpmap of the chosen payload type counts. "96 H264/90000" gives "H264" and
            // 90000, and a third field such as "/2" is cut off.
            if (sp == std::string_view::npos || number(map.substr(0, sp)) != track->payloadType)
                continue;
            const std::string_view encoding = trim(map.substr(sp + 1));
            const std::size_t slash = encoding.find('/');
            track->encoding = upper(encoding.substr(0, slash));
            if (slash != std::string_view::npos) {
                const std::string_view clock = encoding.substr(slash + 1);
                track->clockRate = number(clock.substr(0, clock.find('/'))).value_or(0);
            }
        } else if (startsWithNoCase(value, "fmtp:")) {
            const std::string_view f = value.substr(5);
            const std::size_t sp = f.find(' ');
            // fmtp of the chosen payload type; a later line for the same type replaces an earlier
            // one.
            if (sp != std::string_view::npos && number(f.substr(0, sp)) == track->payloadType)
                fmtp = std::string(f.substr(sp + 1));
        }
    }
    return done();
}

// ---------------------------------------------------------------------------------------------

std::optional<Challenge> bestChallenge(const Response &unauthorized)
{
    // The first Digest offer that uses MD5 and has a nonce is returned at once, even when a Basic
    // offer came before it. Otherwise the first Basic offer is returned, or nullopt when neither
    // exists.
    std::optional<Challenge> basic;
    for (const std::string &value : unauthorized.headersNamed("WWW-Authenticate")) {
        const std::string_view v = trim(value);
        const std::size_t sp = v.find(' ');
        const std::string_view scheme = v.substr(0, sp);
        const std::string_view rest = sp == std::string_view::npos ? std::string_view() : v.substr(sp + 1);
        Challenge c;
        // No algorithm parameter means MD5; any other value, MD5-sess included, makes the Digest
        // offer unusable.
        bool md5 = true;
        for (const auto &[name, param] : challengeParameters(rest)) {
            if (equalsNoCase(name, "realm"))
                c.realm = param;
            else if (equalsNoCase(name, "nonce"))
                c.nonce = param;
            else if (equalsNoCase(name, "opaque"))
                c.opaque = param;
            else if (equalsNoCase(name, "algorithm"))
                md5 = equalsNoCase(param, "MD5");
            else if (equalsNoCase(name, "qop")) {
                // qop is a comma list, so "auth,auth-int" sets qopAuth.
                for (std::string_view q = param; !q.empty();) {
                    const std::size_t comma = q.find(',');
                    if (equalsNoCase(trim(q.substr(0, comma)), "auth"))
                        c.qopAuth = true;
                    q = comma == std::string_view::npos ? std::string_view() : q.substr(comma + 1);
                }
            }
        }
        if (equalsNoCase(scheme, "Digest") && md5 && !c.nonce.empty()) {
            c.scheme = Challenge::Scheme::Digest;
            return c;
        }
        if (equalsNoCase(scheme, "Basic") && !basic) {
            c.scheme = Challenge::Scheme::Basic;
            basic = c;
        }
    }
    return basic;
}

std::string authorization(const Challenge &challenge, std::string_view user, std::string_view password,
                          std::string_view method, std::string_view uri, unsigned nonceCount,
                          std::string_view cnonce)
{
    const std::string userText(user);
    if (challenge.scheme == Challenge::Scheme::Basic)
        return "Basic " + base64(userText + ":" + std::string(password));
    // Digest with HA1 = MD5(user:realm:password) and HA2 = MD5(method:uri); uri should be the one
    // written in the request line so the server computes the same hash.
    const std::string ha1 = md5Hex(userText + ":" + challenge.realm + ":" + std::string(password));
    const std::string ha2 = md5Hex(std::string(method) + ":" + std::string(uri));
    char nc[16];
    // nc as eight lowercase hex digits: 1 gives "00000001", 255 gives "000000ff".
    g_snprintf(nc, sizeof nc, "%08x", nonceCount);
    std::string response;
    // With qop=auth, the client nonce and count enter the hash; without it, the hash is
    // MD5(HA1:nonce:HA2).
    if (challenge.qopAuth)
        response =
            md5Hex(ha1 + ":" + challenge.nonce + ":" + nc + ":" + std::string(cnonce) + ":auth:" + ha2);
    else
        response = md5Hex(ha1 + ":" + challenge.nonce + ":" + ha2);
    // Escapes '"' and '\' the same way challengeParameters unescapes them.
    auto quoted = [](std::string_view s) {
        std::string out = "\"";
        for (char c : s) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        return out + "\"";
    };
    std::string out = "Digest username=" + quoted(user) + ", realm=" + quoted(challenge.realm) +
                      ", nonce=" + quoted(challenge.nonce) + ", uri=" + quoted(uri) + ", response=\"" +
                      response + "\"";
    // opaque is echoed only when the server sent one.
    if (!challenge.opaque.empty())
        out += ", opaque=" + quoted(challenge.opaque);
    if (challenge.qopAuth)
        out += std::string(", qop=auth, nc=") + nc + ", cnonce=" + quoted(cnonce);
    return out;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Whether an RTP payload begins an access unit: its first NAL unit is one that comes before the
// pictures (SEI, SPS, PPS, access unit delimiter), or a slice whose first macroblock is the
// picture's first (first_mb_in_slice, the slice header's first ue(v), is 0: a leading 1 bit).
bool beginsPicture(const std::uint8_t *payload, std::size_t length)
{
    // Needs length of at least 1, which push ensures by refusing payloads that are empty after the
    // header.
    const int type = payload[0] & 0x1f;
    int nalType = type;
    std::size_t slice = 1; // the byte after the NAL unit's header
    // STAP-A: byte 0 is its own header, bytes 1 and 2 the first unit's size, byte 3 that unit's
    // header, so its slice data starts at byte 4.
    if (type == 24) {      // STAP-A: the first unit after its 16-bit size
        if (length < 5)
            return false;
        nalType = payload[3] & 0x1f;
        slice = 4;
    } else if (type == 28) { // FU-A: only its start begins anything
        // FU-A: byte 1 is the fragment header, with bit 0x80 set only on the first fragment and
        // the low five bits holding the original type.
        if (length < 3 || !(payload[1] & 0x80))
            return false;
        nalType = payload[1] & 0x1f;
        slice = 2;
    }
    if (nalType >= 6 && nalType <= 9)
        return true;
    // Types 1 and 5 are slices; first_mb_in_slice of 0 is coded as a single 1 bit, so the top bit
    // of the first slice byte is set.
    if (nalType == 1 || nalType == 5)
        return length > slice && (payload[slice] & 0x80);
    return false;
}

} // namespace

// parameterSets come from SDP, without start codes; they are inserted before IDR units that carry
// no SPS in band.
H264Depayloader::H264Depayloader(int payloadType, std::vector<std::vector<std::uint8_t>> parameterSets)
    : m_payloadType(payloadType), m_parameterSets(std::move(parameterSets))
{
}

// Discards the partly gathered unit, counting it as dropped when anything was gathered or a
// fragment was open.
void H264Depayloader::dropCurrent()
{
    if (!m_current.empty() || m_inFragment)
        ++m_dropped;
    m_current.clear();
    m_currentBroken = false;
    m_currentHasIdr = false;
    m_currentHasSps = false;
    m_inFragment = false;
}

// Each NAL gets its own start code. A NAL that would push the unit past kMaxAccessUnitBytes is not
// added, and the unit is marked broken.
void H264Depayloader::addNal(const std::uint8_t *nal, std::size_t size)
{
    if (size == 0)
        return;
    if (m_current.size() + sizeof kStartCode + size > kMaxAccessUnitBytes) {
        m_currentBroken = true;
        return;
    }
    // For FU-A, only the rebuilt one-byte header is passed here, so IDR (5) and SPS (7) are
    // recognised from the first fragment.
    const int type = nal[0] & 0x1f;
    if (type == 5)
        m_currentHasIdr = true;
    else if (type == 7)
        m_currentHasSps = true;
    m_current.insert(m_current.end(), std::begin(kStartCode), std::end(kStartCode));
    m_current.insert(m_current.end(), nal, nal + size);
}

// The access unit being gathered is complete: ready when it can be given.
bool H264Depayloader::finish()
{
    // Output starts at the first IDR: units before any IDR are discarded, and they are not counted
    // as dropped, as only broken or unfinished units are.
    const bool usable =
        !m_current.empty() && !m_currentBroken && !m_inFragment && (m_sawIdr || m_currentHasIdr);
    if (m_currentBroken || m_inFragment)
        ++m_dropped;
    if (usable) {
        m_ready.clear();
        // An IDR unit without in-band SPS gets the SDP parameter sets in front, so a decoder can
        // start from it.
        if (m_currentHasIdr && !m_currentHasSps) {
            for (const auto &set : m_parameterSets) {
                m_ready.insert(m_ready.end(), std::begin(kStartCode), std::end(kStartCode));
                m_ready.insert(m_ready.end(), set.begin(), set.end());
            }
        }
        m_ready.insert(m_ready.end(), m_current.begin(), m_current.end());
        m_readyKey = m_currentHasIdr;
        // m_timestamp still holds the finished unit's time, because push calls finish before it
        // stores the new packet's timestamp.
        m_readyTimestamp = m_timestamp;
        m_sawIdr = m_sawIdr || m_currentHasIdr;
    }
    m_current.clear();
    m_currentBroken = false;
    m_currentHasIdr = false;
    m_currentHasSps = false;
    m_inFragment = false;
    return usable;
}

bool H264Depayloader::push(const std::uint8_t *packet, std::size_t size)
{
    // The previous ready unit is invalidated on every call, including calls that return false.
    m_ready.clear();
    m_readyKey = false;
    // Only RTP version 2 with its 12-byte fixed header is read. Example: first bytes 0x80 0x60
    // mean version 2, no padding, no extension, no CSRCs, no marker, payload type 96.
    if (size < 12 || (packet[0] >> 6) != 2)
        return false;
    const bool padding = packet[0] & 0x20;
    const bool extension = packet[0] & 0x10;
    const std::size_t csrcs = packet[0] & 0x0f;
    const bool marker = packet[1] & 0x80;
    const int payloadType = packet[1] & 0x7f;
    if (payloadType != m_payloadType)
        return false;
    // Refused packets return before this point and leave sequence, timestamp and gathered data
    // untouched.
    const auto seq = static_cast<std::uint16_t>((packet[2] << 8) | packet[3]);
    const std::uint32_t timestamp = (std::uint32_t{packet[4]} << 24) | (std::uint32_t{packet[5]} << 16) |
                                    (std::uint32_t{packet[6]} << 8) | packet[7];
    // Each CSRC takes 4 bytes. An extension adds a 4-byte header plus its 16-bit word count times
    // 4.
    std::size_t offset = 12 + 4 * csrcs;
    if (extension) {
        if (size < offset + 4)
            return false;
        const std::size_t words = (std::size_t{packet[offset + 2]} << 8) | packet[offset + 3];
        offset += 4 + 4 * words;
    }
    std::size_t end = size;
    if (padding) {
        // The last byte counts the padding, itself included; 0 or more than the packet is refused.
        const std::size_t pad = packet[size - 1];
        if (pad == 0 || pad > end)
            return false;
        end -= pad;
    }
    if (offset >= end)
        return false;

    const std::uint8_t *payload = packet + offset;
    const std::size_t length = end - offset;
    // The sequence compare is done in 16 bits, so 65535 followed by 0 is not a gap. A repeated or
    // out-of-order packet does count as one.
    const bool gap = m_haveSeq && seq != static_cast<std::uint16_t>(m_seq + 1);
    const bool newPicture = m_haveTimestamp && timestamp != m_timestamp;
    bool ready = false;
    // A packet of a newer picture ends the one being gathered. That one never had its marker:
    // when packets are missing, they were its end.
    if (newPicture && (!m_current.empty() || m_inFragment)) {
        if (gap)
            m_currentBroken = true;
        // finish must run before m_timestamp is updated below, so the finished unit keeps its own
        // timestamp.
        ready = finish();
    }
    // A missing packet breaks the picture it belonged to: this one's, unless this packet begins a
    // picture (the missing ones then ended the picture before, or were whole pictures).
    if (gap && !(newPicture && beginsPicture(payload, length)))
        m_currentBroken = true;
    // The state is updated after the gap checks, which compare against the previous packet.
    m_haveSeq = true;
    m_seq = seq;
    m_haveTimestamp = true;
    m_timestamp = timestamp;

    const int type = payload[0] & 0x1f;
    // A single NAL unit (types 1 to 23) is added whole, and it closes any fragment still open.
    if (type >= 1 && type <= 23) {
        if (m_inFragment)
            m_currentBroken = true; // a fragment never finished
        m_inFragment = false;
        addNal(payload, length);
    } else if (type == 24) { // STAP-A: 16-bit sizes, then each unit
        if (m_inFragment)
            m_currentBroken = true;
        m_inFragment = false;
        // Starts at 1 to skip the STAP-A header. A trailing single byte, too short for a size, is
        // ignored.
        std::size_t i = 1;
        while (i + 2 <= length) {
            const std::size_t unit = (std::size_t{payload[i]} << 8) | payload[i + 1];
            i += 2;
            // A zero size or a unit running past the payload breaks the unit and stops the walk.
            if (unit == 0 || i + unit > length) {
                m_currentBroken = true;
                break;
            }
            addNal(payload + i, unit);
            i += unit;
        }
    } else if (type == 28) { // FU-A
        if (length < 2) {
            m_currentBroken = true;
        } else {
            const bool start = payload[1] & 0x80;
            const bool stop = payload[1] & 0x40;
            // The original NAL header is rebuilt from the indicator's F and NRI bits and the
            // fragment's type: indicator 0x7C with fragment header 0x85 gives 0x65, an IDR slice.
            const auto header = static_cast<std::uint8_t>((payload[0] & 0xe0) | (payload[1] & 0x1f));
            // A new start while a fragment is still open means the old fragment lost its end.
            if (start) {
                if (m_inFragment)
                    m_currentBroken = true;
                const std::uint8_t nal[1] = {header};
                addNal(nal, 1);
                m_inFragment = true;
            } else if (!m_inFragment) {
                m_currentBroken = true; // the fragment's start is missing
            }
            // Fragment bytes after the two FU bytes are appended only while the unit is intact,
            // each time within kMaxAccessUnitBytes.
            if (m_inFragment && !m_currentBroken) {
                if (m_current.size() + length - 2 > kMaxAccessUnitBytes)
                    m_currentBroken = true;
                else
                    m_current.insert(m_current.end(), payload + 2, payload + length);
            }
            // The end bit closes the fragment, so finish can accept the unit.
            if (stop)
                m_inFragment = false;
        }
    } else {
        // STAP-B, MTAP, FU-B (interleaved mode only) and reserved types: not read here.
        m_currentBroken = true;
    }
    // The marker ends the unit even when the next packet has not arrived yet.
    if (marker) {
        const bool done = finish();
        if (ready && done) {
            // Two pictures complete at once (a marker after a time stamp change): the newer one
            // is given, the older counted as dropped.
            ++m_dropped;
        }
        ready = ready || done;
    }
    // True when m_ready now holds a unit, whether it was finished by a timestamp change, by the
    // marker, or both.
    return ready;
}

} // namespace torv::rtsp
