/*
 * Prepares plot panels, fits their axes to the data they hold, and turns a panel into a PNG, SVG
 * or PDF file. Fitting gathers the bounds of the plottables on a panel, then either sets the axes
 * outright or moves them only when the data no longer suits the current view. Settings that belong
 * to one panel are kept as dynamic properties on its widget. Saving takes two steps: painting
 * fills a PaintedImage from the plot, and writing then needs only that PaintedImage, with a flag
 * that can cancel it.
 */
#include "plots/plotpanels.h"

#include <chrono>

#include "plots/lodseries.h"
#include "plots/rungraph.h"

#include "records/safesave.h"

#include <QCoreApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSvgGenerator>

#include <qcustomplot.h>

namespace plotpanels {

void setup(QCustomPlot *plot, const QString &title, const QString &bottomLabel, const QString &leftLabel,
           double gridOpacity)
{
    plot->setBackground(Qt::white);
    plot->setNotAntialiasedElements(QCP::aeAll);
    plot->setNoAntialiasingOnDrag(true);
    // Wide pens stroke a whole polyline as one polygon, which takes seconds when a dense
    // line zigzags across the panel; segment by segment it takes milliseconds.
    plot->setPlottingHint(QCP::phFastPolylines, true);
    // Opacity from 0 to 1 becomes an alpha from 0 to 255, the added 0.5 rounding to nearest: 0.5
    // gives 128. Width 0 is a cosmetic pen, one pixel wide at any scale.
    const QPen gridPen(QColor(0, 0, 0, int(gridOpacity * 255 + 0.5)), 0, Qt::SolidLine);
    for (QCPAxis *axis : {plot->xAxis, plot->yAxis}) {
        axis->grid()->setPen(gridPen);
        axis->grid()->setZeroLinePen(gridPen);
    }
    plot->xAxis->setLabel(bottomLabel);
    plot->yAxis->setLabel(leftLabel);
    if (!title.isEmpty()) {
        // The new row pushes the axis rect down to row 1 and leaves cell (0, 0) empty for the
        // title. Another call with a title would add another row.
        plot->plotLayout()->insertRow(0);
        QFont font = plot->font();
        font.setPointSizeF(font.pointSizeF() * 1.2);
        font.setBold(true);
        plot->plotLayout()->addElement(0, 0, new QCPTextElement(plot, title, font));
    }
    setRectangleZoom(plot, false);
}

// Replaces the whole set of interactions, so others enabled on the plot are dropped. Dragging
// stays enabled in both modes, but with srmZoom a drag draws the zoom rectangle instead; the wheel
// zooms either way.
void setRectangleZoom(QCustomPlot *plot, bool rectangleZoom)
{
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    plot->setSelectionRectMode(rectangleZoom ? QCP::srmZoom : QCP::srmNone);
}

namespace {

constexpr char keyMarginProperty[] = "daKeyMargin";

void unite(QCPRange &into, bool &have, const QCPRange &r)
{
    // The first range replaces the start value, which would otherwise pull 0 into the union.
    if (!have) {
        into = r;
        have = true;
    } else {
        into.expand(r);
    }
}

// As QCustomPlot's own rescale: a range of zero size is widened around its value.
QCPRange widened(QCPRange r)
{
    if (r.size() > 0)
        return r;
    // A lone value of 200 becomes 190 to 210; 0, where a relative width would vanish, becomes -0.5
    // to 0.5.
    const double half = r.lower == 0 ? 0.5 : std::abs(r.lower) * 0.05;
    return QCPRange(r.lower - half, r.upper + half);
}

} // namespace

namespace {

// The bounds of all data the panel holds, widened where they have no size.
void dataBounds(QCustomPlot *plot, QCPRange &keys, bool &haveKeys, QCPRange &values, bool &haveValues)
{
    haveKeys = haveValues = false;
    for (int i = 0; i < plot->plottableCount(); ++i) {
        QCPAbstractPlottable *p = plot->plottable(i);
        QCPRange k, v;
        // A plottable with a LodSeries is measured through the series and never through its own
        // data; a series without bounds adds nothing.
        if (LodSeries *lod = LodSeries::of(p)) {
            if (lod->bounds(k, v)) {
                unite(keys, haveKeys, k);
                unite(values, haveValues, v);
            }
            continue;
        }
        bool found = false;
        k = p->getKeyRange(found);
        if (found)
            unite(keys, haveKeys, k);
        v = p->getValueRange(found);
        if (found)
            unite(values, haveValues, v);
    }
    // This also widens ranges that no data touched, so callers must look at the flags before using
    // them.
    keys = widened(keys);
    values = widened(values);
}

bool keyMargin(QCustomPlot *plot)
{
    // A panel where the property was never set reads as false: its keys are fitted edge to edge.
    return plot->property(keyMarginProperty).toBool();
}

// The data leaves the range, or fills less than half of it.
constexpr char smallSinceProperty[] = "followSmallSince";

bool outgrown(const QCPRange &range, const QCPRange &data)
{
    // For a view of 0 to 100, data spanning 10 to 50 counts as outgrown because 40 is less than
    // half of 100; 10 to 70 does not.
    return data.lower < range.lower || data.upper > range.upper || data.size() < range.size() / 2;
}

} // namespace

QCPRange withMargin(const QCPRange &r)
{
    return QCPRange(r.lower - r.size() * FIT_MARGIN, r.upper + r.size() * FIT_MARGIN);
}

// An axis without data keeps its range, so an empty panel does not jump.
void fitToData(QCustomPlot *plot, bool replot)
{
    QCPRange keys, values;
    bool haveKeys, haveValues;
    dataBounds(plot, keys, haveKeys, values, haveValues);
    if (haveKeys)
        plot->xAxis->setRange(keyMargin(plot) ? withMargin(keys) : keys);
    if (haveValues)
        plot->yAxis->setRange(withMargin(values));
    if (replot)
        plot->replot();
}

// Returns whether an axis range was changed and leaves the replot to the caller. Narrowing the
// values relies on repeated calls, since no timer runs here.
bool followData(QCustomPlot *plot)
{
    QCPRange keys, values;
    bool haveKeys, haveValues;
    dataBounds(plot, keys, haveKeys, values, haveValues);
    bool changed = false;
    if (haveKeys && outgrown(plot->xAxis->range(), keys)) {
        plot->xAxis->setRange(keyMargin(plot) ? withMargin(keys) : keys);
        changed = true;
    }
    // Data that leaves the view widens it at once; data that fills too little of it
    // narrows it only once it has done so for a second, so that spikes passing through
    // do not make the axis jump (and the panel be drawn in full) several times a second.
    const QCPRange range = plot->yAxis->range();
    const bool leaves = haveValues && (values.lower < range.lower || values.upper > range.upper);
    const bool small = haveValues && !leaves && outgrown(range, values);
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch()).count();
    // Read before the property is updated below: the call that first finds the data small only
    // notes the time. With calls at 0, 400 and 1000 ms, the third one narrows the axis.
    const QVariant since = plot->property(smallSinceProperty);
    if (!small)
        plot->setProperty(smallSinceProperty, QVariant());
    else if (!since.isValid())
        plot->setProperty(smallSinceProperty, now);
    if (leaves || (small && since.isValid() && now - since.toLongLong() >= 1000)) {
        // Widened with room to spare: the next spike a little higher still fits.
        const double spare = leaves ? 0.10 * values.size() : 0;
        // Values from 0 to 10 that leave the view give -1 to 11 before the usual margin is added.
        plot->yAxis->setRange(withMargin(QCPRange(values.lower - spare, values.upper + spare)));
        plot->setProperty(smallSinceProperty, QVariant());
        changed = true;
    }
    return changed;
}

void setKeyMargin(QCustomPlot *plot, bool margin)
{
    plot->setProperty(keyMarginProperty, margin);
}

// An empty result means the image can be made. The suffix is compared as lower case without a dot.
QString imageRefusal(const QString &suffix, const QSize &size)
{
    if (suffix != QLatin1String("png") && suffix != QLatin1String("svg") && suffix != QLatin1String("pdf"))
        return QCoreApplication::translate("plots", "只能保存为 .png、.svg 或 .pdf");
    if (size.width() < 16 || size.height() < 16 || size.width() > 20000 || size.height() > 20000)
        return QCoreApplication::translate("plots", "图像尺寸应在 16 到 20000 像素之间。");
    // Four bytes per pixel, as in the Format_RGB32 image painted later: 20000x20000 needs 1.6
    // billion bytes. Only PNG has this limit, as the other formats are not painted into a pixel
    // buffer here.
    const qint64 bytes = qint64(size.width()) * size.height() * 4;
    if (suffix == QLatin1String("png") && bytes > MAX_IMAGE_BYTES) {
        return QCoreApplication::translate("plots", "%1x%2 的 PNG 图像需要约 %3 MB 内存，最多 %4 MB（例如 16384x16384）。请选小一些的尺寸，或保存为 SVG/PDF。")
            .arg(size.width()).arg(size.height()).arg(bytes >> 20).arg(MAX_IMAGE_BYTES >> 20);
    }
    return {};
}

// The error pointer must not be null; it is cleared when the request is accepted. A refused
// request leaves out untouched, while a failed painting can leave it partly filled.
bool paintImage(const QString &suffix, const QSize &size, const std::function<bool(QPaintDevice &)> &paint,
                PaintedImage *out, QString *error)
{
    *error = imageRefusal(suffix, size);
    if (!error->isEmpty())
        return false;
    out->suffix = suffix;
    bool ok = false;
    if (suffix == QLatin1String("png")) {
        out->image = QImage(size, QImage::Format_RGB32);
        if (out->image.isNull()) {
            *error = QCoreApplication::translate("plots", "无法生成 %1x%2 的图像（内存不足）").arg(size.width()).arg(size.height());
            return false;
        }
        // A new QImage has undefined pixels until it is filled.
        out->image.fill(Qt::white);
        ok = paint(out->image);
    } else {
        QBuffer buffer(&out->bytes);
        buffer.open(QIODevice::WriteOnly);
        if (suffix == QLatin1String("svg")) {
            // The device lives only for this block, so the callback must finish its painter before
            // returning.
            QSvgGenerator svg;
            svg.setOutputDevice(&buffer);
            svg.setSize(size);
            svg.setViewBox(QRect(QPoint(0, 0), size));
            ok = paint(svg);
        } else {
            QPdfWriter pdf(&buffer);
            pdf.setPageSize(QPageSize(QSizeF(size), QPageSize::Point));
            pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
            // At 72 dots per inch one device unit is one point, which puts painting on the same
            // scale as the page size given in points.
            pdf.setResolution(72);
            ok = paint(pdf);
        }
    }
    if (!ok)
        *error = QCoreApplication::translate("plots", "无法绘制 %1x%2 的图像").arg(size.width()).arg(size.height());
    return ok;
}

bool paintPanel(QCustomPlot *plot, const QString &suffix, const QSize &size, PaintedImage *out, QString *error)
{
    return paintImage(suffix, size, [&](QPaintDevice &device) {
        QCPPainter painter(&device);
        plot->toPainter(&painter, size.width(), size.height());
        // Ended explicitly so that a painter that failed to start or finish is reported as a
        // failure.
        return painter.end();
    }, out, error);
}

// SVG and PDF bytes arrive ready to write; PNG is still pixels and is encoded here. The cancel
// flag may be null, and is atomic so that another thread can set it.
bool writeImage(const PaintedImage &painted, const QByteArray &path, const std::atomic<bool> *cancel, QString *error)
{
    QByteArray encoded = painted.bytes;
    if (painted.suffix == QLatin1String("png")) {
        // Encoded in memory, before the target is touched: the encoder must never see a
        // failing write, which it answers with a long jump through our frames.
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        if (!QImageWriter(&buffer, "png").write(painted.image)) {
            *error = QCoreApplication::translate("plots", "PNG 编码失败");
            return false;
        }
    }
    auto cancelled = [cancel] { return cancel && cancel->load(); };
    // Encoding cannot be interrupted, so a cancel made meanwhile is noticed here, before saving
    // starts.
    if (cancelled()) {
        *error = QCoreApplication::translate("plots", "已取消");
        return false;
    }
    return safesave::saveWith(path, [&](QIODevice &file, QString *err) {
        // In slices, so that a cancel is seen in a long write.
        constexpr qint64 slice = qint64(1) << 20;
        // An image of 2.5 MiB goes out as 1, 1 and 0.5 MiB, with the flag checked before each
        // slice.
        for (qint64 at = 0; at < encoded.size(); at += slice) {
            if (cancelled()) {
                *err = QCoreApplication::translate("plots", "已取消");
                return false;
            }
            if (!safesave::writeAll(file, encoded.constData() + at, std::min(slice, encoded.size() - at), err))
                return false;
        }
        return true;
    }, error);
}

// Accepts "1920x1080", "1920 * 1080" or "1920 by 1080", and leaves size alone when the text does
// not match. Six digits at most keep toInt from overflowing; the limits on the size itself are
// checked by imageRefusal.
bool parseImageSize(const QString &text, QSize *size)
{
    const QRegularExpression spelling(QStringLiteral("^\\s*(\\d{1,6})\\s*(?:[xX×*,]|by)\\s*(\\d{1,6})\\s*$"));
    const QRegularExpressionMatch m = spelling.match(text);
    if (!m.hasMatch())
        return false;
    *size = QSize(m.captured(1).toInt(), m.captured(2).toInt());
    return true;
}

namespace {

class IndexTicker : public QCPAxisTicker
{
protected:
    double getTickStep(const QCPRange &range) override
    {
        // Records have whole indices, so a step of 0.5 becomes 1 and 2.5 becomes 3. Fractional
        // steps would put the same label on neighbouring ticks.
        return std::max(1.0, std::round(QCPAxisTicker::getTickStep(range)));
    }
    QString getTickLabel(double tick, const QLocale &, QChar, int) override
    {
        // Ignores the axis number format, so a large index shows all its digits rather than an
        // exponent.
        return QString::number(qint64(std::llround(tick)));
    }
};

} // namespace

QSharedPointer<QCPAxisTicker> indexTicker()
{
    return QSharedPointer<QCPAxisTicker>(new IndexTicker);
}

QCPGraph *addGraph(QCustomPlot *plot, const QColor &color, double width, const QString &name)
{
    // The constructor registers the graph with the plot of its axes, which then owns it; callers
    // must not delete it themselves.
    QCPGraph *graph = new RunGraph(plot->xAxis, plot->yAxis);
    graph->setPen(QPen(color, width));
    graph->setName(name);
    return graph;
}

} // namespace plotpanels
