#include "serialreaderthread.h"

#include "packetframer.h"
#include "portfailure.h"

#include <QSerialPort>

namespace {
constexpr qsizetype gatherBelowBytes = 1024;
constexpr unsigned long gatherMs = 5;
} // namespace

SerialReaderThread::SerialReaderThread(QString port, int baudrate, RecordLayout dtype, QObject *parent)
    : SerialWorker(std::move(port), baudrate, parent), m_dtype(std::move(dtype))
{
    qRegisterMetaType<RecordBatch>();
}

SerialReaderThread::~SerialReaderThread()
{
    // run() reads m_dtype: the thread must end before the members go.
    stop();
    wait();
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
                failure = portfailure::whileOpen(serial_port);
                break;
            }
            const QByteArray bytes = serial_port.readAll();
            const QByteArray packets = framer.feed(bytes);
            if (!packets.isEmpty())
                emit data_received(RecordBatch(m_dtype, packets));
            // A trickle would otherwise wake this thread and the window for every few
            // records; a short pause lets the line fill the next read instead. 5 ms is
            // 1 KB at 2,000,000 baud, far below what the system buffers for a port.
            if (bytes.size() < gatherBelowBytes)
                QThread::msleep(gatherMs);
        }
        serial_port.close();
    }
    finish(failure);
}
