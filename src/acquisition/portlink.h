#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QSerialPort;
class QTcpSocket;

// The line a worker talks through: a local serial port, or a raw TCP connection to a
// network serial bridge (ser2net and the like) named "tcp://HOST:PORT", which passes
// the serial bytes through unchanged. Made, used and destroyed on one thread, as
// neither kind may be shared between threads. Every wait is bounded by the caller's
// slice, so a stop is seen within one; failures read as the system tells them.
class PortLink
{
public:
    // The longest a connection to a bridge may take.
    static constexpr int CONNECT_MS = 3000;

    // name: a device path, or tcp://HOST:PORT (IPv4, [IPv6] or a host name).
    // baudrate: for a serial port; a bridge is set up for its own line and gets none.
    PortLink(QString name, int baudrate);
    ~PortLink();
    PortLink(const PortLink &) = delete;
    PortLink &operator=(const PortLink &) = delete;

    static bool isNetwork(const QString &name);
    // HOST and PORT of a network name; false with *why for a malformed one.
    static bool parseAddress(const QString &name, QString *host, quint16 *port, QString *why = nullptr);

    const QString &name() const { return m_name; }
    bool isNetworkLink() const { return bool(m_socket); }

    // Opens the port, or connects to the bridge (at most CONNECT_MS, looking at
    // keepGoing every slice_ms and giving up without a failure when it says no).
    bool open(int sliceMs, const std::function<bool()> &keepGoing = {});

    enum class Wait { Ready, Timeout, Failed };
    // Up to ms for input (Ready also when input is buffered already).
    Wait waitForInput(int ms);
    QByteArray readAll();
    // Queues the bytes; false on failure.
    bool write(const char *data, qint64 size);
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    qint64 bytesToWrite() const;
    // Up to ms for queued bytes to leave (Ready when none are left).
    Wait waitForWritten(int ms);
    // Forgets what has not left yet, so that closing does not wait for a stalled line.
    void dropOutput();
    void close();

    // Why the last call failed: the system's text (for a port that went away while
    // open, said as such).
    const QString &failure() const { return m_failure; }

private:
    Wait lost();

    QString m_name;
    int m_baudrate;
    std::unique_ptr<QSerialPort> m_serial;
    std::unique_ptr<QTcpSocket> m_socket;
    QString m_failure;
};
