/*
 * Tests of the settings file helpers: which paths count as an existing file, whether another
 * process's lock marks a file as in use, reading a whole file with its failure shown through
 * scripted dialogs, and how the app-data folder path ends. LockHolder forks a child that takes an
 * flock or fcntl lock and signals over a pipe once it holds it, so each check runs only while the
 * lock is really held.
 */
#include "common/paths.h"
#include "detector/settings/files.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace torv;
using torv::test::TempDir;
using torv::test::writeFile;

TEST(FileHelpers, FileExists)
{
    TempDir dir;
    writeFile(dir.file("plain.txt"), "x");
    writeFile(dir.file("readonly.txt"), "x");
    ::chmod(dir.file("readonly.txt").c_str(), 0444);
    writeFile(dir.file(".hidden"), "x");
    std::filesystem::create_directory(dir.file("folder"));
    // A read-only file still counts; a dot-named file, a folder, an empty path and a path through
    // a plain file do not.
    const struct {
        std::string path;
        bool want;
    } cases[] = {{dir.file("plain.txt"), true},   {dir.file("readonly.txt"), true},
                 {dir.file(".hidden"), false},    {dir.file("folder"), false},
                 {dir.file("missing"), false},    {"", false},
                 {dir.file("plain.txt/x"), false}};
    for (const auto &c : cases)
        EXPECT_EQ(FileExists(c.path), c.want) << c.path;
}

namespace {
// A child process that holds the file with a lock of the given kind until killed.
struct LockHolder {
    // Stays -1 if the pipe cannot be made, which the test's ASSERT_GT catches; release sets it
    // back so the destructor does nothing twice.
    pid_t pid = -1;
    LockHolder(const std::string &path, bool posixLock)
    {
        // The parent blocks reading this pipe until the child holds its lock, so FileInUse is
        // never asked too early.
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(path.c_str(), O_RDWR);
            if (posixLock) {
                // Zeroed fields give l_start and l_len of 0, which locks the whole file.
                struct flock l {};
                l.l_type = F_WRLCK;
                l.l_whence = SEEK_SET;
                ::fcntl(fd, F_SETLK, &l);
            } else {
                ::flock(fd, LOCK_EX);
            }
            (void)!::write(ready[1], "x", 1);
            ::pause();
            ::_exit(0);
        }
        char c;
        (void)!::read(ready[0], &c, 1);
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~LockHolder() { release(); }
    // The lock goes with the killed process; waitpid reaps it first so the next FileInUse sees the
    // file free.
    void release()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};
} // namespace

TEST(FileHelpers, FileInUse)
{
    TempDir dir;
    const std::string path = dir.file("held.ini");
    writeFile(path, "x");
    EXPECT_FALSE(FileInUse(dir.file("missing")));
    EXPECT_FALSE(FileInUse(path));
    for (bool posix : {false, true}) {
        LockHolder holder(path, posix);
        ASSERT_GT(holder.pid, 0);
        EXPECT_TRUE(FileInUse(path)) << (posix ? "fcntl lock" : "flock lock");
        holder.release();
        EXPECT_FALSE(FileInUse(path)) << (posix ? "fcntl lock" : "flock lock");
    }
}

TEST(FileHelpers, ReadWholeFile)
{
    TempDir dir;
    torv::test::ScriptedDialogs dialogs;
    torv::test::DialogsScope scope(&dialogs);
    writeFile(dir.file("eleven"), "VER 2.0.0.0");
    EXPECT_EQ(ReadWholeFile(dir.file("eleven")), "VER 2.0.0.0");
    // The letters a to z repeated up to 3000 bytes, so any dropped or reordered piece shows in the
    // comparison.
    std::string big;
    for (int i = 0; i < 3000; ++i)
        big += static_cast<char>('a' + i % 26);
    writeFile(dir.file("big"), big);
    EXPECT_EQ(ReadWholeFile(dir.file("big")), big);
    EXPECT_TRUE(dialogs.shown.empty());

    // A file that cannot be read is reported with identifier 47 and gives the empty text.
    EXPECT_EQ(ReadWholeFile(dir.file("missing")), "");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(dialogs.shown[0].text.find("ID : 47"), std::string::npos);
}

TEST(FileHelpers, SpecialFolderEndsWithOneSeparator)
{
    // Paths::current() is shared, so the folder is put back at the end.
    const std::string saved = Paths::current().configFolder;
    // A doubled separator becomes one and a missing one is added.
    Paths::current().configFolder = "/home/someone/.config//";
    EXPECT_EQ(GetSpecialFolderPath(kAppDataFolder), "/home/someone/.config/");
    Paths::current().configFolder = "/home/someone/.config";
    EXPECT_EQ(GetSpecialFolderPath(kAppDataFolder), "/home/someone/.config/");
    EXPECT_EQ(GetSpecialFolderPath(5), ""); // a folder the detector does not know has no location
    Paths::current().configFolder = saved;
}
