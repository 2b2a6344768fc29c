#pragma once

#include <functional>
#include <mutex>

// The one road from a worker thread to its host (the GUI thread or the console front end).
class TEventSink {
public:
    virtual ~TEventSink() = default;
    // Runs `handler` "synchronised": the calling worker blocks until it has returned, and two
    // handlers never run at the same time. Workers never call this while holding a task lock,
    // so a handler may take task locks (for example to snapshot a record for a save).
    virtual void Deliver(const std::function<void()>& handler) = 0;
};

// The host of the console front end and of the tests: handlers run on the calling worker's
// thread, serialised by one mutex, as they would be on a GUI thread.
class TMutexEventSink : public TEventSink {
public:
    void Deliver(const std::function<void()>& handler) override
    {
        std::scoped_lock lock(m_mutex);
        handler();
    }
    // For a host's own periodic work (a timer tick), so it never runs beside a handler.
    std::recursive_mutex& Mutex() { return m_mutex; }

private:
    std::recursive_mutex m_mutex;
};
