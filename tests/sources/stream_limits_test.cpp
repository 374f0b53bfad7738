#include "detector/sources/rtsp_protocol.h"
#include "detector/sources/stream_limits.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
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

// An H.264 sequence parameter set written bit by bit (emulation prevention bytes added), as a
// camera's encoder writes it.
struct Sps {
    int profile = 66;
    std::uint64_t widthMbs = 20; // pic_width_in_mbs_minus1 + 1
    std::uint64_t heightUnits = 15;
    bool frameMbsOnly = true;
    int pocType = 2;
    bool scalingLists = false; // high profile with scaling matrices (some lists present)
    std::uint64_t id = 0;
    std::uint64_t cropRight = 0; // in chroma samples: 2 pixels each in 4:2:0
    std::uint64_t cropBottom = 0;
};

std::vector<std::uint8_t> spsNal(const Sps &sps)
{
    std::vector<bool> bits;
    const auto put = [&bits](std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            bits.push_back((v >> i) & 1);
    };
    const auto ue = [&put](std::uint64_t v) {
        int n = 0;
        while ((v + 1) >> (n + 1))
            ++n;
        put(0, n);
        put(v + 1, n + 1);
    };
    const auto se = [&ue](std::int64_t v) { ue(v > 0 ? std::uint64_t(2 * v - 1) : std::uint64_t(-2 * v)); };
    put(sps.profile, 8);
    put(0, 8);  // constraint flags
    put(40, 8); // level 4.0
    ue(sps.id);
    if (sps.profile == 100) {
        ue(1); // 4:2:0
        ue(0); // bit depths
        ue(0);
        put(0, 1);
        put(sps.scalingLists, 1);
        for (int i = 0; sps.scalingLists && i < 8; ++i) {
            put(i % 2, 1); // every other list present
            if (i % 2) {
                const int count = i < 6 ? 16 : 64;
                for (int j = 0; j < count; ++j)
                    se(j == count - 1 ? -8 : 1); // rising, and the last delta lands on 0 once
            }
        }
    }
    ue(0); // log2_max_frame_num_minus4
    ue(sps.pocType);
    if (sps.pocType == 0) {
        ue(2);
    } else if (sps.pocType == 1) {
        put(0, 1);
        se(-3);
        se(5);
        ue(3);
        se(1);
        se(-2);
        se(7);
    }
    ue(4); // max_num_ref_frames
    put(0, 1);
    ue(sps.widthMbs - 1);
    ue(sps.heightUnits - 1);
    put(sps.frameMbsOnly, 1);
    if (!sps.frameMbsOnly)
        put(1, 1);
    put(1, 1); // direct_8x8_inference_flag
    put(sps.cropRight || sps.cropBottom, 1);
    if (sps.cropRight || sps.cropBottom) {
        ue(0);
        ue(sps.cropRight);
        ue(0);
        ue(sps.cropBottom);
    }
    put(0, 1); // no VUI
    put(1, 1); // rbsp_stop_one_bit
    while (bits.size() % 8)
        bits.push_back(false);
    std::vector<std::uint8_t> nal = {0x67};
    int zeros = 0;
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        std::uint8_t b = 0;
        for (int k = 0; k < 8; ++k)
            b = static_cast<std::uint8_t>((b << 1) | bits[i + k]);
        if (zeros >= 2 && b <= 3) {
            nal.push_back(0x03);
            zeros = 0;
        }
        nal.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return nal;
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

TEST(StreamLimits, JpegSizeFoundWhereADecoderFindsIt)
{
    // Stray bytes and fill bytes between two segments, as libjpeg skips them: the size found is
    // the one the decoder reads, and a 5000-pixel-wide picture is seen as one.
    const std::vector<std::uint8_t> real = realJpeg(320, 240);
    ASSERT_EQ(real[2], 0xFF);
    ASSERT_EQ(real[3], 0xE0); // APP0 first
    const std::size_t afterApp0 = 4 + ((std::size_t{real[4]} << 8) | real[5]);
    const struct {
        const char *name;
        std::vector<std::uint8_t> between;
    } faults[] = {
        {"one stray byte", {0x00}},
        {"stray bytes", {0x12, 0x34, 0x56}},
        {"fill bytes", {0xFF, 0xFF, 0xFF}},
        {"a stuffed zero", {0xFF, 0x00}},
        {"stray then fill", {0x7F, 0xFF, 0xFF}},
    };
    for (const auto &f : faults) {
        SCOPED_TRACE(f.name);
        std::vector<std::uint8_t> j(real.begin(), real.begin() + static_cast<std::ptrdiff_t>(afterApp0));
        j.insert(j.end(), f.between.begin(), f.between.end());
        j.insert(j.end(), real.begin() + static_cast<std::ptrdiff_t>(afterApp0), real.end());
        const auto size = jpegSize(j.data(), j.size());
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, 320);
        EXPECT_EQ(size->height, 240);
        QByteArray data(reinterpret_cast<const char *>(j.data()), static_cast<qsizetype>(j.size()));
        QBuffer device(&data);
        device.open(QIODevice::ReadOnly);
        EXPECT_EQ(QImageReader(&device, "JPEG").size(), QSize(320, 240)); // what the decoder sees
        std::vector<std::uint8_t> wide = jpegHeader(0xC0, 5000, 16);
        wide.insert(wide.begin() + 8, f.between.begin(), f.between.end()); // after APP0
        const auto wideSize = jpegSize(wide.data(), wide.size());
        ASSERT_TRUE(wideSize);
        EXPECT_TRUE(pictureTooLarge(wideSize->width, wideSize->height));
    }
    // No size before the scan, or a size of 0 (given later by a DNL segment): no size.
    std::vector<std::uint8_t> scanFirst = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02};
    const std::vector<std::uint8_t> header = jpegHeader(0xC0, 100, 100);
    scanFirst.insert(scanFirst.end(), header.begin() + 2, header.end());
    EXPECT_FALSE(jpegSize(scanFirst.data(), scanFirst.size()));
    const std::vector<std::uint8_t> zeroHeight = jpegHeader(0xC0, 100, 0);
    EXPECT_FALSE(jpegSize(zeroHeight.data(), zeroHeight.size()));
}

TEST(StreamLimits, H264SizeReadFromEverySequenceParameterSet)
{
    const struct {
        const char *name;
        Sps sps;
        int width, height;
    } cases[] = {
        {"baseline 320x240", {}, 320, 240},
        {"high, scaling lists, 4096x2160", {100, 256, 135, true, 0, true}, 4096, 2160},
        {"fields: twice the map units", {77, 120, 34, false, 0}, 1920, 1088},
        {"picture order count type 1", {66, 80, 45, true, 1}, 1280, 720},
        {"one macroblock over the bound", {66, 257, 1}, 4112, 16},
        {"8192x8192", {100, 512, 512, true, 2, false}, 8192, 8192},
        {"a width in 32 bits", {66, 0xffffffffull, 1}, INT_MAX, 16},
        {"a large id (emulation prevention in it)", {66, 20, 15, true, 2, false, 65535}, 320, 240},
        {"1920x1080, cropped from 1088", {100, 120, 68, true, 0, false, 0, 0, 4}, 1920, 1080},
        {"4104 shown, 4112 coded", {66, 257, 3, true, 2, false, 0, 4}, 4104, 48},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> nal = spsNal(c.sps);
        const auto size = h264SpsSize(nal.data(), nal.size());
        ASSERT_TRUE(size);
        EXPECT_EQ(size->shown.width, c.width);
        EXPECT_EQ(size->shown.height, c.height);
        EXPECT_EQ(size->coded.width, int(std::min<std::uint64_t>(c.sps.widthMbs * 16, INT_MAX)));
        // Cut anywhere before its size: unreadable, never a size.
        for (std::size_t cut = 0; cut + 3 < nal.size(); ++cut)
            EXPECT_FALSE(h264SpsSize(nal.data(), cut)) << cut;
    }
    const std::vector<std::uint8_t> description = {0x67, 0x42, 0xe0, 0x1f, 0x95, 0xa0, 0x50, 0x7e, 0x40};
    ASSERT_TRUE(h264SpsSize(description.data(), description.size()));
    EXPECT_EQ(h264SpsSize(description.data(), description.size())->shown.width, 320);
    const std::vector<std::uint8_t> pps = {0x68, 0xce, 0x31, 0xb2};
    EXPECT_FALSE(h264SpsSize(pps.data(), pps.size()));
}

TEST(StreamLimits, H264ParameterSetsCheckedInEveryFormat)
{
    const std::vector<std::uint8_t> small = spsNal({});
    const std::vector<std::uint8_t> huge = spsNal({100, 512, 512, true, 2, false});
    const std::vector<std::uint8_t> cut(small.begin(), small.begin() + 4);
    const std::vector<std::uint8_t> pps = {0x68, 0xce, 0x31, 0xb2};
    const std::vector<std::uint8_t> idr = {0x65, 0x88, 0x84, 0x00, 0x00, 0x00, 0x01};
    const auto annexB = [](std::initializer_list<std::vector<std::uint8_t>> nals, bool shortCodes) {
        std::vector<std::uint8_t> out;
        for (const auto &n : nals) {
            out.insert(out.end(), {0, 0, 1});
            if (!shortCodes)
                out.insert(out.begin() + static_cast<std::ptrdiff_t>(out.size() - 3), 0);
            out.insert(out.end(), n.begin(), n.end());
        }
        return out;
    };
    const auto avc = [](std::initializer_list<std::vector<std::uint8_t>> nals) {
        std::vector<std::uint8_t> out;
        for (const auto &n : nals) {
            for (int k = 3; k >= 0; --k)
                out.push_back(static_cast<std::uint8_t>(n.size() >> (8 * k)));
            out.insert(out.end(), n.begin(), n.end());
        }
        return out;
    };
    using V = H264Check::Verdict;
    const struct {
        const char *name;
        std::vector<std::uint8_t> data;
        int lengthSize;
        V want;
    } cases[] = {
        {"byte-stream, fine", annexB({small, pps, idr}, false), 0, V::Fine},
        {"byte-stream, three-byte start codes, the SPS after the picture", annexB({idr, pps, huge}, true), 0,
         V::TooLarge},
        {"byte-stream, an SPS cut short", annexB({cut, pps, idr}, false), 0, V::Unreadable},
        {"avc, fine", avc({small, pps, idr}), 4, V::Fine},
        {"avc, too large", avc({pps, huge}), 4, V::TooLarge},
        {"no SPS at all", annexB({idr}, false), 0, V::Fine},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const H264Check check = checkH264ParameterSets(c.data.data(), c.data.size(), c.lengthSize);
        EXPECT_EQ(check.verdict, c.want);
        if (c.want == V::TooLarge) {
            EXPECT_EQ(check.size.width, 8192);
            EXPECT_EQ(check.size.height, 8192);
        }
    }
    // Coded far above the bound, cropped to a small picture: refused, said with the coded size.
    const std::vector<std::uint8_t> cropped = spsNal({66, 512, 512, true, 2, false, 0, 4046, 4046});
    const std::vector<std::uint8_t> croppedStream = annexB({cropped, pps, idr}, false);
    const H264Check croppedCheck = checkH264ParameterSets(croppedStream.data(), croppedStream.size(), 0);
    EXPECT_EQ(croppedCheck.verdict, V::TooLarge);
    EXPECT_EQ(croppedCheck.size.width, 8192);
    // The decoder configuration of the avc format (codec_data): its SPS, and the NAL size's size.
    const auto config = [&pps](const std::vector<std::uint8_t> &sps) {
        std::vector<std::uint8_t> c = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
        c.push_back(static_cast<std::uint8_t>(sps.size() >> 8));
        c.push_back(static_cast<std::uint8_t>(sps.size()));
        c.insert(c.end(), sps.begin(), sps.end());
        c.insert(c.end(), {1, 0, static_cast<std::uint8_t>(pps.size())});
        c.insert(c.end(), pps.begin(), pps.end());
        return c;
    };
    int lengthSize = 0;
    const std::vector<std::uint8_t> fine = config(small);
    EXPECT_EQ(checkAvcConfiguration(fine.data(), fine.size(), &lengthSize).verdict, V::Fine);
    EXPECT_EQ(lengthSize, 4);
    const std::vector<std::uint8_t> large = config(huge);
    EXPECT_EQ(checkAvcConfiguration(large.data(), large.size(), &lengthSize).verdict, V::TooLarge);
    EXPECT_EQ(checkAvcConfiguration(large.data(), 9, &lengthSize).verdict, V::Unreadable);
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
