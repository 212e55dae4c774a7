// The level of detail of long tracks: the raster against QCustomPlot drawing every
// point, and the raster with per-block boxes against the one without. The live curves'
// pixel runs against QCustomPlot stroking every point.
#include "plots/rungraph.h"
#include "plots/lodseries.h"
#include "plots/plotpanels.h"
#include "records/capturefile.h"
#include "records/minmaxpyramid.h"
#include "records_fixture.h"
#include "plots/trajectorylayer.h"

#include <numeric>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include <qcustomplot.h>

#include <cmath>

namespace {

// A track that goes back and forth with jitter on every record, drop-outs (zero
// positions) and a gap (NaN): 60,000 records.
RecordTable jitteryTrack()
{
    QByteArray bytes;
    quint32 x = 777;
    auto noise = [&] { x ^= x << 13; x ^= x >> 17; x ^= x << 5; return double(x % 20001) / 10000.0 - 1.0; };
    for (int i = 0; i < 60000; ++i) {
        const int line = i / 6000;
        const double along = double(i % 6000) / 6000.0;
        float lon = float(116.0 + 0.01 * (line % 2 ? 1 - along : along) + 2e-4 * noise());
        float lat = float(39.0 + 0.001 * line + 2e-4 * noise());
        if (i % 9000 > 8800)
            lon = lat = 0; // no fix
        if (i == 31234)
            lat = std::numeric_limits<float>::quiet_NaN();
        bytes += fixture::v2raw(0, 0, 0, 0, lat, lon, 0);
    }
    return RecordTable(RAW_DTYPE_V2, bytes);
}

QCustomPlot *makePanel()
{
    auto *plot = new QCustomPlot;
    plot->resize(640, 420);
    plot->setNotAntialiasedElements(QCP::aeAll);
    plot->setPlottingHint(QCP::phFastPolylines, true);
    plot->xAxis->grid()->setVisible(false);
    plot->yAxis->grid()->setVisible(false);
    return plot;
}

// The pixels of one colour inside the axis rect.
QImage pixelsOf(QCustomPlot *plot, QRgb colour)
{
    const QImage all = plot->toPixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    const QRect r = plot->axisRect()->rect().adjusted(1, 1, -1, -1);
    QImage mask(r.size(), QImage::Format_Grayscale8);
    mask.fill(0);
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x)
            if (all.pixel(r.left() + x, r.top() + y) == colour)
                mask.setPixel(x, y, 255);
    return mask;
}

QImage bluePixels(QCustomPlot *plot)
{
    return pixelsOf(plot, qRgb(0, 0, 255));
}

// A noisy channel of 5000 records with spikes, a flat stretch and a gap (NaN).
RecordTable noisyChannel()
{
    QByteArray bytes;
    quint32 x = 4242;
    auto noise = [&] { x ^= x << 13; x ^= x >> 17; x ^= x << 5; return double(x % 20001) / 10000.0 - 1.0; };
    for (int i = 0; i < 5000; ++i) {
        float v = float(1000 * std::sin(i * 0.01) + 300 * noise());
        if (i % 997 == 0)
            v = 30000; // a spike of one record
        if (i >= 2000 && i < 2100)
            v = 500;
        if (i >= 3000 && i < 3003)
            v = std::numeric_limits<float>::quiet_NaN();
        fixture::V2 r;
        r.ch1 = fixture::bits(v);
        bytes += fixture::v2(r);
    }
    return RecordTable(CORRECTED_DTYPE_V2, bytes);
}

// Pixels of a that have no pixel of b within one pixel.
int farFrom(const QImage &a, const QImage &b)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (!qGray(a.pixel(x, y)))
                continue;
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy)
                for (int dx = -1; dx <= 1 && !near; ++dx)
                    near = b.valid(x + dx, y + dy) && qGray(b.pixel(x + dx, y + dy));
            count += !near;
        }
    }
    return count;
}

// The red pixels inside a panel's axis rect, drawn again and painted at the density dpr.
QImage redPixels(QCustomPlot *plot, double dpr)
{
    plot->replot();
    const QSize size = plot->size();
    QImage all(size * dpr, QImage::Format_ARGB32);
    all.setDevicePixelRatio(dpr);
    all.fill(Qt::white);
    QCPPainter painter(&all);
    plot->toPainter(&painter, size.width(), size.height());
    painter.end();
    const QRect r(plot->axisRect()->rect().topLeft() * dpr + QPoint(1, 1), plot->axisRect()->rect().size() * dpr - QSize(2, 2));
    QImage mask(r.size(), QImage::Format_Grayscale8);
    mask.fill(0);
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x)
            if (all.pixel(r.left() + x, r.top() + y) == qRgb(255, 0, 0))
                mask.setPixel(x, y, 255);
    return mask;
}

// A V2 track of raw records, records without a position left out; withPyramids gives
// it the per-block boxes that let the raster pass over blocks.
TrackSource trackOf(const RecordTable &table)
{
    TrackSource track;
    track.table = table;
    track.lonOffset = 24;
    track.latOffset = 20;
    track.onlyValid = true;
    return track;
}

TrackSource withPyramids(TrackSource track)
{
    QList<MinMaxPyramid> p;
    if (MinMaxPyramid::build(track.table, {{6, 6, 5}, {5, 6, 5}}, p)) {
        track.lon = p[0];
        track.lat = p[1];
    }
    return track;
}

int painted(const QImage &a)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += qGray(a.pixel(x, y)) != 0;
    return count;
}

} // namespace

class TestLod : public QObject
{
    Q_OBJECT

private slots:
    void rasterLooksLikeEveryPointDrawn_data();
    void rasterLooksLikeEveryPointDrawn();
    void blockBoxesChangeNoPixel_data();
    void blockBoxesChangeNoPixel();
    void randomDenseTracksChangeNoPixel();
    void stridePositionsAreTheRecords();
    void grownRasterIsTheRasterOfAllRecords_data();
    void grownRasterIsTheRasterOfAllRecords();
    void aLineIntoAPassedOverBlockIsTheLineBetweenRecords();
    void pointsAtTheMarginsFarEdgeStayOnTheCanvas();
    void untilThePyramidsComeEachViewGetsASample();
    void pyramidExtendedAsRecordsComeIsTheBuiltOne();
    void movedRasterIsTheRasterOfTheNewView_data();
    void movedRasterIsTheRasterOfTheNewView();
    void liveCurveLooksLikeEveryPointStroked_data();
    void liveCurveLooksLikeEveryPointStroked();
    void movingLiveCurveLooksLikeEveryPointStroked();
};

void TestLod::rasterLooksLikeEveryPointDrawn_data()
{
    QTest::addColumn<double>("zoom");
    QTest::newRow("whole track") << 1.0;
    QTest::newRow("zoomed in, most blocks off the view") << 0.08;
}

void TestLod::rasterLooksLikeEveryPointDrawn()
{
    QFETCH(double, zoom);
    const RecordTable table = jitteryTrack();
    QCPRange keys(116.0, 116.01), values(39.0, 39.009);
    if (zoom < 1) {
        keys = QCPRange(116.004, 116.004 + 0.01 * zoom);
        values = QCPRange(39.004, 39.004 + 0.009 * zoom);
    }
    const QPen pen(QColor("#0000FF"), 2);
    const QCPScatterStyle disc(QCPScatterStyle::ssDisc, QColor("#0000FF"), QColor("#0000FF"), 3);

    // Every valid record as a point of a QCPCurve: what the raster must look like.
    std::unique_ptr<QCustomPlot> reference(makePanel());
    auto *curve = new QCPCurve(reference->xAxis, reference->yAxis);
    curve->setPen(pen);
    curve->setScatterStyle(disc);
    QVector<QCPCurveData> points;
    for (qsizetype i = 0; i < table.size(); ++i) {
        const double lon = table.number(i, 6), lat = table.number(i, 5);
        if (lon != 0 && lat != 0)
            points.append(QCPCurveData(double(points.size()), lon, lat));
    }
    curve->data()->set(points, true);
    reference->xAxis->setRange(keys);
    reference->yAxis->setRange(values);

    // The same track through the window's series: long enough to be rasterized.
    std::unique_ptr<QCustomPlot> rastered(makePanel());
    auto *traj = new QCPCurve(rastered->xAxis, rastered->yAxis);
    traj->setPen(pen);
    traj->setScatterStyle(disc);
    auto *series = new TrajectoryCurve(traj);
    series->setSource(table, 6, 5);
    QVERIFY(series->isRasterized());
    QList<MinMaxPyramid> p;
    QVERIFY(MinMaxPyramid::build(table, {{6, 6, 5}, {5, 6, 5}}, p));
    const TrackDetail detail{p[0], p[1], true, 0, nullptr};
    series->setSource(table, 6, 5, &detail);
    rastered->xAxis->setRange(keys);
    rastered->yAxis->setRange(values);
    rastered->replot();
    QTRY_VERIFY_WITH_TIMEOUT(series->isUpToDate(), 10000);

    const QImage want = bluePixels(reference.get()), got = bluePixels(rastered.get());
    QVERIFY(painted(want) > 1000);
    if (qEnvironmentVariableIsSet("LOD_DUMP")) { want.save("/tmp/want.png"); got.save("/tmp/got.png"); }
    // Every pixel the curve paints is painted, within one pixel, and nothing far
    // from what the curve paints is.
    QCOMPARE(farFrom(want, got), 0);
    QCOMPARE(farFrom(got, want), 0);
    QVERIFY2(painted(got) < painted(want) * 1.3, qPrintable(QStringLiteral("%1 vs %2").arg(painted(got)).arg(painted(want))));
}

void TestLod::blockBoxesChangeNoPixel_data()
{
    QTest::addColumn<QCPRange>("keys");
    QTest::addColumn<QCPRange>("values");
    QTest::newRow("whole") << QCPRange(115.999, 116.011) << QCPRange(38.999, 39.01);
    QTest::newRow("a corner") << QCPRange(116.0, 116.002) << QCPRange(39.0, 39.002);
    QTest::newRow("the middle") << QCPRange(116.0045, 116.0055) << QCPRange(39.004, 39.005);
    QTest::newRow("off the track") << QCPRange(117.0, 117.1) << QCPRange(40.0, 40.1);
    // Many records a pixel: most blocks are found painted already and passed over.
    QTest::newRow("far out, dense") << QCPRange(115.99, 116.02) << QCPRange(38.99, 39.02);
    QTest::newRow("further out") << QCPRange(115.95, 116.06) << QCPRange(38.95, 39.06);
}

void TestLod::blockBoxesChangeNoPixel()
{
    QFETCH(QCPRange, keys);
    QFETCH(QCPRange, values);
    const TrackSource plain = trackOf(jitteryTrack()), boxed = withPyramids(plain);
    QVERIFY(!boxed.lon.isEmpty());
    const RasterView view{keys, values, QSize(500, 300)};
    for (int threads : {1, 2}) {
        const std::optional<QImage> a = rasterizeTrack(plain, view, Qt::blue, nullptr, 0, threads);
        const std::optional<QImage> b = rasterizeTrack(boxed, view, Qt::blue, nullptr, 0, threads);
        QVERIFY(a && b);
        QCOMPARE(*b, *a);
    }
    // With every 16th record's position in memory, as a reception keeps them.
    StridePositions positions;
    positions.extend(plain.table.size(), plain.table, RecordTable(), 0, plain.lonOffset, plain.latOffset);
    TrackSource strided = boxed;
    strided.strided = positions.snapshot();
    const std::optional<QImage> withPositions = rasterizeTrack(strided, view, Qt::blue);
    QVERIFY(withPositions);
    QCOMPARE(*withPositions, *rasterizeTrack(plain, view, Qt::blue));
    // The same records read back from a capture while it grows (read through a buffer,
    // not the mapping): to a file, and without one (a memory file).
    const std::optional<QImage> want = rasterizeTrack(boxed, view, Qt::blue);
    QVERIFY(want);
    for (bool toFile : {true, false}) {
        QTemporaryDir dir;
        CaptureFile capture(plain.table.layout(), toFile ? dir.path() : QString(), QDateTime::currentDateTime());
        const qsizetype half = 33333; // the file's part ends inside a page
        capture.append(plain.table.mid(0, half));
        capture.append(plain.table.mid(half, plain.table.size() - half));
        QTRY_COMPARE(capture.history().size(), plain.table.size());
        TrackSource grown = strided;
        grown.table = capture.history();
        QVERIFY(grown.table.file() && grown.table.file()->isStream());
        const std::optional<QImage> got = rasterizeTrack(grown, view, Qt::blue);
        QVERIFY(got);
        QCOMPARE(*got, *want);
        capture.finish();
    }
}

// Random tracks, dense on random small views, with jumps, drop-outs and gaps: passing
// over blocks (found off the view or painted already) changes no pixel.
void TestLod::randomDenseTracksChangeNoPixel()
{
    quint32 x = 20261216;
    auto rnd = [&] { x ^= x << 13; x ^= x >> 17; x ^= x << 5; return double(x % 1000001) / 1000000.0; };
    int passedOver = 0;
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes;
        const int n = 4096 + int(rnd() * 12000);
        const double jitter = 0.2 + rnd() * 3;
        double cx = 0, cy = 0;
        for (int i = 0; i < n; ++i) {
            cx += (rnd() - 0.5) * 0.3;
            cy += (rnd() - 0.5) * 0.3;
            if (rnd() < 0.002)
                cx += (rnd() - 0.5) * 60; // a jump
            float lon = float(cx + (rnd() - 0.5) * jitter), lat = float(cy + (rnd() - 0.5) * jitter);
            if (rnd() < 0.001)
                lon = lat = 0; // no fix
            if (rnd() < 0.0005)
                lat = std::numeric_limits<float>::quiet_NaN();
            bytes += fixture::v2raw(0, 0, 0, 0, lat, lon, 0);
        }
        const TrackSource plain = trackOf(RecordTable(RAW_DTYPE_V2, bytes)), boxed = withPyramids(plain);
        double lo, hi, vlo, vhi;
        QVERIFY(boxed.lon.bounds(lo, hi) && boxed.lat.bounds(vlo, vhi));
        const double zoom = 0.3 + rnd();
        const double mx = lo + (hi - lo) * rnd(), my = vlo + (vhi - vlo) * rnd();
        const double span = std::max(hi - lo, vhi - vlo) * zoom;
        const RasterView view{QCPRange(mx - span / 2, mx + span / 2), QCPRange(my - span / 2, my + span / 2),
                              QSize(40 + int(rnd() * 200), 40 + int(rnd() * 200))};
        const std::optional<QImage> a = rasterizeTrack(plain, view, Qt::blue), b = rasterizeTrack(boxed, view, Qt::blue);
        QVERIFY(a && b);
        QVERIFY2(*a == *b, qPrintable(QStringLiteral("round %1").arg(round)));
        passedOver += painted(a->convertToFormat(QImage::Format_Grayscale8)) > 0;
    }
    QVERIFY(passedOver > 150); // most views show something of their track
}

// The line from A into a block whose records all lie at B, on pixels painted already:
// the block is passed over, and the line A-B must be the pixels it is between records.
// A and B are a pair for which a line worked out in fixed point and one in doubles
// differ by a pixel whose centre lies within 1e-8 px of the line's edge.
void TestLod::aLineIntoAPassedOverBlockIsTheLineBetweenRecords()
{
    const double ax = 397.823059, ay = 257.309387, bx = 541.586121, by = 181.634583;
    QByteArray bytes;
    // A zigzag that paints the 40 x 40 px around B, then A, then a block at B.
    for (int k = 0; k < 255; ++k) {
        const int row = k / 2;
        const double x = (k + row) % 2 == 0 ? bx - 20 : bx + 20, y = by - 20 + row * (40.0 / 127);
        bytes += fixture::v2raw(0, 0, 0, 0, float(-y), float(x), 0);
    }
    bytes += fixture::v2raw(0, 0, 0, 0, float(-ay), float(ax), 0);
    for (int k = 0; k < 256; ++k)
        bytes += fixture::v2raw(0, 0, 0, 0, float(-by), float(bx), 0);
    const TrackSource plain = trackOf(RecordTable(RAW_DTYPE_V2, bytes)), boxed = withPyramids(plain);
    QVERIFY(!boxed.lon.isEmpty());
    const RasterView view{QCPRange(0, 600), QCPRange(-400, 0), QSize(600, 400)};
    const std::optional<QImage> a = rasterizeTrack(plain, view, Qt::blue), b = rasterizeTrack(boxed, view, Qt::blue);
    QVERIFY(a && b);
    QCOMPARE(*b, *a);
}

// A point just inside the margin of the image's far edge, where adding the margin to
// its coordinate rounds up to the next pixel (the canvas's last row then lies on a
// power of two): its disc must stay on the canvas (under AddressSanitizer, a write past
// it fails the test) and paints no pixel of the image.
void TestLod::pointsAtTheMarginsFarEdgeStayOnTheCanvas()
{
    TrackSource track;
    track.table = RecordTable(RAW_DTYPE_V2, fixture::v2raw(0, 0, 0, 0, -254.0f, 50.0f, 0));
    track.lonOffset = 24;
    track.latOffset = 20;
    const RasterView view{QCPRange(0, 100), QCPRange(-252.00000000000003, -1.5099033134902129e-14), QSize(100, 252)};
    const std::optional<QImage> image = rasterizeTrack(track, view, Qt::blue);
    QVERIFY(image);
    QCOMPARE(painted(image->convertToFormat(QImage::Format_Grayscale8)), 0);
}

// Until a long track has its pyramids, each view gets a picture from a sample of the
// records, made at once; with them, every record is drawn on the worker.
void TestLod::untilThePyramidsComeEachViewGetsASample()
{
    const RecordTable table = jitteryTrack();
    std::unique_ptr<QCustomPlot> plot(makePanel());
    auto *traj = new QCPCurve(plot->xAxis, plot->yAxis);
    auto *series = new TrajectoryCurve(traj);
    series->setSource(table, 6, 5);
    QVERIFY(series->isRasterized());
    for (const QCPRange &keys : {QCPRange(116.0, 116.01), QCPRange(116.004, 116.005)}) {
        plot->xAxis->setRange(keys);
        plot->yAxis->setRange(39.0, 39.009);
        plot->replot();
        QVERIFY(series->layer()->hasImage());
        QVERIFY(series->layer()->imageView() == series->layer()->currentView());
        QTest::qWait(50);
        QVERIFY(!series->isUpToDate()); // no worker raster without the pyramids
    }
    QList<MinMaxPyramid> p;
    QVERIFY(MinMaxPyramid::build(table, {{6, 6, 5}, {5, 6, 5}}, p));
    const TrackDetail detail{p[0], p[1], true, 0, nullptr};
    series->setSource(table, 6, 5, &detail);
    plot->replot();
    QTRY_VERIFY_WITH_TIMEOUT(series->isUpToDate(), 10000);
}

void TestLod::movedRasterIsTheRasterOfTheNewView_data()
{
    QTest::addColumn<QPointF>("move"); // pixels the view moves by, x right and y up
    QTest::addColumn<bool>("whole");   // a whole-pixel move that keeps part of the picture
    QTest::newRow("right") << QPointF(37, 0) << true;
    QTest::newRow("left") << QPointF(-120, 0) << true;
    QTest::newRow("up") << QPointF(0, 45) << true;
    QTest::newRow("down and left, as a drag") << QPointF(-3, -1) << true;
    QTest::newRow("nearly a whole width") << QPointF(499, -299) << true;
    QTest::newRow("nothing in common") << QPointF(500, 0) << false;
    QTest::newRow("a fraction of a pixel") << QPointF(10.5, 0) << false;
}

void TestLod::movedRasterIsTheRasterOfTheNewView()
{
    QFETCH(QPointF, move);
    QFETCH(bool, whole);
    const TrackSource track = withPyramids(trackOf(jitteryTrack()));
    QVERIFY(!track.lon.isEmpty());
    const RasterView from{QCPRange(116.002, 116.006), QCPRange(39.003, 39.006), QSize(500, 300)};
    const double dk = move.x() * from.keys.size() / 500, dv = move.y() * from.values.size() / 300;
    const RasterView to{QCPRange(from.keys.lower + dk, from.keys.upper + dk),
                        QCPRange(from.values.lower + dv, from.values.upper + dv), from.size};
    QPoint shift;
    QCOMPARE(wholePixelShift(from, to, shift), whole);
    QVERIFY(!wholePixelShift(from, {to.keys, to.values, QSize(501, 300)}, shift));
    QVERIFY(!wholePixelShift(from, {QCPRange(to.keys.lower, to.keys.upper + 1e-6), to.values, to.size}, shift));
    if (!whole)
        return;
    QVERIFY(wholePixelShift(from, to, shift));
    QCOMPARE(shift, QPoint(qRound(move.x()), qRound(move.y())));
    const std::optional<QImage> before = rasterizeTrack(track, from, Qt::blue);
    const std::optional<QImage> want = rasterizeTrack(track, to, Qt::blue);
    QVERIFY(before && want);
    const std::optional<QImage> got = shiftedRaster(track, *before, to, shift, Qt::blue);
    QVERIFY(got);
    QCOMPARE(*got, *want);
}

void TestLod::stridePositionsAreTheRecords()
{
    // More than one full chunk of positions, taken in as a reception does: in steps, the
    // newest records from a copy in memory, older ones (after a fast start) from all.
    constexpr qsizetype n = 1100003;
    const RecordLayout layout(RAW_DTYPE_V2);
    QByteArray bytes(n * layout.size(), '\0');
    for (qsizetype i = 0; i < n; ++i) {
        const float lon = float(i) + 0.25f, lat = -float(i);
        std::memcpy(bytes.data() + i * layout.size() + 24, &lon, 4);
        std::memcpy(bytes.data() + i * layout.size() + 20, &lat, 4);
    }
    const RecordTable all(layout, bytes);
    StridePositions positions;
    std::shared_ptr<const StridePositions> early;
    qsizetype received = 0;
    for (qsizetype step : {qsizetype(5), qsizetype(700000), qsizetype(312), qsizetype(4999), qsizetype(394687)}) {
        received = std::min(n, received + step);
        const qsizetype newestFirst = std::max<qsizetype>(0, received - 5000);
        const RecordTable newest(layout, bytes.mid(newestFirst * layout.size(), (received - newestFirst) * layout.size()));
        positions.extend(received, RecordTable(layout, bytes.left(received * layout.size())), newest, newestFirst, 24, 20);
        if (!early)
            early = positions.snapshot();
    }
    QCOMPARE(received, n);
    QCOMPARE(positions.size(), (n + 15) / 16);
    const std::shared_ptr<const StridePositions> now = positions.snapshot();
    for (qsizetype k = 0; k < now->size(); ++k) {
        float lon, lat;
        now->at(k, lon, lat);
        if (lon != float(k * 16) + 0.25f || lat != -float(k * 16))
            QFAIL(qPrintable(QStringLiteral("position %1: %2, %3").arg(k).arg(lon).arg(lat)));
    }
    // A snapshot stays as it was while the positions grow.
    QCOMPARE(early->size(), qsizetype(1));
    float lon, lat;
    early->at(0, lon, lat);
    QCOMPARE(lon, 0.25f);
}

void TestLod::grownRasterIsTheRasterOfAllRecords_data()
{
    QTest::addColumn<qsizetype>("from"); // records in the raster grown from
    QTest::addColumn<QCPRange>("keys");
    QTest::addColumn<QCPRange>("values");
    const QCPRange allKeys(115.9995, 116.0105), allValues(38.999, 39.011);
    const QCPRange denseKeys(116.002, 116.006), denseValues(39.003, 39.006);
    QTest::newRow("nothing yet") << qsizetype(0) << allKeys << allValues;
    QTest::newRow("at a block's start") << qsizetype(40 * 256) << allKeys << allValues;
    // Zoomed in where the line goes on from the last record: its segment shows.
    QTest::newRow("at a block's start, zoomed in") << qsizetype(40 * 256) << QCPRange(116.0028, 116.0031) << QCPRange(39.0005, 39.0015);
    QTest::newRow("inside a drop-out, zoomed in") << qsizetype(8900) << QCPRange(116.0049, 116.0055) << QCPRange(39.0005, 39.0015);
    QTest::newRow("just after a gap") << qsizetype(31235) << denseKeys << denseValues;
    QTest::newRow("one record more") << qsizetype(59999) << denseKeys << denseValues;
    QTest::newRow("no record more") << qsizetype(60000) << allKeys << allValues;
}

void TestLod::grownRasterIsTheRasterOfAllRecords()
{
    QFETCH(qsizetype, from);
    QFETCH(QCPRange, keys);
    QFETCH(QCPRange, values);
    const RecordTable table = jitteryTrack();
    const TrackSource all = withPyramids(trackOf(table));
    const RasterView view{keys, values, QSize(500, 300)};
    const std::optional<QImage> want = rasterizeTrack(all, view, Qt::blue);
    const std::optional<QImage> before = rasterizeTrack(withPyramids(trackOf(table.mid(0, from))), view, Qt::blue);
    QVERIFY(want && before);
    QVERIFY(painted(*want) > 500);
    const std::optional<QImage> got = grownRaster(all, *before, view, from, Qt::blue);
    QVERIFY(got);
    QCOMPARE(*got, *want);
}

void TestLod::liveCurveLooksLikeEveryPointStroked_data()
{
    QTest::addColumn<QCPRange>("keys");
    QTest::addColumn<QCPRange>("values");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("firstKey"); // the key of the first record
    QTest::addColumn<double>("dpr");      // device pixels a pixel
    QTest::newRow("all 5000, spikes included") << QCPRange(0, 4999) << QCPRange(-2000, 31000) << QSize(1200, 600) << 0.0 << 1.0;
    QTest::newRow("narrow panel") << QCPRange(0, 4999) << QCPRange(-2000, 2000) << QSize(300, 200) << 0.0 << 1.0;
    QTest::newRow("zoomed in: segments span many columns") << QCPRange(980, 1030) << QCPRange(-1500, 31000) << QSize(900, 500) << 0.0 << 1.0;
    QTest::newRow("around the gap and the flat stretch") << QCPRange(1950, 3050) << QCPRange(-1500, 2500) << QSize(800, 400) << 0.0 << 1.0;
    QTest::newRow("far into a long file, zoomed in") << QCPRange(123456789.0 + 980.3, 123456789.0 + 1019.9) << QCPRange(-1500, 2500) << QSize(640, 400) << 123456789.0 << 1.0;
    QTest::newRow("high-density screen") << QCPRange(900, 1300) << QCPRange(-1500, 2500) << QSize(500, 300) << 0.0 << 2.0;
}

void TestLod::liveCurveLooksLikeEveryPointStroked()
{
    QFETCH(QCPRange, keys);
    QFETCH(QCPRange, values);
    QFETCH(QSize, size);
    QFETCH(double, firstKey);
    QFETCH(double, dpr);
    const RecordTable table = noisyChannel();
    const QPen pen(QColor("#FF0000"), 1.5);
    auto panel = [&] {
        auto *plot = new QCustomPlot;
        plotpanels::setup(plot, QString(), QStringLiteral("x"), QStringLiteral("y"), 0.3);
        plot->resize(size);
        plot->xAxis->setRange(keys);
        plot->yAxis->setRange(values);
        return plot;
    };
    QVector<double> x(table.size());
    for (int i = 0; i < x.size(); ++i)
        x[i] = firstKey + i;
    // Every point, stroked by QCustomPlot.
    std::unique_ptr<QCustomPlot> reference(panel());
    QCPGraph *graph = reference->addGraph();
    graph->setPen(pen);
    graph->setAdaptiveSampling(false);
    graph->setData(x, table.column(1), true);

    std::unique_ptr<QCustomPlot> runs(panel());
    auto *curve = new RunGraph(runs->xAxis, runs->yAxis);
    curve->setPen(pen);
    if (firstKey == 0)
        curve->setValues(table, 1); // as the live view fills it
    else
        curve->setData(x, table.column(1), true);
    QCOMPARE(curve->dataCount(), graph->dataCount());

    const QImage want = redPixels(reference.get(), dpr), got = redPixels(runs.get(), dpr);
    QVERIFY(painted(want) > 100);
    if (qEnvironmentVariableIsSet("LOD_DUMP")) { want.save("/tmp/livewant.png"); got.save("/tmp/livegot.png"); }
    // In every column the rows covered agree within a pixel, both ways.
    QCOMPARE(farFrom(want, got), 0);
    QCOMPARE(farFrom(got, want), 0);
}

void TestLod::movingLiveCurveLooksLikeEveryPointStroked()
{
    // The newest records of a stream that moves on between draws by whole pixels, less
    // than a pixel, nothing, most of the panel and more than all of it, and once in a
    // changed view: each draw keeps what the last one computed where it can.
    const RecordTable channel = noisyChannel();
    QByteArray bytes;
    for (int copy = 0; copy < 4; ++copy)
        bytes += channel.bytes();
    const RecordTable stream(channel.layout(), bytes);
    constexpr qsizetype shown = 5000;
    const int size = channel.layout().size();
    auto window = [&](qsizetype first) { return RecordTable(stream.layout(), bytes.mid(first * size, shown * size)); };
    const QPen pen(QColor("#FF0000"), 1.5);
    auto panel = [&] {
        auto *plot = new QCustomPlot;
        plotpanels::setup(plot, QString(), QStringLiteral("x"), QStringLiteral("y"), 0.3);
        plot->resize(900, 400);
        plot->setViewport(plot->rect()); // as its resize event would, were it shown
        plot->xAxis->setRange(0, shown - 1);
        plot->yAxis->setRange(-2000, 31000);
        return plot;
    };
    std::unique_ptr<QCustomPlot> runs(panel()), reference(panel());
    auto *curve = new RunGraph(runs->xAxis, runs->yAxis);
    curve->setPen(pen);
    QCPGraph *graph = reference->addGraph();
    graph->setPen(pen);
    graph->setAdaptiveSampling(false);
    QVector<double> x(shown);
    std::iota(x.begin(), x.end(), 0.0);
    qsizetype first = 0;
    for (qsizetype move : {0, 312, 312, 1, 0, 7, 2500, 312, -1, 312, 4998, 5200, 312, 312}) {
        if (move < 0) {
            runs->yAxis->setRange(-1500, 2500);
            reference->yAxis->setRange(-1500, 2500);
        } else {
            first += move;
        }
        const RecordTable kept = window(first);
        curve->setValues(kept, 1, first);
        graph->setData(x, kept.column(1), true);
        const QImage want = redPixels(reference.get(), 1), got = redPixels(runs.get(), 1);
        QVERIFY(painted(want) > 100);
        QCOMPARE(farFrom(want, got), 0);
        QCOMPARE(farFrom(got, want), 0);
    }
}

QTEST_MAIN(TestLod)
#include "tst_lod.moc"

void TestLod::pyramidExtendedAsRecordsComeIsTheBuiltOne()
{
    // A noisy channel with spikes and gaps, and a track with records without a position.
    QByteArray bytes;
    const RecordTable noisy = noisyChannel();
    for (int copy = 0; copy < 20; ++copy)
        bytes += noisy.bytes();
    const RecordTable table(noisy.layout(), bytes);
    const int field = 1;
    QList<MinMaxPyramid> built;
    QVERIFY(MinMaxPyramid::build(table, {{field}}, built));
    MinMaxPyramid grown = MinMaxPyramid::growing(table.layout(), {field});
    qsizetype n = 0;
    const int size = table.layout().size();
    for (qsizetype step : {1, 255, 1, 4096, 300, 65536, 7, 700, 312, 5000}) {
        n = std::min(table.size(), n + step);
        // From some step on, as a reception does: the newest 700 records also in memory.
        const qsizetype copyFirst = std::max<qsizetype>(0, n - 700);
        const RecordTable newest(table.layout(), bytes.mid(copyFirst * size, (n - copyFirst) * size));
        grown.extend(RecordTable(table.layout(), bytes.left(n * size)), step >= 300 ? &newest : nullptr, copyFirst);
    }
    grown.extend(table);
    QCOMPARE(grown.records(), table.size());
    QCOMPARE(grown.levelCount(), built[0].levelCount());
    // A file's pyramid, built over the records it had when opened, extended as it grows.
    QList<MinMaxPyramid> opened;
    QVERIFY(MinMaxPyramid::build(RecordTable(table.layout(), bytes.left((table.size() / 3 + 1) * size)), {{field}}, opened));
    MinMaxPyramid fromBuilt = opened[0];
    fromBuilt.extend(RecordTable(table.layout(), bytes.left(table.size() * 2 / 3 * size)));
    fromBuilt.extend(table);
    QCOMPARE(fromBuilt.levelCount(), built[0].levelCount());
    quint32 x = 99;
    auto next = [&] { x ^= x << 13; x ^= x >> 17; x ^= x << 5; return qsizetype(x % quint32(table.size() + 1)); };
    for (int q = 0; q < 2000; ++q) {
        qsizetype a = next(), b = next();
        if (a > b)
            std::swap(a, b);
        double lo1, hi1, lo2, hi2;
        qsizetype la1, ha1, la2, ha2;
        const bool f1 = built[0].range(a, b, lo1, la1, hi1, ha1);
        for (const MinMaxPyramid *other : {&grown, &fromBuilt}) {
            const bool f2 = other->range(a, b, lo2, la2, hi2, ha2);
            QCOMPARE(f2, f1);
            if (f1) {
                QCOMPARE(lo2, lo1);
                QCOMPARE(hi2, hi1);
                QCOMPARE(la2, la1);
                QCOMPARE(ha2, ha1);
            }
        }
    }
}
