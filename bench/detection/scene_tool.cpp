// The scenes of the detection tests for the benchmark's encoder and for a look at them:
//   scene_tool list SIZE SECONDS              the scenes of the set, one "name|still|truth" a line
//                                             (truth: one 0 or 1 per second, 1 when it moves)
//   scene_tool raw NAME SIZE SECONDS FPS [LEAD]  its frames as raw BGRx on standard output, after
//                                             LEAD seconds of the scene as it is at its start
//   scene_tool png NAME SIZE SECONDS N OUT    frame N as a PNG (as delivered: JPEG and H.264 applied)
// SIZE is WIDTHxHEIGHT. The figures of these scenes pause between walks (scenes of 30 s or more).
#include "tests/detection/scenes.h"

#include <QGuiApplication>
#include <QString>

#include <cstdio>
#include <exception>
#include <optional>

using namespace torv::scenes;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: scene_tool list SIZE SECONDS | raw NAME SIZE SECONDS FPS | "
                         "png NAME SIZE SECONDS FRAME OUT.png\n");
    return 2;
}

std::optional<QSize> parseSize(const char *text)
{
    const QStringList parts = QString::fromLocal8Bit(text).toLower().split(QLatin1Char('x'));
    bool okW = false, okH = false;
    if (parts.size() != 2)
        return std::nullopt;
    const int w = parts[0].toInt(&okW), h = parts[1].toInt(&okH);
    if (!okW || !okH || w < 16 || h < 16)
        return std::nullopt;
    return QSize(w, h);
}

std::optional<SceneRecipe> find(const QString &name, QSize size, double seconds)
{
    for (const SceneRecipe &s : standardSet(size, seconds, true))
        if (s.name == name)
            return s;
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return usage();
    // Qt's image plugins (JPEG, PNG) want an application; no window is ever shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString command = QString::fromLocal8Bit(argv[1]);
    try {
        if (command == QLatin1String("list")) {
            const auto size = parseSize(argv[2]);
            const double seconds = QString::fromLocal8Bit(argv[3]).toDouble();
            if (!size || seconds <= 0)
                return usage();
            for (const SceneRecipe &s : standardSet(*size, seconds, true)) {
                const Scene scene(s);
                QString truth;
                for (int sec = 0; sec < scene.seconds(); ++sec)
                    truth += scene.moves(sec) ? QLatin1Char('1') : QLatin1Char('0');
                std::printf("%s|%d|%s\n", qPrintable(s.name), isStill(s.kind) ? 1 : 0, qPrintable(truth));
            }
            return 0;
        }
        if (argc < 6)
            return usage();
        const QString name = QString::fromLocal8Bit(argv[2]);
        const auto size = parseSize(argv[3]);
        const double seconds = QString::fromLocal8Bit(argv[4]).toDouble();
        if (!size || seconds <= 0)
            return usage();
        auto recipe = find(name, *size, seconds);
        if (!recipe) {
            std::fprintf(stderr, "scene_tool: no scene %s\n", qPrintable(name));
            return 2;
        }
        if (command == QLatin1String("raw")) {
            recipe->fps = QString::fromLocal8Bit(argv[5]).toInt();
            if (recipe->fps <= 0)
                return usage();
            const int lead = argc > 6 ? QString::fromLocal8Bit(argv[6]).toInt() * recipe->fps : 0;
            const Scene scene(*recipe);
            for (int n = -lead; n < scene.frameCount(); ++n) {
                QImage f = scene.frame(n);
                if (recipe->kind == Kind::Jpeg)
                    f = throughJpeg(f, recipe->quality);
                for (int y = 0; y < f.height(); ++y)
                    if (std::fwrite(f.constScanLine(y), 4, static_cast<size_t>(f.width()), stdout) !=
                        static_cast<size_t>(f.width()))
                        return 1; // the reader went away
            }
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (command == QLatin1String("png") && argc >= 7) {
            const int n = QString::fromLocal8Bit(argv[5]).toInt();
            const Scene scene(*recipe);
            const auto frames = deliveredFrames(scene, [n](int i) { return i == n; });
            if (frames.empty() || !frames.begin()->second.save(QString::fromLocal8Bit(argv[6])))
                return 1;
            return 0;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "scene_tool: %s\n", e.what());
        return 1;
    }
    return usage();
}
