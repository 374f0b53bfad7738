#include "download.h"

#include "yield.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace torv {

namespace {

// A body is received in blocks of this size; the event loop runs once after each block.
constexpr long kReadBlock = 16 * 1024;

struct Transfer {
    const DownloadOptions *options = nullptr;
    std::string target;
    std::string tempPath;
    int fd = -1;
    long status = 0;
    bool haveLength = false;
    long long length = -1;
    bool refused = false; // 404 or no Content-Length: nothing is stored
    bool writeFailed = false;
    double progress = 0;
    std::chrono::steady_clock::time_point lastYield = std::chrono::steady_clock::now();

    bool openTemp()
    {
        const auto slash = target.find_last_of('/');
        const std::string dir = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        std::string pattern = (dir == "." ? std::string() : dir) + "." + base + ".part-XXXXXX";
        fd = ::mkstemp(pattern.data());
        if (fd < 0)
            return false;
        tempPath = pattern;
        return true;
    }
};

// Headers arrive one line at a time; a new status line (after a redirect or a 100 Continue)
// starts the next response's headers afresh.
size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        t->haveLength = false;
        t->length = -1;
        const auto sp = line.find(' ');
        t->status = sp == std::string::npos ? 0 : std::strtol(line.c_str() + sp + 1, nullptr, 10);
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos)
        return n;
    std::string name = line.substr(0, colon);
    for (auto &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-length") {
        std::string v = line.substr(colon + 1);
        const auto b = v.find_first_not_of(" \t");
        const auto e = v.find_last_not_of(" \t\r\n");
        v = b == std::string::npos ? std::string() : v.substr(b, e - b + 1);
        char *end = nullptr;
        const long long len = std::strtoll(v.c_str(), &end, 10);
        if (!v.empty() && end && *end == '\0' && len >= 0) {
            t->haveLength = true;
            t->length = len;
        } else {
            t->haveLength = false; // a length that is not a number fails the download
        }
    }
    return n;
}

// Checks what must hold before the first byte is stored. False refuses the body.
bool acceptResponse(Transfer &t)
{
    if (t.fd >= 0)
        return true;
    if (t.status == 404 || !t.haveLength) {
        t.refused = true;
        return false;
    }
    if (!t.openTemp()) {
        t.writeFailed = true;
        return false;
    }
    if (t.length > 0 && t.options->progress.setMaximum) {
        t.options->progress.setMaximum(static_cast<double>(t.length));
        if (t.options->progress.setValue)
            t.options->progress.setValue(0);
    }
    return true;
}

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    if (!acceptResponse(*t))
        return CURL_WRITEFUNC_ERROR;
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(t->fd, data + done, n - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            t->writeFailed = true;
            return CURL_WRITEFUNC_ERROR;
        }
        done += static_cast<size_t>(w);
    }
    if (t->length > 0 && t->options->progress.setValue) {
        t->progress += static_cast<double>(n);
        t->options->progress.setValue(t->progress);
    }
    Yield();
    t->lastYield = std::chrono::steady_clock::now();
    return n;
}

// Keeps the window alive while waiting for a slow server: the event loop runs at least every
// 50 ms even when no block arrives.
int onWait(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *t = static_cast<Transfer *>(user);
    const auto now = std::chrono::steady_clock::now();
    if (now - t->lastYield > std::chrono::milliseconds(50)) {
        Yield();
        t->lastYield = now;
    }
    return 0;
}

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

unsigned newFileMode(const std::string &target)
{
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0)
        return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool DownloadFile(const std::string &url, const std::string &path, const DownloadOptions &options)
{
    initCurlOnce();
    Transfer t;
    t.options = &options;
    t.target = path;

    auto resetProgress = [&] {
        if (options.progress.setValue)
            options.progress.setValue(0);
    };

    CURL *curl = curl_easy_init();
    if (!curl) {
        resetProgress();
        return false;
    }
    struct curl_slist *headers = nullptr;
    // Never a cached copy, from a proxy either: every call fetches from the server.
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options.agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    // A server that stops sending for a minute ends the download instead of hanging it.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReadBlock);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onWait);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    bool ok = rc == CURLE_OK && !t.refused && !t.writeFailed;
    // A body of length 0 never reaches the body callback: accept it here.
    if (ok && t.fd < 0) {
        t.status = status;
        ok = acceptResponse(t);
    }
    if (t.fd >= 0) {
        if (::close(t.fd) != 0)
            ok = false;
        t.fd = -1;
    }
    if (ok && ::chmod(t.tempPath.c_str(), newFileMode(path)) != 0)
        ok = false;
    if (ok && std::rename(t.tempPath.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok && !t.tempPath.empty())
        std::remove(t.tempPath.c_str());
    resetProgress();
    return ok;
}

} // namespace torv
