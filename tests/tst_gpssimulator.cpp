/*
 * Runs the GPS simulator thread against a pseudo-terminal and checks the NMEA text that arrives at
 * the other end. sentencesOf() cuts the received bytes into lines and readPairs() collects them
 * until enough GGA and RMC sentences have come. The tests cover the moving position, a fresh
 * start, a port that does not exist and a stop while a write is stalled. Each thread is waited for
 * before its test reads the final error count.
 */
#include "simulator/gpssimulatorthread.h"
#include "simulator/nmea.h"
#include "ptypair.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

namespace {

// Lines end in CR LF. A tail that has not yet reached its CR is left out, so a half-received
// sentence is not counted.
QList<QByteArray> sentencesOf(const QByteArray &text)
{
    QList<QByteArray> out;
    for (const QByteArray &line : text.split('\n')) {
        if (line.endsWith('\r'))
            out << line.chopped(1);
    }
    return out;
}

// Reads sentences until n GGA+RMC pairs have come.
QList<QByteArray> readPairs(PtyPair &pty, int n)
{
    // Reading stops after about 10 s even if too little came, so callers check the size before
    // they index the result. Sentences past 2 * n are dropped.
    QByteArray text;
    QElapsedTimer t;
    t.start();
    while (sentencesOf(text).size() < 2 * n && t.elapsed() < 10000)
        text += pty.read(500);
    return sentencesOf(text).mid(0, 2 * n);
}

} // namespace

class TestGpsSimulator : public QObject
{
    Q_OBJECT

private slots:
    void writesMovingFix();
    void restartBeginsAtInitialFix();
    void missingDeviceReportsOnceAndWritesNothing();
    void stopDuringStalledWriteIsPromptAndSilent();
};

void TestGpsSimulator::writesMovingFix()
{
    PtyPair pty;
    GPSSimulatorThread sim(pty.slavePath(), 115200);
    QSignalSpy errors(&sim, &GPSSimulatorThread::error_occurred);
    QVERIFY(errors.isValid());
    const QDateTime before = QDateTime::currentDateTimeUtc();
    sim.start();
    const QList<QByteArray> lines = readPairs(pty, 10);
    const QDateTime after = QDateTime::currentDateTimeUtc();
    sim.stop();
    QVERIFY(sim.wait(2000));
    QCOMPARE(lines.size(), 20);

    const QStringList altitudes{"43.0", "43.1", "43.1", "43.2", "43.2", "43.3", "43.3", "43.4", "43.4", "43.5"};
    for (int tick = 0; tick < 10; ++tick) {
        const QByteArray gga = lines[2 * tick], rmc = lines[2 * tick + 1];
        for (const QByteArray &s : {gga, rmc}) {
            const qsizetype star = s.indexOf('*');
            // The checksum covers what lies between the dollar sign and the star, both left out.
            QCOMPARE(s.mid(star + 1), nmea::get_nmea_checksum(s.mid(1, star - 1)));
        }
        const QList<QByteArray> g = gga.split(','), r = rmc.split(',');
        QCOMPARE(g[0], QByteArray("$GPGGA"));
        QCOMPARE(r[0], QByteArray("$GPRMC"));
        QCOMPARE(g[1], r[1]); // one instant per tick
        QCOMPARE(QString::fromLatin1(g[9]), altitudes[tick]);
        // One step of 0.00001 degrees a tick, worked out from 39.9042 and 116.3972.
        const double lat = 39.9042 + 0.00001 * (tick + 1), lon = 116.3972 + 0.00001 * (tick + 1);
        // NMEA writes degrees and minutes together: at tick 0, 39.90421 gives 0.90421 * 60 =
        // 54.2526, hence 3954.2526. The padding keeps two digits before the point when the minutes
        // are below 10.
        QCOMPARE(g[2], QByteArray::number(39) + QByteArray::number((lat - 39) * 60, 'f', 4).rightJustified(7, '0'));
        QCOMPARE(g[4], QByteArray::number(116) + QByteArray::number((lon - 116) * 60, 'f', 4).rightJustified(7, '0'));
        // The time and date fields are the system clock's UTC instant. Compared as
        // whole instants, so a run across midnight compares right.
        const QDateTime stamp = QDateTime::fromString(QString::fromLatin1(r[9] + g[1]), "ddMMyyhhmmss.zzz").addYears(100);
        QVERIFY2(stamp.isValid(), (r[9] + g[1]).constData());
        // The parsed value carries local time, so its date and time are taken over as UTC. The
        // two-digit year reads as 19xx, hence the 100 years added: 26 becomes 1926, then 2026.
        const QDateTime utc(stamp.date(), stamp.time(), Qt::UTC);
        QVERIFY2(utc >= before.addMSecs(-1) && utc <= after, (r[9] + g[1]).constData());
    }
    QCOMPARE(errors.size(), 0);
}

void TestGpsSimulator::restartBeginsAtInitialFix()
{
    PtyPair pty;
    for (int run = 0; run < 2; ++run) {
        GPSSimulatorThread sim(pty.slavePath(), 9600);
        sim.start();
        const QList<QByteArray> lines = readPairs(pty, 1);
        sim.stop();
        QVERIFY(sim.wait(2000));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].contains(",3954.2526,N,11623.8326,E,"), lines[0].constData());
        QTest::qWait(150);
        pty.read(50); // drop what the first run still wrote
    }
}

void TestGpsSimulator::missingDeviceReportsOnceAndWritesNothing()
{
    GPSSimulatorThread sim("/dev/does-not-exist-tty", 115200);
    QSignalSpy errors(&sim, &GPSSimulatorThread::error_occurred);
    sim.start();
    // The thread has to end by itself here, as stop() is not called.
    QVERIFY(sim.wait(5000));
    QTRY_COMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(), QStringLiteral("No such file or directory"));
}

void TestGpsSimulator::stopDuringStalledWriteIsPromptAndSilent()
{
    PtyPair pty;
    // With the line full, the thread's first write can't finish, so stop() has to interrupt a
    // write in progress.
    pty.fillTowardsMaster();
    GPSSimulatorThread sim(pty.slavePath(), 115200);
    QSignalSpy errors(&sim, &GPSSimulatorThread::error_occurred);
    sim.start();
    QTest::qWait(500); // the first write waits on the full line
    QVERIFY(sim.isRunning());
    QElapsedTimer t;
    t.start();
    sim.stop();
    QVERIFY(sim.wait(2000));
    // About one 50 ms slice; generous for sanitizers on a busy machine.
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
    // Gives a late error signal time to arrive before the count is taken.
    QTest::qWait(50);
    QCOMPARE(errors.size(), 0);
}

QTEST_GUILESS_MAIN(TestGpsSimulator)
#include "tst_gpssimulator.moc"
