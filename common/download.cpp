#include "download.h"

#include "curl_library.h"
#include "yield.h"

#include <cctype>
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

// The network is read in blocks of up to this size, and the file written in blocks of it.
constexpr long kReadBlock = 512 * 1024;
constexpr std::size_t kWriteBlock = kReadBlock;
// The event loop runs at least this often while a transfer lasts, whatever the server does.
constexpr auto kYieldInterval = std::chrono::milliseconds(20);
// The longest wait for the network between two turns of the event loop.
constexpr int kPollMilliseconds = 20;

struct Transfer {
    const DownloadOptions *options = nullptr;
    std::string target;
    std::string tempPath;
    int fd = -1;
    long status = 0;
    bool haveLength = false;
    long long length = -1;
    bool refused = false; // 404, no usable Content-Length, or beyond the limit: nothing is kept
    bool writeFailed = false;
    bool cancelled = false;
    std::uint64_t stored = 0;
    std::string pending; // received, not yet written
    double progress = 0;
    std::chrono::steady_clock::time_point lastYield = std::chrono::steady_clock::now();

    // Lets the event loop run when its turn has come.
    void serveEvents()
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastYield < kYieldInterval)
            return;
        Yield();
        lastYield = std::chrono::steady_clock::now();
        if (options->cancelled && options->cancelled())
            cancelled = true;
    }

    // Writes the body received so far to the temporary file.
    bool flush()
    {
        std::size_t done = 0;
        while (done < pending.size()) {
            const ssize_t w = ::write(fd, pending.data() + done, pending.size() - done);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                writeFailed = true;
                return false;
            }
            done += static_cast<std::size_t>(w);
        }
        pending.clear();
        return true;
    }

    bool beyondLimit(std::uint64_t bytes) const { return options->maxBytes > 0 && bytes > options->maxBytes; }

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
    // The end of the headers: a body announced beyond the limit is refused before it is read
    // (a redirection's own body is never stored).
    if (line == "\r\n" || line == "\n") {
        const bool redirect = t->status >= 300 && t->status < 400;
        if (!redirect && t->haveLength && t->beyondLimit(static_cast<std::uint64_t>(t->length))) {
            t->refused = true;
            return 0;
        }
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
        errno = 0;
        const long long len = std::strtoll(v.c_str(), &end, 10);
        if (!v.empty() && std::isdigit(static_cast<unsigned char>(v.front())) && end && *end == '\0' &&
            errno != ERANGE) {
            t->haveLength = true;
            t->length = len;
        } else {
            // A length that is not a number, or one beyond 64 bits, fails the download.
            t->haveLength = false;
        }
    }
    return n;
}

// Checks what must hold before the first byte is stored. False refuses the body.
bool acceptResponse(Transfer &t)
{
    if (t.fd >= 0)
        return true;
    if (t.status == 404 || !t.haveLength || t.beyondLimit(static_cast<std::uint64_t>(t.length))) {
        t.refused = true;
        return false;
    }
    if (!t.openTemp()) {
        t.writeFailed = true;
        return false;
    }
    t.pending.reserve(kWriteBlock + CURL_MAX_WRITE_SIZE);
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
    // More than the limit, whatever the announced length said (a chunked body has its own end).
    if (t->beyondLimit(t->stored + n)) {
        t->refused = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (t->cancelled)
        return CURL_WRITEFUNC_ERROR;
    // libcurl hands the body over in pieces of 16 KiB at most: they reach the file in blocks.
    t->pending.append(data, n);
    if (t->pending.size() >= kWriteBlock && !t->flush())
        return CURL_WRITEFUNC_ERROR;
    t->stored += n;
    if (t->options->received)
        t->options->received(data, n);
    if (t->length > 0 && t->options->progress.setValue) {
        t->progress += static_cast<double>(n);
        t->options->progress.setValue(t->progress);
    }
    t->serveEvents();
    return n;
}

// Runs the transfer to its end, serving the event loop on time between network waits, so that
// a window stays responsive while a server is slow or silent.
CURLcode perform(CURL *curl, Transfer &t)
{
    const CurlLibrary &lib = curlLibrary();
    CURLM *multi = lib.multi_init();
    if (!multi)
        return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_FAILED_INIT;
    if (lib.multi_add_handle(multi, curl) == CURLM_OK) {
        int running = 1;
        while (running) {
            if (lib.multi_perform(multi, &running) != CURLM_OK)
                break;
            if (!running)
                break;
            t.serveEvents();
            if (t.cancelled) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            if (lib.multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr) != CURLM_OK)
                break;
        }
        int left = 0;
        while (CURLMsg *msg = lib.multi_info_read(multi, &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl && !t.cancelled)
                result = msg->data.result;
        lib.multi_remove_handle(multi, curl);
    }
    lib.multi_cleanup(multi);
    return result;
}

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curlLibrary().global_init(CURL_GLOBAL_DEFAULT); });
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
    auto resetProgress = [&] {
        if (options.progress.setValue)
            options.progress.setValue(0);
    };
    const CurlLibrary &lib = curlLibrary();
    if (!lib.loaded) {
        resetProgress();
        return false;
    }
    initCurlOnce();
    Transfer t;
    t.options = &options;
    t.target = path;

    CURL *curl = lib.easy_init();
    if (!curl) {
        resetProgress();
        return false;
    }
    struct curl_slist *headers = nullptr;
    // Never a cached copy, from a proxy either: every call fetches from the server.
    headers = lib.slist_append(headers, "Cache-Control: no-cache");
    headers = lib.slist_append(headers, "Pragma: no-cache");

    lib.easy_setopt(curl, CURLOPT_URL, url.c_str());
    lib.easy_setopt(curl, CURLOPT_USERAGENT, options.agent.c_str());
    lib.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    lib.easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    lib.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    // A server that stops sending for a minute ends the download instead of hanging it.
    lib.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    lib.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    lib.easy_setopt(curl, CURLOPT_TIMEOUT, options.totalTimeoutSeconds);
    lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(curl, CURLOPT_BUFFERSIZE, kReadBlock);
    lib.easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    lib.easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    lib.easy_setopt(curl, CURLOPT_WRITEDATA, &t);

    const CURLcode rc = perform(curl, t);
    long status = 0;
    lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    lib.slist_free_all(headers);
    lib.easy_cleanup(curl);

    bool ok = rc == CURLE_OK && !t.refused && !t.writeFailed && !t.cancelled;
    // A body of length 0 never reaches the body callback: accept it here.
    if (ok && t.fd < 0) {
        t.status = status;
        ok = acceptResponse(t);
    }
    if (t.fd >= 0) {
        if (ok && !t.flush())
            ok = false;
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
