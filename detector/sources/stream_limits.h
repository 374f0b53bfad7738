#pragma once

// What a network camera may send, bounded: the size of a picture, read from its header before it
// is decoded, and the multipart stream of MJPEG over HTTP, read into parts with every size capped.
// No I/O here: the sources feed the bytes they read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torv {

// A picture wider or higher than this is refused, never decoded (4096x4096: 16.7 megapixels,
// 64 MiB as RGB32).
inline constexpr int kMaxPictureSide = 4096;
// One JPEG picture of an MJPEG stream, or one picture's RTP packets.
inline constexpr std::size_t kMaxPictureBytes = 8 * 1024 * 1024;
// The headers of an HTTP answer, and those of one part of a multipart stream.
inline constexpr std::size_t kMaxHttpHeaderBytes = 64 * 1024;
inline constexpr std::size_t kMaxPartHeaderBytes = 16 * 1024;
// Redirects followed in a row, each within the same scheme, host and port.
inline constexpr int kMaxRedirects = 3;

struct PictureSize {
    int width = 0;
    int height = 0;
};

inline bool pictureTooLarge(int width, int height)
{
    return width > kMaxPictureSide || height > kMaxPictureSide;
}

// The size in a JPEG's frame header (SOF), or nullopt when the bytes hold none before the scan
// (or a size of 0). Stray bytes and fill bytes between segments are skipped as decoders skip
// them: a picture whose size is not found here is never decoded.
std::optional<PictureSize> jpegSize(const std::uint8_t *data, std::size_t size);

// The sizes in an H.264 sequence parameter set (its NAL unit without start code): coded, in whole
// macroblocks (what a decoder allocates, bounded), and shown (after cropping); nullopt when it
// cannot be read.
struct H264Size {
    PictureSize coded;
    PictureSize shown;
};
std::optional<H264Size> h264SpsSize(const std::uint8_t *nal, std::size_t size);

// What the sequence parameter sets among H.264 NAL units say: fine, one whose coded size is above
// the bound (its size as shown, or coded when only that is above), or one that cannot be read.
// Neither of the last two may reach a decoder.
struct H264Check {
    enum class Verdict { Fine, TooLarge, Unreadable } verdict = Verdict::Fine;
    PictureSize size;
};
// NAL units in the byte-stream format (lengthSize 0: after start codes), or each after its size of
// lengthSize bytes (1, 2 or 4: the avc format).
H264Check checkH264ParameterSets(const std::uint8_t *data, std::size_t size, int lengthSize);
// The SPS of an avc decoder configuration (the caps' codec_data); *lengthSize gets the size of
// the stream's NAL unit sizes.
H264Check checkAvcConfiguration(const std::uint8_t *data, std::size_t size, int *lengthSize);

// The boundary of a "multipart/x-mixed-replace; boundary=..." content type (quotes and leading
// dashes removed), or nullopt when the type is not multipart/x-mixed-replace.
std::optional<std::string> multipartBoundary(std::string_view contentType);

// The parts of a multipart stream, read as the bytes come. The buffer never holds more than one
// part's headers and body (kMaxPartHeaderBytes + kMaxPictureBytes) and a boundary: a part with
// endless headers, a body without end or a Content-Length above the bound is an error.
class MultipartReader {
  public:
    enum class Kind {
        NeedMore,   // append more bytes
        Part,       // data, size: a part's body, valid until the next append() or next()
        NotJpeg,    // a part of another type than image/jpeg
        TooLarge,   // a part's body above kMaxPictureBytes (declared or read)
        BadHeaders, // a part's headers above kMaxPartHeaderBytes
    };
    struct Item {
        Kind kind = Kind::NeedMore;
        const std::uint8_t *data = nullptr;
        std::size_t size = 0;
        std::uint64_t declared = 0; // TooLarge: the Content-Length given, 0 when none
    };

    explicit MultipartReader(std::string boundary);
    void append(const std::uint8_t *data, std::size_t size);
    Item next();
    std::size_t buffered() const { return m_buffer.size() - m_begin; }

  private:
    enum class State { Preamble, Headers, Body };
    void compact();

    std::string m_delimiter; // "--" + boundary
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_scanned = 0; // bytes after m_begin already searched for the delimiter
    State m_state = State::Preamble;
    std::optional<std::uint64_t> m_length; // the part's Content-Length
    bool m_jpeg = true;
    bool m_failed = false;
};

} // namespace torv
