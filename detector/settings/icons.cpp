#include "icons.h"

#include <QImageReader>
#include <QString>

#include <future>
#include <utility>
#include <vector>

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
QImage readPng(const QString &path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// Images, unlike pixmaps, may be read on any thread. They are converted here to the format that
// pixmaps keep, so that making the pixmaps copies nothing.
std::vector<QImage> imagesOf(const QString &name)
{
    std::vector<QImage> images;
    for (int size : {16, 32, 48, 64, 256})
        images.push_back(readPng(QStringLiteral(":/torv/icons/%1-%2.png").arg(name).arg(size))
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied));
    return images;
}

QIcon iconOf(std::vector<QImage> images)
{
    QIcon icon;
    for (QImage &image : images)
        icon.addPixmap(QPixmap::fromImage(std::move(image)));
    return icon;
}

std::future<std::vector<QImage>> &programIconImages()
{
    static std::future<std::vector<QImage>> images;
    return images;
}
} // namespace

void startReadingProgramIcon()
{
    initAssets();
    programIconImages() =
        std::async(std::launch::async, [] { return imagesOf(QStringLiteral("torvdetect")); });
}

QIcon programIcon()
{
    initAssets();
    std::future<std::vector<QImage>> &started = programIconImages();
    return iconOf(started.valid() ? started.get() : imagesOf(QStringLiteral("torvdetect")));
}

QIcon detectionIcon()
{
    initAssets();
    return iconOf(imagesOf(QStringLiteral("torvdetect-active")));
}

QPixmap aboutPicture()
{
    initAssets();
    return QPixmap::fromImage(readPng(QStringLiteral(":/torv/icons/about.png")));
}

} // namespace torv
