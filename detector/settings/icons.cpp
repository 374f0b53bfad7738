#include "icons.h"

#include <QString>

// The resources of a static library are registered by hand: nothing else refers to them.
static void initAssets()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(assets);
        return true;
    }();
    (void)done;
}

namespace torv {

namespace {
QIcon iconOf(const QString &name)
{
    initAssets();
    QIcon icon;
    for (int size : {16, 32, 48, 64, 256})
        icon.addFile(QStringLiteral(":/torv/icons/%1-%2.png").arg(name).arg(size), QSize(size, size));
    return icon;
}
} // namespace

QIcon programIcon()
{
    return iconOf(QStringLiteral("torvdetect"));
}

QIcon detectionIcon()
{
    return iconOf(QStringLiteral("torvdetect-active"));
}

QPixmap aboutPicture()
{
    initAssets();
    return QPixmap(QStringLiteral(":/torv/icons/about.png"));
}

} // namespace torv
