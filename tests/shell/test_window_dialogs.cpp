// The dialogs and texts added to the window: the sources dialog keeps each password with the
// host it was saved for; a watching option that does not fit is refused in words, by the same
// rule in the dialog, the options file and the command line; every visible text of the window
// and its dialogs comes from the language file, in French and in English; the status line shows
// the whole cause, and another driver's picture is never shown as the previous one.

#include "common/ini.h"
#include "common/paths.h"
#include "common/text_encoding.h"
#include "detector/events/detection_events.h"
#include "detector/events/event_options.h"
#include "detector/events/option_problems.h"
#include "detector/settings/language.h"
#include "detector/settings/language_keys.h"
#include "detector/shell/frm_chien_de_garde.h"
#include "detector/shell/options_dialog.h"
#include "detector/shell/sources_dialog.h"
#include "detector/shell/window_events.h"
#include "shell_doubles.h"
#include "tests/support/test_server.h"
#include "tests/update_check/desktop_doubles.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <thread>

using namespace torv;
using namespace torv::test;

namespace {

const std::string kLanguages = std::string(TORV_SOURCE_DIR) + "/assets/program/Langues/";

// A program folder with the shipped language files, a configuration folder, and the seams.
struct Env {
    TempDir program, config;
    RecordingDialogs dialogs;
    FixedDateTime dateTime;
    RecordingSound sound;
    FakeTray tray;
    RecordingLauncher launcher;
    TestCapture capture;

    explicit Env(const std::string &langue = "Francais")
    {
        Paths::current().programFolder = program.path();
        Paths::current().configFolder = config.path();
        std::filesystem::copy(kLanguages, program.path() + "Langues");
        std::filesystem::create_directories(config.path() + "Torv Duruvoziruda");
        writeFile(config.path() + "Torv Duruvoziruda/TorvDetect v2.ini",
                  "[Torv - TorvDetect v2.0 - Config]\r\nLangue=" + langue +
                      "\r\nUpdateAtStart=False\r\nAlarme=True\r\nCAR=1\r\nSeuil=30\r\nFrameRate=30\r\n"
                      "Resolution=20\r\n");
        Dialogs::setCurrent(&dialogs);
        Launcher::setCurrent(&launcher);
    }
    ~Env()
    {
        Dialogs::setCurrent(nullptr);
        Launcher::setCurrent(nullptr);
        LanguageFile().clear();
    }
    std::unique_ptr<frmChien_de_garde> window()
    {
        auto w = std::make_unique<frmChien_de_garde>(ShellServices{&capture, &dateTime, &sound, &tray});
        return w->Form_Load() == frmChien_de_garde::StartUp::Running ? std::move(w) : nullptr;
    }
};

// Types into a box as a user does (the box's textEdited fires), over what it held.
void type(QLineEdit *box, const QString &text)
{
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    // QTest's key table knows ASCII only (it asserts on other letters): those go as their text.
    for (const QChar c : text) {
        if (c.unicode() < 128)
            QTest::keyClick(box, static_cast<char>(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// The literal pieces of every text of a language file (between its %1, %2 ... places), longest
// first, for the keys that both shipped files give a text.
QStringList languagePieces(const std::string &file)
{
    QStringList pieces;
    const std::string other =
        kLanguages + (file.find("Francais") != std::string::npos ? "Anglais" : "Francais") + ".lng";
    std::string section;
    QString content = QString::fromStdString(readFile(file));
    for (const QString &raw : content.split(QRegularExpression(QStringLiteral("[\r\n]+")))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            section = line.mid(1, line.size() - 2).toStdString();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const std::string key = line.left(eq).toStdString();
        if (ReadIniValue(other, section, key).empty())
            continue; // a text of one language only does not count
        const QString value = QString::fromStdString(expandCrlf(ReadIniValue(file, section, key)));
        for (QString piece : value.split(QRegularExpression(QStringLiteral("%[0-9]")))) {
            piece.remove(QLatin1Char('&'));
            if (piece.contains(QRegularExpression(QStringLiteral("\\p{L}"))))
                pieces << piece;
        }
    }
    // The program's name and the topic's fixed start are names, the same in every language.
    pieces << QStringLiteral("Torv Detect") << QStringLiteral("torvdetect/");
    std::sort(pieces.begin(), pieces.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return pieces;
}

// What is left of a shown text once every piece of the language file is taken out: letters
// left over are words that came from elsewhere.
QString wordsNotFromFile(QString text, const QStringList &pieces)
{
    text.remove(QLatin1Char('&'));
    for (const QString &p : pieces)
        text.replace(p, QStringLiteral(" "));
    text.remove(QRegularExpression(QStringLiteral("[^\\p{L}]")));
    return text;
}

// The texts a user sees on a window or dialog: captions, titles, menus, entries, hints.
QStringList shownTexts(QWidget *root)
{
    QStringList texts{root->windowTitle()};
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        if (!w->isVisibleTo(root) && !qobject_cast<QMenu *>(w))
            continue;
        if (auto *l = qobject_cast<QLabel *>(w); l && l->objectName() != QLatin1String("lblSignal"))
            texts << l->text();
        else if (auto *b = qobject_cast<QAbstractButton *>(w))
            texts << b->text();
        else if (auto *g = qobject_cast<QGroupBox *>(w))
            texts << g->title();
        else if (auto *m = qobject_cast<QMenu *>(w)) {
            texts << m->title();
            for (QAction *a : m->actions())
                // The driver entries name cameras and sources: data, not captions.
                if (!a->isSeparator() && !a->objectName().startsWith(QLatin1String("mnuDriver")))
                    texts << a->text();
        } else if (auto *e = qobject_cast<QLineEdit *>(w))
            texts << e->placeholderText();
        else if (auto *c = qobject_cast<QComboBox *>(w))
            for (int i = 0; i < c->count(); ++i)
                texts << c->itemText(i);
    }
    texts.removeAll(QString());
    return texts;
}

// Runs `answer` on the modal dialog of type D once it is open.
template <typename D> void answerDialog(std::function<void(D &)> answer)
{
    QTimer::singleShot(20, [answer] {
        auto *d = dynamic_cast<D *>(QApplication::activeModalWidget());
        if (!d)
            return answerDialog<D>(answer);
        answer(*d);
    });
}

QString urlOf(const SourcesDialog &d, const QString &name)
{
    for (const SourceEntry &s : d.sources())
        if (s.name == name)
            return s.url;
    return QStringLiteral("(none)");
}

} // namespace

class WindowDialogsTest : public QObject {
    Q_OBJECT

  private slots:
    // ---- the sources dialog: every password stays with its own user and host ---------------

    void sourcesDialogNeverMovesAPasswordToAnotherHost()
    {
        Env env;
        const QString a = QStringLiteral("rtsp://admin:pw-a@cam-a.lan:554/live");
        const QString b = QStringLiteral("rtsp://view@cam-b.lan/stream");
        struct Case {
            const char *what;
            std::function<void(SourcesDialog &)> steps;
            QString name, url; // the source made or changed, and its URL
        } cases[] = {
            {"a new camera typed after choosing one gets no password",
             [](SourcesDialog &d) {
                 d.list()->setCurrentRow(0);
                 type(d.nameBox(), QStringLiteral("Gate"));
                 type(d.addressBox(), QStringLiteral("rtsp://admin@gate.lan/live"));
                 d.addButton()->click();
             },
             "Gate", "rtsp://admin@gate.lan/live"},
            {"the same, the address set without typing",
             [](SourcesDialog &d) {
                 d.list()->setCurrentRow(0);
                 d.nameBox()->setText(QStringLiteral("Gate"));
                 d.addressBox()->setText(QStringLiteral("rtsp://admin@gate.lan/live"));
                 d.addButton()->click();
             },
             "Gate", "rtsp://admin@gate.lan/live"},
            {"another user on the same host gets no password",
             [](SourcesDialog &d) {
                 d.list()->setCurrentRow(0);
                 type(d.nameBox(), QStringLiteral("Guest"));
                 type(d.addressBox(), QStringLiteral("rtsp://guest@cam-a.lan:554/live"));
                 d.addButton()->click();
             },
             "Guest", "rtsp://guest@cam-a.lan:554/live"},
            {"a second stream of the same camera starts from its row",
             [](SourcesDialog &d) {
                 d.list()->setCurrentRow(0);
                 type(d.nameBox(), QStringLiteral("Porch low"));
                 type(d.addressBox(), QStringLiteral("rtsp://admin@cam-a.lan:554/low"));
                 d.addButton()->click();
             },
             "Porch low", "rtsp://admin:pw-a@cam-a.lan:554/low"},
            {"a camera moved to another host by Modifier loses its password",
             [](SourcesDialog &d) {
                 d.list()->setCurrentRow(0);
                 type(d.addressBox(), QStringLiteral("rtsp://admin@cam-c.lan:554/live"));
                 QVERIFY(!d.passwordBox()->text().isEmpty()); // not emptied while being typed
                 QTest::keyClick(d.addressBox(), Qt::Key_Tab);
                 emit d.addressBox()->editingFinished(); // as leaving the box does
                 QVERIFY(d.passwordBox()->text().isEmpty());
                 d.replaceButton()->click();
             },
             "Porch", "rtsp://admin@cam-c.lan:554/live"},
            {"a password the user types goes with the address typed",
             [](SourcesDialog &d) {
                 d.list()->setCurrentRow(0);
                 d.newButton()->click();
                 type(d.passwordBox(), QStringLiteral("pw-d"));
                 type(d.nameBox(), QStringLiteral("Drive"));
                 type(d.addressBox(), QStringLiteral("rtsp://admin@cam-d.lan/live"));
                 d.addButton()->click();
             },
             "Drive", "rtsp://admin:pw-d@cam-d.lan/live"},
        };
        for (const Case &c : cases) {
            SourcesDialog d({{QStringLiteral("Porch"), a}, {QStringLiteral("Yard"), b}});
            c.steps(d);
            QVERIFY2(urlOf(d, c.name) == c.url, c.what);
            if (c.name != QLatin1String("Porch"))
                QVERIFY2(urlOf(d, QStringLiteral("Porch")) == a, c.what);
        }

        // Every field belongs to the row chosen, or to none after Nouveau.
        SourcesDialog d({{QStringLiteral("Porch"), a}, {QStringLiteral("Yard"), b}});
        d.list()->setCurrentRow(0);
        QCOMPARE(d.passwordBox()->text(), QStringLiteral("pw-a"));
        d.list()->setCurrentRow(1);
        QCOMPARE(d.nameBox()->text(), QStringLiteral("Yard"));
        QCOMPARE(d.passwordBox()->text(), QString());
        d.list()->setCurrentRow(0);
        d.newButton()->click();
        QCOMPARE(d.list()->currentRow(), -1);
        for (QLineEdit *box : {d.nameBox(), d.addressBox(), d.passwordBox()})
            QCOMPARE(box->text(), QString());
    }

    // An address that cannot be used is refused in the dialog's language, with its spacing.
    void sourcesDialogRefusesAnAddressInItsLanguage_data() { everyShownTextIsInBothLanguageFiles_data(); }
    void sourcesDialogRefusesAnAddressInItsLanguage()
    {
        QFETCH(QString, langue);
        Env env(langue.toStdString());
        LanguageFile() = languageFileFor(langue.toStdString());
        SourcesDialog d({});
        type(d.nameBox(), QStringLiteral("Gate"));
        type(d.addressBox(), QStringLiteral("http:///video.mjpg"));
        d.addButton()->click();
        QCOMPARE(d.list()->count(), 0);
        QCOMPARE(env.dialogs.shown.size(), size_t(1));
        const std::string said = langue == QLatin1String("Francais") ? "http:///video.mjpg : URL mal formée : sans hôte"
                                                                     : "http:///video.mjpg: malformed URL: no host";
        QCOMPARE(env.dialogs.shown[0].text, said);
    }

    // ---- the options: one rule for the dialog, the file and the command line ---------------

    void optionValuesAreRefusedInWordsEverywhere()
    {
        Env env;
        struct Case {
            const char *key;
            const char *argument;
            QString value;
            bool fits;
        } cases[] = {
            {"KeepDays", "keep-days", "-5", false},
            {"KeepDays", "keep-days", "0", true},
            {"KeepDays", "keep-days", "100000", true},
            {"KeepDays", "keep-days", "100001", false},
            {"KeepDays", "keep-days", "5 days", false},
            {"MqttPort", "mqtt-port", "70000", false},
            {"MqttPort", "mqtt-port", "65535", true},
            {"MqttPort", "mqtt-port", "1", true},
            {"MqttPort", "mqtt-port", "0", false},
            {"MqttPort", "mqtt-port", "+80", false},
            {"ReserveMiB", "reserve-mib", "-1", false},
            {"ReserveMiB", "reserve-mib", "0", true},
            {"ReserveMiB", "reserve-mib", "99999999999999999999", false},
            {"QuietSeconds", "quiet-seconds", "0", false},
            {"QuietSeconds", "quiet-seconds", "86400", true},
            {"QuietSeconds", "quiet-seconds", "86401", false},
            {"ClipPreRoll", "pre-roll", "0", true},
            {"ClipPreRoll", "pre-roll", "30", true},
            {"ClipPreRoll", "pre-roll", "31", false},
            {"ClipPreRoll", "pre-roll", "-1", false},
            {"ClipPostRoll", "post-roll", "60", true},
            {"ClipPostRoll", "post-roll", "61", false},
            {"ClipMaxLength", "clip-max", "9", false},
            {"ClipMaxLength", "clip-max", "10", true},
            {"ClipMaxLength", "clip-max", "3600", true},
            {"ClipMaxLength", "clip-max", "3601", false},
            {"TotalSizeCapMB", "total-cap", "0", true},
            {"TotalSizeCapMB", "total-cap", "-1", false},
            {"TotalSizeCapMB", "total-cap", "2.5", false},
        };
        const std::string file = env.config.path() + "options.ini";
        for (const Case &c : cases) {
            const QByteArray what = QByteArray(c.key) + "=" + c.value.toUtf8();
            // The dialog: the text stays as typed, and a value that does not fit is said and
            // refuses OK.
            OptionsDialog d(EventOptions{});
            auto *box = d.findChild<QLineEdit *>(QString::fromLatin1(c.key));
            QVERIFY2(box, c.key);
            type(box, c.value);
            QVERIFY2(box->text() == c.value, what.constData());
            QVERIFY2(d.okButton->isEnabled() == c.fits, what.constData());
            QVERIFY2(d.problemsLabel->isVisibleTo(&d) == !c.fits, what.constData());
            if (!c.fits)
                QVERIFY2(d.problemsLabel->text().contains(c.value), qPrintable(d.problemsLabel->text()));
            d.accept();
            QVERIFY2((d.result() == QDialog::Accepted) == c.fits, what.constData());

            // The options file: the value read, or the default kept and the value named.
            writeFile(file, "[Options]\n" + std::string(what.constData()) + "\n");
            std::vector<OptionProblem> problems;
            const EventOptions read = readOptionsFile(file, problems);
            QVERIFY2(problems.empty() == c.fits, what.constData());
            if (c.fits)
                QVERIFY2(read == d.options(), what.constData()); // the dialog reads it the same
            else
                QVERIFY2(read == EventOptions{} && problems[0].value == c.value.toStdString(),
                         what.constData());

            // The command line.
            EventOptions o;
            std::string error;
            QVERIFY2(applyOptionArgument(o, c.argument, c.value.toStdString(), error) == c.fits,
                     what.constData());
            if (c.fits)
                QVERIFY2(o == read, what.constData());
        }
    }

    void optionsDialogShowsTheRangesAndRefusesAPasswordFileOthersMayRead()
    {
        Env env;
        OptionsDialog d(EventOptions{});
        const auto range = [&](const char *key) {
            return d.findChild<QLabel *>(QString::fromLatin1(key) + QStringLiteral("Range"))->text();
        };
        const QString plage =
            QString::fromStdString(ReadIniValue(kLanguages + "Francais.lng", kOptionsSection, "Plage"));
        QVERIFY(!plage.isEmpty());
        QVERIFY2(range("KeepDays").contains(plage.arg(0).arg(100000)), qPrintable(range("KeepDays")));
        QVERIFY2(range("MqttPort").contains(plage.arg(1).arg(65535)), qPrintable(range("MqttPort")));

        const std::string secret = env.config.file("mqtt.pass");
        const struct {
            const char *what;
            std::string path;
            unsigned mode;    // 0: not made
            const char *said; // a piece of the sentence; empty when it fits
        } cases[] = {
            {"missing", env.config.path() + "none.pass", 0, "n'existe pas"},
            {"a folder", env.config.path(), 0, "dossier"},
            {"group-readable", secret, 0640, "0640"},
            {"owner only", secret, 0600, ""},
        };
        writeFile(secret, "pw\n");
        for (const auto &c : cases) {
            if (c.mode)
                ::chmod(c.path.c_str(), c.mode);
            type(d.mqttPasswordFile, QString::fromStdString(c.path));
            const bool fits = !*c.said;
            QVERIFY2(d.okButton->isEnabled() == fits, c.what);
            if (!fits)
                QVERIFY2(d.problemsLabel->text().contains(QString::fromUtf8(c.said)),
                         qPrintable(d.problemsLabel->text()));
        }
    }

    // The dialog refuses what the options file and the command line refuse, in the same words
    // after the option's name; the box is marked, and the dialog goes back to its size once the
    // value is mended.
    void optionsDialogRefusesWithTheWordsOfTheCommandLine()
    {
        Env env;
        const struct {
            const char *key, *argument, *value, *mended;
        } cases[] = {
            {"MqttTopic", "mqtt-topic", "maison/#", "maison"},
            {"MqttPort", "mqtt-port", "0", "1883"},
            {"QuietSeconds", "quiet-seconds", "soon", "10"},
        };
        for (const auto &c : cases) {
            OptionsDialog d(EventOptions{});
            d.show();
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            const int height = d.height();
            auto *box = d.findChild<QLineEdit *>(QString::fromLatin1(c.key));
            QVERIFY2(box, c.key);
            type(box, QString::fromUtf8(c.value));
            QVERIFY2(!d.okButton->isEnabled() && box->property("problem").toBool(), c.key);
            const QString said = d.problemsLabel->text().split(QLatin1Char('\n')).first();
            const QString cli = QString::fromStdString(
                optionValueProblem(std::string("--") + c.argument, c.key, c.value));
            const QString afterName = cli.mid(static_cast<int>(std::strlen(c.argument)) + 2);
            QVERIFY2(said.endsWith(afterName) && afterName.contains(QString::fromUtf8(c.value)),
                     qPrintable(said + QStringLiteral(" / ") + cli));
            std::vector<OptionProblem> problems;
            writeFile(env.config.path() + "o.ini", std::string("[Options]\n") + c.key + "=" + c.value + "\n");
            readOptionsFile(env.config.path() + "o.ini", problems);
            QVERIFY2(problems.size() == 1 && problems[0].key == c.key, c.key);
            type(box, QString::fromLatin1(c.mended));
            QVERIFY2(d.okButton->isEnabled() && !box->property("problem").toBool(), c.key);
            QTRY_VERIFY2(d.height() <= height, c.key);
        }
        // A CA file is looked for as the watch will: a missing one is refused.
        OptionsDialog d(EventOptions{});
        type(d.mqttCaFile, QString::fromStdString(env.config.path() + "none.pem"));
        QVERIFY(!d.okButton->isEnabled() && d.mqttCaFile->property("problem").toBool());
        QVERIFY2(d.problemsLabel->text().contains(QStringLiteral("n'existe pas")), qPrintable(d.problemsLabel->text()));
        const std::string pem = env.config.path() + "ca.pem";
        writeFile(pem, "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
        type(d.mqttCaFile, QString::fromStdString(pem));
        QVERIFY(d.okButton->isEnabled());
    }

    // A value of the options file that does not read is said with what its option takes: a
    // range for a number, 0 or 1 for a switch, the option's own words for the others.
    void optionsFileValuesThatDoNotReadAreSaidWithWhatTheyTake_data()
    {
        everyShownTextIsInBothLanguageFiles_data();
    }
    void optionsFileValuesThatDoNotReadAreSaidWithWhatTheyTake()
    {
        QFETCH(QString, langue);
        Env env(langue.toStdString());
        writeFile(optionsFilePath(), "[Options]\nKeepDays=-5\nNotify=maybe\nCameraAnalysis=fuzzy\n"
                                     "Schedule=sometimes\nMqttCommands=perhaps\nClips=maybe\n");
        auto w = env.window();
        QVERIFY(w);
        QTRY_VERIFY(env.dialogs.shown.size() >= 6);
        const std::string file = kLanguages + langue.toStdString() + ".lng";
        const auto said = [&](const char *key) {
            for (const auto &m : env.dialogs.shown)
                if (m.text.find(std::string(" ") + key + "=") != std::string::npos)
                    return QString::fromStdString(m.text);
            return QString();
        };
        const auto words = [&](const char *key) {
            return QString::fromStdString(ReadIniValue(file, kOptionsSection, key));
        };
        const struct {
            const char *option;
            QString expected;
        } cases[] = {
            {"KeepDays", words("Plage").arg(0).arg(100000)},    {"Notify", words("Attendu01")},
            {"CameraAnalysis", words("AttenduCameraAnalysis")}, {"Schedule", words("AttenduSchedule")},
            {"MqttCommands", words("AttenduMqttCommands")},     {"Clips", words("AttenduClips")},
        };
        for (const auto &c : cases) {
            const QString text = said(c.option);
            QVERIFY2(!c.expected.isEmpty(), c.option);
            QVERIFY2(text.contains(QLatin1Char('(') + c.expected + QLatin1Char(')')),
                     qPrintable(c.option + (": " + text)));
        }
    }

    void optionsThatDoNotFitAreNeverWrittenFromTheWindow()
    {
        Env env;
        auto w = env.window();
        QVERIFY(w);
        answerDialog<OptionsDialog>([](OptionsDialog &d) {
            type(d.keepDays, QStringLiteral("-5"));
            QTest::keyClick(d.keepDays, Qt::Key_Return); // Enter is refused as OK is
            QVERIFY(d.isVisible());
            d.reject();
        });
        w->mnuOptions->trigger();
        QVERIFY(!std::filesystem::exists(optionsFilePath()));
        QCOMPARE(w->events().options().keepDays, 0);
    }

    // Clips on or off: their seconds are judged and kept only while clips are on; the switch
    // reads the same in the dialog, the options file and on the command line.
    void clipSecondsFollowTheClipsSwitch()
    {
        Env env;
        EventOptions start;
        start.clipPostRollS = 7;
        OptionsDialog d(start);
        QVERIFY(d.clips->isChecked()); // on by default
        QCOMPARE(d.clipPreRoll->text(), QStringLiteral("3"));
        QCOMPARE(d.clipPostRoll->text(), QStringLiteral("7"));
        QCOMPARE(d.clipMaxLength->text(), QStringLiteral("120"));
        QCOMPARE(d.totalSizeCapMB->text(), QStringLiteral("0"));
        type(d.clipPreRoll, QStringLiteral("45"));
        QVERIFY(!d.okButton->isEnabled());
        d.clips->click();
        for (QLineEdit *e : {d.clipPreRoll, d.clipPostRoll, d.clipMaxLength})
            QVERIFY(!e->isEnabled());
        QVERIFY(d.totalSizeCapMB->isEnabled()); // pictures count too
        QVERIFY2(d.okButton->isEnabled(), qPrintable(d.problemsLabel->text()));
        EventOptions off = d.options();
        QVERIFY(!off.clips);
        QCOMPARE(off.clipPreRollS, 3); // what was typed while off is not taken
        QCOMPARE(off.clipPostRollS, 7);
        d.clips->click();
        QVERIFY(!d.okButton->isEnabled());
        type(d.clipPreRoll, QStringLiteral("12"));
        type(d.totalSizeCapMB, QStringLiteral("5000"));
        QVERIFY(d.okButton->isEnabled());
        const EventOptions on = d.options();
        QVERIFY(on.clips);
        QCOMPARE(on.clipPreRollS, 12);
        QCOMPARE(on.totalSizeCapMB, 5000);

        // The options file keeps what the dialog gave, and the command line's switch reads.
        std::string error;
        QVERIFY(writeOptionsFile(optionsFilePath(), off, error));
        QCOMPARE(readOptionsFile(optionsFilePath()), off);
        const struct {
            const char *value;
            bool fits, clips;
        } switches[] = {{"on", true, true}, {"off", true, false}, {"maybe", false, true}};
        for (const auto &c : switches) {
            EventOptions o;
            QVERIFY2(applyOptionArgument(o, "clips", c.value, error) == c.fits, c.value);
            QVERIFY2(o.clips == c.clips, c.value);
        }
    }

    // The detection panel's button: disabled until a burst has a clip, then it opens the last
    // clip with the desktop's player; a clip removed since is said, not opened.
    void clipButtonOpensTheLastClip_data() { everyShownTextIsInBothLanguageFiles_data(); }
    void clipButtonOpensTheLastClip()
    {
        QFETCH(QString, langue);
        Env env(langue.toStdString());
        const std::string file = kLanguages + langue.toStdString() + ".lng";
        const auto words = [&](const char *key) {
            return QString::fromStdString(ReadIniValue(file, kMessagesSection, key));
        };
        UrlRecorder player;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &player, "open");
        const std::shared_ptr<void> unset(
            nullptr, [](void *) { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
        auto w = env.window();
        QVERIFY(w);
        QPushButton *button = w->CmdClip;
        QCOMPARE(button->parentWidget(), w->FrameDetection);
        QCOMPARE(button->text(), words("ClipOuvrir"));
        QVERIFY(!button->isEnabled());
        QCOMPARE(button->toolTip(), words("ClipAucun"));

        const std::string first = env.program.path() + "06-14-2005/Intrus0.mp4";
        const std::string second = env.program.path() + "06-14-2005/Intrus7.mp4";
        std::filesystem::create_directories(env.program.path() + "06-14-2005");
        writeFile(first, "clip");
        writeFile(second, "clip");
        w->ShowLastClip(first, std::nullopt);
        QVERIFY(button->isEnabled());
        QCOMPARE(button->toolTip(), words("ClipEnCours").arg(QString::fromStdString(first)));
        w->ShowLastClip(first, 12.26);
        QCOMPARE(button->toolTip(),
                 words("ClipFini").arg(QString::fromStdString(first), QStringLiteral("12.3")));
        w->ShowLastClip(second, std::nullopt);
        w->ShowLastClip(first, 12.26); // an earlier clip's end does not take the later one's place
        QCOMPARE(button->toolTip(), words("ClipEnCours").arg(QString::fromStdString(second)));
        w->FrameDetection->show();
        button->click();
        QCOMPARE(player.opened.size(), size_t(1));
        QCOMPARE(player.opened[0], QUrl::fromLocalFile(QString::fromStdString(second)));
        QVERIFY(env.dialogs.shown.empty());

        std::filesystem::remove(second);
        button->click();
        QCOMPARE(player.opened.size(), size_t(1));
        QCOMPARE(env.dialogs.shown.size(), size_t(1));
        QCOMPARE(QString::fromStdString(env.dialogs.shown[0].text),
                 words("ClipAbsent").arg(QString::fromStdString(second)));
    }

    // The window hears of a burst's clip from its movement, and of a clip's end from any
    // thread, on its own thread.
    void theWindowHearsOfClipsFromTheEventPath()
    {
        Env env;
        auto w = env.window();
        QVERIFY(w);
        WindowEventTeller teller(w.get(), nullptr);
        std::vector<std::pair<std::string, std::optional<double>>> heard;
        std::vector<bool> onWindowThread;
        teller.onClip = [&](const std::string &path, std::optional<double> seconds) {
            heard.emplace_back(path, seconds);
            onWindowThread.push_back(QThread::currentThread() == w->thread());
        };
        MovementEvent movement;
        teller.movement(movement); // no clip: nothing to tell
        QVERIFY(heard.empty());
        movement.clip = "/p/Intrus3.mp4";
        teller.movement(movement);
        QCOMPARE(heard.size(), size_t(1));
        QVERIFY(!heard[0].second);
        std::thread recorder([&] { teller.clipEnded("/p/Intrus3.mp4", 8.5); });
        recorder.join();
        QTRY_COMPARE(heard.size(), size_t(2));
        QCOMPARE(heard[1].first, std::string("/p/Intrus3.mp4"));
        QCOMPARE(heard[1].second, std::optional<double>(8.5));
        QVERIFY(onWindowThread[0] && onWindowThread[1]);
    }

    // ---- every visible text from the language file ------------------------------------------

    // Qt's own dialogs (the file chooser, the standard buttons) speak the window's language, and
    // change with it.
    void toolkitWordsFollowTheWindowsLanguage()
    {
        Env env("Francais");
        auto w = env.window();
        QVERIFY(w);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Annuler"));
        LanguageFile() = languageFileFor("Anglais");
        w->langues();
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    }

    void everyShownTextIsInBothLanguageFiles_data()
    {
        QTest::addColumn<QString>("langue");
        QTest::newRow("French") << QStringLiteral("Francais");
        QTest::newRow("English") << QStringLiteral("Anglais");
    }
    void everyShownTextIsInBothLanguageFiles()
    {
        QFETCH(QString, langue);
        Env env(langue.toStdString());
        const QStringList pieces = languagePieces(kLanguages + langue.toStdString() + ".lng");
        auto w = env.window();
        QVERIFY(w);
        QCOMPARE(LanguageFile(), env.program.path() + "Langues/" + langue.toStdString() + ".lng");
        auto checkAll = [&](QWidget *root, const char *where) {
            const QStringList texts = shownTexts(root);
            QVERIFY2(texts.size() > 5, where);
            for (const QString &t : texts)
                QVERIFY2(
                    wordsNotFromFile(t, pieces).isEmpty(),
                    qPrintable(
                        QStringLiteral("%1 in %2: \"%3\" is not from %4.lng").arg(where, langue, t, langue)));
        };
        checkAll(w.get(), "the window");
        SourcesDialog sources({{QStringLiteral("Porch"), QStringLiteral("rtsp://cam.lan/live")}});
        checkAll(&sources, "the sources dialog");
        OptionsDialog options(EventOptions{});
        type(options.mqttPort, QStringLiteral("70000"));
        type(options.mqttPasswordFile, QStringLiteral("0/1.2")); // a path of no words
        checkAll(&options, "the options dialog");

        // A French word in the English window, or the reverse, is caught.
        const QString foreign = langue == QLatin1String("Anglais") ? QStringLiteral("Mot de passe")
                                                                   : QStringLiteral("Password file");
        QVERIFY(!wordsNotFromFile(foreign, pieces).isEmpty());
    }

    // ---- the status line and the previous picture -------------------------------------------

    void statusLineShowsTheWholeCause_data() { everyShownTextIsInBothLanguageFiles_data(); }
    void statusLineShowsTheWholeCause()
    {
        QFETCH(QString, langue);
        Env env(langue.toStdString());
        auto w = env.window();
        QVERIFY(w);
        w->show();
        const QString cause =
            QStringLiteral("Porte RTSP (rtsp://admin:***@192.168.100.200:554/cam/realmonitor?"
                           "channel=1&subtype=0): no answer from 192.168.100.200:554 within 3 s");
        w->CaptureSignal(Capture::SignalEvent::Lost, cause);
        QLabel *line = w->lblSignal;
        QVERIFY(line->isVisible());
        QVERIFY2(line->text().endsWith(cause), qPrintable(line->text()));
        // Drawn whole: the label's box holds the wrapped text, inside the window.
        QVERIFY2(line->height() >= line->heightForWidth(line->width()),
                 qPrintable(QString::number(line->height())));
        const QRect inWindow(line->mapTo(w.get(), QPoint(0, 0)), line->size());
        QVERIFY(w->rect().contains(inWindow));
        w->CaptureSignal(Capture::SignalEvent::Back, QStringLiteral("Porte RTSP"));
        QVERIFY(line->text().endsWith(QStringLiteral("Porte RTSP")));
        w->StartVideo(0); // a new start clears the line
        QVERIFY(!w->statusBar()->isVisible());
    }

    void previousPictureIsClearedWhenTheDriverChanges()
    {
        Env env;
        env.capture.driverIndexes = {0, 1};
        int n = 0;
        env.capture.grab = [&n](ViewImage &view) {
            QImage img(320, 240, QImage::Format_RGB32);
            img.fill(QColor(40 + 10 * (n++ % 2), 90, 140));
            view.setPicture(img);
        };
        auto w = env.window();
        QVERIFY(w);
        // The frames' colour in the previous-picture view (a cleared view shows its back colour).
        const auto previousShown = [&] {
            const QImage shown = w->analysis().PictImagePrecedente.image();
            return !shown.isNull() && qGreen(shown.pixel(10, 10)) == 90 && qBlue(shown.pixel(10, 10)) == 140;
        };
        const auto run = [&](int driver) {
            w->mnuDriver_Click(driver);
            analysisTick(*w);
            analysisTick(*w);
            QVERIFY(previousShown());
            w->StopVideo();
        };
        run(0);
        w->cmdCapture_Click(); // the same driver again: its picture stays
        QVERIFY(previousShown());
        w->StopVideo();
        w->mnuDriver_Click(1);
        QVERIFY(!previousShown());
        w->StopVideo();
        run(1);
    }
};

QTEST_MAIN(WindowDialogsTest)
#include "test_window_dialogs.moc"
