/*
 * Gives the two toolbar extension icons the base style's drawn pixmap and leaves every other
 * standard icon to QProxyStyle.
 */
#include "window_style.h"

#include <QIcon>

namespace torv {

QIcon WindowStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption *option,
                                const QWidget *widget) const
{
    // standardPixmap draws the style's own arrow without asking the icon theme.
    if (standardIcon == SP_ToolBarHorizontalExtensionButton ||
        standardIcon == SP_ToolBarVerticalExtensionButton)
        return QIcon(baseStyle()->standardPixmap(standardIcon, option, widget));
    return QProxyStyle::standardIcon(standardIcon, option, widget);
}

} // namespace torv
