#pragma once

#include <QString>
#include <QThread>

#include <atomic>

class PortLink;

// The baud rates taken anywhere (options, remembered settings, command lines): up to
// the fastest USB serial adapters.
constexpr qint64 MIN_BAUD = 1;
constexpr qint64 MAX_BAUD = 12000000;

// What the two serial workers share: a thread that owns one port (a serial device or a
// network bridge, see PortLink) from open to close (neither is thread-safe, so no other
// thread touches it), a stop flag
// that any thread may set at any time, and a failure report that goes out once, with
// the serial library's own text, and never after a stop was requested. Each derived
// class stops and waits for the thread in its own destructor, before its members go.
class SerialWorker : public QThread
{
    Q_OBJECT

public:
    ~SerialWorker() override;

    // Safe from any thread, any number of times, also before start(): the thread
    // ends within one wait slice, or at once if it has not begun.
    void stop();

    const QString &port() const { return m_port; }
    // True once the port has been opened (it may be closed again by now).
    bool port_opened() const { return m_opened.load(); }
    int baudrate() const { return m_baudrate; }

signals:
    void error_occurred(const QString &message);

protected:
    // The longest a blocking call waits before the stop flag is looked at again.
    static constexpr int slice_ms = 50;

    SerialWorker(QString port, int baudrate, QObject *parent);
    bool running() const { return !stop_requested.load(); }
    // Opens the link (made with the worker's port name and baud rate); the line format
    // stays at the serial layer's defaults (8N1, no flow control). A connection to a
    // bridge gives up without a failure when a stop comes meanwhile.
    bool open(PortLink &link);
    // Ends run(): reports failure (when not empty) unless a stop was requested.
    void finish(const QString &failure);

private:
    const QString m_port;
    const int m_baudrate;
    // One flag that starts false: a worker is one-shot, so nothing ever sets it back.
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> m_opened{false};
};
