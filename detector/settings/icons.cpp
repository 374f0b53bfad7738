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

QIcon iconOf(const std::vector<QImage> &images, int largest = 256)
{
    QIcon icon;
    for (const QImage &image : images)
        if (image.width() <= largest)
            icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

std::future<std::vector<QImage>> &programIconReading()
{
    static std::future<std::vector<QImage>> images;
    return images;
}

// Read once, by the thread that startReadingProgramIcon() started when there is one.
const std::vector<QImage> &programIconImages()
{
    static const std::vector<QImage> images = [] {
        initAssets();
        std::future<std::vector<QImage>> &started = programIconReading();
        return started.valid() ? started.get() : imagesOf(QStringLiteral("torvdetect"));
    }();
    return images;
}
} // namespace

void startReadingProgramIcon()
{
    initAssets();
    programIconReading() =
        std::async(std::launch::async, [] { return imagesOf(QStringLiteral("torvdetect")); });
}

QIcon programIcon()
{
    return iconOf(programIconImages());
}

QIcon programIcon(int largest)
{
    return iconOf(programIconImages(), largest);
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
