#include "app/sound_player.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

TSoundPlayer::TSoundPlayer(QObject* parent)
    : QObject(parent), m_players{QStringLiteral("pw-play"), QStringLiteral("paplay"),
                                 QStringLiteral("aplay")}
{}

TSoundPlayer::~TSoundPlayer()
{
    Stop();
}

void TSoundPlayer::SetPlayers(const QStringList& players)
{
    m_players = players;
    m_player.clear();
    m_lookedUp = false;
}

QString TSoundPlayer::Player()
{
    if (!m_lookedUp) {
        m_lookedUp = true;
        for (const QString& name : m_players) {
            m_player = QStandardPaths::findExecutable(name);
            if (!m_player.isEmpty())
                break;
        }
    }
    return m_player;
}

void TSoundPlayer::Play(const QString& fileName)
{
    Stop();
    const QFileInfo file(fileName);
    if (!file.isFile())
        return;
    const QString player = Player();
    if (player.isEmpty())
        return;

    auto* process = new QProcess(this);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // The process frees itself once reaped, also after Stop has let go of it.
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)  // no `finished` follows
            process->deleteLater();
    });
    m_process = process;
    // An absolute path: one argument whatever blanks it holds, and never read as an option.
    process->start(player, {file.absoluteFilePath()});
}

void TSoundPlayer::Stop()
{
    QProcess* process = m_process;
    m_process.clear();
    if (process && process->state() != QProcess::NotRunning)
        process->kill();  // reaped by the event loop; `finished` then frees it
}

bool TSoundPlayer::IsPlaying() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}
