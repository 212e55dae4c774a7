#pragma once

#include "analysis/reception.h"

#include <QObject>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

#include <memory>

class ControlBars;
class ExportController;
class Dataset;
class PanelSet;
class UserPrompts;

// The live reception in the window: starts and stops it (see Reception) on the chosen
// port, drives the live refresh from the plot timer (at most once a tick, whatever the
// port does), shows the counts and rates, names the capture file and tells its
// failure once.
class LiveController : public QObject
{
    Q_OBJECT

public:
    static constexpr int MAX_POINTS = 5000;

    LiveController(Dataset &data, PanelSet &panels, UserPrompts &prompts, ControlBars &bars, QObject *parent = nullptr);
    ~LiveController() override;

    // Starts on the port chosen with layout, or stops the reception.
    void toggle(const RecordLayout &layout);
    void stop();
    bool isRunning() const { return m_reception.isRunning(); }
    // The current or last reception.
    const Reception &reception() const { return m_reception; }
    LiveSession *session() const { return m_reception.session(); }
    QTimer &timer() { return m_timer; }
    RateMeter &rates() { return m_reception.rateMeter(); }

    // One refresh tick: counts, rates, and the newest records on the panels.
    void refresh();
    // A batch as the worker hands one over (the way tests and benchmarks feed records).
    void receive(const RecordBatch &batch);
    // A failure of the worker: the reception stops, and the user is told.
    void fail(const QString &message);

    // Records of the current or last reception that no file holds (no capture file, or
    // its failure), until they are saved or the user lets them go.
    qint64 recordsOnlyInMemory() const { return m_reception.recordsOnlyInMemory(); }
    void setSettled();
    // Before an action that would drop such records (closing, a new reception, another
    // file): true when there are none or the user lets them go; otherwise false, and
    // after a save the user asked for, resume runs the action.
    bool settleUnsaved(ExportController &exports, const QString &action, const std::function<void()> &resume);

    // The folder new receptions are captured to; empty: no capture file. remember
    // stores it as the user's choice.
    void setCaptureDir(const QString &dir, bool remember);
    void setCaptureDir(const QByteArray &dir); // this run only, as the system spells it
    const QString &captureDir() const { return m_captureDir; }
    void chooseCaptureDir();

signals:
    void started();
    void stopped();

private:
    void start(const RecordLayout &layout);
    void showCount();
    // The link is being opened again (see Reception::linkLost).
    void showLost();
    // The gaps of the reception marked on the panels.
    void showGaps();
    void showCapture();
    void captureFailed(const QString &why);
    static QString warningText(const QString &why);

    PanelSet &m_panels;
    UserPrompts &m_prompts;
    ControlBars &m_bars;
    Reception m_reception;
    QTimer m_timer;
    bool m_warned = false;        // the capture's failure has been told
    QString m_endText;            // what the info line said when the last reception ended
    QString m_diskWarning;        // the disk warning last shown, if any
    bool m_lastShown = false;     // after a stop, until the folder changes
    qint64 m_drawn = 0;           // records received when the panels were last drawn
    int m_lostAttempt = 0;        // > 0 while the link is being opened again
    QElapsedTimer m_lostFor;
    QString m_captureDir;
};
