#include "csvwriter.h"
#include "records_fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <QDir>
#include <QFileInfo>

#include <sys/resource.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <random>

class TestCsv : public QObject
{
    Q_OBJECT

private slots:
    void writesHeaderAndValues_data();
    void writesHeaderAndValues();
    void floatsReadBackExactly();
    void floatText_data();
    void floatText();
    void failedSaveKeepsExistingFile();
    void fullDeviceReportsFailure();
    void saveReplacesExistingFile();
};

void TestCsv::writesHeaderAndValues_data()
{
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("v2 raw")
        << fixture::v2raw(-12, 0, 2147483647, 4294967295u, 39.90421f, 116.39721f, 43.0f)
               + fixture::v2raw(1, 2, 3, 7, 0.0f, -0.5f, 1e-7f)
        << "v2-raw"
        << QByteArray("start_byte,adc1,adc2,adc3,gps_time,gps_latitude,gps_longitude,gps_altitude\n"
                      "4294967295,-12,0,2147483647,4294967295,39.90421,116.39721,43.0\n"
                      "4294967295,1,2,3,7,0.0,-0.5,1e-07\n");
    QTest::newRow("v1 raw, start byte from a file")
        << fixture::v1raw(5, -6, 7, 65535, 2573, 0x12345678u)
        << "v1-raw"
        << QByteArray("start_byte,adc1,adc2,adc3,checksum,end_byte\n"
                      "305419896,5,-6,7,65535,2573\n");
}

void TestCsv::writesHeaderAndValues()
{
    QFETCH(QByteArray, records);
    QFETCH(QString, layout);
    QFETCH(QByteArray, expected);
    const RecordLayout &l = layout == "v1-raw" ? RAW_DTYPE_V1 : RAW_DTYPE_V2;
    QTemporaryDir dir;
    const QString path = dir.filePath("out.csv");
    QString error;
    QVERIFY2(csv::save(RecordTable(l, records), path, &error), qPrintable(error));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), expected);
}

void TestCsv::floatsReadBackExactly()
{
    // Random bit patterns cover every exponent; each finite value must read back to the same f32.
    std::mt19937 rng(12345);
    int checked = 0;
    for (int i = 0; i < 200000; ++i) {
        const uint32_t u = rng();
        float f;
        std::memcpy(&f, &u, 4);
        char buf[32];
        char *end = csv::formatFloat(buf, f);
        *end = 0;
        if (!std::isfinite(f))
            continue;
        QVERIFY2(std::strchr(buf, '.') || std::strchr(buf, 'e'), buf);
        QCOMPARE(std::strtof(buf, nullptr), f);
        ++checked;
    }
    QVERIFY(checked > 190000);
}

void TestCsv::floatText_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 43.0f << "43.0";
    QTest::newRow("zero") << 0.0f << "0.0";
    QTest::newRow("negative zero") << -0.0f << "-0.0";
    QTest::newRow("shortest") << 0.1f << "0.1";
    QTest::newRow("large") << 1e20f << "1e+20";
    QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << "nan";
    QTest::newRow("negative nan") << -std::numeric_limits<float>::quiet_NaN() << "nan";
    QTest::newRow("inf") << std::numeric_limits<float>::infinity() << "inf";
    QTest::newRow("-inf") << -std::numeric_limits<float>::infinity() << "-inf";
}

void TestCsv::floatText()
{
    QFETCH(float, value);
    QFETCH(QString, text);
    char buf[32];
    QCOMPARE(QString::fromLatin1(buf, csv::formatFloat(buf, value) - buf), text);
}

void TestCsv::failedSaveKeepsExistingFile()
{
    // A file size limit makes the write fail part-way, as a full disk would, also for root.
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.csv");
    QVERIFY(fixture::writeFile(path, "precious\n"));
    const RecordTable t(RAW_DTYPE_V2, fixture::numberedV2(0, 20000));
    rlimit old{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool ok = csv::save(t, path, &error);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(!ok);
    QVERIFY(!error.isEmpty());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("precious\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.csv"});
}

void TestCsv::fullDeviceReportsFailure()
{
    if (!QFileInfo::exists("/dev/full"))
        QSKIP("no /dev/full here");
    QString error;
    QVERIFY(!csv::save(RecordTable(RAW_DTYPE_V2, fixture::numberedV2(0, 10)), "/dev/full", &error));
    QCOMPARE(error, QString::fromLocal8Bit(std::strerror(ENOSPC)));
}

void TestCsv::saveReplacesExistingFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("old.csv");
    QVERIFY(fixture::writeFile(path, QByteArray(100000, 'x')));
    QString error;
    QVERIFY(csv::save(RecordTable(RAW_DTYPE_V1, fixture::v1raw(1, 2, 3, 4, 5)), path, &error));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("start_byte,adc1,adc2,adc3,checksum,end_byte\n4294967295,1,2,3,4,5\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"old.csv"});
}

QTEST_GUILESS_MAIN(TestCsv)
#include "tst_csv.moc"
