#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QProcess;

// Plays the program's sounds through a command-line player of the desktop, so that no thread
// waits for a sound to end and the build needs no multimedia library. The player is the first
// of a list found on PATH (by default pw-play, paplay, aplay), looked up at the first Play and
// kept. Without a player, or for a file that does not exist, nothing sounds and nothing is
// reported: a missing sound is never worth a message. GUI thread only.
class TSoundPlayer : public QObject {
    Q_OBJECT
public:
    explicit TSoundPlayer(QObject* parent = nullptr);
    // Stops a sound still playing.
    ~TSoundPlayer() override;
    TSoundPlayer(const TSoundPlayer&) = delete;
    TSoundPlayer& operator=(const TSoundPlayer&) = delete;

    // Replaces the list of players to try, in order: program names looked up on PATH or
    // absolute paths. The next Play looks the player up again.
    void SetPlayers(const QStringList& players);

    // Stops any sound still playing and starts `fileName`; returns at once. A relative name is
    // taken from the working folder.
    void Play(const QString& fileName);
    // Stops the sound playing, if any.
    void Stop();
    // Whether a player started by Play is still running.
    [[nodiscard]] bool IsPlaying() const;

private:
    QString Player();

    QStringList m_players;
    QString m_player;  // the player found; empty when none was
    bool m_lookedUp = false;
    QPointer<QProcess> m_process;  // the sound playing; a child of this object
};
