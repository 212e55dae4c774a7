// Loads a large V2 file into the real window and measures what a user waits for:
// the load until the table and all three panels are painted, the peak memory, and
// the worst replot of any panel after a pan, a zoom, a resize and a reset.
//   bench_window [records]   (default 10,000,000; the file is made in /tmp once)
#include "benchsupport.h"

#include <QApplication>
#include <QTableView>

#include <qcustomplot.h>

#include <algorithm>
#include <cstdio>

using namespace benchsupport;

namespace {

double timedReplot(QCustomPlot *plot)
{
    const double t0 = nowMs();
    plot->replot(QCustomPlot::rpImmediateRefresh);
    return nowMs() - t0;
}

} // namespace

int main(int argc, char *argv[])
{
    const qsizetype records = argc > 1 ? QByteArray(argv[1]).toLongLong() : 10000000;
    const QString path = QStringLiteral("/tmp/bench_v2_%1.dat").arg(records);
    if (!ensureV2File(path, records)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    // Read the file once so that the load below measures the tool, not the disk.
    { QFile warm(path); warm.open(QIODevice::ReadOnly); while (!warm.read(1 << 24).isEmpty()) {} }

    QApplication app(argc, argv);
    BenchWindow w;
    w.show();
    QApplication::processEvents();
    const double rssBefore = peakRssMiB();

    w.openAnswer = path;
    const double t0 = nowMs();
    w.load_file();
    // Paint everything the user can look at: the three panels and the table.
    w.plot_widget->replot(QCustomPlot::rpImmediateRefresh);
    w.traj_plot->replot(QCustomPlot::rpImmediateRefresh);
    w.alt_plot->replot(QCustomPlot::rpImmediateRefresh);
    w.table_view->grab();
    QApplication::processEvents();
    const double loadMs = nowMs() - t0;
    const double peak = peakRssMiB();
    const double fileMiB = double(records) * 32 / (1024.0 * 1024.0);
    std::printf("records: %lld (file %.0f MiB)\n", (long long)records, fileMiB);
    std::printf("load until painted: %.0f ms\n", loadMs);
    std::printf("peak RSS: %.0f MiB (before load %.0f MiB), %.2f x the file\n", peak, rssBefore, peak / fileMiB);

    double worst = 0;
    const char *worstWhat = "";
    for (QCustomPlot *plot : {w.plot_widget, w.traj_plot, w.alt_plot}) {
        struct Step { const char *what; std::function<void()> act; };
        const QCPRange x = plot->xAxis->range(), y = plot->yAxis->range();
        const QList<Step> steps{
            {"pan", [&] { plot->xAxis->moveRange(x.size() * 0.1); plot->yAxis->moveRange(y.size() * 0.05); }},
            {"zoom in", [&] { plot->xAxis->scaleRange(0.2); plot->yAxis->scaleRange(0.5); }},
            {"zoom out", [&] { plot->xAxis->scaleRange(20); plot->yAxis->scaleRange(4); }},
            {"resize", [&] { plot->resize(plot->width() - 100, plot->height() - 50); }},
            {"reset", [&] { w.reset_view(); }},
        };
        for (const Step &s : steps) {
            s.act();
            const double ms = timedReplot(plot);
            std::printf("  %-10s %-8s %6.1f ms\n", plot == w.plot_widget ? "waveform" : plot == w.traj_plot ? "trajectory" : "altitude", s.what, ms);
            if (ms > worst) {
                worst = ms;
                worstWhat = s.what;
            }
        }
    }
    std::printf("worst replot: %.1f ms (%s)\n", worst, worstWhat);
    return 0;
}
