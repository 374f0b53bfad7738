#pragma once

// EnumerateDrivers: lists the capture drivers in the main window's Fonctions menu.
//
// mnuDriver holds the driver entries, element i standing for driver index i. Element 0 must
// exist (the window design's "<rien>"); for each index 0 to 8 that answers, its entry gets the
// caption "name version" and is enabled, entries 1 to 8 being created as needed and added at the
// end of the menu (object name "mnuDriver<i>"). Indexes that do not answer get no entry: element
// 0 keeps "<rien>" and mnuDriver may hold null elements (gaps). The caller connects the new
// entries' triggered signals. Answers the number of indexes that answered.

#include <QAction>
#include <QMenu>

#include <cstdint>
#include <vector>

namespace torv {

class Capture;

std::int32_t EnumerateDrivers(Capture &capture, QMenu &menu, std::vector<QAction *> &mnuDriver);

} // namespace torv
