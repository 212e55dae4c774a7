#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QStringList>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// What is kept beside a recording in NAME.dat.events.json: the events found and the
// bookmarks (the window's events dialog) and the gaps of a capture whose link was lost
// and came back. Each writer sets its own keys and keeps the others'.
namespace keptbeside {

inline QString fileFor(const QString &recording) { return recording + QStringLiteral(".events.json"); }

// The most that is read of it.
inline constexpr qint64 MAX_BYTES = qint64(64) << 20;

// The object in path; an empty one where there is no file. False, with *error, for a
// file that is there but does not read as one (or is no regular file, or too large).
bool read(const QString &path, QJsonObject &out, QString *error);
// Sets keys in the object kept at path (made where there is none), after taking away
// those in remove, keeping the others; saved whole or not at all, onto the name itself
// (safesave::saveBeside).
bool update(const QString &path, const QJsonObject &keys, QString *error, const QStringList &remove = {});

// A time without records: the link to the device was lost after afterRecord records
// (counting from the recording's first) at start, for seconds; open: it never came back
// before the capture ended (seconds then run to the end).
struct Gap
{
    qint64 afterRecord = 0;
    QDateTime start;
    double seconds = 0;
    bool open = false;
};
QJsonArray toJson(const QList<Gap> &gaps);
// The gaps of an object read (none where it has none). False, with *error and no
// gaps, where any of them is not a whole record number and a duration.
bool gaps(const QJsonObject &kept, QList<Gap> &out, QString *error);
// The gaps kept beside recording: none where nothing is kept; false with *error (naming
// the file) where what is kept does not read, or (records >= 0) does not fit a recording
// of that many records: a gap after its end, gaps out of order, or longer than years.
bool gapsOf(const QString &recording, QList<Gap> &out, QString *error, qint64 records = -1);

// When a capture began (UTC), kept beside it from its first records on: what dates its
// records, whatever happens to the file's times. Invalid where none is kept.
QDateTime startOf(const QString &recording);
bool keepStart(const QString &recording, const QDateTime &start, QString *error);

// A new capture is about to take recording's name: gaps kept for what was there before
// are dropped. A kept file that does not read is set aside (NAME.events.json.unreadable)
// and *note says so. False, with *note, only where it could be neither read nor moved.
bool startCapture(const QString &recording, QString *note);

// The gaps of one capture, kept beside it as they happen: an open gap at the loss,
// completed at the return, so that a capture killed meanwhile keeps what it had. Safe to
// call from the receiving thread while others read gaps(). An empty name keeps them in
// memory only.
class GapLog
{
public:
    explicit GapLog(QString recording);
    // From now on kept beside recording (those so far are saved there at once).
    bool attach(const QString &recording, QString *error);
    bool lost(qint64 afterRecord, QString *error);
    bool restored(double seconds, QString *error);
    // At the end of the capture: a gap still open runs to now.
    bool finish(QString *error);
    QList<Gap> gaps() const;

private:
    bool save(QString *error);

    QString m_recording;
    mutable QMutex m_mutex;
    QList<Gap> m_gaps;
    QElapsedTimer m_lostFor;
};

} // namespace keptbeside
