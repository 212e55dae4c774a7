/*
 * Turns marks, which are ranges of records with a text, into one block of bytes in memory and
 * hands it to safesave to be written. The path's suffix picks the format: CSV rows are made here,
 * map formats come from track::marks. An unknown suffix returns before the path is touched.
 */
#include "analysis/eventexport.h"

#include "exports/trackclock.h"
#include "records/safesave.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace eventexport {

QString filters()
{
    return QCoreApplication::translate("events", "CSV (*.csv);;GPX 航点 (*.gpx);;KML 地标 (*.kml);;GeoJSON 点 (*.geojson)");
}

QByteArray csv(const RecordTable &table, const QList<track::Mark> &marks, bool withNotes, const QDate &day)
{
    // Each time on the clock of the whole recording, as its track dates it.
    auto time = [&](qsizetype row) {
        // A new clock for each call, so no state carries over from the row asked before; a failed
        // seek leaves the cell empty, but its comma stays.
        track::Clock clock(table, day);
        if (!clock.seek(row, {}))
            return QByteArray();
        return clock.text(clock.advance(row));
    };
    auto quoted = [](const QString &text) {
        QByteArray t = text.toUtf8();
        // Inner quotes are doubled: a "b" becomes "a ""b""", while plain text goes out bare.
        return t.contains(',') || t.contains('"') || t.contains('\n') ? '"' + t.replace('"', "\"\"") + '"' : t;
    };
    QByteArray text = withNotes ? "first,last,records,time_first,time_last,note\n" : "first,last,records,time_first,time_last\n";
    for (const track::Mark &m : marks) {
        // last is inclusive: 10 to 12 counts 3 records.
        text += QByteArray::number(m.first) + ',' + QByteArray::number(m.last) + ',' + QByteArray::number(m.last - m.first + 1) + ','
            + time(m.first) + ',' + time(m.last);
        if (withNotes)
            text += ',' + quoted(m.text);
        text += '\n';
    }
    return text;
}

bool write(const QString &path, const RecordTable &table, const QList<track::Mark> &marks, const QString &name, const QDate &day,
           QString *error, qsizetype *unplaced)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    QByteArray text;
    // Zeroed first, since the CSV branch never sets it.
    if (unplaced)
        *unplaced = 0;
    if (suffix == QLatin1String("csv"))
        text = csv(table, marks, true, day);
    else if (suffix == QLatin1String("gpx"))
        text = track::marks(table, track::Format::Gpx, marks, name, unplaced);
    else if (suffix == QLatin1String("kml"))
        text = track::marks(table, track::Format::Kml, marks, name, unplaced);
    else if (suffix == QLatin1String("geojson") || suffix == QLatin1String("json"))
        text = track::marks(table, track::Format::GeoJson, marks, name, unplaced);
    else {
        *error = QCoreApplication::translate("events", "文件后缀决定格式：.csv、.gpx、.kml 或 .geojson");
        return false;
    }
    // error is also written through on an unknown suffix, so it must not be null.
    return safesave::saveWith(path, [&](QIODevice &out, QString *why) { return safesave::writeAll(out, text.constData(), text.size(), why); },
                              error);
}

} // namespace eventexport
