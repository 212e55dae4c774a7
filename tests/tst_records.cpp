#include "records_fixture.h"
#include "recordlayout.h"
#include "recordtable.h"

#include <QTest>

class TestRecords : public QObject
{
    Q_OBJECT

private slots:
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
};

void TestRecords::layouts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("fields"); // name:type:offset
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
    QVERIFY(layout);
    QCOMPARE(layout->size(), size);
    QStringList actual;
    const char *typeNames[] = {"U32", "I32", "U16", "F32"};
    for (const RecordField &f : layout->fields())
        actual << QStringLiteral("%1:%2:%3").arg(f.name, typeNames[int(f.type)]).arg(f.offset);
    QCOMPARE(actual.join(' '), fields);
}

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
    QTest::newRow("100 bytes") << 100 << 3;
}

void TestRecords::wholeRecordsOnly()
{
    QFETCH(int, bytes);
    QFETCH(int, records);
    const RecordTable t(RAW_DTYPE_V2, fixture::numberedV2(0, 4).left(bytes));
    QCOMPARE(t.size(), records);
    QCOMPARE(t.bytes().size(), records * 32);
    QCOMPARE(t.isEmpty(), records == 0);
}

void TestRecords::joinKeepsOrderAndReleasesBatches()
{
    QList<RecordTable> batches;
    batches << RecordTable(RAW_DTYPE_V2, fixture::numberedV2(0, 3))
            << RecordTable(RAW_DTYPE_V2, fixture::numberedV2(3, 1))
            << RecordTable(RAW_DTYPE_V2, fixture::numberedV2(4, 5));
    const RecordTable joined = RecordTable::join(std::move(batches));
    QVERIFY(batches.isEmpty());
    QCOMPARE(joined.size(), 9);
    QCOMPARE(joined.column("adc1"), (QVector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    QCOMPARE(joined.bytes(), fixture::numberedV2(0, 9));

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

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
