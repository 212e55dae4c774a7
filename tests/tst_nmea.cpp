/*
 * Checks the NMEA text builder against values worked out by hand. One table covers the checksum
 * alone; the other gives a position, altitude and instant with the GGA and RMC sentences expected
 * for them. Rows hold either a complete sentence or just the start of its body, and the test then
 * recomputes the checksum of what was built, so the shorter rows are covered as well.
 */
#include "simulator/nmea.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

namespace {
// 2026-03-15 12:34:56 UTC, worked out by hand: 20527 days since 1970 * 86400 + 45296 s.
constexpr double workedInstant = 1773578096.0;
} // namespace

class TestNmea : public QObject
{
    Q_OBJECT

private slots:
    void checksum_data();
    void checksum();
    void sentences_data();
    void sentences();
};

void TestNmea::checksum_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("sum");
    // The sum is the XOR of the bytes: 61 ^ 62 = 03, and 03 ^ 63 = 60, in hex.
    QTest::newRow("abc") << QByteArray("abc") << QByteArray("60");
    QTest::newRow("below 16 keeps its leading zero") << QByteArray("\x0A") << QByteArray("0A");
    QTest::newRow("empty") << QByteArray() << QByteArray("00");
    QTest::newRow("upper case") << QByteArray("\xAB") << QByteArray("AB");
}

void TestNmea::checksum()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, sum);
    QCOMPARE(nmea::get_nmea_checksum(body), sum);
}

void TestNmea::sentences_data()
{
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lon");
    QTest::addColumn<double>("alt");
    QTest::addColumn<double>("instant");
    QTest::addColumn<QByteArray>("gga");
    QTest::addColumn<QByteArray>("rmc");

    // Minutes are the fraction of a degree times 60: 0.90421 * 60 = 54.2526 gives 3954.2526. The
    // altitude 43.05 is stored slightly below that value in binary, so one decimal gives 43.0. The
    // sum with 0.789 is stored slightly above it, so cutting to milliseconds keeps 789.
    QTest::newRow("worked example") << 39.90421 << 116.39721 << 43.05 << workedInstant + 0.789
        << QByteArray("$GPGGA,123456.789,3954.2526,N,11623.8326,E,1,08,1.0,43.0,M,0.0,M,,*53\r\n")
        << QByteArray("$GPRMC,123456.789,A,3954.2526,N,11623.8326,E,19.4,45.0,150326,0.0,E*67\r\n");
    // Latitude degrees take two digits and longitude degrees three, so the same 5.5 becomes 0530
    // and 00530.
    QTest::newRow("5.5 degrees pads degrees") << 5.5 << 5.5 << 43.0 << workedInstant
        << QByteArray("GPGGA,123456.000,0530.0000,N,00530.0000,E,1,08,1.0,43.0,M,0.0,M,,")
        << QByteArray("GPRMC,123456.000,A,0530.0000,N,00530.0000,E,19.4,45.0,150326,0.0,E");
    QTest::newRow("south and west") << -39.9 << -116.5 << 43.0 << workedInstant
        << QByteArray("GPGGA,123456.000,3954.0000,S,11630.0000,W,1,08,1.0,43.0,M,0.0,M,,")
        << QByteArray("GPRMC,123456.000,A,3954.0000,S,11630.0000,W,19.4,45.0,150326,0.0,E");
    QTest::newRow("zero is north and east") << 0.0 << 0.0 << 0.0 << workedInstant
        << QByteArray("GPGGA,123456.000,0000.0000,N,00000.0000,E,1,08,1.0,0.0,M,0.0,M,,")
        << QByteArray("GPRMC,123456.000,A,0000.0000,N,00000.0000,E,19.4,45.0,150326,0.0,E");
    QTest::newRow("milliseconds truncate to 000") << 0.0 << 0.0 << 0.0 << workedInstant + 0.0004
        << QByteArray("GPGGA,123456.000,") << QByteArray("GPRMC,123456.000,");
    // Rounding would give 57.000 and change the second; cutting keeps 56.999.
    QTest::newRow("milliseconds truncate to 999") << 0.0 << 0.0 << 0.0 << workedInstant + 0.9999
        << QByteArray("GPGGA,123456.999,") << QByteArray("GPRMC,123456.999,");
    // 0.99999999 * 60 is 59.9999994, which four decimals turn into 60.0000; the degree has to go
    // up instead, as 60 minutes is not a valid field. The altitude 100.25 is exact in binary, and
    // the tie goes to the even digit, 100.2.
    QTest::newRow("minutes that round to 60 carry") << 39.99999999 << 116.99999999 << 100.25 << workedInstant
        << QByteArray("GPGGA,123456.000,4000.0000,N,11700.0000,E,1,08,1.0,100.2,M,0.0,M,,")
        << QByteArray("GPRMC,123456.000,A,4000.0000,N,11700.0000,E,19.4,45.0,150326,0.0,E");
}

void TestNmea::sentences()
{
    QFETCH(double, lat);
    QFETCH(double, lon);
    QFETCH(double, alt);
    QFETCH(double, instant);
    QFETCH(QByteArray, gga);
    QFETCH(QByteArray, rmc);
    const nmea::Sentences s = nmea::build_sentences(lat, lon, alt, instant);
    // Full sentences where the row gives them, otherwise the start of the body.
    auto check = [](const QByteArray &got, const QByteArray &want) {
        if (want.startsWith('$'))
            return got == want;
        // Skips the leading character, since these rows start after the dollar sign; the loop
        // below checks that sign separately.
        return got.mid(1).startsWith(want);
    };
    QVERIFY2(check(s.gga, gga), s.gga.constData());
    QVERIFY2(check(s.rmc, rmc), s.rmc.constData());
    for (const QByteArray &sentence : {s.gga, s.rmc}) {
        QVERIFY(sentence.startsWith('$') && sentence.endsWith("\r\n"));
        const qsizetype star = sentence.indexOf('*');
        // The sum covers what lies between the dollar sign and the star, both left out: with the
        // star at index n that is n - 1 bytes from index 1.
        QCOMPARE(sentence.mid(star + 1, 2), nmea::get_nmea_checksum(sentence.mid(1, star - 1)));
    }
    // Altitude is the field whose width varies between these rows: 0.0 makes the GGA sentence one
    // byte shorter and 100.2 one byte longer.
    if (alt >= 10 && alt < 100) { // two-digit altitudes: the lengths of a normal run
        QCOMPARE(s.gga.size(), 71);
        QCOMPARE(s.rmc.size(), 72);
    }
}

QTEST_GUILESS_MAIN(TestNmea)
#include "tst_nmea.moc"
