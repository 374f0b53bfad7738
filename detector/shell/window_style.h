#pragma once

// WindowStyle: the desktop's own widget style, except that the menu bar's overflow button takes
// the style's built-in arrow instead of the icon theme's. Asking the icon theme for that arrow,
// which every menu bar does when it is made, loads the theme's index files and the SVG icon
// engine: about a tenth of the program's start-up, for a button that only shows when the menus
// do not fit in the menu bar.

#include <QProxyStyle>

namespace torv {

class WindowStyle : public QProxyStyle {
  public:
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};

} // namespace torv
