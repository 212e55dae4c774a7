#pragma once

#include "analysis/handoff.h"
#include "exports/exportpath.h"
#include "records/recordtable.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <thread>

// One export on a thread of its own: the work sees a cancel and counts its progress;
// its end is reported on the owner's thread (finished). Destroying the job cancels it
// and waits for the thread, so a target is never left half written by a job that was
// given up.
class ExportJob : public QObject
{
    Q_OBJECT

public:
    // The work writes to the target and returns false with *error set on failure.
    using Work = std::function<bool(ExportJob &job, QString *error)>;

    // total: what done() counts to; 0 where there is nothing to count (a busy bar).
    ExportJob(qint64 total, Work work, QObject *parent = nullptr);
    ~ExportJob() override;

    void cancel() { m_cancel.store(true); }
    bool isCancelled() const { return m_cancel.load(); }
    const std::atomic<bool> *cancelFlag() const { return &m_cancel; }
    void setDone(qint64 done) { m_done.store(done); }
    qint64 total() const { return m_total; }
    // 0..1, or -1 without a total.
    double progress() const { return m_total > 0 ? double(m_done.load()) / double(m_total) : -1; }

    // The records [first, last] of table as CSV at path (as the system spells it);
    // source names the records' file, for a cut by another program meanwhile.
    static Work csvRange(RecordTable table, qsizetype first, qsizetype last, QByteArray path, QString source);
    // The same in any format of the export path (options.first/last: the range).
    static Work records(RecordTable table, exportpath::Format format, exportpath::Options options, QByteArray path);

signals:
    // ok; when not, cancelled tells a cancel from a failure with its error text. A
    // cancel that came after the target was complete was too late: ok.
    void finished(bool ok, bool cancelled, const QString &error);

private:
    qint64 m_total;
    std::atomic<qint64> m_done{0};
    std::atomic<bool> m_cancel{false};
    Handoff m_handoff{this}; // before the thread: it outlives the thread's last post
    std::thread m_thread;
};
