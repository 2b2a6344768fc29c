/*
 * Runs TSoundPlayer against a shell stub in a temporary folder. The stub records its pid and
 * arguments to a file and then keeps running. The tests check that an unusable player is skipped
 * and that the sound path arrives as one absolute argument. They also check that a new Play ends
 * the previous process, that Stop ends the current one, and that a missing file or player starts
 * nothing.
 */
#include "app/sound_player.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "tests/qt_support/scripted_prompter.h"

namespace {

// A temporary folder with a sound file "a b.wav" and a stub player that appends
// "pid|argument count|arguments" to "calls" and then plays for half a minute.
class TSoundFolder {
public:
    // Writes an empty "a b.wav" and the stub. printf records $$ (pid), $# (argument count) and $*
    // (arguments), and exec then replaces the shell with sleep under the same pid. So the recorded
    // pid is the process that must end when the sound stops.
    TSoundFolder()
    {
        QFile sound(Path(QStringLiteral("a b.wav")));
        EXPECT_TRUE(sound.open(QIODevice::WriteOnly));
        QFile stub(Stub());
        EXPECT_TRUE(stub.open(QIODevice::WriteOnly));
        stub.write("#!/bin/sh\nprintf '%s|%s|%s\\n' \"$$\" \"$#\" \"$*\" >> \"");
        stub.write(Path(QStringLiteral("calls")).toUtf8());
        stub.write("\"\nexec sleep 30\n");
        stub.close();
        // Makes the stub executable, otherwise no player could start it.
        stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString Path(const QString& name) const { return m_dir.filePath(name); }
    QString Stub() const { return Path(QStringLiteral("player.sh")); }
    // One entry per recorded start. It is empty while the stub has not yet created the file.
    QStringList Calls() const
    {
        QFile file(Path(QStringLiteral("calls")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_dir;
};

bool ProcessGone(const QString& call)
{
    // kill with signal 0 only checks that the pid exists. ESRCH means no such process, so a failed
    // parse (pid 0) never counts as gone.
    const pid_t pid = call.section(QLatin1Char('|'), 0, 0).toInt();
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

TEST(SoundPlayer, PlaysTheFullPathAsOneArgumentAndStopsThePreviousSound)
{
    TestApp();
    TSoundFolder folder;
    TSoundPlayer player;
    // The first player does not exist, so the single recorded call shows the player went on to the
    // stub.
    player.SetPlayers({folder.Path(QStringLiteral("no-such-player")), folder.Stub()});

    const QString oldCurrent = QDir::currentPath();
    // The current folder is changed only for the Play call, so the relative name resolves there.
    // The expected argument is the full path.
    ASSERT_TRUE(QDir::setCurrent(folder.Path(QString())));
    player.Play(QStringLiteral("a b.wav"));
    QDir::setCurrent(oldCurrent);
    ASSERT_TRUE(PumpUntil([&] { return folder.Calls().size() == 1; }));
    // section(1) drops the pid. "1|" says the path with its space arrived as one argument.
    EXPECT_EQ(folder.Calls()[0].section(QLatin1Char('|'), 1),
              QStringLiteral("1|") + folder.Path(QStringLiteral("a b.wav")));
    EXPECT_TRUE(player.IsPlaying());

    player.Play(folder.Path(QStringLiteral("a b.wav")));
    ASSERT_TRUE(PumpUntil([&] { return folder.Calls().size() == 2; }));
    // Playing again must end the first stub's process while the second keeps running.
    EXPECT_TRUE(PumpUntil([&] { return ProcessGone(folder.Calls()[0]); }));
    EXPECT_FALSE(ProcessGone(folder.Calls()[1]));

    player.Stop();
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_TRUE(PumpUntil([&] { return ProcessGone(folder.Calls()[1]); }));
}

TEST(SoundPlayer, MissingFileOrPlayerIsSilent)
{
    TestApp();
    TSoundFolder folder;
    TSoundPlayer player;
    player.SetPlayers({folder.Stub()});
    player.Play(folder.Path(QStringLiteral("missing.wav")));
    player.Play(folder.Path(QString()));  // a folder is no sound either
    EXPECT_FALSE(player.IsPlaying());

    player.SetPlayers({folder.Path(QStringLiteral("no-such-player")),
                       QStringLiteral("quillmoth-no-such-player")});
    player.Play(folder.Path(QStringLiteral("a b.wav")));
    EXPECT_FALSE(player.IsPlaying());
    player.Stop();
    QCoreApplication::processEvents();
    // An empty calls file shows the stub was never started by any of the Play calls.
    EXPECT_TRUE(folder.Calls().isEmpty());
}
