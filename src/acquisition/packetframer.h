#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

// Cuts whole records out of a serial byte stream at the start marker FF FF FF FF.
// In step, the next record is taken where the last one ended, so marker bytes inside
// its payload are never taken as a start. Out of step (at the start of a stream, after
// resync() or after bytes that did not begin with the marker), a marker is believed only
// when another one stands one record length on, and the record it begins passes the
// layout's check (where one is given): a payload that holds FF FF FF FF (an ADC value of
// -1, even in every record, which a second marker alone cannot tell) then cannot become
// a record that was never sent. In step, a record followed by bytes that are no marker
// is checked too (a record cut short and joined to the next). finish() takes a whole
// record left at the end of a stream that cannot be confirmed any more. Between calls
// the buffer holds at most one record and a marker. Not thread-safe: one framer belongs
// to one reception.
class PacketFramer
{
public:
    // plausible: whether a record's bytes can be one the device sends (see
    // recordCheck()); none: every record that frames is taken.
    explicit PacketFramer(int packetSize, std::function<bool(const char *record)> plausible = {});

    // Appends data and returns the packets it completes, laid end to end
    // (size is a multiple of packetSize(); empty when none).
    QByteArray feed(QByteArrayView data);
    // The stream has ended (or was cut): a whole record at a marker that it ends with,
    // left unconfirmed, is taken; the rest is dropped and the framer is out of step.
    QByteArray finish();
    // The bytes that follow do not continue what came before (a link came back).
    void resync() { m_inStep = false; }

    int packetSize() const { return m_packetSize; }
    const QByteArray &buffer() const { return m_buffer; }
    bool inStep() const { return m_inStep; }
    // Bytes passed over because they did not frame as records, since the start.
    qint64 skipped() const { return m_skipped; }

private:
    bool plausible(const char *record) const { return !m_plausible || m_plausible(record); }

    int m_packetSize;
    std::function<bool(const char *)> m_plausible;
    QByteArray m_buffer;
    bool m_inStep = false;
    qint64 m_skipped = 0;
};
