#include "plotcommand.h"

#include "dataanalyzerui.h"
#include "lodseries.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPdfWriter>
#include <QSvgGenerator>

#include <qcustomplot.h>

namespace plotcommand {

namespace {

QSize parseSize(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    bool okW = false, okH = false;
    const int w = parts.value(0).toInt(&okW), h = parts.value(1).toInt(&okH);
    if (parts.size() != 2 || !okW || !okH || w < 16 || h < 16 || w > 20000 || h > 20000)
        throw cli::UsageError(QStringLiteral("--size must be WIDTHxHEIGHT, each from 16 to 20000, not \"%1\"").arg(text).toStdString());
    return {w, h};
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
    const cli::Args args(arguments, {{"layout", "", true}, {"output", "o", true}, {"size", "", true}, {"panels", "", true}});
    const QByteArray path = args.singlePath("FILE");
    const QString out = args.required("output");
    const RecordLayout &layout = args.layout();
    const QSize size = parseSize(args.value("size", QStringLiteral("1600x1000")));
    const QString suffix = QFileInfo(out).suffix().toLower();
    if (suffix != QLatin1String("png") && suffix != QLatin1String("svg") && suffix != QLatin1String("pdf"))
        throw cli::UsageError("-o must name a .png, .svg or .pdf file");
    const QStringList panels = args.value("panels", QStringLiteral("waveform,trajectory,altitude")).split(QLatin1Char(','));
    const bool gps = layout.hasField("gps_longitude");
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

    // The window itself, never shown: the same panels, colours and level of detail.
    DataAnalyzerUI window;
    window.set_layout(layout);
    window.open_file(QFile::decodeName(path));
    const QDeadlineTimer deadline(QDeadlineTimer::Forever);
    waitFor([&] { return !window.lod_build; }, deadline);

    QList<QCustomPlot *> plots;
    for (const QString &p : panels)
        plots << (p == QLatin1String("waveform") ? window.plot_widget : p == QLatin1String("trajectory") ? window.traj_plot : window.alt_plot);
    // Each panel a band of the image, laid out and drawn at its own size in full detail.
    QList<QRect> bands;
    for (int i = 0; i < plots.size(); ++i) {
        const int top = size.height() * i / int(plots.size()), bottom = size.height() * (i + 1) / int(plots.size());
        bands << QRect(0, top, size.width(), bottom - top);
        plots[i]->setViewport(QRect(QPoint(0, 0), bands[i].size()));
        plots[i]->replot();
        waitFor([&] { return panelUpToDate(plots[i]); }, deadline);
    }
    auto paint = [&](QPaintDevice &device) {
        QCPPainter painter(&device);
        painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
        for (int i = 0; i < plots.size(); ++i) {
            painter.save();
            painter.translate(bands[i].topLeft());
            plots[i]->toPainter(&painter, bands[i].width(), bands[i].height());
            painter.restore();
        }
        return painter.end();
    };
    bool ok = false;
    if (suffix == QLatin1String("png")) {
        QImage image(size, QImage::Format_RGB32);
        ok = paint(image) && image.save(out, "PNG");
    } else if (suffix == QLatin1String("svg")) {
        QSvgGenerator svg;
        svg.setFileName(out);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        ok = paint(svg);
    } else {
        QPdfWriter pdf(out);
        pdf.setPageSize(QPageSize(QSizeF(size), QPageSize::Point));
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        pdf.setResolution(72);
        ok = paint(pdf);
    }
    if (!ok || !QFileInfo(out).isFile() || QFileInfo(out).size() == 0) {
        QFile probe(out);
        throw cli::Failure(QStringLiteral("%1: %2").arg(out, probe.open(QIODevice::Append) ? QStringLiteral("could not be written") : probe.errorString()));
    }
    return 0;
}

} // namespace plotcommand
