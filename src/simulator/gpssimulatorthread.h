#pragma once

#include <QString>
#include <QThread>

#include <atomic>

// Plays a moving GPS receiver on a serial port: every 0.1 s of the monotonic clock
// (measured from the tick's start, no catching up) it advances the fix and writes
// one GGA and one RMC sentence, each waited for until the port has taken it. The
// port lives on this thread only. Waits are sliced, so a stop is prompt even while
// a write waits on a stalled line. A failure is reported once with the serial
// library's text, never after a stop. Each run starts from the initial fix;
// destroying the object stops and waits for the thread.
class GPSSimulatorThread : public QThread
{
    Q_OBJECT

public:
    static constexpr double initial_latitude = 39.9042;
    static constexpr double initial_longitude = 116.3972;
    static constexpr double initial_altitude = 43.0;
    static constexpr double latitude_step = 0.00001;
    static constexpr double longitude_step = 0.00001;
    static constexpr double altitude_step = 0.05;

    GPSSimulatorThread(QString port, int baudrate, QObject *parent = nullptr);
    ~GPSSimulatorThread() override;

    void start(Priority priority = InheritPriority);
    void stop();

    const QString &port() const { return m_port; }
    bool isRunning() const { return is_running.load(); }

signals:
    void error_occurred(const QString &message);

protected:
    void run() override;

private:
    const QString m_port;
    const int m_baudrate;
    std::atomic<bool> is_running{false};
};
