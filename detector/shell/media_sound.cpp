#include "sound.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>

namespace torv {

namespace {

class MediaSound : public Sound {
  public:
    MediaSound()
    {
        m_player.setAudioOutput(&m_output);
        QObject::connect(
            &m_player, &QMediaPlayer::errorOccurred, &m_player,
            [this](QMediaPlayer::Error, const QString &message) { fail(message.toStdString()); });
    }

    void play(const std::string &file) override
    {
        const QString path = QString::fromStdString(file);
        if (!QFileInfo(path).isFile()) {
            fail("File not found: " + file);
            return;
        }
        const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
        if (m_player.source() != url)
            m_player.setSource(url);
        else if (m_player.playbackState() == QMediaPlayer::PlayingState)
            return;
        m_player.play();
    }

  private:
    void fail(const std::string &message)
    {
        if (onFailure)
            onFailure(message);
    }

    QMediaPlayer m_player;
    QAudioOutput m_output;
};

} // namespace

std::unique_ptr<Sound> makeMediaSound()
{
    return std::make_unique<MediaSound>();
}

} // namespace torv
