#pragma once

// libcurl, opened when the first download starts: the library and the many it needs (TLS, SSH,
// LDAP, Kerberos, IDN...) then need not be loaded before a program's window shows.

#include <curl/curl.h>

namespace torv {

struct CurlLibrary {
    bool loaded = false; // false when libcurl.so.4 or one of these functions was not found
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
};

// Opens the library at the first call (thread-safe) and keeps it for the rest of the run.
const CurlLibrary &curlLibrary();

} // namespace torv
