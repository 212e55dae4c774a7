#pragma once

#include "simulator/gpssimulatorthread.h"

#include <QObject>

#include <memory>

class QComboBox;
class QPushButton;
class UserPrompts;

// The GPS simulator: started on the output port (after asking when it is the port being
// received on), stopped, and its failure told, naming the port.
class SimController : public QObject
{
    Q_OBJECT

public:
    SimController(QComboBox *ports, QComboBox *baudrate, QPushButton *toggle, UserPrompts &prompts, QObject *parent = nullptr);
    ~SimController() override;

    // receivingOn: the port a reception runs on, or empty.
    void toggle(const QString &receivingOn);
    void stop();
    void fail(const QString &message);

    bool is_sim_running = false;
    std::unique_ptr<GPSSimulatorThread> sim_thread;

private:
    QComboBox *m_ports;
    QComboBox *m_baudrate;
    QPushButton *m_toggle;
    UserPrompts &m_prompts;
    // Tells a late failure report of an earlier simulator from the current one's.
    quint64 m_generation = 0;
};
