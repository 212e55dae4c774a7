#include "acquisition/serialreaderthread.h"

#include "acquisition/packetframer.h"
#include "acquisition/portlink.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <memory>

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

namespace {

// The stable name of a serial device (a /dev/serial/by-id link to it), or the name as given.
QString stableName(const QString &port)
{
    const QString device = QFileInfo(port).canonicalFilePath();
    if (device.isEmpty())
        return port;
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    for (const QFileInfo &link : byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (link.isSymLink() && link.canonicalFilePath() == device)
            return link.absoluteFilePath();
    }
    return port;
}

} // namespace

void SerialReaderThread::run()
{
    PacketFramer framer(m_dtype.size(), recordCheck(m_dtype));
    auto link = std::make_unique<PortLink>(port(), baudrate());
    QString failure;
    if (!open(*link)) {
        finish(link->failure());
        return;
    }
    const QString again = PortLink::isNetwork(port()) ? port() : stableName(port());
    while (running()) {
        const PortLink::Wait wait = link->waitForInput(slice_ms);
        if (wait == PortLink::Wait::Timeout)
            continue;
        // What came before a hang-up is still framed and kept.
        const QByteArray bytes = link->readAll();
        deliver(framer, framer.feed(bytes));
        if (wait == PortLink::Wait::Failed) {
            // A whole record at the end of what came is kept; a cut one is not joined
            // to bytes of a new connection.
            deliver(framer, framer.finish());
            if (!m_reconnect) {
                failure = link->failure();
                break;
            }
            // Retried until it is back or the user stops; a record cut by the loss is
            // not joined to bytes of the new connection.
            link->close();
            QElapsedTimer lost;
            lost.start();
            int pause = 500;
            for (int attempt = 1; running(); ++attempt) {
                emit link_lost(attempt);
                QElapsedTimer waited;
                waited.start();
                while (running() && waited.elapsed() < pause)
                    QThread::msleep(std::clamp<qint64>(pause - waited.elapsed(), 1, slice_ms));
                if (!running())
                    break;
                link = std::make_unique<PortLink>(again, baudrate());
                if (link->open(slice_ms, [this] { return running(); }))
                    break;
                // Opening a device that is not there fails at once; a bridge's host is spared.
                if (PortLink::isNetwork(again))
                    pause = std::min(2 * pause, 5000);
            }
            if (!running())
                break;
            framer.resync();
            // A record cut by the loss and one cut at the new start are no stray stream.
            m_skippedSeen = framer.skipped();
            m_skippedAfterSeen = framer.skippedAfterRecords();
            m_skippedRun = 0;
            emit link_restored(double(lost.elapsed()) / 1000.0);
            continue;
        }
        // A trickle would otherwise wake this thread and the window for every few
        // records; a short pause lets the line fill the next read instead. 5 ms is
        // 1 KB at 2,000,000 baud, far below what the system buffers for a port.
        if (bytes.size() < gatherBelowBytes)
            QThread::msleep(gatherMs);
    }
    deliver(framer, framer.finish());
    link->close();
    finish(failure);
}

void SerialReaderThread::deliver(const PacketFramer &framer, const QByteArray &packets)
{
    // Bytes a record long or more that do not frame are no cut record: another device,
    // another layout, or noise. They are said, never written as records.
    const qint64 skipped = framer.skipped() - m_skippedSeen;
    m_skippedSeen = framer.skipped();
    const bool afterRecords = framer.skippedAfterRecords() > m_skippedAfterSeen;
    m_skippedAfterSeen = framer.skippedAfterRecords();
    m_skippedRun += skipped;
    if (m_skippedRun >= m_dtype.size() && skipped > 0) // the whole stretch once it is one
        emit unframed(m_skippedRun - skipped < m_dtype.size() ? m_skippedRun : skipped, afterRecords);
    if (!packets.isEmpty()) {
        m_skippedRun = 0;
        emit data_received(RecordBatch(m_dtype, packets));
    }
}
