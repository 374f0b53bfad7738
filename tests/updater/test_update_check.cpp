/*
 * Runs whole update checks against a local HTTP server that serves files from a temporary site
 * folder, with the program in a second temporary folder. The UpdateCheck fixture writes the
 * installed version file and the configuration, publishes server files signed with the test key,
 * and builds CMV lines that carry the SHA-256 of their script. It then runs updateCheck and reads
 * back the log lines, the dialogs recorded in place of real ones, and the window hooks. CheckRun
 * lets table tests build a fresh fixture for each row. The tables cover failures, OFF, signature
 * refusals, download hashes, servers without a key, files served again and oversized answers.
 */
#include "updater_fixture.h"

#include "updater/minisign.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace fs = std::filesystem;
using namespace torv::updater;
using torv::Dialogs;
using namespace torv::test;

namespace {

// Turns %CRLF% into CR LF before splitting, so a language text holding it gives as many lines as
// it does once logged.
std::vector<std::string> linesOf(const std::vector<std::string> &texts)
{
    std::vector<std::string> lines;
    for (const auto &t : texts)
        for (const auto &l : logLines(torv::updater::replaceAll(t, "%CRLF%", "\r\n")))
            lines.push_back(l);
    return lines;
}

// Looks for a whole log line, not for part of one.
bool contains(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

// prog is the program folder and site the server's folder; each fixture gets its own server and
// its own key pair, and the members are built in declaration order, so the server starts after
// site exists.
class UpdateCheck : public ::testing::Test {
  public:
    TempDir prog, site;
    TestHttpServer server{site.path()};
    MinisignKeys keys;
    ScriptedDialogs dialogs;
    DialogsScope scope{&dialogs};
    bool closed = false;
    bool buttonsEnabled = true;
    std::unique_ptr<Updater> u;

    void SetUp() override
    {
        installLanguageFile(prog.path());
        installHelper(prog.path());
        writeFile(prog.file("version.ver"), "VER 2.0.0.0");
    }

    void configure(bool withKey = true)
    {
        // ADR points at the served update.inf, and LOC at the version file under the program
        // folder.
        std::string cfg = "ADR " + server.url("/update.inf") + "\r\nLOC \\version.ver\r\nTIT Torv Detect\r\n";
        // Without KEY the updater has no key, so the server's files can run only as unsigned.
        if (withKey)
            cfg += "KEY " + keys.publicKey() + "\r\n";
        writeFile(prog.file("Update.cfg"), cfg);
        Updater::Hooks hooks;
        // The hooks record closing the window and switching the buttons, so no window is needed.
        hooks.closeWindow = [this] { closed = true; };
        hooks.setButtonsEnabled = [this](bool enabled) { buttonsEnabled = enabled; };
        u = std::make_unique<Updater>(prog.path(), "Update", std::move(hooks));
        // load reads the configuration written just above; a failing load stops configure and
        // fails the test.
        ASSERT_TRUE(u->load());
    }

    // A file of the update server, signed with the test key unless told otherwise.
    void publish(const std::string &name, const std::string &content, const MinisignKeys *signer = nullptr,
                 bool sign = true)
    {
        // With sign false no .minisig is written for the file.
        writeFile(site.file(name), content);
        if (sign)
            (signer ? *signer : keys).sign(site.file(name));
    }
    std::string url(const std::string &name) const { return server.url("/" + name); }
    // A CMV line without its line end, with the SHA-256 of the published script (when it is
    // published) as its fourth field.
    std::string cmvLine(const std::string &version, const std::string &description,
                        const std::string &script) const
    {
        // The hash is taken of the script as it is published at that moment, so the script must be
        // published before its line is built; publishing it again later leaves the line holding
        // the older hash.
        const std::string hash =
            fs::exists(site.file(script)) ? ";" + sha256Hex(readFile(site.file(script))) : "";
        return "CMV " + version + ";" + description + ";" + url(script) + hash;
    }
    std::string cmv(const std::string &version, const std::string &description,
                    const std::string &script) const
    {
        return cmvLine(version, description, script) + "\r\n";
    }

    std::vector<std::string> check()
    {
        // Returns the whole log kept in Text2 after the check, split into lines.
        u->updateCheck();
        return logLines(u->state().Text2);
    }
    std::string errorBox(const std::string &error, const std::string &line) const
    {
        return replaceAll(replaceAll(lngCrlf("GenericErrorDialog"), "%ERROR%", error), "%CML%", line);
    }
    std::string lastDialog() const
    {
        // Empty when no dialog was shown.
        return dialogs.shown.empty() ? std::string() : dialogs.shown.back().text;
    }
    void expectNoLeftovers() const
    {
        // None of these temporary files, nor their .minisig files, may be left in the program
        // folder after a check, however it ended.
        EXPECT_FALSE(fs::exists(prog.file("version.ver.tmp")));
        EXPECT_FALSE(fs::exists(prog.file("version.ver.tmp.minisig")));
        EXPECT_FALSE(fs::exists(prog.file("Script.ups")));
        EXPECT_FALSE(fs::exists(prog.file("Script.ups.minisig")));
    }
};

// One fixture for a row of a table.
struct CheckRun : UpdateCheck {
    // TestBody has to be overridden so that the fixture can be built by hand; it runs nothing.
    void TestBody() override {}
    // The row's files, then the configuration (with the key), then a check: its log.
    std::vector<std::string> run(const std::function<void(UpdateCheck &)> &setup,
                                 const std::vector<Dialogs::Answer> &answers = {})
    {
        // gtest does not call SetUp for a fixture built by hand, so run calls it first, and the
        // row's setup then finds the helper and the version file in place.
        SetUp();
        setup(*this);
        configure();
        // The queued answers replace any left over from before.
        dialogs.answers.assign(answers.begin(), answers.end());
        return check();
    }
};

TEST_F(UpdateCheck, AWholeUpdateWithTwoVersions)
{
    configure();
    const std::string payload(70000, 'p');
    // Payload files are unsigned: each DWN line binds its file by the SHA-256 in its third field.
    publish("payload.bin", payload, nullptr, false);
    publish("readme.txt", "read me", nullptr, false);
    fs::create_directories(prog.file("old/sub"));
    writeFile(prog.file("old/sub/.cache"), "c");
    fs::create_directories(prog.file("bak"));
    for (const char *name : {"a.bak", "b.bak", "keep.txt"})
        writeFile(prog.file(std::string("bak/") + name), "x");
    publish("s1.ups", "MKD \\data\r\n"
                      "DWN " +
                          url("payload.bin") + ";\\data\\payload.bin;" + sha256Hex(payload) +
                          "\r\n"
                          "EXE WAIT:\\helper " +
                          prog.file("data/marker.txt") +
                          " installed 200\r\n"
                          "ERD \\old\r\n"
                          "DEL \\bak\\*.bak\r\n"
                          "MSG Step%CRLF%done\r\n");
    // The second script ends with a bare LF, and puts readme.txt straight under the program
    // folder.
    publish("s2.ups", "DWN " + url("readme.txt") + ";\\readme.txt;" + sha256Hex("read me") + "\n");
    publish("update.inf",
            cmv("2.0.0.1", "First%CRLF%fix%PTV% more", "s1.ups") + cmv("2.0.0.2", "Second", "s2.ups"));

    const auto log = check();
    // Each update logs its found and updating lines, a line or a pair of lines for each command,
    // and a finished line; the EXE and MSG lines add nothing to the log.
    EXPECT_EQ(log, linesOf({lng("UpdateInformationsFileResearchMessage"),
                            lng("UpdateInformationsFileFoundAndDownloadedMessage"),
                            lng("UpdateInformationsFileScanMessage"),
                            replaceAll(lng("UpdateFound"), "%TITLE%", "Torv Detect"), lng("Updating"),
                            lng("CreateDirectory"), lng("DownloadMessage"), lng("EndDownloadMessage"),
                            lng("DeleteMessage"), lng("EndDeleteMessage"), lng("DeleteMessage"),
                            lng("EndDeleteMessage"), lng("UpdateFinished"),
                            replaceAll(lng("UpdateFound"), "%TITLE%", "Torv Detect"), lng("Updating"),
                            lng("DownloadMessage"), lng("EndDownloadMessage"), lng("UpdateFinished"),
                            lng("UpdateInformationsFileEndScanMessage")}));

    const auto description = [](const std::string &d) {
        return replaceAll(replaceAll(lngCrlf("UpdateFoundDescriptionDialog"), "%TITLE%", "Torv Detect"),
                          "%DESCRIPTION%", d);
    };
    // Each update shows a description and a yes/no question, and the first script adds its MSG
    // box: five dialogs in all.
    ASSERT_EQ(dialogs.shown.size(), 5u);
    EXPECT_EQ(dialogs.shown[0].text, description("First\r\nfix; more"));
    EXPECT_EQ(dialogs.shown[0].icon, Dialogs::Icon::Information);
    EXPECT_EQ(dialogs.shown[1].text, lng("InstallUpdate"));
    EXPECT_EQ(dialogs.shown[1].buttons, Dialogs::Buttons::YesNo);
    EXPECT_EQ(dialogs.shown[1].icon, Dialogs::Icon::Question);
    EXPECT_EQ(dialogs.shown[2].text, "Step\r\ndone");
    EXPECT_EQ(dialogs.shown[3].text, description("Second"));
    EXPECT_EQ(dialogs.shown[4].text, lng("InstallUpdate"));

    EXPECT_EQ(readFile(prog.file("data/payload.bin")), payload);
    EXPECT_EQ(readFile(prog.file("data/marker.txt")), "installed"); // written after 200 ms: EXE waited
    EXPECT_FALSE(fs::exists(prog.file("old")));
    EXPECT_FALSE(fs::exists(prog.file("bak/a.bak")));
    EXPECT_FALSE(fs::exists(prog.file("bak/b.bak")));
    EXPECT_TRUE(fs::exists(prog.file("bak/keep.txt")));
    EXPECT_EQ(readFile(prog.file("readme.txt")), "read me");
    expectNoLeftovers();
    EXPECT_FALSE(closed);
    EXPECT_TRUE(buttonsEnabled);
    EXPECT_TRUE(u->state().CloseAllowed);
    EXPECT_EQ(u->state().LocalVersion, "2000"); // the dots go in place

    // A second check downloads the information again.
    check();
    EXPECT_EQ(server.hits("/update.inf"), 2);
}

// One row of the failure table: the site and program setup, the queued answers, the expected last
// dialog, the expected end of the log, and whether the updater closes its window.
struct FailureRow {
    const char *name;
    std::function<void(UpdateCheck &)> setup;
    std::vector<Dialogs::Answer> answers;
    std::function<std::string(UpdateCheck &)> dialog; // the last dialog shown; empty: none
    std::vector<std::string> logEnd;                  // the last lines of the log
    bool closes = false;
};

// Each row of the version check's failure table.
TEST(UpdateCheckTable, FailureRows)
{
    using A = Dialogs::Answer;
    // Only the missing local version file closes the updater; after every other failure the window
    // stays and its buttons are enabled again.
    const std::vector<FailureRow> rows = {
        {"local version file missing",
         [](UpdateCheck &t) { fs::remove(t.prog.file("version.ver")); },
         {},
         [](UpdateCheck &) { return lngCrlf("VersionFileError"); },
         {""},
         true},
        {"information file cannot be downloaded",
         [](UpdateCheck &) {},
         {},
         nullptr,
         linesOf({lng("UpdateInformationsFileResearchMessage"), lng("UdpateInformationsFileErrorMessage")})},
        {"installed version not numeric",
         [](UpdateCheck &t) {
             // A version with a letter in it is refused before any comparison is made.
             writeFile(t.prog.file("version.ver"), "VER 2.x.0");
             t.publish("update.inf", t.cmv("2.0.1", "d", "s.ups"));
         },
         {},
         [](UpdateCheck &) { return lngCrlf("InvalidVersionNumberInVersionFileError"); },
         {lng("UpdateInformationsFileScanMessage"), lng("UpdateFailedErrorMessage")}},
        {"announced version not numeric",
         [](UpdateCheck &t) { t.publish("update.inf", "CMV 2.0.a;d;x\r\n"); },
         {},
         [](UpdateCheck &t) { return t.errorBox(lng("InvalidVersionNumberError"), "CMV 2.0.a;d;x"); },
         {lng("UpdateInformationsFileScanMessage"), lng("UpdateFailedErrorMessage")}},
        {"CMV with one ;",
         [](UpdateCheck &t) { t.publish("update.inf", "CMV 2.0.0.1;d\r\n"); },
         {},
         [](UpdateCheck &t) { return t.errorBox("Invalid procedure call or argument", "CMV 2.0.0.1;d"); },
         {lng("UpdateInformationsFileScanMessage"), lng("UpdateFailedErrorMessage")}},
        {"user answers No",
         [](UpdateCheck &t) { t.publish("update.inf", t.cmv("2.0.0.1", "d", "s.ups")); },
         {A::Ok, A::No},
         [](UpdateCheck &) { return lng("InstallUpdate"); },
         {lng("UpdateCanceledByUser"), lng("UpdateInformationsFileEndScanMessage")}},
        {"update script cannot be downloaded",
         [](UpdateCheck &t) {
             // The fourth field holds 64 hex characters, so the line is not refused for a missing
             // hash and fails only on the download of the missing script.
             t.publish("update.inf", t.cmvLine("2.0.0.1", "d", "missing.ups") + ";" + std::string(64, 'a'));
         },
         {},
         [](UpdateCheck &t) {
             return t.errorBox(lng("DownloadUpdateScriptError"),
                               "CMV 2.0.0.1;d;" + t.url("missing.ups") + ";" + std::string(64, 'a'));
         },
         linesOf({lng("Updating"), lng("UpdateFailedErrorMessage")})},
        {"a command of the update script fails",
         [](UpdateCheck &t) {
             t.publish("s.ups", "MKD \\no\\parent\r\nMKD \\after\r\n");
             // Both CMV lines use the failing script: the first failure ends the check, so neither
             // the second update nor MKD \after runs.
             t.publish("update.inf", t.cmv("2.0.0.1", "d", "s.ups") + t.cmv("2.0.0.2", "e", "s.ups"));
         },
         {},
         [](UpdateCheck &t) { return t.errorBox("Path not found", "MKD \\no\\parent"); },
         {lng("CreateDirectory"), lng("UpdateFailedErrorMessage")}},
        {"same version",
         [](UpdateCheck &t) { t.publish("update.inf", t.cmv("2.0.0.0", "d", "s.ups")); },
         {},
         nullptr,
         {lng("UpdateInformationsFileScanMessage"), lng("NoUpdateAvailableMessage"),
          lng("UpdateInformationsFileEndScanMessage")}},
        {"versions compare as texts",
         [](UpdateCheck &t) {
             // The versions are compared as texts, character by character, so 10.0 comes before
             // 9.9 and no update is found.
             writeFile(t.prog.file("version.ver"), "VER 9.9");
             t.publish("update.inf", t.cmv("10.0", "d", "s.ups"));
         },
         {},
         nullptr,
         {lng("UpdateInformationsFileScanMessage"), lng("NoUpdateAvailableMessage"),
          lng("UpdateInformationsFileEndScanMessage")}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        CheckRun t;
        const auto log = t.run(row.setup, row.answers);
        EXPECT_EQ(t.closed, row.closes);
        EXPECT_EQ(t.lastDialog(), row.dialog ? row.dialog(t) : std::string());
        ASSERT_GE(log.size(), row.logEnd.size());
        // Only the last lines of the log are compared, as many as the row lists.
        EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<long>(row.logEnd.size()), log.end()),
                  row.logEnd);
        EXPECT_TRUE(t.u->state().CloseAllowed);
        EXPECT_EQ(t.buttonsEnabled, !row.closes);
        // No row may leave the after folder, which only lines coming after a failure would make.
        EXPECT_FALSE(fs::exists(t.prog.file("after")));
        t.expectNoLeftovers();
    }
}

TEST(UpdateCheckTable, OffInEachOfTheThreePlacesClosesTheUpdater)
{
    struct Place {
        const char *name;
        std::string version, info, script;
    };
    // OFF in the local version file, the information file or the update script closes the window
    // at once: no end, failure or no-update line is logged, and nothing after OFF runs.
    const std::vector<Place> places = {
        {"local version file", "VER 2.0.0.0\r\nOFF\r\n", "CMV 2.0.0.0;d;x\r\n", ""},
        {"update information file", "VER 2.0.0.0", "TIT x\r\nOFF\r\nMKD \\after\r\n", ""},
        {"update script", "VER 2.0.0.0", "SCRIPT\r\nMKD \\after\r\n",
         "MKD \\before\r\nOFF\r\nMKD \\after\r\n"},
    };
    for (const auto &p : places) {
        SCOPED_TRACE(p.name);
        CheckRun t;
        t.SetUp();
        writeFile(t.prog.file("version.ver"), p.version);
        if (!p.script.empty())
            t.publish("s.ups", p.script);
        // SCRIPT in the information text is replaced by a CMV line bound to s.ups, which only the
        // third place publishes.
        t.publish("update.inf", replaceAll(p.info, "SCRIPT", t.cmvLine("2.0.0.1", "d", "s.ups")));
        t.configure();
        const auto log = t.check();
        EXPECT_TRUE(t.closed);
        EXPECT_FALSE(contains(log, lng("UpdateInformationsFileEndScanMessage")));
        EXPECT_FALSE(contains(log, lng("UpdateFailedErrorMessage")));
        EXPECT_FALSE(contains(log, lng("NoUpdateAvailableMessage")));
        // before exists only when a script ran up to its OFF.
        EXPECT_EQ(fs::exists(t.prog.file("before")), !p.script.empty());
        EXPECT_FALSE(fs::exists(t.prog.file("after")));
        t.expectNoLeftovers();
    }
    // OFF in the configuration file: the first check runs to its end, then closes the updater.
    CheckRun t;
    t.SetUp();
    t.publish("update.inf", "TIT x\r\n");
    t.configure();
    // OFF is added to the configuration after the first load, and the second load reads it.
    writeFile(t.prog.file("Update.cfg"), readFile(t.prog.file("Update.cfg")) + "OFF\r\n");
    ASSERT_TRUE(t.u->load());
    EXPECT_TRUE(t.u->state().StopRequested);
    const auto log = t.check();
    EXPECT_TRUE(t.closed);
    // The last log line is the scan message: the end-of-scan line is not logged before the window
    // closes.
    EXPECT_EQ(log.back(), lng("UpdateInformationsFileScanMessage"));
}

TEST(UpdateCheckTable, SignatureRefusalsRunNothing)
{
    struct Row {
        const char *name;
        std::function<void(UpdateCheck &)> setup;
        std::string reasonKey;
        bool infoRefused; // else the update script is refused
    };
    // The same script line is used in the rows, so the ran folder showing up would mean that a
    // refused file ran.
    const auto script = "MKD \\ran\r\n";
    const std::vector<Row> rows = {
        {"information file changed after signing",
         [](UpdateCheck &t) {
             // Appending after signing changes the information file while its signature is still
             // there.
             writeFile(t.site.file("update.inf"), readFile(t.site.file("update.inf")) + "MKD \\ran\r\n");
         },
         "SignatureInvalid", true},
        {"information file signed with another key",
         [](UpdateCheck &t) {
             MinisignKeys other;
             t.publish("update.inf", readFile(t.site.file("update.inf")), &other);
         },
         "SignatureOtherKey", true},
        {"information file without .minisig",
         [](UpdateCheck &t) { fs::remove(t.site.file("update.inf.minisig")); }, "SignatureMissing", true},
        {"information file with a truncated .minisig",
         [](UpdateCheck &t) { fs::resize_file(t.site.file("update.inf.minisig"), 60); }, "SignatureMalformed",
         true},
        {"information file signed as another file",
         [](UpdateCheck &t) {
             // The script's signature copied over the information file's does not match the data,
             // so it is refused as SignatureInvalid.
             fs::copy_file(t.site.file("s.ups.minisig"), t.site.file("update.inf.minisig"),
                           fs::copy_options::overwrite_existing);
         },
         "SignatureInvalid", true},
        {"information file whose trusted comment names no file",
         [](UpdateCheck &t) { t.keys.sign(t.site.file("update.inf"), false, "timestamp:1700000000"); },
         "SignatureNoFile", true},
        {"information file whose trusted comment names another file",
         [](UpdateCheck &t) {
             t.keys.sign(t.site.file("update.inf"), false, "timestamp:1700000000\\tfile:other.inf");
         },
         "SignatureOtherFile", true},
        {"information file signed without a time",
         [](UpdateCheck &t) { t.keys.sign(t.site.file("update.inf"), false, "file:update.inf"); },
         "SignatureNoTime", true},
        {"script whose trusted comment names no file",
         [](UpdateCheck &t) { t.keys.sign(t.site.file("s.ups"), false, "timestamp:1700000000"); },
         "SignatureNoFile", false},
        {"script with one changed byte",
         [](UpdateCheck &t) { writeFile(t.site.file("s.ups"), "MKD \\rAn\r\n"); }, "SignatureInvalid", false},
        {"script signed with another key",
         [script](UpdateCheck &t) {
             MinisignKeys other;
             t.publish("s.ups", script, &other);
         },
         "SignatureOtherKey", false},
        {"script without .minisig", [](UpdateCheck &t) { fs::remove(t.site.file("s.ups.minisig")); },
         "SignatureMissing", false},
        {"script with a truncated .minisig",
         [](UpdateCheck &t) { fs::resize_file(t.site.file("s.ups.minisig"), 100); }, "SignatureMalformed",
         false},
        {"the signed information file served as the script",
         [](UpdateCheck &t) {
             // The whole signed information file, with its signature, served as s.ups is refused
             // because its trusted comment names update.inf.
             fs::copy_file(t.site.file("update.inf"), t.site.file("s.ups"),
                           fs::copy_options::overwrite_existing);
             fs::copy_file(t.site.file("update.inf.minisig"), t.site.file("s.ups.minisig"),
                           fs::copy_options::overwrite_existing);
         },
         "SignatureOtherFile", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        CheckRun t;
        t.SetUp();
        // Each row starts from a validly signed script and information file, and the row's setup
        // then spoils one of them.
        t.publish("s.ups", script);
        const std::string line = t.cmvLine("2.0.0.1", "d", "s.ups");
        t.publish("update.inf", line + "\r\n");
        row.setup(t);
        t.configure();
        const auto log = t.check();
        EXPECT_FALSE(fs::exists(t.prog.file("ran")));
        EXPECT_EQ(log.back(), lng("UpdateFailedErrorMessage"));
        const std::string reason = lng(row.reasonKey);
        if (row.infoRefused) {
            const std::string text =
                replaceAll(lngCrlf("InformationsFileSignatureError"), "%REASON%", reason);
            EXPECT_EQ(t.lastDialog(), text);
            EXPECT_FALSE(contains(log, replaceAll(lng("UpdateFound"), "%TITLE%", "Torv Detect")));
            // A refused information file stops the check before the script is ever requested from
            // the server.
            EXPECT_EQ(t.server.hits("/s.ups"), 0);
        } else {
            // A refused script shows the generic error box for the CMV line, with the reason put
            // into the ScriptSignatureError text.
            EXPECT_EQ(t.lastDialog(),
                      t.errorBox(replaceAll(lng("ScriptSignatureError"), "%REASON%", reason), line));
        }
        t.expectNoLeftovers();
    }
}

TEST(UpdateCheckTable, DownloadsWithAWrongOrMissingHashAreRefused)
{
    // A field of 64 zeros has the form of a hash but the wrong value; an absent field or one that
    // is not hex counts as a missing hash.
    for (const std::string &hashField :
         std::vector<std::string>{";" + std::string(64, '0'), "", ";not-a-hash"}) {
        SCOPED_TRACE(hashField);
        CheckRun t;
        t.SetUp();
        writeFile(t.prog.file("target.txt"), "old content");
        t.publish("new.txt", "new content", nullptr, false);
        t.publish("s.ups", "DWN " + t.url("new.txt") + ";\\target.txt" + hashField + "\r\nMKD \\after\r\n");
        t.publish("update.inf", t.cmv("2.0.0.1", "d", "s.ups"));
        t.configure();
        t.check();
        const std::string line = "DWN " + t.url("new.txt") + ";\\target.txt" + hashField;
        // Only the 65-character field, a semicolon followed by 64 zeros, is a wrong hash; the
        // other two fields count as missing.
        const bool wrong = hashField.size() == 65;
        EXPECT_EQ(t.lastDialog(),
                  t.errorBox(lng(wrong ? "DownloadHashError" : "DownloadHashMissingError"), line));
        EXPECT_EQ(readFile(t.prog.file("target.txt")), "old content");
        EXPECT_FALSE(fs::exists(t.prog.file("after")));
        // No file whose name starts with .dwn- may be left in the program folder after the
        // refusal.
        for (const auto &e : fs::directory_iterator(t.prog.path()))
            EXPECT_EQ(e.path().filename().string().rfind(".dwn-", 0), std::string::npos) << e.path();
    }
}

TEST_F(UpdateCheck, WithoutAKeyWhatIsNewIsShownButNothingIsInstalled)
{
    // Neither file is signed, and the configuration holds no key.
    publish("s.ups", "MKD \\ran\r\n", nullptr, false);
    publish("update.inf", "MKD \\unsigned\r\n", nullptr, false);
    configure(false);
    check();
    // A changing line in the unsigned information file is refused and shown with its line.
    EXPECT_EQ(lastDialog(), errorBox(lng("UnsignedCommandError"), "MKD \\unsigned"));
    EXPECT_FALSE(fs::exists(prog.file("unsigned")));

    dialogs.shown.clear();
    publish("update.inf", cmv("2.0.0.1", "What is new", "s.ups"), nullptr, false);
    const auto log = check();
    const std::string refusal = replaceAll(lngCrlf("NoKeyInstallRefused"), "%TITLE%", "Torv Detect");
    ASSERT_EQ(dialogs.shown.size(), 2u); // what is new, then the refusal; no question
    EXPECT_NE(dialogs.shown[0].text.find("What is new"), std::string::npos);
    EXPECT_EQ(dialogs.shown[1].text, refusal);
    EXPECT_EQ(dialogs.shown[1].icon, Dialogs::Icon::Error);
    const auto refusalLines = logLines(refusal);
    // The refusal text is logged line by line just before the failure line; the iterator
    // arithmetic picks out exactly those lines.
    EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<long>(refusalLines.size()) - 1, log.end() - 1),
              refusalLines);
    EXPECT_EQ(log.back(), lng("UpdateFailedErrorMessage"));
    // The script is never fetched when installing is refused.
    EXPECT_EQ(server.hits("/s.ups"), 0);
    EXPECT_FALSE(fs::exists(prog.file("ran")));
}

// A CMV inside an update script runs its own update; the rest of the information file still runs
// after both.
TEST_F(UpdateCheck, AnUpdateScriptWithACmvOfItsOwn)
{
    configure();
    publish("inner.ups", "MKD \\inner\r\n");
    // The outer script holds a CMV of its own, which runs a nested update before the outer
    // script's MKD line.
    publish("outer.ups", cmv("2.0.0.5", "inner", "inner.ups") + "MKD \\outer\r\n");
    publish("update.inf", cmv("2.0.0.1", "outer", "outer.ups") + "MKD \\rest\r\n");
    const auto log = check();
    EXPECT_TRUE(fs::is_directory(prog.file("inner")));
    EXPECT_TRUE(fs::is_directory(prog.file("outer")));
    EXPECT_TRUE(fs::is_directory(prog.file("rest")));
    // The end-of-scan line is logged once the last line of the information file has run.
    EXPECT_EQ(log.back(), lng("UpdateInformationsFileEndScanMessage"));
    expectNoLeftovers();
}

// Without a key the server's file may only show things: every line that would change a file,
// start a program or set what a later check reads and trusts is refused, logged, and ends the run.
TEST(UpdateCheckTable, WithoutAKeyTheServerCanOnlyShowThings)
{
    const std::vector<std::string> refused = {"LOC \\planted.ver",
                                              "ADR http://127.0.0.1:1/other.inf",
                                              "VER 9.9.9.9",
                                              "MKD \\ran",
                                              "RMD \\dir",
                                              "ERD \\dir",
                                              "DEL \\dir\\f",
                                              "DWN http://127.0.0.1:1/f;\\dir\\f",
                                              "EXE \\helper ran.txt x 0"};
    // Each line sits between two TIT lines, so the first of them runs and the second does not.
    for (const auto &line : refused) {
        SCOPED_TRACE(line);
        CheckRun t;
        t.SetUp();
        fs::create_directory(t.prog.file("dir"));
        writeFile(t.prog.file("dir/f"), "kept");
        t.publish("update.inf", "TIT Before\r\n" + line + "\r\nTIT After\r\n", nullptr, false);
        t.configure(false);
        // The address and the local file set by the configuration must be unchanged after the
        // check.
        const std::string address = t.u->state().ServerInfoUrl, local = t.u->state().LocalVersionFile;
        const auto log = t.check();
        EXPECT_EQ(t.lastDialog(), t.errorBox(lng("UnsignedCommandError"), line));
        EXPECT_TRUE(contains(log, lng("UnsignedCommandError") + " " + line));
        EXPECT_EQ(log.back(), lng("UpdateFailedErrorMessage"));
        EXPECT_EQ(t.u->state().UpdateTitle, "Before");
        EXPECT_EQ(t.u->state().ServerInfoUrl, address);
        EXPECT_EQ(t.u->state().LocalVersionFile, local);
        // The version read from the installed version file stays, since VER was refused.
        EXPECT_EQ(t.u->state().LocalVersion, "2.0.0.0");
        EXPECT_EQ(readFile(t.prog.file("dir/f")), "kept");
        EXPECT_FALSE(fs::exists(t.prog.file("ran")));
        EXPECT_FALSE(fs::exists(t.prog.file("ran.txt")));
        t.expectNoLeftovers();
    }
    // What only shows runs: the title, a message, the comparison, and OFF.
    CheckRun t;
    t.SetUp();
    // A CMV older than the installed version only compares and installs nothing; OFF then closes
    // the window.
    t.publish("update.inf", "TIT Shown\r\nMSG Hello\r\nCMV 1.0.0.0;old;x\r\nOFF\r\n", nullptr, false);
    t.configure(false);
    t.check();
    EXPECT_EQ(t.u->state().UpdateTitle, "Shown");
    EXPECT_EQ(t.lastDialog(), "Hello");
    EXPECT_TRUE(t.closed);
}

// The CMV line carries the SHA-256 of its script: an older script of the maker, validly signed
// too, served again at the same address is refused, and a line without it fetches nothing.
TEST_F(UpdateCheck, TheCmvLineBindsItsScript)
{
    configure();
    publish("s.ups", "MKD \\new\r\n");
    // The line is built while s.ups holds the new script; publishing again then replaces the
    // script and its signature with an older pair that is validly signed but no longer matches the
    // line's hash.
    const std::string line = cmvLine("2.0.0.1", "d", "s.ups");
    publish("update.inf", line + "\r\n");
    publish("s.ups", "MKD \\old\r\n");
    auto log = check();
    EXPECT_EQ(lastDialog(), errorBox(lng("ScriptHashError"), line));
    EXPECT_EQ(log.back(), lng("UpdateFailedErrorMessage"));
    EXPECT_FALSE(fs::exists(prog.file("old")));
    EXPECT_FALSE(fs::exists(prog.file("new")));
    expectNoLeftovers();

    // A line with no fourth field, or with a fourth field that is not a hash, is refused before
    // the script is requested, as the unchanged hit count shows.
    for (const std::string &bare :
         {"CMV 2.0.0.1;d;" + url("s.ups"), "CMV 2.0.0.1;d;" + url("s.ups") + ";abc"}) {
        SCOPED_TRACE(bare);
        publish("update.inf", bare + "\r\n");
        const int fetched = server.hits("/s.ups");
        log = check();
        EXPECT_EQ(lastDialog(), errorBox(lng("ScriptHashMissingError"), bare));
        EXPECT_EQ(log.back(), lng("UpdateFailedErrorMessage"));
        EXPECT_EQ(server.hits("/s.ups"), fetched);
    }
}

// The signature time of the information file accepted last is kept beside the program; one
// signed earlier is an old one served again, and is refused.
TEST_F(UpdateCheck, AnInformationFileSignedBeforeTheLastAcceptedOneIsRefused)
{
    configure();
    publish("update.inf", "TIT Accepted\r\n");
    const auto signedAt =
        trustedTimestamp(parseMinisignSignature(readFile(site.file("update.inf.minisig")))->trustedComment);
    ASSERT_TRUE(signedAt);
    // The accepted signing time is kept in Update.timestamp beside the program, as decimal digits
    // followed by a newline.
    const std::string stamp = prog.file("Update.timestamp");
    ASSERT_FALSE(fs::exists(stamp));
    EXPECT_EQ(check().back(), lng("UpdateInformationsFileEndScanMessage"));
    EXPECT_EQ(readFile(stamp), std::to_string(*signedAt) + "\n");
    // The same file again: signed at the same time, accepted.
    EXPECT_EQ(check().back(), lng("UpdateInformationsFileEndScanMessage"));

    const auto refusedWith = [this](const std::string &key) {
        return replaceAll(lngCrlf("InformationsFileSignatureError"), "%REASON%", lng(key));
    };
    // A later file was accepted since.
    writeFile(stamp, std::to_string(*signedAt + 1) + "\n");
    // The title is cleared so that, if it stays empty, the refused file's TIT line did not run;
    // the recorded time stays as it was.
    u->state().UpdateTitle.clear();
    EXPECT_EQ(check().back(), lng("UpdateFailedErrorMessage"));
    EXPECT_EQ(lastDialog(), refusedWith("SignatureOlder"));
    EXPECT_EQ(u->state().UpdateTitle, "");
    EXPECT_EQ(readFile(stamp), std::to_string(*signedAt + 1) + "\n");

    // A time that cannot be recorded cannot be held against the next file: refused as well.
    fs::remove(stamp);
    // A folder in the way of Update.timestamp.new makes recording the time fail.
    fs::create_directory(stamp + ".new");
    EXPECT_EQ(check().back(), lng("UpdateFailedErrorMessage"));
    EXPECT_EQ(lastDialog(), refusedWith("SignatureTimeNotSaved"));
    // No time file is left after recording failed.
    EXPECT_FALSE(fs::exists(stamp));
}

// Oversized answers are refused before they are verified or run.
TEST(UpdateCheckTable, OversizedAnswersAreRefused)
{
    const std::string padding(1024 * 1024, '\n'); // empty lines: nothing but size
    struct Row {
        const char *name;
        std::function<void(UpdateCheck &)> setup;
        std::function<std::string(UpdateCheck &)> dialog;
    };
    // The information file and the script are refused past 1 MiB, and a signature past 4 KiB; an
    // oversized signature is reported as missing.
    const std::vector<Row> rows = {
        {"information file beyond 1 MiB",
         [&](UpdateCheck &t) { t.publish("update.inf", "MKD \\ran\r\n" + padding); },
         [](UpdateCheck &) { return std::string(); }},
        {"signature beyond 4 KiB",
         [](UpdateCheck &t) {
             t.publish("update.inf", "MKD \\ran\r\n");
             writeFile(t.site.file("update.inf.minisig"),
                       readFile(t.site.file("update.inf.minisig")) + std::string(5000, '\n'));
         },
         [](UpdateCheck &) {
             return replaceAll(lngCrlf("InformationsFileSignatureError"), "%REASON%",
                               lng("SignatureMissing"));
         }},
        {"update script beyond 1 MiB",
         [&](UpdateCheck &t) {
             t.publish("s.ups", "MKD \\ran\r\n" + padding);
             t.publish("update.inf", t.cmv("2.0.0.1", "d", "s.ups"));
         },
         [](UpdateCheck &t) {
             return t.errorBox(lng("DownloadUpdateScriptError"), t.cmvLine("2.0.0.1", "d", "s.ups"));
         }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        CheckRun t;
        t.run(row.setup);
        EXPECT_EQ(t.lastDialog(), row.dialog(t));
        EXPECT_FALSE(fs::exists(t.prog.file("ran")));
        // The updater can still be closed after each refusal.
        EXPECT_TRUE(t.u->state().CloseAllowed);
        t.expectNoLeftovers();
    }
}
