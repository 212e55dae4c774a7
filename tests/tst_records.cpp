/*
 * Checks how bytes become records: field offsets, decoding by type, cutting to whole records,
 * joining, the text of a cell, files mapped into memory, and the min/max pyramid set against a
 * plain scan. Several tests use fixture::numberedV2(first, count), whose adc1 is the record's
 * index, so a lost, repeated or misplaced record shows as a wrong number. Each test builds its own
 * tables or temporary files and shares no state with another, so they can run in any order.
 */
#include "records_fixture.h"
#include "records/recordlayout.h"
#include "records/recordtable.h"
#include "records/minmaxpyramid.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

#include <QTest>

class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls a slot ending in _data first, then the slot of the same name once for each
    // row; QFETCH finds a column by its name and type, so both slots must agree on them.
    void layouts_data();
    void layouts();
    void decodesFieldsWithTheirOwnTypes();
    void columnConfig_data();
    void columnConfig();
    void wholeRecordsOnly_data();
    void wholeRecordsOnly();
    void joinKeepsOrderAndReleasesBatches();
    void cellText_data();
    void cellText();
    void pyramidRangesAreExact_data();
    void pyramidRangesAreExact();
    void pyramidBuildStopsWhenCancelled();
    void mappedFileReadsInPlace();
    void shrunkMappedFileReadsZerosAndSaysSo();
};

void TestRecords::layouts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("fields"); // name:type:offset
    // Fields follow each other without padding: four of 4 bytes and two of 2 make 20 here, and the
    // eight 4-byte fields of a v2 record make 32.
    QTest::newRow("v1 raw") << "v1-raw" << 20
        << "start_byte:U32:0 adc1:I32:4 adc2:I32:8 adc3:I32:12 checksum:U16:16 end_byte:U16:18";
    QTest::newRow("v1 corrected") << "v1-corr" << 20
        << "start_byte:U32:0 corr_x:F32:4 corr_y:F32:8 corr_z:F32:12 checksum:U16:16 end_byte:U16:18";
    QTest::newRow("v2 raw") << "v2-raw" << 32
        << "start_byte:U32:0 adc1:I32:4 adc2:I32:8 adc3:I32:12 gps_time:U32:16 gps_latitude:F32:20 gps_longitude:F32:24 gps_altitude:F32:28";
    QTest::newRow("v2 corrected") << "v2-corr" << 32
        << "start_byte:U32:0 corr_x:F32:4 corr_y:F32:8 corr_z:F32:12 gps_time:U32:16 gps_latitude:F32:20 gps_longitude:F32:24 gps_altitude:F32:28";
}

void TestRecords::layouts()
{
    QFETCH(QString, name);
    QFETCH(int, size);
    QFETCH(QString, fields);
    const RecordLayout *layout = nullptr;
    for (const RecordLayout *l : {&RAW_DTYPE_V1, &CORRECTED_DTYPE_V1, &RAW_DTYPE_V2, &CORRECTED_DTYPE_V2})
        if (l->name() == name)
            layout = l;
    // A failed QVERIFY returns from the test, so the null pointer of an unknown name is not
    // dereferenced below.
    QVERIFY(layout);
    QCOMPARE(layout->size(), size);
    QStringList actual;
    // Indexed by the numeric value of the field's type, so the names must stand in the order of
    // the enumerators; a type added there needs its name here, or the lookup runs past the array.
    const char *typeNames[] = {"U32", "I32", "U16", "F32"};
    for (const RecordField &f : layout->fields())
        actual << QStringLiteral("%1:%2:%3").arg(f.name, typeNames[int(f.type)]).arg(f.offset);
    QCOMPARE(actual.join(' '), fields);
}

// The values are chosen so that a wrong type gives a wrong number: FF FF FF FF is -1 as I32 but
// 4294967295 as U32. std::get also throws if the value holds another type than the one asked for,
// so each line checks the type too.
void TestRecords::decodesFieldsWithTheirOwnTypes()
{
    // adc1 bytes FF FF FF FF in a V1 raw record read as signed: -1.
    const RecordTable v1(RAW_DTYPE_V1, fixture::v1raw(-1, 2147483647, -2147483647 - 1, 0xBEEF, 0x0D0A));
    QCOMPARE(v1.size(), 1);
    QCOMPARE(std::get<qint32>(v1.value(0, "adc1")), -1);
    QCOMPARE(std::get<qint32>(v1.value(0, "adc3")), std::numeric_limits<qint32>::min());
    QCOMPARE(std::get<quint16>(v1.value(0, "checksum")), quint16(0xBEEF));
    QCOMPARE(std::get<quint16>(v1.value(0, "end_byte")), quint16(0x0D0A));
    QCOMPARE(std::get<quint32>(v1.value(0, "start_byte")), 4294967295u);

    // gps_time of FF FF FF FF in a V2 corrected record is unsigned.
    fixture::V2 r;
    // A corrected record has floats where a raw one has integers, at the same offsets, so they are
    // put in as bit patterns.
    r.ch1 = fixture::bits(1.5f);
    r.ch2 = fixture::bits(-0.25f);
    r.ch3 = fixture::bits(3e-7f);
    r.gpsTime = 0xFFFFFFFFu;
    r.lat = 39.904202f;
    r.lon = 116.39721f;
    r.alt = 43.05f;
    const RecordTable v2(CORRECTED_DTYPE_V2, fixture::v2(r));
    QCOMPARE(std::get<quint32>(v2.value(0, "gps_time")), 4294967295u);
    QCOMPARE(std::get<float>(v2.value(0, "corr_x")), 1.5f);
    QCOMPARE(std::get<float>(v2.value(0, "corr_y")), -0.25f);
    QCOMPARE(std::get<float>(v2.value(0, "corr_z")), 3e-7f);
    QCOMPARE(std::get<float>(v2.value(0, "gps_altitude")), 43.05f);
    // column() gives doubles, so the expected value is the float widened to double; the literal
    // 39.904202 as a double is a slightly different number.
    QCOMPARE(v2.column("gps_latitude"), QVector<double>{double(39.904202f)});
}

void TestRecords::columnConfig_data()
{
    QTest::addColumn<bool>("v2");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QStringList>("cols");
    QTest::addColumn<QStringList>("dataCols");
    QTest::addColumn<QStringList>("labels");
    const QStringList adc{"adc1", "adc2", "adc3"}, corr{"corr_x", "corr_y", "corr_z"};
    const QStringList gps{"gps_time", "gps_latitude", "gps_longitude", "gps_altitude"};
    const QStringList adcLabels{"ADC 1", "ADC 2", "ADC 3"}, corrLabels{"X Axis", "Y Axis", "Z Axis"};
    // The columns leave out the start marker, and the end marker of v1. After the three channels
    // v2 has the GPS fields, v1 only the checksum; the data columns are the channels alone, in the
    // order of their labels.
    QTest::newRow("v2 raw") << true << true << "v2-raw" << adc + gps << adc << adcLabels;
    QTest::newRow("v2 corrected") << true << false << "v2-corr" << corr + gps << corr << corrLabels;
    QTest::newRow("v1 raw") << false << true << "v1-raw" << adc + QStringList{"checksum"} << adc << adcLabels;
    QTest::newRow("v1 corrected") << false << false << "v1-corr" << corr + QStringList{"checksum"} << corr << corrLabels;
}

void TestRecords::columnConfig()
{
    QFETCH(bool, v2);
    QFETCH(bool, raw);
    QFETCH(QString, layout);
    QFETCH(QStringList, cols);
    QFETCH(QStringList, dataCols);
    QFETCH(QStringList, labels);
    QCOMPARE(layoutFor(v2, raw).name(), layout);
    const ColumnConfig c = columnConfigFor(v2, raw);
    QCOMPARE(c.cols, cols);
    QCOMPARE(c.data_cols, dataCols);
    QCOMPARE(c.labels, labels);
}

void TestRecords::wholeRecordsOnly_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("records");
    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("31 bytes") << 31 << 0;
    QTest::newRow("one record") << 32 << 1;
    QTest::newRow("33 bytes") << 33 << 1;
    // 100 / 32 is 3 with 4 bytes over, which belong to no record.
    QTest::newRow("100 bytes") << 100 << 3;
}

void TestRecords::wholeRecordsOnly()
{
    QFETCH(int, bytes);
    QFETCH(int, records);
    // Four records are 128 bytes, the most a row can ask for.
    const RecordTable t(RAW_DTYPE_V2, fixture::numberedV2(0, 4).left(bytes));
    QCOMPARE(t.size(), records);
    // The bytes of a partial last record are dropped from bytes() as well as from the count: 33
    // bytes give 32.
    QCOMPARE(t.bytes().size(), records * 32);
    QCOMPARE(t.isEmpty(), records == 0);
}

void TestRecords::joinKeepsOrderAndReleasesBatches()
{
    QList<RecordTable> batches;
    batches << RecordTable(RAW_DTYPE_V2, fixture::numberedV2(0, 3))
            << RecordTable(RAW_DTYPE_V2, fixture::numberedV2(3, 1))
            << RecordTable(RAW_DTYPE_V2, fixture::numberedV2(4, 5));
    // The list is handed over by move and must be empty afterwards, so that the caller does not
    // keep the batches alive beside the joined copy.
    const RecordTable joined = RecordTable::join(std::move(batches));
    QVERIFY(batches.isEmpty());
    QCOMPARE(joined.size(), 9);
    QCOMPARE(joined.column("adc1"), (QVector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    QCOMPARE(joined.bytes(), fixture::numberedV2(0, 9));

    // A count beyond the end is cut to what is there: 100 records from 6 on are the three records
    // 6, 7 and 8.
    const RecordTable tail = joined.mid(6, 100);
    QCOMPARE(tail.column("adc1"), (QVector<double>{6, 7, 8}));
    QVERIFY(RecordTable::join({}).isEmpty());
}

void TestRecords::cellText_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::newRow("start marker u32") << "start_byte" << "4294967295";
    QTest::newRow("negative i32") << "adc1" << "-12";
    QTest::newRow("u32") << "gps_time" << "123456";
    // The nearest float is about 39.9042015, which six decimals round back to the number written.
    QTest::newRow("f32 six decimals") << "gps_latitude" << "39.904202";
    QTest::newRow("f32 whole") << "gps_altitude" << "-5.000000";
    QTest::newRow("f32 small") << "gps_longitude" << "0.000001";
}

void TestRecords::cellText()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    const RecordTable t(RAW_DTYPE_V2, fixture::v2raw(-12, 0, 0, 123456, 39.904202f, 1e-6f, -5.0f));
    QCOMPARE(t.cellText(0, t.layout().indexOf(field)), text);
}

namespace {

// 100,000 V2 records with values that are hard on a min/max: spikes, NaN and infinite
// values here and there, and positions that are zero now and then.
RecordTable pyramidFixture()
{
    QByteArray bytes;
    // A xorshift generator with a fixed seed: each call of the fixture gives the same records, so
    // a failure can be repeated. The seed must not be 0, from which it would only produce zeros.
    quint32 x = 12345;
    auto next = [&] { x ^= x << 13; x ^= x >> 17; x ^= x << 5; return x; };
    for (int i = 0; i < 100000; ++i) {
        // The cast comes before the subtraction, which would wrap around in unsigned arithmetic.
        // Values lie in -1000..1000 apart from a high spike at 77777 and a low one at 256, the
        // first record of the second block; both still fit an I32.
        const qint32 adc = qint32(next() % 2001) - 1000 + (i == 77777 ? 2000000000 : 0) - (i == 256 ? 2000000000 : 0);
        float alt = float(next() % 1000) / 10.0f;
        // NaN and infinity must not become an extreme, so the highest altitude of the whole table
        // is the finite 1e6 in its very last record.
        if (i % 997 == 0) alt = std::numeric_limits<float>::quiet_NaN();
        if (i == 5000) alt = std::numeric_limits<float>::infinity();
        if (i == 99999) alt = 1e6f;
        // Stretches of 300 records without a fix, one in every 2100: records 900 to 1199, then
        // 3000 to 3299, and so on.
        const bool fix = (i / 300) % 7 != 3;
        const float lat = fix ? 39.0f + float(next() % 1000) * 1e-5f : 0.0f;
        const float lon = fix ? 116.0f + float(next() % 1000) * 1e-5f : 0.0f;
        bytes += fixture::v2raw(adc, 0, 0, quint32(i), lat, lon, alt);
    }
    return RecordTable(RAW_DTYPE_V2, bytes);
}

} // namespace

void TestRecords::pyramidRangesAreExact_data()
{
    QTest::addColumn<qsizetype>("from");
    QTest::addColumn<qsizetype>("to");
    QTest::newRow("everything") << qsizetype(0) << qsizetype(100000);
    QTest::newRow("one record") << qsizetype(77777) << qsizetype(77778);
    QTest::newRow("inside one block") << qsizetype(300) << qsizetype(400);
    QTest::newRow("exactly one block") << qsizetype(256) << qsizetype(512);
    // Takes one record of block 0, the whole blocks 1 to 272 and the first 113 records of block
    // 273 (blocks of 256). The low spike at 256 is inside, the high one at 77777 is not.
    QTest::newRow("across two levels") << qsizetype(255) << qsizetype(70001);
    QTest::newRow("ends on the last record") << qsizetype(4097) << qsizetype(100000);
    QTest::newRow("empty") << qsizetype(500) << qsizetype(500);
    // Only the ten records 99990 to 99999 exist in this range; the end must be cut to the table's
    // size.
    QTest::newRow("past the end") << qsizetype(99990) << qsizetype(200000);
}

void TestRecords::pyramidRangesAreExact()
{
    QFETCH(qsizetype, from);
    QFETCH(qsizetype, to);
    const RecordTable t = pyramidFixture();
    // Positions of the fields in the v2 raw layout, where start_byte is 0.
    const int adc = 1, alt = 7, lat = 5, lon = 6;
    QList<MinMaxPyramid> p;
    // A source is a field and the two fields that must be non-zero for a record to count, -1 for
    // no such condition. The third takes the longitude only where there is a position.
    QVERIFY(MinMaxPyramid::build(t, {{adc, -1, -1}, {alt, -1, -1}, {lon, lon, lat}}, p));
    QCOMPARE(p.size(), 3);
    // Brute force over the records, written out here: finite values only, and for
    // the track only records whose longitude and latitude are both non-zero.
    for (int k = 0; k < 3; ++k) {
        const int field = k == 0 ? adc : k == 1 ? alt : lon;
        // Starting from crossed infinities leaves lo > hi when no record counts, which is what
        // range() is compared with below.
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (qsizetype i = from; i < std::min<qsizetype>(to, t.size()); ++i) {
            if (k == 2 && !(t.number(i, lon) != 0 && t.number(i, lat) != 0))
                continue;
            const double v = t.number(i, field);
            if (!std::isfinite(v))
                continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        double gotLo, gotHi;
        qsizetype loAt, hiAt;
        const bool any = p[k].range(from, to, gotLo, loAt, gotHi, hiAt);
        QCOMPARE(any, lo <= hi);
        // Without a record that counts there are no extremes to compare, and gotLo, gotHi and the
        // indices may be unset.
        if (!any)
            continue;
        QCOMPARE(gotLo, lo);
        QCOMPARE(gotHi, hi);
        // The indices hold the extremes, inside the range.
        QVERIFY(loAt >= from && loAt < to && hiAt >= from && hiAt < to);
        // Compares the value at the index, not the index itself: where several records share an
        // extreme, any of them will do.
        QCOMPARE(t.number(loAt, field), lo);
        QCOMPARE(t.number(hiAt, field), hi);
    }
    // Level of detail stays small: well under 1/16 of the records' bytes.
    QVERIFY(p[0].bytes() * 3 < t.bytes().size() / 16);
}

void TestRecords::pyramidBuildStopsWhenCancelled()
{
    const RecordTable t = pyramidFixture();
    std::atomic<bool> cancel{true};
    std::atomic<qint64> progress{0};
    QList<MinMaxPyramid> p;
    // Cancelled before it starts, the build reports false and leaves no half-made pyramid in the
    // list.
    QVERIFY(!MinMaxPyramid::build(t, {{1, -1, -1}}, p, &cancel, &progress));
    QVERIFY(p.isEmpty());
    cancel = false;
    QVERIFY(MinMaxPyramid::build(t, {{1, -1, -1}}, p, &cancel, &progress));
    // The counter is not set back between the two builds, so it must end at one pass over the
    // records, with nothing left over from the cancelled one.
    QCOMPARE(progress.load(), t.size());
}

void TestRecords::mappedFileReadsInPlace()
{
    QTemporaryDir d;
    const QString path = d.filePath("f.dat");
    // The 4 bytes after the tenth record stand for a record only partly written; size() and
    // bytes() leave them out.
    QVERIFY(fixture::writeFile(path, fixture::numberedV2(0, 10) + "tail"));
    QString error;
    const RecordTable t = RecordTable::open(QFile::encodeName(path), RAW_DTYPE_V2, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(t.size(), 10);
    QVERIFY(t.file() && t.file()->isMapped());
    QCOMPARE(t.bytes().constData(), t.file()->data()); // no copy
    QCOMPARE(t.bytes(), fixture::numberedV2(0, 10));
    QVERIFY(!t.file()->shrank());
    // Pages given back by a reader that passed them read the same when touched again,
    // in a file and in a slice of it.
    const QByteArray many = fixture::numberedV2(0, 5000);
    QVERIFY(fixture::writeFile(d.filePath("many.dat"), many));
    const RecordTable m = RecordTable::open(QFile::encodeName(d.filePath("many.dat")), RAW_DTYPE_V2, &error);
    QCOMPARE(m.bytes(), many);
    m.release(0, 5000);
    // Records are counted from the start of the slice, so this concerns records from 1000 on in
    // the file. The slice begins at byte 32000, which is not on a page border.
    m.mid(1000, 3000).release(0, 3000);
    QCOMPARE(m.bytes(), many);
    // Non-regular files are refused by name, and say so.
    bool notRegular = false;
    // /dev/zero has no end, so it must be refused before anything tries to read it whole. The flag
    // lets a caller tell this refusal from other errors without reading the message.
    QVERIFY(RecordTable::open("/dev/zero", RAW_DTYPE_V2, &error, &notRegular).isEmpty());
    QVERIFY(notRegular);
    QCOMPARE(error, QStringLiteral("/dev/zero: not a regular file"));
}

void TestRecords::shrunkMappedFileReadsZerosAndSaysSo()
{
    QTemporaryDir d;
    const QString path = d.filePath("f.dat");
    const int n = 4096; // 128 KiB: many pages
    QVERIFY(fixture::writeFile(path, fixture::numberedV2(0, n)));
    QString error;
    const RecordTable t = RecordTable::open(QFile::encodeName(path), RAW_DTYPE_V2, &error);
    QCOMPARE(t.size(), n);
    // Cuts the file to its first 10 records while the table still maps all 4096.
    QVERIFY(QFile::resize(path, 10 * 32));
    // Already true here, before a record beyond the new end has been read.
    QVERIFY(t.file()->shrank());
    // Reading past the new end gives zeros instead of SIGBUS, and is remembered.
    QCOMPARE(t.number(n - 1, 0), 0.0);
    // Record 3000 began at byte 96000, far beyond the 320 left; its adc1 was 3000, so a zero can't
    // be the old content.
    QCOMPARE(t.number(3000, 1), 0.0);
    // Record 5 lies within the bytes that remain and still reads its start marker.
    QCOMPARE(t.value(5, 0), FieldValue(quint32(0xFFFFFFFFu)));
    QVERIFY(t.file()->shrank());
}

// Runs with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
