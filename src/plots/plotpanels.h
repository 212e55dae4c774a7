#pragma once

#include <QColor>
#include <QSharedPointer>
#include <QString>

class QCustomPlot;
class QCPGraph;
class QCPRange;
class QCPAxisTicker;
class QSize;
class QPaintDevice;

#include <QByteArray>
#include <QImage>

#include <atomic>
#include <functional>

// The look and the view operations shared by the window's plot panels.
namespace plotpanels {

// White background, grid on both axes at the given opacity, axis labels, an
// optional title row, antialiasing off, pan and wheel zoom.
void setup(QCustomPlot *plot, const QString &title, const QString &bottomLabel, const QString &leftLabel,
           double gridOpacity);

// Rectangle zoom when true, pan otherwise.
void setRectangleZoom(QCustomPlot *plot, bool rectangleZoom);

// Fitting leaves this share of the data's extent free at each end of a value axis, so
// that extremes are not drawn on the frame.
constexpr double FIT_MARGIN = 0.03;
QCPRange withMargin(const QCPRange &range);
// Whether the key (x) axis gets the margin too; by default it runs from the first to
// the last key, as a record index axis should.
void setKeyMargin(QCustomPlot *plot, bool margin);

// One-time fit of both axes to the bounds of all data the panel holds, including
// records that a level-of-detail series does not draw at the current zoom.
void fitToData(QCustomPlot *plot, bool replot = true);

// Keeps a panel that follows live data on it: fits it as fitToData does when the data
// leaves the view, or when it has filled less than half of it for a second, and
// otherwise leaves it still, so that the axes do not twitch with every refresh or
// spike. True when a range changed.
bool followData(QCustomPlot *plot);

// A panel image as painted, before it is encoded and written: the pixels of a PNG, or
// the finished bytes of an SVG or PDF.
struct PaintedImage
{
    QString suffix; // png, svg or pdf
    QImage image;
    QByteArray bytes;
};

// The largest PNG painted: its pixels are held in memory until they are encoded.
constexpr qint64 MAX_IMAGE_BYTES = qint64(1) << 30;
// Why an image of that kind (a file suffix) and size cannot be made; empty when it can.
QString imageRefusal(const QString &suffix, const QSize &size);

// Paints an image of the given kind and size through paint (on the window's thread,
// since the panels live there). False with *error set when it cannot be made.
bool paintImage(const QString &suffix, const QSize &size, const std::function<bool(QPaintDevice &)> &paint,
                PaintedImage *out, QString *error);
// The panel as paintImage paints it.
bool paintPanel(QCustomPlot *plot, const QString &suffix, const QSize &size, PaintedImage *out, QString *error);

// Encodes and writes a painted image to path, complete or not at all (see
// safesave::saveWith): on any thread. A cancel, seen at every write, ends it with the
// file at path as it was.
bool writeImage(const PaintedImage &painted, const QByteArray &path, const std::atomic<bool> *cancel, QString *error);

// "1600x1000" and the other usual spellings of a size (X, ×, *, a comma, "by", spaces).
bool parseImageSize(const QString &text, QSize *size);

// Ticks of a record index axis: whole records only, written out in full, so a deep zoom
// shows 51286 and 51287 rather than 51286.5 or a repeated 5.1286·10⁴.
QSharedPointer<QCPAxisTicker> indexTicker();

// A new graph on plot with pen colour and width, named for the legend: a RunGraph,
// cheap to replot at any length of data.
QCPGraph *addGraph(QCustomPlot *plot, const QColor &color, double width, const QString &name);

} // namespace plotpanels
