// Fuzzes what the MJPEG-over-HTTP source reads from a server: the multipart stream split into
// parts, and the size in a JPEG picture's header.
// Input: one byte that sets the size of the reads (1 to 256 bytes), then what the server sends
// after its headers (the boundary is "b").
#include "detector/sources/stream_limits.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace torv;

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = std::size_t(data[0]) + 1;
    ++data;
    --size;
    MultipartReader reader("b");
    for (std::size_t at = 0; at < size;) {
        const std::size_t n = std::min(piece, size - at);
        reader.append(data + at, n);
        at += n;
        for (;;) {
            const MultipartReader::Item item = reader.next();
            if (item.kind == MultipartReader::Kind::NeedMore)
                break;
            if (item.kind != MultipartReader::Kind::Part)
                return 0;
            check(item.size <= kMaxPictureBytes && (item.size == 0 || item.data != nullptr));
            if (const auto s = jpegSize(item.data, item.size))
                check(s->width >= 0 && s->width <= 65535 && s->height >= 0 && s->height <= 65535);
        }
        // What waits for the rest of a part stays within one part and its headers.
        check(reader.buffered() <= kMaxPartHeaderBytes + kMaxPictureBytes + 1024 + piece);
    }
    return 0;
}
