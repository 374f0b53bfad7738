#pragma once

// The header of an MP4 box: its size (32 bits, or 64 after the type when the 32 say 1) and its
// four-letter type.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace torv {

struct Mp4BoxHeader {
    std::uint64_t size = 0; // the whole box, header included; 0: to the end of the file
    char type[4] = {};

    bool is(const char (&name)[5]) const { return std::memcmp(type, name, 4) == 0; }
};

// The header at p, of which `available` bytes are there; none while they do not hold it whole.
inline std::optional<Mp4BoxHeader> mp4BoxHeader(const std::uint8_t *p, std::size_t available)
{
    const auto be = [p](int from, int bytes) {
        std::uint64_t v = 0;
        for (int i = from; i < from + bytes; ++i)
            v = v << 8 | p[i];
        return v;
    };
    if (available < 8)
        return std::nullopt;
    Mp4BoxHeader h;
    h.size = be(0, 4);
    std::memcpy(h.type, p + 4, 4);
    if (h.size == 1) {
        if (available < 16)
            return std::nullopt;
        h.size = be(8, 8);
    }
    return h;
}

} // namespace torv
