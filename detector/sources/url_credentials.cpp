#include "detector/sources/url_credentials.h"

namespace torv {

std::optional<UrlCredentials> findUrlCredentials(std::string_view url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return std::nullopt;
    UrlCredentials c;
    c.userBegin = scheme + 3;
    const std::size_t lastAt = url.rfind('@');
    if (lastAt == std::string_view::npos || lastAt < c.userBegin)
        return std::nullopt;
    const std::size_t colon = url.find(':', c.userBegin);
    if (colon != std::string_view::npos && colon < lastAt) {
        c.userEnd = colon;
        c.at = lastAt;
        c.hasPassword = true;
        return c;
    }
    // A user name alone: its '@' comes before the path, the query or the fragment.
    const std::size_t pathStart = url.find_first_of("/?#", c.userBegin);
    const std::size_t at = url.rfind('@', pathStart == std::string_view::npos ? url.size() : pathStart);
    if (at == std::string_view::npos || at < c.userBegin)
        return std::nullopt;
    c.userEnd = c.at = at;
    return c;
}

std::string hidePasswordIn(std::string_view text)
{
    const std::optional<UrlCredentials> c = findUrlCredentials(text);
    if (!c || !c->hasPassword)
        return std::string(text);
    return std::string(text.substr(0, c->userEnd + 1)) + "***" + std::string(text.substr(c->at));
}

namespace {

// %XX sequences decoded; a '%' that starts none stays as it is.
std::string percentDecoded(std::string_view s)
{
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

SplitUrl splitCredentials(std::string_view url)
{
    SplitUrl split;
    const std::optional<UrlCredentials> c = findUrlCredentials(url);
    if (!c) {
        split.bare = url;
        return split;
    }
    split.user = percentDecoded(url.substr(c->userBegin, c->userEnd - c->userBegin));
    if (c->hasPassword)
        split.password = percentDecoded(url.substr(c->userEnd + 1, c->at - c->userEnd - 1));
    split.bare = std::string(url.substr(0, c->userBegin)) + std::string(url.substr(c->at + 1));
    return split;
}

} // namespace torv
