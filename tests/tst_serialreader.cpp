/*
 * Feeds a SerialReaderThread from one end of a PtyPair and checks what comes out as signals. The
 * worker opens the path from slavePath(), frames the bytes into records and emits batches or an
 * error text, which a Collector stores on the test's thread. Since the signals cross threads,
 * nothing arrives unless the test runs its event loop, hence the qWait and QTRY calls. A Collector
 * is attached before start(), so that no early signal is missed. The cases cover delivery, a
 * failing or vanishing device, and stop() or destruction at awkward moments.
 */
#include "ptypair.h"
#include "records_fixture.h"
#include "acquisition/serialreaderthread.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

// Collects a worker's signals on the test's thread, as the window receives them.
struct Collector : QObject
{
    QList<RecordBatch> batches;
    QStringList errors;
    qsizetype records() const
    {
        qsizetype n = 0;
        for (const RecordBatch &b : batches)
            n += b.size();
        return n;
    }
    QByteArray bytes() const
    {
        QByteArray all;
        for (const RecordBatch &b : batches)
            all += b.bytes();
        return all;
    }
    void attach(SerialReaderThread &w)
    {
        // With this as the context object, the lambdas run on the Collector's thread when the
        // worker emits from its own. The lists therefore need no lock, but they fill only while
        // that thread processes events.
        connect(&w, &SerialReaderThread::data_received, this, [this](const RecordBatch &b) { batches << b; });
        connect(&w, &SerialReaderThread::error_occurred, this, [this](const QString &e) { errors << e; });
    }
};

class TestSerialReader : public QObject
{
    Q_OBJECT

private slots:
    void recordsInBatchesOut();
    void missingDeviceReportsOpenFailureOnce();
    void unpluggedDeviceReportsOnceAndKeepsDelivered();
    void stopWhileIdleIsPromptAndSilent();
    void stopRacingFailureNeverReportsTwice();
    void startedThroughTheBaseClassRuns();
    void stopBeforeStartEndsAtOnce();
    void destroyingARunningWorkerIsSafe();
};

void TestSerialReader::startedThroughTheBaseClassRuns()
{
    PtyPair pty;
    SerialReaderThread worker(pty.slavePath(), 2000000, RAW_DTYPE_V2);
    Collector c;
    c.attach(worker);
    // QThread::start() is not virtual, so this call goes past whatever start() the worker class
    // may declare. The worker must therefore not depend on setup done there.
    static_cast<QThread &>(worker).start();
    QTest::qWait(100);
    QVERIFY(pty.write(fixture::numberedV2(0, 10)));
    QTRY_COMPARE_WITH_TIMEOUT(c.records(), 10, 10000);
    worker.stop();
    QVERIFY(worker.wait(2000));
}

void TestSerialReader::stopBeforeStartEndsAtOnce()
{
    PtyPair pty;
    SerialReaderThread worker(pty.slavePath(), 2000000, RAW_DTYPE_V2);
    Collector c;
    c.attach(worker);
    // The stop comes before the thread exists, and start() must not forget it: the thread has to
    // end by itself within the wait.
    worker.stop();
    worker.start();
    QVERIFY(worker.wait(2000));
    // Written after the thread has ended, so a record counted below would mean that something
    // still reads the port.
    QVERIFY(pty.write(fixture::numberedV2(0, 10)));
    QTest::qWait(100);
    QCOMPARE(c.records(), 0);
    QVERIFY(c.errors.isEmpty());
}

void TestSerialReader::destroyingARunningWorkerIsSafe()
{
    // The worker frames with its layout member while records keep coming; destroying
    // it must end the thread before that member goes (AddressSanitizer sees it if not).
    PtyPair pty;
    auto worker = std::make_unique<SerialReaderThread>(pty.slavePath(), 2000000, RAW_DTYPE_V2);
    Collector c;
    c.attach(*worker);
    worker->start();
    QTest::qWait(100);
    for (int i = 0; i < 20; ++i) {
        QVERIFY(pty.write(fixture::numberedV2(i * 50, 50)));
        // msleep() does not run the event loop, so batches pile up as queued events while the
        // worker keeps framing.
        QThread::msleep(2);
    }
    worker.reset();
    QVERIFY(c.errors.isEmpty());
}

void TestSerialReader::recordsInBatchesOut()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    SerialReaderThread worker(pty.slavePath(), 2000000, RAW_DTYPE_V2);
    Collector c;
    c.attach(worker);
    worker.start();
    QTest::qWait(100); // the port is open before the device speaks

    const QByteArray stream = fixture::numberedV2(0, 1000);
    // Noise first, then records in uneven pieces that split records and markers.
    QVERIFY(pty.write(QByteArray("\x01\x02\x03", 3)));
    // 777 is 24 records of 32 bytes plus 9, so the split point moves on by 9 bytes with every
    // piece and falls at many different places within a record.
    for (qsizetype pos = 0; pos < stream.size(); pos += 777)
        QVERIFY(pty.write(stream.mid(pos, 777)));
    QTRY_COMPARE_WITH_TIMEOUT(c.records(), 1000, 10000);
    // Equality with the stream shows two things: the three noise bytes were dropped, and no record
    // was lost, repeated or reordered.
    QCOMPARE(c.bytes(), stream);
    for (const RecordBatch &b : c.batches) {
        QVERIFY(b.size() > 0);
        QCOMPARE(b.layout().name(), QStringLiteral("v2-raw"));
    }
    worker.stop();
    QVERIFY(worker.wait(2000));
    QVERIFY(c.errors.isEmpty());
}

void TestSerialReader::missingDeviceReportsOpenFailureOnce()
{
    const QString missing = "/dev/does-not-exist-tty";
    // A plain port that fails on the same path supplies the expected error text, whatever wording
    // or language the system uses.
    QSerialPort reference;
    reference.setPortName(missing);
    QVERIFY(!reference.open(QIODevice::ReadWrite));

    SerialReaderThread worker(missing, 115200, RAW_DTYPE_V2);
    Collector c;
    c.attach(worker);
    worker.start();
    QVERIFY(worker.wait(5000));
    QTRY_COMPARE(c.errors.size(), 1);
    QCOMPARE(c.errors.first(), reference.errorString());
    QVERIFY(worker.isFinished());
    QTest::qWait(100);
    QCOMPARE(c.errors.size(), 1);
    QVERIFY(c.batches.isEmpty());
}

void TestSerialReader::unpluggedDeviceReportsOnceAndKeepsDelivered()
{
    PtyPair pty;
    SerialReaderThread worker(pty.slavePath(), 115200, RAW_DTYPE_V2);
    Collector c;
    c.attach(worker);
    worker.start();
    QTest::qWait(100);
    QVERIFY(pty.write(fixture::numberedV2(0, 50)));
    // Wait for delivery before the unplugging, so that the count at the end shows whether the
    // failure took away or repeated records.
    QTRY_COMPARE(c.records(), 50);
    pty.closeMaster();
    QVERIFY(worker.wait(5000));
    QTRY_COMPARE(c.errors.size(), 1);
    // Said as what it is, with the system's own words after it.
    QVERIFY2(c.errors.first().startsWith(QStringLiteral("设备已断开或已被关闭（")), qPrintable(c.errors.first()));
    QTest::qWait(100);
    QCOMPARE(c.errors.size(), 1);
    QCOMPARE(c.records(), 50);
}

void TestSerialReader::stopWhileIdleIsPromptAndSilent()
{
    PtyPair pty;
    SerialReaderThread worker(pty.slavePath(), 115200, RAW_DTYPE_V2);
    Collector c;
    c.attach(worker);
    worker.start();
    QTest::qWait(200);
    QElapsedTimer t;
    t.start();
    worker.stop();
    QVERIFY(worker.wait(2000));
    // About one 50 ms slice; generous for sanitizers on a busy machine.
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
    worker.stop(); // a second stop is harmless
    QTest::qWait(50);
    QVERIFY(c.errors.isEmpty());
    QVERIFY(c.batches.isEmpty());
    // The port was closed: it opens again at once.
    QSerialPort again;
    again.setPortName(pty.slavePath());
    QVERIFY(again.open(QIODevice::ReadWrite));
}

void TestSerialReader::stopRacingFailureNeverReportsTwice()
{
    for (int i = 0; i < 20; ++i) {
        PtyPair pty;
        SerialReaderThread worker(pty.slavePath(), 115200, RAW_DTYPE_V2);
        Collector c;
        c.attach(worker);
        worker.start();
        // Waits of 0 to 4 ms, four rounds of each, let the failure and the stop meet the worker at
        // different stages of its start.
        QTest::qWait(i % 5);
        pty.closeMaster();
        worker.stop();
        QVERIFY(worker.wait(2000));
        QTest::qWait(20);
        // Either outcome is right, depending on which came first: one report or none.
        QVERIFY(c.errors.size() <= 1);
    }
}

QTEST_GUILESS_MAIN(TestSerialReader)
#include "tst_serialreader.moc"
