#pragma once

#include "records/minmaxpyramid.h"
#include "records/recordtable.h"

#include <QObject>

#include <atomic>
#include <thread>

// The level-of-detail data of one loaded table: min/max pyramids of the plotted fields
// and of the track (longitude and latitude over the records with a position, or over
// all records when none has one). Built on a thread of its own, in slices; destroying
// the object cancels the build and waits for the thread, so opening another file ends
// the work for the last one at once.
class LodBuild : public QObject
{
    Q_OBJECT

public:
    struct Result
    {
        QList<MinMaxPyramid> fields; // in the order asked for
        MinMaxPyramid lon, lat;      // empty without a track
        bool onlyValid = false;      // whether the track's pyramids leave out records without a position
    };

    // lonField/latField -1: no track.
    LodBuild(RecordTable table, QList<int> fields, int lonField, int latField, QObject *parent = nullptr);
    ~LodBuild() override;

    // Starts the build on its thread; finished() comes on this object's thread.
    void start();
    // Builds on the calling thread (small tables).
    void run();
    double progress() const;
    bool isDone() const { return m_done.load(); }
    const Result &result() const { return m_result; }

signals:
    void finished();

private:
    RecordTable m_table;
    QList<int> m_fields;
    int m_lonField, m_latField;
    Result m_result;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_done{false};
    std::atomic<qint64> m_progress{0};
    qint64 m_work = 1;
    std::thread m_thread;
};
