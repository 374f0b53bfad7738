/*
 * Replaces the C library's fsync for the whole test program. Each call first records the folder's
 * path and entry names when the descriptor is a folder. It then waits while the tests hold syncs,
 * sleeps for the set delay, and passes the call to the next fsync the dynamic linker finds. One
 * mutex guards all the shared state. One condition variable serves both sides: held callers wait
 * on it for release(), and waitUntilHeld() waits on it for the count of held callers to rise.
 */
#include "tests/support/disk_calls.h"

#include <cerrno>
#include <condition_variable>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace torv::test::disk {

namespace {

std::mutex mutex;
std::condition_variable changed;
bool holding = false;
// The number of fsync calls parked in the hold right now; it rises before a caller sleeps and
// falls only after release() lets it go.
int waiting = 0;
std::chrono::milliseconds delay{0};
std::vector<FolderSync> syncs;

std::string trimmed(std::string folder)
{
    // Keeps a lone "/", so "/tmp/a//" becomes "/tmp/a" and "/" stays "/"; both sides of the folder
    // comparison go through this.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

void noteFolder(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    std::error_code ec;
    // The path is read from the descriptor's link under /proc; if that fails, nothing is recorded,
    // and if the listing fails, the names read so far are kept.
    const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec)
        return;
    FolderSync sync{path.string(), {}};
    for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        sync.names.insert(it->path().filename().string());
    // Only the push is locked, so the listing above does not block other threads.
    std::lock_guard lock(mutex);
    syncs.push_back(std::move(sync));
}

} // namespace

void setFsyncDelay(std::chrono::milliseconds d)
{
    std::lock_guard lock(mutex);
    delay = d;
}

void hold()
{
    std::lock_guard lock(mutex);
    holding = true;
}

void release()
{
    {
        std::lock_guard lock(mutex);
        holding = false;
    }
    changed.notify_all();
}

bool waitUntilHeld(int count, std::chrono::seconds limit)
{
    std::unique_lock lock(mutex);
    // This works because fsync notifies after raising waiting; the result is false if the limit
    // passes with fewer callers held.
    return changed.wait_for(lock, limit, [count] { return waiting >= count; });
}

std::vector<FolderSync> folderSyncs()
{
    std::lock_guard lock(mutex);
    return syncs;
}

void clearFolderSyncs()
{
    std::lock_guard lock(mutex);
    syncs.clear();
}

bool folderSyncedWith(const std::string &folder, const std::string &name)
{
    const std::string wanted = trimmed(std::filesystem::weakly_canonical(folder).string());
    for (const FolderSync &s : folderSyncs())
        if (trimmed(s.folder) == wanted && s.names.count(name))
            return true;
    return false;
}

} // namespace torv::test::disk

using namespace torv::test::disk;

extern "C" int fsync(int fd)
{
    noteFolder(fd);
    std::chrono::milliseconds wait{0};
    {
        // The delay is read under the lock but slept outside it, so a slow sync does not stop
        // other threads from changing the settings or passing through.
        std::unique_lock lock(mutex);
        if (holding) {
            ++waiting;
            changed.notify_all();
            changed.wait(lock, [] { return !holding; });
            --waiting;
        }
        wait = delay;
    }
    if (wait.count() > 0)
        std::this_thread::sleep_for(wait);
    using Fsync = int (*)(int);
    // Looked up once; RTLD_NEXT skips this definition, and if no other fsync is found, every call
    // fails with ENOSYS without syncing.
    static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd);
}
