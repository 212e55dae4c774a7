#pragma once

#include "records/recordtable.h"
#include "acquisition/serialworker.h"

// Owns the receiving serial port for one reception: reads every byte that arrives,
// frames it into records of the layout given at construction and hands each read's
// records to the window as one batch. Waits for input in short slices, so an idle
// line costs no CPU and a stop takes effect within one slice. One object serves one
// reception.
class SerialReaderThread : public SerialWorker
{
    Q_OBJECT

public:
    SerialReaderThread(QString port, int baudrate, RecordLayout dtype, QObject *parent = nullptr);
    ~SerialReaderThread() override;

    const RecordLayout &dtype() const { return m_dtype; }
    // Before start(): when the port goes away after it was opened (a device unplugged, a
    // bridge restarted), open it again and go on instead of failing: a serial device by
    // its /dev/serial/by-id name where it has one (the same device under a new ttyUSB
    // number), a bridge with back-off from 0.5 s to 5 s. A port that cannot be opened at
    // the start still fails.
    void setReconnect(bool reconnect) { m_reconnect = reconnect; }

signals:
    void data_received(const RecordBatch &batch);
    // Reconnecting: the link was lost after every batch sent before this signal; attempt
    // counts the tries since (1 on the loss itself).
    void link_lost(int attempt);
    // The link is back after seconds without it; batches after this come through it.
    void link_restored(double seconds);
    // Bytes that did not frame as records of the layout (a stretch at least a record
    // long: another device or layout at the port, or noise); bytes counts the new ones,
    // afterRecords whether records had framed before them (else a start-up banner, say).
    void unframed(qint64 bytes, bool afterRecords);

protected:
    void run() override;

private:
    void deliver(const class PacketFramer &framer, const QByteArray &packets);

    const RecordLayout m_dtype;
    qint64 m_skippedSeen = 0, m_skippedAfterSeen = 0;
    qint64 m_skippedRun = 0;
    bool m_reconnect = false;
};
