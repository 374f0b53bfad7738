#pragma once

// How a zone is judged. Classic: the exclusive-or of the two frames, one sample pixel per zone,
// its three channels over the threshold (exact; the cameras' and the demo camera's default).
// Robust: the difference of magnitudes with the frame's overall brightness change taken out, each
// zone judged on its whole cell (the share of its pixels whose mean channel change exceeds the
// threshold): a flickering light or an exposure that hunts moves every pixel alike and is taken
// out, sensor noise and compression touch too few pixels of a cell, and a small or thin figure is
// seen wherever it falls in the cell (the network and file sources' default).

#include <QString>

namespace torv {

enum class AnalysisMode { Classic, Robust };

inline const char *analysisModeName(AnalysisMode mode)
{
    return mode == AnalysisMode::Robust ? "robust" : "classic";
}

// "classic" or "robust", any case, spaces around; false (mode unchanged) for anything else.
inline bool parseAnalysisMode(const QString &text, AnalysisMode &mode)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("classic"))
        mode = AnalysisMode::Classic;
    else if (t == QLatin1String("robust"))
        mode = AnalysisMode::Robust;
    else
        return false;
    return true;
}

} // namespace torv
