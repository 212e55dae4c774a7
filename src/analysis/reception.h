#pragma once

#include "acquisition/livesession.h"
#include "acquisition/ratemeter.h"

#include <QObject>

#include <memory>

class Dataset;

// One live reception as a dataset that grows, without any widget: the session on a
// port, the capture folder, the rates, the dataset taking in the records each tick,
// and, at the stop, every record received becoming the dataset (the capture file,
// mapped). Whoever shows it polls tick() at its refresh rate.
class Reception : public QObject
{
    Q_OBJECT

public:
    explicit Reception(Dataset &data, QObject *parent = nullptr);
    ~Reception() override;

    // Starts on port with records of layout, newestCapacity of them kept for the follow
    // view; the dataset begins a reception. Any earlier session is let go.
    void start(const QString &port, int baudrate, const RecordLayout &layout, qsizetype newestCapacity);
    // Ends the worker, takes in every record it framed and makes them the dataset. A
    // capture that could not be read back sets *error (the records are then in memory).
    void stop(QString *error = nullptr);
    bool isRunning() const { return m_running; }
    Dataset &data() const { return m_data; }
    // The current or last session (null before the first).
    LiveSession *session() const { return m_session.get(); }

    // One refresh tick: the batches that arrived are counted, the dataset takes in what
    // the capture holds. Returns the number of records newly counted.
    qsizetype tick();
    // The refresh and reception rates, once a second of ticks has passed (see RateMeter).
    bool rates(double *fps, double *pps);
    RateMeter &rateMeter() { return m_rates; }

    // Records of the current or last reception that no file holds (no capture file, or
    // its failure), until they are saved or the user lets them go.
    qint64 recordsOnlyInMemory() const;
    void setSettled() { m_settled = true; }

    // Whether new receptions ride out a lost link (see SerialReaderThread::setReconnect);
    // each gap goes beside the capture file as it happens (NAME.dat.events.json).
    void setReconnect(bool reconnect) { m_reconnect = reconnect; }
    bool reconnects() const { return m_reconnect; }

    // The folder new receptions are captured to; empty: no capture file.
    void setCaptureDir(const QByteArray &dir) { m_captureDir = dir; }
    const QByteArray &captureDir() const { return m_captureDir; }

    static double monotonicSeconds();

    // While capturing: a warning when the capture folder's free space lasts less than
    // ten minutes at recordsPerSecond; else empty.
    QString diskWarning(double recordsPerSecond) const;
    // The same for freeBytes taken at bytesPerSecond.
    static QString diskWarning(qint64 freeBytes, double bytesPerSecond);

signals:
    // The worker failed (a port error); the reception should stop.
    void failed(const QString &port, const QString &message);
    // The link was lost and is being opened again (attempt 1 on the loss), and is back.
    void linkLost(int attempt);
    void linkRestored(double seconds);
    // See LiveSession::note.
    void note(const QString &text);

private:
    Dataset &m_data;
    std::unique_ptr<LiveSession> m_session;
    RateMeter m_rates;
    QByteArray m_captureDir;
    bool m_running = false;
    bool m_reconnect = false;
    bool m_settled = false; // the records went to a file the user chose, or were let go
};
