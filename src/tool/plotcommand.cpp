#include "tool/plotcommand.h"

#include "tool/channeloptions.h"

#include "analysis/dataset.h"
#include "maps/tilesource.h"
#include "plots/lodseries.h"
#include "plots/maptilelayer.h"
#include "plots/panelset.h"
#include "plots/plotpanels.h"
#include "records/strictnumber.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <qcustomplot.h>

namespace plotcommand {

namespace {

QSize parseSize(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    qint64 w = 0, h = 0;
    const bool okW = strictnumber::whole(parts.value(0), &w), okH = strictnumber::whole(parts.value(1), &h);
    if (parts.size() != 2 || !okW || !okH || w < 16 || h < 16 || w > 20000 || h > 20000)
        throw cli::UsageError(QStringLiteral("--size must be WIDTHxHEIGHT, each from 16 to 20000, not \"%1\"").arg(text).toStdString());
    return {int(w), int(h)};
}

bool panelUpToDate(QCustomPlot *plot)
{
    for (int i = 0; i < plot->plottableCount(); ++i) {
        if (LodSeries *series = LodSeries::of(plot->plottable(i)); series && !series->isUpToDate())
            return false;
    }
    return true;
}

// Runs the event loop until ready() or the deadline; false on the deadline.
template<typename F>
bool waitFor(F ready, QDeadlineTimer deadline)
{
    // The loop sleeps until something happens, woken at least every few milliseconds
    // to look at work that ends without an event: a loop that polls would take a
    // processor from the threads that do the work.
    QTimer wake;
    wake.start(5);
    while (!ready()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The records of the file; its own failures, with its name, before the window's parts
// are involved.
RecordTable recordsOf(const QByteArray &path, const RecordLayout &layout)
{
    QString error;
    RecordTable table = RecordTable::open(path, layout, &error);
    if (!error.isEmpty())
        throw cli::Failure(error);
    if (table.isEmpty())
        throw cli::Failure(QStringLiteral("%1: no whole record of layout %2").arg(cli::displayName(path), layout.name()));
    return table;
}

// The image asked for: -o (png, svg or pdf) and --size.
struct ImageTarget
{
    QByteArray path; // as given, byte for byte: it need not be UTF-8
    QString suffix;
    QSize size;
};

ImageTarget imageTarget(const cli::Args &args, const QString &defaultSize)
{
    ImageTarget t;
    t.path = args.requiredPath("output");
    t.size = parseSize(args.value("size", defaultSize));
    t.suffix = QString::fromLatin1(t.path.mid(t.path.lastIndexOf('.') + 1)).toLower();
    if (t.suffix != QLatin1String("png") && t.suffix != QLatin1String("svg") && t.suffix != QLatin1String("pdf"))
        throw cli::UsageError("-o must name a .png, .svg or .pdf file");
    if (const QString refusal = plotpanels::imageRefusal(t.suffix, t.size); !refusal.isEmpty())
        throw cli::UsageError(QStringLiteral("--size %1x%2: the PNG would need %3 MiB of memory, at most %4 MiB (16384x16384); "
                                             "choose a smaller size or .svg/.pdf")
                                  .arg(t.size.width()).arg(t.size.height())
                                  .arg(qint64(t.size.width()) * t.size.height() * 4 >> 20).arg(plotpanels::MAX_IMAGE_BYTES >> 20)
                                  .toStdString());
    return t;
}

// Paints the plots one above the other into the image of target, and writes it whole
// or not at all.
void writePlots(const ImageTarget &target, const QList<QCustomPlot *> &plots, const QList<QRect> &bands)
{
    const QString out = cli::displayName(target.path);
    QString error;
    plotpanels::PaintedImage painted;
    const bool ok = plotpanels::paintImage(target.suffix, target.size, [&](QPaintDevice &device) {
        QCPPainter painter(&device);
        for (int i = 0; i < plots.size(); ++i) {
            painter.save();
            painter.translate(bands[i].topLeft());
            plots[i]->toPainter(&painter, bands[i].width(), bands[i].height());
            painter.restore();
        }
        return painter.end();
    }, &painted, &error);
    if (!ok)
        throw cli::Failure(QStringLiteral("%1: %2").arg(out, error));
    // Complete or not at all: a failure leaves what was at the path as it was.
    if (!plotpanels::writeImage(painted, target.path, nullptr, &error))
        throw cli::Failure(QStringLiteral("%1: %2").arg(out, error));
}

} // namespace

int plot(const cli::RawArgs &arguments)
{
    const cli::Args args(arguments, QList<cli::OptionSpec>{{"layout", "", true}, {"output", "o", true}, {"size", "", true}, {"panels", "", true}}
                                        + channeloptions::specs);
    const QByteArray path = args.singlePath("FILE");
    const ImageTarget target = imageTarget(args, QStringLiteral("1600x1000"));
    const QSize size = target.size;
    const RecordLayout &layout = args.layout();
    const bool gps = fieldRoles(layout).hasTrack();
    // By default every panel the layout has: V1 records have no position.
    const QStringList panels = args.value("panels", gps ? QStringLiteral("waveform,trajectory,altitude") : QStringLiteral("waveform"))
                                   .split(QLatin1Char(','));
    for (const QString &p : panels) {
        if (p != QLatin1String("waveform") && p != QLatin1String("trajectory") && p != QLatin1String("altitude"))
            throw cli::UsageError(QStringLiteral("unknown panel \"%1\" (waveform, trajectory, altitude)").arg(p).toStdString());
        if (p != QLatin1String("waveform") && !gps)
            throw cli::UsageError(QStringLiteral("the %1 panel needs a V2 layout").arg(p).toStdString());
    }
    const RecordTable check = recordsOf(path, layout);

    // The window's panels, never shown: the same colours and level of detail, with
    // none of the window's remembered choices (the x axis stays the record index).
    // Derived channels are curves after the three (the records with them, in memory).
    const ChannelSet channels = channeloptions::fromArgs(args, layout);
    Dataset data;
    data.setRecords(channels.isIdentity() ? check : channeloptions::applied(channels, check, 0, check.size()), cli::displayName(path), false);
    PanelSet panelSet;
    panelSet.show(data);
    // Far more than any file takes (a 10^8-record file takes seconds), but not for ever.
    const QDeadlineTimer deadline(std::chrono::minutes(10));
    auto waitOrFail = [&](auto ready) {
        if (!waitFor(ready, deadline))
            throw cli::Failure(QStringLiteral("%1: drawing took more than ten minutes").arg(cli::displayName(path)));
    };
    waitOrFail([&] { return !panelSet.isBuildingDetail(); });

    QList<QCustomPlot *> plots;
    for (const QString &p : panels)
        plots << (p == QLatin1String("waveform") ? panelSet.waveform() : p == QLatin1String("trajectory") ? panelSet.trajectory() : panelSet.altitude());
    // Each panel a band of the image, laid out and drawn at its own size in full detail.
    QList<QRect> bands;
    for (int i = 0; i < plots.size(); ++i) {
        const int top = size.height() * i / int(plots.size()), bottom = size.height() * (i + 1) / int(plots.size());
        bands << QRect(0, top, size.width(), bottom - top);
        plots[i]->setViewport(QRect(QPoint(0, 0), bands[i].size()));
        plots[i]->replot();
        waitOrFail([&] { return panelUpToDate(plots[i]); });
    }
    // A file cut meanwhile would be drawn with zeros for what it lost.
    cli::checkNotShrunk(path, check);
    writePlots(target, plots, bands);
    return 0;
}

int map(const cli::RawArgs &arguments)
{
    const cli::Args args(arguments, QList<cli::OptionSpec>{{"layout", "", true}, {"output", "o", true}, {"size", "", true},
                                                           {"tiles", "", true}, {"from", "", true}, {"to", "", true}, {"json", "", false},
                                                           {"color-by", "", true}, {"color-range", "", true}}
                                        + channeloptions::specs);
    const QByteArray path = args.singlePath("FILE");
    const ImageTarget target = imageTarget(args, QStringLiteral("1200x1000"));
    const RecordLayout &layout = args.layout();
    if (!fieldRoles(layout).hasTrack())
        throw cli::UsageError(QStringLiteral("a map needs a layout with positions (v2-raw, v2-corr), not %1").arg(layout.name()).toStdString());
    std::shared_ptr<TileSource> tiles;
    if (args.has("tiles")) {
        const QString at = QFile::decodeName(args.requiredPath("tiles"));
        TileSource::Problem problem = TileSource::Problem::None;
        tiles = TileSource::open(at, &problem);
        if (!tiles)
            throw cli::Failure(QStringLiteral("--tiles %1: %2").arg(at, TileSource::problemText(problem)));
    }
    const RecordTable file = recordsOf(path, layout);
    constexpr qint64 big = std::numeric_limits<qint64>::max() / 2;
    const qint64 first = args.integer("from", 0, 0, big);
    const qint64 last = args.integer("to", file.size() - 1, 0, big);
    if (first > last || last >= file.size())
        throw cli::UsageError(QStringLiteral("--from %1 --to %2: the records are 0 to %3").arg(first).arg(last).arg(file.size() - 1).toStdString());
    const ChannelSet channels = channeloptions::fromArgs(args, layout);
    const RecordTable shown = channels.isIdentity() ? file.mid(first, last - first + 1) : channeloptions::applied(channels, file, first, last - first + 1);
    // Every record is read (the track's detail, then its colours): mapped in at once, not
    // a page fault at a time on three threads.
    file.populate(first, last - first + 1);

    const QString colorBy = args.value("color-by", QString());
    if (!colorBy.isEmpty() && (shown.layout().indexOf(colorBy) < 0 || colorBy == QLatin1String("start_byte")))
        throw cli::UsageError(QStringLiteral("--color-by %1: no such field or channel").arg(colorBy).toStdString());
    // Colours take 16 bytes a pixel for each of two threads beside the image.
    constexpr qint64 mostColouredPixels = qint64(4096) * 4096;
    if (!colorBy.isEmpty() && qint64(target.size.width()) * target.size.height() > mostColouredPixels)
        throw cli::UsageError(QStringLiteral("--size %1x%2 with --color-by: at most %3 pixels (4096x4096)")
                                  .arg(target.size.width()).arg(target.size.height()).arg(mostColouredPixels).toStdString());
    double lo = 0, hi = 0;
    if (args.has("color-range")) {
        const QStringList parts = args.value("color-range", QString()).split(QLatin1Char(','));
        if (parts.size() != 2 || !strictnumber::decimal(parts[0], &lo) || !strictnumber::decimal(parts[1], &hi) || !(lo < hi))
            throw cli::UsageError("--color-range must be LOW,HIGH with LOW below HIGH");
        if (colorBy.isEmpty())
            throw cli::UsageError("--color-range needs --color-by");
    }

    Dataset data;
    data.setTrackOnly(true);
    data.setRecords(shown, cli::displayName(path), false);
    if (!channels.isIdentity())
        data.setChannels(channels, false);
    PanelSet panelSet;
    QCustomPlot *plot = panelSet.trajectory();
    // The image's size from the start: the track is drawn for no other.
    plot->setViewport(QRect(QPoint(0, 0), target.size));
    const QDeadlineTimer deadline(std::chrono::minutes(10));
    auto waitOrFail = [&](auto ready) {
        if (!waitFor(ready, deadline))
            throw cli::Failure(QStringLiteral("%1: drawing took more than ten minutes").arg(cli::displayName(path)));
    };
    // The panel is given the records once their detail is there: a preview drawn
    // meanwhile would only take the processors from the build.
    waitOrFail([&] { return !data.pyramids().isBuilding() && !data.isApplyingChannels(); });
    panelSet.setBaseMap(tiles);
    panelSet.mapLayer()->setReplotOnArrival(false);
    // Before the records, so that the track is drawn once, in its colours.
    panelSet.setColorBy(colorBy);
    panelSet.show(data);
    if (args.has("color-range"))
        panelSet.setColorRange(lo, hi);
    waitOrFail([&] { return !panelSet.isBuildingDetail(); });
    // A map of records none of which knows where it was would be a dot at 0, 0.
    if (data.pyramids().isReady() && !data.pyramids().trackOnlyValid())
        throw cli::Failure(QStringLiteral("%1: no record of %2 to %3 has a position").arg(cli::displayName(path)).arg(first).arg(last));
    plotpanels::fitToData(plot);
    plot->replot();
    // The track in full detail, and every tile of the view there or known to be missing.
    waitOrFail([&] { return panelUpToDate(plot) && panelSet.mapLayer()->isComplete(); });
    cli::checkNotShrunk(path, file);
    writePlots(target, {plot}, {QRect(QPoint(0, 0), target.size)});
    if (args.has("json")) {
        // Where the map lies in the image and what its edges are, for other programs to
        // place things on it.
        const QRect r = plot->axisRect()->rect();
        const QPointF sw = panelSet.trackPosition({plot->xAxis->range().lower, plot->yAxis->range().lower});
        const QPointF ne = panelSet.trackPosition({plot->xAxis->range().upper, plot->yAxis->range().upper});
        QJsonObject o;
        o.insert(QStringLiteral("plot_rect"), QJsonArray{r.x(), r.y(), r.width(), r.height()});
        o.insert(QStringLiteral("bounds"), QJsonArray{sw.x(), sw.y(), ne.x(), ne.y()});
        o.insert(QStringLiteral("zoom"), tiles ? QJsonValue(panelSet.mapLayer()->zoom()) : QJsonValue());
        std::fputs(QJsonDocument(o).toJson(QJsonDocument::Compact).constData(), stdout);
        std::fputc('\n', stdout);
    }
    return 0;
}

} // namespace plotcommand
