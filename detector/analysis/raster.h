#pragma once

// The pixel loops of the views' raster operations.

#include <cstddef>
#include <cstdint>

namespace torv::raster {

// d[i] ^= s[i] for the colour bits of RGB32 pixels; the alpha byte stays as it is in d.
void xorColourBits(std::uint32_t *d, const std::uint32_t *s, std::size_t count);

} // namespace torv::raster
