// Opens a data file in the real window and measures what a user waits for:
//   first_paint_ms   until the table and all three panels have been painted once
//   load_ms          until every panel shows its full detail
//   peak_rss_mib     the process's peak resident memory (mapped file pages included)
//   worst_replot_ms  the longest one replot blocks the window's thread, over a pan, a
//                    zoom in, a zoom out, a resize and a reset of every panel
//   worst_update_ms  the longest time from such a view change until the panel shows
//                    the full detail of the new view
//   last_row         the table's last row, as shown after Ctrl+End
//
//   bench_window --file PATH [--layout v2-raw|...] [--json] [--first-paint-only] [--screenshot PREFIX]
//   bench_window --file PATH --channel NAME=EXPR [--channel ...] [--json]
//                    the same with derived channels (the layout's remembered set, in settings
//                    of this run only): shown as curves, full detail once they are applied
//   bench_window --file PATH --tiles MBTILES|DIR [--color-by NAME] [--json]
//                    the same over a base map (its tiles part of the full detail), the
//                    track coloured by a field or channel
//   bench_window --file PATH --find CONDITION [--min-records N] [--json]
//                    once in full detail, a search of all records for CONDITION in the
//                    events dialog: find_ms (from the search button until the list
//                    shows them) and events
//   bench_window --file PATH --growing SECONDS [--json]
//                    a copy of PATH's first half opened in the window while another thread
//                    appends the rest to it at the 2 Mbaud line rate (6250 records/s):
//                    records_in_file, records_shown (dataset, table and waveform, after
//                    at most 1 s more), worst_update_ms (the longest the window's thread
//                    was busy at once), lag_ms (longest from an append to the waveform
//                    showing it)
//   bench_window [RECORDS]   (a smooth V2 file made in /tmp, as before)
//   bench_window --survey RECORDS   (a survey-style file made in /tmp)
#include "analysis/channelset.h"
#include "analysis/usersettings.h"
#include "app/eventdialog.h"

#include <QComboBox>
#include "benchsupport.h"
#include "plots/lodseries.h"
#include "records/samplerecords.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <QTableView>

#include <qcustomplot.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace benchsupport;

namespace {

bool ensureSurveyFile(const QString &path, qint64 count)
{
    QFile f(path);
    if (f.exists() && f.size() == count * 32)
        return true;
    if (!f.open(QIODevice::WriteOnly))
        return false;
    samples::Generator gen(RAW_DTYPE_V2, count, 7, samples::Shape::Survey);
    QByteArray chunk;
    for (chunk.clear(); gen.next(chunk, 1 << 18); chunk.clear()) {
        if (f.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

// Lets the window's thread run its event loop, idle as for a user, until every panel
// shows full detail (or the limit); looked at every 2 ms.
double waitForFullDetail(BenchWindow &w, double limitMs = 600000)
{
    const double t0 = nowMs();
    if (!w.is_full_detail()) {
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (w.is_full_detail() || nowMs() - t0 >= limitMs)
                loop.quit();
        });
        check.start(2);
        loop.exec();
    }
    // What arrived is drawn before the clock stops.
    for (QCustomPlot *plot : {w.plot_widget, w.traj_plot, w.alt_plot})
        plot->replot(QCustomPlot::rpImmediateRefresh);
    return nowMs() - t0;
}

QString jsonText(const QString &s)
{
    QString out = QStringLiteral("\"");
    for (QChar c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// The records the waveform's first curve reaches.
qint64 shownOnWaveform(BenchWindow &w)
{
    QCPRange keys, values;
    LodSeries *series = w.plot_widget->graphCount() > 0 ? LodSeries::of(w.plot_widget->graph(0)) : nullptr;
    return series && series->bounds(keys, values) ? qint64(keys.upper) + 1 : 0;
}

int growing(BenchWindow &w, const QString &path, double seconds, bool json)
{
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        return 1;
    const int size = 32;
    const qint64 total = source.size() / size, half = total / 2;
    const QString copy = QStringLiteral("/tmp/bench_growing.dat");
    {
        QFile out(copy);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        for (qint64 done = 0; done < half * size;) {
            const QByteArray chunk = source.read(std::min<qint64>(half * size - done, 1 << 24));
            if (chunk.isEmpty() || out.write(chunk) != chunk.size())
                return 1;
            done += chunk.size();
        }
    }
    w.openAnswer = copy;
    w.load_file();
    waitForFullDetail(w);

    // The appender: whole records at 6250 a second, every 10 ms what is due.
    struct Append { double at; qint64 records; };
    std::mutex mutex;
    std::deque<Append> appended; // guarded by mutex
    std::atomic<bool> stop{false};
    std::atomic<qint64> inFile{half};
    std::thread appender([&] {
        const int fd = ::open(QFile::encodeName(copy).constData(), O_WRONLY | O_APPEND);
        QFile from(path);
        if (fd < 0 || !from.open(QIODevice::ReadOnly) || !from.seek(half * size))
            return;
        const double t0 = nowMs();
        qint64 written = half;
        while (!stop.load() && written < total) {
            const qint64 due = std::min(total, half + qint64((nowMs() - t0) / 1000.0 * 6250));
            if (due > written) {
                const QByteArray bytes = from.read((due - written) * size);
                if (::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
                    break;
                written = due;
                inFile.store(written);
                std::lock_guard lock(mutex);
                appended.push_back({nowMs(), written});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::close(fd);
    });

    // The window's thread as a user has it: a 1 ms timer sees how long it was kept busy,
    // and when the waveform shows each append.
    double worstBusy = 0, worstLag = 0, last = nowMs();
    QEventLoop loop;
    QTimer tick;
    const double start = nowMs();
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const double now = nowMs();
        worstBusy = std::max(worstBusy, now - last);
        last = now;
        const qint64 shown = std::min<qint64>(w.df.size(), shownOnWaveform(w));
        {
            std::lock_guard lock(mutex);
            while (!appended.empty() && appended.front().records <= shown) {
                worstLag = std::max(worstLag, now - appended.front().at);
                appended.pop_front();
            }
        }
        if (now - start >= seconds * 1000 && !stop.load())
            stop.store(true);
        if (stop.load() && (now - start >= seconds * 1000 + 1000 || shown >= inFile.load()))
            loop.quit();
    });
    tick.start(1);
    loop.exec();
    stop.store(true);
    appender.join();
    // The table is brought up to date when it is looked at.
    w.tabs->setCurrentIndex(2);
    QApplication::processEvents();
    const qint64 inTable = w.table_view->recordModel() ? w.table_view->recordModel()->recordCount() : 0;
    const qint64 shown = std::min({qint64(w.df.size()), shownOnWaveform(w), inTable});
    {
        std::lock_guard lock(mutex);
        for (const Append &a : appended) // never shown
            worstLag = std::max(worstLag, nowMs() - a.at);
    }
    std::printf("records in file %lld, shown %lld, worst update %.1f ms, lag %.1f ms\n", (long long)inFile.load(),
                (long long)shown, worstBusy, worstLag);
    if (json)
        std::printf("{\"mode\": \"growing\", \"records_in_file\": %lld, \"records_shown\": %lld, \"worst_update_ms\": %.1f, "
                    "\"lag_ms\": %.1f}\n",
                    (long long)inFile.load(), (long long)shown, worstBusy, worstLag);
    std::fflush(stdout);
    QFile::remove(copy);
    return shown == inFile.load() ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QString path;
    QString layoutName = QStringLiteral("v2-raw");
    bool json = false, firstPaintOnly = false;
    QString screenshot;
    double growSeconds = 0;
    QList<ChannelSet::Channel> channels;
    QString find;
    QString tiles, colorBy;
    int minRecords = 1;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--find" && i + 1 < argc) {
            find = QString::fromLocal8Bit(argv[++i]);
        } else if (a == "--min-records" && i + 1 < argc) {
            minRecords = QByteArray(argv[++i]).toInt();
        } else if (a == "--channel" && i + 1 < argc) {
            const QString c = QString::fromLocal8Bit(argv[++i]);
            channels.append({c.section(u'=', 0, 0), QString(), c.section(u'=', 1), QString(), true});
        } else if (a == "--growing" && i + 1 < argc) {
            growSeconds = QByteArray(argv[++i]).toDouble();
        } else if (a == "--file" && i + 1 < argc) {
            path = QFile::decodeName(argv[++i]);
        } else if (a == "--layout" && i + 1 < argc) {
            layoutName = QString::fromLatin1(argv[++i]);
        } else if (a == "--tiles" && i + 1 < argc) {
            tiles = QFile::decodeName(argv[++i]);
        } else if (a == "--color-by" && i + 1 < argc) {
            colorBy = QString::fromLocal8Bit(argv[++i]);
        } else if (a == "--json") {
            json = true;
        } else if (a == "--screenshot" && i + 1 < argc) {
            screenshot = QFile::decodeName(argv[++i]);
        } else if (a == "--first-paint-only") {
            firstPaintOnly = true;
        } else if (a == "--survey" && i + 1 < argc) {
            const qint64 records = QByteArray(argv[++i]).toLongLong();
            path = QStringLiteral("/tmp/bench_survey_%1.dat").arg(records);
            if (!ensureSurveyFile(path, records)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
        } else if (path.isEmpty() && a.toLongLong() > 0) {
            const qint64 records = a.toLongLong();
            path = QStringLiteral("/tmp/bench_v2_%1.dat").arg(records);
            if (!ensureV2File(path, records)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
        } else {
            std::fprintf(stderr, "usage: bench_window --file PATH [--layout L] [--channel NAME=EXPR]... [--tiles MBTILES|DIR [--color-by NAME]] [--find CONDITION [--min-records N]] [--json] [--first-paint-only] | --survey N | [N]\n");
            return 2;
        }
    }
    if (path.isEmpty()) {
        path = QStringLiteral("/tmp/bench_v2_10000000.dat");
        if (!ensureV2File(path, 10000000))
            return 1;
    }
    const RecordLayout *layout = layoutNamed(layoutName);
    if (!layout) {
        std::fprintf(stderr, "unknown layout %s\n", qPrintable(layoutName));
        return 2;
    }

    // Derived channels are the layout's remembered set, in settings of this run only.
    QTemporaryDir config;
    if (!channels.isEmpty())
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    if (!channels.isEmpty()) {
        ChannelSet set(*layout);
        QString error;
        if (!set.setChannels(channels, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 2;
        }
        UserSettings::saveChannels(layout->name(), QJsonDocument(set.toJson()).toJson(QJsonDocument::Compact));
    }
    BenchWindow w;
    w.show();
    w.set_layout(*layout);
    w.rb_corr->setChecked(!layout->hasField("adc1"));
    if (!tiles.isEmpty() && !w.set_base_map(tiles)) {
        std::fprintf(stderr, "%s: not a base map\n", qPrintable(tiles));
        return 2;
    }
    QApplication::processEvents();
    if (growSeconds > 0)
        return growing(w, path, growSeconds, json);

    w.openAnswer = path;
    const double t0 = nowMs();
    w.load_file();
    if (!colorBy.isEmpty()) {
        auto *box = w.findChild<QComboBox *>(QStringLiteral("cb_color_by"));
        box->setCurrentIndex(box->findData(colorBy));
    }
    // Paint everything the user can look at: the three panels and the table.
    for (QCustomPlot *plot : {w.plot_widget, w.traj_plot, w.alt_plot})
        plot->replot(QCustomPlot::rpImmediateRefresh);
    w.table_view->grab();
    const double firstPaintMs = nowMs() - t0;
    double loadMs = -1;
    if (!firstPaintOnly) {
        waitForFullDetail(w);
        loadMs = nowMs() - t0;
    }
    if (!find.isEmpty()) {
        waitForFullDetail(w);
        w.show_events();
        auto *dialog = w.findChild<EventDialog *>();
        dialog->findChild<QLineEdit *>(QStringLiteral("event_condition"))->setText(find);
        dialog->findChild<QSpinBox *>(QStringLiteral("event_min_records"))->setValue(minRecords);
        const double f0 = nowMs();
        dialog->search();
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (!dialog->isSearching())
                loop.quit();
        });
        check.start(1);
        loop.exec();
        const double findMs = nowMs() - f0;
        const QString result = dialog->findChild<QLabel *>(QStringLiteral("event_result"))->text();
        std::printf("find %s: %.0f ms, %s\n", qPrintable(find), findMs, qPrintable(result));
        if (json)
            std::printf("{\"records\": %lld, \"find_ms\": %.0f, \"events\": %lld}\n", (long long)w.df.size(), findMs,
                        (long long)dialog->events().size());
        std::fflush(stdout);
        return 0;
    }
    if (!screenshot.isEmpty()) {
        // What the user sees on each tab once the file is shown in full detail.
        for (int tab = 0; tab < 3; ++tab) {
            w.tabs->setCurrentIndex(tab);
            waitForFullDetail(w);
            w.grab().save(QStringLiteral("%1-%2.png").arg(screenshot).arg(tab));
        }
        w.tabs->setCurrentIndex(0);
    }
    const qint64 records = w.df.size();
    const double fileMiB = double(records) * layout->size() / (1024.0 * 1024.0);
    std::printf("records: %lld (file %.0f MiB)\n", (long long)records, fileMiB);
    std::printf("first paint: %.0f ms\n", firstPaintMs);
    if (loadMs >= 0)
        std::printf("full detail: %.0f ms\n", loadMs);

    double worstReplot = 0, worstUpdate = 0;
    QString worstWhat;
    if (!firstPaintOnly) {
        for (QCustomPlot *plot : {w.plot_widget, w.traj_plot, w.alt_plot}) {
            if (plot != w.plot_widget)
                w.tabs->setCurrentIndex(1);
            else
                w.tabs->setCurrentIndex(0);
            QApplication::processEvents();
            // The panel is looked at, at its size on this tab, before it is moved.
            plot->replot(QCustomPlot::rpImmediateRefresh);
            waitForFullDetail(w);
            const char *panel = plot == w.plot_widget ? "waveform" : plot == w.traj_plot ? "trajectory" : "altitude";
            struct Step { const char *what; std::function<void()> act; };
            const QList<Step> steps{
                // As a drag with the mouse moves the view: by whole pixels.
                {"pan", [&] { dragBy(plot, plot->axisRect()->width() / 10, plot->axisRect()->height() / 20); }},
                {"zoom in", [&] { plot->xAxis->scaleRange(0.2); plot->yAxis->scaleRange(0.5); }},
                {"zoom out", [&] { plot->xAxis->scaleRange(20); plot->yAxis->scaleRange(4); }},
                {"resize", [&] { w.resize(w.width() - 100, w.height() - 50); QApplication::processEvents(); }},
                {"reset", [&] { w.reset_view(); }},
            };
            for (const Step &s : steps) {
                s.act();
                const double r0 = nowMs();
                plot->replot(QCustomPlot::rpImmediateRefresh);
                const double replotMs = nowMs() - r0;
                const double updateMs = replotMs + waitForFullDetail(w);
                std::printf("  %-10s %-8s replot %6.1f ms, full detail after %6.1f ms\n", panel, s.what, replotMs, updateMs);
                if (replotMs > worstReplot) {
                    worstReplot = replotMs;
                    worstWhat = QStringLiteral("%1 %2").arg(panel, s.what);
                }
                worstUpdate = std::max(worstUpdate, updateMs);
            }
        }
        std::printf("worst replot: %.1f ms (%s)\n", worstReplot, qPrintable(worstWhat));
        std::printf("worst update: %.1f ms\n", worstUpdate);
    }

    // The last row, as the table shows it after Ctrl+End.
    w.tabs->setCurrentIndex(2);
    QApplication::processEvents();
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
    QApplication::sendEvent(w.table_view, &end);
    w.table_view->grab();
    QAbstractItemModel *shown = w.table_view->model();
    QStringList lastRow;
    if (shown && shown->rowCount() > 0) {
        for (int c = 0; c < shown->columnCount(); ++c)
            lastRow << shown->index(shown->rowCount() - 1, c).data().toString();
    }
    const double peak = peakRssMiB();
    std::printf("last row (record %lld): %s\n", (long long)w.table_view->currentRecord(), qPrintable(lastRow.join(' ')));
    std::printf("peak RSS: %.0f MiB, %.2f x the file\n", peak, fileMiB > 0 ? peak / fileMiB : 0.0);
    if (json) {
        QStringList cells;
        for (const QString &c : lastRow)
            cells << jsonText(c);
        std::printf("{\"records\": %lld, \"channels\": %d, \"first_paint_ms\": %.0f, \"load_ms\": %s, \"peak_rss_mib\": %.0f, "
                    "\"worst_replot_ms\": %s, \"worst_update_ms\": %s, \"worst_replot_what\": %s, \"last_row\": [%s]}\n",
                    (long long)records, int(channels.size()), firstPaintMs, loadMs >= 0 ? qPrintable(QString::number(loadMs, 'f', 0)) : "null", peak,
                    firstPaintOnly ? "null" : qPrintable(QString::number(worstReplot, 'f', 1)),
                    firstPaintOnly ? "null" : qPrintable(QString::number(worstUpdate, 'f', 1)),
                    qPrintable(firstPaintOnly ? QStringLiteral("null") : jsonText(worstWhat)), qPrintable(cells.join(", ")));
    }
    std::fflush(stdout);
    // A build still running for a huge file ends with the window.
    return 0;
}
