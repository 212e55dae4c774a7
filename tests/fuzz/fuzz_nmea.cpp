// Sentences for any finite position, altitude and instant in range: valid checksum,
// every field in range, and the expected length.
#include "simulator/nmea.h"

#include <QList>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok)
{
    // Calls abort directly because an assert would vanish in a build with NDEBUG, and the fuzzer
    // sees an abort as a crash.
    if (!ok)
        std::abort();
}

bool digits(const QByteArray &s, qsizetype from, qsizetype n)
{
    // The size is tested before the byte is read, so a field that is too short fails instead of
    // being read past its end.
    for (qsizetype i = from; i < from + n; ++i)
        if (i >= s.size() || s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

void checkSentence(const QByteArray &s)
{
    check(s.startsWith('$') && s.endsWith("\r\n"));
    const qsizetype star = s.indexOf('*');
    // The star, two checksum digits, CR and LF make the last five bytes. The checksum covers what
    // lies between the dollar sign and the star, both left out.
    check(star > 0 && star == s.size() - 5);
    check(s.mid(star + 1, 2) == nmea::get_nmea_checksum(s.mid(1, star - 1)));
}

void checkTime(const QByteArray &t)
{
    check(t.size() == 10 && digits(t, 0, 6) && t[6] == '.' && digits(t, 7, 3));
    // Seconds may reach 60, while hours stop at 23 and minutes at 59.
    check(t.left(2).toInt() < 24 && t.mid(2, 2).toInt() < 60 && t.mid(4, 2).toInt() < 61);
}

void checkCoordinate(const QByteArray &field, const QByteArray &hemisphere, int degreeDigits, double value, int maxDegrees)
{
    // Degrees, two digits of minutes, the point and four more characters: 9 bytes for a latitude,
    // 10 for a longitude. For example 3954.1234 reads as 39 + 54.1234 / 60, about 39.90206
    // degrees.
    check(field.size() == degreeDigits + 7 && digits(field, 0, degreeDigits + 2) && field[degreeDigits + 2] == '.');
    const int degrees = field.left(degreeDigits).toInt();
    const double minutes = field.mid(degreeDigits).toDouble();
    check(degrees <= maxDegrees && minutes < 60.0);
    // Rounding minutes to four decimals moves the value by at most 0.00005 / 60, under 1e-6
    // degrees, so the tolerance leaves room for that.
    check(std::abs(degrees + minutes / 60.0 - std::abs(value)) < 1e-5);
    check(hemisphere == (degreeDigits == 2 ? (value >= 0 ? "N" : "S") : (value >= 0 ? "E" : "W")));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    double v[4];
    if (size < sizeof v)
        return 0;
    std::memcpy(v, data, sizeof v);
    for (double x : v)
        if (!std::isfinite(x))
            return 0;
    // fmod keeps the sign and stays strictly inside the limit: 100 becomes 10 and -95.5 becomes
    // -5.5. Infinities had to be dropped first, as fmod would turn them into NaN.
    const double lat = std::fmod(v[0], 90.0), lon = std::fmod(v[1], 180.0);
    const double alt = std::fmod(v[2], 1e6);
    const double instant = std::abs(std::fmod(v[3], 4102444800.0)); // up to the year 2100

    const nmea::Sentences s = nmea::build_sentences(lat, lon, alt, instant);
    checkSentence(s.gga);
    checkSentence(s.rmc);
    const QList<QByteArray> g = s.gga.split(','), r = s.rmc.split(',');
    check(g.size() == 15 && r.size() == 12);
    checkTime(g[1]);
    check(g[1] == r[1]);
    checkCoordinate(g[2], g[3], 2, lat, 90);
    checkCoordinate(g[4], g[5], 3, lon, 180);
    // RMC carries its status before the position, so the same coordinates sit one field later than
    // in GGA.
    check(g[2] == r[3] && g[4] == r[5]);
    char altText[64];
    std::snprintf(altText, sizeof altText, "%.1f", alt);
    check(g[9] == altText);
    // Only the altitude varies in width: "43.5" gives 67 + 4 = 71 bytes.
    check(s.gga.size() == 67 + qsizetype(std::strlen(altText)));
    check(s.rmc.size() == 72);
    check(digits(r[9], 0, 6) && r[9].size() == 6);
    return 0;
}
