#pragma once

// The choice of an analysis mode, in the sources dialog and the options dialog: each entry holds
// its AnalysisMode as its data.

#include "detector/analysis/analysis_mode.h"

class QComboBox;
class QWidget;

namespace torv {

QComboBox *makeAnalysisBox(QWidget *parent, AnalysisMode current);

} // namespace torv
