/*
 * Dresses QCustomPlot panels, fits their axes to the data and writes them as image files. Both
 * ways of fitting gather their bounds in dataBounds: fitToData sets the ranges at once, while
 * followData sets an axis just when outgrown says its range no longer suits. Whether the key axis
 * gets a margin is kept as a property on the plot itself, so nothing here holds state between
 * calls. Export runs from saveImage through paintedFile, which builds the bytes in memory, to
 * saveFile, so a failed painting does not touch the target path.
 */
#include "plotpanels.h"

#include "lodseries.h"
#include "rungraph.h"

#include "safesave.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QPdfWriter>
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
    // Adding 0.5 rounds instead of cutting: an opacity of 0.25 gives 63.75 and so alpha 64. A pen
    // of width 0 is cosmetic, one pixel wide at any scale.
    const QPen gridPen(QColor(0, 0, 0, int(gridOpacity * 255 + 0.5)), 0, Qt::SolidLine);
    for (QCPAxis *axis : {plot->xAxis, plot->yAxis}) {
        axis->grid()->setPen(gridPen);
        axis->grid()->setZeroLinePen(gridPen);
    }
    plot->xAxis->setLabel(bottomLabel);
    plot->yAxis->setLabel(leftLabel);
    if (!title.isEmpty()) {
        // The axes sit in row 0; the new row moves them down and frees cell (0, 0) for the title.
        plot->plotLayout()->insertRow(0);
        QFont font = plot->font();
        font.setPointSizeF(font.pointSizeF() * 1.2);
        font.setBold(true);
        plot->plotLayout()->addElement(0, 0, new QCPTextElement(plot, title, font));
    }
    setRectangleZoom(plot, false);
}

void setRectangleZoom(QCustomPlot *plot, bool rectangleZoom)
{
    // Drag and wheel stay enabled in both modes: the selection rectangle takes the mouse press
    // ahead of a range drag, and the wheel goes on zooming.
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    plot->setSelectionRectMode(rectangleZoom ? QCP::srmZoom : QCP::srmNone);
}

namespace {

constexpr char keyMarginProperty[] = "daKeyMargin";

void unite(QCPRange &into, bool &have, const QCPRange &r)
{
    // The first range replaces the start value instead of joining it; otherwise keys from 500 to
    // 600 would be united with 0 and give 0 to 600.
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
    // Five percent to each side: a constant 100 gets 95 to 105. Zero has no share to take, so it
    // gets -0.5 to 0.5.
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
        // A level-of-detail series answers for all its records, drawn or not, so its plottable's
        // own ranges are not asked; one without bounds adds nothing.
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
    keys = widened(keys);
    values = widened(values);
}

bool keyMargin(QCustomPlot *plot)
{
    return plot->property(keyMarginProperty).toBool();
}

// The data leaves the range, or fills less than half of it.
bool outgrown(const QCPRange &range, const QCPRange &data)
{
    // A range of 0 to 100 stays for data from 10 to 60, but is refitted for 10 to 59 or once a
    // value reaches 101. A fresh fit is at most 1.06 times the data's size, so it does not set off
    // the next one.
    return data.lower < range.lower || data.upper > range.upper || data.size() < range.size() / 2;
}

} // namespace

QCPRange withMargin(const QCPRange &r)
{
    return QCPRange(r.lower - r.size() * FIT_MARGIN, r.upper + r.size() * FIT_MARGIN);
}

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

bool followData(QCustomPlot *plot)
{
    QCPRange keys, values;
    bool haveKeys, haveValues;
    dataBounds(plot, keys, haveKeys, values, haveValues);
    bool changed = false;
    // Without a key margin the first key past the end refits this axis, while the value axis has
    // its 3 percent to spare.
    if (haveKeys && outgrown(plot->xAxis->range(), keys)) {
        plot->xAxis->setRange(keyMargin(plot) ? withMargin(keys) : keys);
        changed = true;
    }
    if (haveValues && outgrown(plot->yAxis->range(), values)) {
        plot->yAxis->setRange(withMargin(values));
        changed = true;
    }
    return changed;
}

void setKeyMargin(QCustomPlot *plot, bool margin)
{
    plot->setProperty(keyMarginProperty, margin);
}

QByteArray paintedFile(const QString &suffix, const QSize &size, const std::function<bool(QPaintDevice &)> &paint)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    bool ok = false;
    if (suffix == QLatin1String("png")) {
        QImage image(size, QImage::Format_RGB32);
        if (image.isNull())
            return {}; // too large for memory
        image.fill(Qt::white);
        ok = paint(image) && image.save(&buffer, "PNG");
    } else if (suffix == QLatin1String("svg")) {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        ok = paint(svg);
    } else if (suffix == QLatin1String("pdf")) {
        QPdfWriter pdf(&buffer);
        // A page measured in points at 72 dots per inch makes one painter unit one point, so a
        // size of 800 x 600 is painted in the same coordinates as for the other kinds.
        pdf.setPageSize(QPageSize(QSizeF(size), QPageSize::Point));
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        pdf.setResolution(72);
        ok = paint(pdf);
    }
    buffer.close();
    return ok ? bytes : QByteArray();
}

bool saveFile(const QString &path, const QByteArray &bytes, QString *error)
{
    return safesave::saveWith(path, [&bytes](QIODevice &out, QString *err) { return safesave::writeAll(out, bytes.constData(), bytes.size(), err); },
                         error);
}

bool saveImage(QCustomPlot *plot, const QString &path, const QSize &size, QString *error)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    // Checked ahead of painting, since paintedFile answers an unknown suffix and a failed painting
    // alike with empty bytes.
    if (suffix != QLatin1String("png") && suffix != QLatin1String("svg") && suffix != QLatin1String("pdf")) {
        *error = QStringLiteral("只能保存为 .png、.svg 或 .pdf");
        return false;
    }
    const QByteArray bytes = paintedFile(suffix, size, [&](QPaintDevice &device) {
        QCPPainter painter(&device);
        plot->toPainter(&painter, size.width(), size.height());
        return painter.end();
    });
    if (bytes.isEmpty()) {
        *error = QStringLiteral("无法生成 %1x%2 的图像（内存不足？）").arg(size.width()).arg(size.height());
        return false;
    }
    return saveFile(path, bytes, error);
}

QCPGraph *addGraph(QCustomPlot *plot, const QColor &color, double width, const QString &name)
{
    // The constructor registers the graph with the plot of its axes, which owns it from then on.
    QCPGraph *graph = new RunGraph(plot->xAxis, plot->yAxis);
    graph->setPen(QPen(color, width));
    graph->setName(name);
    return graph;
}

} // namespace plotpanels
