/*
 * Builds the analysis-mode combo box: a Robust and a Classic entry with texts from the language
 * file, each storing its AnalysisMode as int data, with the entry whose data is current selected.
 */
#include "detector/shell/analysis_box.h"

#include "detector/settings/language.h"

#include <QComboBox>

namespace torv {

QComboBox *makeAnalysisBox(QWidget *parent, AnalysisMode current)
{
    auto *box = new QComboBox(parent);
    auto text = [](const char *key) { return QString::fromStdString(LanguageTextOrFallback(kAnalysisSection, key)); };
    box->addItem(text("Robust"), static_cast<int>(AnalysisMode::Robust));
    box->addItem(text("Classic"), static_cast<int>(AnalysisMode::Classic));
    box->setToolTip(text("AnalysisTip"));
    box->setCurrentIndex(box->findData(static_cast<int>(current)));
    return box;
}

} // namespace torv
