// Runs the GPS simulator into a pseudo-terminal whose other end is read, and measures
// its ticks from the sentences' own time fields (the tick's wall-clock instant):
// ticks per second and the deviation of tick starts from the 100 ms grid. Then it
// stalls the line (nobody reads, buffer full) and measures how long a stop takes.
//   bench_gpssim [seconds]   (default 30)
#include "simulator/gpssimulatorthread.h"
#include "ptypair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? QByteArray(argv[1]).toDouble() : 30.0;

    PtyPair pty;
    int errors = 0;
    GPSSimulatorThread sim(pty.slavePath(), 115200);
    QObject::connect(&sim, &GPSSimulatorThread::error_occurred, [&](const QString &) { ++errors; });
    sim.start();
    QByteArray text;
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < qint64(seconds * 1000))
        text += pty.read(200);
    sim.stop();
    sim.wait();

    QList<double> ms; // time of day of each GGA, in ms
    for (const QByteArray &line : text.split('\n')) {
        if (!line.startsWith("$GPGGA,"))
            continue;
        const QTime t = QTime::fromString(QString::fromLatin1(line.mid(7, 10)), "hhmmss.zzz");
        if (t.isValid())
            ms << t.msecsSinceStartOfDay();
    }
    if (ms.size() < 2) {
        std::printf("too few sentences\n");
        return 1;
    }
    const double span = (ms.last() - ms.first()) / 1000.0;
    QList<double> deviation;
    QList<double> periods;
    for (int i = 0; i < ms.size(); ++i) {
        deviation << std::abs(ms[i] - ms.first() - 100.0 * i);
        if (i > 0)
            periods << ms[i] - ms[i - 1];
    }
    std::sort(deviation.begin(), deviation.end());
    std::sort(periods.begin(), periods.end());
    std::printf("ticks: %lld over %.2f s: %.3f ticks/s\n", (long long)ms.size(), span, double(ms.size() - 1) / span);
    std::printf("tick period: median %.0f ms, min %.0f ms, max %.0f ms\n", periods[periods.size() / 2], periods.first(), periods.last());
    std::printf("drift from the 100 ms grid: median %.0f ms, worst %.0f ms\n", deviation[deviation.size() / 2], deviation.last());

    // A stalled line: nobody reads the other end.
    PtyPair stalled;
    stalled.fillTowardsMaster();
    GPSSimulatorThread stuck(stalled.slavePath(), 115200);
    QObject::connect(&stuck, &GPSSimulatorThread::error_occurred, [&](const QString &) { ++errors; });
    stuck.start();
    QThread::msleep(3000);
    QElapsedTimer stop;
    stop.start();
    stuck.stop();
    stuck.wait();
    QCoreApplication::processEvents();
    std::printf("stalled line: stop took %lld ms\n", (long long)stop.elapsed());
    std::printf("errors reported: %d\n", errors);
    return errors == 0 ? 0 : 1;
}
