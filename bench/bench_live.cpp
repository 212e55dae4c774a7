#include "analysis/clocks.h"
// Plays survey-style records (noisy channels with spikes, a jittery GPS track) into a
// pseudo-terminal and receives them in the real window (offscreen), as a device on a
// cable would, then checks that every record arrived, byte for byte.
//   bench_live paced [seconds]     at the byte rate of 2,000,000 baud (default 10 s):
//                                  CPU share of one core, median and worst refresh tick
//   bench_live unpaced [records]   as fast as the pseudo-terminal takes (default 1,000,000)
//   bench_live memory [records]    unpaced (default 10,000,000), then peak memory after stop
//   --json                         anywhere: the last line is one JSON object of the figures
//   bench_live floor [seconds]     the window as during a paced reception (curves full, the device
//                                  sending at the same rate), where each 50 ms tick only repaints
//                                  the shown panels from what they hold: the cost of receiving and
//                                  of 20 frames a second, which no live view avoids
//   bench_live history [records] [seconds]
//                                  receives records (default 10,000,000) as fast as they come,
//                                  then paced (default 20 s) while the waveform and the
//                                  trajectory are panned and zoomed back over the whole capture:
//                                  worst replot, worst time until full detail, ticks, memory
//   bench_live soak [minutes]      paced (default 30 min) while the GPS simulator writes to a
//                                  second pair; memory and CPU sampled every minute
#include "benchsupport.h"
#include "simulator/gpssimulatorthread.h"
#include "ptypair.h"
#include "records/samplerecords.h"
#include "plots/plotpanels.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPushButton>
#include <QTabWidget>
#include <QWheelEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <qcustomplot.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include <sys/resource.h>
#include <time.h>

using namespace benchsupport;

namespace {

constexpr quint64 seed = 7;
constexpr double lineBytesPerSecond = 2000000.0 / 10.0; // 10 bit times per byte

// The window thread's busy time per refresh tick: every event it handles between two
// timer events of the plot timer (batches, the refresh, replots, label and widget
// paints) is charged to the tick it follows; waiting in the event loop is not.
struct TickMeter
{
    QObject *timer = nullptr;
    QList<QObject *> ignored;
    QList<double> ticks;
    double busy = 0;
    bool inTick = false;
    int depth = 0;
    // With BENCH_BREAKDOWN set: the time by receiver class and event type.
    bool breakdown = qEnvironmentVariableIsSet("BENCH_BREAKDOWN");
    QHash<QByteArray, double> spent;
    // Before the event is handled: it may delete its receiver.
    QByteArray keyOf(QObject *o, QEvent *e) const
    {
        if (!breakdown)
            return {};
        return QByteArray(o->metaObject()->className()) + ' ' + QByteArray::number(int(e->type())) + ' ' + o->objectName().toUtf8();
    }
    void event(QObject *o, int type, double ms, const QByteArray &key)
    {
        if (depth > 0 || ignored.contains(o))
            return; // nested dispatch (already inside a charged event), or the bench's own
        if (breakdown && inTick)
            spent[key] += ms;
        if (o == timer && type == QEvent::Timer) {
            if (inTick)
                ticks << busy;
            busy = 0;
            inTick = true;
        }
        if (inTick)
            busy += ms;
    }
    void finish()
    {
        if (inTick)
            ticks << busy;
        inTick = false;
        QList<QPair<double, QByteArray>> top;
        for (auto it = spent.cbegin(); it != spent.cend(); ++it)
            top.append({it.value(), it.key()});
        std::sort(top.begin(), top.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        for (int i = 0; i < top.size() && i < 15; ++i)
            std::printf("  %8.1f ms  %s\n", top[i].first, top[i].second.constData());
    }
};

TickMeter *meterOf = nullptr;

class MeteredApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *o, QEvent *e) override
    {
        if (!meterOf || QThread::currentThread() != thread())
            return QApplication::notify(o, e);
        const QByteArray key = meterOf->depth == 0 ? meterOf->keyOf(o, e) : QByteArray();
        const int type = e->type(); // the event may be gone after it is handled
        ++meterOf->depth;
        const double t0 = nowMs();
        const bool r = QApplication::notify(o, e);
        --meterOf->depth;
        meterOf->event(o, type, nowMs() - t0, key);
        return r;
    }
};

double wall(double t0Ms, double t1Ms)
{
    return (t1Ms - t0Ms) / 1000.0;
}

// Writes the device's records [from, total) to the pty, as fast as it takes them or paced
// at the line rate from the moment of the call, counting them in sent; false when a
// write failed.
bool feed(PtyPair &pty, samples::Generator &device, qsizetype from, qsizetype total, bool paced,
          std::atomic<qint64> &sent)
{
    QByteArray chunk;
    const double start = nowMs();
    for (qsizetype done = from; done < total;) {
        qsizetype n = std::min<qsizetype>(4096, total - done);
        if (paced) {
            n = std::min(n, from + qsizetype((nowMs() - start) / 1000.0 * lineBytesPerSecond / 32.0) - done);
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
        }
        chunk.clear();
        device.next(chunk, n);
        if (!pty.write(chunk))
            return false;
        done += n;
        sent = done;
    }
    return true;
}

// The calling thread's CPU time.
double threadCpuSeconds()
{
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    return double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9;
}

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The floor: a reception fills the curves, then the device goes on sending at the
// paced rate (received and captured as in a paced run) while the plot timer's ticks
// only ask the shown panels to paint again (update(): no replot, no new data on them).
int runFloor(BenchWindow &w, PtyPair &pty, TickMeter &meter, double seconds, bool json)
{
    constexpr qsizetype preload = 20000;
    const qsizetype paced = qsizetype(seconds * lineBytesPerSecond / 32.0);
    LiveController *live = w.findChild<LiveController *>();
    std::atomic<bool> preloaded{false}, floorStarted{false};
    std::atomic<double> writerCpu{0};
    std::atomic<qint64> sent{0};
    std::thread writer([&] {
        samples::Generator device(RAW_DTYPE_V2, preload + paced, seed, samples::Shape::Survey);
        feed(pty, device, 0, preload, false, sent);
        preloaded = true;
        while (!floorStarted)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        feed(pty, device, preload, preload + paced, true, sent);
        writerCpu = threadCpuSeconds();
    });
    QElapsedTimer guard;
    guard.start();
    while ((!preloaded || live->session()->received() < preload) && guard.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    // One more tick draws the last records; then the refresh stops.
    waitMs(2 * clocks::LIVE_MS);
    w.plot_timer.stop();
    QApplication::processEvents();

    QTimer paint;
    paint.setInterval(clocks::LIVE_MS);
    QObject::connect(&paint, &QTimer::timeout, [&] {
        for (QCustomPlot *plot : w.findChildren<QCustomPlot *>()) {
            if (plot->isVisible())
                plot->update();
        }
    });
    meter.timer = &paint;
    const double cpu0 = cpuSeconds(), t0 = nowMs();
    floorStarted = true;
    paint.start();
    waitMs(int(seconds * 1000));
    paint.stop();
    const double cpu1 = cpuSeconds(), t1 = nowMs();
    writer.join();
    meter.finish();
    meterOf = nullptr;
    w.plot_timer.start();
    w.toggle_serial();

    QList<double> sorted = meter.ticks;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.isEmpty() ? 0 : sorted[sorted.size() / 2];
    const double cpu = 100.0 * (cpu1 - cpu0 - writerCpu) / wall(t0, t1);
    std::printf("mode: floor\nrecords received: %lld (%lld before the floor)\n", (long long)w.df.size(), (long long)preload);
    std::printf("CPU of the window process: %.1f%% of one core (the device writer thread's left out)\n", cpu);
    std::printf("paint ticks: %lld, median %.2f ms\n", (long long)sorted.size(), median);
    if (json)
        std::printf("{\"mode\": \"floor\", \"cpu_percent\": %.1f, \"tick_median_ms\": %.2f}\n", cpu, median);
    return w.df.size() >= preload ? 0 : 1;
}

// Looking back during a reception: records first fed fast, then paced while the views
// move over everything received.
int runHistory(BenchWindow &w, PtyPair &pty, TickMeter &meter, qsizetype before, double seconds, bool json)
{
    LiveController *live = w.findChild<LiveController *>();
    const qsizetype paced = qsizetype(seconds * lineBytesPerSecond / 32.0);
    const qsizetype total = before + paced;
    std::atomic<qint64> sent{0};
    std::atomic<bool> pacing{false};
    std::atomic<double> writerCpu{0};
    std::thread writer([&] {
        samples::Generator device(RAW_DTYPE_V2, total, seed, samples::Shape::Survey);
        // The fast part first; pacing starts once the window has it all.
        if (!feed(pty, device, 0, before, false, sent))
            return;
        while (live->session()->received() < before)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pacing = true;
        feed(pty, device, before, total, true, sent);
        writerCpu = threadCpuSeconds();
    });
    QElapsedTimer guard;
    guard.start();
    while (!pacing && guard.elapsed() < 600000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    std::printf("%lld records received before pacing, in %.1f s; RSS %.0f MiB, peak %.0f MiB\n",
                (long long)live->session()->received(), guard.elapsed() / 1000.0, currentRssMiB(), peakRssMiB());

    // The look back: a wheel turn on the waveform takes the view over, then one step
    // every 400 ms on the waveform, then on the trajectory; a step's replot is timed,
    // and the time until every panel shows full detail is polled every 2 ms.
    QWheelEvent wheel(QPointF(w.plot_widget->axisRect()->center()), w.plot_widget->mapToGlobal(w.plot_widget->axisRect()->center()),
                      QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w.plot_widget, &wheel);
    const bool lookedBack = !w.findChild<QPushButton *>(QStringLiteral("btn_follow"))->isChecked();
    struct Step { QCustomPlot *plot; const char *what; std::function<void()> act; };
    const qsizetype n = before;
    auto showRange = [](QCustomPlot *plot, double lo, double hi) { plot->xAxis->setRange(lo, hi); };
    const QList<Step> steps{
        {w.plot_widget, "all", [&] { plotpanels::fitToData(w.plot_widget, false); }},
        {w.plot_widget, "start", [&] { showRange(w.plot_widget, 0, 3000); }},
        {w.plot_widget, "middle", [&] { showRange(w.plot_widget, n / 2, n / 2 + 200000); }},
        {w.plot_widget, "pan", [&] { dragBy(w.plot_widget, w.plot_widget->axisRect()->width() / 10, 0); }},
        {w.plot_widget, "zoom out", [&] { w.plot_widget->xAxis->scaleRange(20); }},
        {w.plot_widget, "end", [&] { showRange(w.plot_widget, n - 100000, n + 100000); }},
        {w.traj_plot, "all", [&] { plotpanels::fitToData(w.traj_plot, false); }},
        {w.traj_plot, "zoom in", [&] { w.traj_plot->xAxis->scaleRange(0.05); w.traj_plot->yAxis->scaleRange(0.05); }},
        {w.traj_plot, "pan", [&] { dragBy(w.traj_plot, w.traj_plot->axisRect()->width() / 10, w.traj_plot->axisRect()->height() / 20); }},
        {w.traj_plot, "zoom out", [&] { w.traj_plot->xAxis->scaleRange(8); w.traj_plot->yAxis->scaleRange(8); }},
        {w.traj_plot, "all again", [&] { plotpanels::fitToData(w.traj_plot, false); }},
    };
    double worstReplot = 0, worstUpdate = 0;
    int next = 0;
    double pendingSince = -1;
    QTimer act, poll;
    QObject::connect(&act, &QTimer::timeout, [&] {
        if (pendingSince >= 0)
            return; // the last step has not shown its full detail yet
        const Step &s = steps[next % steps.size()];
        if (s.plot == w.traj_plot && !w.traj_plot->isVisible())
            w.tabs->setCurrentIndex(1);
        else if (s.plot == w.plot_widget && !w.plot_widget->isVisible())
            w.tabs->setCurrentIndex(0);
        rusage u0{}, u1{}, u2{};
        getrusage(RUSAGE_THREAD, &u0);
        s.act();
        getrusage(RUSAGE_THREAD, &u1);
        const double r0 = nowMs();
        s.plot->replot(QCustomPlot::rpImmediateRefresh);
        const double replotMs = nowMs() - r0;
        getrusage(RUSAGE_THREAD, &u2);
        if (qEnvironmentVariableIsSet("BENCH_BREAKDOWN"))
            std::printf("[faults: act %ld, replot %ld] ", u1.ru_minflt - u0.ru_minflt, u2.ru_minflt - u1.ru_minflt);
        worstReplot = std::max(worstReplot, replotMs);
        std::printf("  %-10s %-9s replot %6.1f ms", s.plot == w.plot_widget ? "waveform" : "trajectory", s.what, replotMs);
        std::fflush(stdout);
        pendingSince = r0;
        ++next;
    });
    // With BENCH_SCREENSHOT=PREFIX: the window as the user sees it after the first
    // round of steps on each panel.
    const QString screenshot = qEnvironmentVariable("BENCH_SCREENSHOT");
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (pendingSince >= 0 && w.is_full_detail() && !screenshot.isEmpty() && (next == 3 || next == 11))
            w.grab().save(QStringLiteral("%1-%2.png").arg(screenshot).arg(next == 3 ? "waveform" : "trajectory"));
        if (pendingSince >= 0 && w.is_full_detail()) {
            worstUpdate = std::max(worstUpdate, nowMs() - pendingSince);
            std::printf(", full detail after %6.1f ms, RSS %.0f MiB\n", nowMs() - pendingSince, currentRssMiB());
            pendingSince = -1;
        }
    });
    meter.ignored = {&act, &poll};
    const double cpu0 = cpuSeconds(), t0 = nowMs();
    act.start(400);
    poll.start(2);
    QEventLoop loop;
    QTimer check;
    meter.ignored << &check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if ((sent == total && live->session()->received() >= total) || guard.elapsed() > qint64(seconds * 1000 + 600000))
            loop.quit();
    });
    check.start(100);
    loop.exec();
    act.stop();
    const double cpu1 = cpuSeconds(), t1 = nowMs();
    writer.join();
    meter.finish();
    meterOf = nullptr;
    const double peak = peakRssMiB();
    w.toggle_serial();

    bool same = w.df.size() == total;
    samples::Generator expected(RAW_DTYPE_V2, total, seed, samples::Shape::Survey);
    QFile capture(live->session()->capturePath());
    same = same && capture.open(QIODevice::ReadOnly);
    QByteArray chunk;
    for (qsizetype first = 0; same && first < total; first += 1 << 20) {
        const qsizetype k = std::min<qsizetype>(1 << 20, total - first);
        chunk.clear();
        expected.next(chunk, k);
        same = capture.read(k * 32) == chunk;
    }
    QList<double> sorted = meter.ticks;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.isEmpty() ? 0 : sorted[sorted.size() / 2];
    const double cpu = 100.0 * (cpu1 - cpu0 - writerCpu) / wall(t0, t1);
    std::printf("mode: history\nlooked back: %s, steps: %d\n", lookedBack ? "yes" : "NO", next);
    std::printf("records before: %lld, sent: %lld, received: %lld, identical: %s\n", (long long)before,
                (long long)sent.load(), (long long)w.df.size(), same ? "yes" : "NO");
    std::printf("worst replot %.1f ms, worst update %.1f ms, median tick %.2f ms, CPU %.1f%%, peak RSS %.0f MiB\n",
                worstReplot, worstUpdate, median, cpu, peak);
    if (json) {
        std::printf("{\"mode\": \"history\", \"records_before\": %lld, \"sent\": %lld, \"received\": %lld, "
                    "\"identical\": %s, \"worst_replot_ms\": %.1f, \"worst_update_ms\": %.1f, \"tick_median_ms\": %.2f, "
                    "\"cpu_percent\": %.1f, \"peak_rss_mib\": %.0f}\n",
                    (long long)before, (long long)sent.load(), (long long)w.df.size(), same ? "true" : "false",
                    worstReplot, worstUpdate, median, cpu, peak);
    }
    return same && lookedBack ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // --json anywhere: the last line is one JSON object of the figures.
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--json") {
            json = true;
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray("paced");
    const bool soak = mode == "soak";
    const bool paced = mode == "paced" || soak || mode == "floor";
    double seconds = paced && argc > 2 ? QByteArray(argv[2]).toDouble() : 10.0;
    if (soak)
        seconds = 60.0 * (argc > 2 ? QByteArray(argv[2]).toDouble() : 30.0);
    qsizetype records = mode == "memory" ? 10000000 : 1000000;
    if (!paced && argc > 2)
        records = QByteArray(argv[2]).toLongLong();
    if (paced)
        records = qsizetype(seconds * lineBytesPerSecond / 32.0);

    MeteredApplication app(argc, argv);
    BenchWindow w;
    // Captures go to a folder of the run's own, removed at the end.
    QTemporaryDir captures;
    w.set_capture_dir(captures.path(), false);
    w.show();
    PtyPair pty;
    if (!pty.isValid())
        return 1;
    w.cb_ports->setEditText(pty.slavePath());
    w.cb_baudrate->setCurrentText("2000000");

    TickMeter meter;
    meter.timer = &w.plot_timer;
    meterOf = &meter;

    w.toggle_serial();
    QApplication::processEvents();
    if (mode == "floor")
        return runFloor(w, pty, meter, seconds, json);
    if (mode == "history")
        return runHistory(w, pty, meter, argc > 2 ? QByteArray(argv[2]).toLongLong() : 10000000,
                          argc > 3 ? QByteArray(argv[3]).toDouble() : 20.0, json);

    // The soak also runs the simulator on a second pair, read like a device would.
    PtyPair simPty;
    std::atomic<bool> simReading{soak};
    qint64 simBytes = 0;
    std::thread simReader;
    if (soak) {
        w.cb_sim_ports->setEditText(simPty.slavePath());
        w.toggle_gps_sim();
        simReader = std::thread([&] {
            while (simReading)
                simBytes += simPty.read(100).size();
        });
    }
    QThread::msleep(100);

    std::atomic<bool> writing{true};
    std::atomic<qint64> sent{0};
    std::atomic<double> writerCpu{0};
    const double cpu0 = cpuSeconds();
    const double t0 = nowMs();
    std::thread writer([&] {
        samples::Generator device(RAW_DTYPE_V2, records, seed, samples::Shape::Survey);
        feed(pty, device, 0, records, paced, sent);
        writerCpu = threadCpuSeconds();
        writing = false;
    });

    // The window runs its own event loop meanwhile; the check below wakes every 100 ms
    // and is not charged to the ticks.
    QEventLoop loop;
    QTimer check;
    QElapsedTimer guard;
    guard.start();
    double lastSample = nowMs(), lastCpu = cpuSeconds();
    int minute = 0;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (soak && nowMs() - lastSample >= 60000) {
            const double cpu = cpuSeconds();
            std::printf("minute %2d: received %lld, RSS %.0f MiB, CPU %.1f%% of one core\n", ++minute,
                        (long long)w.findChild<LiveController *>()->session()->received(), currentRssMiB(), 100.0 * (cpu - lastCpu) / ((nowMs() - lastSample) / 1000.0));
            std::fflush(stdout);
            lastSample = nowMs();
            lastCpu = cpu;
        }
        const bool done = !writing && w.findChild<LiveController *>()->session()->received() >= sent;
        if (done || guard.elapsed() > qint64(seconds * 1000 + 600000))
            loop.quit();
    });
    check.start(100);
    meter.ignored = {&check};
    loop.exec();
    const double t1 = nowMs();
    const double cpu1 = cpuSeconds();
    writer.join();
    meter.finish();
    meterOf = nullptr;

    if (soak) {
        w.toggle_gps_sim();
        simReading = false;
        simReader.join();
        std::printf("simulator: %lld bytes of NMEA read (%.1f sentence pairs/s)\n", (long long)simBytes,
                    double(simBytes) / 143.0 / wall(t0, t1));
    }
    const double peakBeforeStop = peakRssMiB();
    const qsizetype batches = w.findChild<LiveController *>()->session()->batchCount();
    w.toggle_serial();
    const double peakAfterStop = peakRssMiB();

    // The records are checked in the capture file with plain reads: reading them
    // through the window's mapping would count them into its memory.
    bool same = w.df.size() == sent && w.df.file();
    samples::Generator expected(RAW_DTYPE_V2, records, seed, samples::Shape::Survey);
    QFile capture(w.findChild<LiveController *>()->session()->capturePath());
    same = same && capture.open(QIODevice::ReadOnly);
    QByteArray chunk;
    for (qsizetype first = 0; same && first < w.df.size(); first += 1 << 20) {
        const qsizetype n = std::min<qsizetype>(1 << 20, w.df.size() - first);
        chunk.clear();
        expected.next(chunk, n);
        same = capture.read(n * 32) == chunk;
    }

    const double wall = ::wall(t0, t1);
    std::printf("mode: %s\n", mode.constData());
    std::printf("records sent: %lld, received: %lld, identical: %s\n", (long long)sent.load(), (long long)w.df.size(), same ? "yes" : "NO");
    std::printf("batches: %lld (%.1f records each)\n", (long long)batches, double(sent.load()) / double(std::max<qsizetype>(1, batches)));
    std::printf("wall time: %.2f s, %.0f records/s\n", wall, double(w.df.size()) / wall);
    std::printf("CPU of the window process: %.1f%% of one core (the device writer thread's %.1f%% left out)\n",
                100.0 * (cpu1 - cpu0 - writerCpu) / wall, 100.0 * writerCpu / wall);
    QList<double> sorted = meter.ticks;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.isEmpty() ? 0 : sorted[sorted.size() / 2], worst = sorted.isEmpty() ? 0 : sorted.back();
    std::printf("refresh ticks: %lld, median %.2f ms, worst %.2f ms\n", (long long)sorted.size(), median, worst);
    std::printf("peak RSS: %.0f MiB while receiving, %.0f MiB after stop (records: %.0f MiB)\n", peakBeforeStop,
                peakAfterStop, double(sent.load()) * 32 / (1024.0 * 1024.0));
    std::printf("capture file: %s\n", qPrintable(w.findChild<LiveController *>()->session()->capturePath()));
    if (json) {
        std::printf("{\"mode\": \"%s\", \"sent\": %lld, \"received\": %lld, \"identical\": %s, \"cpu_percent\": %.1f, "
                    "\"tick_median_ms\": %.2f, \"tick_worst_ms\": %.2f, \"peak_rss_mib\": %.0f}\n",
                    mode.constData(), (long long)sent.load(), (long long)w.df.size(), same ? "true" : "false",
                    100.0 * (cpu1 - cpu0 - writerCpu) / wall, median, worst, std::max(peakBeforeStop, peakAfterStop));
    }
    return same ? 0 : 1;
}
