#pragma once

// The credentials of a network URL as typed: where they lie, the URL shown without its password,
// and the URL split for connecting. No Qt here: the sources' GStreamer elements use it too.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace torv {

// Where the credentials of a network URL lie in its text: "scheme://user:password@host...". The
// password runs from the first ':' after "://" to the last '@' of the text, so that it may hold
// any character as typed ('@', '/', '?', '#', ':', '%'); an '@' after the host is then written
// %40. A user name without a password ends at the last '@' before the path.
struct UrlCredentials {
    std::size_t userBegin = 0; // just after "://"
    std::size_t userEnd = 0;   // the ':' before the password, or the '@' when there is none
    std::size_t at = 0;        // the '@' after them
    bool hasPassword = false;
};
std::optional<UrlCredentials> findUrlCredentials(std::string_view url);

// The text, a URL or a message that holds one, with the URL's password replaced by "***": the
// one way a password is kept out of what is shown or logged.
std::string hidePasswordIn(std::string_view text);
// A network URL split for connecting: its user name and password (%XX sequences decoded), and the
// URL without them. A URL without credentials is its own bare form.
struct SplitUrl {
    std::string user;
    std::string password;
    std::string bare;
};
SplitUrl splitCredentials(std::string_view url);

} // namespace torv
