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

// A file kept beside a recording (its index, events and gaps, channels), written as
// saveWith writes, but onto the name itself: a symbolic link, FIFO or device planted at
// that name is replaced, never followed or written to.
bool saveBeside(const QString &path, const QByteArray &bytes, QString *error);

// Reads a small file beside a recording or named by an option: a regular file only
// (links are followed), opened without waiting, so a FIFO or a device is refused at once
// instead of blocking, and of at most cap bytes. False with *error otherwise; *missing
// (when given) tells that nothing is at the path.
bool readSmall(const QString &path, qint64 cap, QByteArray &out, QString *error, bool *missing = nullptr);

// For writers that take a file name (HDF5, MATLAB): body writes the file at temp, in a
// hidden folder of its own beside the target, which is synced and renamed into place
// only when body succeeds; otherwise it is removed and the target stays as it was. Such
// folders left by a run that was killed are removed by the next save into the folder.
bool saveByName(const QByteArray &path, const std::function<bool(const QByteArray &temp, QString *error)> &body, QString *error);

// Writes all of data, going on after partial writes (a disk that fills part-way
// through a chunk). On failure *error gets the system's text.
bool writeAll(QIODevice &device, const char *data, qint64 size, QString *error);

// A file that takes the place of what is at a path only once it holds something worth
// keeping (a capture's first records): until publish(), whatever fails or stops, the
// path stays as it was. Made unnamed in the target's folder (a link's target is
// replaced, as saveWith does), or under a hidden name of ours where the file system has
// no unnamed files; publish() syncs it and renames it into place, and writing goes on
// through fd() after. A FIFO or device at the path is written to directly instead.
class PendingFile
{
public:
    PendingFile() = default;
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;
    ~PendingFile(); // closes fd(); a file never published is removed

    bool open(const QByteArray &path, QString *error);
    int fd() const { return m_fd; }
    bool publish(QString *error);
    bool published() const { return m_published; }
    // Closes fd() (a published file stays); false with *error where the close fails.
    bool close(QString *error);

private:
    int m_fd = -1;
    bool m_published = false;
    QByteArray m_target, m_folder, m_temp;
    unsigned m_mode = 0644;
};

// Whether two names are one file (the same device and inode: links and other paths
// count); false where either is not there.
bool sameFile(const QString &a, const QString &b);

// The prefix of the named files the fallback writes.
inline constexpr char TEMP_PREFIX[] = ".csvsave-";

} // namespace safesave
