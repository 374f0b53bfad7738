#include "common/paths.h"
#include "detector/shell/activity_strip_box.h"
#include "detector/shell/detection_rules.h"
#include "detector/shell/frm_chien_de_garde.h"
#include "detector/shell/sound.h"
#include "tests/support/test_server.h"

#include <QHash>
#include <QImage>
#include <QLineEdit>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>

#include <functional>

using namespace torv;

namespace {

// Counts what the window asks of the sound.
class CountingSound : public Sound {
  public:
    int releases = 0;
    void play(const std::string &) override {}
    void release() override { ++releases; }
};

// The window shown with its activity strip, as while detecting.
bool showWithStrip(frmChien_de_garde &w)
{
    w.Text1->show();
    w.show();
    return QTest::qWaitForWindowExposed(&w);
}

// The strip's text line: the box's child that draws the text.
QWidget *textLine(frmChien_de_garde &w)
{
    return w.Text1->findChild<QWidget *>();
}

// The rectangles of the paint events that some widgets receive.
struct PaintRecorder : QObject {
    QHash<QObject *, QList<QRect>> rects;
    explicit PaintRecorder(const QList<QWidget *> &widgets)
    {
        for (QWidget *widget : widgets)
            widget->installEventFilter(this);
    }
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            rects[o].append(static_cast<QPaintEvent *>(e)->rect());
        return false;
    }
    int count() const
    {
        int n = 0;
        for (const QList<QRect> &r : rects)
            n += static_cast<int>(r.size());
        return n;
    }
    void clear() { rects.clear(); }
};

// The box as the screen shows it (the window's backing store), and as a whole repaint draws it.
QImage onScreen(frmChien_de_garde &w)
{
    const QPoint at = w.Text1->mapTo(&w, QPoint(0, 0));
    return w.screen()
        ->grabWindow(w.winId(), at.x(), at.y(), w.Text1->width(), w.Text1->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QImage wholeRepaint(frmChien_de_garde &w)
{
    return w.Text1->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

const std::string shippedSound = std::string(TORV_SOURCE_DIR) + "/assets/program/Son/Torv.mp3";

} // namespace

// What the window does cheaply must look exactly as what it replaced.
class WindowCostsTest : public QObject {
    Q_OBJECT

  private slots:
    // The strip draws the glyphs it shaped once; a read-only line edit of the same place, font
    // and palette, given the same text and alignment at every step, shows the same pixels. Two
    // whole fillings, left then right, past the point where the text no longer fits the box.
    void activityStripLooksLikeTheLineEditItReplaced()
    {
        test::TempDir config;
        Paths::current().configFolder = config.path();
        frmChien_de_garde w({});
        QWidget *client = w.Text1->parentWidget();
        QLineEdit reference(client);
        reference.setMaxLength(102);
        reference.setReadOnly(true);
        reference.setFocusPolicy(Qt::NoFocus);
        reference.setGeometry(w.Text1->geometry());
        reference.setPalette(w.Text1->palette());
        w.Text1->show();
        reference.show();

        ActivityStrip strip;
        int differing = 0;
        for (int step = 0; step < 2 * 103 + 5; ++step) {
            stepActivityStrip(strip, 102);
            w.Text1->setStrip(strip.text.size(), strip.alignRight);
            reference.setAlignment(strip.alignRight ? Qt::AlignRight : Qt::AlignLeft);
            reference.setText(QString::fromStdString(strip.text));
            QCOMPARE(w.Text1->text(), reference.text());
            const QImage shown = w.Text1->grab().toImage(), expected = reference.grab().toImage();
            if (shown != expected) {
                ++differing;
                if (differing == 1)
                    qWarning("step %d (%zu, %s) differs", step, strip.text.size(),
                             strip.alignRight ? "right" : "left");
            }
        }
        QCOMPARE(differing, 0);
    }

    // A step repaints the strip's text line alone (an opaque child inside the frame: the box's
    // panel, the widgets below it and the window are not painted again), and only the glyph that
    // came while the strip grows from the left edge (the glyphs of a right-aligned text all
    // move); what the screen then shows (the window's backing store) is what a whole repaint of
    // the box shows, at every step of two whole fillings, left then right, past the point where
    // the text no longer fits the box.
    void activityStripRepaintsOnlyWhatChanged()
    {
        test::TempDir config;
        Paths::current().configFolder = config.path();
        frmChien_de_garde w({});
        QVERIFY(showWithStrip(w));
        QWidget *line = textLine(w);
        QVERIFY(line);
        // The window's first paints and its activation are over before the steps are counted.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTRY_VERIFY(onScreen(w) == wholeRepaint(w));
        PaintRecorder painted({&w, w.centralWidget(), w.Text1, line});
        ActivityStrip strip;
        int growingLeft = 0, narrow = 0, differing = 0, othersPainted = 0;
        for (int step = 0; step < 2 * 103 + 5; ++step) {
            stepActivityStrip(strip, 102);
            painted.clear();
            w.Text1->setStrip(strip.text.size(), strip.alignRight);
            QTRY_VERIFY(!painted.rects[line].isEmpty());
            othersPainted += painted.count() - static_cast<int>(painted.rects[line].size());
            if (!strip.alignRight && !strip.text.empty()) {
                ++growingLeft;
                const QList<QRect> &rects = painted.rects[line];
                if (rects.size() == 1 && rects.first().width() < w.Text1->width() / 20)
                    ++narrow;
            }
            if (onScreen(w) != wholeRepaint(w) && ++differing == 1)
                qWarning("step %d (%zu, %s) differs on screen", step, strip.text.size(),
                         strip.alignRight ? "right" : "left");
        }
        QCOMPARE(differing, 0);
        QCOMPARE(othersPainted, 0);
        // All but the last few, where the text no longer fits and scrolls.
        QVERIFY2(narrow >= growingLeft * 9 / 10,
                 qPrintable(QStringLiteral("%1 of %2").arg(narrow).arg(growingLeft)));
    }

    // What changes the box's look (palette, font, enabled state, size) or hides it (hidden,
    // minimised) while the strip steps: after each change, and at every step after it, the box
    // shows what a read-only line edit given the same change and text shows, and the screen shows
    // what a whole repaint of the box shows.
    void activityStripFollowsChangesOfItsLook()
    {
        test::TempDir config;
        Paths::current().configFolder = config.path();
        frmChien_de_garde w({});
        QVERIFY(showWithStrip(w));
        QLineEdit reference(w.centralWidget());
        reference.setMaxLength(102);
        reference.setReadOnly(true);
        reference.setFocusPolicy(Qt::NoFocus);
        reference.setGeometry(w.Text1->geometry());
        reference.setPalette(w.Text1->palette());
        reference.setFont(w.Text1->font()); // a line edit shown in a window takes another font
        reference.hide();                   // grabbed off screen: the box alone is on the screen

        const auto both = [&](const std::function<void(QWidget *)> &change) {
            change(w.Text1);
            change(&reference);
        };
        const auto recoloured = [](QWidget *box) {
            QPalette pal = box->palette();
            pal.setColor(QPalette::Base, QColor(250, 240, 200));
            pal.setColor(QPalette::Text, QColor(20, 90, 30));
            box->setPalette(pal);
        };
        const auto biggerBold = [](QWidget *box) {
            QFont font = box->font();
            font.setPixelSize(16);
            font.setBold(true);
            box->setFont(font);
        };
        // Glyphs whose ink shares columns (drawn one by one, not copied from the whole run).
        const auto tight = [](QWidget *box) {
            QFont font = box->font();
            font.setLetterSpacing(QFont::AbsoluteSpacing, -2);
            box->setFont(font);
        };
        const auto narrower = [](QWidget *box) { box->resize(box->width() * 2 / 3, box->height() + 4); };
        const struct {
            const char *name;
            std::function<void()> change;
        } changes[] = {
            {"palette", [&] { both(recoloured); }},
            {"font", [&] { both(biggerBold); }},
            {"disabled", [&] { both([](QWidget *box) { box->setEnabled(false); }); }},
            {"enabled", [&] { both([](QWidget *box) { box->setEnabled(true); }); }},
            {"size", [&] { both(narrower); }},
            {"hidden box", [&] { w.Text1->hide(); }},
            {"shown box", [&] { w.Text1->show(); }},
            {"minimised", [&] { w.showMinimized(); }},
            {"restored", [&] { w.showNormal(); }},
            {"tight letters", [&] { both(tight); }},
        };

        ActivityStrip strip;
        const auto step = [&] {
            stepActivityStrip(strip, 102);
            w.Text1->setStrip(strip.text.size(), strip.alignRight);
            reference.setAlignment(strip.alignRight ? Qt::AlignRight : Qt::AlignLeft);
            reference.setText(QString::fromStdString(strip.text));
        };
        for (const auto &c : changes) {
            c.change();
            // Steps on both sides of the point where the text no longer fits, from the left
            // and from the right.
            for (int n = 0; n < 70; ++n) {
                step();
                QCOMPARE(w.Text1->text(), reference.text());
                const QImage shown = w.Text1->grab().toImage(), expected = reference.grab().toImage();
                if (shown != expected)
                    QFAIL(qPrintable(
                        QStringLiteral("after the %1 change, step %2 (%3) differs from the line edit")
                            .arg(c.name)
                            .arg(n)
                            .arg(w.Text1->text().size())));
                if (!w.Text1->isVisible() || w.isMinimized())
                    continue;
                // The screen catches up once the window's update is done.
                if (!QTest::qWaitFor([&] { return onScreen(w) == wholeRepaint(w); }, 5000))
                    QFAIL(qPrintable(QStringLiteral("after the %1 change, step %2 (%3) differs on screen")
                                         .arg(c.name)
                                         .arg(n)
                                         .arg(w.Text1->text().size())));
            }
        }
    }

    // A strip in a window nobody sees takes no paint at all; shown again, it shows where the
    // strip is now.
    void activityStripIsNotDrawnWhileTheWindowIsHidden()
    {
        test::TempDir config;
        Paths::current().configFolder = config.path();
        frmChien_de_garde w({});
        QVERIFY(showWithStrip(w));
        PaintRecorder painted({w.Text1, textLine(w)});
        w.Text1->setStrip(3, false);
        QTRY_VERIFY(painted.count() > 0);
        w.hide();
        QCoreApplication::processEvents();
        painted.clear();
        for (std::size_t n = 4; n < 60; ++n) {
            w.Text1->setStrip(n, false);
            QCoreApplication::processEvents();
        }
        QCOMPARE(painted.count(), 0);
        w.show();
        QTRY_VERIFY(painted.count() > 0);
        QCOMPARE(w.Text1->text().size(), 59);
    }

    // The player exists only while a sound plays: not before the first, not after the end, not
    // after release(); a file that is missing makes none.
    void soundPlayerOnlyWhileASoundPlays()
    {
        auto sound = makeMediaSound(TORV_DETECT_PROGRAM);
        int failures = 0;
        sound->onFailure = [&](const std::string &) { ++failures; };
        QVERIFY(!sound->holdsPlayer());
        sound->play("/nonexistent/Son/Torv.mp3");
        QCOMPARE(failures, 1);
        QVERIFY(!sound->holdsPlayer());
        sound->play(shippedSound);
        QVERIFY(sound->holdsPlayer());
        QTRY_VERIFY_WITH_TIMEOUT(!sound->holdsPlayer(), 60000); // the end of the sound
        sound->play(shippedSound);
        QVERIFY(sound->holdsPlayer());
        sound->release();
        QVERIFY(!sound->holdsPlayer());
        QTest::qWait(200); // the player is deleted from the event loop
        QCOMPARE(failures, 1);
    }

    // The window lets the player go when detection stops and when the mode changes.
    void windowReleasesTheSoundWhenDetectionStopsOrTheModeChanges()
    {
        test::TempDir config, program;
        Paths::current().configFolder = config.path();
        Paths::current().programFolder = program.path();
        CountingSound sound;
        frmChien_de_garde w({nullptr, nullptr, &sound, nullptr});
        w.EnterRingMode();
        QCOMPARE(sound.releases, 1);
        w.EnterAlarmMode();
        QCOMPARE(sound.releases, 2);
        w.StopVideo();
        QCOMPARE(sound.releases, 3);
    }
};

QTEST_MAIN(WindowCostsTest)
#include "test_window_costs.moc"
