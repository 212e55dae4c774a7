// The survey map: datatool map over tiles GDAL makes here (MBTiles and an XYZ folder)
// from a picture with known colours at known places, checked pixel by pixel where Web
// Mercator puts those places; and the window's base map chosen, drawn and refused.
#include "app/dataanalyzerui.h"
#include "maps/tilesource.h"
#include "plots/colourmap.h"
#include "plots/trajectoryraster.h"
#include "records/minmaxpyramid.h"
#include "programrun.h"
#include "records_fixture.h"
#include "testwindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QSettings>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

class TestMaps : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void mapOverTiles_data();
    void mapOverTiles();
    void tilesThatDoNotServeAreSaid_data();
    void tilesThatDoNotServeAreSaid();
    void theWindowDrawsTheTrackOverItsBaseMap();
    void aRememberedMapThatSpinsHoldsNothing();
    void timeColoursGoOnPastMidnight();
    void colouredPixelsAreTheMeansOfTheirRecords_data();
    void colouredPixelsAreTheMeansOfTheirRecords();
    void mapOptionsThatDoNotReadAreSaid_data();
    void mapOptionsThatDoNotReadAreSaid();

private:
    QTemporaryDir m_dir;
    QString m_mbtiles, m_xyz, m_track;
};

namespace {

Run run(const QString &program, const QStringList &args)
{
    return runProgram(program, args, 120000);
}

// The picture: four quadrants split at 116.30 E, 39.90 N, over [116.20, 116.40] x [39.80, 40.00].
const QColor NW(255, 0, 0), NE(0, 255, 0), SW(255, 255, 0), SE(255, 0, 255);
const QColor TRACK(0, 0, 255);

QColor quadrant(double lon, double lat)
{
    return lat > 39.90 ? (lon < 116.30 ? NW : NE) : (lon < 116.30 ? SW : SE);
}

// Web Mercator, written out here rather than taken from the code under test.
double mercX(double lon) { return 6378137.0 * lon * M_PI / 180; }
double mercY(double lat) { return 6378137.0 * std::log(std::tan(M_PI / 4 + lat * M_PI / 360)); }

// Where (lon, lat) lies in the image that --json describes.
QPointF pixelOf(const QJsonObject &map, double lon, double lat)
{
    const QJsonArray r = map["plot_rect"].toArray(), b = map["bounds"].toArray();
    const double west = mercX(b[0].toDouble()), south = mercY(b[1].toDouble()), east = mercX(b[2].toDouble()), north = mercY(b[3].toDouble());
    return {r[0].toDouble() + (mercX(lon) - west) / (east - west) * r[2].toDouble(),
            r[1].toDouble() + (north - mercY(lat)) / (north - south) * r[3].toDouble()};
}

// Whether some pixel within reach of p has colour c.
bool near(const QImage &image, QPointF p, const QColor &c, int reach)
{
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            const QPoint q(int(std::floor(p.x())) + dx, int(std::floor(p.y())) + dy);
            if (image.rect().contains(q) && image.pixelColor(q) == c)
                return true;
        }
    }
    return false;
}

// The fixes of the track's first records, a square inside the picture; its middle is
// 116.30, 39.90.
const QList<QPointF> FIXES{{116.25, 39.95}, {116.35, 39.95}, {116.35, 39.85}, {116.25, 39.85}, {116.26, 39.95}};

} // namespace

void TestMaps::initTestCase()
{
    if (QStandardPaths::findExecutable("gdal_translate").isEmpty() || QStandardPaths::findExecutable("gdal2tiles.py").isEmpty())
        QSKIP("GDAL is not installed (the README's test command installs gdal-bin)");
    QImage picture(800, 800, QImage::Format_RGB32);
    for (int y = 0; y < 800; ++y) {
        for (int x = 0; x < 800; ++x)
            picture.setPixelColor(x, y, quadrant(116.20 + (x + 0.5) * 0.2 / 800, 40.00 - (y + 0.5) * 0.2 / 800));
    }
    const QString ppm = m_dir.filePath("picture.ppm"), tif = m_dir.filePath("picture.tif");
    QVERIFY(picture.save(ppm));
    m_mbtiles = m_dir.filePath("map.mbtiles");
    m_xyz = m_dir.filePath("xyz");
    for (const QStringList &step : QList<QStringList>{
             {"gdal_translate", "-q", "-of", "GTiff", "-a_srs", "EPSG:4326", "-a_ullr", "116.2", "40.0", "116.4", "39.8", ppm, tif},
             {"gdal_translate", "-q", "-of", "MBTILES", "-co", "TILE_FORMAT=PNG", "-co", "RESAMPLING=NEAREST", tif, m_mbtiles},
             {"gdaladdo", "-q", "-r", "nearest", m_mbtiles, "2", "4", "8"},
             {"gdal2tiles.py", "-q", "--xyz", "-r", "near", "-z", "10-13", tif, m_xyz}}) {
        const Run r = run(QStandardPaths::findExecutable(step[0]), step.mid(1));
        QVERIFY2(r.exitCode == 0, (step.join(' ') + ": " + r.err).toUtf8().constData());
    }
    QByteArray records;
    for (int i = 0; i < FIXES.size(); ++i)
        records += fixture::v2raw(i, 0, 0, 1000 + i, float(FIXES[i].y()), float(FIXES[i].x()), 50);
    // Then two records without a fix.
    records += fixture::v2raw(5, 0, 0, 1005, 0, 0, 0) + fixture::v2raw(6, 0, 0, 1006, 0, 0, 0);
    m_track = m_dir.filePath("track.dat");
    QVERIFY(fixture::writeFile(m_track, records));
}

void TestMaps::mapOverTiles_data()
{
    QTest::addColumn<QString>("tiles"); // "mbtiles" or "xyz"
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("zoom");     // the level drawn
    QTest::addColumn<bool>("missing"); // the XYZ tile under the north-west check point taken away
    // GDAL makes levels 10 to 12 of the MBTiles file here; the XYZ folder has 10 to 13.
    // The whole track at 1200x1000 is nearest level 13.
    QTest::newRow("whole track, past the file's last level") << "mbtiles" << QStringList{"--size", "1200x1000"} << 12 << false;
    QTest::newRow("whole track, XYZ") << "xyz" << QStringList{"--size", "1200x1000"} << 13 << false;
    QTest::newRow("between two levels") << "mbtiles" << QStringList{"--size", "300x260"} << 11 << false;
    QTest::newRow("one fix, zoomed in far") << "mbtiles" << QStringList{"--from", "0", "--to", "0", "--size", "600x500"} << 12 << false;
    // As the window does: a level below stands in for a tile the map lacks.
    QTest::newRow("a missing tile has a lower level stand in") << "xyz" << QStringList{"--size", "1200x1000"} << 13 << true;
}

// Background pixels show the tile colour of their longitude and latitude, and the
// track's fixes lie where Web Mercator puts them.
void TestMaps::mapOverTiles()
{
    QFETCH(QString, tiles);
    QFETCH(QStringList, options);
    QFETCH(int, zoom);
    QFETCH(bool, missing);
    QString source = tiles == "mbtiles" ? m_mbtiles : m_xyz;
    // The north-west check point of the whole track, and the tile of level 13 under it.
    const QPointF check(116.275, 39.925);
    if (missing) {
        const QString copy = m_dir.filePath("xyz-missing");
        QVERIFY(run("cp", {"-r", m_xyz, copy}).exitCode == 0);
        const int n = 1 << 13;
        const int x = int((check.x() + 180) / 360 * n);
        const double phi = check.y() * M_PI / 180;
        const int y = int((1 - std::log(std::tan(phi) + 1 / std::cos(phi)) / M_PI) / 2 * n);
        QVERIFY(QFile::remove(QStringLiteral("%1/13/%2/%3.png").arg(copy).arg(x).arg(y)));
        source = copy;
    }
    const QString out = m_dir.filePath("map.png");
    const Run r = run(DATATOOL_PATH, QStringList{"map", m_track, "--tiles", source, "-o", out, "--json"} + options);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QJsonObject map = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(map["zoom"].toInt(), zoom);
    const QImage image(out);
    QVERIFY(!image.isNull());
    const QJsonArray rect = map["plot_rect"].toArray();
    const QRect plotRect(rect[0].toInt(), rect[1].toInt(), rect[2].toInt(), rect[3].toInt());
    QVERIFY(image.rect().contains(plotRect));
    // Equal scales: a metre across is as many pixels as a metre up.
    const QJsonArray b = map["bounds"].toArray();
    const double perPixelX = (mercX(b[2].toDouble()) - mercX(b[0].toDouble())) / plotRect.width();
    const double perPixelY = (mercY(b[3].toDouble()) - mercY(b[1].toDouble())) / plotRect.height();
    QVERIFY2(std::abs(perPixelX / perPixelY - 1) < 0.01, qPrintable(QStringLiteral("%1 %2").arg(perPixelX).arg(perPixelY)));

    const bool oneFix = options.contains("--from");
    const QList<QPointF> background = oneFix ? QList<QPointF>{{116.2497, 39.9503}, {116.2503, 39.9497}}
                                             : QList<QPointF>{check, {116.325, 39.925}, {116.275, 39.875}, {116.325, 39.875}};
    for (const QPointF &place : background) {
        const QPointF p = pixelOf(map, place.x(), place.y());
        QVERIFY(plotRect.contains(p.toPoint()));
        const QColor want = quadrant(place.x(), place.y());
        // Tiles are scaled smoothly: a pixel's neighbours may mix in their colours.
        QVERIFY2(near(image, p, want, 1), qPrintable(QStringLiteral("%1, %2 at %3, %4: %5, not %6")
                                                        .arg(place.x()).arg(place.y()).arg(p.x()).arg(p.y())
                                                        .arg(image.pixelColor(p.toPoint()).name(), want.name())));
    }
    for (const QPointF &fix : oneFix ? FIXES.mid(0, 1) : FIXES) {
        const QPointF p = pixelOf(map, fix.x(), fix.y());
        QVERIFY2(near(image, p, TRACK, 1), qPrintable(QStringLiteral("the fix %1, %2 is not at %3, %4").arg(fix.x()).arg(fix.y()).arg(p.x()).arg(p.y())));
    }
}

void TestMaps::tilesThatDoNotServeAreSaid_data()
{
    QTest::addColumn<QByteArray>("content"); // of a file; empty: an empty folder
    QTest::addColumn<QString>("said");
    QTest::newRow("not a database") << QByteArray("this is no map\n") << "not an MBTiles file";
    QTest::newRow("a database of something else") << QByteArray("sqlite:CREATE TABLE other (a);") << "not an MBTiles file";
    QTest::newRow("MBTiles without tiles")
        << QByteArray("sqlite:CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);")
        << "no tiles in it";
    QTest::newRow("an empty folder") << QByteArray() << "no tiles in it";
}

void TestMaps::tilesThatDoNotServeAreSaid()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, said);
    QTemporaryDir d;
    QString tiles = d.filePath("tiles");
    if (content.isEmpty()) {
        QVERIFY(QDir().mkpath(tiles));
    } else if (content.startsWith("sqlite:")) {
        tiles += ".mbtiles";
        QVERIFY(run(QStandardPaths::findExecutable("sqlite3").isEmpty() ? "/usr/bin/python3" : "sqlite3",
                    QStandardPaths::findExecutable("sqlite3").isEmpty()
                        ? QStringList{"-c", "import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.execute(sys.argv[2]); c.commit()", tiles,
                                      QString::fromUtf8(content.mid(7))}
                        : QStringList{tiles, QString::fromUtf8(content.mid(7))})
                    .exitCode
                == 0);
    } else {
        tiles += ".mbtiles";
        QVERIFY(fixture::writeFile(tiles, content));
    }
    const Run r = run(DATATOOL_PATH, {"map", m_track, "--tiles", tiles, "-o", d.filePath("out.png")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(said.toUtf8()), r.err.constData());
    QVERIFY(!QFile::exists(d.filePath("out.png")));

    // The window says it in its own words and keeps what it had.
    TestWindow w;
    QVERIFY(w.set_base_map(m_mbtiles));
    QVERIFY(!w.set_base_map(tiles));
    QCOMPARE(w.base_map(), m_mbtiles);
    QCOMPARE(w.messages.size(), 1);
    QVERIFY2(w.messages.last().text.contains(QFileInfo(tiles).fileName()), qPrintable(w.messages.last().text));
}

// Coloured by gps_time, a recording across midnight runs from its first time on: the
// records after midnight are the latest, and the legend reads times of day.
void TestMaps::timeColoursGoOnPastMidnight()
{
    QByteArray records;
    const QTime start(23, 50);
    for (int i = 0; i < 1200; ++i) {
        const QTime t = start.addSecs(i);
        records += fixture::v2raw(i, 0, 0, uint32_t(t.hour() * 10000 + t.minute() * 100 + t.second()), 39.9f + float(i) * 1e-5f, 116.3f, 50);
    }
    const QString night = m_dir.filePath("night.dat");
    QVERIFY(fixture::writeFile(night, records));
    TestWindow w;
    w.resize(1200, 900);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.open_file(night);
    QTRY_COMPARE(w.df.size(), 1200);
    w.tabs->setCurrentIndex(1);
    auto *colours = w.findChild<QComboBox *>("cb_color_by");
    colours->setCurrentIndex(colours->findData("gps_time"));
    QCustomPlot *plot = w.traj_plot;
    QCPColorScale *legend = nullptr;
    for (int i = 0; i < plot->plotLayout()->elementCount(); ++i)
        legend = legend ? legend : qobject_cast<QCPColorScale *>(plot->plotLayout()->elementAt(i));
    QVERIFY(legend);
    // Seconds since 23:50:00, from the 2nd to the 98th percentile: about 24 to 1176.
    QVERIFY2(legend->dataRange().lower >= 0 && legend->dataRange().lower < 60 && legend->dataRange().upper > 1100
                 && legend->dataRange().upper < 1200,
             qPrintable(QStringLiteral("%1 %2").arg(legend->dataRange().lower).arg(legend->dataRange().upper)));
    plot->replot();
    const QVector<QString> labels = legend->axis()->tickVectorLabels();
    QVERIFY2(std::any_of(labels.cbegin(), labels.cend(), [](const QString &l) { return l.startsWith("23:5"); })
                 && std::any_of(labels.cbegin(), labels.cend(), [](const QString &l) { return l.startsWith("00:0") && l.contains("+1"); }),
             qPrintable(QStringList(labels.begin(), labels.end()).join(" | ")));
}

// A remembered base map whose tiles are an endless recursive view: the window starts at
// once, says the map does not serve, and forgets it.
void TestMaps::aRememberedMapThatSpinsHoldsNothing()
{
    const QString spin = m_dir.filePath("spin.mbtiles");
    const Run made = run("sqlite3", {spin, "CREATE VIEW tiles AS WITH RECURSIVE c(zoom_level, tile_column, tile_row, tile_data) AS "
                                           "(SELECT 0, 0, 0, x'00' UNION ALL SELECT zoom_level + 1, 0, 0, x'00' FROM c) SELECT * FROM c;"});
    QCOMPARE(made.exitCode, 0);
    clearUserSettings();
    QSettings(QSettings::UserScope, QStringLiteral("data-analyzer"), QStringLiteral("data-analyzer")).setValue("map/tiles", spin);
    QElapsedTimer clock;
    clock.start();
    {
        TestWindow w;
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY_WITH_TIMEOUT(w.findChild<QLabel *>("lbl_basemap")->text().contains("MBTiles"), 10000);
        QVERIFY(w.base_map().isEmpty());
        QVERIFY(w.messages.isEmpty());
    }
    clearUserSettings();
}

// Chosen from the menu, the base map is drawn under the track in the window, and
// choosing none brings back longitude against latitude.
void TestMaps::theWindowDrawsTheTrackOverItsBaseMap()
{
    TestWindow w;
    w.resize(1200, 900);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.open_file(m_track);
    QTRY_VERIFY(w.df.size() == FIXES.size() + 2);
    w.tabs->setCurrentIndex(1);
    w.tilesAnswers << m_mbtiles;
    w.findChild<QAction *>("act_tiles_file")->trigger();
    QCOMPARE(w.base_map(), m_mbtiles);
    QCustomPlot *plot = w.traj_plot;
    auto colourAt = [&](double lon, double lat) {
        const QImage shot = plot->toPixmap(plot->width(), plot->height(), 1.0).toImage();
        const double x = plot->xAxis->coordToPixel(mercX(lon)), y = plot->yAxis->coordToPixel(mercY(lat));
        return shot.pixelColor(int(x), int(y));
    };
    // Tiles come from a worker: the panel shows them once they are there.
    QTRY_COMPARE(colourAt(116.325, 39.875), SE);
    QCOMPARE(colourAt(116.275, 39.925), NW);
    // Coloured by a channel: a legend beside the panel, over the values' range.
    auto *colours = w.findChild<QComboBox *>("cb_color_by");
    colours->setCurrentIndex(colours->findData("adc1"));
    QVERIFY(w.findChild<QCustomPlot *>("traj_plot")->plotLayout()->elementCount() > 2);
    QCPColorScale *legend = nullptr;
    for (int i = 0; i < plot->plotLayout()->elementCount(); ++i)
        legend = legend ? legend : qobject_cast<QCPColorScale *>(plot->plotLayout()->elementAt(i));
    QVERIFY(legend);
    QVERIFY(legend->dataRange().lower >= 0 && legend->dataRange().upper <= 4 && legend->dataRange().size() > 0);
    // Hovering a fix tells its record and the value it is coloured by.
    QTRY_VERIFY(legend->dataRange().size() > 0);
    const QPointF at(plot->xAxis->coordToPixel(mercX(float(FIXES[2].x()))), plot->yAxis->coordToPixel(mercY(float(FIXES[2].y()))));
    QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(plot, &move);
    const QString hover = w.findChild<QLabel *>("lbl_hover")->text();
    QVERIFY2(hover.contains("#2") && hover.contains("adc1: 2"), qPrintable(hover));
    // The cursors on the map, where their records are.
    w.set_cursors_shown(true);
    w.set_cursor(0, 1);
    w.set_cursor(1, 3);
    auto *a = w.findChild<QCPItemTracer *>("cursor_mark_a");
    QVERIFY(a && a->visible());
    QVERIFY(std::abs(a->position->coords().x() - mercX(float(FIXES[1].x()))) < 1e-3
            && std::abs(a->position->coords().y() - mercY(float(FIXES[1].y()))) < 1e-3);
    colours->setCurrentIndex(0);
    w.findChild<QAction *>("act_tiles_none")->trigger();
    QVERIFY(w.base_map().isEmpty());
    // Degrees again: the fix is where its longitude and latitude are.
    QVERIFY(std::abs(plot->xAxis->range().center() - 116.30) < 0.05);
    QVERIFY(std::abs(a->position->coords().x() - double(float(FIXES[1].x()))) < 1e-9
            && std::abs(a->position->coords().y() - double(float(FIXES[1].y()))) < 1e-9);
}

void TestMaps::colouredPixelsAreTheMeansOfTheirRecords_data()
{
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<QColor>("colour");
    // A view of 20 x 20 degrees on 20 x 20 pixels; the track coloured by the altitude
    // from 0 to 60. Records: 10 and 30 on pixel (2, 2), 60 on (5, 2), 0 on (15, 9), NaN
    // on (15, 17). A pixel shows the mean over the 5 x 5 pixels around it.
    auto v = [](double value) { return QColor::fromRgb(viridis(value / 60)); };
    QTest::newRow("two records on one pixel") << QPoint(2, 2) << v(20);
    QTest::newRow("two pixels off them") << QPoint(0, 0) << v(20);
    QTest::newRow("between two pixels' records") << QPoint(3, 2) << v(100.0 / 3);
    QTest::newRow("beside the one of 60") << QPoint(7, 4) << v(60);
    QTest::newRow("a lone record") << QPoint(15, 9) << v(0);
    QTest::newRow("as far as its disc reaches") << QPoint(17, 11) << v(0);
    QTest::newRow("a record without a value: the line's grey") << QPoint(15, 17) << TRACK_UNDER_COLOURS;
    QTest::newRow("off the track") << QPoint(10, 15) << QColor(Qt::transparent);
}

void TestMaps::colouredPixelsAreTheMeansOfTheirRecords()
{
    QFETCH(QPoint, pixel);
    QFETCH(QColor, colour);
    const QList<std::pair<QPointF, float>> records{
        {{2.5, 17.5}, 10}, {{2.5, 17.5}, 30}, {{5.5, 17.5}, 60}, {{15.5, 10.5}, 0}, {{15.5, 2.5}, std::nanf("")}};
    const RasterView view{QCPRange(0, 20), QCPRange(0, 20), QSize(20, 20)};
    // The same records seen 3 px further right and up: the track crosses two edges.
    const RasterView moved{QCPRange(-3, 17), QCPRange(-3, 17), QSize(20, 20)};
    QImage first, firstMoved;
    // In either order the same picture: nothing depends on which record came first.
    // With the position pyramids (the colours' grid then covers the track's box only)
    // as without them.
    for (bool reversed : {false, true}) {
        for (bool boxes : {false, true}) {
            QByteArray bytes;
            for (qsizetype i = 0; i < records.size(); ++i) {
                const auto &r = records[reversed ? records.size() - 1 - i : i];
                bytes += fixture::v2raw(0, 0, 0, 0, float(r.first.y()), float(r.first.x()), r.second);
            }
            TrackSource track;
            track.table = RecordTable(RAW_DTYPE_V2, bytes);
            track.lonOffset = 24;
            track.latOffset = 20;
            track.colorField = RAW_DTYPE_V2.indexOf("gps_altitude");
            track.colorLo = 0;
            track.colorHi = 60;
            if (boxes) {
                QList<MinMaxPyramid> built;
                QVERIFY(MinMaxPyramid::build(track.table, {{RAW_DTYPE_V2.indexOf("gps_longitude"), -1, -1},
                                                           {RAW_DTYPE_V2.indexOf("gps_latitude"), -1, -1}}, built));
                track.lon = built[0];
                track.lat = built[1];
            }
            const std::optional<QImage> image = rasterizeTrack(track, view, Qt::blue);
            const std::optional<QImage> imageMoved = rasterizeTrack(track, moved, Qt::blue);
            QVERIFY(image && imageMoved);
            if (first.isNull()) {
                first = *image;
                firstMoved = *imageMoved;
            } else {
                QCOMPARE(*image, first);
                QCOMPARE(*imageMoved, firstMoved);
            }
        }
    }
    QCOMPARE(first.pixelColor(pixel), colour);
    if (const QPoint there = pixel + QPoint(3, -3); QRect(0, 0, 20, 20).contains(there))
        QCOMPARE(firstMoved.pixelColor(there), colour);
}

void TestMaps::mapOptionsThatDoNotReadAreSaid_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("no such channel") << QStringList{"--color-by", "speed"} << "--color-by speed: no such field or channel" << 2;
    QTest::newRow("a range turned round") << QStringList{"--color-by", "adc1", "--color-range", "5,1"} << "--color-range must be" << 2;
    QTest::newRow("a range without colours") << QStringList{"--color-range", "1,5"} << "--color-range needs --color-by" << 2;
    QTest::newRow("a layout without positions") << QStringList{"--layout", "v1-raw"} << "a map needs a layout with positions" << 2;
    QTest::newRow("coloured past 4096x4096") << QStringList{"--color-by", "adc1", "--size", "5000x4000"} << "at most" << 2;
    // The track's last record is the fifth fix; from it on there is none.
    QTest::newRow("records without a fix") << QStringList{"--from", "5", "--to", "6"} << "no record of 5 to 6 has a position" << 1;
}

void TestMaps::mapOptionsThatDoNotReadAreSaid()
{
    QFETCH(QStringList, options);
    QFETCH(QString, said);
    QFETCH(int, exitCode);
    const QString out = m_dir.filePath("refused.png");
    const Run r = run(DATATOOL_PATH, QStringList{"map", m_track, "-o", out} + options);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(said.toUtf8()), r.err.constData());
    QVERIFY(!QFile::exists(out));
    // A channel made on the command line colours as well as a field.
    if (options.first() == "--color-by") {
        const Run derived = run(DATATOOL_PATH, {"map", m_track, "-o", out, "--channel", "speed=adc1*2", "--color-by", "speed"});
        QVERIFY2(derived.exitCode == 0, derived.err.constData());
        QVERIFY(QFile::remove(out));
    }
}

QTEST_MAIN(TestMaps)
#include "tst_maps.moc"
