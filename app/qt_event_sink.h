#pragma once

#include <functional>

#include <QObject>

#include "engine/event_sink.h"

// The road from a worker thread to the GUI thread: Deliver runs the handler on the thread this
// object lives on (the GUI thread) and blocks the worker until it has returned, so two handlers
// never run at once and never beside the GUI's own work. Called on the GUI thread itself, it
// runs the handler directly. An exception thrown by the handler is carried back to the worker
// and thrown there, as it would be by a direct call.
//
// The GUI thread must never wait for a worker without delivering events meanwhile (a worker in
// Deliver waits for it): waits for workers on the GUI thread keep processing events.
class TQtEventSink : public QObject, public TEventSink {
public:
    explicit TQtEventSink(QObject* parent = nullptr);
    void Deliver(const std::function<void()>& handler) override;
};
