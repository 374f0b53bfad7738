/*
 * Turns file bytes into UTF-8 text and offers small text helpers. decodeText() keeps bytes that
 * isValidUtf8() accepts and otherwise reads each byte as Windows-1252, encoding it with
 * appendUtf8(). The other functions split lines, expand the %CRLF% marker, trim blanks, fold ASCII
 * case and cut a UTF-8 text to a count of code points.
 */
#include "text_encoding.h"

#include <algorithm>

namespace torv {

namespace {
// Windows-1252 bytes 0x80..0x9F; 0 where the code page has no character (kept as U+FFFD).
const char32_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Encodes a code point of at most U+FFFF in one to three bytes, enough for every value
// decodeText() passes; U+00E9 gives C3 A9.
void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}
} // namespace

bool isValidUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        char32_t min;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            min = 0x10000;
        } else {
            return false;
        }
        // The lead byte and its n continuation bytes must all lie inside the text; a sequence cut
        // off at the end is invalid.
        if (i + n >= s.size())
            return false;
        // The lead byte keeps 5, 4 or 3 payload bits for n of 1, 2 or 3.
        char32_t cp = c & (0x3F >> n);
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Rejects overlong forms (below min), values past U+10FFFF and UTF-16 surrogates.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::string decodeText(std::string_view bytes)
{
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    // Valid UTF-8, plain ASCII included, is returned as it stands.
    if (isValidUtf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // Bytes below 0x80 stay, 0x80 to 0x9F go through the table, and 0xA0 to 0xFF become the
        // code point of the same value.
        if (b < 0x80)
            out += ch;
        else if (b < 0xA0)
            appendUtf8(out, kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : 0xFFFD);
        else
            appendUtf8(out, b);
    }
    return out;
}

std::vector<std::string> splitLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            // A CR LF pair ends one line: "a" CR LF "b" LF gives the lines a and b, while two LF
            // in a row give an empty line between.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    // Only text after the last line end makes a further line; an empty text gives no lines at all.
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

std::string expandCrlf(std::string_view text)
{
    static constexpr std::string_view marker = "%CRLF%";
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const auto hit = text.find(marker, pos);
        if (hit == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        // "A%CRLF%B" gives A, CR LF, B; text after the last marker is appended when find() fails.
        out.append(text.substr(pos, hit - pos));
        out += "\r\n";
        pos = hit + marker.size();
    }
}

std::string trimBlanks(std::string_view text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
        --e;
    return std::string(text.substr(b, e - b));
}

std::string lowerAscii(std::string_view text)
{
    std::string s(text);
    for (auto &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string leftChars(std::string_view text, std::size_t n)
{
    std::size_t i = 0, count = 0;
    while (i < text.size() && count < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of its sequence; on a truncated sequence i can pass the
        // end, which min() below caps. With n of 2, "héllo" gives "hé", three bytes.
        i += c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        ++count;
    }
    return std::string(text.substr(0, std::min(i, text.size())));
}

} // namespace torv
