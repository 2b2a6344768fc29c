#include "app/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QSignalSpy>
#include <QWidget>

#include "tests/qt_support/scripted_prompter.h"
#include "tests/support/temp_dir.h"

namespace {

using TClaim = TSingleInstance::TClaim;

QString Folder(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string()) + QLatin1Char('/');
}

QString LockPath(const TTempDir& dir)
{
    return QString::fromStdString(dir.File("QuillMoth.lock"));
}

// A later start, as a second process would make it: its Claim blocks on its own socket, so it
// runs on a thread of its own while this thread keeps serving the first instance.
TClaim ClaimFromAnotherThread(const QString& folder, int timeoutMs = 3000)
{
    std::atomic<bool> done{false};
    TClaim result = TClaim::First;
    std::thread later([&] {
        TSingleInstance instance(folder);
        result = instance.Claim(timeoutMs);
        done = true;
    });
    PumpUntil([&] { return done.load(); });
    later.join();
    return result;
}

// A child process that takes the folder's lock the way a first instance does, then either dies
// at once without unlocking (a crash) or holds it, without listening, until this object ends.
class TLockHolder {
public:
    TLockHolder(const QString& lockPath, bool keepHolding)
    {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            alarm(30);  // never outlive a broken test
            close(ready[0]);
            close(release[1]);
            QLockFile lock(lockPath);
            lock.setStaleLockTime(0);
            const char locked = lock.tryLock(0) ? 1 : 0;
            [[maybe_unused]] const ssize_t written = write(ready[1], &locked, 1);
            char byte = 0;
            while (keepHolding && read(release[0], &byte, 1) > 0) {
            }
            _exit(0);  // no unlock, no destructors: the lock file stays behind
        }
        close(ready[1]);
        close(release[0]);
        m_release = release[1];
        char locked = 0;
        m_locked = m_pid > 0 && read(ready[0], &locked, 1) == 1 && locked == 1;
        close(ready[0]);
        if (!keepHolding)
            Finish();
    }
    ~TLockHolder() { Finish(); }
    TLockHolder(const TLockHolder&) = delete;
    TLockHolder& operator=(const TLockHolder&) = delete;

    bool Locked() const { return m_locked; }

    // Lets the child go and reaps it.
    void Finish()
    {
        if (m_release >= 0)
            close(m_release);
        m_release = -1;
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_locked = false;
};

TEST(SingleInstance, ALaterStartHandsOverToTheFirstOfItsFolderOnly)
{
    TestApp();
    TTempDir dir;
    TTempDir other;
    TSingleInstance first(Folder(dir.Path()));
    QSignalSpy shown(&first, &TSingleInstance::ShowRequested);
    ASSERT_EQ(first.Claim(), TClaim::First);
    EXPECT_TRUE(QFileInfo::exists(LockPath(dir)));

    EXPECT_EQ(ClaimFromAnotherThread(Folder(dir.Path())), TClaim::HandedOver);
    EXPECT_EQ(shown.count(), 1);

    // The same folder reached through a link is the same folder.
    const auto link = other.Path() / "link";
    std::filesystem::create_directory_symlink(dir.Path(), link);
    EXPECT_EQ(ClaimFromAnotherThread(Folder(link)), TClaim::HandedOver);
    EXPECT_EQ(shown.count(), 2);

    // Another folder has its own lock and its own channel.
    TSingleInstance elsewhere(Folder(other.Path()));
    EXPECT_NE(elsewhere.ServerName(), first.ServerName());
    EXPECT_EQ(elsewhere.Claim(), TClaim::First);
    EXPECT_EQ(shown.count(), 2);

    first.Release();
    TSingleInstance next(Folder(dir.Path()));
    EXPECT_EQ(next.Claim(), TClaim::First);
}

TEST(SingleInstance, ALockLeftByADeadProcessDoesNotBlockTheNextStart)
{
    TestApp();
    TTempDir dir;
    {
        TLockHolder crashed(LockPath(dir), false);
        ASSERT_TRUE(crashed.Locked());
    }
    ASSERT_TRUE(QFileInfo::exists(LockPath(dir)));
    TSingleInstance instance(Folder(dir.Path()));
    EXPECT_EQ(instance.Claim(300), TClaim::First);
}

TEST(SingleInstance, AHolderThatDoesNotAnswerGivesNoAnswerAfterTheTimeout)
{
    TestApp();
    TTempDir dir;
    TLockHolder silent(LockPath(dir), true);
    ASSERT_TRUE(silent.Locked());
    TSingleInstance instance(Folder(dir.Path()));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(instance.Claim(300), TClaim::NoAnswer);
    // Not a measurement: only that the wait ends.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(SingleInstance, StrayClientsAreDroppedAndARealHandOverStillWorks)
{
    TestApp();
    TTempDir dir;
    TSingleInstance first(Folder(dir.Path()));
    QSignalSpy shown(&first, &TSingleInstance::ShowRequested);
    ASSERT_EQ(first.Claim(), TClaim::First);

    QLocalSocket idle;
    QLocalSocket garbage;
    QLocalSocket oversized;
    for (QLocalSocket* client : {&idle, &garbage, &oversized})
        client->connectToServer(first.ServerName());
    ASSERT_TRUE(PumpUntil([&] {
        return idle.state() == QLocalSocket::ConnectedState &&
               garbage.state() == QLocalSocket::ConnectedState &&
               oversized.state() == QLocalSocket::ConnectedState;
    }));
    garbage.write("hello\n");
    oversized.write(QByteArray(4096, 's'));  // no line end, just "show"s forever
    EXPECT_TRUE(PumpUntil([&] {
        return garbage.state() == QLocalSocket::UnconnectedState &&
               oversized.state() == QLocalSocket::UnconnectedState;
    }));
    EXPECT_TRUE(garbage.readAll().isEmpty());
    EXPECT_TRUE(oversized.readAll().isEmpty());

    // The idle client is still connected: it must not hold up a real later start.
    EXPECT_EQ(ClaimFromAnotherThread(Folder(dir.Path())), TClaim::HandedOver);
    EXPECT_EQ(shown.count(), 1);
    EXPECT_TRUE(PumpUntil([&] { return idle.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(shown.count(), 1);
}

TEST(RaiseWindow, RestoresAMinimisedWindowKeepingItMaximised)
{
    TestApp();
    QWidget window;
    window.setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
    RaiseWindow(&window);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
}

}  // namespace
