#include "tool/plotcommand.h"

#include "tool/channeloptions.h"

#include "analysis/dataset.h"
#include "plots/lodseries.h"
#include "plots/panelset.h"
#include "plots/plotpanels.h"
#include "records/strictnumber.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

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
    while (!ready()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

int plot(const cli::RawArgs &arguments)
{
    const cli::Args args(arguments, QList<cli::OptionSpec>{{"layout", "", true}, {"output", "o", true}, {"size", "", true}, {"panels", "", true}}
                                        + channeloptions::specs);
    const QByteArray path = args.singlePath("FILE");
    // The name as given, byte for byte: it need not be UTF-8.
    const QByteArray outPath = args.requiredPath("output");
    const QString out = cli::displayName(outPath);
    const RecordLayout &layout = args.layout();
    const QSize size = parseSize(args.value("size", QStringLiteral("1600x1000")));
    const QString suffix = QString::fromLatin1(outPath.mid(outPath.lastIndexOf('.') + 1)).toLower();
    if (suffix != QLatin1String("png") && suffix != QLatin1String("svg") && suffix != QLatin1String("pdf"))
        throw cli::UsageError("-o must name a .png, .svg or .pdf file");
    if (const QString refusal = plotpanels::imageRefusal(suffix, size); !refusal.isEmpty())
        throw cli::UsageError(QStringLiteral("--size %1x%2: the PNG would need %3 MiB of memory, at most %4 MiB (16384x16384); "
                                             "choose a smaller size or .svg/.pdf")
                                  .arg(size.width()).arg(size.height())
                                  .arg(qint64(size.width()) * size.height() * 4 >> 20).arg(plotpanels::MAX_IMAGE_BYTES >> 20)
                                  .toStdString());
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
    // The file's own failures, with the file's name, before the window is involved.
    QString error;
    const RecordTable check = RecordTable::open(path, layout, &error);
    if (!error.isEmpty())
        throw cli::Failure(error);
    if (check.isEmpty())
        throw cli::Failure(QStringLiteral("%1: no whole record of layout %2").arg(cli::displayName(path), layout.name()));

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
    plotpanels::PaintedImage painted;
    const bool ok = plotpanels::paintImage(suffix, size, [&](QPaintDevice &device) {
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
    if (!plotpanels::writeImage(painted, outPath, nullptr, &error))
        throw cli::Failure(QStringLiteral("%1: %2").arg(out, error));
    return 0;
}

} // namespace plotcommand
