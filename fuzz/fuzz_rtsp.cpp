// Fuzzes what the RTSP client reads from a server: the connection's stream of responses, requests
// and interleaved data, the session description, the challenges, the Session header, and H.264
// over RTP turned into access units.
// Input: one byte that sets the size of the reads (1 to 256 bytes), then what the server sends.
#include "detector/sources/rtsp_protocol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace torv::rtsp;

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

struct Client {
    std::optional<H264Depayloader> depayloader;
    std::string base = "rtsp://cam:pw@127.0.0.1:8554/live";

    void response(const Response &r)
    {
        check(r.body.size() <= kMaxBodyBytes);
        if (const auto contentBase = r.header("Content-Base")) {
            if (const auto url = parseUrl(*contentBase)) {
                // The credentials never reach a request: no '@' before the path.
                const std::string &uri = url->requestUri;
                const std::size_t authority = uri.find("://");
                check(url->port > 0 && url->port <= 65535 && authority != std::string::npos);
                check(uri.substr(authority, uri.find_first_of("/?", authority + 3) - authority).find('@') ==
                      std::string::npos);
            }
            base = *contentBase;
        }
        if (const auto session = r.header("Session"))
            if (const auto parsed = parseSession(*session)) {
                // Whatever the server's number, the keep-alive comes every 1 to 60 s.
                const int period = keepAlivePeriodSec(parsed->timeoutSec);
                check(period >= 1 && period <= 60);
            }
        if (const auto challenge = bestChallenge(r)) {
            const std::string value = authorization(*challenge, "cam", "pw", "DESCRIBE", base, 1, "0a4f113b");
            check(!value.empty());
        }
        if (!r.body.empty()) {
            if (const auto track = firstVideoTrack(r.body, base))
                depayloader.emplace(track->payloadType, track->parameterSets);
        }
    }

    void data(int channel, const std::uint8_t *bytes, std::size_t size)
    {
        check(size <= 65535 && (size == 0 || bytes != nullptr));
        if (channel != 0)
            return;
        if (!depayloader)
            depayloader.emplace(96);
        if (!depayloader->push(bytes, size))
            return;
        // A whole access unit in the byte-stream format, within its bound.
        const std::vector<std::uint8_t> &unit = depayloader->accessUnit();
        check(unit.size() >= 5 && unit.size() <= kMaxAccessUnitBytes);
        check(unit[0] == 0 && unit[1] == 0 && unit[2] == 0 && unit[3] == 1);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = std::size_t(data[0]) + 1;
    ++data;
    --size;

    StreamReader reader;
    Client client;
    bool inPlace = false; // alternate the two ways a read fills the buffer
    for (std::size_t at = 0; at < size;) {
        const std::size_t n = std::min(piece, size - at);
        if (inPlace) {
            std::uint8_t *space = reader.space(n);
            check(space != nullptr);
            std::memcpy(space, data + at, n);
            reader.appended(n);
        } else {
            reader.append(data + at, n);
        }
        inPlace = !inPlace;
        at += n;
        for (;;) {
            const StreamReader::Item item = reader.next();
            if (item.kind == StreamReader::Kind::NeedMore)
                break;
            if (item.kind == StreamReader::Kind::Error)
                return 0;
            if (item.kind == StreamReader::Kind::Response)
                client.response(item.response);
            else if (item.kind == StreamReader::Kind::Data)
                client.data(item.channel, item.data, item.size);
        }
        // What is kept waiting for the rest of a message stays within the bounds.
        check(reader.buffered() <= kMaxHeaderBytes + kMaxBodyBytes + 65535 + 4 + piece);
    }
    return 0;
}
