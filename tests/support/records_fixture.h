#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <initializer_list>

// Hand-made record bytes for tests, built field by field (not by the code under test).
namespace fixture {

struct V2 // raw or corrected: the channel words are given as raw 32-bit patterns
{
    uint32_t start = 0xFFFFFFFFu;
    uint32_t ch1 = 0, ch2 = 0, ch3 = 0;
    uint32_t gpsTime = 0;
    float lat = 0, lon = 0, alt = 0;
};

QByteArray v2(const V2 &r);
QByteArray v2raw(int32_t a1, int32_t a2, int32_t a3, uint32_t time, float lat, float lon, float alt);
QByteArray v1raw(int32_t a1, int32_t a2, int32_t a3, uint16_t checksum, uint16_t end, uint32_t start = 0xFFFFFFFFu);
uint32_t bits(float f);
// Records that differ only in their GPS time (hhmmss).
QByteArray v2WithTimes(std::initializer_list<uint32_t> times);
// n records whose adc1 is the record index, for counting checks.
QByteArray numberedV2(int first, int n);
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path); // empty when it cannot be read

} // namespace fixture
