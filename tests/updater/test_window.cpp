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
        return "ADR " + server.url("/update.inf") + "\r\nLOC \\version.ver\r\nTIT Torv Detect\r\nKEY " +
               keys.publicKey() + "\r\n";
    }
    void prepare(const TempDir &prog, const std::string &cfg) const
    {
        installLanguageFile(prog.path());
        writeFile(prog.file("Update.cfg"), cfg);
        writeFile(prog.file("version.ver"), "VER 2.0.0.0");
    }

  private slots:
    void startUpTexts()
    {
        TempDir prog;
        prepare(prog, "ADR http://127.0.0.1:1/u\r\nLOC \\version.ver\r\nTIT Torv Detect\r\n");
        ScriptedDialogs dialogs;
        DialogsScope scope(&dialogs);
        Fenetre w(prog.path(), "Update");
        QVERIFY(w.loaded());
        QCOMPARE(w.windowTitle().toStdString(), replaceAll(lng("WindowsCaption"), "%TITLE%", "Torv Detect"));
        QCOMPARE(w.Text2()->toPlainText().toStdString(),
                 replaceAll(replaceAll(lng("WelcomeMessage"), "%CRLF%", "\n"), "%TITLE%", "Torv Detect"));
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
        QVERIFY(!w.loaded());
        QCOMPARE(dialogs.shown.size(), std::size_t(1));
    }

    void logStaysOnItsNewestLine()
    {
        TempDir prog;
        prepare(prog, "TIT t\r\n");
        Fenetre w(prog.path(), "Update");
        w.show();
        for (int i = 0; i < 200; ++i)
            w.updater().AppendLog("line " + std::to_string(i));
        QCoreApplication::processEvents();
        QScrollBar *bar = w.Text2()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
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
        for (QWidget *target : {static_cast<QWidget *>(&w), static_cast<QWidget *>(w.Text2()->viewport())}) {
            QStringList texts;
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
                QVERIFY(texts.size() > 2);
                QCOMPARE(texts.at(texts.size() - 2), QStringLiteral("-"));
            }
        }
        QTRY_COMPARE(opened, 2);
    }

    // A slow update information file: during its download the window refuses to close, its
    // buttons are disabled and the progress bar moves; afterwards the bar is back at 0.
    void closingIsRefusedDuringACheck()
    {
        TempDir prog;
        MinisignKeys keys;
        TestHttpServer server;
        prepare(prog, "ADR " + server.url("/_t/slow/60000") + "\r\nLOC \\version.ver\r\nTIT t\r\nKEY " +
                          keys.publicKey() + "\r\n");
        ScriptedDialogs dialogs;
        DialogsScope scope(&dialogs);
        Fenetre w(prog.path(), "Update");
        w.show();
        int maxProgress = 0;
        bool visibleAfterClose = false, buttonsDisabled = false;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, &w, [&] {
            maxProgress = std::max(maxProgress, w.ProgressBar1()->value());
            if (maxProgress > 0 && !visibleAfterClose) {
                buttonsDisabled = !w.Command1()->isEnabled() && !w.Command2()->isEnabled();
                w.close();
                visibleAfterClose = w.isVisible();
            }
        });
        probe.start(20);
        QTest::mouseClick(w.Command1(), Qt::LeftButton);
        probe.stop();
        QVERIFY(maxProgress > 0);
        QVERIFY(visibleAfterClose);
        QVERIFY(buttonsDisabled);
        QCOMPARE(w.ProgressBar1()->value(), 0);
        QVERIFY(w.Command1()->isEnabled());
        // The slow file has no signature: refused, and the check ends normally.
        QCOMPARE(logLines(w.updater().state().Text2).back(), lng("UpdateFailedErrorMessage"));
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
        installHelper(prog.path());
        const std::string payload(300000, 'x');
        writeFile(site.file("payload.bin"), payload);
        writeFile(site.file("s.ups"), "MKD \\data\r\nDWN " + server.url("/payload.bin") +
                                          ";\\data\\payload.bin;" + sha256Hex(payload) +
                                          "\r\nEXE WAIT:\\helper " + prog.file("data/done") + " ok 100\r\n");
        keys.sign(site.file("s.ups"));
        writeFile(site.file("update.inf"), "CMV 2.0.0.1;Faster detection;" + server.url("/s.ups") + "\r\n");
        keys.sign(site.file("update.inf"));

        ScriptedDialogs dialogs;
        DialogsScope scope(&dialogs);
        Fenetre w(prog.path(), "Update");
        w.show();
        QTest::mouseClick(w.Command1(), Qt::LeftButton);
        QCOMPARE(readFile(prog.file("data/payload.bin")).size(), payload.size());
        QCOMPARE(readFile(prog.file("data/done")), std::string("ok"));
        const auto log = logLines(w.updater().state().Text2);
        QCOMPARE(log.back(), lng("UpdateInformationsFileEndScanMessage"));
        QVERIFY(std::find(log.begin(), log.end(), lng("UpdateFinished")) != log.end());
        QVERIFY(w.Text2()->toPlainText().endsWith(QString::fromStdString(log.back())));
        QVERIFY(!fs::exists(prog.file("Script.ups")));
        if (const char *shot = std::getenv("TORV_UPDATER_SCREENSHOT"))
            w.grab().save(QString::fromLocal8Bit(shot));
    }
};

QTEST_MAIN(UpdaterWindowTest)
#include "test_window.moc"
