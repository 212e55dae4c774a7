#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;

// Saving a file so that a failure, a cancel or a crash never leaves an existing file at
// the path truncated or half written, and never leaves a stray file behind.
namespace safesave {

// Writes a file through body. For a regular file (or a new one) the bytes go to an
// unnamed file in the target's folder that gets a name only once it is complete and
// synced, and is then renamed into place; a crash before that leaves nothing behind.
// Where the file system has no unnamed files, a hidden ".csvsave-XXXXXX" file beside it
// is used instead, and such files left by a crash of an earlier run are removed.
// A symbolic link stays a link: its target is replaced. A path that exists but is not
// a regular file (a device, a FIFO) is written directly, since a rename cannot replace
// it; it is opened without waiting, so a FIFO that nobody reads is refused at once.
// body returns false with *error set on failure; other failures set *error to the
// system's text. path is the name as the system spells it (not necessarily UTF-8).
bool saveWith(const QByteArray &path, const std::function<bool(QIODevice &, QString *)> &body, QString *error);
bool saveWith(const QString &path, const std::function<bool(QIODevice &, QString *)> &body, QString *error);

// For writers that take a file name (HDF5, MATLAB): body writes the file at temp, a
// new name beside the target, which is synced and renamed into place only when body
// succeeds; otherwise it is removed and the target stays as it was.
bool saveByName(const QByteArray &path, const std::function<bool(const QByteArray &temp, QString *error)> &body, QString *error);

// Writes all of data, going on after partial writes (a disk that fills part-way
// through a chunk). On failure *error gets the system's text.
bool writeAll(QIODevice &device, const char *data, qint64 size, QString *error);

// The prefix of the named files the fallback writes.
inline constexpr char TEMP_PREFIX[] = ".csvsave-";

} // namespace safesave
