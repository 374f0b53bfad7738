/*
 * Qt Test suite for the updater window Fenetre, driven end to end. Each slot builds a temporary
 * program directory with a language file, Update.cfg and version.ver, and where needed a local
 * HTTP server and a minisign key pair, then constructs the window. It checks the window's texts,
 * log scrolling, the About dialog, context menus, cancelling a check, refused closes and a full
 * signed install. ScriptedDialogs, installed through DialogsScope, records message boxes so tests
 * can assert how many appeared. Clicking Command1 starts the check, so state during the check is
 * sampled from timers that fire before the click returns.
 */
#include "updater/aideaproposde.h"
#include "updater/fenetre.h"
#include "updater/minisign.h"
#include "updater_fixture.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <filesystem>

namespace fs = std::filesystem;
using namespace torv::updater;
using namespace torv::test;

class UpdaterWindowTest : public QObject {
    Q_OBJECT

    std::string configFor(const TestHttpServer &server, const MinisignKeys &keys) const
    {
        // Each directive is one CRLF-terminated line: ADR points at update.inf on the test server,
        // and KEY carries the public key that matches the keys publishUpdate signs with.
        return "ADR " + server.url("/update.inf") + "\r\nLOC \\version.ver\r\nTIT Torv Detect\r\nKEY " +
               keys.publicKey() + "\r\n";
    }
    // A signed update script s.ups and the signed update information file offering it.
    void publishUpdate(const TempDir &site, const TestHttpServer &server, const MinisignKeys &keys,
                       const std::string &script) const
    {
        writeFile(site.file("s.ups"), script);
        keys.sign(site.file("s.ups"));
        writeFile(site.file("update.inf"),
                  "CMV 2.0.0.1;Faster detection;" + server.url("/s.ups") + ";" + sha256Hex(script) + "\r\n");
        keys.sign(site.file("update.inf"));
    }
    void prepare(const TempDir &prog, const std::string &cfg) const
    {
        // Without the language file the window does not load, as
        // missingLanguageFileKeepsTheWindowClosed shows.
        installLanguageFile(prog.path());
        writeFile(prog.file("Update.cfg"), cfg);
        writeFile(prog.file("version.ver"), "VER 2.0.0.0");
    }

  private slots:
    void startUpTexts()
    {
        TempDir prog;
        // The ADR address is never contacted because this test never clicks Update; TIT supplies
        // the value that replaces %TITLE%.
        prepare(prog, "ADR http://127.0.0.1:1/u\r\nLOC \\version.ver\r\nTIT Torv Detect\r\n");
        ScriptedDialogs dialogs;
        DialogsScope scope(&dialogs);
        Fenetre w(prog.path(), "Update");
        QVERIFY(w.loaded());
        QCOMPARE(w.windowTitle().toStdString(), replaceAll(lng("WindowsCaption"), "%TITLE%", "Torv Detect"));
        QCOMPARE(w.Text2()->toPlainText().toStdString(),
                 replaceAll(replaceAll(lng("WelcomeMessage"), "%CRLF%", "\n"), "%TITLE%", "Torv Detect"));
        // Each %CRLF% in the welcome text must become a real line break, and the message holds at
        // least two of them.
        QVERIFY(w.Text2()->toPlainText().count('\n') >= 2);
        QCOMPARE(w.Command1()->text().toStdString(), lng("ButtonUpdate"));
        QCOMPARE(w.Command2()->text().toStdString(), lng("ButtonClose"));
        QCOMPARE(w.ProgressBar1()->toolTip().toStdString(), lng("ProgressionBar"));
        QVERIFY(dialogs.shown.empty());
    }

    void missingLanguageFileKeepsTheWindowClosed()
    {
        TempDir prog;
        ScriptedDialogs dialogs;
        DialogsScope scope(&dialogs);
        Fenetre w(prog.path(), "Update");
        // prepare is not called, so the missing language file leaves the window unloaded after
        // exactly one dialog.
        QVERIFY(!w.loaded());
        QCOMPARE(dialogs.shown.size(), std::size_t(1));
    }

    void logStaysOnItsNewestLine()
    {
        TempDir prog;
        // A config with only TIT is enough here because no check is started.
        prepare(prog, "TIT t\r\n");
        Fenetre w(prog.path(), "Update");
        w.show();
        for (int i = 0; i < 200; ++i)
            w.updater().AppendLog("line " + std::to_string(i));
        // Lets the text edit lay out and update its scroll bar before the range is read.
        QCoreApplication::processEvents();
        QScrollBar *bar = w.Text2()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        // Two hundred lines overflow the view, so a value at the maximum shows that the log
        // follows its newest line.
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(w.Text2()->toPlainText().endsWith(QStringLiteral("line 199")));
    }

    void aboutWindow()
    {
        TempDir prog;
        prepare(prog, "TIT t\r\n");
        Fenetre w(prog.path(), "Update");
        w.show();
        QString caption, product, version;
        // The About dialog is modal, so the F1 key click does not return while it is open; this
        // handler reads its fields and clicks Ok to release it.
        QObject::connect(&w, &Fenetre::aboutShown, &w, [&] {
            auto *about = qobject_cast<Aideaproposde *>(QApplication::activeModalWidget());
            QVERIFY(about);
            caption = about->windowTitle();
            product = about->ProductName()->text();
            version = about->Version()->text();
            if (const char *shot = std::getenv("TORV_UPDATER_SCREENSHOT"))
                about->grab().save(QString::fromLocal8Bit(shot) + QStringLiteral(".about.png"));
            QTest::mouseClick(about->Ok(), Qt::LeftButton);
        });
        w.activateWindow();
        // Key events only reach an active window, so the test waits for activation before pressing
        // F1.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_F1);
        QCOMPARE(caption.toStdString(), lng("HelpAbout.Title"));
        QCOMPARE(product, QStringLiteral("Pellam Ruredu Update"));
        QCOMPARE(version, QStringLiteral("Version : 2.0.0.0"));
    }

    // The window's context menu ends with a separator-free About entry; the log's with a
    // separator and the About entry after its usual entries.
    void aboutEntryOfTheContextMenus()
    {
        TempDir prog;
        prepare(prog, "TIT t\r\n");
        Fenetre w(prog.path(), "Update");
        w.show();
        int opened = 0;
        QObject::connect(&w, &Fenetre::aboutShown, &w, [&] {
            ++opened;
            QApplication::activeModalWidget()->close();
        });
        // The log's context events go to the viewport of the QPlainTextEdit, not to the edit
        // itself.
        for (QWidget *target : {static_cast<QWidget *>(&w), static_cast<QWidget *>(w.Text2()->viewport())}) {
            QStringList texts;
            // The popup menu blocks sendEvent, so this timer runs inside the menu's loop: it
            // records each entry, with separators as "-", triggers the last entry and closes the
            // menu.
            QTimer::singleShot(50, &w, [&] {
                auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                QVERIFY(menu);
                for (QAction *a : menu->actions())
                    texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
                menu->actions().last()->trigger();
                menu->close();
            });
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                    target->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(target, &event);
            QTRY_VERIFY(!texts.isEmpty());
            QCOMPARE(texts.last().toStdString(), lng("SystemMenu.HelpAbout"));
            if (target != &w) {
                // The log menu keeps the standard entries of the text edit, so more than two
                // entries appear and a separator sits just before About.
                QVERIFY(texts.size() > 2);
                QCOMPARE(texts.at(texts.size() - 2), QStringLiteral("-"));
            }
        }
        // Each target opens About once and the handler closes it, so exactly two openings are
        // expected.
        QTRY_COMPARE(opened, 2);
    }

    // While the update information downloads, nothing has been changed: the buttons are
    // disabled, the progress bar moves, and a close cancels the check and closes the window.
    void closingDuringTheInformationDownloadCancelsTheCheck()
    {
        TempDir prog;
        MinisignKeys keys;
        TestHttpServer server;
        // The trickle route on the test server serves slowly, which keeps the information download
        // running while the probe watches.
        prepare(prog, "ADR " + server.url("/_t/trickle/100000") + "\r\nLOC \\version.ver\r\nTIT t\r\nKEY " +
                          keys.publicKey() + "\r\n");
        ScriptedDialogs dialogs;
        DialogsScope scope(&dialogs);
        Fenetre w(prog.path(), "Update");
        w.show();
        int maxProgress = 0;
        bool buttonsDisabled = false, closeAsked = false;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, &w, [&] {
            // The first nonzero progress value shows that the download has started, which is the
            // moment the close is attempted.
            maxProgress = std::max(maxProgress, w.ProgressBar1()->value());
            if (maxProgress > 0 && !closeAsked) {
                buttonsDisabled = !w.Command1()->isEnabled() && !w.Command2()->isEnabled();
                closeAsked = true;
                w.close();
            }
        });
        probe.start(20);
        // The click returns when the check has ended: cancelled here, long before the 10,000 s
        // that the trickling file would take.
        QTest::mouseClick(w.Command1(), Qt::LeftButton);
        probe.stop();
        QVERIFY(closeAsked);
        QVERIFY(buttonsDisabled);
        QVERIFY(!w.isVisible());
        // A cancelled check resets the progress bar to zero.
        QCOMPARE(w.ProgressBar1()->value(), 0);
        QVERIFY(dialogs.shown.empty());
        // Cancelling leaves no partly downloaded version file or signature, and the signature URL
        // is never requested.
        QVERIFY(!fs::exists(prog.file("version.ver.tmp")));
        QVERIFY(!fs::exists(prog.file("version.ver.tmp.minisig")));
        QCOMPARE(server.hits("/_t/trickle/100000.minisig"), 0);
    }

    // Once a script changes files, a close is refused until the check has ended.
    void closingIsRefusedWhileAScriptRuns()
    {
        TempDir prog, site;
        MinisignKeys keys;
        TestHttpServer server(site.path());
        prepare(prog, configFor(server, keys));
        // Expected body of the slow route, used both for the SHA-256 on the DWN line and for the
        // final file comparison.
        const std::string slow = std::string(60000, 's');
        publishUpdate(site, server, keys,
                      "MKD \\data\r\nDWN " + server.url("/_t/slow/60000") + ";\\data\\slow.bin;" +
                          sha256Hex(slow) + "\r\n");
        ScriptedDialogs dialogs;
        DialogsScope scope(&dialogs);
        Fenetre w(prog.path(), "Update");
        w.show();
        bool closeAsked = false, visibleAfterClose = false;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, &w, [&] {
            // The data directory exists only after MKD has run, so at this point the script has
            // already changed files.
            if (!closeAsked && w.ProgressBar1()->value() > 0 && fs::exists(prog.file("data"))) {
                closeAsked = true;
                w.close();
                // Read right after close(): if the window is still visible, the close was refused.
                visibleAfterClose = w.isVisible();
            }
        });
        probe.start(20);
        QTest::mouseClick(w.Command1(), Qt::LeftButton);
        probe.stop();
        QVERIFY(closeAsked);
        QVERIFY(visibleAfterClose);
        // The download still completes in full despite the close attempt.
        QCOMPARE(readFile(prog.file("data/slow.bin")), slow);
        QCOMPARE(logLines(w.updater().state().Text2).back(), lng("UpdateInformationsFileEndScanMessage"));
        // Once the check has ended, Update is enabled again and a close is accepted.
        QVERIFY(w.Command1()->isEnabled());
        w.close();
        QVERIFY(!w.isVisible());
    }

    // An update published with minisign on a local server, installed through the window.
    void installsASignedUpdate()
    {
        TempDir prog, site;
        MinisignKeys keys;
        TestHttpServer server(site.path());
        prepare(prog, configFor(server, keys));
        // Places the helper program that the script's EXE WAIT line runs; the helper writes "ok"
        // to data/done.
        installHelper(prog.path());
        const std::string payload(300000, 'x');
        writeFile(site.file("payload.bin"), payload);
        publishUpdate(site, server, keys,
                      "MKD \\data\r\nDWN " + server.url("/payload.bin") + ";\\data\\payload.bin;" +
                          sha256Hex(payload) + "\r\nEXE WAIT:\\helper " + prog.file("data/done") +
                          " ok 100\r\n");

        ScriptedDialogs dialogs;
        DialogsScope scope(&dialogs);
        Fenetre w(prog.path(), "Update");
        w.show();
        QTest::mouseClick(w.Command1(), Qt::LeftButton);
        // WAIT makes the run wait for the helper, so data/done exists by the time the click
        // returns.
        QCOMPARE(readFile(prog.file("data/payload.bin")).size(), payload.size());
        QCOMPARE(readFile(prog.file("data/done")), std::string("ok"));
        const auto log = logLines(w.updater().state().Text2);
        QCOMPARE(log.back(), lng("UpdateInformationsFileEndScanMessage"));
        QVERIFY(std::find(log.begin(), log.end(), lng("UpdateFinished")) != log.end());
        // The log widget must end with the same last line as the updater's own log state.
        QVERIFY(w.Text2()->toPlainText().endsWith(QString::fromStdString(log.back())));
        // No Script.ups is left in the program directory after the run.
        QVERIFY(!fs::exists(prog.file("Script.ups")));
        if (const char *shot = std::getenv("TORV_UPDATER_SCREENSHOT"))
            w.grab().save(QString::fromLocal8Bit(shot));
    }
};

// Creates the QApplication and runs each private slot in turn; the moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(UpdaterWindowTest)
#include "test_window.moc"
