// The few facts the recorder needs of an H.264 access unit, read from the NAL unit headers at its
// head only (the slices themselves are never read).
#include "clip_recorder.h"
#include "encoded_frame.h"

#include <cstring>

namespace torv {

namespace {

// Calls f(type, begin, end) for each NAL unit of a byte-stream until f answers false; begin is
// the unit's start code.
// The first start code (00 00 01) at or after from, or size: the 01 bytes are found by memchr
// (many bytes at a time), then the two zeros before them checked.
std::size_t nextStartCode(const std::uint8_t *data, std::size_t size, std::size_t from)
{
    std::size_t k = from + 2;
    while (k < size) {
        const void *one = std::memchr(data + k, 1, size - k);
        if (!one)
            return size;
        k = std::size_t(static_cast<const std::uint8_t *>(one) - data);
        if (data[k - 1] == 0 && data[k - 2] == 0)
            return k - 2;
        ++k;
    }
    return size;
}

template <typename F>
void forEachNal(const std::uint8_t *data, std::size_t size, F f)
{
    std::size_t i = nextStartCode(data, size, 0);
    while (i < size) {
        std::size_t begin = i > 0 && data[i - 1] == 0 ? i - 1 : i;
        std::size_t header = i + 3;
        if (header >= size)
            return;
        std::size_t j = nextStartCode(data, size, header + 1);
        std::size_t end = j < size && data[j - 1] == 0 ? j - 1 : j;
        if (!f(data[header] & 0x1f, begin, end))
            return;
        i = j;
    }
}

bool isPicture(int type)
{
    return type >= 1 && type <= 5;
}

} // namespace

AccessUnitInfo inspectAccessUnit(const std::uint8_t *data, std::size_t size)
{
    AccessUnitInfo info;
    forEachNal(data, size, [&](int type, std::size_t, std::size_t) {
        info.sps |= type == 7;
        info.pps |= type == 8;
        info.idr |= type == 5;
        return !isPicture(type); // the head only: the parameter sets come before the pictures
    });
    return info;
}

std::vector<std::pair<std::size_t, std::size_t>> lateParameterSets(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::pair<std::size_t, std::size_t>> late;
    bool picture = false;
    forEachNal(data, size, [&](int type, std::size_t begin, std::size_t end) {
        if (picture && (type == 7 || type == 8 || type == 9))
            late.emplace_back(begin, end);
        picture |= isPicture(type);
        return true;
    });
    return late;
}

std::vector<std::uint8_t> parameterSetsOf(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::uint8_t> sets;
    forEachNal(data, size, [&](int type, std::size_t begin, std::size_t end) {
        if (type == 7 || type == 8) {
            // Each with a four-byte start code, as a camera sends them.
            if (data[begin + 2] == 1)
                sets.push_back(0);
            sets.insert(sets.end(), data + begin, data + end);
        }
        return !isPicture(type);
    });
    return sets;
}

} // namespace torv
