#pragma once

// Small operations on text read from a peer or a file, as views: no copy, no locale.

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace torv {

// Whether two texts are equal, ASCII letters compared without case.
inline bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Whether text begins with prefix, ASCII letters compared without case.
inline bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

// The text without the spaces and tabs around it, nor the line end (CR, LF) after it.
inline std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The value of a hexadecimal digit, or -1.
inline int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The text with its %XX sequences decoded. A '%' that starts none makes it nullopt, or stays as
// it is with keepStrayPercent (a password typed as is).
inline std::optional<std::string> percentDecode(std::string_view s, bool keepStrayPercent = false)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool escape =
            s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0;
        if (escape) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else if (s[i] == '%' && !keepStrayPercent) {
            return std::nullopt;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace torv
