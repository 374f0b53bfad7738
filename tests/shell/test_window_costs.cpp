#include "common/paths.h"
#include "detector/shell/activity_strip_box.h"
#include "detector/shell/detection_rules.h"
#include "detector/shell/frm_chien_de_garde.h"
#include "tests/support/test_server.h"

#include <QImage>
#include <QLineEdit>
#include <QTest>

using namespace torv;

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
};

QTEST_MAIN(WindowCostsTest)
#include "test_window_costs.moc"
