#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Cuts whole records out of a serial byte stream at the start marker FF FF FF FF.
// The search always starts at the beginning of what is left, so marker bytes inside
// the payload of an in-step record are never taken as a start; only the marker is
// checked. Between calls the buffer holds at most 3 bytes without a complete marker,
// or fewer than one record beginning with the marker. Not thread-safe: one framer
// belongs to one reception.
class PacketFramer
{
public:
    explicit PacketFramer(int packetSize);

    // Appends data and returns the packets it completes, laid end to end
    // (size is a multiple of packetSize(); empty when none).
    QByteArray feed(QByteArrayView data);

    int packetSize() const { return m_packetSize; }
    const QByteArray &buffer() const { return m_buffer; }

private:
    int m_packetSize;
    QByteArray m_buffer;
};
