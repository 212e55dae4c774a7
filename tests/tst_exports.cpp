/*
 * Checks the track writer by feeding it small recordings built in memory and reading its GPX, KML
 * and GeoJSON back with regular expressions. records() packs a list of fixes into a raw v2 table,
 * and written() runs the writer over that table into a buffer and returns the text. Simplification
 * is tested twice: as plain geometry on coordinate vectors, and through a written track whose
 * distance from the original fixes is measured.
 */
#include "records_fixture.h"
#include "records/recordtable.h"
#include "exports/trackwriter.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <numbers>

// A test column stores its values in a QVariant, so the format has to be a metatype before
// addColumn and QFETCH use it.
Q_DECLARE_METATYPE(track::Format)

namespace {

struct Fix
{
    float lat = 0, lon = 0, alt = 0;
    uint32_t time = 0; // hhmmss; 999999 for none
};

// One record per fix in list order, with the three ADC fields at 0, so index i of the list is also
// record i of the table.
RecordTable records(const QList<Fix> &fixes)
{
    QByteArray bytes;
    for (const Fix &f : fixes)
        bytes += fixture::v2raw(0, 0, 0, f.time, f.lat, f.lon, f.alt);
    return RecordTable(RAW_DTYPE_V2, bytes);
}

QByteArray written(const RecordTable &table, track::Format format, track::Options options, track::Summary *summary = nullptr)
{
    // last is an inclusive record index, so six records end at 5. A caller that leaves it negative
    // gets the whole table.
    if (options.last < 0)
        options.last = table.size() - 1;
    // The default day ends a year, so crossing midnight changes day, month and year together.
    if (!options.date.isValid())
        options.date = QDate(2026, 12, 31);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QString error;
    // The error text takes the place of the track, so a comparison that fails prints the reason.
    if (!track::write(table, format, options, out, &error, summary))
        return "failed: " + error.toUtf8();
    return out.data();
}

} // namespace

class TestExports : public QObject
{
    Q_OBJECT

private slots:
    void dropOutsEndSegments_data();
    void dropOutsEndSegments();
    void timesCrossMidnightOnTheirDate();
    void coordinatesKeepTheirFloats();
    void noPositionWritesNothing();
    void simplifyKeepsEveryPointWithinTolerance_data();
    void simplifyKeepsEveryPointWithinTolerance();
    void simplifiedTrackStaysWithinTolerance();
};

void TestExports::dropOutsEndSegments_data()
{
    QTest::addColumn<track::Format>("format");
    QTest::addColumn<QString>("segment"); // a pattern that matches each segment once
    // The three patterns stop at a segment's own end: a GPX line has to begin with <trkpt, KML
    // text may hold no tag, and a GeoJSON position may hold no inner bracket. Two segments
    // therefore can't merge into one match.
    QTest::newRow("GPX") << track::Format::Gpx << "<trkseg>\\n(<trkpt[^\\n]*\\n)+</trkseg>";
    QTest::newRow("KML") << track::Format::Kml << "<LineString><altitudeMode>absolute</altitudeMode><coordinates>\\n([^<]+\\n)+</coordinates></LineString>";
    QTest::newRow("GeoJSON") << track::Format::GeoJson << "\\[(\\[[^\\[\\]]+\\],?)+\\]";
}

void TestExports::dropOutsEndSegments()
{
    QFETCH(track::Format, format);
    QFETCH(QString, segment);
    // Two, three and one positions, parted by records without one (a zero latitude
    // or longitude is no fix).
    const Fix a{39.9f, 116.3f, 50, 120000}, none{0, 0, 0, 120001}, halfFix{39.9f, 0, 0, 120001};
    const RecordTable t = records({a, a, none, a, a, a, halfFix, none, a});
    track::Summary summary;
    const QString text = QString::fromUtf8(written(t, format, {}, &summary));
    // The lone position that KML and GeoJSON write twice still counts once here: 2 + 3 + 1 = 6
    // points, although those formats hold 7 coordinates.
    QCOMPARE(summary.segments, 3);
    QCOMPARE(summary.positions, 6);
    QCOMPARE(summary.points, 6);
    const QRegularExpression pattern(segment);
    QList<int> sizes;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QString s = it.next().captured(0);
        // KML has one line break after the opening tag and GeoJSON one outer bracket, neither of
        // which is a position. A KML segment of two positions has 3 line breaks, less 1 gives 2.
        sizes << int(s.count(format == track::Format::Gpx ? "<trkpt" : format == track::Format::Kml ? "\n" : "[")) -
                     (format == track::Format::Kml ? 1 : format == track::Format::GeoJson ? 1 : 0);
    }
    // KML and GeoJSON need two positions for a line: the lone one is drawn on itself.
    const QList<int> expected = format == track::Format::Gpx ? QList<int>{2, 3, 1} : QList<int>{2, 3, 2};
    QCOMPARE(sizes, expected);
}

void TestExports::timesCrossMidnightOnTheirDate()
{
    // 2026-12-31: past midnight the year turns; a second back is receiver jitter, not a
    // day; a record without a time gets none.
    const RecordTable t = records({{1, 2, 3, 235958}, {1, 2, 3, 235959}, {1, 2, 3, 235958}, {1, 2, 3, 0}, {1, 2, 3, 999999}, {1, 2, 3, 1}});
    const QByteArray gpx = written(t, track::Format::Gpx, {});
    QStringList times;
    // Both elements are optional in the pattern, so a point without a time still matches and adds
    // an empty string. That keeps the list in step with the records.
    const QRegularExpression time("<trkpt[^>]*>(?:<ele>[^<]*</ele>)?(?:<time>([^<]*)</time>)?</trkpt>");
    for (auto it = time.globalMatch(QString::fromUtf8(gpx)); it.hasNext();)
        times << it.next().captured(1);
    QCOMPARE(times, (QStringList{"2026-12-31T23:59:58Z", "2026-12-31T23:59:59Z", "2026-12-31T23:59:58Z",
                                 "2027-01-01T00:00:00Z", "", "2027-01-01T00:00:01Z"}));
    // Jitter back over midnight is no second midnight; with simplification every fix
    // still moves the clock (the straight line keeps only its ends).
    const RecordTable jitter = records({{1, 2, 3, 235958}, {1, 2, 3, 235959}, {1, 2, 3, 0}, {1, 2, 3, 235959}, {1, 2, 3, 1}});
    times.clear();
    for (auto it = time.globalMatch(QString::fromUtf8(written(jitter, track::Format::Gpx, {}))); it.hasNext();)
        times << it.next().captured(1);
    QCOMPARE(times, (QStringList{"2026-12-31T23:59:58Z", "2026-12-31T23:59:59Z", "2027-01-01T00:00:00Z",
                                 "2026-12-31T23:59:59Z", "2027-01-01T00:00:01Z"}));
    track::Options simplified;
    simplified.simplify = 5;
    QList<Fix> night;
    // Hours 18 to 31 wrap at 24: 23 gives 230000, 24 gives 0 and 31 gives 70000. The fixes share
    // one position, so the step over midnight lies between points that simplification drops.
    for (int h = 18; h < 32; ++h)
        night << Fix{1, 2, 3, uint32_t((h % 24) * 10000)};
    times.clear();
    for (auto it = time.globalMatch(QString::fromUtf8(written(records(night), track::Format::Gpx, simplified))); it.hasNext();)
        times << it.next().captured(1);
    QCOMPARE(times, (QStringList{"2026-12-31T18:00:00Z", "2027-01-01T07:00:00Z"}));
    const QByteArray kml = written(t, track::Format::Kml, {});
    QVERIFY(kml.contains("<TimeSpan><begin>2026-12-31T23:59:58Z</begin><end>2027-01-01T00:00:01Z</end></TimeSpan>"));
    const QByteArray json = written(t, track::Format::GeoJson, {});
    QVERIFY(json.contains("\"start_time\":\"2026-12-31T23:59:58Z\",\"end_time\":\"2027-01-01T00:00:01Z\""));
}

void TestExports::coordinatesKeepTheirFloats()
{
    const QList<Fix> fixes{{39.904202f, 116.39724f, 43.25f, 0}, {-0.000123f, 0.5f, -12.5f, 0}, {-89.99999f, -179.99998f, 8848.86f, 0}};
    const QByteArray gpx = written(records(fixes), track::Format::Gpx, {});
    const QRegularExpression point("<trkpt lat=\"([^\"]+)\" lon=\"([^\"]+)\"><ele>([^<]+)</ele>");
    int i = 0;
    for (auto it = point.globalMatch(QString::fromUtf8(gpx)); it.hasNext(); ++i) {
        const auto m = it.next();
        QCOMPARE(m.captured(1).toFloat(), fixes[i].lat);
        QCOMPARE(m.captured(2).toFloat(), fixes[i].lon);
        QCOMPARE(m.captured(3).toFloat(), fixes[i].alt);
        // From 1 degree up seven decimals are expected. The latitude -0.000123 is left out, since
        // a small value needs more places for the same number of significant digits.
        if (std::fabs(fixes[i].lat) >= 1)
            QCOMPARE(m.captured(1).section('.', 1).size(), 7);
    }
    // Without this count a pattern that matched nothing would pass, as the loop would not run.
    QCOMPARE(i, 3);
}

void TestExports::noPositionWritesNothing()
{
    // Neither record is a fix: the first has both coordinates at zero, the second only its
    // latitude. track::write is called directly because written() would turn the refusal into
    // text, so last has to be set by hand.
    const RecordTable t = records({{0, 0, 0, 120000}, {0, 116.3f, 0, 120000}});
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QString error;
    track::Options options;
    options.last = 1;
    QVERIFY(!track::write(t, track::Format::Gpx, options, out, &error));
    QVERIFY(error.contains(QStringLiteral("没有带定位的记录")));
    QVERIFY(out.data().isEmpty());
}

void TestExports::simplifyKeepsEveryPointWithinTolerance_data()
{
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<int>("kept");
    // 101 points 1 m apart on a line, the middle one 5 m off it. Once it is kept, its
    // neighbours are 4.9/sqrt(1.01) = 4.876 m off the chords to the ends.
    QTest::newRow("below the neighbours") << 4.0 << 5; // 0, 49, 50, 51, 100
    // The bump at 5 m is kept, and its neighbours at 4.876 m are within 4.9, which leaves 0, 50
    // and 100.
    QTest::newRow("between neighbours and bump") << 4.9 << 3;
    // Even the bump is within 6 m of the straight line, so the two ends remain.
    QTest::newRow("above the bump") << 6.0 << 2;
}

void TestExports::simplifyKeepsEveryPointWithinTolerance()
{
    QFETCH(double, tolerance);
    QFETCH(int, kept);
    std::vector<double> x, y;
    for (int i = 0; i <= 100; ++i) {
        x.push_back(i);
        y.push_back(i == 50 ? 5 : 0);
    }
    std::vector<bool> keep;
    // keep goes in empty and comes back holding the flags, which the count and the checks of both
    // ends read.
    track::simplify(x, y, tolerance, keep);
    QCOMPARE(int(std::count(keep.begin(), keep.end(), true)), kept);
    QVERIFY(keep.front() && keep.back());
}

void TestExports::simplifiedTrackStaysWithinTolerance()
{
    // A survey line that doubles back, with up to 15 m of jitter on every fix: written
    // with 10 m of tolerance, each record's position is within 10 m of the line written.
    QList<Fix> fixes;
    quint32 seed = 7;
    // A generator with a fixed seed, so the track is the same on each run. The unsigned product
    // wraps at 32 bits; the top 24 bits become a fraction in [0, 1), then a value in [-1, 1).
    auto jitter = [&] {
        seed = seed * 1664525u + 1013904223u;
        return (double(seed >> 8) / double(1 << 24) - 0.5) * 2;
    };
    for (int i = 0; i < 20000; ++i) {
        const double along = (i % 10000) / 10000.0, x = (i / 10000) % 2 ? 1 - along : along;
        // Braces evaluate from left to right, so latitude takes the first draw and longitude the
        // second with whichever compiler. 1.35e-4 degrees of latitude is about 15 m, as is 1.75e-4
        // of longitude at this latitude.
        fixes << Fix{float(39.9 + 0.0002 * (i / 10000) + 1.35e-4 * jitter()), float(116.3 + 0.05 * x + 1.75e-4 * jitter()), 50, 120000};
    }
    track::Options options;
    options.simplify = 10;
    track::Summary summary;
    const QByteArray gpx = written(records(fixes), track::Format::Gpx, options, &summary);
    QCOMPARE(summary.positions, 20000);
    QVERIFY2(summary.points < 20000 && summary.points > 2, qPrintable(QString::number(summary.points)));
    QList<QPair<float, float>> kept;
    const QRegularExpression point("<trkpt lat=\"([^\"]+)\" lon=\"([^\"]+)\">");
    for (auto it = point.globalMatch(QString::fromUtf8(gpx)); it.hasNext();) {
        const auto m = it.next();
        kept << qMakePair(m.captured(1).toFloat(), m.captured(2).toFloat());
    }
    QCOMPARE(kept.first(), qMakePair(fixes.first().lat, fixes.first().lon));
    QCOMPARE(kept.last(), qMakePair(fixes.last().lat, fixes.last().lon));
    // On a plane about the first fix (metres); the kept points are a subsequence.
    const double r = 6371008.8, k = std::cos(fixes[0].lat * std::numbers::pi / 180);
    // Longitude differences shrink by the cosine of the first latitude, about 0.77 at 39.9
    // degrees, so both axes are in metres.
    auto xy = [&](float lat, float lon) {
        return QPointF(r * k * (lon - fixes[0].lon) * std::numbers::pi / 180, r * (lat - fixes[0].lat) * std::numbers::pi / 180);
    };
    int j = 0;
    double worst = 0;
    for (const Fix &f : fixes) {
        // j is the start of the segment that the fix belongs to, and moves on when the next kept
        // point is reached. The match is exact, so the written text has to give back the same
        // floats; otherwise j stops short of the last point and the check after the loop fails.
        if (j + 1 < kept.size() && qMakePair(f.lat, f.lon) == kept[j + 1])
            ++j;
        const QPointF p = xy(f.lat, f.lon), a = xy(kept[j].first, kept[j].second),
                      b = xy(kept[std::min<qsizetype>(j + 1, kept.size() - 1)].first, kept[std::min<qsizetype>(j + 1, kept.size() - 1)].second);
        const QPointF d = b - a;
        const double len = QPointF::dotProduct(d, d);
        // Clamping measures to the segment, not to the endless line through it, which matters
        // where the track turns back. At the last kept point both ends coincide, so t is 0 and the
        // distance is to that point.
        const double t = len > 0 ? std::clamp(QPointF::dotProduct(p - a, d) / len, 0.0, 1.0) : 0;
        const QPointF q = a + t * d - p;
        worst = std::max(worst, std::hypot(q.x(), q.y()));
    }
    QCOMPARE(j, kept.size() - 1);
    QVERIFY2(worst <= 10.05, qPrintable(QString::number(worst))); // the projections differ by centimetres
}

QTEST_GUILESS_MAIN(TestExports)
#include "tst_exports.moc"
