/*
 * Builds test records by appending each field's bytes in the order of the record, in the byte
 * order of the machine. The V2 builders all end in v2(), so the V2 field order is kept in one
 * place.
 */
#include "records_fixture.h"

#include <QFile>

#include <cstring>

namespace fixture {

namespace {
// The type of the argument sets the width written, so changing a field's type changes the record
// size: eight 4-byte fields make 32 bytes in v2(), and v1raw() gives 4 + 12 + 2 + 2 = 20.
template<typename T>
void put(QByteArray &out, T v)
{
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof v);
    out.append(b, sizeof b);
}
} // namespace

uint32_t bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

QByteArray v2(const V2 &r)
{
    QByteArray out;
    put(out, r.start);
    put(out, r.ch1);
    put(out, r.ch2);
    put(out, r.ch3);
    put(out, r.gpsTime);
    put(out, r.lat);
    put(out, r.lon);
    put(out, r.alt);
    return out;
}

QByteArray v2raw(int32_t a1, int32_t a2, int32_t a3, uint32_t time, float lat, float lon, float alt)
{
    // The casts keep the bit pattern: -1 becomes 0xFFFFFFFF.
    return v2({0xFFFFFFFFu, uint32_t(a1), uint32_t(a2), uint32_t(a3), time, lat, lon, alt});
}

QByteArray v1raw(int32_t a1, int32_t a2, int32_t a3, uint16_t checksum, uint16_t end, uint32_t start)
{
    QByteArray out;
    put(out, start);
    put(out, a1);
    put(out, a2);
    put(out, a3);
    put(out, checksum);
    put(out, end);
    return out;
}

QByteArray v2WithTimes(std::initializer_list<uint32_t> times)
{
    QByteArray bytes;
    for (uint32_t time : times) {
        V2 r;
        r.gpsTime = time;
        bytes += v2(r);
    }
    return bytes;
}

QByteArray numberedV2(int first, int n)
{
    QByteArray out;
    out.reserve(n * 32);
    // Index 250 gives channels 250, -250 and 7, time 250, latitude 39.9 + 50 * 1e-4 = 39.905 and
    // altitude 43. Times are plain counters here, not valid hhmmss values throughout.
    for (int i = first; i < first + n; ++i)
        out += v2raw(i, -i, 7, uint32_t(i), 39.9f + float(i % 100) * 1e-4f, 116.4f, 43.0f + float(i % 50));
    return out;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace fixture
