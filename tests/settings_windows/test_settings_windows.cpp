// The language chooser and the About window, offscreen.
#include "common/paths.h"
#include "common/runtime_error.h"
#include "detector/settings/frm_about.h"
#include "detector/settings/icons.h"
#include "detector/settings/language.h"
#include "detector/settings/langueform.h"
#include "detector/settings/settings.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_server.h"
#include "tests/update_check/desktop_doubles.h"

#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace torv;
using torv::test::reportedIds;
using torv::test::ScriptedDialogs;
using torv::test::TempDir;
using torv::test::UrlRecorder;
using torv::test::writeFile;

namespace {

// Collects the item texts in list order, so a list widget can be compared with a QStringList.
QStringList entries(const QListWidget *list)
{
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names << list->item(i)->text();
    return names;
}

// Minimal language text. The Langue section gives the chooser's title and label, and the About
// section gives the Titre that frmAbout puts before de Kiplar v2.
const char *kFrench = "[Torv - TorvDetect - Langue]\r\nLangue=Langue\r\nSelLangue=Choisissez :\r\n"
                      "[Torv - TorvDetect - About]\r\nTitre=A propos\r\n";
// Anglais.lng, Deutsch.LNG and Catalng all hold this text, because only their file names matter to
// the listing.
const char *kEnglish = "[Torv - TorvDetect - Langue]\r\nLangue=Language\r\nSelLangue=Choose:\r\n"
                       "[Torv - TorvDetect - About]\r\nTitre=About\r\n";

} // namespace

// Runs each private slot as a test. init and cleanup run around every slot, so each test gets a
// fresh program folder, dialogs and language file.
class SettingsWindowsTest : public QObject {
    Q_OBJECT

  private slots:
    void init()
    {
        m_program = std::make_unique<TempDir>();
        // The whole Paths record is saved so cleanup can restore it after programFolder is
        // changed.
        m_savedPaths = Paths::current();
        Paths::current().programFolder = m_program->path();
        m_dialogs = std::make_unique<ScriptedDialogs>();
        // Three No answers, one for each report the failing-link test raises, so no report is ever
        // sent.
        m_dialogs->answers = {Dialogs::Answer::No, Dialogs::Answer::No, Dialogs::Answer::No};
        Dialogs::setCurrent(m_dialogs.get());
        // Langues holds a folder named like a language file, a capitalised ending, a name ending
        // in lng with no dot, and a text file. Together they test which entries the chooser lists.
        std::filesystem::create_directories(m_program->file("Langues/Vieux.lng"));
        writeFile(m_program->file("Langues/Francais.lng"), kFrench);
        writeFile(m_program->file("Langues/Anglais.lng"), kEnglish);
        writeFile(m_program->file("Langues/Deutsch.LNG"), kEnglish);
        writeFile(m_program->file("Langues/Catalng"), kEnglish);
        writeFile(m_program->file("Langues/notes.txt"), "x");
        // The windows start in French, so their texts come from kFrench.
        LanguageFile() = languageFileFor("Francais");
    }

    void cleanup()
    {
        // The dialogs are unregistered before the next init can replace the object they point to.
        Dialogs::setCurrent(nullptr);
        Paths::current() = m_savedPaths;
        LanguageFile().clear();
        // Deletes the temporary program folder together with its language files.
        m_program.reset();
    }

    void listsTheFilesEndingInSmallLng()
    {
        DetectorSettings settings;
        // No choice is made in this test, so the callback can be null.
        Langueform form(settings, nullptr);
        QCOMPARE(form.windowTitle(), QStringLiteral("Langue"));
        QCOMPARE(form.label1()->text(), QStringLiteral("Choisissez :"));
        // Deutsch.LNG has capitals, notes.txt another ending, Vieux.lng is a folder; Catalng
        // loses its last four characters like any other.
        QCOMPARE(entries(form.list1()), (QStringList{"Anglais", "Cat", "Francais"}));
        QVERIFY(form.list1()->selectedItems().isEmpty());
        QVERIFY(m_dialogs->shown.empty());
    }

    void aClickAppliesTheLanguageAtOnceAndCloses()
    {
        DetectorSettings settings = DetectorSettings::defaults();
        int applied = 0;
        std::string fileWhenApplied;
        // The form is created with new and never deleted here. The QPointer turning null later
        // shows that the window deletes itself after a choice.
        QPointer<Langueform> form = new Langueform(settings, [&] {
            ++applied;
            // Reading LanguageFile inside the callback shows that the new file is set before the
            // callback runs.
            fileWhenApplied = LanguageFile();
        });
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QListWidget *list = form->list1();
        // Item 0 is Anglais, the first of the sorted names.
        const QRect anglais = list->visualItemRect(list->item(0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, anglais.center());

        QCOMPARE(applied, 1);
        QCOMPARE(settings.Langue, std::string("Anglais"));
        QCOMPARE(LanguageFile(), m_program->file("Langues/Anglais.lng"));
        QCOMPARE(fileWhenApplied, LanguageFile());
        // Every later lookup speaks the new language.
        QCOMPARE(LanguageText("Torv - TorvDetect - Langue", "Langue"), std::string("Language"));
        // QTRY_VERIFY keeps the event loop running until the deferred deletion has happened.
        QTRY_VERIFY(form.isNull());
        QVERIFY(m_dialogs->shown.empty());
    }

    void theFirstArrowKeyAppliesTheFirstLanguage()
    {
        DetectorSettings settings = DetectorSettings::defaults();
        int applied = 0;
        QPointer<Langueform> form = new Langueform(settings, [&] { ++applied; });
        form->show();
        // The window must be active before focus and key events reach the list.
        QVERIFY(QTest::qWaitForWindowActive(form));
        form->list1()->setFocus();
        QTRY_VERIFY(form->list1()->hasFocus());
        // Taking the focus chooses nothing.
        QCOMPARE(applied, 0);
        // With no current row, Down moves to row 0, and that change alone applies Anglais.
        QTest::keyClick(form->list1(), Qt::Key_Down);
        QCOMPARE(applied, 1);
        QCOMPARE(settings.Langue, std::string("Anglais"));
        QTRY_VERIFY(form.isNull());
    }

    void closingWithoutAChoiceChangesNothing()
    {
        DetectorSettings settings = DetectorSettings::defaults();
        int applied = 0;
        QPointer<Langueform> form = new Langueform(settings, [&] { ++applied; });
        form->show();
        // Closing deletes the form too, leaving the settings and the language file untouched.
        form->close();
        QTRY_VERIFY(form.isNull());
        QCOMPARE(applied, 0);
        QCOMPARE(settings.Langue, std::string("Francais"));
        QCOMPARE(LanguageFile(), m_program->file("Langues/Francais.lng"));
    }

    void aMissingFolderIsReportedWith42()
    {
        // Without Langues the chooser reports identifier 42 while it is being built. Its texts
        // still come from the language file kept in the program folder, and the list stays empty.
        std::filesystem::remove_all(m_program->file("Langues"));
        writeFile(m_program->file("Francais.lng"), kFrench);
        LanguageFile() = m_program->file("Francais.lng");
        DetectorSettings settings;
        Langueform form(settings, nullptr);
        QCOMPARE(reportedIds(*m_dialogs), std::vector<int>{42});
        QCOMPARE(form.windowTitle(), QStringLiteral("Langue"));
        QCOMPARE(form.label1()->text(), QStringLiteral("Choisissez :"));
        QCOMPARE(form.list1()->count(), 0);
    }

    void aFailureWhileApplyingIsReportedWith43()
    {
        DetectorSettings settings = DetectorSettings::defaults();
        QPointer<Langueform> form = new Langueform(settings, [] { throw RuntimeError(6); });
        // setCurrentRow makes the same choice as a click without showing the window. The throw
        // from the callback is reported with identifier 43.
        form->list1()->setCurrentRow(0);
        QCOMPARE(reportedIds(*m_dialogs), std::vector<int>{43});
        // The choice is taken before the texts are applied; the failure keeps the chooser open.
        QCOMPARE(settings.Langue, std::string("Anglais"));
        QCOMPARE(LanguageFile(), m_program->file("Langues/Anglais.lng"));
        // The short wait lets any deferred close or deletion run. The form must survive it, so the
        // test deletes the form itself.
        QTest::qWait(20);
        QVERIFY(!form.isNull());
        delete form;
    }

    void aboutShowsTheBuildsVersionAndTheLanguagesCaption()
    {
        frmAbout about;
        // The version and name come from the build's program record. The title joins the
        // language's Titre with de Kiplar v2.
        QCOMPARE(about.Label11->text(), QStringLiteral("Version 2.0.0.0"));
        QCOMPARE(about.Label9->text(), QStringLiteral("Torv Detect"));
        QCOMPARE(about.windowTitle(), QStringLiteral("A propos de Kiplar v2"));
        QVERIFY(about.Label12->text().contains(QStringLiteral("webcam")));
        QVERIFY(!about.Image1->pixmap().isNull());
        QVERIFY(m_dialogs->shown.empty());

        LanguageFile() = languageFileFor("Anglais");
        frmAbout english;
        QCOMPARE(english.windowTitle(), QStringLiteral("About de Kiplar v2"));
        // A language file that does not exist gives an empty Titre, leaving only the suffix with
        // its leading space.
        LanguageFile() = m_program->file("Langues/Absent.lng");
        frmAbout none;
        QCOMPARE(none.windowTitle(), QStringLiteral(" de Kiplar v2"));
    }

    void theLinksOpenWithTheDesktopsHandler()
    {
        UrlRecorder recorder;
        // With the recorder's open method as handler, each clicked address is kept in opened, in
        // click order: Label4, Label13, then Label14.
        clickLinks(&recorder, "open");
        const auto &record = ProgramRecord::detector();
        QCOMPARE(recorder.opened.size(), std::size_t(3));
        QCOMPARE(recorder.opened[0], QUrl(QString::fromStdString(record.siteUrl)));
        QCOMPARE(recorder.opened[1], QUrl(QString::fromStdString(record.productUrl)));
        QCOMPARE(recorder.opened[2], QUrl(QString::fromStdString(record.mailUrl)));
        QCOMPARE(recorder.opened[2].scheme(), QStringLiteral("mailto"));
        QVERIFY(m_dialogs->shown.empty());
    }

    void aLinkThatCannotOpenIsReportedWithItsIdentifier()
    {
        // A handler without the named method makes the desktop's opening fail.
        UrlRecorder recorder;
        clickLinks(&recorder, "absent");
        // Each click is then reported, in click order: identifier 41 for Label4, 39 for Label13
        // and 40 for Label14.
        QCOMPARE(reportedIds(*m_dialogs), (std::vector<int>{41, 39, 40}));
    }

    void theIconsComeFromTheResources()
    {
        const QIcon program = programIcon();
        const QIcon detection = detectionIcon();
        QVERIFY(program.availableSizes().contains(QSize(32, 32)));
        QVERIFY(program.availableSizes().contains(QSize(256, 256)));
        QVERIFY(!detection.availableSizes().isEmpty());
        // Rendering both icons at 64 pixels must give different images, so the two icons are not
        // the same picture.
        QVERIFY(program.pixmap(64).toImage() != detection.pixmap(64).toImage());
        QCOMPARE(aboutPicture().size(), QSize(300, 224));
    }

  private:
    // Clicks the maker's site, the product page and the e-mail link of an About window, with
    // handler's method standing for the desktop's handler of web and mail addresses.
    static void clickLinks(QObject *handler, const char *method)
    {
        // Both schemes go to the same handler, so the web links and the mail link are all caught.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), handler, method);
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), handler, method);
        frmAbout about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QTest::mouseClick(about.Label4, Qt::LeftButton);
        QTest::mouseClick(about.Label13, Qt::LeftButton);
        QTest::mouseClick(about.Label14, Qt::LeftButton);
        // The handlers are removed again so that later tests use the desktop's own handling.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    }

    // Held by pointer so that init creates them afresh and cleanup can release them for every
    // test.
    std::unique_ptr<TempDir> m_program;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    Paths m_savedPaths;
};

// Creates the application that widgets need and runs every private slot in turn.
QTEST_MAIN(SettingsWindowsTest)
#include "test_settings_windows.moc"
