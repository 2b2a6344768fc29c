#pragma once

#include <memory>

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM (logout, shutdown, kill), SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal
// went away) into a Qt signal on the GUI thread, so the program leaves in order: job files saved,
// workers stopped. The handlers only write one byte to a socket pair, which is all a signal
// handler may safely do; the GUI thread reads it.
//
// One instance per process, created on the GUI thread; a second one while the first lives
// installs nothing. The destructor puts back the handlers found at construction.
class TSignalQuit : public QObject {
    Q_OBJECT
public:
    explicit TSignalQuit(QObject* parent = nullptr);
    ~TSignalQuit() override;
    TSignalQuit(const TSignalQuit&) = delete;
    TSignalQuit& operator=(const TSignalQuit&) = delete;

    // False when the handlers could not be installed (another instance lives, or the socket
    // pair or a handler could not be set up); nothing is installed then.
    bool IsActive() const { return m_active; }

signals:
    // One emission per signal received, on the GUI thread.
    void QuitRequested(int signalNumber);

private:
    void ReadSignals();
    void Uninstall();

    struct TSaved;
    std::unique_ptr<TSaved> m_saved;  // the handlers to restore
    int m_readFd = -1;
    int m_writeFd = -1;
    bool m_active = false;
    QSocketNotifier* m_notifier = nullptr;  // child
};
