#include "detector/sources/rtsp_protocol.h"
#include "detector/sources/stream_limits.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace torv;

namespace {

std::vector<std::uint8_t> bytes(const std::string &s)
{
    return {s.begin(), s.end()};
}

std::vector<std::uint8_t> realJpeg(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(qRgb(10, 200, 30));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG");
    return {data.begin(), data.end()};
}

// SOI, an APP0 segment, a frame header (marker sof) of that size, EOI: no picture data at all.
std::vector<std::uint8_t> jpegHeader(std::uint8_t sof, int width, int height)
{
    std::vector<std::uint8_t> j = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F', 0xFF, sof, 0x00, 0x0B, 8};
    j.push_back(static_cast<std::uint8_t>(height >> 8));
    j.push_back(static_cast<std::uint8_t>(height & 0xFF));
    j.push_back(static_cast<std::uint8_t>(width >> 8));
    j.push_back(static_cast<std::uint8_t>(width & 0xFF));
    for (std::uint8_t b : {1, 1, 0x11, 0, 0xFF, 0xD9})
        j.push_back(b);
    return j;
}

struct Parts {
    std::vector<std::string> bodies;
    MultipartReader::Kind last = MultipartReader::Kind::NeedMore;
    std::size_t mostBuffered = 0;
};

// Feeds the stream in pieces of `step` bytes and collects what the reader gives.
Parts read(const std::string &boundary, const std::string &stream, std::size_t step)
{
    MultipartReader reader(boundary);
    Parts out;
    for (std::size_t at = 0; at < stream.size() && out.last == MultipartReader::Kind::NeedMore; at += step) {
        const std::string piece = stream.substr(at, step);
        reader.append(reinterpret_cast<const std::uint8_t *>(piece.data()), piece.size());
        out.mostBuffered = std::max(out.mostBuffered, reader.buffered());
        for (;;) {
            const MultipartReader::Item item = reader.next();
            if (item.kind == MultipartReader::Kind::Part) {
                out.bodies.emplace_back(reinterpret_cast<const char *>(item.data), item.size);
                continue;
            }
            out.last = item.kind;
            break;
        }
    }
    return out;
}

} // namespace

TEST(StreamLimits, JpegSizeReadFromTheHeaderOnly)
{
    EXPECT_EQ(jpegSize(realJpeg(64, 48).data(), realJpeg(64, 48).size())->width, 64);
    const std::vector<std::uint8_t> real = realJpeg(320, 240);
    const auto realSize = jpegSize(real.data(), real.size());
    ASSERT_TRUE(realSize);
    EXPECT_EQ(realSize->width, 320);
    EXPECT_EQ(realSize->height, 240);
    const struct {
        std::uint8_t sof;
        int width, height;
    } headers[] = {{0xC0, 8192, 8192}, {0xC2, 4097, 10}, {0xC1, 10, 65535}};
    for (const auto &h : headers) {
        const std::vector<std::uint8_t> j = jpegHeader(h.sof, h.width, h.height);
        const auto size = jpegSize(j.data(), j.size());
        ASSERT_TRUE(size) << int(h.sof);
        EXPECT_EQ(size->width, h.width);
        EXPECT_EQ(size->height, h.height);
        EXPECT_TRUE(pictureTooLarge(size->width, size->height));
    }
    EXPECT_FALSE(pictureTooLarge(kMaxPictureSide, kMaxPictureSide));
    // No frame header before the end of the bytes, or not a JPEG: no size.
    const std::vector<std::uint8_t> full = jpegHeader(0xC0, 100, 100);
    for (std::size_t cut = 0; cut < 17; ++cut)
        EXPECT_FALSE(jpegSize(full.data(), cut)) << cut;
    const std::vector<std::uint8_t> notJpeg = bytes("GIF89a........");
    EXPECT_FALSE(jpegSize(notJpeg.data(), notJpeg.size()));
    // A segment length pointing past the end.
    const std::vector<std::uint8_t> runaway = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 0, 0};
    EXPECT_FALSE(jpegSize(runaway.data(), runaway.size()));
}

TEST(StreamLimits, MultipartBoundaryOfTheContentType)
{
    const std::pair<const char *, const char *> cases[] = {
        {"multipart/x-mixed-replace; boundary=frame", "frame"},
        {"Multipart/X-Mixed-Replace;boundary=\"my frame\"", "my frame"},
        {"multipart/x-mixed-replace; boundary=--myboundary", "myboundary"},
        {"multipart/x-mixed-replace; charset=x; boundary=b", "b"},
        {"multipart/x-mixed-replace", nullptr},
        {"multipart/x-mixed-replace; boundary=", nullptr},
        {"video/mp4; boundary=frame", nullptr},
        {"", nullptr},
    };
    for (const auto &[type, boundary] : cases) {
        const auto got = multipartBoundary(type);
        if (boundary)
            EXPECT_EQ(got.value_or("(none)"), boundary) << type;
        else
            EXPECT_FALSE(got) << type;
    }
}

TEST(StreamLimits, MultipartPartsWhereverTheStreamIsCut)
{
    // With and without lengths, a preamble, LF-only lines, a body holding "--fram".
    const std::string stream =
        "preamble\r\n--frame\r\nContent-Type: image/jpeg\r\nContent-Length: 5\r\n\r\n"
        "ABCDE\r\n--frame\r\nContent-Type: image/jpeg\r\n\r\n--framX\r\n"
        "--frame\nContent-Type: image/jpeg\n\nxyz\n--frame\r\n\r\nlast\r\n--frame--\r\n";
    const std::vector<std::string> expected = {"ABCDE", "--framX", "xyz", "last"};
    for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{7}, stream.size()}) {
        const Parts parts = read("frame", stream, step);
        EXPECT_EQ(parts.bodies, expected) << "pieces of " << step;
        EXPECT_EQ(parts.last, MultipartReader::Kind::NeedMore) << step;
    }
}

TEST(StreamLimits, MultipartFaultsEndTheStreamWithinTheBounds)
{
    const std::string head = "--b\r\nContent-Type: image/jpeg\r\n";
    const std::string endless(kMaxPictureBytes + 64 * 1024, 'x');
    const struct {
        const char *what;
        std::string stream;
        MultipartReader::Kind kind;
    } cases[] = {
        {"a length above the bound", head + "Content-Length: 4294967296\r\n\r\n" + std::string(1000, 'x'),
         MultipartReader::Kind::TooLarge},
        {"a length past any number", head + "Content-Length: 99999999999999999999999\r\n\r\n",
         MultipartReader::Kind::TooLarge},
        {"a body without end", head + "\r\n" + endless, MultipartReader::Kind::TooLarge},
        {"headers without end", head + std::string(kMaxPartHeaderBytes + 10, 'h'),
         MultipartReader::Kind::BadHeaders},
        {"a delimiter line without end", "--b" + std::string(1000, ' '), MultipartReader::Kind::BadHeaders},
        {"another type", "--b\r\nContent-Type: text/html\r\n\r\n<html>", MultipartReader::Kind::NotJpeg},
    };
    for (const auto &c : cases) {
        const Parts parts = read("b", c.stream, 64 * 1024);
        EXPECT_EQ(parts.last, c.kind) << c.what;
        EXPECT_TRUE(parts.bodies.empty()) << c.what;
        EXPECT_LE(parts.mostBuffered, kMaxPictureBytes + kMaxPartHeaderBytes + 128 * 1024) << c.what;
    }
    // A preamble without a delimiter is dropped as it comes, never kept.
    const Parts noise = read("b", std::string(20 * 1024 * 1024, 'n'), 64 * 1024);
    EXPECT_EQ(noise.last, MultipartReader::Kind::NeedMore);
    EXPECT_LE(noise.mostBuffered, 128u * 1024);
}

TEST(StreamLimits, KeepAlivePeriodOfAnyServerTimeout)
{
    const std::pair<const char *, int> cases[] = {
        {"4711;timeout=8589936", 60}, {"4711;timeout=999999999", 60}, {"4711;timeout=60", 30},
        {"4711;timeout=10", 5},       {"4711;timeout=1", 1},          {"4711", 30},
    };
    for (const auto &[header, period] : cases) {
        const auto session = rtsp::parseSession(header);
        ASSERT_TRUE(session) << header;
        EXPECT_EQ(rtsp::keepAlivePeriodSec(session->timeoutSec), period) << header;
    }
}
