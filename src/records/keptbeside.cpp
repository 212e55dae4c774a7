/*
 * Reads and rewrites the JSON object that lies beside a recording, and logs a running capture's
 * gaps into it. read() parses the object and update() merges keys into what read() gives, so a
 * change to one key leaves the others standing. gapsOf() passes the object through gaps() and then
 * checks the list as a whole. GapLog holds its gaps under a mutex and rewrites the full list
 * through update() whenever a gap opens or closes.
 */
#include "records/keptbeside.h"

#include "records/safesave.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <QJsonArray>
#include <QJsonDocument>

namespace keptbeside {

bool read(const QString &path, QJsonObject &out, QString *error)
{
    out = QJsonObject();
    QByteArray bytes;
    bool missing = false;
    if (!safesave::readSmall(path, MAX_BYTES, bytes, error, &missing)) {
        // A missing file counts as success with an empty object, so the error text left by the
        // failed read is wiped.
        if (missing)
            error->clear();
        return missing;
    }
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    // Valid JSON whose top level is an array also lands here; only a null document has parse error
    // text to pass on.
    if (!doc.isObject()) {
        *error = doc.isNull() ? parse.errorString() : QStringLiteral("not a JSON object");
        return false;
    }
    out = doc.object();
    return true;
}

bool update(const QString &path, const QJsonObject &keys, QString *error, const QStringList &remove)
{
    // Only a file of ours is read and kept: a link, FIFO or device planted at the name is
    // neither followed nor read, and the new file takes its place.
    QJsonObject kept;
    struct stat st {};
    // lstat looks at a link itself, not at its target. A name that does not exist fails the call
    // and goes on to read(), which yields an empty object.
    const bool planted = ::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode);
    // An existing file that does not parse stops the update here, before anything is written over
    // it.
    if (!planted && !read(path, kept, error))
        return false;
    // Removal comes first, so a key given in both remove and keys ends up with its new value.
    for (const QString &k : remove)
        kept.remove(k);
    for (auto k = keys.begin(); k != keys.end(); ++k)
        kept.insert(k.key(), k.value());
    return safesave::saveBeside(path, QJsonDocument(kept).toJson(), error);
}

QJsonArray toJson(const QList<Gap> &gaps)
{
    QJsonArray out;
    for (const Gap &g : gaps) {
        // Seconds are rounded to the millisecond: 12.34567 becomes 12346 / 1000 = 12.346.
        QJsonObject o{{"after_record", g.afterRecord},
                      {"start", g.start.toUTC().toString(Qt::ISODateWithMs)},
                      {"seconds", std::round(g.seconds * 1000) / 1000}};
        // Written only when true; gaps() takes a missing "open" as false.
        if (g.open)
            o.insert("open", true);
        out.append(o);
    }
    return out;
}

bool gaps(const QJsonObject &kept, QList<Gap> &out, QString *error)
{
    out.clear();
    const QJsonValue all = kept.value("gaps");
    if (all.isUndefined())
        return true;
    if (!all.isArray()) {
        *error = QStringLiteral("\"gaps\" is not a list");
        return false;
    }
    // Record numbers are whole and within what a double holds exactly; a number read
    // past that would be said as some other record.
    constexpr double MAX_RECORD = 9007199254740992.0;
    for (const QJsonValue &v : all.toArray()) {
        const QJsonObject o = v.toObject();
        // A missing or non-numeric value turns into -1, which the range tests below refuse.
        const double after = o.value("after_record").toDouble(-1), seconds = o.value("seconds").toDouble(-1);
        // 12.5 fails because its floor is 12. The comparisons are negated as a whole so that a NaN
        // would fail them too.
        if (!v.isObject() || !(after >= 0 && after <= MAX_RECORD && after == std::floor(after)) || !(seconds >= 0 && std::isfinite(seconds))) {
            *error = QStringLiteral("gap %1 is not a record number and a duration").arg(out.size() + 1);
            out.clear();
            return false;
        }
        // The cast is exact after the check above. A start that does not parse is not refused: the
        // gap is kept with an invalid time.
        out.append({qint64(after), QDateTime::fromString(o.value("start").toString(), Qt::ISODateWithMs), seconds,
                    o.value("open").toBool(false)});
    }
    return true;
}

bool gapsOf(const QString &recording, QList<Gap> &out, QString *error, qint64 records)
{
    QJsonObject kept;
    QString why;
    out.clear();
    if (read(fileFor(recording), kept, &why) && gaps(kept, out, &why)) {
        why.clear(); // a file that is not there reads as one of no gaps
        constexpr double YEARS = 10 * 366 * 86400.0;
        // Two gaps may share a record number; only a step backwards is refused. With records =
        // 100, a gap after record 100 passes and one after 101 does not. The loop runs on after a
        // misfit, so the last one found is the one reported.
        qint64 before = 0;
        for (const Gap &g : std::as_const(out)) {
            if (records >= 0 && g.afterRecord > records)
                why = QStringLiteral("a gap after record %1 of %2").arg(g.afterRecord).arg(records);
            else if (g.afterRecord < before)
                why = QStringLiteral("the gaps are not in the order of their records");
            else if (g.seconds > YEARS)
                why = QStringLiteral("a gap of %1 s").arg(g.seconds);
            before = g.afterRecord;
        }
        if (why.isEmpty())
            return true;
        out.clear();
    }
    *error = QStringLiteral("%1: %2").arg(fileFor(recording), why);
    return false;
}

QDateTime startOf(const QString &recording)
{
    QJsonObject kept;
    QString error;
    // An unreadable file and a missing start look the same to the caller: an invalid time.
    if (!read(fileFor(recording), kept, &error))
        return {};
    QDateTime start = QDateTime::fromString(kept.value("capture_start").toString(), Qt::ISODateWithMs);
    return start.isValid() ? start.toUTC() : QDateTime();
}

bool keepStart(const QString &recording, const QDateTime &start, QString *error)
{
    return update(fileFor(recording), {{"capture_start", start.toUTC().toString(Qt::ISODateWithMs)}}, error);
}

bool startCapture(const QString &recording, QString *note)
{
    const QString path = fileFor(recording);
    QJsonObject kept;
    QString why;
    if (!read(path, kept, &why)) {
        // Not ours to read, so not ours to lose: it is kept under a name of its own, never
        // over one set aside before.
        QString aside;
        // Starts as EEXIST so that the loop is entered; any other result, success included, ends
        // it.
        int failed = EEXIST;
        for (int n = 1; n <= 1000 && failed == EEXIST; ++n) {
            aside = path + QStringLiteral(".unreadable") + (n == 1 ? QString() : QStringLiteral("-%1").arg(n));
            // RENAME_NOREPLACE makes the system refuse a taken name in the same step as the move,
            // so no file can slip in between a check and the rename. The names tried are
            // .unreadable, .unreadable-2 and so on.
            failed = ::renameat2(AT_FDCWD, QFile::encodeName(path).constData(), AT_FDCWD, QFile::encodeName(aside).constData(),
                                 RENAME_NOREPLACE) == 0
                ? 0
                : errno;
        }
        if (failed != 0) {
            *note = QStringLiteral("%1 (%2) could not be set aside: %3").arg(path, why, QString::fromLocal8Bit(std::strerror(failed)));
            return false;
        }
        *note = QStringLiteral("%1 did not read (%2); it was set aside as %3").arg(path, why, aside);
        return true;
    }
    // Nothing to drop means nothing is written, so no file is made where there was none.
    if (!kept.contains("gaps") && !kept.contains("capture_start"))
        return true;
    if (!update(path, {}, &why, {QStringLiteral("gaps"), QStringLiteral("capture_start")})) {
        *note = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    return true;
}

GapLog::GapLog(QString recording)
    : m_recording(std::move(recording))
{
}

bool GapLog::attach(const QString &recording, QString *error)
{
    {
        // The lock ends with this block because save() takes the same mutex, which is not
        // recursive: calling it while locked would deadlock.
        QMutexLocker lock(&m_mutex);
        m_recording = recording;
        if (m_gaps.isEmpty())
            return true;
    }
    return save(error);
}

bool GapLog::save(QString *error)
{
    // Held through the write, so saves from two threads follow one another and each stores the
    // list as it is at that moment; gaps() waits meanwhile.
    QMutexLocker lock(&m_mutex);
    if (m_recording.isEmpty())
        return true;
    return update(fileFor(m_recording), {{"gaps", toJson(m_gaps)}}, error);
}

bool GapLog::lost(qint64 afterRecord, QString *error)
{
    {
        QMutexLocker lock(&m_mutex);
        // Saved with 0 seconds and open set, which is what the file shows until restored() or
        // finish() fills in the length.
        m_gaps.append({afterRecord, QDateTime::currentDateTimeUtc(), 0, true});
        m_lostFor.start();
    }
    return save(error);
}

bool GapLog::restored(double seconds, QString *error)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_gaps.isEmpty() || !m_gaps.last().open)
            return true;
        // The length comes from the caller here, not from m_lostFor.
        m_gaps.last().seconds = seconds;
        m_gaps.last().open = false;
    }
    return save(error);
}

bool GapLog::finish(QString *error)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_gaps.isEmpty() || !m_gaps.last().open)
            return true;
        // open stays set, so the saved gap still says that the link never came back.
        m_gaps.last().seconds = double(m_lostFor.elapsed()) / 1000.0;
    }
    return save(error);
}

QList<Gap> GapLog::gaps() const
{
    QMutexLocker lock(&m_mutex);
    QList<Gap> out = m_gaps;
    // The running length goes into the copy only; the stored gap keeps its value.
    if (!out.isEmpty() && out.last().open)
        out.last().seconds = double(m_lostFor.elapsed()) / 1000.0;
    return out;
}

} // namespace keptbeside
