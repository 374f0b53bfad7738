#include "common/paths.h"
#include "detector/shell/activity_strip_box.h"
#include "detector/shell/detection_rules.h"
#include "detector/shell/frm_chien_de_garde.h"
#include "detector/shell/sound.h"
#include "tests/support/test_server.h"

#include <QImage>
#include <QLineEdit>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>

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

    // While the strip grows from the left edge, a step repaints only the glyph that came (the
    // glyphs of a right-aligned text all move); and what the screen then shows (the window's
    // backing store) is what a whole repaint of the box shows, at every step of two whole
    // fillings, left then right, past the point where the text no longer fits the box.
    void activityStripRepaintsOnlyWhatChanged()
    {
        test::TempDir config;
        Paths::current().configFolder = config.path();
        frmChien_de_garde w({});
        QVERIFY(showWithStrip(w));
        struct PaintRects : QObject {
            QList<QRect> rects;
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::Paint)
                    rects.append(static_cast<QPaintEvent *>(e)->rect());
                return false;
            }
        } painted;
        w.Text1->installEventFilter(&painted);
        ActivityStrip strip;
        int growingLeft = 0, narrow = 0, differing = 0;
        for (int step = 0; step < 2 * 103 + 5; ++step) {
            stepActivityStrip(strip, 102);
            painted.rects.clear();
            w.Text1->setStrip(strip.text.size(), strip.alignRight);
            QTRY_VERIFY(!painted.rects.isEmpty());
            if (!strip.alignRight && !strip.text.empty()) {
                ++growingLeft;
                if (painted.rects.size() == 1 && painted.rects.first().width() < w.Text1->width() / 20)
                    ++narrow;
            }
            const QPoint at = w.Text1->mapTo(&w, QPoint(0, 0));
            const QImage screen =
                w.screen()
                    ->grabWindow(w.winId(), at.x(), at.y(), w.Text1->width(), w.Text1->height())
                    .toImage()
                    .convertToFormat(QImage::Format_RGB32);
            const QImage whole = w.Text1->grab().toImage().convertToFormat(QImage::Format_RGB32);
            if (screen != whole && ++differing == 1)
                qWarning("step %d (%zu, %s) differs on screen", step, strip.text.size(),
                         strip.alignRight ? "right" : "left");
        }
        QCOMPARE(differing, 0);
        // All but the last few, where the text no longer fits and scrolls.
        QVERIFY2(narrow >= growingLeft * 9 / 10,
                 qPrintable(QStringLiteral("%1 of %2").arg(narrow).arg(growingLeft)));
    }

    // A strip in a window nobody sees takes no paint at all; shown again, it shows where the
    // strip is now.
    void activityStripIsNotDrawnWhileTheWindowIsHidden()
    {
        test::TempDir config;
        Paths::current().configFolder = config.path();
        frmChien_de_garde w({});
        QVERIFY(showWithStrip(w));
        int paints = 0;
        struct PaintCounter : QObject {
            int *count;
            explicit PaintCounter(int *c) : count(c) {}
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::Paint)
                    ++*count;
                return false;
            }
        } counter(&paints);
        w.Text1->installEventFilter(&counter);
        w.Text1->setStrip(3, false);
        QTRY_VERIFY(paints > 0);
        w.hide();
        QCoreApplication::processEvents();
        paints = 0;
        for (std::size_t n = 4; n < 60; ++n) {
            w.Text1->setStrip(n, false);
            QCoreApplication::processEvents();
        }
        QCOMPARE(paints, 0);
        w.show();
        QTRY_VERIFY(paints > 0);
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
