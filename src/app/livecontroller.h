#pragma once

#include "acquisition/livesession.h"
#include "acquisition/ratemeter.h"

#include <QObject>
#include <QTimer>

#include <memory>

class Dataset;
class ElidingLabel;
class LiveLabel;
class PanelSet;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class UserPrompts;

// Live reception: starts and stops the session on the chosen port, drives the live
// refresh from the plot timer (at most once a tick, whatever the port does), measures
// the refresh and reception rates, names the capture file and tells its failure once.
// On stop every record received becomes the dataset (the capture file, mapped).
class LiveController : public QObject
{
    Q_OBJECT

public:
    static constexpr int MAX_POINTS = 5000;
    static constexpr int PLOT_INTERVAL_MS = 50;

    struct Controls
    {
        QComboBox *ports, *baudrate;
        QPushButton *toggle;
        QToolButton *captureDir;
        QLabel *capture;
        ElidingLabel *hint;
        LiveLabel *info, *fps;
    };
    LiveController(Dataset &data, PanelSet &panels, UserPrompts &prompts, const Controls &controls,
                   QObject *parent = nullptr);
    ~LiveController() override;

    // Starts on the port chosen with layout, or stops the reception.
    void toggle(const RecordLayout &layout);
    void stop();
    bool isRunning() const { return m_running; }
    const bool &runningFlag() const { return m_running; }
    // The current or last reception.
    LiveSession *session() const { return m_session.get(); }
    QTimer &timer() { return m_timer; }
    RateMeter &rates() { return m_rates; }

    // One refresh tick: counts, rates, and the newest records on the panels.
    void refresh();
    // A batch as the worker hands one over (the way tests and benchmarks feed records).
    void receive(const RecordBatch &batch);
    // A failure of the worker: the reception stops, and the user is told.
    void fail(const QString &message);

    // Records of the current or last reception that no file holds (no capture file, or
    // its failure), until they are saved or the user lets them go.
    qint64 recordsOnlyInMemory() const;
    void setSettled();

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
    void showCapture();
    void captureFailed(const QString &why);
    static QString warningText(const QString &why);

    Dataset &m_data;
    PanelSet &m_panels;
    UserPrompts &m_prompts;
    Controls m_controls;
    std::unique_ptr<LiveSession> m_session;
    QTimer m_timer;
    RateMeter m_rates;
    bool m_running = false;
    bool m_warned = false;        // the capture's failure has been told
    bool m_lastShown = false;     // after a stop, until the folder changes
    bool m_settled = false;       // the reception's records went to a file the user chose, or were let go
    qint64 m_drawn = 0;           // records received when the panels were last drawn
    QString m_captureDir;
    QByteArray m_captureDirBytes; // as the system spells it
};
