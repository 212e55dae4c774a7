/*
 * Builds the position sentences that the simulator writes to its port. build_sentences splits the
 * instant into UTC clock and date fields, formats both coordinates once and fills two bodies that
 * share them; sentence then frames each body and adds its checksum. Nothing is kept between calls,
 * so a result depends on the arguments alone.
 */
#include "simulator/nmea.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace nmea {

namespace {

// ddmm.mmmm / dddmm.mmmm of |degrees|. Minutes that round up to 60 carry into the
// degrees, so the field never reads "..60.0000", which parsers reject.
QByteArray coordinate(double degrees, int degreeDigits)
{
    // The sign is dropped here and returns as a hemisphere letter in build_sentences. With two
    // degree digits, 39.90421 gives 39 and 54.2526, so 3954.2526; 39.9999999 rounds to 60.0000
    // minutes and becomes 4000.0000.
    const double a = std::fabs(degrees);
    double whole = std::floor(a); // a double: no overflow for any finite input
    char minutes[32];
    std::snprintf(minutes, sizeof minutes, "%07.4f", (a - whole) * 60.0);
    if (minutes[0] == '6' && minutes[1] == '0') {
        whole += 1;
        std::snprintf(minutes, sizeof minutes, "%07.4f", 0.0);
    }
    // The largest double prints 309 digits before the point, so 400 bytes also hold the minutes
    // and the NUL.
    char out[400];
    std::snprintf(out, sizeof out, "%0*.0f%s", degreeDigits, whole, minutes);
    return QByteArray(out);
}

} // namespace

QByteArray get_nmea_checksum(QByteArrayView body)
{
    unsigned char sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", unsigned(sum));
    return QByteArray(hex, 2);
}

QByteArray sentence(QByteArrayView body)
{
    QByteArray s;
    s.reserve(body.size() + 6);
    s.append('$').append(body.data(), body.size()).append('*').append(get_nmea_checksum(body)).append("\r\n");
    return s;
}

Sentences build_sentences(double latitude, double longitude, double altitude, double epochSeconds)
{
    // Within what the calendar conversion handles (years 1970 to 9999); a real clock is.
    epochSeconds = std::clamp(epochSeconds, 0.0, 253402300799.999);
    const double wholeSeconds = std::floor(epochSeconds);
    // Truncated, a fraction of .9996 gives 999 and needs no carry into the seconds.
    const int millis = std::min(999, int((epochSeconds - wholeSeconds) * 1000.0));
    const std::time_t t = std::time_t(wholeSeconds);
    std::tm utc{};
    gmtime_r(&t, &utc);

    char time[32];
    std::snprintf(time, sizeof time, "%02d%02d%02d.%03d", utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    char date[32];
    std::snprintf(date, sizeof date, "%02d%02d%02d", utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100);

    const QByteArray lat = coordinate(latitude, 2);
    const QByteArray lon = coordinate(longitude, 3);
    const char ns = latitude >= 0 ? 'N' : 'S';
    const char ew = longitude >= 0 ? 'E' : 'W';
    char alt[400];
    std::snprintf(alt, sizeof alt, "%.1f", altitude);

    char body[1024];
    std::snprintf(body, sizeof body, "GPGGA,%s,%s,%c,%s,%c,1,08,1.0,%s,M,0.0,M,,",
                  time, lat.constData(), ns, lon.constData(), ew, alt);
    Sentences s;
    s.gga = sentence(body);
    // The buffer can be reused because sentence has copied the first body into s.gga.
    std::snprintf(body, sizeof body, "GPRMC,%s,A,%s,%c,%s,%c,19.4,45.0,%s,0.0,E",
                  time, lat.constData(), ns, lon.constData(), ew, date);
    s.rmc = sentence(body);
    return s;
}

} // namespace nmea
