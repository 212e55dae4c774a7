#pragma once

#include <QString>
#include <QThread>

#include <atomic>

class QSerialPort;

// What the two serial workers share: a thread that owns one serial port from open to
// close (QSerialPort is not thread-safe, so no other thread touches it), a stop flag
// that any thread may set at any time, and a failure report that goes out once, with
// the serial library's own text, and never after a stop was requested. Destroying a
// worker stops it and waits for its thread.
class SerialWorker : public QThread
{
    Q_OBJECT

public:
    ~SerialWorker() override;

    // Marks the worker running before its thread exists, so a stop() that comes before
    // run() begins still ends it.
    void start(Priority priority = InheritPriority);
    // Safe from any thread, any number of times; the thread ends within one wait slice.
    void stop();

    const QString &port() const { return m_port; }
    int baudrate() const { return m_baudrate; }

signals:
    void error_occurred(const QString &message);

protected:
    // The longest a blocking call waits before the stop flag is looked at again.
    static constexpr int slice_ms = 50;

    SerialWorker(QString port, int baudrate, QObject *parent);
    bool running() const { return is_running.load(); }
    // Sets up port with the device name and baud rate and opens it; the line format
    // stays at the serial layer's defaults (8N1, no flow control).
    bool open(QSerialPort &port) const;
    // A timed-out wait is not a failure: clears it and says so.
    static bool isTimeout(QSerialPort &port);
    // Ends run(): reports failure (when not empty) unless a stop was requested.
    void finish(const QString &failure);

private:
    const QString m_port;
    const int m_baudrate;
    std::atomic<bool> is_running{false};
};
