#include "detector/sources/stream_limits.h"

#include "common/text_view.h"

#include <algorithm>
#include <cctype>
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
    while (i + 4 <= size) {
        if (data[i] != 0xFF)
            return std::nullopt;
        const std::uint8_t marker = data[i + 1];
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            i += 2; // no length
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return std::nullopt; // the scan (or the end) before any frame header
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
            return s;
        }
        i += 2 + length;
    }
    return std::nullopt;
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
