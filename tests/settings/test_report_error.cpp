/*
 * Drives the error-report path end to end. trap runs a handler and turns whatever it throws into a
 * pending error. It then shows one report box, whose texts come from the language file, and clears
 * the pending error. The fixture points the program folder at a temporary directory holding a
 * French language file and sends every box to a ScriptedDialogs, whose scripted answers decide
 * whether a report is sent. useServer adds a BugReport.ini that aims sending at a local test
 * server. The tests check the box's text and buttons, the fallbacks for missing texts, the encoded
 * request, and that a box raised while another is open is not stacked.
 */
#include "common/numbers.h"
#include "common/paths.h"
#include "detector/settings/language.h"
#include "detector/update/report_error.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace torv;
using torv::test::DialogsScope;
using torv::test::readFile;
using torv::test::ScriptedDialogs;
using torv::test::TempDir;
using torv::test::TestHttpServer;
using torv::test::writeFile;

namespace {

// Gives every test a private program folder and captures every dialog. The global paths and
// language file are put back in TearDown so one test does not leak into the next.
class ReportErrorTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The whole Paths record is copied so TearDown can restore every field, not only
        // programFolder.
        saved = Paths::current();
        Paths::current().programFolder = program.path();
        // Bug1 to Bug3 end in a space inside quotes, and the expected box text keeps that space.
        // The quotes must therefore be removed without trimming what they enclose. MsgErreur
        // becomes the caption.
        writeFile(program.file("Francais.lng"), "[Torv - TorvDetect - Main]\r\n"
                                                "Bug1=\"Erreur n\xC2\xB0 \"\r\n"
                                                "Bug2=\"Description : \"\r\n"
                                                "Bug3=\"Source : \"\r\n"
                                                "Bug4=Envoyer le rapport ?\r\n"
                                                "Bug5=Merci.\r\n"
                                                "MsgErreur=Erreur\r\n");
        LanguageFile() = program.file("Francais.lng");
        // Each test starts with no pending error, which the first test relies on.
        PendingError::current().clear();
    }
    void TearDown() override
    {
        Paths::current() = saved;
        LanguageFile().clear();
    }
    void useServer(const TestHttpServer &server)
    {
        // The server is a plain http address with the test server's port, and Access is sent as
        // the acces parameter of the request.
        writeFile(program.file("BugReport.ini"), "[BugReport]\r\nServer=http://127.0.0.1:" +
                                                     std::to_string(server.port()) + "\r\nAccess=zumi\r\n");
    }
    TempDir program;
    Paths saved;
    ScriptedDialogs dialogs;
    // Declared after dialogs, so it is built after the object it points to and destroyed before
    // it.
    DialogsScope scope{&dialogs};
};

} // namespace

TEST_F(ReportErrorTest, NothingPendingShowsNothing)
{
    // With nothing pending, ReportError shows no box. A trap whose handler returns normally
    // returns true, also without a box.
    ReportError(ErrorId::TimerAnalyse_Timer);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(trap(ErrorId::TimerAnalyse_Timer, [] {}));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(ReportErrorTest, TrapShowsTheErrorWithLanguageTextsAndSkipsTheRest)
{
    // The single No closes the box without sending, so no erreur.txt is written.
    dialogs.answers = {Dialogs::Answer::No};
    bool rest = false;
    EXPECT_FALSE(trap(ErrorId::TimerAnalyse_Timer, [&] {
        // Integer division by zero becomes error 11, and the assignment after it must not run.
        idiv16(1, 0);
        rest = true;
    }));
    EXPECT_FALSE(rest);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    const auto &box = dialogs.shown[0];
    // The box joins Bug1 with the number, Bug2 with the description and Bug3 with the source, then
    // the item's identifier (28 for TimerAnalyse_Timer), Bug4, a blank line and Bug5. The caption
    // is MsgErreur followed by [BUG].
    EXPECT_EQ(box.text, "Erreur n\xC2\xB0 11\r\nDescription : Division by zero\r\nSource : " + errorSource() +
                            "\r\nID : 28\r\nEnvoyer le rapport ?\r\n\r\nMerci.");
    EXPECT_EQ(box.caption, "Erreur [BUG]");
    EXPECT_EQ(box.icon, Dialogs::Icon::Error);
    EXPECT_EQ(box.buttons, Dialogs::Buttons::YesNo);
    EXPECT_EQ(box.defaultAnswer, Dialogs::Answer::Yes);
    // The pending error is cleared once the box closes.
    EXPECT_EQ(PendingError::current().number, 0);
    EXPECT_FALSE(test::exists(program.file("erreur.txt"))); // No: nothing sent

    // The alarm-mode item's identifier is 0.
    trap(ErrorId::alarme_Click, [] { throw RuntimeError(6); });
    EXPECT_NE(dialogs.shown.back().text.find("\r\nID : 0\r\n"), std::string::npos);
}

TEST_F(ReportErrorTest, TextsFallBackToTheShippedFrenchThenToBuiltInEnglish)
{
    // A report before start-up has set the language (a bad settings value), with and without the
    // shipped French file, and a language file that lacks some of the texts.
    const std::string shippedFrench = program.file("Langues/Francais.lng");
    writeFile(program.file("Partial.lng"), "[Torv - TorvDetect - Main]\r\nBug4=Partial question?\r\n");
    // Each case sets the language file and whether Langues/Francais.lng exists. It then expects
    // the full box for the same error 13 raised in Form_Load, which has identifier 7.
    const struct {
        const char *languageFile; // relative to the program folder; "" for none
        bool withShippedFrench;
        const char *text;
        const char *caption;
    } cases[] = {
        {"", true,
         "Erreur n\xC2\xB0 13\r\nDescription : Type mismatch\r\nSource : TorvDetect\r\nID : 7\r\n"
         "Envoyer le rapport ?\r\n\r\nMerci.",
         "Erreur [BUG]"},
        {"", false,
         "Error number 13\r\nDescription: Type mismatch\r\nSource: TorvDetect\r\nID : 7\r\nAn unexpected "
         "error occurred. Torv Detect keeps running.\r\n\r\nDo you want to send an error report to Velmora? "
         "Only the error's number, description and source, the identifier and the program's version are "
         "sent.",
         "Torv Detect - Error [BUG]"},
        {"Partial.lng", true,
         "Erreur n\xC2\xB0 13\r\nDescription : Type mismatch\r\nSource : TorvDetect\r\nID : 7\r\n"
         "Partial question?\r\n\r\nMerci.",
         "Erreur [BUG]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Langues is removed first so a copy made in an earlier case does not reach a case that
        // must run without it.
        std::filesystem::remove_all(program.file("Langues"));
        if (c.withShippedFrench) {
            std::filesystem::create_directories(program.file("Langues"));
            std::filesystem::copy_file(program.file("Francais.lng"), shippedFrench);
        }
        // The Partial case shows that texts are looked up one by one: Bug4 comes from Partial.lng
        // and every other text from the shipped French file.
        LanguageFile() = *c.languageFile ? program.file(c.languageFile) : std::string();
        dialogs.shown.clear();
        trap(ErrorId::Form_Load, [] { throw RuntimeError(13, "Type mismatch", "TorvDetect"); });
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, c.text);
        EXPECT_EQ(dialogs.shown[0].caption, c.caption);
    }
}

TEST_F(ReportErrorTest, ExceptionsOfAnyKindAreTrapped)
{
    // A handler that throws something that is not a standard exception still ends in a report.
    struct Odd {};
    // A thrown value that is neither a RuntimeError nor a standard exception is reported as error
    // 51, Internal error, and trap still returns false.
    EXPECT_FALSE(trap(ErrorId::TimerAnalyse_Timer, [] { throw Odd{}; }));
    EXPECT_FALSE(trap(ErrorId::TimerAnalyse_Timer, [] { throw 42; }));
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_NE(dialogs.shown[0].text.find("51\r\nDescription : Internal error\r\n"), std::string::npos);
    // The identifier of the trapped item is kept for non-standard throws too.
    EXPECT_NE(dialogs.shown[1].text.find("\r\nID : 28\r\n"), std::string::npos);
    EXPECT_EQ(PendingError::current().number, 0);
}

TEST_F(ReportErrorTest, YesSendsOneEncodedRequestAndStoresTheAnswer)
{
    TempDir root;
    // The body of bug.php is the server's answer, and a Yes stores that answer in erreur.txt in
    // the program folder.
    writeFile(root.file("bug.php"), "merci");
    TestHttpServer server(root.path());
    useServer(server);
    dialogs.answers = {Dialogs::Answer::Yes};
    trap(ErrorId::CmdRAZImage_Click, [] { throw RuntimeError(75, "a <b> & c=d", "Module & co"); });
    EXPECT_EQ(readFile(program.file("erreur.txt")), "merci");

    // The expected address is rebuilt from the same inputs, including identifier 5 for
    // CmdRAZImage_Click. Only its path and query are compared with what the server received.
    const std::string url = bugReportUrl(BugReportServer::load(), 75, "a <b> & c=d", "Module & co", 5);
    const std::string query = url.substr(url.find("/bug.php"));
    EXPECT_EQ(server.hits(query), 1);
    // Three parameters whatever the description holds, and the version at the end.
    EXPECT_EQ(std::count(query.begin(), query.end(), '&'), 2);
    EXPECT_EQ(
        query.rfind("/bug.php?acces=zumi&prog=Torv%20Detect%20v2&bug=Erreur%20n%C2%B075%3Cbr%20%2F%3E", 0),
        0u);
    EXPECT_NE(query.find("Description%20%3A%20a%20%3Cb%3E%20%26%20c%3Dd"), std::string::npos);
    EXPECT_NE(query.find("ID%20%3A%205"), std::string::npos);
    const std::string tail = "Version%20%3A%202.0.0.0";
    EXPECT_EQ(query.substr(query.size() - tail.size()), tail);
}

TEST_F(ReportErrorTest, ServerDefaultsToHttps)
{
    writeFile(program.file("BugReport.ini"), "[BugReport]\nServer=bugs.example/\nAccess=k\n");
    const auto s = BugReportServer::load();
    EXPECT_EQ(s.server, "https://bugs.example");
    EXPECT_EQ(s.access, "k");
}

TEST_F(ReportErrorTest, ReportBoxesDoNotPileUp)
{
    // A failure that happens while a report box is open (a timer tick) is not shown again.
    dialogs.whileOpen = [] { trap(ErrorId::TimerAnalyse_Timer, [] { throw RuntimeError(75); }); };
    trap(ErrorId::TimerAnalyse_Timer, [] { throw RuntimeError(75); });
    EXPECT_EQ(dialogs.shown.size(), 1u);
    // The dropped failure leaves no pending error behind.
    EXPECT_EQ(PendingError::current().number, 0);
    // Once the box is closed, the next failure is shown again.
    trap(ErrorId::TimerAnalyse_Timer, [] { throw RuntimeError(75); });
    // The guard lasts only while a box is open, so the next failure opens a second box.
    EXPECT_EQ(dialogs.shown.size(), 2u);
}
