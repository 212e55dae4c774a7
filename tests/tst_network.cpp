/*
 * Exercises the network side of the serial reader, the port link and the GPS simulator over real
 * loopback sockets. Bridge plays the remote end: a worker is given its address and connects, then
 * the test accepts and goes on to send, close or fall silent. SilentPort stands in for a host that
 * never answers a connect. Collector gathers the reader's signals on the test's thread, where
 * queued ones arrive only while an event loop runs, so its contents are checked after a QTRY macro
 * or a qWait().
 */
#include "simulator/gpssimulatorthread.h"
#include "acquisition/portlink.h"
#include "records_fixture.h"
#include "acquisition/serialreaderthread.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The bridge side: a server on 127.0.0.1 and the connection a worker makes to it.
struct Bridge
{
    QTcpServer server;
    QTcpSocket *peer = nullptr;
    // No port is given, so the system picks a free one and address() reads it back; tests never
    // compete for a fixed number.
    Bridge() { server.listen(QHostAddress::LocalHost); }
    QString address() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()); }
    // Must succeed before send() or any other use of peer, which is null until then.
    bool accept()
    {
        // A connect made on this thread may have been taken in already by its event loop.
        if (!server.hasPendingConnections() && !server.waitForNewConnection(5000))
            return false;
        // The server remains the parent of this socket, so peer is deleted together with server
        // and needs no delete here.
        peer = server.nextPendingConnection();
        return peer != nullptr;
    }
    // Returns true once the system has taken the bytes; the worker may not have read them yet.
    bool send(const QByteArray &bytes)
    {
        peer->write(bytes);
        // write() only queues, and no event loop runs inside this function, so the queue has to be
        // pushed out by waiting until it is empty.
        while (peer->bytesToWrite() > 0)
            if (!peer->waitForBytesWritten(5000))
                return false;
        return true;
    }
};

// A port on 127.0.0.1 that takes no connection: a handshake to it is never answered,
// as to a bridge behind a firewall. The listening socket's queue is full.
class SilentPort
{
public:
    SilentPort()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        // The zeroed port asks the system for a free one, and getsockname() writes the choice back
        // into at, which the connects below reuse. If a step fails, m_port stays 0, a port the
        // address parser refuses.
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&at), size) != 0 || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&at), &size) != 0)
            return;
        m_port = ntohs(at.sin_port);
        // Nothing calls accept() on the listener, so finished handshakes stay in its queue. On
        // Linux a backlog of 0 still admits one connection, and three attempts are enough to fill
        // it. They are non-blocking because an unanswered one would hold up the constructor.
        for (int i = 0; i < 3; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at);
            m_fillers << fd;
        }
        // Lets the handshakes settle, so that the queue is full before a test makes its own
        // connect.
        QTest::qWait(100);
    }
    ~SilentPort()
    {
        for (int fd : std::as_const(m_fillers))
            ::close(fd);
        ::close(m_listener);
    }
    QString address() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(m_port); }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    QList<int> m_fillers;
};

struct Collector : QObject
{
    QByteArray bytes;
    QStringList errors;
    void attach(SerialReaderThread &w)
    {
        // Passing this as context runs the lambdas on the Collector's thread. Signals raised on
        // the worker's thread are queued to it, so bytes and errors need no lock.
        connect(&w, &SerialReaderThread::data_received, this, [this](const RecordBatch &b) { bytes += b.bytes(); });
        connect(&w, &SerialReaderThread::error_occurred, this, [this](const QString &e) { errors << e; });
    }
};

// A port number nothing listens on.
quint16 closedPort()
{
    // Listening makes the system name a free port; after close() a connect to that number is
    // refused as long as nothing else has bound it.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    const quint16 port = s.serverPort();
    s.close();
    return port;
}

} // namespace

// Qt Test runs the private slots as tests and feeds each one the rows of the slot of the same name
// ending in _data, where there is one.
class TestNetwork : public QObject
{
    Q_OBJECT

private slots:
    void addressesAreParsed_data();
    void addressesAreParsed();
    void recordsCrossTheBridge_data();
    void recordsCrossTheBridge();
    void peerClosingMidRecordIsAHangUp();
    void connectionFailuresAreSaidAtOnce_data();
    void connectionFailuresAreSaidAtOnce();
    void unansweredConnectStopsOrTimesOut_data();
    void unansweredConnectStopsOrTimesOut();
    void unreadWritesAreAStalledLine();
    void simulatorToAPeerThatStopsReading();
};

void TestNetwork::addressesAreParsed_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("host"); // empty: refused
    QTest::addColumn<int>("port");
    QTest::newRow("IPv4") << "tcp://192.168.1.50:4001" << "192.168.1.50" << 4001;
    QTest::newRow("IPv6") << "tcp://[::1]:4001" << "::1" << 4001;
    // The scheme counts in upper case too, for isNetwork() as well as for parseAddress().
    QTest::newRow("host name") << "TCP://bridge.local:2000" << "bridge.local" << 2000;
    QTest::newRow("no port") << "tcp://bridge.local" << "" << 0;
    QTest::newRow("port 0") << "tcp://bridge:0" << "" << 0;
    // One above 65535, the largest value a quint16 port can hold.
    QTest::newRow("port too high") << "tcp://bridge:65536" << "" << 0;
    // Without brackets the last colon could belong to the address or introduce the port, so the
    // form is refused.
    QTest::newRow("bare IPv6") << "tcp://::1:4001" << "" << 0;
    QTest::newRow("a path") << "tcp://bridge/x:4001" << "" << 0;
    QTest::newRow("no host") << "tcp://:4001" << "" << 0;
}

void TestNetwork::addressesAreParsed()
{
    QFETCH(QString, name);
    QFETCH(QString, host);
    QFETCH(int, port);
    QVERIFY(PortLink::isNetwork(name));
    QString h, why;
    quint16 p = 0;
    QCOMPARE(PortLink::parseAddress(name, &h, &p, &why), !host.isEmpty());
    if (host.isEmpty()) {
        // A refusal has to show the user the expected form of an address.
        QVERIFY(why.contains("tcp://主机:端口"));
        return;
    }
    QCOMPARE(h, host);
    QCOMPARE(int(p), port);
    QVERIFY(!PortLink::isNetwork("/dev/ttyUSB0"));
}

void TestNetwork::recordsCrossTheBridge_data()
{
    QTest::addColumn<int>("piece"); // bytes a write; 0: all at once
    QTest::newRow("joined") << 0;
    // Neither 7 nor 777 shares a factor with the 32 bytes of a record, so the cuts move through
    // all offsets: 777 is 24 records and 9 bytes, which shifts each cut by 9.
    QTest::newRow("split inside records and markers") << 7;
    QTest::newRow("split at odd places") << 777;
}

void TestNetwork::recordsCrossTheBridge()
{
    QFETCH(int, piece);
    Bridge bridge;
    SerialReaderThread worker(bridge.address(), 2000000, RAW_DTYPE_V2);
    Collector c;
    c.attach(worker);
    worker.start();
    QVERIFY(bridge.accept());
    QTRY_VERIFY(worker.port_opened());
    const QByteArray stream = fixture::numberedV2(0, 2000);
    QVERIFY(bridge.send(QByteArray("\x01\x02", 2))); // noise before the first marker
    if (piece == 0) {
        QVERIFY(bridge.send(stream));
    } else {
        for (qsizetype at = 0; at < stream.size(); at += piece)
            QVERIFY(bridge.send(stream.mid(at, piece)));
    }
    // Waiting for the full size also shows that the last record is delivered although no marker
    // follows it. The two noise bytes must not be counted.
    QTRY_COMPARE_WITH_TIMEOUT(c.bytes.size(), stream.size(), 10000);
    QCOMPARE(c.bytes, stream);
    worker.stop();
    QVERIFY(worker.wait(2000));
    QVERIFY(c.errors.isEmpty());
}

void TestNetwork::peerClosingMidRecordIsAHangUp()
{
    Bridge bridge;
    SerialReaderThread worker(bridge.address(), 115200, RAW_DTYPE_V2);
    Collector c;
    c.attach(worker);
    worker.start();
    QVERIFY(bridge.accept());
    // Ten whole records and half of one, then the bridge goes away with them in flight.
    QVERIFY(bridge.send(fixture::numberedV2(0, 10) + fixture::numberedV2(10, 1).left(16)));
    // send() has already emptied the socket's queue, so closing here cuts off nothing that was
    // meant to arrive.
    bridge.peer->close();
    // No stop() is called: the worker has to end by itself when the connection goes.
    QVERIFY(worker.wait(5000));
    QTRY_COMPARE(c.errors.size(), 1);
    QVERIFY2(c.errors.first().startsWith(QStringLiteral("网络连接已断开（")), qPrintable(c.errors.first()));
    QCOMPARE(c.bytes, fixture::numberedV2(0, 10));
    // Leaves time for a second report to be delivered, so the repeated check proves that one loss
    // gives one error.
    QTest::qWait(100);
    QCOMPARE(c.errors.size(), 1);
}

void TestNetwork::connectionFailuresAreSaidAtOnce_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("says");
    QTest::addColumn<bool>("atOnce"); // a name lookup takes as long as the resolver does
    QTest::newRow("refused") << QStringLiteral("tcp://127.0.0.1:%1").arg(closedPort()) << "Connection refused" << true;
    QTest::newRow("refused, IPv6") << QStringLiteral("tcp://[::1]:%1").arg(closedPort()) << "" << true;
    // The .invalid top-level domain is reserved and never resolves.
    QTest::newRow("unknown host") << "tcp://no-such-host.invalid:4001" << "not found" << false;
    QTest::newRow("malformed") << "tcp://bridge" << "tcp://主机:端口" << true;
}

void TestNetwork::connectionFailuresAreSaidAtOnce()
{
    QFETCH(QString, address);
    QFETCH(QString, says);
    QFETCH(bool, atOnce);
    SerialReaderThread worker(address, 115200, RAW_DTYPE_V2);
    Collector c;
    c.attach(worker);
    QElapsedTimer t;
    t.start();
    worker.start();
    QVERIFY(worker.wait(30000));
    // Staying below the connect time-out shows that the failure itself was noticed, not merely the
    // end of the wait.
    if (atOnce)
        QVERIFY2(t.elapsed() < PortLink::CONNECT_MS, "not the time-out: at once");
    QTRY_COMPARE(c.errors.size(), 1);
    QVERIFY2(c.errors.first().contains(says), qPrintable(c.errors.first()));
    QVERIFY(!worker.port_opened());
    QVERIFY(c.bytes.isEmpty());
}

void TestNetwork::unansweredConnectStopsOrTimesOut_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("stopped while connecting") << true;
    QTest::newRow("no answer") << false;
}

void TestNetwork::unansweredConnectStopsOrTimesOut()
{
    QFETCH(bool, stop);
    SilentPort silent;
    SerialReaderThread worker(silent.address(), 115200, RAW_DTYPE_V2);
    Collector c;
    c.attach(worker);
    worker.start();
    // A refused loopback connect would be over well within this time, so a worker that still runs
    // is one waiting for an answer.
    QTest::qWait(300);
    QVERIFY(worker.isRunning()); // still connecting
    if (stop) {
        QElapsedTimer t;
        t.start();
        worker.stop();
        QVERIFY(worker.wait(2000));
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed()))); // about one slice
        // Runs the event loop so that an error queued by the worker would reach the Collector; a
        // requested stop must not be reported as a failure.
        QTest::qWait(100);
        QVERIFY(c.errors.isEmpty());
        return;
    }
    // The 300 ms above already count towards the connect time, so 2000 ms on top is a wide margin.
    QVERIFY(worker.wait(PortLink::CONNECT_MS + 2000));
    QTRY_COMPARE(c.errors.size(), 1);
    QVERIFY2(c.errors.first().contains("timed out"), qPrintable(c.errors.first()));
}

void TestNetwork::unreadWritesAreAStalledLine()
{
    // A peer that reads nothing: once the system's buffers are full the bytes wait, as
    // on a serial line that is not taken, and no wait fails.
    Bridge bridge;
    PortLink link(bridge.address(), 115200);
    QVERIFY(link.open(50));
    // Open and accept can follow each other on one thread because the system completes the
    // handshake for a listening socket before the server takes the connection.
    QVERIFY(bridge.accept());
    const QByteArray block(1 << 20, 'x');
    // 64 blocks of 1 MiB are far more than the socket buffers hold, yet each write has to be
    // accepted, since the link queues what cannot leave.
    for (int i = 0; i < 64; ++i)
        QVERIFY(link.write(block));
    PortLink::Wait last = PortLink::Wait::Ready;
    // Early waits may still move bytes into the system's buffers, so only the result of the last
    // one is checked.
    for (int i = 0; i < 10; ++i)
        last = link.waitForWritten(50);
    QCOMPARE(last, PortLink::Wait::Timeout);
    QVERIFY(link.bytesToWrite() > 0);
    QVERIFY(link.failure().isEmpty());
    // Bytes are still pending here, as just checked, and this peer will not take them, so they are
    // discarded before the close.
    link.dropOutput();
    link.close();
}

void TestNetwork::simulatorToAPeerThatStopsReading()
{
    Bridge bridge;
    GPSSimulatorThread sim(bridge.address(), 115200);
    QSignalSpy errors(&sim, &GPSSimulatorThread::error_occurred);
    sim.start();
    QVERIFY(bridge.accept());
    QByteArray text;
    // Four line ends make two GGA and RMC pairs. Five seconds without data also end the loop, and
    // the check below then judges what has come.
    while (text.count('\n') < 4 && bridge.peer->waitForReadyRead(5000))
        text += bridge.peer->readAll();
    QVERIFY2(text.startsWith("$GPGGA,") && text.contains("\r\n$GPRMC,"), text.constData());
    // The peer stops reading; the simulator goes on writing into the connection, and a
    // stop still ends it at once, without a report.
    QTest::qWait(1000);
    QVERIFY(sim.isRunning());
    QElapsedTimer t;
    t.start();
    sim.stop();
    QVERIFY(sim.wait(2000));
    QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
    QTest::qWait(100);
    QCOMPARE(errors.count(), 0);
}

// A core application without a GUI is enough: it supplies the event loop that queued signals need.
// The .moc include is required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestNetwork)
#include "tst_network.moc"
