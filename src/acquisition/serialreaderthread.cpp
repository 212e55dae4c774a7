#include "serialreaderthread.h"

#include "packetframer.h"

#include <QSerialPort>

SerialReaderThread::SerialReaderThread(QString port, int baudrate, RecordLayout dtype, QObject *parent)
    : SerialWorker(std::move(port), baudrate, parent), m_dtype(std::move(dtype))
{
    qRegisterMetaType<RecordBatch>();
}

void SerialReaderThread::run()
{
    PacketFramer framer(m_dtype.size());
    QSerialPort serial_port;
    QString failure;
    if (!open(serial_port)) {
        failure = serial_port.errorString();
    } else {
        while (running()) {
            if (!serial_port.waitForReadyRead(slice_ms)) {
                if (isTimeout(serial_port))
                    continue;
                failure = serial_port.errorString();
                break;
            }
            const QByteArray packets = framer.feed(serial_port.readAll());
            if (!packets.isEmpty())
                emit data_received(RecordBatch(m_dtype, packets));
        }
        serial_port.close();
    }
    finish(failure);
}
