#include "detector/sources/url_credentials.h"

#include "common/text_view.h"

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

SplitUrl splitCredentials(std::string_view url)
{
    SplitUrl split;
    const std::optional<UrlCredentials> c = findUrlCredentials(url);
    if (!c) {
        split.bare = url;
        return split;
    }
    split.user = *percentDecode(url.substr(c->userBegin, c->userEnd - c->userBegin), true);
    if (c->hasPassword)
        split.password = *percentDecode(url.substr(c->userEnd + 1, c->at - c->userEnd - 1), true);
    split.bare = std::string(url.substr(0, c->userBegin)) + std::string(url.substr(c->at + 1));
    return split;
}

} // namespace torv
