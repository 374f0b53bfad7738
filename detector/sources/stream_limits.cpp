#include "detector/sources/stream_limits.h"

#include "common/text_view.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

namespace torv {

namespace {

const std::uint8_t *find(const std::uint8_t *from, std::size_t size, std::string_view what)
{
    if (what.empty() || size < what.size())
        return nullptr;
    return static_cast<const std::uint8_t *>(::memmem(from, size, what.data(), what.size()));
}

// A decimal number of at most 19 digits (any larger one is above every bound anyway).
std::optional<std::uint64_t> decimal(std::string_view s)
{
    if (s.empty())
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        if (v > (UINT64_MAX - 9) / 10)
            return UINT64_MAX;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

} // namespace

std::optional<PictureSize> jpegSize(const std::uint8_t *data, std::size_t size)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return std::nullopt;
    std::size_t i = 2;
    for (;;) {
        // The next marker as a decoder finds it: stray bytes before its 0xFF, fill bytes (0xFF)
        // and stuffed zeros (0xFF 0x00) skipped.
        while (i < size && data[i] != 0xFF)
            ++i;
        while (i + 1 < size && data[i + 1] == 0xFF)
            ++i;
        if (i + 1 >= size)
            return std::nullopt;
        const std::uint8_t marker = data[i + 1];
        if (marker == 0x00) {
            i += 2;
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            i += 2; // no length
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return std::nullopt; // the scan (or the end) before any frame header
        if (i + 4 > size)
            return std::nullopt;
        const std::size_t length = (std::size_t{data[i + 2]} << 8) | data[i + 3];
        if (length < 2)
            return std::nullopt;
        const bool frameHeader =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader) {
            if (length < 7 || i + 9 > size)
                return std::nullopt;
            PictureSize s;
            s.height = (data[i + 5] << 8) | data[i + 6];
            s.width = (data[i + 7] << 8) | data[i + 8];
            // A height of 0 is given later (DNL): not a size read before decoding.
            if (s.width == 0 || s.height == 0)
                return std::nullopt;
            return s;
        }
        i += 2 + length;
    }
}

namespace {

// The bits of an H.264 RBSP, read most significant first; the emulation prevention bytes (the 03
// of 00 00 03) are skipped as they are met.
class BitReader {
  public:
    BitReader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}

    bool bit(std::uint32_t &out)
    {
        if (m_bits == 0) {
            if (m_pos < m_size && m_zeros >= 2 && m_data[m_pos] == 0x03) {
                m_zeros = 0;
                ++m_pos;
            }
            if (m_pos >= m_size)
                return false;
            m_byte = m_data[m_pos++];
            m_zeros = m_byte == 0 ? m_zeros + 1 : 0;
            m_bits = 8;
        }
        --m_bits;
        out = (m_byte >> m_bits) & 1u;
        return true;
    }

    bool bits(int n, std::uint32_t &out)
    {
        out = 0;
        for (int i = 0; i < n; ++i) {
            std::uint32_t b = 0;
            if (!bit(b))
                return false;
            out = (out << 1) | b;
        }
        return true;
    }

    // ue(v) of at most 32 leading zeros: a longer code is no value an SPS holds.
    bool ue(std::uint64_t &out)
    {
        int zeros = 0;
        for (std::uint32_t b = 0;; ++zeros) {
            if (!bit(b))
                return false;
            if (b)
                break;
            if (zeros >= 32)
                return false;
        }
        std::uint64_t rest = 0;
        for (int i = 0; i < zeros; ++i) {
            std::uint32_t b = 0;
            if (!bit(b))
                return false;
            rest = (rest << 1) | b;
        }
        out = (std::uint64_t{1} << zeros) - 1 + rest;
        return true;
    }

    bool skipUe()
    {
        std::uint64_t ignored = 0;
        return ue(ignored);
    }

  private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    std::uint8_t m_byte = 0;
    int m_bits = 0;
    int m_zeros = 0;
};

// scaling_list(): deltas until one makes the next scale 0.
bool skipScalingList(BitReader &r, int count)
{
    std::int64_t last = 8;
    std::int64_t next = 8;
    for (int j = 0; j < count && next != 0; ++j) {
        std::uint64_t code = 0;
        if (!r.ue(code))
            return false;
        const std::int64_t delta =
            (code & 1) ? static_cast<std::int64_t>((code + 1) / 2) : -static_cast<std::int64_t>(code / 2);
        next = ((last + delta) % 256 + 256) % 256;
        if (next != 0)
            last = next;
    }
    return true;
}

} // namespace

std::optional<H264Size> h264SpsSize(const std::uint8_t *nal, std::size_t size)
{
    if (size < 4 || (nal[0] & 0x1f) != 7)
        return std::nullopt;
    BitReader r(nal + 1, size - 1);
    std::uint32_t profile = 0;
    std::uint32_t flag = 0;
    std::uint64_t chroma = 1; // 4:2:0 unless said
    bool separatePlanes = false;
    // profile_idc, then the constraint flags and level_idc, then seq_parameter_set_id.
    if (!r.bits(8, profile) || !r.bits(16, flag) || !r.skipUe())
        return std::nullopt;
    static constexpr std::uint32_t kChromaProfiles[] = {100, 110, 122, 244, 44,  83, 86,
                                                        118, 128, 138, 139, 134, 135};
    if (std::find(std::begin(kChromaProfiles), std::end(kChromaProfiles), profile) !=
        std::end(kChromaProfiles)) {
        if (!r.ue(chroma) || chroma > 3 || (chroma == 3 && !r.bits(1, flag)))
            return std::nullopt;
        separatePlanes = chroma == 3 && flag;
        // Bit depths, the transform bypass flag, then the scaling matrices when present.
        std::uint32_t scaling = 0;
        if (!r.skipUe() || !r.skipUe() || !r.bits(1, flag) || !r.bits(1, scaling))
            return std::nullopt;
        for (int i = 0; scaling && i < (chroma == 3 ? 12 : 8); ++i) {
            std::uint32_t present = 0;
            if (!r.bits(1, present) || (present && !skipScalingList(r, i < 6 ? 16 : 64)))
                return std::nullopt;
        }
    }
    std::uint64_t pocType = 0;
    if (!r.skipUe() || !r.ue(pocType)) // log2_max_frame_num_minus4, pic_order_cnt_type
        return std::nullopt;
    if (pocType == 0) {
        if (!r.skipUe())
            return std::nullopt;
    } else if (pocType == 1) {
        std::uint64_t cycle = 0;
        if (!r.bits(1, flag) || !r.skipUe() || !r.skipUe() || !r.ue(cycle) || cycle > 255)
            return std::nullopt;
        for (std::uint64_t i = 0; i < cycle; ++i)
            if (!r.skipUe())
                return std::nullopt;
    } else if (pocType != 2) {
        return std::nullopt;
    }
    std::uint64_t widthMbs = 0;
    std::uint64_t heightUnits = 0;
    std::uint32_t frameMbsOnly = 0;
    // max_num_ref_frames, gaps_in_frame_num_value_allowed_flag, then the size.
    if (!r.skipUe() || !r.bits(1, flag) || !r.ue(widthMbs) || !r.ue(heightUnits) || !r.bits(1, frameMbsOnly))
        return std::nullopt;
    std::uint32_t crop = 0;
    if ((!frameMbsOnly && !r.bits(1, flag)) || !r.bits(1, flag) || !r.bits(1, crop))
        return std::nullopt; // mb_adaptive_frame_field_flag, direct_8x8_inference_flag
    std::uint64_t left = 0, right = 0, top = 0, bottom = 0;
    if (crop && (!r.ue(left) || !r.ue(right) || !r.ue(top) || !r.ue(bottom)))
        return std::nullopt;
    const auto side = [](std::uint64_t v) { return static_cast<int>(std::min<std::uint64_t>(v, INT_MAX)); };
    const std::uint64_t width = (widthMbs + 1) * 16;
    const std::uint64_t height = (heightUnits + 1) * 16 * (frameMbsOnly ? 1 : 2);
    // Cropping is counted in chroma samples (of a frame: twice the lines when coded as fields).
    const bool monochrome = chroma == 0 || separatePlanes;
    const std::uint64_t unitX = monochrome || chroma == 3 ? 1 : 2;
    const std::uint64_t unitY = (monochrome || chroma != 1 ? 1 : 2) * (frameMbsOnly ? 1 : 2);
    H264Size s;
    s.coded = {side(width), side(height)};
    s.shown = s.coded;
    if (left + right < width / unitX && top + bottom < height / unitY)
        s.shown = {side(width - unitX * (left + right)), side(height - unitY * (top + bottom))};
    return s;
}

H264Check checkH264ParameterSets(const std::uint8_t *data, std::size_t size, int lengthSize)
{
    H264Check check;
    const auto look = [&check](const std::uint8_t *nal, std::size_t n) {
        if (n == 0 || (nal[0] & 0x1f) != 7)
            return true;
        const std::optional<H264Size> s = h264SpsSize(nal, n);
        if (!s) {
            check.verdict = H264Check::Verdict::Unreadable;
            return false;
        }
        if (pictureTooLarge(s->coded.width, s->coded.height)) {
            check.verdict = H264Check::Verdict::TooLarge;
            check.size = pictureTooLarge(s->shown.width, s->shown.height) ? s->shown : s->coded;
            return false;
        }
        return true;
    };
    if (lengthSize > 0) {
        // Each NAL unit after its size, of lengthSize bytes.
        for (std::size_t i = 0; i + static_cast<std::size_t>(lengthSize) <= size;) {
            std::size_t n = 0;
            for (int k = 0; k < lengthSize; ++k)
                n = (n << 8) | data[i + static_cast<std::size_t>(k)];
            i += static_cast<std::size_t>(lengthSize);
            if (n > size - i)
                n = size - i; // cut: what there is of it
            if (!look(data + i, n))
                return check;
            i += n;
        }
        return check;
    }
    // Byte-stream: each NAL unit after a start code (00 00 01, or 00 00 00 01).
    std::size_t i = 0;
    std::size_t begin = std::string_view::npos;
    while (i + 3 <= size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (begin != std::string_view::npos) {
                std::size_t end = i;
                while (end > begin && data[end - 1] == 0)
                    --end; // the zero of a four-byte start code, trailing zeros
                if (!look(data + begin, end - begin))
                    return check;
            }
            i += 3;
            begin = i;
            continue;
        }
        ++i;
    }
    if (begin != std::string_view::npos && begin < size)
        look(data + begin, size - begin);
    return check;
}

H264Check checkAvcConfiguration(const std::uint8_t *data, std::size_t size, int *lengthSize)
{
    // avcC: version, profile, compatibility, level, 6 bits + lengthSizeMinusOne, 3 bits + the
    // number of SPS, then each SPS after its 16-bit size (the PPS follow).
    H264Check check;
    if (size < 6 || data[0] != 1) {
        check.verdict = H264Check::Verdict::Unreadable;
        return check;
    }
    if (lengthSize)
        *lengthSize = (data[4] & 0x03) + 1;
    const int count = data[5] & 0x1f;
    std::size_t i = 6;
    for (int k = 0; k < count; ++k) {
        if (i + 2 > size) {
            check.verdict = H264Check::Verdict::Unreadable;
            return check;
        }
        const std::size_t n = (std::size_t{data[i]} << 8) | data[i + 1];
        i += 2;
        if (n > size - i) {
            check.verdict = H264Check::Verdict::Unreadable;
            return check;
        }
        check = checkH264ParameterSets(data + i - 2, n + 2, 2);
        if (check.verdict != H264Check::Verdict::Fine)
            return check;
        i += n;
    }
    return check;
}

std::optional<std::string> multipartBoundary(std::string_view contentType)
{
    const std::size_t semi = contentType.find(';');
    if (!equalsNoCase(trim(contentType.substr(0, semi)), "multipart/x-mixed-replace"))
        return std::nullopt;
    std::string_view rest =
        semi == std::string_view::npos ? std::string_view() : contentType.substr(semi + 1);
    while (!rest.empty()) {
        const std::size_t next = rest.find(';');
        const std::string_view param = trim(rest.substr(0, next));
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        const std::size_t eq = param.find('=');
        if (eq == std::string_view::npos || !equalsNoCase(trim(param.substr(0, eq)), "boundary"))
            continue;
        std::string_view value = trim(param.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Some cameras name the boundary with the two dashes that precede it in the stream.
        while (value.size() > 2 && value.substr(0, 2) == "--")
            value.remove_prefix(2);
        if (value.empty() || value.size() > 200)
            return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

MultipartReader::MultipartReader(std::string boundary) : m_delimiter("--" + std::move(boundary)) {}

void MultipartReader::compact()
{
    if (m_begin == 0)
        return;
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_begin));
    m_begin = 0;
}

void MultipartReader::append(const std::uint8_t *data, std::size_t size)
{
    if (m_failed)
        return;
    if (m_begin > 0 && m_begin >= m_buffer.size() / 2)
        compact();
    m_buffer.insert(m_buffer.end(), data, data + size);
}

MultipartReader::Item MultipartReader::next()
{
    Item item;
    for (;;) {
        if (m_failed) {
            item.kind = Kind::TooLarge;
            return item;
        }
        const std::uint8_t *begin = m_buffer.data() + m_begin;
        const std::size_t available = m_buffer.size() - m_begin;
        switch (m_state) {
        case State::Preamble: {
            // Up to the delimiter's line end; what precedes it (the previous part's line end, a
            // preamble) is dropped.
            const std::uint8_t *at = find(begin, available, m_delimiter);
            if (!at) {
                const std::size_t keep = std::min(available, m_delimiter.size());
                m_begin = m_buffer.size() - keep;
                return item;
            }
            const std::size_t from = static_cast<std::size_t>(at - begin) + m_delimiter.size();
            const auto *lineEnd =
                static_cast<const std::uint8_t *>(std::memchr(begin + from, '\n', available - from));
            if (!lineEnd) {
                if (available - from > 256) {
                    m_failed = true;
                    item.kind = Kind::BadHeaders;
                    return item;
                }
                m_begin += static_cast<std::size_t>(at - begin);
                return item;
            }
            m_begin += static_cast<std::size_t>(lineEnd - begin) + 1;
            m_state = State::Headers;
            m_length.reset();
            m_jpeg = true;
            continue;
        }
        case State::Headers: {
            std::size_t headerEnd = 0;
            std::size_t bodyStart = 0;
            if (available >= 1 && begin[0] == '\n') {
                bodyStart = 1;
            } else if (available >= 2 && begin[0] == '\r' && begin[1] == '\n') {
                bodyStart = 2;
            } else {
                // The first empty line, whichever line ends the part uses.
                const std::uint8_t *crlf = find(begin, available, "\r\n\r\n");
                const std::uint8_t *lf = find(begin, available, "\n\n");
                if (crlf && (!lf || crlf < lf)) {
                    headerEnd = static_cast<std::size_t>(crlf - begin);
                    bodyStart = headerEnd + 4;
                } else if (lf) {
                    headerEnd = static_cast<std::size_t>(lf - begin);
                    bodyStart = headerEnd + 2;
                }
            }
            if (bodyStart == 0 || headerEnd > kMaxPartHeaderBytes) {
                if (available > kMaxPartHeaderBytes) {
                    m_failed = true;
                    item.kind = Kind::BadHeaders;
                    return item;
                }
                return item;
            }
            std::string_view headers(reinterpret_cast<const char *>(begin), headerEnd);
            while (!headers.empty()) {
                const std::size_t eol = headers.find('\n');
                const std::string_view line = trim(headers.substr(0, eol));
                headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 1);
                const std::size_t colon = line.find(':');
                if (colon == std::string_view::npos)
                    continue;
                const std::string_view name = trim(line.substr(0, colon));
                const std::string_view value = trim(line.substr(colon + 1));
                if (equalsNoCase(name, "Content-Length")) {
                    m_length = decimal(value);
                } else if (equalsNoCase(name, "Content-Type")) {
                    const std::string_view type = trim(value.substr(0, value.find(';')));
                    m_jpeg = equalsNoCase(type, "image/jpeg") || equalsNoCase(type, "image/jpg");
                }
            }
            if (!m_jpeg) {
                m_failed = true;
                item.kind = Kind::NotJpeg;
                return item;
            }
            if (m_length && *m_length > kMaxPictureBytes) {
                m_failed = true;
                item.kind = Kind::TooLarge;
                item.declared = *m_length;
                return item;
            }
            m_begin += bodyStart;
            m_scanned = 0;
            m_state = State::Body;
            continue;
        }
        case State::Body: {
            std::size_t bodySize = 0;
            if (m_length) {
                if (available < *m_length)
                    return item;
                bodySize = static_cast<std::size_t>(*m_length);
            } else {
                const std::size_t from = m_scanned;
                const std::uint8_t *at = find(begin + from, available - from, m_delimiter);
                if (!at) {
                    if (available > kMaxPictureBytes + m_delimiter.size() + 2) {
                        m_failed = true;
                        item.kind = Kind::TooLarge;
                        return item;
                    }
                    m_scanned = available > m_delimiter.size() ? available - m_delimiter.size() : 0;
                    return item;
                }
                bodySize = static_cast<std::size_t>(at - begin);
                // The line end before the delimiter belongs to it.
                if (bodySize > 0 && begin[bodySize - 1] == '\n')
                    --bodySize;
                if (bodySize > 0 && begin[bodySize - 1] == '\r')
                    --bodySize;
                if (bodySize > kMaxPictureBytes) {
                    m_failed = true;
                    item.kind = Kind::TooLarge;
                    return item;
                }
            }
            item.kind = Kind::Part;
            item.data = begin;
            item.size = bodySize;
            m_begin += bodySize;
            m_state = State::Preamble;
            return item;
        }
        }
    }
}

} // namespace torv
