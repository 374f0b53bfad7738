#pragma once

#include <QIcon>
#include <QPixmap>

namespace torv {

// The program's icon, in several sizes.
QIcon programIcon();

// The icon that stands for running detection (the notification-area icon while it is active).
QIcon detectionIcon();

// The picture of the About window.
QPixmap aboutPicture();

} // namespace torv
