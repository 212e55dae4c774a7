#include "app/cursorcontroller.h"

#include "analysis/dataset.h"
#include "plots/lodseries.h"
#include "app/livelabel.h"
#include "plots/panelset.h"
#include "analysis/rangestatsworker.h"
#include "analysis/readouts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

CursorController::CursorController(const Dataset &data, PanelSet &panels, QCheckBox *shownBox, QLabel *readout,
                                   LiveLabel *hoverLabel, QComboBox *axisBox, QObject *parent)
    : QObject(parent), m_data(data), m_panels(panels), m_shownBox(shownBox), m_readout(readout), m_hover(hoverLabel),
      m_axisBox(axisBox), m_worker(new RangeStatsWorker(this))
{
    // The cursors: dashed lines on the overlay layer, which is drawn on its own.
    for (QCustomPlot *plot : panels.indexPanels()) {
        for (const QColor &color : {QColor("#FF6F00"), QColor("#6A1B9A")}) {
            auto *line = new QCPItemStraightLine(plot);
            line->setLayer(QStringLiteral("overlay"));
            line->setPen(QPen(color, 1.5, Qt::DashLine));
            line->setSelectable(false);
            line->setVisible(false);
            m_lines.append(line);
        }
        plot->setMouseTracking(true);
        connect(plot, &QCustomPlot::mousePress, this, [this, plot](QMouseEvent *e) { mousePress(plot, e); });
        connect(plot, &QCustomPlot::mouseMove, this, [this, plot](QMouseEvent *e) { mouseMove(plot, e); });
        connect(plot, &QCustomPlot::mouseRelease, this, [this, plot](QMouseEvent *e) { mouseRelease(plot, e); });
    }
    // The record under the mouse on the trajectory.
    panels.trajectory()->setMouseTracking(true);
    connect(panels.trajectory(), &QCustomPlot::mouseMove, this, [this](QMouseEvent *e) { hover(m_panels.trajectory(), e); });
    connect(m_worker, &RangeStatsWorker::ready, this, [this](qsizetype, qsizetype, const QList<FieldStats> &stats) {
        m_stats = stats;
        m_ready = true;
        updateReadout();
    });
    connect(shownBox, &QCheckBox::toggled, this, &CursorController::setShown);
    // The record under the mouse belongs to the records it was read from.
    connect(&data, &Dataset::replaced, this, [this] { m_hover->setText(QString()); });
    connect(axisBox, &QComboBox::currentIndexChanged, this, [this](int index) { setTimeAxis(index == 1); });
}

bool CursorController::isShown() const
{
    return m_shownBox->isChecked();
}

void CursorController::setShown(bool shown)
{
    if (m_shownBox->isChecked() != shown) {
        m_shownBox->setChecked(shown); // comes back here through toggled
        return;
    }
    // The cursors stand on records by their index: a view that follows a reception's
    // newest records looks back first.
    if (shown && m_panels.isFollowing())
        m_panels.setFollowing(false);
    shown = shown && m_panels.showsRecords() && !m_panels.isFollowing();
    for (QCPItemStraightLine *line : std::as_const(m_lines))
        line->setVisible(shown);
    m_readout->setVisible(shown);
    if (!shown) {
        m_worker->cancel();
        m_ready = false;
        m_panels.setTrackCursors(-1, -1);
    } else {
        // Both in the waveform's view, a quarter from each side.
        const QCPRange view = m_panels.waveform()->xAxis->range();
        m_at[0] = view.lower + view.size() / 4;
        m_at[1] = view.upper - view.size() / 4;
        setCursor(0, m_at[0]);
        setCursor(1, m_at[1]);
    }
    for (QCustomPlot *plot : m_panels.indexPanels())
        plot->layer(QStringLiteral("overlay"))->replot();
    emit rangeChanged();
}

void CursorController::setCursor(int which, double index)
{
    const qsizetype last = std::max<qsizetype>(0, m_data.size() - 1);
    m_at[which] = double(std::clamp<qsizetype>(qRound64(index), 0, last));
    const QList<QCustomPlot *> plots = m_panels.indexPanels();
    for (int p = 0; p < plots.size(); ++p) {
        QCPItemStraightLine *line = m_lines[2 * p + which];
        line->point1->setCoords(m_at[which], 0);
        line->point2->setCoords(m_at[which], 1);
        plots[p]->layer(QStringLiteral("overlay"))->replot();
    }
    m_ready = false;
    QList<int> fields = m_data.plottedFields();
    m_labels = m_data.columns().labels.mid(0, fields.size());
    QList<bool> withPosition(fields.size(), false);
    if (const int altitude = m_data.roles().altitude; altitude >= 0) {
        // An altitude without a fix is no altitude: such records are left out, and said.
        fields << altitude;
        withPosition << true;
        m_labels << tr("海拔");
    }
    if (!m_data.isEmpty() && isShown())
        m_worker->request(m_data.records(), fields, first(), this->last(), withPosition);
    updateReadout();
    m_panels.setTrackCursors(isShown() ? qsizetype(m_at[0]) : -1, isShown() ? qsizetype(m_at[1]) : -1);
    emit rangeChanged();
}

void CursorController::updateReadout()
{
    m_readout->setText(readouts::cursorRange(m_data.records(), qsizetype(m_at[0]), qsizetype(m_at[1]), m_labels,
                                             m_ready ? &m_stats : nullptr, m_data.firstTimeOfDay()));
}

void CursorController::mousePress(QCustomPlot *plot, QMouseEvent *event)
{
    if (!isShown() || !m_panels.showsRecords() || m_panels.isFollowing() || event->button() != Qt::LeftButton)
        return;
    // A press on a cursor line (within a few pixels) drags it instead of the view.
    const double x = event->position().x();
    int nearest = -1;
    double distance = 6;
    for (int which = 0; which < 2; ++which) {
        const double d = std::abs(plot->xAxis->coordToPixel(m_at[which]) - x);
        if (d <= distance) {
            distance = d;
            nearest = which;
        }
    }
    if (nearest < 0)
        return;
    m_dragged = nearest;
    m_savedInteractions = plot->interactions();
    m_savedRectMode = plot->selectionRectMode();
    plot->setInteraction(QCP::iRangeDrag, false);
    plot->setSelectionRectMode(QCP::srmNone);
}

void CursorController::mouseMove(QCustomPlot *plot, QMouseEvent *event)
{
    if (m_dragged >= 0) {
        setCursor(m_dragged, plot->xAxis->pixelToCoord(event->position().x()));
        return;
    }
    hover(plot, event);
}

void CursorController::mouseRelease(QCustomPlot *plot, QMouseEvent *event)
{
    if (m_dragged < 0)
        return;
    m_dragged = -1;
    plot->setInteractions(m_savedInteractions);
    plot->setSelectionRectMode(m_savedRectMode);
    // The readout under the pointer was left as the drag began: it is the record there now.
    hover(plot, event);
}

void CursorController::hover(QCustomPlot *plot, QMouseEvent *event)
{
    const QPointF pos = event->position();
    const RecordTable &table = m_data.records();
    // While following a reception the panels show its newest records from firstShown()
    // on; the dataset holds them once the capture has them.
    const bool inside = m_panels.showsRecords() && !table.isEmpty() && plot->axisRect()->rect().contains(pos.toPoint());
    if (plot == m_panels.trajectory()) {
        // The nearest record within a few pixels of the mouse.
        constexpr double reach = 6;
        // In degrees, over a base map too.
        auto degrees = [&](double x, double y) { return m_panels.trackPosition({plot->xAxis->pixelToCoord(x), plot->yAxis->pixelToCoord(y)}); };
        const QPointF here = degrees(pos.x(), pos.y()), off = degrees(pos.x() + reach, pos.y() + reach);
        const double lon = here.x(), lat = here.y();
        const double dLon = std::abs(off.x() - lon), dLat = std::abs(off.y() - lat);
        qsizetype record = inside ? m_panels.trajectorySeries()->nearestRecord(lon, lat, dLon, dLat) : -1;
        if (record >= 0)
            record += m_panels.firstShown();
        QString text = record < 0 || record >= table.size() ? QString() : readouts::hoverTrack(table, record, m_data.firstTimeOfDay());
        // The value the track is coloured by.
        if (const int field = table.layout().indexOf(m_panels.colorBy()); !text.isEmpty() && field >= 0 && !m_panels.colorBy().isEmpty())
            text += QStringLiteral("   %1: %2").arg(m_panels.colorBy(), table.cellText(record, field));
        m_hover->setText(text);
        return;
    }
    const qsizetype i = qRound64(plot->xAxis->pixelToCoord(pos.x())) + m_panels.firstShown();
    if (!inside || i < 0 || i >= table.size()) {
        m_hover->setText(QString());
        return;
    }
    const readouts::Fields shown{m_data.plottedFields(), m_data.columns().labels};
    m_hover->setText(readouts::hoverRecord(table, i, shown, plot == m_panels.altitude(), m_data.firstTimeOfDay()));
}

bool CursorController::isTimeAxis() const
{
    return m_axisBox->currentIndex() == 1;
}

void CursorController::setTimeAxis(bool time)
{
    if (isTimeAxis() != time) {
        m_axisBox->setCurrentIndex(time ? 1 : 0); // comes back here through the box's signal
        return;
    }
    m_panels.setTimeAxis(m_data.records(), m_data.field(gps::TIME), time);
}

void CursorController::recordsShown()
{
    m_hover->setText(QString());
    setTimeAxis(isTimeAxis());
    m_shownBox->setEnabled(true);
    if (isShown())
        setShown(true); // placed in the new records' view
}

void CursorController::liveShown()
{
    m_hover->setText(QString());
    m_shownBox->setChecked(false);
    m_shownBox->setEnabled(false);
}

bool CursorController::records(recordrange::Span span, qsizetype *first, qsizetype *last) const
{
    const QCPRange view = m_panels.visibleRecords();
    return m_panels.showsRecords() && recordrange::pick(span, m_data.size(), view.lower, view.upper, m_at[0], m_at[1], first, last);
}
