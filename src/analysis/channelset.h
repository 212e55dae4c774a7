#pragma once

#include "records/blockindex.h"
#include "records/rangestats.h"
#include "records/recordtable.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// What the user makes of a layout's fields: each field's display name, unit and
// calibration (value = raw × scale + offset), and derived channels computed per record
// from an expression (muparser's infix syntax) over the calibrated fields and the
// channels defined before it. Identity by default: nothing changes until the user
// sets something.
//
// Applied to records, a channel set gives records of a layout of its own: the fields
// in their order (a calibrated one as a double, under its own name), then one double
// for each derived channel. Every tool then works on them as on any records.
class ChannelSet
{
public:
    struct Field
    {
        QString name;  // as stored in the layout
        QString label; // as shown; the name when empty
        QString unit;
        double scale = 1, offset = 0;
        bool isIdentity() const { return scale == 1 && offset == 0; }
    };
    struct Channel
    {
        QString name, unit, expression;
        QString color;     // #RRGGBB; empty: the next free one
        bool shown = true; // on the waveform
    };

    ChannelSet() = default;
    explicit ChannelSet(const RecordLayout &layout);

    const RecordLayout &layout() const { return m_layout; }
    const QList<Field> &fields() const { return m_fields; }
    const QList<Channel> &channels() const { return m_channels; }
    // True when applying it would change nothing.
    bool isIdentity() const;

    // Each check says what is wrong in one line naming the field or channel, or sets
    // nothing and returns true.
    bool setCalibration(const QString &field, double scale, double offset, QString *error);
    bool setUnit(const QString &name, const QString &unit, QString *error);
    bool setLabel(const QString &field, const QString &label, QString *error);
    // A derived channel after those there are; its expression may use the fields and
    // the channels before it.
    bool addChannel(const Channel &channel, QString *error);
    // All derived channels at once, in order: a reference to a later one is told as such.
    bool setChannels(const QList<Channel> &channels, QString *error);
    // Checks every channel's expression anew (after a change of names before it).
    bool check(QString *error) const;
    // Checks one expression as typed, as the channel at index (its names before it):
    // empty when it reads, else what is wrong, with *position (0-based) where.
    QString checkExpression(const QString &expression, qsizetype index, int *position = nullptr) const;
    // The names an expression may read that it does name: identifiers in it, as muparser
    // reads them (not the exponent of a number). Defining only these keeps a set's cost
    // linear in its channels.
    static QStringList namesIn(const QString &expression);

    // A set's size: more would be no one's measurement, and costs memory for each block.
    static constexpr int MAX_CHANNELS = 256;
    static constexpr int MAX_EXPRESSION = 4096;
    // A file of the most channels of the longest expressions, in any script, fits.
    static constexpr qint64 MAX_FILE_BYTES = qint64(8) << 20;

    // The layout of the applied records (see above); the layout itself for an identity set.
    RecordLayout appliedLayout() const;
    // Of those, the fields computed (calibrated, and the channels): what applied records
    // hold in memory beside the records as read.
    RecordLayout computedLayout() const;
    // Records [first, first + count) of table (of layout()) with the set applied: the
    // records as read, and the computed fields in memory. Returns false when cancel was
    // raised.
    // A pass over the applied records while they are made: begin(out) before any is
    // written, then written(from, to) for each stretch of them, on the thread that wrote
    // it, while it is in the cache. Stretches begin at multiples of 8192 records (and so
    // at any smaller power of two) and end there or at the last record.
    struct Pass
    {
        std::function<void(const RecordTable &)> begin;
        std::function<void(qsizetype, qsizetype)> written;
    };
    bool apply(const RecordTable &table, qsizetype first, qsizetype count, RecordTable &out,
               const std::atomic<bool> *cancel = nullptr, const Pass &pass = {}) const;
    RecordTable apply(const RecordTable &table) const;
    // Applied records are held in memory: those of a set are applied only up to this
    // many bytes, half the computer's memory.
    static qint64 memoryLimit();
    // The statistics of every field and channel of the applied layout over the records
    // [first, last] of table (finite values only; the coordinates and altitude of records
    // with a position only, those left out counted in noPosition), without the applied
    // records being kept, on threads threads. False when cancel was raised.
    bool stats(const RecordTable &table, qsizetype first, qsizetype last, QList<FieldStats> &out, int threads = 2,
               const std::atomic<bool> *cancel = nullptr) const;
    // Events: the runs of consecutive records in [first, last] of table where condition
    // (an expression over the fields and channels) is true (not zero, not NaN), of at
    // least minRecords records, as inclusive [first, last] pairs in record order. A
    // condition that does not read: false and *error what is wrong.
    // mayHold, if given, tells for records [from, to) whether the condition can hold in
    // any of them (false: they are not read; see conditionbounds). learn, if given,
    // learns the raw bounds of the fields that comparisons of fields with numbers read
    // over the whole blocks read.
    using Run = std::pair<qsizetype, qsizetype>;
    using MayHold = std::function<bool(qsizetype from, qsizetype to)>;
    bool findRuns(const RecordTable &table, qsizetype first, qsizetype last, const QString &condition, qsizetype minRecords,
                  QList<Run> &out, QString *error, int threads = 2, const std::atomic<bool> *cancel = nullptr,
                  const MayHold &mayHold = {}, BlockIndex *learn = nullptr) const;
    // The unit of a field or channel of the applied layout; empty where none is set.
    QString unitOf(const QString &name) const;

    // As saved beside a recording (NAME.dat.channels.json) and as remembered.
    QJsonObject toJson() const;
    // A set for layout from a saved one; names of fields the layout lacks, a malformed
    // channel or a value of the wrong kind: *error says what, and false.
    static bool fromJson(const QJsonObject &json, const RecordLayout &layout, ChannelSet &out, QString *error);
    static bool fromFile(const QString &path, const RecordLayout &layout, ChannelSet &out, QString *error);
    bool save(const QString &path, QString *error) const;
    // The file beside a recording.
    static QString fileFor(const QString &recording) { return recording + QStringLiteral(".channels.json"); }

    // The field named name among fields(), or -1.
    int fieldIndex(const QString &name) const;

private:
    bool checkName(const QString &name, QString *error) const;
    bool nameTaken(const QString &name, qsizetype before) const;

    RecordLayout m_layout;
    QList<Field> m_fields;
    QList<Channel> m_channels;
};
