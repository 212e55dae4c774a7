#include "acquisition/serialreaderthread.h"

#include "acquisition/packetframer.h"
#include "acquisition/portlink.h"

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
    PortLink link(port(), baudrate());
    QString failure;
    if (!open(link)) {
        failure = link.failure();
    } else {
        while (running()) {
            const PortLink::Wait wait = link.waitForInput(slice_ms);
            if (wait == PortLink::Wait::Timeout)
                continue;
            // What came before a hang-up is still framed and kept.
            const QByteArray bytes = link.readAll();
            const QByteArray packets = framer.feed(bytes);
            if (!packets.isEmpty())
                emit data_received(RecordBatch(m_dtype, packets));
            if (wait == PortLink::Wait::Failed) {
                failure = link.failure();
                break;
            }
            // A trickle would otherwise wake this thread and the window for every few
            // records; a short pause lets the line fill the next read instead. 5 ms is
            // 1 KB at 2,000,000 baud, far below what the system buffers for a port.
            if (bytes.size() < gatherBelowBytes)
                QThread::msleep(gatherMs);
        }
        link.close();
    }
    finish(failure);
}
