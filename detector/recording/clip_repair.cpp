#include "clip_repair.h"

#include "mp4_box.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torv {

namespace {

// An open file descriptor, closed at the end of its scope (its lock with it).
struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool readAt(int fd, void *data, std::size_t size, std::uint64_t at)
{
    auto *p = static_cast<unsigned char *>(data);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= std::size_t(n);
        at += std::uint64_t(n);
    }
    return true;
}

// Intrus<n>.mp4 or Intrus<n>-<k>.mp4.
bool isClipName(const std::string &name)
{
    const std::string head = "Intrus", tail = ".mp4";
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string middle = name.substr(head.size(), name.size() - head.size() - tail.size());
    bool digit = false, dash = false;
    for (char c : middle) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '-' && digit && !dash) {
            dash = true;
            digit = false;
        } else {
            return false;
        }
    }
    return digit;
}

std::vector<std::string> entriesOf(const std::string &folder, unsigned char type)
{
    std::vector<std::string> names;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        unsigned char t = e->d_type;
        if (t == DT_UNKNOWN) {
            struct stat st {};
            if (::lstat((folder + "/" + name).c_str(), &st) != 0)
                continue;
            t = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (t == type)
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

} // namespace

ClipRepair repairClip(const std::string &path)
{
    Fd file{::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW)};
    if (file.fd < 0)
        return ClipRepair::Failed;
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? ClipRepair::Busy : ClipRepair::Failed;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        return ClipRepair::Failed;
    const std::uint64_t size = std::uint64_t(st.st_size);
    // A finished clip ends with its fragment index, whose last box (mfro) is 16 bytes.
    std::uint8_t head[16];
    if (size >= 16 && readAt(file.fd, head, 16, size - 16)) {
        const std::optional<Mp4BoxHeader> last = mp4BoxHeader(head, 16);
        if (last && last->size == 16 && last->is("mfro"))
            return ClipRepair::Whole;
    }
    // Else the boxes from the start: the file may end after any whole box but a fragment's header
    // (moof) without its pictures (mdat); a header (ftyp, moov) alone shows nothing.
    std::uint64_t at = 0, good = 0;
    bool haveMovie = false, havePictures = false, first = true;
    while (at + 8 <= size) {
        const std::size_t there = 16 <= size - at ? 16 : 8;
        if (!readAt(file.fd, head, there, at))
            return ClipRepair::Failed;
        const std::optional<Mp4BoxHeader> box = mp4BoxHeader(head, there);
        if (first && (!box || !box->is("ftyp")))
            return ClipRepair::Whole; // not a file of ours: left as it is
        first = false;
        if (!box || box->size < 8 || box->size > size - at)
            break; // cut short (a size of 0, to the end, is never written here)
        at += box->size;
        if (box->is("moov"))
            haveMovie = true;
        if (box->is("mdat") && haveMovie)
            havePictures = true;
        if (!box->is("moof"))
            good = at;
    }
    if (!haveMovie || !havePictures) { // nothing to see (an empty file: killed as it was made)
        if (::unlink(path.c_str()) != 0)
            return ClipRepair::Failed;
        return ClipRepair::Removed;
    }
    if (good == size)
        return ClipRepair::Whole;
    if (::ftruncate(file.fd, off_t(good)) != 0 || ::fdatasync(file.fd) != 0)
        return ClipRepair::Failed;
    return ClipRepair::Trimmed;
}

std::vector<std::string> repairClipsIn(const std::string &folder)
{
    std::vector<std::string> mended;
    for (const std::string &name : entriesOf(folder, DT_REG)) {
        if (!isClipName(name))
            continue;
        const std::string path = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + name;
        const ClipRepair r = repairClip(path);
        if (r == ClipRepair::Trimmed || r == ClipRepair::Removed)
            mended.push_back(path);
    }
    return mended;
}

std::vector<std::string> repairClipsUnder(const std::string &root)
{
    std::vector<std::string> mended;
    for (const std::string &name : entriesOf(root, DT_DIR)) {
        std::vector<std::string> some =
            repairClipsIn(root + (root.empty() || root.back() == '/' ? "" : "/") + name);
        mended.insert(mended.end(), some.begin(), some.end());
    }
    return mended;
}

} // namespace torv
