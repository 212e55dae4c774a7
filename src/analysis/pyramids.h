#pragma once

#include "analysis/handoff.h"
#include "records/minmaxpyramid.h"
#include "records/recordtable.h"
#include "records/strideposition.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

// The level of detail of a dataset's records, however they come: min/max pyramids of
// the plotted fields and the altitude, and of the track (longitude and latitude over the
// records with a position; over all records while none has one). Built for the records
// at hand (at once for few, else on a worker, in slices, with progress and cancel) and
// extended as records are appended (a reception, a file another program writes), never
// built again for them. Lives on its owner's thread; destroying it cancels a build and
// waits for its thread.
class Pyramids : public QObject
{
    Q_OBJECT

public:
    // Up to this many records are built before the first paint.
    static constexpr qsizetype SYNC_LIMIT = qsizetype(2) << 20;
    // Records appended this many at once are built anew on the worker.
    static constexpr qsizetype GROW_ON_WORKER = qsizetype(4) << 20;

    explicit Pyramids(QObject *parent = nullptr);
    ~Pyramids() override;

    // Anew over table, for the fields roles names. A build on the worker emits started()
    // and, unless cancelled, finished(); records appended meanwhile are taken in then.
    void build(const RecordTable &table, const FieldRoles &roles);
    // What a build reads for roles: the plotted fields and the altitude, then the track
    // over valid positions (longitude, latitude).
    static QList<MinMaxPyramid::Source> sourcesFor(const FieldRoles &roles);
    // Where built (of sources, the track's last) has no position: adds the track over all
    // records. False when cancelled.
    static bool completeTrack(const RecordTable &table, const QList<MinMaxPyramid::Source> &sources,
                              QList<MinMaxPyramid> &built, const std::atomic<bool> *cancel = nullptr);
    // Pyramids built elsewhere (in the pass that made the records): those of
    // sourcesFor(roles) over table, completed (completeTrack).
    void adopt(const RecordTable &table, const FieldRoles &roles, const QList<MinMaxPyramid> &built);
    // No detail, until the next build.
    void clear();
    // Ends a build on the worker: no detail until the next build.
    void cancel();
    bool isBuilding() const { return bool(m_work); }
    // 0..100 of a build on the worker.
    int progress() const;
    // Whether they cover the records (built, not cancelled).
    bool isReady() const { return m_ready; }

    // table holds the records covered and more after them (a newer view of the same
    // growing records); newest, if given, holds the same records from newestFirst on in
    // memory, read in place of table's (see MinMaxPyramid::extend). Pages read are given
    // back, so memory does not grow with a reception.
    void extend(const RecordTable &table, const RecordTable &newest = RecordTable(), qsizetype newestFirst = 0);

    qsizetype size() const { return m_size; }
    // Different for every build: tells one track's growth from another's.
    quint64 stream() const { return m_stream; }
    // In the order of FieldRoles::pyramidFields.
    const QList<MinMaxPyramid> &fields() const { return m_fields; }
    bool hasTrack() const { return m_roles.hasTrack(); }
    bool trackOnlyValid() const;
    const MinMaxPyramid &lon() const { return trackOnlyValid() ? m_lonValid : m_lonAll; }
    const MinMaxPyramid &lat() const { return trackOnlyValid() ? m_latValid : m_latAll; }
    // The positions of every StridePositions::STRIDE-th record, for records that came
    // after a build of none (a reception); null otherwise.
    std::shared_ptr<const StridePositions> positions() const;

signals:
    void started();
    void finished();

private:
    struct Work;
    void start(Work &work, quint64 stream);
    void take(Work &work);

    FieldRoles m_roles;
    QList<MinMaxPyramid> m_fields;
    MinMaxPyramid m_lonAll, m_latAll, m_lonValid, m_latValid;
    StridePositions m_positions;
    bool m_strided = false;
    bool m_ready = false;
    qsizetype m_size = 0;
    qsizetype m_released = 0; // records before this have been given back
    quint64 m_stream = 0;
    RecordTable m_pending;     // appended during a build on the worker
    Handoff m_handoff{this};   // before the work: it outlives the worker's last post
    std::unique_ptr<Work> m_work;
};
