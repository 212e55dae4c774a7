#include "acquisition/packetframer.h"

#include <cstring>

namespace {

constexpr qsizetype markerSize = 4;

bool markerAt(const char *data, qsizetype i)
{
    return data[i] == char(0xFF) && data[i + 1] == char(0xFF) && data[i + 2] == char(0xFF) && data[i + 3] == char(0xFF);
}

// Position of the first FF FF FF FF in [from, end), or -1.
qsizetype findMarker(const char *data, qsizetype from, qsizetype end)
{
    qsizetype i = from;
    while (end - i >= markerSize) {
        const auto *p = static_cast<const char *>(std::memchr(data + i, 0xFF, size_t(end - i - markerSize + 1)));
        if (!p)
            return -1;
        i = p - data;
        if (markerAt(data, i))
            return i;
        ++i;
    }
    return -1;
}

} // namespace

PacketFramer::PacketFramer(int packetSize, std::function<bool(const char *record, bool strict)> plausible)
    : m_packetSize(packetSize), m_plausible(std::move(plausible))
{
    m_buffer.reserve(packetSize * 2 + markerSize);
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
        // In step, a record must begin exactly where the last one ended.
        if (m_inStep && len - pos >= markerSize && !markerAt(buf, pos))
            m_inStep = false;
        const qsizetype i = m_inStep ? (len - pos >= markerSize ? pos : -1) : findMarker(buf, pos, len);
        if (i < 0) {
            keepFrom = std::max(pos, len - (markerSize - 1));
            break;
        }
        if (!m_inStep) {
            // Believed only with the next record's marker where it must stand.
            if (len - i < m_packetSize + markerSize) {
                keepFrom = i;
                break;
            }
            if (!markerAt(buf, i + m_packetSize) || !plausible(buf + i, true)) {
                skip(i + 1 - pos);
                pos = i + 1;
                continue;
            }
            skip(i - pos);
            m_inStep = true;
        }
        if (len - i < m_packetSize) {
            keepFrom = i;
            break;
        }
        // In step, but no record of the device: one cut short and joined to the next (whose
        // marker is then a coordinate that is no number).
        if (!plausible(buf + i, false)) {
            m_inStep = false;
            skip(1);
            pos = i + 1;
            continue;
        }
        if (!out) {
            // Room for every packet this call can still complete, allocated exactly
            // (resize() would round the capacity up, and batches are kept for a whole reception).
            packets = QByteArray(((len - i) / m_packetSize) * m_packetSize, Qt::Uninitialized);
            out = packets.data();
        }
        std::memcpy(out, buf + i, size_t(m_packetSize));
        out += m_packetSize;
        ++m_taken;
        pos = i + m_packetSize;
    }
    if (out && out - packets.constData() < packets.size()) {
        packets.truncate(out - packets.constData());
        packets.squeeze();
    }
    if (keepFrom > pos && !m_inStep)
        skip(keepFrom - pos);
    m_buffer.remove(0, keepFrom);
    return packets;
}

QByteArray PacketFramer::finish()
{
    QByteArray packet;
    // Only a record that the stream ends with: one followed by more bytes that are no
    // marker was not confirmed by them.
    const qsizetype i = findMarker(m_buffer.constData(), 0, m_buffer.size());
    if (i >= 0 && m_buffer.size() - i == m_packetSize && plausible(m_buffer.constData() + i, true)) {
        skip(i);
        packet = m_buffer.mid(i, m_packetSize);
        ++m_taken;
    } else {
        skip(m_buffer.size());
    }
    m_buffer.clear();
    m_inStep = false;
    return packet;
}
