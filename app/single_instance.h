#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QLockFile;
class QWidget;

// One running copy per program folder and user: the job files in that folder are never shared by
// two processes. The first start holds a lock file in the program folder and listens on a local
// socket only this user may reach; a later start finds the lock taken, asks the first copy to
// come to the front, and exits.
//
// A lock left behind by a crashed copy does not block the next start: the lock counts as stale as
// soon as the process that wrote it is gone (and only then: its age never makes it stale).
//
// GUI thread of the first instance; Claim may also run on a thread without an event loop (it
// only waits, bounded, on its own socket).
class TSingleInstance : public QObject {
    Q_OBJECT
public:
    enum class TClaim {
        First,       // we hold the lock and listen for later starts
        HandedOver,  // another copy holds the folder and has been asked to come to the front
        NoAnswer,    // another copy holds the folder but did not answer: say so and exit
    };

    // `programFolder` ends with '/'; the lock file is created in it.
    explicit TSingleInstance(const QString& programFolder, QObject* parent = nullptr);
    ~TSingleInstance() override;
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // Takes the program folder or hands the start over to the copy that has it. Waits at most
    // about `answerTimeoutMs` for the other copy (including the moment between its lock and its
    // listening). Calling it again after First returns First. A folder that cannot hold a lock
    // file (read-only, missing) gives NoAnswer unless a copy there answers.
    [[nodiscard]] TClaim Claim(int answerTimeoutMs = 3000);
    // Tried before the local socket when another copy holds the folder, once per Claim: asks the
    // copy whose process id is `holder` (from the lock file) to come to the front by other
    // means, waiting at most `timeoutMs`. True counts as handed over; false, or no hook, goes on
    // with the local socket.
    std::function<bool(qint64 holder, int timeoutMs)> HandOver;

    // Stops listening and gives the lock up; the destructor does the same. Harmless when nothing
    // is held.
    void Release();

    // The local socket name of this program folder: the user id plus a hash of the folder's
    // canonical path, so two folders never meet and the name stays short.
    const QString& ServerName() const { return m_serverName; }

signals:
    // A later start asked this copy to come to the front. Emitted on the GUI thread, before the
    // later start is answered.
    void ShowRequested();

private:
    void AcceptConnections();
    void ReadRequest(QLocalSocket* socket);
    // Takes the lock without waiting, removing a stale one first. False while a live process
    // holds it or the folder cannot hold a lock file.
    bool TryLock();
    // The process id the lock file names, 0 when it cannot be read.
    [[nodiscard]] qint64 HolderPid() const;
    void Listen();
    // Sends the request on a connected socket and waits for the reply.
    TClaim AskFirstInstance(QLocalSocket& socket, int remainingMs);

    QString m_lockPath;
    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;  // parent of the accepted sockets
};

// Brings a top-level window to the front: restores it from minimised without losing a maximised
// state, shows it, raises and activates it.
void RaiseWindow(QWidget* window);
