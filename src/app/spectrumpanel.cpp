/*
 * Shows the averaged spectrum and the spectrogram of the records in view, or of those between the
 * cursors while these are shown. A change of range, data or calculation setting goes through
 * changed(), which marks the panel dirty and, if its tab is current, lets a timer call start().
 * start() checks the settings, hands a request to m_worker and keeps its description in m_pending.
 * showResult() takes that description over with the result, and redraw() draws from what is
 * stored, so axis choices need no new calculation. showProblem() drops the result and shows a
 * message instead.
 */
#include "app/spectrumpanel.h"
#include "app/named.h"

#include "analysis/clocks.h"
#include "app/cursorcontroller.h"
#include "analysis/dataset.h"
#include "plots/panelset.h"
#include "plots/plotpanels.h"
#include "analysis/readouts.h"
#include "analysis/recordrange.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QProgressBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcustomplot.h>

#include <cmath>

namespace {

// Six significant digits: 0.48828125 gives "0.488281 Hz", and 1234567 turns to exponent form,
// "1.23457e+06 Hz".
QString hertz(double f)
{
    return QString::number(f, 'g', 6) + QStringLiteral(" Hz");
}

} // namespace

SpectrumPanel::SpectrumPanel(const Dataset &data, const PanelSet &panels, const CursorController &cursors, QTabWidget *tabs,
                             QWidget *parent)
    : QWidget(parent), m_data(data), m_panels(panels), m_cursors(cursors), m_tabs(tabs)
{
    auto *layout = new QHBoxLayout(this);
    auto *plots = named(new QSplitter(Qt::Vertical), "spectrum_splitter");
    auto *densityBox = new QWidget;
    auto *densityLayout = new QVBoxLayout(densityBox);
    densityLayout->setContentsMargins(0, 0, 0, 0);
    m_density = named(new QCustomPlot, "psd_plot");
    plotpanels::setup(m_density, tr("功率谱密度 (Welch)"), tr("频率 (Hz)"), QString(), 0.3);
    m_density->legend->setVisible(true);
    m_density->setMouseTracking(true);
    m_message = new QCPItemText(m_density);
    // Placed as a fraction of the axis rectangle, (0, 0) being its top left corner, so the message
    // stays put whatever ranges the axes take.
    m_message->position->setType(QCPItemPosition::ptAxisRectRatio);
    m_message->position->setCoords(0.5, 0.5);
    m_message->setClipToAxisRect(false);
    densityLayout->addWidget(m_density, 1);
    m_hover = named(new QLabel, "lbl_spectrum_hover");
    m_hover->setTextInteractionFlags(Qt::TextSelectableByMouse);
    densityLayout->addWidget(m_hover);
    plots->addWidget(densityBox);

    m_image = named(new QCustomPlot, "spectrogram_plot");
    plotpanels::setup(m_image, tr("时频图 (Spectrogram)"), QStringLiteral("Index"), tr("频率 (Hz)"), 0.0);
    // The image cannot be dragged or zoomed by itself: its record range comes from the result and
    // its frequency range from the density plot.
    m_image->setInteractions(QCP::Interactions());
    m_map = new QCPColorMap(m_image->xAxis, m_image->yAxis);
    QCPColorGradient gradient(QCPColorGradient::gpJet);
    gradient.setNanHandling(QCPColorGradient::nhTransparent); // columns whose every segment held NaN
    m_map->setGradient(gradient);
    // Each cell stays a plain block, so the colour under the mouse is that of the value
    // hoverImage() reads and not a blend with its neighbours.
    m_map->setInterpolate(false);
    m_scale = new QCPColorScale(m_image);
    m_image->plotLayout()->addElement(1, 1, m_scale);
    m_scale->setLabel(QStringLiteral("dB"));
    m_map->setColorScale(m_scale);
    // The shared margin group keeps the colour scale's top and bottom level with those of the
    // image.
    auto *margins = new QCPMarginGroup(m_image);
    m_image->axisRect()->setMarginGroup(QCP::msBottom | QCP::msTop, margins);
    m_scale->setMarginGroup(QCP::msBottom | QCP::msTop, margins);
    m_image->setMouseTracking(true);
    plots->addWidget(m_image);
    layout->addWidget(plots, 1);

    // The settings, beside the plots.
    auto *side = new QWidget;
    side->setMaximumWidth(330);
    auto *sideLayout = new QVBoxLayout(side);
    auto *form = new QFormLayout;
    auto *rateRow = new QHBoxLayout;
    m_rate = named(new QDoubleSpinBox, "sb_rate");
    m_rate->setRange(0, 1e9);
    m_rate->setDecimals(3);
    m_rate->setValue(1000);
    m_rate->setToolTip(tr("记录的采样率。V1 记录和没有 GPS 时间的范围使用这里输入的值。"));
    rateRow->addWidget(m_rate, 1);
    m_autoRate = named(new QCheckBox(tr("按 GPS 时间")), "chk_auto_rate");
    m_autoRate->setChecked(true);
    m_autoRate->setToolTip(tr("由范围内 GPS 时间的秒变化估计每秒记录数"));
    rateRow->addWidget(m_autoRate);
    form->addRow(tr("采样率 (Hz):"), rateRow);
    m_window = named(new QComboBox, "cb_window");
    m_window->addItems({tr("Hann (汉宁)"), tr("Hamming (汉明)"), QStringLiteral("Blackman-Harris"),
                        tr("Flat top (平顶)"), tr("矩形 (Rectangular)")});
    form->addRow(tr("窗函数:"), m_window);
    m_segment = named(new QSpinBox, "sb_segment");
    m_segment->setRange(1, 1 << 24);
    m_segment->setValue(spectrum::DEFAULT_SEGMENT);
    m_segment->setSuffix(tr(" 点"));
    form->addRow(tr("段长:"), m_segment);
    m_overlap = named(new QSpinBox, "sb_overlap");
    // -1 stands for half the segment: it is the minimum, at which the box shows the special text
    // instead of a number, and params() works out the points.
    m_overlap->setRange(-1, (1 << 24) - 1);
    m_overlap->setValue(-1);
    m_overlap->setSpecialValueText(tr("一半 (50%)"));
    m_overlap->setSuffix(tr(" 点"));
    form->addRow(tr("重叠:"), m_overlap);
    m_detrend = named(new QComboBox, "cb_detrend");
    m_detrend->addItems({tr("减均值 (mean)"), tr("线性 (linear)"), tr("无 (none)")});
    form->addRow(tr("去趋势:"), m_detrend);
    m_scaling = named(new QComboBox, "cb_scaling");
    m_scaling->addItems({tr("密度 (单位²/Hz)"), tr("功率谱 (单位²)")});
    form->addRow(tr("缩放:"), m_scaling);
    m_yAxis = named(new QComboBox, "cb_psd_y");
    m_yAxis->addItems({QStringLiteral("dB"), tr("线性")});
    form->addRow(tr("Y轴:"), m_yAxis);
    m_xAxis = named(new QComboBox, "cb_psd_x");
    m_xAxis->addItems({tr("线性"), tr("对数")});
    form->addRow(tr("X轴:"), m_xAxis);
    m_imageChannel = named(new QComboBox, "cb_image_channel");
    form->addRow(tr("时频图通道:"), m_imageChannel);
    sideLayout->addLayout(form);

    auto *busyRow = new QHBoxLayout;
    m_progress = named(new QProgressBar, "spectrum_progress");
    m_progress->setRange(0, 100);
    m_progress->setMaximumHeight(16);
    m_progress->hide();
    busyRow->addWidget(m_progress, 1);
    m_cancel = named(new QToolButton, "btn_cancel_spectrum");
    m_cancel->setText(tr("✖ 取消"));
    m_cancel->hide();
    busyRow->addWidget(m_cancel);
    sideLayout->addLayout(busyRow);
    m_status = named(new QLabel, "lbl_spectrum_status");
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sideLayout->addWidget(m_status);
    sideLayout->addWidget(new QLabel(tr("<b>🔺 峰值</b>")));
    m_peaks = named(new QLabel, "lbl_peaks");
    m_peaks->setWordWrap(true);
    m_peaks->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_peaks->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    sideLayout->addWidget(m_peaks, 1);
    layout->addWidget(side);

    // Moving the view or a cursor asks again, after a short pause.
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(clocks::SPECTRUM_DEBOUNCE_MS);
    // The timer is single-shot and changed() restarts it, so a drag that sends many range changes
    // ends in one calculation, after the last of them.
    connect(&m_debounce, &QTimer::timeout, this, &SpectrumPanel::start);
    m_progressTimer.setInterval(clocks::PROGRESS_MS);
    connect(&m_progressTimer, &QTimer::timeout, this, [this] { m_progress->setValue(int(m_worker.progress() * 100)); });
    connect(&m_worker, &SpectrumWorker::ready, this, &SpectrumPanel::showResult);
    connect(m_cancel, &QToolButton::clicked, this, [this] {
        // m_dirty stays false after a cancel, so coming back to the tab does not restart the work;
        // the next change of range or settings does.
        m_worker.cancel();
        m_busy = false;
        m_progressTimer.stop();
        m_progress->hide();
        m_cancel->hide();
        // What stays on the plots is the last result, not the range or settings now chosen.
        const bool stale = !m_result.frequencies.empty();
        const QString previous = tr("上一次的结果（%1 #%2–#%3）").arg(m_rangeText).arg(m_shownFirst).arg(m_shownLast);
        m_status->setText(stale ? tr("⏹ 已取消。图中仍是%1，不是当前范围和设置的频谱；改变范围或设置后重新计算。").arg(previous)
                                : tr("⏹ 已取消。改变范围或设置后重新计算。"));
        if (stale) {
            // Near the top edge instead of the centre, because the old curves stay visible beneath
            // the notice.
            m_message->position->setCoords(0.5, 0.08);
            m_message->setText(tr("⏹ 已取消：显示的是") + previous);
            m_message->setVisible(true);
            m_density->replot();
        }
        emit shown();
    });
    // Changes made while another tab was in front were only noted in m_dirty; they are worked out
    // here, at once, when this tab is opened.
    connect(tabs, &QTabWidget::currentChanged, this, [this] {
        if (m_dirty && m_tabs->currentWidget() == this)
            start();
    });
    // While the cursors are shown they set the range, so scrolling the waveform then leaves the
    // spectrum as it is.
    connect(m_panels.waveform()->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this, [this] {
        if (!m_cursors.isShown())
            changed();
    });
    connect(&m_cursors, &CursorController::rangeChanged, this, &SpectrumPanel::changed);
    connect(&data, &Dataset::replaced, this, [this] {
        // Clearing and refilling the box would otherwise report index changes, and the handler
        // below would overwrite m_imageChoice with them.
        const QSignalBlocker quiet(m_imageChannel);
        m_imageChannel->clear();
        for (const QString &label : m_data.columns().labels.mid(0, m_data.plottedFields().size()))
            m_imageChannel->addItem(label);
        m_imageChannel->addItem(tr("不显示"));
        const int none = int(m_imageChannel->count()) - 1;
        // The last entry means no spectrogram. With three channels it is entry 3: a choice of -1
        // selects 3, and a choice of 5 is held to 2, the last channel. m_imageChoice itself keeps
        // the 5 for data with more channels.
        m_imageChannel->setCurrentIndex(m_imageChoice < 0 ? none : std::min(m_imageChoice, none - 1));
        changed();
    });
    connect(m_imageChannel, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The last entry is kept as -1 and not as its index, since that index moves with the
        // number of channels.
        m_imageChoice = index == m_imageChannel->count() - 1 ? -1 : index;
    });
    for (QComboBox *box : {m_window, m_detrend, m_scaling, m_imageChannel})
        connect(box, &QComboBox::currentIndexChanged, this, &SpectrumPanel::changed);
    for (QSpinBox *box : {m_segment, m_overlap})
        connect(box, &QSpinBox::valueChanged, this, &SpectrumPanel::changed);
    connect(m_rate, &QDoubleSpinBox::valueChanged, this, [this](double rate) {
        // The box also displays the estimated rate and is disabled meanwhile; what it holds then
        // must not replace the rate the user typed.
        if (m_rate->isEnabled())
            m_typedRate = rate;
        changed();
    });
    connect(m_autoRate, &QCheckBox::toggled, this, [this] {
        showRate();
        changed();
    });
    // The axis choices affect drawing alone, so they redraw the stored result without asking the
    // worker.
    for (QComboBox *box : {m_yAxis, m_xAxis})
        connect(box, &QComboBox::currentIndexChanged, this, &SpectrumPanel::redraw);
    connect(m_density, &QCustomPlot::mouseMove, this, &SpectrumPanel::hover);
    connect(m_image, &QCustomPlot::mouseMove, this, &SpectrumPanel::hoverImage);
    // The spectrogram shows the frequencies the density plot is zoomed to.
    connect(m_density->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), this, [this] {
        matchFrequencies();
        // Queued, so that several range changes in a row are painted together.
        m_image->replot(QCustomPlot::rpQueuedReplot);
    });
    showProblem(tr("打开数据文件后，这里显示波形图可见范围（或 A/B 光标之间）的频谱。"));
}

// Setting the widgets sends their change signals, which end in changed(); the pause before start()
// gathers them into one request. The two axis flags map opposite ways, because dB is the first
// entry of the Y box while the logarithm is the second of the X box.
void SpectrumPanel::restore(const UserSettings::Spectrum &s)
{
    m_typedRate = s.rate;
    m_rate->setValue(s.rate);
    m_autoRate->setChecked(s.autoRate);
    m_window->setCurrentIndex(s.window);
    m_detrend->setCurrentIndex(s.detrend);
    m_scaling->setCurrentIndex(s.scaling);
    m_segment->setValue(int(s.segment));
    m_overlap->setValue(int(s.overlap));
    m_yAxis->setCurrentIndex(s.decibels ? 0 : 1);
    m_xAxis->setCurrentIndex(s.logFrequency ? 1 : 0);
    m_imageChoice = s.imageChannel; // the channels come with the records
}

// Writes the typed rate and not the box's value, which may be the estimate. An overlap of -1 is
// stored as it is, so that half keeps following the segment length after a restore().
void SpectrumPanel::store(UserSettings::Spectrum &s) const
{
    s.rate = m_typedRate;
    s.autoRate = m_autoRate->isChecked();
    s.window = m_window->currentIndex();
    s.detrend = m_detrend->currentIndex();
    s.scaling = m_scaling->currentIndex();
    s.segment = m_segment->value();
    s.overlap = m_overlap->value();
    s.decibels = m_yAxis->currentIndex() == 0;
    s.logFrequency = m_xAxis->currentIndex() == 1;
    s.imageChannel = m_imageChoice;
}

// Both directions go through changed(): start() then replaces the plots with a message while
// receiving, and calculates again afterwards.
void SpectrumPanel::setReceiving(bool receiving)
{
    m_receiving = receiving;
    changed();
}

// On a hidden tab this leaves just the mark, and no work is done until the tab is opened.
void SpectrumPanel::changed()
{
    m_dirty = true;
    if (m_tabs->currentWidget() == this)
        m_debounce.start();
}

// The settings as entered, with the typed rate; start() puts the estimate in its place where there
// is one. The casts take the position in each box as the enum value, so the entries must stay in
// the order of the enums. A segment of 2000 with overlap -1 gives 1000 points; an odd 5 gives 2.
spectrum::Params SpectrumPanel::params() const
{
    spectrum::Params p;
    p.rate = m_typedRate;
    p.window = spectrum::Window(m_window->currentIndex());
    p.detrend = spectrum::Detrend(m_detrend->currentIndex());
    p.scaling = spectrum::Scaling(m_scaling->currentIndex());
    p.segment = m_segment->value();
    p.overlap = m_overlap->value() < 0 ? p.segment / 2 : m_overlap->value();
    return p;
}

void SpectrumPanel::start()
{
    // Cleared before the checks, so that a request ending in a message also counts as answered and
    // is not repeated each time the tab is opened.
    m_dirty = false;
    m_debounce.stop();
    // Whatever runs is out of date now, also when this request ends in a message.
    m_worker.cancel();
    if (m_data.isEmpty() || m_receiving) {
        m_worker.cancel();
        showProblem(m_receiving ? tr("接收中：回看（拖动或缩放波形图）或停止接收后，这里显示接收到的记录的频谱。")
                                : tr("打开数据文件后，这里显示波形图可见范围（或 A/B 光标之间）的频谱。"));
        return;
    }
    qsizetype first = 0, last = -1;
    const bool between = m_cursors.isShown();
    const QString rangeText = between ? tr("A/B 之间") : tr("可见范围");
    const bool any = m_cursors.records(between ? recordrange::Span::Cursors : recordrange::Span::Visible, &first, &last);
    if (!any) {
        showProblem(between ? tr("A/B 之间没有记录。") : tr("可见范围内没有记录。"));
        return;
    }
    spectrum::Params p = params();
    QString rateSource = tr("输入");
    QString noEstimate;
    // Reset first, so that showRate() below cannot show an estimate made for an earlier range.
    m_estimated = 0;
    if (m_autoRate->isChecked()) {
        m_estimated = spectrum::estimateRate(m_data.records(), m_data.field(gps::TIME), first, last);
        // Without a usable estimate p.rate remains the typed one, and the source text names the
        // reason.
        if (m_estimated > 0) {
            p.rate = m_estimated;
            rateSource = tr("GPS 时间");
        } else {
            noEstimate = m_data.field(gps::TIME) < 0 ? tr("V1 记录没有 GPS 时间") : tr("范围内的 GPS 时间不足以估计");
            rateSource = tr("输入；") + noEstimate;
        }
    }
    // Comes before the check, so that when the rate is refused for want of an estimate, the box is
    // already enabled for typing one.
    showRate();
    // Both ends belong to the range: #100 to #199 are 100 records.
    const qint64 records = last - first + 1;
    switch (spectrum::check(p, records)) {
    case spectrum::Fault::None: break;
    case spectrum::Fault::BadRate:
        showProblem(m_autoRate->isChecked() && m_estimated <= 0
                        ? tr("无法由 GPS 时间得到采样率（%1），请输入大于 0 的采样率。").arg(noEstimate)
                        : tr("采样率必须大于 0 Hz。"));
        return;
    case spectrum::Fault::BadSegment: showProblem(tr("段长必须是 1 到 %1 之间的整数。").arg(1 << 24)); return;
    case spectrum::Fault::BadOverlap:
        showProblem(tr("重叠（%1 点）必须小于段长（%2 点）。").arg(p.overlap).arg(p.segment));
        return;
    case spectrum::Fault::ShortRange:
        showProblem(tr("所选范围只有 %1 条记录，少于一段（段长 %2 点）。请扩大范围或减小段长。").arg(records).arg(p.segment));
        return;
    }
    SpectrumWorker::Request request;
    request.table = m_data.records();
    request.fields = m_data.plottedFields();
    request.first = first;
    request.last = last;
    request.params = p;
    const int channel = m_imageChannel->currentIndex();
    // The entry for no spectrogram lies just past the channels, so it fails the test, as an empty
    // box with index -1 does; both give -1, no image.
    request.imageField = channel >= 0 && channel < int(request.fields.size()) ? request.fields[channel] : -1;
    // About one column and one row per pixel, as more could not be seen. The lower bounds cover a
    // plot that has hardly any size yet, and the upper ones limit the image on very large screens.
    request.imageColumns = std::clamp(m_image->axisRect()->width(), 16, 4096);
    request.imageRows = std::clamp(m_image->axisRect()->height(), 16, 2048);
    m_worker.request(std::move(request));
    // What the result will show, taken over when it comes: until then the one shown
    // stays described by its own.
    m_pending = {p, first, last, m_data.columns().labels.mid(0, m_data.plottedFields().size()), rateSource, rangeText};
    m_busy = true;
    m_progress->setValue(0);
    m_progress->show();
    m_cancel->show();
    m_progressTimer.start();
    m_status->setText(tr("⏳ 计算中：%1 #%2–#%3（%4 条记录），采样率 %5（%6）…")
                          .arg(m_pending.rangeText).arg(first).arg(last).arg(records).arg(hertz(p.rate), m_pending.rateSource));
}

// Shows the rate in use: the estimate, locked, when there is one and it is wanted, or else the
// typed rate, open for input. With 1000 typed and 200 estimated, the box reads 200 and goes back
// to 1000 when the option is unticked.
void SpectrumPanel::showRate()
{
    const bool estimated = m_autoRate->isChecked() && m_estimated > 0;
    // Without the blocker, showing a new estimate from within start() would count as a change and
    // ask for another calculation.
    const QSignalBlocker quiet(m_rate);
    m_rate->setValue(estimated ? m_estimated : m_typedRate);
    m_rate->setEnabled(!estimated);
    m_rate->setToolTip(estimated ? tr("由 GPS 时间估计的采样率（正在使用）。取消“按 GPS 时间”可输入采样率。")
                                 : tr("记录的采样率。V1 记录和没有 GPS 时间的范围使用这里输入的值。"));
}

// Puts the panel into its state without a result. Emptying m_result makes redraw() and hover()
// return early and tells the cancel handler that no old curves remain; hiding the map does the
// same for hoverImage().
void SpectrumPanel::showProblem(const QString &text)
{
    m_busy = false;
    m_progressTimer.stop();
    m_progress->hide();
    m_cancel->hide();
    m_result = spectrum::Result();
    m_density->clearGraphs();
    m_message->position->setCoords(0.5, 0.5);
    m_message->setText(text);
    m_message->setVisible(true);
    m_map->data()->clear();
    m_map->setVisible(false);
    m_density->replot();
    m_image->replot();
    m_status->setText(QStringLiteral("⚠ ") + text);
    m_peaks->clear();
    m_hover->clear();
    emit shown();
}

void SpectrumPanel::showResult(bool ok, const spectrum::Result &result, const spectrum::Spectrogram &image)
{
    // A failed request still fills in the counters of the result, from which the message is made;
    // m_pending is the description of the request.
    if (!ok) {
        showProblem(result.outOfMemory
                        ? tr("内存不足：段长 %1 点太长，请减小段长。").arg(m_pending.params.segment)
                        : tr("所选范围内没有只含有限值的段：%1 段都含 NaN 或无穷大（%2 条记录）。")
                              .arg(result.skippedSegments).arg(result.nonFinite));
        return;
    }
    // From here on the plots, the hover text and the units follow these copies and not the
    // widgets, which may already hold settings for the next request.
    m_resultParams = m_pending.params;
    m_shownFirst = m_pending.first;
    m_shownLast = m_pending.last;
    m_labels = m_pending.labels;
    m_rateSource = m_pending.rateSource;
    m_rangeText = m_pending.rangeText;
    m_busy = false;
    m_progressTimer.stop();
    m_progress->hide();
    m_cancel->hide();
    m_result = result;
    m_hover->clear(); // it read the last result
    const spectrum::Params &p = m_resultParams;
    // The resolution is the rate divided by the segment length: 1000 Hz with 2000 points gives 0.5
    // Hz between neighbouring frequencies.
    QString status = tr("%1 #%2–#%3（%4 条记录）| 采样率 %5（%6）| %7 段 × %8 点，分辨率 %9")
                         .arg(m_rangeText).arg(m_shownFirst).arg(m_shownLast).arg(m_shownLast - m_shownFirst + 1)
                         .arg(hertz(p.rate), m_rateSource)
                         .arg(result.segments).arg(p.segment).arg(hertz(p.rate / double(p.segment)));
    if (result.skippedSegments > 0)
        status += tr("\n⚠ 跳过 %1 段：%2 条记录含 NaN 或无穷大。").arg(result.skippedSegments).arg(result.nonFinite);
    m_status->setText(status);

    // The spectrogram, on the same record axis as the waveform.
    m_map->data()->clear();
    m_map->setVisible(image.columns > 0);
    if (image.columns > 0) {
        const double cell = (image.lastKey - image.firstKey + 1) / image.columns;
        const double rowHeight = image.top / std::max(image.bins - 1, 1);
        // A single column (or row) is given a second, the same, so that the map has a width.
        const int keys = std::max(image.columns, 2), values = std::max(image.bins, 2);
        m_map->data()->setSize(keys, values);
        // QCustomPlot takes the range as the centres of the outer cells, hence the half cells.
        // Keys 0 to 999 in 10 columns give cells 100 wide with centres from 50 to 950, which
        // together cover 0 to 1000.
        m_map->data()->setRange(QCPRange(image.firstKey + cell / 2, image.lastKey + 1 - cell / 2 + (image.columns < 2 ? cell / 2 : 0)),
                                QCPRange(0, image.bins < 2 ? rowHeight : image.top));
        std::vector<double> levels;
        levels.reserve(image.power.size());
        for (int c = 0; c < image.columns; ++c) {
            for (int b = 0; b < image.bins; ++b) {
                // The powers lie column after column: with 513 bins, bin 5 of column 2 is at 2 *
                // 513 + 5 = 1031.
                const double v = image.power[size_t(c) * size_t(image.bins) + size_t(b)];
                // Zero and NaN have no level in dB. They become NaN, which the gradient draws
                // transparent, and are left out of the levels that set the colour range.
                const double db = v > 0 ? 10 * std::log10(v) : std::nan("");
                if (std::isfinite(db))
                    levels.push_back(db);
                m_map->data()->setCell(c, b, db);
                if (image.columns < 2)
                    m_map->data()->setCell(1, b, db);
                if (image.bins < 2)
                    m_map->data()->setCell(c, 1, db);
            }
        }
        // From a little below the typical level to the strongest cell: the noise floor is
        // one calm colour and every line above it stands out.
        if (!levels.empty()) {
            // The median serves as the typical level, since a few strong lines hardly move it;
            // nth_element finds it without a full sort. A median of -60 dB and a strongest cell of
            // -5 dB give colours from -70 to -5 dB.
            auto middle = levels.begin() + std::ptrdiff_t(levels.size() / 2);
            std::nth_element(levels.begin(), middle, levels.end());
            const double highest = *std::max_element(levels.begin(), levels.end());
            m_map->setDataRange(QCPRange(std::min(*middle - 10, highest - 1), highest));
        }
        // The waveform's own ticker is shared, so both record axes carry the same kind of labels.
        m_image->xAxis->setTicker(m_panels.waveform()->xAxis->ticker());
        m_image->xAxis->setLabel(m_panels.waveform()->xAxis->label());
        // The analysed range, as the waveform shows it; the image covers its whole segments.
        m_image->xAxis->setRange(double(m_shownFirst), double(m_shownLast));
        // Must be set before matchFrequencies(), which clamps to it, and before redraw(), whose
        // rescaling calls that again through the axis signal.
        m_imageTop = image.top;
        matchFrequencies();
    }
    m_image->replot();
    redraw();
    emit shown();
}

QString SpectrumPanel::unit() const
{
    // The channels' own unit where they share one.
    QStringList units;
    for (int f : m_data.plottedFields())
        units << (m_data.showsChannels() ? m_data.channels().unitOf(m_data.records().layout().fields().at(f).name) : QString());
    // One entry is left if the units agree: channels all in g give "g²/Hz" for a density and "g²"
    // for a power. Differing or empty units fall back to the general word.
    units.removeDuplicates();
    const QString u = units.size() == 1 && !units[0].isEmpty() ? units[0] : tr("单位");
    return m_resultParams.scaling == spectrum::Scaling::Density ? u + QStringLiteral("²/Hz") : u + QStringLiteral("²");
}

// Text for one power value in the form the Y axis shows. The factor is 10 because the value is
// already a power: 0.001 gives "-30.00 dB".
QString SpectrumPanel::level(double power) const
{
    if (m_yAxis->currentIndex() == 0)
        return power > 0 ? QStringLiteral("%1 dB").arg(10 * std::log10(power), 0, 'f', 2) : QStringLiteral("-∞ dB");
    return QStringLiteral("%1 %2").arg(QString::number(power, 'g', 5), unit());
}

void SpectrumPanel::redraw()
{
    // Leaves the message of showProblem() standing when an axis choice changes without a result.
    if (m_result.frequencies.empty())
        return;
    const bool db = m_yAxis->currentIndex() == 0, logX = m_xAxis->currentIndex() == 1;
    m_message->setVisible(false);
    m_density->clearGraphs();
    // Each channel in its colour on the waveform.
    QCustomPlot *waveform = m_panels.waveform();
    QString peaks;
    for (size_t f = 0; f < m_result.power.size(); ++f) {
        const std::vector<double> &power = m_result.power[f];
        QCPGraph *graph = m_density->addGraph();
        // Relies on the waveform's plottables being in the same order as the channels; where it
        // has fewer, the channel's standard colour is used.
        const QColor color = int(f) < waveform->plottableCount() ? waveform->plottable(int(f))->pen().color() : QColor(channelColor(int(f)));
        graph->setPen(QPen(color, 1.5));
        graph->setName(m_labels.value(int(f)));
        QVector<double> keys, values;
        keys.reserve(qsizetype(power.size()));
        values.reserve(qsizetype(power.size()));
        // Bin 0 is the frequency 0, which has no place on a logarithmic axis.
        for (size_t k = logX ? 1 : 0; k < power.size(); ++k) {
            // Written as a negation so that NaN is skipped along with zero; the curve then joins
            // the neighbouring points.
            if (db && !(power[k] > 0))
                continue;
            keys << m_result.frequencies[k];
            values << (db ? 10 * std::log10(power[k]) : power[k]);
        }
        // The true tells QCustomPlot that the keys ascend already and need no sorting, so the
        // frequencies have to come in that order.
        graph->setData(keys, values, true);
        peaks += QStringLiteral("<b style='color:%1'>%2</b><br>").arg(color.name(), m_labels.value(int(f)).toHtmlEscaped());
        // Searches the stored powers and not the points drawn, so the same bins are listed
        // whichever axes are chosen.
        const QList<qsizetype> found = spectrum::peaks(power, 5, spectrum::noiseLevel(power));
        for (qsizetype k : found)
            peaks += QStringLiteral("&nbsp;&nbsp;%1 &nbsp; %2<br>").arg(hertz(m_result.frequencies[size_t(k)]), level(power[size_t(k)]));
        if (found.isEmpty())
            peaks += tr("&nbsp;&nbsp;没有高出噪声 6 dB 的峰<br>");
    }
    m_peaks->setText(peaks);
    m_density->xAxis->setScaleType(logX ? QCPAxis::stLogarithmic : QCPAxis::stLinear);
    if (logX)
        m_density->xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTickerLog));
    else
        m_density->xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
    const QString what = m_resultParams.scaling == spectrum::Scaling::Density ? tr("功率谱密度") : tr("功率");
    m_density->yAxis->setLabel(db ? QStringLiteral("%1 (dB %2)").arg(what, unit()) : QStringLiteral("%1 (%2)").arg(what, unit()));
    // Fits the whole frequency range again, which ends a zoom. The scale type is set before this,
    // so the fit is made for the right kind of axis.
    m_density->rescaleAxes();
    // Room above the highest peak for the legend, so that neither it nor the top edge
    // hides the peak: the peak stands just below the legend's bottom.
    const QCPRange levels = m_density->yAxis->range();
    // A flat curve has a range of size 0; its own height, at least 1, stands in for the span.
    const double span = levels.size() > 0 ? levels.size() : std::max(std::abs(levels.upper), 1.0);
    const double lower = db ? levels.lower - 0.05 * span : std::min(0.0, levels.lower);
    const int height = std::max(m_density->axisRect()->height(), 1);
    // The share of the height the legend takes, with 16 pixels of air: a 64 pixel legend in a 400
    // pixel plot gives 80 / 400 = 0.2. The upper limit leaves the curves at least 40 percent and
    // keeps the divisor below well above 0.
    const double below = std::clamp((m_density->legend->minimumOuterSizeHint().height() + 16.0) / height, 0.1, 0.6);
    // Solves for the top that leaves that share free above the peak. For levels from -60 to 0 dB,
    // lower is -63 and the top (0 + 12.6) / 0.8 = 15.75, which is a fifth of the 78.75 dB shown.
    m_density->yAxis->setRange(lower, (levels.upper - below * lower) / (1 - below));
    m_density->replot();
}

// Cuts the density plot's range to the frequencies the image has. With a top of 500 Hz, a view of
// -20 to 300 becomes 0 to 300; one of 600 to 800 collapses to a point, and the full range is shown
// instead.
void SpectrumPanel::matchFrequencies()
{
    const QCPRange shown = m_density->xAxis->range();
    const double low = std::clamp(shown.lower, 0.0, m_imageTop), high = std::clamp(shown.upper, 0.0, m_imageTop);
    m_image->yAxis->setRange(high > low ? QCPRange(low, high) : QCPRange(0, m_imageTop));
}

void SpectrumPanel::hoverImage(QMouseEvent *event)
{
    if (!m_map->visible() || m_map->data()->isEmpty()) {
        m_hover->clear();
        return;
    }
    const QPointF at = event->position();
    // The plot widget also reports the mouse over its title, axis labels and colour scale, where
    // there is no cell to read.
    if (!m_image->axisRect()->rect().contains(at.toPoint())) {
        m_hover->clear();
        return;
    }
    const double key = m_image->xAxis->pixelToCoord(at.x()), frequency = m_image->yAxis->pixelToCoord(at.y());
    int column = 0, row = 0;
    m_map->data()->coordToCell(key, frequency, &column, &row);
    const double level = m_map->data()->cell(column, row);
    // Rounding at the edge of the image may give a record just outside the analysed range, so the
    // number is held within it.
    const qint64 record = std::clamp<qint64>(qRound64(key), m_shownFirst, m_shownLast);
    const QString time = readouts::recordTime(m_data.records(), record, m_data.field(gps::TIME), m_data.firstTimeOfDay());
    // A cell without a level was stored as NaN by showResult() and is reported as having no value.
    m_hover->setText(tr("🖱 时频图：#%1%2 | %3 | %4")
                         .arg(record)
                         .arg(time.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(time))
                         .arg(hertz(std::max(0.0, frequency)))
                         .arg(std::isfinite(level) ? QStringLiteral("%1 dB").arg(level, 0, 'f', 2) : tr("无数值")));
}

void SpectrumPanel::hover(QMouseEvent *event)
{
    // The rate is a divisor in binAt() below.
    if (m_result.frequencies.empty() || m_resultParams.rate <= 0)
        return;
    // A pixel may span several bins: the strongest of them, so that peaks can be read.
    const double x = event->position().x();
    const qint64 bins = qint64(m_result.frequencies.size());
    auto binAt = [&](double pixel) {
        const double f = m_density->xAxis->pixelToCoord(pixel);
        // Inverse of the bin spacing: at 1000 Hz with 2000 points, 250 Hz is bin 250 * 2000 / 1000
        // = 500. The clamp keeps positions beside the curves within the arrays.
        return std::clamp<qint64>(qRound64(f * double(m_resultParams.segment) / m_resultParams.rate), 0, bins - 1);
    };
    // Half a pixel to each side; to is never below from, so at least one bin is looked at.
    const qint64 from = binAt(x - 0.5), to = std::max(from, binAt(x + 0.5));
    qint64 k = from;
    // Below any power, so that a bin of power 0 can still be chosen. NaN fails the comparison, and
    // k stays at from if nothing else is found.
    double strongest = -1;
    for (qint64 b = from; b <= to; ++b) {
        for (const std::vector<double> &power : m_result.power) {
            if (power[size_t(b)] > strongest) {
                strongest = power[size_t(b)];
                k = b;
            }
        }
    }
    QString text = QStringLiteral("🖱 %1").arg(hertz(m_result.frequencies[size_t(k)]));
    // One bin is chosen across the channels and each is read there, so the values in the line
    // belong to the same frequency.
    for (size_t c = 0; c < m_result.power.size(); ++c)
        text += QStringLiteral(" | %1 %2").arg(m_labels.value(int(c)), level(m_result.power[c][size_t(k)]));
    m_hover->setText(text);
}
