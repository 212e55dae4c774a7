#pragma once

#include "analysis/spectrumworker.h"
#include "analysis/usersettings.h"

#include <QTimer>
#include <QWidget>

class CursorController;
class Dataset;
class PanelSet;
class QCheckBox;
class QComboBox;
class QCPColorMap;
class QCPColorScale;
class QCPItemText;
class QCustomPlot;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QSpinBox;
class QTabWidget;
class QToolButton;

// The spectrum tab: the power spectral density of the plotted channels over the
// waveform's visible range, or between the A/B cursors while they are shown, and a
// spectrogram of one channel; computed on a worker whenever that range or a setting
// changes and the tab is in front, with progress and cancel.
class SpectrumPanel : public QWidget
{
    Q_OBJECT

public:
    SpectrumPanel(const Dataset &data, const PanelSet &panels, const CursorController &cursors, QTabWidget *tabs,
                  QWidget *parent = nullptr);

    QCustomPlot *densityPlot() const { return m_density; }
    QCustomPlot *imagePlot() const { return m_image; }
    bool isBusy() const { return m_busy; }
    // The range the result shown covers, inclusive.
    qint64 shownFirst() const { return m_shownFirst; }
    qint64 shownLast() const { return m_shownLast; }

    void restore(const UserSettings::Spectrum &settings);
    void store(UserSettings::Spectrum &settings) const;

    // Something the spectrum depends on changed: computed again once the tab is shown.
    void changed();
    // While a reception runs its records are still coming: nothing is computed.
    void setReceiving(bool receiving);

signals:
    // A result or a message is shown (tests wait for it).
    void shown();

private:
    void start();
    void showResult(bool ok, const spectrum::Result &result, const spectrum::Spectrogram &image);
    void showProblem(const QString &text);
    void redraw();
    void hover(QMouseEvent *event);
    void hoverImage(QMouseEvent *event);
    // The rate box shows the rate in use: the estimate from the GPS time while it is
    // used, else the rate typed.
    void showRate();
    void matchFrequencies();
    spectrum::Params params() const;
    QString level(double power) const;
    QString unit() const;

    const Dataset &m_data;
    const PanelSet &m_panels;
    const CursorController &m_cursors;
    QTabWidget *m_tabs;
    SpectrumWorker m_worker;
    QTimer m_debounce, m_progressTimer;
    bool m_dirty = true, m_busy = false, m_receiving = false;

    QCustomPlot *m_density, *m_image;
    QCPColorMap *m_map;
    QCPColorScale *m_scale;
    QCPItemText *m_message;
    QDoubleSpinBox *m_rate;
    QCheckBox *m_autoRate;
    QComboBox *m_window, *m_detrend, *m_scaling, *m_yAxis, *m_xAxis, *m_imageChannel;
    QSpinBox *m_segment, *m_overlap;
    QLabel *m_status, *m_peaks, *m_hover;
    QProgressBar *m_progress;
    QToolButton *m_cancel;

    // The last result, redrawn when only the axes' settings change.
    spectrum::Result m_result;
    spectrum::Params m_resultParams;
    QStringList m_labels;
    qint64 m_shownFirst = 0, m_shownLast = -1;
    double m_estimated = 0;
    double m_typedRate = 1000; // what the user typed, kept while the box shows an estimate
    double m_imageTop = 0; // the spectrogram's highest frequency
    int m_imageChoice = 0; // the spectrogram's channel as the user chose it; -1: none
    QString m_rateSource; // where the rate of the last request came from
    QString m_rangeText;  // what the range of the last request is
    // The request under way, as the result it brings is to be described.
    struct Pending
    {
        spectrum::Params params;
        qint64 first = 0, last = -1;
        QStringList labels;
        QString rateSource, rangeText;
    } m_pending;
};
