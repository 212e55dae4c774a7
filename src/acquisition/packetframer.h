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
// a record that was never sent. In step, every record is checked for what no record of
// the device holds (a coordinate that is no number: the marker of the next record, where
// one was cut short and joined to it). finish() takes a whole
// record left at the end of a stream that cannot be confirmed any more. Between calls
// the buffer holds at most one record and a marker. Not thread-safe: one framer belongs
// to one reception.
class PacketFramer
{
public:
    // plausible: whether a record's bytes can be one the device sends (see
    // recordCheck()); none: every record that frames is taken.
    explicit PacketFramer(int packetSize, std::function<bool(const char *record, bool strict)> plausible = {});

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
    // Bytes passed over because they did not frame as records, since the start, and of
    // those the ones after a record was taken (not a start-up banner, say).
    qint64 skipped() const { return m_skipped; }
    qint64 skippedAfterRecords() const { return m_skippedAfter; }

private:
    bool plausible(const char *record, bool strict) const { return !m_plausible || m_plausible(record, strict); }

    int m_packetSize;
    std::function<bool(const char *, bool)> m_plausible;
    QByteArray m_buffer;
    void skip(qint64 bytes)
    {
        m_skipped += bytes;
        if (m_taken > 0)
            m_skippedAfter += bytes;
    }

    bool m_inStep = false;
    qint64 m_skipped = 0, m_skippedAfter = 0, m_taken = 0;
};
