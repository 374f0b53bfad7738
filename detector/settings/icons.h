#pragma once

#include <QIcon>
#include <QPixmap>

namespace torv {

// The program's icon, in several sizes; or only in the sizes up to largest pixels.
QIcon programIcon();
QIcon programIcon(int largest);

// Starts reading the program's icon on a thread of its own, so that it is ready when the window
// is made; programIcon() then waits for it. Called once, once the QApplication exists (image
// reading uses its plugin paths), before the first programIcon().
void startReadingProgramIcon();

// The icon that stands for running detection (the notification-area icon while it is active).
QIcon detectionIcon();

// The picture of the About window.
QPixmap aboutPicture();

} // namespace torv
