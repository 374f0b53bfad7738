/*
 * Gathers the updater's file and process helpers for POSIX systems: reading script files into a
 * buffer, splitting and launching command lines through QProcess, detecting locks held on a file,
 * and deleting a folder tree. DeleteFolderTree normalises and guards the path, then hands it to
 * deleteTree, which walks the tree with lstat and stops at a regular file that fileLockedByOther
 * reports as locked. Failures come back as false, except in LoadScriptFile, which throws.
 */
#include "file_operations.h"

#include "common/ini.h"
#include "common/runtime_error.h"
#include "common/text_encoding.h"
#include "common/yield.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torv::updater {

void LoadScriptFile(const std::string &path, std::string &buffer)
{
    std::string bytes;
    if (!readFileBytes(path, bytes))
        throw RuntimeError(53);
    // The text is appended, so several files can be joined in one buffer; on a failed read the
    // throw comes first and the buffer is left as it was.
    buffer += decodeText(bytes);
}

std::vector<std::string> splitCommandLine(const std::string &commandLine)
{
    std::vector<std::string> parts;
    for (const QString &p : QProcess::splitCommand(QString::fromStdString(commandLine)))
        parts.push_back(p.toStdString());
    return parts;
}

bool LaunchAndWait(const std::vector<std::string> &arguments, bool wait, int windowStyle)
{
    (void)windowStyle; // a started program opens its own windows normally here
    if (arguments.empty() || arguments.front().empty())
        return false;
    const QString program = QString::fromStdString(arguments.front());
    QStringList args;
    for (std::size_t i = 1; i < arguments.size(); ++i)
        args << QString::fromStdString(arguments[i]);
    if (!wait)
        return QProcess::startDetached(program, args);

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(program, args);
    if (!process.waitForStarted(-1))
        return false;
    // Waiting in 10 ms slices with Yield in between keeps the window responsive while a long
    // program runs.
    while (process.state() != QProcess::NotRunning) {
        if (process.waitForFinished(10))
            break;
        Yield();
    }
    return true;
}

bool fileLockedByOther(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false; // cannot tell
    bool locked = false;
    // flock locks and record locks are separate kinds, so both are checked; only EWOULDBLOCK from
    // the non-blocking flock counts as another holder, and any other error counts as unlocked.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        locked = errno == EWOULDBLOCK;
    else
        ::flock(fd, LOCK_UN);
    if (!locked) {
        struct flock lk {};
        lk.l_type = F_WRLCK;
        lk.l_whence = SEEK_SET;
        // With a zero length, F_OFD_GETLK tests a write lock over the whole file against other
        // open file descriptions; l_type comes back as F_UNLCK when nothing conflicts.
        if (::fcntl(fd, F_OFD_GETLK, &lk) == 0 && lk.l_type != F_UNLCK)
            locked = true;
    }
    ::close(fd);
    return locked;
}

namespace {

// The names of a folder's entries other than "." and "..", hidden ones included.
bool listFolder(const std::string &folder, std::vector<std::string> &names)
{
    names.clear();
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    while (const dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return true;
}

bool deleteTree(const std::string &folder)
{
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // A read-only folder would keep its entries: give the owner full access first.
    ::chmod(folder.c_str(), (st.st_mode & 07777) | S_IRWXU);
    std::vector<std::string> names;
    // Entries may appear while deleting: list again until the folder is empty.
    while (true) {
        if (!listFolder(folder, names))
            return false;
        if (names.empty())
            break;
        for (const auto &name : names) {
            const std::string entry = folder + "/" + name;
            struct stat est {};
            if (::lstat(entry.c_str(), &est) != 0)
                return false;
            if (S_ISDIR(est.st_mode)) {
                if (!deleteTree(entry))
                    return false;
            } else {
                // A file locked by another program stops the deletion instead of being unlinked
                // out from under it.
                if (S_ISREG(est.st_mode) && fileLockedByOther(entry))
                    return false;
                if (::unlink(entry.c_str()) != 0)
                    return false;
            }
        }
    }
    return ::rmdir(folder.c_str()) == 0;
}

} // namespace

bool DeleteFolderTree(const std::string &path)
{
    std::string folder = path;
    for (auto &c : folder)
        if (c == '\\')
            c = '/';
    // Trailing slashes are dropped but a lone "/" is kept, so the root check below still sees it;
    // e.g. "//" becomes "/".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // The root is never deleted, nor anything in it; a NUL would cut the path short.
    if (folder.empty() || folder == "/" || folder.find('\0') != std::string::npos)
        return false;
    // realpath also catches paths that resolve to the root, such as "/tmp/..", which the text
    // check misses; when realpath fails, the path goes on to deleteTree, whose lstat then fails
    // for a missing folder.
    if (char *real = ::realpath(folder.c_str(), nullptr)) {
        const bool root = std::string(real) == "/";
        std::free(real);
        if (root)
            return false;
    }
    return deleteTree(folder);
}

} // namespace torv::updater
