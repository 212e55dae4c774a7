#pragma once

#include <QColor>
#include <QString>

class QCustomPlot;
class QCPGraph;
class QCPRange;
class QSize;
class QPaintDevice;

#include <QByteArray>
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
// leaves the view or fills less than half of it, and otherwise leaves it still, so that
// the axes do not twitch with every refresh. True when a range changed.
bool followData(QCustomPlot *plot);

// An image file of the kind the suffix names (png, svg or pdf) and the given size, made
// in memory by paint; empty when painting failed or the suffix names no such kind.
QByteArray paintedFile(const QString &suffix, const QSize &size, const std::function<bool(QPaintDevice &)> &paint);
// Bytes to path complete or not at all: a failure leaves what was at path as it was.
bool saveFile(const QString &path, const QByteArray &bytes, QString *error);

// The panel as an image file of the given size, by the file's suffix: .png, .svg or
// .pdf. False with *error set when it could not be written.
bool saveImage(QCustomPlot *plot, const QString &path, const QSize &size, QString *error);

// A new graph on plot with pen colour and width, named for the legend: a RunGraph,
// cheap to replot at any length of data.
QCPGraph *addGraph(QCustomPlot *plot, const QColor &color, double width, const QString &name);

} // namespace plotpanels
