#include "sound.h"

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace torv {

namespace {

// How long a player asked to stop may take before it is killed.
constexpr int kStopGraceMs = 3000;

std::string reasonOf(const QByteArray &standardError)
{
    const QList<QByteArray> lines = standardError.split('\n');
    for (auto line = lines.crbegin(); line != lines.crend(); ++line)
        if (line->startsWith(SoundFailurePrefix))
            return line->mid(int(sizeof SoundFailurePrefix) - 1).trimmed().toStdString();
    return {};
}

class MediaSound : public Sound {
  public:
    explicit MediaSound(const std::string &program) : m_program(QString::fromStdString(program)) {}

    // The program quitting ends a sound still playing, and waits for its player: no child is
    // left behind, none as a zombie.
    ~MediaSound() override
    {
        for (QProcess *player : m_players.findChildren<QProcess *>()) {
            player->disconnect();
            if (player->state() == QProcess::NotRunning)
                continue;
            player->terminate();
            if (!player->waitForFinished(kStopGraceMs)) {
                player->kill();
                player->waitForFinished(kStopGraceMs);
            }
        }
    }

    void play(const std::string &file) override
    {
        const QFileInfo info(QString::fromStdString(file));
        if (!info.isFile()) {
            fail("File not found: " + file);
            return;
        }
        const QString path = info.absoluteFilePath();
        if (m_player) {
            if (m_file == path)
                return;
            release();
        }
        start(path);
    }

    void release() override
    {
        if (!m_player)
            return;
        QProcess *player = m_player;
        m_player = nullptr;
        player->disconnect();
        QObject::connect(player, &QProcess::finished, player, &QObject::deleteLater);
        player->terminate();
        QTimer::singleShot(kStopGraceMs, player, [player] { player->kill(); });
    }

    bool holdsPlayer() const override { return m_player != nullptr; }

  private:
    void start(const QString &path)
    {
        auto *player = new QProcess(&m_players);
        player->setProgram(m_program);
        player->setArguments({QStringLiteral("--play-sound"), path});
        player->setStandardInputFile(QProcess::nullDevice());
        player->setStandardOutputFile(QProcess::nullDevice());
        // A process group of its own: the Ctrl+C of the detector's terminal reaches the detector,
        // whose shutdown ends the sound, not the player (which would be reported as failing).
        // A detector that dies without its shutdown takes its sound with it.
        player->setChildProcessModifier([] {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        });
        QObject::connect(player, &QProcess::finished, player,
                         [this, player](int code, QProcess::ExitStatus status) {
                             const std::string reason = reasonOf(player->readAllStandardError());
                             forget(player);
                             if (status == QProcess::NormalExit && code == 0)
                                 return;
                             if (!reason.empty())
                                 fail(reason);
                             else if (status == QProcess::CrashExit)
                                 fail("The sound player " + m_program.toStdString() + " crashed");
                             else
                                 fail("The sound player " + m_program.toStdString() + " ended with code " +
                                      std::to_string(code));
                         });
        QObject::connect(player, &QProcess::errorOccurred, player, [this, player](QProcess::ProcessError e) {
            if (e != QProcess::FailedToStart)
                return; // the others end in finished()
            const std::string why = player->errorString().toStdString();
            forget(player);
            fail("The sound player " + m_program.toStdString() + " cannot start: " + why);
        });
        m_player = player;
        m_file = path;
        player->start();
    }

    void forget(QProcess *player)
    {
        if (m_player == player)
            m_player = nullptr;
        player->disconnect();
        player->deleteLater();
    }

    void fail(const std::string &message)
    {
        if (onFailure)
            onFailure(message);
    }

    const QString m_program;
    QObject m_players; // owns every child process, the one playing and those being stopped
    QPointer<QProcess> m_player;
    QString m_file;
};

} // namespace

std::unique_ptr<Sound> makeMediaSound(const std::string &player)
{
    return std::make_unique<MediaSound>(player);
}

} // namespace torv
