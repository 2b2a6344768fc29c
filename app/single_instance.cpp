#include "app/single_instance.h"

#include <algorithm>

#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace {

constexpr char kRequest[] = "show\n";
constexpr char kReply[] = "ok\n";
// Longer than any line of the hand-over: a request or reply past it is not one of ours.
constexpr qint64 kMaxLineBytes = 64;
// A client that has not sent its request by then is dropped, so a stray connection cannot pile
// up sockets in the first instance.
constexpr int kRequestTimeoutMs = 1000;
// Between a first instance's lock and its listening there is a short moment in which a later
// start finds neither; it tries again at this pace until its time is up.
constexpr int kRetryMs = 25;

QString ServerNameFor(const QString& programFolder)
{
    const QFileInfo info(programFolder);
    QString path = info.canonicalFilePath();
    if (path.isEmpty())
        path = QDir::cleanPath(info.absoluteFilePath());
    // A hash keeps the name short: the socket path has a limit of about a hundred bytes.
    const QByteArray hash =
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("QuillMoth-%1-%2")
        .arg(static_cast<qulonglong>(getuid()))
        .arg(QString::fromLatin1(hash));
}

int RemainingMs(const QDeadlineTimer& deadline)
{
    return static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0));
}

void DropClient(QLocalSocket* socket)
{
    socket->abort();
    socket->deleteLater();
}

}  // namespace

TSingleInstance::TSingleInstance(const QString& programFolder, QObject* parent)
    : QObject(parent), m_lockPath(QDir(programFolder).filePath(QStringLiteral("QuillMoth.lock"))),
      m_serverName(ServerNameFor(programFolder))
{}

TSingleInstance::~TSingleInstance()
{
    Release();
}

TSingleInstance::TClaim TSingleInstance::Claim(int answerTimeoutMs)
{
    if (m_lock)
        return TClaim::First;
    const QDeadlineTimer deadline(std::max(answerTimeoutMs, 0));
    bool handOverTried = false;
    for (;;) {
        const bool lockable = TryLock();
        if (m_lock) {
            Listen();
            return TClaim::First;
        }
        if (HandOver && !handOverTried) {
            handOverTried = true;
            const qint64 holder = HolderPid();
            if (holder > 0 && HandOver(holder, RemainingMs(deadline)))
                return TClaim::HandedOver;
        }
        QLocalSocket socket;
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(RemainingMs(deadline)))
            return AskFirstInstance(socket, RemainingMs(deadline));
        // A folder that cannot hold a lock file at all will not get one by waiting.
        if (!lockable || deadline.hasExpired())
            return TClaim::NoAnswer;
        QThread::msleep(static_cast<unsigned long>(std::clamp(RemainingMs(deadline), 1, kRetryMs)));
    }
}

void TSingleInstance::Listen()
{
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket under our name is a crashed copy's leftover.
    QLocalServer::removeServer(m_serverName);
    // Without the channel we still own the folder; later starts then report no answer.
    if (!m_server->listen(m_serverName))
        qWarning("single instance: cannot listen on %ls: %ls", qUtf16Printable(m_serverName),
                 qUtf16Printable(m_server->errorString()));
    connect(m_server.get(), &QLocalServer::newConnection, this,
            &TSingleInstance::AcceptConnections);
}

bool TSingleInstance::TryLock()
{
    auto lock = std::make_unique<QLockFile>(m_lockPath);
    // Stale only when the holder's process is gone: a long-running first instance never is.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        m_lock = std::move(lock);
        return true;
    }
    return lock->error() == QLockFile::LockFailedError;
}

qint64 TSingleInstance::HolderPid() const
{
    const QLockFile lock(m_lockPath);
    qint64 pid = 0;
    QString host;
    QString application;
    return lock.getLockInfo(&pid, &host, &application) ? pid : 0;
}

TSingleInstance::TClaim TSingleInstance::AskFirstInstance(QLocalSocket& socket, int remainingMs)
{
    const QDeadlineTimer deadline(remainingMs);
    socket.write(kRequest, static_cast<qint64>(sizeof(kRequest) - 1));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(RemainingMs(deadline)))
            return TClaim::NoAnswer;
    }
    while (!socket.canReadLine()) {
        if (socket.bytesAvailable() > kMaxLineBytes ||
            !socket.waitForReadyRead(RemainingMs(deadline)))
            return TClaim::NoAnswer;
    }
    return socket.readLine(kMaxLineBytes) == QByteArray(kReply) ? TClaim::HandedOver
                                                                : TClaim::NoAnswer;
}

void TSingleInstance::AcceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadRequest(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kRequestTimeoutMs, socket, [socket] { DropClient(socket); });
        // The request may have arrived with the connection.
        ReadRequest(socket);
    }
}

void TSingleInstance::ReadRequest(QLocalSocket* socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxLineBytes)
            DropClient(socket);
        return;
    }
    if (socket->readLine(kMaxLineBytes + 1) != QByteArray(kRequest)) {
        DropClient(socket);
        return;
    }
    // One request per connection: whatever follows is ignored.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    // A handler may release us (and with the server, this socket).
    const QPointer<QLocalSocket> guard(socket);
    emit ShowRequested();
    if (!guard)
        return;
    socket->write(kReply, static_cast<qint64>(sizeof(kReply) - 1));
    // Closes once the reply has gone out.
    socket->disconnectFromServer();
}

void TSingleInstance::Release()
{
    if (m_server) {
        m_server->close();
        m_server.reset();
    }
    if (m_lock) {
        m_lock->unlock();
        m_lock.reset();
    }
}

void RaiseWindow(QWidget* window)
{
    if (!window)
        return;
    // showNormal() would also drop a maximised state.
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}
