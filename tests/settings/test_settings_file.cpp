#include "common/paths.h"
#include "common/runtime_error.h"
#include "detector/settings/files.h"
#include "detector/settings/settings.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace torv;
using torv::test::exists;
using torv::test::readFile;
using torv::test::TempDir;
using torv::test::writeFile;

namespace {

std::string fileWith(const std::string &body)
{
    return "[Torv - TorvDetect v2.0 - Config]\r\n" + body;
}

int loadError(SettingsFile &file, DetectorSettings &s)
{
    try {
        file.load(s);
    } catch (const RuntimeError &e) {
        return e.number();
    }
    return 0;
}

} // namespace

TEST(SettingsFile, FirstShutdownWritesTheExactLayout)
{
    TempDir dir;
    Paths::current().configFolder = dir.path();
    const std::string path = settingsFilePath();
    EXPECT_EQ(path, dir.path() + "Torv Duruvoziruda/TorvDetect v2.ini");
    SettingsFile file(path);
    EXPECT_FALSE(file.readable());
    file.write(DetectorSettings::defaults());
    EXPECT_EQ(readFile(path), "# TorvDetect v2. Configuration\r\n"
                              "# (c) Torv Duruvoziruda\r\n"
                              "# https://www.torv-duruvoziruda.example\r\n"
                              "#\r\n"
                              "# please do not edit.\r\n"
                              "\r\n"
                              "[Torv - TorvDetect v2.0 - Config]\r\n"
                              "\r\n"
                              "Langue=Francais\r\n"
                              "UpdateAtStart=False\r\n"
                              "Alarme=False\r\n"
                              "CAR=10\r\n"
                              "Seuil=30\r\n"
                              "FrameRate=30\r\n"
                              "Resolution=20\r\n");
    // Only the settings file is left in the folder: the temporary file went.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() + "Torv Duruvoziruda"),
                            std::filesystem::directory_iterator()),
              1);

    // What the writer writes, the reader reads.
    DetectorSettings s;
    ASSERT_TRUE(file.readable());
    file.load(s);
    EXPECT_EQ(s, DetectorSettings::defaults());

    DetectorSettings custom{"Anglais", true, true, -5, 25, 40, 100};
    file.write(custom);
    DetectorSettings back;
    file.load(back);
    EXPECT_EQ(back, custom);
    EXPECT_NE(readFile(path).find("CAR=-5\r\n"), std::string::npos);
}

TEST(SettingsFile, ValueConversions)
{
    TempDir dir;
    const struct {
        const char *line;
        int error;
        DetectorSettings want;
    } cases[] = {
        {"Seuil = 25 ", 0, {"F", false, false, 1, 25, 20, 30}},
        {"UpdateAtStart=TRUE", 0, {"F", true, false, 1, 30, 20, 30}},
        {"UpdateAtStart=1", 0, {"F", true, false, 1, 30, 20, 30}},
        {"UpdateAtStart=0", 0, {"F", false, false, 1, 30, 20, 30}},
        {"Alarme=true", 0, {"F", false, true, 1, 30, 20, 30}},
        {"Seuil=12.5", 0, {"F", false, false, 1, 12, 20, 30}},
        {"Seuil=13.5", 0, {"F", false, false, 1, 14, 20, 30}},
        {"UpdateAtStart=oui", 13, {}},
        {"Seuil=40000", 6, {}},
        {"Seuil=", 13, {}},
    };
    for (const auto &c : cases) {
        // The case's line comes first: the first match wins over the later plain values.
        const std::string path = dir.file("c.ini");
        writeFile(path,
                  fileWith(std::string(c.line) + "\r\nLangue=F\r\nUpdateAtStart=False\r\nAlarme=False\r\n"
                                                 "CAR=1\r\nSeuil=30\r\nFrameRate=30\r\nResolution=20\r\n"));
        SettingsFile file(path);
        DetectorSettings s;
        EXPECT_EQ(loadError(file, s), c.error) << c.line;
        if (c.error == 0) {
            EXPECT_EQ(s, c.want) << c.line;
        }
    }
    const std::string path = dir.file("crlf.ini");
    writeFile(path, fileWith("Langue=Francais%CRLF%\r\n"));
    SettingsFile file(path);
    DetectorSettings s;
    EXPECT_EQ(loadError(file, s), 13); // UpdateAtStart is missing
    EXPECT_EQ(s.Langue, "Francais\r\n");
}

TEST(SettingsFile, FailedLoadKeepsTheStoredValuesOfUnreadKeys)
{
    TempDir dir;
    const std::string path = dir.file("s.ini");
    // Read order: Langue, UpdateAtStart, Alarme, Resolution, Seuil, CAR, FrameRate.
    writeFile(path, fileWith("Langue=Anglais\r\nUpdateAtStart=True\r\nAlarme=True\r\nResolution=abc\r\n"
                             "Seuil=25\r\nCAR=5\r\n"));
    SettingsFile file(path);
    DetectorSettings s;
    EXPECT_EQ(loadError(file, s), 13);
    EXPECT_EQ(s.Langue, "Anglais");
    EXPECT_TRUE(s.UpdateAtStart);
    EXPECT_TRUE(s.Alarme);
    EXPECT_EQ(s.Seuil, 0);
    EXPECT_EQ(s.CAR, 0);

    // Unchanged unread fields keep what the file held (the default where that could not be
    // read); a field the user changed meanwhile is written with its new value.
    s.CAR = 7;
    const std::string text = file.text(s);
    EXPECT_NE(text.find("Langue=Anglais\r\n"), std::string::npos);
    EXPECT_NE(text.find("UpdateAtStart=True\r\n"), std::string::npos);
    EXPECT_NE(text.find("Seuil=25\r\n"), std::string::npos);
    EXPECT_NE(text.find("CAR=7\r\n"), std::string::npos);
    EXPECT_NE(text.find("Resolution=20\r\n"), std::string::npos);
    EXPECT_NE(text.find("FrameRate=30\r\n"), std::string::npos);
    file.write(s);
    DetectorSettings again;
    SettingsFile reread(path);
    reread.load(again);
    EXPECT_EQ(again, (DetectorSettings{"Anglais", true, true, 7, 25, 20, 30}));
}

TEST(SettingsFile, FolderOrLockedFileIsNotRead)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder.ini"));
    EXPECT_FALSE(SettingsFile(dir.file("folder.ini")).readable());

    const std::string path = dir.file("locked.ini");
    writeFile(path, fileWith("Langue=Anglais\r\n"));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDWR);
        ::flock(fd, LOCK_EX);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    SettingsFile file(path);
    EXPECT_FALSE(file.readable());
    try {
        file.write(DetectorSettings::defaults());
        ADD_FAILURE() << "a file held by another program was written";
    } catch (const RuntimeError &e) {
        EXPECT_EQ(e.number(), 75);
    }
    EXPECT_EQ(readFile(path), fileWith("Langue=Anglais\r\n"));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(file.readable());
}

TEST(SettingsFile, AValueSetDuringTheRunIsWrittenEvenWhenItIsAStartValue)
{
    TempDir dir;
    const std::string path = dir.file("s.ini");
    // UpdateAtStart does not convert: it and every key read after it are left unread.
    writeFile(path, fileWith("Langue=Anglais\r\nUpdateAtStart=oui\r\nAlarme=True\r\nResolution=30\r\n"
                             "Seuil=25\r\nCAR=5\r\nFrameRate=40\r\n"));
    SettingsFile file(path);
    DetectorSettings s;
    EXPECT_EQ(loadError(file, s), 13);
    // The run chooses ring mode and answers No to the update question: values that equal the
    // record's start values (false), and a start delay of 0.
    s.UpdateAtStart = false;
    s.Alarme = false;
    s.CAR = 0;
    file.write(s);
    DetectorSettings again;
    SettingsFile reread(path);
    reread.load(again);
    EXPECT_EQ(again, (DetectorSettings{"Anglais", false, false, 0, 25, 30, 40}));

    // An empty language chosen after a failed read is written empty too.
    writeFile(path, fileWith("Langue=Anglais\r\nUpdateAtStart=True\r\nAlarme=True\r\nResolution=x\r\n"));
    SettingsFile second(path);
    DetectorSettings t;
    EXPECT_EQ(loadError(second, t), 13);
    t.Langue = "";
    EXPECT_NE(second.text(t).find("\r\nLangue=\r\n"), std::string::npos);
}

TEST(SettingsFile, ALinkIsWrittenThroughToItsTarget)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("real"));
    std::filesystem::create_directories(dir.file("conf"));
    const struct {
        const char *link;   // in conf/
        const char *target; // what the link holds
        const char *file;   // the file written, under dir
    } cases[] = {
        {"relative.ini", "../real/relative.ini", "real/relative.ini"},
        {"absolute.ini", nullptr, "real/absolute.ini"}, // nullptr: the file's absolute path
        {"dangling.ini", "../real/new/dangling.ini", "real/new/dangling.ini"},
        {"chained.ini", "relative.ini", "real/relative.ini"},
    };
    writeFile(dir.file("real/relative.ini"), "old");
    writeFile(dir.file("real/absolute.ini"), "old");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        const std::string link = dir.file(std::string("conf/") + c.link);
        std::filesystem::create_symlink(c.target ? std::string(c.target) : dir.file(c.file), link);
        // An existing file keeps its permissions; a new one gets the usual ones.
        const bool existed = exists(dir.file(c.file));
        ::chmod(dir.file(c.file).c_str(), 0600);
        SettingsFile(link).write(DetectorSettings::defaults());
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_NE(readFile(dir.file(c.file)).find("Langue=Francais\r\n"), std::string::npos);
        struct stat st {};
        ASSERT_EQ(::stat(dir.file(c.file).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, existed ? 0600u : 0644u);
    }
    // No temporary file is left beside the link or the targets.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("conf")),
                            std::filesystem::directory_iterator()),
              4);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("real")),
                            std::filesystem::directory_iterator()),
              3);
}

TEST(SettingsFile, AFileWithoutWritePermissionIsReportedAndLeftAlone)
{
    // Root ignores permissions: the write runs in a child process as the unprivileged user.
    TempDir dir;
    const std::string path = dir.file("readonly.ini");
    const std::string before = fileWith("Langue=Anglais\r\n");
    writeFile(path, before);
    ::chmod(dir.path().c_str(), 0777); // the folder is writable: only the file's permission stops it
    ::chmod(path.c_str(), 0444);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                 ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(3);
        std::string what = "written";
        try {
            SettingsFile(path).write(DetectorSettings::defaults());
        } catch (const RuntimeError &e) {
            what = std::to_string(e.number()) + " " + e.description();
        }
        (void)!::write(report[1], what.data(), what.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string what;
    char buf[512];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;)
        what.append(buf, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not become nobody";
    EXPECT_EQ(what, "75 Cannot write the settings file " + path + ": Permission denied");
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
        1);
}

TEST(SettingsFile, ANamedPipeNeitherBlocksNorIsReplaced)
{
    TempDir dir;
    const std::string fifo = dir.file("pipe.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nobody writes into the pipe: an open that waited for a writer would hang the test.
    SettingsFile file(fifo);
    EXPECT_FALSE(file.readable());
    EXPECT_FALSE(FileInUse(fifo));
    {
        torv::test::ScriptedDialogs dialogs;
        torv::test::DialogsScope scope(&dialogs);
        EXPECT_EQ(ReadWholeFile(fifo), ""); // reported (identifier 47), not waited on
        EXPECT_EQ(dialogs.shown.size(), 1u);
    }
    try {
        file.write(DetectorSettings::defaults());
        ADD_FAILURE() << "a named pipe was replaced";
    } catch (const RuntimeError &e) {
        EXPECT_EQ(e.number(), 75);
        EXPECT_EQ(e.description(), "Cannot write the settings file " + fifo + ": it is not a plain file");
    }
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
