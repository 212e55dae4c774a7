#pragma once

#include "simulator/gpssimulatorthread.h"

#include <QObject>

#include <memory>

class ControlBars;
class UserPrompts;

// The GPS simulator: started on the output port (after asking when it is the port being
// received on), stopped, and its failure told, naming the port.
class SimController : public QObject
{
    Q_OBJECT

public:
    SimController(ControlBars &bars, UserPrompts &prompts, QObject *parent = nullptr);
    ~SimController() override;

    // receivingOn: the port a reception runs on, or empty.
    void toggle(const QString &receivingOn);
    void stop();
    void fail(const QString &message);

    // Stops the simulator and waits also for an ended worker whose failure is still queued.
    void shutdown();
    bool isRunning() const { return m_running; }
    // The current or last simulator worker, or null.
    GPSSimulatorThread *thread() const { return m_thread.get(); }

signals:
    void runningChanged(bool running);

private:
    bool m_running = false;
    std::unique_ptr<GPSSimulatorThread> m_thread;
    ControlBars &m_bars;
    UserPrompts &m_prompts;
    // Tells a late failure report of an earlier simulator from the current one's.
    quint64 m_generation = 0;
};
