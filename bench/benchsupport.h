#pragma once

#include "app/dataanalyzerui.h"

#include <QByteArray>
#include <qcustomplot.h>
#include <QFile>
#include <QString>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstring>

// Shared pieces of the benchmark programs.
namespace benchsupport {

// Realistic V2 raw records: smooth channels, a GPS track that starts without a fix.
inline QByteArray makeV2Records(qsizetype first, qsizetype count)
{
    QByteArray out(count * 32, Qt::Uninitialized);
    char *p = out.data();
    for (qsizetype k = 0; k < count; ++k, p += 32) {
        const qsizetype i = first + k;
        const uint32_t start = 0xFFFFFFFFu;
        const int32_t a1 = int32_t(100000 * std::sin(double(i) * 1e-3)), a2 = int32_t(i % 4096) - 2048,
                      a3 = int32_t(50000 * std::cos(double(i) * 7e-4));
        const uint32_t t = uint32_t(i / 10);
        const bool fix = i >= 1000;
        const float lat = fix ? float(39.9042 + double(i) * 1e-7) : 0.0f;
        const float lon = fix ? float(116.3972 + double(i) * 1.3e-7 + 1e-3 * std::sin(double(i) * 1e-5)) : 0.0f;
        const float alt = float(43.0 + double(i % 100000) * 0.001);
        std::memcpy(p, &start, 4);
        std::memcpy(p + 4, &a1, 4);
        std::memcpy(p + 8, &a2, 4);
        std::memcpy(p + 12, &a3, 4);
        std::memcpy(p + 16, &t, 4);
        std::memcpy(p + 20, &lat, 4);
        std::memcpy(p + 24, &lon, 4);
        std::memcpy(p + 28, &alt, 4);
    }
    return out;
}

// Writes a file of count records in pieces, unless it is there already.
inline bool ensureV2File(const QString &path, qsizetype count)
{
    QFile f(path);
    if (f.exists() && f.size() == count * 32)
        return true;
    if (!f.open(QIODevice::WriteOnly))
        return false;
    for (qsizetype first = 0; first < count; first += 1 << 20) {
        const QByteArray chunk = makeV2Records(first, std::min<qsizetype>(1 << 20, count - first));
        if (f.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

inline double peakRssMiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

inline double currentRssMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? double(fields[1].toLongLong()) * 4096.0 / (1024.0 * 1024.0) : 0;
}

inline double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Moves a panel's view as a drag of the mouse by (dx, dy) pixels does.
inline void dragBy(QCustomPlot *plot, int dx, int dy)
{
    const QPoint start = plot->axisRect()->center();
    const double kx = plot->xAxis->pixelToCoord(start.x()) - plot->xAxis->pixelToCoord(start.x() + dx);
    const double ky = plot->yAxis->pixelToCoord(start.y()) - plot->yAxis->pixelToCoord(start.y() + dy);
    plot->xAxis->setRange(plot->xAxis->range().lower + kx, plot->xAxis->range().upper + kx);
    plot->yAxis->setRange(plot->yAxis->range().lower + ky, plot->yAxis->range().upper + ky);
}

// The real window with the file dialogs answered by the benchmark.
class BenchWindow : public DataAnalyzerUI
{
public:
    // The size a desktop gives the window, whatever the screen the benchmark runs on (the
    // offscreen platform's is 800x800), so that figures compare across runs.
    BenchWindow() { resize(1300, 900); }

    QString openAnswer;
    QString saveAnswer;

protected:
    QString ask_open_file_name() override { return openAnswer; }
    QString ask_save_file_name() override { return saveAnswer; }
    bool ask_yes_no(const QString &, const QString &) override { return true; }
    // A benchmark that ends with records only in memory lets them go.
    QMessageBox::StandardButton ask_save_discard(const QString &, const QString &) override { return QMessageBox::Discard; }
    void show_message(QMessageBox::Icon, const QString &title, const QString &text, const QString & = {}) override
    {
        std::fprintf(stderr, "message: %s: %s\n", qPrintable(title), qPrintable(text));
    }
};

} // namespace benchsupport
