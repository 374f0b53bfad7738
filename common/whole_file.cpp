/*
 * Writes and syncs files so that a change reaches the disk whole: writeWholeFile() fills a
 * temporary file in the target's folder, renames it over the target and then calls syncFolderOf(),
 * which syncs the folder through syncFolder().
 */
#include "common/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace torv {

bool writeWholeFile(const std::string &path, const std::string &content, unsigned mode)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    std::string tmp = (folder.empty() ? std::string(".") : folder) + "/.whole-XXXXXX";
    // mkstemp creates the file readable by its owner only; the mode is set before any byte.
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    std::size_t done = 0;
    while (ok && done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        // An interrupted write is retried; a write of zero bytes counts as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // The file is closed whatever happened before, and a failed close fails the whole write.
    ok = ::close(fd) == 0 && ok;
    const bool renamed = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
    if (!renamed) {
        // errno is kept across the removal of the temporary file, so the caller sees why the write
        // failed.
        const int error = errno;
        std::remove(tmp.c_str());
        errno = error;
        return false;
    }
    // After the rename, the result is that of the folder sync.
    return syncFolderOf(path);
}

bool syncFolder(const std::string &folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR)
        rc = ::fsync(fd);
    // errno is set after close(), so close() cannot overwrite it; it is 0 on success, EINVAL
    // included.
    const int error = rc != 0 && errno != EINVAL ? errno : 0;
    ::close(fd);
    errno = error;
    return error == 0;
}

bool syncFolderOf(const std::string &path)
{
    return syncFolder(std::filesystem::path(path).parent_path().string());
}

} // namespace torv
