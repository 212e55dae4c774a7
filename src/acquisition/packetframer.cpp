#include "acquisition/packetframer.h"

#include <cstring>

namespace {

constexpr qsizetype markerSize = 4;

// Position of the first FF FF FF FF in [from, end), or -1.
qsizetype findMarker(const char *data, qsizetype from, qsizetype end)
{
    qsizetype i = from;
    while (end - i >= markerSize) {
        const auto *p = static_cast<const char *>(std::memchr(data + i, 0xFF, size_t(end - i - markerSize + 1)));
        if (!p)
            return -1;
        i = p - data;
        if (char(data[i + 1]) == char(0xFF) && char(data[i + 2]) == char(0xFF) && char(data[i + 3]) == char(0xFF))
            return i;
        ++i;
    }
    return -1;
}

} // namespace

PacketFramer::PacketFramer(int packetSize)
    : m_packetSize(packetSize)
{
    m_buffer.reserve(packetSize * 2);
}

QByteArray PacketFramer::feed(QByteArrayView data)
{
    m_buffer.append(data.data(), data.size());
    const char *buf = m_buffer.constData();
    const qsizetype len = m_buffer.size();

    QByteArray packets;
    qsizetype pos = 0;
    qsizetype keepFrom = 0;
    char *out = nullptr;
    while (true) {
        const qsizetype i = findMarker(buf, pos, len);
        if (i < 0) {
            keepFrom = std::max(pos, len - (markerSize - 1));
            break;
        }
        if (len - i < m_packetSize) {
            keepFrom = i;
            break;
        }
        if (!out) {
            // Room for every packet this call can still complete, allocated exactly
            // (resize() would round the capacity up, and batches are kept for a whole reception).
            packets = QByteArray(((len - i) / m_packetSize) * m_packetSize, Qt::Uninitialized);
            out = packets.data();
        }
        std::memcpy(out, buf + i, size_t(m_packetSize));
        out += m_packetSize;
        pos = i + m_packetSize;
    }
    if (out && out - packets.constData() < packets.size()) {
        packets.truncate(out - packets.constData());
        packets.squeeze();
    }
    m_buffer.remove(0, keepFrom);
    return packets;
}
