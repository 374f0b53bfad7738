/*
 * Opens libcurl at run time with dlopen and fills a CurlLibrary with the addresses of the
 * functions the downloads use. curlLibrary keeps one such table in a function-local static, so the
 * open and the lookups run once per process. A table whose loaded is false must not be called
 * through, since some of its pointers may be null.
 */
#include "curl_library.h"

#include <dlfcn.h>

namespace torv {

namespace {

template <typename Function> bool bind(void *handle, const char *name, Function &function)
{
    // A symbol that is not found leaves a null pointer, and the result is false.
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    return function != nullptr;
}

CurlLibrary open()
{
    CurlLibrary lib;
    // RTLD_NOW resolves every symbol of libcurl at open time, and RTLD_LOCAL keeps those symbols
    // from other libraries opened later.
    void *handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    // Without the library, loaded stays false and every pointer stays null.
    if (!handle)
        return lib;
    // The && chain stops at the first missing name, so that pointer and all later ones keep their
    // null defaults.
    lib.loaded = bind(handle, "curl_global_init", lib.global_init) &&
                 bind(handle, "curl_easy_init", lib.easy_init) &&
                 bind(handle, "curl_easy_setopt", lib.easy_setopt) &&
                 bind(handle, "curl_easy_getinfo", lib.easy_getinfo) &&
                 bind(handle, "curl_easy_cleanup", lib.easy_cleanup) &&
                 bind(handle, "curl_slist_append", lib.slist_append) &&
                 bind(handle, "curl_slist_free_all", lib.slist_free_all) &&
                 bind(handle, "curl_multi_init", lib.multi_init) &&
                 bind(handle, "curl_multi_add_handle", lib.multi_add_handle) &&
                 bind(handle, "curl_multi_perform", lib.multi_perform) &&
                 bind(handle, "curl_multi_poll", lib.multi_poll) &&
                 bind(handle, "curl_multi_info_read", lib.multi_info_read) &&
                 bind(handle, "curl_multi_remove_handle", lib.multi_remove_handle) &&
                 bind(handle, "curl_multi_cleanup", lib.multi_cleanup);
    // The handle stays open: libcurl keeps global state for the rest of the run.
    return lib;
}

} // namespace

const CurlLibrary &curlLibrary()
{
    static const CurlLibrary lib = open();
    return lib;
}

} // namespace torv
