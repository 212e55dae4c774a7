#include "serialreaderthread.h"

#include "packetframer.h"

#include <QSerialPort>

namespace {
constexpr int sliceMs = 50;
}

SerialReaderThread::SerialReaderThread(QString port, int baudrate, RecordLayout dtype, QObject *parent)
    : QThread(parent), m_port(std::move(port)), m_baudrate(baudrate), m_dtype(std::move(dtype))
{
    qRegisterMetaType<RecordBatch>();
}

SerialReaderThread::~SerialReaderThread()
{
    stop();
    wait();
}

void SerialReaderThread::start(Priority priority)
{
    is_running.store(true);
    QThread::start(priority);
}

void SerialReaderThread::stop()
{
    is_running.store(false);
}

void SerialReaderThread::run()
{
    PacketFramer framer(m_dtype.size());
    QSerialPort serial_port;
    serial_port.setPortName(m_port);
    serial_port.setBaudRate(m_baudrate);

    QString failure;
    if (!serial_port.open(QIODevice::ReadWrite)) {
        failure = serial_port.errorString();
    } else {
        while (is_running.load()) {
            if (!serial_port.waitForReadyRead(sliceMs)) {
                if (serial_port.error() == QSerialPort::TimeoutError) {
                    serial_port.clearError();
                    continue;
                }
                failure = serial_port.errorString();
                break;
            }
            const QByteArray packets = framer.feed(serial_port.readAll());
            if (!packets.isEmpty())
                emit data_received(RecordBatch(m_dtype, packets));
        }
        serial_port.close();
    }
    if (!failure.isEmpty() && is_running.load())
        emit error_occurred(failure);
    stop();
}
