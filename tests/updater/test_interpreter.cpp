/*
 * Tests the script interpreter of Updater, and its loading of configuration and language files,
 * inside a temporary program folder. Each test puts script text into the state's Text1 buffer and
 * runs it under a trust level. It then checks the state fields, the log gathered in Text2, the
 * files on disk, and the dialogs that ScriptedDialogs records in place of real ones. A failing
 * line ends the run, shows one error box holding the whole line, and leaves the lines not yet run
 * in Text1. Changing lines are refused under Unsigned trust, and KEY is accepted only under
 * Configuration.
 */
#include "updater_fixture.h"

#include "updater/file_operations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace torv::updater;
using torv::Dialogs;
using namespace torv::test;

// Members are built in declaration order, so the dialog recorder and its scope exist before the
// Updater; SetUp installs the language file before any test runs a script.
class Interpreter : public ::testing::Test {
  protected:
    TempDir prog;
    ScriptedDialogs dialogs;
    DialogsScope scope{&dialogs};
    Updater u{prog.path(), "Update"};

    void SetUp() override { installLanguageFile(prog.path()); }

    // The script is appended to Text1, so any text an earlier run left there stays ahead of it.
    void run(const std::string &script, Updater::Trust trust = Updater::Trust::Local)
    {
        u.state().Text1 += script;
        u.runScript(trust);
    }
    // Builds the expected error box: the language file's GenericErrorDialog text, with %ERROR%
    // replaced by the error and %CML% by the failing line.
    std::string errorBox(const std::string &error, const std::string &line) const
    {
        return replaceAll(replaceAll(lngCrlf("GenericErrorDialog"), "%ERROR%", error), "%CML%", line);
    }
    std::vector<std::string> log() const { return logLines(u.state().Text2); }
};

TEST_F(Interpreter, LineEndsOfEveryKindAndALastLineWithoutOne)
{
    // Each kind of line end is tried, with a doubled end giving an empty line and a last ADR line
    // that has no end; a fresh Updater for each kind keeps one run's state from hiding a failure
    // of the next.
    for (const std::string eol : {"\r\n", "\n", "\r"}) {
        Updater fresh(prog.path(), "Update");
        fresh.state().Text1 = "TIT Title" + eol + eol + "VER 1.0" + eol + "ADR http://h/u";
        fresh.runScript(Updater::Trust::Local);
        EXPECT_EQ(fresh.state().UpdateTitle, "Title");
        EXPECT_EQ(fresh.state().LocalVersion, "1.0");
        EXPECT_EQ(fresh.state().ServerInfoUrl, "http://h/u");
        EXPECT_FALSE(fresh.state().UpdateFailed);
    }
    // The empty line between the doubled ends is skipped without any dialog.
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Interpreter, PathRuleAndTheFourthCharacter)
{
    // A path starting with a backslash is taken under the program folder; a path starting with a
    // slash is kept as it is.
    run("LOC \\version.ver\r\n");
    EXPECT_EQ(u.state().LocalVersionFile, prog.path() + "version.ver");
    // The argument starts at the fourth character whatever that is, so a tab after TIT works and
    // VER followed by a blank sets an empty version.
    run("LOC /opt/x/version.ver\r\nTIT\tTabbed\r\nVER \r\n");
    EXPECT_EQ(u.state().LocalVersionFile, "/opt/x/version.ver");
    EXPECT_EQ(u.state().UpdateTitle, "Tabbed");
    EXPECT_EQ(u.state().LocalVersion, "");
    // Backslashes inside the path are turned into slashes after the program folder is put in
    // front.
    EXPECT_EQ(u.pathRule("\\a\\b.txt"), prog.path() + "a/b.txt");
}

TEST_F(Interpreter, FailuresEndTheRunWithTheWholeLineInTheDialog)
{
    struct Case {
        std::string line, error;
    };
    // Commands are matched with case, so mkd is unknown just like a blank line; the texts without
    // lng are fixed error messages, and the others come from the language file.
    const std::vector<Case> cases = {
        {"mkd \\lower", lng("UnknownCommand")},
        {"   ", lng("UnknownCommand")},
        {"ADR", "Invalid procedure call or argument"}, // too short for its argument
        {"DWN http://127.0.0.1:1/x", "Invalid procedure call or argument"},
        {"CMV 2.0;only one field", "Invalid procedure call or argument"},
        {"MKD \\no\\parent", "Path not found"},
        {"RMD \\missing", "Path not found"},
        {"DEL \\missing.txt", "File not found"},
        {"DEL \\*.nothing", "File not found"},
        {"EXE \\missing-program", lng("LaunchError")},
        {"ERD \\missing", lng("EraseDirectoryError")},
        {std::string("MKD \\a\0b", 8), "Bad file name or number"},
        {std::string("ERD \\\0x", 7), "Bad file name or number"},
    };
    for (const auto &c : cases) {
        Updater fresh(prog.path(), "Update");
        dialogs.shown.clear();
        fresh.state().Text1 = c.line + "\r\nTIT after\r\n";
        fresh.runScript(Updater::Trust::Local);
        // Exactly one dialog is shown: the failure shows its box once, and no later line runs to
        // show another.
        ASSERT_EQ(dialogs.shown.size(), 1u) << c.line;
        EXPECT_EQ(dialogs.shown[0].text, errorBox(c.error, c.line)) << c.line;
        EXPECT_EQ(dialogs.shown[0].icon, Dialogs::Icon::Error);
        EXPECT_EQ(dialogs.shown[0].caption, "Update");
        EXPECT_TRUE(fresh.state().UpdateFailed && fresh.state().UpdateAttempted) << c.line;
        // The rest stays in the buffer, not run.
        EXPECT_EQ(fresh.state().UpdateTitle, "") << c.line;
        // Text1 keeps the TIT line that was never run, since the run stopped before it.
        EXPECT_EQ(fresh.state().Text1, "TIT after\r\n") << c.line;
    }
}

TEST_F(Interpreter, FolderCommandsAndTheirLogLines)
{
    fs::create_directories(prog.file("full/sub"));
    writeFile(prog.file("full/sub/.hidden"), "x");
    // MKD makes one level at a time, RMD removes only an empty folder, and ERD removes a whole
    // tree even with a hidden file two levels down.
    run("MKD \\new\r\nMKD \\new\\inner\r\nRMD \\new\\inner\r\nERD \\full\r\n");
    EXPECT_FALSE(u.state().UpdateFailed);
    EXPECT_TRUE(fs::is_directory(prog.file("new")));
    EXPECT_FALSE(fs::exists(prog.file("new/inner")));
    EXPECT_FALSE(fs::exists(prog.file("full")));
    // The log starts with one empty line; each MKD adds one line, and RMD and ERD each add a start
    // line and an end line.
    EXPECT_EQ(log(), (std::vector<std::string>{"", lng("CreateDirectory"), lng("CreateDirectory"),
                                               lng("DeleteMessage"), lng("EndDeleteMessage"),
                                               lng("DeleteMessage"), lng("EndDeleteMessage")}));

    // An existing folder cannot be made again; a folder with content cannot be removed by RMD.
    writeFile(prog.file("new/file"), "x");
    // Both lines fail with the same access error: for MKD the folder already exists, and for RMD
    // it holds a file.
    for (const std::string line : {"MKD \\new", "RMD \\new"}) {
        dialogs.shown.clear();
        run(line + "\r\n");
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, errorBox("Path/File access error", line));
    }
    EXPECT_TRUE(fs::exists(prog.file("new/file")));
}

TEST_F(Interpreter, DeleteWithWildcards)
{
    fs::create_directories(prog.file("d/keepdir.tmp"));
    // The names make each wildcard rule visible: ? stands for exactly one character so d22.log
    // stays, a folder with a matching name stays, and a name starting with a dot is not matched.
    for (const char *name : {"a.tmp", "b.tmp", "c.txt", "d1.log", "d22.log", ".hidden.tmp", "noext"})
        writeFile(prog.file(std::string("d/") + name), "x");
    run("DEL \\d\\*.tmp\r\nDEL \\d\\d?.log\r\n");
    EXPECT_FALSE(u.state().UpdateFailed);
    EXPECT_FALSE(fs::exists(prog.file("d/a.tmp")));
    EXPECT_FALSE(fs::exists(prog.file("d/b.tmp")));
    EXPECT_FALSE(fs::exists(prog.file("d/d1.log")));
    EXPECT_TRUE(fs::exists(prog.file("d/d22.log")));
    EXPECT_TRUE(fs::exists(prog.file("d/c.txt")));
    EXPECT_TRUE(fs::exists(prog.file("d/.hidden.tmp"))); // hidden files do not match a wildcard
    EXPECT_TRUE(fs::is_directory(prog.file("d/keepdir.tmp")));
    // *.* also matches a name without a dot, as noext shows, but still skips the hidden file.
    run("DEL \\d\\*.*\r\n");
    EXPECT_FALSE(fs::exists(prog.file("d/noext")));
    EXPECT_FALSE(fs::exists(prog.file("d/c.txt")));
    EXPECT_TRUE(fs::exists(prog.file("d/.hidden.tmp")));
    EXPECT_EQ(log().size(), 7u); // "" and two lines for each DEL
}

TEST_F(Interpreter, MessageLine)
{
    // %CRLF% in an MSG line becomes CR LF in the dialog, which is shown as information and does
    // not count as a failure.
    run("MSG two%CRLF%lines\r\n");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "two\r\nlines");
    EXPECT_EQ(dialogs.shown[0].icon, Dialogs::Icon::Information);
    EXPECT_FALSE(u.state().UpdateFailed);
}

TEST_F(Interpreter, ExeStartsTheProgramOfTheProgramFolderAndWaits)
{
    installHelper(prog.path(), "my helper");
    // WAIT: makes the run wait; the quoted backslash path with a blank in it is found under the
    // program folder, and the helper's 300 ms delay shows that the run waited.
    run("EXE WAIT:\"\\my helper\" " + prog.file("marker") + " done 300\r\n");
    EXPECT_FALSE(u.state().UpdateFailed);
    EXPECT_EQ(readFile(prog.file("marker")), "done");
}

TEST_F(Interpreter, KeyOnlyFromTheConfigurationAndOnlyAValidOne)
{
    MinisignKeys keys;
    // The public key is accepted only when the line runs under Configuration trust.
    run("KEY " + keys.publicKey() + "\r\n", Updater::Trust::Configuration);
    EXPECT_TRUE(u.updateKey().has_value());
    EXPECT_TRUE(dialogs.shown.empty());

    struct Case {
        std::string line;
        Updater::Trust trust;
        std::string error;
    };
    // A valid key in a local or signed script, and a malformed key even in the configuration, are
    // each refused: no key is set and one error box is shown.
    for (const Case &c :
         {Case{"KEY " + keys.publicKey(), Updater::Trust::Local, lng("KeyOutsideConfigurationError")},
          Case{"KEY " + keys.publicKey(), Updater::Trust::Signed, lng("KeyOutsideConfigurationError")},
          Case{"KEY RWQnotakey", Updater::Trust::Configuration, lng("InvalidKeyError")}}) {
        Updater fresh(prog.path(), "Update");
        dialogs.shown.clear();
        fresh.state().Text1 = c.line;
        fresh.runScript(c.trust);
        EXPECT_FALSE(fresh.updateKey().has_value());
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, errorBox(c.error, c.line));
    }
}

TEST_F(Interpreter, UnsignedScriptsChangeNothing)
{
    fs::create_directories(prog.file("keep"));
    // Each line would change a file, start a program, or set the version, the local version file
    // or the update address; under Unsigned trust each is refused before it has any effect.
    for (const std::string line :
         {"MKD \\made", "RMD \\keep", "ERD \\keep", "DEL \\keep", "EXE /bin/true",
          "DWN http://127.0.0.1:1/x;\\x", "LOC \\planted", "ADR http://x/", "VER 9"}) {
        Updater fresh(prog.path(), "Update");
        dialogs.shown.clear();
        fresh.state().Text1 = line;
        fresh.runScript(Updater::Trust::Unsigned);
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, errorBox(lng("UnsignedCommandError"), line));
        // The refusal is logged with the line.
        EXPECT_EQ(logLines(fresh.state().Text2).back(), lng("UnsignedCommandError") + " " + line);
        // None of the state fields that LOC, ADR and VER would set has changed.
        EXPECT_TRUE(fresh.state().LocalVersionFile.empty() && fresh.state().ServerInfoUrl.empty() &&
                    fresh.state().LocalVersion.empty())
            << line;
    }
    EXPECT_FALSE(fs::exists(prog.file("made")));
    EXPECT_TRUE(fs::is_directory(prog.file("keep")));
}

TEST_F(Interpreter, OffEndsTheRun)
{
    // OFF sets StopRequested and ends the run at once, so TIT b stays in Text1 and is not run.
    run("TIT a\r\nOFF\r\nTIT b\r\n");
    EXPECT_TRUE(u.state().StopRequested);
    EXPECT_EQ(u.state().UpdateTitle, "a");
    EXPECT_EQ(u.state().Text1, "TIT b\r\n");
}

// These tests build their own Updater, so the program name given to it can differ from one test to
// the next.
class Configuration : public ::testing::Test {
  protected:
    TempDir prog;
    ScriptedDialogs dialogs;
    DialogsScope scope{&dialogs};
};

TEST_F(Configuration, FilesAreNamedAfterTheProgram)
{
    // Both the language file and the configuration file are looked up by the program name given,
    // here Maj.
    installLanguageFile(prog.path(), "Maj");
    writeFile(prog.file("Maj.cfg"), "ADR http://h/u.inf\r\nLOC \\v.ver\r\nTIT Torv\r\n");
    Updater u(prog.path(), "Maj");
    ASSERT_TRUE(u.load());
    EXPECT_EQ(u.state().ServerInfoUrl, "http://h/u.inf");
    EXPECT_EQ(u.state().LocalVersionFile, prog.file("v.ver"));
    EXPECT_EQ(u.state().UpdateTitle, "Torv");
    EXPECT_EQ(u.UpdaterText("BUTTONUPDATE"), lng("ButtonUpdate")); // key names in any case
    EXPECT_FALSE(u.state().StopRequested);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Configuration, MissingFiles)
{
    Updater u(prog.path(), "Update");
    EXPECT_FALSE(u.load());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    // Without a language file the error text is fixed, since there are no language texts to look
    // it up in.
    EXPECT_EQ(dialogs.shown[0].text, "Error :\r\n\r\nCan not find the language file.\r\n\r\n\r\n"
                                     "Please contact technical support of software.");
    EXPECT_EQ(dialogs.shown[0].icon, Dialogs::Icon::Error);

    // A folder or a hidden file does not count as the language file.
    fs::create_directory(prog.file("Update.lng"));
    // A folder named like the language file still makes load fail.
    EXPECT_FALSE(u.load());
    fs::remove(prog.file("Update.lng"));

    installLanguageFile(prog.path());
    dialogs.shown.clear();
    // With the language file present but no configuration, the error text comes from the language
    // file.
    EXPECT_FALSE(u.load());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, lngCrlf("ConfigurationFileError"));
}

TEST_F(Configuration, OffInTheConfigurationAndTextsReadAnew)
{
    installLanguageFile(prog.path());
    // OFF in the configuration sets StopRequested during load and keeps the line after it from
    // running.
    writeFile(prog.file("Update.cfg"), "TIT A\r\nOFF\r\nTIT B\r\n");
    Updater u(prog.path(), "Update");
    ASSERT_TRUE(u.load());
    EXPECT_TRUE(u.state().StopRequested);
    EXPECT_EQ(u.state().UpdateTitle, "A");
    // The language file is read again on each lookup: the new text is returned at once, %CRLF% is
    // left as it is, and an unknown key gives an empty text.
    writeFile(prog.file("Update.lng"), "[update]\r\nButtonUpdate=%CRLF% stays\r\n");
    EXPECT_EQ(u.UpdaterText("ButtonUpdate"), "%CRLF% stays");
    EXPECT_EQ(u.UpdaterText("NoSuchKey"), "");
}
