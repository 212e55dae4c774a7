#pragma once

#include <QByteArray>
#include <QByteArrayView>

// NMEA 0183 sentences of a simulated GPS receiver (talker GP), as ASCII bytes
// ending in CR LF.
namespace nmea {

// XOR of the body's bytes (between '$' and '*') as two upper-case hex digits.
QByteArray get_nmea_checksum(QByteArrayView body);

// "$" body "*" checksum CR LF.
QByteArray sentence(QByteArrayView body);

struct Sentences
{
    QByteArray gga;
    QByteArray rmc;
};

// The GGA and RMC sentences of one fix: signed decimal degrees, metres, and the
// instant in seconds since the epoch (UTC), milliseconds truncated.
Sentences build_sentences(double latitude, double longitude, double altitude, double epochSeconds);

} // namespace nmea
