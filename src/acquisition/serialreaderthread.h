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

signals:
    void data_received(const RecordBatch &batch);

protected:
    void run() override;

private:
    const RecordLayout m_dtype;
};
