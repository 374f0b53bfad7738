/*
 * The settings code's file helpers: finding the configuration folder, testing whether a visible
 * plain file exists or is locked by another process, reading a file whole as decoded text, and
 * creating a folder path. GetSpecialFolderPath, FileInUse and ReadWholeFile keep their result in a
 * variable outside the lambda they hand to trap, so what it holds when the lambda ends or leaves
 * is what they return.
 */
#include "files.h"

#include "common/ini.h"
#include "common/paths.h"
#include "common/runtime_error.h"
#include "common/text_encoding.h"
#include "detector/update/report_error.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torv {

std::string GetSpecialFolderPath(std::int32_t folder)
{
    std::string path;
    trap(ErrorId::GetSpecialFolderPath, [&] {
        if (folder != kAppDataFolder)
            return;
        std::string p = Paths::current().configFolder;
        // Strips every trailing slash but keeps a lone "/": "/home/u/.config//" becomes
        // "/home/u/.config" before withSeparator is applied.
        while (p.size() > 1 && p.back() == '/')
            p.pop_back();
        if (!p.empty())
            path = withSeparator(p);
    });
    return path;
}

bool FileExists(const std::string &path)
{
    // The try covers the path's construction and filename(), which may throw; any exception
    // answers false.
    try {
        if (path.empty())
            return false;
        const std::filesystem::path p(path);
        const std::string name = p.filename().string();
        // A path ending in a separator has an empty file name and counts as missing, as does any
        // name starting with a dot.
        if (name.empty() || name.front() == '.')
            return false;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return false;
        return S_ISREG(st.st_mode);
    } catch (...) {
        return false;
    }
}

bool FileInUse(const std::string &path)
{
    bool inUse = false;
    trap(ErrorId::FileInUse, [&] {
        // Non-blocking: opening a named pipe must not wait for a writer.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            return; // missing or unreadable: not in use
        // A lock of either kind held by another process means the file is in use.
        struct flock query {};
        // A write-lock probe over the whole file (length 0 runs to the end): F_GETLK reports a
        // conflicting record lock of another process, read or write, and leaves l_type F_UNLCK
        // when there is none.
        query.l_type = F_WRLCK;
        query.l_whence = SEEK_SET;
        query.l_start = 0;
        query.l_len = 0;
        if (::fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK)
            inUse = true;
        if (!inUse) {
            // flock locks are separate from record locks, so this second probe catches what
            // F_GETLK misses; a lock that succeeds is released at once, and errors other than
            // EWOULDBLOCK leave inUse false.
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                if (errno == EWOULDBLOCK)
                    inUse = true;
            } else {
                ::flock(fd, LOCK_UN);
            }
        }
        ::close(fd);
    });
    return inUse;
}

std::string ReadWholeFile(const std::string &path)
{
    std::string bytes;
    trap(ErrorId::ReadWholeFile, [&] {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            throw RuntimeError(53);
        if (!S_ISREG(st.st_mode))
            throw RuntimeError(75);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            throw RuntimeError(errno == EACCES ? 70 : 75);
        // What was opened is what was checked: a file swapped for a pipe meanwhile is not read.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw RuntimeError(75);
        }
        char buf[1024];
        while (true) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                ::close(fd);
                throw RuntimeError(57);
            }
            if (n == 0)
                break;
            bytes.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
    });
    // Bytes appended before a failed read stay in bytes and still go through decodeText.
    return decodeText(bytes);
}

void MakeSureDirectoryPathExists(const std::string &folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The error_code overload does not throw; a path that already exists as a file fails the
    // is_directory test.
    if (ec || !std::filesystem::is_directory(folder))
        throw RuntimeError(76, {}, {});
}

} // namespace torv
