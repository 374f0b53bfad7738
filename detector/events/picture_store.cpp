/*
 * Saves detection pictures in a folder without replacing any file. The bytes first go to a hidden
 * temporary file, which is synced and then renamed to the next free "Intrus<n>.bmp", or beside a
 * bitmap as its ".jpg". PictureStore keeps the folder, the next number, a free-space reserve and
 * the current FolderCondition. Each failure becomes a condition, and onConditionChanged is told
 * when it changes. makeFolder, called by setFolder and by each save, scans the folder once to
 * start the numbering. The free functions name dated day folders, choose a default root, and
 * remove old day folders that hold only pictures.
 */
#include "picture_store.h"

#include "common/paths.h"
#include "common/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace torv {

namespace {

// The leading dot hides temporary files; isTempName recognises them, so leftovers do not stop a
// day folder from counting as a picture folder.
constexpr const char *kTempPrefix = ".Intrus-";
constexpr const char *kTempSuffix = ".part";

// Whole mebibytes, rounded down: 5,500,000 bytes gives "5 MiB".
std::string mib(std::uint64_t bytes)
{
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

// The state and plain words of a failed file-system call.
std::pair<FolderState, std::string> causeOf(int error)
{
    // A full disk and an exceeded quota share one state; any errno not listed becomes Failed with
    // strerror's words.
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return {FolderState::DiskFull, "the disk is full"};
    case EACCES:
    case EPERM:
        return {FolderState::NoPermission, "permission denied"};
    case EROFS:
        return {FolderState::ReadOnly, "the disk is read-only"};
    default:
        return {FolderState::Failed, std::strerror(error)};
    }
}

// n of a name "Intrus<n>.bmp", or of its full-size copy "Intrus<n>.jpg", or -1.
std::int64_t pictureNumber(const std::string &name)
{
    const std::string head = "Intrus";
    const std::size_t tailSize = 4;
    // The length test leaves at least one character between "Intrus" and the four-character
    // extension.
    if (name.size() <= head.size() + tailSize || name.compare(0, head.size(), head) != 0 ||
        (name.compare(name.size() - tailSize, tailSize, ".bmp") != 0 &&
         name.compare(name.size() - tailSize, tailSize, ".jpg") != 0))
        return -1;
    const std::string tail = name.substr(name.size() - tailSize);
    const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    // At most 18 digits, so stoll cannot overflow: "Intrus42.jpg" gives 42, while "Intrus4a.bmp"
    // gives -1.
    if (digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return std::stoll(digits);
}

bool isTempName(const std::string &name)
{
    // Needs the prefix, the suffix and at least one character between them, so ".Intrus-.part" is
    // false.
    return name.rfind(kTempPrefix, 0) == 0 &&
           name.size() > std::strlen(kTempPrefix) + std::strlen(kTempSuffix) &&
           name.compare(name.size() - std::strlen(kTempSuffix), std::string::npos, kTempSuffix) == 0;
}

std::optional<std::uint64_t> statvfsFree(const std::string &path)
{
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0)
        return std::nullopt;
    // Free bytes open to unprivileged users: f_bavail blocks times the fragment size. A failed
    // statvfs gives nullopt, which aboveReserve treats as no limit.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

bool writeAll(int fd, const char *data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        // Short writes are continued and EINTR is retried. A write of zero bytes is turned into
        // EIO, so a false result always leaves errno set.
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

mode_t fileMode()
{
    // Pictures get the usual mode of a new file; the umask is read once, before any thread.
    static const mode_t mode = [] {
        // The umask can only be read by setting it, so it is set to 0 and put back at once; umask
        // 022 gives mode 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

bool isWritableFolder(const std::string &folder)
{
    std::error_code ec;
    return std::filesystem::is_directory(folder, ec) && ::access(folder.c_str(), W_OK) == 0;
}

} // namespace

std::string datedFolderName(int year, int month, int day)
{
    char buf[16];
    // Month, day, then year, zero-padded as MM-DD-YYYY; datedFolderDate reads the same layout
    // back.
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", month, day, year);
    return buf;
}

std::string intruderFileName(std::int64_t n)
{
    return "Intrus" + std::to_string(n) + ".bmp";
}

std::string FolderCondition::text() const
{
    if (state == FolderState::Ok)
        return "pictures are saved again in " + folder;
    return "pictures cannot be saved in " + folder + ": " + cause +
           "; detection goes on and saving resumes by itself when this is mended";
}

std::string defaultPicturesRoot(bool *fellBack)
{
    // The program folder is used while it is writable. Otherwise the choice goes to
    // XDG_PICTURES_DIR, then HOME/Pictures, then /tmp, each with a "Torv Detect/" subfolder.
    // fellBack may be null.
    const std::string program = Paths::current().programFolder;
    const bool usable = isWritableFolder(program);
    if (fellBack)
        *fellBack = !usable;
    if (usable)
        return program;
    std::string pictures;
    if (const char *xdg = std::getenv("XDG_PICTURES_DIR"); xdg && *xdg)
        pictures = xdg;
    else if (const char *home = std::getenv("HOME"); home && *home)
        pictures = std::string(home) + "/Pictures";
    else
        pictures = "/tmp";
    return withSeparator(pictures) + "Torv Detect/";
}

PictureStore::PictureStore() : m_freeSpace(statvfsFree)
{
    // Calling fileMode here fixes the mode at construction. m_freeSpace starts as statvfsFree, and
    // aboveReserve skips the reserve check when it is empty.
    fileMode();
}

void PictureStore::setFolder(const std::string &folder)
{
    // Only a different folder resets the scan; setting the same folder again just retries creating
    // it.
    if (folder != m_folder) {
        m_folder = withSeparator(folder);
        m_scanned = false;
        m_condition.folder = m_folder;
    }
    makeFolder();
}

bool PictureStore::makeFolder()
{
    std::error_code ec;
    std::filesystem::create_directories(m_folder, ec);
    if (!std::filesystem::is_directory(m_folder)) {
        // A creation error is ignored if the folder exists anyway. If no error code is given but
        // the path is not a folder, for instance a file has that name, ENOTDIR is used.
        const int error = ec ? ec.value() : ENOTDIR;
        const std::string why = error == EACCES || error == EPERM ? "permission denied"
                                : error == EROFS                  ? "the disk is read-only"
                                : error == ENOSPC                 ? "the disk is full"
                                                                  : std::strerror(error);
        FolderCondition c{
            FolderState::CannotCreate, m_folder, "the folder cannot be created (" + why + ")", {}, 0, 0};
        c.detail = why;
        setCondition(c);
        return false;
    }
    if (!m_scanned) {
        // The highest number is found once per folder, and later saves count on from m_next:
        // Intrus7.bmp and Intrus9.jpg give m_next 10.
        m_next = highestPictureNumber(m_folder) + 1;
        m_scanned = true;
    }
    return true;
}

bool PictureStore::aboveReserve(const QByteArray &bytes)
{
    // A zero reserve, or no free-space probe, lets every save through.
    if (m_reserve == 0 || !m_freeSpace)
        return true;
    const auto free = m_freeSpace(m_folder);
    // The picture's own size counts: with 100 MiB free and a 100 MiB reserve, any picture is
    // refused.
    if (free && *free < m_reserve + static_cast<std::uint64_t>(bytes.size())) {
        FolderCondition c{FolderState::BelowReserve,
                          m_folder,
                          "only " + mib(*free) + " free on its disk, below the reserve of " + mib(m_reserve),
                          {},
                          0,
                          0};
        c.freeMiB = *free / (1024 * 1024);
        c.reserveMiB = m_reserve / (1024 * 1024);
        setCondition(c);
        return false;
    }
    return true;
}

std::optional<std::string> PictureStore::save(const QByteArray &bytes)
{
    if (!makeFolder() || !aboveReserve(bytes))
        return std::nullopt;
    const auto path = writeWhole(bytes);
    // Only a successful save reports Ok; setCondition passes Ok on only after a failure.
    if (path)
        setCondition({FolderState::Ok, m_folder, {}, {}, 0, 0});
    return path;
}

std::optional<std::string> PictureStore::saveBeside(const std::string &bitmap, const QByteArray &bytes)
{
    const std::string tail = ".bmp";
    // The bitmap path must end in ".bmp" with something before it.
    if (bitmap.size() <= tail.size() || bitmap.compare(bitmap.size() - tail.size(), tail.size(), tail) != 0 ||
        !makeFolder() || !aboveReserve(bytes))
        return std::nullopt;
    const std::string path = bitmap.substr(0, bitmap.size() - tail.size()) + ".jpg";
    const auto temp = writeTemporary(bytes);
    if (!temp)
        return std::nullopt;
    if (!renameNoReplace(*temp, path)) {
        const int error = errno;
        ::unlink(temp->c_str());
        // When a ".jpg" of that name is already there, the copy is dropped without any change to
        // the condition.
        if (error != EEXIST) { // a file of that name is left as it is, never replaced
            setCondition(conditionOf(error));
        }
        return std::nullopt;
    }
    // If the folder sync fails, the renamed copy stays on disk, but the call returns nullopt.
    if (!syncFolder(m_folder)) {
        setCondition(conditionOf(errno));
        return std::nullopt;
    }
    return path;
}

// Renames without ever replacing a file; errno tells why it did not.
bool PictureStore::renameNoReplace(const std::string &from, const std::string &to)
{
    int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    // EINVAL or ENOSYS mean the no-replace flag or the call is not supported. link also fails with
    // EEXIST when the target exists, and the source is unlinked only after the link succeeds.
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without no-replace renames: a hard link is just as exclusive.
        rc = ::link(from.c_str(), to.c_str());
        if (rc == 0)
            ::unlink(from.c_str());
    }
    return rc == 0;
}

std::optional<std::string> PictureStore::writeTemporary(const QByteArray &bytes)
{
    std::string temp = m_folder + kTempPrefix + "XXXXXX" + kTempSuffix;
    // mkostemps replaces the six X's with unique characters and leaves the suffix in place;
    // O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::mkostemps(temp.data(), static_cast<int>(std::strlen(kTempSuffix)), O_CLOEXEC);
    auto fail = [&](int error) -> std::optional<std::string> {
        setCondition(conditionOf(error));
        return std::nullopt;
    };
    if (fd < 0)
        return fail(errno);
    // The mode is set explicitly because mkostemps creates the file as 0600. fsync puts the data
    // on disk before any rename can show it under a picture name.
    bool ok = ::fchmod(fd, fileMode()) == 0 &&
              writeAll(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())) && ::fsync(fd) == 0;
    // The first errno is kept; a failed close counts only when every earlier step succeeded.
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return fail(error);
    }
    return temp;
}

std::optional<std::string> PictureStore::writeWhole(const QByteArray &bytes)
{
    const auto written = writeTemporary(bytes);
    if (!written)
        return std::nullopt;
    const std::string &temp = *written;
    auto fail = [&](int error) -> std::optional<std::string> {
        setCondition(conditionOf(error));
        return std::nullopt;
    };
    int error = 0;
    // The temporary file takes the first free name (of a bitmap or its full-size copy); a name
    // taken meanwhile moves on.
    for (int attempt = 0; attempt < 100000; ++attempt, ++m_next) {
        const std::string path = m_folder + intruderFileName(m_next);
        std::string copy = path.substr(0, path.size() - 4) + ".jpg";
        if (::access(copy.c_str(), F_OK) == 0)
            continue; // a full-size copy of that number is there: its bitmap is not to be reused
        if (renameNoReplace(temp, path)) {
            // On success m_next must be raised here, because returning skips the loop's increment.
            // With m_next 5 and Intrus5.bmp taken: EEXIST, then 6 succeeds, and m_next ends at 7.
            ++m_next;
            // The new name is on the disk only once the folder is; a disk that cannot say so has
            // failed, and the picture counts as not saved.
            if (!syncFolder(m_folder))
                return fail(errno);
            return path;
        }
        // Any error other than EEXIST ends the search and removes the temporary file.
        if (errno != EEXIST) {
            error = errno;
            ::unlink(temp.c_str());
            return fail(error);
        }
    }
    ::unlink(temp.c_str());
    // After 100000 taken names, EEXIST is reported; causeOf turns it into Failed.
    return fail(EEXIST);
}

FolderCondition PictureStore::conditionOf(int error) const
{
    const auto [state, cause] = causeOf(error);
    FolderCondition c{state, m_folder, cause, {}, 0, 0};
    // Only Failed carries a detail, which is strerror's text.
    if (state == FolderState::Failed)
        c.detail = cause;
    return c;
}

void PictureStore::setCondition(FolderCondition next)
{
    // An unchanged condition, by FolderCondition's equality, sends nothing.
    if (next == m_condition)
        return;
    // "Saving again" is only news after a failure.
    const bool tell = !(next.state == FolderState::Ok && m_condition.state == FolderState::Ok);
    m_condition = next;
    if (tell && onConditionChanged)
        onConditionChanged(m_condition);
}

std::int64_t highestPictureNumber(const std::string &folder)
{
    // -1 when the folder cannot be opened or holds no picture, so numbering starts at 0.
    std::int64_t highest = -1;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return highest;
    while (const dirent *e = ::readdir(dir))
        highest = std::max(highest, pictureNumber(e->d_name));
    ::closedir(dir);
    return highest;
}

QDate datedFolderDate(const std::string &name)
{
    // Only the exact MM-DD-YYYY layout is accepted. "99-99-9999" passes the digit checks, but
    // QDate makes it invalid.
    if (name.size() != 10 || name[2] != '-' || name[5] != '-')
        return {};
    for (std::size_t i : {0, 1, 3, 4, 6, 7, 8, 9})
        if (name[i] < '0' || name[i] > '9')
            return {};
    return QDate(std::stoi(name.substr(6, 4)), std::stoi(name.substr(0, 2)), std::stoi(name.substr(3, 2)));
}

bool isPictureDayFolder(const std::string &path)
{
    std::string trimmed = path;
    // Trailing slashes are removed so that filename() gives the folder's own name; a lone "/" is
    // kept.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const std::filesystem::path p(trimmed);
    if (!datedFolderDate(p.filename().string()).isValid())
        return false;
    std::error_code ec;
    // symlink_status makes a symbolic link to a folder fail this test.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(p, ec)))
        return false;
    // Each entry must be a regular file named as a picture or a temporary file. Any subfolder,
    // link or other file keeps the folder, and so does a read error, through the final !ec.
    for (std::filesystem::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (!std::filesystem::is_regular_file(it->symlink_status(ec)))
            return false;
        if (pictureNumber(entry) < 0 && !isTempName(entry))
            return false;
    }
    return !ec;
}

std::vector<std::string> removeOldDayFolders(const std::string &root, const QDate &today, int keepDays)
{
    std::vector<std::string> removed;
    if (keepDays <= 0)
        return removed;
    // keepDays 1 keeps only today; keepDays 7 keeps today and the six days before it.
    const QDate oldestKept = today.addDays(-(keepDays - 1));
    std::map<QDate, std::string> old; // oldest first
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const QDate day = datedFolderDate(name);
        if (day.isValid() && day < oldestKept)
            old.emplace(day, it->path().string());
    }
    for (const auto &[day, folder] : old) {
        // A folder that fails the check is left untouched.
        if (!isPictureDayFolder(folder))
            continue;
        // The entries are collected before any is removed, so the iteration does not run over a
        // folder that is changing.
        std::vector<std::filesystem::path> files;
        std::error_code rm;
        for (std::filesystem::directory_iterator it(folder, rm), end; !rm && it != end; it.increment(rm))
            files.push_back(it->path());
        for (const auto &f : files)
            std::filesystem::remove(f, rm);
        // The folder is reported only when it is itself removed; a file still in it makes this
        // remove fail.
        if (std::filesystem::remove(folder, rm) && !rm)
            removed.push_back(folder);
    }
    return removed;
}

} // namespace torv
