/*
 * Implements the stop flag's life: open() polls it while connecting, finish() checks and then
 * raises it.
 */
#include "acquisition/serialworker.h"

#include "acquisition/portlink.h"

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

bool SerialWorker::open(PortLink &link)
{
    const bool opened = link.open(slice_ms, [this] { return running(); });
    m_opened.store(opened);
    return opened;
}

void SerialWorker::finish(const QString &failure)
{
    if (!failure.isEmpty() && running())
        emit error_occurred(failure);
    // Must follow the check above: raised earlier, the flag would suppress this failure too.
    stop();
}
