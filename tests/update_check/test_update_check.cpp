// The update check against a local HTTP server, and the menu operations of the update and help.
#include "common/dialogs.h"
#include "common/paths.h"
#include "common/runtime_error.h"
#include "detector/settings/language.h"
#include "detector/settings/settings.h"
#include "detector/update/check_for_update.h"
#include "detector/update/launcher.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_server.h"
#include "tests/update_check/desktop_doubles.h"
#include "torv/version.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QObject>
#include <QUrl>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace torv;
using torv::test::exists;
using torv::test::readFile;
using torv::test::reportedIds;
using torv::test::ScriptedDialogs;
using torv::test::TempDir;
using torv::test::TestHttpServer;
using torv::test::UrlRecorder;
using torv::test::writeFile;

namespace {

// Takes the place of the real launcher: it records each start request and returns succeed, so a
// test can check what would have started and can make a start fail.
class RecordingLauncher : public Launcher {
  public:
    struct Call {
        std::string program;
        std::vector<std::string> arguments;
        std::string folder;
    };
    std::vector<Call> calls;
    bool succeed = true;

    bool startDetached(const std::string &program, const std::vector<std::string> &arguments,
                       const std::string &workingFolder) override
    {
        calls.push_back({program, arguments, workingFolder});
        return succeed;
    }
};

// A program folder of its own, a server folder, and the seams replaced, for each test.
class UpdateFixture : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Paths::current() is shared by the whole process; it is saved here and restored in
        // TearDown so one test's program folder does not carry into the next.
        m_savedPaths = Paths::current();
        Paths::current().programFolder = program.path();
        Dialogs::setCurrent(&dialogs);
        Launcher::setCurrent(&launcher);
        // With no language file selected, texts fall back to their built-in wording unless a test
        // writes one.
        LanguageFile().clear();
    }
    void TearDown() override
    {
        Paths::current() = m_savedPaths;
        Dialogs::setCurrent(nullptr);
        Launcher::setCurrent(nullptr);
        LanguageFile().clear();
    }

    // Update.cfg naming the server's file "info.txt" and the local version file Version.ver.
    void configure(const std::string &installed, const std::string &serverFile = "/info.txt")
    {
        // Lines end with CRLF; the LOC line names the version file from the program folder, with a
        // leading backslash.
        writeFile(program.file("Update.cfg"),
                  "ADR " + server.url(serverFile) + "\r\nLOC \\Version.ver\r\nTIT Torv Detect\r\n");
        writeFile(program.file("Version.ver"), "VER " + installed + "\r\n");
    }

    void serve(const std::string &body) { writeFile(root.file("info.txt"), body); }

    TempDir program;
    TempDir root;
    // Declared after root, so root's folder exists before the server starts serving it, since
    // members are built in declaration order.
    TestHttpServer server{root.path()};
    ScriptedDialogs dialogs;
    RecordingLauncher launcher;

  private:
    Paths m_savedPaths;
};

struct VersionCase {
    const char *name;
    const char *installed;
    const char *serverFile; // content of the update information file
    bool newer;
    std::vector<int> reported;
};

TEST_F(UpdateFixture, ComparesTheInstalledVersionWithTheLastLineOfTheServerFile)
{
    // Each case gives the installed version and the served file, then whether an update is
    // expected and which error report numbers the dialogs must show; for "beyond 16 bits",
    // removing the dots gives 33000, above 32767.
    const VersionCase cases[] = {
        {"newer offered", "2.0.0.0", "CMV 2.0.0.1;Nouveau;http://x/s.ups\r\n", true, {}},
        {"same version", "2.0.0.0", "CMV 2.0.0.0;Rien;http://x/s.ups\r\n", false, {}},
        {"older offered", "2.0.0.1", "CMV 2.0.0.0;a;b\r\n", false, {}},
        // 20010 against 2010: numbers, not versions, are compared.
        {"digits per part differ", "2.0.0.10", "CMV 2.0.1.0;a;b\r\n", false, {}},
        {"only the last line counts", "2.0.0.0", "TIT x\r\nCMV 1.0.0.0;a;b\r\nCMV 2.0.0.5;c;d\r\n", true, {}},
        {"an earlier newer line is ignored", "2.0.0.0", "CMV 2.0.0.5;a;b\r\nCMV 1.0.0.0;c;d", false, {}},
        {"no ';': the whole line is the field", "2.0.0.0", "CMV 2.0.0.2", true, {}},
        {"lines ended by CR alone", "2.0.0.0", "CMV 1.0.0.0;a;b\rCMV 2.0.0.3;c;d\r", true, {}},
        {"beyond 16 bits", "2.0.0.0", "CMV 3.3.0.0.0;a;b\r\n", false, {46}},
        {"ends with an empty line", "2.0.0.0", "CMV 2.0.0.1;a;b\r\n\r\n", false, {46}},
        {"last line too short", "2.0.0.0", "CMV\r\n", false, {46}},
        {"empty file", "2.0.0.0", "", false, {46}},
        {"offered version not a number", "2.0.0.0", "CMV 2.x.0.1;a;b\r\n", false, {46}},
        {"installed version not a number", "deux", "CMV 2.0.0.1;a;b\r\n", false, {46}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case clears the dialogs and removes any ver.tmp left behind, so an earlier case's
        // file cannot satisfy or spoil the check below.
        dialogs.shown.clear();
        std::remove(program.file("ver.tmp").c_str());
        configure(c.installed);
        serve(c.serverFile);

        EXPECT_EQ(CheckForUpdate(), c.newer);
        EXPECT_EQ(reportedIds(dialogs), c.reported);
        // The server's file never stays behind, failures included.
        EXPECT_FALSE(exists(program.file("ver.tmp")));
    }
}

TEST_F(UpdateFixture, AsksTheServerOnceWithTheDetectorsAgent)
{
    // The agent route offers a newer version only to the agent its address names.
    configure("2.0.0.0", "/_t/agent/Velmora");
    EXPECT_TRUE(CheckForUpdate());
    EXPECT_EQ(server.hits("/_t/agent/Velmora"), 1);
    configure("2.0.0.0", "/_t/agent/Other");
    EXPECT_FALSE(CheckForUpdate());
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(UpdateFixture, TheShippedConfigurationAndVersionFileServeTheCheck)
{
    // Reads the configuration and version file that ship with the program from the source tree.
    const std::string shipped = std::string(TORV_SOURCE_DIR) + "/assets/program/";
    std::string config = readFile(shipped + "Update.cfg");
    // The shipped address points at the maker's server: this one stands in for it.
    config.replace(0, config.find('\r'), "ADR " + server.url("/info.txt"));
    writeFile(program.file("Update.cfg"), config);
    const std::string version = readFile(shipped + "version.ver");
    writeFile(program.file("version.ver"), version);
    // The shipped version file must begin with "VER " followed by the program's own version text.
    EXPECT_EQ(version.substr(0, 4 + std::string(version::text).size()), std::string("VER ") + version::text);

    serve(std::string("CMV ") + version::text + ";a;b\r\n");
    EXPECT_FALSE(CheckForUpdate());
    serve("CMV 9.9.9.9;a;b\r\n");
    EXPECT_TRUE(CheckForUpdate());
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(UpdateFixture, AFailedDownloadAnswersFalseWithoutAReport)
{
    // Beyond 1 MiB the update information file is refused unread.
    for (const char *path : {"/_t/404", "/_t/cut", "/missing.txt", "/_t/bytes/2000000", "/_t/endless"}) {
        SCOPED_TRACE(path);
        dialogs.shown.clear();
        configure("2.0.0.0", path);
        EXPECT_FALSE(CheckForUpdate());
        EXPECT_TRUE(dialogs.shown.empty());
        EXPECT_FALSE(exists(program.file("ver.tmp")));
    }
}

TEST_F(UpdateFixture, ABrokenConfigurationIsReportedBeforeAnyRequest)
{
    struct Broken {
        const char *name;
        const char *config; // nullptr: no Update.cfg
        bool versionFile;
        std::vector<int> reported;
    };
    // These strings are kept outside the array because the cases hold c_str pointers into them, so
    // they must outlive the loop.
    const std::string adr = "ADR " + server.url("/info.txt");
    const std::string single = adr + "\r\n";
    const std::string shortLoc = adr + "\r\nLOC\r\n";
    const std::string good = adr + "\r\nLOC \\Version.ver\r\n";
    const Broken cases[] = {
        {"Update.cfg missing", nullptr, true, {46}},
        {"Update.cfg with a single line", single.c_str(), true, {46}},
        {"second line too short", shortLoc.c_str(), true, {46}},
        // ReadWholeFile reports the missing file, then the empty text is too short.
        {"local version file missing", good.c_str(), false, {47, 46}},
    };
    // A newer version is served throughout, so the zero hits checked at the end show that no
    // broken setup reached the server.
    serve("CMV 9.0.0.0;a;b\r\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        // Both files are removed first so one case's files do not carry into the next.
        std::remove(program.file("Update.cfg").c_str());
        std::remove(program.file("Version.ver").c_str());
        if (c.config)
            writeFile(program.file("Update.cfg"), c.config);
        if (c.versionFile)
            writeFile(program.file("Version.ver"), "VER 2.0.0.0");
        EXPECT_FALSE(CheckForUpdate());
        EXPECT_EQ(reportedIds(dialogs), c.reported);
    }
    EXPECT_EQ(server.hits("/info.txt"), 0);
}

TEST_F(UpdateFixture, AConfigurationHeldByAnotherProgramAnswersFalseQuietly)
{
    configure("2.0.0.0");
    serve("CMV 2.0.0.1;a;b\r\n");
    // An exclusive flock taken through another descriptor makes the check give up before
    // downloading and without a dialog; closing the descriptor drops the lock.
    const int fd = ::open(program.file("Update.cfg").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_FALSE(CheckForUpdate());
    ::close(fd);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(server.hits("/info.txt"), 0);
    // Released, the same files offer the update.
    EXPECT_TRUE(CheckForUpdate());
}

TEST(VersionNumber, RemovesTheDotsAndReadsA16BitNumber)
{
    EXPECT_EQ(versionNumber("2.0.0.1"), 2001);
    EXPECT_EQ(versionNumber("2.0.10.0"), 20100);
    EXPECT_EQ(versionNumber("2.0.0.0\r\n"), 2000);
    // "3.3.0.0.0" gives 33000, past the 16-bit range, and an empty text is not a number; each must
    // throw RuntimeError with the number the test expects.
    try {
        versionNumber("3.3.0.0.0");
        ADD_FAILURE() << "no overflow";
    } catch (const RuntimeError &e) {
        EXPECT_EQ(e.number(), 6);
    }
    try {
        versionNumber("");
        ADD_FAILURE() << "no type mismatch";
    } catch (const RuntimeError &e) {
        EXPECT_EQ(e.number(), 13);
    }
}

TEST(ProcessLauncher, StartsTheProgramWithItsArgumentsAsGivenWithoutAShell)
{
    TempDir dir;
    const std::string script = dir.file("record.sh");
    // The script prints its working folder and then each argument followed by "|". It writes a
    // temporary file and renames it, so args.txt only appears complete.
    writeFile(script, "#!/bin/sh\nprintf '%s|' \"$PWD\" \"$@\" > \"$PWD/args.tmp\"\nmv \"$PWD/args.tmp\" "
                      "\"$PWD/args.txt\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ProcessLauncher launcher;
    // The arguments hold a space, a shell command substitution and an empty string; a shell would
    // split them, drop the empty one or create x.
    EXPECT_TRUE(launcher.startDetached(script, {"a b", "$(touch x);", ""}, dir.path()));
    // The program runs detached, so this polls every 20 ms up to 1500 times, about 30 seconds.
    for (int i = 0; i < 1500 && !exists(dir.file("args.txt")); ++i)
        ::usleep(20000);
    // The working folder, then each argument unchanged: no shell saw them.
    const std::string folder = dir.path().substr(0, dir.path().size() - 1);
    EXPECT_EQ(readFile(dir.file("args.txt")), folder + "|a b|$(touch x);||");
    EXPECT_FALSE(exists(dir.file("x")));
    // A program that does not exist cannot start, so the real launcher returns false.
    EXPECT_FALSE(launcher.startDetached(dir.file("absent"), {}, dir.path()));
}

// A language file with the texts of the update offer and question.
void writeUpdateTexts(const TempDir &program)
{
    std::filesystem::create_directories(program.file("Langues"));
    // Writes texts under the section the detector reads; "%CRLF%" in a text becomes a line break,
    // as the expected box text below shows.
    writeFile(program.file("Langues/Test.lng"), "[Torv - TorvDetect - Main]\r\n"
                                                "UpdateMess1=Nouvelle version.\r\n"
                                                "UpdateMess2=Lancer ?%CRLF%Oui ou non\r\n"
                                                "UpdateTitre=Mise à jour\r\n"
                                                "OptUpd=Chercher au lancement ?\r\n"
                                                "OptionsTitre=Options\r\n");
    LanguageFile() = program.file("Langues/Test.lng");
}

TEST_F(UpdateFixture, TheOfferStartsTheUpdaterOnYesOnly)
{
    writeUpdateTexts(program);
    // A No answer leaves nothing started; each offer shows one box, so after the second call
    // shown[1] is the box that was answered Yes.
    dialogs.answers = {Dialogs::Answer::No};
    EXPECT_FALSE(OfferUpdate());
    EXPECT_TRUE(launcher.calls.empty());

    dialogs.answers = {Dialogs::Answer::Yes};
    EXPECT_TRUE(OfferUpdate());
    ASSERT_EQ(launcher.calls.size(), 1u);
    // The updater is the file Update in the program folder, started with no arguments.
    EXPECT_EQ(launcher.calls[0].program, updaterProgramPath());
    EXPECT_EQ(launcher.calls[0].program, program.file("Update"));
    EXPECT_TRUE(launcher.calls[0].arguments.empty());

    ASSERT_EQ(dialogs.shown.size(), 2u);
    const auto &box = dialogs.shown[1];
    // UpdateMess1, an empty line, then UpdateMess2 with "%CRLF%" turned into CRLF.
    EXPECT_EQ(box.text, "Nouvelle version.\r\n\r\nLancer ?\r\nOui ou non");
    EXPECT_EQ(box.caption, "Mise à jour");
    EXPECT_EQ(box.icon, Dialogs::Icon::Information);
    EXPECT_EQ(box.buttons, Dialogs::Buttons::YesNo);
}

TEST_F(UpdateFixture, MettreAJourStartsAnExistingUpdaterWithoutArguments)
{
    // No Update file exists yet, so the result is false and nothing is launched.
    EXPECT_FALSE(StartUpdater());
    EXPECT_TRUE(launcher.calls.empty());

    writeFile(program.file("Update"), "#!/bin/sh\n");
    EXPECT_TRUE(StartUpdater());
    ASSERT_EQ(launcher.calls.size(), 1u);
    EXPECT_EQ(launcher.calls[0].program, program.file("Update"));
    EXPECT_TRUE(launcher.calls[0].arguments.empty());
    // The working folder is the program folder, including its trailing "/".
    EXPECT_EQ(launcher.calls[0].folder, program.path());

    // An updater that cannot be started is a run-time error for the handler's trap, so the
    // detector does not close.
    launcher.succeed = false;
    EXPECT_THROW(StartUpdater(), RuntimeError);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(UpdateFixture, UpdateAuLancementFollowsTheAnswer)
{
    writeUpdateTexts(program);
    DetectorSettings settings;
    // The three answers are used in order, one per call, and the setting follows each answer.
    dialogs.answers = {Dialogs::Answer::Yes, Dialogs::Answer::No, Dialogs::Answer::No};
    EXPECT_TRUE(AskUpdateAtStart(settings));
    EXPECT_TRUE(settings.UpdateAtStart);
    EXPECT_FALSE(AskUpdateAtStart(settings));
    EXPECT_FALSE(settings.UpdateAtStart);
    EXPECT_FALSE(AskUpdateAtStart(settings));
    EXPECT_FALSE(settings.UpdateAtStart);
    ASSERT_EQ(dialogs.shown.size(), 3u);
    EXPECT_EQ(dialogs.shown[0].text, "Chercher au lancement ?");
    EXPECT_EQ(dialogs.shown[0].caption, "Options");
    EXPECT_EQ(dialogs.shown[0].icon, Dialogs::Icon::None);
    EXPECT_EQ(dialogs.shown[0].buttons, Dialogs::Buttons::YesNo);
}

TEST_F(UpdateFixture, AideOpensTheHelpPageOfTheLanguage)
{
    UrlRecorder recorder;
    // File URLs go to the recorder's open slot instead of the desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    // No Aide folder exists yet, so OpenHelp returns false and opens nothing.
    EXPECT_FALSE(OpenHelp());
    EXPECT_TRUE(recorder.opened.empty());

    std::filesystem::create_directories(program.file("Aide"));
    std::filesystem::create_directories(program.file("Langues"));
    writeFile(program.file("Aide/index.html"), "<html lang=fr></html>");
    writeFile(program.file("Aide/index-en.html"), "<html lang=en></html>");
    // The language's HelpPage picks the page inside Aide; a missing page, or a path that leaves
    // the folder, falls back to index.html.
    const struct {
        const char *helpPage; // the language's HelpPage text; nullptr: no language file
        const char *opened;
    } cases[] = {
        {nullptr, "Aide/index.html"},
        {"index.html", "Aide/index.html"},
        {"index-en.html", "Aide/index-en.html"},
        {"index-xx.html", "Aide/index.html"}, // its page is missing
        {"../Update.cfg", "Aide/index.html"}, // not a file of the help folder
    };
    writeFile(program.file("Update.cfg"), "ADR x\r\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.helpPage ? c.helpPage : "no language");
        if (c.helpPage) {
            writeFile(program.file("Langues/L.lng"),
                      std::string("[Torv - TorvDetect - Main]\r\nHelpPage=") + c.helpPage + "\r\n");
            LanguageFile() = program.file("Langues/L.lng");
        } else {
            LanguageFile().clear();
        }
        recorder.opened.clear();
        EXPECT_TRUE(OpenHelp());
        ASSERT_EQ(recorder.opened.size(), 1u);
        // The expected URL is the file URL of the page's absolute path.
        EXPECT_EQ(recorder.opened[0], QUrl::fromLocalFile(QString::fromStdString(program.file(c.opened))));
    }
    EXPECT_TRUE(dialogs.shown.empty());
    // Removing the handler matters, because the next test relies on file URLs having none.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

TEST_F(UpdateFixture, HelpThatNoProgramCanShowIsAPlainMessageNamingTheFile)
{
    // No handler for local files (the offscreen desktop has none): a message, not an error report.
    std::filesystem::create_directories(program.file("Aide"));
    writeFile(program.file("Aide/index.html"), "<html></html>");
    // Runs once with the built-in text and once with the language's HelpNotOpened text; the file
    // path always follows on a line of its own.
    for (const bool withLanguage : {false, true}) {
        SCOPED_TRACE(withLanguage);
        if (withLanguage) {
            std::filesystem::create_directories(program.file("Langues"));
            writeFile(program.file("Langues/L.lng"),
                      "[Torv - TorvDetect - Main]\r\nHelpNotOpened=Pas d'aide.\r\n");
            LanguageFile() = program.file("Langues/L.lng");
        }
        dialogs.shown.clear();
        EXPECT_FALSE(OpenHelp());
        ASSERT_EQ(dialogs.shown.size(), 1u);
        const auto &box = dialogs.shown[0];
        EXPECT_EQ(box.text, std::string(withLanguage ? "Pas d'aide."
                                                     : "The help could not be opened: no program is "
                                                       "set to show this file.") +
                                "\r\n" + program.file("Aide/index.html"));
        EXPECT_EQ(box.icon, Dialogs::Icon::Warning);
        EXPECT_EQ(box.buttons, Dialogs::Buttons::Ok);
        // Number 0 shows that no run-time error was left pending, so the result was a plain
        // message and not an error report.
        EXPECT_EQ(PendingError::current().number, 0);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Qt's desktop services need an application object; it is built first and sees the arguments
    // before Google Test parses them.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
