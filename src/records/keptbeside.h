#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// What is kept beside a recording in NAME.dat.events.json: the events found and the
// bookmarks (the window's events dialog) and the gaps of a capture whose link was lost
// and came back. Each writer sets its own keys and keeps the others'.
namespace keptbeside {

inline QString fileFor(const QString &recording) { return recording + QStringLiteral(".events.json"); }

// The object in path; an empty one where there is no file. False, with *error, for a
// file that is there but does not read as one.
bool read(const QString &path, QJsonObject &out, QString *error);
// Sets keys in the object kept at path (made where there is none), keeping the
// others; saved whole or not at all.
bool update(const QString &path, const QJsonObject &keys, QString *error);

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
// The gaps of an object read; those that do not read are left out.
QList<Gap> gaps(const QJsonObject &kept);
// The gaps kept beside recording; none where nothing reads.
QList<Gap> gapsOf(const QString &recording);

} // namespace keptbeside
