/*
 * Makes a reproducible stream of synthetic binary records, one batch per next() call. Each record
 * gets its marker and three channel values, then either a checksum and end mark or GPS time and
 * position, depending on which fields the layout has. The random state, the record index and the
 * drop-out countdown carry over between calls, so the batch size does not change the bytes, but
 * adding, removing or reordering uniform() draws does.
 */
#include "records/samplerecords.h"

#include <cmath>
#include <cstring>

namespace samples {

namespace {
constexpr double twoPi = 6.283185307179586;
}

// The first twentieth of the records, at most 600, has no fix: 50 of 1000, 600 of 12000 or more.
Generator::Generator(const RecordLayout &layout, qint64 count, quint64 seed, Shape shape)
    : m_layout(layout), m_count(count), m_shape(shape), m_state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull),
      m_noFix(std::min<qint64>(count / 20, 600))
{
}

double Generator::uniform()
{
    // splitmix64: fast, and the same on every machine.
    quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits times 2^-53 give a value from 0 up to, but not including, 1.
    return double(z >> 11) * (1.0 / 9007199254740992.0);
}

// Four uniforms have mean 2 and variance 1/3, so the result has mean 0, deviation 1 and stays
// within about 3.46 of 0.
double Generator::normal()
{
    // The sum of four uniforms, scaled: close enough to a bell, and cheap.
    return (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7320508;
}

bool Generator::next(QByteArray &out, qint64 max)
{
    const qint64 n = std::min(max, m_count - m_done);
    if (n <= 0)
        return false;
    const int size = m_layout.size();
    const qsizetype start = out.size();
    out.resize(start + n * size);
    char *p = out.data() + start;
    const bool v2 = m_layout.hasField(gps::TIME);
    const bool raw = m_layout.hasField("adc1");
    const bool survey = m_shape == Shape::Survey;
    // A survey goes back and forth about 40 times over the whole recording.
    const qint64 perLine = std::max<qint64>(2000, m_count / 40);
    for (qint64 i = m_done; i < m_done + n; ++i, p += size) {
        const double t = double(i);
        double ch[3] = {std::sin(twoPi * t / 500.0) + 0.02 * normal(),
                        0.7 * std::sin(twoPi * t / 1300.0 + 1.0) + 0.02 * normal(),
                        0.4 * std::cos(twoPi * t / 3100.0) + 0.3 * std::sin(twoPi * t / 97.0) + 0.02 * normal()};
        if (survey) {
            for (double &c : ch) {
                c = 0.3 * c + 0.1 * normal();
                if (uniform() < 2e-4)
                    c += (uniform() < 0.5 ? -1 : 1) * (5 + 20 * uniform()); // a spike
            }
        }
        const quint32 marker = 0xFFFFFFFFu;
        std::memcpy(p, &marker, 4);
        for (int c = 0; c < 3; ++c) {
            if (raw) {
                const qint32 v = qint32(std::lround(ch[c] * 20000.0));
                std::memcpy(p + 4 + 4 * c, &v, 4);
            } else {
                const float v = float(ch[c] * 9.81);
                std::memcpy(p + 4 + 4 * c, &v, 4);
            }
        }
        if (!v2) {
            // Sums the twelve channel bytes without the marker; at most 12 * 255 = 3060, so 16
            // bits cannot overflow.
            quint16 sum = 0;
            for (int b = 4; b < 16; ++b)
                sum = quint16(sum + quint8(p[b]));
            const quint16 end = 0x0A0D;
            std::memcpy(p + 16, &sum, 2);
            std::memcpy(p + 18, &end, 2);
            continue;
        }
        bool fix = i >= m_noFix;
        const double k = double(i - m_noFix);
        float lat = 0, lon = 0, alt = 0;
        quint32 gpsTime = quint32(i / 10);
        if (survey) {
            // A drop-out starts with this very record and lasts 50 to 5049 records; the countdown
            // is a member because it can outlast a batch.
            if (fix && m_dropoutLeft == 0 && uniform() < 1e-5)
                m_dropoutLeft = 50 + qint64(uniform() * 5000);
            if (m_dropoutLeft > 0) {
                --m_dropoutLeft;
                fix = false;
            }
            // 1000 records a second from 23:50:00, so the time of day passes midnight.
            const qint64 seconds = (23 * 3600 + 50 * 60 + i / 1000) % 86400;
            // Decimal hhmmss: record 0 gives 235000, record 600000 wraps to 0.
            gpsTime = quint32(seconds / 3600 * 10000 + seconds / 60 % 60 * 100 + seconds % 60);
            const qint64 line = qint64(k) / perLine;
            const double along = double(qint64(k) % perLine) / double(perLine);
            const double x = line % 2 == 0 ? along : 1.0 - along;
            // Lines of 0.05 degrees (about 4 km) 0.002 degrees (about 200 m) apart.
            lon = float(116.30 + 0.05 * x + 2e-4 * (2 * uniform() - 1));
            lat = float(39.90 + 0.002 * double(line) + 2e-4 * (2 * uniform() - 1));
            alt = float(50 + 10 * std::sin(twoPi * x) + 0.5 * normal() + (uniform() < 1e-4 ? 200 * (uniform() - 0.5) : 0));
        } else {
            lat = float(39.9042 + k * 2e-7 + 2e-4 * std::sin(k / 3000.0));
            lon = float(116.3972 + k * 3e-7 + 2e-4 * std::cos(k / 4000.0));
            alt = float(43.0 + k * 1e-4 + 3.0 * std::sin(k / 5000.0) + 0.05 * normal());
        }
        // Also discards the positions computed from a negative k before the first fix; their
        // random draws have still been made.
        if (!fix)
            lat = lon = alt = 0;
        std::memcpy(p + 16, &gpsTime, 4);
        std::memcpy(p + 20, &lat, 4);
        std::memcpy(p + 24, &lon, 4);
        std::memcpy(p + 28, &alt, 4);
    }
    // Moved only after the loop, whose end condition reads it.
    m_done += n;
    return true;
}

} // namespace samples
