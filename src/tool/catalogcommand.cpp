#include "tool/catalogcommand.h"

#include "exports/trackclock.h"
#include "exports/trackwriter.h"
#include "records/keptbeside.h"
#include "records/recordtable.h"
#include "records/safesave.h"

#include <QFile>
#include <QSet>
#include <QFileInfo>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace catalogcommand {

namespace {

constexpr qsizetype SLICE = qsizetype(1) << 16;

struct Row
{
    QString path, layout;
    qint64 records = 0, bytes = 0;
    QByteArray start, end; // empty: no record has a time
    qint64 seconds = -1;
    qint64 fixes = 0;
    double west = 0, south = 0, east = 0, north = 0; // of the fixes, when there are any
    qint64 gaps = 0; // -1: what is kept beside it does not read
};

// Whether the records read as the layout says: a file of another layout, or not of
// records at all, gives times that are no times of day and positions off the globe.
// A sample of up to 256 records, spread over the file; most must make sense.
bool readsAs(const RecordTable &table)
{
    const RecordLayout &layout = table.layout();
    const FieldRoles roles = fieldRoles(layout);
    const int time = layout.indexOf(gps::TIME);
    if (!roles.hasTrack() || time < 0)
        return true; // nothing to tell a V1 record from noise by
    const qsizetype n = table.size(), samples = std::min<qsizetype>(n, 256);
    qsizetype sensible = 0;
    for (qsizetype s = 0; s < samples; ++s) {
        const qsizetype r = samples > 1 ? s * (n - 1) / (samples - 1) : 0;
        const quint32 t = quint32(table.number(r, time));
        const double lat = table.number(r, roles.latitude), lon = table.number(r, roles.longitude);
        const bool clock = t == 0 || (t / 10000 <= 23 && t / 100 % 100 <= 59 && t % 100 <= 59);
        if (clock && std::abs(lat) <= 90 && std::abs(lon) <= 180)
            ++sensible;
    }
    return 2 * sensible > samples;
}

// A path as the catalog writes it: UTF-8 as it is; a byte that is not UTF-8 as \xHH and
// a backslash as \\, so that every name the system may give can be spelt back to it.
QString usablePath(const QByteArray &path)
{
    QString out;
    const char *p = path.constData(), *end = p + path.size();
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        int n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n > 1 && end - p >= n) {
            const QString decoded = QString::fromUtf8(p, n);
            if (decoded.size() >= 1 && !decoded.contains(QChar::ReplacementCharacter) && decoded.toUtf8() == QByteArray(p, n)) {
                out += decoded;
                p += n;
                continue;
            }
        }
        if (n == 1 && c != '\\')
            out += QChar(c);
        else if (c == '\\')
            out += QStringLiteral("\\\\");
        else
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QChar(u'0'));
        ++p;
    }
    return out;
}

// The row of one recording, or what it is not.
std::optional<Row> rowOf(const QByteArray &path, const RecordLayout &layout, QString *why)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = QStringLiteral("not a regular file");
        return std::nullopt;
    }
    QString error;
    const RecordTable table = RecordTable::open(path, layout, &error);
    if (!error.isEmpty()) {
        *why = error;
        return std::nullopt;
    }
    if (table.isEmpty()) {
        *why = QStringLiteral("no whole %1 record").arg(layout.name());
        return std::nullopt;
    }
    if (!readsAs(table)) {
        *why = QStringLiteral("its records do not read as %1 (times of day and positions make no sense)").arg(layout.name());
        return std::nullopt;
    }
    Row row;
    row.path = usablePath(path);
    row.layout = layout.name();
    row.records = table.size();
    row.bytes = qint64(st.st_size);
    const FieldRoles roles = fieldRoles(layout);
    const bool timed = layout.indexOf(gps::TIME) >= 0;
    // The day of the first time, by the rule every export of the recording uses.
    const QDate day = timed ? cli::recordingDay(path, table) : QDate();
    if (timed && !day.isValid())
        throw cli::Failure(QStringLiteral("stopped"));
    track::Clock clock(table, day);
    qint64 first = -1, last = -1;
    double west = std::numeric_limits<double>::infinity(), east = -west, south = west, north = -west;
    const int lonOffset = roles.hasTrack() ? layout.fields()[roles.longitude].offset : -1;
    const int latOffset = roles.hasTrack() ? layout.fields()[roles.latitude].offset : -1;
    for (qsizetype from = 0; from < table.size(); from += SLICE) {
        if (cli::stop_requested)
            throw cli::Failure(QStringLiteral("stopped"));
        const qsizetype n = std::min(SLICE, table.size() - from);
        table.populate(from, n);
        for (qsizetype r = from; r < from + n; ++r) {
            if (timed) {
                if (const qint64 stamp = clock.advance(r); stamp >= 0) {
                    if (first < 0)
                        first = stamp;
                    last = stamp;
                }
            }
            if (lonOffset >= 0) {
                const float lon = table.raw<float>(r, lonOffset), lat = table.raw<float>(r, latOffset);
                if (track::isFix(lon, lat)) {
                    ++row.fixes;
                    west = std::min<double>(west, lon), east = std::max<double>(east, lon);
                    south = std::min<double>(south, lat), north = std::max<double>(north, lat);
                }
            }
        }
        table.release(from, n);
    }
    cli::checkNotShrunk(path, table);
    if (first >= 0) {
        row.start = clock.text(first);
        row.end = clock.text(last);
        row.seconds = last - first;
    }
    if (row.fixes > 0)
        row.west = west, row.south = south, row.east = east, row.north = north;
    QList<keptbeside::Gap> gaps;
    QString gapsWhy;
    if (keptbeside::gapsOf(QFile::decodeName(path), gaps, &gapsWhy, row.records)) {
        row.gaps = gaps.size();
    } else {
        row.gaps = -1;
        cli::say(QStringLiteral("%1: gaps unknown: %2\n").arg(cli::displayName(path), gapsWhy));
    }
    return row;
}

// A CSV field: quoted where it holds a comma, a quote or a line break.
QByteArray csvField(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    if (!utf8.contains(',') && !utf8.contains('"') && !utf8.contains('\n') && !utf8.contains('\r'))
        return utf8;
    return '"' + utf8.replace("\"", "\"\"") + '"';
}

// A float's degrees, as many digits as tell it apart (and as JSON shows them too).
QByteArray degrees(double v)
{
    return QByteArray::number(v, 'g', 9);
}
double jsonDegrees(double v)
{
    return degrees(v).toDouble();
}

QByteArray csvOf(const QList<Row> &rows)
{
    QByteArray out = "path,layout,records,bytes,start,end,duration_s,fixes,west,south,east,north,gaps\n";
    for (const Row &r : rows) {
        out += csvField(r.path) + ',' + r.layout.toUtf8() + ',' + QByteArray::number(r.records) + ',' + QByteArray::number(r.bytes) + ','
            + r.start + ',' + r.end + ',' + (r.seconds >= 0 ? QByteArray::number(r.seconds) : QByteArray()) + ','
            + QByteArray::number(r.fixes) + ',';
        if (r.fixes > 0)
            out += degrees(r.west) + ',' + degrees(r.south) + ',' + degrees(r.east) + ',' + degrees(r.north) + ',';
        else
            out += ",,,,";
        out += (r.gaps >= 0 ? QByteArray::number(r.gaps) : QByteArray()) + '\n';
    }
    return out;
}

QByteArray jsonOf(const QList<Row> &rows)
{
    QJsonArray all;
    auto orNull = [](bool has, const QJsonValue &v) { return has ? v : QJsonValue(); };
    for (const Row &r : rows) {
        all.append(QJsonObject{{"path", r.path},
                               {"layout", r.layout},
                               {"records", r.records},
                               {"bytes", r.bytes},
                               {"start", orNull(!r.start.isEmpty(), QString::fromLatin1(r.start))},
                               {"end", orNull(!r.end.isEmpty(), QString::fromLatin1(r.end))},
                               {"duration_s", orNull(r.seconds >= 0, r.seconds)},
                               {"fixes", r.fixes},
                               {"west", orNull(r.fixes > 0, jsonDegrees(r.west))},
                               {"south", orNull(r.fixes > 0, jsonDegrees(r.south))},
                               {"east", orNull(r.fixes > 0, jsonDegrees(r.east))},
                               {"north", orNull(r.fixes > 0, jsonDegrees(r.north))},
                               {"gaps", orNull(r.gaps >= 0, r.gaps)}});
    }
    return QJsonDocument(all).toJson(QJsonDocument::Indented);
}

// The *.dat files of a folder (and of its subfolders, recursive), by the names as the
// system spells them: a name that is not text in the locale is a recording too.
void datFilesIn(const QByteArray &folder, bool recursive, QList<QByteArray> &out)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir) {
        cli::say(QStringLiteral("%1: skipped: %2\n").arg(cli::displayName(folder), QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = prefix + name;
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (recursive)
                datFilesIn(path, true, out); // links to folders are not followed: no loops
        } else if (name.toLower().endsWith(".dat")) {
            out << path;
        }
    }
    ::closedir(dir);
}

} // namespace

int catalog(const cli::RawArgs &arguments)
{
    const cli::Args args(arguments, {{"layout", "", true}, {"output", "o", true}, {"recursive", "", false}});
    const RecordLayout &layout = args.layout();
    if (args.positionalPaths().isEmpty())
        throw cli::UsageError("missing PATH (recordings, or folders of *.dat files)");
    const bool json = args.has("output") && args.value("output").endsWith(QLatin1String(".json"), Qt::CaseInsensitive);
    if (args.has("output") && !json && !args.value("output").endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        throw cli::UsageError("the output's suffix chooses the format: .csv or .json");
    cli::installStopSignals();

    // The files: those named, and the *.dat files of the folders named, in name order.
    QList<QByteArray> files;
    for (const QByteArray &path : args.positionalPaths()) {
        struct stat st {};
        if (::stat(path.constData(), &st) != 0)
            throw cli::UsageError(QStringLiteral("%1: %2").arg(cli::displayName(path), QString::fromLocal8Bit(std::strerror(errno))).toStdString());
        if (!S_ISDIR(st.st_mode)) {
            files << path;
            continue;
        }
        QList<QByteArray> found;
        datFilesIn(path, args.has("recursive"), found);
        std::sort(found.begin(), found.end());
        files += found;
    }
    // The output is none of the recordings found in the folders either.
    if (args.has("output")) {
        for (const QByteArray &file : std::as_const(files))
            if (safesave::sameFile(QFile::decodeName(file), QFile::decodeName(args.requiredPath("output"))))
                throw cli::UsageError(QStringLiteral("the output %1 is the recording %2: choose another name for the output")
                                          .arg(cli::displayName(args.requiredPath("output")), cli::displayName(file))
                                          .toStdString());
    }
    // Each file once, however often and by whatever names it was given.
    QSet<QPair<quint64, quint64>> seen;
    bool gapsUnknown = false;
    QList<Row> rows;
    for (const QByteArray &file : files) {
        struct stat st {};
        if (::stat(file.constData(), &st) == 0) {
            const QPair<quint64, quint64> identity{quint64(st.st_dev), quint64(st.st_ino)};
            if (seen.contains(identity))
                continue;
            seen.insert(identity);
        }
        QString why;
        if (std::optional<Row> row = rowOf(file, layout, &why)) {
            rows << *row;
            gapsUnknown |= row->gaps < 0;
        }
        else
            cli::say(QStringLiteral("%1: skipped, not a recording: %2\n").arg(cli::displayName(file), why));
    }
    const QByteArray text = json ? jsonOf(rows) : csvOf(rows);
    if (!args.has("output")) {
        if (std::fwrite(text.constData(), 1, size_t(text.size()), stdout) != size_t(text.size()) || std::fflush(stdout) != 0)
            throw cli::Failure(QStringLiteral("standard output: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return gapsUnknown ? 1 : 0;
    }
    const QByteArray output = args.requiredPath("output");
    QString error;
    if (!safesave::saveWith(output, [&](QIODevice &out, QString *e) { return safesave::writeAll(out, text.constData(), text.size(), e); }, &error))
        throw cli::Failure(QStringLiteral("%1: %2").arg(cli::displayName(output), error));
    std::printf("%s: %lld recording%s\n", qPrintable(cli::displayName(output)), (long long)rows.size(), rows.size() == 1 ? "" : "s");
    return gapsUnknown ? 1 : 0;
}

} // namespace catalogcommand
