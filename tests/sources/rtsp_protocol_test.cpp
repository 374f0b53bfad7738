// The RTSP client's protocol without I/O: URLs, the connection's stream of messages and data,
// the session description, authentication and H.264 over RTP.
#include "detector/sources/rtsp_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

using namespace torv::rtsp;

namespace {

using Bytes = std::vector<std::uint8_t>;

void append(StreamReader &reader, std::string_view text)
{
    reader.append(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
}

// An interleaved data frame: '$', channel, 16-bit length, data.
std::string frame(int channel, std::string_view data)
{
    std::string out = {'$', static_cast<char>(channel), static_cast<char>(data.size() >> 8),
                       static_cast<char>(data.size() & 0xff)};
    return out + std::string(data);
}

// Every item the reader gives until it needs more bytes (or fails), data copied out.
struct Got {
    StreamReader::Kind kind;
    int channel = -1;
    std::string data;
    Response response;
};
std::vector<Got> drain(StreamReader &reader)
{
    std::vector<Got> items;
    for (;;) {
        StreamReader::Item item = reader.next();
        if (item.kind == StreamReader::Kind::NeedMore)
            return items;
        items.push_back({item.kind, item.channel,
                         std::string(reinterpret_cast<const char *>(item.data), item.size), item.response});
        if (item.kind == StreamReader::Kind::Error || items.size() > 1000)
            return items;
    }
}

// ---------------------------------------------------------------------------------------------
// URLs

struct UrlCase {
    const char *text;
    const char *host;
    int port;
    const char *user;
    const char *password;
    bool hasCredentials;
    const char *requestUri;
};

TEST(RtspUrl, ReadsTheParts)
{
    const UrlCase cases[] = {
        {"rtsp://cam.local/live", "cam.local", 554, "", "", false, "rtsp://cam.local/live"},
        {"rtsp://cam.local:8554/live/ch1?subtype=0&x=1", "cam.local", 8554, "", "", false,
         "rtsp://cam.local:8554/live/ch1?subtype=0&x=1"},
        {"rtsp://admin:secret@192.168.1.20:554/stream1", "192.168.1.20", 554, "admin", "secret", true,
         "rtsp://192.168.1.20:554/stream1"},
        // '@', ':' and "%40" in the password, a ':' in the user name: all percent-encoded.
        {"rtsp://u%3Ax:a%40b%3Ac%2540@cam/live", "cam", 554, "u:x", "a@b:c%40", true, "rtsp://cam/live"},
        // Typed as is: the password runs from the first ':' to the last '@'.
        {"rtsp://admin:p@ss:w@cam:10554/live", "cam", 10554, "admin", "p@ss:w", true,
         "rtsp://cam:10554/live"},
        {"rtsp://admin@cam/live", "cam", 554, "admin", "", true, "rtsp://cam/live"},
        // An '@' in the path or the query is not the end of credentials.
        {"rtsp://a:b@cam/x@y?u=a@b", "cam", 554, "a", "b", true, "rtsp://cam/x@y?u=a@b"},
        {"rtsp://admin:@cam/live", "cam", 554, "admin", "", true, "rtsp://cam/live"},
        {"rtsp://[::1]:8554/h264", "::1", 8554, "", "", false, "rtsp://[::1]:8554/h264"},
        {"rtsp://cam:pw@[fe80::1]/h264", "fe80::1", 554, "cam", "pw", true, "rtsp://[fe80::1]/h264"},
        {"rtsp://cam:65535/x", "cam", 65535, "", "", false, "rtsp://cam:65535/x"},
    };
    for (const UrlCase &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Url> url = parseUrl(c.text);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->user, c.user);
        EXPECT_EQ(url->password, c.password);
        EXPECT_EQ(url->hasCredentials, c.hasCredentials);
        EXPECT_EQ(url->requestUri, c.requestUri);
    }
}

TEST(RtspUrl, TakesTheTcpScheme)
{
    const std::optional<Url> url = parseUrl("rtspt://viewer:pw@cam:7070/live");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->host, "cam");
    EXPECT_EQ(url->port, 7070);
    EXPECT_EQ(url->user, "viewer");
    EXPECT_EQ(url->password, "pw");
    EXPECT_NE(url->requestUri.find("://cam:7070/live"), std::string::npos) << url->requestUri;
    EXPECT_EQ(url->requestUri.find("pw"), std::string::npos) << url->requestUri;

    const std::optional<Url> plain = parseUrl("rtspt://cam/live");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->port, 554);
}

// TLS: rtsps:// and its transport hints, port 322 unless given; the requests name rtsps://.
TEST(RtspUrl, TakesTheTlsSchemes)
{
    const struct {
        const char *text;
        bool tls;
        int port;
        const char *requestUri;
    } cases[] = {
        {"rtsps://cam/live", true, 322, "rtsps://cam/live"},
        {"RTSPS://u:p@cam:7441/live?x=1", true, 7441, "rtsps://cam:7441/live?x=1"},
        {"rtspst://cam/live", true, 322, "rtsps://cam/live"},
        {"rtspsu://[::1]/live", true, 322, "rtsps://[::1]/live"},
        {"rtspu://cam/live", false, 554, "rtsp://cam/live"},
        {"rtsp://cam/live", false, 554, "rtsp://cam/live"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Url> url = parseUrl(c.text);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->tls, c.tls);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->requestUri, c.requestUri);
    }
    EXPECT_FALSE(parseUrl("rtsph://cam/live").has_value());
    EXPECT_FALSE(parseUrl("rtspss://cam/live").has_value());
}

TEST(RtspUrl, RefusesMalformedOnes)
{
    const char *const cases[] = {
        "",
        "rtsp://",
        "rtsp:///live",
        "rtsp://:554/live",
        "rtsp://user:pw@/live",
        "rtsp://cam:abc/live",
        "rtsp://cam:55x4/live",
        "rtsp://cam:-1/live",
        "rtsp://cam:0/live",
        "rtsp://cam:65536/live",
        "rtsp://cam:99999999999999999999/live",
        "rtsp://[::1/live",
        "http://cam/live",
        "rtmp://cam/live",
        "cam/live",
        "rtsp:/cam/live",
        "rtsp:cam/live",
    };
    for (const char *text : cases)
        EXPECT_FALSE(parseUrl(text).has_value()) << text;
}

// ---------------------------------------------------------------------------------------------
// The connection's stream

constexpr std::string_view kOptions = "RTSP/1.0 200 OK\r\n"
                                      "CSeq: 1\r\n"
                                      "Public:   OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN  \r\n"
                                      "Session: 4f2a;timeout=60\r\n"
                                      "\r\n";

void expectOptions(const Response &r)
{
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.reason, "OK");
    ASSERT_EQ(r.headers.size(), 3u);
    EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"CSeq", "1"}));
    EXPECT_EQ(r.headers[1].second, "OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN");
    EXPECT_EQ(r.header("cseq"), "1");
    EXPECT_EQ(r.header("SESSION"), "4f2a;timeout=60");
    EXPECT_FALSE(r.header("Content-Length").has_value());
    EXPECT_TRUE(r.body.empty());
}

TEST(RtspStreamReader, ReadsAResponseGivenByteByByte)
{
    StreamReader reader;
    for (std::size_t i = 0; i + 1 < kOptions.size(); ++i) {
        append(reader, kOptions.substr(i, 1));
        ASSERT_EQ(reader.next().kind, StreamReader::Kind::NeedMore) << "after " << i + 1 << " bytes";
    }
    append(reader, kOptions.substr(kOptions.size() - 1));
    const StreamReader::Item item = reader.next();
    ASSERT_EQ(item.kind, StreamReader::Kind::Response);
    expectOptions(item.response);
    EXPECT_EQ(reader.next().kind, StreamReader::Kind::NeedMore);
    EXPECT_EQ(reader.buffered(), 0u);
}

TEST(RtspStreamReader, ReadsABodyOfContentLength)
{
    const std::string body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\n";
    const std::string text =
        "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Type: application/sdp\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    // Whole, then byte by byte: the response comes once its last byte is there, not before.
    StreamReader whole;
    append(whole, text);
    std::vector<Got> items = drain(whole);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, StreamReader::Kind::Response);
    EXPECT_EQ(items[0].response.body, body);
    EXPECT_EQ(items[0].response.header("content-length"), std::to_string(body.size()));

    StreamReader split;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        append(split, std::string_view(text).substr(i, 1));
        ASSERT_TRUE(drain(split).empty()) << "after " << i + 1 << " bytes";
    }
    append(split, std::string_view(text).substr(text.size() - 1));
    items = drain(split);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].response.body, body);
}

TEST(RtspStreamReader, SeparatesMessagesFromData)
{
    const std::string play =
        "RTSP/1.0 200 OK\r\nCSeq: 4\r\nRTP-Info: url=rtsp://cam/live/track1;seq=1\r\n\r\n";
    const std::string data65535(65535, '\x80');
    struct Case {
        const char *name;
        std::vector<std::string> appends;
        std::vector<std::pair<StreamReader::Kind, std::string>> want; // kind, data or status
    };
    using K = StreamReader::Kind;
    const std::string rtp1 = std::string("\x80\x60") + "abc";
    const std::string f1 = frame(0, rtp1), f2 = frame(1, "rtcp"), f3 = frame(0, std::string(1400, 'p'));
    const std::string announce =
        "ANNOUNCE rtsp://cam/live RTSP/1.0\r\nCSeq: 9\r\nContent-Length: 5\r\n\r\nv=0\r\n";
    const std::string getParameter = "GET_PARAMETER rtsp://cam/live RTSP/1.0\r\nCSeq: 10\r\n\r\n";
    const Case cases[] = {
        {"data right after the response", {play + f1}, {{K::Response, "200"}, {K::Data, rtp1}}},
        {"several frames in one append",
         {f1 + f2 + f3},
         {{K::Data, rtp1}, {K::Data, "rtcp"}, {K::Data, f3.substr(4)}}},
        {"a frame split in its header",
         {f3.substr(0, 1), f3.substr(1, 2), f3.substr(3)},
         {{K::Data, f3.substr(4)}}},
        {"a frame split in its data",
         {f3.substr(0, 700), f3.substr(700, 1), f3.substr(701)},
         {{K::Data, f3.substr(4)}}},
        {"a response split after a frame",
         {f1 + play.substr(0, 10), play.substr(10) + f2},
         {{K::Data, rtp1}, {K::Response, "200"}, {K::Data, "rtcp"}}},
        {"the largest frame", {frame(0, data65535)}, {{K::Data, data65535}}},
        {"a request of the server with a body, skipped",
         {announce + f2},
         {{K::Request, ""}, {K::Data, "rtcp"}}},
        {"a request of the server, split",
         {getParameter.substr(0, 20), getParameter.substr(20) + f1},
         {{K::Request, ""}, {K::Data, rtp1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamReader reader;
        std::vector<Got> got;
        for (const std::string &a : c.appends) {
            append(reader, a);
            for (Got &g : drain(reader))
                got.push_back(std::move(g));
        }
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(got[i].kind, c.want[i].first);
            if (got[i].kind == K::Data) {
                EXPECT_EQ(got[i].data, c.want[i].second);
                EXPECT_EQ(got[i].channel, c.want[i].second == "rtcp" ? 1 : 0);
            } else if (got[i].kind == K::Response) {
                EXPECT_EQ(std::to_string(got[i].response.status), c.want[i].second);
            }
        }
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

TEST(RtspStreamReader, FailsOnWhatIsNotRtsp)
{
    const std::string longHeader = "RTSP/1.0 200 OK\r\nX-Pad: " + std::string(kMaxHeaderBytes, 'a');
    const std::string longHeaders = [] {
        std::string s = "RTSP/1.0 200 OK\r\n";
        while (s.size() <= kMaxHeaderBytes)
            s += "X-Pad: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
        return s;
    }();
    const std::string length = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: ";
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"binary garbage", std::string("\x17\x03\x03\x00\x20garbage\r\n\r\n", 17)},
        {"an HTML page", "<html><body>hello</body></html>\r\n\r\n"},
        {"a status that is not a number", "RTSP/1.0 2x0 OK\r\nCSeq: 1\r\n\r\n"},
        {"one header line over the bound", longHeader},
        {"many header lines over the bound", longHeaders},
        {"a body over the bound", length + std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n"},
        {"a huge body", length + "18446744073709551615\r\n\r\n"},
        {"a body longer than 64 bits", length + "99999999999999999999999\r\n\r\n"},
        {"a negative body", length + "-1\r\n\r\n"},
        {"a body length that is not a number", length + "many\r\n\r\n"},
        {"a body length with trailing junk", length + "12abc\r\n\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, and in pieces of 1000 bytes: the error comes without waiting for a terminator.
        for (const std::size_t piece : {c.text.size(), std::size_t(1000)}) {
            StreamReader reader;
            std::vector<Got> got;
            for (std::size_t at = 0;
                 at < c.text.size() && (got.empty() || got.back().kind != StreamReader::Kind::Error);
                 at += piece) {
                append(reader, std::string_view(c.text).substr(at, piece));
                for (Got &g : drain(reader))
                    got.push_back(std::move(g));
            }
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got.back().kind, StreamReader::Kind::Error);
            EXPECT_TRUE(std::none_of(got.begin(), got.end(),
                                     [](const Got &g) { return g.kind == StreamReader::Kind::Response; }));
        }
    }
}

TEST(RtspStreamReader, AcceptsWhatIsWithinTheBounds)
{
    // The largest body, and a header section a little under its bound.
    const std::string body(kMaxBodyBytes, 'b');
    std::string headers = "RTSP/1.0 200 OK\r\n";
    while (headers.size() + 64 < kMaxHeaderBytes - 64)
        headers += "X-Pad: " + std::string(55, 'a') + "\r\n";
    const struct {
        const char *name;
        std::string text;
        std::size_t bodySize;
    } cases[] = {
        {"the largest body",
         "RTSP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
         kMaxBodyBytes},
        {"long headers", headers + "\r\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StreamReader reader;
        append(reader, c.text);
        const std::vector<Got> got = drain(reader);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].kind, StreamReader::Kind::Response);
        EXPECT_EQ(got[0].response.body.size(), c.bodySize);
    }
}

TEST(RtspStreamReader, IsFilledInPlaceByReads)
{
    // What a socket read does: space() for a large block, appended() with what came.
    const std::string text = std::string(kOptions) + frame(0, std::string(3000, 'r')) + frame(1, "rtcp");
    StreamReader reader;
    std::vector<Got> got;
    std::size_t at = 0;
    const std::size_t reads[] = {5, 300, 1, 2000, 4096};
    for (std::size_t i = 0; at < text.size(); ++i) {
        std::uint8_t *space = reader.space(4096);
        ASSERT_NE(space, nullptr);
        const std::size_t n = std::min(reads[i % std::size(reads)], text.size() - at);
        std::memcpy(space, text.data() + at, n);
        reader.appended(n);
        at += n;
        for (Got &g : drain(reader))
            got.push_back(std::move(g));
    }
    ASSERT_EQ(got.size(), 3u);
    ASSERT_EQ(got[0].kind, StreamReader::Kind::Response);
    expectOptions(got[0].response);
    EXPECT_EQ(got[1].data, std::string(3000, 'r'));
    EXPECT_EQ(got[2].data, "rtcp");
    EXPECT_EQ(reader.buffered(), 0u);
}

TEST(RtspRequest, WritesTheRequestLineAndHeaders)
{
    const std::string text =
        request("SETUP", "rtsp://cam/live/trackID=1", 3,
                {{"Transport", "RTP/AVP/TCP;unicast;interleaved=0-1"}, {"Session", "4f2a"}});
    EXPECT_EQ(text.rfind("SETUP rtsp://cam/live/trackID=1 RTSP/1.0\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("\r\nCSeq: 3\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nUser-Agent: "), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nSession: 4f2a\r\n"), std::string::npos) << text;
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
    EXPECT_EQ(text.find("\r\n\r\n"), text.size() - 4) << "one empty line, at the end";
}

TEST(RtspSession, ReadsTheIdAndTimeout)
{
    const struct {
        const char *value;
        std::optional<std::string> id;
        int timeout;
    } cases[] = {
        {"4f2a9c", "4f2a9c", 60},
        {"4f2a9c;timeout=30", "4f2a9c", 30},
        {"  4f2a9c ; timeout = 15 ", "4f2a9c", 15},
        {"KRETfSvR-t.p+dL2;timeout=3", "KRETfSvR-t.p+dL2", 3},
        {"", std::nullopt, 0},
        {"   ", std::nullopt, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const std::optional<Session> session = parseSession(c.value);
        ASSERT_EQ(session.has_value(), c.id.has_value());
        if (session) {
            EXPECT_EQ(session->id, *c.id);
            EXPECT_EQ(session->timeoutSec, c.timeout);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The session description

const Bytes kSps = {0x67, 0x42, 0xe0, 0x1f, 0x95, 0xa0, 0x50, 0x7e, 0x40}; // base64 Z0LgH5WgUH5A
const Bytes kPps = {0x68, 0xce, 0x31, 0xb2};                               // base64 aM4xsg==

// A camera's description: session-level control, audio first, then the video.
std::string cameraSdp(std::string_view videoControl)
{
    return "v=0\r\n"
           "o=- 1702000000 1 IN IP4 192.168.1.20\r\n"
           "s=Media Presentation\r\n"
           "c=IN IP4 0.0.0.0\r\n"
           "t=0 0\r\n"
           "a=control:*\r\n"
           "a=range:npt=0-\r\n"
           "m=audio 0 RTP/AVP 97\r\n"
           "a=rtpmap:97 MPEG4-GENERIC/16000/1\r\n"
           "a=fmtp:97 streamtype=5; profile-level-id=15; mode=AAC-hbr; config=1408\r\n"
           "a=control:trackID=1\r\n"
           "m=video 0 RTP/AVP 96\r\n"
           "b=AS:5000\r\n"
           "a=rtpmap:96 H264/90000\r\n"
           "a=fmtp:96 profile-level-id=42e01f; packetization-mode=1; "
           "sprop-parameter-sets=Z0LgH5WgUH5A,aM4xsg==\r\n" +
           (videoControl.empty() ? std::string() : "a=control:" + std::string(videoControl) + "\r\n") +
           "a=framerate:30\r\n";
}

TEST(RtspDescription, FindsTheFirstVideoStream)
{
    const std::optional<VideoTrack> track =
        firstVideoTrack(cameraSdp("trackID=2"), "rtsp://192.168.1.20/live/");
    ASSERT_TRUE(track.has_value());
    EXPECT_EQ(track->payloadType, 96);
    EXPECT_EQ(track->encoding, "H264");
    EXPECT_EQ(track->clockRate, 90000);
    EXPECT_EQ(track->packetizationMode, 1);
    EXPECT_EQ(track->control, "rtsp://192.168.1.20/live/trackID=2");
    ASSERT_EQ(track->parameterSets.size(), 2u);
    EXPECT_EQ(track->parameterSets[0], kSps);
    EXPECT_EQ(track->parameterSets[1], kPps);
}

TEST(RtspDescription, SplitsTheFormatParameters)
{
    using Parameters = std::vector<std::pair<std::string_view, std::string_view>>;
    // Spaces around names and values, a value holding '=' (base64), a part without '=', empty
    // parts: what the caps and the parameter sets are read from.
    EXPECT_EQ(fmtpParameters(" profile-level-id = 42e01f;packetization-mode=1 ; sprop-parameter-sets="
                             "Z0LgH5WgUH5A,aM4xsg==;;x-flag;\t"),
              (Parameters{{"profile-level-id", "42e01f"},
                          {"packetization-mode", "1"},
                          {"sprop-parameter-sets", "Z0LgH5WgUH5A,aM4xsg=="}}));
    EXPECT_TRUE(fmtpParameters("").empty());
}

TEST(RtspDescription, ResolvesTheControl)
{
    const struct {
        const char *control;
        const char *base;
        const char *want;
    } cases[] = {
        {"trackID=2", "rtsp://cam/live/", "rtsp://cam/live/trackID=2"},
        {"trackID=2", "rtsp://cam/live", "rtsp://cam/live/trackID=2"},
        {"stream=0", "rtsp://127.0.0.1:8554/h264/", "rtsp://127.0.0.1:8554/h264/stream=0"},
        {"rtsp://10.0.0.9:554/media/video1", "rtsp://cam/live/", "rtsp://10.0.0.9:554/media/video1"},
        {"*", "rtsp://cam/live/", "rtsp://cam/live/"},
        {"*", "rtsp://cam/live", "rtsp://cam/live"},
        {"", "rtsp://cam/live", "rtsp://cam/live"}, // no a=control in the video's section
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.control) + " on " + c.base);
        const std::optional<VideoTrack> track = firstVideoTrack(cameraSdp(c.control), c.base);
        ASSERT_TRUE(track.has_value());
        EXPECT_EQ(track->control, c.want);
    }
}

TEST(RtspDescription, ReadsOtherVideoStreams)
{
    // Line ends of a bare LF, a static payload type without rtpmap, lower-case encoding names.
    const std::optional<VideoTrack> jpeg =
        firstVideoTrack("v=0\ns=x\nt=0 0\nm=video 0 RTP/AVP 26\na=control:track1\n", "rtsp://cam/mjpeg");
    ASSERT_TRUE(jpeg.has_value());
    EXPECT_EQ(jpeg->payloadType, 26);
    EXPECT_EQ(jpeg->control, "rtsp://cam/mjpeg/track1");
    EXPECT_TRUE(jpeg->parameterSets.empty());

    const std::optional<VideoTrack> lower =
        firstVideoTrack("v=0\r\nm=video 0 RTP/AVP 98\r\na=rtpmap:98 h264/90000\r\n", "rtsp://cam/x");
    ASSERT_TRUE(lower.has_value());
    EXPECT_EQ(lower->encoding, "H264");
    EXPECT_EQ(lower->packetizationMode, 0);
}

TEST(RtspDescription, HasNoVideoTrack)
{
    const char *const cases[] = {
        "",
        "v=0\r\ns=audio only\r\nm=audio 0 RTP/AVP 0\r\na=control:trackID=1\r\n",
        "v=0\r\nm=application 0 RTP/AVP 107\r\na=rtpmap:107 vnd.onvif.metadata/90000\r\n",
        "not a description at all",
    };
    for (const char *sdp : cases)
        EXPECT_FALSE(firstVideoTrack(sdp, "rtsp://cam/live").has_value()) << sdp;
}

// ---------------------------------------------------------------------------------------------
// Authentication

Response unauthorized(std::vector<std::string> challenges)
{
    Response r;
    r.status = 401;
    r.reason = "Unauthorized";
    r.headers.push_back({"CSeq", "2"});
    for (std::string &c : challenges)
        r.headers.push_back({"WWW-Authenticate", std::move(c)});
    return r;
}

// The parameters of a Digest header value, unquoted.
std::map<std::string, std::string> digestParameters(std::string_view value)
{
    std::map<std::string, std::string> out;
    EXPECT_EQ(value.substr(0, 7), "Digest ") << value;
    std::size_t at = 7;
    while (at < value.size()) {
        while (at < value.size() && (value[at] == ' ' || value[at] == ','))
            ++at;
        const std::size_t eq = value.find('=', at);
        if (eq == std::string_view::npos)
            break;
        const std::string name(value.substr(at, eq - at));
        std::size_t end;
        std::string v;
        if (eq + 1 < value.size() && value[eq + 1] == '"') {
            end = value.find('"', eq + 2);
            v = std::string(value.substr(eq + 2, end - eq - 2));
            ++end;
        } else {
            end = std::min(value.find(',', eq), value.size());
            v = std::string(value.substr(eq + 1, end - eq - 1));
        }
        out[name] = v;
        at = end;
    }
    return out;
}

TEST(RtspAuthentication, Basic)
{
    const std::optional<Challenge> challenge = bestChallenge(unauthorized({"Basic realm=\"IP Camera\""}));
    ASSERT_TRUE(challenge.has_value());
    EXPECT_EQ(challenge->scheme, Challenge::Scheme::Basic);
    EXPECT_EQ(challenge->realm, "IP Camera");
    EXPECT_EQ(authorization(*challenge, "Aladdin", "open sesame", "DESCRIBE", "rtsp://cam/live", 1, "x"),
              "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST(RtspAuthentication, DigestWithQop)
{
    // The example of RFC 2617, section 3.5.
    const std::optional<Challenge> challenge =
        bestChallenge(unauthorized({"Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                                    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                                    "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""}));
    ASSERT_TRUE(challenge.has_value());
    EXPECT_EQ(challenge->scheme, Challenge::Scheme::Digest);
    EXPECT_EQ(challenge->realm, "testrealm@host.com");
    EXPECT_EQ(challenge->nonce, "dcd98b7102dd2f0e8b11d0f600bfb0c093");
    EXPECT_EQ(challenge->opaque, "5ccc069c403ebaf9f0171e9517f40e41");
    EXPECT_TRUE(challenge->qopAuth);

    const std::string value =
        authorization(*challenge, "Mufasa", "Circle Of Life", "GET", "/dir/index.html", 1, "0a4f113b");
    std::map<std::string, std::string> p = digestParameters(value);
    EXPECT_EQ(p["username"], "Mufasa") << value;
    EXPECT_EQ(p["realm"], "testrealm@host.com") << value;
    EXPECT_EQ(p["nonce"], "dcd98b7102dd2f0e8b11d0f600bfb0c093") << value;
    EXPECT_EQ(p["uri"], "/dir/index.html") << value;
    EXPECT_EQ(p["qop"], "auth") << value;
    EXPECT_EQ(p["nc"], "00000001") << value;
    EXPECT_EQ(p["cnonce"], "0a4f113b") << value;
    EXPECT_EQ(p["opaque"], "5ccc069c403ebaf9f0171e9517f40e41") << value;
    EXPECT_EQ(p["response"], "6629fae49393a05397450978507c4ef1") << value;
    EXPECT_NE(value.find("nc=00000001"), std::string::npos) << "nc is not quoted: " << value;

    // The count goes into the hash: another count, another response, written in 8 hex digits.
    p = digestParameters(
        authorization(*challenge, "Mufasa", "Circle Of Life", "GET", "/dir/index.html", 0x1a, "0a4f113b"));
    EXPECT_EQ(p["nc"], "0000001a");
    EXPECT_NE(p["response"], "6629fae49393a05397450978507c4ef1");
    EXPECT_EQ(p["response"].size(), 32u);
}

TEST(RtspAuthentication, DigestWithoutQop)
{
    // A camera's challenge: no qop, no opaque. The response is MD5(HA1:nonce:HA2), worked out
    // apart from the code under test (Python's hashlib).
    const std::optional<Challenge> challenge =
        bestChallenge(unauthorized({"Digest realm=\"IP Camera\", nonce=\"abcdef0123\", stale=\"FALSE\""}));
    ASSERT_TRUE(challenge.has_value());
    EXPECT_EQ(challenge->scheme, Challenge::Scheme::Digest);
    EXPECT_FALSE(challenge->qopAuth);
    const std::string value =
        authorization(*challenge, "admin", "12345", "DESCRIBE", "rtsp://127.0.0.1:554/live", 1, "0a4f113b");
    std::map<std::string, std::string> p = digestParameters(value);
    EXPECT_EQ(p["username"], "admin");
    EXPECT_EQ(p["realm"], "IP Camera");
    EXPECT_EQ(p["nonce"], "abcdef0123");
    EXPECT_EQ(p["uri"], "rtsp://127.0.0.1:554/live");
    EXPECT_EQ(p["response"], "f610de81cf15bd3218bb0f7655ada878") << value;
    EXPECT_EQ(p.count("qop"), 0u) << value;
    EXPECT_EQ(p.count("nc"), 0u) << value;
    EXPECT_EQ(p.count("cnonce"), 0u) << value;
    // Same with the RFC's figures: MD5(HA1:nonce:HA2) for GET /dir/index.html.
    Challenge rfc = *challenge;
    rfc.realm = "testrealm@host.com";
    rfc.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    p = digestParameters(
        authorization(rfc, "Mufasa", "Circle Of Life", "GET", "/dir/index.html", 1, "0a4f113b"));
    EXPECT_EQ(p["response"], "670fd8c2df070c60b045671b8b24ff02");
}

TEST(RtspAuthentication, ChoosesTheBestChallenge)
{
    const std::string digest =
        "Digest realm=\"Porch, front\", nonce=\"n1\", qop=\"auth-int, auth\", algorithm=MD5";
    const struct {
        const char *name;
        std::vector<std::string> challenges;
        std::optional<Challenge::Scheme> want;
    } cases[] = {
        {"Basic then Digest", {"Basic realm=\"cam\"", digest}, Challenge::Scheme::Digest},
        {"Digest then Basic", {digest, "Basic realm=\"cam\""}, Challenge::Scheme::Digest},
        {"an unknown scheme with Basic", {"Negotiate abc", "Basic realm=\"cam\""}, Challenge::Scheme::Basic},
        {"an unknown algorithm with Basic",
         {"Digest realm=\"cam\", nonce=\"n\", algorithm=SHA-256", "Basic realm=\"cam\""},
         Challenge::Scheme::Basic},
        {"an unknown scheme alone", {"Negotiate abc"}, std::nullopt},
        {"an unknown algorithm alone",
         {"Digest realm=\"cam\", nonce=\"n\", algorithm=SHA-256"},
         std::nullopt},
        {"no challenge", {}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Challenge> got = bestChallenge(unauthorized(c.challenges));
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(got->scheme, *c.want);
        }
    }
    // A comma inside a quoted value, qop offered among others.
    const std::optional<Challenge> got = bestChallenge(unauthorized({digest}));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->realm, "Porch, front");
    EXPECT_EQ(got->nonce, "n1");
    EXPECT_TRUE(got->qopAuth);
}

// ---------------------------------------------------------------------------------------------
// H.264 over RTP

constexpr int kPt = 96;
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33, 0xff};
const Bytes kSlice = {0x41, 0x9a, 0x02, 0x04};
const Bytes kSei = {0x06, 0x05, 0x01, 0x80};

Bytes rtp(std::uint16_t seq, std::uint32_t ts, bool marker, const Bytes &payload, int pt = kPt)
{
    Bytes p = {0x80,
               static_cast<std::uint8_t>((marker ? 0x80 : 0) | pt),
               static_cast<std::uint8_t>(seq >> 8),
               static_cast<std::uint8_t>(seq),
               static_cast<std::uint8_t>(ts >> 24),
               static_cast<std::uint8_t>(ts >> 16),
               static_cast<std::uint8_t>(ts >> 8),
               static_cast<std::uint8_t>(ts),
               0x12,
               0x34,
               0x56,
               0x78};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

Bytes stapA(const std::vector<Bytes> &nals)
{
    Bytes p = {0x78}; // F 0, NRI 3, type 24
    for (const Bytes &n : nals) {
        p.push_back(static_cast<std::uint8_t>(n.size() >> 8));
        p.push_back(static_cast<std::uint8_t>(n.size()));
        p.insert(p.end(), n.begin(), n.end());
    }
    return p;
}

// The FU-A fragments of a NAL unit, pieces bytes of it each (its header byte not counted).
std::vector<Bytes> fuA(const Bytes &nal, std::size_t pieces)
{
    std::vector<Bytes> out;
    const std::uint8_t indicator = (nal[0] & 0xe0) | 28;
    for (std::size_t at = 1; at < nal.size(); at += pieces) {
        const std::size_t end = std::min(nal.size(), at + pieces);
        std::uint8_t header = nal[0] & 0x1f;
        if (at == 1)
            header |= 0x80;
        if (end == nal.size())
            header |= 0x40;
        Bytes p = {indicator, header};
        p.insert(p.end(), nal.begin() + static_cast<std::ptrdiff_t>(at),
                 nal.begin() + static_cast<std::ptrdiff_t>(end));
        out.push_back(std::move(p));
    }
    return out;
}

Bytes annexB(const std::vector<Bytes> &nals)
{
    Bytes out;
    for (const Bytes &n : nals) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

// Feeds packets; answers each access unit given (with its key-frame flag) in order.
struct Unit {
    Bytes data;
    bool key;
    bool operator==(const Unit &) const = default;
};
std::vector<Unit> feed(H264Depayloader &depay, const std::vector<Bytes> &packets)
{
    std::vector<Unit> units;
    for (const Bytes &p : packets)
        if (depay.push(p.data(), p.size()))
            units.push_back({depay.accessUnit(), depay.keyFrame()});
    return units;
}

void PrintTo(const Unit &u, std::ostream *os)
{
    *os << (u.key ? "key " : "") << u.data.size() << " bytes";
}

// A key frame (SPS, PPS, IDR in one STAP-A and FU-A fragments) at seq, then P frames.
std::vector<Bytes> goodStream(std::uint16_t seq, std::uint32_t ts)
{
    std::vector<Bytes> packets = {rtp(seq++, ts, false, stapA({kSps, kPps}))};
    for (const Bytes &f : fuA(kIdr, 2))
        packets.push_back(rtp(seq++, ts, false, f));
    packets.back()[1] |= 0x80; // the last fragment carries the marker
    packets.push_back(rtp(seq++, ts + 3000, true, kSlice));
    return packets;
}

TEST(RtspH264, GivesWholeAccessUnits)
{
    const Unit key{annexB({kSps, kPps, kIdr}), true};
    const Unit slice{annexB({kSlice}), false};
    const struct {
        const char *name;
        std::vector<Bytes> packets;
        std::vector<Unit> want;
    } cases[] = {
        {"single NAL units, the marker ends each",
         {rtp(1, 0, false, kSps), rtp(2, 0, false, kPps), rtp(3, 0, true, kIdr), rtp(4, 3000, true, kSlice)},
         {key, slice}},
        {"STAP-A and FU-A (start, middle, end)", goodStream(100, 9000), {key, slice}},
        {"a newer time stamp ends the one before (no marker)",
         {rtp(1, 0, false, stapA({kSps, kPps, kIdr})), rtp(2, 3000, false, kSlice),
          rtp(3, 6000, false, kSlice)},
         {key, slice}},
        {"SEI and slice in one unit",
         {rtp(1, 0, false, stapA({kSps, kPps})), rtp(2, 0, true, kIdr), rtp(3, 3000, false, kSei),
          rtp(4, 3000, true, kSlice)},
         {key, {annexB({kSei, kSlice}), false}}},
        {"nothing before the first IDR picture",
         {rtp(1, 0, true, kSlice), rtp(2, 3000, true, kSlice), rtp(3, 6000, false, stapA({kSps, kPps})),
          rtp(4, 6000, true, kIdr), rtp(5, 9000, true, kSlice)},
         {key, slice}},
        {"the sequence number wraps at 65535",
         {rtp(65533, 0, false, stapA({kSps, kPps})), rtp(65534, 0, false, fuA(kIdr, 2)[0]),
          rtp(65535, 0, false, fuA(kIdr, 2)[1]), rtp(0, 0, true, fuA(kIdr, 2)[2]),
          rtp(1, 3000, true, kSlice)},
         {key, slice}},
        {"the time stamp wraps",
         {rtp(7, 0xfffff000u, false, stapA({kSps, kPps})), rtp(8, 0xfffff000u, true, kIdr),
          rtp(9, 0x00000bb8u, true, kSlice)},
         {key, slice}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        H264Depayloader depay(kPt);
        EXPECT_EQ(feed(depay, c.packets), c.want);
        EXPECT_EQ(depay.dropped(), 0u);
    }
}

TEST(RtspH264, PutsTheDescriptionsParameterSetsBeforeAnIdrWithoutItsOwn)
{
    H264Depayloader depay(kPt, {kSps, kPps});
    EXPECT_EQ(feed(depay, {rtp(1, 0, true, kIdr), rtp(2, 3000, true, kSlice)}),
              (std::vector<Unit>{{annexB({kSps, kPps, kIdr}), true}, {annexB({kSlice}), false}}));

    // With its own parameter sets (others than the description's), an IDR gets no copy.
    const Bytes ownSps = {0x67, 0x64, 0x00, 0x28, 0xac};
    const Bytes ownPps = {0x68, 0xee, 0x3c, 0x80};
    H264Depayloader own(kPt, {kSps, kPps});
    EXPECT_EQ(feed(own, {rtp(1, 0, false, stapA({ownSps, ownPps})), rtp(2, 0, true, kIdr)}),
              (std::vector<Unit>{{annexB({ownSps, ownPps, kIdr}), true}}));

    // Every IDR without its own gets them, not only the first.
    H264Depayloader again(kPt, {kSps, kPps});
    const std::vector<Unit> units =
        feed(again, {rtp(1, 0, true, kIdr), rtp(2, 3000, true, kSlice), rtp(3, 6000, true, kIdr)});
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[2], (Unit{annexB({kSps, kPps, kIdr}), true}));

    // None in the description: the IDR as it came.
    H264Depayloader none(kPt);
    EXPECT_EQ(feed(none, {rtp(1, 0, true, kIdr)}), (std::vector<Unit>{{annexB({kIdr}), true}}));
}

TEST(RtspH264, DropsTheAccessUnitAGapFallsIn)
{
    // A key frame, then a P frame in three fragments whose middle one is lost, then a P frame.
    const Bytes bigSlice = {0x41, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<Bytes> frags = fuA(bigSlice, 3);
    ASSERT_EQ(frags.size(), 3u);
    H264Depayloader depay(kPt);
    std::vector<Bytes> packets = {rtp(10, 0, false, stapA({kSps, kPps})), rtp(11, 0, true, kIdr),
                                  rtp(12, 3000, false, frags[0]), /* 13 lost */ rtp(14, 3000, true, frags[2]),
                                  rtp(15, 6000, true, kSlice)};
    EXPECT_EQ(feed(depay, packets),
              (std::vector<Unit>{{annexB({kSps, kPps, kIdr}), true}, {annexB({kSlice}), false}}));
    EXPECT_EQ(depay.dropped(), 1u);

    // A gap between single-NAL packets of one unit drops that unit too.
    H264Depayloader single(kPt);
    EXPECT_EQ(
        feed(single, {rtp(1, 0, false, stapA({kSps, kPps})), rtp(2, 0, true, kIdr), rtp(3, 3000, false, kSei),
                      /* 4 lost */ rtp(5, 3000, true, kSlice), rtp(6, 6000, true, kSlice)}),
        (std::vector<Unit>{{annexB({kSps, kPps, kIdr}), true}, {annexB({kSlice}), false}}));
    EXPECT_EQ(single.dropped(), 1u);
}

TEST(RtspH264, ChargesAGapToThePictureItBroke)
{
    // After a key frame (seq 1, 2): pictures at 3000, 6000 and 9000 (slices a, b, c: each its
    // picture's first, first_mb_in_slice 0), some of their packets lost.
    const Bytes a = {0x41, 0x9a, 0x0a};
    const Bytes b = {0x41, 0x9a, 0x0b};
    const Bytes c = {0x41, 0x9a, 0x0c};
    const Bytes laterB = {0x41, 0x42, 0x0b}; // a later slice of b's picture (first_mb_in_slice 1)
    const std::vector<Bytes> fragsA = fuA({0x41, 0x9a, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 4);
    const std::vector<Bytes> fragsB = fuA({0x41, 0x9a, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 4);
    ASSERT_EQ(fragsA.size(), 3u);
    const Unit key{annexB({kSps, kPps, kIdr}), true};
    const auto unit = [](const Bytes &slice) { return Unit{annexB({slice}), false}; };
    const struct {
        const char *name;
        std::vector<Bytes> packets; // after the key frame
        std::vector<Unit> want;     // after the key frame
        std::uint64_t dropped;
    } cases[] = {
        {"the marker packet of a two-slice picture lost: that picture goes, the next comes",
         {rtp(3, 3000, false, a), /* 4 lost */ rtp(5, 6000, true, b)},
         {unit(b)},
         1},
        {"the last fragment (with the marker) lost",
         {rtp(3, 3000, false, fragsA[0]), rtp(4, 3000, false, fragsA[1]), /* 5 lost */ rtp(6, 6000, true, b)},
         {unit(b)},
         1},
        {"a whole picture lost: the next comes", {/* 3 lost */ rtp(4, 6000, true, b)}, {unit(b)}, 0},
        {"the next picture's first slice lost: that picture goes",
         {rtp(3, 3000, true, a), /* 4 lost */ rtp(5, 6000, true, laterB), rtp(6, 9000, true, c)},
         {unit(a), unit(c)},
         1},
        {"the next picture's first fragment lost: that picture goes",
         {rtp(3, 3000, true, a), /* 4 lost */ rtp(5, 6000, false, fragsB[1]), rtp(6, 6000, true, fragsB[2]),
          rtp(7, 9000, true, c)},
         {unit(a), unit(c)},
         1},
        {"the picture after a lost end begins with its parameter sets",
         {rtp(3, 3000, false, a), /* 4 lost */ rtp(5, 6000, false, stapA({kSps, kPps})),
          rtp(6, 6000, true, kIdr)},
         {key},
         1},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.name);
        H264Depayloader depay(kPt);
        std::vector<Bytes> packets = {rtp(1, 0, false, stapA({kSps, kPps})), rtp(2, 0, true, kIdr)};
        packets.insert(packets.end(), t.packets.begin(), t.packets.end());
        std::vector<Unit> want = {key};
        want.insert(want.end(), t.want.begin(), t.want.end());
        EXPECT_EQ(feed(depay, packets), want);
        EXPECT_EQ(depay.dropped(), t.dropped);
    }
}

TEST(RtspH264, SkipsForeignAndBrokenPackets)
{
    Bytes version1 = rtp(5000, 0, true, kSlice);
    version1[0] = 0x40;
    Bytes csrcPastTheEnd = rtp(5001, 0, true, kSlice);
    csrcPastTheEnd[0] |= 0x0f; // 15 CSRC = 60 bytes, more than the packet holds
    Bytes extensionPastTheEnd = rtp(5002, 0, true, {0xbe, 0xde, 0x7f, 0xff});
    extensionPastTheEnd[0] |= 0x10;
    Bytes paddingPastTheEnd = rtp(5003, 0, true, {0x41, 0x00, 0x00, 0xff});
    paddingPastTheEnd[0] |= 0x20;
    const std::vector<Bytes> junk = {
        {},
        {0x80},
        Bytes(11, 0x80),
        version1,
        csrcPastTheEnd,
        extensionPastTheEnd,
        paddingPastTheEnd,
        rtp(5005, 0, true, kIdr, 97), // another payload type
        rtp(5006, 0, true, kIdr, 26),
    };
    // Each between two good packets of one key frame, and the frame after it: the junk neither
    // adds to a unit nor counts as a gap in the sequence.
    for (std::size_t i = 0; i < junk.size(); ++i) {
        SCOPED_TRACE(i);
        H264Depayloader depay(kPt);
        std::vector<Bytes> packets = {rtp(1, 0, false, stapA({kSps, kPps})), junk[i], rtp(2, 0, true, kIdr),
                                      junk[i], rtp(3, 3000, true, kSlice)};
        EXPECT_EQ(feed(depay, packets),
                  (std::vector<Unit>{{annexB({kSps, kPps, kIdr}), true}, {annexB({kSlice}), false}}));
        EXPECT_EQ(depay.dropped(), 0u);
    }
}

TEST(RtspH264, SurvivesBrokenPayloads)
{
    // Broken payloads inside a unit: the unit goes, the next one comes whole.
    const struct {
        const char *name;
        Bytes payload;
    } cases[] = {
        {"a FU-A without its header", {0x7c}},
        {"a STAP-A whose size runs past the end", {0x78, 0x00, 0x20, 0x67, 0x42}},
        {"a STAP-A with a size of zero", {0x78, 0x00, 0x00}},
        {"a STAP-A cut in a size", {0x78, 0x00, 0x04, 0x67, 0x42, 0xe0, 0x1f, 0x00}},
        {"a FU-A end without a start", {0x7c, 0x45, 0x01, 0x02}},
        {"a FU-A middle without a start", {0x7c, 0x05, 0x01, 0x02}},
        {"a reserved NAL type", {0x1f, 0x01}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        H264Depayloader depay(kPt, {kSps, kPps});
        const std::vector<Unit> units = feed(depay, {rtp(1, 0, true, kIdr), rtp(2, 3000, false, c.payload),
                                                     rtp(3, 3000, true, kSlice), rtp(4, 6000, true, kSlice)});
        ASSERT_GE(units.size(), 2u);
        EXPECT_EQ(units.front(), (Unit{annexB({kSps, kPps, kIdr}), true}));
        EXPECT_EQ(units.back(), (Unit{annexB({kSlice}), false}));
    }
}

TEST(RtspH264, DropsAnAccessUnitOverTheBound)
{
    // A picture of more than kMaxAccessUnitBytes, in FU-A fragments or in single NAL units of
    // 60000 bytes: never given, counted, and the next picture comes as usual.
    const Bytes chunk(60000, 0x5a);
    const auto packet = [&](std::initializer_list<std::uint8_t> head) {
        Bytes p(head);
        p.insert(p.end(), chunk.begin(), chunk.end());
        return p;
    };
    const struct {
        const char *name;
        Bytes first, middle, last;
    } cases[] = {
        {"FU-A", packet({0x5c, 0x81}), packet({0x5c, 0x01}), {0x5c, 0x41, 0x00}},
        {"single NAL units", packet({0x41}), packet({0x41}), {0x41, 0x00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        H264Depayloader depay(kPt, {kSps, kPps});
        std::uint16_t seq = 1;
        ASSERT_EQ(feed(depay, {rtp(seq++, 0, true, kIdr)}).size(), 1u);
        std::vector<Bytes> packets = {rtp(seq++, 3000, false, c.first)};
        for (std::size_t total = chunk.size(); total <= kMaxAccessUnitBytes; total += chunk.size())
            packets.push_back(rtp(seq++, 3000, false, c.middle));
        packets.push_back(rtp(seq++, 3000, true, c.last));
        EXPECT_TRUE(feed(depay, packets).empty()) << "the oversized unit is never given";
        EXPECT_EQ(depay.dropped(), 1u);
        EXPECT_EQ(feed(depay, {rtp(seq++, 6000, true, kSlice)}),
                  (std::vector<Unit>{{annexB({kSlice}), false}}));
    }
}

} // namespace
