#pragma once

#include "analysis/channelset.h"
#include "analysis/pyramids.h"
#include "records/recordtable.h"

#include <QObject>
#include <QDateTime>
#include <QTimer>
#include <QString>

class QFileSystemWatcher;

// The records the window shows, as a document: the table, where it came from, the
// layout and columns it was read with (captured when the records are set and never read
// back from the options, which the user may change after a load), and their level of
// detail. A file is records that do not grow, or grow as another program appends to
// it; a reception is records that grow from none until it ends, and then are a file.
// The file is watched, and a cut by another program is told once.
class Dataset : public QObject
{
    Q_OBJECT

public:
    explicit Dataset(QObject *parent = nullptr);
    ~Dataset() override;

    // New records; path names them in messages and, when watch is set, is watched for
    // another program cutting the file. Emits replaced.
    void setRecords(RecordTable table, const QString &path, bool watch);
    // path as the system spells it (not necessarily UTF-8).
    void setRecords(RecordTable table, const QByteArray &path, bool watch);
    void clear() { setRecords(RecordTable(), QByteArray(), false); }
    // Another program may be appending records to the file shown (a recorder, another
    // window's capture): it is looked at every clocks::GROWTH_CHECK_MS, and whole records added
    // are taken in (grown). Ends with the next setRecords.
    void watchGrowth();
    bool isWatchingGrowth() const { return m_growth.isActive(); }
    // More of the same records (a reception's so far, or a file's that grew, which begin
    // with the ones held): nothing else changes. newest, if given, holds the same records
    // from newestFirst on in memory (see Pyramids::extend). Emits grown.
    void grow(const RecordTable &table, const RecordTable &newest = RecordTable(), qsizetype newestFirst = 0);

    // A reception of records of layout: none yet, grown as they come; capture is the file
    // it goes to (empty: none).
    void beginReception(const RecordLayout &layout, const QString &capture = QString());
    // What names the records: the file they are read from, or the capture a reception
    // goes to; "reception" for one kept in memory only.
    QString sourceName() const;
    // The reception has ended: table is every record received, now read from path
    // (empty: none) and watched there. Emits grown; replaced where table does not begin
    // with the records held (a capture that could not be read back).
    void endReception(RecordTable table, const QByteArray &path);
    bool isReceiving() const { return m_receiving; }

    // Only the track is looked at (a map): the records set from now on get the detail
    // of their positions alone, and no curves.
    void setTrackOnly(bool trackOnly) { m_trackOnly = trackOnly; }

    // The records' level of detail: built when they are set, extended as they grow.
    const Pyramids &pyramids() const { return m_pyramids; }
    // Ends a build of the detail under way; the panels keep their preview.
    void cancelDetail();

    // The records as the tools see them: with the channel set applied.
    const RecordTable &records() const { return m_shown; }
    // As read (the device's records): what a .dat file is saved from.
    const RecordTable &rawRecords() const { return m_table; }

    // Calibration and derived channels for the records, from now on (see ChannelSet; an
    // identity set or one for another layout changes nothing). Applied at once to few
    // records, else on a worker (channelsApplied when done); a reception's records are
    // shown as they come, and with the set once it has ended.
    // apply false: kept for the next records set (or the end of the reception) only.
    void setChannels(const ChannelSet &channels, bool apply = true);
    const ChannelSet &channels() const { return m_channels; }
    // Whether records() have the channel set applied (its names, units and channels
    // describe them): not while it is applied on the worker, nor during a reception.
    bool showsChannels() const { return m_channels.layout() == m_table.layout() && m_shown.layout() == m_channels.appliedLayout(); }
    bool isApplyingChannels() const { return bool(m_applying); }
    // Applied records are held in memory: a set whose records would take more than this
    // (half the memory of the computer by default) is not applied, and said so.
    void setChannelMemoryLimit(qint64 bytes) { m_channelMemoryLimit = bytes; }
    // Why the channel set is not applied to records(), when it was refused; else empty.
    const QString &channelsRefused() const { return m_channelsRefused; }
    // For a search of the records as read with the channel set (ChannelSet::findRuns):
    // the stretches the condition cannot hold in, told by the detail where it is built
    // over the same values; empty where it cannot tell.
    ChannelSet::MayHold blocksFor(const QString &condition) const;
    const RecordLayout &layout() const { return m_table.layout(); }
    const ColumnConfig &columns() const { return m_columns; }
    const QString &path() const { return m_path; }
    // When the last of the records came, for records the file does not date (a
    // reception's, part of which may be in memory only); invalid: the file's own time.
    const QDateTime &endedAt() const { return m_endedAt; }
    void setEndedAt(const QDateTime &at) { m_endedAt = at; }
    const QByteArray &pathBytes() const { return m_pathBytes; }
    qsizetype size() const { return m_shown.size(); }
    bool isEmpty() const { return m_shown.isEmpty(); }

    // What the fields are for (see fieldRoles).
    const FieldRoles &roles() const { return m_roles; }
    // The plotted fields (at most three) and their curve names.
    const QList<int> &plottedFields() const { return m_roles.channels; }
    // A field of the layout by name; -1 where the layout has none.
    int field(const QString &name) const { return m_table.layout().indexOf(name); }
    // The day the records begin on: see readouts::firstTimeOfDay.
    int firstTimeOfDay() const { return m_firstTime; }
    bool hasTrack() const { return m_roles.hasTrack(); }

    // When most records lack the start marker: the text that says so; else empty.
    QString markerHint() const;
    // What the user should know of the records shown: a channel set refused, else the
    // marker hint.
    QString hint() const { return m_channelsRefused.isEmpty() ? markerHint() : m_channelsRefused; }
    // The text of a cut the watch has seen, once; empty when there is none (or it was
    // told already).
    QString takeShrinkReport();

    static QString markerHintText();
    static QString channelsRefusedStart(); // how channelsRefused() begins

signals:
    void replaced();
    void grown();
    // A build of the detail on the worker (large records), its progress in percent, and
    // its end (built, or cancelled).
    void detailStarted();
    void detailProgress(int percent);
    void detailFinished();
    // The file was cut by another program after it was opened.
    void shrank();
    // records() now have the channel set applied (after a build on the worker, or a
    // change of the set): every view shows them anew.
    void channelsApplied();

private:
    // keepShown: the records shown stay until the set is applied, where they have its
    // layout (more of the same records, or the same records with another set).
    void applyChannels(bool told, bool keepShown = false);
    // Detail for the records shown: built now (or started on the worker), built already
    // over them, or left for later (the pass that applies channels builds it).
    enum class Detail { Build, Built, Later };
    void show(const RecordTable &shown, Detail detail = Detail::Build, const QList<MinMaxPyramid> &built = {});

    RecordTable m_table;
    RecordTable m_shown;
    ChannelSet m_channels;
    bool m_trackOnly = false;
    struct Applying;
    Handoff m_handoff{this}; // before the work: it outlives the worker's last post
    std::unique_ptr<Applying> m_applying;
    quint64 m_applyRound = 0;
    qint64 m_channelMemoryLimit;
    QString m_channelsRefused;
    QTimer m_reapply;
    ColumnConfig m_columns;
    FieldRoles m_roles;
    int m_firstTime = -1;
    QString m_path;
    QByteArray m_pathBytes;
    QFileSystemWatcher *m_watcher;
    QTimer m_growth;
    Pyramids m_pyramids;
    QTimer m_progress;
    bool m_receiving = false;
    QDateTime m_endedAt;
    QString m_capture; // of the reception under way
    quint64 m_watchedDevice = 0, m_watchedInode = 0;
    bool m_shrinkTold = false;
};
