/*
 * Plays one sound file through Qt Multimedia in a QCoreApplication of its own and returns the
 * process's exit code. The player's error and end-of-media signals both lead into one ending
 * lambda, and a shared flag makes only the first of them count.
 */
#include "detector/media/play_sound.h"

#include "detector/capture/qt_capture.h"
#include "detector/shell/sound.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <utility>

namespace torv {

int playSoundToEnd(int argc, char **argv, const std::string &file)
{
    useGStreamerMedia();
    QCoreApplication app(argc, argv);
    int code = 0;
    auto end = [&app, &code](const std::string &reason) {
        if (!reason.empty()) {
            std::fprintf(stderr, "%s%s\n", SoundFailurePrefix, reason.c_str());
            code = 1;
        }
        // Queued: the player may report before the event loop runs.
        QTimer::singleShot(0, &app, [&app, &code] { app.exit(code); });
    };

    const QFileInfo info(QString::fromStdString(file));
    // A missing file fails at once with code 1, before any player or event loop is made, so the
    // reason is printed here directly rather than through end().
    if (!info.isFile()) {
        std::fprintf(stderr, "%sFile not found: %s\n", SoundFailurePrefix, file.c_str());
        return 1;
    }
    QMediaPlayer player;
    QAudioOutput output;
    player.setAudioOutput(&output);
    bool ended = false;
    QObject::connect(&player, &QMediaPlayer::errorOccurred, &app,
                     [&](QMediaPlayer::Error, const QString &message) {
                         // std::exchange sets the flag and returns its old value, so a later error
                         // or end after the first report is ignored and the code and message stay
                         // the first one's.
                         if (!std::exchange(ended, true))
                             end(file + ": " + message.toStdString());
                     });
    QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &app, [&](QMediaPlayer::MediaStatus s) {
        if (s == QMediaPlayer::EndOfMedia && !std::exchange(ended, true))
            end({});
    });
    player.setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    player.play();
    return app.exec();
}

} // namespace torv
