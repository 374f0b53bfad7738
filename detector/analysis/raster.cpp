#include "detector/analysis/raster.h"

// Built with vectorisation on; on x86-64 a second form for AVX2 is chosen at run time, so the
// exclusive-or keeps close to the speed of a plain copy.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define TORV_RASTER_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TORV_RASTER_CLONES
#endif

namespace torv::raster {

TORV_RASTER_CLONES void xorColourBits(std::uint32_t *__restrict d, const std::uint32_t *__restrict s,
                                      std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        d[i] ^= s[i] & 0x00ffffffu;
}

} // namespace torv::raster
