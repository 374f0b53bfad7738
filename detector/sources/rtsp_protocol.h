#pragma once

// The RTSP client's protocol, without any I/O: URLs, requests and responses, the session
// description, authentication (Basic and Digest MD5), the interleaved stream of an RTSP
// connection over TCP, and H.264 over RTP turned into whole access units.
//
// All of it reads what a server sends, which may be anything: every length is checked, sizes are
// bounded (kMaxHeaderBytes, kMaxBodyBytes, kMaxAccessUnitBytes), and what cannot be read is an
// error, never a read outside the bytes given.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torv::rtsp {

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;           // status line and headers
constexpr std::size_t kMaxBodyBytes = 256 * 1024;            // a response's body (the description)
constexpr std::size_t kMaxAccessUnitBytes = 8 * 1024 * 1024; // one picture

// rtsp://[user[:password]@]host[:port][/path][?query] (also rtspt:// and rtspu://, always TCP
// here), or rtsps:// (also rtspst:// and rtspsu://) for RTSP over TLS, port 322 by default.
// host may be a bracketed IPv6 address. user and password are percent-decoded; requestUri is
// the URL without them, as requests name it (rtsp:// or rtsps://).
struct Url {
    std::string host;
    int port = 554;
    bool tls = false;
    std::string user;
    std::string password;
    bool hasCredentials = false;
    std::string requestUri;
};
std::optional<Url> parseUrl(std::string_view text);

struct Response {
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers; // in order, values trimmed
    std::string body;
    // The first header of that name (names compare without case), or nullopt.
    std::optional<std::string> header(std::string_view name) const;
    std::vector<std::string> headersNamed(std::string_view name) const;
};

// What a connection carries, in the order it comes: RTSP messages and, once PLAY runs, binary
// data framed as '$', channel, 16-bit length, data. A server may also send requests of its own
// (they are read whole and skipped).
class StreamReader {
  public:
    enum class Kind {
        NeedMore, // give it more bytes (append)
        Data,     // channel, data: valid until the next call of next() or append()
        Response, // response
        Request,  // a request from the server, read whole and not used
        Error,    // the bytes are not RTSP: the connection cannot be read further
    };
    struct Item {
        Kind kind = Kind::NeedMore;
        int channel = -1;
        const std::uint8_t *data = nullptr;
        std::size_t size = 0;
        Response response;
    };

    // Space for at least `wanted` bytes at the end of the buffer, to be filled by a read; then
    // appended(n) with what the read gave.
    std::uint8_t *space(std::size_t wanted);
    void appended(std::size_t n);
    void append(const std::uint8_t *data, std::size_t n); // space + copy + appended
    Item next();
    std::size_t buffered() const { return m_end - m_begin; }

  private:
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

// A request: "METHOD uri RTSP/1.0", CSeq, User-Agent, the given headers, an empty line.
std::string request(std::string_view method, std::string_view uri, int cseq,
                    const std::vector<std::pair<std::string, std::string>> &headers);

// "Session: id;timeout=60": the id and the timeout in seconds (60 when not given; a server's
// number, any up to 999999999: bound it before use, see keepAlivePeriodSec).
struct Session {
    std::string id;
    int timeoutSec = 60;
};
std::optional<Session> parseSession(std::string_view value);
// How often a session of that timeout is kept alive: half of it, at least 1 s and at most 60 s.
int keepAlivePeriodSec(int sessionTimeoutSec);

// The first video stream of a session description (SDP), when it is RTP.
struct VideoTrack {
    int payloadType = -1;
    std::string encoding; // from rtpmap, upper case ("H264", "JPEG" ...)
    int clockRate = 0;
    std::string control;          // the stream's control URL, resolved (absolute)
    std::string aggregateControl; // the session's (for PLAY): its control resolved, or the base
    // H.264: the parameter sets of sprop-parameter-sets, decoded (each a NAL unit, no start code)
    std::vector<std::vector<std::uint8_t>> parameterSets;
    int packetizationMode = 0;
    std::string fmtp; // the stream's format parameters as given ("a=fmtp:96 " removed)
};
// The parameters of a stream's format parameters (VideoTrack::fmtp): its name=value parts, split at
// ';', with the spaces around names and values removed, in their order; a part without '=' is
// skipped. The views point into fmtp.
std::vector<std::pair<std::string_view, std::string_view>> fmtpParameters(std::string_view fmtp);
// base: the Content-Base of the DESCRIBE response, else its Content-Location, else the request
// URL. A control of "*" or none is the base itself; a relative one is joined to it (a stream's
// control is resolved against the session's).
std::optional<VideoTrack> firstVideoTrack(std::string_view sdp, std::string_view base);

// Authentication. A 401 response names one or more challenges; Digest (MD5, qop "auth" or none)
// is preferred over Basic. Other schemes and algorithms are not known here.
struct Challenge {
    enum class Scheme { Basic, Digest } scheme = Scheme::Basic;
    std::string realm;
    std::string nonce;
    std::string opaque;
    bool qopAuth = false; // qop offers "auth"
};
std::optional<Challenge> bestChallenge(const Response &unauthorized);
// The Authorization header's value for a request. nonceCount counts the requests made with this
// nonce (1 for the first); cnonce is the client's nonce for qop=auth.
std::string authorization(const Challenge &challenge, std::string_view user, std::string_view password,
                          std::string_view method, std::string_view uri, unsigned nonceCount,
                          std::string_view cnonce);

// H.264 over RTP (packetization modes 0 and 1: single NAL units, STAP-A, FU-A) to whole access
// units in the byte-stream format (each NAL unit after 00 00 00 01).
// - Nothing is given before the first access unit that holds an IDR picture.
// - The parameter sets of the description go before an IDR picture that comes without its own.
// - An access unit ends with the marker bit, or when a packet of a newer time stamp comes.
// - A missing packet (a gap in the sequence numbers) or a broken fragment drops the access unit
//   it falls in; those after it are given as they come. At a change of time stamp, a gap drops
//   the older unit when its marker never came, and the newer one only when its first packet does
//   not begin a picture (a slice that is not the picture's first).
// - Packets of another payload type are skipped; a packet too short or not RTP version 2 is
//   skipped.
class H264Depayloader {
  public:
    explicit H264Depayloader(int payloadType, std::vector<std::vector<std::uint8_t>> parameterSets = {});
    // One RTP packet. True when an access unit is complete: take it before the next push.
    bool push(const std::uint8_t *packet, std::size_t size);
    // The complete access unit (emptied by the next push), and whether it holds an IDR picture.
    const std::vector<std::uint8_t> &accessUnit() const { return m_ready; }
    bool keyFrame() const { return m_readyKey; }
    std::uint32_t timestamp() const { return m_readyTimestamp; } // its RTP timestamp
    std::uint64_t dropped() const { return m_dropped; } // access units dropped for a gap or a fault

  private:
    void addNal(const std::uint8_t *nal, std::size_t size);
    bool finish();
    void dropCurrent();

    int m_payloadType;
    std::vector<std::vector<std::uint8_t>> m_parameterSets;
    std::vector<std::uint8_t> m_current;
    std::vector<std::uint8_t> m_ready;
    bool m_readyKey = false;
    std::uint32_t m_readyTimestamp = 0;
    bool m_haveTimestamp = false;
    std::uint32_t m_timestamp = 0;
    bool m_haveSeq = false;
    std::uint16_t m_seq = 0;
    bool m_currentBroken = false;
    bool m_currentHasIdr = false;
    bool m_currentHasSps = false;
    bool m_inFragment = false;
    bool m_sawIdr = false; // an IDR picture has been given
    std::uint64_t m_dropped = 0;
};

} // namespace torv::rtsp
