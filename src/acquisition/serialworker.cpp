#include "serialworker.h"

#include <QSerialPort>

SerialWorker::SerialWorker(QString port, int baudrate, QObject *parent)
    : QThread(parent), m_port(std::move(port)), m_baudrate(baudrate)
{
}

SerialWorker::~SerialWorker()
{
    stop();
    wait();
}

void SerialWorker::stop()
{
    stop_requested.store(true);
}

bool SerialWorker::open(QSerialPort &port)
{
    port.setPortName(m_port);
    port.setBaudRate(m_baudrate);
    const bool opened = port.open(QIODevice::ReadWrite);
    m_opened.store(opened);
    return opened;
}

bool SerialWorker::isTimeout(QSerialPort &port)
{
    if (port.error() != QSerialPort::TimeoutError && port.error() != QSerialPort::NoError)
        return false;
    port.clearError();
    return true;
}

void SerialWorker::finish(const QString &failure)
{
    if (!failure.isEmpty() && running())
        emit error_occurred(failure);
    stop();
}
