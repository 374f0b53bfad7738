#pragma once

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
};

// One HTTP GET of url, its body stored byte for byte at path. True when the whole body was
// stored. False for status 404 (whatever the body), for a response without Content-Length
// (before the target is touched), for a URL that cannot be opened (bad URL, unknown host,
// refused connection, time-out), when a read fails mid-body, or when the file cannot be
// written. Every other status stores its body. Never served from a cache. The body goes to a
// temporary file beside path, renamed over it only on success: a failure leaves an earlier
// file at path untouched and no partial file. The event loop runs once after each read.
// The permission bits a file written at target gets: those of the file it replaces, or the
// usual ones of a new file (0666 less the umask).
unsigned newFileMode(const std::string &target);

bool DownloadFile(const std::string &url, const std::string &path, const DownloadOptions &options = {});

} // namespace torv
