/*
 * Tests the updater's file helpers against real files in a temporary folder: appending script text
 * to a buffer, splitting a command line into words, starting a program with or without waiting,
 * and deleting a folder tree. Program runs use the helper program, whose marker file shows whether
 * it ran and when. Tree deletion is checked on hidden and read-only entries, on a link leading out
 * of the tree, on refused paths, and on a file held under an flock lock by this process.
 */
#include "updater/file_operations.h"
#include "updater_fixture.h"

#include "common/runtime_error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace torv::updater;
using torv::test::readFile;
using torv::test::TempDir;
using torv::test::writeFile;

// Each load appends to the buffer rather than replacing it, so the leading X stays; CR LF pairs
// pass through unchanged, while the single byte 0xE9 of the second file arrives as its two-byte
// UTF-8 form.
TEST(LoadScriptFile, AppendsTheTextUnchangedAndDecodesWindows1252)
{
    TempDir dir;
    writeFile(dir.file("a.txt"), "TIT A\r\nVER 1\r\n");
    writeFile(dir.file("b.txt"), "MSG caf\xe9"); // Windows-1252
    std::string buffer = "X";
    LoadScriptFile(dir.file("a.txt"), buffer);
    LoadScriptFile(dir.file("b.txt"), buffer);
    EXPECT_EQ(buffer, "XTIT A\r\nVER 1\r\nMSG caf\xc3\xa9");
    // A missing file is reported by throwing RuntimeError with error number 53, not by a return
    // value.
    try {
        LoadScriptFile(dir.file("missing"), buffer);
        FAIL() << "no error for a missing file";
    } catch (const torv::RuntimeError &e) {
        EXPECT_EQ(e.number(), 53);
    }
}

TEST(SplitCommandLine, BlanksSeparateAndQuotesGroup)
{
    EXPECT_EQ(splitCommandLine("prog a  b"), (std::vector<std::string>{"prog", "a", "b"}));
    EXPECT_EQ(splitCommandLine("\"/my apps/prog\" \"two words\" x"),
              (std::vector<std::string>{"/my apps/prog", "two words", "x"}));
    // Only double quotes group words: single quotes stay inside the word, and $( ... ) is split on
    // blanks like any other text, so nothing of a shell is interpreted.
    EXPECT_EQ(splitCommandLine("prog 'a;b' $(rm -rf x)"),
              (std::vector<std::string>{"prog", "'a;b'", "$(rm", "-rf", "x)"}));
    // Blanks alone give no words at all, not one empty word.
    EXPECT_TRUE(splitCommandLine("   ").empty());
}

TEST(LaunchAndWait, WaitsForTheProgramToEnd)
{
    TempDir dir;
    const std::string marker = dir.file("marker");
    // The helper sleeps 300 ms before writing, so the marker holding its text as soon as the call
    // returns shows that the call waited.
    ASSERT_TRUE(LaunchAndWait({TORV_UPDATER_TEST_HELPER, marker, "done", "300"}, true));
    EXPECT_EQ(readFile(marker), "done");
}

TEST(LaunchAndWait, WithoutWaitAnswersTrueEvenWhenTheProgramFails)
{
    TempDir dir;
    // Each run writes a marker of its own: the one not waited for may finish at any time.
    const std::string detached = dir.file("detached");
    // Exit code 3 is the helper's fifth argument; with wait false the answer only says that the
    // program was started.
    EXPECT_TRUE(LaunchAndWait({TORV_UPDATER_TEST_HELPER, detached, "x", "0", "3"}, false));
    // A program ending with an error counts as started when waited for too.
    const std::string waited = dir.file("waited");
    EXPECT_TRUE(LaunchAndWait({TORV_UPDATER_TEST_HELPER, waited, "y", "0", "3"}, true));
    EXPECT_EQ(readFile(waited), "y");
    // The program not waited for did run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (readFile(detached) != "x" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(readFile(detached), "x");
}

TEST(LaunchAndWait, AProgramThatCannotStartAnswersFalse)
{
    TempDir dir;
    writeFile(dir.file("notexec"), "#!/bin/sh\n");
    // Both modes refuse the same three cases: a path that does not exist, a file without execute
    // permission, and an empty argument list.
    for (bool wait : {false, true}) {
        EXPECT_FALSE(LaunchAndWait({dir.file("missing-program")}, wait));
        EXPECT_FALSE(LaunchAndWait({dir.file("notexec")}, wait)); // not executable
        EXPECT_FALSE(LaunchAndWait({}, wait));
    }
}

TEST(DeleteFolderTree, DeletesHiddenReadOnlyFilesAndNestedFolders)
{
    TempDir dir;
    const std::string top = dir.file("tree");
    // The tree holds a read-only hidden file, a nested folder, a folder whose own permissions
    // forbid removing its entries, and a link to a folder outside the tree.
    fs::create_directories(top + "/sub/deeper");
    writeFile(top + "/.hidden", "h");
    ::chmod((top + "/.hidden").c_str(), 0444);
    writeFile(top + "/sub/deeper/file", "f");
    fs::create_directories(top + "/locked");
    writeFile(top + "/locked/inside", "i");
    ::chmod((top + "/locked").c_str(), 0555); // a read-only folder
    // A link to a folder outside the tree is removed, never followed.
    fs::create_directories(dir.file("outside"));
    writeFile(dir.file("outside/keep"), "k");
    fs::create_directory_symlink(dir.file("outside"), top + "/link");

    // A trailing backslash is accepted as the end of the folder path.
    EXPECT_TRUE(DeleteFolderTree(top + "\\"));
    EXPECT_FALSE(fs::exists(top));
    // The file behind the link survives, so the link itself was removed instead of being descended
    // into.
    EXPECT_EQ(readFile(dir.file("outside/keep")), "k");
}

TEST(DeleteFolderTree, MissingFolderAndRootAnswerFalse)
{
    TempDir dir;
    EXPECT_FALSE(DeleteFolderTree(dir.file("missing/")));
    // Each spelling of the root (a slash, a backslash, or two slashes and a dot) is refused.
    EXPECT_FALSE(DeleteFolderTree("/"));
    EXPECT_FALSE(DeleteFolderTree("\\"));
    EXPECT_FALSE(DeleteFolderTree("//."));
    fs::create_directories(dir.file("kept"));
    // The folder stays, so a path with an embedded NUL byte is refused instead of being cut short
    // at the NUL.
    EXPECT_FALSE(DeleteFolderTree(dir.file("kept") + std::string("/\0x", 3)));
    EXPECT_TRUE(fs::exists(dir.file("kept")));
    writeFile(dir.file("plain"), "p");
    // A trailing slash after a plain file is refused, and the file stays.
    EXPECT_FALSE(DeleteFolderTree(dir.file("plain/")));
    EXPECT_TRUE(fs::exists(dir.file("plain")));
}

TEST(DeleteFolderTree, AFileInUseStopsTheDeletionAndStays)
{
    TempDir dir;
    const std::string top = dir.file("tree");
    fs::create_directories(top + "/busy");
    writeFile(top + "/busy/open.log", "in use");
    const int fd = ::open((top + "/busy/open.log").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // An exclusive flock lock taken by this process plays the part of another program holding the
    // file.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0); // another holder of the file
    EXPECT_TRUE(fileLockedByOther(top + "/busy/open.log"));

    // The locked file makes the whole call answer false, and both the file and its folder stay.
    EXPECT_FALSE(DeleteFolderTree(top + "/"));
    EXPECT_EQ(readFile(top + "/busy/open.log"), "in use");
    EXPECT_TRUE(fs::exists(top + "/busy"));
    ::close(fd);

    // Once the descriptor is closed the lock is gone, and the same call then succeeds.
    EXPECT_FALSE(fileLockedByOther(top + "/busy/open.log"));
    EXPECT_TRUE(DeleteFolderTree(top + "/"));
    EXPECT_FALSE(fs::exists(top));
}
