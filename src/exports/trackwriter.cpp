/*
 * Turns a range of records into a GPX, KML or GeoJSON track, works out the calendar day a
 * recording began, and writes marks as single points. write() walks the records in slices: a Clock
 * dates each one, runs of fixes become segments, and points pass to a Writer either directly or
 * through a chunk that simplify() thins. The Writer gathers text in one buffer and hands it to the
 * device between slices. Clocks depend on being advanced record by record in order, so each pass
 * over the range seeks a fresh one to its first record.
 */
#include "exports/trackwriter.h"

#include "exports/trackclock.h"
#include "exports/tracktext.h"
#include "records/safesave.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QIODevice>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace track {

QString noPositionText()
{
    return QCoreApplication::translate("exports", "没有带定位的记录（经纬度都不为 0），不写轨迹。");
}

namespace {

// Turns degrees into metres for simplification, which makes the tolerance in the options a
// distance in metres.
constexpr double EARTH_RADIUS = 6371008.8; // metres, the mean radius
constexpr qsizetype CHUNK = qsizetype(1) << 20; // points simplified at once, at most
// Every 65536 records the loops below ask going and release the records read; write() also offers
// its text to the device then.
constexpr qsizetype SLICE = qsizetype(1) << 16;
constexpr qsizetype FLUSH_BYTES = qsizetype(1) << 20;
// A computer clock without a network to set it drifts: a last record this far past the
// file's last write is taken as the same day, not one day earlier.
constexpr int CLOCK_SKEW_SECONDS = 600;

// A record's altitude, written as the device's single float (a calibrated one is a
// double, rounded to it).
float altitudeOf(const RecordTable &table, qsizetype row, const RecordField &field)
{
    // Everything but F64 is read as a four-byte float, so the altitude field has to be one of
    // these two types.
    return field.type == FieldType::F64 ? float(table.raw<double>(row, field.offset)) : table.raw<float>(row, field.offset);
}

struct Point
{
    qsizetype row;
    float lon, lat, alt;
    qint64 stamp; // see Clock::advance
};

// A GPX track point's line, made in place at the end of out: a million points appended
// a piece at a time, or made elsewhere and copied in, cost more than their making.
void appendGpxPoint(QByteArray &out, const Point &p, const QByteArray &time)
{
    // The old size is kept as an offset because resize() may move the buffer; the pointers are
    // taken after it.
    const qsizetype before = out.size();
    out.resize(before + 512); // the longest: two coordinates, an altitude and a time of 64 characters at most each
    char *const line = out.data() + before;
    char *at = line;
    // Copies n bytes without a terminator and moves on. The counts are the literals' lengths and
    // must change with them: the opening tag up to its quote is 12 characters.
    auto put = [&](const char *text, size_t n) {
        std::memcpy(at, text, n);
        at += n;
    };
    put("<trkpt lat=\"", 12);
    at = writeCoordinate(at, p.lat);
    put("\" lon=\"", 7);
    at = writeCoordinate(at, p.lon);
    put("\">", 2);
    // An altitude that is NaN or infinite has no decimal form, so the element is left out and the
    // point stays.
    if (std::isfinite(p.alt)) {
        put("<ele>", 5);
        at = writeNumber(at, p.alt);
        put("</ele>", 6);
    }
    // The limit keeps the line inside the space reserved above: tags, coordinates, altitude and a
    // time of 48 characters come to 262 bytes at most, well under 512.
    if (!time.isEmpty() && time.size() <= 48) {
        put("<time>", 6);
        put(time.constData(), size_t(time.size()));
        put("</time>", 7);
    }
    put("</trkpt>\n", 9);
    // Cuts the unused rest of the reserved space, so the next point starts right behind this line.
    out.resize(before + (at - line));
}

// Builds the document's text around the points. Call begin() once, then point() and endSegment()
// as the track goes, then end(). The table and options are held by reference and must outlive it.
// Its clock is never advanced: it just turns stamps into text, while the caller's own clock counts
// the days.
class Writer
{
public:
    Writer(const RecordTable &table, Format format, const Options &options, QIODevice &out)
        : m_table(table), m_format(format), m_options(options), m_out(out), m_clock(table, options.date)
    {
        m_text.reserve(FLUSH_BYTES + 4096);
    }

    // first and last: the track's first and last time, for KML and GeoJSON, which say
    // them before the points.
    bool begin(const QByteArray &firstTime, const QByteArray &lastTime, QString *error)
    {
        // Escaped once for the format's syntax; the same text serves both names in KML.
        const QByteArray name = m_format == Format::GeoJson ? jsonEscaped(m_options.name) : xmlEscaped(m_options.name);
        switch (m_format) {
        case Format::Gpx:
            m_text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<gpx version=\"1.1\" creator=\"datatool\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
                      "<trk><name>" + name + "</name>\n";
            break;
        case Format::Kml:
            m_text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document><name>" + name + "</name>\n"
                      "<Placemark><name>" + name + "</name>\n";
            if (!firstTime.isEmpty())
                m_text += "<TimeSpan><begin>" + firstTime + "</begin><end>" + lastTime + "</end></TimeSpan>\n";
            m_text += "<MultiGeometry>\n";
            break;
        case Format::GeoJson:
            // The array of lines is left open here: point() and endSegment() fill it and end()
            // closes it.
            m_text += "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":{\"name\":\"" + name + "\"";
            if (!firstTime.isEmpty())
                m_text += ",\"start_time\":\"" + firstTime + "\",\"end_time\":\"" + lastTime + "\"";
            m_text += "},\"geometry\":{\"type\":\"MultiLineString\",\"coordinates\":[";
            break;
        }
        return flush(error, false);
    }

    // Adds a point of the current segment.
    void point(const Point &p)
    {
        // A segment opens with its first point, so records without a fix never leave an empty one
        // in the file.
        if (!m_inSegment) {
            m_inSegment = true;
            m_segmentPoints = 0;
            ++m_summary.segments;
            switch (m_format) {
            case Format::Gpx: m_text += "<trkseg>\n"; break;
            case Format::Kml: m_text += "<LineString><altitudeMode>absolute</altitudeMode><coordinates>\n"; break;
            // The second and later lines need a comma before them: "[" for segment 1, ",[" from
            // segment 2 on.
            case Format::GeoJson: m_text += m_summary.segments > 1 ? ",[" : "["; break;
            }
        }
        emitPoint(p);
        // Kept for endSegment(), which may have to write this point a second time.
        m_lastOfSegment = p;
        ++m_summary.points;
    }

    void endSegment()
    {
        // Called for each record without a fix, so a whole run of them must close the segment just
        // once.
        if (!m_inSegment)
            return;
        // A line needs two positions in KML and GeoJSON: a lone point is drawn on itself.
        if (m_segmentPoints == 1 && m_format != Format::Gpx)
            emitPoint(m_lastOfSegment, false);
        switch (m_format) {
        case Format::Gpx: m_text += "</trkseg>\n"; break;
        case Format::Kml: m_text += "</coordinates></LineString>\n"; break;
        case Format::GeoJson: m_text += "]"; break;
        }
        m_inSegment = false;
    }

    // Closes a segment still open before the document's own tags, then writes out whatever is left
    // in the buffer, however small.
    bool end(QString *error)
    {
        endSegment();
        switch (m_format) {
        case Format::Gpx: m_text += "</trk>\n</gpx>\n"; break;
        case Format::Kml: m_text += "</MultiGeometry>\n</Placemark>\n</Document>\n</kml>\n"; break;
        case Format::GeoJson: m_text += "]}}]}\n"; break;
        }
        return flush(error, true);
    }

    // Hands the text to the device once 1 MiB has gathered, or at once with always. A failure
    // sticks: later calls write nothing and report the first error again, so a caller may ignore
    // one result and still learn of it at the next call.
    bool flush(QString *error, bool always)
    {
        if (m_failed) {
            *error = m_error;
            return false;
        }
        if (!always && m_text.size() < FLUSH_BYTES)
            return true;
        m_failed = !safesave::writeAll(m_out, m_text.constData(), m_text.size(), &m_error);
        m_text.resize(0); // keeps the buffer: no new pages to fault in for the next part
        if (m_failed)
            *error = m_error;
        return !m_failed;
    }

    Summary &summary() { return m_summary; }

private:
    // Writes one position. With advance false no time is made; that is used for the doubled lone
    // point, which GPX, the one format here that writes a time per point, does not have.
    void emitPoint(const Point &p, bool advance = true)
    {
        const QByteArray time = advance ? m_clock.text(p.stamp) : QByteArray();
        const bool altitude = std::isfinite(p.alt);
        // Counts positions written, the doubled one included, unlike the summary's points.
        // GeoJSON's comma below depends on it: the repeat is number 2 and gets one.
        ++m_segmentPoints;
        switch (m_format) {
        case Format::Gpx:
            appendGpxPoint(m_text, p, time);
            break;
        case Format::Kml:
            // KML and GeoJSON put longitude first, whereas the GPX line names its attributes and
            // starts with latitude.
            appendCoordinate(m_text, p.lon);
            m_text += ',';
            appendCoordinate(m_text, p.lat);
            if (altitude) {
                m_text += ',';
                appendNumber(m_text, p.alt);
            }
            m_text += '\n';
            break;
        case Format::GeoJson:
            if (m_segmentPoints > 1)
                m_text += ',';
            m_text += '[';
            appendCoordinate(m_text, p.lon);
            m_text += ',';
            appendCoordinate(m_text, p.lat);
            if (altitude) {
                m_text += ',';
                appendNumber(m_text, p.alt);
            }
            m_text += ']';
            break;
        }
    }

    const RecordTable &m_table;
    Format m_format;
    const Options &m_options;
    QIODevice &m_out;
    Clock m_clock;
    QByteArray m_text;
    Summary m_summary;
    bool m_inSegment = false;
    qint64 m_segmentPoints = 0;
    Point m_lastOfSegment{};
    bool m_failed = false; // a write failed: nothing more is written
    QString m_error;
};

// Distance in the plane to the nearest point of the segment, not of the endless line. From (0,0)
// to (10,0), the point (5,3) gives t 0.5 and distance 3; (14,3) gives t 1.4, clamped to 1, and
// distance 5.
double distanceToSegment(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay;
    const double length = dx * dx + dy * dy;
    // A segment of no length, as when a track returns to where it began, would divide by zero; t 0
    // measures to its one point.
    double t = length > 0 ? ((px - ax) * dx + (py - ay) * dy) / length : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

} // namespace

// Looks through first to last, both included, and ends at the first fix, so it is quick unless the
// recording starts with a long stretch without one. A layout without the track's fields gives
// false before any offset is looked up.
bool hasPosition(const RecordTable &table, qsizetype first, qsizetype last)
{
    const FieldRoles roles = fieldRoles(table.layout());
    const int lon = roles.longitude, lat = roles.latitude;
    if (!roles.hasTrack())
        return false;
    const int lonAt = table.layout().fields().at(lon).offset, latAt = table.layout().fields().at(lat).offset;
    for (qsizetype r = std::max<qsizetype>(first, 0); r <= last && r < table.size(); ++r) {
        if (isFix(table.raw<float>(r, lonAt), table.raw<float>(r, latAt)))
            return true;
    }
    return false;
}

void simplify(const std::vector<double> &x, const std::vector<double> &y, double tolerance, std::vector<bool> &keep)
{
    const size_t n = x.size();
    keep.assign(n, false);
    if (n == 0)
        return;
    // The ends always stay, which is what lets write() join chunks without a gap.
    keep.front() = keep.back() = true;
    // An explicit stack: a track of a million points would overflow recursion.
    std::vector<std::pair<size_t, size_t>> stack;
    if (n > 2)
        stack.emplace_back(0, n - 1);
    while (!stack.empty()) {
        // Copied, not referenced: pop_back() and the pushes below would leave a reference
        // dangling.
        const auto [a, b] = stack.back();
        stack.pop_back();
        double farthest = -1;
        size_t at = a;
        for (size_t i = a + 1; i < b; ++i) {
            const double d = distanceToSegment(x[i], y[i], x[a], y[a], x[b], y[b]);
            if (d > farthest) {
                farthest = d;
                at = i;
            }
        }
        // A point exactly at the tolerance is dropped, and with it everything else between a and
        // b.
        if (farthest > tolerance) {
            keep[at] = true;
            // Neighbours have nothing between them, so such a range is not pushed.
            if (at - a > 1)
                stack.emplace_back(a, at);
            if (b - at > 1)
                stack.emplace_back(at, b);
        }
    }
}

// Writes the track of the range in the options, both ends included. False comes with *error set,
// and out may then hold part of a document, so the caller must discard it. Each record without a
// fix ends the segment.
bool write(const RecordTable &table, Format format, const Options &options, QIODevice &out, QString *error,
           Summary *summary, const std::function<bool(qsizetype)> &going)
{
    const FieldRoles roles = fieldRoles(table.layout());
    const int lonField = roles.longitude, latField = roles.latitude, altField = roles.altitude;
    const qsizetype first = std::max<qsizetype>(options.first, 0), last = std::min(options.last, table.size() - 1);
    // Tested before the Writer exists, so a range without a fix puts nothing into out.
    if (lonField < 0 || latField < 0 || !hasPosition(table, first, last)) {
        *error = noPositionText();
        return false;
    }
    const int lonAt = table.layout().fields().at(lonField).offset, latAt = table.layout().fields().at(latField).offset;
    const RecordField &altitude = table.layout().fields().at(altField);

    // The first and last time of the track, on their dates, said before the points in
    // KML and GeoJSON: one pass over the times first.
    QByteArray firstTime, lastTime;
    if (format != Format::Gpx) {
        Clock clock(table, options.date);
        // Records before the range count too: if midnight passed there, the first stamp already
        // lies on the next day.
        if (!clock.seek(first, going)) {
            *error = QStringLiteral("stopped");
            return false;
        }
        qint64 firstStamp = Clock::NO_TIME, lastStamp = Clock::NO_TIME;
        for (qsizetype from = first; from <= last; from += SLICE) {
            if (going && !going(0)) {
                *error = QStringLiteral("stopped");
                return false;
            }
            const qsizetype to = std::min(last, from + SLICE - 1);
            for (qsizetype r = from; r <= to; ++r) {
                const qint64 stamp = clock.advance(r); // every record with a time counts the days
                if (!isFix(table.raw<float>(r, lonAt), table.raw<float>(r, latAt)))
                    continue;
                if (stamp == Clock::NO_TIME)
                    continue;
                // These are the first and last fixes with a time in record order; fixes without
                // one are passed over.
                if (firstStamp == Clock::NO_TIME)
                    firstStamp = stamp;
                lastStamp = stamp;
            }
            table.release(from, to - from + 1);
        }
        if (firstStamp != Clock::NO_TIME) {
            firstTime = clock.text(firstStamp);
            lastTime = clock.text(lastStamp);
        }
    }
    Writer writer(table, format, options, out);
    if (!writer.begin(firstTime, lastTime, error))
        return false;
    // A new clock, since the one above stands at the end of the range; seeking brings this one to
    // the same day count at first, so the stamps agree with the times in the header.
    Clock clock(table, options.date);
    if (!clock.seek(first, going)) {
        *error = QStringLiteral("stopped");
        return false;
    }
    // With simplification, a segment's points are gathered up to a chunk at a time,
    // projected onto a plane about the chunk's first point, and the kept ones written;
    // a chunk's last point starts the next, so the line stays whole and memory bounded.
    std::vector<Point> chunk;
    std::vector<double> x, y;
    std::vector<bool> keep;
    // Thins and writes the gathered points. With segmentEnds false the last point is held back and
    // starts the next chunk, so it is written once: of 1048576 points, the last waits.
    auto drain = [&](bool segmentEnds) {
        if (chunk.empty())
            return;
        // One or two points are both ends of the line, so there is nothing to drop.
        if (chunk.size() > 2) {
            // lat0 is in radians but lon0 stays in degrees; the formulas below convert each
            // accordingly.
            const double lat0 = chunk.front().lat * std::numbers::pi / 180, lon0 = chunk.front().lon;
            x.resize(chunk.size());
            y.resize(chunk.size());
            for (size_t i = 0; i < chunk.size(); ++i) {
                // The cosine narrows degrees of longitude away from the equator: at latitude 60,
                // 0.001 degrees is about 56 m east but 111 m north. Without it the tolerance would
                // differ by direction.
                x[i] = EARTH_RADIUS * std::cos(lat0) * (chunk[i].lon - lon0) * std::numbers::pi / 180;
                y[i] = EARTH_RADIUS * (chunk[i].lat * std::numbers::pi / 180 - lat0);
            }
            simplify(x, y, options.simplify, keep);
        } else {
            keep.assign(chunk.size(), true);
        }
        const size_t upTo = segmentEnds ? chunk.size() : chunk.size() - 1;
        for (size_t i = 0; i < upTo; ++i)
            if (keep[i])
                writer.point(chunk[i]);
        // Taken by value before clear() destroys the points.
        const Point carried = chunk.back();
        chunk.clear();
        QString ignored; // kept by the writer and told at the slice's end
        writer.flush(&ignored, false);
        if (!segmentEnds)
            chunk.push_back(carried);
    };
    for (qsizetype from = first; from <= last; from += SLICE) {
        if (going && !going(from - first)) {
            *error = QStringLiteral("stopped");
            return false;
        }
        const qsizetype to = std::min(last, from + SLICE - 1);
        for (qsizetype r = from; r <= to; ++r) {
            const float lon = table.raw<float>(r, lonAt), lat = table.raw<float>(r, latAt);
            if (!isFix(lon, lat)) {
                clock.advance(r); // a time without a fix counts the days too
                // The gathered points must be out before the segment closes, or they would open a
                // new one. Without simplification the chunk is empty and this does nothing.
                drain(true);
                writer.endSegment();
                continue;
            }
            ++writer.summary().positions;
            // Every record moves the clock, kept or not: a midnight between two kept
            // points still turns the date.
            const Point p{r, lon, lat, altitudeOf(table, r, altitude), clock.advance(r)};
            // No tolerance means every fix is written straight away and the chunk stays unused.
            if (options.simplify <= 0) {
                writer.point(p);
                continue;
            }
            chunk.push_back(p);
            if (qsizetype(chunk.size()) >= CHUNK)
                drain(false);
        }
        // Gathered points are copies, so the records can go even while a chunk still spans them.
        table.release(from, to - from + 1);
        // Also reports a failure that drain() met and set aside during this slice.
        if (!writer.flush(error, false))
            return false;
    }
    // A track that ends on a fix still has its last chunk waiting; end() knows nothing of it.
    drain(true);
    if (!writer.end(error))
        return false;
    // Filled on success only; after a failure the caller's summary is as it was.
    if (summary)
        *summary = writer.summary();
    return true;
}

// Works backwards from the file's last write: finds the day of the last record, then takes off the
// midnights the clock counted. An invalid date means going said stop.
QDate firstDay(const RecordTable &table, const QDateTime &modified, const std::function<bool(qsizetype)> &going)
{
    const QDateTime written = modified.toUTC();
    Clock clock(table, written.date());
    if (!clock.seek(table.size(), going))
        return {};
    // The sample may have stepped over the last records: the last with a time, exactly.
    for (qsizetype r = table.size() - 1; r >= 0 && r >= table.size() - SLICE; --r) {
        if (clock.advance(r) != Clock::NO_TIME)
            break;
    }
    // Without a single time there is nothing to count from, so the day of the last write has to
    // do.
    if (clock.lastSeconds() < 0)
        return written.date();
    QDate last = written.date();
    const QDateTime lastRecord(last, QTime(0, 0).addSecs(clock.lastSeconds()), Qt::UTC);
    // The last record can't be later than the write, beyond the allowed skew. Written at 00:05 on
    // 2 May with a last time of 23:50, it would lie after 00:15, so it belongs to 1 May; with one
    // midnight counted the recording began on 30 April.
    if (lastRecord > written.addSecs(CLOCK_SKEW_SECONDS))
        last = last.addDays(-1);
    return last.addDays(-clock.days());
}

// Picks the day that puts the first time nearest to the start. Started at 23:58 on 1 May with a
// first time of 00:01, the same day is 23 h 57 min off and the next just 3 min, so 2 May is the
// answer.
QDate firstDayFromStart(const RecordTable &table, const QDateTime &started)
{
    const QDateTime start = started.toUTC();
    Clock clock(table, start.date());
    qint64 first = Clock::NO_TIME;
    // Looks at one slice at most and stops at the first valid time. No midnight has been counted
    // by then, so the stamp is a plain time of day that fits QTime.
    for (qsizetype r = 0; r < std::min<qsizetype>(table.size(), SLICE) && first == Clock::NO_TIME; ++r)
        first = clock.advance(r);
    if (first == Clock::NO_TIME)
        return start.date();
    QDate best = start.date();
    for (int shift : {-1, 1}) {
        const QDate day = start.date().addDays(shift);
        const QDateTime at(day, QTime(0, 0).addSecs(int(first)), Qt::UTC), now(best, QTime(0, 0).addSecs(int(first)), Qt::UTC);
        // Strictly nearer, so a tie stays with the earlier choice, the start's own day being the
        // first.
        if (std::llabs(at.secsTo(start)) < std::llabs(now.secsTo(start)))
            best = day;
    }
    return best;
}

// Builds a whole document in memory with one point for each mark that can be placed. Marks without
// a position are left out and counted in *unplaced, so even a document without points is complete.
QByteArray marks(const RecordTable &table, Format format, const QList<Mark> &marks, const QString &name, qsizetype *unplaced)
{
    const QList<RecordField> &fields = table.layout().fields();
    const int lon = table.layout().indexOf(gps::LONGITUDE), lat = table.layout().indexOf(gps::LATITUDE),
              alt = table.layout().indexOf(gps::ALTITUDE);
    const QByteArray title = format == Format::GeoJson ? jsonEscaped(name) : xmlEscaped(name);
    QByteArray out;
    switch (format) {
    case Format::Gpx:
        out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<gpx version=\"1.1\" creator=\"datatool\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
              "<metadata><name>" + title + "</name></metadata>\n";
        break;
    case Format::Kml:
        out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document><name>" + title + "</name>\n";
        break;
    case Format::GeoJson:
        out = "{\"type\":\"FeatureCollection\",\"features\":[";
        break;
    }
    qsizetype left = 0, written = 0;
    for (const Mark &m : marks) {
        qsizetype at = -1;
        // The mark sits at the first record of its range that has a position, looked for in at
        // most 100000 records: for 500 to 900000 the search ends at 100499. Without both
        // coordinate fields the loop never runs and the mark counts as unplaced.
        for (qsizetype i = m.first; lon >= 0 && lat >= 0 && i <= std::min(m.last, m.first + 99999) && i < table.size(); ++i) {
            if (gps::hasPosition(table.raw<float>(i, fields[lon].offset), table.raw<float>(i, fields[lat].offset))) {
                at = i;
                break;
            }
        }
        if (at < 0) {
            ++left;
            continue;
        }
        // x is the longitude, y the latitude; z stays empty when the layout has no altitude, and
        // the formats then leave it out.
        QByteArray x, y, z;
        appendCoordinate(x, table.raw<float>(at, fields[lon].offset));
        appendCoordinate(y, table.raw<float>(at, fields[lat].offset));
        if (alt >= 0)
            appendNumber(z, altitudeOf(table, at, fields[alt]));
        switch (format) {
        case Format::Gpx:
            out += "<wpt lat=\"" + y + "\" lon=\"" + x + "\">" + (z.isEmpty() ? QByteArray() : "<ele>" + z + "</ele>") + "<name>"
                + xmlEscaped(m.name) + "</name><desc>" + xmlEscaped(m.text) + "</desc></wpt>\n";
            break;
        case Format::Kml:
            out += "<Placemark><name>" + xmlEscaped(m.name) + "</name><description>" + xmlEscaped(m.text)
                + "</description><Point><coordinates>" + x + "," + y + (z.isEmpty() ? QByteArray() : "," + z)
                + "</coordinates></Point></Placemark>\n";
            break;
        case Format::GeoJson:
            // The comma goes by marks written, not by place in the list: if the first mark was
            // left out, the second still starts the array without one.
            out += QByteArray(written ? "," : "") + "{\"type\":\"Feature\",\"properties\":{\"name\":\"" + jsonEscaped(m.name)
                + "\",\"text\":\"" + jsonEscaped(m.text) + "\",\"first\":" + QByteArray::number(m.first) + ",\"last\":"
                + QByteArray::number(m.last) + "},\"geometry\":{\"type\":\"Point\",\"coordinates\":[" + x + "," + y
                + (z.isEmpty() ? QByteArray() : "," + z) + "]}}";
            break;
        }
        ++written;
    }
    switch (format) {
    case Format::Gpx: out += "</gpx>\n"; break;
    case Format::Kml: out += "</Document>\n</kml>\n"; break;
    case Format::GeoJson: out += "]}\n"; break;
    }
    // The caller may pass null when it has no use for the count.
    if (unplaced)
        *unplaced = left;
    return out;
}

} // namespace track
