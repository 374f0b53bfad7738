#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace torv {

// Progress of a download, for a progress bar: the maximum is the announced length, the value
// grows by the bytes of each read, and goes back to 0 when the call ends, on every path.
struct DownloadProgress {
    std::function<void(double maximum)> setMaximum;
    std::function<void(double value)> setValue;
};

struct DownloadOptions {
    std::string agent = "Velmora"; // the User-Agent text ("Pellam Ruredu Update" for the updater)
    DownloadProgress progress;     // empty: no progress display
    long connectTimeoutSeconds = 15;
    // The whole transfer must end within this time, however steadily the server sends; a server
    // that sends nothing for a minute fails it sooner.
    long totalTimeoutSeconds = 3600;
    // 0: any length. Otherwise a larger announced length is refused before the body is read, and
    // a body that grows past it (whatever was announced) is cut off and refused.
    std::uint64_t maxBytes = 0;
    // Each block of the body as it is stored, in order: for a hash computed on the way.
    std::function<void(const char *data, std::size_t size)> received;
    // Asked each time the event loop has run: true ends the download as a failure.
    std::function<bool()> cancelled;
};

// One HTTP GET of url, its body stored byte for byte at path. True when the whole body was
// stored. False for status 404 (whatever the body), for a response without Content-Length or
// with one that is not a number of at most 64 bits (before the target is touched), for a body
// beyond options.maxBytes, past options.totalTimeoutSeconds, when cancelled, for a URL that cannot be opened
// (bad URL, unknown host, refused connection, time-out), when a read fails mid-body, or when the file cannot
// be written. Every other status stores its body. Never served from a cache. The body goes to a temporary
// file beside path, renamed over it only on success: a failure leaves an earlier file at path untouched and
// no partial file. The event loop runs at least every 20 ms while the transfer lasts. The permission bits a
// file written at target gets: those of the file it replaces, or the usual ones of a new file (0666 less the
// umask).
unsigned newFileMode(const std::string &target);

bool DownloadFile(const std::string &url, const std::string &path, const DownloadOptions &options = {});

} // namespace torv
