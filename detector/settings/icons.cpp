#include "icons.h"

#include <QImageReader>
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
// A PNG of the resources. QImageReader left to detect the format asks every image-format plugin
// of the system first, loading each with its libraries: tens of milliseconds at start-up.
QPixmap readPng(const QString &path)
{
    initAssets();
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

QIcon iconOf(const QString &name)
{
    QIcon icon;
    for (int size : {16, 32, 48, 64, 256})
        icon.addPixmap(readPng(QStringLiteral(":/torv/icons/%1-%2.png").arg(name).arg(size)));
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
    return readPng(QStringLiteral(":/torv/icons/about.png"));
}

} // namespace torv
