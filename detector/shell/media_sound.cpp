#include "sound.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>

#include <malloc.h>

namespace torv {

namespace {

class MediaSound : public Sound {
  public:
    ~MediaSound() override { delete m_player.data(); }

    void play(const std::string &file) override
    {
        const QString path = QString::fromStdString(file);
        if (!QFileInfo(path).isFile()) {
            fail("File not found: " + file);
            return;
        }
        const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
        if (!m_player)
            make();
        if (m_player->source() != url)
            m_player->setSource(url);
        else if (m_player->playbackState() == QMediaPlayer::PlayingState)
            return;
        m_player->play();
    }

    void release() override
    {
        if (!m_player)
            return;
        QMediaPlayer *player = m_player;
        m_player = nullptr;
        player->disconnect();
        player->stop();
        // Deleted from the event loop: release() may be called from the player's own signals.
        player->deleteLater();
    }

    bool holdsPlayer() const override { return m_player != nullptr; }

  private:
    void make()
    {
        m_player = new QMediaPlayer;
        auto *output = new QAudioOutput(m_player);
        m_player->setAudioOutput(output);
        // Once the pipeline is gone, its buffers go back to the system, not only to the allocator.
        QObject::connect(output, &QObject::destroyed, [] { malloc_trim(0); });
        QObject::connect(m_player, &QMediaPlayer::errorOccurred, m_player,
                         [this](QMediaPlayer::Error, const QString &message) {
                             fail(message.toStdString());
                             release();
                         });
        QObject::connect(m_player, &QMediaPlayer::mediaStatusChanged, m_player,
                         [this](QMediaPlayer::MediaStatus s) {
                             if (s == QMediaPlayer::EndOfMedia)
                                 release();
                         });
    }

    void fail(const std::string &message)
    {
        if (onFailure)
            onFailure(message);
    }

    QPointer<QMediaPlayer> m_player;
};

} // namespace

std::unique_ptr<Sound> makeMediaSound()
{
    return std::make_unique<MediaSound>();
}

} // namespace torv
