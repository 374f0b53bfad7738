// The main window's parameter boxes (start delay, resolution, threshold, frame rate) and the grid
// option, with what they set in the analysis.
#include "frm_chien_de_garde.h"

#include "common/numbers.h"
#include "detector/update/report_error.h"
#include "mask_overlay.h"
#include "window_strings.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QLineEdit>

namespace torv {

bool frmChien_de_garde::eventFilter(QObject *watched, QEvent *event)
{
    // A box loses or gets the focus when the focus moves between controls of the window; a
    // menu opening or the window being (de)activated leaves the focus where it is.
    if (event->type() == QEvent::FocusOut || event->type() == QEvent::FocusIn) {
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
            if (event->type() == QEvent::FocusOut) {
                if (watched == TxtDelai)
                    TxtDelai_LostFocus();
                else if (watched == txtResolution)
                    txtResolution_LostFocus();
                else if (watched == TxtSeuilDeclanchement)
                    TxtSeuilDeclanchement_LostFocus();
                else if (watched == TxtRate)
                    TxtRate_LostFocus();
            } else if (watched == txtResolution) {
                txtResolution_GotFocus();
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void frmChien_de_garde::TxtDelai_LostFocus()
{
    trap(ErrorId::TxtDelai_LostFocus, [&] {
        const ParameterValue v = checkStartDelay(ss(TxtDelai->text()));
        TxtDelai->setText(qs(v.text));
        m_settings.CAR = v.value;
    });
}

void frmChien_de_garde::TxtRate_LostFocus()
{
    trap(ErrorId::TxtRate_LostFocus, [&] {
        const std::string t = frameRateText(ss(TxtRate->text()));
        TxtRate->setText(qs(t));
        m_settings.FrameRate = toInt16(t);
    });
}

void frmChien_de_garde::txtResolution_GotFocus()
{
    trap(ErrorId::txtResolution_GotFocus, [&] { StopVideo(); });
}

void frmChien_de_garde::txtResolution_LostFocus()
{
    trap(ErrorId::txtResolution_LostFocus, [&] {
        const ParameterValue v = checkResolution(ss(txtResolution->text()));
        // Setting the resolution makes the grid anew (all zones inactive, Triggered false).
        setGridResolution(v.value);
        txtResolution->setText(qs(v.text));
        m_settings.Resolution = v.value;
        clearView(PictImageActuelle);
        clearView(PictImagePrecedente);
    });
}

void frmChien_de_garde::TxtSeuilDeclanchement_LostFocus()
{
    trap(ErrorId::TxtSeuilDeclanchement_LostFocus, [&] {
        const ParameterValue v = checkThreshold(ss(TxtSeuilDeclanchement->text()));
        TxtSeuilDeclanchement->setText(qs(v.text));
        setThreshold(v.value);
        m_settings.Seuil = v.value;
    });
}

void frmChien_de_garde::OptGrille_Click()
{
    trap(ErrorId::OptGrille_Click, [&] { setShowGrid(OptGrille->isChecked()); });
}

void frmChien_de_garde::setGridResolution(std::int16_t resolution)
{
    m_analysis.setGridResolution(resolution);
    if (ZonesMask)
        ZonesMask->update(); // the mask's zones at the new resolution
}

void frmChien_de_garde::setThreshold(std::int16_t threshold)
{
    m_analysis.Threshold = threshold;
}

void frmChien_de_garde::setShowGrid(bool show)
{
    m_analysis.ShowGrid = show;
}

} // namespace torv
