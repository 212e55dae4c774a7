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

    bool is_sim_running = false;
    std::unique_ptr<GPSSimulatorThread> sim_thread;

private:
    ControlBars &m_bars;
    UserPrompts &m_prompts;
    // Tells a late failure report of an earlier simulator from the current one's.
    quint64 m_generation = 0;
};
