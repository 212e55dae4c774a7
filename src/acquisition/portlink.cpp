#include "acquisition/portlink.h"

#include "acquisition/portfailure.h"
#include "records/strictnumber.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QSerialPort>
#include <QTcpSocket>
#include <QThread>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace {

const QString scheme = QStringLiteral("tcp://");

bool isTimeout(QSerialPort &port)
{
    if (port.error() != QSerialPort::TimeoutError && port.error() != QSerialPort::NoError)
        return false;
    port.clearError();
    return true;
}

} // namespace

PortLink::PortLink(QString name, int baudrate) : m_name(std::move(name)), m_baudrate(baudrate)
{
    if (isNetwork(m_name))
        m_socket = std::make_unique<QTcpSocket>();
    else
        m_serial = std::make_unique<QSerialPort>();
}

PortLink::~PortLink() = default;

bool PortLink::isNetwork(const QString &name)
{
    return name.startsWith(scheme, Qt::CaseInsensitive);
}

bool PortLink::parseAddress(const QString &name, QString *host, quint16 *port, QString *why)
{
    const QString rest = name.mid(scheme.size());
    QString h, p;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close > 1 && rest.mid(close + 1, 1) == QLatin1String(":")) {
            h = rest.mid(1, close - 1);
            p = rest.mid(close + 2);
        }
    } else if (const qsizetype colon = rest.lastIndexOf(QLatin1Char(':')); colon > 0 && !rest.left(colon).contains(QLatin1Char(':'))) {
        h = rest.left(colon);
        p = rest.mid(colon + 1);
    }
    qint64 number = 0;
    const bool ok = strictnumber::whole(p, &number);
    const bool plainHost = !h.isEmpty() && !h.contains(QLatin1Char('/')) && !h.contains(QLatin1Char('@'))
        && !h.contains(QLatin1Char(' '));
    if (!isNetwork(name) || !plainHost || !ok || number < 1 || number > 65535) {
        if (why)
            *why = QCoreApplication::translate("acquisition", "不是有效的网络地址，应为 tcp://主机:端口（如 tcp://192.168.1.50:4001 或 tcp://[::1]:4001）");
        return false;
    }
    *host = h;
    *port = quint16(number);
    return true;
}

bool PortLink::open(int sliceMs, const std::function<bool()> &keepGoing)
{
    m_failure.clear();
    if (m_serial) {
        m_serial->setPortName(m_name);
        m_serial->setBaudRate(m_baudrate);
        if (m_serial->open(QIODevice::ReadWrite))
            return true;
        m_failure = m_serial->errorString();
        return false;
    }
    QString host;
    quint16 port = 0;
    if (!parseAddress(m_name, &host, &port, &m_failure))
        return false;
    QElapsedTimer clock;
    clock.start();
    QList<QHostAddress> addresses{QHostAddress(host)};
    if (addresses.first().isNull()) {
        // A name is looked up on a thread of its own: the system's resolver cannot be
        // interrupted, and neither the time limit nor a stop may wait for it. A lookup
        // given up on finishes later, unseen.
        struct Lookup
        {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<QHostInfo> info;
        };
        auto lookup = std::make_shared<Lookup>();
        std::thread([lookup, host] {
            QHostInfo info = QHostInfo::fromName(host);
            std::lock_guard lock(lookup->mutex);
            lookup->info = std::move(info);
            lookup->done.notify_all();
        }).detach();
        std::unique_lock lock(lookup->mutex);
        while (!lookup->info) {
            if ((keepGoing && !keepGoing()) || clock.elapsed() >= CONNECT_MS)
                break;
            lookup->done.wait_for(lock, std::chrono::milliseconds(sliceMs));
        }
        if (!lookup->info) {
            if (!keepGoing || keepGoing())
                m_failure = QStringLiteral("Host lookup timed out (no answer within %1 s)").arg(CONNECT_MS / 1000);
            return false;
        }
        if (lookup->info->error() != QHostInfo::NoError || lookup->info->addresses().isEmpty()) {
            m_failure = lookup->info->errorString();
            return false;
        }
        addresses = lookup->info->addresses();
    }
    // A bridge is reached directly, never through a proxy the environment may name.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    // Each address of the name in turn (localhost may be ::1 and 127.0.0.1, the bridge
    // listening on one of them), within the one time limit.
    for (const QHostAddress &address : std::as_const(addresses)) {
        m_socket->abort();
        // Qt's blocking wait gives the attempt up when it times out, so it cannot be
        // sliced: the handshake runs in a local event loop instead, looked in on every
        // slice for a stop and the time limit.
        QEventLoop loop;
        QTimer tick;
        bool stopped = false;
        QObject::connect(m_socket.get(), &QTcpSocket::connected, &loop, &QEventLoop::quit);
        QObject::connect(m_socket.get(), &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            stopped = keepGoing && !keepGoing();
            if (stopped || clock.elapsed() >= CONNECT_MS)
                loop.quit();
        });
        tick.start(sliceMs);
        m_socket->connectToHost(address, port);
        if (m_socket->state() != QAbstractSocket::ConnectedState && m_socket->state() != QAbstractSocket::UnconnectedState)
            loop.exec();
        tick.stop();
        QObject::disconnect(m_socket.get(), nullptr, &loop, nullptr);
        if (stopped) {
            m_socket->abort();
            m_failure.clear();
            return false;
        }
        if (m_socket->state() == QAbstractSocket::ConnectedState || clock.elapsed() >= CONNECT_MS)
            break;
        m_failure = m_socket->errorString();
    }
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        m_socket->abort();
        if (m_failure.isEmpty() || clock.elapsed() >= CONNECT_MS)
            m_failure = QStringLiteral("Connection timed out (no answer within %1 s)").arg(CONNECT_MS / 1000);
        return false;
    }
    m_failure.clear();
    // A bridge that dies without a word is found out by the system, not only on the
    // next write.
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return true;
}

PortLink::Wait PortLink::lost()
{
    if (m_serial) {
        m_failure = portfailure::whileOpen(*m_serial);
    } else {
        // Said as a device that went away is: the records so far are kept.
        m_failure = m_socket->error() == QAbstractSocket::RemoteHostClosedError || m_socket->state() != QAbstractSocket::ConnectedState
            ? QCoreApplication::translate("acquisition", "网络连接已断开（%1）").arg(m_socket->errorString())
            : m_socket->errorString();
    }
    return Wait::Failed;
}

PortLink::Wait PortLink::waitForInput(int ms)
{
    if (m_serial) {
        if (m_serial->bytesAvailable() > 0 || m_serial->waitForReadyRead(ms))
            return Wait::Ready;
        return isTimeout(*m_serial) ? Wait::Timeout : lost();
    }
    if (m_socket->bytesAvailable() > 0 || m_socket->waitForReadyRead(ms))
        return Wait::Ready;
    if (m_socket->error() == QAbstractSocket::SocketTimeoutError && m_socket->state() == QAbstractSocket::ConnectedState)
        return Wait::Timeout;
    return lost();
}

QByteArray PortLink::readAll()
{
    return m_serial ? m_serial->readAll() : m_socket->readAll();
}

bool PortLink::write(const char *data, qint64 size)
{
    QIODevice *device = m_serial ? static_cast<QIODevice *>(m_serial.get()) : m_socket.get();
    if (device->write(data, size) == size) {
        // Handed to the system now, as far as it takes them: the caller paces the line.
        if (m_serial)
            m_serial->flush();
        else
            m_socket->flush();
        return true;
    }
    lost();
    return false;
}

qint64 PortLink::bytesToWrite() const
{
    return m_serial ? m_serial->bytesToWrite() : m_socket->bytesToWrite();
}

PortLink::Wait PortLink::waitForWritten(int ms)
{
    if (bytesToWrite() == 0)
        return Wait::Ready;
    if (m_serial) {
        if (m_serial->waitForBytesWritten(ms))
            return Wait::Ready;
        return isTimeout(*m_serial) ? Wait::Timeout : lost();
    }
    // A peer that reads nothing leaves the bytes here once the system's buffers are
    // full: a stalled line, as on a serial port.
    if (m_socket->waitForBytesWritten(ms))
        return Wait::Ready;
    if (m_socket->error() == QAbstractSocket::SocketTimeoutError && m_socket->state() == QAbstractSocket::ConnectedState)
        return Wait::Timeout;
    return lost();
}

void PortLink::dropOutput()
{
    if (m_serial)
        m_serial->clear(QSerialPort::Output);
    else
        m_socket->abort();
}

void PortLink::close()
{
    if (m_serial) {
        m_serial->close();
        return;
    }
    if (m_socket->state() == QAbstractSocket::ConnectedState && m_socket->bytesToWrite() == 0)
        m_socket->disconnectFromHost();
    m_socket->abort();
}
